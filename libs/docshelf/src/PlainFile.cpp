/*
 * Opens and reads regular files and Qt resources while refusing directories, devices and FIFOs,
 * and reports a refusal as a problem code with a full message and a short reason. open() checks
 * the name first and then the opened descriptor, because the name may point elsewhere by then, and
 * hands the descriptor to the caller's QFile. read() builds on open() and adds a size limit that
 * holds even if the file grows meanwhile. Success is a result with no problem set.
 */
#include "docshelf/PlainFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PlainFile {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("PlainFile", text);
}

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

bool isResource(const QString &path)
{
    // Resource names exist only inside Qt, so stat() and open() cannot see them; the callers
    // branch to QFile for these.
    return path.startsWith(QLatin1Char(':')) || path.startsWith(QLatin1String("qrc:"), Qt::CaseInsensitive);
}

Opened refusal(Problem problem, const QString &error, const QString &reason)
{
    Opened opened;
    opened.problem = problem;
    opened.error = error;
    opened.reason = reason;
    return opened;
}

Opened notRegular(const QString &path)
{
    return refusal(Problem::NotRegular, tr("%1 is not a regular file").arg(shown(path)),
                   tr("it is not a regular file"));
}

Opened systemRefusal(const QString &path, int error)
{
    const QString text = QString::fromLocal8Bit(std::strerror(error));
    // A missing file or a parent that is not a directory counts as Missing; other errors, such as
    // denied permission, count as Unreadable.
    const Problem problem = error == ENOENT || error == ENOTDIR ? Problem::Missing : Problem::Unreadable;
    // The two-argument arg() fills both places in one pass, so a path that itself contains "%2" is
    // left intact.
    return refusal(problem, tr("Cannot open %1: %2").arg(shown(path), text), text);
}

} // namespace

Opened open(QFile &file, const QString &path, QIODevice::OpenMode mode)
{
    if (file.isOpen())
        file.close();
    mode |= QIODevice::ReadOnly;
    if (isResource(path)) {
        file.setFileName(path);
        if (!file.open(mode))
            return refusal(Problem::Unreadable, tr("Cannot open %1: %2").arg(path, file.errorString()),
                           file.errorString());
        return {};
    }
    if (path.isEmpty())
        return refusal(Problem::Missing, tr("No file was named"), tr("no file was named"));
    // A failing stat() is not reported here: the open() below fails in turn and supplies the errno
    // for the message.
    const QByteArray name = QFile::encodeName(path);
    // What the name shows before it is opened: a device is never opened at
    // all (opening some has effects of its own).
    struct stat before;
    if (::stat(name.constData(), &before) == 0 && !S_ISREG(before.st_mode))
        return notRegular(path);
    int fd = -1;
    do {
        // Without waiting: a FIFO put under the name meanwhile opens at
        // once, and is then refused by what the descriptor shows.
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return systemRefusal(path, errno);
    struct stat opened;
    if (::fstat(fd, &opened) != 0) {
        // Saved first, because close() may overwrite errno.
        const int error = errno;
        ::close(fd);
        return systemRefusal(path, error);
    }
    if (!S_ISREG(opened.st_mode)) {
        ::close(fd);
        return notRegular(path);
    }
    // Reads of a regular file wait for the disk as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    // The flag was needed only for the opening. If the flags cannot be read, the descriptor stays
    // as it is.
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // AutoCloseHandle passes ownership on: from here the descriptor is closed with the QFile.
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refusal(Problem::Unreadable, tr("Cannot open %1: %2").arg(shown(path), file.errorString()),
                       file.errorString());
    }
    return {};
}

Content read(const QString &path, qint64 maxBytes)
{
    Content content;
    // Bytes read before a failure are dropped, so a refused result never carries partial content.
    const auto refuse = [&](Problem problem, const QString &error, const QString &reason) {
        content.bytes.clear();
        content.problem = problem;
        content.error = error;
        content.reason = reason;
        return content;
    };
    QFile file;
    const Opened opened = open(file, path);
    if (!opened.ok())
        return refuse(opened.problem, opened.error, opened.reason);
    const auto tooLarge = [&] {
        return refuse(Problem::TooLarge,
                      tr("%1 is larger than %2, more than is read of such a file")
                          .arg(shown(path), sizeText(maxBytes)),
                      tr("it is larger than %1, more than is read of such a file").arg(sizeText(maxBytes)));
    };
    // An early refusal that saves reading a file already known to be too large. The loop below
    // enforces the limit itself, since this size may be out of date.
    const qint64 size = file.size();
    if (size > maxBytes)
        return tooLarge();
    // The size may change while the file is read: read to its end, but never
    // past the limit.
    content.bytes.reserve(qsizetype(size));
    constexpr qint64 Chunk = 1 << 20;
    for (;;) {
        const qsizetype at = content.bytes.size();
        // Asks for up to one byte beyond the limit, which is how an oversized file shows itself:
        // with a limit of 10, an 11th byte makes the size 11 and the file is refused, while
        // exactly 10 bytes pass. The size is at most maxBytes here, so want is at least 1 and a
        // count of 0 can only mean the end.
        const qint64 want = std::min(Chunk, maxBytes + 1 - qint64(at));
        content.bytes.resize(at + qsizetype(want));
        const qint64 got = file.read(content.bytes.data() + at, want);
        if (got < 0)
            return refuse(Problem::Unreadable, tr("Cannot read %1: %2").arg(shown(path), file.errorString()),
                          file.errorString());
        // Cuts off the part of the buffer that a short read did not fill.
        content.bytes.resize(at + qsizetype(got));
        if (content.bytes.size() > maxBytes)
            return tooLarge();
        if (got == 0)
            break;
    }
    return content;
}

bool isRegular(const QString &path)
{
    if (isResource(path))
        return QFile::exists(path);
    struct stat status;
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

// Below 1 MB, sizes round up to whole KB, so 1 byte shows as 1 KB and 1536 bytes as 2 KB. Exact
// multiples and sizes from 100 MB show whole MB, rounded to the nearest; others get one decimal,
// so 1572864 bytes show as 1.5 MB.
QString sizeText(qint64 bytes)
{
    constexpr qint64 MB = 1 << 20;
    if (bytes < MB)
        return tr("%1 KB").arg((bytes + 1023) / 1024);
    if (bytes % MB == 0 || bytes >= 100 * MB)
        return tr("%1 MB").arg((bytes + MB / 2) / MB);
    return tr("%1 MB").arg(double(bytes) / double(MB), 0, 'f', 1);
}

} // namespace PlainFile
