// Firmware staging: stage folders, version stamps of staged modules, the
// version query, and extraction of update archives made here with zip.
#include "ModalCloser.h"
#include "../support/TestFiles.h"

#include <kx1/KX1Firmware.h>
#include <kx1/KX1Manager.h>

#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QAbstractButton>
#include <QComboBox>
#include <QDirIterator>
#include <QTimer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTextEdit>
#include <panelry/AutoResizeButtonDialog.h>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <signal.h>
#include <zlib.h>

namespace {
QByteArray module(const QByteArray &stamp, int offset = 16)
{
    QByteArray bytes(offset, '\x01');
    bytes += stamp;
    bytes += QByteArray(64, '\0');
    return bytes;
}

// Runs zip in folder; false when zip is missing or fails.
bool zip(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("zip"), arguments);
    // Compressing the 320 MB rows takes seconds alone and far longer on a
    // loaded machine: the wait only bounds a zip that hangs.
    return process.waitForFinished(180000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
// A raw deflate stream of `size` zero bytes (a whole number of MiB) and its
// CRC, made from one compressed MiB repeated: each copy starts from a reset
// compressor, so no copy refers back to another.
QByteArray deflatedZeros(qint64 size, quint32 &crc)
{
    constexpr qint64 Chunk = qint64(1) << 20;
    const QByteArray zeros(Chunk, '\0');
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    QByteArray piece(Chunk, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.data()));
    stream.avail_in = uInt(Chunk);
    stream.next_out = reinterpret_cast<Bytef *>(piece.data());
    stream.avail_out = uInt(piece.size());
    deflate(&stream, Z_FULL_FLUSH);
    piece.truncate(piece.size() - qsizetype(stream.avail_out));
    deflateEnd(&stream);
    const uLong chunkCrc = crc32(0L, reinterpret_cast<const Bytef *>(zeros.constData()), uInt(Chunk));
    QByteArray out;
    uLong total = crc32(0L, Z_NULL, 0);
    for (qint64 done = 0; done < size; done += Chunk) {
        out += piece;
        total = crc32_combine(total, chunkCrc, Chunk);
    }
    out += QByteArray("\x03\x00", 2); // an empty final block
    crc = quint32(total);
    return out;
}

void putLittle(QByteArray &bytes, quint64 value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes += char((value >> (8 * i)) & 0xff);
}

// A zip archive whose table of contents may lie about unpacked sizes.
struct LyingEntry
{
    QByteArray name;
    QByteArray content; // stored as it is when zeroBytes is 0
    qint64 zeroBytes = 0;
    quint32 declaredSize = 0; // what both headers claim
};

QByteArray lyingZip(const QList<LyingEntry> &entries)
{
    QByteArray out;
    QByteArray directory;
    for (const LyingEntry &entry : entries) {
        quint32 crc = 0;
        QByteArray data;
        int method = 0;
        if (entry.zeroBytes > 0) {
            data = deflatedZeros(entry.zeroBytes, crc);
            method = 8;
        } else {
            data = entry.content;
            crc = quint32(crc32(0L, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
        }
        const quint64 offset = quint64(out.size());
        putLittle(out, 0x04034b50, 4);
        putLittle(out, 20, 2);
        putLittle(out, 0, 2);
        putLittle(out, quint64(method), 2);
        putLittle(out, 0, 2);
        putLittle(out, 0x21, 2);
        putLittle(out, crc, 4);
        putLittle(out, quint64(data.size()), 4);
        putLittle(out, entry.declaredSize, 4);
        putLittle(out, quint64(entry.name.size()), 2);
        putLittle(out, 0, 2);
        out += entry.name + data;

        putLittle(directory, 0x02014b50, 4);
        putLittle(directory, 20, 2);
        putLittle(directory, 20, 2);
        putLittle(directory, 0, 2);
        putLittle(directory, quint64(method), 2);
        putLittle(directory, 0, 2);
        putLittle(directory, 0x21, 2);
        putLittle(directory, crc, 4);
        putLittle(directory, quint64(data.size()), 4);
        putLittle(directory, entry.declaredSize, 4);
        putLittle(directory, quint64(entry.name.size()), 2);
        putLittle(directory, 0, 2 * 4); // extra, comment, disk, internal attributes
        putLittle(directory, 0, 4);
        putLittle(directory, offset, 4);
        directory += entry.name;
    }
    const quint64 directoryOffset = quint64(out.size());
    out += directory;
    putLittle(out, 0x06054b50, 4);
    putLittle(out, 0, 4);
    putLittle(out, quint64(entries.size()), 2);
    putLittle(out, quint64(entries.size()), 2);
    putLittle(out, quint64(directory.size()), 4);
    putLittle(out, directoryOffset, 4);
    putLittle(out, 0, 2);
    return out;
}

// Bytes in the files below a folder.
qint64 bytesBelow(const QString &folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// The processes this test program started that still run.
QList<int> childProcesses()
{
    QList<int> children;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile list(QStringLiteral("/proc/self/task/%1/children").arg(task));
        if (!list.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &pid : list.readAll().split(' '))
            if (pid.trimmed().toInt() > 0)
                children.append(pid.trimmed().toInt());
    }
    return children;
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
} // namespace

class TestKX1Firmware : public QObject
{
    Q_OBJECT

    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<KX1Manager> manager;
    std::unique_ptr<QTemporaryDir> dir;
    QString mounted; // a small file system a test made, taken down in cleanup

    QString config() const { return dir->filePath(QStringLiteral("config")); }
    QString stage() const { return config() + QStringLiteral("/KX1/update"); }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QSettings(QStringLiteral("Quellbrook"), QStringLiteral("Tintara-ColorMatch")).clear();
        window = std::make_unique<QMainWindow>();
        manager = std::make_unique<KX1Manager>(window->menuBar()->addMenu(QStringLiteral("Device")), window.get(),
                                               QStringLiteral("TN"));
        manager->initializeMenu();
        QVERIFY(manager->setConfigPath(QDir(config())));
        QVERIFY(manager->setCachePath(QDir(dir->filePath(QStringLiteral("cache")))));
        manager->KX1TypeInfo(0xE4B2, 0x0045);
    }
    void cleanup()
    {
        if (!mounted.isEmpty())
            run(QStringLiteral("umount"), {mounted});
        mounted.clear();
        manager.reset();
        window.reset();
        dir.reset();
    }

    void stageOrder()
    {
        for (const char *name : {"update_10", "update_2", "update_1", "Update_3", "update_x", "update_4b"})
            QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("root/") + QLatin1String(name))));
        QVERIFY(writeBytes(dir->filePath(QStringLiteral("root/update_7")), "a file, not a stage"));
        const QString root = dir->filePath(QStringLiteral("root"));
        QCOMPARE(getUpdateFolderPaths(root),
                 (QStringList{root + "/update_1", root + "/update_2", root + "/update_10"}));
        QVERIFY(getUpdateFolderPaths(dir->filePath(QStringLiteral("missing"))).isEmpty());
    }

    void versionOrder_data()
    {
        QTest::addColumn<QList<int>>("a");
        QTest::addColumn<QList<int>>("b");
        QTest::addColumn<bool>("notBelow");
        QTest::newRow("3.0.0 vs 2.1.0") << QList<int>{3, 0, 0} << QList<int>{2, 1, 0} << true;
        QTest::newRow("2.0.0 vs 2.0.0") << QList<int>{2, 0, 0} << QList<int>{2, 0, 0} << true;
        QTest::newRow("3.1.4 vs 2.0.0") << QList<int>{3, 1, 4} << QList<int>{2, 0, 0} << true;
        QTest::newRow("1.9.9 vs 2.0.0") << QList<int>{1, 9, 9} << QList<int>{2, 0, 0} << false;
        QTest::newRow("2.0.9 vs 2.1.0") << QList<int>{2, 0, 9} << QList<int>{2, 1, 0} << false;
        QTest::newRow("2.1 vs 2.1.0") << QList<int>{2, 1} << QList<int>{2, 1, 0} << true;
    }
    void versionOrder()
    {
        QFETCH(QList<int>, a);
        QFETCH(QList<int>, b);
        QFETCH(bool, notBelow);
        QCOMPARE(versionNotBelow(a, b), notBelow);
    }

    void versionAtLeastUsesDeviceReport()
    {
        QVERIFY(!manager->versionAtLeast(2, 0, 0)); // nothing reported yet
        ModalCloser closer;
        manager->KX1Response({QStringLiteral("version\n"), QStringLiteral("KX1 Version: V1.2.3"),
                              QStringLiteral("StatusScreen Version: V1.0.0"), QStringLiteral("Comms Version: V3.0.0"),
                              QStringLiteral("startUp Version: V1.0.1")});
        QCOMPARE(manager->deviceVersionTable(TD::KX1).value(QStringLiteral("Comms.mpy")),
                 (QStringList{"3", "0", "0"}));
        QVERIFY(manager->versionAtLeast(2, 1, 0));
        QVERIFY(manager->versionAtLeast(3, 0, 0));
        QVERIFY(!manager->versionAtLeast(3, 0, 1));
    }

    void stamps()
    {
        const QString lib = stage() + QStringLiteral("/lib/");
        QVERIFY(writeBytes(lib + "COMMS.MPY", module("V2.1.3")));
        QVERIFY(writeBytes(lib + "startUp.mpy", module("V1.0.", 30) + QByteArray(1, '\0') + "7"));
        QVERIFY(writeBytes(lib + "KX1.mpy", module("V9.9.9", 1200)));
        QVERIFY(writeBytes(lib + "StatusScreen.mpy", module("V1.1.0", 1188)));
        QVERIFY(writeBytes(lib + "other.mpy", module("V5.5.5")));
        QVERIFY(writeBytes(lib + "Comms.py", module("V6.6.6")));
        manager->CheckKX1FirmwareUpdateVersions();
        const auto staged = manager->stagedVersionTable(TD::KX1);
        QCOMPARE(staged.keys(), (QStringList{"Comms.mpy", "StatusScreen.mpy", "startUp.mpy"}));
        QCOMPARE(staged.value("Comms.mpy"), (QStringList{"2", "1", "3"}));
        QCOMPARE(staged.value("startUp.mpy"), (QStringList{"1", "0", "7"}));
        QCOMPARE(staged.value("StatusScreen.mpy"), (QStringList{"1", "1", "0"}));

        // The scan folder gone: the earlier versions stay.
        QVERIFY(QDir(stage()).removeRecursively());
        manager->CheckKX1FirmwareUpdateVersions();
        QCOMPARE(manager->stagedVersionTable(TD::KX1), staged);
    }

    void kx0SkipsStatusScreen()
    {
        manager->KX1TypeInfo(0xE4B2, 0x0044);
        const QString lib = config() + QStringLiteral("/KX0/update/lib/");
        QVERIFY(writeBytes(lib + "StatusScreen.mpy", module("V1.1.0")));
        QVERIFY(writeBytes(lib + "kx0.mpy", module("V3.2.1")));
        manager->CheckKX1FirmwareUpdateVersions();
        const auto staged = manager->stagedVersionTable(TD::KX0);
        QCOMPARE(staged.keys(), (QStringList{"KX0.mpy"}));
        QVERIFY(manager->stagedVersionTable(TD::KX1).isEmpty());
    }

    // An archive with awkward characters in its name is staged, and nothing in
    // its name is ever run.
    void extractionStagesArchive_data()
    {
        QTest::addColumn<QString>("archiveName");
        QTest::newRow("plain") << "update.zip";
        QTest::newRow("quotes and command") << "update '$(touch pwned)' \"x\"; touch pwned2 .zip";
        QTest::newRow("blanks and dash") << "-update v2 final.zip";
    }
    void extractionStagesArchive()
    {
        QFETCH(QString, archiveName);
        const QString source = dir->filePath(QStringLiteral("source"));
        QVERIFY(writeBytes(source + "/update_2/lib/Comms.mpy", module("V2.0.2")));
        QVERIFY(writeBytes(source + "/update_1/lib/Comms.mpy", module("V2.0.1")));
        QVERIFY(writeBytes(source + "/update_1/prereqs.json", "{}"));
        // An old stage that extraction replaces.
        QVERIFY(writeBytes(stage() + "/update_9/lib/old.mpy", "old"));
        QVERIFY(writeBytes(config() + "/KX1/update_leftover/x", "old"));
        QVERIFY(zip(source, {QStringLiteral("-q"), QStringLiteral("-r"),
                             dir->filePath(archiveName), QStringLiteral("update_1"), QStringLiteral("update_2")}));
        ModalCloser closer;
        manager->KX1UpdateFirmwareFiles(dir->filePath(archiveName));
        QCOMPARE(closer.seen.size(), 0);
        QCOMPARE(manager->pendingUpdateFolders(), (QStringList{stage() + "/update_1", stage() + "/update_2"}));
        QVERIFY(!QFileInfo::exists(config() + "/KX1/update_leftover"));
        QVERIFY(!QFileInfo::exists(stage() + "/update_9"));
        QCOMPARE(manager->stagedVersionTable(TD::KX1).value("Comms.mpy"), (QStringList{"2", "0", "1"}));
        QVERIFY(manager->firmwareUpdating());
        for (const QString &dropped : {QStringLiteral("pwned"), QStringLiteral("pwned2")}) {
            QVERIFY(!QFileInfo::exists(dir->filePath(dropped)));
            QVERIFY(!QFileInfo::exists(QDir::current().filePath(dropped)));
            QVERIFY(!QFileInfo::exists(config() + "/KX1/" + dropped));
        }
    }

    void entryAboveTheStageStaysInside()
    {
        const QString source = dir->filePath(QStringLiteral("source/inner"));
        QVERIFY(writeBytes(dir->filePath(QStringLiteral("source/x")), "escaped"));
        QVERIFY(writeBytes(source + "/lib/Comms.mpy", module("V2.0.2")));
        QVERIFY(zip(source, {QStringLiteral("-q"), dir->filePath(QStringLiteral("up.zip")), QStringLiteral("../x"),
                             QStringLiteral("lib/Comms.mpy")}));
        ModalCloser closer;
        manager->KX1UpdateFirmwareFiles(dir->filePath(QStringLiteral("up.zip")));
        QVERIFY(!QFileInfo::exists(config() + "/KX1/x"));
        QVERIFY(!QFileInfo::exists(config() + "/x"));
        QVERIFY(QFileInfo::exists(stage() + "/x"));
    }

    void linkEntryIsRefused()
    {
        const QString source = dir->filePath(QStringLiteral("source"));
        QVERIFY(writeBytes(source + "/lib/Comms.mpy", module("V2.0.2")));
        QVERIFY(QFile::link(QStringLiteral("/etc/passwd"), source + "/lib/passwd"));
        QVERIFY(zip(source, {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-y"),
                             dir->filePath(QStringLiteral("link.zip")), QStringLiteral("lib")}));
        ModalCloser closer;
        manager->KX1UpdateFirmwareFiles(dir->filePath(QStringLiteral("link.zip")));
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen.at(0).title, QStringLiteral("Failed to extract update"));
        QVERIFY(closer.seen.at(0).text.startsWith(QStringLiteral("Unzip Failed: ")));
        QVERIFY(!QFileInfo::exists(stage()));
        QVERIFY(!manager->firmwareUpdating());
    }

    // An archive far larger than any firmware, in entries or in unpacked
    // bytes, is refused before anything is written or removed: the update
    // staged before stays as it was.
    void oversizeArchiveRefusedBeforeExtraction_data()
    {
        QTest::addColumn<int>("emptyEntries");
        QTest::addColumn<qint64>("zeroBytes");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("zipOption");
        QTest::newRow("10,000 empty entries") << 10000 << qint64(0) << "holds more than 5000 entries" << "-1";
        // Just over the limit: compressing the zeros is most of the test's time.
        QTest::newRow("320 MB of zeros") << 0 << (qint64(320) << 20) << "unpacks to more than 300 MB" << "-1";
        // Sizes in the ZIP64 extra fields rather than the plain header.
        QTest::newRow("320 MB of zeros, ZIP64") << 0 << (qint64(320) << 20) << "unpacks to more than 300 MB" << "-fz";
    }
    void oversizeArchiveRefusedBeforeExtraction()
    {
        QFETCH(int, emptyEntries);
        QFETCH(qint64, zeroBytes);
        QFETCH(QString, reason);
        QFETCH(QString, zipOption);
        const QString source = dir->filePath(QStringLiteral("source"));
        QVERIFY(writeBytes(source + "/lib/Comms.mpy", module("V2.0.2")));
        for (int i = 0; i < emptyEntries; ++i) {
            QFile empty(source + QStringLiteral("/lib/e%1").arg(i));
            QVERIFY(empty.open(QIODevice::WriteOnly));
        }
        if (zeroBytes > 0) {
            QFile sparse(source + "/lib/zeros.bin");
            QVERIFY(sparse.open(QIODevice::WriteOnly));
            QVERIFY(sparse.resize(zeroBytes)); // sparse: no disk space taken
        }
        const QString archive = dir->filePath(QStringLiteral("update.zip"));
        QVERIFY(zip(source, {QStringLiteral("-q"), QStringLiteral("-r"), zipOption, archive, QStringLiteral("lib")}));
        QDir(source).removeRecursively();
        QVERIFY(writeBytes(stage() + "/update_1/lib/Comms.mpy", module("V2.0.1")));
        const QStringList before = QDir(config()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

        ModalCloser closer;
        manager->KX1UpdateFirmwareFiles(archive);
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen.at(0).title, QStringLiteral("Failed to extract update"));
        QVERIFY2(closer.seen.at(0).text.contains(reason), qPrintable(closer.seen.at(0).text));
        QVERIFY(closer.seen.at(0).text.contains(archive));
        QCOMPARE(QDir(config()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        QCOMPARE(QDir(stage()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"update_1"});
        QCOMPARE(QDir(stage() + "/update_1/lib").entryList(QDir::Files), QStringList{"Comms.mpy"});
        QVERIFY(!manager->firmwareUpdating());
    }

    // The table of contents says 1,000 bytes a file; the data unpacks to far
    // more. The extraction is stopped by what it really writes, not far
    // past the limit, and nothing stays staged.
    void lyingArchiveStopsAtTheLimit_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<qint64>("zeroBytes");
        QTest::newRow("one file of 1 GiB") << 1 << (qint64(1) << 30);
        QTest::newRow("eight files of 64 MiB") << 8 << (qint64(64) << 20);
    }
    void lyingArchiveStopsAtTheLimit()
    {
        QFETCH(int, files);
        QFETCH(qint64, zeroBytes);
        QList<LyingEntry> entries{{"lib/Comms.mpy", module("V2.0.2"), 0, 0}};
        entries.first().declaredSize = quint32(entries.first().content.size());
        for (int i = 0; i < files; ++i)
            entries.append({QByteArray("lib/blob") + QByteArray::number(i) + ".bin", {}, zeroBytes, 1000});
        const QString archive = dir->filePath(QStringLiteral("update.zip"));
        QVERIFY(writeBytes(archive, lyingZip(entries)));
        QVERIFY(QFileInfo(archive).size() < 2 * 1024 * 1024);

        qint64 mostStaged = 0;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, this, [&] { mostStaged = qMax(mostStaged, bytesBelow(stage())); });
        sampler.start(20);
        ModalCloser closer;
        manager->KX1UpdateFirmwareFiles(archive);
        sampler.stop();
        const qint64 limit = qint64(300) << 20;
        qInfo().noquote() << "Most bytes seen staged:" << mostStaged;
        QVERIFY2(mostStaged <= limit + (limit / 2), qPrintable(QString::number(mostStaged)));
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen.at(0).title, QStringLiteral("Failed to extract update"));
        QVERIFY2(closer.seen.at(0).text.contains(QStringLiteral("unpacks to more than 300 MB")),
                 qPrintable(closer.seen.at(0).text));
        QVERIFY(!QFileInfo::exists(stage()));
        QVERIFY(manager->pendingUpdateFolders().isEmpty());
        QVERIFY(!manager->firmwareUpdating());
    }

    // A disk that fills up during the extraction: the extractor's question
    // goes unanswered instead of blocking, the user is told the disk is
    // full, and the partial files are removed.
    void fullDiskIsReported()
    {
        const QString source = dir->filePath(QStringLiteral("source"));
        QVERIFY(writeBytes(source + "/lib/Comms.mpy", module("V2.0.2")));
        QByteArray noise(4 * 1024 * 1024, '\0');
        quint32 state = 12345;
        for (char &byte : noise) {
            state = state * 1103515245u + 12345u;
            byte = char(state >> 24);
        }
        QVERIFY(writeBytes(source + "/lib/noise.bin", noise));
        const QString archive = dir->filePath(QStringLiteral("update.zip"));
        QVERIFY(zip(source, {QStringLiteral("-q"), QStringLiteral("-r"), archive, QStringLiteral("lib")}));
        if (!run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                           QStringLiteral("size=2m"), QStringLiteral("tmpfs"), config()}))
            QSKIP("a small file system cannot be mounted here");
        mounted = config();

        // Should the extraction wait on a question, its process is ended
        // after a while so that the test can fail instead of hanging.
        bool waitedOnAQuestion = false;
        QTimer::singleShot(90000, this, [&] {
            for (const int pid : childProcesses()) {
                waitedOnAQuestion = true;
                ::kill(pid, SIGKILL);
            }
        });
        ModalCloser closer;
        manager->KX1UpdateFirmwareFiles(archive);
        QVERIFY(!waitedOnAQuestion);
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen.at(0).title, QStringLiteral("Failed to extract update"));
        QVERIFY2(closer.seen.at(0).text.startsWith(QStringLiteral("Unzip Failed: the disk is full")),
                 qPrintable(closer.seen.at(0).text));
        QVERIFY(!QFileInfo::exists(stage()));
        QVERIFY(!manager->firmwareUpdating());
    }

    // An archive with neither a "lib" folder nor stage folders is no
    // firmware update: the message says so and nothing stays staged.
    void archiveWithoutUpdateFolder()
    {
        const QString source = dir->filePath(QStringLiteral("source"));
        QVERIFY(writeBytes(source + "/firmware/lib/Comms.mpy", module("V2.0.2")));
        QVERIFY(writeBytes(source + "/readme.txt", "read me"));
        const QString archive = dir->filePath(QStringLiteral("update.zip"));
        QVERIFY(zip(source, {QStringLiteral("-q"), QStringLiteral("-r"), archive, QStringLiteral("firmware"),
                             QStringLiteral("readme.txt")}));
        ModalCloser closer;
        manager->KX1UpdateFirmwareFiles(archive);
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen.at(0).title, QStringLiteral("Failed to extract update"));
        QVERIFY2(closer.seen.at(0).text.startsWith(QStringLiteral("The archive holds no update folder")),
                 qPrintable(closer.seen.at(0).text));
        QVERIFY(!QFileInfo::exists(stage()));
        QVERIFY(manager->pendingUpdateFolders().isEmpty());
        QVERIFY(!manager->firmwareUpdating());
    }

    void brokenArchiveLeavesNothingStaged()
    {
        QVERIFY(writeBytes(dir->filePath(QStringLiteral("update.zip")), "this is not a zip archive"));
        ModalCloser closer;
        manager->KX1UpdateFirmwareFiles(dir->filePath(QStringLiteral("update.zip")));
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen.at(0).title, QStringLiteral("Failed to extract update"));
        QVERIFY(closer.seen.at(0).text.size() > QStringLiteral("Unzip Failed: ").size());
        QVERIFY(!QFileInfo::exists(stage()));
        QVERIFY(manager->pendingUpdateFolders().isEmpty());
        QVERIFY(!manager->firmwareUpdating());
    }
    // The download folder lives in the test's own HOME; it is made or
    // removed on purpose to pick the dialog or its fallback.
    QString downloads()
    {
        const QString path = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        if (!path.startsWith(QDir::homePath()) || QDir::homePath() == QDir::rootPath()
            || !qEnvironmentVariableIsSet("TMPDIR"))
            return {};
        return path;
    }
    // Without a download folder the update looks below the program's
    // configuration folder: names one here (not made yet) in the settings.
    QString fallbackConfig()
    {
        const QString base = dir->filePath(QStringLiteral("appconfig"));
        QSettings(QStringLiteral("Quellbrook"), QStringLiteral("Tintara-ColorMatch"))
            .setValue(QStringLiteral("ConfigurationDirectory"), base);
        return base;
    }

    void updateDialogListsNewestArchiveFirst()
    {
        const QString folder = downloads();
        if (folder.isEmpty())
            QSKIP("not run outside the test sandbox");
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        const QDateTime now = QDateTime::currentDateTime();
        int age = 3;
        for (const char *name : {"update_old.zip", "update_new.zip", "update_mid.zip"}) {
            QVERIFY(writeBytes(folder + "/" + name, "x"));
            QFile file(folder + "/" + name);
            QVERIFY(file.open(QIODevice::ReadWrite));
            const int hours = QByteArray(name) == "update_new.zip" ? 0 : (QByteArray(name) == "update_mid.zip" ? 1 : age);
            QVERIFY(file.setFileTime(now.addSecs(-3600 * hours), QFileDevice::FileModificationTime));
        }
        QVERIFY(writeBytes(folder + "/notes.zip", "not offered"));
        QVERIFY(writeBytes(stage() + "/lib/Comms.mpy", module("V2.0.7")));
        ModalCloser closer;
        QStringList offered;
        QString existingText;
        bool existingEnabled = false;
        closer.beforeClose = [&](QDialog *dialog) {
            if (auto *combo = dialog->findChild<QComboBox *>())
                for (int i = 0; i < combo->count(); ++i)
                    offered.append(QFileInfo(combo->itemText(i)).fileName());
            for (QPushButton *button : dialog->findChildren<QPushButton *>())
                if (button->text().startsWith(QLatin1String("Use Existing Firmware"))) {
                    existingText = button->text();
                    existingEnabled = button->isEnabled();
                }
            if (qEnvironmentVariableIsSet("KX1_SETTINGS_SHOT"))
                dialog->grab().save(qEnvironmentVariable("KX1_SETTINGS_SHOT") + "/update_dialog.png");
        };
        closer.resultFor = [](QDialog *) { return 0; };
        manager->KX1Update();
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen.at(0).title, QStringLiteral("KX1 - Provide Firmware Update Zip"));
        QCOMPARE(offered, (QStringList{"update_new.zip", "update_mid.zip", "update_old.zip"}));
        QCOMPARE(existingText, QStringLiteral("Use Existing Firmware (v2.0.7)"));
        QVERIFY(existingEnabled);

        // Without staged firmware the button cannot be chosen.
        QVERIFY(QDir(stage()).removeRecursively());
        manager.reset();
        init();
        closer.seen.clear();
        manager->KX1Update();
        QCOMPARE(existingText, QStringLiteral("Use Existing Firmware"));
        QVERIFY(!existingEnabled);
        QDir(folder).removeRecursively();
    }

    void fallbackWithoutDownloadFolder()
    {
        const QString folder = downloads();
        if (folder.isEmpty())
            QSKIP("not run outside the test sandbox");
        QDir(folder).removeRecursively();
        ModalCloser closer;
        // A configuration folder that is a plain file: no update folder below it.
        const QString blocker = dir->filePath(QStringLiteral("blocker"));
        QVERIFY(writeBytes(blocker, "not a folder"));
        QSettings(QStringLiteral("Quellbrook"), QStringLiteral("Tintara-ColorMatch"))
            .setValue(QStringLiteral("ConfigurationDirectory"), blocker);
        manager->KX1Update();
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen.at(0).title, QStringLiteral("Update Directory does not Exist"));
        QCOMPARE(closer.seen.at(0).text, QStringLiteral("Unable to create the directory at ") + blocker
                                             + "/KX1/update for KX1 Firmware update.");

        // A fresh configuration folder, none of whose levels exist yet: the
        // whole path is made.
        const QString base = fallbackConfig();
        QVERIFY(!QFileInfo::exists(base));
        closer.seen.clear();
        manager->KX1Update();
        QVERIFY(QFileInfo(base + "/KX1/update").isDir());
        QCOMPARE(closer.seen.size(), 2);
        QCOMPARE(closer.seen.at(0).title, QStringLiteral("Ensure files are in the correct directory"));
        QCOMPARE(closer.seen.at(0).text, QStringLiteral("Update files must be in: ") + base
                                             + "/KX1/update/lib\n please ensure you have moved the firmware update "
                                               "files to that folder before proceeding.");
        QCOMPARE(closer.seen.at(1).title, QStringLiteral("No Update files Found"));

        // Files in place: sent, apart from "._" files, notes and prerequisites.
        QVERIFY(writeBytes(base + "/KX1/update/update_1/lib/Comms.mpy", module("V2.0.1")));
        QVERIFY(writeBytes(base + "/KX1/update/update_1/lib/._Comms.mpy", "resource fork"));
        QVERIFY(writeBytes(base + "/KX1/update/update_1/Release Notes.txt", "<b>Notes</b> for 2.0.1"));
        QVERIFY(writeBytes(base + "/KX1/update/update_2/lib/Comms.mpy", module("V2.0.2")));
        QSignalSpy status(manager.get(), &KX1Manager::StatusMsg);
        closer.seen.clear();
        QString notes;
        closer.beforeClose = [&](QDialog *dialog) {
            if (auto *area = dialog->findChild<QTextEdit *>())
                notes = area->toPlainText();
        };
        manager->KX1Update();
        QCOMPARE(closer.seen.size(), 2);
        QCOMPARE(notes, QStringLiteral("<b>Notes</b> for 2.0.1"));
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.first().first().toString(), QStringLiteral("[KX1] Firmware Update Starting: 1 files to transfer."));
        QCOMPARE(manager->pendingUpdateFolders(), (QStringList{base + "/KX1/update/update_2"}));
    }

    void prerequisites_data()
    {
        QTest::addColumn<QByteArray>("prereqs");
        QTest::addColumn<bool>("sent");
        QTest::newRow("exact match") << QByteArray("{\"Comms.mpy\": \"2.0.1\"}") << true;
        QTest::newRow("device newer") << QByteArray("{\"Comms.mpy\": \"2.0.0\"}") << false;
        QTest::newRow("2.0.1 vs 2.0.10") << QByteArray("{\"Comms.mpy\": \"2.0.10\"}") << false;
        QTest::newRow("unknown file") << QByteArray("{\"Other.mpy\": \"1.0.0\"}") << false;
        QTest::newRow("unparsable") << QByteArray("{\"Comms.mpy\": ") << false;
        QTest::newRow("not an object") << QByteArray("[1, 2]") << false;
        QTest::newRow("empty object") << QByteArray("{}") << true;
    }
    void prerequisites()
    {
        QFETCH(QByteArray, prereqs);
        QFETCH(bool, sent);
        const QString folder = downloads();
        if (folder.isEmpty())
            QSKIP("not run outside the test sandbox");
        QDir(folder).removeRecursively();
        const QString base = fallbackConfig();
        QVERIFY(writeBytes(base + "/KX1/update/update_1/lib/Comms.mpy", module("V2.0.2")));
        QVERIFY(writeBytes(base + "/KX1/update/update_1/prereqs.json", prereqs));
        QVERIFY(writeBytes(base + "/KX1/update/update_2/lib/Comms.mpy", module("V2.0.3")));
        ModalCloser closer;
        manager->KX1Response({QStringLiteral("version\n"), QStringLiteral("KX1 Version: V1.2.3"),
                              QStringLiteral("StatusScreen Version: V1.0.0"), QStringLiteral("Comms Version: V2.0.1"),
                              QStringLiteral("startUp Version: V1.0.1")});
        closer.seen.clear();
        QSignalSpy status(manager.get(), &KX1Manager::StatusMsg);
        manager->KX1Update();
        QCOMPARE(status.count(), sent ? 1 : 0);
        QCOMPARE(closer.seen.size(), sent ? 1 : 2);
        if (!sent) {
            QCOMPARE(closer.seen.at(1).title, QStringLiteral("Does not meet Prerequisites"));
            QVERIFY(manager->pendingUpdateFolders().isEmpty());
        }
    }
};

QTEST_MAIN(TestKX1Firmware)
#include "tst_kx1_firmware.moc"
