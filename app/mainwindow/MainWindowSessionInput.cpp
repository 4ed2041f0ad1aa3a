// The window's keyboard commands, its event filter and its mouse and resize
// handlers.
#include "mainwindow/MainWindow.h"

#include "mainwindow/MainWindowForm.h"

#include "filaments/FilamentLibrary.h"
#include "image/AdjustmentMgr.h"
#include "image/BaseImage.h"
#include "layers/CategoryPopup.h"
#include "layers/ColorCoreControl.h"
#include "layers/CoreSampleIcon.h"
#include <panelry/DynamicMenu.h>
#include "project/ProjectState.h"
#include "project/history/ProjectTreeManager.h"
#include "project/treeview/ProjectTreeDialog.h"
#include "project/undo/UndoCoordinator.h"
#include "render/ColorMatchRender.h"
#include "render/GLCanvas.h"
#include "render/IMeshModel.h"
#include "startup/UserSettings.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QCursor>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStackedLayout>
#include <QTextEdit>
#include <QTimer>

namespace {

// Tells whether the focused widget needs typed characters for itself. A null widget gives false,
// since qobject_cast passes null through. Spin boxes have their own switch because they take the
// decimal separators but have no use for letters; the spin box holds the focus, not its inner line
// edit.
bool isTextOrNumberField(QWidget *widget, bool withSpinBoxes)
{
    return qobject_cast<QLineEdit *>(widget) || qobject_cast<QTextEdit *>(widget)
           || qobject_cast<QComboBox *>(widget) || (withSpinBoxes && qobject_cast<QDoubleSpinBox *>(widget));
}

// Adds one command to the stack menu. A command without children becomes a plain entry that undoes
// or redoes up to it. One with children becomes a submenu: its first entry does the same, and the
// children are listed below for information.
void addUndoEntries(QMenu *menu, const UndoPtr &command, bool redo)
{
    auto *coordinator = UndoClasses::UndoCoordinator::instance();
    const std::vector<UndoPtr> children = command->children();
    if (children.empty()) {
        QAction *action = menu->addAction(command->description);
        // The coordinator is the context object, so the connection ends if it is destroyed. The
        // command is captured by copy and does not depend on the caller's loop variable.
        QObject::connect(action, &QAction::triggered, coordinator, [coordinator, command, redo] {
            if (redo)
                coordinator->redoTo(command, true);
            else
                coordinator->undoTo(command, true);
        });
        return;
    }
    QMenu *sub = menu->addMenu(command->description);
    QAction *here = sub->addAction((redo ? QObject::tr("Redo") : QObject::tr("Undo")) + QObject::tr(" to Here"));
    QObject::connect(here, &QAction::triggered, coordinator, [coordinator, command, redo] {
        if (redo)
            coordinator->redoTo(command, true);
        else
            coordinator->undoTo(command, true);
    });
    // A lambda cannot call itself by name, so it is held in a std::function that it captures by
    // reference. That is sound here because it runs only before this function returns.
    std::function<void(QMenu *, const std::vector<UndoPtr> &)> listChildren = [&](QMenu *into,
                                                                                 const std::vector<UndoPtr> &list) {
        for (const UndoPtr &child : list) {
            const std::vector<UndoPtr> grandChildren = child->children();
            if (grandChildren.empty()) {
                // Children are disabled because undo and redo act on the whole top-level command,
                // not on a part of it.
                into->addAction(child->description)->setEnabled(false);
            } else {
                QMenu *nested = into->addMenu(child->description);
                listChildren(nested, grandChildren);
            }
        }
    };
    listChildren(sub, children);
}

} // namespace

