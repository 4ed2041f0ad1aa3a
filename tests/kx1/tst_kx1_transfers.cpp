// File fetches and uploads of the serial session against the device
// simulator on a pseudo-terminal.
#include "SimulatorSessionTest.h"
#include "../support/TestFiles.h"

#include <kx1/ReceiverThread.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
// Upper limit in milliseconds for each wait. The waits end as soon as their condition holds, so a
// large value costs time only when a test fails.
constexpr int Settle = 30000;

// Fills byte i with (7 * i + i / 251) modulo 256. The 7 * i part alone repeats after 256 bytes and
// would make all 1024-byte blocks equal; the second term shifts them apart, so byte 0 is 0 and
// byte 1024 is 4. A swapped or repeated block therefore shows up in a comparison.
QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

// An unreadable file gives a marker text instead of an empty array, so a missing file cannot pass
// for an empty one in a comparison.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
} // namespace

// Each test calls open() for a running session, queues work on it, then waits on two sides: the
// recorder rec holds what the session reported, and sim holds what reached the device. Requests
// are only queued by the calls, so results must be polled with the QTRY macros before they are
// compared.
class TestKX1Transfers : public SimulatorSessionTest
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> tmp;

    // The switches have to be chosen here, before the receiver starts, because the session is
    // built against them. Returns false when the session cannot be made or does not report ready
    // exactly once within Settle, so callers wrap it in QVERIFY.
    bool open(const KX1DeviceSimulator::Switches &switches = {}, int waitMs = 2000)
    {
        if (!makeSimulatorSession(switches, waitMs))
            return false;
        session->startReceiver(sim->portName(), 500, QString());
        return QTest::qWaitFor([this] { return rec->ready == 1; }, Settle);
    }
    QString local(const QString &name) const { return tmp->filePath(name); }
    QString folder() const { return tmp->path(); }

