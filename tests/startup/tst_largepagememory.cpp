// The start-up restart that asks glibc's allocator for large pages: when it
// restarts, with what setting, that it keeps the arguments and the user's own
// allocator settings, that it restarts at most once, and that the restarted
// program really gets large pages for a big block.
#include "startup/LargePageMemory.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// As first argument this turns the test executable into the probe. main() looks for it before Qt
// Test reads the command line.
const char* const kProbe = "--large-page-probe";

// Large pages the process holds in anonymous memory, from /proc/self/smaps.
long anonymousHugeKB()
{
    // The rollup file sums up all mappings of the process, so one AnonHugePages line gives the
    // total and the search can stop there.
    std::ifstream smaps("/proc/self/smaps_rollup");
    std::string line;
    while (std::getline(smaps, line))
        if (line.rfind("AnonHugePages:", 0) == 0)
            return std::atol(line.c_str() + std::strlen("AnonHugePages:"));
    // Reached when the file cannot be opened or has no such line. The probe then reports
    // "huge=no".
    return 0;
}

// Run as a child of the test: restarts as the program would, then reports
// what it started with and whether a freshly touched 64 MB block is backed
// by large pages.
int runProbe(int argc, char** argv)
{
    // After a restart the program comes through here again with the same arguments and must then
    // carry on. The mode file is argv[2], so a test can choose what the kernel setting appears to
    // be.
    LargePageMemory::restartWithLargePages(argv, argc > 2 ? argv[2] : "");
    // Read after the call above, so both values show what the final process was started with, not
    // what the first one had.
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    const char* restarted = std::getenv("TINTARA_LARGE_PAGES_RESTARTED");
    constexpr size_t kBlock = size_t(64) << 20;
    auto* block = static_cast<char*>(std::malloc(kBlock));
    // Volatile stores: the compiler may not leave the block out.
    auto* touched = static_cast<volatile char*>(block);
    // Memory is backed by real pages only once it is written to. One store every 4096 bytes gives
    // 67108864 / 4096 = 16384 stores, enough to reach all of the block.
    for (size_t i = 0; i < kBlock; i += 4096)
        touched[i] = 1;
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    // The order is fixed because the tests pick lines by index: 0 tunables, 1 restarted, 2 huge, 3
    // name, and arguments from 4 on. An unset variable prints as empty. The large pages are
    // counted here, while the block is still allocated.
    std::printf("tunables=%s\nrestarted=%s\nhuge=%s\nname=%s\n", tunables ? tunables : "", restarted ? restarted : "",
                anonymousHugeKB() > 0 ? "yes" : "no", name.c_str());
    // The first two arguments are the probe flag and the mode file, so the caller's own begin at
    // 3.
    for (int i = 3; i < argc; ++i)
        std::printf("arg=%s\n", argv[i]);
    std::free(block);
    return 0;
}

} // namespace

