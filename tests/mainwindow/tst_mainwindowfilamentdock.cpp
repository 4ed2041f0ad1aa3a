// The filament library dock of the main window: tabs and trees built from a
// library folder, the Types and Brands menus and their stored choices, the
// PLA(+) merge, the filter row and project marks, filament sets, the filament
// commands and the orderings of the trees.

#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowForm.h"

#include "filaments/FilamentLibrary.h"
#include "filaments/FilamentRow.h"
#include "filaments/FilamentTree.h"
#include "filaments/FilamentUpdateDialog.h"
#include "layers/ColorCoreControl.h"
#include "layers/LayerSlider.h"
#include "layers/LayerSliders.h"
#include "render/ColorMatchRender.h"
#include "render/IMeshModel.h"
#include "image/BaseImage.h"

#include <panelry/DynamicMenu.h>

#include "../support/LogCapture.h"
#include "../support/BoxAnswerer.h"
#include "FilamentDockFixture.h"
#include "../support/TestFiles.h"
#include "../support/WhenModal.h"

#include <QAction>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPushButton>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Keeps the menu's order and writes separators as "-", so one list comparison checks entries,
// order and grouping together. A submenu appears under its title.
QStringList menuTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// Looks at the direct entries only. Most callers use the result without a check, so a wrong title
// ends in a null pointer; some tests check for that null to show that a submenu is absent.
QMenu *submenu(const QMenu *menu, const QString &title)
{
    for (QAction *action : menu->actions())
        if (action->menu() && action->menu()->title() == title)
            return action->menu();
    return nullptr;
}

// Returns the first entry whose text matches exactly, or null. Submenus aren't searched, so an
// entry inside one needs submenu() first.
QAction *entry(const QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// The names of a tree's library rows (owned and unowned), sorted.
QStringList rowNames(const FilamentTree *tree)
{
    QStringList names;
    for (auto category : {FilamentTree::Category::Owned, FilamentTree::Category::Unowned})
        for (FilamentRow *row : tree->rowsOf(category))
            names << row->filament()->name;
    // Sorted so that comparisons don't depend on the tree's current ordering. Duplicates stay in
    // the list, which is how a filament shown twice gives itself away.
    names.sort();
    return names;
}

// Row names in display order of one category.
QStringList orderOf(const FilamentTree *tree, FilamentTree::Category category)
{
    // Left unsorted on purpose of the comparison: the ordering tests read the first entry as the
    // row the tree shows on top.
    QStringList names;
    for (FilamentRow *row : tree->rowsOf(category))
        names << row->filament()->name;
    return names;
}

} // namespace

// Each test writes a library with prepare(), sets stored choices if it needs them, and then builds
// its own window, which ends with the test function. The order is fixed: choices stored after the
// construction wouldn't be what the window starts from. The lookups below read the window's trees,
// tabs and menus directly.
class TestMainWindowFilamentDock : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir temp;
    QString configDir;
    QString programDir;
    // Raised before each use, so the folders are config1, config2 and so on, and no test or data
    // row meets the library of an earlier one.
    int folderCount = 0;

    // A new configuration folder with the given library; settings reset.
    void prepare(const std::vector<FixtureFilament> &library)
    {
        configDir = temp.filePath(QStringLiteral("config%1").arg(++folderCount));
        QDir().mkpath(configDir);
        resetSettings(configDir);
        // A failed check in a helper leaves only the helper. The test is marked as failed, but its
        // function goes on.
        QVERIFY(writeLibrary(configDir, library));
    }

    // The window once every tab's rows are made (the first tab's at once,
    // the others from the event loop).
    std::unique_ptr<MainWindow> makeWindow()
    {
        auto window = std::make_unique<MainWindow>(programDir, QString(), nullptr);
        // The limit of 1000 turns keeps a fill that never finishes from hanging the run; the
        // test's own checks then fail on the missing rows.
        for (int turn = 0; turn < 1000 && !window->pendingTreeFills.empty(); ++turn)
            QCoreApplication::processEvents();
        return window;
    }

    // Hidden tabs are counted too, so the list shows which tabs exist and in what order, not which
    // are visible.
    static QStringList tabTexts(MainWindow *window)
    {
        QStringList texts;
        for (int i = 0; i < window->ui->filamentTypeTabs->count(); ++i)
            texts << window->ui->filamentTypeTabs->tabText(i);
        return texts;
    }
    // Gives -1 when there is no such tab.
    static int tabIndex(MainWindow *window, const QString &text) { return tabTexts(window).indexOf(text); }
    // A tab that doesn't exist reads as not shown as well. A check for a hidden tab therefore says
    // nothing about whether the tab is there.
    static bool tabShown(MainWindow *window, const QString &text)
    {
        return window->ui->filamentTypeTabs->isTabVisible(tabIndex(window, text));
    }
    // The key is the full list of types a tree holds, and it has to match exactly: a window
    // started merged has its PLA tree under {"PLA", "PLA+"} and none under {"PLA"}. Null means
    // that no tree has that key.
    static FilamentTree *tree(MainWindow *window, const QList<QString> &key)
    {
        auto it = window->filamentTrees.find(key);
        return it == window->filamentTrees.end() ? nullptr : it->second;
    }
    // Both menus are looked up by title on every call, and the result is null when the menu was
    // not built, as with an unreadable library.
    static QMenu *typesMenu(MainWindow *window) { return submenu(window->ui->menuFilaments, QStringLiteral("Types")); }
    static QMenu *brandsMenu(MainWindow *window) { return submenu(window->ui->menuFilaments, QStringLiteral("Brands")); }

private slots:
    void initTestCase();
    void cleanup();

    void tabsTreesAndMenus();
    void storedChoicesRestored();
    void menuTogglesStoreAndSignal();
    void mergedStart();
    void rowsMadeWhenNeeded();
    void mergeAndUnmergeLeaveEveryFilamentOnce_data();
    void mergeAndUnmergeLeaveEveryFilamentOnce();
    void unmergeKeepsHiddenPlaPlusTab();
    void unmergeWithoutPlaPlusEntryShowsTab();
    void unreadableLibraryFolder();
    void filterRowReachesEveryTree();
    void projectMarks();
    void filamentSets();
    void savingASetLeavesItsTwinFileAlone();
    void newFilamentTypes();
    void addNewFilamentDefaults();
    void handleFilamentEditReachesMergedTrees();
    void removeSliderClearsOnlyItsEntries();
    void reverseActsOnTheActiveSliderSet();
    void sortingIndexTable_data();
    void sortingIndexTable();
    void findClearsFilterAndOrdersHiddenTabs();
    void findFilamentMatchOrdersByColourAndTD();
};

void TestMainWindowFilamentDock::initTestCase()
{
    tintaraInitResources();
    QVERIFY(temp.isValid());
    programDir = temp.filePath(QStringLiteral("program"));
    QDir().mkpath(programDir);
}

void TestMainWindowFilamentDock::cleanup()
{
}

