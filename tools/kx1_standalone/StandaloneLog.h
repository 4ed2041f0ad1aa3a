#pragma once

#include <QString>
#include <QtGlobal>

class QFile;
class QMessageLogContext;

// The tool's process-wide log: every message of every thread, the device
// library's included, goes as one line "[yyyy-MM-dd hh:mm:ss.zzz] Level: text"
// to the file "app.log" and to standard error. The file is opened once, before
// the application object exists, and never closed: each line is flushed at
// once, so nothing is lost however the process ends.

// The log folder for a data location: "<location>/logs", or the home folder's
// "/.kx1standalone/logs" when the location is empty.
QString logFolderFor(const QString &dataLocation);

// Gives the fresh file its path ("app.log" in the log folder of the writable
// application-local data location, made when missing), opens it for appending
// in text mode and returns the same object. A folder or file that cannot be
// made leaves the file closed; nothing is reported.
QFile *openLogFile(QFile *file);

// The process-wide log file, or null before start-up made it.
QFile *logFile();
// Makes `file` the process-wide log file. The file is never deleted.
void setLogFile(QFile *file);

// The process's message handler: builds the line, appends it to the log file
// under the log lock (when the file is open) and flushes, then writes it to
// standard error outside the lock.
void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text);

// The line the handler writes for a message, without its line end.
QString logLine(QtMsgType type, const QString &text);
