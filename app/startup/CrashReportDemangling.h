#pragma once

#include <string>

// Crash-report frames are written by a fault handler, where no demangler may
// run (it allocates). Frames whose symbol the fault handler had to name itself
// therefore carry linker names ("_ZN...") until the written report is passed
// through here, by the symbol helper right after the report is written or by
// the program at its next start. Plain C++ only: the helper links no Qt.
namespace CrashReportDemangling {

// The readable form of a linker name; a symbol version ("@@GLIBCXX_3.4")
// stays after it. Names that do not demangle come back as they are.
std::string demangleSymbol(const std::string &symbol);

// True when a frame line "module[NN] module!symbol+0x..." carries a mangled
// symbol.
bool hasMangledFrames(const std::string &report);

// The report with the symbol of every frame line demangled; other lines and
// names that do not demangle stay as they are.
std::string demangleFrames(const std::string &report);

} // namespace CrashReportDemangling
