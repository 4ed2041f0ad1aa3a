/*
 * Copies a file in pieces from a checked source descriptor into a PlainSaveFile, which takes the
 * destination's name only at commit. copyFile runs the copy in the calling thread and reports the
 * result; copy leaves the reason in m_errorString at each failure.
 */
#include "docshelf/FileCopyWorker.h"

#include "docshelf/PlainFile.h"
#include "docshelf/PlainSaveFile.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace {
constexpr qint64 kChunkSize = 1024 * 1024;
}

FileCopyWorker::FileCopyWorker(const QString &source, const QString &destination, QObject *parent)
    : QObject(parent)
    , m_source(source)
    , m_destination(destination)
{
}

void FileCopyWorker::copyFile()
{
    const bool ok = copy();
    if (!ok)
        qWarning() << "FileCopyWorker::copyFile" << m_source << "->" << m_destination << "failed:" << m_errorString;
    // Emitted last, so a directly connected slot already finds errorString() set for this copy.
    emit copyFinished(ok);
}

bool FileCopyWorker::copy()
{
    m_errorString.clear();
    if (m_source.isEmpty() || m_destination.isEmpty()) {
        m_errorString = QStringLiteral("Source or destination is empty");
        return false;
    }
    const QFileInfo sourceInfo(m_source);
    if (!sourceInfo.isFile()) {
        m_errorString = QStringLiteral("Source is not a file");
        return false;
    }
    if (QFileInfo(m_destination).isDir()) {
        m_errorString = QStringLiteral("Destination is a folder");
        return false;
    }

    QFile in;
    const PlainFile::Opened opened = PlainFile::open(in, m_source);
    if (!opened.ok()) {
        m_errorString = opened.error;
        return false;
    }
    PlainSaveFile out(m_destination);
    if (!out.open(QIODevice::WriteOnly)) {
        m_errorString = out.errorString();
        return false;
    }

    QByteArray buffer;
    // One piece is held at a time: a file of 2.5 MiB goes over as 1, 1 and 0.5 MiB.
    while (!in.atEnd()) {
        buffer = in.read(kChunkSize);
        // An empty read alone is no failure; only the file's error state tells a failed read from
        // the end.
        if (buffer.isEmpty() && in.error() != QFileDevice::NoError) {
            m_errorString = in.errorString();
            out.cancelWriting();
            return false;
        }
        if (out.write(buffer) != buffer.size()) {
            m_errorString = out.errorString();
            out.cancelWriting();
            return false;
        }
    }
    // A read error may also show only once the loop has ended; committing then could put a short
    // copy under the name.
    if (in.error() != QFileDevice::NoError) {
        m_errorString = in.errorString();
        out.cancelWriting();
        return false;
    }
    if (!out.commit()) {
        m_errorString = out.errorString();
        return false;
    }
    return true;
}
