// A pool thread that waits for work it put on its own pool lends its place
// for the wait, and only then.
#include <addin_base/PoolThreadLoan.h>

#include <QSemaphore>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <stdexcept>

namespace {

constexpr int kPatienceMs = 20000;

// Runs `task` on a thread of `pool` and waits for it to end.
template <typename Task>
bool runOn(QThreadPool &pool, Task task)
{
    QSemaphore ended;
    pool.start([&] {
        task();
        ended.release();
    });
    return ended.tryAcquire(1, 2 * kPatienceMs);
}

} // namespace

class TestPoolThreadLoan : public QObject
{
    Q_OBJECT

private slots:
    void lendsOnlyOnAThreadOfItsOwnPool()
    {
        QThreadPool pool;
        pool.setMaxThreadCount(1);
        QThreadPool other;
        other.setMaxThreadCount(1);

        // Off any pool: nothing changes.
        {
            const PoolThreadLoan loan(&pool);
            QVERIFY(!loan.lent());
            QCOMPARE(pool.activeThreadCount(), 0);
        }
        // On a thread of another pool: nothing changes for this one.
        std::atomic<bool> lentElsewhere{true};
        QVERIFY(runOn(other, [&] { lentElsewhere = PoolThreadLoan(&pool).lent(); }));
        QVERIFY(!lentElsewhere);

        // On a thread of the pool: the thread counts as busy only outside
        // the loan.
        std::atomic<bool> lent{false};
        std::atomic<int> during{-1}, after{-1};
        QVERIFY(runOn(pool, [&] {
            {
                const PoolThreadLoan loan(&pool);
                lent = loan.lent();
                during = pool.activeThreadCount();
            }
            after = pool.activeThreadCount();
        }));
        QVERIFY(lent);
        QCOMPARE(during.load(), 0);
        QCOMPARE(after.load(), 1);

        // The global pool is the one lent when none is named.
        std::atomic<bool> lentGlobal{false};
        QVERIFY(runOn(*QThreadPool::globalInstance(), [&] { lentGlobal = PoolThreadLoan().lent(); }));
        QVERIFY(lentGlobal);
    }

    // The only thread of a pool puts a piece on that pool and waits for it:
    // the piece runs on the place the waiter lends.
    void theOnlyThreadOfAPoolGetsItsPieceRun()
    {
        QThreadPool pool;
        pool.setMaxThreadCount(1);
        std::atomic<bool> pieceRan{false};
        QVERIFY(runOn(pool, [&] {
            const PoolThreadLoan loan(&pool);
            QSemaphore done;
            pool.start([&] { done.release(); });
            pieceRan = done.tryAcquire(1, kPatienceMs);
        }));
        QVERIFY(pieceRan);
        QVERIFY(pool.waitForDone(kPatienceMs));
        // The place came back: the pool is held to one thread again.
        QCOMPARE(pool.activeThreadCount(), 0);
        QSemaphore hold;
        QSemaphore started;
        pool.start([&] {
            started.release();
            hold.acquire();
        });
        QVERIFY(started.tryAcquire(1, kPatienceMs));
        QVERIFY(!pool.tryStart([] {}));
        hold.release();
        QVERIFY(pool.waitForDone(kPatienceMs));
    }

    // A wait left by an exception still gives the place back.
    void anExceptionGivesThePlaceBack()
    {
        QThreadPool pool;
        pool.setMaxThreadCount(1);
        std::atomic<bool> caught{false};
        QVERIFY(runOn(pool, [&] {
            try {
                const PoolThreadLoan loan(&pool);
                throw std::runtime_error("piece failed");
            } catch (const std::runtime_error &) {
                caught = true;
            }
        }));
        QVERIFY(caught);
        QVERIFY(pool.waitForDone(kPatienceMs));
        QCOMPARE(pool.activeThreadCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestPoolThreadLoan)
#include "tst_poolthreadloan.moc"
