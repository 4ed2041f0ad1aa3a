/*
 * Drives a message dialog with movable button groups, a wait dialog, a progress dialog and a file
 * copy dialog as real windows, and checks their layouts, result codes and closing rules. Calls to
 * exec() go through execGuarded(). Because exec() blocks, whatever must happen while it runs (a
 * click, a report, the end of the work) is set up beforehand, mostly as a single-shot timer that
 * fires inside its loop. Layout checks find buttons through groupOf() and positionLayout(), so
 * they depend on how the dialog nests its layouts. The tests share no state: each slot builds its
 * own dialogs, futures and temporary files.
 */
#include "panelry/AutoResizeButtonDialog.h"
#include "panelry/CopyDialog.h"
#include "panelry/ProgressDialog.h"
#include "panelry/WaitDialog.h"

#include "../support/PostedEvents.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPromise>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include <stdexcept>

using ARD = AutoResizeButtonDialog;

namespace {

// Must differ from the results the tests expect, such as 0, 2, 3 and 5, so that a timeout shows up
// as a failed comparison of exec()'s return value.
constexpr int kWatchdogCode = 999;

// Runs exec() with a watchdog so that a dialog that never closes fails the
// test instead of hanging it.
int execGuarded(QDialog &dialog, int timeoutMs = 60000)
{
    // The dialog is the timer's context object: if it is destroyed before the timeout, the call is
    // dropped and the captured reference is not used. Has to be armed before exec(), which does
    // not return until the dialog closes.
    QTimer::singleShot(timeoutMs, &dialog, [&dialog] { dialog.done(kWatchdogCode); });
    return dialog.exec();
}

// The main layout's position layouts, by position.
QBoxLayout *positionLayout(ARD &dialog, ARD::Position position)
{
    // Relies on a fixed nesting: the main layout holds top, middle row and bottom as items 0, 1
    // and 2, and the middle row holds left, centre and right in the same way. Adding an item to
    // either layout shifts these indexes.
    auto *main = qobject_cast<QBoxLayout *>(dialog.layout());
    auto *middle = qobject_cast<QBoxLayout *>(main->itemAt(1)->layout());
    switch (position) {
    case ARD::TOP: return qobject_cast<QBoxLayout *>(main->itemAt(0)->layout());
    case ARD::BOTTOM: return qobject_cast<QBoxLayout *>(main->itemAt(2)->layout());
    case ARD::LEFT: return qobject_cast<QBoxLayout *>(middle->itemAt(0)->layout());
    case ARD::CENTER: return qobject_cast<QBoxLayout *>(middle->itemAt(1)->layout());
    case ARD::RIGHT: return qobject_cast<QBoxLayout *>(middle->itemAt(2)->layout());
    }
    // Reached only by a value outside the five cases above.
    return nullptr;
}

// The group layout holding the button, and where that group sits.
QBoxLayout *groupOf(ARD &dialog, QWidget *button, ARD::Position *where, int *indexInHolder = nullptr)
{
    // Looks through the nested layouts of every position. When nothing matches, the result is null
    // and both out parameters keep their old values, so check the returned pointer before trusting
    // them.
    for (ARD::Position position : {ARD::TOP, ARD::BOTTOM, ARD::LEFT, ARD::RIGHT, ARD::CENTER}) {
        QBoxLayout *holder = positionLayout(dialog, position);
        for (int i = 0; i < holder->count(); ++i) {
            // An item that holds a widget, such as the text area in the centre column, has no
            // layout; the cast then gives null and the item is skipped.
            auto *group = qobject_cast<QBoxLayout *>(holder->itemAt(i)->layout());
            if (group && group->indexOf(button) >= 0) {
                *where = position;
                // The index counts all items of the holder, widgets included, so a group directly
                // below the text area has index 1.
                if (indexInHolder)
                    *indexInHolder = i;
                return group;
            }
        }
    }
    return nullptr;
}

// A reversed column counts as vertical too, so this tells the orientation but not the order of the
// buttons.
bool isVertical(const QBoxLayout *layout)
{
    return layout->direction() == QBoxLayout::TopToBottom || layout->direction() == QBoxLayout::BottomToTop;
}

// A short write counts as failure. The file is closed when the function returns, so the bytes are
// flushed before a dialog starts to copy them.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty. Comparing a copy with its source is therefore
// meaningful only when the source has content, as the sources written here do.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills a table, and the
// slot of the same name then runs once for each row of it.
class TestPanelryDialogs : public QObject
{
    Q_OBJECT

private slots:
    // ---- Auto-resizing message dialog ----