// Checks the state right after the start, before any choice is stored: tabs, rows by type, and the
// entries of each menu.
void TestMainWindowFilamentDock::tabsTreesAndMenus()
{
    prepare(standardLibrary());
    auto window = makeWindow();

    // The five common types first (ABS and ASA empty), then the others.
    QCOMPARE(tabTexts(window.get()), (QStringList{"PLA", "PLA+", "PETG", "ABS", "ASA", "NYLON"}));
    QCOMPARE(window->ui->filamentTypeTabs->currentIndex(), 0);
    QVERIFY(tree(window.get(), {"ABS"}));
    QCOMPARE(tree(window.get(), {"ABS"})->libraryRowCount(), 0);
    QCOMPARE(tree(window.get(), {"ASA"})->libraryRowCount(), 0);

    // Every library filament under its type, once; "petg" shows in PETG.
    QCOMPARE(rowNames(tree(window.get(), {"PLA"})), (QStringList{"Blue", "Green", "Red"}));
    QCOMPARE(rowNames(tree(window.get(), {"PLA+"})), (QStringList{"Black", "White"}));
    QCOMPARE(rowNames(tree(window.get(), {"PETG"})), (QStringList{"Clear", "Orange"}));
    QCOMPARE(rowNames(tree(window.get(), {"NYLON"})), (QStringList{"Natural"}));
    // Each tab holds its tree in its scroll area.
    for (const auto &[key, dockTree] : window->filamentTrees) {
        // A tree's tab carries the first type of its key. This would hold for a merged tree too,
        // whose tab is still named PLA.
        const int index = tabIndex(window.get(), key.first());
        QVERIFY(index >= 0);
        auto *scroll = window->ui->filamentTypeTabs->widget(index)->findChild<QScrollArea *>();
        QCOMPARE(scroll->widget(), dockTree);
    }

    // Types: the fixed entries, then one submenu per library type.
    QMenu *types = typesMenu(window.get());
    QVERIFY(types);
    // The type submenus are in alphabetical order, unlike the tabs, and ABS and ASA are missing
    // because the library has no filament of those types.
    QCOMPARE(menuTexts(types), (QStringList{"Show All Tabs", "Merge PLA(+)", "-", "NYLON", "PETG", "PLA", "PLA+"}));
    QCOMPARE(menuTexts(submenu(types, "PLA")), (QStringList{"Show PLA", "ALPHA", "BETA"}));
    QCOMPARE(menuTexts(submenu(types, "PETG")), (QStringList{"Show PETG", "ALPHA", "GAMMA"}));
    QMenu *brands = brandsMenu(window.get());
    QVERIFY(brands);
    // Brands appear in upper case here, while the filaments keep their own spelling: "Beta" in a
    // row belongs to "BETA" in the menu.
    QCOMPARE(menuTexts(brands),
             (QStringList{"Hide All", "Show All", "Show Owned Filaments", "-", "ALPHA", "BETA", "GAMMA"}));
    QVERIFY(entry(brands, "Show Owned Filaments")->isChecked());
    QVERIFY(window->showOwnedFilaments);

    // The library menus follow: export and import entries, then the sets.
    const QStringList all = menuTexts(window->ui->menuFilaments);
    // The block is located by its first entry, so entries added before "Export" don't disturb the
    // comparison; the six entries from there on have to follow one another.
    const int exportAt = all.indexOf("Export");
    QVERIFY(exportAt > all.indexOf("Brands"));
    QCOMPARE(all.mid(exportAt, 6), (QStringList{"Export", "Import", "-", "Export Personal Library",
                                                "Import Personal Library", "Filament Sets"}));
}

void TestMainWindowFilamentDock::storedChoicesRestored()
{
    prepare(standardLibrary());
    {
        QSettings store = filamentViewStore();
        // Three kinds of key are used: a type with "-All" hides its tab, a brand with "-All" hides
        // the brand everywhere, and "PETG-ALPHA" hides one brand within one type.
        store.setValue("PLA-All", false);
        store.setValue("BETA-All", false);
        store.setValue("PETG-ALPHA", false);
        store.setValue("ShowOwned", false);
    }
    auto window = makeWindow();

    QVERIFY(!tabShown(window.get(), "PLA"));
    QVERIFY(tabShown(window.get(), "PETG"));
    QMenu *pla = submenu(typesMenu(window.get()), "PLA");
    QVERIFY(!entry(pla, "Show PLA")->isChecked());
    // While a type is hidden, its brand entries are disabled. They are enabled again further down,
    // when the type is shown.
    QVERIFY(!entry(pla, "ALPHA")->isEnabled());
    QVERIFY(!entry(pla, "BETA")->isEnabled());
    QVERIFY(!window->showOwnedFilaments);
    QVERIFY(!entry(brandsMenu(window.get()), "BETA")->isChecked());

    // The brand hidden everywhere is hidden in every tree; the type-brand
    // choice only where the type is listed.
    for (const auto &[key, dockTree] : window->filamentTrees) {
        QVERIFY2(dockTree->hiddenBrandSet().count("BETA"), qPrintable(key.join(",")));
        // ALPHA was switched off for PETG alone, so its presence in the hidden set has to agree
        // with whether the tree lists PETG.
        QCOMPARE(dockTree->hiddenBrandSet().count("ALPHA") > 0, key.contains("PETG"));
    }

    // The rows of a hidden brand are hidden, owned ones too while
    // "Show Owned Filaments" is off; the others are shown.
    for (FilamentRow *row : tree(window.get(), {"PLA"})->rowsOf(FilamentTree::Category::Unowned))
        QCOMPARE(row->isHidden(), row->filament()->brand == "Beta");
    for (FilamentRow *row : tree(window.get(), {"PLA+"})->rowsOf(FilamentTree::Category::Owned))
        QCOMPARE(row->isHidden(), row->filament()->brand == "Beta");

    // Showing the type again enables its brand entries and shows the tab.
    entry(pla, "Show PLA")->setChecked(true);
    QVERIFY(tabShown(window.get(), "PLA"));
    QVERIFY(entry(pla, "ALPHA")->isEnabled());
    QVERIFY(entry(pla, "BETA")->isEnabled());
    // Read without a default: setting the entry must have replaced the stored false.
    QCOMPARE(filamentViewStore().value("PLA-All").toBool(), true);
}

