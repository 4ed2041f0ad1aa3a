// Reading only regular files, bounded; writing a chosen name as a plain file
// of its folder, never through a link.
#include <docshelf/FileWriting.h>
#include <docshelf/PlainFile.h>
#include <docshelf/PlainSaveFile.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Returns no bytes for a file that cannot be opened, so a comparison with non-empty bytes also
// proves that the file is there and readable.
QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Uses lstat, which looks at the name itself: a link to a regular file gives false here, where
// stat would follow it and give true.
bool isPlainFile(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

// Runs `read` on a thread of its own. A read that has not ended after a few
// seconds is waiting on a FIFO: a writer is let in and out so that it ends,
// and the test fails.
template <typename Read>
void endsWithoutWaiting(const QString &fifo, Read read)
{
    // Atomic because the reader thread sets it while this thread polls it.
    std::atomic<bool> done = false;
    std::thread reader([&] {
        read();
        done = true;
    });
    QElapsedTimer waited;
    waited.start();
    while (!done && waited.elapsed() < 3000)
        QThread::msleep(10);
    // The result is noted before a writer is let in. Otherwise a read that ended only through that
    // help could pass as one that ended by itself.
    const bool ended = done;
    if (!ended) {
        // With O_NONBLOCK the open fails at once if nobody has the FIFO open for reading, so this
        // thread cannot get stuck in turn. If a reader is waiting, the open lets it through, and
        // the close then gives it end of file.
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    }
    // The join comes before the check because a failed check returns from the function, and
    // destroying a std::thread that is still joinable terminates the program.
    reader.join();
    QVERIFY2(ended, "the read waited for a writer of the FIFO");
}

} // namespace

class TestPlainFiles : public QObject
{
    Q_OBJECT

private slots:
    void readsOnlyRegularFiles_data();
    void readsOnlyRegularFiles();
    void readOfAFifoDoesNotWait();
    void openedFileIsTheCheckedOne();
    void readIsBounded_data();
    void readIsBounded();

    void writeReplacesTheNameItself_data();
    void writeReplacesTheNameItself();
    void unfinishedWriteLeavesTheNameAsItWas();
    void headerFilledInAtTheEnd();
    void plainFileKeepsItsPermissions();
};

// Links are expected to give the same answer as their target, so a dangling one counts as missing
// rather than as not regular. The enum is carried as an int, and the test converts its results in
// the same way.
void TestPlainFiles::readsOnlyRegularFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("problem");
    QTest::newRow("a regular file") << "file" << int(PlainFile::Problem::None);
    QTest::newRow("a link to a regular file") << "link to file" << int(PlainFile::Problem::None);
    QTest::newRow("a FIFO") << "fifo" << int(PlainFile::Problem::NotRegular);
    QTest::newRow("a link to a FIFO") << "link to fifo" << int(PlainFile::Problem::NotRegular);
    QTest::newRow("a device that never ends") << "/dev/zero" << int(PlainFile::Problem::NotRegular);
    QTest::newRow("a link to a device") << "link to /dev/zero" << int(PlainFile::Problem::NotRegular);
    QTest::newRow("a folder") << "folder" << int(PlainFile::Problem::NotRegular);
    QTest::newRow("a socket") << "socket" << int(PlainFile::Problem::NotRegular);
    QTest::newRow("nothing") << "missing" << int(PlainFile::Problem::Missing);
    QTest::newRow("a dangling link") << "dangling link" << int(PlainFile::Problem::Missing);
}

