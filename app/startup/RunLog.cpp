/*
 * Formats the messages handed to it and appends them to one process-wide text stream, and supplies
 * the naming and clean-up of the log files. The stream is set by openLogFile or useStandardOutput,
 * whichever comes first; a later call leaves it in place. Until then MessageHandler drops what it
 * gets, so one of the two has to run before messages count. A single mutex guards both the stream
 * pointer and the writing, so lines from different threads do not mix.
 */
#include "startup/RunLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QMutex>
#include <QTextStream>

#include <cstdlib>
#include <sys/syscall.h>
#include <unistd.h>

namespace RunLog {

namespace {

// Both live until the process ends (messages may still arrive while static
// objects are destroyed), so they are never freed.
QBasicMutex logMutex;
QTextStream *logStream = nullptr;

QString threadText(quint64 threadId)
{
    // Pads to eight hexadecimal digits: 4660 becomes 0x00001234. Longer numbers keep all their
    // digits.
    return QStringLiteral("0x%1").arg(threadId, 8, 16, QLatin1Char('0'));
}

} // namespace

QString cleanHostName(const QString &hostName)
{
    QString cleaned = hostName;
    for (QChar &c : cleaned) {
        const char16_t u = c.unicode();
        // Compared as ASCII ranges because QChar's own letter test would let accented letters
        // through. "my.pc-1" becomes "my_pc-1".
        const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')
                          || u == '_' || u == '-';
        if (!keep)
            c = QLatin1Char('_');
    }
    return cleaned;
}

QString currentCleanHostName()
{
    return cleanHostName(QHostInfo::localHostName());
}

QString logFileName(const QString &cleanedHostName, const QDateTime &localStart)
{
    // rotateLogs finds the files by this prefix and ending, so the two patterns must change
    // together.
    return QStringLiteral("tintara_%1_%2.log")
        .arg(cleanedHostName, localStart.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")));
}

void rotateLogs(const QString &logFolder, const QString &cleanedHostName, int keep)
{
    QDir folder(logFolder);
    const QStringList pattern{QStringLiteral("tintara_%1_*.log").arg(cleanedHostName)};
    // QDir::Time lists the newest file first, so the entries from index keep onwards are the
    // oldest: with 12 logs and keep 9, indexes 9, 10 and 11 are deleted. As the first index read,
    // keep must not be negative.
    const QFileInfoList logs = folder.entryInfoList(pattern, QDir::Files | QDir::Hidden, QDir::Time);
    for (qsizetype i = keep; i < logs.size(); ++i)
        QFile::remove(logs.at(i).absoluteFilePath());
}

bool openLogFile(const QString &filePath, QString *error)
{
    // Appended line by line for the whole run and flushed after each message,
    // so a crash leaves everything up to the last message on disk.
    auto *file = new QFile(filePath);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        if (error)
            *error = file->errorString();
        delete file;
        return false;
    }
    QMutexLocker lock(&logMutex);
    if (logStream) {
        delete file;
        return true;
    }
    logStream = new QTextStream(file);
    logStream->setEncoding(QStringConverter::Utf8);
    return true;
}

void useStandardOutput()
{
    QMutexLocker lock(&logMutex);
    if (logStream)
        return;
    auto *out = new QFile;
    if (!out->open(stdout, QIODevice::ReadWrite | QIODevice::Text))
        out->open(stdout, QIODevice::WriteOnly | QIODevice::Text);
    logStream = new QTextStream(out);
    logStream->setEncoding(QStringConverter::Utf8);
}

bool isOpen()
{
    QMutexLocker lock(&logMutex);
    return logStream != nullptr;
}

quint64 currentThreadNumber()
{
    // The raw system call gives the kernel's thread number, which system tools show too, and not
    // the pthread handle.
    return quint64(::syscall(SYS_gettid));
}

QString formatLine(QtMsgType type, const QMessageLogContext &context, const QString &message,
                   const QDateTime &utcNow, quint64 threadId)
{
    const QString category = context.category ? QString::fromUtf8(context.category) : QString();
    const QString stamp = utcNow.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    const QString thread = threadText(threadId);

    QString line = QLatin1Char('[') + category + QStringLiteral("]: ");
    // Matches by prefix, so subcategories take this layout as well. It returns early: these lines
    // carry no message type, source file or line number.
    if (category.startsWith(QLatin1String("qt.core.io"))) {
        line += stamp + QStringLiteral(": [FileOp] [Thread: ") + thread + QStringLiteral("] ")
                + QStringLiteral("%1 (Category: %2)\n").arg(message, category);
        return line;
    }

    const char *format = nullptr;
    switch (type) {
    case QtDebugMsg: format = "[Debug] %1[Thread: %2] %3 (%4:%5, %6)\n"; break;
    case QtInfoMsg: format = "Info: %1[Thread: %2] %3 (%4:%5, %6)\n"; break;
    case QtWarningMsg: format = "Warning: %1[Thread: %2] %3 (%4:%5, %6)\n"; break;
    case QtCriticalMsg: format = "Critical: %1[Thread: %2] %3 (%4:%5, %6)\n"; break;
    case QtFatalMsg: format = "Fatal: %1[Thread: %2] %3 (%4:%5, %6)\n"; break;
    }
    // Qt leaves file and function null in builds without message context, and the line then ends
    // in "(:0, )". With context, a warning reads "[default]: STAMP:Warning: [Thread: 0x00001234]
    // text (a.cpp:12, f)".
    const QString file = context.file ? QString::fromUtf8(context.file) : QString();
    const QString function = context.function ? QString::fromUtf8(context.function) : QString();
    // One multi-argument arg() so that placeholders inside the message are
    // never substituted.
    line += stamp + QLatin1Char(':')
            + QString::fromLatin1(format).arg(QString(), thread, message, file,
                                              QString::number(context.line), function);
    return line;
}

void MessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Held while formatting as well as writing. The mutex is not recursive, so code run under it
    // must not emit a Qt message on the same thread.
    logMutex.lock();
    if (!logStream) {
        logMutex.unlock();
        return;
    }
    *logStream << formatLine(type, context, message, QDateTime::currentDateTimeUtc(), currentThreadNumber());
    logStream->flush();
    // Aborts with the mutex still held, so no other thread can add a line after the fatal one.
    if (type == QtFatalMsg)
        std::abort();
    logMutex.unlock();
}

} // namespace RunLog
