#include "panelry/ForegroundWait.h"
#include "panelry/MultiWaitDialog.h"
#include "panelry/ProgressCenter.h"

#include "../support/PostedEvents.h"
#include "../support/WaitPanel.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QPromise>
#include <QPushButton>
#include <QSemaphore>
#include <QPropertyAnimation>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent>

#include <atomic>
#include <functional>
#include <memory>

namespace {

QStringList keysOf(const MultiWaitDialog &dialog)
{
    return dialog.rowKeys();
}

// Notes when any multi-wait dialog is shown.
class ShowSpy : public QObject
{
public:
    std::atomic<int> shows{0};

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<MultiWaitDialog *>(watched))
            ++shows;
        return false;
    }
};

// Row fades under way in the dialog.
int fadesRunning(const MultiWaitDialog &dialog)
{
    int running = 0;
    for (const QPropertyAnimation *fade : dialog.findChildren<QPropertyAnimation *>())
        running += fade->state() == QAbstractAnimation::Running;
    return running;
}

// Counts the notes of a pool thread that stopped waiting for a GUI thread
// that did not answer.
std::atomic<int> g_gaveUpWaiting{0};
QtMessageHandler g_previousHandler = nullptr;
void countGaveUpWaiting(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains("GUI thread busy, not waiting"))
        ++g_gaveUpWaiting;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

struct PluginWindow : QMainWindow
{
    PluginWindow()
    {
        button = new QPushButton(QStringLiteral("Export"), this);
        setCentralWidget(button);
        quit = new QAction(QStringLiteral("Quit"), this);
        quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
        addAction(quit);
        statusBar();
        resize(500, 300);
    }
    QPushButton *button = nullptr;
    QAction *quit = nullptr;
};

} // namespace

