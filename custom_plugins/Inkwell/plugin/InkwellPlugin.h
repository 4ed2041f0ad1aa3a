#pragma once

#include "HostFilaments.h"
#include "InkwellState.h"

#include <addin_base/PluginInterfaces.h>

#include <QJsonObject>
#include <QObject>

#include <memory>
#include <vector>

namespace AddinBase {
class PluginContext;
}
class InkwellDialog;
class PipelineContext;

// The colour-nesting plugin: the "mesh.nest" option session and job of the
// save pipeline, its capability description and announcement, and the
// "Inkwell" menu command.
class InkwellPlugin : public QObject,
                      public PluginInterface,
                      public IPrivateHostAccess,
                      public IProvidesOptionsSession,
                      public ILooseJobProvider,
                      public ICapabilityDescriptor
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "com.thetintara.PluginInterface/1.0" FILE "Inkwell.json")
    Q_INTERFACES(PluginInterface IPrivateHostAccess IProvidesOptionsSession ILooseJobProvider ICapabilityDescriptor)

public:
    InkwellPlugin();

    void initialize(PluginHostInterface* host) override;
    QString name() const override;

    void setPrivateHost(PrivateHostInterface* host) override;

    QStringList optionKeys() const override;
    IOptionsSession* createOptionsSession(const QString& key, QObject* context, QObject* parent, QObject* extra,
                                          const QJsonObject& saved) override;

    QStringList jobKeys() const override;
    bool runJob(const LooseJob& job, bool& changed, QString* error) override;

    CapabilityIO ioFor(const QString& key) const override;

public slots:
    void showNestingDialog();

private:
    struct ExportOutcome
    {
        bool ok = true;
        // Why it failed, for the user; empty when the user has been told
        // already or cancelled a question.
        QString reason;
        // Some pieces were written before it stopped.
        bool partial = false;
    };
    // Fills the viewer state from the host; returns the filament stack read.
    HostFilaments loadViewerState(bool stateExisted);
    ExportOutcome exportNested(InkwellDialog* dialog, const QList<IOptionsSession*>& sessions);
    // Writes the built pieces (directly or through the plan) while the
    // window waits, Cancel stopping it before the next piece. True with the
    // guide's sections of the files written; false with the outcome saying
    // why and which pieces were written.
    bool writeNested(const std::shared_ptr<InkwellState::ExportResult>& data, const std::vector<NestingPoint>& nests,
                     const QList<IOptionsSession*>& sessions, const QString& folder, const QString& projectName,
                     const std::shared_ptr<PipelineContext>& context, const QList<LooseJob>& plan, QJsonObject& guide,
                     ExportOutcome& outcome);

    PluginHostInterface* m_host = nullptr;
    PrivateHostInterface* m_privateHost = nullptr;
    AddinBase::PluginContext* m_pluginContext = nullptr;
    // Settings of the option sessions last used by the nesting dialog.
    QJsonObject m_sessionSettings;
    // Created by the first run of the nesting dialog, kept with its choice of
    // nests for later runs.
    InkwellState* m_viewerState = nullptr;
    // The nesting command is running (its dialog or its export): a second
    // trigger meanwhile does nothing.
    bool m_commandRunning = false;
};
