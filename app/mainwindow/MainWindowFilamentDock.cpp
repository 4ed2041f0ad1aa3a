/*
 * Shows the filament library as one tree per type tab and keeps trees, menus, settings and sliders
 * in step. LoadFilamentLibrary runs first and builds the menus, the tabs and empty trees; rows
 * come later, when fillPendingTree takes a tree out of pendingTreeFills on a tab visit, from a
 * timer or before a command needs them. Menu toggles store their state and emit Hide signals that
 * trees and tab bar follow. Slider changes come back through markProjectFilaments as project
 * marks, while the sorting box and the colour searches go through orderEveryTab.
 */
#include "mainwindow/MainWindow.h"

#include "mainwindow/MainWindowForm.h"

#include "filaments/FilamentLibrary.h"
#include "render/IMeshModel.h"
#include "image/BaseImage.h"
#include "filaments/FilamentTree.h"
#include "filaments/FilamentUpdateDialog.h"
#include "layers/ColorCoreControl.h"
#include "layers/LayerSlider.h"
#include "layers/LayerSliders.h"
#include "project/ProjectState.h"
#include "project/undo/UndoCoordinator.h"
#include "render/ColorMatchRender.h"
#include "services/PersistentMenu.h"
#include "startup/AppIdentity.h"
#include "startup/UserSettings.h"

#include <panelry/DynamicMenu.h>

#include <QAction>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMutexLocker>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <set>

// The filament library dock: type tabs with one tree each, the Types and
// Brands menus, the filter row, the library menus, the filament commands and
// the orderings of the trees.

namespace {

// Keys in the filamentViewSettings store. Others are built from names: "PLA-All" for a type's Show
// entry, "PLA-Generic" for one brand within a type and "Generic-All" for a brand as a whole.
// Changing a key or the suffix drops the choices users have saved.
const QString MergeKey = QStringLiteral("MergePLAS");
const QString ShowOwnedKey = QStringLiteral("ShowOwned");
const QString AllSuffix = QStringLiteral("-All");

QString typeKeyOf(const QString &type)
{
    return type.toUpper();
}

} // namespace

// ---- Building the dock

QStringList MainWindow::typeSpellings(const QStringList &upperTypes) const
{
    // The given names stay first and each differing spelling found in the library follows once, as
    // contains compares case-sensitively. If "PETG" yields a filament whose type reads "PeTG", the
    // result is PETG, PeTG.
    QStringList spellings = upperTypes;
    for (const QString &type : upperTypes) {
        for (const FilamentDefPtr &filament : filamentLibrary->filamentsOfType(type)) {
            if (filament && !spellings.contains(filament->type))
                spellings.append(filament->type);
        }
    }
    return spellings;
}

QScrollArea *MainWindow::appendTypeTab(const QString &tabText)
{
    // The scroll area is returned empty: the caller puts a tree in with setWidget, which hands the
    // tree's ownership to the area. It has to stay a direct child of the page, because treeOfTab
    // looks there first.
    auto *page = new QWidget();
    auto *grid = new QGridLayout(page);
    auto *scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(scroll, 0, 0, 1, 1);
    ui->filamentTypeTabs->addTab(page, tabText);
    return scroll;
}

void MainWindow::wireDockTree(FilamentTree *tree, bool brandSignals)
{
    // Call this once per tree, since a second call would double each connection. The library and
    // the tree are tied both ways: new filaments arrive as rows, while additions, deletions and
    // type changes made in the tree go back to the library.
    connect(filamentLibrary, &FilamentLibrary::NewFilament, tree, &FilamentTree::AddFilament);
    connect(tree, &FilamentTree::FilamentAdded, filamentLibrary, &FilamentLibrary::AddTreeFilament);
    connect(tree, &FilamentTree::FilamentDeleted, filamentLibrary, &FilamentLibrary::DeleteFilament);
    connect(tree, &FilamentTree::FilamentTypeChanged, filamentLibrary, &FilamentLibrary::UpdateFilamentType);
    connect(tree, &FilamentTree::LaunchTDDialog, this, [this] { ShowWhatIsTD(false); });
    // Only trees wired with brandSignals follow later toggles in the Brands and Types menus;
    // LoadFilamentLibrary asks for it, CheckNewFilamentType does not.
    if (brandSignals) {
        connect(this, &MainWindow::HideFilamentBrand, tree, &FilamentTree::HideFilamentBrand);
        connect(this, &MainWindow::HideFilamentTypeAndBrand, tree, &FilamentTree::HideFilamentTypeAndBrand);
    }
    connect(ui->filterEdit, &QLineEdit::textChanged, tree, &FilamentTree::UpdateFilter);
}