// Follows each menu choice along three ways: the value stored, the signal emitted and the trees
// that react. The signals are counted, so choices that change nothing must not emit.
void TestMainWindowFilamentDock::menuTogglesStoreAndSignal()
{
    prepare(standardLibrary());
    auto window = makeWindow();
    QSignalSpy brandSpy(window.get(), &MainWindow::HideFilamentBrand);
    QSignalSpy typeBrandSpy(window.get(), &MainWindow::HideFilamentTypeAndBrand);

    QMenu *brands = brandsMenu(window.get());
    entry(brands, "GAMMA")->setChecked(false);
    // The default is the opposite of the expected value, so a key that was never written would
    // fail the check.
    QCOMPARE(filamentViewStore().value("GAMMA-All", true).toBool(), false);
    QCOMPARE(brandSpy.count(), 1);
    QCOMPARE(brandSpy.at(0).at(0).toString(), QString("GAMMA"));
    QCOMPARE(brandSpy.at(0).at(1).toBool(), false);
    QVERIFY(tree(window.get(), {"PETG"})->hiddenBrandSet().count("GAMMA"));

    // "Show All" emits once per brand that changed.
    brandSpy.clear();
    entry(brands, "Show All")->trigger();
    // Only GAMMA was hidden at this point, so showing all brands changes one brand and gives one
    // signal.
    QCOMPARE(brandSpy.count(), 1);
    QVERIFY(!tree(window.get(), {"PETG"})->hiddenBrandSet().count("GAMMA"));
    entry(brands, "Hide All")->trigger();
    // The spy wasn't cleared in between: one signal from "Show All" plus three from hiding ALPHA,
    // BETA and GAMMA.
    QCOMPARE(brandSpy.count(), 4);
    // Each tree holds all three brands in its hidden set, even a brand that has no filament of
    // that tree's type.
    for (const auto &[key, dockTree] : window->filamentTrees)
        QCOMPARE(dockTree->hiddenBrandSet().size(), size_t(3));

    // A brand within a type reaches only the trees of that type.
    entry(brands, "Show All")->trigger();
    entry(submenu(typesMenu(window.get()), "PLA"), "ALPHA")->setChecked(false);
    QCOMPARE(filamentViewStore().value("PLA-ALPHA", true).toBool(), false);
    QCOMPARE(typeBrandSpy.count(), 1);
    QVERIFY(tree(window.get(), {"PLA"})->hiddenBrandSet().count("ALPHA"));
    QVERIFY(!tree(window.get(), {"PETG"})->hiddenBrandSet().count("ALPHA"));

    // "Show Owned Filaments" is stored and sent with every brand.
    brandSpy.clear();
    entry(brands, "Show Owned Filaments")->setChecked(false);
    QCOMPARE(filamentViewStore().value("ShowOwned", true).toBool(), false);
    // The owned setting has no signal of its own here; it travels as the third argument, once for
    // each of the three brands.
    QCOMPARE(brandSpy.count(), 3);
    for (const QList<QVariant> &call : brandSpy)
        QCOMPARE(call.at(2).toBool(), false);

    // Hiding a type through its entry, then "Show All Tabs".
    entry(submenu(typesMenu(window.get()), "NYLON"), "Show NYLON")->setChecked(false);
    QVERIFY(!tabShown(window.get(), "NYLON"));
    entry(typesMenu(window.get()), "Show All Tabs")->trigger();
    QVERIFY(tabShown(window.get(), "NYLON"));
}

void TestMainWindowFilamentDock::mergedStart()
{
    prepare(standardLibrary());
    // The temporary settings object ends with the statement, so the value is written before the
    // window reads it.
    filamentViewStore().setValue("MergePLAS", true);
    auto window = makeWindow();

    FilamentTree *pla = tree(window.get(), {"PLA", "PLA+"});
    QVERIFY(pla);
    // The merged tree takes the place of the plain PLA one; the two don't exist side by side.
    QVERIFY(!tree(window.get(), {"PLA"}));
    QCOMPARE(rowNames(pla), (QStringList{"Black", "Blue", "Green", "Red", "White"}));
    // The PLA+ tree starts empty and its tab hidden.
    QCOMPARE(tree(window.get(), {"PLA+"})->libraryRowCount(), 0);
    QVERIFY(!tabShown(window.get(), "PLA+"));
    QVERIFY(entry(typesMenu(window.get()), "Merge PLA(+)")->isChecked());
}

void TestMainWindowFilamentDock::rowsMadeWhenNeeded()
{
    prepare(standardLibrary());
    {
        QSettings store = filamentViewStore();
        store.setValue("GAMMA-All", false);
    }
    // Built without makeWindow(), which would run the event loop until every tab has its rows and
    // so hide the state this test looks at.
    auto window = std::make_unique<MainWindow>(programDir, QString(), nullptr);
    // The first tab has its rows at once; the others follow.
    QCOMPARE(rowNames(tree(window.get(), {"PLA"})), (QStringList{"Blue", "Green", "Red"}));
    FilamentTree *petg = tree(window.get(), {"PETG"});
    // The tree object is there, but its rows aren't. This is read before any event is processed.
    QCOMPARE(petg->libraryRowCount(), 0);
    // Choices made before the rows exist reach them.
    window->ui->filterEdit->setText("o");
    window->ui->sortingComboBox->setCurrentIndex(2); // Color Name
    // Selecting the tab makes its rows at once: the next check doesn't wait. They have to take on
    // the filter, the ordering and the hidden brand chosen while the tree was empty.
    window->ui->filamentTypeTabs->setCurrentIndex(tabIndex(window.get(), "PETG"));
    QCOMPARE(rowNames(petg), (QStringList{"Clear", "Orange"}));
    QCOMPARE(petg->currentSortKey(), QString("Color Name"));
    QCOMPARE(orderOf(petg, FilamentTree::Category::Unowned), (QStringList{"Clear", "Orange"}));
    for (FilamentRow *row : petg->rowsOf(FilamentTree::Category::Unowned))
        QCOMPARE(row->isHidden(), row->filament()->brand == "Gamma");
    // The rest are made from the event loop.
    QTRY_VERIFY(window->pendingTreeFills.empty());
    QCOMPARE(rowNames(tree(window.get(), {"NYLON"})), QStringList{"Natural"});
}

// The tree's key depends on how the window started, so toggling is tried from both states.
void TestMainWindowFilamentDock::mergeAndUnmergeLeaveEveryFilamentOnce_data()
{
    QTest::addColumn<bool>("mergedAtStart");
    QTest::newRow("unmerged start") << false;
    QTest::newRow("merged start") << true;
}

// Merging moves rows between two trees that stay the same objects, which is why `pla` and
// `plaPlus` can be fetched once and used throughout. What the test guards against is a filament
// lost or shown twice along the way.
void TestMainWindowFilamentDock::mergeAndUnmergeLeaveEveryFilamentOnce()
{
    QFETCH(bool, mergedAtStart);
    prepare(standardLibrary());
    filamentViewStore().setValue("MergePLAS", mergedAtStart);
    auto window = makeWindow();
    FilamentTree *pla = tree(window.get(), mergedAtStart ? QList<QString>{"PLA", "PLA+"} : QList<QString>{"PLA"});
    QVERIFY(pla);
    FilamentTree *plaPlus = tree(window.get(), {"PLA+"});
    QAction *merge = entry(typesMenu(window.get()), "Merge PLA(+)");

    const QStringList plaOnly{"Blue", "Green", "Red"};
    const QStringList both{"Black", "Blue", "Green", "Red", "White"};
    const QStringList plusOnly{"Black", "White"};
    // Each round toggles away from the starting state and back. From an unmerged start the PLA
    // tree goes from three rows to five and back to three, while PLA+ goes from two to none and
    // back to two. The second round would show rows left over by the first.
    for (int round = 0; round < 2; ++round) {
        merge->setChecked(!merge->isChecked());
        const bool merged = merge->isChecked();
        QCOMPARE(filamentViewStore().value("MergePLAS").toBool(), merged);
        QCOMPARE(rowNames(pla), merged ? both : plaOnly);
        QCOMPARE(rowNames(plaPlus), merged ? QStringList() : plusOnly);
        QCOMPARE(tabShown(window.get(), "PLA+"), !merged);
        merge->setChecked(!merge->isChecked());
        QCOMPARE(rowNames(pla), merge->isChecked() ? both : plaOnly);
        QCOMPARE(rowNames(plaPlus), merge->isChecked() ? QStringList() : plusOnly);
    }
    // The PLA tree's rows are one per filament in the grid too.
    QCOMPARE(pla->libraryRowCount(), rowNames(pla).size());
}

