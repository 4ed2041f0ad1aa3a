#include "startup/FileCopying.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace FileCopying {

bool copyFileReplacing(const QString &sourcePath, const QString &targetPath)
{
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    QSaveFile target(targetPath);
    if (!target.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk;
    while (!source.atEnd()) {
        chunk = source.read(1 << 20);
        if (chunk.isEmpty() && source.error() != QFileDevice::NoError) {
            target.cancelWriting();
            return false;
        }
        if (target.write(chunk) != chunk.size()) {
            target.cancelWriting();
            return false;
        }
    }
    // The time goes on the temporary file once every byte is written, so it
    // holds even when the replaced file (whose permissions the temporary file
    // takes over) was read-only.
    if (!target.flush()) {
        target.cancelWriting();
        return false;
    }
    target.setFileTime(QFileInfo(sourcePath).lastModified(), QFileDevice::FileModificationTime);
    if (!target.commit())
        return false;
    // The "user" bits describe what the running user may do (everything, for
    // root), not the file's mode; setting them would add write permission.
    const QFileDevice::Permissions userBits = QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    QFile::setPermissions(targetPath, source.permissions() & ~userBits);
    return true;
}

bool isStrictlyNewer(const QFileInfo &source, const QFileInfo &target)
{
    return source.lastModified() > target.lastModified();
}

bool copyTreeIfNewer(const QString &sourcePath, const QString &targetPath, const QStringList &excludedNames)
{
    QDir target(targetPath);
    if (!target.exists() && !QDir().mkpath(targetPath))
        return false;

    const QDir source(sourcePath);
    const QFileInfoList entries = source.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (excludedNames.contains(entry.fileName(), Qt::CaseInsensitive))
            continue;
        const QString targetEntry = targetPath + QLatin1Char('/') + entry.fileName();
        if (entry.isDir()) {
            if (!copyTreeIfNewer(entry.absoluteFilePath(), targetEntry))
                return false;
            continue;
        }
        const QFileInfo existing(targetEntry);
        if (existing.exists() && !isStrictlyNewer(entry, existing)) {
            qDebug().noquote().nospace() << "Skipping file copy of " << entry.fileName()
                     << " because copy the same or older than existing file.";
            continue;
        }
        if (!copyFileReplacing(entry.absoluteFilePath(), targetEntry))
            return false;
    }
    return true;
}

} // namespace FileCopying