void MainWindow::LoadFilamentLibrary()
{
    const QString configDir =
        AppIdentity::programSettings()
            .value(QString::fromLatin1(AppIdentity::ConfigurationDirectoryKey),
                   AppIdentity::defaultConfigurationDirectory())
            .toString();
    const QString libraryPath = configDir + QStringLiteral("/Filaments");
    // On failure nothing below is built: no menus, trees or pending fills. The flag is set before
    // the configuration dialog is opened, so code run from there can already see that the load
    // failed.
    if (!filamentLibrary->loadLibraries(libraryPath, true)) {
        QMessageBox box(QMessageBox::Warning, QString(), tr("Couldn't read Filament Library at: ") + libraryPath,
                        QMessageBox::Ok, this);
        box.exec();
        qWarning() << "Couldn't read Filament Library";
        libraryLoadFailed = true;
        ManageConfiguration(true, nullptr);
        return;
    }

    // Connected before the menus are made, because restoring a checked Show entry below already
    // emits HideFilamentType. UniqueConnection keeps a repeated load from running the slot twice
    // per signal.
    connect(this, &MainWindow::HideFilamentType, this, &MainWindow::onHideFilamentType, Qt::UniqueConnection);

    const std::vector<QString> types = filamentLibrary->filamentTypes();
    const std::vector<QString> brands = filamentLibrary->brandNames();
    if (!filamentViewSettings)
        filamentViewSettings =
            new QSettings(QString::fromLatin1(AppIdentity::OrganizationName), QStringLiteral("Tintara-Filaments"), this);
    QSettings *store = filamentViewSettings;

    // Types menu.
    auto *typesMenu = new PersistentMenu(tr("Types"));
    // setParent without flags would reset them and turn the popup into an ordinary child widget,
    // so the menu's own flags are passed back in. The same holds for the other menus here.
    typesMenu->setParent(this, typesMenu->windowFlags());
    QAction *showAllTabs = typesMenu->addAction(tr("Show All Tabs"));
    QAction *mergeAction = typesMenu->addAction(tr("Merge PLA(+)"));
    mergeAction->setObjectName(QStringLiteral("mergePlaAction"));
    mergeAction->setCheckable(true);
    // Restored before the connect, so that the saved state neither writes the store again nor runs
    // MergePLATrees while the trees are still missing; a merged start is built into the tree keys
    // below.
    mergeAction->setChecked(store->value(MergeKey, false).toBool());
    connect(mergeAction, &QAction::toggled, this, [this](bool checked) {
        filamentViewSettings->setValue(MergeKey, checked);
        MergePLATrees(checked);
    });
    typesMenu->addSeparator();
    ui->menuFilaments->addMenu(typesMenu);

    // Brands menu.
    auto *brandsMenu = new PersistentMenu(tr("Brands"));
    brandsMenu->setParent(this, brandsMenu->windowFlags());
    QAction *hideAll = brandsMenu->addAction(tr("Hide All"));
    QAction *showAll = brandsMenu->addAction(tr("Show All"));
    QAction *showOwned = brandsMenu->addAction(tr("Show Owned Filaments"));
    showOwned->setToolTip(tr("If a filament is in your owned section, hide all other filaments of this brand, but "
                             "show the one(s) you own."));
    showOwned->setCheckable(true);
    connect(showOwned, &QAction::toggled, this, [this](bool checked) {
        showOwnedFilaments = checked;
        filamentViewSettings->setValue(ShowOwnedKey, checked);
        // The owned exception changes which rows a hidden brand keeps, so each brand's present
        // state is sent again with the new flag.
        for (const auto &[brand, action] : brandActions)
            emit HideFilamentBrand(brand, action->isChecked(), showOwnedFilaments);
    });
    showOwned->setChecked(store->value(ShowOwnedKey, true).toBool());
    // Needed for a saved "false": the action is unchecked already, so setChecked emits no toggled
    // and the handler above never sets the member.
    showOwnedFilaments = showOwned->isChecked();
    brandsMenu->addSeparator();
    ui->menuFilaments->addMenu(brandsMenu);

    // One submenu per type: its Show entry and the brands that have filaments of it.
    std::set<std::pair<QString, QString>> hiddenTypeBrands;
    for (const QString &type : types) {
        const bool shown = store->value(type + AllSuffix, true).toBool();
        auto *typeMenu = new PersistentMenu(type);
        typeMenu->setParent(typesMenu, typeMenu->windowFlags());
        typesMenu->addMenu(typeMenu);
        QAction *showType = typeMenu->addAction(tr("Show ") + type);
        typeActions[type] = showType;
        connect(showType, &QAction::toggled, this, [this, type](bool checked) {
            filamentViewSettings->setValue(type + AllSuffix, checked);
            // Hiding a type only greys out its brand entries; their check marks and stored values
            // stay, ready for when the type is shown again.
            for (const auto &[key, action] : typeBrandActions) {
                if (key.first == type)
                    action->setEnabled(checked);
            }
            emit HideFilamentType(type, !checked);
        });
        showType->setCheckable(true);
        // Runs the handler above only if the type is shown, since a new action starts unchecked. A
        // hidden type emits nothing here; its tab is hidden in the tab loop further down.
        showType->setChecked(shown);
        for (const QString &brand : brands) {
            if (!filamentLibrary->HasFilament(type, brand))
                continue;
            QAction *entry = typeMenu->addAction(brand);
            typeBrandActions[{type, brand}] = entry;
            entry->setEnabled(shown);
            entry->setCheckable(true);
            const bool brandShown = store->value(type + QLatin1Char('-') + brand, true).toBool();
            // Set before the connect, so restoring writes and emits nothing. Trees do not exist
            // yet on a first load; they receive this choice through hiddenTypeBrands and brandMap
            // instead.
            entry->setChecked(brandShown);
            if (!brandShown)
                hiddenTypeBrands.insert({type, brand});
            connect(entry, &QAction::toggled, this, [this, type, brand](bool checked) {
                filamentViewSettings->setValue(type + QLatin1Char('-') + brand, checked);
                emit HideFilamentTypeAndBrand(type, brand, checked, showOwnedFilaments);
            });
        }
    }
    // setChecked emits toggled only on a change, so just the hidden types store a new value and
    // bring back their tab.
    connect(showAllTabs, &QAction::triggered, this, [this] {
        for (const auto &[type, action] : typeActions)
            action->setChecked(true);
    });

    std::set<QString> hiddenBrands;
    for (const QString &brand : brands) {
        QAction *entry = brandsMenu->addAction(brand);
        brandActions[brand] = entry;
        entry->setCheckable(true);
        const bool shown = store->value(brand + AllSuffix, true).toBool();
        entry->setChecked(shown);
        if (!shown)
            hiddenBrands.insert(brand);
        connect(entry, &QAction::toggled, this, [this, brand](bool checked) {
            filamentViewSettings->setValue(brand + AllSuffix, checked);
            emit HideFilamentBrand(brand, checked, showOwnedFilaments);
        });
    }
    // Works through the single brand entries: each one that changes stores its own key and emits
    // its own HideFilamentBrand.
    connect(hideAll, &QAction::triggered, this, [this] {
        for (const auto &[brand, action] : brandActions)
            action->setChecked(false);
    });
    connect(showAll, &QAction::triggered, this, [this] {
        for (const auto &[brand, action] : brandActions)
            action->setChecked(true);
    });

    // The tabs: the five common types first, then the library's others.
    QStringList ordered{QStringLiteral("PLA"), QStringLiteral("PLA+"), QStringLiteral("PETG"), QStringLiteral("ABS"),
                        QStringLiteral("ASA")};
    // The five names above get a tab even if the library has no such filament. A library with PETG
    // and TPU gives PLA, PLA+, PETG, ABS, ASA, TPU.
    for (const QString &type : types) {
        if (!ordered.contains(type))
            ordered.append(type);
    }
    const bool merged = mergeAction->isChecked();
    QTabWidget *tabs = ui->filamentTypeTabs;
    for (const QString &type : ordered) {
        // The key names the types whose filaments the tree takes and is its index in
        // filamentTrees. A merged start gives {PLA, PLA+} for the PLA tab beside {PLA+} for the
        // PLA+ tab; MergePLATrees tells the two apart by this.
        QList<QString> key{type};
        const QString tabText = type.toUpper();
        if (tabText == QLatin1String("PLA") && merged)
            key.append(QStringLiteral("PLA+"));

        // Lists only hidden brands, each with false. A brand hidden as a whole goes to every tree,
        // one hidden within a type only to trees whose key has that type. In a merged start, a
        // brand hidden for PLA+ is therefore passed as hidden to the joint PLA tree.
        std::map<QString, bool> brandMap;
        for (const QString &brand : hiddenBrands)
            brandMap[brand] = false;
        for (const auto &[hiddenType, brand] : hiddenTypeBrands) {
            if (key.contains(hiddenType))
                brandMap[brand] = false;
        }

        int tabIndex = -1;
        // A tab that already carries this text is reused, along with its tree if it has one; a
        // second tab of the same name would be out of reach for the lookups that stop at the first
        // match.
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->tabText(i) == tabText) {
                tabIndex = i;
                break;
            }
        }
        FilamentTree *tree = nullptr;
        if (tabIndex >= 0) {
            tabs->setCurrentIndex(tabIndex);
            tree = treeOfTab(tabIndex, false);
            if (!tree) {
                auto *scroll = tabs->widget(tabIndex)->findChild<QScrollArea *>();
                tree = new FilamentTree(typeSpellings(key), brandMap, nullptr);
                filamentTrees[key] = tree;
                wireDockTree(tree, true);
                if (scroll)
                    scroll->setWidget(tree);
            }
        } else {
            QScrollArea *scroll = appendTypeTab(tabText);
            tabIndex = tabs->count() - 1;
            tree = new FilamentTree(typeSpellings(key), brandMap, nullptr);
            filamentTrees[key] = tree;
            wireDockTree(tree, true);
            scroll->setWidget(tree);
        }
        // A reused tree may still hold rows; they go now because the pending fill adds the whole
        // type again.
        tree->clearRows();

        // A merged start shows the PLA+ filaments in the PLA tab only. Rows
        // cost time: only the first tab's are made now.
        const bool leftEmpty = merged && tabText == QLatin1String("PLA+");
        // The key tells fillPendingTree which types to fetch. The PLA+ tree of a merged start is
        // left out, or its first visit would show filaments that the PLA tab has too;
        // MergePLATrees supplies its rows when the types are split.
        if (!leftEmpty)
            pendingTreeFills[tree] = key;
        for (const QString &listed : key) {
            auto action = typeActions.find(listed);
            if (action != typeActions.end())
                tabs->setTabVisible(tabIndex, action->second->isChecked());
        }
        // The rows are still to come, so this sets the order that fillPendingTree applies with
        // sortCategory.
        tree->Sort(tr("Brand"));
    }

    UserSettings limits(configDir);
    limits.load();
    filamentLibrary->readFilamentSets(limits.numSliders, libraryPath + QStringLiteral("/Sets"));
    filamentLibrary->readCoreSamples(libraryPath + QStringLiteral("/Cores"));

    tabs->setCurrentIndex(0);
    // Comes after the tab loop, which may have made the PLA+ tab visible because its Show entry is
    // checked.
    if (merged)
        emit HideFilamentType(QStringLiteral("PLA+"), true);

    projectState->filamentLibrary = filamentLibrary;
    // Goes through orderEveryTab, which also creates a tree for any tab that has a scroll area but
    // no tree so far.
    on_sortingComboBox_currentIndexChanged(0);

    // The visible tab is filled at once, the others on their first visit or by the timer,
    // whichever comes first. The connect stands after the setCurrentIndex calls above, so that on
    // a first load stepping through the tabs does not make rows.
    fillPendingTree(treeOfTab(tabs->currentIndex(), false));
    connect(tabs, &QTabWidget::currentChanged, this, [this](int index) { fillPendingTree(treeOfTab(index, false)); });
    if (!pendingTreeFills.empty())
        QTimer::singleShot(0, this, &MainWindow::fillNextPendingTree);
}

