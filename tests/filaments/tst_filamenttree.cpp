/*
 * Tests the filament tree: which rows its four categories hold, how it sorts, filters and hides
 * them, and how menus and dialogs on its rows change records and emit signals. Records are built
 * by record() and put in through AddFilament(); namesOf() then reads a category in its current
 * order. Menu and dialog cases first register a callback for the next popup and then cause it.
 * Deleting, laying out and sorting rows may wait for the event loop, so many checks retry through
 * the QTRY macros. One case wires two trees to a real library.
 */
#include "../support/WhenModal.h"
#include "filaments/FilamentDef.h"
#include "filaments/FilamentLibrary.h"
#include "filaments/FilamentRow.h"
#include "filaments/FilamentTree.h"
#include "filaments/FilamentUpdateDialog.h"
#include "layers/DynamicFlowGrid.h"
#include "services/SystemTheme.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGraphicsEffect>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QtTest>

#include <memory>

using Category = FilamentTree::Category;

namespace {

// Test and tree share the record through the pointer, so a test can change it behind the row's
// back and then call UpdateFilamentRow(), or compare it with the argument of a signal.
FilamentDefPtr record(const QString& brand, const QString& name, const QColor& colour = QColor(Qt::red),
                      double td = 3.0, bool owned = false, const QString& type = "PLA")
{
    return std::make_shared<FilamentDef>(owned, colour, brand, name, td, type, 0, QColor(Qt::black), 0.0f);
}

// Asks isHidden(), the row's own flag, and not isVisible(), which would also be false while a
// parent is hidden or the tree was never shown. A hidden container therefore does not make its
// rows count as hidden here.
QStringList namesOf(const FilamentTree& tree, Category category, bool visibleOnly = false)
{
    QStringList names;
    for (FilamentRow* row : tree.rowsOf(category)) {
        if (!visibleOnly || !row->isHidden())
            names.append(row->filament()->name);
    }
    return names;
}

QColor hsl(int hue, int saturation = 255, int lightness = 128)
{
    return QColor::fromHsl(hue, saturation, lightness);
}

// Picks the entry of the next pop-up menu.
void whenMenu(const QString& entry)
{
    // The callback runs with the open menu. Making the action active and pressing Return triggers
    // it the way a user would. If the entry is not found the menu is closed, so the test goes on
    // to its next check and does not hang in the open menu.
    whenPopup<QMenu>([entry](QMenu* menu) {
        for (QAction* action : menu->actions()) {
            if (action->text() == entry) {
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        }
        menu->close();
    });
}

void chooseFromMenu(FilamentRow* row, const QString& entry)
{
    // The order matters: the callback has to be waiting already when the click opens the menu.
    whenMenu(entry);
    QTest::mouseClick(row, Qt::RightButton, {}, QPoint(3, 3));
}

// A tree inside a scroll area, as the library dock holds it.
struct ShownTree
{
    // setWidget() hands the tree to the scroll area, which deletes it, so the plain pointer is
    // valid as long as the struct lives. area is declared first and is thus constructed before the
    // tree. With a resizable widget the tree takes on the area's width.
    explicit ShownTree(QStringList types = {"PLA"}, std::map<QString, bool> brands = {})
        : tree(new FilamentTree(types, brands))
    {
        area.setWidgetResizable(true);
        area.setWidget(tree);
        area.resize(700, 800);
        area.show();
    }
    void fill(const std::vector<FilamentDefPtr>& records)
    {
        // The rows are added without sorting and stand in the order of records, which several
        // tests use as their start.
        tree->clearRows();
        for (const auto& r : records)
            tree->AddFilament(r, false);
    }
    QScrollArea area;
    FilamentTree* tree;
};

// QVERIFY returns from this helper alone: a failure is recorded, but the calling test runs on.
void writeLibraryFile(const QString& path, const QJsonArray& filaments)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{"Filaments", filaments}}).toJson());
}

QJsonArray readLibraryFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives an empty array, which the caller's size check then
    // reports.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value("Filaments").toArray();
}

QJsonObject entryWithUuid(const QJsonArray& filaments, const QUuid& uuid)
{
    for (const QJsonValue& value : filaments) {
        // Compares parsed uuids, so braces or letter case in the file do not matter. Without a
        // match an empty object comes back, which is how the end-to-end test recognises the
        // deleted filament.
        if (QUuid::fromString(value.toObject().value("uuid").toString()) == uuid)
            return value.toObject();
    }
    return {};
}

} // namespace

// Each case builds its own tree, so no rows, filters or sort keys carry over. What the cases share
// is the application with its style, its settings and the mouse pointer.
class FilamentTreeTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void addsOnlyItsTypesIntoTheirCategory();
    void duplicatePlacement();
    void ownershipMovesTheLibraryRow();
    void removalAndTypeChangeDeleteLater();
    void clearRowsKeepsHeaders();
    void projectHeader_data();
    void projectHeader();
    void projectRowsRebuiltOnlyOnChange();
    void favouritesFromTheRowMenu();
    void editsReachTheOtherRows();
    void editDialogTypeChangeLeavesTheTree();
    void sortByKeys();
    void hueOrderAroundRed();
    void hueOrderGreyishRules();
    void filamentScoreOrder();
    void rowsAddedLaterFollowTheSort();
    void manyAdditionsOrderAsASortAfterEach_data();
    void manyAdditionsOrderAsASortAfterEach();
    void colourFilter_data();
    void colourFilter();
    void wordFilter_data();
    void wordFilter();
    void clearingTheFilterInAClosedCategory();
    void brandHiding();
    void headerDoubleClickOpensAndCloses();
    void categoryVisibility();
    void manyRowsAreLaidOutOnce();
    void filteredRowsAreDrawnOnScreen();
    void endToEndWithTheLibrary();
    void screenshots();
};

void FilamentTreeTest::initTestCase()
{
    // Runs before the other cases. One style on each platform keeps sizes and drawing comparable,
    // and removing the stored theme keeps the choice of an earlier run out of the colours.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QSettings(QStringLiteral("Quellbrook"), QStringLiteral("Tintara-ColorMatch")).remove(QStringLiteral("Theme"));
}

void FilamentTreeTest::addsOnlyItsTypesIntoTheirCategory()
{
    FilamentTree tree({"PLA", "PLA+"}, {});
    QSignalSpy added(&tree, &FilamentTree::FilamentAdded);
    auto mine = record("Acme", "Mine", Qt::red, 3, true);
    auto theirs = record("Acme", "Theirs");
    auto petg = record("Acme", "Glassy", Qt::blue, 3, false, "PETG");
    auto lower = record("Acme", "Lower", Qt::blue, 3, false, "pla");
    for (const auto& r : {mine, theirs, petg, lower})
        tree.AddFilament(r, false);

    QCOMPARE(namesOf(tree, Category::Owned), QStringList({"Mine"}));
    QCOMPARE(namesOf(tree, Category::Unowned), QStringList({"Theirs"}));
    QCOMPARE(tree.libraryRowCount(), 2);
    QVERIFY(!tree.libraryRow(petg));
    QVERIFY(!tree.libraryRow(lower)); // types are matched exactly
    // Two of the four records were taken, and the refused ones emit nothing.
    QCOMPARE(added.count(), 2);
    QCOMPARE(added.at(0).at(0).value<FilamentDefPtr>(), mine);
    // True although AddFilament() was called with false, so this is not the sort flag passed on.
    QCOMPARE(added.at(0).at(1).toBool(), true);

    // The grid keeps the header at item 0 and the rows after it.
    DynamicFlowGrid* grid = tree.categoryGrid(Category::Owned);
    QCOMPARE(grid->itemAt(0)->widget(), tree.categoryHeader(Category::Owned));
    QCOMPARE(grid->itemAt(1)->widget(), tree.libraryRow(mine));
    QCOMPARE(grid->config().minColumnWidth, 80);
    QCOMPARE(tree.categoryHeader(Category::Owned)->text(), QStringLiteral("- Owned"));
    QCOMPARE(tree.categoryHeader(Category::Unowned)->toolTip(), QStringLiteral("Double-Click to Open/Close"));
    // The favourites category is hidden as a whole while it is empty.
    QVERIFY(tree.categoryContainer(Category::Favorites)->isHidden());
}

