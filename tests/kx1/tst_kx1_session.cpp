// The serial session against the device simulator on a pseudo-terminal:
// handshake, requests and commands, unsolicited lines and port errors.
#include "../support/PostedEvents.h"
#include "ScriptedDevicePort.h"
#include "SimulatorSessionTest.h"

#include <kx1/DevicePort.h>
#include <kx1/ReceiverThread.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {
constexpr int Settle = 30000; // longer than one wait of the session
}

// The base class supplies the simulator as sim, the session, and rec, which collects what the
// session reports. A test gets them through open(), and cleanup() closes them even when the test
// returned early.
class TestKX1Session : public SimulatorSessionTest
{
    Q_OBJECT

private:
    // With start false the session is built but not running, so a test can queue work first.
    // waitMs is the session's wait for the device, kept far below the program's 10000 ms so that
    // failures show quickly.
    bool open(const KX1DeviceSimulator::Switches &switches = {}, bool start = true, int waitMs = 2000)
    {
        if (!makeSimulatorSession(switches, waitMs))
            return false;
        // Returns before the handshake is done. Tests that depend on a finished handshake wait for
        // rec->ready.
        if (start)
            session->startReceiver(sim->portName(), 500, QStringLiteral("No COM Port Found"));
        return true;
    }

private slots:
    void cleanup()
    {
        // The session is closed before the factory is taken out, so a running session does not see
        // its port source change.
        closeSimulatorSession();
        KX1Ports::setPortFactory({});
    }

    void handshake_data()
    {
        // Rows without a reply text leave the simulator to its usual answer.
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("noReady");
        QTest::addColumn<bool>("mirrorFirst");
        QTest::addColumn<bool>("established");
        QTest::addColumn<QString>("error");
        const QString wrong = QStringLiteral("Did not receive correct connection response.  Expected connected to TN and received ");
        QTest::newRow("connected to TN") << QString() << false << false << true << QString();
        QTest::newRow("connected TN") << QStringLiteral("connected TN") << false << false << false
                                      << wrong + QStringLiteral("connected TN");
        // The reply is compared with regard to case, so a lower case name is refused.
        QTest::newRow("connected to tn") << QStringLiteral("connected to tn") << false << false << false
                                         << wrong + QStringLiteral("connected to tn");
        QTest::newRow("mirror lines first") << QString() << false << true << true << QString();
        // A device that never gets ready ends the session as well, but without an error text.
        QTest::newRow("no ready") << QString() << true << false << false << QString();
    }
    void handshake()
    {
        QFETCH(QString, reply);
        QFETCH(bool, noReady);
        QFETCH(bool, mirrorFirst);
        QFETCH(bool, established);
        QFETCH(QString, error);
        KX1DeviceSimulator::Switches switches;
        switches.handshakeReply = reply;
        switches.noReady = noReady;
        switches.mirrorBeforeReplies = mirrorFirst;
        // The switches go in with open(), because the handshake starts there at once.
        QVERIFY(open(switches));
        if (established) {
            QTRY_COMPARE_WITH_TIMEOUT(rec->ready, 1, Settle);
            QCOMPARE(rec->resyncs, 0);
            QVERIFY(rec->errors.isEmpty());
            // The session speaks first: "connect\n" is 8 bytes and "TN\n" is 3, which makes the 11
            // compared.
            QCOMPARE(sim->received().left(11), QByteArray("connect\nTN\n"));
            // The mirror line ahead of the reply is passed on, split at its commas, and is not
            // taken for the handshake reply.
            if (mirrorFirst)
                QVERIFY(rec->hasResponse({"display", "Ready", "10", "2"}));
        } else {
            // A refused handshake is reported as one resync, and the thread then ends by itself.
            QTRY_COMPARE_WITH_TIMEOUT(rec->resyncs, 1, Settle);
            QCOMPARE(rec->ready, 0);
            QCOMPARE(rec->errors, error.isEmpty() ? QStringList() : QStringList{error});
            QTRY_VERIFY_WITH_TIMEOUT(session->isFinished(), Settle);
        }
    }

