// The main window's form: actions and menus, controls with their ranges and
// starting states, tool tips, and binding of on_<object>_<signal> slots.

#include "mainwindow/MainWindowForm.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// A window with a few slots named after form objects, bound by name.
class BoundWindow : public QMainWindow
{
    Q_OBJECT
public:
    // Slots append here in the order they run, so comparing the whole list checks order and
    // repeats as well as presence.
    QStringList calls;
public slots:
    void on_actionSTL_triggered() { calls << "STL"; }
    // The object name itself holds an underscore. Binding compares the slot name with the full
    // names of child objects, so this one belongs to actionClose_2 and not to actionClose.
    void on_actionClose_2_triggered() { calls << "Close"; }
    // The index is recorded as well, so each change of the current entry leaves its own mark, such
    // as "lum 1".
    void on_lumMethod_currentIndexChanged(int index) { calls << QStringLiteral("lum %1").arg(index); }
    void on_describeButton_released() { calls << "describe"; }
    // Matches nothing in the form: a push button has no stateChanged.
    void on_negativePushButton_stateChanged(int) { calls << "negative"; }
};

// Lists one level of a menu in display order. A submenu shows up as the text of its own menu
// action, so its title compares like a plain entry, and a separator becomes "-". Texts come back
// raw, so an ampersand in a title would show in the result.
QStringList actionTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the rows for
// the test of the same name. Every test builds its own window and form, so changes made in one
// cannot leak into another.
class TestMainWindowForm : public QObject
{
    Q_OBJECT

private slots:
    void windowSettings();
    void actions_data();
    void actions();
    void menus();
    void controls();
    void spinBoxCorrection();
    void toolTips_data();
    void toolTips();
    void bindingByName();
    void filterMnemonic();
};

void TestMainWindowForm::windowSettings()
{
    QMainWindow window;
    Ui_MainWindow ui;
    ui.setupUi(&window);
    QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window.size(), QSize(1907, 1080));
    QCOMPARE(window.minimumSize(), QSize(1280, 720));
    QVERIFY(window.acceptDrops());
    QCOMPARE(window.windowTitle(), QStringLiteral("Tintara"));
    QVERIFY(!(window.dockOptions() & QMainWindow::ForceTabbedDocks));
    QVERIFY(window.dockOptions() & QMainWindow::GroupedDragging);
    // A dock reports its area only once it has been added to the window, so this also proves that
    // setupUi docked both widgets.
    QCOMPARE(window.dockWidgetArea(ui.geometryDock), Qt::BottomDockWidgetArea);
    QCOMPARE(window.dockWidgetArea(ui.filamentDock), Qt::LeftDockWidgetArea);
    QCOMPARE(ui.geometryDock->windowTitle(), QStringLiteral("Model Geometry"));
    QCOMPARE(ui.filamentDock->windowTitle(), QStringLiteral("Filament Library"));
    QVERIFY(ui.filamentDock->features() & QDockWidget::DockWidgetVerticalTitleBar);
    // This is an exact match of the flags: allowing a side area as well would fail here.
    QCOMPARE(ui.geometryDock->allowedAreas(), Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea);
    QCOMPARE(ui.geometryDock->font().pointSize(), 10);
    QVERIFY(ui.geometryDock->font().bold());

    // A name given before setupUi must survive it. The first window had none and received
    // "MainWindow".
    QMainWindow named;
    named.setObjectName("Keep");
    Ui_MainWindow second;
    second.setupUi(&named);
    QCOMPARE(named.objectName(), QStringLiteral("Keep"));

    // Every member is an object of the window with its own name.
    int namedObjects = 0;
    // The search is recursive and also meets children that Qt creates inside its own widgets, some
    // of them named, so the total is checked as a lower bound. Spacers are layout items rather
    // than QObjects and cannot appear in it: 190 - 4 = 186.
    for (QObject *object : window.findChildren<QObject *>())
        namedObjects += object->objectName().isEmpty() ? 0 : 1;
    QVERIFY(namedObjects >= 186); // 190 members, four of them spacers without names
    QCOMPARE(window.findChild<QWidget *>("BaseImage"), ui.BaseImage);
    // The object name is spelled differently from the visible text. Lookups and slot binding go by
    // the object name, so changing it makes findChild return null here.
    QCOMPARE(window.findChild<QAction *>("actionSTL_Filder")->text(), QStringLiteral("STL Folder"));
}