void FilamentTreeTest::duplicatePlacement()
{
    ShownTree shown;
    FilamentTree& tree = *shown.tree;
    shown.fill({record("Acme", "A"), record("Acme", "B"), record("Acme", "C")});
    tree.Sort("no such key"); // stored, orders nothing

    FilamentRow* b = tree.rowsOf(Category::Unowned).at(1);
    chooseFromMenu(b, "Copy Filament");
    // The copy goes right behind its source and not to the end, where an unsorted AddFilament()
    // puts a row. The menu works through the event loop, hence the retry.
    QTRY_COMPARE(namesOf(tree, Category::Unowned), QStringList({"A", "B", "Copy of B", "C"}));

    // Sorted by name, the copy then moves to its place.
    tree.Sort("Color Name");
    chooseFromMenu(tree.rowsOf(Category::Unowned).at(0), "Copy Filament");
    // C is a prefix of Copy and sorts before both copies, so the copy of B has left its place
    // behind B and the new one goes in front of it.
    QTRY_COMPARE(namesOf(tree, Category::Unowned), QStringList({"A", "B", "C", "Copy of A", "Copy of B"}));
}

void FilamentTreeTest::ownershipMovesTheLibraryRow()
{
    ShownTree shown;
    FilamentTree& tree = *shown.tree;
    auto fav = record("Acme", "Zed");
    fav->addTag("Favorite", true);
    shown.fill({record("Acme", "Yew"), fav, record("Acme", "Mine", Qt::red, 3, true)});
    tree.Sort("Color Name");
    tree.refreshFavorites();
    // value(0) gives a null pointer for an empty list where at(0) would assert, and the check
    // below then reports it.
    FilamentRow* copy = tree.rowsOf(Category::Favorites).value(0);
    QVERIFY(copy);

    // Ticking "owned" on the favourite copy moves the library row and
    // updates it.
    copy->ownedBox()->click();
    // One record has two rows here, the favourite copy and the library row. The click changes the
    // record, and the library row leaves Unowned, is sorted into Owned by name and shows the new
    // tick.
    QVERIFY(fav->owned);
    QCOMPARE(namesOf(tree, Category::Owned), QStringList({"Mine", "Zed"}));
    QCOMPARE(namesOf(tree, Category::Unowned), QStringList({"Yew"}));
    QVERIFY(tree.libraryRow(fav)->ownedBox()->isChecked());
    QVERIFY(!tree.libraryRow(fav)->isHidden());

    // Into a closed category the row goes hidden.
    QVERIFY(QTest::qWaitForWindowExposed(&shown.area, 30000));
    QTest::mouseDClick(tree.categoryHeader(Category::Unowned), Qt::LeftButton);
    QCOMPARE(tree.categoryHeader(Category::Unowned)->text(), QStringLiteral("+ Unowned"));
    // Moved back while Unowned is closed, the row takes its sorted place behind Yew but is hidden;
    // namesOf() still lists it below because it is not asked for visible rows alone.
    tree.libraryRow(fav)->ownedBox()->click();
    QVERIFY(!fav->owned);
    QVERIFY(tree.libraryRow(fav)->isHidden());
    QCOMPARE(namesOf(tree, Category::Unowned), QStringList({"Yew", "Zed"}));
}

void FilamentTreeTest::removalAndTypeChangeDeleteLater()
{
    ShownTree shown;
    FilamentTree& tree = *shown.tree;
    auto gone = record("Acme", "Gone");
    auto moved = record("Acme", "Moved");
    shown.fill({gone, moved, record("Acme", "Stays")});
    QSignalSpy deleted(&tree, &FilamentTree::FilamentDeleted);
    QSignalSpy retyped(&tree, &FilamentTree::FilamentTypeChanged);

    // A QPointer turns null once its object is destroyed, which shows when the row is really gone.
    QPointer<FilamentRow> goneRow = tree.libraryRow(gone);
    // The tree's slot runs first inside the row's own signal; the row must
    // still be there when that emission goes on.
    bool aliveAfterTreeSlot = false;
    // Slots run in the order in which they were connected. The tree connected its slot before this
    // lambda, so the lambda sees whether that slot has already destroyed the row in the middle of
    // the emission.
    connect(goneRow.data(), &FilamentRow::FilamentDeleted, this, [&] { aliveAfterTreeSlot = !goneRow.isNull(); });
    chooseFromMenu(goneRow, "Delete Filament");
    QTRY_COMPARE(deleted.count(), 1);
    QVERIFY(aliveAfterTreeSlot);
    QCOMPARE(deleted.at(0).at(0).value<FilamentDefPtr>(), gone);
    QVERIFY(!tree.libraryRow(gone));
    QTRY_VERIFY(goneRow.isNull());

    QPointer<FilamentRow> movedRow = tree.libraryRow(moved);
    // Takes the row out of this tree and reports it through FilamentTypeChanged. FilamentDeleted
    // stays silent, as the count further down shows, so a connected library is not told to drop
    // the record.
    tree.ChangeFilamentType(moved);
    QCOMPARE(retyped.count(), 1);
    QVERIFY(!movedRow.isNull()); // deleted later, not inside the call
    QTRY_VERIFY(movedRow.isNull());
    QCOMPARE(namesOf(tree, Category::Unowned), QStringList({"Stays"}));

    // Unknown records: nothing happens and nothing is emitted.
    auto stranger = record("Acme", "Stranger");
    tree.RemoveFilament(stranger);
    tree.ChangeFilamentType(stranger);
    tree.UpdateFilamentRow(stranger);
    tree.HandleEditRequest(stranger);
    QCOMPARE(deleted.count(), 1);
    QCOMPARE(retyped.count(), 1);

    // Moving between trees: no deletion reaches the library.
    tree.destroyRow(tree.rowsOf(Category::Unowned).at(0)->filament(), false);
    // With false as its second argument destroyRow() emits no FilamentDeleted, so the count stays
    // at one.
    QCOMPARE(deleted.count(), 1);
    QCOMPARE(tree.libraryRowCount(), 0);
}

void FilamentTreeTest::clearRowsKeepsHeaders()
{
    ShownTree shown;
    FilamentTree& tree = *shown.tree;
    auto fav = record("Acme", "Fav", Qt::red, 3, true);
    fav->addTag("Favorite", true);
    shown.fill({fav, record("Acme", "Other")});
    tree.refreshFavorites();
    tree.setProjectFilaments({fav->uuid});
    QPointer<FilamentRow> copy = tree.rowsOf(Category::Project).value(0);
    QVERIFY(copy);
    // The copies in Favorites and Project go together with the library rows. The header, item 0 of
    // each grid, is what remains, hence the count of 1 in the loop.
    tree.clearRows();
    for (Category category : {Category::Favorites, Category::Project, Category::Owned, Category::Unowned}) {
        QCOMPARE(tree.rowsOf(category).size(), 0);
        QCOMPARE(tree.categoryGrid(category)->count(), 1);
        QCOMPARE(tree.categoryGrid(category)->itemAt(0)->widget(), tree.categoryHeader(category));
    }
    QCOMPARE(tree.libraryRowCount(), 0);
    QTRY_VERIFY(copy.isNull());
}

void FilamentTreeTest::projectHeader_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("disabled");
    QTest::addColumn<int>("disabledOutside");
    QTest::addColumn<QString>("header");
    QTest::newRow("none") << 0 << 0 << 0 << "◆ Active";
    QTest::newRow("three") << 3 << 0 << 0 << "◆ Active (3)";
    QTest::newRow("five, two disabled") << 5 << 2 << 0 << "◆ Active (5, 2 disabled)";
    // The disabled set may name uuids that are not in the project; the header counts the overlap
    // alone.
    QTest::newRow("disabled outside the project") << 2 << 0 << 3 << "◆ Active (2)";
}

void FilamentTreeTest::projectHeader()
{
    QFETCH(int, total);
    QFETCH(int, disabled);
    QFETCH(int, disabledOutside);
    QFETCH(QString, header);
    FilamentTree tree({"PLA"}, {});
    QSet<QUuid> uuids, off;
    // The leading uuids of the project are also put into the disabled set. None of them has a
    // record in the tree, so the numbers in the header come from the sets and not from rows.
    for (int i = 0; i < total; ++i) {
        const QUuid uuid = QUuid::createUuid();
        uuids.insert(uuid);
        if (i < disabled)
            off.insert(uuid);
    }
    for (int i = 0; i < disabledOutside; ++i)
        off.insert(QUuid::createUuid());
    tree.setProjectFilaments(uuids, off);
    QCOMPARE(tree.categoryHeader(Category::Project)->text(), header);
}

