/*
 * Drives FilamentRow widgets with mouse, key and menu events, then checks what reaches the bound
 * FilamentDef, which signals the row emits and in what order, and how the row looks. A test builds
 * a record with makeRecord, binds it with setFilament and, where input or painting matters, shows
 * the row and waits for exposure. A menu or dialog has its handler installed through whenMenu or
 * whenModal before the action that opens it, because the opening call may not return until it
 * closes. The "Theme" setting, dark-theme probe, palette, URL handler, drag runner, tag registry
 * and undo history outlive a single test, so tests put back what they change.
 */
#include "../support/WhenModal.h"
#include "filaments/FilamentDef.h"
#include "filaments/FilamentRow.h"
#include "filaments/FilamentUpdateDialog.h"
#include "filaments/TagSystem.h"
#include "filaments/TagWidgets.h"
#include "project/undo/UndoCoordinator.h"
#include "project/undo/WidgetUndoCommands.h"
#include "services/SystemTheme.h"

#include <panelry/RelaxedDoubleSpinBox.h>

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFrame>
#include <QGlyphRun>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRawFont>
#include <QSettings>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Other tests rely on these defaults: the record is owned, so one click on the owned box clears
// it, the brand is "Acme" and the TD is 3.2. Row and test share the pointer, so edits made through
// the row can be read straight from the record.
FilamentDefPtr makeRecord(const QColor& colour = QColor(Qt::red), const QString& name = "Red")
{
    return std::make_shared<FilamentDef>(true, colour, "Acme", name, 3.2, "PLA", 0, QColor(Qt::black), 0.0f);
}

// Picks the entry of the next pop-up menu (empty text: close it); records
// the texts it offered.
void whenMenu(const QString& entry, QStringList* offered = nullptr)
{
    // The lambda copies the entry text but keeps a bare pointer to the list, so a list passed in
    // must live until the menu has closed. Separators are left out, which lets tests compare the
    // list with the visible entries alone.
    whenPopup<QMenu>([entry, offered](QMenu* menu) {
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            if (offered && !action->isSeparator())
                offered->append(action->text());
            if (action->text() == entry)
                chosen = action;
        }
        // A text that matches no entry also ends up here. Closing the menu ends its event loop, so
        // the test goes on and fails in its own checks instead of hanging.
        if (!chosen) {
            menu->close();
            return;
        }
        // Return on the active action takes the menu's own keyboard path, which closes the menu
        // and triggers the action as a user's choice would.
        menu->setActiveAction(chosen);
        QTest::keyClick(menu, Qt::Key_Return);
    });
}

// Clicks are sent to the row in the row's own coordinates, so a child's centre has to be
// translated first. The child must be a descendant of the row, as mapTo requires.
QPoint centreIn(FilamentRow& row, QWidget* child)
{
    return child->mapTo(&row, child->rect().center());
}

// The row answers with its context menu, so whenMenu has to be called beforehand. The default
// point lies just inside the row's top left corner.
void rightClick(FilamentRow& row, QPoint pos = QPoint(5, 5))
{
    QTest::mouseClick(&row, Qt::RightButton, {}, pos);
}

// QDesktopServices calls its handler by slot name, which is why this is a QObject with a slot
// named open. It must be unregistered before it is destroyed.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Holds the URLs in the order they were opened.
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

} // namespace

// Qt Test runs the private slots as test functions in the order declared here, with initTestCase
// ahead of them. A slot ending in _data fills the table for the test of the same name, which then
// runs once per table row.
class FilamentRowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void typeIsStoredUpperCaseBeforeChange();
    void ownedToggleSignals();
    void editorsWriteIntoTheRecord();
    void favouriteMenu_data();
    void favouriteMenu();
    void copyFilamentMakesNamedCopy();
    void deleteAndFindSimilar();
    void colourDialogPreviewsAndCancelRestores();
    void editDialogCancelRestoresEverything();
    void editDialogAcceptRefreshesLibraryRow();
    void fontParamsAccumulate();
    void fontParamsWithoutSizeChangeFollowTheRow();
    void highlightFramesByTheme_data();
    void highlightFramesByTheme();
    void restylePendingReappliesTheme();
    void dragStartsOnlyAfterStartDistance();
    void linkWithoutShopWarns();
    void linkOpensShop();
    void linkGlyphIsDrawn();
    void tdCaptionLinkAsksForExplanation();
    void filterMarksAndDimming();
    void libraryTextsArePlain();
    void systemThemeFollowsThePalette();
    void silentTdRebindReachesHistory();
    void screenshot();
};

void FilamentRowTest::initTestCase()
{
    // A fixed style keeps size hints and painting from depending on the desktop's native style,
    // which matters to the tests that compare sizes and pixels.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // A theme value left in the user's settings would otherwise choose the highlight colours.
    QSettings(QStringLiteral("Quellbrook"), QStringLiteral("Tintara-ColorMatch")).remove(QStringLiteral("Theme"));
}

