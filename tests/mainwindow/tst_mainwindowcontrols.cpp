// The controls the main window makes in code: tool bars, the docks'
// arrangement, the central column, menus with their entries, shortcuts and
// checked states from the settings, combo contents and ranges.

#include "mainwindow/MainWindow.h"

#include "image/BrightnessCurves.h"
#include "services/TranslationManager.h"
#include "startup/AppIdentity.h"
#include "startup/AppResources.h"

#include "ModalCloser.h"
#include "../support/LogCapture.h"
#include "../support/PostedEvents.h"

#include <QFontMetrics>
#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QStackedLayout>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolBar>
#include <QTranslator>
#include <QtTest>

#include <memory>

namespace {

// Opens the settings store under the names in AppIdentity. QSettings cannot be copied, so the
// object is built directly in the caller's variable. Objects made with the same names in one
// process share their data, which lets init() and checkedFromSettings() prepare what a window
// built afterwards reads.
QSettings programSettings()
{
    return QSettings(QString::fromLatin1(AppIdentity::OrganizationName),
                     QString::fromLatin1(AppIdentity::ApplicationName));
}

// A widget as the tables name it: its object name, or its text when it has none.
QString nameOf(const QWidget *widget)
{
    // QToolBar::widgetForAction() can return null; the placeholder turns that into a readable
    // mismatch in the compared list instead of a crash.
    if (!widget)
        return QStringLiteral("<none>");
    // The object name wins over the text, so giving a name to a widget that had none changes its
    // entry in the tables of toolBars_data().
    if (!widget->objectName().isEmpty())
        return widget->objectName();
    // The text is taken raw, with the ampersand of its mnemonic, as in "&Reset Unused Sliders".
    if (auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text();
    if (auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    // Neither a name nor a text to go by: the class name at least says what kind of widget stands
    // there.
    return QString::fromLatin1(widget->metaObject()->className());
}

// Flattens a tool bar into one string per action, in the bar's order, with "|" for a separator.
// Because the result is a plain list, a single comparison in toolBars() catches a widget that is
// lost, added or moved.
QStringList toolBarContents(const QToolBar *toolBar)
{
    QStringList names;
    for (QAction *action : toolBar->actions())
        names << (action->isSeparator() ? QStringLiteral("|") : nameOf(toolBar->widgetForAction(action)));
    return names;
}

// Lists a menu's own entries in order, with "-" for a separator. A submenu counts as one entry,
// under its title, and hidden entries are listed too, since actions() does not look at visibility.
// Positions in the result match those in menu->actions(), which viewMenuToggles() relies on.
QStringList menuTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// The search goes down through nested children, so submenus such as "menuOpen_File" are found as
// well as those on the menu bar. The result is null for an unknown name, while menuTexts() and
// actionText() need a real menu.
QMenu *menuNamed(QMainWindow *window, const char *objectName)
{
    return window->findChild<QMenu *>(QString::fromLatin1(objectName));
}

// Returns the action itself, not its text: the first entry whose text is exactly equal, or null.
// Submenus are not entered, so an entry of "Open File" has to be looked up in that submenu.
QAction *actionText(const QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// The cell of the grid that holds the widget, directly or in a row box.
struct Cell
{
    // Row and column -1 mean "not found". No item of a grid has such a position, so a comparison
    // with an expected cell fails without a separate check.
    int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
    // True when the widget sits in a layout nested in the cell, false when it is the cell's own
    // item.
    bool inBox = false;
};

// Searches a layout and the layouts nested in it, depth first. It does not enter a container
// widget's own layout, as a widget item has no layout() of its own; for that case the container's
// layout has to be passed in. The widget must not be null: spacers and nested layouts also answer
// null for widget() and would match.
bool layoutHolds(QLayout *layout, QWidget *widget)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (item->widget() == widget || (item->layout() && layoutHolds(item->layout(), widget)))
            return true;
    }
    return false;
}

// Walks the grid's top-level items and reports the position of the first one that is the widget or
// whose nested layout holds it. For "smoothingSlider" that is row 7, column 0 with inBox set: the
// position belongs to the row box, not to the slider's place within the box.
Cell cellOf(QGridLayout *grid, QWidget *widget)
{
    Cell cell;
    for (int i = 0; i < grid->count(); ++i) {
        QLayoutItem *item = grid->itemAt(i);
        const bool direct = item->widget() == widget;
        if (direct || (item->layout() && layoutHolds(item->layout(), widget))) {
            grid->getItemPosition(i, &cell.row, &cell.column, &cell.rowSpan, &cell.columnSpan);
            cell.inBox = !direct;
            return cell;
        }
    }
    return cell;
}

// Translates one text of the window's context; the n-th lookup of "Export
// STL" (counting from 1) gets a different text from the others, as when the
// form and the code disagree.
class ExportTranslator : public QTranslator
{
public:
    // Counting starts at 1, so 0 selects no lookup and gives the same text each time, while 1
    // makes just the first lookup differ.
    explicit ExportTranslator(int oddLookup)
        : oddLookup(oddLookup)
    {
    }
    // The base class judges by loaded translation data, and there is none here.
    // installTranslator() reports failure for a translator that calls itself empty.
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        // A null string tells Qt that this translator has no answer, so the lookup goes on and
        // ends at the source text. That is why the other menu entries stay English in
        // exportAnchor(). Such calls must not count, hence the return before the counter.
        if (qstrcmp(context, "MainWindow") != 0 || qstrcmp(sourceText, "Export STL") != 0)
            return QString();
        ++lookups;
        return lookups == oddLookup ? QStringLiteral("STL speichern") : QStringLiteral("STL exportieren");
    }
    int oddLookup;
    // Mutable because translate() is const in the base class and still has to count its calls.
    mutable int lookups = 0;
};

} // namespace

// Compares a newly built window with literal tables of names, texts, positions and states. Qt Test
// calls initTestCase() once and init() before each test function and each row of a _data() table,
// so a row starts from cleared program settings. The tests then build their own window, as the
// settings must be in place before construction. What init() does not undo are files in the
// configuration directory and translators installed on the application; a test that adds either
// has to take it away itself.
class TestMainWindowControls : public QObject
{
    Q_OBJECT

private:
    // Holds both directories below and deletes them with their contents when the test object goes.
    QTemporaryDir temp;
    QString configDir;
    QString programDir;

    // Passes no translation manager, which changes the Preferences menu: languageMenu() builds its
    // window by hand to supply one. The pointer's owner is the test function, so the window is
    // also destroyed when a failed check returns early.
    std::unique_ptr<MainWindow> makeWindow()
    {
        return std::make_unique<MainWindow>(programDir, QString(), nullptr);
    }

private slots:
    void initTestCase();
    void init();

    void toolBars_data();
    void toolBars();
    void toolBarAreasAndFonts();
    void combos();
    void geometryDock_data();
    void geometryDock();
    void sliderDockAndCentralGrid();
    void middleColumn();
    void channelIcons();
    void parameterRanges();
    void userDepthBoundsBaseThickness();
    void logLinesInOrder();
    void menus();
    void shortcuts_data();
    void shortcuts();
    void saveAsStartsDisabled();
    void settingsEntryOpensOneDialog();
    void checkedFromSettings_data();
    void checkedFromSettings();
    void viewMenuToggles();
    void languageMenu();
    void exportAnchor_data();
    void exportAnchor();
};

