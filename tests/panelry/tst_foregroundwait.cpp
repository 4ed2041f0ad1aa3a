/*
 * Checks how ForegroundWait treats commands, shortcuts, menu choices, status bar notices and its
 * own panel while a shown main window waits for a future. A test first queues a step, with
 * fromInsideTheWait or a WaitPanelWatcher, and then calls ForegroundWait::wait; the step runs
 * while that call is still blocking and lets the work finish or brings about a cancel. Held
 * commands are mostly checked in two stages: none has run when wait returns, and after
 * postedEventsDelivered they have run in the order given. What is held belongs to ForegroundWait
 * and not to a test object, so every test starts with a new window and ends with a check that
 * nothing is left held.
 */
#include "panelry/ForegroundWait.h"

#include "../support/PostedEvents.h"
#include "../support/WaitPanel.h"

#include <QAction>
#include <QDialog>
#include <QKeyEvent>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPromise>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QShortcut>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <atomic>
#include <functional>
#include <memory>

using panelry::ForegroundWait;
using panelry::WaitEnd;
using panelry::WaitOptions;

namespace {

} // namespace

class TestForegroundWait : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function and every data row. Keys go to the active window, so the
    // check keeps a test from running at all when the window could not be activated.
    void init()
    {
        m_window = std::make_unique<Window>();
        m_window->show();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }
    // The window goes first, so that whatever its destruction posts is delivered before the count
    // is taken. A command still held here would otherwise run in the middle of the next test.
    void cleanup() { m_window.reset(); QVERIFY(postedEventsDelivered()); QCOMPARE(ForegroundWait::heldCount(), 0); }

    void commandsRunAtOnceWhenNothingWaits();
    void heldCommandsRunAfterTheWaitInOrder();
    void commandsGivenByACommandRunAfterIt();
    void aNewerOpenCancelsTheWaitItSupersedes();
    void aHeldCommandDoesNotCancel();
    void cancelStopsTheWork_data();
    void cancelStopsTheWork();
    void windowsTakeNoInputWhileWaiting();
    void keysGivenDuringAWaitRunAfterItInOrder();
    void menuCommandsChosenDuringAWaitRunAfterIt();
    void keysGivenToThePanel_data();
    void keysGivenToThePanel();
    void keysGivenToThePanelRunInOrderWithTheRest();
    void timedNoticeEndsWhenItWouldHave_data();
    void timedNoticeEndsWhenItWouldHave();
    void panelGoesWithAModalDialogClosedDuringTheWait();
    void windowsKeepPaintingAndTimersRun();
    void statusBarSaysWhatTheWaitIsFor();
    void progressOfTheWorkIsShown();
    void heldCommandOfAGoneContextIsDropped();
    void panelOverAModalDialogTakesCancel();

private:
    // The window each test waits on. The button and the field are there for their different
    // handling of keys: a line edit uses up what is typed into it, while a button passes on the
    // keys it has no use for, which then reach keyReleaseEvent.
    struct Window : QMainWindow {
        Window()
        {
            auto *central = new QWidget(this);
            auto *layout = new QVBoxLayout(central);
            button = new QPushButton(QStringLiteral("Do"), central);
            edit = new QLineEdit(central);
            layout->addWidget(button);
            layout->addWidget(edit);
            setCentralWidget(central);
            action = new QAction(QStringLiteral("Quit"), this);
            action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
            // An action's shortcut works only once the action belongs to a widget. This one is in
            // no menu, so it is added to the window itself.
            addAction(action);
            fileMenu = menuBar()->addMenu(QStringLiteral("&File"));
            saveAction = fileMenu->addAction(QStringLiteral("&Save"));
            // The mnemonic here is A, which the menu test presses to choose this item from the
            // keyboard.
            saveAsAction = fileMenu->addAction(QStringLiteral("Save &As..."));
            exportAction = fileMenu->addAction(QStringLiteral("&Export"));
            recentMenu = fileMenu->addMenu(QStringLiteral("&Recent"));
            recentAction = recentMenu->addAction(QStringLiteral("&1 heron.tnt"));
            // Called for its effect: the first call creates the status bar.
            statusBar();
            resize(400, 300);
        }
        // The window's own keys, as a main window takes them on release.
        void keyReleaseEvent(QKeyEvent *event) override
        {
            // The hook is empty unless a test sets it, and calling an empty std::function throws.
            // The base class gets the event in either case.
            if (onKeyRelease)
                onKeyRelease(event->key());
            QMainWindow::keyReleaseEvent(event);
        }
        // Plain pointers, because Qt's parent and child ownership deletes these objects with the
        // window; none of them may be used after m_window is reset.
        QPushButton *button = nullptr;
        QLineEdit *edit = nullptr;
        QAction *action = nullptr;
        QMenu *fileMenu = nullptr;
        QMenu *recentMenu = nullptr;
        QAction *saveAction = nullptr;
        QAction *saveAsAction = nullptr;
        QAction *exportAction = nullptr;
        QAction *recentAction = nullptr;
        std::function<void(int)> onKeyRelease;
    };
    std::unique_ptr<Window> m_window;
};

