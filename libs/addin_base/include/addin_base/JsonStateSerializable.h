#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// A plugin state object that the project file carries under its own block.
// The slot order is part of the plugin binary interface; there is no virtual
// destructor, since state objects are QObjects and are deleted as such.
class JsonStateSerializable
{
public:
    virtual QString jsonBlockName() const = 0;
    virtual void restoreDefaults() = 0;
    virtual int jsonVersion() const = 0;
    // The full form {"version": n, "data": {...}}.
    virtual QJsonObject toJson() const = 0;
    virtual bool fromJson(const QJsonObject& json, QString* error) = 0;
    // Takes the settings from a whole project written before the state had a
    // block of its own.
    virtual bool fromLegacyProject(const QJsonObject& project)
    {
        Q_UNUSED(project);
        return false;
    }
    virtual QJsonObject toEmbeddedJson() const
    {
        return toJson().value(QStringLiteral("data")).toObject();
    }
    virtual bool fromEmbeddedJson(const QJsonObject& data, QString* error)
    {
        return fromJson(QJsonObject{{QStringLiteral("version"), jsonVersion()}, {QStringLiteral("data"), data}},
                        error);
    }

protected:
    ~JsonStateSerializable() = default;
};
