/*
 * Runs a job body either on the global thread pool while the GUI thread waits, or directly on the
 * calling thread, and reduces its outcome to one bool. Both paths go through runGuarded, and both
 * attach their future to a progress row when the host offers a progress centre.
 */
#include "plugins/PluginTaskRunner.h"

#include <addin_base/PluginInterfaces.h>
#include <panelry/ProgressCenter.h>

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <exception>

namespace PluginTaskRunner {

bool onGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no GUI thread, so run() then takes the direct path.
    return app && QThread::currentThread() == app->thread();
}

static bool runGuarded(const Body& body, QPromise<bool>& promise)
{
    try {
        return body(promise);
    } catch (const std::exception& e) {
        qWarning().noquote() << "[PipelineJob] failed:" << e.what();
    } catch (...) {
        qWarning().noquote() << "[PipelineJob] failed with an unknown exception";
    }
    return false;
}

bool run(PluginHostInterface* host, const QString& rowKey, const QString& rowTitle, Body body)
{
    ProgressCenter* progress = host ? host->progressCenter() : nullptr;
    if (onGuiThread()) {
        QFuture<bool> future = QtConcurrent::run(QThreadPool::globalInstance(), [body](QPromise<bool>& promise) {
            promise.addResult(runGuarded(body, promise));
        });
        if (progress)
            progress->attachRow(rowKey, rowTitle, future);
        return ProgressCenter::waitGuiSafe(future, rowTitle);
    }
    QPromise<bool> promise;
    QFuture<bool> future = promise.future();
    promise.start();
    if (progress)
        progress->attachRow(rowKey, rowTitle, future);
    const bool ok = runGuarded(body, promise);
    promise.addResult(ok);
    promise.finish();
    // The local value is returned because a cancelled promise ignores addResult, which could leave
    // the future without a result.
    return ok;
}

} // namespace PluginTaskRunner
