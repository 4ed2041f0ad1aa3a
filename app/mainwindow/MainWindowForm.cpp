/*
 * Builds the main window's widget tree in code: actions, a central area, a menu bar and status
 * bar, and two dock panels holding the controls. Small helpers in the unnamed namespace create one
 * widget each and give it its object name, and setupUi places the results in nested grid and box
 * layouts. Texts are kept apart from structure: setupUi makes the widgets and blank combo box
 * entries first, then calls retranslateUi, which fills in titles, labels, tooltips and shortcuts.
 * retranslateUi therefore depends on the members setupUi has assigned and cannot run before it.
 * The font from formFont is created once per setupUi call and shared by the helpers. No signals
 * are connected here, so start values are set before a caller can listen for changes.
 */
#include "mainwindow/MainWindowForm.h"

#include "startup/ApplicationFont.h"

#include <QtGui/QIcon>

namespace {

// Creates an action owned by the window, so it is deleted with it. The three flags after the name
// are checkable, checked and enabled in that order; since they are plain bools, a swapped pair
// compiles silently. The checked flag has no effect unless checkable is true: passing true, false
// gives a toggle that starts off, and true, true one that starts on. The text stays empty until
// retranslateUi sets it.
QAction *makeAction(QMainWindow *window, const char *name, bool checkable = false, bool checked = false,
                    bool enabled = true)
{
    auto *action = new QAction(window);
    action->setObjectName(QString::fromLatin1(name));
    if (checkable) {
        // Checkable is switched on before the state is set, so that the check mark belongs to an
        // action that already counts as a toggle.
        action->setCheckable(true);
        action->setChecked(checked);
    }
    action->setEnabled(enabled);
    return action;
}

// Sets the object name and hands the same pointer back with its own type, so creation, naming and
// assignment to a typed member fit in one expression. It takes no ownership. The names are what
// findChild, style sheet id selectors and QMainWindow::saveState go by, so renaming one can break
// a lookup that the compiler cannot check. Being read as Latin-1, they should stay plain ASCII.
template <typename T>
T *named(T *object, const char *name)
{
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

// Creates a label without text, which retranslateUi supplies. A null font leaves the label with
// the font it inherits from its parent chain; in the two docks that is the font set on the dock
// itself. A minimumWidth of 0 means no limit is set, and without the centred flag QLabel keeps its
// default of left and vertically centred.
QLabel *makeLabel(QWidget *parent, const char *name, const QFont *font, int minimumWidth = 0, bool centred = false)
{
    auto *label = named(new QLabel(parent), name);
    if (font)
        label->setFont(*font);
    if (minimumWidth > 0)
        label->setMinimumWidth(minimumWidth);
    if (centred)
        label->setAlignment(Qt::AlignCenter);
    return label;
}

// Creates a push button without text. With checkable true it becomes a toggle, as used for most
// on/off options in the docks; otherwise the checked argument is ignored. A null font leaves the
// inherited one in place.
QPushButton *makeButton(QWidget *parent, const char *name, const QFont *font, bool checkable = false,
                        bool checked = false)
{
    auto *button = named(new QPushButton(parent), name);
    if (font)
        button->setFont(*font);
    if (checkable) {
        // QAbstractButton drops setChecked on a button that is not checkable, so with these two
        // lines swapped a button asked to start pressed would start released.
        button->setCheckable(true);
        button->setChecked(checked);
    }
    return button;
}

// Creates a spin box with its limits, step and start value. The order of the setters matters
// because QDoubleSpinBox rounds to its decimals and clamps to its range at each call. The
// arguments run minimum, maximum, step, value, decimals, and five neighbouring numbers are easy to
// mix up when a call is edited.
QDoubleSpinBox *makeDoubleSpin(QWidget *parent, const char *name, const QFont *font, double minimum, double maximum,
                               double step, double value, int decimals)
{
    auto *spin = named(new QDoubleSpinBox(parent), name);
    if (font)
        spin->setFont(*font);
    // Precision comes first, since limits and value are rounded to the decimals in force when they
    // are set.
    spin->setDecimals(decimals);
    spin->setMinimum(minimum);
    spin->setMaximum(maximum);
    spin->setSingleStep(step);
    // The value comes after the range, because Qt's default upper limit is 99.99. For widthInMM,
    // called with 25, 300, 1, 100, 2, an earlier setValue(100) would have been cut to 99.99; with
    // the maximum already at 300 it stays at 100.
    spin->setValue(value);
    return spin;
}

// Creates a combo box with the given number of blank entries. setItems later writes texts into
// those entries, so the count here has to equal the number of texts in retranslateUi: depthModeBox
// asks for 3 and gets 3. A count of 0 leaves the box empty with current index -1, and such a box
// gets no texts in this code.
QComboBox *makeCombo(QWidget *parent, const char *name, const QFont *font, int items)
{
    auto *combo = named(new QComboBox(parent), name);
    if (font)
        combo->setFont(*font);
    for (int i = 0; i < items; ++i)
        combo->addItem(QString());
    return combo;
}

// Overwrites the texts of existing entries in list order, starting at index 0, and neither adds
// nor removes any. Because the entries stay in place, the current selection survives a repeated
// retranslateUi. QComboBox ignores an index past its end, so a surplus text would vanish without a
// warning, while a list that is too short leaves the last entries with their old text.
void setItems(QComboBox *combo, std::initializer_list<QString> texts)
{
    int i = 0;
    for (const QString &text : texts)
        combo->setItemText(i++, text);
}

// Pins a width by making both limits equal, so the layout can neither stretch nor squeeze the
// widget horizontally. The height stays free.
void fixWidth(QWidget *widget, int width)
{
    widget->setMinimumWidth(width);
    widget->setMaximumWidth(width);
}

} // namespace

// Returns the bold 10 point font that setupUi hands to its widgets. ChooseApplicationFont decides
// the family; if it returns an empty string, Calibri is used, so the family list is not left
// holding an empty name.
QFont Ui_MainWindow::formFont()
{
    QFont font;
    const QString family = ChooseApplicationFont();
    font.setFamilies({family.isEmpty() ? QStringLiteral("Calibri") : family});
    font.setPointSize(10);
    font.setBold(true);
    return font;
}

// Builds the complete interface on the given window and fills the member pointers. The pointer
// must not be null. The steps depend on each other: actions come before the menus that list them,
// dock contents are filled before they are attached to their dock, the docks are attached before
// the tab order is chained, and retranslateUi runs once everything exists. It is meant for one
// call per object, as a second call would overwrite the members with new widgets.
void Ui_MainWindow::setupUi(QMainWindow *MainWindow)
{
    // A name the caller has already given the window is kept. The translation context in
    // retranslateUi is a separate literal and does not follow this name.
    if (MainWindow->objectName().isEmpty())
        MainWindow->setObjectName("MainWindow");
    MainWindow->resize(1907, 1080);
    MainWindow->setMinimumSize(QSize(1280, 720));
    // Without this flag Qt sends the window no drag or drop events.
    MainWindow->setAcceptDrops(true);
    MainWindow->setAutoFillBackground(false);
    // setDockOptions replaces the whole set, so the options that Qt enables by default, animation
    // and tabbing, have to be listed again beside the additions. Nesting lets docks be split
    // within one area, and grouped dragging moves docks that share a tab group together.
    MainWindow->setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks
                               | QMainWindow::AllowTabbedDocks | QMainWindow::VerticalTabs
                               | QMainWindow::GroupedDragging);
    // The font is local to this function. That is enough because setFont copies it, so the pointer
    // f is needed just while the helpers run. Passing f gives a widget this font explicitly;
    // passing nullptr leaves it to inheritance.
    const QFont font = formFont();
    const QFont *f = &font;

    // Actions, in member order.
    actionSave = makeAction(MainWindow, "actionSave", false, false, false);
    // actionSave, actionClose and actionExport_3mf_Model start disabled through the last argument.
    // They stay greyed out until something enables them, which nothing in setupUi does.
    actionClose = makeAction(MainWindow, "actionClose", false, false, false);
    actionQuit = makeAction(MainWindow, "actionQuit");
    actionOpen_Project = makeAction(MainWindow, "actionOpen_Project");
    actionSave_Project_As = makeAction(MainWindow, "actionSave_Project_As");
    actionSave_STL_With_Project = makeAction(MainWindow, "actionSave_STL_With_Project", true, false);
    actionSave_Defaults = makeAction(MainWindow, "actionSave_Defaults");
    // On macOS Qt may move an action into the application menu because of its text. NoRole
    // switches that guess off for this action, so it stays in the Options menu where it is added
    // below. On other platforms the role has no visible effect.
    actionSave_Defaults->setMenuRole(QAction::NoRole);
    actionRestore_Defaults = makeAction(MainWindow, "actionRestore_Defaults");
    actionExport_3mf_Model = makeAction(MainWindow, "actionExport_3mf_Model", false, false, false);
    actionOpen_Image = makeAction(MainWindow, "actionOpen_Image");
    actionQuit_2 = makeAction(MainWindow, "actionQuit_2");
    actionProject = makeAction(MainWindow, "actionProject");
    actionImage = makeAction(MainWindow, "actionImage");
    actionSTL = makeAction(MainWindow, "actionSTL");
    // The pair true, true makes this option start switched on. Whoever connects to its toggled
    // signal after setupUi gets no notice of that first state and has to read it with isChecked.
    actionMove_Images_To_Project_Directory =
        makeAction(MainWindow, "actionMove_Images_To_Project_Directory", true, true);
    actionAll = makeAction(MainWindow, "actionAll");
    actionClose_2 = makeAction(MainWindow, "actionClose_2");
    actionAdd_Model_Size_to_Filename = makeAction(MainWindow, "actionAdd_Model_Size_to_Filename");
    actionAdd_Front_Back = makeAction(MainWindow, "actionAdd_Front_Back", true, true);
    actionAdd_Model_size_XXXxYYYmm = makeAction(MainWindow, "actionAdd_Model_size_XXXxYYYmm", true, true);
    actionAdd_Brightness_Compensation = makeAction(MainWindow, "actionAdd_Brightness_Compensation", true, false);
    actionAdd_Luminance_Method = makeAction(MainWindow, "actionAdd_Luminance_Method", true, false);
    actionLight_Mode = makeAction(MainWindow, "actionLight_Mode");
    actionDark_Mode = makeAction(MainWindow, "actionDark_Mode");
    actionTutorials_External_Link = makeAction(MainWindow, "actionTutorials_External_Link");
    actionAbout_Tintara = makeAction(MainWindow, "actionAbout_Tintara");
    actionReloadImage = makeAction(MainWindow, "actionReloadImage");
    // fromTheme returns a null icon if the desktop's icon theme has no such entry, which is common
    // outside Linux. The action then shows its text alone.
    actionReloadImage->setIcon(QIcon::fromTheme(QStringLiteral("image-loading")));
    actionReloadProject = makeAction(MainWindow, "actionReloadProject");
    actionExport_STL = makeAction(MainWindow, "actionExport_STL");
    // This and the next three actions start checked. They are named after parts of the interface
    // that are on show when setupUi finishes, but are not tied here to the visibility of a dock,
    // so the two states have to be kept in step by a handler.
    actionLighting_Settings = makeAction(MainWindow, "actionLighting_Settings", true, true);
    actionColor_Sliders = makeAction(MainWindow, "actionColor_Sliders", true, true);
    actionFilament_Library = makeAction(MainWindow, "actionFilament_Library", true, true);
    actionModel_Geometry = makeAction(MainWindow, "actionModel_Geometry", true, true);
    actionProjects_Folder = makeAction(MainWindow, "actionProjects_Folder");
    actionImage_Folder = makeAction(MainWindow, "actionImage_Folder");
    actionSTL_Filder = makeAction(MainWindow, "actionSTL_Filder");
    actionPolymaker_Filament_Packs = makeAction(MainWindow, "actionPolymaker_Filament_Packs");
    actionSTLs_Save_in_Export = makeAction(MainWindow, "actionSTLs_Save_in_Export", true, false);
    actionUndo = makeAction(MainWindow, "actionUndo");
    actionRedo = makeAction(MainWindow, "actionRedo");
    actionQuantize = makeAction(MainWindow, "actionQuantize", true, false);
    actionInvert_Zoom = makeAction(MainWindow, "actionInvert_Zoom", true, false);
    actionSave_Zero_Height_Filaments = makeAction(MainWindow, "actionSave_Zero_Height_Filaments", true, false);

