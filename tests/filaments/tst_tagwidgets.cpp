/*
 * Drives the tag chip widgets on real FilamentDef records and the shared tag registry, and checks
 * after an edit that the sides agree: the chips, the record's tags and the registry's count. Edits
 * arrive as typed keys, as clicks on a chip's remove button, as calls on an editor, or directly on
 * a record. Counts are compared exactly, so a tag text reused by another case would shift them.
 * Cases that type show their widget and wait for exposure first, because typeInto needs a window
 * that can take focus.
 */
#include "filaments/FilamentDef.h"
#include "filaments/TagSystem.h"
#include "filaments/TagWidgets.h"
#include "layers/FlowLayout.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// The tag registry is process-wide: every case uses tag texts of its own.
class TagWidgetsTest : public QObject
{
    Q_OBJECT

private slots:
    void chipColoursFollowTheText_data();
    void chipColoursFollowTheText();
    void chipEscapesItsText();
    void inputSplitsTrimsAndSkipsRepeats();
    void blankInput_data();
    void blankInput();
    void removeButtonDropsChipTagAndCount();
    void hiddenTagsGetNoChip();
    void tagsAddedElsewhereAppear();
    void setTagsAndAddTagsKeepRegistryCounts();
    void systemPanelRemovalStripsEveryItem();
    void systemPanelInputRegistersSystemTag();
    void itemDisplayAddsAndRemovesChips();
};

// Records differ only in the tags a case adds, so two of them stand for two filaments that share a
// tag. Widgets get the raw pointer, so the record is declared before its widget and is destroyed
// after it.
static FilamentDefPtr makeRecord()
{
    return std::make_shared<FilamentDef>(true, QColor(Qt::red), "Brand", "Red", 3.0, "PLA", 0, QColor(Qt::black),
                                         0.0f);
}

// Return is what commits the text; the key clicks alone only fill the line edit. QTest delivers
// the events before it returns, so callers can check the chips straight away.
static void typeInto(QLineEdit* input, const QString& text)
{
    input->setFocus();
    QTest::keyClicks(input, text);
    QTest::keyClick(input, Qt::Key_Return);
}

void TagWidgetsTest::chipColoursFollowTheText_data()
{
    QTest::addColumn<QString>("tag");
    QTest::newRow("Red") << "Red";
    QTest::newRow("red") << "red";
    QTest::newRow("PETG glossy") << "PETG glossy";
    // The ü takes two bytes in UTF-8 and one in Latin-1, so this row notices a digest taken over
    // another encoding.
    QTest::newRow("unicode") << QStringLiteral("Grün");
}

void TagWidgetsTest::chipColoursFollowTheText()
{
    QFETCH(QString, tag);
    const QByteArray digest = QCryptographicHash::hash(tag.toUtf8(), QCryptographicHash::Md5);
    // The cast matters where char is signed: a first byte of 0xF3 must count as 243 and give 3,
    // not as -13 and give -3.
    const int index = static_cast<unsigned char>(digest.at(0)) % 10;
    QCOMPARE(TagWidget::paletteIndex(tag), index);
    TagWidget first(tag, nullptr);
    TagWidget second(tag, nullptr);
    // Equal texts give equal looks, whichever chip was made first.
    QCOMPARE(first.styleSheet(), second.styleSheet());
    QVERIFY(first.styleSheet().contains(TagWidget::backgroundFor(tag).name()));
    QCOMPARE(first.height(), 24);
    QCOMPARE(first.removeButton()->text(), QStringLiteral("×"));
    QCOMPARE(first.removeButton()->size(), QSize(16, 16));
}

void TagWidgetsTest::chipEscapesItsText()
{
    // "Red" and "red" land on different palette entries; each text keeps its own.
    QVERIFY(TagWidget::paletteIndex("Red") != TagWidget::paletteIndex("red"));
    // Tags are free text, and a QLabel by default shows text that looks like markup as rich text,
    // so the label has to hold the escaped form.
    TagWidget chip(QStringLiteral("<img src=\"/etc/passwd\">"), nullptr);
    QVERIFY(!chip.label()->text().contains("<img"));
    QVERIFY(chip.label()->text().contains("&lt;img"));
    QSignalSpy removed(&chip, &TagWidget::removed);
    QTest::mouseClick(chip.removeButton(), Qt::LeftButton);
    QCOMPARE(removed.count(), 1);
}

