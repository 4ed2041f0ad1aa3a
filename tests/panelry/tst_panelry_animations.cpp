/*
 * Runs Qt widgets on a live event loop and checks the timing, end state and stored marks of three
 * animation helpers: one-shot widget effects, the item text transitions of a combo box, and the
 * queued moves of widgets between parents. The checks look from outside, at style sheets,
 * positions, graphics effects, top-level windows and QSettings values. Lower time bounds are read
 * from a QElapsedTimer, while generous QTRY timeouts let a slow machine finish late. The stored
 * marks and the move queue outlive a single test function, so the combo boxes and moves of
 * different tests use different names.
 */
#include "panelry/AnimatedComboBox.h"
#include "panelry/Animations.h"
#include "panelry/WidgetMoveAnimation.h"
#include "../support/PostedEvents.h"

#include <algorithm>
#include <QElapsedTimer>
#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolTip>

namespace {

// QSettings cannot be copied, so returning it by value relies on the guaranteed elision of C++17.
// The organisation and application names have to be those the widgets store under, or the reads
// below would come back empty.
QSettings appSettings()
{
    return QSettings("Quellbrook", "Tintara-ColorMatch");
}

QStringList storedCompleted(const QString &name)
{
    // A missing key gives an invalid QVariant, which turns into an empty list, so "never stored"
    // and "stored without entries" look alike to the callers.
    return appSettings().value(QString("ComboTransitions_%1_Completed").arg(name)).toStringList();
}

// Floating badge windows of the combo box currently alive.
int floatingBadges()
{
    int count = 0;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        // The window may itself be the label or may hold one. findChild() gives one label at most,
        // so a window adds no more than 1 to the count.
        auto *label = qobject_cast<QLabel *>(window);
        if (!label)
            label = window->findChild<QLabel *>();
        // The green in the style sheet is what tells a badge from other labels, so it has to
        // change here whenever the badge's colour changes. Visibility is not checked: a hidden
        // badge window still counts until it is destroyed.
        if (label && label->styleSheet().contains("#4CAF50"))
            ++count;
    }
    return count;
}

// The overlay window of a running move animation: its screen-sized picture.
QImage overlayImage()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (!(window->windowFlags() & Qt::ToolTip))
            continue;
        for (QLabel *label : window->findChildren<QLabel *>()) {
            const QPixmap pixmap = label->pixmap();
            // Matching the window's size and being wider than 300 keeps small picture labels out.
            // The pixmap's size is in device pixels and the window's in logical ones, so the match
            // needs a pixmap that is not scaled up for a dense screen.
            if (!pixmap.isNull() && pixmap.size() == window->size() && window->size().width() > 300)
                return pixmap.toImage();
        }
    }
    // A null image means that no overlay is up, and callers poll for both states.
    return QImage();
}

} // namespace

// QtTest finds the private slots through the meta-object and runs them in the order of
// declaration. A slot ending in _data fills the table for the slot of the same name, which then
// runs once per row.
class TestPanelryAnimations : public QObject
{
    Q_OBJECT

private slots:
    // ---- Widget animations ----

    void nullWidgets()
    {
        QVERIFY(!Animations::animateBorderHighlight(nullptr));
        QVERIFY(!Animations::animateFadeIn(nullptr));
        QVERIFY(!Animations::animatePulse(nullptr));
        QVERIFY(!Animations::animateSlideIn(nullptr));
        QVERIFY(!Animations::animateTooltip(nullptr));
        // This one returns nothing, so surviving the call is the whole check.
        Animations::animateNewWidget(nullptr);
    }