    // Central area: two placeholders the window's construction replaces.
    centralwidget = named(new QWidget(MainWindow), "centralwidget");
    // Gives the central area a floor of 768 by 300 pixels, so enlarging a dock cannot squeeze the
    // two panels below it.
    centralwidget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    centralwidget->setMinimumSize(QSize(768, 300));
    gridLayout_2 = named(new QGridLayout(centralwidget), "gridLayout_2");
    // Created without a parent on purpose: a layout built with a widget as its parent would try to
    // install itself on that widget, and centralwidget already has gridLayout_2. Ownership passes
    // over at the addLayout call below. The other nested layouts in this function are made the
    // same way.
    gridLayout = named(new QGridLayout(), "gridLayout");
    gridLayout->setSizeConstraint(QLayout::SetMaximumSize);
    GLWidget = named(new QWidget(centralwidget), "GLWidget");
    GLWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    GLWidget->setMinimumWidth(10);
    GLWidget->setFont(font);
    // With an alignment given, the grid no longer stretches the widget over its cell but holds it
    // to its preferred size, at the left and vertically centred. The two panels sit in columns 0
    // and 3 of row 0; a widget that takes over from either one has to go into the same cell to
    // keep the arrangement.
    gridLayout->addWidget(GLWidget, 0, 0, 1, 1, Qt::AlignLeft | Qt::AlignVCenter);
    BaseImage = named(new QWidget(centralwidget), "BaseImage");
    gridLayout->addWidget(BaseImage, 0, 3, 1, 1);
    gridLayout_2->addLayout(gridLayout, 1, 0, 1, 1);
    MainWindow->setCentralWidget(centralwidget);

    menubar = named(new QMenuBar(MainWindow), "menubar");
    // The main window's layout places the bar itself after setMenuBar, so this rectangle is just a
    // starting value.
    menubar->setGeometry(QRect(0, 0, 1907, 21));
    menuFile = named(new QMenu(menubar), "menuFile");
    // Giving a menu a parent settles who deletes it, not where it appears. The menus become
    // visible through the menuAction calls near the end of this function.
    menuOpen_File = named(new QMenu(menuFile), "menuOpen_File");
    menuReload = named(new QMenu(menuFile), "menuReload");
    menuOptions = named(new QMenu(menubar), "menuOptions");
    menuPreferences = named(new QMenu(menubar), "menuPreferences");
    menuHelp = named(new QMenu(menubar), "menuHelp");
    menuControls = named(new QMenu(menubar), "menuControls");
    menuFilaments = named(new QMenu(menubar), "menuFilaments");
    MainWindow->setMenuBar(menubar);
    statusbar = named(new QStatusBar(MainWindow), "statusbar");
    MainWindow->setStatusBar(statusbar);