// Merging hides the PLA+ tab by itself. When it is undone, the earlier choice to hide PLA+ has to
// win over simply showing the tab, yet the rows return to its tree either way.
void TestMainWindowFilamentDock::unmergeKeepsHiddenPlaPlusTab()
{
    prepare(standardLibrary());
    auto window = makeWindow();
    QAction *merge = entry(typesMenu(window.get()), "Merge PLA(+)");
    entry(submenu(typesMenu(window.get()), "PLA+"), "Show PLA+")->setChecked(false);
    merge->setChecked(true);
    merge->setChecked(false);
    QVERIFY(!tabShown(window.get(), "PLA+"));
    QCOMPARE(rowNames(tree(window.get(), {"PLA+"})), (QStringList{"Black", "White"}));
}

void TestMainWindowFilamentDock::unmergeWithoutPlaPlusEntryShowsTab()
{
    // One PLA filament only. Without a PLA+ filament there is no "Show PLA+" entry whose state
    // could be asked, so undoing the merge has to fall back to showing the tab.
    prepare({{"PLA", "Alpha", "Red", "#ff0000", 2.0, true}});
    auto window = makeWindow();
    QVERIFY(!submenu(typesMenu(window.get()), "PLA+"));
    QAction *merge = entry(typesMenu(window.get()), "Merge PLA(+)");
    merge->setChecked(true);
    QVERIFY(!tabShown(window.get(), "PLA+"));
    merge->setChecked(false);
    QVERIFY(tabShown(window.get(), "PLA+"));
}

// The library folder's name is taken by a regular file. The window must still come up: it reports
// the problem in a box and in the log, and does without library menus and trees.
void TestMainWindowFilamentDock::unreadableLibraryFolder()
{
    configDir = temp.filePath(QStringLiteral("broken"));
    QDir().mkpath(configDir);
    resetSettings(configDir);
    {
        QFile file(configDir + "/Filaments");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a folder");
    }
    BoxAnswerer answerer;
    // Lines come from the pool's threads too: kept under the capture's lock.
    auto log = std::make_unique<LogCapture>();
    auto window = makeWindow();
    // The lines are copied out before the capture ends, so the checks work on a fixed list.
    const QStringList capturedLines = log->lines();
    log.reset();

    QVERIFY(answerer.texts.contains("Couldn't read Filament Library at: " + configDir + "/Filaments"));
    QVERIFY(capturedLines.contains("Couldn't read Filament Library"));
    QVERIFY(window->libraryLoadFailed);
    QVERIFY(!typesMenu(window.get()));
    // Only the form's own two tabs are left; the other common types are added with the library.
    QCOMPARE(tabTexts(window.get()), (QStringList{"PLA", "PLA+"}));
    QVERIFY(window->filamentTrees.empty());

    // The first ordering makes empty trees for the form's two tabs.
    window->on_sortingComboBox_currentIndexChanged(1);
    QVERIFY(tree(window.get(), {"PLA"}));
    QVERIFY(tree(window.get(), {"PLA+"}));
    QCOMPARE(window->filamentTrees.size(), size_t(2));
    QCOMPARE(tree(window.get(), {"PLA"})->currentSortKey(), QString("Color"));
}

void TestMainWindowFilamentDock::filterRowReachesEveryTree()
{
    prepare(standardLibrary());
    auto window = makeWindow();
    auto *bar = window->findChild<QWidget *>("filamentFilterBar");
    QVERIFY(bar);
    QCOMPARE(bar->findChild<QLabel *>()->text(), QString("Show:"));
    QStringList texts;
    // The order of the boxes matters to the rest of the test, which addresses them by index: 2 is
    // "Owned" and 3 is "Unowned".
    for (QCheckBox *box : window->filterBoxes) {
        texts << box->text();
        QVERIFY(box->isChecked());
    }
    QCOMPARE(texts, (QStringList{QString::fromUtf8("★ Fav"), QString::fromUtf8("◆ Active"), "Owned", "Unowned"}));
    // Under the tabs in the dock's grid, across all columns.
    auto *grid = qobject_cast<QGridLayout *>(window->ui->filamentTypeTabs->parentWidget()->layout());
    int row, column, rowSpan, columnSpan;
    grid->getItemPosition(grid->indexOf(bar), &row, &column, &rowSpan, &columnSpan);
    int tabsRow, tabsColumn;
    // Both span arguments go to `rowSpan`, which isn't needed any more. `columnSpan` thereby keeps
    // the filter bar's value for the check below.
    grid->getItemPosition(grid->indexOf(window->ui->filamentTypeTabs), &tabsRow, &tabsColumn, &rowSpan, &rowSpan);
    QVERIFY(row > tabsRow);
    QCOMPARE(columnSpan, grid->columnCount());

    // Switching off "Owned" closes that category in all trees and leaves the unowned rows open.
    window->filterBoxes[2]->setChecked(false);
    for (const auto &[key, dockTree] : window->filamentTrees) {
        QVERIFY(!dockTree->isOwnedOpen());
        QVERIFY(dockTree->isUnownedOpen());
        QVERIFY(dockTree->categoryContainer(FilamentTree::Category::Owned)->isHidden());
        QVERIFY(!dockTree->categoryContainer(FilamentTree::Category::Unowned)->isHidden());
    }
    // A tree made later for a new type is reached by the next toggle too.
    auto filament = std::make_shared<FilamentDef>();
    filament->type = "TPU";
    window->AddFilament(filament);
    // The tree for TPU was made after "Owned" had been switched off. Finding both categories
    // closed shows that it took part in this toggle and also has the earlier one.
    window->filterBoxes[3]->setChecked(false);
    QVERIFY(!tree(window.get(), {"TPU"})->isUnownedOpen());
    QVERIFY(!tree(window.get(), {"TPU"})->isOwnedOpen());

    // The filter text reaches every tree, also the new one.
    window->ui->filterEdit->setText("Red");
    for (const auto &[key, dockTree] : window->filamentTrees)
        QCOMPARE(dockTree->currentFilter(), QString("Red"));
    QTest::mouseClick(window->ui->clearFilterButton, Qt::LeftButton);
    QCOMPARE(window->ui->filterEdit->text(), QString());
    for (const auto &[key, dockTree] : window->filamentTrees)
        QCOMPARE(dockTree->currentFilter(), QString());
}