void FilamentTreeTest::projectRowsRebuiltOnlyOnChange()
{
    ShownTree shown;
    FilamentTree& tree = *shown.tree;
    auto used = record("Acme", "Used");
    auto off = record("Acme", "Off");
    auto unused = record("Acme", "Unused");
    shown.fill({used, off, unused});
    auto outside = record("Else", "Outside");
    const QSet<QUuid> uuids{used->uuid, off->uuid, outside->uuid, QUuid::createUuid()};

    // Four uuids: two are in the tree, one has its record passed along because the tree does not
    // hold it, and one is unknown. The unknown one gets no row but still counts in the header, so
    // 3 rows go with the number 4.
    tree.setProjectFilaments(uuids, {off->uuid}, {{outside->uuid, outside}});
    QCOMPARE(tree.rowsOf(Category::Project).size(), 3); // the uuid without a record is skipped
    QVERIFY(tree.categoryContainer(Category::Project)->isVisible());
    QCOMPARE(tree.categoryHeader(Category::Project)->text(), QStringLiteral("◆ Active (4, 1 disabled)"));
    for (FilamentRow* row : tree.rowsOf(Category::Project)) {
        QCOMPARE(row->highlightColor(), QColor("#07d"));
        // The row of a disabled filament carries a graphics effect, the others have none.
        QCOMPARE(row->graphicsEffect() != nullptr, row->filament() == off);
    }
    QCOMPARE(tree.libraryRow(used)->highlightColor(), QColor("#07d"));
    QVERIFY(!tree.libraryRow(unused)->highlightColor().isValid());

    // Equal sets: frames and header only, even with other records offered.
    const QList<FilamentRow*> before = tree.rowsOf(Category::Project);
    // The record outside is not offered again here. A rebuild would lose its row, so the equal row
    // pointers show that the uuid sets alone decide.
    tree.setProjectFilaments(uuids, {off->uuid}, {});
    QCOMPARE(tree.rowsOf(Category::Project), before);

    tree.setProjectFilaments({unused->uuid}, {});
    QCOMPARE(namesOf(tree, Category::Project), QStringList({"Unused"}));
    // A filament that leaves the project loses the frame on its library row as well.
    QVERIFY(!tree.libraryRow(used)->highlightColor().isValid());
    QCOMPARE(tree.libraryRow(unused)->highlightColor(), QColor("#07d"));
}

void FilamentTreeTest::favouritesFromTheRowMenu()
{
    ShownTree shown;
    FilamentTree& tree = *shown.tree;
    auto upper = record("Acme", "Upper");
    upper->addTag("Favorite", true);
    auto lower = record("Acme", "Lower");
    // The tag is matched with its letter case, so this one does not make a favourite.
    lower->addTag("favorite", true);
    auto plain = record("Acme", "Plain", Qt::red, 3, true);
    shown.fill({upper, lower, plain});
    tree.Sort("Color Name"); // the favourites follow the tree's order
    tree.refreshFavorites();
    QCOMPARE(namesOf(tree, Category::Favorites), QStringList({"Upper"}));
    QCOMPARE(tree.categoryHeader(Category::Favorites)->text(), QStringLiteral("★ Favorites (1)"));
    QVERIFY(tree.categoryContainer(Category::Favorites)->isVisible());
    QCOMPARE(tree.libraryRow(upper)->highlightColor(), QColor("#da0"));
    QVERIFY(!tree.libraryRow(lower)->highlightColor().isValid());

    QSignalSpy modified(&tree, &FilamentTree::FilamentModified);
    // The new favourite takes its sorted place and the header its new number without another call
    // of refreshFavorites() by the test.
    chooseFromMenu(tree.libraryRow(plain), "☆ Add to Favorites");
    QTRY_COMPARE(tree.categoryHeader(Category::Favorites)->text(), QStringLiteral("★ Favorites (2)"));
    QCOMPARE(namesOf(tree, Category::Favorites), QStringList({"Plain", "Upper"}));
    QVERIFY(modified.count() >= 1);
    QCOMPARE(modified.at(0).at(0).value<FilamentDefPtr>(), plain);

    // Removing the last favourites from a favourite row itself.
    chooseFromMenu(tree.rowsOf(Category::Favorites).at(0), "★ Remove from Favorites");
    QTRY_COMPARE(tree.categoryHeader(Category::Favorites)->text(), QStringLiteral("★ Favorites (1)"));
    // The row is fetched anew, since the first removal may have replaced the rows; the one that is
    // left now stands at 0.
    chooseFromMenu(tree.rowsOf(Category::Favorites).at(0), "★ Remove from Favorites");
    QTRY_COMPARE(tree.categoryHeader(Category::Favorites)->text(), QStringLiteral("★ Favorites"));
    // With the last favourite gone the category hides again.
    QVERIFY(tree.categoryContainer(Category::Favorites)->isHidden());
}

void FilamentTreeTest::editsReachTheOtherRows()
{
    ShownTree shown;
    FilamentTree& tree = *shown.tree;
    auto fav = record("Acme", "Red");
    fav->addTag("Favorite", true);
    shown.fill({fav});
    tree.refreshFavorites();
    FilamentRow* copy = tree.rowsOf(Category::Favorites).at(0);
    QSignalSpy modified(&tree, &FilamentTree::FilamentModified);
    QSignalSpy help(&tree, &FilamentTree::LaunchTDDialog);

    // The edit dialog of the favourite copy: every change reaches the
    // library row while the dialog is open.
    QString libraryNameWhileOpen;
    // chooseFromMenu() below leads to a modal dialog, and this callback works it from inside.
    // setText() does not emit editingFinished(), so the test emits it by hand. The name is a line
    // edit in the dialog and a label in the tree, hence the different casts.
    whenModal<FilamentUpdateDialog>([&](FilamentUpdateDialog* d) {
        auto* name = qobject_cast<QLineEdit*>(d->row()->nameWidget());
        name->setText("Crimson");
        emit name->editingFinished();
        libraryNameWhileOpen = qobject_cast<QLabel*>(tree.libraryRow(fav)->nameWidget())->text();
        // Passed on from the dialog's row to the tree's signal of the same name, which help
        // counts.
        emit d->row()->LaunchTDDialog();
        d->secondButton()->click();
    });
    chooseFromMenu(copy, "Edit Filament");
    QTRY_COMPARE(libraryNameWhileOpen, QStringLiteral("Crimson"));
    QTRY_COMPARE(fav->name, QStringLiteral("Crimson"));
    QVERIFY(modified.count() >= 1);
    QCOMPARE(help.count(), 1);

    // A refresh from the record keeps the hidden TD box quiet.
    fav->transmissivity = 7.5;
    auto* td = tree.libraryRow(fav)->findChild<QDoubleSpinBox*>("TD");
    // A valueChanged during the refresh could pass for an edit by the user, so none may come.
    QSignalSpy tdChanged(td, &QDoubleSpinBox::valueChanged);
    tree.UpdateFilamentRow(fav);
    QCOMPARE(td->value(), 7.5);
    QCOMPARE(tdChanged.count(), 0);

    // The next filter finds the row by its new name, no longer by the old.
    tree.UpdateFilter("crims");
    // The part crims is found inside Crimson whatever the case, so the text searched by the filter
    // was renewed after the edit.
    QCOMPARE(namesOf(tree, Category::Unowned, true), QStringList({"Crimson"}));
    tree.UpdateFilter("red");
    QCOMPARE(namesOf(tree, Category::Unowned, true), QStringList());
}