// With no wait under way, runOrHold returns true and the command has already run by then: ran is 1
// without any turn of the event loop.
void TestForegroundWait::commandsRunAtOnceWhenNothingWaits()
{
    int ran = 0;
    QVERIFY(ForegroundWait::runOrHold(this, [&ran] { ++ran; }));
    QCOMPARE(ran, 1);
    QVERIFY(!ForegroundWait::isBusy());
}

void TestForegroundWait::heldCommandsRunAfterTheWaitInOrder()
{
    // The future stays unfinished until finish() is called, so the moment the wait ends is up to
    // the step below.
    GatedWork<int> work{42};
    QStringList log;
    // Has to be queued before wait is called, since wait does not return until this step has let
    // the work finish.
    fromInsideTheWait([&] {
        // A false result means that the command was taken but held.
        QVERIFY(!ForegroundWait::runOrHold(this, [&log] { log << "open A"; }));
        QVERIFY(!ForegroundWait::runOrHold(this, [&log] { log << "save"; }));
        QVERIFY(!ForegroundWait::runOrHold(this, [&log] { log << "open B"; }));
        QVERIFY(log.isEmpty());
        work.finish();
    });
    const QFuture<int> future = work.start();
    QCOMPARE(ForegroundWait::wait(future, {QStringLiteral("Reading"), m_window.get()}), WaitEnd::Finished);
    QCOMPARE(future.result(), 42);
    // The caller applies its result before anything held runs.
    QVERIFY(log.isEmpty());
    QVERIFY(postedEventsDelivered());
    QCOMPARE(log, (QStringList{"open A", "save", "open B"}));
}

// Nothing waits when the outer command is given, so it runs inside the runOrHold call. Its own
// wait holds "second", and delivering posted events after that wait still does not release it,
// because the outer command has not returned. The log is compared straight after runOrHold, so
// "second" must have run before that call came back.
void TestForegroundWait::commandsGivenByACommandRunAfterIt()
{
    // A command that waits and asks meanwhile: what arrives during it waits
    // for its end, even after its own wait is over.
    QStringList log;
    GatedWork<int> work{42};
    ForegroundWait::runOrHold(this, [&] {
        fromInsideTheWait([&] {
            ForegroundWait::runOrHold(this, [&log] { log << "second"; });
            work.finish();
        });
        QCOMPARE(ForegroundWait::wait(work.start(), {QStringLiteral("First"), m_window.get()}), WaitEnd::Finished);
        QVERIFY(postedEventsDelivered());
        log << "first ends";
    });
    QCOMPARE(log, (QStringList{"first ends", "second"}));
}

// The step never finishes the work, so only a cancel can end this wait. The superseding command is
// itself held, and runs once the wait it cancelled is over.
void TestForegroundWait::aNewerOpenCancelsTheWaitItSupersedes()
{
    GatedWork<int> work{42};
    QStringList log;
    fromInsideTheWait([&] {
        ForegroundWait::runOrHold(this, [&log] { log << "open B"; }, ForegroundWait::Command::Supersedes);
    });
    WaitOptions options{QStringLiteral("Reading A"), m_window.get()};
    // This option alone lets a newer command cancel; cancellable is left as it is.
    options.supersededByNewerCommand = true;
    const QFuture<int> future = work.start();
    QCOMPARE(ForegroundWait::wait(future, options), WaitEnd::Cancelled);
    QVERIFY(work.sawCancel);
    // Wait comes back only when the work has really stopped, not as soon as the cancel was asked
    // for, so the caller never goes on beside work that is still running.
    QVERIFY(future.isFinished());
    QVERIFY(postedEventsDelivered());
    QCOMPARE(log, QStringList{"open B"});
}

void TestForegroundWait::aHeldCommandDoesNotCancel()
{
    GatedWork<int> work{42};
    fromInsideTheWait([&] {
        // Neither a plain held command nor a superseding one cancels a
        // wait that does not allow it.
        ForegroundWait::runOrHold(this, [] {});
        ForegroundWait::runOrHold(this, [] {}, ForegroundWait::Command::Supersedes);
        // Gives a cancel that might have been posted by the two calls above the chance to arrive
        // before the work finishes. Without this a wrong cancel could come too late to be noticed.
        QVERIFY(postedEventsDelivered());
        work.finish();
    });
    WaitOptions options{QStringLiteral("Saving"), m_window.get()};
    // Allows a cancel by the user, which is a separate matter from supersededByNewerCommand: with
    // only this one set, a superseding command is held like any other.
    options.cancellable = true;
    QCOMPARE(ForegroundWait::wait(work.start(), options), WaitEnd::Finished);
    QVERIFY(!work.sawCancel);
}