class TestProgressCenter : public QObject
{
    Q_OBJECT

private slots:
    void sizeHintFollowsRows_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("height");
        QTest::newRow("none: raised to the minimum") << 0 << 200;
        QTest::newRow("ten") << 10 << 424;
        QTest::newRow("fifteen: limited") << 15 << 600;
    }
    void sizeHintFollowsRows()
    {
        QFETCH(int, rows);
        QFETCH(int, height);
        MultiWaitDialog dialog;
        for (int i = 0; i < rows; ++i)
            dialog.addBusyRow(QString("row%1").arg(i), "Working");
        QCOMPARE(dialog.sizeHint(), QSize(500, height));
        QCOMPARE(dialog.windowTitle(), QString("Working..."));
        QCOMPARE(dialog.minimumSize(), QSize(450, 200));
    }

    void headingIsEscaped()
    {
        MultiWaitDialog dialog;
        QLabel *heading = dialog.findChild<QLabel *>();
        QVERIFY(heading);
        dialog.setHeading("Save <A & B>", "3 files");
        QCOMPARE(heading->text(), QString("<b>Save &lt;A &amp; B&gt;</b><br/>3 files"));
        QVERIFY(heading->isVisibleTo(&dialog));
        dialog.setHeading(QString(), QString());
        QVERIFY(!heading->isVisibleTo(&dialog));
    }

    void finishingOnlyRowClosesQuickly()
    {
        MultiWaitDialog dialog;
        QSignalSpy allFinished(&dialog, &MultiWaitDialog::allTasksFinished);
        dialog.addBusyRow("split", "Splitting by colour");
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        dialog.finishRow("split", 0);
        QCOMPARE(allFinished.count(), 1);
        // The linger is cancelled: the closing fade starts at once, then the
        // dialog hides.
        QCOMPARE(fadesRunning(dialog), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 30000);
        QVERIFY(keysOf(dialog).isEmpty());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));

        // Unknown keys are ignored.
        dialog.finishRow("nope", 0);
        QCOMPARE(allFinished.count(), 1);
    }

    void finishedRowsLingerWhileOthersRun()
    {
        MultiWaitDialog dialog;
        QSignalSpy allFinished(&dialog, &MultiWaitDialog::allTasksFinished);
        dialog.addBusyRow("a", "A");
        dialog.addBusyRow("b", "B");
        dialog.addBusyRow("c", "C");
        dialog.show();
        // Each finished row lingers two seconds (a timer may fire up to 5 %
        // early), then fades and goes, while the others run on.
        QElapsedTimer clock;
        clock.start();
        dialog.finishRow("a", 0);
        QCOMPARE(keysOf(dialog), QStringList({"a", "b", "c"}));
        QTRY_COMPARE_WITH_TIMEOUT(keysOf(dialog), QStringList({"b", "c"}), 30000);
        QVERIFY2(clock.elapsed() >= 1900, qPrintable(QString("gone after %1 ms").arg(clock.elapsed())));
        clock.restart();
        dialog.finishRow("b", 0);
        QCOMPARE(keysOf(dialog), QStringList({"b", "c"}));
        QTRY_COMPARE_WITH_TIMEOUT(keysOf(dialog), QStringList({"c"}), 30000);
        QVERIFY2(clock.elapsed() >= 1900, qPrintable(QString("gone after %1 ms").arg(clock.elapsed())));
        QCOMPARE(allFinished.count(), 0);
        QVERIFY(dialog.isVisible());
        dialog.finishRow("c", 0);
        QCOMPARE(allFinished.count(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 30000);
    }

    void rowAddedDuringClosingFadesKeepsDialogOpen()
    {
        MultiWaitDialog dialog;
        dialog.addBusyRow("a", "A");
        dialog.show();
        dialog.finishRow("a", 0); // closing fades start
        dialog.addBusyRow("late", "Late work");
        // The fade of "a" ends (which would close the dialog) ...
        QTRY_COMPARE_WITH_TIMEOUT(keysOf(dialog), QStringList({"late"}), 30000);
        QVERIFY(postedEventsDelivered());
        // ... and the dialog stays open for the late row.
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.isRowRunning("late"));
        dialog.finishRow("late", 0);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 30000);
    }

    void busyAgainAfterFinishIsNotRemoved()
    {
        MultiWaitDialog dialog;
        dialog.addBusyRow("keep", "Other work");
        dialog.addBusyRow("x", "X");
        dialog.show();
        dialog.finishRow("x", 0); // lingers: "keep" still runs
        QVERIFY(timersDueWithin(300));
        dialog.addBusyRow("x", "X again");
        // Past the linger (a timer may fire up to 5 % late) and any fade it
        // would start.
        QVERIFY(timersDueWithin(2300));
        QTRY_COMPARE_WITH_TIMEOUT(fadesRunning(dialog), 0, 30000);
        QVERIFY(postedEventsDelivered());
        QCOMPARE(keysOf(dialog), QStringList({"keep", "x"}));
        QVERIFY(dialog.isRowRunning("x"));
    }

    void futureRows()
    {
        MultiWaitDialog dialog;
        QPromise<void> first;
        first.start();
        dialog.addFuture("mesh", "Building meshes", first.future());
        QPromise<bool> second;
        second.start();
        dialog.addFuture("stl", "Writing STL", second.future());
        dialog.show();
        QVERIFY(dialog.isRowRunning("mesh"));

        // A busy row replaces the future: its end no longer touches the row.
        dialog.addBusyRow("mesh", "Building meshes");
        first.finish();
        QVERIFY(postedEventsDelivered()); // the old future's end is reported
        QVERIFY(dialog.isRowRunning("mesh"));

        // A future row that ends stays, full, while others run.
        second.addResult(true);
        second.finish();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isRowRunning("stl"), 30000);
        QVERIFY(timersDueWithin(300));
        QTRY_COMPARE_WITH_TIMEOUT(fadesRunning(dialog), 0, 30000);
        QVERIFY(postedEventsDelivered());
        QCOMPARE(keysOf(dialog), QStringList({"mesh", "stl"}));

        // Refused close and Escape while a row runs.
        dialog.close();
        QVERIFY(dialog.isVisible());
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(dialog.isVisible());
        dialog.finishRow("mesh", 0);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 30000);
    }

    void centreRequestsAreQueued()
    {
        QWidget window;
        ProgressCenter centre(&window);
        centre.finish("never"); // no dialog yet: creates none
        QCoreApplication::processEvents();
        QCOMPARE(centre.dialog(), nullptr);

        centre.trackBusy("save", "Saving");
        QCOMPARE(centre.dialog(), nullptr); // carried out later
        centre.setHeading("Advanced save", QString());
        centre.primePaint();
        QVERIFY(centre.dialog());
        QVERIFY(centre.dialog()->isVisible());
        QCOMPARE(centre.dialog()->parentWidget(), &window);
        QCOMPARE(keysOf(*centre.dialog()), QStringList({"save"}));

        centre.hideNow();
        centre.primePaint();
        QVERIFY(!centre.dialog()->isVisible());
        centre.trackBusy("save2", "More");
        centre.primePaint();
        QVERIFY(centre.dialog()->isVisible());

        centre.finish("save");
        centre.finish("save2");
        centre.primePaint();
        QTRY_VERIFY_WITH_TIMEOUT(!centre.dialog()->isVisible(), 30000);

        // attachRow on the GUI thread runs at once and shows the dialog again.
        QPromise<void> promise;
        promise.start();
        centre.attachRow("job", "Job", promise.future());
        QVERIFY(centre.dialog()->isVisible());
        QCOMPARE(keysOf(*centre.dialog()), QStringList({"job"}));
        promise.finish();
        QTRY_VERIFY_WITH_TIMEOUT(!centre.dialog()->isVisible(), 30000);
    }

    void attachRowFromPoolWaitsForGuiThread()
    {
        QWidget window;
        ProgressCenter centre(&window);
        ShowSpy spy;
        qApp->installEventFilter(&spy);
        std::atomic<int> shownAtReturn{-1};
        QPromise<void> promise;
        promise.start();
        QFuture<void> rowFuture = promise.future();
        QFuture<void> task = QtConcurrent::run([&] {
            centre.attachRow("pool", "From the pool", rowFuture);
            shownAtReturn = spy.shows.load();
        });
        // The GUI thread keeps its event loop running meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(task.isFinished(), 30000);
        qApp->removeEventFilter(&spy);
        QVERIFY(shownAtReturn.load() >= 1);
        QCOMPARE(keysOf(*centre.dialog()), QStringList({"pool"}));
        promise.finish();
        QTRY_VERIFY_WITH_TIMEOUT(!centre.dialog()->isVisible(), 30000);
    }

    void poolThreadsWhileGuiThreadWaits()
    {
        QWidget window;
        ProgressCenter centre(&window);
        constexpr int kTasks = 4;
        QList<QPromise<void> *> promises;
        for (int i = 0; i < kTasks; ++i) {
            promises << new QPromise<void>;
            promises.last()->start();
        }
        std::atomic<int> done{0};
        for (int i = 0; i < kTasks; ++i) {
            QFuture<void> rowFuture = promises[i]->future();
            QThreadPool::globalInstance()->start([&centre, &done, i, rowFuture] {
                centre.setHeading("Saving", QString("task %1").arg(i));
                centre.attachRow(QString("future%1").arg(i), "Mesh", rowFuture);
                centre.trackBusy(QString("busy%1").arg(i), "Busy");
                centre.trackFuture(QString("tracked%1").arg(i), "Tracked", rowFuture);
                centre.attachRow(QString("second%1").arg(i), "Again", rowFuture);
                centre.finish(QString("busy%1").arg(i));
                ++done;
            });
        }
        // The GUI thread blocks without serving events, as a caller waiting
        // for the pool does. This must not deadlock, and once a request found
        // the GUI thread unresponsive the others do not wait for it: at most
        // one wait per pool thread gives up.
        g_gaveUpWaiting = 0;
        g_previousHandler = qInstallMessageHandler(countGaveUpWaiting);
        const bool allDone = QThreadPool::globalInstance()->waitForDone(120000);
        qInstallMessageHandler(g_previousHandler);
        QVERIFY(allDone);
        QCOMPARE(done.load(), kTasks);
        QVERIFY2(g_gaveUpWaiting.load() >= 1
                     && g_gaveUpWaiting.load() <= QThreadPool::globalInstance()->maxThreadCount(),
                 qPrintable(QString("%1 waits gave up").arg(g_gaveUpWaiting.load())));

        // Every request is carried out once the GUI thread serves events again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        QVERIFY(centre.dialog());
        const QStringList keyList = keysOf(*centre.dialog());
        const QSet<QString> keys(keyList.begin(), keyList.end());
        for (int i = 0; i < kTasks; ++i) {
            for (const char *prefix : {"future", "busy", "tracked", "second"})
                QVERIFY2(keys.contains(QString("%1%2").arg(prefix).arg(i)), prefix);
        }
        QVERIFY(centre.dialog()->isVisible());
        for (QPromise<void> *promise : promises)
            promise->finish();
        QTRY_VERIFY_WITH_TIMEOUT(!centre.dialog()->isVisible(), 30000);
        qDeleteAll(promises);

        // Later blocking calls wait for the GUI thread again.
        QPromise<void> again;
        again.start();
        QFuture<void> againFuture = again.future();
        QFuture<void> task = QtConcurrent::run([&] { centre.attachRow("again", "Again", againFuture); });
        QTRY_VERIFY_WITH_TIMEOUT(task.isFinished(), 30000);
        QCOMPARE(keysOf(*centre.dialog()), QStringList({"again"}));
        again.finish();
        QTRY_VERIFY_WITH_TIMEOUT(!centre.dialog()->isVisible(), 30000);
    }

    // A plugin job waited for on the GUI thread: the window paints but takes
    // no click or shortcut, and a document command given meanwhile (a drop,
    // an open) runs after the job, not inside its wait.
    void waitGuiSafeHoldsInputAndCommands()
    {
        PluginWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        ProgressCenter centre(&window);
        QSignalSpy clicked(window.button, &QPushButton::clicked);
        QSignalSpy quit(window.quit, &QAction::triggered);
        GatedWork<bool> job{true};
        QFuture<bool> future = job.start();
        centre.attachRow(QStringLiteral("mesh.nest"), QStringLiteral("Exporting"), future);
        QStringList log;
        fromInsideTheWait([&] {
            QTest::mouseClick(window.button, Qt::LeftButton);
            QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
            panelry::ForegroundWait::runOrHold(&window, [&log] { log << QStringLiteral("open dropped file"); },
                                               panelry::ForegroundWait::Command::Supersedes);
            log << QStringLiteral("job still running");
            job.gate.release();
        });
        QVERIFY(ProgressCenter::waitGuiSafe(future, QStringLiteral("Exporting Inkwell")));
        log << QStringLiteral("job done");
        QVERIFY(postedEventsDelivered());
        QCOMPARE(log, (QStringList{"job still running", "job done", "open dropped file"}));
        QCOMPARE(clicked.count(), 0);
        QCOMPARE(quit.count(), 0);
        QVERIFY(!job.sawCancel);
        QTRY_VERIFY_WITH_TIMEOUT(!centre.dialog()->isVisible(), 30000);
    }

    // Escape in the window or Cancel on the wait's panel (over the modal
    // progress dialog) ask the job to stop; the wait gives the default value.
    void waitGuiSafeCancels_data()
    {
        QTest::addColumn<bool>("button");
        QTest::newRow("Escape") << false;
        QTest::newRow("Cancel button over the progress dialog") << true;
    }
    void waitGuiSafeCancels()
    {
        QFETCH(bool, button);
        PluginWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        QApplication::setActiveWindow(&window);
        ProgressCenter centre(&window);
        GatedWork<bool> job{true};
        QFuture<bool> future = job.start();
        centre.attachRow(QStringLiteral("mesh.flatten"), QStringLiteral("Create Meshes"), future);
        QVERIFY(centre.dialog()->isModal());
        std::unique_ptr<WaitPanelWatcher> watcher;
        if (button) {
            watcher = std::make_unique<WaitPanelWatcher>([&centre](QWidget *panel) {
                QCOMPARE(panel->window()->parentWidget(), centre.dialog());
                auto *cancel = panel->findChild<QPushButton *>(QStringLiteral("ForegroundWaitCancel"));
                QVERIFY(cancel);
                QTest::mouseClick(cancel, Qt::LeftButton);
            });
        } else {
            fromInsideTheWait([&window] { QTest::keyClick(&window, Qt::Key_Escape); });
        }
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!ProgressCenter::waitGuiSafe(future));
        QVERIFY(job.sawCancel);
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(!centre.dialog()->isVisible(), 30000);
    }

    // Off the GUI thread the wait simply blocks and gives the result.
    void waitGuiSafeOnAPoolThread()
    {
        GatedWork<bool> job{true};
        QFuture<bool> future = job.start();
        QFuture<bool> waiter = QtConcurrent::run([&future] { return ProgressCenter::waitGuiSafe(future); });
        job.gate.release();
        QTRY_VERIFY_WITH_TIMEOUT(waiter.isFinished(), 30000);
        QVERIFY(waiter.result());
    }

    // Attaching a row, and priming the dialog's paint, run the centre's own
    // requests only: a queued call of anything else (an open a drop asked
    // for) waits for the event loop instead of running inside the caller.
    void attachRowAndPrimePaintRunNothingElse()
    {
        QWidget window;
        ProgressCenter centre(&window);
        bool ran = false;
        QMetaObject::invokeMethod(qApp, [&ran] { ran = true; }, Qt::QueuedConnection);
        QPromise<void> promise;
        promise.start();
        centre.attachRow(QStringLiteral("row"), QStringLiteral("Row"), promise.future());
        QVERIFY(centre.dialog()->isVisible());
        QVERIFY(!ran);
        centre.setHeading(QStringLiteral("Saving"), QString());
        centre.primePaint();
        QVERIFY(!ran);
        QVERIFY(centre.dialog()->findChild<QLabel *>()->text().contains(QStringLiteral("Saving")));
        QVERIFY(postedEventsDelivered());
        QVERIFY(ran);
        promise.finish();
        QTRY_VERIFY_WITH_TIMEOUT(!centre.dialog()->isVisible(), 30000);
    }

    void centreMadeOnWorkerThreadMovesToGui()
    {
        QWidget window;
        ProgressCenter *centre = nullptr;
        QFuture<void> task = QtConcurrent::run([&] { centre = new ProgressCenter(&window); });
        task.waitForFinished();
        QCOMPARE(centre->thread(), qApp->thread());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        QCOMPARE(centre->parent(), &window);
        centre->trackBusy("k", "t");
        centre->primePaint();
        QVERIFY(centre->dialog());
        QCOMPARE(centre->dialog()->parentWidget(), &window);
    }
};

QTEST_MAIN(TestProgressCenter)
#include "tst_panelry_progresscenter.moc"