void FilamentRowTest::typeIsStoredUpperCaseBeforeChange()
{
    FilamentRow row(true);
    auto record = makeRecord();
    row.setFilament(record, true);
    row.show();
    // Focus and key input need a window that is really on screen. The 30 second limit is an upper
    // bound; the wait ends as soon as the window is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&row, 30000));
    QStringList order;
    connect(&row, &FilamentRow::FilamentTypeChanged, this, [&] { order << "type"; });
    connect(&row, &FilamentRow::FilamentChanged, this, [&] { order << "change"; });
    row.typeEdit()->clear();
    row.typeEdit()->setFocus();
    QTest::keyClicks(row.typeEdit(), "pla");
    // Return commits the typed text, which is when the record and the signals are expected to
    // follow.
    QTest::keyClick(row.typeEdit(), Qt::Key_Return);
    QCOMPARE(record->type, QStringLiteral("PLA"));
    // Looks at the first two signals alone: the type signal must come ahead of the general change
    // signal, and later ones are allowed.
    QCOMPARE(order.mid(0, 2), QStringList({"type", "change"}));
}

void FilamentRowTest::ownedToggleSignals()
{
    // The library layout and the edit layout have to behave alike here.
    for (bool editLayout : {false, true}) {
        FilamentRow row(editLayout);
        auto record = makeRecord();
        QSignalSpy owned(&row, &FilamentRow::FilamentOwnershipChanged);
        QStringList order;
        connect(&row, &FilamentRow::FilamentOwnershipChanged, this, [&] { order << "owned"; });
        connect(&row, &FilamentRow::FilamentChanged, this, [&] { order << "change"; });
        row.setFilament(record, false);
        QCOMPARE(owned.count(), 0); // binding says nothing about ownership
        QVERIFY(row.ownedBox()->isChecked());
        // Drops whatever binding may have emitted, so the comparison below sees the signals of the
        // click alone.
        order.clear();
        // The box starts checked because makeRecord sets owned to true, so this click turns
        // ownership off.
        row.ownedBox()->click();
        QCOMPARE(record->owned, false);
        QCOMPARE(order, QStringList({"owned", "change"}));
    }
}

void FilamentRowTest::editorsWriteIntoTheRecord()
{
    FilamentRow row(true);
    auto record = makeRecord();
    row.setFilament(record, true);
    row.show();
    QVERIFY(QTest::qWaitForWindowExposed(&row, 30000));
    QSignalSpy changed(&row, &FilamentRow::FilamentChanged);
    // In the edit layout the brand is a line edit; in the library layout the same accessor gives a
    // label, as the library tests below show.
    auto* brand = qobject_cast<QLineEdit*>(row.brandWidget());
    QCOMPARE(brand->objectName(), QStringLiteral("BrandEdit"));
    brand->setFocus();
    // With the old text selected, the typed "Zeta" replaces "Acme" instead of being added to it.
    brand->selectAll();
    QTest::keyClicks(brand, "Zeta");
    QTest::keyClick(brand, Qt::Key_Return);
    QCOMPARE(record->brand, QStringLiteral("Zeta"));
    QVERIFY(changed.count() >= 1);
    changed.clear();
    // Setting the TD from code still writes to the record and reports exactly one change, unlike
    // the secondary effect and setColor below.
    row.setTDValue(7.5);
    QCOMPARE(record->transmissivity, 7.5);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(row.tdEditor()->objectName(), QStringLiteral("TD"));
    // Secondary effect: the widgets follow the kind, without a change signal.
    changed.clear();
    // The box index is stored directly as the secondary type: index 2 gives 2 and shows the second
    // swatch, index 0 gives 0 and hides it.
    row.secondaryTypeBox()->setCurrentIndex(2);
    QCOMPARE(record->secondaryType, 2);
    QVERIFY(row.secondarySwatch()->isVisible());
    row.secondaryTypeBox()->setCurrentIndex(0);
    QVERIFY(!row.secondarySwatch()->isVisible());
    QCOMPARE(changed.count(), 0);
    // setColor resets the secondary effect and stays silent.
    record->secondaryType = 3;
    // The record is given an effect of type 3 and strength 4.0 directly, so there is something for
    // setColor to clear.
    record->secondaryStrength = 4.0f;
    row.setColor(QColor(0, 0, 255));
    QCOMPARE(record->color, QColor(0, 0, 255));
    // The Lab value is derived from the colour and must be recomputed with it, or code that reads
    // lab would still see the old red.
    QCOMPARE(record->lab.L, colorToLab(QColor(0, 0, 255)).L);
    QCOMPARE(record->secondaryType, 0);
    QCOMPARE(record->secondaryStrength, 0.0f);
    // Alpha 0 marks the secondary colour as absent, while the type and the strength both return to
    // zero.
    QCOMPARE(record->secondaryColor.alpha(), 0);
    QCOMPARE(changed.count(), 0);
}

// The favourite tag is matched by exact case. A record tagged "favorite" is still offered "Add to
// Favorites", and afterwards it carries both spellings, with "Favorite" listed first although it
// was added last.
void FilamentRowTest::favouriteMenu_data()
{
    QTest::addColumn<QStringList>("tags");
    // Serves twice: as the entry to pick and as the first text the menu is expected to show.
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("lower-case favorite is not a favourite")
        << QStringList{"favorite"} << QStringLiteral("☆ Add to Favorites") << QStringList{"Favorite", "favorite"};
    QTest::newRow("favourite") << QStringList{"Favorite"} << QStringLiteral("★ Remove from Favorites")
                               << QStringList{};
    QTest::newRow("none") << QStringList{} << QStringLiteral("☆ Add to Favorites") << QStringList{"Favorite"};
}