void TestMainWindowControls::initTestCase()
{
    tintaraInitResources();
    QVERIFY(temp.isValid());
    // Both paths are fixed here and shared by the tests; the directories are created before the
    // first window is given them.
    configDir = temp.filePath(QStringLiteral("config"));
    programDir = temp.filePath(QStringLiteral("program"));
    QDir().mkpath(configDir);
    QDir().mkpath(programDir);
}

// Runs before each test function and, for tests with a table, before each row.
void TestMainWindowControls::init()
{
    QSettings settings = programSettings();
    // Without this, values stored by an earlier window or by a row of checkedFromSettings() would
    // decide the checked states and ranges seen by the next test.
    settings.clear();
    // Directs the window to the temporary configuration directory. userDepthBoundsBaseThickness()
    // puts its settings file there and logLinesInOrder() expects the path in the log. It has to
    // follow clear(), which would remove it.
    settings.setValue(QString::fromLatin1(AppIdentity::ConfigurationDirectoryKey), configDir);
    settings.setValue(QStringLiteral("version"), QStringLiteral("0.9.0"));
}

// Each row gives a tool bar's object name, its title and its contents as toolBarContents() writes
// them: object names where there are any, otherwise texts, and "|" for a separator. The order
// within a row is the order on the bar and is part of the check.
void TestMainWindowControls::toolBars_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("contents");
    QTest::newRow("lighting") << "Lighting ToolBar" << "Lighting ToolBar"
                              << QStringList{"lightingButton", "backLitButton", "slicerViewButton", "Glow Lit", "|",
                                             "Render Lit", "|", "LEDTypeLabel", "LightTemperature",
                                             "LightIntensityLabel", "LightIntensity", "IntensityValue"};
    QTest::newRow("mode") << "Mode Controls" << "Mode Controls"
                          << QStringList{"label_23", "modelTypeComboBox", "|", "label_13", "lumMethod", "Depth Mode",
                                         "depthModeBox"};
    // Object name and title differ here, "Mesh Details ToolBar" against "Mesh Details". The name
    // is what the lookup uses, the title is what the user reads.
    QTest::newRow("mesh details") << "Mesh Details ToolBar" << "Mesh Details"
                                  << QStringList{"label_6",    "detailSize", "LayerLabel", "LayerHeight",
                                                 "LayerLabel_6", "BaseLayerHeight", "label_9", "minDepth",
                                                 "label_10",   "maxDepth",   "label_4",    "widthInMM",
                                                 "label_5",    "heightInMM"};
    QTest::newRow("border") << "Border Settings ToolBar" << "Border Settings"
                            << QStringList{"borderlessCheck", "External Borders", "label_7", "borderWidth", "label_8",
                                           "borderDepth"};
    QTest::newRow("modifiers") << "Modifiers ToolBar" << "Modifiers"
                               << QStringList{"fullRangeBox", "acceptTransparent", "negativePushButton", "imageEdit",
                                              "relativeEdit", "sRGBBox", "flattenButton", "Pixel Scaling",
                                              "Flatten First Slider"};
    QTest::newRow("view") << "View Control ToolBar" << "View Controls"
                          << QStringList{"remeshButton", "wireframeCheckBox", "resetView"};
    QTest::newRow("slider") << "Slider Control ToolBar" << "Slider Controls"
                            << QStringList{"describeButton", "reorderButton", "reverseSliders",
                                           "&Reset Unused Sliders", "Clear Core &History"};
    QTest::newRow("image tools") << "Image Tools" << "Image Tools"
                                 << QStringList{"Color Shift", "redChannelButton", "redShiftSpinBox",
                                                "greenChannelButton", "greenShiftSpinBox", "blueChannelButton",
                                                "blueShiftSpinBox"};
    QTest::newRow("color mixer") << "Color Mixer" << "Color Mixer" << QStringList{"Blend Assistant"};
}

void TestMainWindowControls::toolBars()
{
    QFETCH(QString, objectName);
    QFETCH(QString, title);
    QFETCH(QStringList, contents);
    auto window = makeWindow();
    const QList<QToolBar *> found = window->findChildren<QToolBar *>(objectName);
    // Exactly one bar may carry the name; a second one would make lookups by name ambiguous. The
    // check also has to come before first(), which needs a list with something in it.
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first()->windowTitle(), title);
    QCOMPARE(toolBarContents(found.first()), contents);
}

void TestMainWindowControls::toolBarAreasAndFonts()
{
    auto window = makeWindow();
    QStringList order;
    // Only bars parented to the window itself are listed. viewMenuToggles() makes the same call
    // and expects the menu's toggles in this order, so creating a bar earlier or later changes
    // both tests.
    for (QToolBar *toolBar : window->findChildren<QToolBar *>(Qt::FindDirectChildrenOnly))
        order << toolBar->objectName();
    // Creation order, which the View menu's toggles follow.
    QCOMPARE(order, (QStringList{"Lighting ToolBar", "Mode Controls", "Mesh Details ToolBar", "Border Settings ToolBar",
                                 "Modifiers ToolBar", "View Control ToolBar", "Slider Control ToolBar", "Image Tools",
                                 "Color Mixer"}));
    auto *slider = window->findChild<QToolBar *>(QStringLiteral("Slider Control ToolBar"));
    // The bar's area comes from the window's arrangement, so it is asked of the window and not of
    // the bar.
    QCOMPARE(window->toolBarArea(slider), Qt::BottomToolBarArea);
    QCOMPARE(slider->minimumHeight(), 30);
    QCOMPARE(window->toolBarArea(window->findChild<QToolBar *>(QStringLiteral("Modifiers ToolBar"))),
             Qt::TopToolBarArea);

    // After construction every widget wears the bold tool-bar font.
    auto *flatten = window->findChild<QPushButton *>(QStringLiteral("flattenButton"));
    QVERIFY(flatten->font().bold());
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("label_11"))->font().bold(), true);
    QVERIFY(window->menuBar()->font().bold());

    // The replaced labels and the dropped form widgets are gone.
    QVERIFY(!window->findChild<QWidget *>(QStringLiteral("minLayerChange")));
    QVERIFY(!window->findChild<QWidget *>(QStringLiteral("label_15")));
    QVERIFY(!window->findChild<QWidget *>(QStringLiteral("legacyLumBox")));
    QVERIFY(!window->findChild<QWidget *>(QStringLiteral("actualMaxDepthLabel")));
    QVERIFY(!window->findChild<QWidget *>(QStringLiteral("extraGapLabel")));
    // A widget handed to deleteLater() remains a child until its deletion event is delivered, and
    // no event loop runs here. Delivering those events first keeps a replaced label that is still
    // waiting from being counted with the new "LEDTypeLabel" below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QList<QLabel *> led = window->findChildren<QLabel *>(QStringLiteral("LEDTypeLabel"));
    QCOMPARE(led.size(), 1);
    QCOMPARE(led.first()->text(), QStringLiteral("LED Color"));
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("label_13"))->text(), QStringLiteral("Mesh Mode"));
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("label_4"))->text(), QStringLiteral("Width (600.0)"));
}

