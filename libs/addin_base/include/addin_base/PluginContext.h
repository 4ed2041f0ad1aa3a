#pragma once

#include "addin_base/AddinBaseExport.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

namespace AddinBase {

// Topic-addressed messages between plugins ("providers/announce" carries a
// provider's id, name and capabilities). The program itself reads nothing.
class ADDIN_BASE_EXPORT EventBus : public QObject
{
    Q_OBJECT

public:
    explicit EventBus(QObject* parent = nullptr);
    ~EventBus() override;

    // Posts the payload to every receiver of `posted`.
    void message(const QString& topic, const QMap<QString, QVariant>& payload);

signals:
    void posted(const QString& topic, const QMap<QString, QVariant>& payload);
};

// What the host offers every plugin beside its interface: the event bus.
class ADDIN_BASE_EXPORT PluginContext : public QObject
{
    Q_OBJECT

public:
    explicit PluginContext(QObject* parent = nullptr);
    ~PluginContext() override;

    EventBus* eventBus() const { return m_bus; }

private:
    EventBus* m_bus = nullptr;
};

// The host's job registry object, handed to plugins; it carries no jobs of
// its own (the host's capability registry does the matching).
class ADDIN_BASE_EXPORT JobRegistry : public QObject
{
    Q_OBJECT

public:
    explicit JobRegistry(QObject* parent = nullptr);
    ~JobRegistry() override;
};

} // namespace AddinBase