    // Bottom dock: luminance and depth.
    geometryDock = named(new QDockWidget(MainWindow), "geometryDock");
    // The height floor of 183 leaves room for the contents' own minimum of 160 plus the dock's
    // title bar. Raising the contents' minimum means raising this one too.
    geometryDock->setMinimumSize(QSize(500, 183));
    geometryDock->setMaximumSize(QSize(65535, 524287));
    geometryDock->setFont(font);
    geometryDock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable
                              | QDockWidget::DockWidgetFloatable);
    // Limits the dock to the top and bottom edges, since its contents are laid out wide rather
    // than tall. The area passed to addDockWidget further down has to be one of those listed here.
    geometryDock->setAllowedAreas(Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea);
    // Created without a parent; setWidget hands it to the dock at the end of this section.
    geometryDockContents = named(new QWidget(), "geometryDockContents");
    geometryDockContents->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
    geometryDockContents->setMinimumSize(QSize(500, 160));
    gridLayout_10 = named(new QGridLayout(geometryDockContents), "gridLayout_10");
    gridLayout_10->setSizeConstraint(QLayout::SetMinimumSize);
    gridLayout_10->setContentsMargins(2, 10, 2, 10);
    gridLayout_4 = named(new QGridLayout(), "gridLayout_4");
    gridLayout_4->setSpacing(3);
    gridLayout_4->setSizeConstraint(QLayout::SetMinimumSize);
    // Shorthand for the parent of the controls that follow. They go into gridLayout_4, whose
    // columns 0 to 5 are roughly label, editor, toggle, second label or channel row, wide control
    // and readout. Row 4 is left out, and an empty grid row takes no height. Widgets that span
    // rows reserve cells further down, so check the spans before placing anything new.
    QWidget *g = geometryDockContents;

    label_9 = makeLabel(g, "label_9", f, 95, true);
    gridLayout_4->addWidget(label_9, 0, 0, 1, 1);
    // The range is 0 to 4 in steps of 0.1, starting at 0.4.
    minDepth = makeDoubleSpin(g, "minDepth", f, 0, 4, 0.1, 0.4, 2);
    minDepth->setMinimumWidth(40);
    minDepth->setMouseTracking(true);
    minDepth->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    minDepth->setKeyboardTracking(true);
    gridLayout_4->addWidget(minDepth, 0, 1, 1, 1);
    sRGBBox = makeButton(g, "sRGBBox", f, true, true);
    gridLayout_4->addWidget(sRGBBox, 0, 2, 1, 1);
    label_11 = makeLabel(g, "label_11", f, 95);
    gridLayout_4->addWidget(label_11, 0, 3, 1, 1);

    BCLayout = named(new QHBoxLayout(), "BCLayout");
    BCLayout->setSizeConstraint(QLayout::SetMinimumSize);
    verticalLayout_3 = named(new QVBoxLayout(), "verticalLayout_3");
    // This box starts without entries, and retranslateUi gives it just a tooltip. Its choices have
    // to be added by the code that uses it, as is true of colorAwareOptionsBox and lumMethod.
    brightnessCompensation = makeCombo(g, "brightnessCompensation", f, 0);
    brightnessCompensation->setMinimumWidth(150);
    brightnessCompensation->setStyleSheet(QString());
    verticalLayout_3->addWidget(brightnessCompensation);
    horizontalLayout_4 = named(new QHBoxLayout(), "horizontalLayout_4");
    label_21 = makeLabel(g, "label_21", nullptr, 35);
    horizontalLayout_4->addWidget(label_21);
    BCPowerSlider = named(new QSlider(g), "BCPowerSlider");
    BCPowerSlider->setMinimumWidth(100);
    // Raising the minimum to 1 also lifts the slider's value from its default 0 to 1. That is why
    // no setValue is needed and why the readout BCPowerLabel starts with the text 1.
    BCPowerSlider->setMinimum(1);
    BCPowerSlider->setMaximum(10);
    BCPowerSlider->setSingleStep(1);
    BCPowerSlider->setPageStep(1);
    BCPowerSlider->setOrientation(Qt::Horizontal);
    BCPowerSlider->setTickPosition(QSlider::NoTicks);
    BCPowerSlider->setTickInterval(1);
    horizontalLayout_4->addWidget(BCPowerSlider);
    BCPowerLabel = makeLabel(g, "BCPowerLabel", nullptr, 20, true);
    horizontalLayout_4->addWidget(BCPowerLabel);
    verticalLayout_3->addLayout(horizontalLayout_4);
    BCLayout->addLayout(verticalLayout_3);
    BCIcon = makeLabel(g, "BCIcon", nullptr, 0, true);
    // Reserves a square of 70 by 70 pixels, so the neighbouring controls do not move when the
    // placeholder text is replaced by a picture of up to that size.
    BCIcon->setMinimumSize(QSize(70, 70));
    BCLayout->addWidget(BCIcon);
    // The row span of 3 covers rows 0 to 2 of column 4. The next free cell in that column is row
    // 3, which colorPopWidget takes.
    gridLayout_4->addLayout(BCLayout, 0, 4, 3, 1);

    StandardLabel = makeLabel(g, "StandardLabel", f, 35, true);
    StandardLabel->setMargin(5);
    gridLayout_4->addWidget(StandardLabel, 0, 5, 1, 1);

    label_10 = makeLabel(g, "label_10", f, 95, true);
    label_10->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    gridLayout_4->addWidget(label_10, 1, 0, 1, 1);
    maxDepth = makeDoubleSpin(g, "maxDepth", f, 0.5, 40, 0.1, 3.2, 2);
    maxDepth->setMinimumWidth(40);
    maxDepth->setMouseTracking(false);
    // Decides what happens when editing ends on text that is out of range. With the minimum at
    // 0.5, a typed 0.2 becomes 0.5, the nearest allowed value, instead of falling back to the
    // value held before.
    maxDepth->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    // Keyboard tracking reports each intermediate value while the user types: entering 12 signals
    // 1 and then 12. Slots connected to valueChanged therefore run for unfinished input too.
    maxDepth->setKeyboardTracking(true);
    gridLayout_4->addWidget(maxDepth, 1, 1, 1, 1);
    flattenButton = makeButton(g, "flattenButton", nullptr, true, false);
    gridLayout_4->addWidget(flattenButton, 1, 2, 1, 1);

    // Builds one colour channel row: a toggle button, a shift spin box and a spacer that pushes
    // both to the left. The pointers are taken by reference because the lambda assigns the class
    // members themselves; by value they would stay unset. The finished row belongs to no layout
    // yet, so each call has to be followed by addLayout. The three calls place red, green and blue
    // in column 3, in rows 1, 2 and 3.
    auto channelRow = [g](QHBoxLayout *&row, const char *rowName, QPushButton *&button, const char *buttonName,
                          QSpinBox *&shift, const char *shiftName, QSpacerItem *&spacer) {
        row = named(new QHBoxLayout(), rowName);
        button = makeButton(g, buttonName, nullptr, true, true);
        button->setMaximumWidth(25);
        button->setStyleSheet(QStringLiteral("QPushButton {background : rgba(0,0,0,0);}"));
        row->addWidget(button);
        shift = named(new QSpinBox(g), shiftName);
        // Lifts QSpinBox's default maximum of 99 to 255. The default minimum of 0 stays, so a
        // shift can add to a channel but not subtract from it.
        shift->setMaximum(255);
        shift->setValue(0);
        row->addWidget(shift);
        // A spacer is a layout item and not a QObject. It has no object name, which is why it does
        // not pass through named, and the layout that receives it with addItem deletes it.
        spacer = new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
        row->addItem(spacer);
    };
    channelRow(horizontalLayout_8, "horizontalLayout_8", redChannelButton, "redChannelButton", redShiftSpinBox,
               "redShiftSpinBox", horizontalSpacer_2);
    // Together with the maximum of 25 set inside channelRow this fixes the red button at exactly
    // 25 pixels. The green and blue buttons have just the upper limit.
    redChannelButton->setMinimumWidth(25);
    gridLayout_4->addLayout(horizontalLayout_8, 1, 3, 1, 1);

    lumMixingSlider = named(new QSlider(g), "lumMixingSlider");
    // The slider starts disabled and has to be switched on when mixing applies. It runs from 0 to
    // 100 and spans rows 1 to 3 of column 5, starting directly under StandardLabel;
    // MaxChannelLabel follows in row 5.
    lumMixingSlider->setEnabled(false);
    lumMixingSlider->setMaximum(100);
    lumMixingSlider->setPageStep(1);
    lumMixingSlider->setOrientation(Qt::Vertical);
    lumMixingSlider->setFont(font);
    gridLayout_4->addWidget(lumMixingSlider, 1, 5, 3, 1);

    label_14 = makeLabel(g, "label_14", f, 0, true);
    gridLayout_4->addWidget(label_14, 2, 0, 1, 1);
    actualMaxDepthLabel = makeLabel(g, "actualMaxDepthLabel", f, 50, true);
    gridLayout_4->addWidget(actualMaxDepthLabel, 2, 1, 1, 1);
    // Three blank entries, matched by the three texts for this box in retranslateUi.
    depthModeBox = makeCombo(g, "depthModeBox", f, 3);
    gridLayout_4->addWidget(depthModeBox, 2, 2, 1, 1);
    channelRow(horizontalLayout_9, "horizontalLayout_9", greenChannelButton, "greenChannelButton", greenShiftSpinBox,
               "greenShiftSpinBox", horizontalSpacer_3);
    gridLayout_4->addLayout(horizontalLayout_9, 2, 3, 1, 1);

    colorAwareOptLabel = makeLabel(g, "colorAwareOptLabel", nullptr, 0, true);
    gridLayout_4->addWidget(colorAwareOptLabel, 3, 0, 1, 1);
    colorAwareOptionsBox = makeCombo(g, "colorAwareOptionsBox", f, 0);
    gridLayout_4->addWidget(colorAwareOptionsBox, 3, 1, 1, 2);
    channelRow(horizontalLayout_10, "horizontalLayout_10", blueChannelButton, "blueChannelButton", blueShiftSpinBox,
               "blueShiftSpinBox", horizontalSpacer_4);
    gridLayout_4->addLayout(horizontalLayout_10, 3, 3, 1, 1);

    // The tolerance controls are children of a widget of their own rather than of a bare layout.
    // One setVisible or setEnabled call on colorPopWidget therefore reaches the whole group, which
    // a layout cannot offer.
    colorPopWidget = named(new QWidget(g), "colorPopWidget");
    horizontalLayout_6 = named(new QHBoxLayout(colorPopWidget), "horizontalLayout_6");
    horizontalLayout_6->setSpacing(0);
    // Without this the inner layout would add its style's default margins, and the group would sit
    // inset from the neighbouring cells.
    horizontalLayout_6->setContentsMargins(0, 0, 0, 0);
    colorPopLayout = named(new QHBoxLayout(), "colorPopLayout");
    toleranceLabel = makeLabel(colorPopWidget, "toleranceLabel", nullptr);
    toleranceLabel->setMaximumWidth(60);
    colorPopLayout->addWidget(toleranceLabel);
    bwToleranceSlider = named(new QSlider(colorPopWidget), "bwToleranceSlider");
    fixWidth(bwToleranceSlider, 100);
    bwToleranceSlider->setMaximum(255);
    bwToleranceSlider->setPageStep(1);
    // The start value 8 is repeated as the literal text of cpToleranceLabel in retranslateUi.
    // Change both together, or the readout will be wrong until the slider first moves.
    bwToleranceSlider->setValue(8);
    bwToleranceSlider->setOrientation(Qt::Horizontal);
    colorPopLayout->addWidget(bwToleranceSlider);
    cpToleranceLabel = makeLabel(colorPopWidget, "cpToleranceLabel", nullptr);
    fixWidth(cpToleranceLabel, 30);
    // Set separately because makeLabel offers just the default or centred. AlignTrailing is the
    // same flag as AlignRight, so the number sits at the right edge in a left-to-right layout and
    // is mirrored in a right-to-left one. The fixed width keeps the buttons beside it from
    // shifting as digits are added.
    cpToleranceLabel->setAlignment(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
    colorPopLayout->addWidget(cpToleranceLabel);
    invertPopOrderButton = makeButton(colorPopWidget, "invertPopOrderButton", nullptr, true, false);
    fixWidth(invertPopOrderButton, 45);
    colorPopLayout->addWidget(invertPopOrderButton);
    strictToleranceButton = makeButton(colorPopWidget, "strictToleranceButton", nullptr, true, false);
    fixWidth(strictToleranceButton, 50);
    colorPopLayout->addWidget(strictToleranceButton);
    horizontalLayout_6->addLayout(colorPopLayout);
    gridLayout_4->addWidget(colorPopWidget, 3, 4, 1, 1);

    label_12 = makeLabel(g, "label_12", f, 74, true);
    gridLayout_4->addWidget(label_12, 5, 0, 1, 1);
    imageFormat = makeCombo(g, "imageFormat", f, 2);
    gridLayout_4->addWidget(imageFormat, 5, 1, 1, 1);
    legacyLumBox = makeButton(g, "legacyLumBox", f);
    gridLayout_4->addWidget(legacyLumBox, 5, 2, 1, 1);
    label_13 = makeLabel(g, "label_13", f, 0, true);
    label_13->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    gridLayout_4->addWidget(label_13, 5, 3, 1, 1);

    horizontalLayout_7 = named(new QHBoxLayout(), "horizontalLayout_7");
    lumMethod = makeCombo(g, "lumMethod", f, 0);
    lumMethod->setMinimumWidth(120);
    horizontalLayout_7->addWidget(lumMethod);
    egLabel = makeLabel(g, "egLabel", nullptr);
    horizontalLayout_7->addWidget(egLabel);
    // Despite its name this is a spin box, not a slider, so slots must use QSpinBox's signals. It
    // accepts 0 to 10 and starts at 2, the same number that retranslateUi writes into
    // extraGapLabel.
    extraGapSlider = named(new QSpinBox(g), "extraGapSlider");
    extraGapSlider->setMaximum(10);
    extraGapSlider->setValue(2);
    horizontalLayout_7->addWidget(extraGapSlider);
    extraGapLabel = makeLabel(g, "extraGapLabel", nullptr, 25);
    extraGapLabel->setAlignment(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
    horizontalLayout_7->addWidget(extraGapLabel);
    // With a preferred width of 0 and an expanding policy, this spacer soaks up spare room and
    // keeps the row's controls together at the left, yet costs no space when the dock is narrow.
    horizontalSpacer = new QSpacerItem(0, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout_7->addItem(horizontalSpacer);
    gridLayout_4->addLayout(horizontalLayout_7, 5, 4, 1, 1);
    MaxChannelLabel = makeLabel(g, "MaxChannelLabel", f, 35, true);
    gridLayout_4->addWidget(MaxChannelLabel, 5, 5, 1, 1);

    label_20 = makeLabel(g, "label_20", nullptr, 0, true);
    gridLayout_4->addWidget(label_20, 6, 0, 1, 1);
    medianFilterSelection = makeCombo(g, "medianFilterSelection", f, 4);
    medianFilterSelection->setStyleSheet(QString());
    gridLayout_4->addWidget(medianFilterSelection, 6, 1, 1, 1);
    label_19 = makeLabel(g, "label_19", f, 0, true);
    gridLayout_4->addWidget(label_19, 6, 2, 1, 1);
    label_16 = makeLabel(g, "label_16", f, 0, true);
    gridLayout_4->addWidget(label_16, 6, 3, 1, 1);
    smoothingSlider = named(new QSlider(g), "smoothingSlider");
    smoothingSlider->setFont(font);
    // The slider covers 0 to 32 and starts at 0, matching the text 0 that retranslateUi gives to
    // smoothingFactor.
    smoothingSlider->setMaximum(32);
    smoothingSlider->setPageStep(1);
    smoothingSlider->setValue(0);
    smoothingSlider->setOrientation(Qt::Horizontal);
    gridLayout_4->addWidget(smoothingSlider, 6, 4, 1, 1);
    smoothingFactor = makeLabel(g, "smoothingFactor", f, 0, true);
    smoothingFactor->setFrameShape(QFrame::WinPanel);
    smoothingFactor->setScaledContents(false);
    gridLayout_4->addWidget(smoothingFactor, 6, 5, 1, 1);

    brightAdjustRate = makeCombo(g, "brightAdjustRate", f, 3);
    brightAdjustRate->setMinimumWidth(50);
    brightAdjustRate->setLayoutDirection(Qt::LeftToRight);
    brightAdjustRate->setEditable(false);
    // An insert policy applies to entries typed by the user, so it has no effect while the box is
    // not editable. The order stays coarse, medium, fine.
    brightAdjustRate->setInsertPolicy(QComboBox::InsertAlphabetically);
    gridLayout_4->addWidget(brightAdjustRate, 7, 2, 1, 1);
    label_18 = makeLabel(g, "label_18", f);
    gridLayout_4->addWidget(label_18, 7, 3, 1, 1);
    luminanceOffsetSlider = named(new QSlider(g), "luminanceOffsetSlider");
    luminanceOffsetSlider->setFont(font);
    luminanceOffsetSlider->setStyleSheet(QStringLiteral(
        "background:qlineargradient(spread:pad, x1:0, y1:0, x2:1, y2:0, stop:0 rgba(0, 0, 0, 255), stop:1 rgba(255, "
        "255, 255, 255))"));
    luminanceOffsetSlider->setMinimum(-100);
    luminanceOffsetSlider->setMaximum(100);
    luminanceOffsetSlider->setSingleStep(1);
    luminanceOffsetSlider->setPageStep(1);
    luminanceOffsetSlider->setValue(0);
    luminanceOffsetSlider->setOrientation(Qt::Horizontal);
    // Puts the minimum of -100 at the right end and the maximum of 100 at the left. The background
    // gradient is not mirrored: it runs from black at the left to white at the right, so moving
    // the handle towards white lowers the value. Inverting the controls as well turns the
    // direction of the wheel and the paging keys to match.
    luminanceOffsetSlider->setInvertedAppearance(true);
    luminanceOffsetSlider->setInvertedControls(true);
    luminanceOffsetSlider->setTickPosition(QSlider::NoTicks);
    luminanceOffsetSlider->setTickInterval(10);
    gridLayout_4->addWidget(luminanceOffsetSlider, 7, 4, 1, 1);
    brightAdjustLabel = makeLabel(g, "brightAdjustLabel", f, 0, true);
    brightAdjustLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Combined with the fixed size policy, this keeps the readout from resizing its column
    // whenever the number gains a sign or a digit.
    brightAdjustLabel->setMinimumSize(QSize(35, 16));
    brightAdjustLabel->setBaseSize(QSize(26, 16));
    brightAdjustLabel->setScaledContents(false);
    gridLayout_4->addWidget(brightAdjustLabel, 7, 5, 1, 1);
    horizontalLayout = named(new QHBoxLayout(), "horizontalLayout");
    gridLayout_4->addLayout(horizontalLayout, 8, 4, 1, 1);

    gridLayout_10->addLayout(gridLayout_4, 0, 0, 1, 1);
    // Attaching comes after the layout is installed and filled, because QDockWidget expects its
    // widget to have its layout by then. The call also makes the dock the owner, and the controls
    // that were created without a font of their own now inherit the dock's.
    geometryDock->setWidget(geometryDockContents);
    MainWindow->addDockWidget(Qt::BottomDockWidgetArea, geometryDock);

    // Left dock: lighting, model size and the filament library.
    filamentDock = named(new QDockWidget(MainWindow), "filamentDock");
    filamentDock->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The font reaches children created with nullptr as soon as the contents widget is attached
    // below. A child with its own font or a style sheet font keeps that one.
    filamentDock->setFont(font);
    filamentDock->setAcceptDrops(true);
    filamentDock->setWindowIcon(QIcon::fromTheme(QStringLiteral("document-revert")));
    // Unlike the bottom dock, this one draws its title bar vertically along its side, which saves
    // height for the filament list.
    filamentDock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable
                              | QDockWidget::DockWidgetFloatable | QDockWidget::DockWidgetVerticalTitleBar);
    filamentDock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    dockWidgetContents_2 = named(new QWidget(), "dockWidgetContents_2");
    dockWidgetContents_2->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    dockWidgetContents_2->setMinimumWidth(96);
    gridLayout_3 = named(new QGridLayout(dockWidgetContents_2), "gridLayout_3");
    // Shorthand for the parent of this dock's controls. The outer gridLayout_3 stacks them in
    // column 0: model size in row 0, lighting in row 1, column captions and slider buttons in rows
    // 2 to 4, the filament tabs in row 6 and the filter tools in row 7.
    QWidget *d = dockWidgetContents_2;

    gridLayout_6 = named(new QGridLayout(), "gridLayout_6");
    gridLayout_6->setSpacing(4);
    remeshButton = makeButton(d, "remeshButton", f);
    gridLayout_6->addWidget(remeshButton, 0, 0, 1, 1);
    label_15 = makeLabel(d, "label_15", f, 67);
    label_15->setFrameShape(QFrame::NoFrame);
    gridLayout_6->addWidget(label_15, 0, 1, 1, 1);
    // This is the one spin box here with three decimals, so a typed 0.045 is kept; with two it
    // would be rounded. The arrows still move in steps of 0.01.
    minLayerChange = makeDoubleSpin(d, "minLayerChange", f, 0.01, 0.2, 0.01, 0.04, 3);
    gridLayout_6->addWidget(minLayerChange, 0, 2, 1, 1);
    label_4 = makeLabel(d, "label_4", f);
    label_4->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    gridLayout_6->addWidget(label_4, 0, 3, 1, 1);
    widthInMM = makeDoubleSpin(d, "widthInMM", f, 25, 300, 1, 100, 2);
    widthInMM->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Click focus takes the box out of Tab navigation and stops the mouse wheel from giving it
    // focus. heightInMM is set the same way, and neither box appears in the tab order list below.
    widthInMM->setFocusPolicy(Qt::ClickFocus);
    gridLayout_6->addWidget(widthInMM, 0, 4, 1, 1);
    fullRangeBox = makeButton(d, "fullRangeBox", f, true, false);
    gridLayout_6->addWidget(fullRangeBox, 0, 5, 1, 1);
    imageEdit = makeButton(d, "imageEdit", nullptr, true, false);
    gridLayout_6->addWidget(imageEdit, 0, 6, 1, 1);

    wireframeCheckBox = named(new QCheckBox(d), "wireframeCheckBox");
    wireframeCheckBox->setFont(font);
    wireframeCheckBox->setChecked(false);
    gridLayout_6->addWidget(wireframeCheckBox, 1, 0, 1, 1);
    LayerLabel = makeLabel(d, "LayerLabel", f, 67);
    gridLayout_6->addWidget(LayerLabel, 1, 1, 1, 1);
    LayerHeight = makeDoubleSpin(d, "LayerHeight", f, 0.01, 0.4, 0.01, 0.12, 2);
    // Starts disabled, as does BaseLayerHeight, so the values 0.12 and 0.24 are shown but cannot
    // be edited until both are enabled.
    LayerHeight->setEnabled(false);
    gridLayout_6->addWidget(LayerHeight, 1, 2, 1, 1);
    label_5 = makeLabel(d, "label_5", f);
    gridLayout_6->addWidget(label_5, 1, 3, 1, 1);
    heightInMM = makeDoubleSpin(d, "heightInMM", f, 25, 300, 1, 100, 2);
    heightInMM->setFocusPolicy(Qt::ClickFocus);
    gridLayout_6->addWidget(heightInMM, 1, 4, 1, 1);
    acceptTransparent = makeButton(d, "acceptTransparent", f, true, false);
    gridLayout_6->addWidget(acceptTransparent, 1, 5, 1, 1);
    relativeEdit = makeButton(d, "relativeEdit", nullptr, true, true);
    gridLayout_6->addWidget(relativeEdit, 1, 6, 1, 1);

    resetView = makeButton(d, "resetView", f);
    gridLayout_6->addWidget(resetView, 2, 0, 1, 1);
    LayerLabel_6 = makeLabel(d, "LayerLabel_6", f);
    gridLayout_6->addWidget(LayerLabel_6, 2, 1, 1, 1);
    // The step of 0.12 equals LayerHeight's start value, and the start value 0.24 is two such
    // layers. The step is a constant: if the arrows are to follow another layer height,
    // setSingleStep has to be called again.
    BaseLayerHeight = makeDoubleSpin(d, "BaseLayerHeight", f, 0, 10, 0.12, 0.24, 2);
    BaseLayerHeight->setEnabled(false);
    gridLayout_6->addWidget(BaseLayerHeight, 2, 2, 1, 1);
    label_7 = makeLabel(d, "label_7", f);
    gridLayout_6->addWidget(label_7, 2, 3, 1, 1);
    borderWidth = makeDoubleSpin(d, "borderWidth", f, 0, 10, 0.25, 3, 2);
    gridLayout_6->addWidget(borderWidth, 2, 4, 1, 1);
    borderlessCheck = makeButton(d, "borderlessCheck", f, true, false);
    gridLayout_6->addWidget(borderlessCheck, 2, 5, 1, 1);

    describeButton = makeButton(d, "describeButton", f);
    gridLayout_6->addWidget(describeButton, 3, 0, 1, 1);
    label_6 = makeLabel(d, "label_6", f);
    gridLayout_6->addWidget(label_6, 3, 1, 1, 1);
    detailSize = makeDoubleSpin(d, "detailSize", f, 0.05, 10, 0.1, 0.3, 2);
    gridLayout_6->addWidget(detailSize, 3, 2, 1, 1);
    label_8 = makeLabel(d, "label_8", f);
    gridLayout_6->addWidget(label_8, 3, 3, 1, 1);
    borderDepth = makeDoubleSpin(d, "borderDepth", f, 0, 10, 0.25, 4, 2);
    gridLayout_6->addWidget(borderDepth, 3, 4, 1, 1);
    negativePushButton = makeButton(d, "negativePushButton", f, true, false);
    gridLayout_6->addWidget(negativePushButton, 3, 5, 1, 1);
    gridLayout_3->addLayout(gridLayout_6, 0, 0, 1, 1);

    QFont litFont = font;
    litFont.setItalic(false);
    // Gives the three view buttons one look. A style sheet font wins over setFont, so these
    // buttons ask for bold 10 point Calibri even when formFont has picked another family; to
    // change their font, edit the style sheet. litFont is captured by reference, which is fine
    // because the lambda is used just within this function.
    auto lightingStyle = [&litFont](QPushButton *button) {
        button->setMinimumWidth(80);
        button->setFont(litFont);
        button->setStyleSheet(QStringLiteral("font: 700 10pt \"Calibri\";"));
    };
    lightingLayout_3 = named(new QGridLayout(), "lightingLayout_3");
    LEDTypeLabel = makeLabel(d, "LEDTypeLabel", f);
    LEDTypeLabel->setMinimumHeight(25);
    LEDTypeLabel->setTextFormat(Qt::MarkdownText);
    lightingLayout_3->addWidget(LEDTypeLabel, 0, 0, 1, 1);
    LightTemperature = makeCombo(d, "LightTemperature", f, 9);
    lightingLayout_3->addWidget(LightTemperature, 0, 1, 1, 1);
    // The front-lit button starts pressed and the other two start released. No button group is set
    // up here, so pressing one does not release the others by itself.
    lightingButton = makeButton(d, "lightingButton", nullptr, true, true);
    lightingStyle(lightingButton);
    lightingLayout_3->addWidget(lightingButton, 0, 2, 1, 1);
    LightIntensityLabel = makeLabel(d, "LightIntensityLabel", f);
    LightIntensityLabel->setMinimumHeight(25);
    lightingLayout_3->addWidget(LightIntensityLabel, 1, 0, 1, 1);
    horizontalLayout_2 = named(new QHBoxLayout(), "horizontalLayout_2");
    LightIntensity = named(new QSlider(d), "LightIntensity");
    LightIntensity->setFont(font);
    LightIntensity->setStyleSheet(QStringLiteral(
        "background-color: qlineargradient(spread:pad, x1:0, y1:0, x2:1, y2:0, stop:0 rgba(0, 0, 0, 255), stop:1 "
        "rgba(255, 255, 255, 255));"));
    LightIntensity->setMinimum(-50);
    LightIntensity->setMaximum(50);
    // The slider runs from -50 to 50 with a tick at each tenth step and starts at 20. Its readout
    // IntensityValue starts with the literal text 1.2 from retranslateUi, so a new start value
    // needs a new text there.
    LightIntensity->setValue(20);
    LightIntensity->setOrientation(Qt::Horizontal);
    LightIntensity->setTickPosition(QSlider::TicksBelow);
    LightIntensity->setTickInterval(10);
    horizontalLayout_2->addWidget(LightIntensity);
    IntensityValue = makeLabel(d, "IntensityValue", f);
    horizontalLayout_2->addWidget(IntensityValue);
    lightingLayout_3->addLayout(horizontalLayout_2, 1, 1, 1, 1);
    backLitButton = makeButton(d, "backLitButton", nullptr, true, false);
    lightingStyle(backLitButton);
    lightingLayout_3->addWidget(backLitButton, 1, 2, 1, 1);
    label_23 = makeLabel(d, "label_23", nullptr);
    label_23->setMinimumHeight(25);
    label_23->setTextFormat(Qt::RichText);
    lightingLayout_3->addWidget(label_23, 2, 0, 1, 1);
    modelTypeComboBox = makeCombo(d, "modelTypeComboBox", f, 2);
    // The stretch factor can be given just through a QSizePolicy object, not through the
    // two-argument setSizePolicy. It lets the middle column claim spare width ahead of the label
    // and button columns.
    QSizePolicy typePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    typePolicy.setHorizontalStretch(2);
    modelTypeComboBox->setSizePolicy(typePolicy);
    lightingLayout_3->addWidget(modelTypeComboBox, 2, 1, 1, 1);
    slicerViewButton = makeButton(d, "slicerViewButton", nullptr, true, false);
    lightingStyle(slicerViewButton);
    lightingLayout_3->addWidget(slicerViewButton, 2, 2, 1, 1);
    gridLayout_3->addLayout(lightingLayout_3, 1, 0, 1, 1);

    label = makeLabel(d, "label", f, 0, true);
    label->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    // The narrow limit works together with the word wrap on the next line: the long caption breaks
    // into several lines instead of widening the column.
    label->setMaximumWidth(90);
    label->setWordWrap(true);
    gridLayout_3->addWidget(label, 2, 0, 1, 1);
    reorderButton = makeButton(d, "reorderButton", f);
    reorderButton->setMaximumWidth(90);
    gridLayout_3->addWidget(reorderButton, 3, 0, 1, 1);
    label_3 = makeLabel(d, "label_3", f);
    label_3->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    label_3->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
    gridLayout_3->addWidget(label_3, 3, 1, 1, 1);
    reverseSliders = makeButton(d, "reverseSliders", f);
    reverseSliders->setMaximumWidth(90);
    gridLayout_3->addWidget(reverseSliders, 4, 0, 1, 1);
    label_2 = makeLabel(d, "label_2", f);
    label_2->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
    gridLayout_3->addWidget(label_2, 4, 1, 1, 1);

    filamentTypeTabs = named(new QTabWidget(d), "filamentTypeTabs");
    filamentTypeTabs->setFont(font);
    filamentTypeTabs->setTabPosition(QTabWidget::North);
    pla = named(new QWidget(), "pla");
    gridLayout_5 = named(new QGridLayout(pla), "gridLayout_5");
    scrollArea = named(new QScrollArea(pla), "scrollArea");
    // The scroll area resizes its content widget to the viewport, so the geometry given to that
    // widget below is a starting size and not a lasting one. Both tabs are built alike: page,
    // grid, scroll area, content widget. The content widgets start without a layout or children.
    scrollArea->setWidgetResizable(true);
    scrollAreaWidgetContents = named(new QWidget(), "scrollAreaWidgetContents");
    scrollAreaWidgetContents->setGeometry(QRect(0, 0, 519, 326));
    scrollArea->setWidget(scrollAreaWidgetContents);
    gridLayout_5->addWidget(scrollArea, 0, 0, 1, 1);
    // The tab gets its caption in retranslateUi, which finds it through the page pointer.
    filamentTypeTabs->addTab(pla, QString());
    plaplus = named(new QWidget(), "plaplus");
    gridLayout_7 = named(new QGridLayout(plaplus), "gridLayout_7");
    scrollArea_2 = named(new QScrollArea(plaplus), "scrollArea_2");
    scrollArea_2->setWidgetResizable(true);
    scrollAreaWidgetContents_2 = named(new QWidget(), "scrollAreaWidgetContents_2");
    scrollAreaWidgetContents_2->setGeometry(QRect(0, 0, 314, 437));
    scrollArea_2->setWidget(scrollAreaWidgetContents_2);
    gridLayout_7->addWidget(scrollArea_2, 0, 0, 1, 1);
    filamentTypeTabs->addTab(plaplus, QString());
    gridLayout_3->addWidget(filamentTypeTabs, 6, 0, 1, 1);

    gridLayout_8 = named(new QGridLayout(), "gridLayout_8");
    gridLayout_8->setSpacing(4);
    filterLabel = makeLabel(d, "filterLabel", nullptr, 0, true);
    gridLayout_8->addWidget(filterLabel, 0, 1, 1, 1);
    horizontalLayout_5 = named(new QHBoxLayout(), "horizontalLayout_5");
    filterEdit = named(new QLineEdit(d), "filterEdit");
    horizontalLayout_5->addWidget(filterEdit);
    clearFilterButton = named(new QToolButton(d), "clearFilterButton");
    clearFilterButton->setIcon(QIcon(QStringLiteral(":/qss_icons/light/rc/window_close_focus@2x.png")));
    // The button sits next to the edit field in one row layout, so both share a single cell of
    // gridLayout_8.
    horizontalLayout_5->addWidget(clearFilterButton);
    gridLayout_8->addLayout(horizontalLayout_5, 0, 2, 1, 1);
    newFilamentButton = makeButton(d, "newFilamentButton", f);
    gridLayout_8->addWidget(newFilamentButton, 1, 0, 1, 1);
    saveFilamentButton = makeButton(d, "saveFilamentButton", f);
    gridLayout_8->addWidget(saveFilamentButton, 1, 1, 1, 1);
    // Eight blank entries for the eight sort keys listed in retranslateUi.
    sortingComboBox = makeCombo(d, "sortingComboBox", f, 8);
    sortingComboBox->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    sortingComboBox->setMinimumWidth(80);
    gridLayout_8->addWidget(sortingComboBox, 1, 2, 1, 1);
    gridLayout_3->addLayout(gridLayout_8, 7, 0, 1, 1);

    // As with the bottom dock, the contents are complete before they are handed over, and from
    // here on the dock owns them.
    filamentDock->setWidget(dockWidgetContents_2);
    MainWindow->addDockWidget(Qt::LeftDockWidgetArea, filamentDock);

    // Makes filterEdit the target of the label's mnemonic. The ampersand in the label's text
    // defines the key, and pressing Alt with it moves the focus into the edit field.
    filterLabel->setBuddy(filterEdit);

    // Lists the widgets in the order Tab should visit them, across both docks. The list must stay
    // below the two setWidget and addDockWidget sections, because setTabOrder accepts just widgets
    // that share a window, and until then the dock contents are separate ones. To add a control,
    // insert it at its place in the list.
    QWidget *tabOrder[] = {minDepth,          maxDepth,           imageFormat,     medianFilterSelection,
                           sRGBBox,           flattenButton,      legacyLumBox,    brightAdjustRate,
                           brightnessCompensation, BCPowerSlider, smoothingSlider, luminanceOffsetSlider,
                           lumMixingSlider,   filterEdit,         clearFilterButton, newFilamentButton,
                           saveFilamentButton, sortingComboBox,   lightingButton,  backLitButton,
                           slicerViewButton,  LightTemperature,   LightIntensity,  modelTypeComboBox,
                           remeshButton,      wireframeCheckBox,  resetView,       describeButton,
                           minLayerChange,    LayerHeight,        BaseLayerHeight, detailSize,
                           borderWidth,       borderDepth,        fullRangeBox,    acceptTransparent,
                           borderlessCheck,   negativePushButton, scrollArea,      scrollArea_2,
                           filamentTypeTabs};
    // Links neighbours pairwise, so 41 entries make 40 calls. Each call puts the second widget
    // directly after the first, hence the chain has to be built from front to back. Starting at 1
    // keeps the index i - 1 valid.
    for (size_t i = 1; i < std::size(tabOrder); ++i)
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);

    // Menus; the bar shows File, Options, Preferences, Windows, Filaments, Help.
    menubar->addAction(menuFile->menuAction());
    // The order on screen follows these calls and not the order of creation: menuHelp is created
    // before menuControls and menuFilaments but is added last.
    menubar->addAction(menuOptions->menuAction());
    menubar->addAction(menuPreferences->menuAction());
    menubar->addAction(menuControls->menuAction());
    menubar->addAction(menuFilaments->menuAction());
    menubar->addAction(menuHelp->menuAction());
    menuFile->addAction(menuOpen_File->menuAction());
    menuFile->addAction(menuReload->menuAction());
    menuFile->addAction(actionSave);
    menuFile->addAction(actionSave_Project_As);
    menuFile->addAction(actionExport_STL);
    menuFile->addSeparator();
    // The File menu takes actionClose_2 and actionQuit_2. The similarly named actionClose and
    // actionQuit are separate objects that are not added to a menu here, so a handler for these
    // menu entries has to be connected to the ones ending in _2.
    menuFile->addAction(actionClose_2);
    menuFile->addAction(actionQuit_2);
    menuFile->addAction(actionUndo);
    menuFile->addAction(actionRedo);
    menuOpen_File->addAction(actionProject);
    menuOpen_File->addAction(actionImage);
    menuOpen_File->addAction(actionSTL);
    menuOpen_File->addAction(actionAll);
    menuReload->addAction(actionReloadImage);
    menuReload->addAction(actionReloadProject);
    menuOptions->addAction(actionSave_Defaults);
    menuOptions->addAction(actionSave_Zero_Height_Filaments);
    menuOptions->addAction(actionMove_Images_To_Project_Directory);
    menuOptions->addSeparator();
    menuOptions->addAction(actionSTLs_Save_in_Export);
    // Shown as STL Name Options, this action is not checkable. The four toggles that follow it
    // choose parts of the name, so it reads like a heading for them and should stay directly
    // above.
    menuOptions->addAction(actionAdd_Model_Size_to_Filename);
    menuOptions->addAction(actionAdd_Front_Back);
    menuOptions->addAction(actionAdd_Model_size_XXXxYYYmm);
    menuOptions->addAction(actionAdd_Brightness_Compensation);
    menuOptions->addAction(actionAdd_Luminance_Method);
    menuOptions->addAction(actionQuantize);
    menuOptions->addAction(actionInvert_Zoom);
    menuPreferences->addAction(actionLight_Mode);
    menuPreferences->addAction(actionDark_Mode);
    menuHelp->addAction(actionAbout_Tintara);
    // When setupUi returns, this menu holds nothing but the separator, and menuFilaments holds
    // nothing at all. Entries added to menuControls later land below the separator; QMenu hides a
    // separator that has nothing above it.
    menuControls->addSeparator();

    // Must come after the last widget is created, since it uses the members without null checks,
    // and fills combo entries that have to exist already.
    retranslateUi(MainWindow);

    brightAdjustRate->setCurrentIndex(0);
    // Index 1 is Filament Painting, the second text set for this box. If the texts are reordered,
    // this number has to be adjusted with them.
    modelTypeComboBox->setCurrentIndex(1);
    // Index 1 is Natural White 4000K. The change signals sent by these last lines reach no slot
    // connected after setupUi, so such code has to read the start values itself.
    LightTemperature->setCurrentIndex(1);
    filamentTypeTabs->setCurrentIndex(0);
}