void TestMainWindowControls::combos()
{
    auto window = makeWindow();
    auto *curves = window->findChild<QComboBox *>(QStringLiteral("brightnessCompensation"));
    // The 27 offered entries have indices 0 to 26, and the table has 29, so two curves exist only
    // in the table. Adding a curve to either side means changing the matching number here.
    QCOMPARE(curves->count(), 27);
    QCOMPARE(curves->itemText(0), QStringLiteral("Standard"));
    QCOMPARE(curves->itemText(6), QStringLiteral("Bright Enhance 6"));
    QCOMPARE(curves->itemText(26), QStringLiteral("Stair Step"));
    QCOMPARE(curves->iconSize(), QSize(1, 1));
    // The table knows two curves the list does not offer.
    QCOMPARE(BrightnessCurveTable::instance().size(), 29);
    // findText() answers -1 for a text that is not in the list.
    QVERIFY(curves->findText(QStringLiteral("Midtone Enhance 3")) < 0);
    QVERIFY(BrightnessCurveTable::instance().find(QStringLiteral("Midtone Enhance 3")));
    QVERIFY(BrightnessCurveTable::instance().find(QStringLiteral("Midtone Enhance 4")));
    // The reverse direction: each text offered in the list has to be a key the table can find,
    // character for character, so renaming a curve on one side alone fails here with that name.
    for (int i = 0; i < curves->count(); ++i)
        QVERIFY2(BrightnessCurveTable::instance().find(curves->itemText(i)), qPrintable(curves->itemText(i)));

    auto *methods = window->findChild<QComboBox *>(QStringLiteral("lumMethod"));
    QStringList items;
    for (int i = 0; i < methods->count(); ++i)
        items << methods->itemText(i);
    // The order is checked along with the texts, so a method inserted in the middle fails although
    // the old ones are still there.
    QCOMPARE(items, (QStringList{"Standard", "Max Channel", "Combo", "Scaled Max Channel", "Color Aware", "Color Pop",
                                 "Color Match"}));

    auto *light = window->findChild<QComboBox *>(QStringLiteral("LightTemperature"));
    QCOMPARE(light->itemText(3), QStringLiteral("UV Light"));
    // This entry carries no user data. Code that reads the data of the chosen light has to expect
    // an invalid QVariant at index 3.
    QVERIFY(!light->itemData(3).isValid());
}

// Positions in "gridLayout_4" as cellOf() reports them. Labels mostly stand one row above their
// control: "label_11" at row 0, "brightnessCompensation" at row 1 of the same column. Rows with
// inBox set name widgets in a nested layout, so two of them may share a cell.
void TestMainWindowControls::geometryDock_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("columnSpan");
    QTest::addColumn<bool>("inBox");
    QTest::newRow("label_11") << "label_11" << 0 << 0 << 1 << false;
    QTest::newRow("curve list") << "brightnessCompensation" << 1 << 0 << 1 << false;
    QTest::newRow("label_21") << "label_21" << 0 << 1 << 1 << false;
    // Slider and value label share cell (1, 1) through one row box, which is why this row and the
    // next expect the same position.
    QTest::newRow("power slider") << "BCPowerSlider" << 1 << 1 << 1 << true;
    QTest::newRow("power label") << "BCPowerLabel" << 1 << 1 << 1 << true;
    QTest::newRow("label_19") << "label_19" << 2 << 0 << 1 << false;
    QTest::newRow("adjust rate") << "brightAdjustRate" << 3 << 0 << 1 << false;
    QTest::newRow("label_18") << "label_18" << 2 << 1 << 1 << false;
    QTest::newRow("offset slider") << "luminanceOffsetSlider" << 3 << 1 << 1 << true;
    QTest::newRow("adjust label") << "brightAdjustLabel" << 3 << 1 << 1 << true;
    QTest::newRow("label_12") << "label_12" << 4 << 0 << 1 << false;
    QTest::newRow("image format") << "imageFormat" << 5 << 0 << 1 << false;
    QTest::newRow("label_20") << "label_20" << 4 << 1 << 1 << false;
    QTest::newRow("median") << "medianFilterSelection" << 5 << 1 << 1 << false;
    QTest::newRow("label_16") << "label_16" << 6 << 0 << 1 << false;
    QTest::newRow("smoothing") << "smoothingSlider" << 7 << 0 << 1 << true;
    QTest::newRow("smoothing factor") << "smoothingFactor" << 7 << 0 << 1 << true;
    QTest::newRow("aware label") << "colorAwareOptLabel" << 6 << 1 << 1 << false;
    QTest::newRow("aware options") << "colorAwareOptionsBox" << 7 << 1 << 1 << false;
    // The only row with a span of 2: this widget takes the full width of the two columns.
    QTest::newRow("colour pop") << "colorPopWidget" << 8 << 0 << 2 << false;
    QTest::newRow("gap label") << "egLabel" << 9 << 0 << 1 << true;
    QTest::newRow("gap") << "extraGapSlider" << 9 << 0 << 1 << true;
}

void TestMainWindowControls::geometryDock()
{
    QFETCH(QString, widget);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, columnSpan);
    QFETCH(bool, inBox);
    auto window = makeWindow();
    auto *grid = window->findChild<QGridLayout *>(QStringLiteral("gridLayout_4"));
    QVERIFY(grid);
    QWidget *target = window->findChild<QWidget *>(widget);
    // A null target would match a spacer or nested layout in cellOf() and yield a misleading
    // position, so a name that is not found has to stop the test here.
    QVERIFY(target);
    const Cell cell = cellOf(grid, target);
    // If the widget is outside the grid the row is still -1, and this first comparison fails.
    QCOMPARE(cell.row, row);
    QCOMPARE(cell.column, column);
    QCOMPARE(cell.columnSpan, columnSpan);
    QCOMPARE(cell.inBox, inBox);
}