void TestMainWindowForm::actions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shortcut");
    // An empty state means enabled and not checkable. "disabled" is also not checkable, while
    // "checked" and "unchecked" both imply a checkable, enabled action.
    QTest::addColumn<QString>("state"); // "", "disabled", "checked", "unchecked"
    const QList<QStringList> rows = {
        {"actionSave", "Save Project", "", "disabled"},
        {"actionClose", "Close All", "", "disabled"},
        {"actionQuit", "Quit", "", ""},
        {"actionSave_Project_As", "Save Project As", "Ctrl+Shift+S", ""},
        {"actionSave_STL_With_Project", "Save STL With Project", "", "unchecked"},
        {"actionSave_Defaults", "Save Defaults", "", ""},
        {"actionExport_3mf_Model", "Export 3mf Model", "", "disabled"},
        {"actionProject", "Project", "Ctrl+O", ""},
        {"actionMove_Images_To_Project_Directory", "Move Images To Project Directory", "", "checked"},
        {"actionAdd_Model_Size_to_Filename", "STL Name Options", "", ""},
        {"actionAdd_Front_Back", "Front/Back", "", "checked"},
        {"actionAdd_Brightness_Compensation", "Brightness Compensation", "", "unchecked"},
        {"actionTutorials_External_Link", "Tintaring YouTube", "", ""},
        {"actionReloadImage", "Image", "", ""},
        {"actionModel_Geometry", "Model Geometry", "", "checked"},
        {"actionProjects_Folder", "Save Locations", "", ""},
        {"actionSTLs_Save_in_Export", "STLs Save in Export Directory", "", "unchecked"},
        {"actionUndo", "Undo", "Ctrl+Z", ""},
        {"actionRedo", "Redo", "Ctrl+Y", ""},
        {"actionQuantize", "Quantize Mesh By Layer", "", "unchecked"},
        {"actionSave_Zero_Height_Filaments", "Save Zero Height Filament Defaults", "", "unchecked"},
    };
    // The object name doubles as the row's tag, so a failure report names the action. Each row
    // needs all four strings, because they are read by position.
    for (const QStringList &row : rows)
        QTest::newRow(qPrintable(row[0])) << row[0] << row[1] << row[2] << row[3];
}

void TestMainWindowForm::actions()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, shortcut);
    QFETCH(QString, state);
    QMainWindow window;
    Ui_MainWindow ui;
    ui.setupUi(&window);
    auto *action = window.findChild<QAction *>(name);
    // QVERIFY leaves the test on failure, which keeps the lines below from using a null pointer.
    QVERIFY(action);
    QCOMPARE(action->parent(), &window);
    QCOMPARE(action->text(), text);
    // An empty string gives an empty key sequence, so rows without a shortcut assert that the
    // action has none.
    QCOMPARE(action->shortcut(), QKeySequence(shortcut));
    // One state string drives three checks. For "unchecked" they expect enabled true, checkable
    // true and checked false; for "disabled" they expect false, false and false.
    QCOMPARE(action->isEnabled(), state != "disabled");
    QCOMPARE(action->isCheckable(), state == "checked" || state == "unchecked");
    QCOMPARE(action->isChecked(), state == "checked");
    // Only direct children of the window count, so actions owned by menus or docks do not help to
    // reach 43.
    QCOMPARE(window.findChildren<QAction *>(QString(), Qt::FindDirectChildrenOnly).size() >= 43, true);
}

