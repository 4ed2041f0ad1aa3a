#pragma once

#include <QString>
#include <QUrl>

// Where the maker's servers live. The base addresses are settings
// ("VersionServer", "AccountSite" under "Quellbrook"/"Tintara-ColorMatch"),
// so a build for another server, or a test with a local one, changes no code.
namespace ServerAddresses {

inline constexpr const char *VersionServerKey = "VersionServer";
inline constexpr const char *AccountSiteKey = "AccountSite";
inline constexpr const char *DefaultVersionServer = "https://versions.tintara.invalid";
inline constexpr const char *DefaultAccountSite = "https://account.tintara.invalid";

// Only web addresses (http or https with a host) leave the program for the
// desktop's browser.
bool isWebAddress(const QUrl &url);

QString versionServer();
QString accountSite();
// The version document: "/version.json" on the version server.
QUrl versionDocumentUrl();
// The orders page of the account site: "/orders".
QUrl accountOrdersUrl();
// The Help menu's links document: "/external_links.json" on the version server.
QUrl externalLinksDocumentUrl();

// Pages the start-up help points to; settings ("WikiSite", "VideoChannel",
// "BeginnerChannel", "DeviceShop") with placeholder defaults.
inline constexpr const char *WikiSiteKey = "WikiSite";
inline constexpr const char *VideoChannelKey = "VideoChannel";
inline constexpr const char *BeginnerChannelKey = "BeginnerChannel";
inline constexpr const char *DeviceShopKey = "DeviceShop";
QString wikiAddress();
QString videoChannelAddress();
QString beginnerChannelAddress();
QString deviceShopAddress();

} // namespace ServerAddresses
