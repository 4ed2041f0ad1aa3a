#pragma once

#include <QPromise>
#include <QString>

#include <functional>

class PluginHostInterface;

// Runs the body of a pipeline job with a progress row and waits for it
// without freezing the window. On the GUI thread the body runs on the global
// pool while the window waits for it in the program's foreground wait
// (painting, no input, Cancel and Escape ask the body to stop: it sees
// promise.isCanceled()). On any other thread (a plan is
// normally run from a pool task) it runs right on the calling thread: a pool
// task that waited for another task queued behind it on the same pool would
// hang a pool of one or two threads. The result is what the body returned;
// an exception counts as false.
namespace PluginTaskRunner {

using Body = std::function<bool(QPromise<bool>& promise)>;

bool run(PluginHostInterface* host, const QString& rowKey, const QString& rowTitle, Body body);

bool onGuiThread();

} // namespace PluginTaskRunner
