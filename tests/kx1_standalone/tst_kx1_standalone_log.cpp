// The standalone tool's log: the line format of every level, messages from
// two threads at once, and the real program started as a child process with
// its data folders in a temporary folder, closed through the X server.
#include "../support/TestFiles.h"
#include "StandaloneLog.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace {
constexpr int Settle = 30000;

const QRegularExpression &linePattern()
{
    static const QRegularExpression pattern(QStringLiteral(
        "^\\[(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3})\\] (Debug|Warning|Critical|Fatal|Info|Unknown): (.*)$"));
    return pattern;
}

// Sends standard error to a file while it lives.
class StderrCapture
{
public:
    explicit StderrCapture(const QString &path)
    {
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        m_file = std::fopen(path.toLocal8Bit().constData(), "w");
        ::dup2(::fileno(m_file), STDERR_FILENO);
    }
    ~StderrCapture()
    {
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        std::fclose(m_file);
    }

private:
    int m_saved = -1;
    FILE *m_file = nullptr;
};

// The top-level windows of the X display, as a window manager sees them.
class XDisplay
{
public:
    XDisplay() { m_conn = xcb_connect(nullptr, nullptr); }
    ~XDisplay() { xcb_disconnect(m_conn); }
    bool ok() const { return m_conn && !xcb_connection_has_error(m_conn); }

    // The mapped top-level window with this title that the process `pid`
    // made, or 0. Other programs on the same display (another test showing
    // the same window) are left alone.
    xcb_window_t findShown(const QString &title, qint64 pid)
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(m_conn, xcb_query_tree(m_conn, root), nullptr);
        if (!tree)
            return 0;
        xcb_window_t found = 0;
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
                m_conn, xcb_get_window_attributes(m_conn, children[i]), nullptr);
            const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attributes);
            if (shown && ownerPid(children[i]) == pid
                && (property(children[i], atom("_NET_WM_NAME")) == title
                    || property(children[i], XCB_ATOM_WM_NAME) == title))
                found = children[i];
        }
        free(tree);
        return found;
    }

    // What the close button of a window manager sends.
    void requestClose(xcb_window_t window)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_conn, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
        xcb_flush(m_conn);
    }

private:
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(m_conn, xcb_intern_atom(m_conn, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    }
    // The process id the toolkit records on its windows, or -1.
    qint64 ownerPid(xcb_window_t window)
    {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_conn, xcb_get_property(m_conn, 0, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1), nullptr);
        qint64 pid = -1;
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 4)
            pid = *static_cast<const uint32_t *>(xcb_get_property_value(reply));
        free(reply);
        return pid;
    }
    QString property(xcb_window_t window, xcb_atom_t name)
    {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_conn, xcb_get_property(m_conn, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
        QString value;
        if (reply)
            value = QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply)),
                                      xcb_get_property_value_length(reply));
        free(reply);
        return value;
    }

    xcb_connection_t *m_conn = nullptr;
};

struct Run
{
    bool windowShown = false;
    bool finished = false;
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QByteArray standardError;
};

// Starts the program with HOME and the XDG folders below `root` (the data
// folder as given), waits for its window, closes it and waits for the end.
Run runProgram(const QString &root, const QString &dataHome)
{
    Run run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QDir().mkpath(root + QStringLiteral("/home"));

    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(KX1_STANDALONE_PROGRAM), {});
    if (!process.waitForStarted(Settle))
        return run;

    XDisplay display;
    xcb_window_t window = 0;
    QElapsedTimer timer;
    timer.start();
    while (display.ok() && !window && timer.elapsed() < Settle && process.state() == QProcess::Running) {
        window = display.findShown(QStringLiteral("KX1 Standalone"), process.processId());
        if (!window)
            process.waitForFinished(50);
    }
    run.windowShown = window != 0;
    // A busy machine may map the window before the program listens for the
    // close request: ask again until it ends.
    timer.restart();
    while (window && !run.finished && timer.elapsed() < Settle) {
        display.requestClose(window);
        run.finished = process.waitForFinished(500);
    }
    if (!window)
        run.finished = process.waitForFinished(Settle);
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    run.exitCode = process.exitCode();
    run.exitStatus = process.exitStatus();
    run.standardError = process.readAllStandardError();
    return run;
}