void TestForegroundWait::cancelStopsTheWork_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Escape in the window") << "window escape";
    QTest::newRow("Escape in the panel") << "panel escape";
    QTest::newRow("Cancel button") << "button";
}

// None of the three ways calls work.finish(), so the wait can end only through the cancel under
// test.
void TestForegroundWait::cancelStopsTheWork()
{
    QFETCH(QString, how);
    GatedWork<int> work{42};
    // Declared outside the branch so that it is still alive when wait runs below; one local to the
    // else block would be gone before the panel shows.
    std::unique_ptr<WaitPanelWatcher> watcher;
    WaitOptions options{QStringLiteral("Rendering"), m_window.get()};
    options.cancellable = true;
    if (how == "window escape") {
        options.panelDelayMs = -1;
        fromInsideTheWait([] { QVERIFY(pressKey(Qt::Key_Escape)); });
    } else {
        options.panelDelayMs = 0;
        watcher = std::make_unique<WaitPanelWatcher>([how](QWidget *panel) {
            if (how == "button") {
                auto *cancel = panel->findChild<QPushButton *>(QStringLiteral("ForegroundWaitCancel"));
                QVERIFY(cancel);
                QTest::mouseClick(cancel, Qt::LeftButton);
            } else {
                // Makes sure the Escape that follows goes to the panel. Otherwise this row could
                // pass by testing the window a second time.
                QVERIFY(hasTheKeys(panel));
                QVERIFY(pressKey(Qt::Key_Escape));
            }
        });
    }
    const QFuture<int> future = work.start();
    QCOMPARE(ForegroundWait::wait(future, options), WaitEnd::Cancelled);
    QVERIFY(work.sawCancel);
    // No panel may stay behind as a child of the window once the wait has been cancelled.
    QVERIFY(!m_window->findChild<QWidget *>(QStringLiteral("ForegroundWaitPanel")));
}

// Input is treated in two ways: the mouse click and the typed text are lost for good, while the
// shortcut counts as a command and is held.
void TestForegroundWait::windowsTakeNoInputWhileWaiting()
{
    GatedWork<int> work{42};
    QSignalSpy clicked(m_window->button, &QPushButton::clicked);
    QSignalSpy triggered(m_window->action, &QAction::triggered);
    fromInsideTheWait([&] {
        QTest::mouseClick(m_window->button, Qt::LeftButton);
        // With the focus in the field, the letters would show up in its text if the wait let them
        // through.
        m_window->edit->setFocus();
        QVERIFY(typeText(QStringLiteral("abc")));
        QVERIFY(pressKey(Qt::Key_Q, Qt::ControlModifier));
        work.finish();
    });
    QCOMPARE(ForegroundWait::wait(work.start(), {QStringLiteral("Reading"), m_window.get()}), WaitEnd::Finished);
    QCOMPARE(triggered.count(), 0);
    QVERIFY(postedEventsDelivered());
    QCOMPARE(clicked.count(), 0);
    QCOMPARE(m_window->edit->text(), QString());
    // The shortcut was a command: it ran once the wait was over.
    QCOMPARE(triggered.count(), 1);

    // Afterwards the window takes them again.
    QTest::mouseClick(m_window->button, Qt::LeftButton);
    QVERIFY(pressKey(Qt::Key_Q, Qt::ControlModifier));
    // Only the click made after the wait counts, hence 1. The shortcut has by now run twice, once
    // held and once at once, hence 2.
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(triggered.count(), 2);
}