// A filament counts as in the project when a slider with a value above zero uses it. The sliders
// are set up so that enabled, disabled and unused cases all occur in one tree.
void TestMainWindowFilamentDock::projectMarks()
{
    prepare(standardLibrary());
    auto window = makeWindow();
    FilamentLibrary *library = window->filamentLibrary;
    const auto pla = library->filamentsOfType("PLA");
    QCOMPARE(pla.size(), 3);
    LayerSliders *sliders = window->colorCoreSliders.get();
    QVERIFY(sliders->sliderCount() >= 4);
    // The values below go up to 30, so the range is widened before they are set.
    sliders->setSliderMaximum(100);

    // Slider 0: first filament, enabled; slider 1: the same filament,
    // disabled; slider 2: second filament, disabled only; slider 3: third
    // filament at value zero; the rest without a value.
    for (int i = 0; i < sliders->sliderCount(); ++i)
        sliders->sliders[i]->setValue(0);
    // The first number is an index into the library's PLA filaments. Filament 0 sits on two
    // sliders, enabled at 10 and disabled at 20; filament 1 is on a disabled slider at 30;
    // filament 2 has an enabled slider at 0 and must not be marked.
    const struct
    {
        int filament, value;
        bool enabled;
    } plan[] = {{0, 10, true}, {0, 20, false}, {1, 30, false}, {2, 0, true}};
    for (int i = 0; i < 4; ++i) {
        QPointer<LayerSlider> slider = sliders->sliders[i];
        slider->setFilament(pla[plan[i].filament]);
        slider->setValue(plan[i].value);
        slider->setEnabledState(plan[i].enabled);
    }
    // The same results whatever the order of the enabled and disabled slider.
    for (bool swapped : {false, true}) {
        if (swapped) {
            // Exchanges the states of the two sliders that share filament 0. It still has one
            // enabled slider, so nothing may change, although the disabled one now comes first.
            sliders->sliders[0]->setEnabledState(false);
            sliders->sliders[1]->setEnabledState(true);
        }
        window->updateProjectFilamentsInTrees();
        FilamentTree *plaTree = tree(window.get(), {"PLA"});
        QStringList marked = orderOf(plaTree, FilamentTree::Category::Project);
        marked.sort();
        QStringList expected{pla[0]->name, pla[1]->name};
        expected.sort();
        QCOMPARE(marked, expected);
        // Two filaments are marked. Filament 0 counts as enabled because one of its two sliders
        // is, so filament 1 is the one counted as disabled.
        QCOMPARE(plaTree->categoryHeader(FilamentTree::Category::Project)->text(),
                 QString::fromUtf8("◆ Active (2, 1 disabled)"));
        // Every tree gets the marks, also those of other types (as rows not
        // in that tree's library part).
        QCOMPARE(orderOf(tree(window.get(), {"PETG"}), FilamentTree::Category::Project).size(), 2);
    }
}

// The menu's signals are emitted directly in place of clicks. They cover loading a set into either
// core and saving one from the colour core.
void TestMainWindowFilamentDock::filamentSets()
{
    prepare(standardLibrary());
    auto window = makeWindow();
    FilamentLibrary *library = window->filamentLibrary;
    QVERIFY(window->filamentSetsMenu);
    QCOMPARE(window->filamentSetsMenu->title(), QString("Filament Sets"));

    const auto pla = library->filamentsOfType("PLA");
    // The set keeps the order of its filaments, and the checks rely on it: entry 0 lands on slider
    // 0, entry 2 on slider 2.
    library->addProjectFilaments("Trio", {pla[0], pla[1], pla[2]});

    // Loaded into the mesh core while the colour core is not highlighted...
    window->colorCore->setHighlighted(false);
    emit window->filamentSetsMenu->itemSelected("Trio");
    QCOMPARE(window->meshCoreSliders->sliders[0]->filament()->uuid, pla[0]->uuid);
    QCOMPARE(window->meshCoreSliders->sliders[2]->filament()->uuid, pla[2]->uuid);
    // ...and into the colour core while it is.
    window->colorCore->setHighlighted(true);
    // Holds other filaments in the first places than "Trio", so the sliders show which of the two
    // sets was loaded.
    library->addProjectFilaments("Reverse", {pla[2], pla[1]});
    emit window->filamentSetsMenu->itemSelected("Reverse");
    QCOMPARE(window->colorCoreSliders->sliders[0]->filament()->uuid, pla[2]->uuid);
    QCOMPARE(window->colorCoreSliders->sliders[1]->filament()->uuid, pla[1]->uuid);

    // Saving a set adds a filament the library lacks, not owned, and writes
    // the set's file.
    LayerSliders *sliders = window->colorCoreSliders.get();
    sliders->setSliderMaximum(100);
    auto stranger = std::make_shared<FilamentDef>();
    stranger->brand = "Delta";
    stranger->name = "Mystery";
    // Set to true so that the check further down means something: the filament the library
    // receives has to be marked as not owned.
    stranger->owned = true;
    for (int i = 0; i < sliders->sliderCount(); ++i)
        sliders->sliders[i]->setValue(0);
    sliders->sliders[0]->setFilament(stranger);
    sliders->sliders[0]->setEnabledState(true);
    // All other sliders were set to zero, so this is the one that contributes to the saved set.
    sliders->sliders[0]->setValue(12);
    emit window->filamentSetsMenu->addNewRequested("Mine");
    FilamentDefPtr added = library->FilamentById(stranger->uuid);
    QVERIFY(added);
    QVERIFY(!added->owned);
    // Compared as a whole list: the set holds this one filament and nothing from the sliders at
    // zero.
    QCOMPARE(library->filamentSet("Mine"), UUIDList{stranger->uuid});
    QVERIFY(QFileInfo::exists(library->filamentSetPath("Mine")));
}

