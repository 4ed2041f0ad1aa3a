#pragma once

#include <QMutex>
#include <QString>

#include <atomic>

namespace UndoClasses {

// Diagnostic trace of undo recording and replay. Off at start-up; nothing in
// the program turns it on (a debugger or a test may).
extern std::atomic<bool> undoTraceEnabled;

// Serialises every append to the trace file, including the copies of the
// writer in the colour core and the slider rows.
QMutex &undoTraceMutex();

// The trace file: "undo_trace.log" in the system temporary folder.
QString undoTraceFilePath();

// Appends "hh:mm:ss.zzz  <text>" to the trace file when the trace is on.
void undoTrace(const QString &text);

} // namespace UndoClasses