// Whatever is under the name, the read ends at once, with the bytes of a
// regular file or a refusal that says what the name is.
void TestPlainFiles::readsOnlyRegularFiles()
{
    QFETCH(QString, kind);
    QFETCH(int, problem);
    QTemporaryDir dir;
    const QString file = dir.filePath("picture.png");
    QVERIFY(writeBytes(file, "the content"));
    // The FIFO is made for every row, since endsWithoutWaiting needs one to open; only the two
    // FIFO rows read through it.
    const QString fifo = dir.filePath("fifo.png");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The "missing" row matches none of the branches below, so this name stays unused.
    QString path = dir.filePath("named.png");
    if (kind == "file")
        path = file;
    else if (kind == "fifo")
        path = fifo;
    else if (kind == "/dev/zero")
        path = kind;
    else if (kind == "folder")
        QVERIFY(QDir().mkpath(path));
    else if (kind == "link to file")
        QVERIFY(QFile::link(file, path));
    else if (kind == "link to fifo")
        QVERIFY(QFile::link(fifo, path));
    else if (kind == "link to /dev/zero")
        QVERIFY(QFile::link("/dev/zero", path));
    else if (kind == "dangling link")
        QVERIFY(QFile::link(dir.filePath("gone.png"), path));
    else if (kind == "socket") {
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(listener >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        // Strictly smaller, so that at least one zero byte of the cleared structure is left after
        // the name to end it.
        QVERIFY(size_t(name.size()) < sizeof(address.sun_path));
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        // bind creates the socket's entry in the folder, and closing the descriptor does not
        // remove it, so the name remains for the read.
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        ::close(listener);
    }

    PlainFile::Content content;
    // The limit of 1 MiB is far above the 11 bytes of content, so size is not what decides any of
    // these rows.
    endsWithoutWaiting(fifo, [&] { content = PlainFile::read(path, 1 << 20); });
    QCOMPARE(int(content.problem), problem);
    if (content.ok()) {
        QCOMPARE(content.bytes, QByteArray("the content"));
        QVERIFY(content.error.isEmpty());
        return;
    }
    QVERIFY(content.bytes.isEmpty());
    // The error names the path in the platform's notation, while the reason must leave it out. A
    // change to either text has to keep that split.
    QVERIFY2(content.error.contains(QDir::toNativeSeparators(path)), qPrintable(content.error));
    QVERIFY(!content.reason.isEmpty());
    QVERIFY(!content.reason.contains(path));
    if (problem == int(PlainFile::Problem::NotRegular))
        QVERIFY2(content.error.endsWith("is not a regular file"), qPrintable(content.error));

    // An open for a reader of its own says the same.
    QFile opened;
    PlainFile::Opened result;
    // Opening is tested under the same guard, because opening a FIFO for reading can block before
    // a single byte is asked for.
    endsWithoutWaiting(fifo, [&] { result = PlainFile::open(opened, path); });
    QCOMPARE(int(result.problem), problem);
    QVERIFY(!opened.isOpen());
}

// A FIFO that gets a writer only long after the read began: the read has
// been refused by then.
void TestPlainFiles::readOfAFifoDoesNotWait()
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("record.files");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QElapsedTimer timer;
    timer.start();
    PlainFile::Content content;
    endsWithoutWaiting(fifo, [&] { content = PlainFile::read(fifo, 1 << 20); });
    // One second is stricter than the three that the helper allows, so a read that is merely slow
    // to refuse fails here too. The helper polls every 10 ms and adds little to the time.
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(content.problem, PlainFile::Problem::NotRegular);
}

// The file read is the one opened and checked: renaming another file to the
// name afterwards changes nothing of what is read.
void TestPlainFiles::openedFileIsTheCheckedOne()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("project.tnt");
    QVERIFY(writeBytes(path, "first"));
    QFile file;
    QVERIFY(PlainFile::open(file, path).ok());
    QVERIFY(writeBytes(dir.filePath("other"), "second, longer"));
    // The system call replaces an existing name in one step; QFile::rename refuses when the target
    // exists.
    QVERIFY(::rename(QFile::encodeName(dir.filePath("other")).constData(), QFile::encodeName(path).constData()) == 0);
    // The open descriptor still refers to the first file, though the name now leads to the second.
    // Code that opened the path again after its check would return "second, longer".
    QCOMPARE(file.readAll(), QByteArray("first"));

    // Text mode is taken as asked.
    QVERIFY(writeBytes(path, "a\r\nb\n"));
    // The same QFile is passed while it is still open from above, so PlainFile::open must cope
    // with that and switch it to the new contents.
    QVERIFY(PlainFile::open(file, path, QIODevice::ReadOnly | QIODevice::Text).ok());
    // Text mode turns the \r\n at the end of the first line into \n; without the flag the line
    // would read "a\r\n".
    QCOMPARE(file.readLine(), QByteArray("a\n"));
}

void TestPlainFiles::readIsBounded_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<bool>("read");
    QTest::newRow("empty") << qint64(0) << qint64(10) << true;
    // The limit is inclusive: 3 << 20 is 3145728 bytes, and a file of exactly that size is still
    // read.
    QTest::newRow("at the limit") << qint64(3 << 20) << qint64(3 << 20) << true;
    // The inner parentheses matter, as + binds tighter than <<. Without them the shift would be by
    // 21 and the size 6 MiB instead of 3145729 bytes.
    QTest::newRow("one byte over") << qint64((3 << 20) + 1) << qint64(3 << 20) << false;
    // Sparse: takes no room, and is refused by its size before any read.
    QTest::newRow("far over") << (qint64(8) << 30) << qint64(1 << 20) << false;
}