void MainWindow::tellLibraryProblems()
{
    if (!filamentLibrary)
        return;
    const std::vector<LibraryFileProblem> problems = filamentLibrary->loadProblems();
    if (problems.empty())
        return;
    // Each file with what was not taken from it; a very long list is cut
    // short in the box and given whole under Details.
    constexpr qsizetype MaxShown = 2000;
    QStringList lines;
    for (const LibraryFileProblem &problem : problems)
        lines << problem.text();
    const QString intro = tr("Not everything in the filament library folder was loaded:");
    const QString whole = lines.join(QStringLiteral("\n\n"));
    QString shown = whole;
    QString details;
    // The limit counts characters of the joined text, not files, so the cut can fall inside an
    // entry. A list of 2500 characters shows its first 2000 and goes whole into the details; one
    // of exactly 2000 is shown whole and the details stay empty.
    if (whole.size() > MaxShown) {
        shown = whole.left(MaxShown) + QStringLiteral("…\n\n") + tr("The whole list is under Details.");
        details = whole;
    }
    showNotice(tr("Library Partly Loaded"), intro + QStringLiteral("\n\n") + shown, details);
}

void MainWindow::fillPendingTree(FilamentTree *tree)
{
    // Does nothing for a null tree or one that is not waiting, so callers can use it before any
    // work on rows without asking first.
    auto pending = pendingTreeFills.find(tree);
    if (!tree || pending == pendingTreeFills.end())
        return;
    // The types are copied because erase destroys the entry. Erasing before the rows are made
    // means that a nested call for the same tree finds nothing and cannot add them twice.
    const QList<QString> types = pending->second;
    pendingTreeFills.erase(pending);
    for (const QString &type : types) {
        for (const FilamentDefPtr &filament : filamentLibrary->filamentsOfType(type))
            tree->AddFilament(filament, false);
    }
    // The tree kept every choice made while it was empty: its order, hidden
    // brands, filter and project marks now reach the new rows.
    for (auto category : {FilamentTree::Category::Owned, FilamentTree::Category::Unowned})
        tree->sortCategory(category);
    // Kept in a local set, so the loop does not depend on the tree's own set staying unchanged
    // while HideFilamentBrand runs. The current owned flag goes along, so owned filaments follow
    // the menu's present choice.
    const std::set<QString> hidden = tree->hiddenBrandSet();
    for (const QString &brand : hidden)
        tree->HideFilamentBrand(brand, false, showOwnedFilaments);
    if (!tree->currentFilter().isEmpty())
        tree->UpdateFilter(tree->currentFilter());
    // Without sliders there are no project filaments to mark; once they exist, their change
    // signals mark every tree.
    if (colorCoreSliders)
        markProjectFilaments(tree);
}

