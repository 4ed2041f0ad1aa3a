#pragma once

// Keeps the run log while it lives: every message, from any thread, in the
// order they came. Debug lines stay off the console (a window writes many
// while it is built); the rest still reach the handler that was installed
// before, info lines too unless asked otherwise.

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class LogCapture
{
public:
    enum class Console { AllButDebug, WarningsOnly };

    explicit LogCapture(Console console = Console::AllButDebug)
    {
        QMutexLocker lock(&state().mutex);
        state().capture = this;
        state().console = console;
        state().previous = qInstallMessageHandler(handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(state().previous);
        QMutexLocker lock(&state().mutex);
        state().capture = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const
    {
        QMutexLocker lock(&state().mutex);
        return captured;
    }
    // Whether some line holds `text`.
    bool has(const QString &text) const
    {
        const QStringList all = lines();
        for (const QString &line : all)
            if (line.contains(text))
                return true;
        return false;
    }
    // How many lines begin with `start`.
    int count(const QString &start) const
    {
        const QStringList all = lines();
        int n = 0;
        for (const QString &line : all)
            n += line.startsWith(start) ? 1 : 0;
        return n;
    }

private:
    struct State
    {
        QMutex mutex;
        LogCapture *capture = nullptr;
        Console console = Console::AllButDebug;
        QtMessageHandler previous = nullptr;
    };
    static State &state()
    {
        static State instance;
        return instance;
    }

    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        QtMessageHandler forward = nullptr;
        {
            QMutexLocker lock(&state().mutex);
            if (state().capture)
                state().capture->captured.append(message);
            const bool quiet = type == QtDebugMsg || (type == QtInfoMsg && state().console == Console::WarningsOnly);
            if (!quiet)
                forward = state().previous;
        }
        if (forward)
            forward(type, context, message);
    }

    QStringList captured;
};
