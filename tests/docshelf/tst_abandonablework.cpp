// Work a cancel gives up on: the future ends at once, the work runs on by
// itself and what it produces is dropped.
#include <docshelf/AbandonableWork.h>

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QSemaphore>
#include <QtTest>

#include <atomic>
#include <memory>

class TestAbandonableWork : public QObject
{
    Q_OBJECT

private slots:
    void endsWithItsWork();
    void cancelEndsTheFutureWhileTheWorkIsStuck();
    void workGivenUpCanStopEarly();
};

void TestAbandonableWork::endsWithItsWork()
{
    QFuture<QString> future = AbandonableWork::run<QString>([](const AbandonableWork::GivenUp &givenUp) {
        return givenUp() ? QStringLiteral("given up") : QStringLiteral("read");
    });
    QFutureWatcher<QString> watcher;
    QSignalSpy finished(&watcher, &QFutureWatcherBase::finished);
    watcher.setFuture(future);
    QTRY_VERIFY(future.isFinished());
    QVERIFY(!future.isCanceled());
    QCOMPARE(future.resultCount(), 1);
    QCOMPARE(future.result(), QStringLiteral("read"));
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(AbandonableWork::waitForAll(5000));
}

// A read stuck for 20 s (a share that stopped answering): the cancel ends the
// future at once; the work ends later by itself and its result is dropped.
void TestAbandonableWork::cancelEndsTheFutureWhileTheWorkIsStuck()
{
    auto release = std::make_shared<QSemaphore>();
    auto returned = std::make_shared<std::atomic<bool>>(false);
    QFuture<QByteArray> future =
        AbandonableWork::run<QByteArray>([release, returned](const AbandonableWork::GivenUp &) {
            release->tryAcquire(1, 20000);
            *returned = true;
            return QByteArray("stale bytes");
        });
    QVERIFY(!future.isFinished());
    QCOMPARE(AbandonableWork::running(), 1);

    QElapsedTimer sinceCancel;
    sinceCancel.start();
    future.cancel();
    // The cancel is noticed through the event loop, as a wait runs one.
    QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 1000);
    QVERIFY2(sinceCancel.elapsed() < 1000, qPrintable(QString::number(sinceCancel.elapsed())));
    QVERIFY(!*returned);
    QVERIFY(future.isCanceled());
    QCOMPARE(future.resultCount(), 0);
    // Still running on its own: a wait at the end gives it a bounded time.
    QVERIFY(!AbandonableWork::waitForAll(50));

    release->release();
    QVERIFY(AbandonableWork::waitForAll(5000));
    QVERIFY(*returned);
    QCoreApplication::processEvents();
    QCOMPARE(future.resultCount(), 0);
    QCOMPARE(AbandonableWork::running(), 0);
}

void TestAbandonableWork::workGivenUpCanStopEarly()
{
    auto sawGivenUp = std::make_shared<std::atomic<bool>>(false);
    QFuture<int> future = AbandonableWork::run<int>([sawGivenUp](const AbandonableWork::GivenUp &givenUp) {
        QElapsedTimer timer;
        timer.start();
        while (!givenUp() && timer.elapsed() < 20000)
            QThread::msleep(5);
        *sawGivenUp = givenUp();
        return 1;
    });
    future.cancel();
    QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 1000);
    QVERIFY(AbandonableWork::waitForAll(5000));
    QVERIFY(*sawGivenUp);
}

QTEST_GUILESS_MAIN(TestAbandonableWork)
#include "tst_abandonablework.moc"