void FilamentTreeTest::editDialogTypeChangeLeavesTheTree()
{
    ShownTree shown;
    FilamentTree& tree = *shown.tree;
    auto retyped = record("Acme", "Retyped");
    shown.fill({retyped, record("Acme", "Kept")});
    QSignalSpy typeChanged(&tree, &FilamentTree::FilamentTypeChanged);
    whenModal<FilamentUpdateDialog>([&](FilamentUpdateDialog* d) {
        QLineEdit* type = d->row()->typeEdit();
        // Entered in lower case and stored in upper case, which matters because the trees match
        // types exactly.
        type->setText("petg");
        emit type->editingFinished();
        d->secondButton()->click();
    });
    // Returns once the dialog has closed, so the record and the signal can be checked without
    // waiting.
    tree.HandleEditRequest(retyped);
    QCOMPARE(retyped->type, QStringLiteral("PETG"));
    QCOMPARE(typeChanged.count(), 1);
    QVERIFY(!tree.libraryRow(retyped));
    QTRY_COMPARE(namesOf(tree, Category::Unowned), QStringList({"Kept"}));
}

void FilamentTreeTest::sortByKeys()
{
    FilamentTree tree({"PLA"}, {});
    for (const auto& r : {record("Bravo", "kilo", Qt::red, 2.0), record("alpha", "Lima", Qt::red, 9.5),
                          record("Alpha", "Juliet", Qt::red, 0.4), record("Charlie", "India", Qt::red, 5.0)})
        tree.AddFilament(r, false);

    // A new tree starts with Brand ascending, and sorting by the stored key turns the direction.
    // Letter case counts, capitals first: Alpha, Bravo, Charlie, alpha. Reversed, that gives Lima,
    // India, kilo, Juliet.
    tree.Sort("Brand"); // the stored key: reverses
    QCOMPARE(tree.isSortAscending(), false);
    QCOMPARE(namesOf(tree, Category::Unowned), QStringList({"Lima", "India", "kilo", "Juliet"}));
    tree.Sort("Brand");
    QCOMPARE(namesOf(tree, Category::Unowned), QStringList({"Juliet", "kilo", "India", "Lima"}));
    tree.Sort("Brand");
    QCOMPARE(namesOf(tree, Category::Unowned), QStringList({"Lima", "India", "kilo", "Juliet"}));

    // A different key starts ascending again; kilo comes last because small letters follow
    // capitals.
    tree.Sort("Color Name");
    QVERIFY(tree.isSortAscending());
    QCOMPARE(namesOf(tree, Category::Unowned), QStringList({"India", "Juliet", "Lima", "kilo"}));

    // For this key the first direction puts the largest value on top: 9.5, 5.0, 2.0, 0.4.
    tree.Sort("Transmission Distance");
    QCOMPARE(namesOf(tree, Category::Unowned), QStringList({"Lima", "India", "kilo", "Juliet"}));

    // "Filament" is only stored.
    tree.Sort("Filament");
    QCOMPARE(tree.currentSortKey(), QStringLiteral("Filament"));
    QCOMPARE(namesOf(tree, Category::Unowned), QStringList({"Lima", "India", "kilo", "Juliet"}));
}

void FilamentTreeTest::hueOrderAroundRed()
{
    FilamentTree tree({"PLA"}, {});
    // Around pure red: ring 0 by colour distance (a far hue gap but close
    // colour before a near hue but dark colour), then the positive side of
    // the next ring, its negative side, the ring after, and the greyish
    // colours darkest first.
    const std::vector<std::pair<QString, QColor>> colours{
        {"light grey", hsl(0, 0, 240)}, {"h100", hsl(100)}, {"h300", hsl(300)},  {"h70", hsl(70)},
        {"dark grey", hsl(200, 10, 90)}, {"h60", hsl(60)},  {"h5 dark", hsl(5, 255, 60)}, {"h350", hsl(350)}};
    // Hues 350 and 5 are within 30 degrees of red; 60 and 70 fall into the sector at 60, 300 into
    // the one at -60 and 100 into the one at 120. The dark grey has hue 200, but its saturation of
    // 10 puts it among the greyish colours.
    for (const auto& [name, colour] : colours)
        tree.AddFilament(record("Acme", name, colour), false);
    tree.Sort("Color Name");
    tree.ColorSort(QColor(255, 0, 0));
    QCOMPARE(namesOf(tree, Category::Unowned),
             QStringList({"h350", "h5 dark", "h60", "h70", "h300", "h100", "dark grey", "light grey"}));
    QCOMPARE(tree.currentSortKey(), QStringLiteral("Color"));
    QCOMPARE(tree.currentSortColor(), QColor(255, 0, 0));
    QVERIFY(tree.isSortAscending());

    // The pure comparisons behind it.
    QCOMPARE(FilamentOrder::hueSector(29), 0);
    // Sectors are 60 degrees wide and centred on multiples of 60: 29 still belongs to 0, 30
    // already to 60, and 345 is past 330 and so belongs to 0 again.
    QCOMPARE(FilamentOrder::hueSector(30), 60);
    QCOMPARE(FilamentOrder::hueSector(345), 0);
    // Hue differences are brought into the range above -180 and up to 180: 300 - 360 = -60 and
    // -240 + 360 = 120.
    QCOMPARE(FilamentOrder::wrapHue(300), -60);
    QCOMPARE(FilamentOrder::wrapHue(-240), 120);
    QCOMPARE(FilamentOrder::wrapHue(180), 180);
}

void FilamentTreeTest::hueOrderGreyishRules()
{
    FilamentTree tree({"PLA"}, {});
    for (const auto& [name, colour] : std::vector<std::pair<QString, QColor>>{
             {"blue", hsl(240)}, {"white", QColor(Qt::white)}, {"black", QColor(Qt::black)},
             {"pale", hsl(0, 255, 240)}, {"orange", hsl(30)}})
        tree.AddFilament(record("Acme", name, colour), false);

    // "Color" by the sort selector: around white, greyish colours first,
    // each group by distance to white.
    tree.Sort("Color");
    QStringList order = namesOf(tree, Category::Unowned);
    // The pale colour has full saturation, but its lightness of 240 makes it greyish, so it stands
    // between white and black by its distance to white.
    QCOMPARE(order.mid(0, 3), QStringList({"white", "pale", "black"}));
    // Compared as a set, which leaves open the order of these two among themselves.
    QCOMPARE(QSet<QString>(order.begin() + 3, order.end()), QSet<QString>({"blue", "orange"}));

    // A chromatic reference puts greyish colours last, darker first.
    tree.ColorSort(hsl(240));
    QCOMPARE(namesOf(tree, Category::Unowned), QStringList({"blue", "orange", "black", "pale", "white"}));
    // A colour is greyish by either of two rules: very light, as 240 is and 230 is not, or weakly
    // saturated, as 29 is at middle lightness.
    QVERIFY(FilamentOrder::isGreyishColour(hsl(0, 255, 240)));
    QVERIFY(!FilamentOrder::isGreyishColour(hsl(0, 255, 230)));
    QVERIFY(FilamentOrder::isGreyishColour(hsl(120, 29, 128)));
}

void FilamentTreeTest::filamentScoreOrder()
{
    FilamentTree tree({"PLA"}, {});
    const QColor target(40, 90, 200);
    for (const auto& r : {record("Acme", "far colour", QColor(230, 200, 20), 2.0),
                          record("Acme", "same colour, TD 5", target, 5.0),
                          record("Acme", "same colour, TD 2", target, 2.0)})
        tree.AddFilament(r, false);
    // Two sorts by one key leave the direction descending, so the order below shows that
    // FilamentSort() does not heed the direction: the best match is on top all the same.
    tree.Sort("Transmission Distance");
    tree.Sort("Transmission Distance"); // descending now
    tree.FilamentSort(target, 2.0f);
    QCOMPARE(namesOf(tree, Category::Unowned),
             QStringList({"same colour, TD 2", "same colour, TD 5", "far colour"}));
    QCOMPARE(tree.currentSortKey(), QStringLiteral("Filament"));
    QCOMPARE(tree.currentSortTransmissivity(), 2.0f);
    QVERIFY(!tree.isSortAscending()); // untouched

    const Lab lab = colorToLab(target);
    // The colours are equal, so the score is the difference in TD alone: 5 - 2 = 3. A lower score
    // comes first.
    QCOMPARE(FilamentOrder::filamentScore(lab, 2.0, *record("Acme", "x", target, 5.0)), 3.0);
}