void TestMainWindowForm::menus()
{
    QMainWindow window;
    Ui_MainWindow ui;
    ui.setupUi(&window);
    QStringList bar;
    for (QAction *action : ui.menubar->actions())
        bar << action->text();
    QCOMPARE(bar, (QStringList{"File", "Options", "Preferences", "Windows", "Filaments", "Help"}));
    QCOMPARE(actionTexts(ui.menuFile), (QStringList{"Open File", "Reload", "Save Project", "Save Project As",
                                                    "Export STL", "-", "Close", "Quit", "Undo", "Redo"}));
    // Only texts are compared. "Project" and "Image" also appear under Reload, in the opposite
    // order, and a matching text does not mean the same action.
    QCOMPARE(actionTexts(ui.menuOpen_File), (QStringList{"Project", "Image", "STL", "All"}));
    QCOMPARE(actionTexts(ui.menuReload), (QStringList{"Image", "Project"}));
    QCOMPARE(actionTexts(ui.menuOptions),
             (QStringList{"Save Defaults", "Save Zero Height Filament Defaults", "Move Images To Project Directory",
                          "-", "STLs Save in Export Directory", "STL Name Options", "Front/Back",
                          "Model size XXXxYYYmm", "Brightness Compensation", "Luminance Method",
                          "Quantize Mesh By Layer", "Invert Zoom"}));
    QCOMPARE(actionTexts(ui.menuPreferences), (QStringList{"Light Mode", "Dark Mode"}));
    QCOMPARE(actionTexts(ui.menuControls), QStringList{"-"});
    QVERIFY(ui.menuFilaments->actions().isEmpty());
    QCOMPARE(actionTexts(ui.menuHelp), QStringList{"About Tintara"});
    // The "Close" entry found in the File menu above is therefore a different action from
    // actionClose, whose text is "Close All".
    QVERIFY(!ui.menuFile->actions().contains(ui.actionClose)); // "Close All" is not in the form's menus
}

void TestMainWindowForm::controls()
{
    QMainWindow window;
    Ui_MainWindow ui;
    ui.setupUi(&window);
    QCOMPARE(ui.minLayerChange->decimals(), 3);
    QCOMPARE(ui.LayerHeight->decimals(), 2);
    QVERIFY(!ui.LayerHeight->isEnabled());
    QVERIFY(!ui.BaseLayerHeight->isEnabled());
    QVERIFY(!ui.lumMixingSlider->isEnabled());
    QCOMPARE(ui.LayerHeight->accessibleName(), QStringLiteral("LayerHeight"));
    QCOMPARE(ui.BaseLayerHeight->accessibleName(), QStringLiteral("LayerHeight"));
    QCOMPARE(ui.maxDepth->value(), 3.2);
    QCOMPARE(ui.detailSize->value(), 0.3);
    // stepBy works from code even though the box is disabled for the user. The result fixes the
    // starting value and the step together: their sum must be 0.36.
    ui.BaseLayerHeight->stepBy(1);
    QCOMPARE(ui.BaseLayerHeight->value(), 0.36);
    ui.borderWidth->stepBy(1);
    // The value is rounded to the box's decimals, so reaching 3.25 also needs at least two of
    // them.
    QCOMPARE(ui.borderWidth->value(), 3.25);

    // Index and text are checked together, which pins the order of the entries: this one must stay
    // second.
    QCOMPARE(ui.modelTypeComboBox->currentIndex(), 1);
    QCOMPARE(ui.modelTypeComboBox->currentText(), QStringLiteral("Filament Painting"));
    QCOMPARE(ui.LightTemperature->currentText(), QStringLiteral("Natural White 4000K"));
    QCOMPARE(ui.LightTemperature->count(), 9);
    QCOMPARE(ui.brightAdjustRate->currentText(), QStringLiteral("Coarse"));
    QCOMPARE(ui.sortingComboBox->itemText(3), QStringLiteral("Transmission Distance"));
    QCOMPARE(ui.depthModeBox->itemText(2), QStringLiteral("Dynamic Depth"));
    QCOMPARE(ui.filamentTypeTabs->tabText(0), QStringLiteral("PLA"));
    QCOMPARE(ui.filamentTypeTabs->tabText(1), QStringLiteral("PLA+"));
    // The form leaves both lists empty. bindingByName relies on this for lumMethod, where the
    // first items added move the index from -1 to 0.
    QVERIFY(ui.lumMethod->count() == 0 && ui.brightnessCompensation->count() == 0);

    // The two settings are independent: one flips how the slider is drawn, the other flips its
    // response to keys and wheel.
    QVERIFY(ui.luminanceOffsetSlider->invertedAppearance());
    QVERIFY(ui.luminanceOffsetSlider->invertedControls());
    QCOMPARE(ui.luminanceOffsetSlider->minimum(), -100);
    QCOMPARE(ui.LightIntensity->value(), 20);
    QCOMPARE(ui.bwToleranceSlider->value(), 8);
    // Equal minimum and maximum widths fix the slider at 100 pixels whatever the layout offers.
    QCOMPARE(ui.bwToleranceSlider->minimumWidth(), 100);
    QCOMPARE(ui.bwToleranceSlider->maximumWidth(), 100);
    QVERIFY(ui.sRGBBox->isCheckable() && ui.sRGBBox->isChecked());
    QVERIFY(ui.relativeEdit->isChecked());
    QVERIFY(ui.borderlessCheck->isCheckable() && !ui.borderlessCheck->isChecked());
    QCOMPARE(ui.borderlessCheck->text(), QStringLiteral("Border"));
    QCOMPARE(ui.LEDTypeLabel->textFormat(), Qt::MarkdownText);
    QCOMPARE(ui.lightingButton->styleSheet(), QStringLiteral("font: 700 10pt \"Calibri\";"));

    int row, column, rowSpan, columnSpan;
    // The widget has to sit directly in this layout: indexOf gives -1 otherwise, and
    // getItemPosition fills the four integers only for a valid index.
    ui.gridLayout_4->getItemPosition(ui.gridLayout_4->indexOf(ui.lumMixingSlider), &row, &column, &rowSpan, &columnSpan);
    // The slider starts at row 1, column 5, and covers rows 1 to 3 in a single column.
    QCOMPARE(QList<int>({row, column, rowSpan, columnSpan}), QList<int>({1, 5, 3, 1}));
    ui.gridLayout_3->getItemPosition(ui.gridLayout_3->indexOf(ui.filamentTypeTabs), &row, &column, &rowSpan,
                                     &columnSpan);
    // Only the starting cell matters here; the spans are left out of the comparison.
    QCOMPARE(QList<int>({row, column}), QList<int>({6, 0}));

}