void MainWindow::fillNextPendingTree()
{
    // Between arming the timer and this call, tab visits or MergePLATrees may have filled the last
    // waiting tree.
    if (pendingTreeFills.empty())
        return;
    fillPendingTree(pendingTreeFills.begin()->first);
    // One tree per timer shot lets the event loop handle input and painting in between. The chain
    // ends because each fill removes its entry from pendingTreeFills.
    if (!pendingTreeFills.empty())
        QTimer::singleShot(0, this, &MainWindow::fillNextPendingTree);
}

void MainWindow::onHideFilamentType(QString type, bool hide)
{
    QTabBar *bar = ui->filamentTypeTabs->tabBar();
    // Needs the exact tab text and stops at the first match. A type without a tab is passed over,
    // as happens on a first load when the menus are restored before the tabs are made.
    for (int i = 0; i < bar->count(); ++i) {
        if (bar->tabText(i) == type) {
            bar->setTabVisible(i, !hide);
            bar->adjustSize();
            return;
        }
    }
}

void MainWindow::onHideFilamentBrand(QString, bool)
{
}

void MainWindow::onHideFilamentTypeAndBrand(QString, QString, bool)
{
}

void MainWindow::MergePLATrees(bool merge)
{
    const QString pla = QStringLiteral("PLA");
    const QString plaPlus = QStringLiteral("PLA+");
    QStringList plaTypes{pla};
    if (merge)
        plaTypes.append(plaPlus);

    FilamentTree *plaTree = nullptr;
    FilamentTree *plaPlusTree = nullptr;
    // contains compares whole list items, so {PLA+} does not count as PLA. The PLA test comes
    // first because a merged start's key {PLA, PLA+} holds both names and belongs to the PLA tab.
    // Keys stay as they were made, even after the types are merged or split here.
    for (const auto &[key, tree] : filamentTrees) {
        if (key.contains(pla)) {
            if (!plaTree)
                plaTree = tree;
        } else if (key.contains(plaPlus)) {
            if (!plaPlusTree)
                plaPlusTree = tree;
        }
        if (plaTree && plaPlusTree)
            break;
    }
    if (!plaTree || !plaPlusTree) {
        qWarning() << "Unable to find combined PLA,PLA+ FilamentTree";
        return;
    }

    // Both trees need their rows before any are moved. A fill still waiting would later add every
    // filament of its key, bringing PLA+ rows back into the tree they had just left.
    fillPendingTree(plaTree);
    fillPendingTree(plaPlusTree);
    // Set before the rows move, so that the PLA tree knows the PLA+ spellings when it takes those
    // filaments, and no longer lists them after a split.
    plaTree->setTypes(typeSpellings(plaTypes));
    // The library decides what moves, not the rows on show. With three PLA+ filaments, merging
    // adds three rows to the PLA tree and removes three from the PLA+ tree; splitting does the
    // reverse.
    for (const FilamentDefPtr &filament : filamentLibrary->filamentsOfType(plaPlus)) {
        if (merge) {
            plaTree->AddFilament(filament, true);
            plaPlusTree->destroyRow(filament, false);
        } else {
            plaTree->destroyRow(filament, false);
            plaPlusTree->AddFilament(filament, true);
        }
    }
    // Both trees keep the order they show: the rows moved between them are
    // sorted in with the key and direction in force.
    for (FilamentTree *tree : {plaTree, plaPlusTree}) {
        for (auto category : {FilamentTree::Category::Owned, FilamentTree::Category::Unowned})
            tree->sortCategory(category);
    }

    // A merge always hides the PLA+ tab. A split returns it to what its Show entry says, and shows
    // it if the library gave no such entry.
    bool hidden = true;
    if (!merge) {
        auto action = typeActions.find(plaPlus);
        hidden = action != typeActions.end() && !action->second->isChecked();
    }
    emit HideFilamentType(plaPlus, hidden);
}