    void borderHighlightRestoresStyleSheet()
    {
        QWidget widget;
        QElapsedTimer shown;
        // Started before the highlight, so elapsed() is never less than the highlight's age. A
        // reading below 1900 therefore proves that the restore at 2000 ms is not yet due.
        shown.start();
        QVERIFY(Animations::animateBorderHighlight(&widget));
        QCOMPARE(widget.styleSheet(),
                 QString("; border: 2px solid palette(highlight); background-color: palette(highlight);"));
        QTest::qWait(1700);
        // Still highlighted, where a loaded machine did not stretch the wait
        // past the highlight's two seconds.
        if (shown.elapsed() < 1900)
            QVERIFY(!widget.styleSheet().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(widget.styleSheet().isEmpty(), 30000);

        // Destroyed before the restore: nothing runs afterwards.
        auto *doomed = new QWidget;
        // With a sheet of its own, the widget gives the restore something to write back.
        doomed->setStyleSheet("color: red");
        QVERIFY(Animations::animateBorderHighlight(doomed));
        delete doomed;
        // Outlasts the two seconds of the highlight, so a restore still aimed at the deleted
        // widget would run during this wait.
        QTest::qWait(2200);
    }

    void fadeAndPulseEndWithoutEffect_data()
    {
        QTest::addColumn<bool>("pulse");
        QTest::addColumn<int>("durationMs");
        QTest::newRow("fade-in") << false << 800;
        QTest::newRow("pulse") << true << 1500;
    }
    void fadeAndPulseEndWithoutEffect()
    {
        QFETCH(bool, pulse);
        QFETCH(int, durationMs);
        QWidget widget;
        widget.show();
        if (pulse)
            QVERIFY(Animations::animatePulse(&widget));
        else
            Animations::animateNewWidget(&widget);
        QVERIFY(widget.graphicsEffect());
        QElapsedTimer shown;
        shown.start();
        // For the 800 ms row this waits 550 ms and checks the effect only below 750 ms; for the
        // 1500 ms row the figures are 1250 and 1450. The clock starts just after the animation,
        // and the last 50 ms allow for that gap.
        QTest::qWait(durationMs - 250);
        // Still running, where a loaded machine did not stretch the wait past
        // the animation's end.
        if (shown.elapsed() < durationMs - 50)
            QVERIFY(widget.graphicsEffect());
        QTRY_VERIFY_WITH_TIMEOUT(!widget.graphicsEffect(), 30000);
    }

    void slideIn_data()
    {
        QTest::addColumn<int>("area");
        QTest::addColumn<bool>("horizontalShift");
        QTest::newRow("top area: from the left") << int(Qt::TopToolBarArea) << true;
        QTest::newRow("left area: from above") << int(Qt::LeftToolBarArea) << false;
    }
    void slideIn()
    {
        QFETCH(int, area);
        QFETCH(bool, horizontalShift);
        QMainWindow window;
        window.setCentralWidget(new QWidget);
        window.resize(600, 400);
        auto *toolbar = new QToolBar("Tools");
        toolbar->addAction("One");
        window.addToolBar(Qt::ToolBarArea(area), toolbar);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        // Read after the window is exposed, when the main window's layout has placed the tool bar.
        // Read earlier, it would not be the position the slide has to end at.
        const QPoint rest = toolbar->pos();
        QVERIFY(Animations::animateSlideIn(toolbar));
        const QPoint expectedStart = horizontalShift ? rest - QPoint(toolbar->width(), 0)
                                                     : rest - QPoint(0, toolbar->height());
        // No events run between the call and this check, so the shifted start position has to be
        // set inside animateSlideIn() itself.
        QCOMPARE(toolbar->pos(), expectedStart);
        QTRY_COMPARE_WITH_TIMEOUT(toolbar->pos(), rest, 30000);

        QPushButton button("Not a tool bar");
        QVERIFY(!Animations::animateSlideIn(&button));
        // A tool bar outside a main window has no area to slide in from: the call has to refuse it
        // and leave its position alone.
        QToolBar loose;
        loose.move(10, 10);
        QVERIFY(!Animations::animateSlideIn(&loose));
        QCOMPARE(loose.pos(), QPoint(10, 10));
    }

    void tooltipTitle()
    {
        QWidget widget;
        widget.resize(100, 50);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget, 30000));
        QVERIFY(Animations::animateTooltip(&widget));
        // The widget has no object name yet, so the general title is expected; once a name is set,
        // it takes that place.
        QTRY_COMPARE(QToolTip::text(), QString("New: New Feature"));
        QToolTip::hideText();
        widget.setObjectName("exportButton");
        QVERIFY(Animations::animateTooltip(&widget));
        QTRY_COMPARE(QToolTip::text(), QString("New: exportButton"));
        QToolTip::hideText();
    }

    // ---- Animated combo box ----

    void closedBoxTransitionTimeline()
    {
        QWidget window;
        auto *combo = new AnimatedComboBox("units", &window);
        combo->addItems({"Millimetres", "Inches"});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        QElapsedTimer clock;
        // Started before the transition, so the lower bounds below hold for the transition's own
        // age too.
        clock.start();
        combo->setItemTextTransition(0, "mm", "Millimetres (new)");
        QCOMPARE(combo->itemText(0), QString("mm"));
        // The label stays up for 1.8 s.
        QTRY_COMPARE_WITH_TIMEOUT(floatingBadges(), 1, 1500);

        // The user picks another item while the label runs: the new text still
        // lands on the item of the transition.
        QTest::qWait(300);
        combo->setCurrentIndex(1);
        QTRY_COMPARE_WITH_TIMEOUT(combo->itemText(0), QString("Millimetres (new)"), 30000);
        QVERIFY(clock.elapsed() >= 1500);
        QCOMPARE(combo->itemText(1), QString("Inches"));
        // The text lands before the mark is stored. The settings are read first and the clock
        // second, so a mark found here must come with a reading of at least 1800 ms.
        QVERIFY(storedCompleted("units").isEmpty() || clock.elapsed() >= 1800);
        // The list holds item indexes as strings, so "0" stands for the first item.
        QTRY_COMPARE_WITH_TIMEOUT(storedCompleted("units"), QStringList({"0"}), 30000);
        QVERIFY(clock.elapsed() >= 1850);
        QTRY_COMPARE(floatingBadges(), 0);

        // Completed transitions show their new text at once afterwards, in a
        // new combo box of the same name too.
        AnimatedComboBox again("units");
        again.addItems({"a", "b"});
        QVERIFY(again.isTransitionCompleted(0));
        // The old text "mm" is skipped because the completed mark comes from the settings, not
        // from the first combo box.
        again.setItemTextTransition(0, "mm", "Millimetres (new)");
        QCOMPARE(again.itemText(0), QString("Millimetres (new)"));
        QTest::qWait(200);
        QCOMPARE(floatingBadges(), 0);
    }

    void popupAnimatesPendingItems()
    {
        QWidget window;
        auto *combo = new AnimatedComboBox("modes", &window);
        combo->addItems({"a", "b", "c"});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        // Makes an item without a transition current, so both pending items are left to the popup.
        combo->setCurrentIndex(2);
        combo->setItemTextTransition(0, "old0", "new0");
        combo->setItemTextTransition(1, "old1", "new1");
        combo->showPopup();
        // Passes as soon as one poll finds exactly one badge, so the two items' badges must not
        // come up together.
        QTRY_COMPARE_WITH_TIMEOUT(floatingBadges(), 1, 1500);
        QTRY_COMPARE_WITH_TIMEOUT(combo->itemText(0), QString("new0"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(combo->itemText(1), QString("new1"), 30000);
        // No events run between seeing "new1" and these checks. Unlike in the closed box, where
        // the mark follows later, the popup's run has to record completion together with the text.
        QVERIFY(combo->isTransitionCompleted(0));
        QVERIFY(combo->isTransitionCompleted(1));
        QStringList stored = storedCompleted("modes");
        // The order in which the items are recorded is not part of the check.
        stored.sort();
        QCOMPARE(stored, QStringList({"0", "1"}));
        combo->hidePopup();
    }

    void popupWithOnlyCurrentPendingAnimatesNothing()
    {
        AnimatedComboBox combo("only-current");
        combo.addItems({"a", "b"});
        combo.show();
        QVERIFY(QTest::qWaitForWindowExposed(&combo, 30000));
        // Adding items to an empty combo box selects the first one, which makes item 0 current
        // without a call to setCurrentIndex().
        combo.setItemTextTransition(0, "old", "new"); // current item
        QTest::qWait(20);
        combo.showPopup();
        // The popup's labels would start from a timer of 150 ms, the first
        // of them at once.
        QVERIFY(timersDueWithin(400));
        QVERIFY(postedEventsDelivered());
        // Only the closed-box label of the current item exists.
        QVERIFY(floatingBadges() <= 1);
        combo.hidePopup();
        // floatingBadges() looks at the whole application, so a badge left over here would be
        // counted by the next test.
        QTRY_COMPARE_WITH_TIMEOUT(floatingBadges(), 0, 30000);
    }

    void labelsGoWithTheComboBox()
    {
        auto *combo = new AnimatedComboBox("doomed");
        combo->addItems({"a"});
        combo->show();
        QVERIFY(QTest::qWaitForWindowExposed(combo, 30000));
        combo->setItemTextTransition(0, "old", "new");
        QTRY_COMPARE_WITH_TIMEOUT(floatingBadges(), 1, 1500);
        delete combo;
        // Checked without returning to the event loop, so the badge has to be destroyed along with
        // the combo box; a deleteLater() would come too late.
        QCOMPARE(floatingBadges(), 0);
        // The label's run and the mark it would leave, 1.8 s after the
        // start, are both due before a timer of 2 s started now.
        QVERIFY(timersDueWithin(2000));
        QVERIFY(postedEventsDelivered());
        QVERIFY(storedCompleted("doomed").isEmpty());
    }

    // ---- Widget move animation ----

    void shownKeyMovesAtOnce()
    {
        // Writes the shown mark directly, so the key counts as already animated before anything is
        // scheduled.
        appSettings().setValue("WidgetMoveAnimation_shownKey_Shown", true);
        // The instance is shared by the tests that follow, and each of them counts its queue, so a
        // test has to leave it empty.
        auto &animation = WidgetMoveAnimation::instance();
        QWidget from, to;
        auto *moved = new QLabel("moved", &from);
        moved->hide();
        int calls = 0;
        animation.scheduleMoveAnimation("shownKey", moved, &to, [&calls](QWidget *w, QWidget *d) {
            ++calls;
            // setParent() hides the widget, so the check of isHidden() below needs the animation
            // class to show it again after the callback. isVisible() would not do, as the
            // destination itself is never shown.
            w->setParent(d);
        });
        QCOMPARE(calls, 1);
        QCOMPARE(moved->parentWidget(), &to);
        QVERIFY(!moved->isHidden());
        QCOMPARE(animation.pendingAnimationCount(), 0);

        // A shown key with a missing piece does nothing.
        animation.scheduleMoveAnimation("shownKey", nullptr, &to, [&calls](QWidget *, QWidget *) { ++calls; });
        QCOMPARE(calls, 1);
    }

    void queuedMoveRunsAfterDialogsClose()
    {
        auto &animation = WidgetMoveAnimation::instance();
        QWidget window;
        window.resize(400, 200);
        auto *layout = new QHBoxLayout(&window);
        auto *left = new QWidget;
        auto *right = new QWidget;
        left->setLayout(new QHBoxLayout);
        right->setLayout(new QHBoxLayout);
        layout->addWidget(left);
        layout->addWidget(right);
        auto *moved = new QPushButton("Export");
        left->layout()->addWidget(moved);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));

        int calls = 0;
        auto move = [&calls](QWidget *w, QWidget *d) {
            ++calls;
            // Adding to the layout also makes the widget a child of d, since the layout is
            // installed there.
            d->layout()->addWidget(w);
        };
        animation.scheduleMoveAnimation("exportMoved", moved, right, move);
        QCOMPARE(animation.pendingAnimationCount(), 1);
        QTest::qWait(100);
        QCOMPARE(calls, 0); // nothing without a run

        QDialog dialog;
        dialog.show();
        animation.executeAllAnimations();
        // The run was requested with a dialog on screen, so the entry must stay queued and its
        // callback uncalled for the whole wait.
        QTest::qWait(1200);
        QCOMPARE(calls, 0);
        QCOMPARE(animation.pendingAnimationCount(), 1);
        dialog.hide();
        // There is no second executeAllAnimations(): the waiting run has to notice by itself,
        // within two seconds, that the dialog is gone.
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 2000);
        QCOMPARE(animation.pendingAnimationCount(), 0);
        QCOMPARE(moved->parentWidget(), right);

        // The animation starts once the move's layouts have settled, from
        // the event loop. The dimmed overlay has soft holes: 229 cut at the
        // centre of a mark, where the widget is now.
        QTRY_VERIFY(!overlayImage().isNull());
        const QImage overlay = overlayImage();
        // The overlay's picture starts at the top left corner of the screen, so the global
        // position is made relative to that corner before a pixel is read.
        const QPoint centre = moved->mapToGlobal(moved->rect().center())
                              - moved->screen()->geometry().topLeft();
        // 255 - 229 leaves an alpha of 26, and the tolerance accepts 23 to 29, since the centre
        // pixel may lie slightly off the deepest point of the soft hole.
        QVERIFY(qAbs(qAlpha(overlay.pixel(centre)) - (255 - 229)) <= 3);
        QCOMPARE(qAlpha(overlay.pixel(overlay.width() - 1, overlay.height() - 1)), 255);

        // The queue was already empty after the move, but the key is marked as shown only when the
        // animation ends, so it must still be unmarked while the overlay is up.
        QVERIFY(!animation.hasAnimationBeenShown("exportMoved"));
        QTRY_VERIFY_WITH_TIMEOUT(animation.hasAnimationBeenShown("exportMoved"), 30000);
        QTRY_VERIFY(overlayImage().isNull());
    }

    void destroyedWidgetIsSkipped()
    {
        auto &animation = WidgetMoveAnimation::instance();
        QWidget destination;
        auto *moved = new QWidget;
        int calls = 0;
        animation.scheduleMoveAnimation("gone", moved, &destination, [&calls](QWidget *, QWidget *) { ++calls; });
        // Deleted while still queued, so the entry has to notice that its widget is gone instead
        // of handing a dangling pointer to the callback.
        delete moved;
        animation.executeAllAnimations();
        // The first of the queue runs from a zero timer, delivered as a
        // posted event.
        QVERIFY(postedEventsDelivered());
        QCOMPARE(calls, 0);
        QCOMPARE(animation.pendingAnimationCount(), 0);
        // The entry is dropped without being marked, so the key does not count as shown when
        // nothing was moved.
        QVERIFY(!animation.hasAnimationBeenShown("gone"));
    }
};

// Creates the QApplication that the widgets need and runs the slots. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestPanelryAnimations)
#include "tst_panelry_animations.moc"