void FilamentRowTest::favouriteMenu()
{
    QFETCH(QStringList, tags);
    QFETCH(QString, offered);
    QFETCH(QStringList, after);
    FilamentRow row(false);
    auto record = makeRecord();
    for (const QString& tag : tags)
        record->addTag(tag, true);
    row.setFilament(record, false);
    row.show();
    QVERIFY(QTest::qWaitForWindowExposed(&row, 30000));
    QStringList order;
    connect(&row, &FilamentRow::FavoriteToggled, this, [&] { order << "favourite"; });
    connect(&row, &FilamentRow::FilamentChanged, this, [&] { order << "change"; });
    QStringList entries;
    // The entry list is filled while the menu is open, before the entry is chosen, so it shows the
    // menu as it was before the toggle.
    whenMenu(offered, &entries);
    rightClick(row);
    // "Buy Filament" is absent because this record has no purchase link; deleteAndFindSimilar
    // covers a record with one.
    QCOMPARE(entries, QStringList({offered, "Change Color", "Edit Filament", "Copy Filament", "Delete Filament",
                                   "Find Similar Colors"}));
    QCOMPARE(record->tags(), after);
    // The specific signal comes ahead of the general one, the same order the type and ownership
    // edits keep.
    QCOMPARE(order, QStringList({"favourite", "change"}));
}

void FilamentRowTest::copyFilamentMakesNamedCopy()
{
    FilamentRow row(false);
    auto record = makeRecord();
    record->addTag("rowCopyTag", true);
    row.setFilament(record, false);
    row.show();
    QVERIFY(QTest::qWaitForWindowExposed(&row, 30000));
    QSignalSpy duplicated(&row, &FilamentRow::FilamentDuplicated);
    whenMenu("Copy Filament");
    rightClick(row);
    QCOMPARE(duplicated.count(), 1);
    // The spy stores signal arguments as variants. The first argument is the new record and the
    // second a flag that is true for this menu entry.
    const auto copy = duplicated.at(0).at(0).value<FilamentDefPtr>();
    QCOMPARE(copy->name, QStringLiteral("Copy of Red"));
    // The copy needs an identity of its own, while its tags match the source.
    QVERIFY(copy->uuid != record->uuid);
    QCOMPARE(copy->tags(), record->tags());
    QCOMPARE(duplicated.at(0).at(1).toBool(), true);
    // The prefix goes on the copy; the source record keeps its name.
    QCOMPARE(record->name, QStringLiteral("Red"));
}

void FilamentRowTest::deleteAndFindSimilar()
{
    FilamentRow row(false);
    auto record = makeRecord(QColor(10, 200, 30));
    record->purchaseLink = QUrl("https://shop.example/red");
    row.setFilament(record, false);
    row.show();
    QVERIFY(QTest::qWaitForWindowExposed(&row, 30000));
    QSignalSpy deleted(&row, &FilamentRow::FilamentDeleted);
    QSignalSpy sortColour(&row, &FilamentRow::SetSortColor);
    QStringList entries;
    whenMenu("Delete Filament", &entries);
    rightClick(row);
    // A purchase link puts this entry at the top of the menu, ahead of the favourite entry.
    QCOMPARE(entries.first(), QStringLiteral("Buy Filament"));
    QCOMPARE(deleted.count(), 1);
    // The signal carries the very record the row is bound to, not a copy: shared pointers compare
    // by address.
    QCOMPARE(deleted.at(0).at(0).value<FilamentDefPtr>(), record);
    // The row merely announced the deletion. It is still bound to the record, so a second menu
    // works on the same row.
    whenMenu("Find Similar Colors");
    rightClick(row);
    QCOMPARE(sortColour.count(), 1);
    QCOMPARE(sortColour.at(0).at(0).value<QColor>(), QColor(10, 200, 30));
}

void FilamentRowTest::colourDialogPreviewsAndCancelRestores()
{
    for (bool editLayout : {false, true}) {
        FilamentRow row(editLayout);
        auto record = makeRecord(QColor(255, 0, 0));
        row.setFilament(record, true);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row, 30000));
        QSignalSpy colours(&row, &FilamentRow::FilamentColorChanged);
        QColor previewed;
        // The handler captures by reference and finishes before the double click below returns, so
        // previewed can be checked straight after it.
        whenModal<QColorDialog>([&](QColorDialog* dialog) {
            QVERIFY(!dialog->testOption(QColorDialog::ShowAlphaChannel));
            // Changing the dialog's current colour previews it at once: the record already holds
            // blue while the dialog is open.
            dialog->setCurrentColor(QColor(0, 0, 255));
            previewed = record->color;
            dialog->reject();
        });
        QTest::mouseDClick(&row, Qt::LeftButton, {}, centreIn(row, row.swatch()));
        QCOMPARE(previewed, QColor(0, 0, 255));
        QCOMPARE(record->color, QColor(255, 0, 0));
        // Cancelling has to restore the derived Lab value as well as the colour itself.
        QCOMPARE(record->lab.L, colorToLab(QColor(255, 0, 0)).L);
        // One signal reports the preview, red to blue, and one the restore, blue to red. The
        // arguments are the old colour and then the new one.
        QCOMPARE(colours.count(), 2);
        QCOMPARE(colours.last().at(0).value<QColor>(), QColor(0, 0, 255));
        QCOMPARE(colours.last().at(1).value<QColor>(), QColor(255, 0, 0));
    }
}

