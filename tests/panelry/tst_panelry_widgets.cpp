/*
 * Qt Test cases that pin how the panelry helpers and widgets behave: the project-name guard, the
 * property finders, the file completer, the dynamic menu, the spin boxes and the labeled slider.
 * The test runner calls the private slots one by one, and a slot ending in _data supplies the rows
 * for the slot of the same name. Where the code under test blocks in a modal dialog, a handler
 * registered beforehand answers it, so the order is register, trigger, then check. Widgets are
 * built inside the tests themselves, so tests share no state and can run alone.
 */
#include "panelry/DynamicMenu.h"
#include "panelry/LabeledSlider.h"
#include "panelry/RelaxedDoubleSpinBox.h"
#include "panelry/SignedDeltaSpinBox.h"
#include "panelry/WidgetHelpers.h"

#include "../support/PostedEvents.h"
#include "../support/WhenModal.h"

#include <algorithm>
#include <QElapsedTimer>
#include <QAbstractItemModel>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QCompleter>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QWheelEvent>

#include <functional>
#include <memory>

namespace {

// Runs `handler` on the next modal widget that shows, so that a blocking
// exec() inside the code under test can be answered.
void onNextModal(std::function<void(QWidget *)> handler)
{
    whenModal<QWidget>(handler);
}

// Call this before the click or trigger that opens the box, because that call does not return
// until the box is closed. The title and text are written only when the handler runs, so read them
// afterwards and keep both strings alive until then.
void answerMessageBox(QMessageBox::StandardButton answer, QString *title = nullptr, QString *text = nullptr)
{
    // Captures by value, since the handler runs after this function has returned and references to
    // its parameters would dangle.
    onNextModal([=](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        // A failed check here returns from the lambda only. The test that registered the handler
        // is marked as failed but goes on.
        QVERIFY(box);
        if (title)
            *title = box->windowTitle();
        if (text)
            *text = box->text();
        // QMessageBox::button() gives null for a button the box does not have, so the answer must
        // be one that the box offers.
        box->button(answer)->click();
    });
}

// Fills in the add dialog and closes it. The name is entered with its blanks as given, so callers
// can test trimming, and accept = false plays a cancelled dialog that still has text in it.
void answerAddDialog(const QString &name, bool accept = true)
{
    onNextModal([=](QWidget *modal) {
        auto *combo = modal->findChild<QComboBox *>();
        QVERIFY(combo);
        // Sets free text instead of picking an entry, so the same helper serves new names,
        // existing names and blanks.
        combo->setEditText(name);
        auto *dialog = qobject_cast<QDialog *>(modal);
        // Ends the dialog through its slots, without depending on which buttons it has.
        accept ? dialog->accept() : dialog->reject();
    });
}

// Reads the entries back from the actions the menu really holds, in display order, leaving out the
// two default actions and separators. Comparing this with items() shows that the stored list and
// the visible menu agree.
QStringList itemActionTexts(DynamicMenu &menu)
{
    QStringList texts;
    for (QAction *action : menu.actions()) {
        if (action != menu.addNewEntryAction() && action != menu.removeEntryAction() && !action->isSeparator())
            texts << action->text();
    }
    return texts;
}

// Offers its folder only through a method and sets no property, so a finder that reads properties
// alone would miss it.
class FolderSource : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
    // Q_INVOKABLE puts the method in the meta-object, where it can be called by name. The blanks
    // around the path check that the result is trimmed.
    Q_INVOKABLE QString outputFolder() const { return QStringLiteral("  /from/method  "); }
};

// A slot is listed in the meta-object just like an invokable getter, so a lookup by name alone
// would match it. Only its void return type tells the two apart.
class Trap : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
    bool called = false;
public slots:
    // Shares the key's name but is no getter: must never be called.
    void folder() { called = true; }
};

// Delivers a wheel turn directly to the target, so the result is there when the call returns. The
// angle is in eighths of a degree, and 120 is one notch of a common mouse wheel.
void sendWheel(QWidget *target, int angle, Qt::KeyboardModifiers modifiers)
{
    // The pixel delta is left empty, so the target has only the angle delta to go by.
    QWheelEvent event(QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, angle), Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
    // Acceptance is required even when the value does not change, as with less than a notch or an
    // empty range. An ignored wheel event would go on to the parent widget.
    QVERIFY(event.isAccepted());
}

} // namespace

