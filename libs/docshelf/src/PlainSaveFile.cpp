/*
 * Writes a new file under a hidden name beside the target and puts it in the target's place with
 * one rename. open() checks the target and creates the part file, writeData() sends bytes straight
 * to its descriptor, and commit() syncs, closes and renames. Until then the target is untouched;
 * cancelWriting(), close() and the destructor go through discard(), which deletes the part file.
 * An m_fd of -1 means nothing is open for writing, and an empty m_partPath means there is nothing
 * to delete. Callers must finish with commit(), since merely closing throws the data away.
 */
#include "docshelf/PlainSaveFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Not tr(): inside the members that name is QObject's.
QString translated(const char *text)
{
    return QCoreApplication::translate("PlainSaveFile", text);
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool isOutOfRoom(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

// A hidden name beside `path` that no other writer uses.
QString partNameFor(const QString &path)
{
    const QFileInfo target(path);
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString random;
    // sizeof counts the closing null, so the bound is 62 and the index runs from 0 to 61.
    for (int i = 0; i < 8; ++i)
        random += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof(letters) - 1))]);
    // The part file sits in the target's own folder because rename() works only within one file
    // system. For /data/a.txt the name looks like /data/.a.txt.Xb3kQ9aZ.part.
    return target.absolutePath() + QStringLiteral("/.") + target.fileName() + QLatin1Char('.') + random
           + QStringLiteral(".part");
}

} // namespace

PlainSaveFile::PlainSaveFile(const QString &path, QObject *parent)
    : QIODevice(parent)
    , m_path(path)
{
}

PlainSaveFile::~PlainSaveFile()
{
    discard();
}

bool PlainSaveFile::open(OpenMode mode)
{
    if (isOpen()) {
        fail(QFileDevice::OpenError, translated("the file is already open"));
        return false;
    }
    // Clears the outcome of an earlier use; otherwise fail() would keep the old error.
    m_writeFailed = false;
    m_error = QFileDevice::NoError;
    setErrorString(QString());
    // Reading, appending and ExistingOnly depend on the file already there, while the data here
    // goes to a new, empty one.
    if (!(mode & WriteOnly) || (mode & (ReadOnly | Append | ExistingOnly))) {
        fail(QFileDevice::OpenError, translated("the file can only be written whole"));
        return false;
    }
    if (m_path.isEmpty() || QFileInfo(m_path).fileName().isEmpty()) {
        fail(QFileDevice::OpenError, translated("no file name was given"));
        return false;
    }
    // A plain file keeps its permissions; a link's target is no concern of
    // the name's new file.
    const QByteArray target = QFile::encodeName(m_path);
    struct stat existing;
    const bool exists = ::lstat(target.constData(), &existing) == 0;
    const bool plainBefore = exists && S_ISREG(existing.st_mode);
    // A folder is never replaced, nor a file its owner made read-only.
    if (exists && S_ISDIR(existing.st_mode)) {
        fail(QFileDevice::OpenError, translated("the name is that of a directory"));
        return false;
    }
    // rename() asks for write permission on the folder, not on the file, so the file's own
    // protection has to be checked here.
    if (plainBefore && ::access(target.constData(), W_OK) != 0) {
        fail(QFileDevice::OpenError, translated("the file is not writable"));
        return false;
    }
    if (mode & NewOnly) {
        // Errors other than ENOENT refuse too, since they do not prove the name free. lstat() also
        // counts a dangling link as existing.
        if (::lstat(target.constData(), &existing) == 0 || errno != ENOENT) {
            fail(QFileDevice::OpenError, translated("the file already exists"));
            return false;
        }
    }

    int lastError = 0;
    // A collision or an interrupted call leads to another attempt with a fresh name. Other errors,
    // such as a missing folder, would not go away with a new name, so they end the loop.
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        m_partPath = partNameFor(m_path);
        // A new name of our own, never an existing one, never through a link.
        m_fd = ::open(QFile::encodeName(m_partPath).constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        lastError = errno;
        if (m_fd < 0 && lastError != EEXIST && lastError != EINTR)
            break;
    }
    if (m_fd < 0) {
        m_partPath.clear();
        fail(isOutOfRoom(lastError) ? QFileDevice::ResourceError : QFileDevice::OpenError, systemText(lastError));
        return false;
    }
    // The umask cuts the 0666 given at creation but not fchmod(), so an old file with mode 0640
    // gives a new one with 0640. The set-ID and sticky bits are not carried over.
    if (plainBefore)
        ::fchmod(m_fd, existing.st_mode & 0777);
    // Unbuffered keeps QIODevice from holding data back, so a failure shows in the write call
    // itself and nothing is pending at commit().
    QIODevice::open((mode & (WriteOnly | Text)) | Unbuffered);
    return true;
}

qint64 PlainSaveFile::readData(char *, qint64)
{
    return -1;
}

