#pragma once

#include <QCoreApplication>
#include <QFuture>
#include <QFutureInterface>
#include <QFutureWatcher>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>

// Work that reads from outside can stop in the system for as long as the
// outside wants: a network share that no longer answers, a file system that
// hangs. A window waiting for such work with a Cancel must still get its
// answer at once. Work run here can be given up: cancelling its future ends
// the future at once, whether the work has ended or not. Work given up runs
// on by itself on its own thread (never a pool's, which it could block for
// good), and whatever it produces is dropped.
namespace AbandonableWork {

// Whether the work has been given up: work that can stop early asks.
using GivenUp = std::function<bool()>;

namespace detail {
// Starts `body` on a thread of its own, counted until it ends; false when no
// thread could be started.
bool startThread(std::function<void()> body);
} // namespace detail

// Runs `work` on a thread of its own and returns its future, which ends when
// the work does or as soon as it is cancelled. `work` must own all it uses
// (capture by value): it may outlive whoever started it. The cancel is
// noticed through the event loop of the calling thread (the GUI thread, in a
// wait); where none runs, the future ends with the work.
template <typename T>
QFuture<T> run(std::function<T(const GivenUp &givenUp)> work)
{
    struct Shared
    {
        std::mutex mutex;
        bool ended = false;
        QFutureInterface<T> promise;

        void end(const T *result)
        {
            std::lock_guard lock(mutex);
            if (ended)
                return;
            ended = true;
            if (result)
                promise.reportResult(*result);
            promise.reportFinished();
        }
    };
    auto shared = std::make_shared<Shared>();
    shared->promise.reportStarted();
    const QFuture<T> future = shared->promise.future();

    auto *watcher = new QFutureWatcher<T>;
    // Gone with the application should the work never end.
    QCoreApplication *application = QCoreApplication::instance();
    if (application && application->thread() == QThread::currentThread())
        watcher->setParent(application);
    QObject::connect(watcher, &QFutureWatcherBase::canceled, watcher, [shared] { shared->end(nullptr); });
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, &QObject::deleteLater);
    watcher->setFuture(future);

    const bool started = detail::startThread([shared, work = std::move(work)] {
        const GivenUp givenUp = [shared] { return shared->promise.isCanceled(); };
        const T result = work(givenUp);
        shared->end(&result);
    });
    if (!started)
        shared->end(nullptr);
    return future;
}

// How many runs have not ended yet, given up or not.
int running();

// Waits up to `msecs` for every run to end (at the program's end, so that no
// run is cut off in the middle of its work while what it uses goes away);
// true when none runs any more. A run stuck for good is left to the end of
// the process.
bool waitForAll(int msecs);

} // namespace AbandonableWork
