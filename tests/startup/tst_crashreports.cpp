/*
 * Runs the crash reporter against real crashes and checks the text it leaves behind. For each
 * crash case the test starts its own executable again as a child, which installs the handlers,
 * starts a second thread and then fails in the requested way. The parent waits for the child,
 * compares how it ended and parses the report found in a temporary folder. Parent and child share
 * only the command line, that folder and the exit status. Time stamp formatting and demangling of
 * frame lines are tested in-process, from tables of inputs and expected texts.
 */
#include "startup/CrashReportDemangling.h"
#include "startup/CrashReporter.h"

#include <QtTest>

#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Functions the child processes fault in; their names must show in the stacks.
extern "C++" {
// Keeping this out of line gives the fault a frame of its own, and the volatile target keeps the
// compiler from dropping the store. The signature matters too: the test tables expect the text
// "crashByNullWrite(int volatile*)".
__attribute__((noinline)) void crashByNullWrite(volatile int *target)
{
    *target = 42;
}

// The fault itself is the point: the undefined-behaviour sanitizer would
// report it and carry on without the signal the test waits for.
#if defined(__clang__)
__attribute__((noinline, no_sanitize("integer-divide-by-zero"))) int crashByDivision(int divisor)
#else
__attribute__((noinline)) int crashByDivision(int divisor)
#endif
{
    // Reading the divisor back through a volatile forces a real division at run time, so the
    // compiler cannot fold it or assume a nonzero value.
    volatile int d = divisor;
    return 100 / d;
}

__attribute__((noinline)) void crashByTrap()
{
    __builtin_trap();
}

__attribute__((noinline)) int recurseForever(int depth)
{
    // Never true on the way up from 0: each call needs more than 1024 bytes, so an 8 MiB stack is
    // used up before depth reaches about 8192, far below the range of int.
    if (depth < 0)
        return 0;
    // The volatile array makes every frame large, and reading it after the recursive call stops
    // the compiler from turning the recursion into a loop that would never exhaust the stack.
    volatile char frame[1024];
    frame[0] = char(depth);
    return recurseForever(depth + 1) + frame[0];
}

__attribute__((noinline)) void sleepingWorker()
{
    // Loops without end so that this thread still exists, with this function on its stack, when
    // the main thread fails.
    for (;;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}
}

namespace {

// Child mode: install the handlers, start a second thread, then fail as told.
[[noreturn]] void runChild(const char *mode, const char *folder, const char *symbolizer)
{
    // Most modes end in a fatal signal; a zero limit keeps them from leaving core files behind.
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    CrashReporter::setReportBasePath(QString::fromLocal8Bit(folder) + QStringLiteral("/crashlog.txt"));
    CrashReporter::setSymbolizerPath(QString::fromLocal8Bit(symbolizer));
    CrashReporter::installHandlers();
    // The pause gives the new thread 100 ms to get into sleepingWorker, because the parent looks
    // for that name among the other threads' stacks.
    std::thread(sleepingWorker).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const QByteArray m(mode);
    if (m == "segv")
        crashByNullWrite(nullptr);
    else if (m == "fpe")
        std::printf("%d\n", crashByDivision(0));
    else if (m == "ill")
        crashByTrap();
    else if (m == "overflow")
        std::printf("%d\n", recurseForever(0));
    else if (m == "terminate")
        std::terminate();
    else if (m == "caught") {
        // An exception that finds its handler must not count as a crash, so this mode goes on to
        // the normal exit below.
        try {
            throw std::runtime_error("handled");
        } catch (const std::exception &) {
        }
    }
    // Ends the process at once, without static destructors or exit handlers, while the detached
    // thread is still running. A mode that fails to crash also gets here, and its exit code 0
    // differs from the signal or the code 1 that the crash rows expect.
    std::_Exit(0);
}

// The defaults describe a child that had to be killed after the time limit. They satisfy neither
// kind of expectation: signal 0 matches no expected signal, and exited is false.
struct ChildResult
{
    bool exited = false;
    int exitCode = -1;
    int signal = 0;
};

ChildResult runChildProcess(const QString &mode, const QString &folder, const QString &symbolizer)
{
    // All strings are built before the fork, so the child has nothing to do but fill an array of
    // pointers and call execv. The byte arrays must outlive that call, since argv points into
    // them.
    const QByteArray program = QFile::encodeName(QCoreApplication::applicationFilePath());
    const QByteArray modeText = mode.toLocal8Bit(), folderText = QFile::encodeName(folder),
                     symbolizerText = QFile::encodeName(symbolizer);
    const pid_t pid = fork();
    if (pid == 0) {
        // Five arguments before the terminating null, which is the count main checks for before it
        // enters child mode.
        const char *argv[] = {program.constData(), "--crash-child", modeText.constData(), folderText.constData(),
                              symbolizerText.constData(), nullptr};
        // Returns only on failure; the child then leaves with 127 through _exit, so it never
        // carries on as a second copy of the test run.
        execv(program.constData(), const_cast<char **>(argv));
        _exit(127);
    }
    ChildResult result;
    QDeadlineTimer deadline(60000);
    int status = 0;
    // With WNOHANG the result is 0 while the child is running, so this polls every 20 ms for up to
    // 60 seconds and a hanging handler cannot block the tests.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (deadline.hasExpired()) {
            kill(pid, SIGKILL);
            // Blocks until the killed child is collected, so no zombie remains, and its status is
            // left out of the result.
            waitpid(pid, &status, 0);
            return result;
        }
        QThread::msleep(20);
    }
    result.exited = WIFEXITED(status);
    result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

QStringList reportsIn(const QString &folder)
{
    // The underscore in the pattern is part of the match, so other files in the folder, such as
    // the silent helper script, are not counted as reports.
    return QDir(folder).entryList({"crashlog.txt_*"}, QDir::Files, QDir::Name);
}

QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The text between a heading and the next heading (or the end).
QString section(const QString &report, const QString &heading, const QString &next)
{
    // The returned text includes the heading itself. A missing heading gives an empty string,
    // while a missing or empty next heading gives everything up to the end.
    const qsizetype start = report.indexOf(heading);
    if (start < 0)
        return {};
    const qsizetype end = next.isEmpty() ? report.size() : report.indexOf(next, start);
    return report.mid(start, end < 0 ? -1 : end - start);
}

// A helper that names no frame (as when it cannot read the symbols in time),
// so the fault handler names them itself; it still demangles written reports.
QString writeSilentHelper(const QString &folder)
{
    const QString path = folder + "/silent-symbolizer";
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return {};
    // Called with --demangle, the script replaces itself with the real helper and passes all
    // arguments on. Otherwise it answers each input line with four tabs, a reply whose fields are
    // all empty.
    script.write("#!/bin/sh\n"
                 "if [ \"$1\" = --demangle ]; then exec '" + QByteArray(TINTARA_SYMBOLIZER) + "' \"$@\"; fi\n"
                 "while read line; do printf '\\t\\t\\t\\t\\n'; done\n");
    // Closing flushes the text to disk and ends write access, both needed before the script can be
    // executed.
    script.close();
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    return path;
}

// The symbol part of every frame line of a report section.
QStringList frameSymbols(const QString &section)
{
    // The back reference demands the same module name on both sides of the frame number. From
    // "tintara[00] tintara!foo(int)+0x4 [main.cpp:12]" the third group takes "foo(int)"; lines
    // holding only an address do not match and are left out.
    static const QRegularExpression frame(R"(^(.+)\[(\d{2,})\] \1!(.+)\+0x[0-9a-f]+(?: \[.+:\d+\])?$)",
                                          QRegularExpression::MultilineOption);
    QStringList symbols;
    for (auto it = frame.globalMatch(section); it.hasNext();)
        symbols << it.next().captured(3);
    return symbols;
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus "_data". Since the class is declared in a source file, its generated moc code has to be
// included at the end.
class TestCrashReports : public QObject
{
    Q_OBJECT

private slots:
    void timeStamp_data()
    {
        // The expected texts are in UTC, so the results must not depend on the time zone of the
        // machine.
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("epoch") << qint64(0) << "1970-01-01_00-00-00";
        QTest::newRow("padded fields") << qint64(1741338303) << "2025-03-07_09-05-03";
        QTest::newRow("leap day") << qint64(951782400) << "2000-02-29_00-00-00";
        QTest::newRow("end of year") << qint64(1735689599) << "2024-12-31_23-59-59";
        // One second past the end of 9999. The text grows to 20 characters plus the terminator,
        // which still fits the 32-byte buffer in the test.
        QTest::newRow("five-digit year") << qint64(253402300800) << "10000-01-01_00-00-00";
    }
    void timeStamp()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        char buffer[32];
        CrashReporter::formatTimeStamp(std::time_t(seconds), buffer);
        QCOMPARE(QString::fromLatin1(buffer), text);
    }

    void faultsWriteReports_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("helper"); // "real", "none" or "silent"
        QTest::addColumn<int>("signal");   // 0: the process exits normally
        QTest::addColumn<int>("exitCode"); // when it exits
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("frameFunction");
        // The exit code is compared only when the signal is 0, so the 0 in the signal rows is just
        // a filler.
        QTest::newRow("null write") << "segv" << "real" << SIGSEGV << 0 << "C0000005" << "crashByNullWrite(int volatile*)";
        QTest::newRow("division by zero") << "fpe" << "real" << SIGFPE << 0 << "C0000094" << "crashByDivision(int)";
        QTest::newRow("illegal instruction") << "ill" << "real" << SIGILL << 0 << "C000001D" << "crashByTrap()";
        // Running out of stack arrives as SIGSEGV as well, so signal and code equal those of the
        // null write and only the function name tells the two apart.
        QTest::newRow("stack overflow") << "overflow" << "real" << SIGSEGV << 0 << "C0000005" << "recurseForever(int)";
        QTest::newRow("terminate") << "terminate" << "real" << 0 << 1 << "E06D7363" << "TerminateHandler()";
        QTest::newRow("without symbol helper") << "segv" << "none" << SIGSEGV << 0 << "C0000005"
                                               << "crashByNullWrite(int volatile*)";
        QTest::newRow("helper names nothing") << "segv" << "silent" << SIGSEGV << 0 << "C0000005"
                                              << "crashByNullWrite(int volatile*)";
    }
    void faultsWriteReports()
    {
        QFETCH(QString, mode);
        QFETCH(QString, helper);
        const bool withSymbolizer = helper == "real";
        QFETCH(int, signal);
        QFETCH(int, exitCode);
        QFETCH(QString, code);
        QFETCH(QString, frameFunction);

        QTemporaryDir folder;
        const QString helperPath = helper == "real"     ? QStringLiteral(TINTARA_SYMBOLIZER)
                                   : helper == "silent" ? writeSilentHelper(folder.path())
                                                        : QStringLiteral("/nonexistent");
        const ChildResult result = runChildProcess(mode, folder.path(), helperPath);
        // The child must still die from the original signal after its handler has written the
        // report; a handler that ended the process with an exit code would fail here.
        if (signal) {
            QCOMPARE(result.signal, signal);
        } else {
            QVERIFY(result.exited);
            QCOMPARE(result.exitCode, exitCode);
        }

        const QStringList reports = reportsIn(folder.path());
        QCOMPARE(reports.size(), 1);
        QVERIFY2(QRegularExpression(R"(^crashlog\.txt_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.txt$)")
                     .match(reports.first())
                     .hasMatch(),
                 qPrintable(reports.first()));
        QString report = readAll(folder.filePath(reports.first()));
        // "crashlog.txt_" has 13 characters and a stamp such as "2025-03-07_09-05-03" has 19. The
        // same stamp must appear in the first line of the report.
        const QString stamp = reports.first().mid(13, 19);

        // Frames the handler had to name itself are demangled once the report
        // is written: by the helper at once, or else at the next start.
        if (helper == "none") {
            // Without a helper the report still holds linker names. The first pass handles one
            // file, which is read again because its text changed, and the second pass must find
            // nothing left to do.
            QVERIFY(CrashReportDemangling::hasMangledFrames(report.toStdString()));
            QCOMPARE(CrashReporter::demangleReports(folder.path()), 1);
            report = readAll(folder.filePath(reports.first()));
            QCOMPARE(CrashReporter::demangleReports(folder.path()), 0);
        }
        QVERIFY2(!CrashReportDemangling::hasMangledFrames(report.toStdString()), qPrintable(report));
        const QStringList symbols = frameSymbols(report);
        QVERIFY(!symbols.isEmpty());
        for (const QString &symbol : symbols)
            QVERIFY2(!symbol.startsWith("_Z"), qPrintable(symbol));
        // Demangling must not leave a second file that matches the report pattern.
        QCOMPARE(reportsIn(folder.path()).size(), 1);

        QVERIFY(report.startsWith("Crash occurred at: " + stamp + "\n\n\nSystem Information:\n"));
        QVERIFY(report.contains(QRegularExpression(
            "\nProcessor Architecture: \\d+\nNumber of Processors: \\d+\nTotal Physical Memory: \\d+ MB\n"
            "Available Physical Memory: \\d+ MB\n\nException Details:\n")));
        QVERIFY(report.contains("\nException Code: 0x" + code + "\n"));
        // Termination has no faulting instruction and is expected to give 0. For the null write a
        // nonzero value also shows that this is not the data address being written to.
        const auto address = QRegularExpression("\nException Address: 0x([0-9A-F]+)\n").match(report);
        QVERIFY(address.hasMatch());
        if (mode == "terminate")
            QCOMPARE(address.captured(1), QStringLiteral("0"));
        else
            QVERIFY(address.captured(1) != "0");

        const QString crashing = section(report, "\nCrashing Thread Stack Trace:\n", "\nOther Thread Stack Traces:\n");
        QVERIFY(crashing.contains(QRegularExpression("\nThread ID: 0x[0-9a-f]{8,}\n")));
        // "module[NN] module!symbol+0xdisp [file:line]" or "module!0xpc".
        const QRegularExpression frameLine(
            R"(^(.+)\[(\d{2,})\] \1!(?:(.+)\+0x[0-9a-f]+(?: \[(.+):(\d+)\])?|0x[0-9a-f]+)$)");
        // Keeps only lines with a bracketed frame number, which drops the heading, the thread ID
        // and blank lines. Each remaining line must then fit the full frame pattern.
        const QStringList frames = crashing.split('\n').filter(QRegularExpression(R"(\[\d{2,}\] )"));
        QVERIFY(!frames.isEmpty());
        int number = 0;
        bool found = false;
        for (const QString &frame : frames) {
            const auto match = frameLine.match(frame);
            QVERIFY2(match.hasMatch(), qPrintable(frame));
            // Frame numbers must start at 0 and rise by one without gaps.
            QCOMPARE(match.captured(2).toInt(), number++);
            // The second comparison accepts a function inside a namespace or class, as in
            // "(anonymous namespace)::TerminateHandler()".
            if (match.captured(3) == frameFunction || match.captured(3).endsWith("::" + frameFunction)) {
                found = true;
                // A source position is expected only with the real helper, and not for
                // termination, whose handler is not defined in this source file.
                if (withSymbolizer && mode != "terminate")
                    QVERIFY2(match.captured(4).endsWith("tst_crashreports.cpp"), qPrintable(frame));
            }
            if (!withSymbolizer)
                QVERIFY2(match.captured(4).isEmpty(), qPrintable(frame));
        }
        QVERIFY2(found, qPrintable(crashing));

        // The second thread, walked from where it was interrupted.
        const QString others = section(report, "\nOther Thread Stack Traces:\n", QString());
        QVERIFY(others.contains(QRegularExpression("\nThread ID: 0x[0-9a-f]{8,}\n")));
        // Searched by bare name anywhere in the section, since the thread is normally inside a
        // sleep call and the worker function sits further down its stack.
        QVERIFY2(others.contains("sleepingWorker"), qPrintable(others));
    }

    void demangleFrames_data()
    {
        QTest::addColumn<QString>("report");
        QTest::addColumn<QString>("expected");
        QTest::newRow("fallback frame")
            << "libqxcb.so[03] libqxcb.so!_ZN14QXcbConnection16processXcbEventsEv+0x1a\n"
            << "libqxcb.so[03] libqxcb.so!QXcbConnection::processXcbEvents()+0x1a\n";
        QTest::newRow("frame with source line")
            << "tintara[00] tintara!_Z3fooi+0x4 [main.cpp:12]" << "tintara[00] tintara!foo(int)+0x4 [main.cpp:12]";
        // The version suffix from "@@" on is not part of the mangled name; it has to be carried
        // over unchanged.
        QTest::newRow("versioned name") << "libstdc++.so.6[03] libstdc++.so.6!_ZNKSt10error_code23default_error_conditionEv@@GLIBCXX_3.4.11+0x33"
                                        << "libstdc++.so.6[03] libstdc++.so.6!std::error_code::default_error_condition() const@@GLIBCXX_3.4.11+0x33";
        QTest::newRow("cold clone") << "a[00] a!_Z3barv.cold+0x2" << "a[00] a!bar() [clone .cold]+0x2";
        QTest::newRow("already readable") << "a[01] a!QWidget::show()+0x9\n" << "a[01] a!QWidget::show()+0x9\n";
        QTest::newRow("C name") << "libc.so.6[02] libc.so.6!__libc_start_main+0x80"
                                << "libc.so.6[02] libc.so.6!__libc_start_main+0x80";
        QTest::newRow("address only") << "a[04] a!0x7f00" << "a[04] a!0x7f00";
        QTest::newRow("not a valid name") << "a[05] a!_Zxyz+0x1" << "a[05] a!_Zxyz+0x1";
        // Contains "_Z3fooi+0x1" but lacks the "module[NN] module!" prefix, so it must stay
        // untouched.
        QTest::newRow("not a frame line") << "Exception Code: 0x_Z3fooi+0x1\n\nThread ID: 0x00000001\n"
                                          << "Exception Code: 0x_Z3fooi+0x1\n\nThread ID: 0x00000001\n";
        QTest::newRow("module names differ") << "a[00] b!_Z3fooi+0x1" << "a[00] b!_Z3fooi+0x1";
        QTest::newRow("several lines")
            << "\nThread ID: 0x0000002a\nm[00] m!_ZN1A1fEv+0x1\nm[01] m!main+0x2\nm[02] m!_Z1gPKc+0x3\n"
            << "\nThread ID: 0x0000002a\nm[00] m!A::f()+0x1\nm[01] m!main+0x2\nm[02] m!g(char const*)+0x3\n";
    }
    // The second check ties detection to rewriting: a text has mangled frames exactly when
    // demangling changes it, apart from the invalid name. The row with differing module names
    // therefore expects false, although it contains "_Z3fooi".
    void demangleFrames()
    {
        QFETCH(QString, report);
        QFETCH(QString, expected);
        const std::string text = report.toStdString();
        QCOMPARE(QString::fromStdString(CrashReportDemangling::demangleFrames(text)), expected);
        // A name that does not demangle still looks like a linker name.
        QCOMPARE(CrashReportDemangling::hasMangledFrames(text),
                 report != expected || QByteArray(QTest::currentDataTag()) == "not a valid name");
    }

    // The handlers are installed in this child too, so an empty folder shows that throwing alone
    // triggers no report.
    void caughtExceptionWritesNothing()
    {
        QTemporaryDir folder;
        const ChildResult result = runChildProcess("caught", folder.path(), QStringLiteral(TINTARA_SYMBOLIZER));
        QVERIFY(result.exited);
        QCOMPARE(result.exitCode, 0);
        QVERIFY(reportsIn(folder.path()).isEmpty());
    }
};

int main(int argc, char *argv[])
{
    // Child mode is handled before any application object or test exists, and runChild never
    // returns, so a child cannot start the tests again.
    if (argc == 5 && qstrcmp(argv[1], "--crash-child") == 0)
        runChild(argv[2], argv[3], argv[4]);
    // Must exist before the tests run, because runChildProcess asks it for the path of the
    // executable.
    QCoreApplication app(argc, argv);
    TestCrashReports test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crashreports.moc"
