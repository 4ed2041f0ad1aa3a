/*
 * Relays each plugin message as a Qt signal and stores nothing; the context creates its event bus
 * as a child object, so both are destroyed together.
 */
#include "addin_base/PluginContext.h"

namespace AddinBase {

EventBus::EventBus(QObject* parent)
    : QObject(parent)
{
}

EventBus::~EventBus() = default;

void EventBus::message(const QString& topic, const QMap<QString, QVariant>& payload)
{
    emit posted(topic, payload);
}

PluginContext::PluginContext(QObject* parent)
    : QObject(parent)
    , m_bus(new EventBus(this))
{
}

PluginContext::~PluginContext() = default;

JobRegistry::JobRegistry(QObject* parent)
    : QObject(parent)
{
}

JobRegistry::~JobRegistry() = default;

} // namespace AddinBase
