#pragma once

// Runs a job on every thread of a global pool held to `threads` threads, as
// on a small machine, and tells whether every copy ended. A job that waits for
// pieces it puts on the same pool hangs there when no thread is left for the
// pieces; the pool is then widened so the stuck copies can end and the test
// program can still quit.

#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>

#include <functional>

inline bool everyCopyEndsOnABusyPool(const std::function<void()> &job, int threads = 2, int patienceMs = 30000)
{
    QThreadPool *pool = QThreadPool::globalInstance();
    const int before = pool->maxThreadCount();
    pool->setMaxThreadCount(threads);
    // No copy starts its job before every copy holds a thread of its own.
    QSemaphore running;
    for (int i = 0; i < threads; ++i)
        pool->start([&running, &job, threads] {
            running.release();
            running.acquire(threads);
            running.release(threads);
            job();
        });
    const bool ended = pool->waitForDone(patienceMs);
    pool->setMaxThreadCount(std::max(before, threads * 8));
    pool->waitForDone();
    pool->setMaxThreadCount(before);
    return ended;
}