void TestForegroundWait::keysGivenDuringAWaitRunAfterItInOrder()
{
    // A shortcut whose command waits its turn as the window's commands do
    // (Save), a drop, a command key the window takes on release (a snapshot
    // key), and a shortcut disabled before the wait ends (Export, once the
    // document it would export has gone).
    QStringList log;
    // F4 is declared as a command key of this window and F9 is not. Both are pressed during the
    // wait, and only F4 may leave an entry in the log.
    ForegroundWait::holdCommandKeys(m_window.get(), {Qt::Key_F4});
    // When the held shortcut runs, its handler calls runOrHold again. The command given there must
    // still take the shortcut's place in the order and not go to the end behind "drop", which is
    // why "save" is expected first.
    connect(m_window->action, &QAction::triggered, this,
            [&log, this] { ForegroundWait::runOrHold(this, [&log] { log << "save"; }); });
    auto *exportAction = new QAction(QStringLiteral("Export"), m_window.get());
    exportAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    m_window->addAction(exportAction);
    connect(exportAction, &QAction::triggered, this, [&log] { log << "export"; });
    m_window->onKeyRelease = [&log](int key) {
        if (key == Qt::Key_F4)
            log << "snapshot";
        else if (key == Qt::Key_F9)
            log << "undeclared key";
    };

    GatedWork<int> work{42};
    fromInsideTheWait([&] {
        m_window->edit->setFocus();
        QVERIFY(pressKey(Qt::Key_Q, Qt::ControlModifier));
        ForegroundWait::runOrHold(this, [&log] { log << "drop"; });
        // A field keeps the keys it is given; a button lets the window have
        // the keys it has no use for.
        m_window->button->setFocus();
        QVERIFY(pressKey(Qt::Key_F4));
        QVERIFY(pressKey(Qt::Key_F9));
        m_window->edit->setFocus();
        QVERIFY(pressKey(Qt::Key_E, Qt::ControlModifier));
        // Disabled after its key was pressed but before the wait ends: what counts is whether the
        // action is enabled when its turn comes, so "export" must not appear.
        exportAction->setEnabled(false);
        QVERIFY(typeText(QStringLiteral("abc")));
        work.finish();
    });
    QCOMPARE(ForegroundWait::wait(work.start(), {QStringLiteral("Reading"), m_window.get()}), WaitEnd::Finished);
    QVERIFY(log.isEmpty());
    QVERIFY(postedEventsDelivered());
    // Five things were given besides the text: Ctrl+Q, the drop, F4, F9 and Ctrl+E. F9 was not
    // declared and Export was disabled, which leaves three entries in the order they came.
    QCOMPARE(log.join(QLatin1Char(',')), QStringLiteral("save,drop,snapshot"));
    QCOMPARE(m_window->edit->text(), QString());

    // Without a wait the same keys act at once.
    log.clear();
    m_window->button->setFocus();
    QVERIFY(pressKey(Qt::Key_F4));
    m_window->edit->setFocus();
    QVERIFY(pressKey(Qt::Key_Q, Qt::ControlModifier));
    // The keys are pressed the other way round this time, F4 before Ctrl+Q, so the log is reversed
    // as well.
    QCOMPARE(log, (QStringList{"snapshot", "save"}));
    // Ends the declaration made above with an empty list, before cleanup destroys the window.
    ForegroundWait::holdCommandKeys(m_window.get(), {});
}

// The menu bar of a waiting window opens its menus; the command chosen in
// one (a click, Return on the selected item, a mnemonic, an item of a
// submenu) runs after the wait, in order; the menu closes at the choice;
// an item disabled before the wait ends does nothing.
void TestForegroundWait::menuCommandsChosenDuringAWaitRunAfterIt()
{
    Window &window = *m_window;
    QStringList log;
    const std::pair<QAction *, const char *> named[] = {{window.saveAction, "save"},
                                                        {window.saveAsAction, "save as"},
                                                        {window.exportAction, "export"},
                                                        {window.recentAction, "recent"}};
    // The handlers write to the log directly, without runOrHold. An empty log therefore shows that
    // the actions themselves were not triggered during the wait, and not merely that their
    // handlers held something back.
    for (const auto &[action, name] : named)
        connect(action, &QAction::triggered, this, [&log, name = QString::fromLatin1(name)] { log << name; });
    QMenuBar *bar = window.menuBar();
    // Opens the menu as a user would, by a click on its title, and goes on only when the menu is
    // visible, since the next step clicks or types into it.
    const auto openFileMenu = [&] {
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(window.fileMenu->menuAction()).center());
        QTRY_VERIFY(window.fileMenu->isVisible());
    };
    const auto click = [](QMenu *menu, QAction *action) {
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    };

    GatedWork<int> work{42};
    // Gathers the outcome of all four choices: once a menu has stayed open this remains false,
    // whatever the later choices do. It is checked after the wait.
    bool menusClosed = true;
    fromInsideTheWait([&] {
        openFileMenu();
        click(window.fileMenu, window.saveAction);
        menusClosed = menusClosed && !window.fileMenu->isVisible();
        openFileMenu();
        // The mnemonic of "Save As", typed without Alt because the menu is already open.
        QVERIFY(pressKey(Qt::Key_A));
        menusClosed = menusClosed && !window.fileMenu->isVisible();
        openFileMenu();
        // Selecting the item does not open its submenu; the Right key does.
        window.fileMenu->setActiveAction(window.recentMenu->menuAction());
        QVERIFY(pressKey(Qt::Key_Right));
        QTRY_VERIFY(window.recentMenu->isVisible());
        click(window.recentMenu, window.recentAction);
        // A choice in the submenu has to close the menu it was opened from too.
        menusClosed = menusClosed && !window.fileMenu->isVisible() && !window.recentMenu->isVisible();
        openFileMenu();
        window.fileMenu->setActiveAction(window.exportAction);
        QVERIFY(pressKey(Qt::Key_Return));
        menusClosed = menusClosed && !window.fileMenu->isVisible();
        // Export has nothing to export by the time the wait ends.
        window.exportAction->setEnabled(false);
        QVERIFY(log.isEmpty());
        work.finish();
    });
    QCOMPARE(ForegroundWait::wait(work.start(), {QStringLiteral("Reading"), m_window.get()}), WaitEnd::Finished);
    QVERIFY(log.isEmpty());
    QVERIFY(menusClosed);
    QVERIFY(postedEventsDelivered());
    // Four items were chosen and three ran: Export was picked with Return but disabled before the
    // wait ended.
    QCOMPARE(log.join(QLatin1Char(',')), QStringLiteral("save,save as,recent"));

    // Without a wait a choice acts at once.
    log.clear();
    openFileMenu();
    click(window.fileMenu, window.saveAction);
    QCOMPARE(log, QStringList{QStringLiteral("save")});
}

