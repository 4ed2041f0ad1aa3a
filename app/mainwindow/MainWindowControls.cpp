/*
 * Gives the main window's form widgets their contents, icons, keys and limits, and spreads the
 * tool-bar font. The setup methods work directly on the widgets behind ui, so the form has to be
 * built before they run. The font pass reaches only the menus and child widgets that exist at that
 * moment, while a widget added to a tool bar later gets its style and font as it is added.
 */
#include "mainwindow/MainWindow.h"

#include "mainwindow/MainWindowForm.h"

#include "image/BrightnessCurves.h"

#include <QAbstractButton>
#include <QAction>
#include <QBrush>
#include <QComboBox>
#include <QDebug>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QToolBar>

// Combo boxes, channel buttons, shortcuts, parameter ranges and the common
// tool-bar font: the controls made in code that belong to no tool bar or menu.

void MainWindow::fillComboBoxes()
{
    ui->brightnessCompensation->clear();
    // The name itself is the translation key, and without a translation it is shown unchanged. The
    // visible text may therefore differ from the curve's name in the table.
    for (const QString &name : BrightnessCurveTable::listNames())
        ui->brightnessCompensation->addItem(tr(name.toUtf8().constData()));
    ui->brightnessCompensation->setIconSize(QSize(1, 1));

    ui->lumMethod->clear();
    // The order fixes each method's index, from 0 for "Standard" to 6 for "Color Match"; code that
    // goes by index depends on it.
    ui->lumMethod->addItems({tr("Standard"), tr("Max Channel"), tr("Combo"), tr("Scaled Max Channel"),
                             tr("Color Aware"), tr("Color Pop"), tr("Color Match")});

    // The table also knows the two curves the list does not offer; projects
    // and defaults files reach them by name.
    BrightnessCurveTable::instance().rebuild("MainWindow");
}

void MainWindow::buildColorChannelControls()
{
    // One pixmap and one painter serve every icon; each state is copied out.
    QPixmap pixmap(25, 25);
    // The painter stays open on the pixmap while the lambdas refill it. Qt accepts that for opaque
    // colours, but refuses a translucent fill on a pixmap without an alpha channel, so keep the
    // channel colours opaque.
    QPainter painter(&pixmap);
    painter.setPen(QPen(QColor(QStringLiteral("#222222")), 2));

    auto paintChecked = [&](const QColor &colour) {
        pixmap.fill(colour);
        return pixmap.copy();
    };
    auto paintUnchecked = [&](const QColor &colour) {
        pixmap.fill(colour);
        // The frame and the crossed diagonals mark the off state by shape as well as by its duller
        // colour.
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRect(1, 1, 24, 24));
        painter.drawLine(QPoint(0, 0), QPoint(24, 24));
        painter.drawLine(QPoint(0, 24), QPoint(24, 0));
        return pixmap.copy();
    };

    struct Channel
    {
        QPushButton *button;
        QColor checked;
        QColor unchecked;
        bool visible;
    };
    // Only the red button starts out visible; green and blue get their icons now and stay hidden
    // until something shows them.
    const Channel channels[] = {
        {ui->redChannelButton, QColor(QStringLiteral("red")), QColor(205, 128, 128), true},
        {ui->greenChannelButton, QColor(0, 255, 0), QColor(80, 115, 80), false},
        {ui->blueChannelButton, QColor(QStringLiteral("blue")), QColor(100, 128, 150), false},
    };
    for (const Channel &channel : channels) {
        QIcon icon;
        // Qt picks the On pixmap while the button is checked and the Off one otherwise, so the
        // icon follows the state with no further code.
        icon.addPixmap(paintChecked(channel.checked), QIcon::Normal, QIcon::On);
        icon.addPixmap(paintUnchecked(channel.unchecked), QIcon::Normal, QIcon::Off);
        channel.button->setText(QString());
        channel.button->setIcon(icon);
        channel.button->setVisible(channel.visible);
    }
    // The two paint lambdas must not be called after this.
    painter.end();

    for (QSpinBox *shift : {ui->redShiftSpinBox, ui->greenShiftSpinBox, ui->blueShiftSpinBox}) {
        // Values outside the range are clamped, so 200 becomes 128.
        shift->setRange(-128, 128);
        shift->setMaximumWidth(50);
        shift->hide();
    }
}