void MainWindow::showUndoStackMenu(bool redo)
{
    auto *coordinator = UndoClasses::UndoCoordinator::instance();
    // Made for one showing and gone once it closes.
    auto *menu = new QMenu(redo ? tr("Redo Stack") : tr("Undo Stack"), this);
    menu->setObjectName(redo ? QStringLiteral("redoStackMenu") : QStringLiteral("undoStackMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Works on a copy of the stack, so running a command from the menu cannot disturb the loop
    // that fills it.
    const std::deque<UndoPtr> stack = redo ? coordinator->redoStackCopy() : coordinator->undoStackCopy();
    for (const UndoPtr &command : stack)
        addUndoEntries(menu, command, redo);
    menu->exec(QCursor::pos());
    menu->close();
}

// Adds a snapshot to both trees, with a name typed by the user or with an empty label. A cancelled
// prompt or a name of blanks adds nothing; "  base  " is stored as "base".
void MainWindow::takeKeySnapshot(bool named)
{
    QString label;
    if (named) {
        bool accepted = false;
        label = QInputDialog::getText(this, tr("Named Snapshot"), tr("Snapshot name:"), QLineEdit::Normal, QString(),
                                      &accepted)
                    .trimmed();
        if (!accepted || label.isEmpty())
            return;
    }
    // The user asked for a node, so one is added even when nothing changed
    // since the active snapshot.
    snapshotInBothTrees(snapshotStateNow(), label, false);
}

// Shows or hides the popup of core samples. It is built at the first call and then kept, so later
// calls change only its size, place and visibility.
void MainWindow::toggleCategoryPopup()
{
    QWidget *central = ui->centralwidget;
    if (!categoryPopup) {
        QMap<QString, WidgetList> icons;
        const QStringList categories = filamentLibrary->coreCategories();
        for (const QString &category : categories) {
            WidgetList list;
            for (const QString &name : filamentLibrary->coreSampleNames(category))
                list << new CoreSampleIcon(filamentLibrary->coreSample(category, name));
            icons.insert(category, list);
        }
        categoryPopup = new CategoryPopup(QSize(110, central->height() - 20), categories, icons, central);
        connect(categoryPopup.data(), &CategoryPopup::contentRemoved, filamentLibrary,
                &FilamentLibrary::RemoveCoreSample);
        auto *modes = new QButtonGroup(categoryPopup.data());
        modes->setExclusive(true);
        const std::pair<QString, QString> buttons[] = {
            {QStringLiteral("Ovr"), tr("Overwrite: Dropped Core Fragment will Overwrite all Sliders it the drop shadow")},
            {QStringLiteral("Ins"),
             tr("Insert: Dropped Core Fragment will push sliders above it up by it's height")},
            {QStringLiteral("Mrg"), tr("Merge: Dropped Core Fragment will interlace with existing sliders")},
        };
        // The ids follow the array order: Ovr 0, Ins 1, Mrg 2. The clicked id goes straight to
        // setFragmentDropMode, so reordering the array would change what each button does. Ins
        // starts out checked.
        int id = 0;
        for (const auto &[text, tip] : buttons) {
            auto *button = new QPushButton(text);
            button->setCheckable(true);
            button->setFixedSize(30, 22);
            button->setToolTip(tip);
            button->setChecked(id == 1);
            modes->addButton(button, id++);
            categoryPopup->addWidget(button);
        }
        // The cores are looked up at the click, not when the popup is built, so one that is
        // missing is skipped and one created later is still reached.
        connect(modes, &QButtonGroup::idClicked, this, [this](int mode) {
            if (meshCore)
                meshCore->setFragmentDropMode(mode);
            if (colorCore)
                colorCore->setFragmentDropMode(mode);
        });
    }
    if (categoryPopup->isVisible()) {
        categoryPopup->hide();
        return;
    }
    const QPoint anchor = central->mapToGlobal(QPoint(central->width() / 2, 0));
    // With colorCore highlighted, the popup goes to the left of the centre, clear of that column:
    // a width of 300 gives -420. Otherwise it goes 150 to the right.
    const int offset = colorCore && colorCore->isHighlighted() ? -colorCore->width() - 120 : 150;
    int height = central->height();
    if (QScreen *screen = QGuiApplication::screenAt(anchor)) {
        const QRect available = screen->availableGeometry();
        // QRect::bottom() is the last row inside the rectangle, so 1 is added to get the edge.
        // With a central height of 900, an anchor at y 300 and a bottom of 1039, the result is the
        // smaller of 880 and 740, that is 740.
        if (available.isValid())
            height = qMin(central->height() - 20, available.bottom() + 1 - anchor.y());
    }
    categoryPopup->setFixedSize(110, qMax(1, height));
    categoryPopup->move(categoryPopup->parentWidget()->mapFromGlobal(QPoint(anchor.x() + offset, anchor.y())));
    categoryPopup->show();
    // Queued, so it runs after control returns to the event loop and not inside this call. The
    // method is found by name at run time: renaming it would still compile, but the call would
    // fail.
    QMetaObject::invokeMethod(categoryPopup.data(), "forceSize", Qt::QueuedConnection);
}

// Sends the key to the column under the mouse pointer, whichever widget has the focus. With no
// column there, the key is dropped.
void MainWindow::forwardKeyToCore(QKeyEvent *event, bool checkSelection)
{
    // A key the column does not take comes back up to the window: it is not
    // sent a second time.
    static bool forwarding = false;
    if (forwarding)
        return;
    ColorCoreControl *target = nullptr;
    // Geometry is relative to the parent, so the pointer is mapped into the parent's coordinates.
    // meshCore is tested first and wins if both contain the pointer.
    for (ColorCoreControl *core : {meshCore, colorCore}) {
        if (!core || !core->parentWidget())
            continue;
        const QPoint at = core->parentWidget()->mapFromGlobal(QCursor::pos());
        if (core->geometry().contains(at)) {
            target = core;
            break;
        }
    }
    if (!target)
        return;
    if (checkSelection) {
        const int key = event->key();
        // Paste needs a copied fragment and ignores the selection. D passes without conditions.
        // Every other key needs a selection in the target.
        const bool allowed = (key == Qt::Key_V && ColorCoreControl::hasCopy())
                             || (key != Qt::Key_V && target->hasSelection()) || key == Qt::Key_D;
        if (!allowed)
            return;
    }
    QKeyEvent copy(QEvent::KeyRelease, event->key(), event->modifiers(), event->text(), false, 1);
    // sendEvent delivers at once, so a key the column ignores comes back into keyReleaseEvent
    // during this call. The flag must be set before it and cleared after it, or the key would be
    // forwarded in a loop.
    forwarding = true;
    QApplication::sendEvent(target, &copy);
    forwarding = false;
}

// Makes one column the active one: highlight, visible page, colour source and column button are
// all brought into line. The highlights appear only while colour matching is active.
void MainWindow::SetActiveCore(ColorCoreControl *core)
{
    const bool matching = colorMatchRender && colorMatchRender->isActive();
    if (colorCore)
        colorCore->setHighlighted(matching && core == colorCore);
    if (coreStack)
        coreStack->setCurrentIndex(core == colorCore ? 0 : 1);
    if (meshCore)
        meshCore->setHighlighted(matching && core == meshCore);
    // The mesh column's colours come from the match renderer. For the other column, or when there
    // is no renderer, the project's own buffer is used.
    if (core == meshCore && colorMatchRender) {
        // Read under the render's own lock.
        projectState->currentColors = colorMatchRender->colorBuffer();
    } else {
        projectState->currentColors = projectState->colorBuffer.data();
    }
    projectState->colorsChanged = true;
    projectState->StartRedrawTimer();
    if (baseImage && baseImage->activeColumnButton()) {
        // setChecked would emit toggled. Blocking the signals keeps the button's handlers from
        // answering a change that started here.
        const QSignalBlocker blocker(baseImage->activeColumnButton());
        baseImage->activeColumnButton()->setChecked(core == colorCore);
    }
}

// Tries the shortcuts from most to least specific, and the first match ends the search. The order
// matters: a point selection comes before everything else, plain letters come before the column
// commands, and what is left goes to QMainWindow.
void MainWindow::keyReleaseEvent(QKeyEvent *event)
{
    if (sender() == this)
        return;
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool ctrl = modifiers & Qt::ControlModifier;

    // A point selection on the preview takes every key.
    if (meshModel && !meshModel->currentSelection().empty()) {
        if (key == Qt::Key_Minus || key == Qt::Key_Plus) {
            // The set merges repeated points, so each grid cell is adjusted once per key press.
            std::set<std::pair<int, int>> points;
            for (const GridPoint &point : meshModel->currentSelection())
                points.insert({int(point.first), int(point.second)});
            if (projectState->adjustments)
                projectState->adjustments->applyPoints(points, key == Qt::Key_Plus ? 1 : -1);
            projectState->adjustmentsPending = true;
            glCanvas->update();
        } else if (key == Qt::Key_Escape) {
            meshModel->clearSelection();
            glCanvas->update();
        }
        return;
    }

    // Only the filter box is tested here. While it has the focus, the plain letters below must
    // stay available for typing.
    const bool unfocused = !ui->filterEdit->hasFocus();
    if (unfocused && key == Qt::Key_U && !ctrl) {
        showUndoStackMenu(false);
        return;
    }
    if (unfocused && key == Qt::Key_Y && !ctrl) {
        showUndoStackMenu(true);
        return;
    }
    // Unlike its neighbours, this one excludes Alt and not Ctrl, so Ctrl+F opens the menu too.
    if (unfocused && key == Qt::Key_F && !(modifiers & Qt::AltModifier)) {
        if (filamentSetsMenu)
            filamentSetsMenu->popup(QCursor::pos());
        return;
    }
    if (unfocused && !glCanvas->isSpotFixMode() && (key == Qt::Key_S || key == Qt::Key_P) && !ctrl) {
        toggleCategoryPopup();
        return;
    }
    // Ctrl+R must fall through, because it is a column command further down.
    if (unfocused && key == Qt::Key_R && !ctrl) {
        on_resetView_released();
        return;
    }
    if (projectState->luminance_method == 6) {
        QWidget *focus = QApplication::focusWidget();
        switch (key) {
        case Qt::Key_Less:
            SetActiveCore(colorCore);
            return;
        case Qt::Key_Greater:
            SetActiveCore(meshCore);
            return;
        case Qt::Key_Comma:
        case Qt::Key_Period:
            // Comma and period can be decimal separators, so spin boxes count as input fields
            // here. For C below they do not.
            if (isTextOrNumberField(focus, true)) {
                QMainWindow::keyReleaseEvent(event);
                return;
            }
            SetActiveCore(key == Qt::Key_Comma ? colorCore : meshCore);
            return;
        case Qt::Key_C:
            // Leaves the switch so that Ctrl+C reaches the column commands below instead of
            // toggling the button.
            if (ctrl)
                break;
            if (isTextOrNumberField(focus, false)) {
                QMainWindow::keyReleaseEvent(event);
                return;
            }
            if (baseImage && baseImage->activeColumnButton())
                baseImage->activeColumnButton()->toggle();
            return;
        default:
            break;
        }
    }
    switch (key) {
    case Qt::Key_F6:
        CheckAutoSave();
        return;
    case Qt::Key_F10:
        if (projectTreeDialog->isVisible()) {
            projectTreeDialog->hide();
        } else {
            // Refreshed before it is shown, so the dialog does not open with an outdated tree.
            projectTreeDialog->refresh();
            projectTreeDialog->show();
            projectTreeDialog->raise();
            projectTreeDialog->activateWindow();
        }
        return;
    case Qt::Key_F4:
        runDocumentCommand([this] { takeKeySnapshot(true); });
        return;
    case Qt::Key_F5:
        runDocumentCommand([this] { takeKeySnapshot(false); });
        return;
    case Qt::Key_F7:
    case Qt::Key_F8: {
        if (!userTreeManager->hasTree())
            return;
        const QUuid active = userTreeManager->activeNodeId();
        QUuid target;
        // F7 goes to the parent of the active snapshot and F8 to its last child. With children A,
        // B and C, F8 goes to C. At the root or at a leaf the target stays null and nothing
        // happens.
        if (key == Qt::Key_F7) {
            target = userTreeManager->parentId(active);
        } else {
            const QList<QUuid> children = userTreeManager->childNodes(active);
            if (!children.isEmpty())
                target = children.last();
        }
        if (target.isNull())
            return;
        // Both trees move once the snapshot is shown.
        userTreeManager->requestNavigation(target);
        return;
    }
    default:
        break;
    }
    // These two skip the selection test that the Ctrl commands go through.
    if ((key == Qt::Key_T || key == Qt::Key_B) && (modifiers & Qt::ShiftModifier)) {
        forwardKeyToCore(event, false);
        return;
    }
    if (ctrl && (key == Qt::Key_C || key == Qt::Key_R || key == Qt::Key_V || key == Qt::Key_X
                 || key == Qt::Key_Delete)) {
        forwardKeyToCore(event, true);
        return;
    }
    if (key == Qt::Key_D) {
        forwardKeyToCore(event, true);
        return;
    }
    QMainWindow::keyReleaseEvent(event);
}

// Handles three things for the watched widgets: it refits the image on resize, gives the focus
// back when the mouse leaves the filter box or a dock, and repaints after activation. Only the
// leave event is swallowed; the others still reach their widget.
bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget)
        return QMainWindow::eventFilter(watched, event);
    QWidget *central = ui->centralwidget;
    if (event->type() == QEvent::Resize && (widget == ui->BaseImage || widget == baseImage || widget == central)) {
        // The methods are recognised by the text shown in the combo box, so these translations
        // must match its entries.
        const bool wide = (colorMatchRender && colorMatchRender->isActive())
                          || ui->lumMethod->currentText() == tr("Combo")
                          || ui->lumMethod->currentText() == tr("Color Pop");
        const int offset = wide ? -180 : -150;
        // Half of the central width less the margins. At 1000 by 620 this gives 390 by 600 in the
        // wide case and 405 by 600 otherwise.
        const QSize area((central->width() + offset) / 2 - 20, central->height() - 20);
        if (widget == central) {
            if (!currentImage.isNull())
                RefreshImageDisplay(ui->imageFormat->currentIndex() == 1);
            if (baseImage)
                baseImage->fitToArea(area);
        } else {
            if (baseImage)
                baseImage->fitToArea(area);
            if (!currentImage.isNull())
                RefreshImageDisplay(false);
        }
        return QMainWindow::eventFilter(watched, event);
    }
    if (event->type() == QEvent::Leave && (widget == ui->filterEdit || qobject_cast<QDockWidget *>(widget))) {
        widget->setAttribute(Qt::WA_UnderMouse, false);
        // Focus returns to the window, so the plain-letter shortcuts that the filter box blocks
        // work again.
        setFocus(Qt::OtherFocusReason);
        return true;
    }
    if (widget == this && (event->type() == QEvent::WindowActivate || event->type() == QEvent::Show)) {
        // A zero timer puts the repaint off until the current event has been handled. With the
        // window as context, it is dropped if the window is destroyed first.
        QTimer::singleShot(0, this, [this] {
            update();
            if (ui->centralwidget)
                ui->centralwidget->update();
            if (glCanvas)
                glCanvas->update();
        });
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::MiddleButton && meshModel)
        MiddleMousePressed();
}