// The panel takes the keys once it shows (the X server gives a key to the
// focused window): a shortcut or command key of the window that had the keys
// is held as if pressed there and runs after the wait; the panel keeps
// Escape, Space and Return on its Cancel, and Tab, for itself; any other key
// does nothing.
void TestForegroundWait::keysGivenToThePanel_data()
{
    // The key and modifiers are stored as int and turned back into Qt types by the test. The
    // column "runs" holds the one log entry expected after the wait, empty when the key must do
    // nothing; "cancels" tells how the wait must end.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("runs");
    QTest::addColumn<bool>("cancels");
    const int ctrl = Qt::ControlModifier;
    QTest::newRow("action of the window") << int(Qt::Key_Q) << ctrl << "quit" << false;
    QTest::newRow("action of its menu bar") << int(Qt::Key_S) << ctrl << "save" << false;
    QTest::newRow("shortcut object") << int(Qt::Key_E) << ctrl << "export" << false;
    QTest::newRow("action of the widget that had the focus") << int(Qt::Key_K) << ctrl << "clear" << false;
    QTest::newRow("button's mnemonic") << int(Qt::Key_D) << int(Qt::AltModifier) << "do" << false;
    QTest::newRow("command key") << int(Qt::Key_F4) << 0 << "snapshot" << false;
    QTest::newRow("key the window does not hold") << int(Qt::Key_F9) << 0 << "" << false;
    QTest::newRow("disabled action") << int(Qt::Key_P) << ctrl << "" << false;
    QTest::newRow("letter") << int(Qt::Key_A) << 0 << "" << false;
    QTest::newRow("Tab") << int(Qt::Key_Tab) << 0 << "" << false;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << 0 << "" << true;
    QTest::newRow("Space on Cancel") << int(Qt::Key_Space) << 0 << "" << true;
    QTest::newRow("Return on Cancel") << int(Qt::Key_Return) << 0 << "" << true;
}

// Each row sets up every kind of shortcut, presses one key in the panel and expects exactly its
// own entry, so a key that sets off a wrong or an additional command fails as well.
void TestForegroundWait::keysGivenToThePanel()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, runs);
    QFETCH(bool, cancels);
    Window &window = *m_window;
    QStringList log;
    // Keeping the bare pointer is enough, as every caller passes a string literal, which lives as
    // long as the program.
    const auto note = [&log](const char *what) { return [&log, what] { log << QString::fromLatin1(what); }; };
    connect(window.action, &QAction::triggered, this, note("quit"));
    window.saveAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(window.saveAction, &QAction::triggered, this, note("save"));
    auto *exportShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_E), &window);
    connect(exportShortcut, &QShortcut::activated, this, note("export"));
    auto *clear = new QAction(QStringLiteral("Clear"), window.button);
    clear->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    // Such a shortcut acts only while the button itself has the focus. During the wait the focus
    // is in the panel, so this row passes only if the key is judged by where the focus was before.
    clear->setShortcutContext(Qt::WidgetShortcut);
    window.button->addAction(clear);
    connect(clear, &QAction::triggered, this, note("clear"));
    auto *print = new QAction(QStringLiteral("Print"), &window);
    print->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    print->setEnabled(false);
    window.addAction(print);
    connect(print, &QAction::triggered, this, note("print"));
    // The ampersand gives the button Alt+D as its mnemonic, which one of the rows presses.
    window.button->setText(QStringLiteral("&Do"));
    connect(window.button, &QPushButton::clicked, this, note("do"));
    ForegroundWait::holdCommandKeys(&window, {Qt::Key_F4});
    window.onKeyRelease = [&log](int released) {
        if (released == Qt::Key_F4)
            log << QStringLiteral("snapshot");
        else if (released == Qt::Key_F9)
            log << QStringLiteral("F9");
    };
    // The button had the focus when the wait began (a field would keep
    // the command key, as it does without a wait).
    window.button->setFocus();
    // The focus must have arrived before the wait begins, because the widget-bound shortcut and
    // the command key both depend on it.
    QTRY_COMPARE(QApplication::focusWidget(), window.button);

    GatedWork<int> work{42};
    bool panelKeptTheKeys = false;
    WaitPanelWatcher watcher([&](QWidget *panel) {
        QVERIFY(hasTheKeys(panel));
        QVERIFY(pressKey(Qt::Key(key), Qt::KeyboardModifiers(modifiers)));
        QWidget *focus = QApplication::focusWidget();
        // Looks at where the focus is after the key: the panel must still be the active window,
        // with the focus on itself or on something inside it. Only the Tab row uses the answer.
        panelKeptTheKeys = QApplication::activeWindow() == panel && focus && (focus == panel || panel->isAncestorOf(focus));
        QVERIFY(log.isEmpty());
        // For a cancelling key the work is left unfinished, so that the key alone has to end the
        // wait.
        if (!cancels)
            work.finish();
    });
    WaitOptions options{QStringLiteral("Reading"), &window};
    options.cancellable = true;
    options.panelDelayMs = 0;
    QCOMPARE(ForegroundWait::wait(work.start(), options), cancels ? WaitEnd::Cancelled : WaitEnd::Finished);
    // Without this a panel that never showed, and so a key that was never pressed, could go
    // unnoticed.
    QVERIFY(watcher.seen());
    QCOMPARE(work.sawCancel.load(), cancels);
    if (key == Qt::Key_Tab)
        QVERIFY(panelKeptTheKeys);
    QVERIFY(log.isEmpty());
    QVERIFY(postedEventsDelivered());
    // A button clicked by its mnemonic shows itself pressed a moment first.
    const QStringList expected = runs.isEmpty() ? QStringList() : QStringList{runs};
    QTRY_COMPARE(log, expected);
    QVERIFY(timersDueWithin(300));
    // Compared a second time because the retry above passes at the first match, which for an empty
    // list is immediately. A command that runs late or twice shows up only here.
    QCOMPARE(log, expected);
    // The window that had the keys has them again.
    QVERIFY(hasTheKeys(&window));
    ForegroundWait::holdCommandKeys(&window, {});
}