void TestMainWindowControls::sliderDockAndCentralGrid()
{
    auto window = makeWindow();

    // Nothing of the form is left in the geometry grid from column 2 on,
    // and no spacer but the one that holds the cells up.
    auto *grid = window->findChild<QGridLayout *>(QStringLiteral("gridLayout_4"));
    int spacers = 0;
    // Looks only at the grid's own items; spacers inside nested row boxes are not counted. The
    // column test is on where an item starts, so the one spacer at row 15 passes although its span
    // of 3 reaches beyond column 1.
    for (int i = 0; i < grid->count(); ++i) {
        int row, column, rowSpan, columnSpan;
        grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
        QVERIFY2(column < 2, qPrintable(QStringLiteral("item %1 at column %2").arg(i).arg(column)));
        if (grid->itemAt(i)->spacerItem()) {
            ++spacers;
            QCOMPARE(row, 15);
            QCOMPARE(columnSpan, 3);
        }
    }
    QCOMPARE(spacers, 1);
    QCOMPARE(grid->horizontalSpacing(), 8);
    QCOMPARE(grid->verticalSpacing(), 4);
    auto *geometry = window->findChild<QDockWidget *>(QStringLiteral("geometryDock"));
    // The title bar runs down the dock's side instead of across its top.
    QVERIFY(geometry->features().testFlag(QDockWidget::DockWidgetVerticalTitleBar));
    QCOMPARE(geometry->allowedAreas(), Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);

    // The filament dock's filter row: the label first, the filter box beside it.
    auto *filterGrid = window->findChild<QGridLayout *>(QStringLiteral("gridLayout_8"));
    QVERIFY(filterGrid);
    const Cell labelCell = cellOf(filterGrid, window->findChild<QLabel *>(QStringLiteral("filterLabel")));
    QCOMPARE(labelCell.row, 0);
    QCOMPARE(labelCell.column, 0);
    // The filter box is in a nested row layout, so it is the layout's position in the grid that is
    // looked up, not that of a widget.
    auto *filterRow = window->findChild<QLayout *>(QStringLiteral("horizontalLayout_5"));
    QVERIFY(filterRow);
    const int filterIndex = filterGrid->indexOf(filterRow);
    // indexOf() gives -1 for an item the grid does not hold, and getItemPosition() would then
    // leave the four variables below unset.
    QVERIFY(filterIndex >= 0);
    int row, column, rowSpan, columnSpan;
    filterGrid->getItemPosition(filterIndex, &row, &column, &rowSpan, &columnSpan);
    // Row 0, column 1, two columns wide, compared as one list so that a failure shows the three
    // values together. The row span is not part of the check.
    QCOMPARE(QList<int>({row, column, columnSpan}), QList<int>({0, 1, 2}));

    auto *dock = window->findChild<QDockWidget *>(QStringLiteral("SliderDock"));
    QVERIFY(dock);
    QCOMPARE(dock->windowTitle(), QStringLiteral("Color Sliders"));
    QCOMPARE(window->dockWidgetArea(dock), Qt::BottomDockWidgetArea);
    QCOMPARE(dock->allowedAreas(), Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea);
    auto *sliderGrid = qobject_cast<QGridLayout *>(dock->widget()->layout());
    QVERIFY(sliderGrid);
    QCOMPARE(dock->widget()->minimumHeight(), 150);
    QCOMPARE(cellOf(sliderGrid, window->findChild<QLabel *>(QStringLiteral("label"))).column, 0);
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("label"))->text(), QStringLiteral("Transmission\nDistance"));
    // The two buttons are recognised by their texts. The minus has a space on either side, so
    // changing that padding makes the lookup fail.
    QPushButton *add = nullptr;
    QPushButton *remove = nullptr;
    for (QPushButton *button : dock->findChildren<QPushButton *>()) {
        if (button->text() == QLatin1String("+"))
            add = button;
        if (button->text() == QLatin1String(" - "))
            remove = button;
    }
    QVERIFY(add && remove);
    const Cell addCell = cellOf(sliderGrid, add);
    const Cell removeCell = cellOf(sliderGrid, remove);
    QCOMPARE(addCell.row, 0);
    QCOMPARE(addCell.column, 4);
    QCOMPARE(removeCell.row, 2);
    QCOMPARE(removeCell.column, 4);
    QCOMPARE(add->width(), 30);
    QCOMPARE(add->toolTip(), QStringLiteral("Add a Slider\nWill not Undo/Redo"));

    // Central grid: canvas, colour core, middle column, core stack, image.
    auto *central = window->findChild<QGridLayout *>(QStringLiteral("gridLayout"));
    QVERIFY(central);
    // Spare width goes in equal parts to the 3D view in column 0 and the image in column 4. The
    // three columns between them have stretch 0 and take none of it while the outer ones can grow.
    const int stretches[] = {90, 0, 0, 0, 90};
    for (int column = 0; column < 5; ++column)
        QCOMPARE(central->columnStretch(column), stretches[column]);
    QVERIFY(central->itemAtPosition(0, 0) && central->itemAtPosition(0, 0)->widget());
    // Asks for the class by name through the meta-object, which needs no header of that class but
    // does need Q_OBJECT in it.
    QVERIFY(central->itemAtPosition(0, 0)->widget()->inherits("GLCanvas"));
    QVERIFY(central->itemAtPosition(0, 1)->widget()->inherits("ColorCoreControl"));
    QVERIFY(central->itemAtPosition(0, 2)->layout());
    // Column 3 holds two pages of which a stacked layout shows one at a time: page 0 is a
    // container with "StandardLabel", page 1 a second ColorCoreControl. The container's own layout
    // is handed to layoutHolds() below because that function does not look inside widgets.
    auto *stack = qobject_cast<QStackedLayout *>(central->itemAtPosition(0, 3)->layout());
    QVERIFY(stack);
    QCOMPARE(stack->count(), 2);
    QVERIFY(stack->widget(1)->inherits("ColorCoreControl"));
    QVERIFY(layoutHolds(stack->widget(0)->layout(), window->findChild<QLabel *>(QStringLiteral("StandardLabel"))));
    QVERIFY(central->itemAtPosition(0, 4)->widget()->inherits("BaseImage"));
}

// Addresses the column by index: item 0 is a spacer, item 1 the tenths layout, items 2 to 8 the
// seven buttons of the table and item 9 the image view's button. Inserting an item shifts the ones
// after it, so the indices and the final count of 10 have to change together.
void TestMainWindowControls::middleColumn()
{
    auto window = makeWindow();
    auto *central = window->findChild<QGridLayout *>(QStringLiteral("gridLayout"));
    QLayout *column = central->itemAtPosition(0, 2)->layout();
    QVERIFY(column);
    QVERIFY(column->itemAt(0)->spacerItem());
    QLayout *tenths = column->itemAt(1)->layout();
    QVERIFY(tenths);
    auto *tenthsSlider = qobject_cast<QSlider *>(tenths->itemAt(0)->widget());
    QVERIFY(tenthsSlider);
    QCOMPARE(tenthsSlider->orientation(), Qt::Vertical);
    QCOMPARE(tenthsSlider->maximum(), 300);
    // isHidden() and not !isVisible(): the window is never shown in this test, so isVisible()
    // would be false for each widget, hidden on purpose or not.
    QVERIFY(tenthsSlider->isHidden());
    auto *tenthsLabel = qobject_cast<QLabel *>(tenths->itemAt(1)->widget());
    QCOMPARE(tenthsLabel->text(), QStringLiteral("0.0"));
    QCOMPARE(tenthsLabel->maximumWidth(), 45);

    // What is expected of one button. Only the start of the tool tip is compared, so its longer
    // explanation can be reworded freely.
    struct Expect
    {
        QString text;
        QString toolTipStart;
        bool hidden;
        bool checkable;
    };
    const QList<Expect> expected{
        {QString(), QStringLiteral("Replace Left:"), true, false},
        {QString(), QStringLiteral("Replace Right:"), true, false},
        {QStringLiteral("🔓"), QStringLiteral("Synchronize Cut/Copy/Paste/Delete"), true, true},
        {QStringLiteral(" ↺ "), QStringLiteral("Set one or both"), false, false},
        {QStringLiteral("🚫"), QStringLiteral("Clear all disabled layers"), true, false},
        {QStringLiteral("&TD"), QStringLiteral("Put all sliders"), false, true},
        {QStringLiteral("📏"), QStringLiteral("Show mm height"), false, true},
    };
    // Row i of the table is item 2 + i of the column: row 0 is item 2, row 6 is item 8.
    for (int i = 0; i < expected.size(); ++i) {
        auto *button = qobject_cast<QPushButton *>(column->itemAt(2 + i)->widget());
        QVERIFY2(button, qPrintable(QString::number(i)));
        QCOMPARE(button->text(), expected[i].text);
        QVERIFY2(button->toolTip().startsWith(expected[i].toolTipStart), qPrintable(button->toolTip()));
        QCOMPARE(button->isHidden(), expected[i].hidden);
        QCOMPARE(button->isCheckable(), expected[i].checkable);
        QVERIFY(!button->isChecked());
    }
    // Item 8 is the last row of the table, 2 + 6. Its text has no mnemonic, so the shortcut is set
    // on the button and checked separately.
    auto *height = qobject_cast<QPushButton *>(column->itemAt(8)->widget());
    QCOMPARE(height->shortcut(), QKeySequence(QStringLiteral("Alt+M")));
    QVERIFY(!qobject_cast<QPushButton *>(column->itemAt(2)->widget())->icon().isNull());
    // The image view's active-column button closes the column, hidden.
    QWidget *last = column->itemAt(9)->widget();
    QVERIFY(last && last->isHidden());
    QCOMPARE(column->count(), 10);
}

