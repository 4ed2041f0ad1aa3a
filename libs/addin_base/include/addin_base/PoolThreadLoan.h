#pragma once

#include <QThread>
#include <QThreadPool>

// Held while a thread waits for pieces of work it has put on a pool. When the
// waiting thread is itself one of that pool's threads, it lends its place to
// the pieces for as long as it waits: otherwise a pool whose every thread waits
// for its own pieces (two background jobs on a two-core machine) never starts
// any piece, and the waits never end. Elsewhere it does nothing.
class PoolThreadLoan
{
public:
    explicit PoolThreadLoan(QThreadPool *pool = QThreadPool::globalInstance())
        : m_pool(pool)
        , m_lent(pool && pool->contains(QThread::currentThread()))
    {
        if (m_lent)
            m_pool->releaseThread();
    }
    ~PoolThreadLoan()
    {
        if (m_lent)
            m_pool->reserveThread();
    }
    PoolThreadLoan(const PoolThreadLoan &) = delete;
    PoolThreadLoan &operator=(const PoolThreadLoan &) = delete;

    // Whether this thread gave its place away.
    bool lent() const { return m_lent; }

private:
    QThreadPool *m_pool;
    bool m_lent;
};
