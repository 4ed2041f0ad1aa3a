// The slider row's group selection, current slider, keyboard focus, group
// moves, keys on the row and filament drops.
#include "layers/LayerSliders.h"

#include "filaments/FilamentLibrary.h"
#include "project/ProjectState.h"
#include "project/undo/UndoCoordinator.h"

#include <QCursor>
#include <QDebug>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>

#include <vector>

namespace {
const QString UuidMime = QStringLiteral("text/uuid");

// The mark is Qt's own hover attribute, which Qt also changes as the pointer enters and leaves. It
// is therefore just the look; selectedSliders is the record of the group.
void markSelected(ColorSlider* slider, bool selected)
{
    if (slider) {
        slider->setAttribute(Qt::WA_UnderMouse, selected);
        slider->update();
    }
}

// A rectangle test with both edges included, so that a point on the shared
// edge of two neighbours belongs to both.
bool containsWithEdges(const QRect& rect, const QPoint& point)
{
    // QRect::right() is left + width - 1, so the sum is spelled out: a slider at x 0 with width 40
    // takes x 40, and so does a neighbour starting there.
    return point.x() >= rect.left() && point.x() <= rect.left() + rect.width() && point.y() >= rect.top()
           && point.y() <= rect.top() + rect.height();
}
} // namespace

// Works as a slot: the sender must be a ColorSlider sitting directly in its LayerSlider. Any other
// sender, or none, clears the current slider.
void LayerSliders::SetCurrentSlider()
{
    auto* sending = qobject_cast<ColorSlider*>(sender());
    currentSlider = sending ? qobject_cast<LayerSlider*>(sending->parentWidget()) : nullptr;
}

// Shift adds the sender to the group and leaves the rest alone. Without modifiers the whole group
// is dissolved, marks first, since the set is what tells which sliders carry one.
void LayerSliders::SetSelectedSlider(Qt::KeyboardModifiers mods)
{
    auto* sending = qobject_cast<ColorSlider*>(sender());
    if (!sending)
        return;
    if (mods.testFlag(Qt::ShiftModifier)) {
        markSelected(sending, true);
        selectedSliders.insert(sending);
        return;
    }
    if (!mods.testFlag(Qt::ControlModifier)) {
        for (ColorSlider* selected : selectedSliders)
            markSelected(selected, false);
        if (parentWidget())
            parentWidget()->setFocus(Qt::OtherFocusReason);
        selectedSliders.clear();
    }
    markSelected(sending, false);
}

