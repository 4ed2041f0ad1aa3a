#pragma once

#include <QString>

#include <cstdint>

class PluginInterface;
class PluginHostInterface;

struct PluginInitResult
{
    bool ok = false;
    QString error;
    std::uint32_t exceptionCode = 0; // the fault's code (0xC0000005 ...), 0 unless one was caught
};

// Calls the plugin's initialize with the host under two guards: thrown
// exceptions are caught, and a hardware fault (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL) inside the call jumps back out of it. The handlers that were
// installed before (the crash reporter's) are restored afterwards. Catching a
// fault is best effort: the plugin may have left locks or memory behind, and
// it is unloaded at once. GUI thread only.
PluginInitResult initializePluginSafely(PluginInterface* plugin, PluginHostInterface* host);