    void messageDialogDefaultPlacement_data()
    {
        // Enumerators are converted to int here and in the rows because QFETCH has to name the
        // same type as the column.
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("position");
        QTest::addColumn<bool>("vertical");
        QTest::newRow("push buttons in a row underneath") << int(ARD::PUSHBUTTON) << int(ARD::BOTTOM) << false;
        QTest::newRow("check boxes stacked right") << int(ARD::CHECKBOX) << int(ARD::RIGHT) << true;
        QTest::newRow("radio buttons stacked left") << int(ARD::RADIOBUTTON) << int(ARD::LEFT) << true;
    }
    void messageDialogDefaultPlacement()
    {
        QFETCH(int, type);
        QFETCH(int, position);
        QFETCH(bool, vertical);
        ARD dialog;
        QAbstractButton *button = nullptr;
        switch (type) {
        case ARD::PUSHBUTTON: button = dialog.createButton("Ok"); break;
        case ARD::CHECKBOX: button = dialog.createCheckBox("Remember"); break;
        default: button = dialog.createRadioButton("Choice"); break;
        }
        // Starts at a position that no row expects, so a value left untouched could not pass for a
        // match.
        ARD::Position where = ARD::TOP;
        QBoxLayout *group = groupOf(dialog, button, &where);
        QVERIFY(group);
        QCOMPARE(int(where), position);
        QCOMPARE(isVertical(group), vertical);
        // The text area is already in the centre column and is not recreated.
        QTextEdit *area = dialog.getTextArea();
        QVERIFY(area);
        QCOMPARE(dialog.getTextArea(), area);
        QVERIFY(positionLayout(dialog, ARD::CENTER)->indexOf(area) >= 0);
        QCOMPARE(dialog.findChildren<QTextEdit *>().size(), 1);
        QVERIFY(area->isReadOnly());
    }

    void messageDialogRearrangesGroups()
    {
        ARD dialog;
        // Three buttons rather than one, so that a regrouping that reverses or shuffles them is
        // noticed.
        QPushButton *a = dialog.createButton("A");
        QPushButton *b = dialog.createButton("B");
        QPushButton *c = dialog.createButton("C");

        // Same place, other orientation: a vertical layout with the same order.
        dialog.setButtonPosition(ARD::PUSHBUTTON, ARD::BOTTOM, ARD::VERTICAL);
        ARD::Position where = ARD::TOP;
        QBoxLayout *group = groupOf(dialog, a, &where);
        QVERIFY(group);
        QCOMPARE(where, ARD::BOTTOM);
        QVERIFY(isVertical(group));
        QCOMPARE(group->indexOf(a), 0);
        QCOMPARE(group->indexOf(b), 1);
        QCOMPARE(group->indexOf(c), 2);

        // Into the centre column: below the text.
        dialog.setButtonPosition(ARD::PUSHBUTTON, ARD::CENTER, ARD::HORIZONTAL);
        int index = -1;
        // Looks for the second button this time; it is found only if the whole group moved, not
        // just its first member.
        group = groupOf(dialog, b, &where, &index);
        QCOMPARE(where, ARD::CENTER);
        QVERIFY(!isVertical(group));
        QCOMPARE(positionLayout(dialog, ARD::CENTER)->indexOf(dialog.getTextArea()), 0);
        // The text area is item 0 of the centre column, so the group below it is item 1.
        QCOMPARE(index, 1);
        // count() includes empty layouts, so a group left behind at the old position would fail
        // here even without any buttons in it.
        QCOMPARE(positionLayout(dialog, ARD::BOTTOM)->count(), 0);

        // The text can move too; it leaves the centre column.
        dialog.setTextPosition(ARD::TOP);
        QVERIFY(positionLayout(dialog, ARD::TOP)->indexOf(dialog.getTextArea()) >= 0);
        QCOMPARE(positionLayout(dialog, ARD::CENTER)->indexOf(dialog.getTextArea()), -1);
    }