// Keys given to the panel of a wait begun while another wait's panel had
// the keys are still the window's; they run after both waits in the order
// they came, with the commands held meanwhile.
void TestForegroundWait::keysGivenToThePanelRunInOrderWithTheRest()
{
    Window &window = *m_window;
    QStringList log;
    window.saveAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(window.saveAction, &QAction::triggered, this,
            [&log, this] { ForegroundWait::runOrHold(this, [&log] { log << "save"; }); });
    connect(window.action, &QAction::triggered, this, [&log] { log << "quit"; });
    ForegroundWait::holdCommandKeys(&window, {Qt::Key_F4});
    window.onKeyRelease = [&log](int released) {
        if (released == Qt::Key_F4)
            log << QStringLiteral("snapshot");
    };

    GatedWork<int> outer{1};
    GatedWork<int> inner{2};
    // Starts as the wrong answer, so the comparison at the end can pass only if the inner wait
    // really ran and finished.
    WaitEnd innerEnd = WaitEnd::Cancelled;
    WaitPanelWatcher outerPanel(
        [&](QWidget *panel) {
            QVERIFY(hasTheKeys(panel));
            QVERIFY(pressKey(Qt::Key_S, Qt::ControlModifier));
            ForegroundWait::runOrHold(this, [&log] { log << "drop"; });
            WaitPanelWatcher innerPanel(
                [&](QWidget *second) {
                    QVERIFY(hasTheKeys(second));
                    QVERIFY(pressKey(Qt::Key_F4));
                    QVERIFY(pressKey(Qt::Key_Q, Qt::ControlModifier));
                    // Returns control to the line after the inner wait, while the outer work is
                    // still held back.
                    inner.finish();
                },
                QStringLiteral("Rendering"));
            WaitOptions options{QStringLiteral("Rendering"), &window};
            options.panelDelayMs = 0;
            innerEnd = ForegroundWait::wait(inner.start(), options);
            QVERIFY(innerPanel.seen());
            // The keys go back to the panel of the wait still under way.
            QVERIFY(hasTheKeys(panel));
            outer.finish();
        },
        QStringLiteral("Reading"));
    WaitOptions options{QStringLiteral("Reading"), &window};
    options.panelDelayMs = 0;
    QCOMPARE(ForegroundWait::wait(outer.start(), options), WaitEnd::Finished);
    QCOMPARE(innerEnd, WaitEnd::Finished);
    QVERIFY(outerPanel.seen());
    // The inner wait is long over here, and still neither its keys nor those of the outer one have
    // run.
    QVERIFY(log.isEmpty());
    QVERIFY(postedEventsDelivered());
    QCOMPARE(log.join(QLatin1Char(',')), QStringLiteral("save,drop,snapshot,quit"));
    QVERIFY(hasTheKeys(&window));
    ForegroundWait::holdCommandKeys(&window, {});
}

void TestForegroundWait::timedNoticeEndsWhenItWouldHave_data()
{
    QTest::addColumn<int>("noticeMs");
    QTest::addColumn<bool>("outlastsTheWait");
    // In the first row the work is finished at once, so nearly all of the 3000 ms are left after
    // the wait. In the second the step stays until 150 ms have passed, by which time the 100 ms
    // notice is over.
    QTest::newRow("still due after the wait") << 3000 << true;
    QTest::newRow("due during the wait") << 100 << false;
}