// Tests the decisions directly through kernelMode() and tunablesForRestart(), and the restart
// itself through probe(), which starts this executable as a child so that the test process is
// never the one restarted.
class LargePageMemoryTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir folder;

    // Writes text to a file that stands in for the kernel's setting and returns its path. The name
    // comes from the hash of the text, so the same text uses the same file again.
    QString modeFile(const QByteArray& text)
    {
        const QString path = folder.filePath(QString::number(qHash(text)) + QStringLiteral(".mode"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(text);
        return path;
    }

    // Runs the probe with the kernel mode in modeText and the given extra
    // environment; returns its report lines.
    QStringList probe(const QByteArray& modeText, const QStringList& environment, const QStringList& arguments = {})
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Both variables may be set where the tests run, and an inherited marker would suppress
        // the restart under test. They are removed before the entries are added, so a test can
        // still set them itself.
        env.remove(QStringLiteral("GLIBC_TUNABLES"));
        env.remove(QStringLiteral("TINTARA_LARGE_PAGES_RESTARTED"));
        // Only the first equals sign separates name and value:
        // "GLIBC_TUNABLES=glibc.malloc.hugetlb=0" becomes GLIBC_TUNABLES with the value
        // "glibc.malloc.hugetlb=0".
        for (const QString& entry : environment)
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        process.setProcessEnvironment(env);
        // A null array means the machine's real setting. An empty but non-null one would be
        // written to a file like other text.
        const QString mode = modeText.isNull() ? QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled")
                                               : modeFile(modeText);
        process.start(QCoreApplication::applicationFilePath(),
                      QStringList{QString::fromLatin1(kProbe), mode} + arguments);
        // A timeout or a non-zero exit gives an empty list. Callers read it with value(), which
        // returns an empty string for a missing index, so their comparisons fail instead of
        // reading out of range.
        if (!process.waitForFinished(30000) || process.exitCode() != 0)
            return {};
        // Drops only the piece after the last line end. A line with an empty value, such as
        // "arg=", is not empty itself and stays.
        return QString::fromLocal8Bit(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private slots:
    void kernelModeIsTheBracketedWord_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("mode");
        QTest::newRow("on request") << QByteArray("always [madvise] never\n") << int(LargePageMemory::KernelMode::OnRequest);
        QTest::newRow("always") << QByteArray("[always] madvise never\n") << int(LargePageMemory::KernelMode::Always);
        QTest::newRow("never") << QByteArray("always madvise [never]\n") << int(LargePageMemory::KernelMode::Never);
        // The file exists but has no content. A file that does not exist has its own test below.
        QTest::newRow("empty file") << QByteArray("") << int(LargePageMemory::KernelMode::Unknown);
        QTest::newRow("no bracket") << QByteArray("always madvise never\n") << int(LargePageMemory::KernelMode::Unknown);
    }
    void kernelModeIsTheBracketedWord()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, mode);
        QCOMPARE(int(LargePageMemory::kernelMode(modeFile(text).toStdString())), mode);
    }

    void missingModeFileIsUnknown()
    {
        // Never created: the files made by modeFile() end in ".mode".
        QCOMPARE(int(LargePageMemory::kernelMode(folder.filePath(QStringLiteral("absent")).toStdString())),
                 int(LargePageMemory::KernelMode::Unknown));
    }

    // An empty expected string means no restart. currentSet separates a variable that is not set,
    // passed as nullptr, from one set to an empty value, which a QString column alone would blur.
    void settingForTheRestart_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("currentSet");
        QTest::addColumn<QString>("expected");
        const int onRequest = int(LargePageMemory::KernelMode::OnRequest);
        QTest::newRow("nothing set") << onRequest << QString() << false << QStringLiteral("glibc.malloc.hugetlb=1");
        QTest::newRow("empty value") << onRequest << QString() << true << QStringLiteral("glibc.malloc.hugetlb=1");
        // The new setting goes behind the user's own, joined by a colon.
        QTest::newRow("other settings kept")
            << onRequest << QStringLiteral("glibc.malloc.tcache_count=7") << true
            << QStringLiteral("glibc.malloc.tcache_count=7:glibc.malloc.hugetlb=1");
        // Even the value 0 counts as a choice, so nothing is added and there is no restart.
        QTest::newRow("user's own choice") << onRequest << QStringLiteral("glibc.malloc.hugetlb=0") << true << QString();
        QTest::newRow("kernel gives them anyway")
            << int(LargePageMemory::KernelMode::Always) << QString() << false << QString();
        QTest::newRow("kernel gives none") << int(LargePageMemory::KernelMode::Never) << QString() << false << QString();
        QTest::newRow("kernel mode unknown")
            << int(LargePageMemory::KernelMode::Unknown) << QString() << false << QString();
    }
    void settingForTheRestart()
    {
        QFETCH(int, mode);
        QFETCH(QString, current);
        QFETCH(bool, currentSet);
        QFETCH(QString, expected);
        // Kept in a variable because the call below gets a pointer into it.
        const QByteArray bytes = current.toUtf8();
        const std::string result = LargePageMemory::tunablesForRestart(LargePageMemory::KernelMode(mode),
                                                                       currentSet ? bytes.constData() : nullptr);
        QCOMPARE(QString::fromStdString(result), expected);
    }

    void restartKeepsArgumentsAndAddsTheSetting()
    {
        // The mode comes from a written file, so the restart happens whatever this machine's
        // kernel is set to. For the same reason the "huge" line is not checked here.
        const QStringList report = probe("always [madvise] never", {QStringLiteral("GLIBC_TUNABLES=glibc.malloc.tcache_count=7")},
                                         {QStringLiteral("a picture.png"), QStringLiteral("--flag"), QString()});
        QCOMPARE(report.value(0), QStringLiteral("tunables=glibc.malloc.tcache_count=7:glibc.malloc.hugetlb=1"));
        QCOMPARE(report.value(1), QStringLiteral("restarted=1"));
        // The restarted process keeps the program's name (15 characters at most).
        QCOMPARE(report.value(3), QStringLiteral("name=") + QFileInfo(QCoreApplication::applicationFilePath()).fileName().left(15));
        // The empty argument is kept too (printed as "arg=").
        QCOMPARE(report.mid(4), (QStringList{QStringLiteral("arg=a picture.png"), QStringLiteral("arg=--flag"),
                                             QStringLiteral("arg=")}));
    }

    void noRestartWhereNothingIsGained_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("tunables");
        QTest::newRow("kernel gives none") << QByteArray("always madvise [never]") << QStringList() << QString();
        QTest::newRow("kernel gives them anyway") << QByteArray("[always] madvise never") << QStringList() << QString();
        QTest::newRow("user's own choice") << QByteArray("always [madvise] never")
                                           << QStringList{QStringLiteral("GLIBC_TUNABLES=glibc.malloc.hugetlb=0")}
                                           << QStringLiteral("glibc.malloc.hugetlb=0");
        // A process that is already the restart never restarts again.
        QTest::newRow("already restarted")
            << QByteArray("always [madvise] never")
            << QStringList{QStringLiteral("TINTARA_LARGE_PAGES_RESTARTED=1")} << QString();
    }
    void noRestartWhereNothingIsGained()
    {
        QFETCH(QByteArray, mode);
        QFETCH(QStringList, environment);
        QFETCH(QString, tunables);
        const QStringList report = probe(mode, environment, {QStringLiteral("x")});
        // A child that failed cannot pass by accident: its value(0) is empty, while the expected
        // text at least begins with "tunables=".
        QCOMPARE(report.value(0), QStringLiteral("tunables=") + tunables);
        // The marker may appear only in the row that sets it. In the other rows an empty value
        // shows that no restart took place.
        QCOMPARE(report.value(1), environment.join(QString()).contains(QStringLiteral("RESTARTED"))
                                      ? QStringLiteral("restarted=1")
                                      : QStringLiteral("restarted="));
        QCOMPARE(report.value(4), QStringLiteral("arg=x"));
    }

    // With this machine's real kernel setting: where large pages come only on
    // request, the restarted program gets them for a big block.
    void restartedProgramGetsLargePages()
    {
        if (LargePageMemory::kernelMode() != LargePageMemory::KernelMode::OnRequest)
            QSKIP("this kernel does not hand out large pages on request");
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the address sanitizer's allocator does not take the C library's large-page setting");
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
        // Clang reports the sanitizer through __has_feature. The question needs an #if of its own,
        // because a preprocessor without __has_feature could not parse it on the line that tests
        // for the macro.
        QSKIP("the address sanitizer's allocator does not take the C library's large-page setting");
#endif
#endif
        // The null mode text selects the real kernel file. The extra environment is empty, so the
        // setting can only come from the restart.
        const QStringList report = probe(QByteArray(), {});
        QCOMPARE(report.value(1), QStringLiteral("restarted=1"));
        QCOMPARE(report.value(2), QStringLiteral("huge=yes"));
    }
};

int main(int argc, char** argv)
{
    // Handled before any Qt object exists, so the probe restarts from a bare process and Qt Test
    // never sees the flag.
    if (argc > 1 && std::strcmp(argv[1], kProbe) == 0)
        return runProbe(argc, argv);
    QCoreApplication app(argc, argv);
    LargePageMemoryTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_largepagememory.moc"