    void messageDialogMatchesButtonSizes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("width") << int(ARD::WIDTH_MATCH);
        QTest::newRow("height") << int(ARD::HEIGHT_MATCH);
        QTest::newRow("both") << int(ARD::BOTH_MATCH);
    }
    void messageDialogMatchesButtonSizes()
    {
        QFETCH(int, mode);
        // Declared before the dialog so that it is destroyed after it. In the opposite order the
        // parent would delete a child that lives on the stack.
        QWidget parent;
        parent.resize(1200, 900);
        ARD dialog(&parent, ARD::ResizeMode(mode));
        QList<QAbstractButton *> buttons{dialog.createButton("Save and Quit"), dialog.createButton("Discard"),
                                         dialog.createButton("Cancel")};
        // The check box sits in another group than the push buttons but is matched with them: the
        // largest size is taken over all four buttons, not within a group.
        buttons << dialog.createCheckBox("Also remember this");
        int widest = 0, tallest = 0;
        for (QAbstractButton *button : buttons) {
            // The size hint comes from text and style and does not include the minimum size that
            // the matching has already set, so it still gives the natural size.
            widest = qMax(widest, button->sizeHint().width());
            tallest = qMax(tallest, button->sizeHint().height());
        }
        for (QAbstractButton *button : buttons) {
            // A dimension that the mode does not match keeps the minimum 0. With HEIGHT_MATCH, for
            // example, the minimum width is 0 and the minimum height is that of the tallest
            // button.
            QCOMPARE(button->minimumWidth(), mode == ARD::HEIGHT_MATCH ? 0 : widest);
            QCOMPARE(button->minimumHeight(), mode == ARD::WIDTH_MATCH ? 0 : tallest);
        }

        // A wider button added after showing refreshes everyone at once.
        dialog.setTextContent("Save changes?");
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        QPushButton *wide = dialog.createButton("A much much wider button than any other");
        // The first button stands for the older ones: its minimum width must have grown to the
        // newcomer's hint with no further call. With HEIGHT_MATCH there is no common width to
        // check.
        if (mode != ARD::HEIGHT_MATCH) {
            QCOMPARE(buttons.first()->minimumWidth(), wide->sizeHint().width());
        }
    }

    // The width limit comes from the parent, 1200 / 3 = 400, while the height limit of 768 set by
    // the caller has to survive showing the dialog. The text has 200 times 16 = 3200 characters,
    // far more than one line of 400 pixels can hold.
    void messageDialogLimitsWidthToThirdOfParent()
    {
        QWidget parent;
        parent.resize(1200, 1000);
        ARD dialog(&parent, ARD::WIDTH_MATCH);
        dialog.setMaximumHeight(768);
        dialog.setTextContent(QString("A long message. ").repeated(200));
        dialog.createButton("Ok");
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        QCOMPARE(dialog.maximumWidth(), 400);
        QCOMPARE(dialog.maximumHeight(), 768);
        QVERIFY(dialog.width() <= 400);
        QVERIFY(dialog.height() <= 768);
        // A long text fills the allowed width.
        QVERIFY(dialog.width() >= 300);
    }

