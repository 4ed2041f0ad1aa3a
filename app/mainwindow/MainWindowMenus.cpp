/*
 * Completes the main window's menus and some of its controls at run time, on top of what the form
 * in ui provides. Six MainWindow methods each take one group of entries, create the actions, keep
 * them in members and place them in a menu. Stored program settings supply the starting check
 * marks of some options; the others start from fixed values. Only the settings and KX1 recovery
 * entries are connected to a slot here. The form, the slider dock and the other objects the
 * methods use must exist before they run.
 */
#include "mainwindow/MainWindow.h"

#include "mainwindow/MainWindowForm.h"

#include "image/BaseImage.h"
#include "render/IMeshModel.h"
#include "image/ZoomableLabel.h"
#include "services/TranslationManager.h"
#include "services/WindowLayouts.h"
#include "startup/AppIdentity.h"
#include "startup/UserSettings.h"

#include <kx1/KX1Manager.h>

#include <QAction>
#include <QButtonGroup>
#include <QDebug>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QToolBar>

// Menu entries and options made in code, phase by phase.

namespace {

// The public page of the program's translations.
const char *const TranslationRepositoryUrl = "https://github.com/Quellbrook/Tintara-Translations";

// Returns the action it was given, so creation and setup fit in one expression. The action is made
// checkable first, because a check mark has meaning only on a checkable action. It is used on new
// actions before anything is connected to them, so setting the start state sets off no handler.
QAction *checkable(QAction *action, bool checked)
{
    action->setCheckable(true);
    action->setChecked(checked);
    return action;
}

// Puts an action in front of `before`, or at the end when `before` is not
// in the menu.
void insertInFront(QMenu *menu, QAction *before, QAction *action)
{
    // Repeated calls with the same anchor keep their order: A and then B in front of X gives A, B,
    // X.
    if (before && menu->actions().contains(before))
        menu->insertAction(before, action);
    else
        menu->addAction(action);
}

} // namespace