// "Party.fss" and the user's copy "Party_old.fss" both say "Party". The
// menu offers one "Party" and the start names the copy as not loaded;
// Filaments > Filament Sets > Add New Filament Sets > "Party" > OK writes
// Party.fss only, the copy stays byte-identical, and so it is after a
// restart, and after the set is removed.
void TestMainWindowFilamentDock::savingASetLeavesItsTwinFileAlone()
{
    const std::vector<FixtureFilament> library = standardLibrary();
    prepare(library);
    const QString sets = configDir + QStringLiteral("/Filaments/Sets");
    // Builds the content of a set file, a name with a list of filaments. Name and file name are
    // independent, which is what lets two files claim the same name.
    const auto setFile = [](const QString &name, const std::vector<FixtureFilament> &filaments) {
        QJsonArray array;
        for (const FixtureFilament &filament : filaments)
            array.append(filament.json());
        return QJsonObject{{"name", name}, {"filaments", array}};
    };
    // Both files have to be there before the window is made, since the sets are read at the start.
    // The copy has one filament more, so the two can be told apart by content.
    QVERIFY(writeJson(sets + "/Party.fss", setFile("Party", {library[0], library[1]})));
    QVERIFY(writeJson(sets + "/Party_old.fss", setFile("Party", {library[0], library[1], library[2]})));
    // The raw bytes are kept for comparison. Comparing parsed content would miss a file that was
    // rewritten with the same data.
    const QByteArray copy = readBytes(sets + "/Party_old.fss");

    auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), 30000));
    QMenu *setsMenu = submenu(window->ui->menuFilaments, QStringLiteral("Filament Sets"));
    QVERIFY(setsMenu);
    QCOMPARE(menuTexts(setsMenu).count("Party"), 1);

    // Two filaments on the colour core, saved as "Party".
    FilamentLibrary *filaments = window->filamentLibrary;
    LayerSliders *sliders = window->colorCoreSliders.get();
    window->colorCore->setHighlighted(true);
    sliders->setSliderMaximum(100);
    for (int i = 0; i < sliders->sliderCount(); ++i)
        sliders->sliders[i]->setValue(0);
    // Entries 4 and 5 of the library are in neither Party file, which use 0 to 2. The saved list
    // can't be mistaken for an old one.
    const FixtureFilament &white = library[4];
    const FixtureFilament &orange = library[5];
    // White goes to slider 0 with the value 10 and orange to slider 1 with 11. The values are
    // above zero, so both count as used.
    for (int i : {0, 1}) {
        sliders->sliders[i]->setFilament(filaments->FilamentById(QUuid::fromString((i ? orange : white).uuid)));
        sliders->sliders[i]->setEnabledState(true);
        sliders->sliders[i]->setValue(10 + i);
    }
    bool asked = false;
    // Registered before the entry is triggered, because the trigger opens a modal dialog and
    // doesn't return until it is closed.
    whenModal<QDialog>([&asked](QDialog *dialog) {
        asked = true;
        auto *combo = dialog->findChild<QComboBox *>();
        QVERIFY(combo);
        combo->setEditText(QStringLiteral("Party"));
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    entry(setsMenu, QStringLiteral("Add New Filament Sets"))->trigger();
    // Shows that the dialog did come up. Without it the checks inside the handler could be skipped
    // unnoticed.
    QVERIFY(asked);
    // The two on the core, in the core's order.
    QStringList saved;
    for (const QJsonValue &filament : readJson(sets + "/Party.fss").value("filaments").toArray())
        saved << filament.toObject().value("uuid").toString();
    // Both lists are sorted, so this compares which filaments were saved and not their order.
    saved.sort();
    QStringList expected{white.uuid, orange.uuid};
    expected.sort();
    QCOMPARE(saved, expected);
    QCOMPARE(readBytes(sets + "/Party_old.fss"), copy);
    // The complete listing also rules out a third file, such as one saved under a numbered name.
    QCOMPARE(QDir(sets).entryList(QDir::Files), QStringList({"Party.fss", "Party_old.fss"}));
    // The start named the copy as not loaded, in the window.
    QTRY_VERIFY(!window->findChildren<QMessageBox *>(QStringLiteral("windowNotice")).isEmpty());
    const QString told = window->findChild<QMessageBox *>(QStringLiteral("windowNotice"))->text();
    QVERIFY2(told.contains("Party_old.fss") && told.contains("\"Party\" is not loaded"), qPrintable(told));

    // A restart reads the saved set; the copy is still there, still unloaded.
    window->saveSettingsOnClose = false;
    // The first window is destroyed before the second is made. Assigning the new one directly
    // would construct it while the old one still existed.
    window.reset();
    window = makeWindow();
    QCOMPARE(window->filamentLibrary->filamentSetNames().count("Party"), 1);
    QStringList reread;
    // The identifiers are written with braces, the form in which the fixture's texts were read
    // from the file above.
    for (const QUuid &uuid : window->filamentLibrary->filamentSet("Party"))
        reread << uuid.toString(QUuid::WithBraces);
    reread.sort();
    QCOMPARE(reread, expected);
    QCOMPARE(readBytes(sets + "/Party_old.fss"), copy);
    // Removing "Party" removes the file it was read from, and only that.
    emit window->filamentSetsMenu->removeRequested(QStringLiteral("Party"));
    QCOMPARE(QDir(sets).entryList(QDir::Files), QStringList({"Party_old.fss"}));
    QCOMPARE(readBytes(sets + "/Party_old.fss"), copy);
    window->saveSettingsOnClose = false;
}

// AddFilament() is tried with a type that gets no tab, a known type in another case, and new
// types. The list of tabs taken at the start is the measure for all of them.
void TestMainWindowFilamentDock::newFilamentTypes()
{
    prepare(standardLibrary());
    auto window = makeWindow();
    FilamentLibrary *library = window->filamentLibrary;
    const QStringList before = tabTexts(window.get());

    // IMAGE filaments reach the library but get no tab.
    auto image = std::make_shared<FilamentDef>();
    image->type = "IMAGE";
    window->AddFilament(image);
    QVERIFY(library->FilamentById(image->uuid));
    QCOMPARE(tabTexts(window.get()), before);

    // A lower-case known type selects its tab and shows there.
    window->ui->filamentTypeTabs->setCurrentIndex(tabIndex(window.get(), "NYLON"));
    auto lower = std::make_shared<FilamentDef>();
    lower->type = "pla";
    lower->name = "Lowercase";
    window->AddFilament(lower);
    QCOMPARE(tabTexts(window.get()), before);
    QCOMPARE(window->ui->filamentTypeTabs->currentIndex(), 0);
    // The filament's type is "pla", yet it belongs to the PLA tree: types are matched without
    // regard to case.
    QVERIFY(rowNames(tree(window.get(), {"PLA"})).contains("Lowercase"));

    // A new type gets its tab (the current tab stays) showing it once.
    auto fresh = std::make_shared<FilamentDef>();
    fresh->type = "TPU";
    fresh->name = "Flexible";
    window->AddFilament(fresh);
    // The copy leaves `before` as it was. The new tab comes last, behind the existing ones.
    QCOMPARE(tabTexts(window.get()), QStringList(before) << "TPU");
    QCOMPARE(window->ui->filamentTypeTabs->currentIndex(), 0);
    QVERIFY(tree(window.get(), {"TPU"}));
    // Comparing the whole list shows that the row was made once. The tree is created and the
    // filament added in the same call, so it could otherwise appear through both.
    QCOMPARE(rowNames(tree(window.get(), {"TPU"})), QStringList{"Flexible"});

    // A new type typed in lower case: its tab in upper case shows it once.
    auto mixed = std::make_shared<FilamentDef>();
    mixed->type = "pc";
    mixed->name = "Polycarbonate";
    window->AddFilament(mixed);
    // "pc" gives a tab and a tree key in upper case, which the second filament, typed "PC", then
    // finds instead of opening another tab.
    QCOMPARE(tabTexts(window.get()).last(), QString("PC"));
    QCOMPARE(rowNames(tree(window.get(), {"PC"})), QStringList{"Polycarbonate"});
    // A second filament of that spelling and of the upper-case one join it.
    auto upper = std::make_shared<FilamentDef>();
    upper->type = "PC";
    upper->name = "Upper";
    window->AddFilament(upper);
    QCOMPARE(rowNames(tree(window.get(), {"PC"})), (QStringList{"Polycarbonate", "Upper"}));
    QCOMPARE(tabTexts(window.get()).count("PC"), 1);
}

void TestMainWindowFilamentDock::addNewFilamentDefaults()
{
    prepare(standardLibrary());
    auto window = makeWindow();
    // The selected tab decides the type of the proposed filament, so a tab other than the first is
    // chosen.
    window->ui->filamentTypeTabs->setCurrentIndex(tabIndex(window.get(), "PETG"));
    FilamentDefPtr proposed;
    // Both handlers are registered before the command runs, because AddNewFilament() shows its two
    // dialogs before it returns: the colour first, then the filament's data.
    whenModal<QColorDialog>([](QColorDialog *dialog) {
        QCOMPARE(dialog->currentColor(), QColor("gray"));
        QVERIFY(dialog->testOption(QColorDialog::DontUseNativeDialog));
        QVERIFY(!dialog->testOption(QColorDialog::ShowAlphaChannel));
        dialog->setCurrentColor(QColor("#336699"));
        dialog->accept();
    });
    whenModal<FilamentUpdateDialog>([&proposed](FilamentUpdateDialog *dialog) {
        // The shared pointer keeps the proposed filament available after the dialog is gone.
        proposed = dialog->filament();
        for (QPushButton *button : dialog->findChildren<QPushButton *>())
            if (button->text() == "Add")
                QVERIFY(button->isHidden());
        dialog->accept();
    });
    window->AddNewFilament();
    QVERIFY(proposed);
    QCOMPARE(proposed->type, QString("PETG"));
    QCOMPARE(proposed->brand, QString("Generic"));
    QCOMPARE(proposed->name, QString("White"));
    QVERIFY(proposed->owned);
    QCOMPARE(proposed->color, QColor("#336699"));
    // The proposed identifier is looked up, so it is this very filament that was added and not
    // another with the same values.
    QVERIFY(window->filamentLibrary->FilamentById(proposed->uuid));
    QVERIFY(rowNames(tree(window.get(), {"PETG"})).contains("White"));

    // A cancelled colour dialog adds nothing.
    const int count = window->filamentLibrary->allFilaments().size();
    // No handler is set for the second dialog: cancelling the colour has to end the command before
    // it.
    whenModal<QColorDialog>([](QColorDialog *dialog) { dialog->reject(); });
    window->AddNewFilament();
    QCOMPARE(window->filamentLibrary->allFilaments().size(), count);
}

// The tree list tells where an edit request goes. A tree whose types don't include the filament's
// logs a line, so the trees that were reached are the ones without a line.
void TestMainWindowFilamentDock::handleFilamentEditReachesMergedTrees()
{
    prepare(standardLibrary());
    filamentViewStore().setValue("MergePLAS", true);
    auto window = makeWindow();
    // Not in any tree, so no editor opens; only the routing is seen.
    auto filament = std::make_shared<FilamentDef>();
    filament->type = "PLA+";
    auto log = std::make_unique<LogCapture>();
    window->HandleFilamentEdit(filament);
    const QStringList capturedLines = log->lines();
    log.reset();
    QStringList misses;
    for (const QString &line : capturedLines)
        if (line.startsWith("No Match in TypeList : "))
            misses << line;
    // Two trees hold PLA+, the merged one and the PLA+ tree itself. With six trees, four lines are
    // expected.
    QCOMPARE(misses.size(), int(window->filamentTrees.size()) - 2);
    for (const QString &line : misses) {
        // The space at the end of the searched text closes the type list. It keeps a list that
        // merely begins in the same way from matching.
        QVERIFY(!line.contains("TypeList : PLA, PLA+ "));
        QVERIFY(!line.contains("TypeList : PLA+ "));
        QVERIFY(line.endsWith(" Filament Type: PLA+"));
    }
}

void TestMainWindowFilamentDock::removeSliderClearsOnlyItsEntries()
{
    prepare(standardLibrary());
    auto window = makeWindow();
    QPointer<LayerSlider> first = window->colorCoreSliders->sliders[0];
    QPointer<LayerSlider> second = window->colorCoreSliders->sliders[1];
    // Emptied first, so that the cache holds exactly the entries made below: two sides with two
    // methods each, and two sliders in every state.
    window->modeSliderCache.clear();
    for (bool side : {false, true}) {
        for (int method : {4, 5}) {
            auto &state = window->modeSliderCache[side][MainWindow::ModeKey{false, method, 0}];
            state.sliderValues[first] = 3;
            state.sliderValues[second] = 7;
        }
    }
    const auto copy = window->modeSliderCache;
    // With a null identifier and no slider nothing may be removed. The sizes are compared with the
    // copy taken just before.
    window->RemoveSlider(QUuid(), nullptr);
    QCOMPARE(window->modeSliderCache.size(), copy.size());
    QCOMPARE(window->modeSliderCache[false].begin()->second.sliderValues.size(), size_t(2));

    // The identifier is a new random one that belongs to no slider, so the entries have to be
    // found by the slider passed along.
    window->RemoveSlider(QUuid::createUuid(), first);
    for (const auto &[side, modes] : window->modeSliderCache) {
        QCOMPARE(modes.size(), size_t(2));
        for (const auto &[mode, state] : modes) {
            // The states themselves stay, each with the second slider and its value 7; only the
            // first slider's entry is gone.
            QCOMPARE(state.sliderValues.size(), size_t(1));
            QCOMPARE(state.sliderValues.begin()->first, second);
            QCOMPARE(state.sliderValues.begin()->second, 7);
        }
    }
}

// Which core is reversed depends on two things, the highlighted core and whether the colour match
// is active. Both cores start with the same three filaments, and the checks look at both after
// every step, so a reversal of the wrong one shows.
void TestMainWindowFilamentDock::reverseActsOnTheActiveSliderSet()
{
    prepare(standardLibrary());
    auto window = makeWindow();
    const auto pla = window->filamentLibrary->filamentsOfType("PLA");
    // Three active sliders with three filaments on both panels.
    for (LayerSliders *sliders : {window->colorCoreSliders.get(), window->meshCoreSliders.get()}) {
        sliders->setSliderMaximum(100);
        for (int i = 0; i < sliders->sliderCount(); ++i) {
            sliders->sliders[i]->setEnabledState(i < 3);
            // Gives the values 10, 20 and 30 to the first three sliders and zero to the rest,
            // which are disabled as well.
            sliders->sliders[i]->setValue(i < 3 ? 10 * (i + 1) : 0);
            if (i < 3)
                sliders->sliders[i]->setFilament(pla[i]);
        }
    }
    // Reads the filaments from the active sliders in slider order, so a reversal shows as the
    // reversed list of names.
    auto names = [](LayerSliders *sliders) {
        QStringList list;
        for (const FilamentDefPtr &filament : sliders->activeFilaments(false))
            list << filament->name;
        return list;
    };
    const QStringList forward{pla[0]->name, pla[1]->name, pla[2]->name};
    const QStringList reversed{pla[2]->name, pla[1]->name, pla[0]->name};

    // Colour core selected: its sliders, even with the colour match active.
    window->colorCore->setHighlighted(true);
    window->meshCore->setHighlighted(false);
    window->colorMatchRender->setActive(true);
    // The first reversal goes through the button, which checks its connection too; the later ones
    // call the command directly.
    QTest::mouseClick(window->ui->reverseSliders, Qt::LeftButton);
    QCOMPARE(names(window->colorCoreSliders.get()), reversed);
    QCOMPARE(names(window->meshCoreSliders.get()), forward);

    // Mesh core selected while the colour match runs: the mesh core's.
    window->colorCore->setHighlighted(false);
    window->meshCore->setHighlighted(true);
    window->ReverseFilaments();
    QCOMPARE(names(window->meshCoreSliders.get()), reversed);
    QCOMPARE(names(window->colorCoreSliders.get()), reversed);

    // Mesh core selected without the colour match: the colour core's again.
    window->colorMatchRender->setActive(false);
    // The colour core was reversed once already, so a second reversal brings it back to the
    // forward order. The mesh core keeps the state of the step before.
    window->ReverseFilaments();
    QCOMPARE(names(window->colorCoreSliders.get()), forward);
    QCOMPARE(names(window->meshCoreSliders.get()), reversed);
}

// An invalid colour means that the ordering has none to check, and an empty name means that the
// first row isn't compared. Indices 4 to 7 share the key "Color" with index 1 and differ only in
// the colour they sort by.
void TestMainWindowFilamentDock::sortingIndexTable_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QString>("firstPla");
    QTest::newRow("0 Brand") << 0 << "Brand" << QColor() << "Red";
    QTest::newRow("1 Color") << 1 << "Color" << QColor("white") << "";
    QTest::newRow("2 Color Name") << 2 << "Color Name" << QColor() << "Blue";
    QTest::newRow("3 Transmission Distance") << 3 << "Transmission Distance" << QColor() << "";
    QTest::newRow("4 Red") << 4 << "Color" << QColor("red") << "Red";
    QTest::newRow("5 Green") << 5 << "Color" << QColor("green") << "Green";
    QTest::newRow("6 Blue") << 6 << "Color" << QColor("blue") << "Blue";
    QTest::newRow("7 Gray") << 7 << "Color" << QColor("gray") << "";
}