class TestPanelryWidgets : public QObject
{
    Q_OBJECT

private slots:
    // ---- Project-name guard, finders, completer ----

    void guardRequiresProjectName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("empty") << "" << false;
        // Blanks alone count as no name, while blanks around a real name, as in the last row, do
        // no harm.
        QTest::newRow("blanks only") << "   " << false;
        QTest::newRow("name") << "Lighthouse" << true;
        QTest::newRow("name with blanks") << "  Lighthouse " << true;
    }
    void guardRequiresProjectName()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        QDialog dialog;
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        // The test never connects the buttons to the dialog, so accepting on Ok has to come from
        // the guard itself.
        WidgetHelpers::guardOkRequiresProjectName(&dialog, buttons, [name] { return name; });
        dialog.show();
        QString title, text;
        // Registered only for refused names. An accepted name should open no message box, and a
        // handler left waiting could catch a later modal widget.
        if (!accepted)
            answerMessageBox(QMessageBox::Ok, &title, &text);
        buttons->button(QDialogButtonBox::Ok)->click();
        // The click returns only after the message box has been answered, so the outcome is
        // settled here. Accepting hides the dialog; a refusal leaves it open for another try.
        QCOMPARE(dialog.isVisible(), !accepted);
        if (accepted) {
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        } else {
            QCOMPARE(title, QString("Project Name Required"));
            QCOMPARE(text, QString("Please enter a Project Name in your Selected Output Method."));
        }
    }

    void guardWithoutCallableRefuses()
    {
        QDialog dialog;
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
        // The braces pass an empty callable. The guard must treat this as a missing name and
        // refuse, not try to call it.
        WidgetHelpers::guardOkRequiresProjectName(&dialog, buttons, {});
        dialog.show();
        answerMessageBox(QMessageBox::Ok);
        buttons->button(QDialogButtonBox::Ok)->click();
        QVERIFY(dialog.isVisible());
    }

    // The order of the list decides: objects without the property or with an empty one are
    // skipped, and the first name found wins.
    void projectNameFinder()
    {
        QObject none, empty, spaced, later;
        empty.setProperty("projectName", "");
        spaced.setProperty("projectName", "  My Print ");
        later.setProperty("projectName", "Later");
        // "Later" is not reached because the object before it already has a name. The blanks are
        // kept, unlike in the folder finder, which trims.
        QCOMPARE(WidgetHelpers::findOutputProjectNameIn({&none, &empty, &spaced, &later}), QString("  My Print "));
        QCOMPARE(WidgetHelpers::findOutputProjectNameIn({&none, &empty}), QString());
        // Null entries in the list are skipped.
        QCOMPARE(WidgetHelpers::findOutputProjectNameIn({nullptr, &later}), QString("Later"));
    }

    // Walks down the finder's order of preference by taking away the better match step by step.
    void outputFolderFinder()
    {
        QWidget root;
        auto *elsewhere = new QWidget(&root);
        elsewhere->setProperty("outputFolder", "/elsewhere");
        auto *group = new QWidget(&root);
        auto *output = new QWidget(group);
        output->setObjectName("output");
        output->setProperty("folder", "  /named/output  ");
        // The child named "output" wins with its plain "folder" key, although a sibling created
        // earlier has the prefixed key. The result is trimmed.
        QCOMPARE(WidgetHelpers::findOutputFolderIn(&root), QString("/named/output"));

        // Without an "output" child the prefixed key is found anywhere.
        output->setObjectName("other");
        QCOMPARE(WidgetHelpers::findOutputFolderIn(&root), QString("/elsewhere"));

        // A getter method counts like a property.
        QWidget methodRoot;
        // The parent owns the new widget and deletes it when methodRoot goes out of scope.
        new FolderSource(&methodRoot);
        QCOMPARE(WidgetHelpers::findOutputFolderIn(&methodRoot), QString("/from/method"));

        // The plain key on the root, then "path" on a descendant.
        QWidget plain;
        plain.setProperty("folder", " /root/folder ");
        QCOMPARE(WidgetHelpers::findOutputFolderIn(&plain), QString("/root/folder"));
        QWidget pathRoot;
        (new QWidget(&pathRoot))->setProperty("path", "/by/path");
        QCOMPARE(WidgetHelpers::findOutputFolderIn(&pathRoot), QString("/by/path"));

        // A null root gives an empty string.
        QCOMPARE(WidgetHelpers::findOutputFolderIn(nullptr), QString());
    }

    void outputFolderFinderCallsOnlyGetters()
    {
        QWidget root;
        auto *trap = new Trap(&root);
        // An empty result alone would not prove that the slot was left alone, so the flag is
        // checked as well.
        QCOMPARE(WidgetHelpers::findOutputFolderIn(&root), QString());
        QVERIFY(!trap->called);
    }

    void completerOffersProjectNames()
    {
        QTemporaryDir dir;
        // Only names that end in .tnt count, and only that last ending is cut off:
        // "my.project.tnt" gives "my.project", while "Alpha.tnt.bak" and "notes.txt" are left out.
        for (const char *name : {"Alpha.tnt", "beta.tnt", "Alpha.tnt.bak", "my.project.tnt", "notes.txt"}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // A directory with the right ending must not be offered as a project.
        QDir(dir.path()).mkdir("folder.tnt");
        QString folder = "  " + dir.path() + "  ";
        QLineEdit edit;
        // Captures folder by reference so that the later assignments are seen. The string is
        // declared before the edit and therefore outlives it.
        WidgetHelpers::attachTntAutoComplete(&edit, [&folder] { return folder; });
        QCompleter *completer = edit.completer();
        QVERIFY(completer);
        auto *model = qobject_cast<QStringListModel *>(completer->model());
        QVERIFY(model);
        QCOMPARE(model->stringList(), QStringList({"Alpha", "beta", "my.project"}));

        // Matching ignores case and works inside a name, so "PHA" finds "Alpha".
        completer->setCompletionPrefix("PHA");
        QCOMPARE(completer->completionCount(), 1);
        QCOMPARE(completer->currentCompletion(), QString("Alpha"));
        // "E" occurs in "beta" and "my.project" but not in "Alpha", hence two matches.
        completer->setCompletionPrefix("E");
        QCOMPARE(completer->completionCount(), 2);

        // A different folder is picked up at the next edit.
        folder = dir.filePath("missing");
        // A key click counts as a user edit, which setText() would not. The missing folder then
        // empties the list instead of keeping the old names.
        QTest::keyClick(&edit, Qt::Key_A);
        QVERIFY(model->stringList().isEmpty());

        // ...and at a focus-in.
        folder = dir.path();
        // The event is sent by hand, so the test does not depend on the window system giving the
        // edit real focus.
        QFocusEvent focusIn(QEvent::FocusIn);
        QApplication::sendEvent(&edit, &focusIn);
        // Polls, so the refresh may also arrive through the event loop.
        QTRY_COMPARE(model->stringList().size(), 3);

        // A null line edit must be tolerated.
        WidgetHelpers::attachTntAutoComplete(nullptr, [] { return QString(); });
    }

    void syncKeepsCursor()
    {
        QLineEdit edit("abcdefgh");
        QSignalSpy changed(&edit, &QLineEdit::textChanged);
        QSignalSpy edited(&edit, &QLineEdit::textEdited);

        edit.setCursorPosition(3);
        WidgetHelpers::syncLineEditPreserveCursor(&edit, "abcdefgh");
        QCOMPARE(edit.cursorPosition(), 3);

        edit.setCursorPosition(7);
        // The cursor at 7 lies beyond the new text and is moved to its end, position 3.
        WidgetHelpers::syncLineEditPreserveCursor(&edit, "abc");
        QCOMPARE(edit.text(), QString("abc"));
        QCOMPARE(edit.cursorPosition(), 3);

        edit.setText("0123456789");
        // Drops the signal that setText() just sent, so that the count below covers the sync
        // alone.
        changed.clear();
        // Selects positions 6 to 9. The new text has eight characters, so only positions 6 and 7
        // remain selected, giving "67".
        edit.setSelection(6, 4);
        WidgetHelpers::syncLineEditPreserveCursor(&edit, "01234567");
        QCOMPARE(edit.selectionStart(), 6);
        QCOMPARE(edit.selectedText(), QString("67"));
        // The sync must be silent, as a textChanged could feed back into whatever model the text
        // came from.
        QCOMPARE(changed.count(), 0);
        QCOMPARE(edited.count(), 0);
        // If signals were blocked to achieve the silence, the block must be lifted again.
        QVERIFY(!edit.signalsBlocked());

        WidgetHelpers::syncLineEditPreserveCursor(nullptr, "x");
    }

    // ---- Dynamic menu ----

    void menuAddsInSortingOrder_data()
    {
        QTest::addColumn<int>("order");
        QTest::addColumn<QStringList>("expected");
        // The new name goes to the front and the entries already there keep their order.
        QTest::newRow("newest first") << int(DynamicMenu::NEWEST_FIRST) << QStringList{"beta", "Gamma", "Alpha"};
        QTest::newRow("insertion order") << int(DynamicMenu::INSERTION_ORDER) << QStringList{"Gamma", "Alpha", "beta"};
        // Capitals sort before small letters, so "Gamma" comes before "beta".
        QTest::newRow("alphabetical, case-sensitive")
            << int(DynamicMenu::ALPHABETICAL) << QStringList{"Alpha", "Gamma", "beta"};
    }
    void menuAddsInSortingOrder()
    {
        QFETCH(int, order);
        QFETCH(QStringList, expected);
        DynamicMenu menu("Filament Sets", {"Gamma", "Alpha"});
        menu.setSortingOrder(DynamicMenu::SortingOrder(order));
        QSignalSpy added(&menu, &DynamicMenu::addNewRequested);
        answerAddDialog("  beta ");
        menu.addNewEntryAction()->trigger();
        QCOMPARE(added.count(), 1);
        // The name was typed as "  beta " and is reported trimmed.
        QCOMPARE(added.first().first().toString(), QString("beta"));
        QCOMPARE(menu.items(), expected);
        QCOMPARE(itemActionTexts(menu), expected);
        // The defaults stay on top.
        QCOMPARE(menu.actions().at(0), menu.addNewEntryAction());
        QCOMPARE(menu.actions().at(1), menu.removeEntryAction());
        QVERIFY(menu.actions().at(2)->isSeparator());
        QCOMPARE(menu.addNewEntryAction()->text(), QString("Add New Filament Sets"));
        // The new name is selected.
        QCOMPARE(menu.selectedItem(), QString("beta"));
        QCOMPARE(menu.itemAction("beta")->font().weight(), int(QFont::Bold));
        // The selection is marked twice on the action, by the bold font and by its data, and both
        // must stay in step.
        QCOMPARE(menu.itemAction("beta")->data().toString(), QString("selected"));
        QCOMPARE(menu.itemAction("Alpha")->font().weight(), int(QFont::Normal));
    }

    // Adding a name that exists selects it and still sends the signal, but creates no duplicate. A
    // blank name or a cancelled dialog changes nothing.
    void menuAddExistingOrBlank()
    {
        DynamicMenu menu("Sets", {"One", "Two"});
        QSignalSpy added(&menu, &DynamicMenu::addNewRequested);
        answerAddDialog("Two");
        menu.addNewEntryAction()->trigger();
        QCOMPARE(added.count(), 1);
        QCOMPARE(menu.items(), QStringList({"One", "Two"}));
        QCOMPARE(menu.selectedItem(), QString("Two"));

        answerAddDialog("   ");
        menu.addNewEntryAction()->trigger();
        answerAddDialog("Three", false);
        menu.addNewEntryAction()->trigger();
        // Still the one signal from "Two": neither the blank name nor the cancelled "Three" was
        // reported.
        QCOMPARE(added.count(), 1);
        QCOMPARE(menu.items(), QStringList({"One", "Two"}));
    }

    void menuSelectionAndCallbacks()
    {
        DynamicMenu menu("Sets", {"One", "Two"});
        QSignalSpy selected(&menu, &DynamicMenu::itemSelected);
        QStringList globalCalls, itemCalls;
        menu.setGlobalCallback([&](const QString &name) { globalCalls << name; });
        // An item's own callback takes the place of the global one, so "Two" must not show up in
        // globalCalls. The itemSelected signal is sent in both cases.
        menu.setItemCallback("Two", [&](const QString &name) { itemCalls << name; });
        menu.itemAction("One")->trigger();
        menu.itemAction("Two")->trigger();
        QCOMPARE(selected.count(), 2);
        QCOMPARE(globalCalls, QStringList({"One"}));
        QCOMPARE(itemCalls, QStringList({"Two"}));
        QCOMPARE(menu.selectedItem(), QString("Two"));

        // An unknown name leaves the selection as it was, while an empty name clears it.
        menu.setSelectedItem("Unknown");
        QCOMPARE(menu.selectedItem(), QString("Two"));
        menu.setSelectedItem(QString());
        QCOMPARE(menu.selectedItem(), QString());

        menu.clearCallbacks();
        // Neither callback runs any more, but the trigger still selects "One", which the last
        // check of this test relies on.
        menu.itemAction("One")->trigger();
        QCOMPARE(globalCalls.size(), 1);

        // An equal list does not rebuild; a list without the selection clears it.
        QAction *before = menu.itemAction("One");
        menu.setItems({"One", "Two"});
        QCOMPARE(menu.itemAction("One"), before);
        menu.setItems({"Two"});
        QCOMPARE(menu.selectedItem(), QString());
    }

    void menuRemovesSelectedAfterConfirmation()
    {
        DynamicMenu menu("Sets", {"One", "Two"});
        menu.setSelectedItem("One");
        // Records the list as a listener sees it while the signal is being sent. The expected
        // "Two" alone shows that the entry is already gone by then.
        QStringList itemsAtSignal;
        connect(&menu, &DynamicMenu::removeRequested, this,
                [&](const QString &name) { itemsAtSignal = menu.items() << ("removed:" + name); });

        QString title, text;
        // Answering No must leave the list untouched.
        answerMessageBox(QMessageBox::No, &title, &text);
        menu.removeEntryAction()->trigger();
        QCOMPARE(title, QString("Confirm Removal"));
        QCOMPARE(text, QString("Are you sure you want to remove 'One'?"));
        QCOMPARE(menu.items(), QStringList({"One", "Two"}));

        answerMessageBox(QMessageBox::Yes);
        menu.removeEntryAction()->trigger();
        QCOMPARE(itemsAtSignal, QStringList({"Two", "removed:One"}));
        QCOMPARE(menu.selectedItem(), QString());
    }

    // Without a selection, removal takes two steps: the remove action puts the menu in a pending
    // state and shows it, and the next entry triggered is the one to remove.
    void menuRemoveWithoutSelectionAsksForPick()
    {
        DynamicMenu menu("Sets", {"One", "Two"});
        QSignalSpy selected(&menu, &DynamicMenu::itemSelected);
        QSignalSpy removed(&menu, &DynamicMenu::removeRequested);
        menu.removeEntryAction()->trigger();
        QVERIFY(menu.isRemovePending());
        QTRY_VERIFY(menu.isVisible());
        // Hiding the menu must not end the pending state, since the trigger below still removes
        // "Two".
        menu.hide();

        answerMessageBox(QMessageBox::Yes);
        menu.itemAction("Two")->trigger();
        // The pick was a choice for removal, so it must not be reported as a selection.
        QCOMPARE(selected.count(), 0);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.first().first().toString(), QString("Two"));
        QCOMPARE(menu.items(), QStringList({"One"}));
        QVERIFY(!menu.isRemovePending());
    }

    void menuAutoDisable()
    {
        DynamicMenu withDefaults("Sets");
        // The default actions count as content, so a menu without entries stays enabled.
        QVERIFY(withDefaults.isEnabled());

        DynamicMenu menu("Sets", {"One"});
        menu.setShowDefaultActions(false);
        QVERIFY(!menu.addNewEntryAction()->isVisible());
        QVERIFY(menu.isEnabled());
        // With no entries and the defaults hidden there is nothing to choose, and the menu
        // disables itself.
        menu.setItems({});
        QVERIFY(!menu.isEnabled());
        // Switching the feature off enables the menu at once, and switching it on again applies
        // the rule at once, with no change of items needed.
        menu.setAutoDisable(false);
        QVERIFY(menu.isEnabled());
        menu.setAutoDisable(true);
        QVERIFY(!menu.isEnabled());
        menu.setShowDefaultActions(true);
        QVERIFY(menu.isEnabled());
        QVERIFY(menu.addNewEntryAction()->isVisible());
    }

    void menuTitleUpdatesDefaultTexts()
    {
        DynamicMenu menu("Sets");
        menu.setMenuTitle("Profiles");
        QCOMPARE(menu.menuTitle(), QString("Profiles"));
        // Only menuTitle() and the texts of the default actions change. The title given at
        // construction stays.
        QCOMPARE(menu.title(), QString("Sets"));
        QCOMPARE(menu.removeEntryAction()->text(), QString("Remove Profiles"));
    }

    // ---- Numeric inputs ----

    void relaxedSpinBoxDebouncesSteps()
    {
        // Focus changes are delivered as events, so that other windows on the
        // same display cannot steal the focus mid-test.
        const auto sendFocusTo = [](RelaxedDoubleSpinBox *target, QEvent::Type type) {
            QFocusEvent event(type, Qt::TabFocusReason);
            QApplication::sendEvent(target, &event);
        };
        // Three keys closer together than the debounce make no report yet.
        // A loaded machine may space them wider, and then each makes its
        // own report: the burst is tried again with a new box.
        std::unique_ptr<RelaxedDoubleSpinBox> made;
        // Declared after the box so that the spy is destroyed first. The reset in the loop keeps
        // the same order before the box is replaced.
        std::unique_ptr<QSignalSpy> spy;
        bool keptTiming = false;
        for (int attempt = 0; attempt < 10 && !keptTiming; ++attempt) {
            spy.reset();
            made = std::make_unique<RelaxedDoubleSpinBox>();
            made->setRange(0, 100);
            made->setSingleStep(0.5);
            // The debounce is for a focused box; without focus a value is reported at once, as
            // checked further down.
            sendFocusTo(made.get(), QEvent::FocusIn);
            spy = std::make_unique<QSignalSpy>(made.get(), &RelaxedDoubleSpinBox::debouncedValueChanged);
            QElapsedTimer sinceKey;
            qint64 longestPause = 0;
            for (int i = 0; i < 3; ++i) {
                // Measures the real pause between keys, which can be longer than the 100 ms asked
                // for.
                if (i > 0)
                    longestPause = std::max(longestPause, sinceKey.elapsed());
                QTest::keyClick(made.get(), Qt::Key_Up);
                sinceKey.start();
                QTest::qWait(100);
            }
            // Includes the time since the last key, because the check for zero reports comes after
            // it. The 20 ms are a margin for the code still to run before that check.
            keptTiming = std::max(longestPause, sinceKey.elapsed()) < RelaxedDoubleSpinBox::kDebounceMs - 20;
        }
        QVERIFY2(keptTiming, "no burst of keys kept within the debounce in ten tries");
        // Plain names for the objects of the successful try, which the two pointers still own.
        RelaxedDoubleSpinBox &box = *made;
        QSignalSpy &debounced = *spy;
        const auto sendFocus = [&box, sendFocusTo](QEvent::Type type) { sendFocusTo(&box, type); };
        // Three steps of 0.5 from 0.
        QCOMPARE(box.value(), 1.5);
        QCOMPARE(debounced.count(), 0);
        // The long timeout is for slow machines only; the wait ends as soon as the report arrives.
        QTRY_COMPARE_WITH_TIMEOUT(debounced.count(), 1, 30000);
        QCOMPARE(debounced.first().first().toDouble(), 1.5);
        // A repeat of the report would be due by now (a timer may fire 5 % late).
        QVERIFY(timersDueWithin(RelaxedDoubleSpinBox::kDebounceMs * 2));
        QCOMPARE(debounced.count(), 1);

        // Leaving the box delivers a pending report at once.
        QTest::keyClick(&box, Qt::Key_Up);
        sendFocus(QEvent::FocusOut);
        QCOMPARE(debounced.count(), 2);
        QCOMPARE(debounced.last().first().toDouble(), 2.0);
        // The pending report's timer would have fired by now.
        QVERIFY(timersDueWithin(RelaxedDoubleSpinBox::kDebounceMs * 2));
        // Leaving the box must also cancel the timer, or 2.0 would be reported a second time.
        QCOMPARE(debounced.count(), 2);

        // Without focus a value set from code is reported at once.
        box.setValue(7.0);
        QCOMPARE(debounced.count(), 3);
        QCOMPARE(debounced.last().first().toDouble(), 7.0);
        // With keyboard tracking off, QAbstractSpinBox does not send valueChanged for each digit
        // typed.
        QVERIFY(!box.keyboardTracking());

        // While focused, text that is not yet acceptable is left as typed.
        sendFocus(QEvent::FocusIn);
        QString partial = "1.";
        box.fixup(partial);
        QCOMPARE(partial, QString("1."));
    }

    void signedSpinBoxTexts_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("positive") << 1.5 << "+1.50";
        // Zero has no sign, so a plus always means a real increase.
        QTest::newRow("zero") << 0.0 << "0.00";
        QTest::newRow("negative") << -1.5 << "-1.50";
    }
    void signedSpinBoxTexts()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        SignedDeltaSpinBox box;
        // Fixes the decimal point, so that the texts do not depend on the machine's language
        // settings.
        box.setLocale(QLocale::c());
        box.setDecimals(2);
        box.setRange(-10, 10);
        QCOMPARE(box.textFromValue(value), text);
        // The text must read back as the same value, which includes parsing the plus sign.
        QCOMPARE(box.valueFromText(text), value);
    }

    void signedSpinBoxAcceptsTypedPlus()
    {
        SignedDeltaSpinBox box;
        box.setLocale(QLocale::c());
        box.setRange(-10, 10);
        box.setDecimals(2);
        QCOMPARE(box.valueFromText(" +2.25 "), 2.25);
        QString typed = "+3.5";
        int pos = typed.size();
        // validate() takes both arguments by reference, hence the named variables. One decimal is
        // acceptable even though two are shown.
        QCOMPARE(box.validate(typed, pos), QValidator::Acceptable);
        box.findChild<QLineEdit *>()->setText("+4.25");
        // Text set in the inner edit becomes the value only once the spin box interprets it.
        box.interpretText();
        QCOMPARE(box.value(), 4.25);
        QCOMPARE(box.text(), QString("+4.25"));
    }

    void sliderMapping()
    {
        LabeledSlider slider;
        // The inner slider has whole positions only, so the range 0 to 1 is spread over 10000 of
        // them. A single step is a hundredth of that and a page a tenth.
        QCOMPARE(slider.slider()->maximum(), 10000);
        QCOMPARE(slider.slider()->singleStep(), 100);
        QCOMPARE(slider.slider()->pageStep(), 1000);
        QCOMPARE(slider.valueText(), QString("0.00"));

        QSignalSpy changed(&slider, &LabeledSlider::valueChanged);
        slider.setValue(0.0);
        // Setting the value it already has sends no signal.
        QCOMPARE(changed.count(), 0);
        // Values outside the range are clamped, here to 1.0, which is the last position.
        slider.setValue(5.0);
        QCOMPARE(slider.value(), 1.0);
        QCOMPARE(slider.slider()->value(), 10000);
        QCOMPARE(changed.count(), 1);

        slider.slider()->setValue(2500);
        // 2500 of 10000 positions gives 0.25, so moving the inner slider by hand works the same
        // way as setValue().
        QCOMPARE(slider.value(), 0.25);
        QCOMPARE(changed.count(), 2);

        slider.setValuePrefix("Z ");
        slider.setValueSuffix(" mm");
        QCOMPARE(slider.valueText(), QString("Z 0.25 mm"));

        // A narrower range clamps the value and moves the slider.
        slider.setRange(0.5, 2.0);
        QCOMPARE(slider.value(), 0.5);
        // The value 0.25 was raised to the new minimum of 0.5, which is position 0.
        QCOMPARE(slider.slider()->value(), 0);
    }

    void sliderDecimals_data()
    {
        QTest::addColumn<double>("maximum");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<int>("scale");
        // The scale expected in the rows is 10 to the power of decimals + 2, so 3 decimals give
        // 100000. The range is used instead where it is larger, as with 1000 and no decimals.
        QTest::newRow("0 decimals, range 50") << 50.0 << 0 << 100;
        QTest::newRow("0 decimals, range 1000") << 1000.0 << 0 << 1000;
        QTest::newRow("1 decimal") << 1.0 << 1 << 1000;
        QTest::newRow("3 decimals") << 1.0 << 3 << 100000;
        // The scale stops at 1000000000, because the next power of ten would not fit in an int.
        QTest::newRow("too many decimals are capped") << 1.0 << 12 << 1000000000;
        QTest::newRow("negative decimals read as 0") << 50.0 << -3 << 100;
    }
    void sliderDecimals()
    {
        QFETCH(double, maximum);
        QFETCH(int, decimals);
        QFETCH(int, scale);
        LabeledSlider slider;
        slider.setRange(0, maximum);
        // Gives 25.4 for a range of 50, so the text without decimals shows rounding. It is set
        // before setDecimals(), which must then move the slider to fit the new scale.
        slider.setValue(maximum * 0.5 + 0.4);
        slider.setDecimals(decimals);
        QCOMPARE(slider.scale(), scale);
        QCOMPARE(slider.slider()->maximum(), scale);
        QVERIFY(slider.slider()->value() >= 0 && slider.slider()->value() <= scale);
        if (decimals <= 0)
            QCOMPARE(slider.valueText(), QString::number(qRound(maximum * 0.5 + 0.4)));
    }

    void sliderWheel_data()
    {
        QTest::addColumn<int>("angle");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<double>("expected");
        // On the default range of 0 to 1, a single step of 100 positions out of 10000 is 0.01, a
        // page is 0.1, and ten pages cover the whole range.
        QTest::newRow("single step") << 120 << int(Qt::NoModifier) << 0.01;
        QTest::newRow("several notches still one step") << 360 << int(Qt::NoModifier) << 0.01;
        QTest::newRow("page step with Ctrl") << 120 << int(Qt::ControlModifier) << 0.1;
        QTest::newRow("ten pages with Shift") << 120 << int(Qt::ShiftModifier) << 1.0;
        QTest::newRow("less than a notch") << 100 << int(Qt::NoModifier) << 0.0;
    }
    void sliderWheel()
    {
        QFETCH(int, angle);
        QFETCH(int, modifiers);
        QFETCH(double, expected);
        LabeledSlider slider;
        sendWheel(slider.slider(), angle, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(slider.value(), expected);
    }

    // With equal ends there is no span to divide by, so the value must stay at 5 and the slider at
    // 0 whatever is set or scrolled.
    void sliderWithEmptyRange()
    {
        LabeledSlider slider;
        slider.setRange(5.0, 5.0);
        QCOMPARE(slider.value(), 5.0);
        slider.setValue(7.0);
        QCOMPARE(slider.value(), 5.0);
        QCOMPARE(slider.slider()->value(), 0);
        sendWheel(slider.slider(), 120, Qt::NoModifier);
        QCOMPARE(slider.value(), 5.0);
        slider.setDecimals(0);
        QCOMPARE(slider.valueText(), QString("5"));
    }

    void sliderLayoutAndToolbar()
    {
        LabeledSlider vertical(Qt::Vertical);
        vertical.setName("Depth");
        QVERIFY(vertical.isNameVisible());
        auto *layout = qobject_cast<QBoxLayout *>(vertical.layout());
        QVERIFY(layout);
        // The order in the vertical layout is fixed: the slider is item 1 and the name label item
        // 2.
        QCOMPARE(layout->itemAt(1)->widget(), vertical.slider());
        QCOMPARE(qobject_cast<QLabel *>(layout->itemAt(2)->widget())->text(), QString("Depth"));
        vertical.setName(QString());
        // An empty name hides the label.
        QVERIFY(!vertical.isNameVisible());

        QMainWindow window;
        auto *toolbar = new QToolBar(&window);
        window.addToolBar(Qt::LeftToolBarArea, toolbar);
        auto *slider = new LabeledSlider(Qt::Horizontal);
        toolbar->addWidget(slider);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        // The slider was made horizontal, so it must have turned by itself to match the toolbar on
        // the left side.
        QCOMPARE(slider->orientation(), Qt::Vertical);
        QCOMPARE(slider->slider()->orientation(), Qt::Vertical);

        window.addToolBar(Qt::TopToolBarArea, toolbar);
        QTRY_COMPARE(slider->orientation(), Qt::Horizontal);

        slider->enableAutoToolbarOrientation(false);
        window.addToolBar(Qt::RightToolBarArea, toolbar);
        // Nothing should happen here, which polling cannot show, so the events of the move get a
        // fixed time to arrive.
        QTest::qWait(50);
        QCOMPARE(slider->orientation(), Qt::Horizontal);
        // Switching the feature back on through its property applies the toolbar's present side at
        // once, without another move.
        slider->setProperty("autoToolbarOrientation", true);
        QCOMPARE(slider->orientation(), Qt::Vertical);
    }
};

// Supplies main() with a QApplication, which the widgets need. The include after it holds the moc
// output that Q_OBJECT classes defined in a source file require.
QTEST_MAIN(TestPanelryWidgets)
#include "tst_panelry_widgets.moc"
