/*
 * Builds the addresses of the maker's servers and help pages. Each call reads its base address
 * through setting() and nothing is cached here; the functions that return a QUrl add a fixed path
 * to that base.
 */
#include "services/ServerAddresses.h"

#include "startup/AppIdentity.h"

#include <QSettings>

namespace ServerAddresses {

namespace {
QString setting(const char *key, const char *fallback)
{
    // The fallback stands in only when the key is absent from the settings.
    const QSettings settings = AppIdentity::programSettings();
    QString value = settings.value(QString::fromLatin1(key), QString::fromLatin1(fallback)).toString().trimmed();
    while (value.endsWith(QLatin1Char('/')))
        value.chop(1);
    return value;
}
} // namespace

bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
           && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QString versionServer()
{
    return setting(VersionServerKey, DefaultVersionServer);
}

QString accountSite()
{
    return setting(AccountSiteKey, DefaultAccountSite);
}

QUrl versionDocumentUrl()
{
    return QUrl(versionServer() + QStringLiteral("/version.json"));
}

QUrl accountOrdersUrl()
{
    return QUrl(accountSite() + QStringLiteral("/orders"));
}

QUrl externalLinksDocumentUrl()
{
    return QUrl(versionServer() + QStringLiteral("/external_links.json"));
}

QString wikiAddress()
{
    return setting(WikiSiteKey, "https://wiki.tintara.invalid");
}

QString videoChannelAddress()
{
    return setting(VideoChannelKey, "https://videos.tintara.invalid");
}

QString beginnerChannelAddress()
{
    return setting(BeginnerChannelKey, "https://beginner-videos.tintara.invalid");
}

QString deviceShopAddress()
{
    return setting(DeviceShopKey, "https://shop.tintara.invalid/kx1");
}

} // namespace ServerAddresses