void TestPlainFiles::readIsBounded()
{
    QFETCH(qint64, size);
    QFETCH(qint64, limit);
    QFETCH(bool, read);
    QTemporaryDir dir;
    const QString path = dir.filePath("big.json");
    {
        // Setting the length writes no data, which keeps even the 8 GiB row quick. The enclosing
        // block closes the file before it is read.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(size));
    }
    const PlainFile::Content content = PlainFile::read(path, limit);
    QCOMPARE(content.ok(), read);
    if (read) {
        QCOMPARE(content.bytes.size(), size);
        return;
    }
    QCOMPARE(content.problem, PlainFile::Problem::TooLarge);
    QVERIFY(content.bytes.isEmpty());
    // The message must show the limit as sizeText words it, so the two have to change together.
    QVERIFY2(content.error.contains(PlainFile::sizeText(limit)), qPrintable(content.error));
}

void TestPlainFiles::writeReplacesTheNameItself_data()
{
    QTest::addColumn<QString>("before");
    QTest::newRow("nothing") << "nothing";
    QTest::newRow("a plain file") << "file";
    QTest::newRow("a link to the user's file elsewhere") << "link";
    QTest::newRow("a link to a link to the user's file") << "link to link";
    QTest::newRow("a dangling link") << "dangling";
    QTest::newRow("a hard link to the user's file") << "hard link";
    QTest::newRow("a FIFO") << "fifo";
}

// Whatever held the name, afterwards it is a plain file with the new bytes,
// and the user's file elsewhere is byte for byte what it was.
void TestPlainFiles::writeReplacesTheNameItself()
{
    QFETCH(QString, before);
    // The user's file lives in a second folder, so that the listing of the first one can be
    // compared exactly at the end.
    QTemporaryDir folder;
    QTemporaryDir elsewhere;
    const QString users = elsewhere.filePath("thesis.txt");
    const QByteArray usersBytes = "the user's own work\n";
    QVERIFY(writeBytes(users, usersBytes));
    const QString name = folder.filePath(".Cat.flat.files");
    if (before == "file")
        QVERIFY(writeBytes(name, "old record"));
    else if (before == "link")
        QVERIFY(QFile::link(users, name));
    else if (before == "link to link") {
        // The middle link stands beside the user's file, so following just one step would already
        // lead out of the folder being written.
        QVERIFY(QFile::link(users, elsewhere.filePath("hop")));
        QVERIFY(QFile::link(elsewhere.filePath("hop"), name));
    } else if (before == "dangling")
        QVERIFY(QFile::link(elsewhere.filePath("not yet"), name));
    else if (before == "hard link")
        QCOMPARE(::link(QFile::encodeName(users).constData(), QFile::encodeName(name).constData()), 0);
    else if (before == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(name).constData(), 0600), 0);

    const FileWriting::Result written = FileWriting::writeAtomically(name, "{\"version\": 2}\n");
    QVERIFY2(written.ok, qPrintable(written.reason));
    // This rules out a link that merely leads to the right bytes, which the content check on the
    // next line would accept.
    QVERIFY(isPlainFile(name));
    QCOMPARE(bytesOf(name), QByteArray("{\"version\": 2}\n"));
    // This matters most in the hard link row: both names share one file there, so writing in place
    // would change the user's bytes, while replacing the name leaves them alone.
    QCOMPARE(bytesOf(users), usersBytes);
    // Writing through the dangling link would have created its target.
    QVERIFY(!QFileInfo::exists(elsewhere.filePath("not yet")));
    // Nothing else is left in the folder.
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{".Cat.flat.files"});
}

