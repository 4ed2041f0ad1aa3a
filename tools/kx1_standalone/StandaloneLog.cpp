#include "StandaloneLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdio>

namespace {
// Serialises writes to the log file, so that lines of different threads never
// mix. Released by the static clean-up at exit.
QMutex logLock;
QFile *processLogFile = nullptr;

QString levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("Debug");
    case QtWarningMsg:
        return QStringLiteral("Warning");
    case QtCriticalMsg:
        return QStringLiteral("Critical");
    case QtFatalMsg:
        return QStringLiteral("Fatal");
    case QtInfoMsg:
        return QStringLiteral("Info");
    }
    return QStringLiteral("Unknown");
}
} // namespace

QString logFolderFor(const QString &dataLocation)
{
    const QString base = dataLocation.isEmpty() ? QDir::homePath() + QStringLiteral("/.kx1standalone") : dataLocation;
    return base + QStringLiteral("/logs");
}

QFile *openLogFile(QFile *file)
{
    // Asked before the application object exists and with no names set, so
    // the location carries no application part.
    const QString folder = logFolderFor(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
    QDir().mkpath(folder);
    file->setFileName(folder + QStringLiteral("/app.log"));
    file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
    return file;
}

QFile *logFile()
{
    QMutexLocker lock(&logLock);
    return processLogFile;
}

void setLogFile(QFile *file)
{
    QMutexLocker lock(&logLock);
    processLogFile = file;
}

QString logLine(QtMsgType type, const QString &text)
{
    // The text is filled in last, so place markers inside it stay as they are.
    return QStringLiteral("[%1] %2: %3")
        .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")), levelName(type),
             QString::fromLocal8Bit(text.toLocal8Bit()));
}

void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    Q_UNUSED(context);
    const QString line = logLine(type, text);
    {
        QMutexLocker lock(&logLock);
        if (processLogFile && processLogFile->isOpen()) {
            QTextStream out(processLogFile);
            out.setEncoding(QStringConverter::Utf8);
            out << line << '\n';
            out.flush();
            processLogFile->flush();
        }
    }
    // One write per line, outside the lock.
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}