// Fills the Options and Preferences menus. Settings are only read here: "BoldFont" and
// "imageEditWarning" set check marks and "FontAdjustment" is kept for later, while the remaining
// check marks start from fixed values.
void MainWindow::addOptionsAndPreferences()
{
    const QSettings settings = AppIdentity::programSettings();

    // Options menu.
    flipTrianglesAction = checkable(new QAction(tr("Flip triangle order (Zodaridivuza)")), false);
    // A menu does not take ownership of an action passed to it, which is why the loop at the end
    // of this method gives the parentless ones to the window.
    ui->menuOptions->addAction(flipTrianglesAction);
    displayBorderOnCoreAction = checkable(new QAction(tr("Display Border Layers on Core")), false);
    displayBorderOnCoreAction->setToolTip(
        tr("Borders are often solid color an uninteresting but tall.\nThis can compress your Color/Mesh cores until "
           "the are nearly unusable.\nIf this is off, only one layer at the top showing your top slider will be "
           "shown\nIf on, the entire core will be shown."));
    ui->menuOptions->addAction(displayBorderOnCoreAction);

    // Preferences menu: language, fonts, image options.
    QMenu *preferences = ui->menuPreferences;
    preferences->addSeparator();
    // Without a translation manager there is no language submenu, and its two extra actions are
    // not created either.
    if (translationManager) {
        languageMenu = translationManager->createLanguageMenu();
        // The flags have to be passed along, because setParent with a parent alone resets them and
        // the menu would lose its popup nature.
        languageMenu->setParent(menuBar(), languageMenu->windowFlags());
        preferences->addMenu(languageMenu);
        languageMenu->addSeparator();
        manageTranslationsAction = languageMenu->addAction(tr("Manage Translations"));
        githubTranslationAction = languageMenu->addAction(tr("GitHub Translation Repo"));
        // The action itself is the key to its address; no slot is connected to it here.
        externalLinks.insert(githubTranslationAction, QUrl(QString::fromLatin1(TranslationRepositoryUrl)));
    }
    preferences->addSeparator();
    // Bold is on until a stored value says otherwise.
    boldFontAction = checkable(new QAction(tr("Bold Font")), settings.value(QStringLiteral("BoldFont"), true).toBool());
    preferences->addAction(boldFontAction);
    // Actions made by addAction from a text already belong to the menu, so these three are absent
    // from the parenting loop below.
    increaseFontAction = preferences->addAction(tr("Increase Font Size"));
    decreaseFontAction = preferences->addAction(tr("Decrease Font Size"));
    resetFontAction = preferences->addAction(tr("Reset Font Size"));
    preferences->addSeparator();
    showColorSaturationAction = checkable(new QAction(tr("Show Color Saturation")), true);
    preferences->addAction(showColorSaturationAction);
    useImageSizeAction = checkable(new QAction(tr("Use Image Size (mm)")), false);
    preferences->addAction(useImageSizeAction);
    loadImageWithDefaultSizeAction = checkable(new QAction(tr("Load Image With Default Size (mm)")), true);
    loadImageWithDefaultSizeAction->setToolTip(
        tr("If not using the image size, use the Options->Defaults Height and Width\nto calculate size when loading "
           "the image.\nTurn this off when you want a specific size and have more than one image you would "
           "like\nloaded at the same size."));
    preferences->addAction(loadImageWithDefaultSizeAction);
    // One stored number drives both image edit entries: 3 checks "Never", 1 checks "Always", and 0
    // or another value checks neither. At most one of them therefore starts checked.
    const int imageEditWarning = settings.value(QStringLiteral("imageEditWarning"), 0).toInt();
    neverImageEditAction = checkable(new QAction(tr("Never change to Image Edit")), imageEditWarning == 3);
    neverImageEditAction->setToolTip(tr("When changing to Color Match, never turn on Edit Image"));
    preferences->addAction(neverImageEditAction);
    alwaysImageEditAction = checkable(new QAction(tr("Always change to Image Edit")), imageEditWarning == 1);
    alwaysImageEditAction->setToolTip(tr("When changing to Color Match, always turn on Edit Image"));
    preferences->addAction(alwaysImageEditAction);
    // This entry and the next start unchecked each time; no stored value is read for them here.
    ignoreImageUpdatesAction = checkable(new QAction(tr("Ignore all image Updates")), false);
    ignoreImageUpdatesAction->setToolTip(tr("Ignore any updates to the image of an active project"));
    preferences->addAction(ignoreImageUpdatesAction);
    autoReloadImageUpdatesAction = checkable(new QAction(tr("AutoReload all image Updates")), false);
    autoReloadImageUpdatesAction->setToolTip(tr("AutoReload any updates to the image of an active project"));
    preferences->addAction(autoReloadImageUpdatesAction);

    // Applied with the window settings once the window is complete.
    fontAdjustment = settings.value(QStringLiteral("FontAdjustment"), 0).toFloat();

    // Parentless actions live as long as the window.
    for (QAction *action : {flipTrianglesAction, displayBorderOnCoreAction, boldFontAction, showColorSaturationAction,
                            useImageSizeAction, loadImageWithDefaultSizeAction, neverImageEditAction,
                            alwaysImageEditAction, ignoreImageUpdatesAction, autoReloadImageUpdatesAction})
        action->setParent(this);
}

// Rearranges the filter row of the filament dock, then appends seven checkable entries to the
// Options menu in the order of the code. Their parent is given at creation, so they need no
// parenting loop as in addOptionsAndPreferences.
void MainWindow::addPaletteAutosaveAndImageOptions()
{
    // The filament dock's filter row: label first, filter box beside it.
    QGridLayout *filterGrid = ui->gridLayout_8;
    // Taking a widget out of a layout does not delete it or change its parent, so the label can go
    // straight back in at row 0, column 0.
    filterGrid->removeWidget(ui->filterLabel);
    filterGrid->addWidget(ui->filterLabel, 0, 0);
    // removeItem only detaches the nested layout and leaves its ownership to the caller, so it
    // stays alive for the addLayout below.
    filterGrid->removeItem(ui->horizontalLayout_5);
    // A layout joins another only without a parent.
    ui->horizontalLayout_5->setParent(nullptr);
    // Row 0, column 1, one row high and two columns wide: the filter box covers columns 1 and 2,
    // beside the label in column 0.
    filterGrid->addLayout(ui->horizontalLayout_5, 0, 1, 1, 2);

    const QSettings settings = AppIdentity::programSettings();
    QMenu *options = ui->menuOptions;
    attachPaletteAction = checkable(new QAction(tr("Attach Color Palette"), this), false);
    options->addAction(attachPaletteAction);
    // Attaching to the left and separating the palette follow stored values and are on when
    // nothing is stored; the other entries of this group start from fixed values.
    attachLeftAction =
        checkable(new QAction(tr("Attach to Left"), this), settings.value(QStringLiteral("AttachLeft"), true).toBool());
    options->addAction(attachLeftAction);
    separatePaletteAction = checkable(new QAction(tr("Separate Palette"), this),
                                      settings.value(QStringLiteral("BreakawayPalette"), true).toBool());
    options->addAction(separatePaletteAction);
    disableAutosaveAction = checkable(new QAction(tr("Disable Autosave"), this), true);
    options->addAction(disableAutosaveAction);
    showImageAtPrintSizeAction = checkable(new QAction(tr("Show Image at Print Size"), this), false);
    options->addAction(showImageAtPrintSizeAction);
    saveImageInProjectAction = checkable(new QAction(tr("Save Image inside of Project file"), this), false);
    options->addAction(saveImageInProjectAction);
    syncControlsAction = checkable(new QAction(tr("Synchronize Preview/Image Controls"), this), false);
    options->addAction(syncControlsAction);
}

