// Colour core input: the key table, the rubber band, dragging a selection,
// the "Selection Operations" menu and saving a selection as a core fragment.

#include "layers/ColorCoreControl.h"
#include "layers/CoreSelectionDialog.h"
#include "layers/LayerSlider.h"
#include "project/ProjectState.h"
#include "project/undo/UndoCoordinator.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDebug>
#include <QDrag>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QRubberBand>

#include <exception>

std::function<int(CoreSelectionDialog*)> ColorCoreControl::fragmentDialogRunner = [](CoreSelectionDialog* dialog) {
    return dialog->exec();
};

std::function<Qt::DropAction(QDrag*)> ColorCoreControl::selectionDragRunner = [](QDrag* drag) {
    return drag->exec(Qt::CopyAction | Qt::MoveAction);
};

namespace {
// Runs fn inside a named undo macro.
template <typename Fn>
void inMacro(const QString& name, Fn&& fn)
{
    auto* undo = UndoClasses::UndoCoordinator::instance();
    undo->StartMacro(name);
    fn();
    undo->EndMacro();
}
} // namespace

// A column without a project state counts as not linked.
bool ColorCoreControl::linked() const
{
    return m_State && m_State->coresLinked;
}

// Works in global coordinates from the current cursor position, because key events carry no
// position of their own. The result is null when the cursor is over no box.
LayerBox* ColorCoreControl::boxUnderCursor() const
{
    const QPoint cursor = QCursor::pos();
    for (const auto& box : m_Layers) {
        if (box && QRect(box->mapToGlobal(QPoint(0, 0)), box->size()).contains(cursor))
            return box;
    }
    return nullptr;
}

void ColorCoreControl::copyWithLinked()
{
    copySelection();
    if (linked())
        emit Copy();
    else
        emit ClearCopy();
}

void ColorCoreControl::cutWithLinked()
{
    // The signal is sent inside the macro, so whatever a directly connected core changes in reply
    // falls into the same undo step.
    inMacro(QStringLiteral("Cut Sliders"), [&] {
        cutSelection();
        if (linked())
            emit Cut();
        else
            emit ClearCopy();
    });
}

void ColorCoreControl::invertWithLinked()
{
    inMacro(QStringLiteral("Invert Selection"), [&] {
        invertSelection();
        if (linked())
            emit Invert();
    });
}

void ColorCoreControl::layerToggle(LayerBox* box, Masks::LayerMaskBits bit)
{
    if (box)
        box->toggleLayerProperty(bit);
}

// Flips the property box by box, so a mixed selection stays mixed rather than taking one common
// value. Transparent and base thickness exclude each other here: a box that has the other property
// is passed over.
void ColorCoreControl::selectionToggle(Masks::LayerMaskBits bit)
{
    const bool transparent = bit == Masks::Transparent;
    inMacro(transparent ? QStringLiteral("Make Selection Transparent") : QStringLiteral("Make Selection Base Thickness"),
            [&] {
                // The first index of the range is excluded and the last is included, so {3, 6}
                // covers boxes 4, 5 and 6. The range can reach past the top box, hence the limit.
                const int last = std::min(m_SelectionRange[1], int(m_Layers.size()) - 1);
                for (int i = m_SelectionRange[0] + 1; i <= last; ++i) {
                    LayerBox* box = m_Layers[i];
                    if (!box)
                        continue;
                    if (transparent && !box->isBaseThickness())
                        ToggleLayerTransparent(i, !box->isTransparent());
                    else if (!transparent && !box->isTransparent())
                        ToggleBaseLayer(i, !box->isBaseThickness());
                }
            });
}