void TestMainWindowControls::channelIcons()
{
    auto window = makeWindow();
    // Shown, as the user sees it: the start restores the built-in arrangement,
    // whose tool bars an unshown window lays out in no room at all.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), 30000));
    // One channel button with the colours sampled from its icon in the checked (on) and unchecked
    // (off) state.
    struct Expect
    {
        const char *button;
        QColor on;
        QColor off;
        bool visible;
    };
    const Expect channels[] = {
        {"redChannelButton", QColor(255, 0, 0), QColor(205, 128, 128), true},
        {"greenChannelButton", QColor(0, 255, 0), QColor(80, 115, 80), true},
        {"blueChannelButton", QColor(0, 0, 255), QColor(100, 128, 150), true},
    };
    // The channel controls belong to the colour-aware methods: the start's
    // method hides them, choosing "Color Aware" shows them.
    auto *imageTools = window->findChild<QToolBar *>(QStringLiteral("Image Tools"));
    auto *methods = window->findChild<QComboBox *>(QStringLiteral("lumMethod"));
    QVERIFY(imageTools && methods);
    // A start with one of these two methods chosen would already show the channel controls, and
    // the hidden check below would then fail for the wrong reason.
    QVERIFY(methods->currentText() != QStringLiteral("Color Aware")
            && methods->currentText() != QStringLiteral("Color Match"));
    for (const Expect &channel : channels)
        QVERIFY(!window->findChild<QPushButton *>(QString::fromLatin1(channel.button))->isVisibleTo(imageTools));
    // On a list that is not editable, a text that matches no entry changes nothing. The comparison
    // that follows catches that before the wait for the controls begins.
    methods->setCurrentText(QStringLiteral("Color Aware"));
    QCOMPARE(methods->currentText(), QStringLiteral("Color Aware"));
    // The tool bar lays out its newly shown controls once events run.
    QTRY_VERIFY(window->findChild<QSpinBox *>(QStringLiteral("blueShiftSpinBox"))->isVisibleTo(imageTools));
    for (const Expect &channel : channels) {
        auto *button = window->findChild<QPushButton *>(QString::fromLatin1(channel.button));
        QVERIFY(button);
        QVERIFY(button->text().isEmpty());
        // isVisibleTo() asks whether the button would show if the tool bar did, so the answer
        // depends on the button and not on the state of the bar itself.
        QCOMPARE(button->isVisibleTo(imageTools), channel.visible);
        // Both states are drawn at 25 by 25 pixels, so (12, 12) is the exact centre. The checked
        // icon has to be plain colour there and left of it, at x = 5.
        const QImage on = button->icon().pixmap(QSize(25, 25), QIcon::Normal, QIcon::On).toImage();
        const QImage off = button->icon().pixmap(QSize(25, 25), QIcon::Normal, QIcon::Off).toImage();
        QCOMPARE(on.pixelColor(12, 12), channel.on);
        QCOMPARE(on.pixelColor(5, 12), channel.on);
        // Muted, framed and crossed out.
        QCOMPARE(off.pixelColor(6, 12), channel.off);
        // On the middle row the unchecked icon is dark at the centre, where the cross's lines
        // meet, and at x = 1, on the frame. The muted colour is sampled at x = 6, between the two.
        QCOMPARE(off.pixelColor(12, 12), QColor(0x22, 0x22, 0x22));
        QCOMPARE(off.pixelColor(1, 12), QColor(0x22, 0x22, 0x22));
    }
    // The range is symmetric, -128 to 128, so a shift can go equally far in both directions.
    for (const char *name : {"redShiftSpinBox", "greenShiftSpinBox", "blueShiftSpinBox"}) {
        auto *shift = window->findChild<QSpinBox *>(QString::fromLatin1(name));
        QCOMPARE(shift->minimum(), -128);
        QCOMPARE(shift->maximum(), 128);
        QCOMPARE(shift->maximumWidth(), 50);
        // The arranged Image Tools bar has room for every shift box.
        QVERIFY(shift->isVisibleTo(imageTools));
    }
}

void TestMainWindowControls::parameterRanges()
{
    auto window = makeWindow();
    // Returns null for a name that is no QDoubleSpinBox. The calls below use the result directly,
    // so a misspelt name or a changed widget type ends in a crash, not a failed comparison.
    auto spin = [&](const char *name) { return window->findChild<QDoubleSpinBox *>(QString::fromLatin1(name)); };
    QCOMPARE(spin("borderDepth")->maximum(), 100.0);
    QCOMPARE(spin("borderWidth")->maximum(), 100.0);
    QCOMPARE(spin("LayerHeight")->singleStep(), 0.01);
    // Both size boxes start disabled but already hold a value, 100, inside a range that begins at
    // 5.
    for (const char *size : {"widthInMM", "heightInMM"}) {
        QVERIFY(!spin(size)->isEnabled());
        QCOMPARE(spin(size)->value(), 100.0);
        QCOMPARE(spin(size)->minimum(), 5.0);
    }
    // The user's maximum depth (built-in 40) less one.
    QCOMPARE(spin("minDepth")->maximum(), 39.0);
    auto *power = window->findChild<QSlider *>(QStringLiteral("BCPowerSlider"));
    QCOMPARE(power->minimum(), 10);
    QCOMPARE(power->maximum(), 100);
    QCOMPARE(power->value(), 20);
    // Set to 30 with the ranges; the start-up font pass then fits every
    // label to its text in its font.
    auto *powerLabel = window->findChild<QLabel *>(QStringLiteral("BCPowerLabel"));
    // The width is worked out from the label's own font and present text plus 10 pixels, not
    // written as a number, because fonts differ between machines.
    QCOMPARE(powerLabel->minimumWidth(),
             QFontMetrics(powerLabel->font()).size(Qt::TextSingleLine, powerLabel->text()).width() + 10);
    // As in the middle column's test, isHidden() is used since the window is not shown.
    QVERIFY(window->findChild<QSlider *>(QStringLiteral("lumMixingSlider"))->isHidden());
    QVERIFY(window->findChild<QLabel *>(QStringLiteral("egLabel"))->isHidden());
    auto *gap = window->findChild<QSpinBox *>(QStringLiteral("extraGapSlider"));
    QVERIFY(gap->isHidden());
    QCOMPARE(gap->minimum(), 0);
    QVERIFY(window->findChild<QSlider *>(QStringLiteral("LightIntensity"))->styleSheet().startsWith("QSlider{"));
    QCOMPARE(window->findChild<QPushButton *>(QStringLiteral("reorderButton"))->text(),
             QStringLiteral("&Sort Sliders"));
    QCOMPARE(window->findChild<QPushButton *>(QStringLiteral("reverseSliders"))->text(),
             QStringLiteral("&Invert Sliders"));
    QVERIFY(!window->findChild<QAction *>(QStringLiteral("actionExport_STL"))->isEnabled());
}