// Until the commit the name holds what it held; a write given up or never
// committed leaves no file of its own behind.
void TestPlainFiles::unfinishedWriteLeavesTheNameAsItWas()
{
    QTemporaryDir folder;
    const QString name = folder.filePath("proj.tntt");
    QVERIFY(writeBytes(name, "saved history"));
    // The Hidden and System flags make the listing include dot files, broken links and special
    // files, so a leftover is seen whatever its name or kind.
    const auto entries = [&] {
        return QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    {
        PlainSaveFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("half of a new"), qint64(13));
        QCOMPARE(bytesOf(name), QByteArray("saved history"));
        // The second entry is the unfinished write, kept in the same folder until it is committed
        // or dropped.
        QCOMPARE(entries().size(), 2);
        file.cancelWriting();
        // Once cancelled, the write cannot be committed any more, and commit must say so instead
        // of reporting success.
        QVERIFY(!file.commit());
    }
    QCOMPARE(entries(), QStringList{"proj.tntt"});
    {
        // No commit and no cancel here: the destructor alone has to clean up at the end of the
        // block.
        PlainSaveFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("dropped with the object");
    }
    QCOMPARE(entries(), QStringList{"proj.tntt"});
    QCOMPARE(bytesOf(name), QByteArray("saved history"));

    // A folder under the name is not replaced; the failure says why.
    const QString folderName = folder.filePath("model.stl");
    QVERIFY(QDir().mkpath(folderName + "/inside"));
    PlainSaveFile file(folderName);
    QVERIFY(!file.open(QIODevice::WriteOnly));
    // The folder is refused at open, before any data is written, and the later commit must fail
    // without touching what the folder contains.
    QCOMPARE(file.error(), QFileDevice::OpenError);
    QVERIFY2(file.errorString().contains("directory"), qPrintable(file.errorString()));
    QVERIFY(!file.commit());
    QVERIFY(QFileInfo(folderName + "/inside").isDir());
    // The extra parentheses keep the comma in the braces from splitting the macro's arguments. The
    // order is that of QDir's default sorting by name.
    QCOMPARE(entries(), (QStringList{"model.stl", "proj.tntt"}));

    // Only whole writes.
    PlainSaveFile appending(name);
    QVERIFY(!appending.open(QIODevice::WriteOnly | QIODevice::Append));
    QVERIFY(!appending.open(QIODevice::ReadWrite));
}

// A binary STL's count goes into its header once every triangle is written.
void TestPlainFiles::headerFilledInAtTheEnd()
{
    QTemporaryDir folder;
    const QString name = folder.filePath("Cat_Back_100x67.stl");
    PlainSaveFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.handle() >= 0);
    // A binary STL starts with 80 free bytes and a 4-byte triangle count, 84 in all. The count is
    // written as zero first and corrected later.
    QCOMPARE(file.write(QByteArray(84, '\0')), qint64(84));
    QCOMPARE(file.write(QByteArray(100, 't')), qint64(100));
    // 84 + 100 = 184, so the size must already include what has been written but not committed.
    QCOMPARE(file.size(), qint64(184));
    QVERIFY(file.seek(80));
    // The count is the number 2 with its lowest byte first, which fits the 100 bytes above at 50
    // per triangle. The explicit length keeps the zero bytes.
    QCOMPARE(file.write("\x02\0\0\0", 4), qint64(4));
    // Without going back to the end, the next write would continue at offset 84 and overwrite the
    // first triangle.
    QVERIFY(file.seek(184));
    QCOMPARE(file.write("end"), qint64(3));
    QVERIFY(file.flush());
    QVERIFY(file.commit());
    const QByteArray bytes = bytesOf(name);
    // 184 + 3 = 187: filling in the count replaced 4 bytes and added none.
    QCOMPARE(bytes.size(), 187);
    QCOMPARE(bytes.mid(80, 4), QByteArray("\x02\0\0\0", 4));
    QCOMPARE(bytes.right(3), QByteArray("end"));
}

void TestPlainFiles::plainFileKeepsItsPermissions()
{
    QTemporaryDir folder;
    const QString name = folder.filePath("personal_library.json");
    QVERIFY(writeBytes(name, "{}"));
    // 0640 differs from the 0644 that a new file gets under the common umask of 022, so
    // permissions that were reset instead of kept would show.
    QCOMPARE(::chmod(QFile::encodeName(name).constData(), 0640), 0);
    QVERIFY(FileWriting::writeAtomically(name, "{ }").ok);
    struct stat status;
    QCOMPARE(::stat(QFile::encodeName(name).constData(), &status), 0);
    // The mask removes the file type bits that st_mode also carries.
    QCOMPARE(int(status.st_mode & 0777), 0640);

    // A new file gets the usual permissions, less the umask.
    const mode_t mask = ::umask(022);
    const QString fresh = folder.filePath("fresh.json");
    QVERIFY(FileWriting::writeAtomically(fresh, "{}").ok);
    ::umask(mask);
    QCOMPARE(::stat(QFile::encodeName(fresh).constData(), &status), 0);
    QCOMPARE(int(status.st_mode & 0777), 0644);
}

QTEST_GUILESS_MAIN(TestPlainFiles)
#include "tst_plainfiles.moc"
