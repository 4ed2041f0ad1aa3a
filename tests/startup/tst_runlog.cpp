/*
 * Checks the run log from its text functions up to the installed message handler. Host name
 * cleaning, file names and line forms are compared with fixed expected text, while rotation and
 * opening work on temporary folders. The handler tests open a log, route Qt's messages through
 * RunLog::MessageHandler and read the file back. A fatal message ends the process, so for that
 * case the executable starts itself as a child and the parent examines the file it leaves.
 */
#include "startup/RunLog.h"

#include <QtTest>

#include <thread>

namespace {

// A failing QVERIFY in a helper returns only from the helper. The test is marked as failed, but
// its remaining lines still run.
void setModified(const QString &path, const QDateTime &time)
{
    // ReadWrite keeps the content, and the time can only be set on an open file.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

void touch(const QString &path, const QDateTime &time)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("old log\n");
    file.close();

    // Set last, after the file is closed, because a later write would move the time back to now.
    setModified(path, time);
}

// Child mode: log a fatal message through the handler into the given file.
[[noreturn]] void fatalChild(const char *logPath)
{
    // The log is opened before the handler is installed, so the first message already has a file
    // to go to.
    RunLog::openLogFile(QString::fromLocal8Bit(logPath));
    qInstallMessageHandler(RunLog::MessageHandler);
    qDebug() << "before the end";
    qFatal("the end %d", 42);
    // qFatal does not come back. This line keeps the [[noreturn]] promise even if it did.
    std::abort();
}

} // namespace