// Stores a maximum depth of 17 in the user's settings file before the window exists and expects
// the limit of "minDepth" to be one less, 16. Together with the 39 in parameterRanges() this shows
// that the limit follows the setting.
void TestMainWindowControls::userDepthBoundsBaseThickness()
{
    QSettings file(QDir(configDir).filePath(QStringLiteral(".usersettings.ini")), QSettings::IniFormat);
    file.beginGroup(QStringLiteral("Geometry"));
    file.setValue(QStringLiteral("MaximumDepthMM"), 17.0);
    file.endGroup();
    // Writes the value to disk now, so that it is there for the window however the file is opened.
    file.sync();
    auto window = makeWindow();
    // The configuration directory is shared by the tests and init() does not empty it, so a file
    // left here would spoil the 39 expected in parameterRanges(). It is removed before the
    // comparison because a failing QCOMPARE returns at once.
    QFile::remove(file.fileName());
    QCOMPARE(window->findChild<QDoubleSpinBox *>(QStringLiteral("minDepth"))->maximum(), 16.0);
}

void TestMainWindowControls::logLinesInOrder()
{
    // Lines come from the pool's threads too: kept under the capture's lock.
    QStringList capturedLines;
    {
        // The inner scopes set the order: the window is built and destroyed while the capture is
        // active, then the lines are copied out, and only then does the capture end. Lines written
        // while the window closes are therefore among those examined.
        LogCapture log;
        {
            auto window = makeWindow();
        }
        capturedLines = log.lines();
    }
    // The controls' lines among the constructor's own.
    const QStringList expected{"ui Setup",
                               "Initialize Combo Boxes",
                               "Application Default Font: ",
                               "FullRangeBox Font: ",
                               "Flatten Button Font before Adding to Toolbar: ",
                               "Font to apply to FlattenButton: ",
                               "Flatten Button Font after Adding to Toolbar: ",
                               "Extra Control Setup",
                               "KX1 Menu Created",
                               "Settings Loaded\nLoading Filaments",
                               "Color Channel Controls Created",
                               "Keyboard Shortcuts Created",
                               "Color Sliders created and connected",
                               "General Options Widgets Initialized",
                               "Model Geometry Widgets Initialized",
                               "Brightness Comp Tools Setup",
                               "Splines reticulated",
                               "User Settings Dialog Created",
                               "Arrange Grid Layouts",
                               "Create Filament/Help/Color Aware Options",
                               "Row Minimum Height = ",
                               "Fine tune widget layout",
                               "Installed event filters",
                               "Looking for plugins in  \"" + configDir + "/PlugIns\"",
                               "Looking for plugins in  \"" + programDir + "/PlugIns\"",
                               "MainWindow created"};
    // Matches the expected texts as a subsequence. A captured line moves the index on by at most
    // one, when it starts with the text now awaited; other lines are passed over. Comparing only
    // the start lets lines such as "Row Minimum Height = " end in any number. At the end the index
    // is the count of texts found, and so also the position of the first one not reached.
    qsizetype at = 0;
    for (const QString &line : std::as_const(capturedLines))
        if (at < expected.size() && line.startsWith(expected.at(at)))
            ++at;
    // value() accepts an index equal to the size and gives an empty string, which at() would not;
    // that is the index when the whole sequence was found.
    QVERIFY2(at == expected.size(), qPrintable(QStringLiteral("missing or out of order: ") + expected.value(at)
                                               + QStringLiteral("\nlog:\n") + capturedLines.join(u'\n')));
    // Each of the controls' lines is written once.
    for (const char *once : {"Extra Control Setup", "KX1 Menu Created", "Splines reticulated", "Fine tune widget layout",
                             "Initialize Combo Boxes", "Arrange Grid Layouts"})
        QCOMPARE(capturedLines.filter(QString::fromLatin1(once)).size(), 1);
}

void TestMainWindowControls::menus()
{
    auto window = makeWindow();

    // The bar's actions include hidden ones, so the device menu is in this list and can be checked
    // for its place and its invisibility separately.
    QStringList bar;
    for (QAction *action : window->menuBar()->actions())
        bar << action->text();
    // The device menu (hidden until a device is ready) and PlugIns sit in
    // front of Help.
    QCOMPARE(bar.mid(bar.size() - 3), (QStringList{"KX1", "PlugIns", "Help"}));
    // Third from the end, the place where "KX1" was just found.
    QAction *device = window->menuBar()->actions().at(bar.size() - 3);
    QVERIFY(!device->isVisible());
    QVERIFY(window->menuBar()->actions().at(bar.size() - 2)->isVisible());

    QCOMPARE(menuTexts(menuNamed(window.get(), "menuFile")),
             (QStringList{"New Project", "Recent Files", "Open File", "Reload", "Browse Projects", "Save Project",
                          "Save Project As", "Export Log File", "Export STL", "Export 3mf Model", "Export Project Image",
                          "Export Edited Image", "-", "Quit", "Undo", "Step-by-Step Undo", "Redo",
                          "Step-by-Step Redo", "-", "Settings", "Browse Example Projects", "Manage Configuration"}));

    // Only groups of this menu are compared, each located by one known entry or by the end of the
    // list. Entries may be added elsewhere without touching the test, but not inside a group.
    const QStringList options = menuTexts(menuNamed(window.get(), "menuOptions"));
    const int defaultsAt = options.indexOf(QStringLiteral("Save Defaults As..."));
    QVERIFY(defaultsAt >= 0);
    QCOMPARE(options.mid(defaultsAt, 6),
             (QStringList{"Save Defaults As...", "Load Named Defaults", "Manage Named Defaults...",
                          "Reset to Factory Defaults", "-", "Save Zero Height Filament Defaults"}));
    const int quantizeAt = options.indexOf(QStringLiteral("Quantize Mesh By Layer"));
    // At least three entries have to come before this one, or the slice that starts at quantizeAt
    // - 3 would begin at a negative position.
    QVERIFY(quantizeAt >= 3);
    QCOMPARE(options.mid(quantizeAt - 3, 3), (QStringList{"Show Brand in Describe", "Show Hex Code in Describe",
                                                          "Show Owned Status in Describe"}));
    QCOMPARE(options.mid(options.size() - 9),
             (QStringList{"Flip triangle order (Zodaridivuza)", "Display Border Layers on Core",
                          "Attach Color Palette", "Attach to Left", "Separate Palette", "Disable Autosave",
                          "Show Image at Print Size", "Save Image inside of Project file",
                          "Synchronize Preview/Image Controls"}));
    QVERIFY(!options.contains(QStringLiteral("Restore Defaults")));

    // Skips the first two entries, the light and dark modes. The two separators then stand side by
    // side because makeWindow() passes no translation manager; in languageMenu() the language
    // submenu stands between them.
    QCOMPARE(menuTexts(menuNamed(window.get(), "menuPreferences")).mid(2),
             (QStringList{"-", "-", "Bold Font", "Increase Font Size", "Decrease Font Size", "Reset Font Size", "-",
                          "Show Color Saturation", "Use Image Size (mm)", "Load Image With Default Size (mm)",
                          "Never change to Image Edit", "Always change to Image Edit", "Ignore all image Updates",
                          "AutoReload all image Updates"}));

    const QStringList help = menuTexts(menuNamed(window.get(), "menuHelp"));
    QCOMPARE(help.mid(help.size() - 7),
             (QStringList{"What is TD?", "SpotFix Guide", "Project Tree Guide", "Recover KX1/KX0",
                          "Auto Check for Updates", "Auto Update Tutorials", "Check for Update"}));

    QMenu *file = menuNamed(window.get(), "menuFile");
    // The two image exports start disabled, while the log can be exported from the beginning.
    QVERIFY(!actionText(file, QStringLiteral("Export Project Image"))->isEnabled());
    QVERIFY(!actionText(file, QStringLiteral("Export Edited Image"))->isEnabled());
    QVERIFY(actionText(file, QStringLiteral("Export Log File"))->isEnabled());
}