// The first matching key wins and ends the handling. D works only in colour match mode, and
// Shift+T and Shift+B only outside it; the selection keys work in both.
void ColorCoreControl::keyReleaseEvent(QKeyEvent* event)
{
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool shift = mods.testFlag(Qt::ShiftModifier);
    const bool ctrl = mods.testFlag(Qt::ControlModifier);

    if (key == Qt::Key_D && m_ColorMatchMode) {
        layerToggle(boxUnderCursor(), Masks::Disabled);
        return;
    }
    if ((key == Qt::Key_T || key == Qt::Key_B) && shift && !m_ColorMatchMode) {
        const Masks::LayerMaskBits bit = key == Qt::Key_T ? Masks::Transparent : Masks::BaseThickness;
        if (hasSelection())
            selectionToggle(bit);
        else
            layerToggle(boxUnderCursor(), bit);
        return;
    }
    // Without a selection the key falls through to the base class.
    if (key == Qt::Key_Delete && hasSelection()) {
        inMacro(QStringLiteral("Delete Sliders"), [&] {
            deleteSelection();
            if (linked())
                emit Delete();
        });
        resetSelection(nullptr);
        return;
    }
    if (key == Qt::Key_V && ctrl && hasCopy()) {
        // Taken once before pasting, so that this core and the linked one insert at the same
        // position even if the cursor moves meanwhile.
        const QPoint pos = mapFromGlobal(QCursor::pos());
        inMacro(QStringLiteral("Insert Sliders"), [&] {
            // Caught inside the macro, so that a failed paste still reaches EndMacro and the
            // linked core still gets its insert.
            try {
                pasteAt(pos, shift);
            } catch (const std::exception& error) {
                QMessageBox::warning(this, tr("Error when pasting sliders: "), QString::fromUtf8(error.what()));
            }
            if (linked())
                emit Insert(pos, shift);
        });
        resetSelection(nullptr);
        return;
    }
    if (key == Qt::Key_R && ctrl && hasSelection()) {
        invertWithLinked();
        return;
    }
    if (key == Qt::Key_X && ctrl && hasSelection()) {
        cutWithLinked();
        resetSelection(nullptr);
        return;
    }
    if (key == Qt::Key_C && ctrl && hasSelection()) {
        inMacro(QStringLiteral("Copy Sliders"), [&] { copyWithLinked(); });
        return;
    }
    // When this runs as a slot on a signal of the parent, the event stops here. The base class
    // would mark it as ignored, which tells Qt to offer it to the parent.
    if (sender() && sender() == parent())
        return;
    QWidget::keyReleaseEvent(event);
}

void ColorCoreControl::mousePressEvent(QMouseEvent* event)
{
    // Qt's default double-click handler calls mousePressEvent, so a double click arrives here and
    // is told apart by its event type.
    if (event->button() == Qt::LeftButton && event->type() == QEvent::MouseButtonDblClick) {
        emit SelectCore(this);
        resetSelection(nullptr);
        return;
    }
    if (event->button() == Qt::LeftButton) {
        // Ctrl on an existing selection starts no new band and keeps the selection, so that the
        // next move can drag it.
        if (event->modifiers().testFlag(Qt::ControlModifier) && !m_SelectionJson.isEmpty())
            return;
        resetSelection(nullptr);
        m_PressPos = event->position().toPoint();
        // A band left over from a plain click is used again; only a finished selection deletes it.
        if (!m_RubberBand)
            m_RubberBand = new QRubberBand(QRubberBand::Rectangle, this);
        m_RubberBand->setGeometry(QRect(m_PressPos, QSize()));
        m_RubberBand->show();
        return;
    }
    // The selection must survive a right press, because the menu that opens on release works on
    // it.
    if (event->button() == Qt::RightButton)
        return;
    resetSelection(nullptr);
    QWidget::mousePressEvent(event);
}

