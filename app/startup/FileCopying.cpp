/*
 * Copies single files and whole folder trees, deciding by modification time what needs replacing.
 * A finished copy takes over its source's time, and the tree copy relies on that later to
 * recognise files that are up to date. Failures come back as false plus a readable text, if the
 * caller supplied a place for it. A tree copy ends at its first failure and leaves what it has
 * already copied in place.
 */
#include "startup/FileCopying.h"

#include <docshelf/PlainFile.h>
#include <docshelf/PlainSaveFile.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace FileCopying {

namespace {

// Always returns false, so callers can store the text and leave in one statement; a null pointer
// means the text is not wanted.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

QString cannotCopy(const QString &sourcePath, const QString &targetPath, const QString &reason)
{
    return QObject::tr("Cannot copy %1 to %2: %3").arg(sourcePath, targetPath, reason);
}

} // namespace

bool copyFileReplacing(const QString &sourcePath, const QString &targetPath, QString *error)
{
    QFile source;
    const PlainFile::Opened opened = PlainFile::open(source, sourcePath);
    if (!opened.ok())
        return fail(error, cannotCopy(sourcePath, targetPath, opened.reason));
    PlainSaveFile target(targetPath);
    if (!target.open(QIODevice::WriteOnly))
        return fail(error, cannotCopy(sourcePath, targetPath, target.errorString()));
    QByteArray chunk;
    while (!source.atEnd()) {
        // Reading at most 1 MiB at a time bounds the memory used: a 2.5 MiB file takes three
        // passes. An empty source skips the loop and still yields an empty target.
        chunk = source.read(1 << 20);
        // An empty chunk alone does not prove a failure, so the error state is checked too.
        if (chunk.isEmpty() && source.error() != QFileDevice::NoError) {
            const QString reason = source.errorString();
            target.cancelWriting();
            return fail(error, cannotCopy(sourcePath, targetPath, reason));
        }
        if (target.write(chunk) != chunk.size()) {
            // The reason is fetched before cancelling, so it describes the failed write whatever
            // cancelling does to the error state.
            const QString reason = target.errorString();
            target.cancelWriting();
            return fail(error, cannotCopy(sourcePath, targetPath, reason));
        }
    }
    // The time goes on the temporary file once every byte is written, so it
    // holds even when the replaced file (whose permissions the temporary file
    // takes over) was read-only.
    if (!target.flush()) {
        const QString reason = target.errorString();
        target.cancelWriting();
        return fail(error, cannotCopy(sourcePath, targetPath, reason));
    }
    // Without this the copy would carry the time of copying, and an update built before that
    // moment would look older and be skipped.
    target.setFileTime(QFileInfo(sourcePath).lastModified(), QFileDevice::FileModificationTime);
    if (!target.flush() || !target.commit())
        return fail(error, cannotCopy(sourcePath, targetPath, target.errorString()));
    // The "user" bits describe what the running user may do (everything, for
    // root), not the file's mode; setting them would add write permission.
    const QFileDevice::Permissions userBits = QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    // Done after the commit, because it addresses the file by its final path.
    QFile::setPermissions(targetPath, QFile::permissions(sourcePath) & ~userBits);
    return true;
}

bool isStrictlyNewer(const QFileInfo &source, const QFileInfo &target)
{
    // Equal times give false, so an unchanged file is not copied again.
    return source.lastModified() > target.lastModified();
}

bool makeFolder(const QString &path, QString *error)
{
    const QFileInfo info(path);
    if (info.isDir())
        return true;
    if (info.exists())
        return fail(error, QObject::tr("Cannot create folder %1: a file of that name is in the way").arg(path));
    // mkpath reports only true or false, so errno supplies the reason. Clearing it first keeps a
    // leftover value from an earlier call out of the message; if it is still 0, the general text
    // is used.
    errno = 0;
    if (QDir().mkpath(path))
        return true;
    const int code = errno;
    return fail(error, QObject::tr("Cannot create folder %1: %2")
                           .arg(path, code ? qt_error_string(code) : QObject::tr("the system refused")));
}

bool copyTreeIfNewer(const QString &sourcePath, const QString &targetPath, const QStringList &excludedNames,
                     CopyReport *report, HiddenEntries hidden)
{
    QString *error = report ? &report->error : nullptr;
    if (!makeFolder(targetPath, error))
        return false;

    const QDir source(sourcePath);
    QDir::Filters filters = QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot;
    if (hidden == HiddenEntries::Copy)
        filters |= QDir::Hidden;
    // A source folder that does not exist gives an empty list, so the result is an empty target
    // folder and success.
    const QFileInfoList entries = source.entryInfoList(filters);
    for (const QFileInfo &entry : entries) {
        if (excludedNames.contains(entry.fileName(), Qt::CaseInsensitive))
            continue;
        const QString targetEntry = targetPath + QLatin1Char('/') + entry.fileName();
        if (entry.isDir()) {
            // The empty list limits exclusions to the top level, while the shared report adds up
            // the counts of the whole tree.
            if (!copyTreeIfNewer(entry.absoluteFilePath(), targetEntry, {}, report, hidden))
                return false;
            continue;
        }
        const QFileInfo existing(targetEntry);
        if (existing.exists() && !isStrictlyNewer(entry, existing)) {
            qDebug().noquote().nospace() << "Skipping file copy of " << entry.fileName()
                     << " because copy the same or older than existing file.";
            if (report)
                ++report->upToDate;
            continue;
        }
        if (!copyFileReplacing(entry.absoluteFilePath(), targetEntry, error))
            return false;
        if (report)
            ++report->copied;
    }
    return true;
}

} // namespace FileCopying