void TestMainWindowControls::shortcuts_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QKeySequence>("shortcut");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("new project") << "menuFile" << "New Project" << QKeySequence("Ctrl+N") << true;
    QTest::newRow("browse") << "menuFile" << "Browse Projects" << QKeySequence("Ctrl+B") << true;
    QTest::newRow("step undo") << "menuFile" << "Step-by-Step Undo" << QKeySequence("Ctrl+Shift+Z") << true;
    QTest::newRow("step redo") << "menuFile" << "Step-by-Step Redo" << QKeySequence("Ctrl+Shift+Y") << true;
    QTest::newRow("examples") << "menuFile" << "Browse Example Projects" << QKeySequence("Ctrl+Shift+B") << true;
    // Saving waits for a project (the form's state); only the key is set here.
    QTest::newRow("save") << "menuFile" << "Save Project" << QKeySequence(QKeySequence::Save) << false;
    QTest::newRow("export stl") << "menuFile" << "Export STL" << QKeySequence("Ctrl+E") << false;
    QTest::newRow("quit") << "menuFile" << "Quit" << QKeySequence("Ctrl+Q") << true;
    QTest::newRow("image") << "menuOpen_File" << "Image" << QKeySequence("Ctrl+I") << true;
    QTest::newRow("reload image") << "menuReload" << "Image" << QKeySequence("Ctrl+Alt+I") << false;
    QTest::newRow("reload project") << "menuReload" << "Project" << QKeySequence("Ctrl+Alt+O") << false;
}

void TestMainWindowControls::shortcuts()
{
    QFETCH(QString, menu);
    QFETCH(QString, entry);
    QFETCH(QKeySequence, shortcut);
    QFETCH(bool, enabled);
    auto window = makeWindow();
    // The temporary byte array lives until the end of this statement, and menuNamed() copies the
    // characters into a QString, so the pointer is not used after that.
    QMenu *found = menuNamed(window.get(), menu.toLatin1().constData());
    QVERIFY(found);
    QAction *action = actionText(found, entry);
    // On failure the message lists the menu's real entries, which shows a renamed one straight
    // away.
    QVERIFY2(action, qPrintable(menuTexts(found).join(", ")));
    QCOMPARE(action->shortcut(), shortcut);
    QCOMPARE(action->isEnabled(), enabled);
}

void TestMainWindowControls::saveAsStartsDisabled()
{
    auto window = makeWindow();
    QAction *saveAs = actionText(menuNamed(window.get(), "menuFile"), QStringLiteral("Save Project As"));
    QVERIFY(saveAs);
    QVERIFY(!saveAs->isEnabled());
}

void TestMainWindowControls::settingsEntryOpensOneDialog()
{
    auto window = makeWindow();
    QAction *settings = actionText(menuNamed(window.get(), "menuFile"), QStringLiteral("Settings"));
    QVERIFY(settings);
    // Has to exist before trigger(): a dialog run modally keeps trigger() from returning until
    // something closes it. Answering with Rejected leaves the dialog as Cancel would.
    ModalCloser closer;
    closer.resultFor = [](QDialog *) { return int(QDialog::Rejected); };
    settings->trigger();
    QVERIFY(postedEventsDelivered()); // a second dialog would have come by now
    // Counts the dialogs that came up. An entry connected twice would show a second one after the
    // first is closed.
    QCOMPARE(closer.seen.size(), 1);
}

// Each row stores some settings and lists the entries that must then be checked and unchecked.
// Entries in neither list are not looked at, so a row only has to name what its settings affect.
void TestMainWindowControls::checkedFromSettings_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QStringList>("checked");
    QTest::addColumn<QStringList>("unchecked");
    // The pair that "imageEditWarning" controls: 3 checks the first, 1 checks the second, and 0
    // and 2 check neither, so the two are never expected on together.
    const QStringList neverAlways{"Never change to Image Edit", "Always change to Image Edit"};
    // With nothing stored the window takes the built-in "tintara.ini": it
    // turns automatic reloading on and leaves autosave on.
    QTest::newRow("nothing stored")
        << QVariantMap{} << QStringList{"Bold Font", "Attach to Left", "Separate Palette", "Show Hex Code in Describe",
                                        "Show Owned Status in Describe", "Show Color Saturation",
                                        "Load Image With Default Size (mm)", "AutoReload all image Updates"}
        << QStringList{"Auto Check for Updates", "Auto Update Tutorials", "Show Brand in Describe",
                       "Never change to Image Edit", "Always change to Image Edit", "Display Border Layers on Core",
                       "Use Image Size (mm)", "Ignore all image Updates", "Disable Autosave",
                       "Attach Color Palette"};
    QTest::newRow("imageEditWarning 3") << QVariantMap{{"imageEditWarning", 3}}
                                        << QStringList{"Never change to Image Edit"}
                                        << QStringList{"Always change to Image Edit"};
    QTest::newRow("imageEditWarning 1") << QVariantMap{{"imageEditWarning", 1}}
                                        << QStringList{"Always change to Image Edit"}
                                        << QStringList{"Never change to Image Edit"};
    QTest::newRow("imageEditWarning 0") << QVariantMap{{"imageEditWarning", 0}} << QStringList{} << neverAlways;
    QTest::newRow("imageEditWarning 2") << QVariantMap{{"imageEditWarning", 2}} << QStringList{} << neverAlways;
    // Turns each of its eight settings against the outcome of the "nothing stored" row. "Bold
    // Font", for one, is checked there and unchecked here, so a setting that is not read cannot
    // pass both rows.
    QTest::newRow("stored choices")
        << QVariantMap{{"BoldFont", false},          {"AutoCheckUpdate", true},      {"AutoCheckTutorials", true},
                       {"AttachLeft", false},        {"BreakawayPalette", false},    {"ShowBrandInDescribe", true},
                       {"ShowHexInDescribe", false}, {"ShowOwnedInDescribe", false}}
        << QStringList{"Auto Check for Updates", "Auto Update Tutorials", "Show Brand in Describe"}
        << QStringList{"Bold Font", "Attach to Left", "Separate Palette", "Show Hex Code in Describe",
                       "Show Owned Status in Describe"};
}