void FilamentRowTest::editDialogCancelRestoresEverything()
{
    FilamentRow row(false);
    auto record = makeRecord(QColor(255, 0, 0));
    record->addTag("rowEditKeep", true);
    row.setFilament(record, false);
    row.show();
    QVERIFY(QTest::qWaitForWindowExposed(&row, 30000));
    // Taken before the dialog opens, because the dialog edits this same record in place and no
    // untouched copy is left to compare with later.
    const CmykD cmy = record->cmy;
    QSignalSpy changed(&row, &FilamentRow::FilamentChanged);
    QString message;
    whenModal<FilamentUpdateDialog>([&](FilamentUpdateDialog* d) {
        message = d->messageLabel()->text();
        QCOMPARE(d->filament(), record); // edits the record itself
        d->row()->setColor(QColor(0, 0, 255));
        auto* brand = qobject_cast<QLineEdit*>(d->row()->brandWidget());
        brand->setText("Other");
        // setText does not emit editingFinished, so it is emitted by hand to make the row commit
        // the new brand.
        emit brand->editingFinished();
        d->row()->tagEditor()->input()->setText("rowEditNew");
        // Text still sitting in the tag input becomes a tag of the record here; setText alone does
        // not add it.
        d->row()->commitPendingTags();
        QTest::mouseClick(d->row()->tagEditor()->chipFor("rowEditKeep")->removeButton(), Qt::LeftButton);
        d->row()->ownedBox()->click();
        // Shows that the edits really reached the record, so the checks after the dialog prove a
        // restore and not merely that nothing happened.
        QCOMPARE(record->brand, QStringLiteral("Other"));
        QCOMPARE(record->tags(), QStringList({"rowEditNew"}));
        // The third button cancels, which has to undo the colour, brand, tag and ownership edits
        // made above.
        d->thirdButton()->click();
    });
    whenMenu("Edit Filament");
    rightClick(row);
    // QTRY_COMPARE keeps the event loop running until the dialog has reported its text, so the
    // test does not rely on the dialog opening inside rightClick.
    QTRY_COMPARE(message, QStringLiteral("Edit Existing Filament"));
    QCOMPARE(record->color, QColor(255, 0, 0));
    QCOMPARE(record->cmy, cmy);
    QCOMPARE(record->lab.L, colorToLab(QColor(255, 0, 0)).L);
    QCOMPARE(record->brand, QStringLiteral("Acme"));
    QCOMPARE(record->tags(), QStringList({"rowEditKeep"}));
    QCOMPARE(record->owned, true);
    QVERIFY(row.ownedBox()->isChecked());
    QCOMPARE(qobject_cast<QLabel*>(row.brandWidget())->text(), QStringLiteral("Acme"));
    // The tag registry is shared by the whole process and counts uses. The cancelled tag must fall
    // back to 0 and the restored one to 1, which is why the test uses tag names of its own.
    QCOMPARE(TagSystem::instance().count("rowEditNew"), 0);
    QCOMPARE(TagSystem::instance().count("rowEditKeep"), 1);
    // A cancelled edit still reports a change, since listeners may have seen the intermediate
    // values.
    QVERIFY(changed.count() >= 1);
}

void FilamentRowTest::editDialogAcceptRefreshesLibraryRow()
{
    FilamentRow row(false);
    auto record = makeRecord();
    row.setFilament(record, false);
    QSignalSpy owned(&row, &FilamentRow::FilamentOwnershipChanged);
    whenModal<FilamentUpdateDialog>([&](FilamentUpdateDialog* d) {
        auto* name = qobject_cast<QLineEdit*>(d->row()->nameWidget());
        name->setText("Crimson");
        // As with the brand, setText alone does not commit the name.
        emit name->editingFinished();
        d->row()->ownedBox()->click();
        d->secondButton()->click(); // Save and Close
    });
    row.editExistingFilament();
    // The dialog has its own row on the same record, so this library row must re-read the name and
    // the owned state once the dialog closes.
    QCOMPARE(qobject_cast<QLabel*>(row.nameWidget())->text(), QStringLiteral("Crimson"));
    QCOMPARE(record->owned, false);
    QVERIFY(!row.ownedBox()->isChecked());
    // The click happened in the dialog's row, yet this row reports the ownership change, and just
    // once.
    QCOMPARE(owned.count(), 1);
}

void FilamentRowTest::fontParamsAccumulate()
{
    FilamentRow row(false);
    row.setFilament(makeRecord(), false);
    const double swatch = row.swatchFont().pointSizeF();
    const double label = row.nameWidget()->font().pointSizeF();
    row.setFontParams(1, true);
    row.setFontParams(1, true);
    // The size is added to the current font at each call, and the name label gets half of it. Two
    // calls with 1 take a swatch font of 10 points to 12 and a label of 10 points to 11.
    QCOMPARE(row.swatchFont().pointSizeF(), swatch + 2);
    QCOMPARE(row.nameWidget()->font().pointSizeF(), label + 1);
    QCOMPARE(row.nameWidget()->font().weight(), QFont::Bold);
    // An edit-layout row ignores it.
    FilamentRow edit(true);
    edit.setFilament(makeRecord(), true);
    const double editSwatch = edit.swatchFont().pointSizeF();
    edit.setFontParams(3, true);
    QCOMPARE(edit.swatchFont().pointSizeF(), editSwatch);
}