void FilamentTreeTest::rowsAddedLaterFollowTheSort()
{
    FilamentTree tree({"PLA"}, {});
    tree.AddFilament(record("Acme", "b", Qt::red, 2), false);
    tree.AddFilament(record("Acme", "d", Qt::red, 4), false);
    tree.FilamentSort(QColor(Qt::red), 3.1f);
    // For a TD of 3.1 the scores are 0.1 for c, 0.9 for d and 1.1 for b. The flag true puts the
    // new row into that order, using the colour and TD stored by FilamentSort().
    tree.AddFilament(record("Acme", "c", Qt::red, 3), true);
    QCOMPARE(namesOf(tree, Category::Unowned), QStringList({"c", "d", "b"}));
    tree.Sort("Brand");
    tree.Sort("Color Name");
    // The second call turns the direction, so the row e added next belongs on top.
    tree.Sort("Color Name");
    tree.AddFilament(record("Acme", "e"), true);
    QCOMPARE(namesOf(tree, Category::Unowned), QStringList({"e", "d", "c", "b"}));
}

void FilamentTreeTest::manyAdditionsOrderAsASortAfterEach_data()
{
    // The number selects a case in prepare() of the test below; 0 leaves a new tree as it is, with
    // Brand ascending.
    QTest::addColumn<int>("order");
    QTest::addColumn<QString>("filter");
    QTest::newRow("brand ascending") << 0 << QString();
    QTest::newRow("brand descending") << 1 << QString();
    QTest::newRow("name descending") << 2 << QString();
    QTest::newRow("transmission ascending") << 3 << QString();
    QTest::newRow("transmission descending") << 4 << QString();
    QTest::newRow("hue order around a reference") << 5 << QString();
    QTest::newRow("hue order descending") << 6 << QString();
    QTest::newRow("filament score") << 7 << QString();
    QTest::newRow("brand descending, word filter") << 1 << QStringLiteral("Acme");
}

// Rows added one after another with a sort are sorted together once the
// additions are done; the outcome must be the one a sort after each
// addition gives, ties included: a descending sort turns every run of
// equal rows round each time.
void FilamentTreeTest::manyAdditionsOrderAsASortAfterEach()
{
    QFETCH(int, order);
    QFETCH(QString, filter);
    const QColor grey(128, 128, 128);
    // Values repeat here: records 0 and 13 agree in all five, and the sort keys meet several runs
    // of equal rows, so a different treatment of ties shows up in the layout.
    const QList<std::tuple<QString, QString, QColor, double, bool>> data{
        {"Bolt", "Red", Qt::red, 2.0, false},      {"Acme", "Blue", hsl(200), 3.0, true},
        {"Acme", "Red", Qt::red, 2.0, false},      {"Cobalt", "Grey", grey, 5.0, false},
        {"Bolt", "Blue", hsl(200), 3.0, true},     {"Acme", "Teal", hsl(180), 2.0, false},
        {"Acme", "Red", Qt::red, 3.0, true},       {"Bolt", "Grey", grey, 5.0, false},
        {"Cobalt", "Red", Qt::red, 2.0, false},    {"Acme", "Blue", hsl(200), 3.0, false},
        {"Bolt", "Orange", hsl(30), 2.0, true},    {"Acme", "Grey", grey, 5.0, false},
        {"Cobalt", "Blue", hsl(200), 3.0, true},   {"Bolt", "Red", Qt::red, 2.0, false},
        {"Acme", "Red", Qt::red, 2.0, true},       {"Cobalt", "Teal", hsl(180), 2.0, false}};
    std::vector<FilamentDefPtr> records;
    for (const auto& [brand, name, colour, td, owned] : data)
        records.push_back(record(brand, name, colour, td, owned));

    const auto prepare = [&](FilamentTree& tree) {
        // Sort() with a key that is already stored turns the direction. Two calls in a row
        // therefore give descending, and case 6 does the same to the key that ColorSort() has just
        // set.
        switch (order) {
        case 1: tree.Sort("Brand"); break;
        case 2: tree.Sort("Color Name"); tree.Sort("Color Name"); break;
        case 3: tree.Sort("Transmission Distance"); break;
        case 4: tree.Sort("Transmission Distance"); tree.Sort("Transmission Distance"); break;
        case 5: tree.ColorSort(hsl(190)); break;
        case 6: tree.ColorSort(hsl(190)); tree.Sort("Color"); break;
        case 7: tree.FilamentSort(QColor(Qt::red), 2.5f); break;
        default: break;
        }
        if (!filter.isEmpty())
            tree.UpdateFilter(filter);
        // Rows already listed, in no particular order.
        for (size_t i = 0; i < 3; ++i)
            tree.AddFilament(records[i], false);
    };
    const auto layout = [&records](const FilamentTree& tree, Category category) {
        QStringList rows;
        for (FilamentRow* row : tree.rowsOf(category)) {
            // Rows are named by their index in records, since brand and name repeat. The h marks a
            // hidden row, so the case with a word filter compares visibility too.
            const auto at = std::find(records.begin(), records.end(), row->filament());
            rows << QString::number(at - records.begin()) + (row->isHidden() ? "h" : "");
        }
        return rows;
    };

    ShownTree eachSorted;
    ShownTree sortedOnce;
    prepare(*eachSorted.tree);
    prepare(*sortedOnce.tree);
    for (size_t i = 3; i < records.size(); ++i) {
        eachSorted.tree->AddFilament(records[i], true);
        // Reading the rows settles the order after every addition.
        eachSorted.tree->rowsOf(Category::Owned);
        // Nothing reads this tree in between, so its thirteen additions can be settled together.
        sortedOnce.tree->AddFilament(records[i], true);
    }
    // A sort asked for while the additions wait comes after their sort.
    eachSorted.tree->sortCategory(Category::Owned);
    sortedOnce.tree->sortCategory(Category::Owned);
    // Lets a sort that is still waiting run before the two layouts are compared.
    QCoreApplication::processEvents();
    for (Category category : {Category::Owned, Category::Unowned}) {
        const QStringList expected = layout(*eachSorted.tree, category);
        QCOMPARE(layout(*sortedOnce.tree, category), expected);
    }
    // Equal layouts could still lack the same row in both trees; the count rules that out.
    QCOMPARE(sortedOnce.tree->libraryRowCount(), int(records.size()));
}

void FilamentTreeTest::colourFilter_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("order");
    const QStringList unchanged{"c grey", "a red", "b green"};
    // Missing digits are filled up with zeros at the end: F becomes F00000, and # alone becomes
    // 000000. The rows then stand by their distance to that colour.
    QTest::newRow("#F is pure red") << "#F" << QStringList({"a red", "b green", "c grey"});
    QTest::newRow("# alone is black") << "#" << QStringList({"c grey", "b green", "a red"});
    QTest::newRow("#00FF00") << "#00FF00" << QStringList({"b green", "a red", "c grey"});
    // Text after # that is not purely hexadecimal leaves the order as it was, yet currentFilter()
    // returns it all the same.
    QTest::newRow("#GG does nothing") << "#GG" << unchanged;
    QTest::newRow("#F0 0 does nothing") << "#F0 0" << unchanged;
}

void FilamentTreeTest::colourFilter()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, order);
    ShownTree shown;
    FilamentTree& tree = *shown.tree;
    shown.fill({record("Acme", "c grey", QColor(60, 60, 60)), record("Acme", "a red", QColor(250, 0, 0)),
                record("Acme", "b green", QColor(0, 100, 0))});
    tree.UpdateFilter("green"); // hides two rows; a colour filter keeps that
    tree.UpdateFilter(filter);
    QCOMPARE(namesOf(tree, Category::Unowned), order);
    QCOMPARE(namesOf(tree, Category::Unowned, true), QStringList({"b green"}));
    // A colour filter orders the rows without touching the stored sort key and reference colour.
    QCOMPARE(tree.currentSortKey(), QStringLiteral("Brand"));
    QCOMPARE(tree.currentSortColor(), QColor(Qt::white));
    QCOMPARE(tree.currentFilter(), filter);
}

void FilamentTreeTest::wordFilter_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("visible");
    QTest::newRow("brand, any case") << "ACME" << QStringList({"Signal Red", "Sky Blue"});
    QTest::newRow("name part") << "blu" << QStringList({"Sky Blue", "Deep Blue"});
    // Each word has to match somewhere in the row's brand, name, tags or effect: Deep Blue has the
    // second word but is from Polyworks.
    QTest::newRow("two words") << "acme blue" << QStringList({"Sky Blue"});
    // The empty word between two spaces is passed over.
    QTest::newRow("two spaces") << "acme  blue" << QStringList({"Sky Blue"});
    QTest::newRow("tag") << "matt" << QStringList({"Deep Blue"});
    QTest::newRow("secondary effect") << "glow" << QStringList({"Signal Red"});
    QTest::newRow("nothing") << "zzz" << QStringList();
    QTest::newRow("hidden brand stays hidden") << "grey" << QStringList();
}

