#pragma once

#include <QSet>
#include <QString>

// The user's trust decisions about plugins, kept in the per-user settings
// store of organisation "Quellbrook", application "Tintara", under
// "PluginTrust/<key>/status|thumbprint|version". The key is the plugin's
// metadata name with "%", "/" and "\" escaped, so that no name reaches
// another plugin's record or opens further groups.
enum PluginTrustStatus : int
{
    Unknown = 0,
    Trusted = 1,
    Accepted = 2,
    Rejected = 3,
};

PluginTrustStatus pluginTrustStatus(const QString& key);
void setPluginTrust(const QString& key, PluginTrustStatus status, const QString& thumbprint, const QString& version);
// The recorded thumbprint of a key; empty when none.
QString pluginTrustThumbprint(const QString& key);
// Thumbprints (upper-case) of every "rejected" record: a publisher refused
// under one name stays refused under any other.
QSet<QString> rejectedThumbprints();
// The settings group name of a plugin name.
QString pluginTrustGroup(const QString& key);
