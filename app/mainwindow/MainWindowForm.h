/*
 * Gives window code typed access to its widgets through a plain struct-like class of raw pointers,
 * with two methods that fill in the form and a static font helper. No pointer has an initializer,
 * so none may be read until setupUi has run on the same object. Control then passes to the window,
 * which connects signals and reads or sets values through these members. The class has no
 * destructor, so destroying the form object deletes no widget; their lifetime follows Qt's
 * parent-child ownership.
 */
#pragma once

#include <QtCore/QCoreApplication>
#include <QtGui/QAction>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QSlider>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

// The main window's static form: every action, menu, dock and control the
// window starts with, reached by member names equal to the object names (the
// window's slots named on_<object>_<signal> bind to them by name). setupUi
// builds and places them and connects nothing; retranslateUi gives the texts,
// tool tips and shortcuts in the "MainWindow" translation context.
class Ui_MainWindow
{
public:
    // Actions.
    QAction *actionSave;
    QAction *actionClose;
    QAction *actionQuit;
    QAction *actionOpen_Project;
    QAction *actionSave_Project_As;
    QAction *actionSave_STL_With_Project;
    QAction *actionSave_Defaults;
    QAction *actionRestore_Defaults;
    QAction *actionExport_3mf_Model;
    QAction *actionOpen_Image;
    // A separate object from actionQuit: a slot named on_actionQuit_triggered binds to that action
    // alone, so this one needs its own slot or an explicit connection. The same holds for
    // actionClose and actionClose_2.
    QAction *actionQuit_2;
    QAction *actionProject;
    QAction *actionImage;
    QAction *actionSTL;
    QAction *actionMove_Images_To_Project_Directory;
    QAction *actionAll;
    QAction *actionClose_2;
    QAction *actionAdd_Model_Size_to_Filename;
    QAction *actionAdd_Front_Back;
    QAction *actionAdd_Model_size_XXXxYYYmm;
    QAction *actionAdd_Brightness_Compensation;
    QAction *actionAdd_Luminance_Method;
    QAction *actionLight_Mode;
    QAction *actionDark_Mode;
    QAction *actionTutorials_External_Link;
    QAction *actionAbout_Tintara;
    QAction *actionReloadImage;
    QAction *actionReloadProject;
    QAction *actionExport_STL;
    QAction *actionLighting_Settings;
    QAction *actionColor_Sliders;
    QAction *actionFilament_Library;
    QAction *actionModel_Geometry;
    QAction *actionProjects_Folder;
    QAction *actionImage_Folder;
    // The spelling is part of the binding: by name, only on_actionSTL_Filder_triggered matches.
    // Change member, object name and slot together, because a mismatch still compiles and merely
    // leaves the action unconnected at run time.
    QAction *actionSTL_Filder;
    QAction *actionPolymaker_Filament_Packs;
    QAction *actionSTLs_Save_in_Export;
    QAction *actionUndo;
    QAction *actionRedo;
    QAction *actionQuantize;
    QAction *actionInvert_Zoom;
    QAction *actionSave_Zero_Height_Filaments;

    // Central area, menus and status bar.
    QWidget *centralwidget;
    QGridLayout *gridLayout_2;
    QGridLayout *gridLayout;
    // Typed as a plain QWidget, as is BaseImage, so code going through the form sees only the
    // QWidget interface; anything more specific needs a cast or a child widget.
    QWidget *GLWidget;
    QWidget *BaseImage;
    QMenuBar *menubar;
    QMenu *menuFile;
    QMenu *menuOpen_File;
    QMenu *menuReload;
    QMenu *menuOptions;
    QMenu *menuPreferences;
    QMenu *menuHelp;
    QMenu *menuControls;
    QMenu *menuFilaments;
    QStatusBar *statusbar;