// Sets start values and limits of the size and depth controls, groups the lighting buttons and
// adds the describe options. glowLitButton and userSettings must be set before the call, as both
// are used without a test; baseImage may still be missing.
void MainWindow::configureSizeAndDescribeControls()
{
    ui->reorderButton->setText(tr("&Sort Sliders"));
    ui->reverseSliders->setText(tr("&Invert Sliders"));
    // Both the image object and its label are tested, so the drop hint is left out when either is
    // absent.
    if (baseImage && baseImage->displayLabel())
        baseImage->displayLabel()->setText(tr(
            "<html><head / ><body><p><span style = \" font-size:14pt; font-weight:700;\">Drop Image Here To Load<br> "
            "(JPG, PNG, WEBP, SVG)</ span>< / p>< / body>< / html>"));
    // The boxes start disabled, which blocks typing but not setValue. The minimum is set before
    // the value, and setValue clamps to the box's range, so 100 holds only where the form's
    // maximum allows it.
    for (QDoubleSpinBox *size : {ui->heightInMM, ui->widthInMM}) {
        size->setEnabled(false);
        size->setMinimum(5);
        size->setValue(100);
    }
    ui->actionExport_STL->setEnabled(false);

    // A button group is exclusive by default, so among checkable buttons checking one releases the
    // others. No ids are given, so Qt numbers them downwards from -2: lightingButton gets -2,
    // backLitButton -3, slicerViewButton -4 and glowLitButton -5. Changing the order of these
    // calls changes the ids.
    lightingButtonGroup = new QButtonGroup(this);
    lightingButtonGroup->addButton(ui->lightingButton);
    lightingButtonGroup->addButton(ui->backLitButton);
    lightingButtonGroup->addButton(ui->slicerViewButton);
    lightingButtonGroup->addButton(glowLitButton);

    ui->LayerHeight->setSingleStep(0.01);
    // Keeps the box one below the configured maximum depth: with a maximum of 10 it stops at 9.
    // The setting is read once, so a later change of it does not move this limit by itself.
    ui->minDepth->setMaximum(double(userSettings->maximumDepthMM) - 1.0);

    const QSettings settings = AppIdentity::programSettings();
    // The brand is left out until the user asks for it, while hex code and owned status are shown
    // by default.
    showBrandInDescribeAction = checkable(new QAction(tr("Show Brand in Describe"), this),
                                          settings.value(QStringLiteral("ShowBrandInDescribe"), false).toBool());
    showHexInDescribeAction = checkable(new QAction(tr("Show Hex Code in Describe"), this),
                                        settings.value(QStringLiteral("ShowHexInDescribe"), true).toBool());
    showOwnedInDescribeAction = checkable(new QAction(tr("Show Owned Status in Describe"), this),
                                          settings.value(QStringLiteral("ShowOwnedInDescribe"), true).toBool());
    // Each action goes directly in front of the Quantize entry, which gives brand, hex, owned,
    // Quantize. If Quantize is not in the Options menu, the three are appended in the same order.
    for (QAction *action : {showBrandInDescribeAction, showHexInDescribeAction, showOwnedInDescribeAction})
        insertInFront(ui->menuOptions, ui->actionQuantize, action);
}