void MainWindow::ClearFilter()
{
    // The textChanged signal passes the empty text to the connected trees, so no tree has to be
    // told here.
    ui->filterEdit->setText(QString());
}

void MainWindow::FilamentDockResize(int, int)
{
    RefreshImageDisplay(ui->imageFormat->currentIndex() == 1);
}

// ---- Filter row, project marks and library menus

void MainWindow::CreateFilamentFilterBar()
{
    QTabWidget *tabs = ui->filamentTypeTabs;
    // Passing through the tabs makes no rows.
    const QSignalBlocker quietTabs(tabs);
    // Needs the tabs of LoadFilamentLibrary and both slider sets. The link runs both ways: a
    // filament modified in a tree updates the sliders, and a filament changed on a slider updates
    // its row.
    for (const QString &type : filamentLibrary->filamentTypes()) {
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->tabText(i) != type.toUpper())
                continue;
            tabs->setCurrentIndex(i);
            if (FilamentTree *tree = treeOfTab(i, false)) {
                connect(tree, &FilamentTree::FilamentModified, colorCoreSliders.get(), &LayerSliders::FilamentUpdated);
                connect(tree, &FilamentTree::FilamentModified, meshCoreSliders.get(), &LayerSliders::FilamentUpdated);
                connect(colorCoreSliders.get(), &LayerSliders::FilamentChanged, tree,
                        &FilamentTree::UpdateFilamentRow);
                connect(meshCoreSliders.get(), &LayerSliders::FilamentChanged, tree,
                        &FilamentTree::UpdateFilamentRow);
            }
            break;
        }
    }
    tabs->setCurrentIndex(0);

    LayerSliders *sliders = colorCoreSliders.get();
    // Only the colour core's sliders are followed, as markProjectFilaments reads its states from
    // them alone.
    connect(sliders, &LayerSliders::FilamentChanged, this, &MainWindow::updateProjectFilamentsInTrees);
    connect(sliders, &LayerSliders::ValueUpdate, this, &MainWindow::updateProjectFilamentsInTrees);
    connect(sliders, &LayerSliders::NumberOfSlidersChanged, this, &MainWindow::updateProjectFilamentsInTrees);

    QWidget *holder = tabs->parentWidget();
    // Without a grid around the tabs no filter boxes are made, but the favourites below are still
    // refreshed.
    if (auto *grid = holder ? qobject_cast<QGridLayout *>(holder->layout()) : nullptr) {
        const int row = grid->rowCount();
        auto *bar = new QWidget(holder);
        bar->setObjectName(QStringLiteral("filamentFilterBar"));
        auto *line = new QHBoxLayout(bar);
        line->setContentsMargins(0, 2, 0, 2);
        line->setSpacing(6);
        line->addWidget(new QLabel(tr("Show:"), bar));
        filterBoxes.clear();
        // The order is fixed: the handler below reads the boxes by position and passes them to
        // setCategoryVisibility as favourites, active, owned, unowned. A new box needs a change
        // there and in the count of 4.
        for (const QString &text : {tr("★ Fav"), tr("◆ Active"), tr("Owned"), tr("Unowned")}) {
            auto *box = new QCheckBox(text, bar);
            box->setChecked(true);
            line->addWidget(box);
            filterBoxes.append(box);
        }
        line->addStretch(1);
        grid->addWidget(bar, row, 0, 1, grid->columnCount());
        for (QCheckBox *box : filterBoxes) {
            connect(box, &QAbstractButton::toggled, this, [this] {
                if (filterBoxes.size() != 4)
                    return;
                for (const auto &[key, tree] : filamentTrees)
                    tree->setCategoryVisibility(filterBoxes[0]->isChecked(), filterBoxes[1]->isChecked(),
                                                filterBoxes[2]->isChecked(), filterBoxes[3]->isChecked());
            });
        }
    }

    for (const auto &[key, tree] : filamentTrees)
        tree->refreshFavorites();
}

void MainWindow::updateProjectFilamentsInTrees()
{
    // Takes no arguments, so signals with differing parameters can share it as a slot; null means
    // every tree.
    markProjectFilaments(nullptr);
}