    // Uses the default resize mode. The limit is 1500 / 3 = 500 pixels, so the 2000 characters of
    // the long text have to wrap and make that dialog taller than the one saying "Hi".
    void messageDialogSizesToText()
    {
        QWidget parent;
        parent.resize(1500, 1000);
        ARD shortDialog(&parent);
        shortDialog.setTextContent("Hi");
        shortDialog.createButton("Ok");
        shortDialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shortDialog, 30000));

        ARD longDialog(&parent);
        longDialog.setTextContent(QString("Word ").repeated(400));
        longDialog.createButton("Ok");
        longDialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&longDialog, 30000));
        QVERIFY(longDialog.height() > shortDialog.height());
        QVERIFY(longDialog.width() <= 500);

        // Changing the text resizes again.
        const QSize before = shortDialog.size();
        // The size is read right after this call with no events served in between, so the dialog
        // has to resize inside setTextContent() and not through a later event.
        shortDialog.setTextContent(QString("Line<br>").repeated(30));
        QVERIFY(shortDialog.size() != before);

        // Rich text is detected.
        shortDialog.setTextContent("<b>Bold</b> text");
        // The content comes back as plain text. Had the markup been taken literally, the tags
        // would still be in it.
        QCOMPARE(shortDialog.getTextContent(), QString("Bold text"));
    }

    void messageDialogTextWrapsBesideGroups()
    {
        // The unsaved-changes prompt: a check box column beside the text.
        QWidget parent;
        // A third of 1200 is 400, and the minimum set below is 380. The dialog is thus held to a
        // narrow range of widths, in which the check box column takes room away from the text.
        parent.resize(1200, 800);
        ARD dialog(&parent, ARD::WIDTH_MATCH);
        dialog.setMinimumWidth(380);
        dialog.setTextContent("The project has unsaved changes. Do you want to save them before quitting? "
                              "Unsaved changes will be lost if you choose Discard.");
        dialog.createButton("Save and Quit");
        dialog.createButton("Discard");
        dialog.createButton("Cancel");
        dialog.createCheckBox("Don't ask again");
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        QTextEdit *area = dialog.getTextArea();
        // No line runs out of view behind a horizontal scroll bar.
        QVERIFY(area->document()->textWidth() <= area->viewport()->width());
        QVERIFY(!area->horizontalScrollBar()->isVisible());
    }

    // Neither sets a text nor asks for the text area, so the size has to come from the layout
    // alone. Button geometry is relative to the button's parent; comparing it with the dialog's
    // rectangle assumes that the buttons are direct children of the dialog.
    void messageDialogWithoutTextFitsLayout()
    {
        ARD dialog;
        dialog.createButton("One");
        dialog.createButton("Two");
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        QVERIFY(dialog.getTextContent().isEmpty());
        // Fitted to its layout: every button fully visible.
        for (auto *button : dialog.findChildren<QPushButton *>())
            QVERIFY(dialog.rect().contains(button->geometry()));
    }

    // A null button gives null back and leaves no entry in the list, so code that walks buttons()
    // does not meet a null pointer.
    void messageDialogNullButton()
    {
        ARD dialog;
        QCOMPARE(dialog.addButton(nullptr, ARD::PUSHBUTTON), nullptr);
        QVERIFY(dialog.buttons(ARD::PUSHBUTTON).isEmpty());
    }

    void messageDialogHandlersCloseIt()
    {
        ARD dialog(nullptr, ARD::WIDTH_MATCH);
        dialog.setTextContent("Reload?");
        QPushButton *ignore = dialog.createButton("Ignore Update");
        // The 2 that exec() returns comes from this handler, which shows that a caller can end the
        // dialog with a code of its own.
        QObject::connect(ignore, &QPushButton::clicked, &dialog, [&dialog] { dialog.done(2); });
        QTimer::singleShot(50, ignore, &QPushButton::click);
        QCOMPARE(execGuarded(dialog), 2);
    }

    // ---- Wait dialog ----

    void waitDialogFutureOutcomes_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("expected");
        QTest::newRow("succeeds") << "ok" << int(WaitDialog::Succeeded);
        QTest::newRow("throws") << "throw" << int(WaitDialog::Failed);
        QTest::newRow("cancelled") << "cancel" << int(WaitDialog::Cancelled);
        QTest::newRow("finished before shown") << "done" << int(WaitDialog::Succeeded);
    }
    void waitDialogFutureOutcomes()
    {
        QFETCH(QString, outcome);
        QFETCH(int, expected);
        QFuture<bool> future;
        // Used by the "cancel" row alone, but declared out here so that it outlives the timer
        // callback and the dialog's wait.
        QPromise<bool> promise;
        if (outcome == "ok") {
            future = QtConcurrent::run([] { QThread::msleep(50); return true; });
        } else if (outcome == "throw") {
            // QtConcurrent stores the exception in the future and throws it again from result() or
            // waitForFinished(). The dialog has to turn it into Failed, and the test itself asks
            // just for isFinished(), which does not throw.
            future = QtConcurrent::run([]() -> bool {
                QThread::msleep(50);
                throw std::runtime_error("mesh failed");
            });
        } else if (outcome == "cancel") {
            future = promise.future();
            promise.start();
            QTimer::singleShot(50, [&promise] {
                // cancel() only marks the future; it counts as finished after finish(). Both calls
                // are needed for the work to be cancelled and over.
                promise.future().cancel();
                promise.finish();
            });
        } else {
            future = QtConcurrent::run([] { return true; });
            // Makes sure that the work is over before the dialog is constructed, so the dialog
            // cannot count on an end that happens while it watches.
            future.waitForFinished();
        }
        WaitDialog dialog(nullptr, "Exporting", "Writing STL...", future);
        QCOMPARE(execGuarded(dialog), expected);
        QVERIFY(future.isFinished());
    }

    void waitDialogFutureShowsProgress()
    {
        QPromise<void> promise;
        QFuture<void> future = promise.future();
        promise.start();
        WaitDialog dialog(nullptr, "Building", "Building meshes...", future);
        auto *bar = dialog.findChild<QProgressBar *>();
        QVERIFY(bar);
        // A QProgressBar whose range is 0 to 0 shows a busy indicator. It stays so until the work
        // reports a range.
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 0);
        QVERIFY(!(dialog.windowFlags() & Qt::WindowCloseButtonHint));
        QVERIFY(dialog.isModal());

        // The start values differ from the expected 40, 100 and 0, so a callback that did not run
        // makes the comparisons fail.
        int seenValue = -1, seenMaximum = -1, busyMaximum = -1;
        QTimer::singleShot(30, &dialog, [&] {
            // Read before the range is reported, to prove that the bar was still busy while the
            // dialog was open.
            busyMaximum = bar->maximum();
            promise.setProgressRange(0, 100);
            promise.setProgressValue(40);
        });
        // Read once the reports posted above have reached the dialog.
        QTimer::singleShot(30, &dialog, [&] {
            // Posted events of one thread are delivered in order. This call is queued after the
            // progress reports and therefore runs behind them; reading the bar directly in the
            // timer callback could come too early.
            QMetaObject::invokeMethod(&dialog, [&] {
                seenValue = bar->value();
                seenMaximum = bar->maximum();
                // Comes after the readings because it ends the wait, and with it exec().
                promise.finish();
            }, Qt::QueuedConnection);
        });
        QCOMPARE(execGuarded(dialog), 0);
        QCOMPARE(busyMaximum, 0);
        QCOMPARE(seenMaximum, 100);
        QCOMPARE(seenValue, 40);
    }

    void waitDialogDestroyedBeforeFutureEnds()
    {
        QPromise<void> promise;
        QFuture<void> future = promise.future();
        promise.start();
        {
            // Lives in a scope of its own so that it is destroyed while the promise is still
            // running.
            WaitDialog dialog(nullptr, "t", "m", future);
        }
        // Delivers whatever is still queued, so that a late notification to the destroyed dialog
        // would show up here. The dialog just watches the future: its end must neither cancel nor
        // finish the work.
        QCoreApplication::processEvents();
        QVERIFY(!future.isCanceled());
        QVERIFY(!future.isFinished());
        promise.finish();
    }

    // With Cancel offered, the button, Escape and a close ask the caller to
    // stop the work, once; the dialog stays until the work has ended.
    void waitDialogOffersCancel_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel clicked") << "button";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("window closed") << "close";
    }
    void waitDialogOffersCancel()
    {
        QFETCH(QString, how);
        QPromise<void> promise;
        QFuture<void> future = promise.future();
        promise.start();
        WaitDialog dialog(nullptr, "Applying", "Working...", future);
        // Turns on the window's close button, which a dialog without this call does not have, as
        // waitDialogFutureShowsProgress checks.
        dialog.offerCancel();
        auto *button = dialog.findChild<QPushButton *>();
        QVERIFY(button);
        QVERIFY(dialog.windowFlags() & Qt::WindowCloseButtonHint);
        int requests = 0;
        // The dialog reports the wish and the caller decides how to stop. Here that is a cancel of
        // the future, which does not finish it yet.
        connect(&dialog, &WaitDialog::cancelRequested, &dialog, [&] {
            ++requests;
            future.cancel();
        });
        // Both start with the opposite of what is expected, so the checks cannot pass if the timer
        // callback did not run.
        bool openAfterCancel = false, buttonEnabledAfter = true;
        QTimer::singleShot(30, &dialog, [&] {
            // Every way of cancelling is tried twice in a row while the work is still running; the
            // single request counted below proves that the repetition is swallowed.
            for (int i = 0; i < 2; ++i) {
                if (how == "button")
                    QTest::mouseClick(button, Qt::LeftButton);
                else if (how == "escape")
                    QTest::keyClick(&dialog, Qt::Key_Escape);
                else
                    dialog.close();
            }
            openAfterCancel = dialog.isVisible();
            buttonEnabledAfter = button->isEnabled();
            // The work sees the cancel and ends.
            QTimer::singleShot(30, &dialog, [&] { promise.finish(); });
        });
        // The promise ends with an ordinary finish(), yet the result is Cancelled because the
        // future was cancelled before that.
        QCOMPARE(execGuarded(dialog), int(WaitDialog::Cancelled));
        QCOMPARE(requests, 1);
        QVERIFY(openAfterCancel);
        QVERIFY(!buttonEnabledAfter);
    }

    void waitDialogPlainForm()
    {
        WaitDialog withoutBar(nullptr, "Title", "Message", false);
        QCOMPARE(withoutBar.findChild<QProgressBar *>(), nullptr);
        QCOMPARE(withoutBar.windowTitle(), QString("Title"));
        // Escape and a close request cannot end the wait while work runs.
        bool openAfterEscape = false, openAfterClose = false;
        QTimer::singleShot(30, &withoutBar, [&] {
            QTest::keyClick(&withoutBar, Qt::Key_Escape);
            openAfterEscape = withoutBar.isVisible();
            withoutBar.close();
            openAfterClose = withoutBar.isVisible();
            // Of the three attempts this is the one that ends exec(), and its argument becomes the
            // result. The two before it have to leave the window visible.
            withoutBar.taskCompleted(3);
        });
        QCOMPARE(execGuarded(withoutBar), 3);
        QVERIFY(openAfterEscape);
        QVERIFY(openAfterClose);

        // The last constructor argument decides whether there is a progress bar; the dialog above
        // passed false and has none.
        WaitDialog withBar(nullptr, "Title", "Message", true);
        QVERIFY(withBar.findChild<QProgressBar *>());
        // Completed before it is shown: still closes once shown.
        withBar.taskCompleted(5);
        QCOMPARE(execGuarded(withBar), 5);
    }

    void waitDialogProcess_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("expected");
        // The process ends once the test has written a line to it.
        QTest::newRow("succeeds") << "sh" << QStringList{"-c", "read line; exit 0"} << 0;
        // The exit code of the process is handed through as the dialog's result, so 3 has to
        // arrive as 3.
        QTest::newRow("fails with code") << "sh" << QStringList{"-c", "read line; exit 3"} << 3;
        QTest::newRow("cannot start") << "/nonexistent/unpack-tool" << QStringList{} << int(WaitDialog::FailedToStart);
    }
    void waitDialogProcess()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(int, expected);
        QProcess process;
        // The dialog starts the program itself; the test merely supplies the process object, which
        // is declared first and so outlives the dialog.
        WaitDialog dialog(nullptr, "Unpacking", "Unpacking firmware...", &process, program, arguments);
        QCOMPARE(dialog.findChild<QProgressBar *>(), nullptr);
        // A user's Escape while the process runs must not pass for its end.
        bool rejectedWhileRunning = false;
        QTimer::singleShot(10, &dialog, [&] {
            // Anything but NotRunning counts, so a process that is still starting is covered too.
            // When the program cannot start, the value stays false and nothing is written.
            rejectedWhileRunning = process.state() != QProcess::NotRunning;
            dialog.reject();
            if (rejectedWhileRunning)
                process.write("end\n");
        });
        QCOMPARE(execGuarded(dialog), expected);
        // True for the two shell rows, which proves that their reject() came during the run and
        // not after it. False for the program that does not exist.
        QCOMPARE(rejectedWhileRunning, expected != WaitDialog::FailedToStart);
        if (expected == WaitDialog::FailedToStart)
            QCOMPARE(process.error(), QProcess::FailedToStart);
    }

    // ---- Progress dialog ----

    void progressDialogSuccessClosesAfterTwoSeconds()
    {
        ProgressDialog dialog;
        dialog.start("Export", "Exporting...", 10);
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.cancelButtonText(), QString("Cancel"));
        QElapsedTimer clock;
        qint64 closedAfter = -1;
        // Connected before finish() and timed from just before it. The initial -1 fails the lower
        // bound if the signal does not come.
        connect(&dialog, &QDialog::finished, &dialog, [&] { closedAfter = clock.elapsed(); });
        clock.start();
        dialog.finish(true);
        QCOMPARE(dialog.status(), QString("Completed successfully!"));
        QCOMPARE(dialog.cancelButtonText(), QString("Close"));
        auto *overall = dialog.findChildren<QProgressBar *>().last();
        // No progress was reported, so the 10 can only come from finish(true) filling the bar to
        // the maximum given to start().
        QCOMPARE(overall->value(), 10);
        // The long limit is there for slow machines; the check of closedAfter is what tests the
        // delay.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 30000);
        // Two seconds after the success (a timer may fire up to 5 % early).
        QVERIFY2(closedAfter >= 1900, qPrintable(QString("closed after %1 ms").arg(closedAfter)));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void progressDialogRestartCancelsPendingClose()
    {
        ProgressDialog dialog;
        dialog.start("First", "One", 5);
        dialog.finish(true);
        dialog.start("Second", "Two", 5);
        // The close is due after 2000 ms, or 2100 ms when 5 % late, so 2300 ms covers it. start()
        // has to have stopped that timer.
        QVERIFY(timersDueWithin(2300)); // the success's close (up to 5 % late)
        QVERIFY(dialog.isVisible());
        // finish(true) had changed the text to "Close"; a new start has to bring "Cancel" back
        // along with its role.
        QCOMPARE(dialog.cancelButtonText(), QString("Cancel"));
    }

    void progressDialogFailureStaysOpen()
    {
        ProgressDialog dialog;
        dialog.start("Export", "Exporting...");
        dialog.finish(false, "Disk full");
        QCOMPARE(dialog.status(), QString("Disk full"));
        QVERIFY(timersDueWithin(2300)); // a close after success would have fired
        QVERIFY(dialog.isVisible());
        QSignalSpy cancelled(&dialog, &ProgressDialog::cancelled);
        // After a failure the button merely closes the dialog. The spy stays at 0 because there is
        // no work left to cancel.
        dialog.findChild<QPushButton *>()->click();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(cancelled.count(), 0);

        ProgressDialog other;
        other.start("t", "s");
        // Without a message of its own, a failure shows a standard text.
        other.finish(false);
        QCOMPARE(other.status(), QString("Operation failed!"));

        // A failure reported after a success is not closed by the success's timer.
        ProgressDialog late;
        late.start("t", "s");
        late.finish(true);
        // Reverses the outcome while the close after the success is still pending, so this call
        // has to stop that timer as start() does.
        late.finish(false, "Verification failed");
        QVERIFY(timersDueWithin(2300));
        QVERIFY(late.isVisible());
        QCOMPARE(late.status(), QString("Verification failed"));
    }

    // The role of the button goes with its text. Reading "Cancel", a click emits cancelled() and
    // leaves the window open for the caller to end; once the text is "Stop", a click closes the
    // dialog as accepted and emits nothing. Changing the text therefore changes behaviour as well.
    void progressDialogButtonRoles()
    {
        ProgressDialog dialog;
        dialog.start("t", "s");
        QSignalSpy cancelled(&dialog, &ProgressDialog::cancelled);
        QPushButton *button = dialog.findChild<QPushButton *>();
        button->click();
        QCOMPARE(cancelled.count(), 1);
        QVERIFY(dialog.isVisible());

        dialog.setCancelButtonText("Stop");
        button->click();
        QCOMPARE(cancelled.count(), 1);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));

        QSignalSpy closeRequested(&dialog, &ProgressDialog::closeRequested);
        // Starting again shows the dialog that the last click had hidden. Unlike the wait dialog,
        // it lets close() through and reports it with closeRequested().
        dialog.start("t", "s");
        dialog.close();
        QCOMPARE(closeRequested.count(), 1);
        QVERIFY(!dialog.isVisible());
    }

    void progressDialogProgressTexts()
    {
        ProgressDialog dialog;
        auto bars = dialog.findChildren<QProgressBar *>();
        // The bars are told apart by the order of the dialog's children: the item bar comes first
        // and the overall bar last. Creating them in another order would break these tests.
        QProgressBar *overall = bars.last();
        dialog.updateProgress(3, 10, "layer_3.stl");
        QCOMPARE(dialog.currentItem(), QString("Item 3 of 10: layer_3.stl"));
        QCOMPARE(overall->maximum(), 10);
        QCOMPARE(overall->value(), 3);
        // Without an item name only the bar moves: it goes to 4 while the text still speaks of
        // item 3.
        dialog.updateProgress(4, 10);
        QCOMPARE(dialog.currentItem(), QString("Item 3 of 10: layer_3.stl"));
        QCOMPARE(overall->value(), 4);
        // A new maximum starts the count afresh, so the value falls from 4 to 0.
        dialog.setOverallMaximum(50);
        QCOMPARE(overall->value(), 0);
        QCOMPARE(overall->maximum(), 50);

        // Children of a hidden window report isVisible() as false, so without this call the checks
        // for hidden widgets would prove nothing.
        dialog.show();
        QLabel *caption = nullptr;
        for (QLabel *label : dialog.findChildren<QLabel *>())
            if (label->text() == "Item Progress:")
                caption = label;
        QVERIFY(caption);
        dialog.setItemProgressVisible(false);
        QVERIFY(!caption->isVisible());
        QVERIFY(!bars.first()->isVisible());
        QVERIFY(overall->isVisible());
    }

    // ---- Copy dialog ----

    void copyDialogReportsOutcome_data()
    {
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("success") << true;
        QTest::newRow("unwritable target") << false;
    }
    void copyDialogReportsOutcome()
    {
        QFETCH(bool, succeeds);
        QTemporaryDir dir;
        const QString source = dir.filePath("firmware.uf2");
        QVERIFY(writeFile(source, QByteArray(100000, 'u')));
        // A path below a plain file cannot be written, whoever runs the test.
        const QString destination = succeeds ? dir.filePath("drive.uf2") : source + "/drive.uf2";

        CopyDialog dialog(source, destination, nullptr);
        QCOMPARE(dialog.windowTitle(),
                 QString("Please Wait while the KX1 is flashed.  When it finished, it will automatically reboot."));
        // Becomes null by itself when the thread object is deleted, which lets the test watch for
        // the clean-up without owning the thread.
        QPointer<QThread> thread = dialog.findChild<QThread *>();
        QVERIFY(thread);
        // Has to be registered before the copy's end is handled in exec(). Qt Test also fails the
        // test if the announced warning does not appear, so this checks the message as well.
        if (!succeeds)
            QTest::ignoreMessage(QtWarningMsg, "File copy failed!");
        const int result = execGuarded(dialog);
        QCOMPARE(result, succeeds ? int(QDialog::Accepted) : int(QDialog::Rejected));
        QCOMPARE(dialog.copySucceeded(), succeeds);
        if (succeeds)
            QCOMPARE(readFile(destination), readFile(source));
        // The thread object may go a little after exec() has returned, so the test serves events
        // until it is gone.
        QTRY_VERIFY(thread.isNull());
    }

    void copyDialogEndedBeforeShown()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath("small.bin");
        QVERIFY(writeFile(source, QByteArray("uf2")));
        CopyDialog dialog(source, dir.filePath("copy.bin"), nullptr);
        // The caller serves events before exec(): the copy ends meanwhile.
        QTRY_VERIFY(!dialog.isCopying());
        // The end of the copy was reported before this call and will not come again, so the dialog
        // has to remember it. If it did not, the watchdog would return its own code after three
        // seconds.
        QCOMPARE(execGuarded(dialog, 3000), int(QDialog::Accepted));
        QCOMPARE(readFile(dir.filePath("copy.bin")), QByteArray("uf2"));
    }

    void copyDialogRefusesCloseWhileCopying()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath("a.bin");
        QVERIFY(writeFile(source, QByteArray("abc")));
        CopyDialog dialog(source, dir.filePath("b.bin"), nullptr);
        dialog.show();
        // The copy's end is delivered through the event loop, not yet run.
        QVERIFY(dialog.isCopying());
        // Both attempts are refused and leave no trace: when the copy ends, the dialog closes by
        // itself with Accepted, not with the rejection asked for here.
        dialog.reject();
        dialog.close();
        QVERIFY(dialog.isVisible());
        QTRY_VERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void copyDialogDestroyedWhileCopying()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath("big.bin");
        // 8388608 bytes, large enough that the copy is probably still under way when the dialog is
        // deleted.
        QVERIFY(writeFile(source, QByteArray(8 * 1024 * 1024, 'z')));
        auto *dialog = new CopyDialog(source, dir.filePath("copy.bin"), nullptr);
        QPointer<QThread> thread = dialog->findChild<QThread *>();
        delete dialog; // must neither crash nor leave a running thread
        // Checked before any event is served, so the destructor itself has to end and delete the
        // thread; a deferred deletion would come too late.
        QVERIFY(thread.isNull());
        QCoreApplication::processEvents();
        // The full size shows that the destructor waits for the copy to complete instead of
        // cutting it short.
        QCOMPARE(readFile(dir.filePath("copy.bin")).size(), 8 * 1024 * 1024);
    }
};

// Creates the QApplication that the widgets need and runs the slots. The moc file is included
// below it because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestPanelryDialogs)
#include "tst_panelry_dialogs.moc"