// The theme commands call setFontParams(0, bold) on every row; a row whose
// fonts, texts, TD and swatch are as it left them is not rebuilt, but any
// change to them is applied as before.
void FilamentRowTest::fontParamsWithoutSizeChangeFollowTheRow()
{
    FilamentRow row(false);
    row.setFilament(makeRecord(QColor(Qt::red), QStringLiteral("Red")), false);
    // The first call sets the baseline; the identical second call below must then find nothing to
    // rebuild.
    row.setFontParams(0, true);
    const qint64 swatch = row.swatch()->pixmap().cacheKey();
    const QSize swatchMinimum = row.swatch()->minimumSize();
    const int nameMinimum = row.nameWidget()->minimumWidth();
    row.setFontParams(0, true);
    // A pixmap gets a new cache key when it is painted anew, so an equal key shows that the swatch
    // was left alone.
    QCOMPARE(row.swatch()->pixmap().cacheKey(), swatch);

    // A wider TD text: a larger swatch with the new text.
    row.setTDValue(88.8);
    // The size step is 0, so the swatch grows purely because "88.8" needs more width than "3.2".
    row.setFontParams(0, true);
    QVERIFY(row.swatch()->minimumSize().width() > swatchMinimum.width());
    QVERIFY(row.swatch()->pixmap().cacheKey() != swatch);

    // A longer name: the label's minimum width follows it.
    auto longer = makeRecord(QColor(Qt::red), QStringLiteral("A much longer colour name"));
    // Binding another record changes the text but not the font, and the call after it must still
    // notice.
    row.setFilament(longer, false);
    row.setFontParams(0, true);
    QVERIFY(row.nameWidget()->minimumWidth() > nameMinimum);

    // The weight follows the bold switch both ways.
    row.setFontParams(0, false);
    QCOMPARE(row.nameWidget()->font().weight(), QFont::Normal);
    row.setFontParams(0, true);
    QCOMPARE(row.nameWidget()->font().weight(), QFont::Bold);

    // A swatch painted by something else is painted at the row's size again.
    row.setColor(QColor(Qt::blue));
    // Confirms the starting point: setColor painted at a size other than the row's minimum, so the
    // next check is not true from the outset.
    QVERIFY(row.swatch()->pixmap().size() != row.swatch()->minimumSize());
    row.setFontParams(0, true);
    QCOMPARE(row.swatch()->pixmap().size(), row.swatch()->minimumSize());

    // A font the tree gave the labels is taken over as well.
    QFont small = row.nameWidget()->font();
    // Three points smaller than the label's present font, set from outside the row. A step of 0
    // must keep that size and not bring back the one the row remembered.
    small.setPointSizeF(small.pointSizeF() - 3);
    row.nameWidget()->setFont(small);
    const int height = row.height();
    row.setFontParams(0, true);
    QCOMPARE(row.nameWidget()->font().pointSizeF(), small.pointSizeF());
    QVERIFY(row.height() <= height);
}

// Theme 0 is light, 1 is dark and -1 asks the system, so the systemDark column matters for the
// last two rows alone. The frame's border differs between light and dark, while highlightColor is
// the same in both.
void FilamentRowTest::highlightFramesByTheme_data()
{
    QTest::addColumn<int>("theme");
    QTest::addColumn<bool>("systemDark");
    QTest::addColumn<bool>("favorite");
    QTest::addColumn<bool>("inProject");
    QTest::addColumn<QString>("border");
    QTest::addColumn<QString>("colour");
    // A row that is both favourite and in the project takes the favourite colours. The dark system
    // is ignored here because theme 0 is explicit.
    QTest::newRow("favourite in project, light") << 0 << true << true << true << "#cc9900" << "#da0";
    QTest::newRow("favourite, dark") << 1 << false << true << false << "#da0" << "#da0";
    QTest::newRow("project, light") << 0 << false << false << true << "#3388cc" << "#07d";
    QTest::newRow("project, dark") << 1 << false << false << true << "#07d" << "#07d";
    QTest::newRow("project, system dark") << -1 << true << false << true << "#07d" << "#07d";
    QTest::newRow("project, system light") << -1 << false << false << true << "#3388cc" << "#07d";
}

void FilamentRowTest::highlightFramesByTheme()
{
    QFETCH(int, theme);
    QFETCH(bool, systemDark);
    QFETCH(bool, favorite);
    QFETCH(bool, inProject);
    QFETCH(QString, border);
    QFETCH(QString, colour);
    // The setting and the probe are in place before the row exists, so whenever the row reads them
    // it sees this case's values.
    QSettings(QStringLiteral("Quellbrook"), QStringLiteral("Tintara-ColorMatch")).setValue("Theme", theme);
    setSystemDarkThemeProbe([systemDark] { return systemDark; });
    FilamentRow row(false);
    row.setFilament(makeRecord(), false);
    row.setHighlight(favorite, inProject);
    QCOMPARE(row.gridHost()->look().border, QColor(border));
    QVERIFY(row.gridHost()->look().background.isValid());
    QVERIFY(row.gridHost()->look().text.isValid());
    QCOMPARE(row.highlightColor(), QColor(colour));
    // An empty probe brings back the built-in detection, which systemThemeFollowsThePalette tests.
    setSystemDarkThemeProbe({});
    QSettings(QStringLiteral("Quellbrook"), QStringLiteral("Tintara-ColorMatch")).remove("Theme");
}