QStringList entries(const QByteArray &text)
{
    QStringList lines;
    for (const QString &line : QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (linePattern().match(line).hasMatch())
            lines.append(line);
    return lines;
}
} // namespace

class TestKX1StandaloneLog : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    QFile *file = nullptr;

    void useFreshLogFile()
    {
        file = new QFile(dir.filePath(QStringLiteral("handler.log")), this);
        QFile::remove(file->fileName());
        QVERIFY(file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text));
        setLogFile(file);
    }

private slots:
    void cleanup()
    {
        setLogFile(nullptr);
        delete file;
        file = nullptr;
    }

    void logFolder_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("folder");
        QTest::newRow("data location") << "/data/home" << "/data/home/logs";
        QTest::newRow("no data location") << "" << QDir::homePath() + "/.kx1standalone/logs";
    }
    void logFolder()
    {
        QFETCH(QString, location);
        QFETCH(QString, folder);
        QCOMPARE(logFolderFor(location), folder);
    }

    void levels_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("level");
        QTest::newRow("debug") << int(QtDebugMsg) << "Debug";
        QTest::newRow("info") << int(QtInfoMsg) << "Info";
        QTest::newRow("warning") << int(QtWarningMsg) << "Warning";
        QTest::newRow("critical") << int(QtCriticalMsg) << "Critical";
        QTest::newRow("fatal") << int(QtFatalMsg) << "Fatal";
        // A type the toolkit does not name, yet one the enumeration can hold
        // (a value past its range would itself be undefined).
        QTest::newRow("another type") << 5 << "Unknown";
    }
    // One whole line per message in the file and on standard error, with a
    // timestamp of now; place markers in the text stay as they are.
    void levels()
    {
        QFETCH(int, type);
        QFETCH(QString, level);
        useFreshLogFile();
        const QString errPath = dir.filePath(QStringLiteral("stderr.txt"));
        const QString text = QStringLiteral("value %1 and %2, 100% ü");
        const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
        {
            StderrCapture capture(errPath);
            logMessageHandler(QtMsgType(type), QMessageLogContext(), text);
        }
        const QDateTime after = QDateTime::currentDateTime().addMSecs(1);

        const QByteArray written = readBytes(file->fileName());
        QVERIFY(written.endsWith('\n'));
        const QStringList lines = QString::fromUtf8(written).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        const QRegularExpressionMatch match = linePattern().match(lines.first());
        QVERIFY2(match.hasMatch(), qPrintable(lines.first()));
        QCOMPARE(match.captured(2), level);
        QCOMPARE(match.captured(3), text);
        const QDateTime stamp = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
        QVERIFY(stamp >= before && stamp <= after);
        QCOMPARE(readBytes(errPath), written);
    }

    // A closed file: standard error only, nothing in the file.
    void closedFileWritesStandardErrorOnly()
    {
        useFreshLogFile();
        file->close();
        const QString errPath = dir.filePath(QStringLiteral("stderr.txt"));
        {
            StderrCapture capture(errPath);
            logMessageHandler(QtWarningMsg, QMessageLogContext(), QStringLiteral("only here"));
        }
        QVERIFY(readBytes(file->fileName()).isEmpty());
        QVERIFY(QString::fromUtf8(readBytes(errPath)).trimmed().endsWith(QStringLiteral("] Warning: only here")));
    }

    // Two threads writing at once leave only whole lines, each thread's in
    // its own order.
    void twoThreadsLeaveWholeLines()
    {
        useFreshLogFile();
        constexpr int PerThread = 1000;
        auto writer = [](char name) {
            for (int i = 0; i < PerThread; ++i)
                logMessageHandler(QtDebugMsg, QMessageLogContext(),
                                  QStringLiteral("%1 %2 %3").arg(QChar::fromLatin1(name)).arg(i).arg(QString(60, QLatin1Char(name))));
        };
        {
            StderrCapture capture(dir.filePath(QStringLiteral("stderr.txt")));
            std::thread a(writer, 'a');
            std::thread b(writer, 'b');
            a.join();
            b.join();
        }
        const QStringList lines = QString::fromUtf8(readBytes(file->fileName())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2 * PerThread);
        int next[2] = {0, 0};
        const QRegularExpression body(QStringLiteral("^([ab]) (\\d+) (a{60}|b{60})$"));
        for (const QString &line : lines) {
            const QRegularExpressionMatch match = linePattern().match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            const QRegularExpressionMatch parts = body.match(match.captured(3));
            QVERIFY2(parts.hasMatch(), qPrintable(line));
            const int who = parts.captured(1) == QLatin1String("a") ? 0 : 1;
            QCOMPARE(parts.captured(3).at(0), parts.captured(1).at(0));
            QCOMPARE(parts.captured(2).toInt(), next[who]++);
        }
    }

    // The real program twice: the log is "logs/app.log" right below the data
    // home (no program name in the path), the second run's lines follow the
    // first's, and the device library's debug lines are in it.
    void programAppendsToOneLog()
    {
        QTemporaryDir root;
        const QString dataHome = root.filePath(QStringLiteral("data"));
        const QString log = dataHome + QStringLiteral("/logs/app.log");

        const Run first = runProgram(root.path(), dataHome);
        QVERIFY(first.windowShown);
        QVERIFY(first.finished);
        QCOMPARE(first.exitStatus, QProcess::NormalExit);
        QCOMPARE(first.exitCode, 0);
        const QByteArray afterFirst = readBytes(log);
        QVERIFY(!afterFirst.isEmpty());
        const QStringList firstLines = entries(afterFirst);
        QVERIFY(!firstLines.isEmpty());
        // The file opens with a whole entry.
        QVERIFY(linePattern().match(QString::fromUtf8(afterFirst).section(QLatin1Char('\n'), 0, 0)).hasMatch());
        const QString cacheLine = QStringLiteral("] Debug: Set KX1 CachePath to ") + root.path() + QStringLiteral("/cache/");
        QVERIFY(QString::fromUtf8(afterFirst).contains(cacheLine));
        // Every level of every category is on: the framework's own debug
        // lines (off by default) are there too, from before the window.
        QVERIFY(QString::fromUtf8(afterFirst).contains(QStringLiteral("] Debug: init_platform called")));
        // Standard error carries the same lines.
        const QStringList errorLines = entries(first.standardError);
        QVERIFY(errorLines.size() >= firstLines.size());
        QVERIFY(errorLines.contains(firstLines.first()));

        // The manager keeps its own log folder below the program's data folder.
        QVERIFY(!QFile::exists(dataHome + QStringLiteral("/kx1_standalone/logs/app.log")));

        const Run second = runProgram(root.path(), dataHome);
        QVERIFY(second.windowShown);
        QCOMPARE(second.exitCode, 0);
        const QByteArray afterSecond = readBytes(log);
        QVERIFY(afterSecond.size() > afterFirst.size());
        QVERIFY(afterSecond.startsWith(afterFirst));
        QVERIFY(QString::fromUtf8(afterSecond.mid(afterFirst.size())).contains(cacheLine));
    }

    // A data home below a regular file: no log folder can be made. The
    // window shows and closes normally; the lines go to standard error only.
    void unwritableLogFolder()
    {
        QTemporaryDir root;
        const QString blocker = root.filePath(QStringLiteral("blocker"));
        QFile block(blocker);
        QVERIFY(block.open(QIODevice::WriteOnly));
        block.close();

        const Run run = runProgram(root.path(), blocker + QStringLiteral("/data"));
        QVERIFY(run.windowShown);
        QVERIFY(run.finished);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 0);
        const QStringList lines = entries(run.standardError);
        QVERIFY(!lines.isEmpty());
        bool warned = false;
        for (const QString &line : lines)
            warned |= line.endsWith(QLatin1String("] Warning: Unable to create KX1/KX0 Log Path"));
        QVERIFY(warned);
        QDirIterator files(root.path(), {QStringLiteral("*.log")}, QDir::Files | QDir::Hidden,
                           QDirIterator::Subdirectories);
        QVERIFY2(!files.hasNext(), qPrintable(files.hasNext() ? files.next() : QString()));
    }
};

QTEST_GUILESS_MAIN(TestKX1StandaloneLog)
#include "tst_kx1_standalone_log.moc"