// Writes the full size or fails: short counts continue the loop and interrupted calls are
// repeated. After a failure m_writeFailed stays set, so later writes are refused and commit()
// cannot publish a file with a gap.
qint64 PlainSaveFile::writeData(const char *data, qint64 size)
{
    if (m_fd < 0 || m_writeFailed)
        return -1;
    qint64 written = 0;
    while (written < size) {
        const ssize_t count = ::write(m_fd, data + written, size_t(size - written));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            fail(isOutOfRoom(error) ? QFileDevice::ResourceError : QFileDevice::WriteError, systemText(error));
            m_writeFailed = true;
            return -1;
        }
        if (count == 0) {
            fail(QFileDevice::WriteError, translated("nothing could be written"));
            m_writeFailed = true;
            return -1;
        }
        written += count;
    }
    return written;
}

// Gives the current length of the part file, not of the target, and 0 when nothing is open.
qint64 PlainSaveFile::size() const
{
    struct stat status;
    if (m_fd < 0 || ::fstat(m_fd, &status) != 0)
        return 0;
    return qint64(status.st_size);
}

bool PlainSaveFile::seek(qint64 pos)
{
    if (m_fd < 0 || pos < 0)
        return false;
    if (::lseek(m_fd, off_t(pos), SEEK_SET) < 0) {
        fail(QFileDevice::PositionError, systemText(errno));
        return false;
    }
    // The base class follows only after the descriptor has moved, so that both hold the same
    // position.
    return QIODevice::seek(pos);
}

bool PlainSaveFile::setFileTime(const QDateTime &time, QFileDevice::FileTime which)
{
    if (m_fd < 0 || !time.isValid())
        return false;
    struct timespec times[2];
    // UTIME_OMIT leaves that time as it is. A later write would change the modification time
    // again, so set it after the last one.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_nsec = UTIME_OMIT;
    const qint64 ms = time.toMSecsSinceEpoch();
    struct timespec given;
    given.tv_sec = time_t(ms / 1000);
    given.tv_nsec = long(ms % 1000) * 1000000;
    // Times before 1970 give a negative remainder, but tv_nsec must lie between 0 and 999999999.
    // For -1500 ms, -1 s and -500000000 ns become -2 s and 500000000 ns.
    if (given.tv_nsec < 0) {
        given.tv_sec -= 1;
        given.tv_nsec += 1000000000;
    }
    switch (which) {
    case QFileDevice::FileAccessTime:
        times[0] = given;
        break;
    case QFileDevice::FileModificationTime:
        times[1] = given;
        break;
    default:
        return false;
    }
    if (::futimens(m_fd, times) != 0) {
        fail(QFileDevice::UnspecifiedError, systemText(errno));
        return false;
    }
    return true;
}

// Returns true only once the target name holds the new file; the failure paths with an open
// descriptor delete the part file. An fsync() that gives EINVAL or EROFS, as on files that cannot
// be synced, does not stop the commit.
bool PlainSaveFile::commit()
{
    if (m_fd < 0) {
        // After a failed open() the reason is already set and is kept.
        if (m_error == QFileDevice::NoError)
            fail(QFileDevice::OpenError, translated("the file is not open"));
        return false;
    }
    if (m_writeFailed) {
        discard();
        return false;
    }
    // On the disk before it takes the name: a crash just after leaves the
    // old file or the whole new one, never an empty one.
    if (::fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS) {
        const int error = errno;
        fail(isOutOfRoom(error) ? QFileDevice::ResourceError : QFileDevice::WriteError, systemText(error));
        discard();
        return false;
    }
    // Given up before close(), so that discard() cannot close the same number again after a
    // failure.
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0 && errno != EINTR) {
        const int error = errno;
        fail(isOutOfRoom(error) ? QFileDevice::ResourceError : QFileDevice::WriteError, systemText(error));
        discard();
        return false;
    }
    // Called on the base class, because this class's own close() would delete the part file before
    // the rename.
    QIODevice::close();
    // rename() replaces the name itself, whatever it was: a link there is
    // gone, the file it led to untouched.
    if (std::rename(QFile::encodeName(m_partPath).constData(), QFile::encodeName(m_path).constData()) != 0) {
        const int error = errno;
        fail(QFileDevice::RenameError, systemText(error));
        discard();
        return false;
    }
    // The name has moved to the target; forgetting it leaves the destructor nothing to unlink.
    m_partPath.clear();
    return true;
}

void PlainSaveFile::cancelWriting()
{
    discard();
}

void PlainSaveFile::close()
{
    discard();
}

// May run repeatedly: the members are emptied as they are used, so a second call, or one after a
// successful commit, does nothing.
void PlainSaveFile::discard()
{
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    if (!m_partPath.isEmpty())
        ::unlink(QFile::encodeName(std::exchange(m_partPath, QString())).constData());
    if (isOpen())
        QIODevice::close();
}

// A rename error overrides an earlier one because the rename is reached only after writing,
// syncing and closing went well; an older error, such as a failed seek, is not what stopped the
// commit.
void PlainSaveFile::fail(QFileDevice::FileError error, const QString &reason)
{
    // The first reason is the one that tells what went wrong.
    if (m_error != QFileDevice::NoError && error != QFileDevice::RenameError)
        return;
    m_error = error;
    setErrorString(reason);
}
