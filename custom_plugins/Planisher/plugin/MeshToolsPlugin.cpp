#include "MeshToolsPlugin.h"

#include "PlanisherJobs.h"
#include "PlanisherOptions.h"
#include "PlanisherSessionState.h"
#include "PlanisherSessions.h"

#include <addin_base/PipelineContext.h>
#include <addin_base/PluginContext.h>
#include <panelry/ForegroundWait.h>
#include <panelry/ProgressCenter.h>

#include <QAction>
#include <QDebug>
#include <QFuture>
#include <QMenu>
#include <QPromise>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent>

#include <exception>
#include <functional>
#include <memory>

namespace {

const QString kFlattenKey = QStringLiteral("mesh.flatten");
const QString kFlatFillKey = QStringLiteral("mesh.flatfill");

// Runs a job body on the global pool. An exception (say, memory running
// out on a large picture) fails the job instead of reaching the waiter.
QFuture<bool> startJob(std::function<bool(QPromise<bool>&)> body)
{
    return QtConcurrent::run(QThreadPool::globalInstance(), [body = std::move(body)](QPromise<bool>& promise) {
        bool ok = false;
        try {
            ok = body(promise);
        } catch (const std::exception& e) {
            qWarning().noquote() << "PlanisherPlugin: job failed:" << e.what();
        }
        promise.addResult(ok);
    });
}

// Shows the job in the progress centre and waits for it: on the GUI thread
// in the program's foreground wait (painting, no input, Cancel); on a pool thread the wait runs the job right
// there when no other thread has taken it yet, so a small pool cannot stall.
bool trackAndWait(PluginHostInterface* host, const QString& row, const QString& title, QFuture<bool> future)
{
    if (host && host->progressCenter())
        host->progressCenter()->trackFuture<bool>(row, title, future);
    return ProgressCenter::waitGuiSafe<bool>(future, title);
}

// The failed form, then the cause when the job gave one: the host shows
// the text to the user.
QString withReason(const QString& form, const QString& reason)
{
    return reason.isEmpty() ? form : form + QStringLiteral(": ") + reason;
}

} // namespace

MeshToolsPlugin::MeshToolsPlugin()
    : QObject(nullptr)
{
}

MeshToolsPlugin::~MeshToolsPlugin() = default;

void MeshToolsPlugin::initialize(PluginHostInterface* hostInterface)
{
    host = hostInterface;
    if (!host)
        return;

    auto* menu = new QMenu(tr("Flat Tools"));
    QAction* flat = menu->addAction(tr("Planisher (Export Flat STLs)"));
    connect(flat, &QAction::triggered, this, &MeshToolsPlugin::exportSTL_Flat);
    QAction* fill = menu->addAction(tr("FlatFill (Fill Mesh to Level)"));
    connect(fill, &QAction::triggered, this, &MeshToolsPlugin::exportSTL_Split);
    host->logMessage(QStringLiteral("PlanisherPlugin initialized."));
    host->registerMenu(menu, QStringLiteral("Planisher"));

    pluginContext = host->pluginContext();
    if (pluginContext && pluginContext->eventBus()) {
        QMap<QString, QVariant> payload;
        payload.insert(QStringLiteral("providerId"),
                       QStringLiteral("Planisher@%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
        payload.insert(QStringLiteral("name"), QStringLiteral("FlatMesh"));
        payload.insert(QStringLiteral("caps"), QStringList{QStringLiteral("mesh.flatten@1"),
                                                           QStringLiteral("mesh.flatfill@1")});
        pluginContext->eventBus()->message(QStringLiteral("providers/announce"), payload);
    }
}

QString MeshToolsPlugin::name() const
{
    return QStringLiteral("PlanisherPlugin");
}

QStringList MeshToolsPlugin::optionKeys() const
{
    return {kFlattenKey, kFlatFillKey};
}

QStringList MeshToolsPlugin::jobKeys() const
{
    return optionKeys();
}

CapabilityIO MeshToolsPlugin::ioFor(const QString& key) const
{
    CapabilityIO io;
    if (key == kFlattenKey) {
        io.required = {QString::fromLatin1(Artifacts::kHeightmap), QString::fromLatin1(Artifacts::kDualHeightMaps)};
        io.produces = {{QString::fromLatin1(Artifacts::kMeshes)}};
    } else if (key == kFlatFillKey) {
        io.required = {QString::fromLatin1(Artifacts::kDualHeightMaps)};
        io.produces = {{QString::fromLatin1(Artifacts::kMeshes)}};
    }
    return io;
}

IOptionsSession* MeshToolsPlugin::createOptionsSession(const QString& key, QObject* context, QObject* parent,
                                                       QObject* extra, const QJsonObject& saved)
{
    Q_UNUSED(context);
    Q_UNUSED(extra);
    Q_UNUSED(saved);
    if (key == kFlattenKey)
        return new PlanisherFlattenSession(parent);
    if (key != kFlatFillKey)
        return nullptr;
    auto* session = new PlanisherFlatFillSession(parent);
    // A new cap is one first layer thick.
    if (host) {
        if (auto* state = qobject_cast<PlanisherSessionState*>(session->state()))
            state->setLayerHeight(double(host->firstLayerHeightMm()));
    }
    return session;
}

bool MeshToolsPlugin::runJob(const LooseJob& job, bool& changed, QString* error)
{
    changed = false;
    PluginHostInterface* const jobHost = host;

    if (job.key == kFlattenKey) {
        const std::optional<quint64> meshId = parseMeshId(job.params);
        auto* context = qobject_cast<PipelineContext*>(job.context);
        const bool fromBundle = context && context->has(QString::fromLatin1(Artifacts::kDualHeightMaps));
        // Written by the job before it finishes, read once it has.
        auto reason = std::make_shared<QString>();
        QFuture<bool> future;
        if (fromBundle) {
            future = startJob([jobHost, job, reason](QPromise<bool>& promise) {
                return flattenMeshDHM(jobHost, job, &promise, reason.get());
            });
        } else {
            QObject* stateParent = this;
            future = startJob([jobHost, stateParent, meshId, job](QPromise<bool>& promise) {
                return flattenMesh(jobHost, stateParent, meshId, job, &promise);
            });
        }
        const bool ok = trackAndWait(jobHost, kFlattenKey,
                                     fromBundle ? tr("Flatten Meshes (DHM)") : tr("Flatten Meshes"), future);
        if (!ok && error)
            *error = withReason(fromBundle ? QStringLiteral("flatten (DHM) failed") : QStringLiteral("flatten failed"),
                                *reason);
        return ok;
    }

    if (job.key == kFlatFillKey) {
        auto reason = std::make_shared<QString>();
        QFuture<bool> future =
            startJob([job, reason, border = PlanisherLevels::Border::of(jobHost, job.params)](QPromise<bool>&) {
                return flatFillMesh(job, reason.get(), border);
            });
        const bool ok = trackAndWait(jobHost, QStringLiteral("mesh.flattop"), tr("Resin Filled Meshes"), future);
        if (!ok && error)
            *error = withReason(QStringLiteral("flatTop failed"), *reason);
        return ok;
    }
    return false;
}

// The menu commands wait their turn behind a save, an open or another
// command still under way, as every document command does.
void MeshToolsPlugin::exportSTL_Split()
{
    panelry::ForegroundWait::runOrHold(this, [this] { exportSplit_STL(false); });
}

void MeshToolsPlugin::exportSTL_Flat()
{
    panelry::ForegroundWait::runOrHold(this, [this] { exportSplit_STL(true); });
}