void MainWindow::markProjectFilaments(FilamentTree *only)
{
    if (!colorCoreSliders)
        return;
    QSet<QUuid> uuids;
    QMap<QUuid, FilamentDefPtr> filamentDefs;
    // true: carried by an enabled slider; false: only by disabled ones.
    QMap<QUuid, bool> active;
    // Empty sliders and those flagged zero do not count as project filaments.
    for (const auto &[filament, enabled, zero] : colorCoreSliders->sliderFilamentStates()) {
        if (!filament || zero)
            continue;
        const QUuid id = filament->uuid;
        uuids.insert(id);
        filamentDefs[id] = filament;
        // One enabled slider outweighs any number of disabled ones, in whatever order they come. A
        // filament on a disabled and then an enabled slider goes from false to true and stays out
        // of disabledUuids; one found only on disabled sliders ends up in both sets.
        if (enabled)
            active[id] = true;
        else if (!active.contains(id))
            active[id] = false;
    }
    QSet<QUuid> disabledUuids;
    for (auto it = active.cbegin(); it != active.cend(); ++it) {
        if (!it.value())
            disabledUuids.insert(it.key());
    }
    if (only) {
        only->setProjectFilaments(uuids, disabledUuids, filamentDefs);
        return;
    }
    for (const auto &[key, tree] : filamentTrees)
        tree->setProjectFilaments(uuids, disabledUuids, filamentDefs);
}

std::pair<LayerSliders *, ColorCoreControl *> MainWindow::highlightedCore() const
{
    // The mesh pair is the fallback even if neither core is highlighted. Either pointer may be
    // null, so callers test both.
    if (colorCore && colorCore->isHighlighted())
        return {colorCoreSliders.get(), colorCore};
    return {meshCoreSliders.get(), meshCore};
}

void MainWindow::loadFilamentSet(const QString &name)
{
    std::vector<FilamentDefPtr> filaments;
    // Ids for which the library has no filament are left out, so a set of five with one lost loads
    // the remaining four, closed up.
    for (const FilamentDefPtr &filament : filamentLibrary->filamentsByIds(filamentLibrary->filamentSet(name))) {
        if (filament)
            filaments.push_back(filament);
    }
    const auto [sliders, core] = highlightedCore();
    if (!sliders)
        return;
    sliders->LoadFilamentSet(filaments, true);
    // The heights belong to the sliders just replaced, so they are worked out after the load.
    if (core)
        core->UpdateHeights();
}

void MainWindow::saveFilamentSet(const QString &name)
{
    const auto [sliders, core] = highlightedCore();
    if (!sliders)
        return;
    // The set is first stored in the library under its name and then read back for writing, so the
    // order of these two calls matters. A failed write is only logged.
    filamentLibrary->addProjectFilaments(name, sliders->activeFilaments(false));
    if (!filamentLibrary->SaveFilamentSet(name, filamentLibrary->filamentSet(name)))
        qWarning().noquote() << "MainWindow::saveFilamentSet: the set" << name << "could not be written";
}

void MainWindow::CreateLibraryMenus()
{
    QMenu *menu = ui->menuFilaments;
    connect(menu->addAction(tr("Export")), &QAction::triggered, this, &MainWindow::ExportFilament);
    connect(menu->addAction(tr("Import")), &QAction::triggered, this, &MainWindow::ImportFilament);
    menu->addSeparator();
    connect(menu->addAction(tr("Export Personal Library")), &QAction::triggered, this,
            &MainWindow::ExportPersonalLibrary);
    connect(menu->addAction(tr("Import Personal Library")), &QAction::triggered, this,
            &MainWindow::ImportPersonalLibrary);

    filamentSetsMenu = new DynamicMenu(tr("Filament Sets"), filamentLibrary->filamentSetNames(), this);
    filamentSetsMenu->setObjectName(QStringLiteral("filamentSetsMenu"));
    filamentSetsMenu->setSortingOrder(DynamicMenu::ALPHABETICAL);
    // The menu is the context object, so the connection ends with it, and being direct it has the
    // set loaded before the menu's signal returns.
    connect(
        filamentSetsMenu, &DynamicMenu::itemSelected, filamentSetsMenu,
        [this](const QString &name) { loadFilamentSet(name); }, Qt::DirectConnection);
    connect(filamentSetsMenu, &DynamicMenu::removeRequested, filamentLibrary, &FilamentLibrary::RemoveFilamentSet);
    connect(filamentSetsMenu, &DynamicMenu::addNewRequested, this,
            [this](const QString &name) { saveFilamentSet(name); });
    menu->addMenu(filamentSetsMenu);
}

// ---- Filament commands

void MainWindow::AddFilament(FilamentDefPtr filament)
{
    // The tab and its connected tree have to exist before the library takes the filament, so that
    // a NewFilament signal can reach them.
    CheckNewFilamentType(filament);
    filamentLibrary->AddFilament(filament);
}

void MainWindow::AddDuplicateFilament(FilamentDefPtr duplicate)
{
    // Goes past CheckNewFilamentType: no tab is made, switched to or taught a new spelling.
    filamentLibrary->AddFilament(duplicate);
}

