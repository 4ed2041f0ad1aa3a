/*
 * Connects colour nesting to the host application. initialize keeps the host's pointers, adds the
 * menu command and announces the plugin on the event bus; the key queries then offer the same
 * capability as an option session and as a job. initialize has to run before a session is created,
 * because the session is handed the stored host.
 */
#include "InkwellPlugin.h"

#include "InkwellSession.h"

#include <addin_base/PipelineContext.h>
#include <addin_base/PluginContext.h>
#include <panelry/ForegroundWait.h>

#include <QAction>
#include <QDebug>
#include <QUuid>

namespace {
// The option session, the job and the capability description all use this one key, so their
// answers stay in step.
const QString kNestKey = QStringLiteral("mesh.nest");
}

InkwellPlugin::InkwellPlugin()
    : QObject(nullptr)
{
}

void InkwellPlugin::initialize(PluginHostInterface* host)
{
    m_host = host;
    m_pluginContext = host->pluginContext();

    auto* action = new QAction(tr("Inkwell"));
    // Waits its turn behind a save, an open or another command under way.
    connect(action, &QAction::triggered, this,
            [this] { panelry::ForegroundWait::runOrHold(this, [this] { showNestingDialog(); }); });
    host->registerAction(action, QStringLiteral("Plugins"));
    host->logMessage(QStringLiteral("InkwellPlugin initialized."));

    // The id is made afresh on each call, so two running instances announce themselves under
    // different ids.
    const QString providerId =
        QStringLiteral("Inkwell@%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    // Without an event bus only the announcement is dropped; the menu command is already
    // registered by now.
    if (m_pluginContext && m_pluginContext->eventBus()) {
        QMap<QString, QVariant> payload;
        payload.insert(QStringLiteral("providerId"), providerId);
        payload.insert(QStringLiteral("name"), QStringLiteral("Inkwell"));
        payload.insert(QStringLiteral("caps"), QStringList{QStringLiteral("mesh.nest@1")});
        m_pluginContext->eventBus()->message(QStringLiteral("providers/announce"), payload);
    }
}

QString InkwellPlugin::name() const
{
    return QStringLiteral("InkwellPlugin");
}

void InkwellPlugin::setPrivateHost(PrivateHostInterface* host)
{
    m_privateHost = host;
    // Private access may be granted before initialize has set the host; the pointer is kept either
    // way and only the log line is left out.
    if (m_host)
        m_host->logMessage(QStringLiteral("InkwellPlugin: private host access granted."));
}

QStringList InkwellPlugin::optionKeys() const
{
    return {kNestKey};
}

IOptionsSession* InkwellPlugin::createOptionsSession(const QString& key, QObject* context, QObject* parent,
                                                     QObject* extra, const QJsonObject& saved)
{
    Q_UNUSED(context);
    Q_UNUSED(extra);
    Q_UNUSED(saved);
    // A key this plugin does not offer gives a null session, so callers must check the result.
    if (key != kNestKey)
        return nullptr;
    auto* session = new InkwellSession(parent);
    session->setHost(m_host);
    return session;
}

QStringList InkwellPlugin::jobKeys() const
{
    return {kNestKey};
}

CapabilityIO InkwellPlugin::ioFor(const QString& key) const
{
    CapabilityIO io;
    // Any other key gets the default description, with nothing filled in.
    if (key == kNestKey) {
        io.required = {QString::fromLatin1(Artifacts::kHeightmap)};
        io.produces = {{QString::fromLatin1(Artifacts::kMeshes), QString::fromLatin1(Artifacts::kDualHeightMaps)}};
    }
    return io;
}