void FilamentTreeTest::wordFilter()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, visible);
    // The key is the brand in upper case, and false hides it; the record itself spells it
    // Nocturne.
    ShownTree shown({"PLA"}, {{"NOCTURNE", false}});
    FilamentTree& tree = *shown.tree;
    auto red = record("Acme", "Signal Red", Qt::red, 3, true);
    red->secondaryType = 2;
    auto deep = record("Polyworks", "Deep Blue", Qt::blue);
    deep->addTag("Matte", true);
    shown.fill({red, record("Acme", "Sky Blue", Qt::cyan), deep, record("Nocturne", "Grey", Qt::gray)});
    tree.Sort("Color Name");
    tree.Sort("Color Name"); // descending, so both categories show their order
    tree.UpdateFilter(filter);
    QStringList shownNames = namesOf(tree, Category::Owned, true) + namesOf(tree, Category::Unowned, true);
    // Both lists are sorted, so the comparison is about what is visible and not about the order
    // across the two categories.
    shownNames.sort();
    visible.sort();
    QCOMPARE(shownNames, visible);
    QCOMPARE(tree.rowsOf(Category::Favorites).size(), 0);
}

void FilamentTreeTest::clearingTheFilterInAClosedCategory()
{
    ShownTree shown({"PLA"}, {{"NOCTURNE", false}});
    FilamentTree& tree = *shown.tree;
    shown.fill({record("Acme", "Sky"), record("Polyworks", "Sea"), record("Nocturne", "Night"),
                record("Acme", "Mine", Qt::red, 3, true)});
    QLabel* header = tree.categoryHeader(Category::Unowned);
    QTest::mouseDClick(header, Qt::LeftButton);
    QCOMPARE(header->text(), QStringLiteral("+ Unowned"));
    QCOMPARE(namesOf(tree, Category::Unowned, true), QStringList());

    // A filter keeps a closed category closed.
    tree.UpdateFilter("s");
    // Sky and Sea match, but the double click above has closed their category.
    QCOMPARE(namesOf(tree, Category::Unowned, true), QStringList());

    // Clearing it shows every row that no hidden brand holds back, closed
    // or not.
    tree.UpdateFilter("");
    QStringList names = namesOf(tree, Category::Unowned, true);
    names.sort();
    // Night stays hidden by its brand. The header below keeps its plus sign although rows are
    // showing.
    QCOMPARE(names, QStringList({"Sea", "Sky"}));
    QCOMPARE(header->text(), QStringLiteral("+ Unowned"));
    QCOMPARE(namesOf(tree, Category::Owned, true), QStringList({"Mine"}));
}

void FilamentTreeTest::brandHiding()
{
    ShownTree shown;
    FilamentTree& tree = *shown.tree;
    shown.fill({record("Acme", "Theirs"), record("Acme", "Mine", Qt::red, 3, true), record("Poly", "Other")});

    // The arguments are the brand, whether it is shown, and whether owned filaments stay visible
    // regardless. Mine is owned and survives this call, Theirs does not.
    tree.HideFilamentBrand("ACME", false, true);
    QVERIFY(tree.hiddenBrandSet().count("ACME"));
    QCOMPARE(namesOf(tree, Category::Unowned, true), QStringList({"Other"}));
    QCOMPARE(namesOf(tree, Category::Owned, true), QStringList({"Mine"}));

    // Sorting keeps the brand hidden.
    tree.Sort("Color Name");
    QCOMPARE(namesOf(tree, Category::Unowned, true), QStringList({"Other"}));

    tree.HideFilamentBrand("ACME", false, false);
    QCOMPARE(namesOf(tree, Category::Owned, true), QStringList());
    QVERIFY(!tree.keepsOwnedVisible());
    tree.Sort("Color Name");
    QCOMPARE(namesOf(tree, Category::Owned, true), QStringList());

    // With true the brand leaves the hidden set and its rows return in both categories.
    tree.HideFilamentBrand("ACME", true, true);
    QVERIFY(!tree.hiddenBrandSet().count("ACME"));
    QCOMPARE(namesOf(tree, Category::Owned, true), QStringList({"Mine"}));
    QCOMPARE(namesOf(tree, Category::Unowned, true).size(), 2);

    // A type of another tree changes nothing.
    tree.HideFilamentTypeAndBrand("PETG", "POLY", false, true);
    QCOMPARE(namesOf(tree, Category::Unowned, true).size(), 2);
    // The same call with a type of this tree takes effect: Other is from Poly, so Theirs remains.
    tree.HideFilamentTypeAndBrand("PLA", "POLY", false, true);
    QCOMPARE(namesOf(tree, Category::Unowned, true), QStringList({"Theirs"}));

    // An empty brand is never entered.
    tree.HideFilamentBrand("", false, true);
    QVERIFY(!tree.hiddenBrandSet().count(""));
}

void FilamentTreeTest::headerDoubleClickOpensAndCloses()
{
    ShownTree shown;
    FilamentTree& tree = *shown.tree;
    QVERIFY(QTest::qWaitForWindowExposed(&shown.area, 30000));
    shown.fill({record("Acme", "Sky"), record("Acme", "Sea"), record("Acme", "Mine", Qt::red, 3, true)});
    tree.UpdateFilter("sky");
    QLabel* owned = tree.categoryHeader(Category::Owned);

    QTest::mouseClick(owned, Qt::LeftButton); // a single click does nothing
    QCOMPARE(owned->text(), QStringLiteral("- Owned"));
    QTest::mouseDClick(owned, Qt::RightButton);
    QCOMPARE(owned->text(), QStringLiteral("- Owned"));

    QTest::mouseDClick(owned, Qt::LeftButton);
    QCOMPARE(owned->text(), QStringLiteral("+ Owned"));
    // A closed header is bold and has a plus sign; an open one goes back to an empty style sheet.
    QCOMPARE(owned->styleSheet(), QStringLiteral("QLabel {font: bold}"));
    QVERIFY(!tree.isOwnedOpen());
    QCOMPARE(namesOf(tree, Category::Owned, true), QStringList());

    // Opening the unowned category again re-applies the filter.
    QLabel* unowned = tree.categoryHeader(Category::Unowned);
    QTest::mouseDClick(unowned, Qt::LeftButton);
    QCOMPARE(namesOf(tree, Category::Unowned, true), QStringList());
    QTest::mouseDClick(unowned, Qt::LeftButton);
    QCOMPARE(unowned->text(), QStringLiteral("- Unowned"));
    QCOMPARE(unowned->styleSheet(), QString());
    QCOMPARE(namesOf(tree, Category::Unowned, true), QStringList({"Sky"}));
    QVERIFY(tree.isUnownedOpen());

    // A double click on a row is the row's own.
    QTest::mouseDClick(tree.rowsOf(Category::Unowned).at(0)->nameWidget(), Qt::LeftButton);
    QCOMPARE(unowned->text(), QStringLiteral("- Unowned"));
}

void FilamentTreeTest::categoryVisibility()
{
    ShownTree shown;
    FilamentTree& tree = *shown.tree;
    auto fav = record("Acme", "Fav");
    fav->addTag("Favorite", true);
    shown.fill({fav});
    tree.refreshFavorites();
    // The first argument is for Favorites and the last for Unowned. Project stays hidden although
    // it is not switched off, because it has no rows.
    tree.setCategoryVisibility(false, true, true, false);
    QVERIFY(tree.categoryContainer(Category::Favorites)->isHidden());
    QVERIFY(tree.categoryContainer(Category::Project)->isHidden()); // no project rows
    QVERIFY(tree.categoryContainer(Category::Unowned)->isHidden());
    // Switching Unowned off also counts as closing it, which is why the matching filter below does
    // not show the row.
    QVERIFY(!tree.isUnownedOpen());
    // The filter reads the same flag.
    tree.UpdateFilter("fav");
    QCOMPARE(namesOf(tree, Category::Unowned, true), QStringList());
    tree.setCategoryVisibility(true, true, true, true);
    QVERIFY(!tree.categoryContainer(Category::Favorites)->isHidden());
}