void TestMainWindowControls::checkedFromSettings()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QStringList, checked);
    QFETCH(QStringList, unchecked);
    {
        // The inner scope ends this object, and so writes its values out, before the window is
        // built and reads them.
        QSettings stored = programSettings();
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            stored.setValue(it.key(), it.value());
    }
    auto window = makeWindow();
    // Looks through the three menus in turn and takes the first match. The result may be null; it
    // is checked by the callers, as QVERIFY returns without a value and cannot be used in a
    // function that returns one.
    auto find = [&](const QString &text) -> QAction * {
        for (const char *menu : {"menuOptions", "menuPreferences", "menuHelp"})
            if (QAction *action = actionText(menuNamed(window.get(), menu), text))
                return action;
        return nullptr;
    };
    for (const QString &text : checked) {
        QAction *action = find(text);
        QVERIFY2(action, qPrintable(text));
        QVERIFY2(action->isCheckable() && action->isChecked(), qPrintable(text));
    }
    // Checkability is required here too: an entry that cannot be checked also reports itself as
    // unchecked and would otherwise pass.
    for (const QString &text : unchecked) {
        QAction *action = find(text);
        QVERIFY2(action, qPrintable(text));
        QVERIFY2(action->isCheckable() && !action->isChecked(), qPrintable(text));
    }
}

void TestMainWindowControls::viewMenuToggles()
{
    auto window = makeWindow();
    QMenu *view = menuNamed(window.get(), "menuControls");
    // Used side by side with the texts below: the same index means the same entry in both lists.
    const QList<QAction *> actions = view->actions();
    QStringList texts = menuTexts(view);
    const int docksAt = texts.indexOf(QStringLiteral("Docks"));
    // The offsets that follow count from this heading: docks at +1 to +3, a separator at +4, the
    // "Tool Bars" heading at +5, nine bars at +6 to +14 and the layout entries from +15. A new
    // dock or tool bar moves the offsets after it.
    QVERIFY(docksAt >= 0);
    QVERIFY(!actions.at(docksAt)->isEnabled());
    auto *sliderDock = window->findChild<QDockWidget *>(QStringLiteral("SliderDock"));
    auto *filamentDock = window->findChild<QDockWidget *>(QStringLiteral("filamentDock"));
    auto *geometryDock = window->findChild<QDockWidget *>(QStringLiteral("geometryDock"));
    // Compares the action objects, not their texts: the menu must hold the dock's own toggle,
    // which Qt keeps in step when the dock is closed by other means.
    QCOMPARE(actions.at(docksAt + 1), sliderDock->toggleViewAction());
    QCOMPARE(actions.at(docksAt + 2), filamentDock->toggleViewAction());
    QCOMPARE(actions.at(docksAt + 3), geometryDock->toggleViewAction());
    QVERIFY(actions.at(docksAt + 4)->isSeparator());
    QCOMPARE(texts.at(docksAt + 5), QStringLiteral("Tool Bars"));
    const QList<QToolBar *> toolBars = window->findChildren<QToolBar *>(Qt::FindDirectChildrenOnly);
    // The fixed number backs the offset of the layout entries below, 6 + 9 = 15.
    QCOMPARE(toolBars.size(), 9);
    for (int i = 0; i < toolBars.size(); ++i)
        QCOMPARE(actions.at(docksAt + 6 + i), toolBars.at(i)->toggleViewAction());
    QCOMPARE(texts.mid(docksAt + 15),
             (QStringList{"-", "Save Layout", "Manage Layouts", "Layouts", "-", "Reset To Default Window Layout"}));

    // The toggles work: the window shows, a tool bar is hidden and back.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), 30000));
    QToolBar *modifiers = window->findChild<QToolBar *>(QStringLiteral("Modifiers ToolBar"));
    QVERIFY(modifiers->isVisible());
    // The visible state can be asked directly here only because the window is shown. Triggering
    // twice proves both directions and leaves the bar as it was.
    modifiers->toggleViewAction()->trigger();
    QVERIFY(!modifiers->isVisible());
    modifiers->toggleViewAction()->trigger();
    QVERIFY(modifiers->isVisible());
}

void TestMainWindowControls::languageMenu()
{
    // Declared before the window, so it is destroyed after it and the pointer handed to the window
    // stays valid for the window's whole life.
    TranslationManager translations(qApp);
    MainWindow window(programDir, QString(), &translations);
    QMenu *preferences = menuNamed(&window, "menuPreferences");
    const QList<QAction *> actions = preferences->actions();
    // Light Mode, Dark Mode, separator, then the language menu.
    QVERIFY(actions.size() > 3);
    // menu() is null for an entry that opens no submenu, so the next check proves that this
    // position really holds one.
    QMenu *language = actions.at(3)->menu();
    QVERIFY(language);
    QVERIFY(actions.at(2)->isSeparator());
    QVERIFY(actions.at(4)->isSeparator());
    const QStringList texts = menuTexts(language);
    QVERIFY(texts.contains(QStringLiteral("English")));
    // Only the tail is fixed. The languages before it are not counted, since their number depends
    // on the translations found.
    QCOMPARE(texts.mid(texts.size() - 3), (QStringList{"-", "Manage Translations", "GitHub Translation Repo"}));
    QVERIFY(actionText(language, QStringLiteral("English"))->isCheckable());
}

// The window places its entries around "Export STL" by that entry's translated text. With 0 each
// lookup gives "STL exportieren" and the place is found. With 1 the first lookup, the form's,
// gives "STL speichern", the code's later text matches no entry, and the entries are expected from
// the top of the menu on.
void TestMainWindowControls::exportAnchor_data()
{
    QTest::addColumn<int>("oddLookup");
    QTest::addColumn<QStringList>("expectedStart");
    QTest::addColumn<QString>("expectedAnchorText");
    // The same translation in the form and in the code: the entries go round it.
    QTest::newRow("translated alike") << 0 << QStringList{"New Project", "Recent Files", "Open File"}
                                      << "STL exportieren";
    // The form's entry carries another text: the entries open the menu.
    QTest::newRow("form differs") << 1
                                  << QStringList{"Export Log File", "New Project", "Export Project Image",
                                                 "Export Edited Image", "Recent Files"}
                                  << "STL speichern";
}

void TestMainWindowControls::exportAnchor()
{
    QFETCH(int, oddLookup);
    QFETCH(QStringList, expectedStart);
    QFETCH(QString, expectedAnchorText);
    ExportTranslator translator(oddLookup);
    // Installed before construction, because the menu texts are looked up while the window is
    // built.
    QCoreApplication::installTranslator(&translator);
    auto window = makeWindow();
    // Taken out before the first check, so that an early return cannot leave it on the application
    // for the tests that follow.
    QCoreApplication::removeTranslator(&translator);
    const QStringList texts = menuTexts(menuNamed(window.get(), "menuFile"));
    QCOMPARE(texts.mid(0, expectedStart.size()), expectedStart);
    // The entry keeps the form's text in both rows, so it is searched by the row's own expectation
    // and not by a fixed string.
    const int exportAt = texts.indexOf(expectedAnchorText);
    QVERIFY(exportAt >= 0);
    // Only with matching texts do the other exports surround this entry: the log just before it,
    // the 3mf model and the two images after it. The slice therefore starts one position earlier.
    if (oddLookup == 0)
        QCOMPARE(texts.mid(exportAt - 1, 5), (QStringList{"Export Log File", "STL exportieren", "Export 3mf Model",
                                                         "Export Project Image", "Export Edited Image"}));
}

// Supplies main() with a QApplication, which widgets need before they can be made. As the test
// class is declared in a .cpp file, its generated meta-object code has to be included after it.
QTEST_MAIN(TestMainWindowControls)
#include "tst_mainwindowcontrols.moc"