void TagWidgetsTest::inputSplitsTrimsAndSkipsRepeats()
{
    auto record = makeRecord();
    TagEditWidget editor(record.get(), nullptr);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor, 30000));
    // Splitting at the commas gives four pieces: twRed, an empty one, twBlue with blanks around
    // it, and twRed again. Two tags remain, and they are expected in sorted order, not in typing
    // order.
    typeInto(editor.input(), "twRed,,  twBlue ,twRed");
    QCOMPARE(editor.chipTags(), QStringList({"twBlue", "twRed"}));
    QCOMPARE(record->tags(), QStringList({"twBlue", "twRed"}));
    QVERIFY(editor.input()->text().isEmpty());
    QCOMPARE(TagSystem::instance().count("twRed"), 1);
    QCOMPARE(TagSystem::instance().count("twBlue"), 1);
}

void TagWidgetsTest::blankInput_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("left");
    // The two rows end differently: text of blanks alone stays in the field, while text with
    // commas is cleared although it yields no tag either.
    QTest::newRow("only blanks") << "   " << "   ";
    QTest::newRow("blanks and commas") << " , ,, " << "";
}

void TagWidgetsTest::blankInput()
{
    QFETCH(QString, typed);
    QFETCH(QString, left);
    auto record = makeRecord();
    TagEditWidget editor(record.get(), nullptr);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor, 30000));
    typeInto(editor.input(), typed);
    QVERIFY(editor.chipTags().isEmpty());
    QVERIFY(record->tags().isEmpty());
    QCOMPARE(editor.input()->text(), left);
}

void TagWidgetsTest::removeButtonDropsChipTagAndCount()
{
    auto record = makeRecord();
    auto other = makeRecord();
    // The other record carries the tag first, so the click below must lower the count from 2 to 1
    // and not drop the tag altogether.
    other->addTag("twShared", true);
    TagEditWidget editor(record.get(), nullptr);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor, 30000));
    typeInto(editor.input(), "twShared");
    QCOMPARE(TagSystem::instance().count("twShared"), 2);
    // QPointer becomes null when the chip is destroyed. The editor forgets the chip at once, but
    // the widget must outlive the click, which comes from its own child button.
    QPointer<TagWidget> chip = editor.chipFor("twShared");
    QVERIFY(chip);
    QTest::mouseClick(chip->removeButton(), Qt::LeftButton);
    QVERIFY(!editor.chipFor("twShared"));
    QVERIFY(!record->tags().contains("twShared"));
    QCOMPARE(TagSystem::instance().count("twShared"), 1);
    QVERIFY(other->tags().contains("twShared")); // the other filament keeps it
    QTRY_VERIFY(!chip); // deleted once control returns to the loop
}

void TagWidgetsTest::hiddenTagsGetNoChip()
{
    auto library = makeRecord();
    library->addTag("twGrey", false); // registered hidden, as the library does
    auto record = makeRecord();
    record->addTag("twGrey", false);
    record->addTag("twShown", true);
    // Made after the tags were added, so this covers the chips built at construction; secondEditor
    // covers a tag that arrives later.
    TagEditWidget editor(record.get(), nullptr);
    QCOMPARE(editor.chipTags(), QStringList({"twShown"}));
    // Added later by other code while still hidden: no chip either.
    auto second = makeRecord();
    TagEditWidget secondEditor(second.get(), nullptr);
    second->addTag("twGrey", false);
    QVERIFY(secondEditor.chipTags().isEmpty());
}

void TagWidgetsTest::tagsAddedElsewhereAppear()
{
    auto record = makeRecord();
    TagEditWidget editor(record.get(), nullptr);
    // The editor is not called and the event loop does not run in between, so chipTags() must be
    // right as soon as addTag or removeTag returns.
    record->addTag("twFavouriteLike", true);
    QCOMPARE(editor.chipTags(), QStringList({"twFavouriteLike"}));
    record->removeTag("twFavouriteLike");
    QVERIFY(editor.chipTags().isEmpty());
}