void FilamentTreeTest::manyRowsAreLaidOutOnce()
{
    ShownTree shown;
    FilamentTree& tree = *shown.tree;
    QVERIFY(QTest::qWaitForWindowExposed(&shown.area, 30000));
    std::vector<FilamentDefPtr> records;
    // Each fourth row is owned, 15 of the 60, which leaves 45 unowned.
    for (int i = 0; i < 60; ++i)
        records.push_back(record("Acme", QStringLiteral("Row %1").arg(i, 2, 10, QChar('0')), hsl(i * 6), 3, i % 4 == 0));
    shown.fill(records);
    tree.Sort("Color Name");

    // Once control is back in the event loop every row has its own place.
    const auto placed = [&tree](Category category) {
        // Collects distinct positions. Rows lying on top of each other share one and lower the
        // count, and a row that is not yet on show or is narrower than 40 pixels gives -1, so the
        // retry below goes on.
        QSet<QPair<int, int>> spots;
        for (FilamentRow* row : tree.rowsOf(category)) {
            if (row->isHidden())
                continue;
            if (!row->isVisible() || row->width() < 40)
                return -1;
            spots.insert({row->x(), row->y()});
        }
        return int(spots.size());
    };
    QTRY_COMPARE(placed(Category::Unowned), 45);
    QCOMPARE(placed(Category::Owned), 15);
    // A disabled layout places nothing, so both have to be enabled once the rows are in.
    QVERIFY(tree.categoryGrid(Category::Unowned)->isEnabled());
    QVERIFY(tree.layout()->isEnabled());

    // A filter that leaves one row moves it to the first place.
    const QPoint first = tree.rowsOf(Category::Unowned).at(0)->pos();
    tree.UpdateFilter("Row 59");
    // Record 59 is unowned, as 59 % 4 is 3, and no other name contains 59.
    QTRY_COMPARE(tree.libraryRow(records[59])->pos(), first);
    QCOMPARE(placed(Category::Unowned), 1);
    QVERIFY(tree.categoryContainer(Category::Unowned)->isVisible());
    QVERIFY(tree.categoryGrid(Category::Unowned)->isEnabled());

    // Clearing it brings every row back into its own place.
    tree.UpdateFilter("");
    QTRY_COMPARE(placed(Category::Unowned), 45);
}

void FilamentTreeTest::filteredRowsAreDrawnOnScreen()
{
    // Rows that a filter brings back, in sight or out of it, end up drawn
    // on the screen as the window would draw them afresh: in their old place,
    // moved there by the layout, or scrolled into sight.
    ShownTree shown;
    FilamentTree& tree = *shown.tree;
    // Small enough that a good part of the 60 rows lies outside the viewport.
    shown.area.resize(420, 420);
    shown.area.move(0, 0);
    QVERIFY(QTest::qWaitForWindowExposed(&shown.area, 30000));
    // The pointer of earlier tests stays away: rows scrolled under it would
    // show hover marks and tool tips that a fresh rendering has not.
    QCursor::setPos(shown.area.screen()->geometry().bottomRight() - QPoint(5, 5));
    std::vector<FilamentDefPtr> records;
    for (int i = 0; i < 60; ++i) {
        // Record 9 alone has another brand, so adding acme to the filter R00 drops just this row.
        // With three digits R00, R04 and R05 match ten rows each, and the hue step of 37 gives
        // each row a hue of its own, so a misplaced row is noticed.
        records.push_back(record(i == 9 ? "Zeta" : "Acme", QStringLiteral("R%1").arg(i, 3, 10, QChar('0')),
                                 hsl(i * 37 % 360, 200, 60 + i % 5 * 30)));
    }
    shown.fill(records);
    tree.Sort("Color Name");

    QWidget* viewport = shown.area.viewport();
    const auto drawnAsFresh = [&] {
        const QPoint at = viewport->mapTo(&shown.area, QPoint());
        // grabWindow() reads the pixels now on the screen, while viewport->grab() renders the
        // widgets anew, so comparing the two reveals places that were not repainted. Both become
        // RGB32 so that a scan line can be read as QRgb values.
        const QImage screen = shown.area.screen()
                                  ->grabWindow(shown.area.winId(), at.x(), at.y(), viewport->width(), viewport->height())
                                  .toImage()
                                  .convertToFormat(QImage::Format_RGB32);
        const QImage fresh = viewport->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The pixel loops below rely on equal sizes; different ones count as not matching yet.
        if (screen.size() != fresh.size())
            return false;
        // Anti-aliased frame edges cut by the viewport's border may differ by
        // a shade with the clip they were drawn in; a row not drawn differs by
        // far more.
        for (int y = 0; y < screen.height(); ++y) {
            const auto* a = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
            const auto* b = reinterpret_cast<const QRgb*>(fresh.constScanLine(y));
            for (int x = 0; x < screen.width(); ++x) {
                if (std::abs(qRed(a[x]) - qRed(b[x])) > 16 || std::abs(qGreen(a[x]) - qGreen(b[x])) > 16
                    || std::abs(qBlue(a[x]) - qBlue(b[x])) > 16)
                    return false;
            }
        }
        return true;
    };
    // Waits until the screen shows a fresh rendering. The screen may match
    // for a moment while repaints are still on their way and differ again
    // at the next look; what counts is that it ends up matching, so the wait
    // stops at the first match (a QTRY macro would look once more and fail).
    const auto drawnAsFreshWithin30s = [&] { return QTest::qWaitFor(drawnAsFresh, 30000); };
    // Applies a filter and waits for a matching screen. QVERIFY inside a lambda leaves the lambda
    // alone, so after a failure the later steps still run.
    const auto filter = [&](const QString& text) {
        tree.UpdateFilter(text);
        QVERIFY(drawnAsFreshWithin30s());
    };
    QVERIFY(drawnAsFreshWithin30s());
    QVERIFY(tree.libraryRow(records[59])->visibleRegion().isEmpty()); // far below

    // A part of a row shown again on its own, with nothing else drawing
    // over its place: in sight at once, out of sight once scrolled to.
    for (const FilamentDefPtr& shownAgain : {records[0], records[59]}) {
        QWidget* swatch = tree.libraryRow(shownAgain)->swatch();
        swatch->hide();
        QVERIFY(drawnAsFreshWithin30s());
        swatch->show();
        QVERIFY(drawnAsFreshWithin30s());
    }
    // Scrolls to the last row, whose swatch was hidden and shown again while out of sight.
    shown.area.verticalScrollBar()->setValue(shown.area.verticalScrollBar()->maximum());
    QVERIFY(drawnAsFreshWithin30s());
    shown.area.verticalScrollBar()->setValue(0);

    filter("R05"); // the last ten move to the top
    filter("R04"); // ten rows out of sight come back and move to the top
    filter("R00"); // ten rows in sight come back in their own place
    filter("R00 acme"); // the last row in sight goes
    filter("R00"); // and comes back in its place, nothing else moving
    filter("");    // every row back, most of them out of sight
    QCOMPARE(namesOf(tree, Category::Unowned, true).size(), 60);
    shown.area.verticalScrollBar()->setValue(shown.area.verticalScrollBar()->maximum());
    QVERIFY(drawnAsFreshWithin30s());
    QVERIFY(!tree.libraryRow(records[59])->visibleRegion().isEmpty());
    filter("R0"); // shown out of sight, then scrolled back as the list shrinks
    shown.area.verticalScrollBar()->setValue(shown.area.verticalScrollBar()->maximum() / 2);
    QVERIFY(drawnAsFreshWithin30s());
}