void ColorCoreControl::mouseMoveEvent(QMouseEvent* event)
{
    // A visible band means that a selection is being drawn, and this goes before dragging even if
    // Ctrl is pressed meanwhile.
    if (m_RubberBand && m_RubberBand->isVisible()) {
        // Normalizing allows the band to be pulled up or to the left of the press point.
        m_RubberBand->setGeometry(QRect(m_PressPos, event->position().toPoint()).normalized());
        updateRubberBandSelection();
        return;
    }
    if (event->modifiers().testFlag(Qt::ControlModifier) && !m_SelectionJson.isEmpty()) {
        setCursor(Qt::ClosedHandCursor);
        const QPixmap hand = cursor().pixmap();
        setCursor(Qt::ArrowCursor);
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        // The selection travels as compact JSON, and the drag object takes ownership of the mime
        // data.
        data->setData(QStringLiteral("application/json"), QJsonDocument(m_SelectionJson).toJson(QJsonDocument::Compact));
        drag->setMimeData(data);
        drag->setDragCursor(hand, Qt::MoveAction);
        drag->setDragCursor(hand, Qt::CopyAction);
        drag->setDragCursor(hand, Qt::LinkAction);
        drag->setPixmap(m_SelectionPixmap);
        // The hot spot is the lower left corner, so the picture stands above the cursor, just as
        // the dropped layers count upwards from the layer they land on.
        drag->setHotSpot(QPoint(0, m_SelectionPixmap.height()));
        // With the default runner this call returns only when the drag has ended, so the drag
        // object can be released right after it.
        selectionDragRunner(drag);
        drag->deleteLater();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void ColorCoreControl::mouseReleaseEvent(QMouseEvent* event)
{
    setCursor(Qt::ArrowCursor);
    const QPoint pos = event->position().toPoint();
    if (m_RubberBand && m_RubberBand->isVisible()) {
        const QPoint moved = pos - m_PressPos;
        // The sum of both distances decides. With a start distance of 10, a move by (6, 5) makes
        // 11 and selects, while (5, 5) makes 10 and counts as a click.
        if (std::abs(moved.x()) + std::abs(moved.y()) > QApplication::startDragDistance()) {
            m_RubberBand->hide();
            const QRect band = m_RubberBand->geometry();
            selectionToJson(band);
            // The linked core gets the rectangle, not the layers, and has to work out its own
            // selection from it.
            if (linked())
                emit SelectionUpdated(band);
            m_RubberBand->deleteLater();
            m_RubberBand = nullptr;
            return;
        }
        // A click: the band must not stay on the column.
        m_RubberBand->hide();
    }
    // Everything but a right click with a selection or a copy at hand clears the selection,
    // including a Ctrl click that did not become a drag.
    if (!(event->button() == Qt::RightButton && (hasSelection() || hasCopy()))) {
        resetSelection(nullptr);
        QWidget::mouseReleaseEvent(event);
        return;
    }
    showSelectionMenu(event);
}

// Builds the menu from what is available at the moment and then runs the same helpers as the keys
// do, so both ways behave alike towards the linked core.
void ColorCoreControl::showSelectionMenu(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    QMenu menu(this);
    menu.setTitle(tr("Selection Operations"));
    std::map<QAction*, Masks::LayerMaskBits> layerEntries;
    // Looked up before the menu opens, because the cursor has moved on to the menu entry by the
    // time the choice is made.
    LayerBox* box = boxUnderCursor();
    if (box) {
        layerEntries = box->addLayerEntries(&menu);
        menu.addSeparator();
    }
    const bool selection = hasSelection();
    const bool copy = hasCopy();
    // Entries that are not offered stay null. As a null choice returns early, they can never match
    // the chosen action below.
    QAction* copyAction = nullptr;
    QAction* cutAction = nullptr;
    QAction* invertAction = nullptr;
    QAction* clearAction = nullptr;
    QAction* transparentAction = nullptr;
    QAction* baseAction = nullptr;
    QAction* insertAction = nullptr;
    QAction* replaceAction = nullptr;
    QAction* saveAction = nullptr;
    // Copy, cut, invert and paste have their keys handled in keyReleaseEvent as well, so a
    // shortcut changed here has to be changed there too.
    const auto add = [&menu](const QString& text, const char* shortcut) {
        QAction* action = menu.addAction(text);
        action->setShortcut(QKeySequence(QString::fromLatin1(shortcut)));
        return action;
    };
    if (selection) {
        copyAction = add(tr("Copy Selection"), "Ctrl+C");
        cutAction = add(tr("Cut Selection"), "Ctrl+X");
        invertAction = add(tr("Invert Selection"), "Ctrl+R");
        clearAction = add(tr("Clear Selection"), "Alt+C");
        if (!m_ColorMatchMode) {
            menu.addSeparator();
            transparentAction = menu.addAction(tr("Make Selection Transparent (Shift+T)"));
            baseAction = menu.addAction(tr("Make Selection Base Thickness (Shift+B)"));
        }
    }
    if (copy) {
        insertAction = add(tr("Paste Selection\n(insert)"), "Ctrl+V");
        replaceAction = add(tr("Paste Selection\n(replace)"), "Ctrl+Shift+V");
        // With a selection the clear entry is already in the menu; here it is added for a copy
        // alone.
        if (!selection)
            clearAction = add(tr("Clear Selection"), "Alt+C");
    }
    if (selection)
        saveAction = menu.addAction(tr("Save Core Fragment"));

    QAction* chosen = LayerBox::menuRunner(&menu, event->globalPosition().toPoint());
    if (!chosen)
        return;
    if (chosen == copyAction) {
        copyWithLinked();
    } else if (chosen == cutAction) {
        cutWithLinked();
    } else if (chosen == invertAction) {
        invertWithLinked();
    } else if (chosen == insertAction || chosen == replaceAction) {
        const bool replace = chosen == replaceAction;
        inMacro(replace ? QStringLiteral("Replace Sliders") : QStringLiteral("Insert Sliders"), [&] {
            pasteAt(pos, replace);
            if (linked())
                emit Insert(pos, replace);
        });
    } else if (chosen == clearAction) {
        // Clearing drops the copy as well as the selection, whichever of them made the entry
        // appear.
        clearCopy();
        resetSelection(nullptr);
    } else if (chosen == transparentAction) {
        selectionToggle(Masks::Transparent);
    } else if (chosen == baseAction) {
        selectionToggle(Masks::BaseThickness);
    } else if (chosen == saveAction) {
        saveCoreFragment();
    } else if (const auto it = layerEntries.find(chosen); it != layerEntries.end()) {
        // An entry supplied by the box maps to its mask bit and acts on that box alone, even when
        // a selection exists.
        layerToggle(box, it->second);
    }
}

// Watches the handles, on which SliderAdded installs this filter. When the cursor leaves a handle,
// the hover mark on its slider's colour part is taken off and the slider redrawn.
bool ColorCoreControl::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Leave) {
        if (auto* h = qobject_cast<SliderControl*>(watched); h && h->slider()) {
            if (h->slider()->colorSlider)
                h->slider()->colorSlider->setAttribute(Qt::WA_UnderMouse, false);
            h->slider()->update();
            // Returning true keeps the Leave event from the handle itself.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ColorCoreControl::saveCoreFragment()
{
    // The dialog lives on the stack, so the fragment, name and category are all read from it
    // before this method ends.
    CoreSelectionDialog dialog(m_SelectionJson, m_SelectionRange, m_Colors, this);
    qDebug() << "Launching Core Sample Dialog";
    const int result = fragmentDialogRunner(&dialog);
    qDebug() << "Dialog returned " << result;
    // Result 1 is QDialog::Accepted. After any other result the selection stays, so the user can
    // try again.
    if (result != 1)
        return;
    qDebug() << "Accepted";
    // The dialog knows sliders by id only, and this callback finds their filaments. An id without
    // a live handle gives a null filament.
    const QJsonObject fragment = dialog.completeFragment([this](const QUuid& sliderId) -> FilamentDefPtr {
        const SliderControl* h = handle(sliderId);
        return h ? h->filament() : FilamentDefPtr();
    });
    const QString name = dialog.nameText();
    const QString category = dialog.categoryText();
    qDebug().noquote() << "Emitting SaveCoreSample(" << name << ", " << category << ",\n\n"
                       << QJsonDocument(fragment).toJson() << ")";
    emit SaveCoreSample(name, category, fragment);
    resetSelection(nullptr);
}