void FilamentRowTest::restylePendingReappliesTheme()
{
    QSettings settings(QStringLiteral("Quellbrook"), QStringLiteral("Tintara-ColorMatch"));
    settings.setValue("Theme", 0);
    FilamentRow row(false);
    row.setFilament(makeRecord(), false);
    row.setHighlight(true, true);
    QCOMPARE(row.gridHost()->look().border, QColor("#cc9900"));
    // The new theme is written behind the row's back; the row does not watch the setting.
    settings.setValue("Theme", 1);
    row.setHighlight(true, true); // same highlight: the look stays
    QCOMPARE(row.gridHost()->look().border, QColor("#cc9900"));
    // The flag makes the next setHighlight rebuild the look although the highlight is unchanged.
    // That call also clears it, so one request causes one rebuild.
    row.restylePending = true;
    row.setHighlight(true, true);
    QCOMPARE(row.gridHost()->look().background, QColor(60, 50, 30, 200));
    QCOMPARE(row.gridHost()->look().text, QColor("#fc0"));
    QVERIFY(!row.restylePending);

    // What is painted: the frame's edge in the border colour, the brand line
    // in the highlight's text colour.
    row.resize(300, row.sizeHint().height());
    row.show();
    QVERIFY(QTest::qWaitForWindowExposed(&row, 30000));
    const QImage shot = row.gridHost()->grab().toImage();
    // Samples the left edge half way down, clear of the corners. rgb() leaves out alpha, so the
    // colours alone are compared.
    QCOMPARE(shot.pixelColor(0, shot.height() / 2).rgb(), QColor("#da0").rgb());
    QCOMPARE(row.brandWidget()->palette().color(QPalette::WindowText), QColor("#fc0"));

    // Without a highlight the frame keeps a neutral border, has no background, and highlightColor
    // is invalid, so callers can test it with isValid.
    row.setHighlight(false, false);
    QCOMPARE(row.gridHost()->look().border, QColor("#555"));
    QVERIFY(!row.gridHost()->look().background.isValid());
    QVERIFY(row.brandWidget()->palette().color(QPalette::WindowText) != QColor("#fc0"));
    QVERIFY(!row.highlightColor().isValid());
    settings.remove("Theme");
}

void FilamentRowTest::dragStartsOnlyAfterStartDistance()
{
    FilamentRow row(false);
    auto record = makeRecord();
    row.setFilament(record, false);
    row.show();
    QVERIFY(QTest::qWaitForWindowExposed(&row, 30000));
    QStringList formats;
    QByteArray payload;
    int drags = 0;
    auto saved = FilamentRow::dragRunner();
    // dragRunner returns a reference, so the test can swap in its own function and no real drag
    // loop starts. The runner owns the mime data it is given, hence the delete.
    FilamentRow::dragRunner() = [&](QMimeData* mime, const QPixmap& image) {
        ++drags;
        formats = mime->formats();
        payload = mime->data("text/uuid");
        QCOMPARE(image.size(), QSize(25, 25));
        delete mime;
    };
    const int distance = QApplication::startDragDistance();
    const QPoint start(10, 10);
    QTest::mousePress(&row, Qt::LeftButton, {}, start);
    auto move = [&](QPoint to) {
        // A hand-made move event: no button changes during a move, but the left one is reported as
        // held, which is what makes it a drag.
        QMouseEvent event(QEvent::MouseMove, to, row.mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(&row, &event);
    };
    // Diagonal: each axis below the distance, but the Manhattan length reaches it.
    const int half = (distance + 1) / 2;
    // With a start distance of 10, half is 5: the first move covers 4 + 0 = 4 and must not start a
    // drag, while the second covers 5 + 5 = 10 and must. An odd distance is rounded up, so 11
    // gives 6 + 6 = 12.
    move(start + QPoint(half - 1, 0));
    QCOMPARE(drags, 0);
    move(start + QPoint(half, half));
    QCOMPARE(drags, 1);
    QCOMPARE(formats, QStringList({"text/uuid"}));
    // The payload is the record's uuid in braces, so a drop target has to look the filament up by
    // it.
    QCOMPARE(QString::fromUtf8(payload), record->uuid.toString(QUuid::WithBraces));
    // The runner is shared by all rows, and this one refers to local variables of the test, so it
    // has to be put back before they go.
    FilamentRow::dragRunner() = saved;
}

void FilamentRowTest::linkWithoutShopWarns()
{
    FilamentRow row(false);
    auto record = makeRecord();
    row.setFilament(record, false);
    row.show();
    QVERIFY(QTest::qWaitForWindowExposed(&row, 30000));
    QCOMPARE(row.linkLabel()->text(), QStringLiteral("🔗"));
    // With no purchase link the label still shows its glyph but has no tool tip, and a click leads
    // to the warning below.
    QVERIFY(row.linkLabel()->toolTip().isEmpty());
    QString title;
    QString text;
    whenModal<QMessageBox>([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        box->accept();
    });
    QTest::mouseClick(&row, Qt::LeftButton, {}, centreIn(row, row.linkLabel()));
    QCOMPARE(title, QStringLiteral("Unable to load Link"));
    QVERIFY(text.startsWith("Could not open link: "));
}

void FilamentRowTest::linkOpensShop()
{
    UrlCatcher catcher;
    // Takes over https for the whole process, so the links land in the catcher and no browser is
    // started.
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    FilamentRow row(false);
    auto record = makeRecord();
    record->purchaseLink = QUrl("https://shop.example/acme");
    row.setFilament(record, false);
    row.show();
    QVERIFY(QTest::qWaitForWindowExposed(&row, 30000));
    QCOMPARE(row.linkLabel()->toolTip(), QStringLiteral("Affiliate Link to Acme Store. Or Amazon"));
    // The label and the menu entry are two ways to the same link; each must open it once, which
    // makes two in total.
    QTest::mouseClick(&row, Qt::LeftButton, {}, centreIn(row, row.linkLabel()));
    whenMenu("Buy Filament");
    rightClick(row);
    QCOMPARE(catcher.opened.size(), 2);
    QCOMPARE(catcher.opened.first(), record->purchaseLink);
    // The handler refers to the local catcher, so it is removed before the catcher goes out of
    // scope.
    QDesktopServices::unsetUrlHandler("https");
}

// The link glyph comes from a font that has it (an installed colour emoji
// font): no glyph of its run is the empty box of a font without it, and the
// label shows it in colour, not as an outline in the text colour.
void FilamentRowTest::linkGlyphIsDrawn()
{
    FilamentRow row(false);
    row.setFilament(makeRecord(), false);
    row.show();
    QVERIFY(QTest::qWaitForWindowExposed(&row, 30000));
    QLabel* link = row.linkLabel();
    // Laying out the text applies font fallback, so the glyph runs name the font really used and
    // not just the one the label asks for. A layout has no runs until a line has been created.
    QTextLayout layout(link->text(), link->font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    QVERIFY(!runs.isEmpty());
    QStringList families;
    for (const QGlyphRun& run : runs) {
        families << run.rawFont().familyName();
        // Index 0 is the glyph a font uses for characters it lacks.
        for (quint32 glyph : run.glyphIndexes())
            QVERIFY2(glyph != 0, qPrintable("no link glyph in " + run.rawFont().familyName()));
    }
    // A label narrower than its size hint would cut the glyph off.
    QVERIFY(link->width() >= link->sizeHint().width());
    QVERIFY(link->sizeHint().width() > 0);

    const QImage shot = link->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QColor text = link->palette().color(QPalette::WindowText);
    int coloured = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor pixel = shot.pixelColor(x, y);
            // Leaves out greys, near-black pixels and the text colour. A grey of 128, 128, 128 has
            // saturation 0 and is not counted, while 200, 100, 50 has saturation 0.75 and value
            // 0.78 and is.
            if (pixel.hsvSaturationF() > 0.25 && pixel.valueF() > 0.2 && pixel.rgb() != text.rgb())
                ++coloured;
        }
    }
    // Up to ten coloured pixels do not pass, so stray tinted edges are not taken for a colour
    // glyph. The message names the fonts used, which is what one needs to know on a machine
    // without an emoji font.
    QVERIFY2(coloured > 10, qPrintable(QStringLiteral("%1 coloured pixels, fonts %2")
                                           .arg(coloured)
                                           .arg(families.join(QStringLiteral(", ")))));
    const QString dir = qEnvironmentVariable("TINTARA_SHOTS");
    // The picture is saved on request alone; the checks above run either way.
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        QVERIFY(row.grab().save(dir + "/filament_row_link.png"));
    }
}