// Extends the File and View menus and swaps the restore entry of the Options menu for named
// defaults. Position comes from anchors, entries already in the menu that new ones are put in
// front of, so the order of the calls is the order on screen. colorSlidersDock and the tool bars
// must exist by now, since their own toggle actions are used.
void MainWindow::addFileViewAndDefaultsEntries()
{
    // File menu.
    QMenu *file = ui->menuFile;
    // A submenu stands in its parent menu as its menuAction, so that action is what the File
    // entries can be placed in front of.
    QAction *openFile = ui->menuOpen_File->menuAction();
    // The form's action is reused with a new text and shortcut, so its pointer and existing
    // connections stay valid.
    ui->actionClose_2->setText(tr("New Project"));
    ui->actionClose_2->setShortcut(QKeySequence(tr("Ctrl+N")));
    // removeAction takes the action out of the menu without deleting it. After the two insertions
    // below, the menu reads New Project, Recent Files, then the Open File submenu.
    file->removeAction(ui->actionClose_2);
    insertInFront(file, openFile, ui->actionClose_2);

    recentFilesMenu = new QMenu(tr("Recent Files"), file);
    insertInFront(file, openFile, recentFilesMenu->menuAction());
    // Filled by UpdateRecentFiles: by the constructor, then by each open and save.

    browseProjectsAction = new QAction(tr("Browse Projects"), this);
    // This shortcut and that of New Project pass through tr, so a translation can change them; the
    // other shortcuts set in this method are fixed.
    browseProjectsAction->setShortcut(QKeySequence(tr("Ctrl+B")));
    insertInFront(file, ui->actionSave, browseProjectsAction);

    stepUndoAction = new QAction(tr("Step-by-Step Undo"), this);
    stepUndoAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Z")));
    insertInFront(file, ui->actionRedo, stepUndoAction);
    stepRedoAction = new QAction(tr("Step-by-Step Redo"), this);
    stepRedoAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Y")));
    // Appended instead of placed by an anchor, so it has to come before the separator and the
    // settings group below, which are appended too.
    file->addAction(stepRedoAction);

    file->addSeparator();
    settingsAction = new QAction(tr("Settings"), this);
    file->addAction(settingsAction);
    connect(settingsAction, &QAction::triggered, this, &MainWindow::OpenUserSettings);
    browseExamplesAction = new QAction(tr("Browse Example Projects"), this);
    browseExamplesAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+B")));
    file->addAction(browseExamplesAction);
    manageConfigurationAction = new QAction(tr("Manage Configuration"), this);
    file->addAction(manageConfigurationAction);

    // View menu: dock and tool-bar toggles, layouts.
    QMenu *view = ui->menuControls;
    // A disabled action serves as a caption: it shows in the menu but cannot be chosen.
    docksHeadingAction = view->addAction(tr("Docks"));
    docksHeadingAction->setEnabled(false);
    // The toggle action belongs to the dock and follows its visibility both ways, so it needs no
    // slot and no upkeep here.
    view->addAction(colorSlidersDock->toggleViewAction());
    view->addAction(ui->filamentDock->toggleViewAction());
    view->addAction(ui->geometryDock->toggleViewAction());
    view->addSeparator();
    toolBarsHeadingAction = view->addAction(tr("Tool Bars"));
    toolBarsHeadingAction->setEnabled(false);
    // Covers the tool bars that are direct children of the window at this moment. One added later
    // gets no entry, and one nested inside a dock is not listed.
    for (QToolBar *toolBar : findChildren<QToolBar *>(Qt::FindDirectChildrenOnly))
        view->addAction(toolBar->toggleViewAction());
    view->addSeparator();
    saveLayoutAction = view->addAction(tr("Save Layout"));
    manageLayoutsAction = view->addAction(tr("Manage Layouts"));
    layoutsMenu = view->addMenu(tr("Layouts"));
    view->addSeparator();
    resetWindowLayoutAction = view->addAction(tr("Reset To Default Window Layout"));
    // Has to follow the creation of layoutsMenu above. The names come from the layouts file in the
    // configuration directory, the folder whose file restoreNamedLayout is also built to read.
    RebuildLayoutsMenu(WindowLayouts::readLayoutNames(WindowLayouts::layoutsFile(AppIdentity::configurationDirectory())));

    // Options menu: named defaults replace the single restore entry.
    QMenu *options = ui->menuOptions;
    // Only the menu entry goes; the action still exists in the form.
    options->removeAction(ui->actionRestore_Defaults);
    // Everything below is put in front of this one entry, giving Save Defaults As, Load Named
    // Defaults, Manage Named Defaults, Reset to Factory Defaults, a separator and then the anchor.
    QAction *anchor = ui->actionSave_Zero_Height_Filaments;
    saveDefaultsAsAction = new QAction(tr("Save Defaults As..."), this);
    insertInFront(options, anchor, saveDefaultsAsAction);
    namedDefaultsMenu = new QMenu(tr("Load Named Defaults"), this);
    insertInFront(options, anchor, namedDefaultsMenu->menuAction());
    manageNamedDefaultsAction = new QAction(tr("Manage Named Defaults..."), this);
    insertInFront(options, anchor, manageNamedDefaultsAction);
    resetFactoryDefaultsAction = new QAction(tr("Reset to Factory Defaults"), this);
    insertInFront(options, anchor, resetFactoryDefaultsAction);
    auto *separator = new QAction(this);
    separator->setSeparator(true);
    insertInFront(options, anchor, separator);
    // Called last, once the namedDefaultsMenu member has been set.
    RebuildDefaultsMenu();
}