void FilamentTreeTest::endToEndWithTheLibrary()
{
    // The test runner gives every run a fresh temporary configuration folder.
    if (!qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
        QSKIP("needs the isolated configuration folder of the test runner");
    const QString folder = FilamentLibrary::defaultLibraryFolder();
    auto edited = record("Acme", "Edited", QColor(200, 30, 30), 2.5, true);
    auto retyped = record("Acme", "Retyped", QColor(30, 200, 30), 4.0, true);
    auto deleted = record("Acme", "Deleted", QColor(30, 30, 200), 1.0, true);
    QJsonArray entries;
    for (const auto& r : {edited, retyped, deleted})
        entries.append(r->toJson(false));
    // Three owned PLA records are on disk before the library exists, so loading, editing and
    // saving all start from a real file.
    writeLibraryFile(folder + "/personal_library.json", entries);

    // Declared before the trees, so it outlives them and their connections.
    FilamentLibrary library;
    QStringList errors;
    // Collects what the library reports as errors; the list has to be empty after saving.
    library.setErrorReporter([&errors](const QString& title, const QString& text) { errors << title + text; });
    QVERIFY(library.loadLibraries(folder, true));
    QCOMPARE(library.filamentsOfType("PLA").size(), 3);

    // Wired as the window wires each tree.
    std::vector<std::unique_ptr<ShownTree>> trees;
    // One tree for each type, so a record that changes its type has a tree to leave.
    for (const QStringList& types : {QStringList{"PLA"}, QStringList{"PETG"}}) {
        trees.push_back(std::make_unique<ShownTree>(types));
        FilamentTree* tree = trees.back()->tree;
        // These connections form a circle: NewFilament makes a tree add a row, and the tree
        // answers the library with FilamentAdded. AddTreeFilament() therefore also gets records
        // that came from the library, and the two entries saved further down show that they are
        // not entered twice.
        connect(&library, &FilamentLibrary::NewFilament, tree, &FilamentTree::AddFilament);
        connect(tree, &FilamentTree::FilamentAdded, &library, &FilamentLibrary::AddTreeFilament);
        connect(tree, &FilamentTree::FilamentDeleted, &library, &FilamentLibrary::DeleteFilament);
        connect(tree, &FilamentTree::FilamentTypeChanged, &library, &FilamentLibrary::UpdateFilamentType);
        tree->clearRows();
        for (const QString& type : types) {
            for (const FilamentDefPtr& f : library.filamentsOfType(type))
                tree->AddFilament(f, true);
        }
        tree->Sort("Brand");
    }
    FilamentTree& pla = *trees[0]->tree;
    QCOMPARE(pla.libraryRowCount(), 3);
    // Finds an owned row by its name. It gives null without a match, so it can also serve as the
    // condition of a QTRY_VERIFY.
    const auto row = [&](const QString& name) -> FilamentRow* {
        for (FilamentRow* r : pla.rowsOf(Category::Owned))
            if (r->filament()->name == name)
                return r;
        return nullptr;
    };

    // An edit through a row's dialog.
    whenModal<FilamentUpdateDialog>([](FilamentUpdateDialog* d) {
        auto* name = qobject_cast<QLineEdit*>(d->row()->nameWidget());
        name->setText("Edited Again");
        emit name->editingFinished();
        d->secondButton()->click();
    });
    chooseFromMenu(row("Edited"), "Edit Filament");
    QTRY_VERIFY(row("Edited Again"));

    // A type change through a row's dialog.
    whenModal<FilamentUpdateDialog>([](FilamentUpdateDialog* d) {
        d->row()->typeEdit()->setText("PETG");
        emit d->row()->typeEdit()->editingFinished();
        d->secondButton()->click();
    });
    chooseFromMenu(row("Retyped"), "Edit Filament");
    QTRY_VERIFY(!pla.libraryRow(retyped));
    // The library's lists by type follow the tree's signal: PLA drops from 3 to 2 and PETG holds
    // one.
    QCOMPARE(library.filamentsOfType("PETG").size(), 1);
    QCOMPARE(library.filamentsOfType("PLA").size(), 2);

    // A delete through a row's menu.
    chooseFromMenu(row("Deleted"), "Delete Filament");
    QTRY_VERIFY(!pla.libraryRow(deleted));
    QVERIFY(!library.FilamentById(deleted->uuid));

    QVERIFY(library.isModified());
    QVERIFY(library.SaveLibrary());
    QCOMPARE(errors, QStringList());
    const QJsonArray saved = readLibraryFile(folder + "/personal_library.json");
    // Of three entries one was deleted; the retyped one stays in the same file.
    QCOMPARE(saved.size(), 2);
    QCOMPARE(entryWithUuid(saved, edited->uuid).value("Name").toString(), QStringLiteral("Edited Again"));
    QCOMPARE(entryWithUuid(saved, retyped->uuid).value("Type").toString(), QStringLiteral("PETG"));
    QVERIFY(entryWithUuid(saved, deleted->uuid).isEmpty());

    // A new filament from the library reaches the tree of its type only.
    auto fresh = record("Acme", "Fresh", Qt::yellow, 3.0, true, "PETG");
    QVERIFY(library.AddFilament(fresh));
    // Checked without waiting, as the signal and its slot run inside AddFilament().
    QVERIFY(trees[1]->tree->libraryRow(fresh));
    QVERIFY(!pla.libraryRow(fresh));
}

void FilamentTreeTest::screenshots()
{
    // Makes pictures for looking at and checks little more than that they could be saved; without
    // a folder in the environment it is skipped.
    const QString dir = qEnvironmentVariable("TINTARA_SHOTS");
    if (dir.isEmpty())
        QSKIP("TINTARA_SHOTS not set");
    QDir().mkpath(dir);
    // The palette belongs to the whole application, so it is kept here and put back after the
    // loop.
    const QPalette saved = QApplication::palette();
    for (const bool dark : {false, true}) {
        QSettings(QStringLiteral("Quellbrook"), QStringLiteral("Tintara-ColorMatch")).setValue("Theme", dark ? 1 : 0);
        if (dark) {
            QPalette palette;
            palette.setColor(QPalette::Window, QColor(45, 45, 48));
            palette.setColor(QPalette::WindowText, QColor(230, 230, 230));
            palette.setColor(QPalette::Base, QColor(30, 30, 30));
            palette.setColor(QPalette::Text, QColor(230, 230, 230));
            palette.setColor(QPalette::Button, QColor(60, 60, 60));
            palette.setColor(QPalette::ButtonText, QColor(230, 230, 230));
            QApplication::setPalette(palette);
        }
        // Created after palette and theme are set, so its widgets start out with them.
        ShownTree shown({"PLA"});
        shown.area.resize(620, 560);
        std::vector<FilamentDefPtr> records;
        const QList<std::tuple<QString, QString, QColor, double, bool>> data{
            {"Acme", "Signal Red", QColor("#c62828"), 2.4, true},    {"Polyworks", "Sky Blue", QColor("#1e88e5"), 6.1, true},
            {"Acme", "Sunflower", QColor("#fdd835"), 9.8, false},    {"Nocturne", "Jet Black", QColor("#212121"), 0.4, true},
            {"Polyworks", "Mint", QColor("#66bb6a"), 5.2, false},    {"Acme", "Snow White", QColor("#fafafa"), 3.3, false},
            {"Nocturne", "Plum", QColor("#8e24aa"), 1.9, false},     {"Polyworks", "Coral", QColor("#ff7043"), 4.4, true},
            {"Acme", "Teal", QColor("#00897b"), 3.7, false},         {"Polyworks", "Slate", QColor("#546e7a"), 2.2, false}};
        for (const auto& [brand, name, colour, td, owned] : data)
            records.push_back(record(brand, name, colour, td, owned));
        records[0]->addTag("Favorite", true);
        records[7]->addTag("Favorite", true);
        shown.fill(records);
        shown.tree->Sort("Color Name");
        shown.tree->refreshFavorites();
        // Sky Blue and Mint are in the project and Mint is disabled, so the picture has both kinds
        // of project rows besides the two favourites.
        shown.tree->setProjectFilaments({records[1]->uuid, records[4]->uuid}, {records[4]->uuid});
        shown.tree->refreshHighlights();
        QVERIFY(QTest::qWaitForWindowExposed(&shown.area, 30000));
        // Gives pending sorting and layout time to finish before the grab.
        QTest::qWait(300);
        QVERIFY(shown.area.grab().save(dir + (dark ? "/filament_tree_dark.png" : "/filament_tree_light.png")));
    }
    QApplication::setPalette(saved);
    QSettings(QStringLiteral("Quellbrook"), QStringLiteral("Tintara-ColorMatch")).remove("Theme");
}

// Supplies a main() with a QApplication, which the widgets need, and runs the private slots in the
// order of their declaration, with initTestCase() ahead of the others.
QTEST_MAIN(FilamentTreeTest)
#include "tst_filamenttree.moc"