    void requestReplyKeepsLineEnd()
    {
        QVERIFY(open());
        // Set before the request is queued, so the simulator cannot answer with another version.
        sim->setVersionReport(QStringLiteral("1.2.3"));
        session->sendRequest(QStringLiteral("version\n"));
        // A response begins with the request it belongs to, line end included, so that a receiver
        // can tell replies apart. The traffic entry for sending drops the line end.
        QTRY_VERIFY_WITH_TIMEOUT(rec->hasResponse({"version\n", "1.2.3"}), Settle);
        QVERIFY(rec->traffic.contains(QStringLiteral("TX:version")));
        QVERIFY(rec->traffic.contains(QStringLiteral("RX:version\n,1.2.3")));
    }

    void multiLineRequest()
    {
        QVERIFY(open());
        // Both lines travel as one request and bring one reply, whose first field is the whole
        // text.
        session->sendRequest(QStringLiteral("rgb cal\nmatrix\n"));
        QTRY_VERIFY_WITH_TIMEOUT(rec->hasResponse({"rgb cal\nmatrix\n", "ok"}), Settle);
        QVERIFY(sim->received().contains("rgb cal\nmatrix\n"));
    }

    void onlyTheLastQueuedRequestGoes()
    {
        QVERIFY(open({}, false));
        // The session is not running yet, so both requests are waiting at once. There is one place
        // for a request, and the second takes it from the first.
        session->sendRequest(QStringLiteral("first\n"));
        session->sendRequest(QStringLiteral("second\n"));
        session->startReceiver(sim->portName(), 500, QString());
        QTRY_VERIFY_WITH_TIMEOUT(rec->hasResponse({"second\n", "ok"}), Settle);
        QVERIFY(!sim->linesRead().contains(QStringLiteral("first")));
    }

    // Work queued in answer to a result is kept, however fast it comes.
    void workQueuedInAnswerIsKept()
    {
        QVERIFY(open());
        QTRY_COMPARE_WITH_TIMEOUT(rec->ready, 1, Settle);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.py"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("a = 1\n");
        file.close();
        // Atomic because the lambda below counts in the session's thread while the test polls from
        // its own.
        std::atomic<int> uploads{0};
        // The direct connection queues the next upload from inside the signal, at the moment the
        // session is finishing the previous one. Uploads 1 to 19 each queue another and the 20th
        // does not; if one were dropped, the count would stop short and the wait would fail.
        connect(session.get(), &ReceiverThread::FileSent, session.get(), [&] {
            if (++uploads < 20)
                session->SendSingleFile(path, QString(), true, QStringLiteral("a.py"));
        }, Qt::DirectConnection);
        std::atomic<int> replies{0};
        // The same chain for requests, each queued from within the previous response.
        connect(session.get(), &ReceiverThread::response, session.get(), [&] {
            if (++replies < 20)
                session->sendRequest(QStringLiteral("ping\n"));
        }, Qt::DirectConnection);
        session->SendSingleFile(path, QString(), true, QStringLiteral("a.py"));
        QTRY_COMPARE_WITH_TIMEOUT(uploads.load(), 20, Settle);
        session->sendRequest(QStringLiteral("ping\n"));
        QTRY_COMPARE_WITH_TIMEOUT(replies.load(), 20, Settle);
    }

    void commandWithDataBeforeQueuedFetch()
    {
        QVERIFY(open({}, false));
        sim->setFile(QStringLiteral("emptyLux.txt"), "1234\n");
        QTemporaryDir dir;
        // The fetch is queued first and the command second, yet the command has to be served
        // first. Both are in place before the session starts, so timing plays no part.
        session->ReceiveFile(QStringLiteral("emptyLux.txt"), dir.path(), QString());
        session->sendData(QStringLiteral("change settings\n"), QStringLiteral("screen_mirror = True\ndone\n"));
        session->startReceiver(sim->portName(), 500, QString());
        QTRY_COMPARE_WITH_TIMEOUT(rec->received.size(), 1, Settle);
        QVERIFY(rec->hasResponse({"change settings\n", "New value stored"}));
        const QStringList lines = sim->linesRead();
        // The order is judged by what the simulator read, not by when the results were reported.
        QVERIFY(lines.indexOf(QStringLiteral("change settings")) < lines.indexOf(QStringLiteral("retrieve file")));
        QVERIFY(lines.contains(QStringLiteral("screen_mirror = True")));
    }