void MainWindow::AddNewFilament()
{
    auto *undo = UndoClasses::UndoCoordinator::instance();
    undo->pushIgnore(true);
    // The destructor pairs the pushIgnore above on every way out, including the early return after
    // a cancelled colour choice.
    struct PopIgnore
    {
        UndoClasses::UndoCoordinator *undo;
        ~PopIgnore() { undo->pushIgnore(false); }
    } popIgnore{undo};

    auto filament = std::make_shared<FilamentDef>();
    // The new filament starts with the type of the open tab, in the tab's upper-case spelling.
    filament->type = ui->filamentTypeTabs->tabText(ui->filamentTypeTabs->currentIndex());
    filament->name = QStringLiteral("White");
    filament->color = QColor(QStringLiteral("white"));
    filament->brand = QStringLiteral("Generic");
    filament->owned = true;

    QColorDialog colours(QColor(QStringLiteral("gray")), this);
    colours.setOption(QColorDialog::ShowAlphaChannel, false);
    colours.setOption(QColorDialog::DontUseNativeDialog, true);
    if (colours.exec() != QDialog::Accepted)
        return;

    FilamentUpdateDialog dialog(filament, tr("Add New Filament"), colours.currentColor(), this, true);
    connect(&dialog, &FilamentUpdateDialog::LaunchTDDialog, this, [this] { ShowWhatIsTD(false); });
    // The button is found by its visible text, so it is hidden only while its label equals this
    // translation of "Add".
    for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
        if (button->text() == tr("Add"))
            button->hide();
    }
    if (dialog.exec() == QDialog::Accepted) {
        if (FilamentDefPtr made = dialog.filament())
            AddFilament(made);
    }
}

void MainWindow::CheckNewFilamentType(FilamentDefPtr filament)
{
    if (!filament)
        return;
    QTabWidget *tabs = ui->filamentTypeTabs;
    const QString type = filament->type;
    const QString upper = typeKeyOf(type);
    if (upper == QLatin1String("IMAGE"))
        return;

    // Tabs carry the upper-case type; a tab whose tree does not know this
    // spelling yet learns it, so that the filament shows there.
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i).toUpper() != upper)
            continue;
        // After loading, the tab change also runs fillPendingTree, so the tree has its waiting
        // rows before the new filament is added.
        if (i != tabs->currentIndex())
            tabs->setCurrentIndex(i);
        if (FilamentTree *tree = treeOfTab(i, false)) {
            if (!tree->filamentTypes().contains(type))
                tree->setTypes(tree->filamentTypes() << type);
        }
        return;
    }

    QScrollArea *scroll = appendTypeTab(upper);
    // For the type "Tpu" the tab reads TPU, the tree accepts TPU and Tpu, and its key is {TPU}.
    // The row is added directly below, so this tree never enters pendingTreeFills.
    QStringList treeTypes{upper};
    if (type != upper)
        treeTypes.append(type);
    auto *tree = new FilamentTree(treeTypes, {}, nullptr);
    filamentTrees[QList<QString>{upper}] = tree;
    wireDockTree(tree, false);
    connect(tree, &FilamentTree::FilamentModified, colorCoreSliders.get(), &LayerSliders::FilamentUpdated);
    tree->AddFilament(filament, true);
    scroll->setWidget(tree);
}

void MainWindow::HandleFilamentEdit(FilamentDefPtr filament)
{
    if (!filament)
        return;
    const QString type = typeKeyOf(filament->type);
    for (const auto &[key, tree] : filamentTrees) {
        bool matches = false;
        // Compares without regard to case and against the whole key: after a merged start a PLA+
        // filament matches both the {PLA, PLA+} and the {PLA+} tree, and each gets the request.
        for (const QString &listed : key)
            matches = matches || typeKeyOf(listed) == type;
        if (matches) {
            // An unfilled tree has no row to edit yet.
            fillPendingTree(tree);
            tree->HandleEditRequest(filament);
        }
        else
            qDebug().noquote() << "No Match in TypeList : " + QStringList(key).join(QStringLiteral(", "))
                                      + " Filament Type: " + filament->type;
    }
}

void MainWindow::RemoveSlider(QUuid, QPointer<LayerSlider> slider)
{
    // The slider may have values cached under several sides and modes; each is dropped so that no
    // saved state still refers to it. Erasing where it has none changes nothing.
    for (auto &[side, modes] : modeSliderCache) {
        for (auto &[mode, state] : modes)
            state.sliderValues.erase(slider);
    }
}

LayerSliders *MainWindow::activeSliderSet() const
{
    // Unlike highlightedCore, this falls back to the colour sliders: the mesh set is chosen only
    // if its core is highlighted and the colour match render is active.
    bool matchActive = false;
    if (colorMatchRender)
        matchActive = colorMatchRender->isActive();
    if (meshCore && meshCore->isHighlighted() && matchActive)
        return meshCoreSliders.get();
    return colorCoreSliders.get();
}

void MainWindow::Reorder()
{
    if (LayerSliders *sliders = activeSliderSet())
        sliders->relayoutSliders();
}

void MainWindow::ReverseFilaments()
{
    if (LayerSliders *sliders = activeSliderSet())
        sliders->reverseFilaments();
}

// ---- Orderings