void TestMainWindowForm::spinBoxCorrection()
{
    QMainWindow window;
    Ui_MainWindow ui;
    ui.setupUi(&window);
    // Correction to the previous value is Qt's default, so the two depth boxes need their mode set
    // explicitly, while borderDepth keeps the default.
    QCOMPARE(ui.minDepth->correctionMode(), QAbstractSpinBox::CorrectToNearestValue);
    QCOMPARE(ui.maxDepth->correctionMode(), QAbstractSpinBox::CorrectToNearestValue);
    QCOMPARE(ui.borderDepth->correctionMode(), QAbstractSpinBox::CorrectToPreviousValue);
    window.show();
    // Typing depends on keyboard focus, which needs a visible window. The wait ends as soon as the
    // window is exposed; 30 seconds is just the limit.
    QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
    // Below the minimum: max depth corrects to its bound, detail size goes
    // back to its previous value.
    auto typeInto = [](QDoubleSpinBox *spin, const char *text) {
        spin->setFocus();
        // With everything selected, the first key replaces the old number instead of being
        // inserted into it.
        spin->selectAll();
        QTest::keyClicks(spin, text);
        // Return ends the edit. Until then a number below the minimum is accepted as unfinished
        // input and is not corrected.
        QTest::keyClick(spin, Qt::Key_Return);
    };
    // Starting from 3.2, the typed 0.1 lies under the minimum and is moved to the nearest allowed
    // value, 0.5.
    typeInto(ui.maxDepth, "0.1");
    QCOMPARE(ui.maxDepth->value(), 0.5);
    // The same kind of entry restores the earlier 0.3 here, instead of moving to the box's
    // minimum.
    typeInto(ui.detailSize, "0.01");
    QCOMPARE(ui.detailSize->value(), 0.3);
}