class TestRunLog : public QObject
{
    Q_OBJECT

private slots:
    void hostNameCleaning_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("cleaned");
        QTest::newRow("dots and blanks") << "my.host name" << "my_host_name";
        QTest::newRow("kept characters") << "Ab-9_xZ" << "Ab-9_xZ";
        // The letter is one character in the QString, so it becomes one underscore, although it
        // takes two bytes in UTF-8.
        QTest::newRow("non-ASCII letter") << QStringLiteral("h\u00e4st") << "h_st";
        QTest::newRow("slashes") << "a/b\\c" << "a_b_c";
    }
    void hostNameCleaning()
    {
        QFETCH(QString, host);
        QFETCH(QString, cleaned);
        QCOMPARE(RunLog::cleanHostName(host), cleaned);
    }

    void fileName()
    {
        // Single-digit values show the padding: month 3 and 9:05:03 become "03" and "09-05-03".
        // The time is written with hyphens, not colons.
        const QDateTime start(QDate(2025, 3, 7), QTime(9, 5, 3));
        QCOMPARE(RunLog::logFileName("box_1", start), QStringLiteral("tintara_box_1_2025-03-07_09-05-03.log"));
    }

    void lineForms_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("withPosition");
        QTest::addColumn<QString>("expected");
        // 42 milliseconds are padded to ".042", and the thread number 0xabc in the tail to eight
        // digits.
        const QString head = QStringLiteral("2025-03-07 09:05:03.042:");
        const QString tail = QStringLiteral("[Thread: 0x00000abc] hello (main.cpp:12, void f())\n");
        // Debug stands in square brackets without a colon, unlike "Info: " and the other types
        // below.
        QTest::newRow("debug") << int(QtDebugMsg) << "default" << "hello" << true
                               << "[default]: " + head + "[Debug] " + tail;
        QTest::newRow("info") << int(QtInfoMsg) << "default" << "hello" << true << "[default]: " + head + "Info: " + tail;
        QTest::newRow("warning") << int(QtWarningMsg) << "app.view" << "hello" << true
                                 << "[app.view]: " + head + "Warning: " + tail;
        QTest::newRow("critical") << int(QtCriticalMsg) << "default" << "hello" << true
                                  << "[default]: " + head + "Critical: " + tail;
        QTest::newRow("fatal") << int(QtFatalMsg) << "default" << "hello" << true
                               << "[default]: " + head + "Fatal: " + tail;
        // Null file and function names are written as empty text and the line as 0, which gives
        // "(:0, )".
        QTest::newRow("no source position") << int(QtWarningMsg) << "default" << "hello" << false
                                            << "[default]: " + head
                                                   + "Warning: [Thread: 0x00000abc] hello (:0, )\n";
        // Percent signs and numbers in a message must come out as they went in, and not be filled
        // in as QString::arg() placeholders.
        QTest::newRow("placeholders stay") << int(QtDebugMsg) << "default" << "100% %1 %2" << false
                                           << "[default]: " + head
                                                  + "[Debug] [Thread: 0x00000abc] 100% %1 %2 (:0, )\n";
        // This form has a blank before "[FileOp]", does not name the message type, and ends with
        // the category in place of the source position.
        QTest::newRow("file operation form")
            << int(QtWarningMsg) << "qt.core.io.file" << "cannot open" << true
            << "[qt.core.io.file]: 2025-03-07 09:05:03.042: [FileOp] [Thread: 0x00000abc] cannot open "
               "(Category: qt.core.io.file)\n";
        // The prefix is compared as plain text, so "qt.core.iox" matches although it is not a
        // subcategory of "qt.core.io".
        QTest::newRow("any category with the prefix")
            << int(QtWarningMsg) << "qt.core.iox" << "x" << false
            << "[qt.core.iox]: 2025-03-07 09:05:03.042: [FileOp] [Thread: 0x00000abc] x (Category: qt.core.iox)\n";
        QTest::newRow("case-sensitive prefix") << int(QtWarningMsg) << "Qt.core.io" << "x" << false
                                               << "[Qt.core.io]: " + head + "Warning: [Thread: 0x00000abc] x (:0, )\n";
    }
    void lineForms()
    {
        QFETCH(int, type);
        QFETCH(QString, category);
        QFETCH(QString, message);
        QFETCH(bool, withPosition);
        QFETCH(QString, expected);
        // The context stores only the pointer, so this array has to outlive the formatLine call.
        const QByteArray categoryText = category.toUtf8();
        QMessageLogContext context(withPosition ? "main.cpp" : nullptr, withPosition ? 12 : 0,
                                   withPosition ? "void f()" : nullptr, categoryText.constData());
        // The time is written as given. Converting it to local time would make the expected text
        // depend on the machine's time zone.
        const QDateTime utc(QDate(2025, 3, 7), QTime(9, 5, 3, 42), Qt::UTC);
        QCOMPARE(RunLog::formatLine(QtMsgType(type), context, message, utc, 0xabc), expected);
    }

    // 12 older logs of this host (2 of them of a host whose name extends this
    // one, which count as this host's) and 3 of another host.
    void rotationKeepsNineNewestOfThisHost()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QDateTime base = QDateTime::currentDateTime().addDays(-30);
        QStringList mine;
        for (int i = 0; i < 12; ++i) {
            const QString name = i < 10 ? QStringLiteral("tintara_box_2025-01-%1_10-00-00.log").arg(i + 10)
                                        : QStringLiteral("tintara_box_lab_2025-01-%1_10-00-00.log").arg(i + 10);
            // One hour apart with index 0 the oldest, so of twelve logs the three to go are 0, 1
            // and 2.
            touch(folder.filePath(name), base.addSecs(i * 3600));
            mine << name;
        }
        QStringList others;
        for (int i = 0; i < 3; ++i) {
            const QString name = QStringLiteral("tintara_other_2025-01-0%1_10-00-00.log").arg(i + 1);
            // As old as the oldest log of this host or older, so a rotation that ignored the host
            // name would delete these first.
            touch(folder.filePath(name), base.addSecs(-i * 3600));
            others << name;
        }
        touch(folder.filePath("notes.txt"), base);

        RunLog::rotateLogs(folder.path(), "box");

        const QStringList remaining = QDir(folder.path()).entryList(QDir::Files, QDir::Name);
        for (int i = 0; i < 12; ++i)
            QCOMPARE(remaining.contains(mine.at(i)), i >= 3);
        for (const QString &name : others)
            QVERIFY(remaining.contains(name));
        QVERIFY(remaining.contains("notes.txt"));
        // Nine kept logs, three of the other host and the notes file: 13 files, and nothing new in
        // the folder.
        QCOMPARE(remaining.size(), 9 + 3 + 1);
    }

    // A log that cannot be opened says why, and sets no stream.
    void openLogFileGivesTheReason()
    {
        QTemporaryDir folder;
        QString error;
        // The folder "missing" does not exist, and opening a log does not create it.
        QVERIFY(!RunLog::openLogFile(folder.filePath("missing/run.log"), &error));
        QCOMPARE(error, QStringLiteral("No such file or directory"));
        QVERIFY(!RunLog::isOpen());
    }

    // Handler end to end: whole lines, also from two threads at once, and a
    // fatal message is on disk before the process aborts.
    void handlerWritesWholeLines()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("run.log");
        // This test opens a log and does not close it, so tests that expect none to be open have
        // to stand before it. Qt Test runs the slots in the order they are declared.
        QVERIFY(!RunLog::isOpen());
        QVERIFY(RunLog::openLogFile(path));
        QtMessageHandler previous = qInstallMessageHandler(RunLog::MessageHandler);

        // A const int with a constant value can be read in the lambda below without being
        // captured.
        const int perThread = 500;
        auto writer = [](const char *tag) {
            for (int i = 0; i < perThread; ++i)
                qWarning("%s line %d with some padding text to make lines longer", tag, i);
        };
        std::thread first(writer, "alpha");
        std::thread second(writer, "beta");
        // Both threads must be finished before the previous handler returns, or their last lines
        // would miss the log.
        first.join();
        second.join();
        qInstallMessageHandler(previous);

        // Read while the log is still open, so every line must already have left the stream's
        // buffer.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        // Anchored at both ends, so a line mixed with text from the other thread does not match.
        // The source position may be empty, as it depends on how the program was built.
        const QRegularExpression form(
            R"(^\[default\]: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}:Warning: \[Thread: 0x[0-9a-f]{8,}\] )"
            R"((alpha|beta) line \d+ with some padding text to make lines longer \(.*:\d+, .*\)$)");
        int alpha = 0, beta = 0;
        for (const QString &line : lines) {
            const auto match = form.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            (match.captured(1) == "alpha" ? alpha : beta)++;
        }
        // 500 lines from each thread, so none was lost or written twice without being noticed.
        QCOMPARE(alpha, perThread);
        QCOMPARE(beta, perThread);
    }

    void fatalMessageIsCompleteBeforeAbort()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("fatal.log");
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {"--fatal-child", path});
        QVERIFY(child.waitForFinished(30000));
        // abort() ends the child by a signal, which QProcess reports as a crash. A normal exit
        // would mean that the fatal message did not stop it.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY(text.contains("[Debug] "));
        // The pattern ends at the line end and the end of the text, so the fatal line must be
        // complete and the last one.
        QVERIFY(text.contains(QRegularExpression(R"(Fatal: \[Thread: 0x[0-9a-f]{8,}\] the end 42 \(.*\)\n$)")));
    }
};

int main(int argc, char *argv[])
{
    // Program name, flag and log path make exactly three. Child mode never returns, so no test
    // runs in that process.
    if (argc == 3 && qstrcmp(argv[1], "--fatal-child") == 0)
        fatalChild(argv[2]);
    QCoreApplication app(argc, argv);
    TestRunLog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_runlog.moc"
