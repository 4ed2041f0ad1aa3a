// File fetches and uploads of the serial session.
#include "kx1/ReceiverThread.h"

#include "KX1Logging.h"
#include "kx1/DevicePort.h"

#include <docshelf/PlainFile.h>
#include <docshelf/PlainSaveFile.h>

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

namespace {
constexpr qint64 UploadBlockBytes = 1024;
// Largest block a fetch accepts; a larger announcement is a garbled line.
constexpr qint64 MaxFetchBlockBytes = 16 * 1024 * 1024;
} // namespace

void ReceiverThread::ReceiveFile(const QString &remoteName, const QString &localFolder, const QString &localName)
{
    QMutexLocker lock(&m_lock);
    m_fetchRemote.append(remoteName);
    m_fetchFolder.append(localFolder);
    m_fetchLocal.append(localName.isEmpty() ? remoteName : localName);
    m_fetchPending = true;
}

void ReceiverThread::SendSingleFile(const QString &localPath, const QString &remoteFolder, bool flag,
                                    const QString &remoteName)
{
    QMutexLocker lock(&m_lock);
    m_singlePath = localPath;
    m_singleFolder = remoteFolder;
    m_singleFlag = flag;
    m_singleRemote = remoteName.isEmpty() ? localPath : remoteName;
    m_singlePending = true;
}

void ReceiverThread::SendMultipleFiles(const QStringList &localPaths, const QStringList &remoteNames)
{
    QMutexLocker lock(&m_lock);
    m_multiPaths = localPaths;
    m_multiRemotes = remoteNames;
    m_multiPending = true;
}

QString ReceiverThread::deriveRemoteName(const QString &localPath)
{
    const QString path = QDir::cleanPath(localPath);
    // The cut is made at the last "lib" folder, so a path whose earlier
    // folders also hold those letters still gives "lib/<file>".
    const int libFolder = path.toUpper().lastIndexOf(QLatin1String("/LIB/"));
    if (libFolder >= 0)
        return path.mid(libFolder + 1);
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0)
        return path.mid(slash);
    return QString();
}

// Reads exactly size raw bytes of a fetch block. Gives up when no byte has
// come for the wait time of the session, or when the session is stopped.
bool ReceiverThread::receiveBlock(DevicePort &port, qint64 size, QByteArray &block)
{
    block = port.read(size);
    qCDebug(lcKX1Session) << "Read" << block.size() << "bytes";
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    while (block.size() < size) {
        if (stopRequested())
            return false;
        if (port.bytesAvailable() == 0) {
            port.setDataTerminalReady(true);
            if (!port.waitForReadyRead(200)) {
                qCDebug(lcKX1Session) << "Expecting" << size << "Bytes, have received" << block.size();
                if (sinceProgress.elapsed() >= m_waitTime)
                    return false;
                continue;
            }
        }
        const QByteArray more = port.read(size - block.size());
        if (!more.isEmpty())
            sinceProgress.restart();
        block += more;
    }
    return true;
}

void ReceiverThread::serveFetch(DevicePort &port, const Snapshot &work)
{
    const QString &remote = work.fetchRemote;
    auto dropEntry = [this] {
        QMutexLocker lock(&m_lock);
        if (!m_fetchRemote.isEmpty()) {
            m_fetchRemote.removeFirst();
            m_fetchFolder.removeFirst();
            m_fetchLocal.removeFirst();
        }
        m_fetchPending = !m_fetchRemote.isEmpty();
    };

    writeBytes(port, QByteArrayLiteral("retrieve file\n"));
    writeBytes(port, remote.toUtf8() + '\n');
    if (!readReady(port)) {
        emit error(QStringLiteral("Requested ") + remote + QStringLiteral(" no ready received"));
        dropEntry();
        return;
    }
    const QString localPath = work.fetchFolder + QLatin1Char('/') + work.fetchLocal;
    // A length line that never comes, comes only in part or is no number
    // is a failed read, not an empty file: the local copy stays as it was.
    bool ok = false;
    bool lengthNumeric = false;
    bool blocksNumeric = false;
    const qint64 length = QString::fromUtf8(readLine(port, ok)).trimmed().toLongLong(&lengthNumeric);
    const qint64 blocks = ok ? QString::fromUtf8(readLine(port, ok)).trimmed().toLongLong(&blocksNumeric) : 0;
    qDebug() << "Length:" << length << "Blocks:" << blocks;
    if (!ok || !lengthNumeric || !blocksNumeric) {
        dropEntry();
        if (!stopRequested() || m_portFailed.load())
            emit error(QStringLiteral("Transfer of ") + remote + QStringLiteral(" was cut off; ") + localPath
                       + QStringLiteral(" was left unchanged"));
        return;
    }

    if (length <= 0 || blocks <= 0) {
        emit EmptyFile(localPath);
        dropEntry();
        return;
    }

    // Written beside the old copy and put in its place only when complete,
    // so a fetch that fails half-way leaves the previous file as it was.
    PlainSaveFile file(localPath);
    bool writable = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (!writable) {
        qWarning().noquote() << "Failed to open" << localPath << "for writing:" << file.errorString();
        emit error(QStringLiteral("Failed to open ") + localPath + QStringLiteral(" for writing"));
    }

    // The blocks are read and acknowledged even when they cannot be kept;
    // left on the line they would later be taken for lines of the device.
    bool complete = true;
    for (qint64 i = 0; i < blocks; ++i) {
        const QByteArray sizeLine = readLine(port, ok, false);
        bool numeric = false;
        const qint64 size = QString::fromUtf8(sizeLine).trimmed().toLongLong(&numeric);
        if (!ok || !numeric || size < 0 || size > MaxFetchBlockBytes) {
            complete = false;
            break;
        }
        qCDebug(lcKX1Session) << "Receiving" << size << "bytes";
        QByteArray block;
        if (!receiveBlock(port, size, block)) {
            complete = false;
            break;
        }
        if (writable && file.write(block) != block.size())
            writable = false;
        port.write(QByteArrayLiteral("ready\n"));
        port.flush();
    }

    dropEntry();
    if (!complete) {
        file.cancelWriting();
        // A device that goes away mid-file is reported too; only the owner's
        // own stop ends a transfer quietly.
        if (!stopRequested() || m_portFailed.load())
            emit error(QStringLiteral("Transfer of ") + remote + QStringLiteral(" was cut off; ") + localPath
                       + QStringLiteral(" was left unchanged"));
    } else if (file.isOpen()) {
        if (writable && file.flush() && file.commit()) {
            qDebug().noquote() << localPath + " received.";
            emit fileReceived(localPath);
        } else {
            file.cancelWriting();
            qWarning().noquote() << "Failed to write" << localPath << file.errorString();
            emit error(QStringLiteral("Failed to write ") + localPath);
        }
    }
}