    void commandWithoutReadyReportsError()
    {
        QVERIFY(open());
        // The handshake must be over before the simulator falls silent, or the session would fail
        // there instead of at the command.
        QTRY_COMPARE_WITH_TIMEOUT(rec->ready, 1, Settle);
        KX1DeviceSimulator::Switches silent;
        silent.silent = true;
        sim->setSwitches(silent);
        session->sendData(QStringLiteral("rgb adj\n"), QStringLiteral("105\n98\n100\n"));
        QTRY_COMPARE_WITH_TIMEOUT(rec->errors.size(), 1, Settle);
        // The command is quoted with its own line end, which puts the word "command" on a new
        // line.
        QCOMPARE(rec->errors.first(), QStringLiteral("Did not receive ready response from rgb adj\n command"));
        // The slot is cleared: the data block never went out, and a later
        // request is served normally.
        QVERIFY(!sim->received().contains("105\n"));
        sim->setSwitches({});
        session->sendRequest(QStringLiteral("ping\n"));
        QTRY_VERIFY_WITH_TIMEOUT(rec->hasResponse({"ping\n", "ok"}), Settle);
    }

    // A reply that arrives in one write with a mirror line is not lost.
    void replyInSameWriteAsMirrorLine()
    {
        KX1DeviceSimulator::Switches switches;
        switches.mirrorInSameWrite = true;
        QVERIFY(open(switches));
        session->sendRequest(QStringLiteral("version\n"));
        // Mirror lines arrive as responses too, so the test waits until the last one belongs to
        // the version request. The count is tested first, which keeps last() away from an empty
        // list.
        QTRY_VERIFY_WITH_TIMEOUT(rec->responses.size() >= 3 && rec->responses.last().first() == "version\n", Settle);
        // Five fields: the request itself and four from the device.
        QCOMPARE(rec->responses.last().size(), 5);
        QVERIFY(rec->hasResponse({"display", "Ready", "10", "2"}));
        // Neither the mirror line nor the reply was taken for a request from the device.
        QVERIFY(rec->requests.isEmpty());
        QVERIFY(rec->errors.isEmpty());
    }

    void linesInPiecesStayWhole()
    {
        KX1DeviceSimulator::Switches switches;
        switches.splitLines = true;
        switches.splitPauseMs = 300; // longer than one idle poll
        // The session waits for the rest of a line longer than a loaded
        // machine can hold up the pause below.
        QVERIFY(open(switches, true, Settle));
        // The handshake replies come in pieces too, so reaching this point already shows that they
        // are joined.
        QTRY_COMPARE_WITH_TIMEOUT(rec->ready, 1, Settle);
        session->sendRequest(QStringLiteral("version\n"));
        QTRY_VERIFY_WITH_TIMEOUT(!rec->responses.isEmpty(), Settle);
        QCOMPARE(rec->responses.last().size(), 5);
        // The line stops after a comma, where it could pass for a complete one. The pause of 400
        // ms exceeds an idle poll, so the session looks at the half line before the rest arrives.
        sim->sendRaw("f0,f1,f2,f3,1.5,");
        QTest::qWait(400);
        sim->sendRaw("FF8000\n");
        QTRY_COMPARE_WITH_TIMEOUT(rec->requests.size(), 1, Settle);
        QCOMPARE(rec->requests.first(), QStringLiteral("f0,f1,f2,f3,1.5,FF8000\n"));
    }

    void unsolicitedLines()
    {
        QVERIFY(open());
        // After the handshake, with no request pending, the lines below cannot be replies.
        QTRY_COMPARE_WITH_TIMEOUT(rec->ready, 1, Settle);
        sim->sendLine(QStringLiteral("glow value,1.5"));
        sim->sendLine(QStringLiteral("display,255, 128, 0,4,20"));
        sim->sendLine(QStringLiteral("clearScreen"));
        QTRY_COMPARE_WITH_TIMEOUT(rec->requests.size(), 1, Settle);
        // A line of this kind is handed on whole with its line end, whereas the display and
        // clearScreen lines are split into fields.
        QCOMPARE(rec->requests.first(), QStringLiteral("glow value,1.5\n"));
        QTRY_VERIFY_WITH_TIMEOUT(rec->hasResponse({"clearScreen"}), Settle);
        // The split is at the commas alone; the blanks after them stay in the fields.
        QVERIFY(rec->hasResponse({"display", "255", " 128", " 0", "4", "20"}));
        // With nothing left to read, the session reports each idle wait with the time of day.
        QTRY_VERIFY_WITH_TIMEOUT(!rec->timeouts.isEmpty(), Settle);
        static const QRegularExpression idle(QStringLiteral("^Wait read request timeout \\d\\d:\\d\\d:\\d\\d$"));
        QVERIFY2(idle.match(rec->timeouts.last()).hasMatch(), qPrintable(rec->timeouts.last()));
    }