void TagWidgetsTest::setTagsAndAddTagsKeepRegistryCounts()
{
    TagSystem& registry = TagSystem::instance();
    auto other = makeRecord();
    other->addTag("twKept", true);
    auto record = makeRecord();
    record->addTag("twOld", true);
    TagEditWidget editor(record.get(), nullptr);
    // Replaces the whole list: twOld falls from 1 to 0, twKept rises from 1 to 2 because this
    // record joins the other, and twNew starts at 1.
    editor.setTags({"twKept", "twNew"});
    QCOMPARE(editor.chipTags(), QStringList({"twKept", "twNew"}));
    QCOMPARE(record->tags(), QStringList({"twKept", "twNew"}));
    QCOMPARE(registry.count("twKept"), 2);
    QCOMPARE(registry.count("twNew"), 1);
    QCOMPARE(registry.count("twOld"), 0);
    // Adds without replacing: both earlier chips stay, and twMore sorts between them.
    editor.addTags({"twMore"});
    QCOMPARE(registry.count("twMore"), 1);
    QCOMPARE(editor.chipTags(), QStringList({"twKept", "twMore", "twNew"}));
    // The "×" of this editor must not retire the tag the other filament carries.
    QTest::mouseClick(editor.chipFor("twKept")->removeButton(), Qt::LeftButton);
    QCOMPARE(registry.count("twKept"), 1);
    QVERIFY(other->tags().contains("twKept"));
}

void TagWidgetsTest::systemPanelRemovalStripsEveryItem()
{
    auto first = makeRecord();
    auto second = makeRecord();
    first->addTag("twEverywhere", true);
    second->addTag("twEverywhere", true);
    TagEditWidget editor(first.get(), nullptr);
    TagSystemWidget panel;
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel, 30000));
    QVERIFY(panel.chipFor("twEverywhere"));
    // An editor's button strips one record, but the panel's strips each record that carries the
    // tag, so the count goes from 2 to 0 and the open editor loses its chip too.
    QTest::mouseClick(panel.chipFor("twEverywhere")->removeButton(), Qt::LeftButton);
    QCOMPARE(TagSystem::instance().count("twEverywhere"), 0);
    QVERIFY(!first->tags().contains("twEverywhere"));
    QVERIFY(!second->tags().contains("twEverywhere"));
    QVERIFY(!panel.chipFor("twEverywhere"));
    QVERIFY(!editor.chipFor("twEverywhere"));
}

void TagWidgetsTest::systemPanelInputRegistersSystemTag()
{
    TagSystemWidget panel;
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel, 30000));
    // Outer blanks are trimmed but the comma stays, giving one tag; TagEditWidget would make two
    // of the same text.
    typeInto(panel.input(), "  twSys,tem ");
    // No splitting at commas in the panel.
    QVERIFY(TagSystem::instance().isSystemTag("twSys,tem"));
    QVERIFY(panel.chipFor("twSys,tem"));
    QVERIFY(panel.input()->text().isEmpty());
}

void TagWidgetsTest::itemDisplayAddsAndRemovesChips()
{
    auto record = makeRecord();
    record->addTag("twShownHere", true);
    ItemTagDisplay display(record.get());
    // The method is looked up by name at run time, and invokeMethod returns false if no slot or
    // invokable of that name takes a QString. On the same thread the call is direct, so the chip
    // exists on return.
    QVERIFY(QMetaObject::invokeMethod(&display, "addTagWidget", Q_ARG(QString, "twShownHere")));
    // This tag is not on the record: the display shows a chip for it all the same.
    QVERIFY(QMetaObject::invokeMethod(&display, "addTagWidget", Q_ARG(QString, "twOther")));
    QCOMPARE(display.chipLayout()->count(), 2);
    auto* chip = qobject_cast<TagWidget*>(display.chipLayout()->itemAt(0)->widget());
    QVERIFY(chip);
    QTest::mouseClick(chip->removeButton(), Qt::LeftButton);
    QVERIFY(!record->tags().contains("twShownHere"));
    QVERIFY(QMetaObject::invokeMethod(&display, "removeTagWidget", Q_ARG(QString, "twOther")));
    // One chip is left, not none: the click and the removeTagWidget call together take a single
    // item out of the layout.
    QCOMPARE(display.chipLayout()->count(), 1);
}

// Widgets need the QApplication that this macro creates.
QTEST_MAIN(TagWidgetsTest)
#include "tst_tagwidgets.moc"
