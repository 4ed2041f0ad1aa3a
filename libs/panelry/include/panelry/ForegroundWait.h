#pragma once

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QWidget;

namespace panelry {

// How a wait ended.
enum class WaitEnd {
    // The work ran to its end: its result may be used.
    Finished,
    // The user cancelled, or a newer command took the wait's place: the work
    // was asked to stop and has ended; whatever it produced is not wanted.
    Cancelled,
};

struct WaitOptions {
    // What the wait is for ("Reading photo.svg…"): shown in the status bar
    // of `window` when it is a main window, and in the wait's panel.
    QString text;
    // The window the wait belongs to; the panel shows over it (over the
    // modal window instead when one is up, which would block it otherwise).
    QWidget *window = nullptr;
    // Offers a Cancel button, and Escape, while the work runs.
    bool cancellable = false;
    // A held command that supersedes (an open, a drop) cancels this wait.
    bool supersededByNewerCommand = false;
    // The panel (a busy bar, the text and Cancel) shows once the work has
    // taken this long; never when negative. Quick work shows only the
    // status bar text.
    int panelDelayMs = 400;
};

// The one way the GUI thread waits for work that runs elsewhere (the thread
// pool, a process driven from a pool thread). While a wait is under way:
// - the windows keep painting, and timers and queued calls keep running;
// - keys, clicks, wheel turns and drags of anything but files are not taken
//   by the windows that were open when the wait began (the wait's own panel
//   and windows opened meanwhile still take them); Escape cancels a
//   cancellable wait; closing a window is held until the wait has ended;
// - the shortcuts of those windows (their actions' keys) and the command
//   keys they declared (holdCommandKeys) are held like commands and given
//   after the wait, in order with the rest; so are those given to the
//   wait's panel, which has the focus once it shows: they are taken as
//   given in the window that had the keys when the wait began (the panel
//   keeps Escape, Tab, Space and Return for itself), and that window has
//   the keys again once the panel goes;
// - document commands given through runOrHold (opens, drops, saves,
//   reloads, snapshot moves) are held; one that supersedes cancels the
//   waits that allow it.
// Document commands run one at a time: a command given while another runs
// (inside a wait of its own or a question it asks) or while a wait is under
// way is held, and the held commands run after it in the order they came.
// Off the GUI thread wait() simply blocks until the work has ended.
class ForegroundWait {
public:
    enum class Command {
        // Runs after the waits, in order.
        Held,
        // Runs after the waits, in order, and cancels every wait under way
        // that allows it (a newer open makes the older one pointless).
        Supersedes,
    };

    // Waits until `work` has ended. A cancel asks the work to stop through
    // QFuture::cancel() (work started with a QPromise sees isCanceled()) and
    // still waits for its end, so that nothing it uses goes away under it.
    template <typename T>
    static WaitEnd wait(const QFuture<T> &work, const WaitOptions &options)
    {
        return waitFor(QFuture<void>(work), options);
    }
    static WaitEnd waitFor(QFuture<void> work, const WaitOptions &options);

    // Whether a wait is under way on the GUI thread.
    static bool isWaiting();
    // Whether a wait or a document command is under way: a command given
    // now would be held.
    static bool isBusy();

    // Runs `command` at once when nothing is under way (true), otherwise
    // holds it until the running command and every wait have ended (false).
    // A held command whose context has gone by then is dropped. Only the
    // entry points of commands (menu actions, drops, timers, signals from
    // outside) go through here: code inside a command calls on directly,
    // or it would be held until the command that needs it has ended.
    static bool runOrHold(QObject *context, std::function<void()> command, Command kind = Command::Held);

    // Asks the innermost cancellable wait to stop, as its Cancel button does.
    static void cancelInnermost();

    // How many commands are held right now (for diagnostics and tests).
    static int heldCount();

    // Keys that give commands of `window` when released in it (in any of its
    // widgets): released during a wait, they are held and delivered after
    // it instead of being lost. Replaces what `window` declared before.
    static void holdCommandKeys(QWidget *window, QList<int> keys);
};

} // namespace panelry
