#include "services/ServerAddresses.h"

#include "startup/AppIdentity.h"

#include <QSettings>

namespace ServerAddresses {

namespace {
QString setting(const char *key, const char *fallback)
{
    const QSettings settings = AppIdentity::programSettings();
    QString value = settings.value(QString::fromLatin1(key), QString::fromLatin1(fallback)).toString().trimmed();
    while (value.endsWith(QLatin1Char('/')))
        value.chop(1);
    return value;
}
} // namespace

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

} // namespace ServerAddresses