void TestForegroundWait::timedNoticeEndsWhenItWouldHave()
{
    QFETCH(int, noticeMs);
    QFETCH(bool, outlastsTheWait);
    const QString notice = QStringLiteral("cat.svg was not opened.");
    QStatusBar *bar = m_window->statusBar();
    bar->showMessage(notice, noticeMs);
    // Started just after the notice was shown, so it never reads more than the notice's true age.
    QElapsedTimer shown;
    shown.start();
    GatedWork<int> work{42};
    fromInsideTheWait([&] {
        if (!outlastsTheWait)
            QVERIFY(QTest::qWaitFor([&] { return shown.hasExpired(noticeMs + 50); }));
        work.finish();
    });
    QCOMPARE(ForegroundWait::wait(work.start(), {QStringLiteral("Reading dog.svg…"), m_window.get()}),
             WaitEnd::Finished);
    if (outlastsTheWait) {
        // Guards the next check: had the wait itself taken 3000 ms, the notice would rightly be
        // gone.
        QVERIFY(!shown.hasExpired(noticeMs));
        QCOMPARE(bar->currentMessage(), notice);
        QTRY_COMPARE_WITH_TIMEOUT(bar->currentMessage(), QString(), noticeMs + 10000);
        // The status bar's own timer is a coarse one: it may end a notice
        // up to a twentieth of its time early.
        QVERIFY(shown.hasExpired(noticeMs * 9 / 10));
    } else {
        // A notice whose time ran out during the wait must not be put back when the wait's own
        // text goes.
        QCOMPARE(bar->currentMessage(), QString());
    }
}

void TestForegroundWait::panelGoesWithAModalDialogClosedDuringTheWait()
{
    // The panel shows over a modal dialog that closes and goes while the
    // work runs (a progress dialog of a plugin, done): the panel goes with
    // it, and the wait still ends as it should.
    auto *modal = new QDialog(m_window.get());
    modal->setModal(true);
    modal->resize(300, 200);
    modal->show();
    QVERIFY(QTest::qWaitForWindowExposed(modal));
    QTRY_COMPARE(QApplication::activeModalWidget(), modal);
    GatedWork<int> work{42};
    // A QPointer becomes null when its widget is deleted, which is how the test can tell that the
    // panel has gone without touching it.
    QPointer<QWidget> panelSeen;
    WaitPanelWatcher watcher([&](QWidget *panel) {
        panelSeen = panel;
        QCOMPARE(panel->parentWidget(), modal);
        // The panel is a child of the dialog, so this deletes both, and the parameter must not be
        // used afterwards. The work is finished only after that, so the wait has to end without
        // its panel.
        delete modal;
        QVERIFY(!panelSeen);
        work.finish();
    });
    WaitOptions options{QStringLiteral("Exporting"), m_window.get()};
    options.cancellable = true;
    options.panelDelayMs = 0;
    QCOMPARE(ForegroundWait::wait(work.start(), options), WaitEnd::Finished);
    QVERIFY(watcher.seen());
    QVERIFY(!panelSeen);
    // The window takes input again.
    QSignalSpy clicked(m_window->button, &QPushButton::clicked);
    QTest::mouseClick(m_window->button, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
}

void TestForegroundWait::windowsKeepPaintingAndTimersRun()
{
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                ++paints;
            // Returning false lets the event go on to the button; true would swallow it, and the
            // button would never be painted.
            return false;
        }
    } counter;
    m_window->button->installEventFilter(&counter);
    GatedWork<int> work{42};
    // Both counts start at -1, so if the step never runs the comparison at the end fails instead
    // of passing by accident.
    int paintsBefore = -1;
    int paintsDuring = -1;
    bool timerFired = false;
    fromInsideTheWait([&] {
        paintsBefore = counter.paints;
        m_window->button->setText(QStringLiteral("Changed"));
        m_window->button->update();
        // A timer started during the wait fires during it, and by then the
        // changed button has been painted.
        QTimer::singleShot(1, m_window.get(), [&] {
            timerFired = true;
            // The result is dropped on purpose: even when no paint comes within 30 seconds the
            // work must be finished so that the wait ends. The failure is then reported below,
            // with both counts.
            static_cast<void>(QTest::qWaitFor([&] { return counter.paints > paintsBefore; }, 30000));
            paintsDuring = counter.paints;
            work.finish();
        });
    });
    QCOMPARE(ForegroundWait::wait(work.start(), {QStringLiteral("Reading"), m_window.get()}), WaitEnd::Finished);
    QVERIFY(timerFired);
    QVERIFY2(paintsDuring > paintsBefore, qPrintable(QStringLiteral("%1 paints before, %2 during").arg(paintsBefore).arg(paintsDuring)));
}