void TestMainWindowFilamentDock::sortingIndexTable()
{
    QFETCH(int, index);
    QFETCH(QString, key);
    QFETCH(QColor, colour);
    QFETCH(QString, firstPla);
    prepare(standardLibrary());
    auto window = makeWindow();
    // A hidden tab is ordered too.
    entry(submenu(typesMenu(window.get()), "NYLON"), "Show NYLON")->setChecked(false);
    for (const auto &[treeKey, dockTree] : window->filamentTrees)
        dockTree->ColorSort(QColor("black")); // something else first

    // Blocks the combo box's own signal while its index is set. The slot then runs once, by the
    // direct call, in every row, also when the index was already the current one.
    const QSignalBlocker blocker(window->ui->sortingComboBox);
    window->ui->sortingComboBox->setCurrentIndex(index);
    window->on_sortingComboBox_currentIndexChanged(index);
    for (const auto &[treeKey, dockTree] : window->filamentTrees) {
        QCOMPARE(dockTree->currentSortKey(), key);
        if (colour.isValid())
            QCOMPARE(dockTree->currentSortColor(), colour);
    }
    if (!firstPla.isEmpty()) {
        // PLA: Red is the one owned row; the unowned rows are ordered.
        FilamentTree *pla = tree(window.get(), {"PLA"});
        const QStringList unowned = orderOf(pla, FilamentTree::Category::Unowned);
        // Red is the owned row and is therefore found in the other category. Blue and Green are
        // unowned, and there the first place depends on the ordering.
        if (firstPla == "Red")
            QCOMPARE(orderOf(pla, FilamentTree::Category::Owned).value(0), firstPla);
        else
            QCOMPARE(unowned.value(0), firstPla);
    }
}