void FilamentRowTest::tdCaptionLinkAsksForExplanation()
{
    FilamentRow row(true);
    row.setFilament(makeRecord(), true);
    QSignalSpy asked(&row, &FilamentRow::LaunchTDDialog);
    // The link signal is emitted directly, so the row need not be shown and no position inside the
    // caption text has to be found.
    emit row.tdCaption()->linkActivated("tintara:launchTDDialog");
    QCOMPARE(asked.count(), 1);
}

void FilamentRowTest::filterMarksAndDimming()
{
    FilamentRow row(true);
    auto record = makeRecord(QColor(Qt::red), "Crimson Red");
    record->addTag("rowMatteFinish", true);
    row.setFilament(record, true);
    // The filter ignores case and matches parts of the name, the brand and the tags: "mattefin" is
    // found inside "rowMatteFinish".
    QVERIFY(row.matchesFilter("crimson"));
    QVERIFY(row.matchesFilter("ACME"));
    QVERIFY(row.matchesFilter("mattefin"));
    QVERIFY(!row.matchesFilter("glossy"));
    row.markNotInLibrary(true);
    // Marking twice must still give a single asterisk, and one call with false takes it away
    // again.
    row.markNotInLibrary(true);
    QCOMPARE(row.nameCaption()->text(), QStringLiteral("Name *"));
    QCOMPARE(row.nameCaption()->toolTip(), QStringLiteral("This filament is not in your library"));
    row.markNotInLibrary(false);
    QCOMPARE(row.nameCaption()->text(), QStringLiteral("Name"));
    setDimmed(&row, true);
    QVERIFY(row.graphicsEffect());
    // Dimming twice does not stack: the single call below removes the effect completely.
    setDimmed(&row, true);
    setDimmed(&row, false);
    QVERIFY(!row.graphicsEffect());
    // Rebinding replaces the tag editor.
    QPointer<TagEditWidget> first = row.tagEditor();
    row.setFilament(makeRecord(), true);
    QVERIFY(row.tagEditor() != first);
    // The old editor may be deleted later from the event loop, so the check polls instead of
    // testing once.
    QTRY_VERIFY(!first);
}

