#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

class QMessageLogContext;

// The run log: one text file per run of the program that every message of the
// program (and of the libraries it loads) goes into.
namespace RunLog {

// How many older logs of this host stay when a new run starts.
inline constexpr int KeptOlderLogs = 9;

// Host name with every character outside A-Z, a-z, 0-9, "_" and "-" replaced
// by "_".
QString cleanHostName(const QString &hostName);
// This machine's cleaned host name.
QString currentCleanHostName();

// "tintara_<cleaned host>_<yyyy-MM-dd_HH-mm-ss>.log" for the given local time.
QString logFileName(const QString &cleanedHostName, const QDateTime &localStart);

// Deletes the older logs of the host in the folder so that `keep` remain
// (newest by modification time first). Files that cannot be deleted stay.
void rotateLogs(const QString &logFolder, const QString &cleanedHostName, int keep = KeptOlderLogs);

// Makes the file (opened for writing, truncated) the run-log stream. Returns
// false when it cannot be opened, with the system's reason in error (when
// given); the stream then is not set.
bool openLogFile(const QString &filePath, QString *error = nullptr);
// Makes the process's standard output the run-log stream (when the file
// could not be opened).
void useStandardOutput();
// True once either of the two above has set the stream.
bool isOpen();

// One finished line of the log, as the handler writes it.
QString formatLine(QtMsgType type, const QMessageLogContext &context, const QString &message,
                   const QDateTime &utcNow, quint64 threadId);

// The thread text's number: the kernel's identifier of the calling thread
// (also used by crash reports, so lines and reports can be matched).
quint64 currentThreadNumber();

// The framework's message handler: writes each message as one line under the
// log mutex and flushes; a fatal message aborts the process after the flush.
void MessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

} // namespace RunLog