void TestMainWindowForm::toolTips_data()
{
    // One row can name several widgets, typically a label and its field, which must carry the same
    // tip.
    QTest::addColumn<QStringList>("objects");
    QTest::addColumn<QString>("tip");
    // Tips are compared character by character, so line breaks, doubled spaces, trailing blanks
    // and spelling must match the form exactly.
    QTest::newRow("min depth") << QStringList{"label_9", "minDepth"}
                               << "The depth of material below the the start of the blending mesh.\n  It cannot be less "
                                  "than the Base Layer height.\n  It is best kept to a multiple of the layer height plus "
                                  "the Base Layer.";
    QTest::newRow("legacy") << QStringList{"legacyLumBox"}
                            << "Provided for backward compatibilty in loading models\n made with the earliest release "
                               "of the application which reversed\n the luminace values of red and blue.\n  New models "
                               "should not require or use this setting. ";
    QTest::newRow("light intensity") << QStringList{"LightIntensityLabel", "LightIntensity"}
                                     << "Strength of illumination when Back Lit.";
    QTest::newRow("filter") << QStringList{"filterLabel", "filterEdit"}
                            << "Alt+f\nFilter filaments by specific text string, such as color name, or brand";
    QTest::newRow("depth mode") << QStringList{"depthModeBox"}
                                << "Static Depth is fixed with no slider adjustment\n Clipped cuts off the top of the "
                                   "model\nDynamic adjust the depth with the top slider";
    // An empty tip asserts that none of these widgets has a tool tip.
    QTest::newRow("no tip") << QStringList{"label_14", "borderWidth", "sortingComboBox"} << "";
}

void TestMainWindowForm::toolTips()
{
    QFETCH(QStringList, objects);
    QFETCH(QString, tip);
    QMainWindow window;
    Ui_MainWindow ui;
    ui.setupUi(&window);
    for (const QString &name : objects) {
        auto *widget = window.findChild<QWidget *>(name);
        // The message names the missing widget, since one row covers several, and the test stops
        // before the null pointer is used.
        QVERIFY2(widget, qPrintable(name));
        QCOMPARE(widget->toolTip(), tip);
    }
}

void TestMainWindowForm::bindingByName()
{
    BoundWindow window;
    Ui_MainWindow ui;
    ui.setupUi(&window);
    // setupUi connects nothing: the window binds once its own widgets exist.
    ui.actionSTL->trigger();
    QVERIFY(window.calls.isEmpty());

    // This has to come after setupUi, because it matches slots against child objects that already
    // exist and have their names. A second call would connect the slots again and record every
    // event twice.
    QMetaObject::connectSlotsByName(&window);
    ui.actionSTL->trigger();
    // This name and the next both begin with "actionSTL", yet neither may reach
    // on_actionSTL_triggered: the full object name has to match.
    ui.actionSTL_Filder->trigger();
    ui.actionSTLs_Save_in_Export->trigger();
    ui.actionClose->trigger(); // disabled "Close All": not bound
    ui.actionClose_2->trigger();
    // Filling the empty box selects its first entry, which already emits a change and records "lum
    // 0". The explicit selection below then adds "lum 1".
    ui.lumMethod->addItems({"a", "b"});
    ui.lumMethod->setCurrentIndex(1);
    // click() runs a whole press and release, so a slot bound to released fires too.
    ui.describeButton->click();
    ui.negativePushButton->click();
    // Eight triggers, selections and clicks after binding, plus the filling of the box, leave just
    // five entries; "Close" comes from actionClose_2.
    QCOMPARE(window.calls, (QStringList{"STL", "Close", "lum 0", "lum 1", "describe"}));
}

void TestMainWindowForm::filterMnemonic()
{
    QMainWindow window;
    Ui_MainWindow ui;
    ui.setupUi(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
    // Mnemonics are handled for the active window, so being visible is not enough.
    QApplication::setActiveWindow(&window);
    // The label's mnemonic passes focus to its buddy; without one, Alt+F would have nowhere to go.
    QCOMPARE(ui.filterLabel->buddy(), ui.filterEdit);
    // The key goes to the window rather than to the field, so focus can arrive only through the
    // mnemonic. The menu bar title is plain "File", without an ampersand, and so does not compete
    // for Alt+F.
    QTest::keyClick(&window, Qt::Key_F, Qt::AltModifier);
    // Focus may change only after further events are handled, so this retries for a while instead
    // of checking once.
    QTRY_COMPARE(QApplication::focusWidget(), ui.filterEdit);
}

// Creates the application object that widgets need before any test runs. The moc output is
// included below it because the Q_OBJECT classes are defined in this source file and not in a
// header.
QTEST_MAIN(TestMainWindowForm)
#include "tst_mainwindowform.moc"
