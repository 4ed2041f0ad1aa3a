/*
 * Appends time-stamped lines to a log in the temporary folder, dropping a line when tracing is off
 * or the file cannot be opened.
 */
#include "project/undo/UndoTrace.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QTextStream>
#include <QTime>

namespace UndoClasses {

std::atomic<bool> undoTraceEnabled{false};

QMutex &undoTraceMutex()
{
    static QMutex mutex;
    return mutex;
}

QString undoTraceFilePath()
{
    return QDir::temp().filePath(QStringLiteral("undo_trace.log"));
}

void undoTrace(const QString &text)
{
    if (!undoTraceEnabled.load(std::memory_order_relaxed))
        return;
    // Declared before the file and stream, so the text is written and the file closed before the
    // lock goes.
    QMutexLocker lock(&undoTraceMutex());
    QFile file(undoTraceFilePath());
    if (!file.open(QIODevice::Append | QIODevice::Text))
        return;
    QTextStream out(&file);
    out << QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")) << "  " << text << '\n';
}

} // namespace UndoClasses