// Appends the guide and recovery entries to the Help menu, then adjusts the slider dock. It needs
// kx1Manager as the receiver of a connection and colorSlidersDock with its content widget and
// layout in place.
void MainWindow::addHelpEntriesAndFineTune()
{
    QMenu *help = ui->menuHelp;
    whatIsTdAction = help->addAction(tr("What is TD?"));
    spotFixGuideAction = help->addAction(tr("SpotFix Guide"));
    projectTreeGuideAction = help->addAction(tr("Project Tree Guide"));
    recoverKx1Action = help->addAction(tr("Recover KX1/KX0"));
    connect(recoverKx1Action, &QAction::triggered, kx1Manager, &KX1Manager::KX1Recovery);

    // The slider dock's count buttons beside the panels.
    auto *sliderGrid = qobject_cast<QGridLayout *>(colorSlidersDock->widget()->layout());
    // Created without a parent; adding them to the grid hands them to the widget that holds the
    // layout, which then deletes them.
    addSliderButton = new QPushButton(QStringLiteral("+"));
    removeSliderButton = new QPushButton(QStringLiteral(" - "));
    addSliderButton->setToolTip(tr("Add a Slider\nWill not Undo/Redo"));
    removeSliderButton->setToolTip(tr("Remove a Slider\nWill not Undo/Redo"));
    for (QPushButton *button : {addSliderButton, removeSliderButton}) {
        button->setFixedWidth(30);
        button->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 16px;"));
    }
    // Both buttons share column 4, in rows 0 and 2, so row 1 stays free between them.
    sliderGrid->addWidget(addSliderButton, 0, 4, Qt::AlignLeft | Qt::AlignVCenter);
    sliderGrid->addWidget(removeSliderButton, 2, 4, Qt::AlignLeft | Qt::AlignVCenter);
    sliderGrid->setContentsMargins(2, 2, 2, 2);
    sliderGrid->setVerticalSpacing(3);
    qDebug() << "Row Minimum Height = " << sliderGrid->rowMinimumHeight(1);

    qDebug() << "Fine tune widget layout";
    ui->reorderButton->setContentsMargins(3, 3, 3, 3);
    ui->reverseSliders->setContentsMargins(3, 3, 3, 3);
    // Wraps the existing style in a selector, so that "color: red" becomes "QSlider{color: red}".
    // A bare style would also reach child widgets and the tooltip set below. The form's style must
    // be plain declarations, since one with its own selector would end up nested. The explicit
    // list type lets the two sliders be of different classes.
    for (QWidget *slider : std::initializer_list<QWidget *>{ui->luminanceOffsetSlider, ui->LightIntensity})
        slider->setStyleSheet(QStringLiteral("QSlider{") + slider->styleSheet() + QStringLiteral("}"));
    ui->luminanceOffsetSlider->setToolTip(
        tr("Adds an offset to the mesh either higher or lower.\nHigh positive numbers can squash the mesh\nat the top "
           "and low negatives can\nreduce the overall height of your\n mesh.  Particularly impactful in Color Pop "
           "and Color Aware modes.  "));
}

