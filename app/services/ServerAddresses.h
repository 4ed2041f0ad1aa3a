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

QString versionServer();
QString accountSite();
// The version document: "/version.json" on the version server.
QUrl versionDocumentUrl();
// The orders page of the account site: "/orders".
QUrl accountOrdersUrl();

} // namespace ServerAddresses
