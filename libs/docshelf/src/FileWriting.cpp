/*
 * Writes a whole byte array to a path through PlainSaveFile and turns a failure into a stage and a
 * readable reason. writeAtomically opens, writes and commits in that order; the target name
 * changes only in the commit, so a failure before it leaves the old file as it was. The
 * errorReason overloads prefer the device's own text and fall back on errorKind, which maps Qt's
 * error codes to translated phrases.
 */
#include <docshelf/FileWriting.h>

#include <docshelf/PlainSaveFile.h>

#include <QCoreApplication>
#include <QFileDevice>

namespace FileWriting {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("FileWriting", text);
}

QString errorKind(QFileDevice::FileError error)
{
    switch (error) {
    case QFileDevice::ReadError: return tr("read error");
    case QFileDevice::WriteError: return tr("write error");
    case QFileDevice::FatalError: return tr("fatal error");
    case QFileDevice::ResourceError: return tr("out of resources, possibly a full disk");
    case QFileDevice::OpenError: return tr("the file could not be opened");
    case QFileDevice::AbortError: return tr("the operation was aborted");
    case QFileDevice::TimeOutError: return tr("timed out");
    case QFileDevice::RemoveError: return tr("the file could not be removed");
    case QFileDevice::RenameError: return tr("the file could not be renamed");
    case QFileDevice::PositionError: return tr("the position could not be set");
    case QFileDevice::ResizeError: return tr("the file could not be resized");
    case QFileDevice::PermissionsError: return tr("permission denied");
    case QFileDevice::CopyError: return tr("the file could not be copied");
    // Neither code names a cause, so both leave the switch for the general text below.
    case QFileDevice::NoError:
    case QFileDevice::UnspecifiedError: break;
    }
    return tr("no reason given by the system");
}

} // namespace

QString errorReason(const QFileDevice &device)
{
    const QString text = device.errorString();
    // Qt's placeholder for "no message" says nothing on its own.
    if (text.isEmpty())
        return errorKind(device.error());
    if (text == QLatin1String("Unknown error"))
        return text + QLatin1String(" (") + errorKind(device.error()) + u')';
    return text;
}

Result writeAtomically(const QString &path, const QByteArray &bytes, bool textMode)
{
    Result result;
    PlainSaveFile file(path);
    QIODevice::OpenMode mode = QIODevice::WriteOnly;
    if (textMode)
        mode |= QIODevice::Text;
    if (!file.open(mode)) {
        result.failedAt = Stage::Open;
        result.reason = errorReason(file);
        return result;
    }
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped: 10 bytes
    // with 4 taken leave 6 from offset 4. Empty input skips the loop and commits an empty file.
    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 chunk = file.write(bytes.constData() + written, bytes.size() - written);
        if (chunk <= 0) {
            result.failedAt = Stage::Write;
            // Read before cancelWriting closes the device and removes the part file.
            result.reason = errorReason(file);
            file.cancelWriting();
            return result;
        }
        written += chunk;
    }
    if (!file.commit()) {
        result.failedAt = Stage::Commit;
        result.reason = errorReason(file);
        return result;
    }
    result.ok = true;
    return result;
}

QString errorReason(const PlainSaveFile &file)
{
    return file.errorString().isEmpty() ? errorKind(file.error()) : file.errorString();
}

} // namespace FileWriting