// Writes the visible texts into the widgets that setupUi has created and builds nothing itself, so
// it can be called again after a language change. Selections and slider positions survive such a
// call. The readout labels do not: BCPowerLabel, smoothingFactor, IntensityValue and others like
// them go back to their start texts and need refreshing from the current values afterwards.
void Ui_MainWindow::retranslateUi(QMainWindow *MainWindow)
{
    // Each text is looked up by the context MainWindow plus the exact source string, and the
    // source string itself is shown if no translation is found. Changing so much as a space in a
    // literal therefore detaches it from its existing translations.
    MainWindow->setWindowTitle(QCoreApplication::translate("MainWindow", "Tintara"));
    actionSave->setText(QCoreApplication::translate("MainWindow", "Save Project"));
    actionSave->setToolTip(QCoreApplication::translate("MainWindow", "Save Project including STL"));
    actionClose->setText(QCoreApplication::translate("MainWindow", "Close All"));
    actionQuit->setText(QCoreApplication::translate("MainWindow", "Quit"));
    actionOpen_Project->setText(QCoreApplication::translate("MainWindow", "Open Project"));
    actionSave_Project_As->setText(QCoreApplication::translate("MainWindow", "Save Project As"));
    // The shortcut goes through translation as well, so a language can choose its own keys, but
    // the translated text must still be something QKeySequence can parse. The shortcut works
    // because the action has been added to a menu; an action that belongs to no widget does not
    // react to keys.
    actionSave_Project_As->setShortcut(QKeySequence(QCoreApplication::translate("MainWindow", "Ctrl+Shift+S")));
    actionSave_STL_With_Project->setText(QCoreApplication::translate("MainWindow", "Save STL With Project"));
    actionSave_Defaults->setText(QCoreApplication::translate("MainWindow", "Save Defaults"));
    actionRestore_Defaults->setText(QCoreApplication::translate("MainWindow", "Restore Defaults"));
    actionExport_3mf_Model->setText(QCoreApplication::translate("MainWindow", "Export 3mf Model"));
    actionOpen_Image->setText(QCoreApplication::translate("MainWindow", "Open Image"));
    actionQuit_2->setText(QCoreApplication::translate("MainWindow", "Quit"));
    actionProject->setText(QCoreApplication::translate("MainWindow", "Project"));
    // Ctrl+O belongs to the Project entry of the Open File submenu, not to actionOpen_Project,
    // which gets no shortcut here. On macOS Qt maps Ctrl to the Command key.
    actionProject->setShortcut(QKeySequence(QCoreApplication::translate("MainWindow", "Ctrl+O")));
    actionImage->setText(QCoreApplication::translate("MainWindow", "Image"));
    actionSTL->setText(QCoreApplication::translate("MainWindow", "STL"));
    actionMove_Images_To_Project_Directory->setText(
        QCoreApplication::translate("MainWindow", "Move Images To Project Directory"));
    actionAll->setText(QCoreApplication::translate("MainWindow", "All"));
    actionClose_2->setText(QCoreApplication::translate("MainWindow", "Close"));
    actionAdd_Model_Size_to_Filename->setText(QCoreApplication::translate("MainWindow", "STL Name Options"));
    actionAdd_Front_Back->setText(QCoreApplication::translate("MainWindow", "Front/Back"));
    actionAdd_Model_size_XXXxYYYmm->setText(QCoreApplication::translate("MainWindow", "Model size XXXxYYYmm"));
    actionAdd_Brightness_Compensation->setText(QCoreApplication::translate("MainWindow", "Brightness Compensation"));
    actionAdd_Luminance_Method->setText(QCoreApplication::translate("MainWindow", "Luminance Method"));
    actionLight_Mode->setText(QCoreApplication::translate("MainWindow", "Light Mode"));
    actionDark_Mode->setText(QCoreApplication::translate("MainWindow", "Dark Mode"));
    actionTutorials_External_Link->setText(QCoreApplication::translate("MainWindow", "Tintaring YouTube"));
    actionAbout_Tintara->setText(QCoreApplication::translate("MainWindow", "About Tintara"));
    actionReloadImage->setText(QCoreApplication::translate("MainWindow", "Image"));
    actionReloadImage->setToolTip(QCoreApplication::translate("MainWindow", "Reload Image"));
    actionReloadProject->setText(QCoreApplication::translate("MainWindow", "Project"));
    actionExport_STL->setText(QCoreApplication::translate("MainWindow", "Export STL"));
    actionLighting_Settings->setText(QCoreApplication::translate("MainWindow", "Lighting Settings"));
    actionColor_Sliders->setText(QCoreApplication::translate("MainWindow", "Color Sliders"));
    actionFilament_Library->setText(QCoreApplication::translate("MainWindow", "Filament Library"));
    actionModel_Geometry->setText(QCoreApplication::translate("MainWindow", "Model Geometry"));
    // The visible caption and the member name differ here, so look the action up by its object
    // name and not by its text.
    actionProjects_Folder->setText(QCoreApplication::translate("MainWindow", "Save Locations"));
    actionImage_Folder->setText(QCoreApplication::translate("MainWindow", "Image Folder"));
    actionSTL_Filder->setText(QCoreApplication::translate("MainWindow", "STL Folder"));
    actionPolymaker_Filament_Packs->setText(QCoreApplication::translate("MainWindow", "Polymaker Filament Packs"));
    actionSTLs_Save_in_Export->setText(QCoreApplication::translate("MainWindow", "STLs Save in Export Directory"));
    actionUndo->setText(QCoreApplication::translate("MainWindow", "Undo"));
    actionUndo->setShortcut(QKeySequence(QCoreApplication::translate("MainWindow", "Ctrl+Z")));
    actionRedo->setText(QCoreApplication::translate("MainWindow", "Redo"));
    actionRedo->setShortcut(QKeySequence(QCoreApplication::translate("MainWindow", "Ctrl+Y")));
    actionQuantize->setText(QCoreApplication::translate("MainWindow", "Quantize Mesh By Layer"));
    actionInvert_Zoom->setText(QCoreApplication::translate("MainWindow", "Invert Zoom"));
    actionSave_Zero_Height_Filaments->setText(
        QCoreApplication::translate("MainWindow", "Save Zero Height Filament Defaults"));

    menuFile->setTitle(QCoreApplication::translate("MainWindow", "File"));
    menuOpen_File->setTitle(QCoreApplication::translate("MainWindow", "Open File"));
    menuReload->setTitle(QCoreApplication::translate("MainWindow", "Reload"));
    menuOptions->setTitle(QCoreApplication::translate("MainWindow", "Options"));
    menuPreferences->setTitle(QCoreApplication::translate("MainWindow", "Preferences"));
    menuHelp->setTitle(QCoreApplication::translate("MainWindow", "Help"));
    // The menu called menuControls in code appears to the user as Windows.
    menuControls->setTitle(QCoreApplication::translate("MainWindow", "Windows"));
    menuFilaments->setTitle(QCoreApplication::translate("MainWindow", "Filaments"));

    // Besides the title bar, Qt uses this title for the dock's tab when docks are stacked and for
    // the text of its toggleViewAction.
    geometryDock->setWindowTitle(QCoreApplication::translate("MainWindow", "Model Geometry"));
    // One translated string serves both the label and its spin box, so the help is the same
    // wherever the pointer rests and needs translating just once. The other named tooltip strings
    // in this function are shared in the same way.
    const QString minDepthTip = QCoreApplication::translate(
        "MainWindow", "The depth of material below the the start of the blending mesh.\n  It cannot be less "
                      "than the Base Layer height.\n  It is best kept to a multiple of the layer height plus "
                      "the Base Layer.");
    label_9->setToolTip(minDepthTip);
    label_9->setText(QCoreApplication::translate("MainWindow", "Min Depth"));
    minDepth->setToolTip(minDepthTip);
    sRGBBox->setToolTip(QCoreApplication::translate(
        "MainWindow", "Toggles between the more restricted \"standard RGB\" (sRBG) color space\n and the broader RGB "
                      "color space.  Some images benefit\n from the use of the sRGB color space."));
    sRGBBox->setText(QCoreApplication::translate("MainWindow", "sRGB"));
    const QString bcTip = QCoreApplication::translate(
        "MainWindow", "Adjustment controls the way luminance is applied to the geometry model.\n  Default is linear, "
                      "while several nonlinear scalings are provided to accentuate\n different parts of the image.  "
                      "For more information see\n \"What the Heck is Brightnes Compensation?\" tutorial on the "
                      "Tintaring Youtube Channel");
    label_11->setToolTip(bcTip);
    label_11->setText(QCoreApplication::translate("MainWindow", "Brightness Comp"));
    brightnessCompensation->setToolTip(bcTip);
    const QString powerTip = QCoreApplication::translate(
        "MainWindow", "Adjusts the exponent of the Brightness Compensation\n curve when using a nonlinear "
                      "selection.\n  The graph to the right illustrates the relative effect of this control.\n");
    label_21->setToolTip(powerTip);
    label_21->setText(QCoreApplication::translate("MainWindow", "Power"));
    BCPowerSlider->setToolTip(powerTip);
    // A fixed start text that mirrors the slider's minimum of 1. It is not computed from the
    // slider.
    BCPowerLabel->setText(QCoreApplication::translate("MainWindow", " 1 "));
    BCIcon->setText(QCoreApplication::translate("MainWindow", "BC\nIcon"));
    StandardLabel->setText(QCoreApplication::translate("MainWindow", "0.0"));
    const QString maxDepthTip = QCoreApplication::translate(
        "MainWindow", "The maximum height the wire frame model.\n  The height of the actual model can be less "
                      "than this value but cannot exceed it.\n depending on the depth type selected; Static "
                      "Depth, Dynamic Depth or Clipped Depth.");
    label_10->setToolTip(maxDepthTip);
    label_10->setText(QCoreApplication::translate("MainWindow", "Max Depth"));
    maxDepth->setToolTip(maxDepthTip);
    flattenButton->setText(QCoreApplication::translate("MainWindow", "Unbias Lighting"));
    redChannelButton->setText(QCoreApplication::translate("MainWindow", "Red"));
    redShiftSpinBox->setToolTip(QCoreApplication::translate(
        "MainWindow", "Add Red to the whole Image.\n Use as little as you can get away with\nGenerally just "
                      "one color shift at a time"));
    lumMixingSlider->setToolTip(QCoreApplication::translate(
        "MainWindow", "Weight of Combination between Standard and MaxChannel Lum\nIn Color Pop Mode, the "
                      "percentage of the mesh\ndevoted to each segment, color and black and white.\nThis "
                      "split can be modified by Brightness Comp"));
    label_14->setText(QCoreApplication::translate("MainWindow", "Actual Depth"));
    // Mirrors the 3.2 that setupUi gives maxDepth, written with two decimals. It is a literal as
    // well, so the two have to be changed together.
    actualMaxDepthLabel->setText(QCoreApplication::translate("MainWindow", "3.20"));
    // The entries carry no user data, so the index is the one key that does not change with the
    // language: 0 is static, 1 clipped, 2 dynamic. Reordering the texts would change what an index
    // means to code that reads it.
    setItems(depthModeBox, {QCoreApplication::translate("MainWindow", "Static Depth"),
                            QCoreApplication::translate("MainWindow", "Clipped Depth"),
                            QCoreApplication::translate("MainWindow", "Dynamic Depth")});
    depthModeBox->setToolTip(QCoreApplication::translate(
        "MainWindow", "Static Depth is fixed with no slider adjustment\n Clipped cuts off the top of the "
                      "model\nDynamic adjust the depth with the top slider"));
    greenChannelButton->setText(QCoreApplication::translate("MainWindow", "Green"));
    greenShiftSpinBox->setToolTip(QCoreApplication::translate(
        "MainWindow", "Add Green to the whole Image.\n Use as little as you can get away with\nGenerally "
                      "just one color shift at a time"));
    colorAwareOptLabel->setText(QCoreApplication::translate("MainWindow", "CA Presets"));
    blueChannelButton->setText(QCoreApplication::translate("MainWindow", "Blue"));
    blueShiftSpinBox->setToolTip(QCoreApplication::translate(
        "MainWindow", "Add Blue to the whole Image.\n Use as little as you can get away with\nGenerally just "
                      "one color shift at a time"));
    toleranceLabel->setText(QCoreApplication::translate("MainWindow", "Tolerance"));
    bwToleranceSlider->setToolTip(QCoreApplication::translate(
        "MainWindow", "How tightly to define Grayscale.\nHigher numbers consider more values to be grayscale"));
    cpToleranceLabel->setText(QCoreApplication::translate("MainWindow", "8"));
    invertPopOrderButton->setToolTip(QCoreApplication::translate(
        "MainWindow", "When inverted, the color is\non the bottom and the\ngrayscale is on the top"));
    invertPopOrderButton->setText(QCoreApplication::translate("MainWindow", "Invert"));
    strictToleranceButton->setText(QCoreApplication::translate("MainWindow", "Strict"));
    const QString formatTip = QCoreApplication::translate(
        "MainWindow", "Selects display mode between Color or Luminance map of the right panel image.\n The "
                      "luminance map is adjusted by several other controls, the color image is not.\n  The "
                      "Luminance selection shows the effect of different settings.\n");
    label_12->setToolTip(formatTip);
    label_12->setText(QCoreApplication::translate("MainWindow", "Image Format"));
    // Index 0 is the colour image and index 1 the luminance map.
    setItems(imageFormat, {QCoreApplication::translate("MainWindow", "Color"),
                           QCoreApplication::translate("MainWindow", "Luminance")});
    imageFormat->setToolTip(formatTip);
    legacyLumBox->setToolTip(QCoreApplication::translate(
        "MainWindow", "Provided for backward compatibilty in loading models\n made with the earliest release of "
                      "the application which reversed\n the luminace values of red and blue.\n  New models "
                      "should not require or use this setting. "));
    legacyLumBox->setText(QCoreApplication::translate("MainWindow", "Legacy"));
    label_13->setText(QCoreApplication::translate("MainWindow", "Luminance"));
    egLabel->setToolTip(QCoreApplication::translate(
        "MainWindow", "Extra layers between Grayscale and Color to allow the base layer to be solid color."));
    egLabel->setText(QCoreApplication::translate("MainWindow", "Extra Gap"));
    extraGapLabel->setText(QCoreApplication::translate("MainWindow", "2"));
    MaxChannelLabel->setText(QCoreApplication::translate("MainWindow", "1.0"));
    const QString spikeTip = QCoreApplication::translate(
        "MainWindow", "A filter that clears unwanted narrow peaks (spikes)\n from the geometry model, if "
                      "present.  Three levels of filtering:\n Fast, Moderate and Aggressive.  Not required for "
                      "all images.\n");
    label_20->setToolTip(spikeTip);
    label_20->setText(QCoreApplication::translate("MainWindow", "Spike Removal"));
    setItems(medianFilterSelection,
             {QCoreApplication::translate("MainWindow", "None"), QCoreApplication::translate("MainWindow", "Fast"),
              QCoreApplication::translate("MainWindow", "Moderate"),
              QCoreApplication::translate("MainWindow", "Aggressive")});
    medianFilterSelection->setToolTip(spikeTip);
    const QString rateTip = QCoreApplication::translate(
        "MainWindow", "Sets the increment unit for Brightness Adjust and Power control: Course (0.1), Medium "
                      "(0.01) and Fine (0.001).");
    label_19->setToolTip(rateTip);
    label_19->setText(QCoreApplication::translate("MainWindow", "Adjust Amount"));
    label_16->setText(QCoreApplication::translate("MainWindow", "Smoothing"));
    smoothingFactor->setText(QCoreApplication::translate("MainWindow", "0"));
    // Index 0 is Coarse, which setupUi selects; by the tooltip above, the three entries stand for
    // steps of 0.1, 0.01 and 0.001.
    setItems(brightAdjustRate,
             {QCoreApplication::translate("MainWindow", "Coarse"), QCoreApplication::translate("MainWindow", "Medium"),
              QCoreApplication::translate("MainWindow", "Fine")});
    brightAdjustRate->setToolTip(rateTip);
    const QString offsetTip = QCoreApplication::translate(
        "MainWindow", "Increase or decrease the exposure of the luminace map.\n  This does not affect the "
                      "source image exposure.");
    label_18->setToolTip(offsetTip);
    label_18->setText(QCoreApplication::translate("MainWindow", "Brightness Adjust"));
    luminanceOffsetSlider->setToolTip(offsetTip);
    brightAdjustLabel->setText(QCoreApplication::translate("MainWindow", "0.00"));

    filamentDock->setWindowTitle(QCoreApplication::translate("MainWindow", "Filament Library"));
    remeshButton->setToolTip(QCoreApplication::translate(
        "MainWindow", "Recomputes the model mesh in the unlikely event\n that control actions are not properly "
                      "relected\n in the displayed geometry model."));
    remeshButton->setText(QCoreApplication::translate("MainWindow", "Remesh"));
    label_15->setToolTip(QCoreApplication::translate(
        "MainWindow", "The minimum Z Step height of your printer as defined by your Z-Screw and Steppers"));
    label_15->setText(QCoreApplication::translate("MainWindow", "Step Height"));
    label_4->setText(QCoreApplication::translate("MainWindow", "Width"));
    fullRangeBox->setText(QCoreApplication::translate("MainWindow", "Full Range"));
    imageEdit->setText(QCoreApplication::translate("MainWindow", "Edit Image"));
    wireframeCheckBox->setToolTip(QCoreApplication::translate("MainWindow", "View the geometry model's wireframe."));
    wireframeCheckBox->setText(QCoreApplication::translate("MainWindow", "Wireframe"));
    LayerLabel->setText(QCoreApplication::translate("MainWindow", "Layer Height"));
    LayerHeight->setAccessibleName(QCoreApplication::translate("MainWindow", "LayerHeight"));
    label_5->setText(QCoreApplication::translate("MainWindow", "Height"));
    acceptTransparent->setText(QCoreApplication::translate("MainWindow", "Transparent"));
    relativeEdit->setText(QCoreApplication::translate("MainWindow", "Alternate Edit"));
    resetView->setToolTip(QCoreApplication::translate(
        "MainWindow", "Used to restore properly scaled left pane image after a zoom or tilt operation."));
    resetView->setText(QCoreApplication::translate("MainWindow", "Reset View"));
    LayerLabel_6->setText(QCoreApplication::translate("MainWindow", "Base Layer"));
    BaseLayerHeight->setAccessibleName(QCoreApplication::translate("MainWindow", "LayerHeight"));
    label_7->setText(QCoreApplication::translate("MainWindow", "Border Width"));
    borderlessCheck->setText(QCoreApplication::translate("MainWindow", "Border"));
    describeButton->setToolTip(QCoreApplication::translate(
        "MainWindow", "Opens a description of the current filament swaps needed in the slicer.\n  Note: The "
                      "information is also created in describe.txt file when a project is saved."));
    describeButton->setText(QCoreApplication::translate("MainWindow", "Describe"));
    label_6->setText(QCoreApplication::translate("MainWindow", "Detail Size"));
    label_8->setText(QCoreApplication::translate("MainWindow", "Border Depth"));
    negativePushButton->setToolTip(QCoreApplication::translate(
        "MainWindow", "Reverses the heights in the luminance map of an image\n - dark (low) to light "
                      "(high), light (high) to dark (low)."));
    negativePushButton->setText(QCoreApplication::translate("MainWindow", "Negative"));

    const QString ledTip = QCoreApplication::translate("MainWindow", "Illumination light temperature when Back Lit.");
    LEDTypeLabel->setToolTip(ledTip);
    LEDTypeLabel->setText(
        QCoreApplication::translate("MainWindow", "<html><head/><body><p><span style=\" font-size:12pt;\">LED Light "
                                                  "Type</span></p></body></html>"));
    // Nine texts for the nine entries made in setupUi. Three white temperatures come first, at
    // indexes 0 to 2, followed by six plain colours at 3 to 8.
    setItems(LightTemperature,
             {QCoreApplication::translate("MainWindow", "Warm White 2700K"),
              QCoreApplication::translate("MainWindow", "Natural White 4000K"),
              QCoreApplication::translate("MainWindow", "Cold White 6500K"),
              QCoreApplication::translate("MainWindow", "Red"), QCoreApplication::translate("MainWindow", "Green"),
              QCoreApplication::translate("MainWindow", "Blue"), QCoreApplication::translate("MainWindow", "Yellow"),
              QCoreApplication::translate("MainWindow", "Cyan"), QCoreApplication::translate("MainWindow", "Magenta")});
    LightTemperature->setToolTip(ledTip);
    lightingButton->setToolTip(
        QCoreApplication::translate("MainWindow", "Select for filament painting (print lit from the front)."));
    lightingButton->setText(QCoreApplication::translate("MainWindow", "Front Lit"));
    const QString intensityTip = QCoreApplication::translate("MainWindow", "Strength of illumination when Back Lit.");
    LightIntensityLabel->setToolTip(intensityTip);
    // No text format is set for this label, so it relies on QLabel recognising the markup by
    // itself. The 12 point size in the markup overrides the 10 points of the label's own font.
    LightIntensityLabel->setText(QCoreApplication::translate(
        "MainWindow", "<html><head/><body><p align=\"center\"><span style=\" font-size:12pt; "
                      "font-weight:700;\">Light Intensity</span></p></body></html>"));
    LightIntensity->setToolTip(intensityTip);
    IntensityValue->setText(QCoreApplication::translate("MainWindow", "1.2"));
    backLitButton->setToolTip(QCoreApplication::translate(
        "MainWindow", "Select to veiw as a colored lithophane or a mixed mode filament painting."));
    backLitButton->setText(QCoreApplication::translate("MainWindow", "Back Lit"));
    label_23->setText(QCoreApplication::translate(
        "MainWindow", "<html><head/><body><p align=\"center\"><span style=\" font-size:12pt;\">Blending "
                      "Type</span></p></body></html>"));
    setItems(modelTypeComboBox, {QCoreApplication::translate("MainWindow", "Lithophane"),
                                 QCoreApplication::translate("MainWindow", "Filament Painting")});
    slicerViewButton->setToolTip(QCoreApplication::translate(
        "MainWindow", "Select to show the print as it appears in a properly configured slicer view.\n  "
                      "Select Front or Back Lit button to restore to blended view."));
    slicerViewButton->setText(QCoreApplication::translate("MainWindow", "Slicer View"));
    label->setText(QCoreApplication::translate("MainWindow", "Transmission Distance mm"));
    reorderButton->setText(QCoreApplication::translate("MainWindow", "Reorder Sliders"));
    label_3->setText(QCoreApplication::translate("MainWindow", "Depth mm"));
    reverseSliders->setText(QCoreApplication::translate("MainWindow", "Invert Sliders"));
    label_2->setText(QCoreApplication::translate("MainWindow", "Layer #"));
    // Looks the tab up through its page, so the caption stays right if tabs are moved or inserted.
    // Should the page have been removed, indexOf returns -1 and setTabText does nothing.
    filamentTypeTabs->setTabText(filamentTypeTabs->indexOf(pla), QCoreApplication::translate("MainWindow", "PLA"));
    filamentTypeTabs->setTabText(filamentTypeTabs->indexOf(plaplus), QCoreApplication::translate("MainWindow", "PLA+"));
    const QString filterTip = QCoreApplication::translate(
        "MainWindow", "Alt+f\nFilter filaments by specific text string, such as color name, or brand");
    filterLabel->setToolTip(filterTip);
    // The ampersand marks F as the mnemonic that leads to filterEdit through the buddy set in
    // setupUi. A translation needs an ampersand of its own to keep a shortcut, and the tooltip
    // above, which names Alt+f, has to agree with it.
    filterLabel->setText(QCoreApplication::translate("MainWindow", "&Filter"));
    filterEdit->setToolTip(filterTip);
    clearFilterButton->setToolTip(QCoreApplication::translate("MainWindow", "Clear Filter"));
    clearFilterButton->setText(QCoreApplication::translate("MainWindow", "X"));
    newFilamentButton->setText(QCoreApplication::translate("MainWindow", "New Filament"));
    saveFilamentButton->setText(QCoreApplication::translate("MainWindow", "Save Library"));
    // The order gives the sort index: 0 is brand, 3 is transmission distance and 7 is gray. A new
    // sort key needs both a text here and a higher count in the makeCombo call.
    setItems(sortingComboBox,
             {QCoreApplication::translate("MainWindow", "Brand"), QCoreApplication::translate("MainWindow", "Color"),
              QCoreApplication::translate("MainWindow", "Color Name"),
              QCoreApplication::translate("MainWindow", "Transmission Distance"),
              QCoreApplication::translate("MainWindow", "Red"), QCoreApplication::translate("MainWindow", "Green"),
              QCoreApplication::translate("MainWindow", "Blue"), QCoreApplication::translate("MainWindow", "Gray")});
}