private slots:
    // Assigning a new directory deletes the one of the previous test with its contents. By then
    // cleanup() has already run, so the session is closed before its folder disappears.
    void init() { tmp = std::make_unique<QTemporaryDir>(); }
    void cleanup() { closeSimulatorSession(); }

    // The header column is the total size and the number of blocks, one per line. Blocks hold up
    // to 1024 bytes and the last one takes the rest: 1500 gives 1024 and 476. An empty file still
    // sends its header, with a count of 0.
    void uploadBlocks_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QList<int>>("blocks");
        QTest::newRow("2048 bytes, two blocks") << 2048 << QByteArray("2048\n2\n") << QList<int>{1024, 1024};
        QTest::newRow("1500 bytes, 1024 + 476") << 1500 << QByteArray("1500\n2\n") << QList<int>{1024, 476};
        QTest::newRow("empty file, no block") << 0 << QByteArray("0\n0\n") << QList<int>{};
    }
    void uploadBlocks()
    {
        QFETCH(int, size);
        QFETCH(QByteArray, header);
        QFETCH(QList<int>, blocks);
        QVERIFY(open());
        const QString path = local(QStringLiteral("settings.py"));
        const QByteArray content = pattern(size);
        QVERIFY(writeBytes(path, content));
        session->SendSingleFile(path, QString(), true, QStringLiteral("lib/settings.py"));
        QTRY_COMPARE_WITH_TIMEOUT(rec->sent, QStringList{path}, Settle);

        // Rebuilds the whole conversation byte for byte. For 1500 bytes it reads update, file, the
        // remote name, 1500, 2, then 1024 with its data, 476 with its data, and done. No separator
        // follows the data of a block, so the announced length alone marks its end.
        QByteArray expected = "update\nfile\nlib/settings.py\n" + header;
        qsizetype offset = 0;
        for (int block : blocks) {
            expected += QByteArray::number(block) + '\n' + content.mid(offset, block);
            offset += block;
        }
        expected += "done\n";
        // The session's report and the simulator's buffer are filled independently, so the last
        // command has to arrive before the buffer is read.
        QVERIFY(sim->waitForReceived("done\n", Settle));
        const QByteArray got = sim->received();
        // Whatever was exchanged while connecting comes before the first update command and is cut
        // away.
        QCOMPARE(got.mid(got.indexOf("update\n")), expected);
        QCOMPARE(sim->uploadedFiles().value(QStringLiteral("lib/settings.py")), content);
    }

    // The remote name starts at the last path component that equals lib in either case, and keeps
    // the spelling found. Without such a folder it is a slash and the file name, and a path
    // without any slash gives an empty name.
    void remoteNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("remote");
        QTest::newRow("lib folder") << "/home/u/KX1/update_2/lib/Comms.mpy" << "lib/Comms.mpy";
        QTest::newRow("lib letters in the file name") << "/home/u/KX1/update_2/lib/calibrate.mpy"
                                                       << "lib/calibrate.mpy";
        QTest::newRow("upper-case Lib folder") << "/data/Lib/foo.mpy" << "Lib/foo.mpy";
        // With two matching folders the later one counts: searching from the front would give
        // lib/stage/lib/startUp.mpy.
        QTest::newRow("last lib folder") << "/srv/lib/stage/lib/startUp.mpy" << "lib/startUp.mpy";
        QTest::newRow("libs is no lib folder") << "/srv/libs/code.py" << "/code.py";
        QTest::newRow("plain file") << "/stage/update_1/code.py" << "/code.py";
        QTest::newRow("no folder") << "code.py" << "";
    }
    void remoteNames()
    {
        QFETCH(QString, path);
        QFETCH(QString, remote);
        QCOMPARE(ReceiverThread::deriveRemoteName(path), remote);
    }

    void multiSendNamesAndResults()
    {
        QVERIFY(open());
        QVERIFY(QDir(folder()).mkpath(QStringLiteral("update_1/lib")));
        const QString comms = local(QStringLiteral("update_1/lib/calibrate.mpy"));
        const QString code = local(QStringLiteral("update_1/code.py"));
        const QString missing = local(QStringLiteral("update_1/lib/missing.mpy"));
        QVERIFY(writeBytes(comms, pattern(1500)));
        QVERIFY(writeBytes(code, "print('hi')\n"));
        // The missing file stands in the middle on purpose: the file after it must still be sent,
        // and the failure is reported separately from the two successes. No names are given, so
        // the remote ones come from the paths, as in remoteNames().
        session->SendMultipleFiles({comms, missing, code}, {});
        QTRY_COMPARE_WITH_TIMEOUT(rec->sent.size(), 2, Settle);
        QCOMPARE(rec->sent, (QStringList{comms, code}));
        QCOMPARE(rec->sendFailures, QList<QStringList>{QStringList{missing}});
        QCOMPARE(rec->errors, QStringList{QStringLiteral("Unable to open ") + missing + QStringLiteral(" for transfer")});
        const auto uploads = sim->uploadedFiles();
        QCOMPARE(uploads.value(QStringLiteral("lib/calibrate.mpy")), pattern(1500));
        QCOMPARE(uploads.value(QStringLiteral("/code.py")), QByteArray("print('hi')\n"));
        // One closed session for the whole batch: the files share a single update session instead
        // of opening one each.
        QTRY_COMPARE_WITH_TIMEOUT(sim->uploadSessionsClosed(), 1, Settle);
    }

    void singleSendNames()
    {
        QVERIFY(open());
        const QString path = local(QStringLiteral("rgbOffset.py"));
        QVERIFY(writeBytes(path, "r = 1\n"));
        // With neither folder nor remote name the full local path is used as the name on the
        // device. Unlike in a multiple send, nothing is derived from it.
        session->SendSingleFile(path, QString(), true, QString());
        QTRY_COMPARE_WITH_TIMEOUT(rec->sent.size(), 1, Settle);
        QVERIFY(sim->uploadedFiles().contains(path));
        // Folder and remote name are joined with a slash, giving lib/rgbOffset.py.
        session->SendSingleFile(path, QStringLiteral("lib"), true, QStringLiteral("rgbOffset.py"));
        QTRY_COMPARE_WITH_TIMEOUT(rec->sent.size(), 2, Settle);
        QVERIFY(sim->uploadedFiles().contains(QStringLiteral("lib/rgbOffset.py")));
    }

    // A failed single file still closes the device's update session.
    void failedSingleSendClosesUpdate()
    {
        QVERIFY(open());
        const QString missing = local(QStringLiteral("nothing.py"));
        // The file is never created, so opening it fails although the remote name is valid.
        session->SendSingleFile(missing, QString(), true, QStringLiteral("lib/settings.py"));
        QTRY_COMPARE_WITH_TIMEOUT(rec->sendFailures.size(), 1, Settle);
        QCOMPARE(rec->sendFailures.first(), QStringList{missing});
        QTRY_COMPARE_WITH_TIMEOUT(sim->uploadSessionsClosed(), 1, Settle);
        QVERIFY(rec->sent.isEmpty());
    }

    void withheldAcknowledgement()
    {
        KX1DeviceSimulator::Switches switches;
        switches.withholdAckAtBlock = 1;
        QVERIFY(open(switches));
        const QString path = local(QStringLiteral("big.mpy"));
        // 3000 bytes make three blocks of 1024, 1024 and 952, so a full-sized block is the one
        // that goes unacknowledged and the error names 1024.
        QVERIFY(writeBytes(path, pattern(3000)));
        session->SendSingleFile(path, QString(), true, QStringLiteral("lib/big.mpy"));
        // Twice the usual limit, because the session must first run out its own wait for the
        // acknowledgement.
        QTRY_COMPARE_WITH_TIMEOUT(rec->sendFailures.size(), 1, 2 * Settle);
        QCOMPARE(rec->errors,
                 QStringList{QStringLiteral("Block write of size 1024 Failed to write transferring ") + path});
        QVERIFY(rec->sent.isEmpty());
        // The third block was never sent; the session was closed.
        QTRY_COMPARE_WITH_TIMEOUT(sim->uploadSessionsClosed(), 1, Settle);
        QVERIFY(!sim->uploadedFiles().contains(QStringLiteral("lib/big.mpy")));
    }

    // When the device does not answer the update command, the upload ends without a success and
    // without an entry in sendFailures. The file command must not go out either, since the device
    // never agreed to take one.
    void noReadyForUpdate()
    {
        KX1DeviceSimulator::Switches switches;
        switches.noReadyForUpdate = true;
        QVERIFY(open(switches));
        const QString path = local(QStringLiteral("a.py"));
        QVERIFY(writeBytes(path, "a"));
        session->SendSingleFile(path, QString(), true, QStringLiteral("a.py"));
        QVERIFY(sim->waitForReceived("update\n", Settle));
        // A request queued now goes out only once the session has given up
        // waiting for the device's answer; whatever the session reported
        // before it has arrived by then.
        session->sendRequest(QStringLiteral("version\n"));
        QTRY_VERIFY_WITH_TIMEOUT(rec->traffic.contains(QStringLiteral("TX:version")), Settle);
        // The two commands must be adjacent in the received bytes, which shows that nothing of the
        // upload was sent between them.
        QVERIFY(sim->waitForReceived("update\nversion\n", Settle));
        QVERIFY(rec->sent.isEmpty());
        QVERIFY(rec->sendFailures.isEmpty());
        QVERIFY(!sim->received().contains("file\n"));
    }

    void fetchesInOrder()
    {
        QVERIFY(open());
        sim->setFile(QStringLiteral("errors.txt"), "E1\nE2\n");
        sim->setFile(QStringLiteral("settings.py"), pattern(2500));
        sim->setFile(QStringLiteral("emptyLux.txt"), " 1234 ");
        // All three fetches are queued at once and must finish in that order. An empty last
        // argument keeps the device's file name; a given one renames the local copy.
        session->ReceiveFile(QStringLiteral("errors.txt"), folder(), QString());
        session->ReceiveFile(QStringLiteral("settings.py"), folder(), QStringLiteral("copy.py"));
        session->ReceiveFile(QStringLiteral("emptyLux.txt"), folder(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(rec->received.size(), 3, Settle);
        QCOMPARE(rec->received, (QStringList{local("errors.txt"), local("copy.py"), local("emptyLux.txt")}));
        QCOMPARE(readFile(local("errors.txt")), QByteArray("E1\nE2\n"));
        QCOMPARE(readFile(local("copy.py")), pattern(2500));
        QCOMPARE(readFile(local("emptyLux.txt")), QByteArray(" 1234 "));
        // None of the fetched content may have been taken for lines sent by the device itself.
        QVERIFY(rec->requests.isEmpty());
    }

    // An empty file and a missing one are told apart: the first is listed in emptyFiles and
    // creates no local file, the second is an error. The missing one is queued last, so once its
    // error is there the empty one has been dealt with too.
    void emptyAndMissingFetch()
    {
        QVERIFY(open());
        sim->setFile(QStringLiteral("errors.txt"), QByteArray());
        session->ReceiveFile(QStringLiteral("errors.txt"), folder(), QString());
        session->ReceiveFile(QStringLiteral("pins.py"), folder(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(rec->errors.size(), 1, Settle);
        QCOMPARE(rec->emptyFiles, QStringList{local("errors.txt")});
        QVERIFY(!QFile::exists(local("errors.txt")));
        QCOMPARE(rec->errors.first(), QStringLiteral("Requested pins.py no ready received"));
        QVERIFY(rec->received.isEmpty());
    }

    // A folder that cannot be written: the blocks are still read off the
    // line, so none of them comes back later as a line of the device.
    void unwritableFolderLeavesLineClean()
    {
        QVERIFY(open());
        // A regular file used as a folder makes the opening fail for every user, whereas removed
        // write permissions would not stop an administrator.
        const QString blocker = local(QStringLiteral("Logs"));
        QVERIFY(writeBytes(blocker, "a regular file where a folder should be"));
        // 200 lines of 23 bytes, 4600 in all. The content consists of complete text lines, so
        // leftovers on the line would be noticed as device lines.
        QByteArray scanLike;
        for (int i = 0; i < 200; ++i)
            scanLike += "f0,f1,f2,f3,1.5,FF8000\n";
        sim->setFile(QStringLiteral("errors.txt"), scanLike);
        session->ReceiveFile(QStringLiteral("errors.txt"), blocker, QString());
        QTRY_COMPARE_WITH_TIMEOUT(rec->errors.size(), 1, Settle);
        QCOMPARE(rec->errors.first(),
                 QStringLiteral("Failed to open ") + blocker + QStringLiteral("/errors.txt for writing"));
        session->sendRequest(QStringLiteral("ping\n"));
        // The line is read in order: a block left on it would have come up
        // as a device line before the answer to the later ping, and the
        // session's notices reach the recorder in the order they are sent.
        QTRY_VERIFY_WITH_TIMEOUT(rec->hasResponse({"ping\n", "ok"}), Settle);
        QVERIFY(rec->requests.isEmpty());
        QVERIFY(rec->received.isEmpty());
        QCOMPARE(readFile(blocker), QByteArray("a regular file where a folder should be"));
    }

    void cutOffFetchKeepsOldCopy()
    {
        KX1DeviceSimulator::Switches switches;
        switches.cutFetchAfterBlocks = 2;
        QVERIFY(open(switches));
        const QString path = local(QStringLiteral("settings.py"));
        QVERIFY(writeBytes(path, "previous copy\n"));
        sim->setFile(QStringLiteral("settings.py"), pattern(5000));
        session->ReceiveFile(QStringLiteral("settings.py"), folder(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(rec->errors.size(), 1, 2 * Settle);
        QVERIFY2(rec->errors.first().startsWith(QStringLiteral("Transfer of settings.py was cut off")),
                 qPrintable(rec->errors.first()));
        QVERIFY(rec->received.isEmpty());
        QCOMPARE(readFile(path), QByteArray("previous copy\n"));
        // The old copy is the one file listed, so no partial download is left beside it.
        QCOMPARE(QDir(folder()).entryList(QDir::Files), QStringList{QStringLiteral("settings.py")});
    }

    // The stop, not the running out of the session's wait, ends a fetch the
    // device has stopped sending: the destruction returns before the wait
    // could have run out.
    void stopDuringStalledFetchIsPrompt()
    {
        // Four times Settle, so the session's own wait cannot expire while the test is still
        // getting the fetch under way.
        constexpr int WaitMs = 120000;
        KX1DeviceSimulator::Switches switches;
        switches.cutFetchAfterBlocks = 1;
        QVERIFY(open(switches, WaitMs));
        sim->setFile(QStringLiteral("settings.py"), pattern(5000));
        session->ReceiveFile(QStringLiteral("settings.py"), folder(), QString());
        // The ready answer shows that the fetch is running. Destroying the session earlier might
        // only drop a queued request and would not test the stalled read.
        QVERIFY(sim->waitForReceived("ready\n", Settle));
        QElapsedTimer timer;
        timer.start();
        session.reset();
        QVERIFY2(timer.elapsed() < WaitMs, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!QFile::exists(local("settings.py")));
    }
};

// No widgets are used, so a core application is enough; it supplies the event loop that the waits
// run. The moc include below is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestKX1Transfers)
#include "tst_kx1_transfers.moc"