// PETG is hidden and filtered first: the find has to clear the filter and reorder a tree that
// isn't on screen.
void TestMainWindowFilamentDock::findClearsFilterAndOrdersHiddenTabs()
{
    prepare(standardLibrary());
    auto window = makeWindow();
    entry(submenu(typesMenu(window.get()), "PETG"), "Show PETG")->setChecked(false);
    window->ui->filterEdit->setText("Orange");
    FilamentTree *petg = tree(window.get(), {"PETG"});
    QCOMPARE(petg->currentFilter(), QString("Orange"));

    // Scrolled down first; the find scrolls back to the top.
    window->resize(1600, 900);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), 30000));
    // A pale colour, for which "Clear" has to come before "Orange" in the PETG tree.
    window->FindColorInFilaments(QColor("#e0e0ff"));
    QCOMPARE(window->ui->filterEdit->text(), QString());
    QCOMPARE(petg->currentFilter(), QString());
    QCOMPARE(petg->currentSortKey(), QString("Color"));
    QCOMPARE(petg->currentSortColor(), QColor("#e0e0ff"));
    QCOMPARE(orderOf(petg, FilamentTree::Category::Unowned).value(0), QString("Clear"));
    for (int i = 0; i < window->ui->filamentTypeTabs->count(); ++i) {
        auto *scroll = window->ui->filamentTypeTabs->widget(i)->findChild<QScrollArea *>();
        QCOMPARE(scroll->verticalScrollBar()->value(), 0);
    }

    // An index outside the table orders nothing.
    window->on_sortingComboBox_currentIndexChanged(-1);
    // After the call with -1 the key and the colour are still those of the find.
    QCOMPARE(petg->currentSortKey(), QString("Color"));
    QCOMPARE(petg->currentSortColor(), QColor("#e0e0ff"));
}

void TestMainWindowFilamentDock::findFilamentMatchOrdersByColourAndTD()
{
    prepare(standardLibrary());
    auto window = makeWindow();
    // Any text would do; it is there so that its removal by the find can be seen.
    window->ui->filterEdit->setText("x");
    // The colour core's request reaches the window.
    emit window->colorCore->FindColor(QColor("#ff8000"), 3.0f);
    QCOMPARE(window->ui->filterEdit->text(), QString());
    FilamentTree *petg = tree(window.get(), {"PETG"});
    // The key differs from a plain colour search, which gives "Color". Here the transmission
    // distance takes part in the ordering and is kept by the tree, as the next check shows.
    QCOMPARE(petg->currentSortKey(), QString("Filament"));
    QCOMPARE(petg->currentSortTransmissivity(), 3.0f);
    QCOMPARE(orderOf(petg, FilamentTree::Category::Unowned).value(0), QString("Orange"));
    // The image view's request too.
    emit window->baseImage->FindFilamentColor(QColor("#e0e0ff"));
    // Orange was first after the request before, so Clear in first place shows that this request
    // caused an ordering of its own.
    QCOMPARE(orderOf(petg, FilamentTree::Category::Unowned).value(0), QString("Clear"));
}

// Supplies the main function with its application object. The generated moc file follows because
// the test class is declared in this source file.
QTEST_MAIN(TestMainWindowFilamentDock)
#include "tst_mainwindowfilamentdock.moc"