    void openRefusedForLackOfRights()
    {
        // The factory has to be in place before open(), since the session asks it for its port
        // when it starts.
        KX1Ports::setPortFactory([] {
            auto port = std::make_unique<ScriptedDevicePort>();
            port->refuseOpen = true;
            return std::unique_ptr<DevicePort>(std::move(port));
        });
        QVERIFY(open());
        QTRY_VERIFY_WITH_TIMEOUT(rec->resyncs >= 1, Settle);
        // The session's own report carries the port's error text; the port's
        // error signal reaches the error handler as well.
        QTRY_VERIFY_WITH_TIMEOUT(rec->denied.contains(QStringList{sim->portName(), QStringLiteral("Permission denied")}), Settle);
        QCOMPARE(rec->ready, 0);
        // The handshake never began: not a byte reached the device.
        QVERIFY(sim->received().isEmpty());
    }

    void portErrorsDuringSession_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("ends");
        QTest::newRow("0 no error") << int(QSerialPort::NoError) << false;
        QTest::newRow("9 time-out") << int(QSerialPort::TimeoutError) << false;
        QTest::newRow("10 not open") << int(QSerialPort::NotOpenError) << false;
        QTest::newRow("read error") << int(QSerialPort::ReadError) << true;
    }
    void portErrorsDuringSession()
    {
        QFETCH(int, code);
        QFETCH(bool, ends);
        const auto error = QSerialPort::SerialPortError(code);
        // Shared between the test and a port created later inside the session, so the flag lives
        // on whichever of the two ends first.
        const auto reported = std::make_shared<std::atomic<bool>>(false);
        // The values are captured by copy because the factory stays installed beyond this scope,
        // until cleanup().
        KX1Ports::setPortFactory([error, reported] {
            auto port = std::make_unique<ScriptedDevicePort>();
            port->reportLaterError = true;
            port->laterError = error;
            port->laterErrorReported = reported;
            return std::unique_ptr<DevicePort>(std::move(port));
        });
        QVERIFY(open());
        QTRY_COMPARE_WITH_TIMEOUT(rec->ready, 1, Settle);
        // The port has reported its error and the session has handled it
        // (the report reaches the session queued).
        QTRY_VERIFY_WITH_TIMEOUT(reported->load(), Settle);
        QVERIFY(postedEventsDelivered());
        if (ends) {
            QTRY_COMPARE_WITH_TIMEOUT(rec->resyncs, 1, Settle);
            // One error and one resync, although the port had been working: a read error ends the
            // session.
            QCOMPARE(rec->errors, QStringList{QStringLiteral("Serial Port Connection Error: ReadError")});
            QVERIFY(session->isFinished());
        } else {
            QCOMPARE(rec->resyncs, 0);
            QVERIFY(rec->errors.isEmpty());
            // Silence alone could also mean a stalled session, so a request has to be answered as
            // well. The counters are checked again after it.
            session->sendRequest(QStringLiteral("ping\n"));
            QTRY_VERIFY_WITH_TIMEOUT(rec->hasResponse({"ping\n", "ok"}), Settle);
            QCOMPARE(rec->resyncs, 0);
            QVERIFY(rec->errors.isEmpty());
        }
    }

    // The same permission error in two sessions is reported once.
    void permissionErrorReportedOncePerPort()
    {
        KX1Ports::setPortFactory([] {
            auto port = std::make_unique<ScriptedDevicePort>();
            port->reportLaterError = true;
            port->laterError = QSerialPort::PermissionError;
            return std::unique_ptr<DevicePort>(std::move(port));
        });
        QVERIFY(open());
        // The first run must have ended before the same session object is started again on the
        // same port.
        QTRY_COMPARE_WITH_TIMEOUT(rec->resyncs, 1, Settle);
        session->startReceiver(sim->portName(), 500, QString());
        QTRY_COMPARE_WITH_TIMEOUT(rec->resyncs, 2, Settle);
        // Both handshakes succeeded before the error came, so the second run did meet the error;
        // the single entry in denied shows that it was not reported again.
        QCOMPARE(rec->ready, 2);
        QCOMPARE(rec->denied.size(), 1);
        QCOMPARE(rec->denied.first().at(1),
                 QStringLiteral("Permission denied while communicating with %1.").arg(sim->portName()));
    }

    // A line whose end never comes is given up after the wait time and
    // reported, instead of holding the session for ever.
    void unfinishedLineIsBounded()
    {
        QVERIFY(open());
        QTRY_COMPARE_WITH_TIMEOUT(rec->ready, 1, Settle);
        KX1DeviceSimulator::Switches silent;
        silent.silent = true;
        sim->setSwitches(silent);
        session->sendRequest(QStringLiteral("version\n"));
        // The partial line may go out only when the request has arrived; otherwise it would be
        // read as an unsolicited line and not as the reply.
        QVERIFY(sim->waitForReceived("version\n", Settle));
        sim->sendRaw("half a li");
        // Twice the usual limit, because the session first has to sit out its own wait for the
        // missing end.
        QTRY_COMPARE_WITH_TIMEOUT(rec->errors.size(), 1, 2 * Settle);
        QCOMPARE(rec->errors.first(), QStringLiteral("Timed out waiting for the end of a line from the device"));
        // The half line is thrown away and not passed on as a reply.
        QVERIFY(rec->responses.isEmpty());
        // The session goes on.
        sim->setSwitches({});
        // This also shows that no remains are kept: had "half a li" stayed in the buffer, the
        // reply would not be a plain "ok".
        session->sendRequest(QStringLiteral("ping\n"));
        QTRY_VERIFY_WITH_TIMEOUT(rec->hasResponse({"ping\n", "ok"}), Settle);
    }

    // Destroying a session that waits for a reply the device never sends
    // ends the wait instead of sitting it out. The session's wait is longer
    // than any run of this test; should the destruction not return within a
    // generous while, a reply lets the session go and the test fails.
    void stopEndsAWaitPromptly()
    {
        QCOMPARE(ReceiverThread().waitTime(), 10000); // the program's wait
        // 86400000 ms, which still fits into an int.
        constexpr int DayMs = 24 * 60 * 60 * 1000;
        KX1DeviceSimulator::Switches silent;
        // The simulator still answers here, as silent is not set until the handshake is done.
        QVERIFY(open(silent, true, DayMs));
        QTRY_COMPARE_WITH_TIMEOUT(rec->ready, 1, Settle);
        silent.silent = true;
        sim->setSwitches(silent);
        session->sendRequest(QStringLiteral("version\n"));
        // Makes sure the destruction below falls into the wait for the reply and not before it.
        QVERIFY(sim->waitForReceived("version\n", Settle));

        // Guards destroyed and replied, which both threads use.
        std::mutex mutex;
        std::condition_variable done;
        bool destroyed = false;
        bool replied = false;
        std::thread rescue([&] {
            std::unique_lock lock(mutex);
            // wait_for() returns false if destroyed is still unset after 60 seconds. The late
            // reply then ends the session's wait, so the test fails with a message and does not
            // hang for a day.
            if (!done.wait_for(lock, std::chrono::seconds(60), [&] { return destroyed; })) {
                replied = true;
                sim->sendLine(QStringLiteral("1.2.3"));
            }
        });
        // Blocks until the session's thread has ended, which is why the rescue thread has to be
        // running before this line.
        session.reset();
        {
            const std::lock_guard lock(mutex);
            // Set under the lock, so the rescue thread either sees the value when it checks or is
            // already waiting for the notification.
            destroyed = true;
        }
        done.notify_one();
        // Joined before the check, because a failing QVERIFY2 returns at once and a std::thread
        // destroyed while joinable ends the program. After the join, replied can be read without
        // the lock.
        rescue.join();
        QVERIFY2(!replied, "the session sat out its wait for the device");
    }
};

// The session needs a running event loop for queued signals but no display.
QTEST_GUILESS_MAIN(TestKX1Session)
#include "tst_kx1_session.moc"