// Starts from the signal's sender or, when a key on the row calls it, from currentSlider, which is
// used up by that. Disabled sliders are jumped: with the middle one of three disabled, a step left
// from the third reaches the first. With no enabled slider on that side, the start gets the focus
// back.
void LayerSliders::ChangeSliderFocus(bool left)
{
    ColorSlider* start = qobject_cast<ColorSlider*>(sender());
    if (!start) {
        if (!currentSlider) {
            qWarning() << "A Non-existent slider send a Slider Focus signal";
            return;
        }
        start = currentSlider->colorSlider;
        currentSlider = nullptr;
    }
    const int count = int(layoutSliders.size());
    int position = -1;
    for (int i = left ? 1 : 0; i < count; ++i) {
        if (layoutSliders[i] && layoutSliders[i]->colorSlider == start) {
            position = i;
            break;
        }
    }
    if (position < 0) {
        start->setFocus(Qt::OtherFocusReason);
        return;
    }
    const int step = left ? -1 : 1;
    for (int i = position + step; i >= 0 && i < count; i += step) {
        if (layoutSliders[i] && layoutSliders[i]->isLayerEnabled()) {
            layoutSliders[i]->colorSlider->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    start->setFocus(Qt::OtherFocusReason);
}

// An empty set stands for the current group. Values shift by `change`: sliders at 4 and 9 with +1
// go to 5 and 10, and one undo takes them all back. The sender is left out of the move.
void LayerSliders::MoveSelectedSliders(int change, std::set<ColorSlider*> ssliders)
{
    if (ssliders.empty())
        ssliders = selectedSliders;
    QObject* sending = sender();
    std::vector<ColorSlider*> moving;
    for (ColorSlider* slider : ssliders) {
        if (slider && slider != sending)
            moving.push_back(slider);
    }
    // A lone slider's key step moves nothing else: an empty macro would only
    // split the run of its own steps, which undo takes as one.
    if (moving.empty())
        return;
    auto* undo = UndoClasses::UndoCoordinator::instance();
    undo->StartMacro(QStringLiteral("Move Slider Group of ") + QString::number(ssliders.size()));
    for (ColorSlider* slider : moving)
        slider->setValue(slider->value() + change);
    undo->EndMacro();
}

// The first match in list order wins. disabledOnly lets a point on a shared edge pass over an
// enabled neighbour and find the disabled one.
LayerSlider* LayerSliders::sliderUnder(const QPoint& rowPosition, bool disabledOnly) const
{
    for (const QPointer<LayerSlider>& slider : sliders) {
        if (slider && containsWithEdges(slider->geometry(), rowPosition)
            && (!disabledOnly || !slider->isLayerEnabled()))
            return slider;
    }
    return nullptr;
}

std::vector<LayerSlider*> LayerSliders::slidersAt(const QPoint& rowPosition) const
{
    std::vector<LayerSlider*> result;
    for (const QPointer<LayerSlider>& slider : sliders) {
        if (slider && containsWithEdges(slider->geometry(), rowPosition))
            result.push_back(slider);
    }
    return result;
}

// A return keeps the key here; a break reaches ignore() and hands the event on to the parent,
// which Left and Right do even after moving the focus.
void LayerSliders::keyReleaseEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        for (ColorSlider* selected : selectedSliders)
            markSelected(selected, false);
        selectedSliders.clear();
        if (parentWidget())
            parentWidget()->setFocus(Qt::OtherFocusReason);
        return;
    case Qt::Key_Space:
        if (currentSlider) {
            LayerSlider* current = currentSlider;
            current->setEnabledState(true);
            current->colorSlider->setFocus(Qt::MouseFocusReason);
            currentSlider = nullptr;
            return;
        }
        if (LayerSlider* hovered = sliderUnder(mapFromGlobal(QCursor::pos()), true)) {
            hovered->setEnabledState(true);
            hovered->colorSlider->setFocus(Qt::OtherFocusReason);
            return;
        }
        break;
    case Qt::Key_Left:
        // A key event has no sender, so without a current slider ChangeSliderFocus() would find no
        // start and just warn.
        if (currentSlider)
            ChangeSliderFocus(true);
        break;
    case Qt::Key_Right:
        if (currentSlider)
            ChangeSliderFocus(false);
        break;
    default:
        break;
    }
    event->ignore();
}

void LayerSliders::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasFormat(UuidMime))
        event->acceptProposedAction();
}

void LayerSliders::dropEvent(QDropEvent* event)
{
    if (event->mimeData()->hasFormat(UuidMime)) {
        const QUuid uuid(QString::fromUtf8(event->mimeData()->data(UuidMime)).trimmed());
        FilamentLibrary* library = project ? project->filamentLibrary : nullptr;
        // Text that is no uuid parses to a null one and gives no filament; the drop is then
        // accepted without changing a slider.
        const FilamentDefPtr filament = (library && !uuid.isNull()) ? library->FilamentById(uuid) : FilamentDefPtr();
        if (filament) {
            // A drop on a shared edge reaches both neighbours. Each slider gets the filament
            // before its signal goes out, so receivers find it in place.
            for (LayerSlider* slider : slidersAt(event->position().toPoint())) {
                slider->setFilament(filament);
                emit slider->FilamentDropped(filament);
                slider->colorSlider->setFocus(Qt::OtherFocusReason);
            }
        }
        event->acceptProposedAction();
    }
}
