#pragma once

#include <QString>

#include <csignal>
#include <cstdint>
#include <ctime>

// Crash reports: when the program faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE) or
// the runtime's terminate handler is reached, a text report with system
// information, the exception code and address and the stacks of all threads
// is written into the log folder as "crashlog.txt_<UTC time>.txt".
//
// Everything that runs at crash time uses async-signal-safe calls only. Source
// file and line numbers come from a small helper program (tintara-symbolizer)
// started at crash time; without it the frames still carry module and symbol.
namespace CrashReporter {

// Windows exception codes the reports use, so reports read the same on every
// platform.
inline constexpr std::uint32_t AccessViolationCode = 0xC0000005u;   // SIGSEGV, SIGBUS
inline constexpr std::uint32_t IntegerDivideByZeroCode = 0xC0000094u; // SIGFPE
inline constexpr std::uint32_t IllegalInstructionCode = 0xC000001Du; // SIGILL
inline constexpr std::uint32_t CppExceptionCode = 0xE06D7363u;       // terminate

// Exception code for a fault signal (0 for other signals).
std::uint32_t exceptionCodeForSignal(int signalNumber);

// Where reports go: the log folder, "/" and "crashlog.txt". Call before
// installing; the text is copied into storage the handlers can read.
void setReportBasePath(const QString &basePath);
QString reportBasePath();

// Demangles the frames of earlier reports in folder (named after the base
// path) that the fault handler had to name itself and nobody demangled since
// (the helper was missing). Returns how many reports were rewritten.
int demangleReports(const QString &folder);

// The helper that adds source files and lines. Default: "tintara-symbolizer"
// beside the running program.
void setSymbolizerPath(const QString &path);

// Installs the fault handlers on an alternate stack (so a stack overflow is
// reported as well), the thread-stack capture signal and the terminate
// handler. Returns false when a handler could not be installed.
bool installHandlers();

// The fault handler: writes a report, then lets the fault take its default
// action. Installed by installHandlers().
void CrashExceptionHandler(int signalNumber, siginfo_t *info, void *context);

// The terminate handler: writes a report with code 0xE06D7363 and address 0,
// then ends the process with exit code 1 at once.
[[noreturn]] void TerminateHandler();

// "YYYY-MM-DD_hh-mm-ss" for a UTC time; the year has as many digits as it
// needs. Writes at most 32 bytes including the terminating zero.
void formatTimeStamp(std::time_t utcTime, char *buffer);

} // namespace CrashReporter