void FilamentRowTest::libraryTextsArePlain()
{
    FilamentRow row(false);
    auto record = makeRecord();
    record->brand = "<img src=\"/etc/hostname\">";
    record->purchaseLink = QUrl("https://shop.example/x");
    row.setFilament(record, false);
    // A label left to detect its format would render such a brand as markup, so both library
    // labels are fixed to plain text.
    QCOMPARE(qobject_cast<QLabel*>(row.brandWidget())->textFormat(), Qt::PlainText);
    QCOMPARE(qobject_cast<QLabel*>(row.nameWidget())->textFormat(), Qt::PlainText);
    // The shop link's tool tip carries the brand escaped, not as markup.
    const QString tip = row.linkLabel()->toolTip();
    QVERIFY2(!tip.contains("<img"), qPrintable(tip));
    QVERIFY(tip.contains("&lt;img"));
    QTextDocument shown;
    shown.setHtml(tip);
    // Reading the tip as rich text gives the brand back letter for letter, which shows it was
    // escaped once and not twice.
    QCOMPARE(shown.toPlainText(), "Affiliate Link to " + record->brand + " Store. Or Amazon");
}

void FilamentRowTest::silentTdRebindReachesHistory()
{
    auto* undo = UndoClasses::UndoCoordinator::instance();
    FilamentRow row(true);
    row.setFilament(makeRecord(), true);
    QVERIFY(undo->isRegistered(row.tdEditor()));
    // The history is shared with the tests that ran earlier, so the check counts from the present
    // size and not from zero.
    const auto before = undo->undoStackCopy().size();
    auto other = makeRecord();
    other->transmissivity = 9.1;
    {
        // Blocks the editor's signals during the rebind, so the history cannot learn of the new
        // value from them and the row has to report it some other way.
        const QSignalBlocker blocker(row.tdEditor());
        row.setFilament(other, true);
    }
    const auto stack = undo->undoStackCopy();
    QCOMPARE(stack.size(), before + 1);
    // The front of the stack is the newest entry. The cast also checks that the change was
    // recorded as a spin box edit, which keeps the old and new texts.
    auto* command = dynamic_cast<UndoClasses::DoubleSpinUndo*>(stack.front().get());
    QVERIFY(command);
    QCOMPARE(command->description, QStringLiteral("Filament TD Change Value Changed"));
    QCOMPARE(command->oldText, QStringLiteral("3.2"));
    QCOMPARE(command->newText, QStringLiteral("9.1"));
    // Drops the entry so that later tests do not find it in the shared history.
    undo->ClearUndoState();
}

void FilamentRowTest::systemThemeFollowsThePalette()
{
    // With no probe set, the answer comes from the application palette.
    setSystemDarkThemeProbe({});
    const QPalette saved = QApplication::palette();
    QPalette dark = saved;
    // The brightness of the window colour decides: 40 counts as dark and 240 as light.
    dark.setColor(QPalette::Window, QColor(40, 40, 40));
    QApplication::setPalette(dark);
    QVERIFY(systemUsesDarkTheme());
    QPalette light = saved;
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    QApplication::setPalette(light);
    QVERIFY(!systemUsesDarkTheme());
    // The palette belongs to the whole application, so later tests would be painted with the light
    // one above if it were not put back.
    QApplication::setPalette(saved);
}

void FilamentRowTest::screenshot()
{
    const QString dir = qEnvironmentVariable("TINTARA_SHOTS");
    // This test produces a picture for people to look at, so it is skipped unless a target
    // directory is given.
    if (dir.isEmpty())
        QSKIP("TINTARA_SHOTS not set");
    QSettings(QStringLiteral("Quellbrook"), QStringLiteral("Tintara-ColorMatch")).setValue("Theme", 0);
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    // The fields are colour, brand, name, TD, favourite and in project, in the order of the
    // structured binding below.
    const QList<std::tuple<QColor, QString, QString, double, bool, bool>> rows{
        {QColor("#c62828"), "Acme", "Signal Red", 2.4, true, false},
        {QColor("#1e88e5"), "Polyworks", "Sky Blue", 6.1, false, true},
        {QColor("#fdd835"), "Acme", "Sunflower", 9.8, false, false},
        {QColor("#212121"), "Nocturne", "Jet Black", 0.4, false, false}};
    for (const auto& [colour, brand, name, td, fav, project] : rows) {
        auto* row = new FilamentRow(false);
        row->setFilament(std::make_shared<FilamentDef>(true, colour, brand, name, td, "PLA", 0, QColor(Qt::black),
                                                       0.0f),
                         false);
        row->setHighlight(fav, project);
        // Adding the row to the layout makes host its parent, so the rows are deleted with host
        // and need no delete here.
        layout->addWidget(row);
    }
    auto* edit = new FilamentRow(true);
    auto record = makeRecord();
    record->addTag("Matte", true);
    record->addTag("Favorite", true);
    edit->setFilament(record, true);
    layout->addWidget(edit);
    host.resize(560, 360);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host, 30000));
    // Lets pending layout and paint events finish before the window is grabbed.
    QTest::qWait(200);
    QDir().mkpath(dir);
    QVERIFY(host.grab().save(dir + "/filament_rows.png"));
    QSettings(QStringLiteral("Quellbrook"), QStringLiteral("Tintara-ColorMatch")).remove("Theme");
}

// Supplies main with a QApplication, which widgets need. The moc output is included afterwards
// because the Q_OBJECT classes are defined in this source file and not in a header.
QTEST_MAIN(FilamentRowTest)
#include "tst_filamentrow.moc"