    // Bottom dock "Model Geometry".
    QDockWidget *geometryDock;
    QWidget *geometryDockContents;
    QGridLayout *gridLayout_10;
    QGridLayout *gridLayout_4;
    QLabel *label_9;
    // A QDoubleSpinBox rounds what it is given to its decimals setting: with two decimals, setting
    // 0.126 stores 0.13, so a value read back can differ from the one set.
    QDoubleSpinBox *minDepth;
    QPushButton *sRGBBox;
    QLabel *label_11;
    QHBoxLayout *BCLayout;
    QVBoxLayout *verticalLayout_3;
    // Adding the first item to an empty combo box moves its index from -1 to 0 and emits
    // currentIndexChanged, so filling it after connecting a slot runs that slot.
    QComboBox *brightnessCompensation;
    QHBoxLayout *horizontalLayout_4;
    QLabel *label_21;
    QSlider *BCPowerSlider;
    QLabel *BCPowerLabel;
    QLabel *BCIcon;
    QLabel *StandardLabel;
    QLabel *label_10;
    QDoubleSpinBox *maxDepth;
    QPushButton *flattenButton;
    QHBoxLayout *horizontalLayout_8;
    QPushButton *redChannelButton;
    // setValue from code emits valueChanged just as a user's edit does, but only on a real change:
    // going from 5 to 5 emits nothing.
    QSpinBox *redShiftSpinBox;
    // A spacer is a layout item, not a QObject: it has no object name, findChild can't reach it,
    // and it can't be hidden like a widget.
    QSpacerItem *horizontalSpacer_2;
    QSlider *lumMixingSlider;
    QLabel *label_14;
    QLabel *actualMaxDepthLabel;
    QComboBox *depthModeBox;
    QHBoxLayout *horizontalLayout_9;
    QPushButton *greenChannelButton;
    QSpinBox *greenShiftSpinBox;
    QSpacerItem *horizontalSpacer_3;
    QLabel *colorAwareOptLabel;
    QComboBox *colorAwareOptionsBox;
    QHBoxLayout *horizontalLayout_10;
    QPushButton *blueChannelButton;
    QSpinBox *blueShiftSpinBox;
    QSpacerItem *horizontalSpacer_4;
    QWidget *colorPopWidget;
    QHBoxLayout *horizontalLayout_6;
    QHBoxLayout *colorPopLayout;
    QLabel *toleranceLabel;
    QSlider *bwToleranceSlider;
    QLabel *cpToleranceLabel;
    QPushButton *invertPopOrderButton;
    QPushButton *strictToleranceButton;
    QLabel *label_12;
    QComboBox *imageFormat;
    QPushButton *legacyLumBox;
    QLabel *label_13;
    QHBoxLayout *horizontalLayout_7;
    QComboBox *lumMethod;
    QLabel *egLabel;
    // A QSpinBox despite the name, so slider signals such as sliderReleased don't exist here.
    QSpinBox *extraGapSlider;
    QLabel *extraGapLabel;
    QSpacerItem *horizontalSpacer;
    QLabel *MaxChannelLabel;
    QLabel *label_20;
    QComboBox *medianFilterSelection;
    QLabel *label_19;
    QLabel *label_16;
    QSlider *smoothingSlider;
    QLabel *smoothingFactor;
    QComboBox *brightAdjustRate;
    QLabel *label_18;
    QSlider *luminanceOffsetSlider;
    QLabel *brightAdjustLabel;
    QHBoxLayout *horizontalLayout;

    // Left dock "Filament Library".
    QDockWidget *filamentDock;
    QWidget *dockWidgetContents_2;
    QGridLayout *gridLayout_3;
    QGridLayout *gridLayout_6;
    QPushButton *remeshButton;
    QLabel *label_15;
    QDoubleSpinBox *minLayerChange;
    QLabel *label_4;
    QDoubleSpinBox *widthInMM;
    QPushButton *fullRangeBox;
    QPushButton *imageEdit;
    QCheckBox *wireframeCheckBox;
    QLabel *LayerLabel;
    QDoubleSpinBox *LayerHeight;
    QLabel *label_5;
    QDoubleSpinBox *heightInMM;
    QPushButton *acceptTransparent;
    QPushButton *relativeEdit;
    QPushButton *resetView;
    QLabel *LayerLabel_6;
    QDoubleSpinBox *BaseLayerHeight;
    QLabel *label_7;
    QDoubleSpinBox *borderWidth;
    // A QPushButton, not a check box: it has toggled but no stateChanged, and isChecked can be
    // true only if the button is checkable.
    QPushButton *borderlessCheck;
    QPushButton *describeButton;
    QLabel *label_6;
    QDoubleSpinBox *detailSize;
    QLabel *label_8;
    QDoubleSpinBox *borderDepth;
    QPushButton *negativePushButton;
    QGridLayout *lightingLayout_3;
    QLabel *LEDTypeLabel;
    QComboBox *LightTemperature;
    QPushButton *lightingButton;
    QLabel *LightIntensityLabel;
    QHBoxLayout *horizontalLayout_2;
    QSlider *LightIntensity;
    QLabel *IntensityValue;
    QPushButton *backLitButton;
    QLabel *label_23;
    QComboBox *modelTypeComboBox;
    QPushButton *slicerViewButton;
    QLabel *label;
    QPushButton *reorderButton;
    QLabel *label_3;
    QPushButton *reverseSliders;
    QLabel *label_2;
    // Comparing currentWidget() with pla or plaplus identifies the open page even if the tabs are
    // reordered, which a tab index doesn't.
    QTabWidget *filamentTypeTabs;
    QWidget *pla;
    QGridLayout *gridLayout_5;
    QScrollArea *scrollArea;
    QWidget *scrollAreaWidgetContents;
    QWidget *plaplus;
    QGridLayout *gridLayout_7;
    QScrollArea *scrollArea_2;
    QWidget *scrollAreaWidgetContents_2;
    QGridLayout *gridLayout_8;
    QLabel *filterLabel;
    QHBoxLayout *horizontalLayout_5;
    // setText and clear emit textChanged but not textEdited, which reports typing only.
    QLineEdit *filterEdit;
    QToolButton *clearFilterButton;
    QPushButton *newFilamentButton;
    QPushButton *saveFilamentButton;
    QComboBox *sortingComboBox;

    // Call once, before anything else uses the members; a second call would overwrite the pointers
    // to the first set of controls. Binding slots by name has to come after it, since the lookup
    // needs the named objects to exist.
    void setupUi(QMainWindow *MainWindow);
    // Needs the pointers setupUi fills in. It can run again after a language change, but any text
    // it covers that was altered at run time then returns to the form's wording.
    void retranslateUi(QMainWindow *MainWindow);

    // The form's font: the family start-up chose for the application (the
    // form was drawn with one that need not be installed), 10 pt bold.
    static QFont formFont();
};

namespace Ui {
// Adds nothing to its base; the namespace lets a window class also be called MainWindow. Being a
// real class rather than an alias, it can be forward-declared where only a pointer is held.
class MainWindow : public Ui_MainWindow
{
};
} // namespace Ui
