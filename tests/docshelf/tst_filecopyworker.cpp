/*
 * Runs FileCopyWorker against files in temporary folders and checks what it reports and what it
 * leaves on disk. Data rows drive the success and failure tests, which spy on copyFinished and
 * then compare its flag, the error string and the folder contents. Each test builds its own
 * temporary folder, so no state passes between them. Most tests call copyFile directly and expect
 * the signal to have been emitted by the time it returns; the last one runs the worker on a second
 * thread and has to wait for the signal.
 */
#include "docshelf/FileCopyWorker.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

class TestFileCopyWorker : public QObject
{
    Q_OBJECT

private:
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    // An unopenable file reads as empty here, just like a file of no bytes, so comparing contents
    // alone does not prove that an empty file exists.
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void copiesAndReplaces_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("destinationExists");
        QTest::newRow("empty file") << QByteArray() << false;
        QTest::newRow("small file") << QByteArray("firmware") << false;
        // Larger than one read chunk, so the copy loops.
        QTest::newRow("multi-chunk over old file") << QByteArray(3 * 1024 * 1024 + 17, 'x') << true;
    }
    void copiesAndReplaces()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, destinationExists);
        QTemporaryDir dir;
        const QString source = dir.filePath("source.uf2");
        const QString destination = dir.filePath("target.uf2");
        writeFile(source, content);
        if (destinationExists)
            writeFile(destination, "old contents");

        FileCopyWorker worker(source, destination);
        QSignalSpy finished(&worker, &FileCopyWorker::copyFinished);
        worker.copyFile();
        // No event loop runs between the call and this check, so the copy must finish and signal
        // inside copyFile.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(readFile(destination), content);
        QVERIFY(worker.errorString().isEmpty());
        // Nothing but the two files is left behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    }

    void reportsFailure_data()
    {
        QTest::addColumn<QString>("case_");
        QTest::newRow("missing source") << "missing";
        QTest::newRow("destination folder missing") << "nofolder";
        QTest::newRow("unwritable destination folder") << "readonly";
        QTest::newRow("destination is a folder") << "isdir";
    }
    void reportsFailure()
    {
        QFETCH(QString, case_);
        QTemporaryDir dir;
        QString source = dir.filePath("source.bin");
        QString destination = dir.filePath("target.bin");
        writeFile(source, "payload");
        if (case_ == "missing") {
            source = dir.filePath("nope.bin");
        } else if (case_ == "nofolder") {
            destination = dir.filePath("no/such/folder/target.bin");
        } else if (case_ == "readonly") {
            QDir(dir.path()).mkdir("locked");
            destination = dir.filePath("locked/target.bin");
            // The owner may still list and enter the folder but not create files in it, so the
            // copy has to fail on the destination side.
            QFile::setPermissions(dir.filePath("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            // Some users, root among them, are not held back by permission bits. If the probe file
            // can be created, the row cannot provoke its failure and is skipped.
            if (QFile probe(dir.filePath("locked/probe")); probe.open(QIODevice::WriteOnly))
                QSKIP("running with permissions that ignore read-only folders");
        } else if (case_ == "isdir") {
            QDir(dir.path()).mkdir("target.bin");
        }

        FileCopyWorker worker(source, destination);
        QSignalSpy finished(&worker, &FileCopyWorker::copyFinished);
        worker.copyFile();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(!worker.errorString().isEmpty());
        // In the "isdir" row the destination is the folder made above, which exists by design; in
        // the other rows a failed copy must leave nothing under the name.
        if (case_ != "isdir")
            QVERIFY(!QFile::exists(destination));
        // Gives the owner write access back before the temporary folder is removed. In the other
        // rows there is no "locked" folder, and the failed call is ignored.
        QFile::setPermissions(dir.filePath("locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                          | QFileDevice::ExeOwner);
    }

    void failedCopyKeepsOldDestination()
    {
        QTemporaryDir dir;
        const QString destination = dir.filePath("target.bin");
        writeFile(destination, "keep me");
        FileCopyWorker worker(dir.filePath("missing.bin"), destination);
        worker.copyFile();
        QCOMPARE(readFile(destination), QByteArray("keep me"));
    }

    void runsOnWorkerThread()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath("a"), "abc");
        QThread thread;
        auto *worker = new FileCopyWorker(dir.filePath("a"), dir.filePath("b"));
        // The worker is created without a parent because an object with a parent cannot be moved
        // to another thread.
        worker->moveToThread(&thread);
        QSignalSpy finished(worker, &FileCopyWorker::copyFinished);
        // started is emitted in the new thread, where the worker now lives, so copyFile runs there
        // and not in the test's thread.
        connect(&thread, &QThread::started, worker, &FileCopyWorker::copyFile);
        // The deferred delete is carried out as the thread ends, so the worker must not be touched
        // after quit.
        connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
        thread.start();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), true);
        thread.quit();
        // Waiting here keeps the QThread from being destroyed while it still runs, which would
        // abort the program.
        QVERIFY(thread.wait(5000));
        QCOMPARE(readFile(dir.filePath("b")), QByteArray("abc"));
    }
};

QTEST_GUILESS_MAIN(TestFileCopyWorker)
#include "tst_filecopyworker.moc"