void MainWindow::setupShortcuts()
{
    ui->actionSave->setShortcut(QKeySequence::Save);
    // Save Project As and the two reload actions start disabled, and a disabled action's shortcut
    // does nothing either.
    ui->actionSave_Project_As->setEnabled(false);
    ui->actionExport_STL->setShortcut(QKeySequence(QStringLiteral("Ctrl+E")));
    ui->actionImage->setShortcut(QKeySequence(QStringLiteral("Ctrl+I")));
    ui->actionQuit_2->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    ui->actionReloadImage->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+I")));
    ui->actionReloadImage->setEnabled(false);
    ui->actionReloadProject->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+O")));
    ui->actionReloadProject->setEnabled(false);

    // What the two shortcuts activate is wired with the window's commands.
    launchInstanceShortcut = new QShortcut(QKeySequence(tr("Ctrl+Shift+i", "Launch Instance")), this);
    // The keys work only while this window is the active one. Their text goes through tr(), so a
    // translation can change the combination.
    launchInstanceShortcut->setContext(Qt::WindowShortcut);
    reloadShadersShortcut = new QShortcut(QKeySequence(tr("Ctrl+Shift+r", "Reload Shaders")), this);
    reloadShadersShortcut->setContext(Qt::WindowShortcut);
}

void MainWindow::setParameterRanges()
{
    ui->borderDepth->setMaximum(100);
    ui->borderWidth->setMaximum(100);
    qDebug() << "General Options Widgets Initialized";

    ui->BCPowerSlider->setSingleStep(1);
    // Values are held within 10 to 100: setting 5 gives 10.
    ui->BCPowerSlider->setRange(10, 100);
    ui->BCPowerSlider->setValue(20);
    ui->BCPowerLabel->setMinimumWidth(30);
    qDebug() << "Model Geometry Widgets Initialized";

    ui->bwToleranceSlider->setSingleStep(1);
    ui->lumMixingSlider->setSingleStep(1);
    qDebug() << "Brightness Comp Tools Setup";

    // An explicit hide() outlasts showing the window, so these stay out of sight until they are
    // shown by name. They keep their values meanwhile.
    ui->lumMixingSlider->hide();
    ui->egLabel->hide();
    ui->extraGapSlider->hide();
    ui->extraGapSlider->setMinimum(0);
    ui->extraGapSlider->setSingleStep(1);
    qDebug() << "Splines reticulated";
}

namespace {

// Sets the font on the menu and on its actions, since an action with a font of its own does not
// follow its menu. Submenus are handled by recursion, which ends at actions without a menu.
void applyFontToMenu(QMenu *menu, const QFont &font)
{
    menu->setFont(font);
    for (QAction *action : menu->actions()) {
        action->setFont(font);
        if (QMenu *sub = action->menu())
            applyFontToMenu(sub, font);
    }
}

} // namespace

void MainWindow::applyToolBarFontEverywhere()
{
    QMenuBar *bar = menuBar();
    bar->setFont(toolBarFont);
    for (QAction *action : bar->actions()) {
        action->setFont(toolBarFont);
        if (QMenu *menu = action->menu())
            applyFontToMenu(menu, toolBarFont);
    }
    // Actions are not widgets, hence the separate walk above. This search covers nested children
    // too and replaces fonts given to single widgets earlier, including those from
    // addToolBarWidget().
    for (QWidget *widget : findChildren<QWidget *>())
        widget->setFont(toolBarFont);
}

// The tool bar takes ownership of the widget. Keep the returned action: in a tool bar, a widget is
// shown or hidden through its action, not through the widget itself.
QAction *MainWindow::addToolBarWidget(QToolBar *toolBar, QWidget *widget, const QFont &font)
{
    styleToolBarWidget(widget);
    QAction *action = toolBar->addWidget(widget);
    // A widget added again keeps only its newest action.
    toolBarWidgetActions.insert(widget, action);
    applyFontSettings(widget, font);
    return action;
}