// Groups the export entries around "Export STL" in the File menu, adds the update entries to the
// Help menu and sets tooltips on form controls. The anchor is found by its visible text, so the
// outcome depends on what the File menu holds when this runs.
void MainWindow::addExportAndUpdateEntries()
{
    QMenu *file = ui->menuFile;
    const QString exportStl = tr("Export STL");
    QAction *anchor = nullptr;
    for (QAction *action : file->actions()) {
        // The comparison is exact and uses the translated text, so a mnemonic ampersand or a
        // different translation in the menu would not match.
        if (action->text() == exportStl) {
            anchor = action;
            break;
        }
    }
    // Without a match the first File entry becomes the anchor; only an empty menu leaves it null.
    if (!anchor && !file->actions().isEmpty())
        anchor = file->actions().first();

    exportLogFileAction = new QAction(tr("Export Log File"), this);
    exportProjectImageAction = new QAction(tr("Export Project Image"), this);
    // Both image exports start disabled and nothing in this method enables them; the log export is
    // available at once.
    exportProjectImageAction->setEnabled(false);
    exportEditedImageAction = new QAction(tr("Export Edited Image"), this);
    exportEditedImageAction->setEnabled(false);
    if (anchor) {
        // Reads: Export Log File, the anchor, Export Project Image, Export
        // Edited Image, then whatever followed the anchor.
        const QList<QAction *> actions = file->actions();
        // The entry after the anchor must be noted before the anchor is removed, as its position
        // is lost then. With A, Export STL, B the index is 1 and the follower is B, giving A,
        // Export Log File, Export STL, Export Project Image, Export Edited Image, B.
        const int at = actions.indexOf(anchor);
        QAction *after = at + 1 < actions.size() ? actions.at(at + 1) : nullptr;
        // The anchor leaves the menu only to come back as the second of the four entries below. If
        // it was the last entry there is no follower, and all four are appended.
        file->removeAction(anchor);
        for (QAction *action : {exportLogFileAction, anchor, exportProjectImageAction, exportEditedImageAction}) {
            if (after)
                file->insertAction(after, action);
            else
                file->addAction(action);
        }
    } else {
        file->addActions({exportLogFileAction, exportProjectImageAction, exportEditedImageAction});
    }

    const QSettings settings = AppIdentity::programSettings();
    QMenu *help = ui->menuHelp;
    // Both automatic checks are off until a stored value turns them on.
    autoCheckUpdatesAction = checkable(new QAction(tr("Auto Check for Updates"), this),
                                       settings.value(QStringLiteral("AutoCheckUpdate"), false).toBool());
    help->addAction(autoCheckUpdatesAction);
    autoUpdateTutorialsAction = checkable(new QAction(tr("Auto Update Tutorials"), this),
                                          settings.value(QStringLiteral("AutoCheckTutorials"), false).toBool());
    help->addAction(autoUpdateTutorialsAction);
    checkForUpdateAction = help->addAction(tr("Check for Update"));

    ui->fullRangeBox->setToolTip(tr("If an image does not cover\nthe full luminance range 0-1\n(It has no black or "
                                    "white)\nthen extend it to fill the entire range."));
    ui->acceptTransparent->setToolTip(tr("If an image has pixels with full transparency\n(Alpha Channel == 0)\nTreat "
                                         "that part as zero height.\nThere will still be a zero height\nmesh which "
                                         "will slice away."));
    ui->borderlessCheck->setToolTip(
        tr("Turns on the border.\nWith this off, Border Width\nand Border Depth do nothing."));
    ui->negativePushButton->setToolTip(
        tr("Inverts the mesh.  High becomes low and low becomes high.\nThis will toggle when switching between\n"
           "Filament Painting and Lithophane.\n\nIn Color Pop or Color Aware this will only Negate the lowest "
           "section."));
    ui->actionExport_STL->setToolTip(
        tr("Save an STL file by itself.\nThis will be unavailable if you loaded an STL instead\nof an Image as your "
           "source because\nTintara does not modify the STL"));
}