FilamentTree *MainWindow::treeOfTab(int index, bool create)
{
    // An index out of range, such as -1 for no current tab, gives a null page and so a null tree.
    QWidget *page = ui->filamentTypeTabs->widget(index);
    if (!page)
        return nullptr;
    // The scroll area is a direct child of the page: looking at it first
    // spares a walk through every row of the tree.
    auto *scroll = page->findChild<QScrollArea *>(QString(), Qt::FindDirectChildrenOnly);
    if (!scroll)
        scroll = page->findChild<QScrollArea *>();
    if (scroll) {
        if (auto *tree = qobject_cast<FilamentTree *>(scroll->widget()))
            return tree;
    }
    if (auto *tree = page->findChild<FilamentTree *>())
        return tree;
    // A tree can be made only where a scroll area is there to hold it.
    if (!create || !scroll)
        return nullptr;

    const QString text = ui->filamentTypeTabs->tabText(index);
    auto *tree = new FilamentTree(QStringList{text}, {}, nullptr);
    filamentTrees[QList<QString>{text}] = tree;
    // This tree gets its own shorter list of connections rather than those of wireDockTree. It is
    // not put in pendingTreeFills either, so its rows come from the NewFilament signal.
    connect(filamentLibrary, &FilamentLibrary::NewFilament, tree, &FilamentTree::AddFilament);
    if (colorCoreSliders)
        connect(tree, &FilamentTree::FilamentModified, colorCoreSliders.get(), &LayerSliders::FilamentUpdated);
    connect(tree, &FilamentTree::LaunchTDDialog, this, [this] { ShowWhatIsTD(false); });
    scroll->setWidget(tree);
    return tree;
}

void MainWindow::orderEveryTab(const TreeOrder &order)
{
    for (int i = 0; i < ui->filamentTypeTabs->count(); ++i) {
        // Asks for creation, so ordering also gives a tree to tabs that had none. Trees still
        // waiting for rows take the order now and apply it when filled.
        FilamentTree *tree = treeOfTab(i, true);
        if (tree) {
            switch (order.kind) {
            case TreeOrder::Key:
                tree->Sort(order.key);
                break;
            case TreeOrder::Colour:
                tree->ColorSort(order.colour);
                break;
            case TreeOrder::ColourAndTD:
                tree->FilamentSort(order.colour, order.td);
                break;
            case TreeOrder::None:
                break;
            }
        }
        // Back to the top, where the new order begins; this happens for every kind of order, None
        // included.
        if (auto *scroll = ui->filamentTypeTabs->widget(i)->findChild<QScrollArea *>())
            scroll->verticalScrollBar()->setValue(0);
    }
}

void MainWindow::on_sortingComboBox_currentIndexChanged(int index)
{
    TreeOrder order;
    switch (index) {
    case 0:
    case 2:
    case 3:
        order.kind = TreeOrder::Key;
        order.key = ui->sortingComboBox->currentText();
        break;
    case 1:
    case 4:
    case 5:
    case 6:
    case 7: {
        // Indexed by the combo box row minus one: row 1 gives white, row 4 red, row 5 green, row 6
        // blue and row 7 gray. The two null entries stand for rows 2 and 3, which sort by their
        // text above and never get here. Inserting a row in the box shifts both the cases and this
        // table.
        static const char *const colours[] = {"white", nullptr, nullptr, "red", "green", "blue", "gray"};
        order.kind = TreeOrder::Colour;
        order.colour = QColor(QString::fromLatin1(colours[index - 1]));
        break;
    }
    default:
        break;
    }
    orderEveryTab(order);
}

void MainWindow::FindColorInFilaments(QColor color)
{
    // The filter is cleared first, so that a leftover search text does not hide the nearest
    // colours; FindFilamentMatch does the same.
    ui->filterEdit->setText(QString());
    TreeOrder order;
    order.kind = TreeOrder::Colour;
    order.colour = color;
    orderEveryTab(order);
}

void MainWindow::FindFilamentMatch(QColor color, float td)
{
    ui->filterEdit->setText(QString());
    TreeOrder order;
    order.kind = TreeOrder::ColourAndTD;
    order.colour = color;
    order.td = td;
    orderEveryTab(order);
}

// ---- Connections of the group

void MainWindow::connectFilamentDockCommands()
{
    // Run this once, after the sliders, the cores and the base image are made: what is still null
    // is not connected later. A second run would double the connections, and one click on reverse
    // would then turn the sliders around twice, back to where they were.
    if (!ui->filamentTypeTabs || !colorCoreSliders)
        return;
    connect(ui->reorderButton, &QAbstractButton::clicked, this, &MainWindow::Reorder);
    connect(colorCoreSliders.get(), &LayerSliders::SliderRemoved, this, &MainWindow::RemoveSlider);
    connect(ui->clearFilterButton, &QAbstractButton::released, this, &MainWindow::ClearFilter);
    connect(ui->reverseSliders, &QAbstractButton::clicked, this, &MainWindow::ReverseFilaments);
    if (baseImage) {
        connect(baseImage, &BaseImage::FindFilamentColor, this, &MainWindow::FindColorInFilaments);
        connect(baseImage, &BaseImage::AddNewFilament, this, &MainWindow::AddFilament);
    }
    if (colorCore)
        connect(colorCore, &ColorCoreControl::FindColor, this, &MainWindow::FindFilamentMatch);
    if (meshCore)
        connect(meshCore, &ColorCoreControl::FindColor, this, &MainWindow::FindFilamentMatch);
    connect(ui->newFilamentButton, &QAbstractButton::clicked, this, &MainWindow::AddNewFilament);
    // "Save Library": the same review of changed filaments as at quitting.
    connect(ui->saveFilamentButton, &QAbstractButton::clicked, this, [this] {
        // With nothing pending, a three-second message in the status bar takes the place of the
        // review.
        if (filamentLibrary && filamentLibrary->pendingChanges().empty()) {
            statusBar()->showMessage(tr("The filament library has no unsaved changes"), 3000);
            return;
        }
        ReviewChangedFilaments();
    });
}