bool ReceiverThread::sendOneFile(DevicePort &port, const QString &localPathIn, const QString &givenRemote,
                                 const QString &remoteFolder)
{
    const QString localPath = QDir::cleanPath(localPathIn);
    qDebug().noquote() << "Queuing up " + localPath;
    QString remote = givenRemote.isEmpty() ? deriveRemoteName(localPath) : givenRemote;
    if (!remoteFolder.isEmpty())
        remote = remoteFolder + QLatin1Char('/') + remote;
    if (!QFileInfo::exists(localPath))
        qWarning().noquote() << localPath + " does not exist";

    // The file is opened before the device hears of it: a "file" line with
    // nothing after it would make the device take the next file's lines for
    // this one's name and size.
    QFile file;
    const PlainFile::Opened opened = PlainFile::open(file, localPath);
    if (!opened.ok()) {
        qWarning().noquote() << "Unable to open" << localPath << opened.reason;
        emit error(QStringLiteral("Unable to open ") + localPath + QStringLiteral(" for transfer"));
        return false;
    }
    writeBytes(port, QByteArrayLiteral("file\n"));
    writeBytes(port, remote.toUtf8() + '\n');
    if (!readReady(port)) {
        qWarning() << "Did not get ready ack from Pi after sending filename";
        emit error(QStringLiteral("Did not get ready ack from Pi after sending filename"));
        return false;
    }
    const qint64 size = file.size();
    const qint64 blocks = (size + UploadBlockBytes - 1) / UploadBlockBytes;
    writeBytes(port, QByteArray::number(size) + '\n');
    qDebug() << "Writing" << size << "bytes in" << blocks << "blocks";
    writeBytes(port, QByteArray::number(blocks) + '\n');
    while (!file.atEnd()) {
        const QByteArray block = file.read(UploadBlockBytes);
        if (block.isEmpty())
            break;
        writeBytes(port, QByteArray::number(block.size()) + '\n' + block);
        if (!readReady(port)) {
            const QString message = QStringLiteral("Block write of size ") + QString::number(block.size())
                + QStringLiteral(" Failed to write transferring ") + localPath;
            qWarning().noquote() << message;
            emit error(message);
            return false;
        }
    }
    qDebug().noquote() << localPath + " sent sucessfully as " + remote;
    return true;
}

void ReceiverThread::serveSingleSend(DevicePort &port, const Snapshot &work)
{
    // The slot is freed before the result goes out, so that an upload the
    // owner queues in answer to it is kept.
    auto freeSlot = [this] {
        QMutexLocker lock(&m_lock);
        m_singlePending = false;
        m_singlePath.clear();
        m_singleFolder.clear();
    };
    writeBytes(port, QByteArrayLiteral("update\n"));
    if (!readReady(port)) {
        freeSlot();
        return;
    }
    const bool sent = sendOneFile(port, work.singlePath, work.singleRemote, work.singleFolder);
    // The update session is closed in either case, so that a failed file
    // does not leave the device waiting inside it.
    writeBytes(port, QByteArrayLiteral("done\n"));
    freeSlot();
    if (sent)
        emit FileSent(work.singlePath);
    else
        emit FileSendFailure({work.singlePath});
}

void ReceiverThread::serveMultiSend(DevicePort &port, const Snapshot &work)
{
    auto freeSlot = [this] {
        QMutexLocker lock(&m_lock);
        m_multiPaths.clear();
        m_multiPending = false;
    };
    writeBytes(port, QByteArrayLiteral("update\n"));
    if (readReady(port)) {
        QStringList sent;
        QStringList failed;
        for (int i = 0; i < work.multiPaths.size(); ++i) {
            const QString &path = work.multiPaths.at(i);
            const QString remote = i < work.multiRemotes.size() ? work.multiRemotes.at(i) : QString();
            if (stopRequested() || !sendOneFile(port, path, remote, QString()))
                failed.append(path);
            else
                sent.append(path);
        }
        writeBytes(port, QByteArrayLiteral("done\n"));
        freeSlot();
        if (!failed.isEmpty())
            emit FileSendFailure(failed);
        for (const QString &path : sent)
            emit FileSent(path);
        return;
    }
    freeSlot();
}
