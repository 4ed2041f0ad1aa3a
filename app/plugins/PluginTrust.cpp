/*
 * Stores and reads one trust record per plugin name in the per-user settings. Each access function
 * opens its own settings object, and the two by-key readers and the writer build their paths
 * through pluginTrustGroup, so they agree on the escaped name. rejectedThumbprints instead walks
 * the stored groups and never needs the original names.
 */
#include "plugins/PluginTrust.h"

#include "startup/AppIdentity.h"

#include <QSettings>

namespace {

QString escapeKey(const QString& key)
{
    QString escaped = key;
    // The percent sign goes first, or it would escape the escapes: "a/b" becomes "a%2Fb", while a
    // name spelt "a%2Fb" becomes "a%252Fb" and keeps its own record.
    escaped.replace(QLatin1Char('%'), QLatin1String("%25"));
    escaped.replace(QLatin1Char('/'), QLatin1String("%2F"));
    escaped.replace(QLatin1Char('\\'), QLatin1String("%5C"));
    return escaped;
}

} // namespace

QString pluginTrustGroup(const QString& key)
{
    return QStringLiteral("PluginTrust/") + escapeKey(key);
}

PluginTrustStatus pluginTrustStatus(const QString& key)
{
    const QSettings store = AppIdentity::pluginSettings();
    const QString text = store.value(pluginTrustGroup(key) + QStringLiteral("/status")).toString();
    if (text == QLatin1String("trusted"))
        return Trusted;
    if (text == QLatin1String("accepted"))
        return Accepted;
    if (text == QLatin1String("rejected"))
        return Rejected;
    // A missing record and an unrecognised word both end here; the comparison is case-sensitive.
    return Unknown;
}

QString pluginTrustThumbprint(const QString& key)
{
    const QSettings store = AppIdentity::pluginSettings();
    return store.value(pluginTrustGroup(key) + QStringLiteral("/thumbprint")).toString();
}

void setPluginTrust(const QString& key, PluginTrustStatus status, const QString& thumbprint, const QString& version)
{
    QSettings store = AppIdentity::pluginSettings();
    const QString group = pluginTrustGroup(key);
    QString text;
    switch (status) {
    case Trusted: text = QStringLiteral("trusted"); break;
    case Accepted: text = QStringLiteral("accepted"); break;
    case Rejected: text = QStringLiteral("rejected"); break;
    // Unknown stores an empty status, which reads back as Unknown.
    default: break;
    }
    store.setValue(group + QStringLiteral("/status"), text);
    // An empty thumbprint or version leaves the stored one in place.
    if (!thumbprint.isEmpty())
        store.setValue(group + QStringLiteral("/thumbprint"), thumbprint);
    if (!version.isEmpty())
        store.setValue(group + QStringLiteral("/version"), version);
    store.sync();
}

QSet<QString> rejectedThumbprints()
{
    QSettings store = AppIdentity::pluginSettings();
    QSet<QString> result;
    store.beginGroup(QStringLiteral("PluginTrust"));
    const QStringList groups = store.childGroups();
    for (const QString& group : groups) {
        if (store.value(group + QStringLiteral("/status")).toString() != QLatin1String("rejected"))
            continue;
        // Upper-cased on reading because setPluginTrust stores the text as given; compare against
        // upper-case values.
        const QString thumbprint = store.value(group + QStringLiteral("/thumbprint")).toString().toUpper();
        if (!thumbprint.isEmpty())
            result.insert(thumbprint);
    }
    store.endGroup();
    return result;
}