void MainWindow::mouseReleaseEvent(QMouseEvent *event)
{
    // Not tied to meshModel as the press is, so MiddleMouseReleased can be called without a
    // matching MiddleMousePressed.
    if (event->button() == Qt::MiddleButton)
        MiddleMouseReleased();
}

void MainWindow::mouseMoveEvent(QMouseEvent *)
{
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    if (!currentImage.isNull())
        RefreshImageDisplay(false);
    SetSlidersMinimumWidth();
    resizeHappened = true;
    QMainWindow::resizeEvent(event);
}

// Gives the slider dock the width its sliders want, limited to what the geometry panel leaves
// free. It returns early because a resize can arrive before the dock exists.
void MainWindow::SetSlidersMinimumWidth()
{
    if (!colorSlidersDock || !ui || !ui->geometryDockContents)
        return;
    const int sliders = userSettings ? int(userSettings->numSliders) : 16;
    const int wanted = sliders * 55 + 120;
    // A window without a width yet counts as having 500 free. With 16 sliders, 1000 is wanted: a
    // window of 900 beside a panel minimum of 300 leaves 580, which is used.
    const int room = width() == 0 ? 500 : width() - ui->geometryDockContents->minimumWidth() - 20;
    // The free room can be negative in a narrow window, and Qt does not accept negative minimum
    // sizes, so the value stops at 0.
    colorSlidersDock->setMinimumWidth(qMax(0, qMin(wanted, room)));
}

void MainWindow::SelectionUpdated(bool)
{
}

void MainWindow::UpdateColorLineToLayer(QPoint, int)
{
}

void MainWindow::VersionDownloaded()
{
}
