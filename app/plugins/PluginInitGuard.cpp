/*
 * Runs a plugin's initialize so that a thrown exception or one of four hardware signals becomes a
 * PluginInitResult. SignalGuard swaps the handlers in for the length of the call, guardedCall arms
 * a jump target, and guardHandler jumps back to it with the signal number left in caughtSignal.
 * The jump target is one global slot, so guarded calls must neither nest nor overlap.
 */
#include "plugins/PluginInitGuard.h"

#include <addin_base/PluginInterfaces.h>

#include <QDebug>

#include <csetjmp>
#include <csignal>
#include <exception>
#include <vector>

namespace {

constexpr int kGuardedSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

sigjmp_buf* activeJump = nullptr;
volatile sig_atomic_t caughtSignal = 0;

void guardHandler(int signalNumber, siginfo_t*, void*)
{
    if (!activeJump) {
        // Outside a guarded call: let the default action end the process.
        ::signal(signalNumber, SIG_DFL);
        ::raise(signalNumber);
        // The signal is blocked while its own handler runs, so the raised one is delivered with
        // the default action once this returns.
        return;
    }
    caughtSignal = signalNumber;
    siglongjmp(*activeJump, 1);
}

// The Windows exception code that the same fault carries there; the
// messages keep those codes.
std::uint32_t codeForSignal(int signalNumber)
{
    switch (signalNumber) {
    case SIGSEGV:
    case SIGBUS: return 0xC0000005u;
    case SIGFPE: return 0xC0000094u;
    case SIGILL: return 0xC000001Du;
    default: return 0xC0000005u;
    }
}

// Installs the guard's handlers, on an alternate stack of its own, and puts
// the earlier handlers and stack back when it goes.
class SignalGuard
{
public:
    SignalGuard()
        : stackMemory(64 * 1024)
    {
        stack_t stack{};
        stack.ss_sp = stackMemory.data();
        stack.ss_size = stackMemory.size();
        stack.ss_flags = 0;
        ::sigaltstack(&stack, &previousStack);
        struct sigaction action{};
        action.sa_sigaction = guardHandler;
        // SA_ONSTACK lets the handler run even when the fault is an exhausted normal stack.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kGuardedSignals); ++i)
            ::sigaction(kGuardedSignals[i], &action, &previous[i]);
    }
    ~SignalGuard()
    {
        // Handlers go back before the stack does, since the guard's handlers run on stackMemory,
        // which is freed after this body.
        for (std::size_t i = 0; i < std::size(kGuardedSignals); ++i)
            ::sigaction(kGuardedSignals[i], &previous[i], nullptr);
        ::sigaltstack(&previousStack, nullptr);
    }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

private:
    std::vector<char> stackMemory;
    stack_t previousStack{};
    struct sigaction previous[std::size(kGuardedSignals)]{};
};

// The call itself; kept apart so that nothing with a destructor lives in the
// frame that siglongjmp leaves.
int guardedCall(PluginInterface* plugin, PluginHostInterface* host)
{
    sigjmp_buf jump;
    // The 1 saves the signal mask, so the jump also unblocks the caught signal and a later fault
    // can be caught again.
    if (sigsetjmp(jump, 1) != 0) {
        activeJump = nullptr;
        return int(caughtSignal);
    }
    activeJump = &jump;
    plugin->initialize(host);
    activeJump = nullptr;
    return 0;
}

} // namespace

PluginInitResult initializePluginSafely(PluginInterface* plugin, PluginHostInterface* host)
{
    PluginInitResult result;
    caughtSignal = 0;
    try {
        int signalNumber = 0;
        {
            // The inner scope restores the earlier handlers before the result is built and logged.
            SignalGuard guard;
            signalNumber = guardedCall(plugin, host);
        }
        if (signalNumber != 0) {
            result.exceptionCode = codeForSignal(signalNumber);
            result.error = QStringLiteral("Plugin crashed during initialize() — SEH exception 0x%1")
                               .arg(qulonglong(result.exceptionCode), 8, 16, QLatin1Char('0'));
            qCritical().noquote() << result.error;
            return result;
        }
    } catch (const std::exception& exception) {
        // An exception skips the reset in guardedCall, so activeJump still points into a frame
        // that is gone.
        activeJump = nullptr;
        result.error = QStringLiteral("Plugin threw C++ exception during initialize(): %1")
                           .arg(QString::fromUtf8(exception.what()));
        qCritical().noquote() << result.error;
        return result;
    } catch (...) {
        activeJump = nullptr;
        result.error = QStringLiteral("Plugin threw unknown C++ exception during initialize()");
        qCritical().noquote() << result.error;
        return result;
    }
    result.ok = true;
    return result;
}
