// The menu that stays open while checkable entries are toggled.

#include "../support/PostedEvents.h"
#include "services/PersistentMenu.h"

#include <QSignalSpy>
#include <QtTest>

// Clicks on entries of an open menu and checks which clicks leave it open. Each test makes its own
// OpenMenu, which shows three checked entries, a separator and an ordinary entry, then sends real
// mouse clicks at the entries' positions. Effects that arrive through the event queue have to be
// waited for before the menu's visibility is read.
class TestPersistentMenu : public QObject
{
    Q_OBJECT

private slots:
    void checkableEntriesKeepItOpen();
    void otherEntriesTriggerAndClose();
    void releaseOnASeparator();
};

namespace {
struct OpenMenu
{
    // Must stay the first member: the initialisers of the actions below call it, and members are
    // initialised in declaration order.
    PersistentMenu menu{QStringLiteral("Types")};
    QAction *pla = menu.addAction("PLA");
    QAction *petg = menu.addAction("PETG");
    QAction *tpu = menu.addAction("TPU");
    QAction *separator = menu.addSeparator();
    QAction *showAll = menu.addAction("Show All Tabs");

    OpenMenu()
    {
        for (QAction *a : {pla, petg, tpu}) {
            a->setCheckable(true);
            a->setChecked(true);
        }
        menu.popup(QPoint(100, 100));
        // popup() returns at once, so the clicks have to wait until the window is really on
        // screen.
        QVERIFY(QTest::qWaitForWindowExposed(&menu, 30000));
    }
    void click(QAction *action)
    {
        const QPoint at = menu.actionGeometry(action).center();
        QTest::mouseClick(&menu, Qt::LeftButton, {}, at);
    }
};
} // namespace

void TestPersistentMenu::checkableEntriesKeepItOpen()
{
    OpenMenu open;
    QSignalSpy toggled(open.pla, &QAction::toggled);
    QSignalSpy triggered(open.pla, &QAction::triggered);
    for (QAction *a : {open.pla, open.petg, open.tpu})
        open.click(a);
    QVERIFY(open.menu.isVisible());
    QVERIFY(!open.pla->isChecked());
    QVERIFY(!open.petg->isChecked());
    QVERIFY(!open.tpu->isChecked());
    // Only the first entry is watched, so one toggle is expected from three clicks; a checkable
    // entry changes state without emitting triggered.
    QCOMPARE(toggled.size(), 1);
    QCOMPARE(triggered.size(), 0);
    open.click(open.pla);
    QVERIFY(open.pla->isChecked());
    QVERIFY(open.menu.isVisible());
}

void TestPersistentMenu::otherEntriesTriggerAndClose()
{
    OpenMenu open;
    QSignalSpy triggered(open.showAll, &QAction::triggered);
    open.click(open.showAll);
    QCOMPARE(triggered.size(), 1);
    // The menu may close only after the click has returned, so this polls.
    QTRY_VERIFY(!open.menu.isVisible());
    QVERIFY(open.pla->isChecked());
}

void TestPersistentMenu::releaseOnASeparator()
{
    // The same click on an ordinary menu says what must happen.
    QMenu plain;
    plain.addAction("PLA")->setCheckable(true);
    QAction *plainSeparator = plain.addSeparator();
    plain.addAction("Show All Tabs");
    plain.popup(QPoint(100, 100));
    QVERIFY(QTest::qWaitForWindowExposed(&plain, 30000));
    QTest::mouseClick(&plain, Qt::LeftButton, {}, plain.actionGeometry(plainSeparator).center());
    // Whatever the click set off (a close goes through the queue) is through.
    QVERIFY(timersDueWithin(50));
    QVERIFY(postedEventsDelivered());
    // The ordinary menu's answer is taken as the expected value, so the test does not fix one
    // behaviour itself.
    const bool plainStaysOpen = plain.isVisible();

    OpenMenu open;
    open.click(open.separator);
    QVERIFY(timersDueWithin(50));
    QVERIFY(postedEventsDelivered());
    QCOMPARE(open.menu.isVisible(), plainStaysOpen);
    QVERIFY(open.pla->isChecked() && open.petg->isChecked() && open.tpu->isChecked());
}

QTEST_MAIN(TestPersistentMenu)
#include "tst_persistentmenu.moc"