void TestForegroundWait::statusBarSaysWhatTheWaitIsFor()
{
    // Shown without a time limit, so it has to come back when the wait's own text is taken away.
    m_window->statusBar()->showMessage(QStringLiteral("Ready"));
    GatedWork<int> work{42};
    QString seen;
    fromInsideTheWait([&] {
        seen = m_window->statusBar()->currentMessage();
        work.finish();
    });
    QCOMPARE(ForegroundWait::wait(work.start(), {QStringLiteral("Reading cat.svg…"), m_window.get()}),
             WaitEnd::Finished);
    QCOMPARE(seen, QStringLiteral("Reading cat.svg…"));
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("Ready"));
}

void TestForegroundWait::progressOfTheWorkIsShown()
{
    // Two semaphores hold the work at a known point: the first tells the test that 5 of 10 has
    // been reported, the second keeps the work from going on to 10 until the panel has been read.
    // The work uses both by reference, so it must be over before this function returns.
    QSemaphore halfway;
    QSemaphore gate;
    QFuture<void> future = QtConcurrent::run([&halfway, &gate](QPromise<void> &promise) {
        promise.setProgressRange(0, 10);
        promise.setProgressValue(5);
        halfway.release();
        gate.acquire();
        promise.setProgressValue(10);
    });
    // Progress is thus reported before the wait begins, and the panel has to show a value it was
    // not there to see change.
    QVERIFY(halfway.tryAcquire(1, 60000));
    int maximum = -1;
    int value = -1;
    WaitPanelWatcher watcher([&](QWidget *panel) {
        auto *bar = panel->findChild<QProgressBar *>();
        QVERIFY(bar);
        // Retried, as the bar may take a moment to reach the value after the panel shows.
        QTRY_COMPARE(bar->value(), 5);
        maximum = bar->maximum();
        value = bar->value();
        gate.release();
    });
    WaitOptions options{QStringLiteral("Applying"), m_window.get()};
    options.panelDelayMs = 0;
    QCOMPARE(ForegroundWait::wait(future, options), WaitEnd::Finished);
    QCOMPARE(maximum, 10);
    QCOMPARE(value, 5);
}

// Both commands are held, then the context of the first is destroyed before the wait ends. The
// result tells the cases apart: 10 means only the second ran, 1 only the first, and 11 both.
void TestForegroundWait::heldCommandOfAGoneContextIsDropped()
{
    GatedWork<int> work{42};
    int ran = 0;
    auto context = std::make_unique<QObject>();
    fromInsideTheWait([&] {
        ForegroundWait::runOrHold(context.get(), [&ran] { ++ran; });
        ForegroundWait::runOrHold(this, [&ran] { ran += 10; });
        context.reset();
        work.finish();
    });
    QCOMPARE(ForegroundWait::wait(work.start(), {QStringLiteral("Reading"), m_window.get()}), WaitEnd::Finished);
    QVERIFY(postedEventsDelivered());
    QCOMPARE(ran, 10);
}

void TestForegroundWait::panelOverAModalDialogTakesCancel()
{
    // A modal dialog is up (a progress dialog, a plugin's own window) when
    // the wait begins: the panel goes over it, so that its Cancel can be
    // clicked.
    QDialog modal(m_window.get());
    modal.setModal(true);
    modal.resize(300, 200);
    modal.show();
    QVERIFY(QTest::qWaitForWindowExposed(&modal));
    QTRY_COMPARE(QApplication::activeModalWidget(), &modal);
    QWidget *parentSeen = nullptr;
    WaitPanelWatcher watcher([&parentSeen](QWidget *panel) {
        // Noted here for the check at the end: the parent must be the dialog, although the options
        // name the main window. A modal dialog blocks input to the window behind it, so a panel
        // placed there could not be clicked.
        parentSeen = panel->parentWidget();
        auto *cancel = panel->findChild<QPushButton *>(QStringLiteral("ForegroundWaitCancel"));
        QVERIFY(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
    });
    // Work that ends on its own after a while: a Cancel that cannot be
    // clicked fails the test instead of hanging it.
    QFuture<bool> future = QtConcurrent::run([](QPromise<bool> &promise) {
        QElapsedTimer clock;
        clock.start();
        // Looks for a cancel about every 5 ms and gives up after 15 seconds. In that second case
        // wait reports Finished, which fails the comparison below.
        while (!promise.isCanceled() && clock.elapsed() < 15000)
            QThread::msleep(5);
        promise.addResult(!promise.isCanceled());
    });
    WaitOptions options{QStringLiteral("Exporting"), m_window.get()};
    options.cancellable = true;
    options.panelDelayMs = 0;
    QCOMPARE(ForegroundWait::wait(future, options), WaitEnd::Cancelled);
    QCOMPARE(parentSeen, &modal);
}

// The class with Q_OBJECT is defined in a .cpp file, so moc's output for it has to be included
// here, after the definition, for the test to link.
QTEST_MAIN(TestForegroundWait)
#include "tst_foregroundwait.moc"
