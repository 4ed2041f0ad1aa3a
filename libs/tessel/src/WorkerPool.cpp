/*
 * Runs indexed jobs on one thread pool private to the library, either waiting for them or handing
 * back a future. Both ways share the same pool, so jobs started by one compete with the other's
 * for threads.
 */
#include "WorkerPool.h"

#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <numeric>
#include <vector>

namespace libTessel::detail {

namespace {
QThreadPool* pool()
{
    // Made once on first use, even when threads race here, and never deleted.
    static QThreadPool* instance = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
        p->setExpiryTimeout(30000);
        return p;
    }();
    return instance;
}
} // namespace

int workerCount()
{
    return pool()->maxThreadCount();
}

void parallelFor(std::size_t count, bool parallel, const std::function<void(std::size_t)>& body)
{
    if (count == 0)
        return;
    // With a single worker the pool gains nothing over the calling thread, so the loop runs here
    // in index order.
    if (!parallel || count == 1 || workerCount() < 2) {
        for (std::size_t i = 0; i < count; ++i)
            body(i);
        return;
    }
    std::vector<std::size_t> items(count);
    std::iota(items.begin(), items.end(), std::size_t(0));
    QtConcurrent::blockingMap(pool(), items, [&body](std::size_t i) { body(i); });
}

QFuture<void> startParallel(std::vector<std::size_t>& items, const std::function<void(std::size_t)>& body)
{
    return QtConcurrent::map(pool(), items, [&body](std::size_t i) { body(i); });
}

} // namespace libTessel::detail
