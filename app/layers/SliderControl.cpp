/*
 * Draws and runs the small tab that stands for one slider on a colour core column. A live handle
 * stores no layer or filament of its own: both are read from and written to the LayerSlider, whose
 * signals come back to refresh the tooltip and side. Keys, wheel, mouse, drops and the context
 * menu change that slider directly or emit signals for work that concerns other sliders or the
 * filament list. A static handle has neither slider nor column, so its key, mouse and wheel
 * handlers fall through to the base class and painting is what remains.
 */
#include "layers/SliderControl.h"

#include "filaments/FilamentLibrary.h"
#include "layers/ColorCoreControl.h"
#include "layers/LayerBox.h"
#include "layers/LayerSlider.h"
#include "project/ProjectState.h"

#include <QCursor>
#include <QDebug>
#include <QDoubleSpinBox>
#include <QDrag>
#include <QDragEnterEvent>
#include <QJsonDocument>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QWheelEvent>

#include <cmath>

// QDrag::exec() returns only when the drag has ended, so mouseMoveEvent() resumes after the drop
// or cancel.
std::function<void(QDrag*)> SliderControl::dragRunner = [](QDrag* drag) { drag->exec(Qt::CopyAction); };
// QMenu::exec() returns null when the menu is closed without a choice, and mouseReleaseEvent()
// relies on that to stop.
std::function<QAction*(QMenu*, QPoint)> SliderControl::menuRunner = [](QMenu* menu, QPoint at) {
    return menu->exec(at);
};

namespace {
// A dropped JSON object is taken as a filament only when it carries a
// filament record's identifying fields in their proper form; selections,
// fragments and other payloads are declined.
bool isDroppedFilamentRecord(const QJsonObject& object)
{
    return FilamentDef::dropProblems(object).isEmpty();
}

// Rounds halves away from zero so that opposite wheel turns give opposite results: 7.5 becomes 8
// and -7.5 becomes -8, where floor(v + 0.5) alone would give -7.
int roundHalfAway(double v)
{
    return int(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}
} // namespace

// Live form. m_Core stays null unless the parent is a ColorCoreControl, and the input handlers
// then do nothing of their own. m_Offset keeps its -1, which paintEvent() takes as the mark of a
// live handle.
SliderControl::SliderControl(QPointer<LayerSlider> slider, QWidget* parent)
    : QLabel(parent), m_Slider(slider), m_Core(qobject_cast<ColorCoreControl*>(parent))
{
    setFixedSize(25, 20);
    if (m_Slider) {
        updateToolTip(m_Slider->filament());
        connect(m_Slider->colorSlider, &ColorSlider::FilamentChanged, this, &SliderControl::FilamentChanged);
        connect(m_Slider, &LayerSlider::Enabled, this, &SliderControl::Enabled);
    }
    // With drops off, Qt does not deliver drags here but looks for an ancestor that takes them;
    // acceptDrop() is public so that such a receiver can pass the drop on.
    setAcceptDrops(false);
    // Without tracking, moves would arrive only while a button is held, and mouseMoveEvent() could
    // not take the focus on hover.
    setMouseTracking(true);
}

// Static form. value() becomes the entry's offset, 0 when absent, plus the base: base 10 and
// offset 3 give 13. The sum has to be 0 or more, because a negative m_Offset reads as live and a
// live handle without a slider draws nothing.
SliderControl::SliderControl(QJsonObject entry, int offsetBase, QWidget* parent)
    : QLabel(parent)
{
    m_Offset = offsetBase + entry.value(QStringLiteral("offset")).toInt(0);
    setFixedSize(25, 20);
    // An embedded record takes precedence over a library id. If m_Filament ends up null, the tab
    // is painted white.
    if (entry.contains(QStringLiteral("filamentDef"))) {
        m_Filament = FilamentDef::fromJson(entry.value(QStringLiteral("filamentDef")).toObject());
    } else if (FilamentLibrary* lib = FilamentLibrary::instance()) {
        m_Filament = lib->FilamentById(QUuid::fromString(entry.value(QStringLiteral("filament")).toString()));
    }
    updateToolTip(m_Filament);
    setAcceptDrops(false);
    setMouseTracking(false);
}

// Null without a column, project state or library, so callers have to check the result.
FilamentLibrary* SliderControl::library() const
{
    if (m_Core && m_Core->projectState() && m_Core->projectState()->filamentLibrary)
        return m_Core->projectState()->filamentLibrary;
    return nullptr;
}

// The slider's filament wins over m_Filament. Once a live handle's slider is deleted, the QPointer
// turns null and so does this result, since m_Filament is set only in the static form.
FilamentDefPtr SliderControl::filament() const
{
    if (m_Slider)
        return m_Slider->filament();
    return m_Filament;
}

void SliderControl::updateToolTip(const FilamentDefPtr& f)
{
    if (!f) {
        setToolTip(QString());
        return;
    }
    setToolTip(f->brand + QLatin1Char(' ') + f->name + QStringLiteral("\nTD: ")
               + QString::number(f->transmissivity, 'g', 3));
}

// The slider's value if there is one, else the fixed offset, else -1 for a live handle whose
// slider is gone.
int SliderControl::value() const
{
    if (m_Offset >= 0 || !m_Slider)
        return m_Slider ? m_Slider->value() : (m_Offset >= 0 ? m_Offset : -1);
    return m_Slider->value();
}

QColor SliderControl::color() const
{
    const FilamentDefPtr f = filament();
    return f ? f->color : QColor();
}

bool SliderControl::isSliderEnabled() const
{
    return m_Slider && m_Slider->layerButton->isChecked();
}

QUuid SliderControl::sliderId() const
{
    return m_Slider ? m_Slider->id : QUuid();
}

void SliderControl::setValue(int layer)
{
    if (m_Slider)
        m_Slider->setValue(layer);
}

// Does nothing on a static handle. FilamentDropped is emitted on the slider's behalf, and only
// after the slider has been given the filament.
void SliderControl::setFilament(FilamentDefPtr f)
{
    if (!m_Slider)
        return;
    m_Slider->setFilament(f);
    emit m_Slider->FilamentDropped(f);
    FilamentChanged(f);
}

// The box is held as a plain pointer, so it has to outlive its use here or be replaced. Its height
// is the pixel distance that counts as one layer in mouseMoveEvent().
void SliderControl::setLayerBox(LayerBox* box)
{
    m_Box = box;
    if (box)
        box->addHandle(this);
}

void SliderControl::FilamentChanged(FilamentDefPtr f)
{
    updateToolTip(f);
}

// A disabled handle goes to the right side and below its siblings, so it cannot cover an enabled
// one. m_RightSide has to be set before positionHandles(), because placement reads it.
void SliderControl::Enabled(QUuid, bool enabled)
{
    m_RightSide = !enabled;
    if (enabled)
        raise();
    else
        lower();
    if (m_Core) {
        m_Core->positionHandles(sliderId());
        m_Core->update();
    }
}

QPixmap SliderControl::dragPixmap() const
{
    QPixmap pixmap(16, 16);
    pixmap.fill(color());
    return pixmap;
}

// ---- keys -----------------------------------------------------------------

void SliderControl::applyDirection(int direction, Qt::KeyboardModifiers modifiers)
{
    // TD mode steps the spin box instead of the layer: from 4.0, one step down gives 3.5, or 3.8
    // with Shift. m_Slider is used unchecked because handleWheel() has already returned when there
    // is none.
    if (m_ShowTD) {
        const double step = (modifiers & Qt::ShiftModifier) ? 0.2 : 0.5;
        m_Slider->tdSpinBox->setValue(m_Slider->tdSpinBox->value() + direction * step);
    } else if (modifiers & Qt::AltModifier) {
        // Alt is tested before Ctrl here, so with both held the wheel sends above = false, while
        // keyReleaseEvent() lets Ctrl win.
        emit MoveAllSliders(false, direction, value());
    } else if (modifiers & Qt::ControlModifier) {
        emit MoveAllSliders(true, direction, value());
    } else {
        setValue(value() + direction);
    }
}

// Sets the slider to layer 0 before asking for its removal. A handle at 0 is no longer painted, so
// it also gives up its hover mark and hands the keyboard focus to the column.
void SliderControl::zeroAndRelease(bool remove)
{
    QPointer<LayerSlider> s = m_Slider;
    setValue(0);
    if (remove)
        emit RemoveSlider(s);
    setAttribute(Qt::WA_UnderMouse, false);
    if (m_Core)
        m_Core->setFocus(Qt::OtherFocusReason);
}

// Keys act on release. A key not handled here goes to QWidget::keyReleaseEvent(), which ignores
// the event so that Qt offers it to the parent. Arrows are settled first, and the switch runs only
// after m_Slider has been checked.
void SliderControl::keyReleaseEvent(QKeyEvent* event)
{
    if (!m_Core) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool upDown = key == Qt::Key_Up || key == Qt::Key_Down;
    // Arrows on a disabled or locked slider are passed on to the parent, in TD mode as well.
    if (upDown && (!m_Slider || !isSliderEnabled() || m_Locked)) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    const int dir = key == Qt::Key_Up ? 1 : -1;
    const bool shift = mods & Qt::ShiftModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    const bool alt = mods & Qt::AltModifier;

    if (upDown && m_ShowTD) {
        m_Slider->tdSpinBox->setValue(m_Slider->tdSpinBox->value() + dir * (shift ? 0.2 : 0.5));
        return;
    }
    // Returning without the base call leaves the event accepted, so outside TD mode C does not
    // travel on to the parent.
    if (key == Qt::Key_C && !m_ShowTD)
        return;
    if (upDown) {
        // With several modifiers held, Ctrl wins over Alt and Alt over Shift.
        if (ctrl)
            emit MoveAllSliders(true, dir, value());
        else if (alt)
            emit MoveAllSliders(false, dir, value());
        else if (shift)
            emit SelectNextSlider(dir);
        else
            m_Slider->colorSlider->setValue(m_Slider->colorSlider->value() + dir);
        return;
    }
    if (!m_Slider) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    const FilamentDefPtr f = m_Slider->filament();
    switch (key) {
    case Qt::Key_Space:
        m_Slider->setEnabledState(!m_Slider->isLayerEnabled());
        return;
    case Qt::Key_I:
        if (f && f->type != QStringLiteral("IMAGE")) {
            convertToImageColor();
            return;
        }
        break;
    case Qt::Key_T:
        if (!shift) {
            m_ShowTD = !m_ShowTD;
            update();
            return;
        }
        break;
    case Qt::Key_L:
        m_Locked = !m_Locked;
        update();
        return;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        if (!ctrl) {
            // While the column has a selection, the key is left to the parent instead of removing
            // just this slider.
            if (m_Core->hasSelection())
                break;
            zeroAndRelease(true);
            return;
        }
        break;
    case Qt::Key_Z:
        if (!ctrl) {
            zeroAndRelease(false);
            return;
        }
        break;
    default:
        break;
    }
    QWidget::keyReleaseEvent(event);
}

// Gives the slider a new IMAGE record with the same colours and TD. The old record is held by
// shared pointer and may be in use elsewhere, so it is not retyped in place. QColor::name()
// supplies a hex name, such as "#ff0000" for pure red.
void SliderControl::convertToImageColor()
{
    const FilamentDefPtr f = m_Slider ? m_Slider->filament() : FilamentDefPtr();
    if (!f || f->type == QStringLiteral("IMAGE"))
        return;
    auto n = std::make_shared<FilamentDef>();
    n->type = QStringLiteral("IMAGE");
    n->name = f->color.name();
    n->brand = QStringLiteral("Conversion");
    n->owned = false;
    n->color = f->color;
    n->secondaryType = f->secondaryType;
    n->secondaryColor = f->secondaryColor;
    n->secondaryStrength = f->secondaryStrength;
    n->cmy = f->cmy;
    n->secondaryCmy = f->secondaryCmy;
    n->lab = f->lab;
    n->transmissivity = f->transmissivity;
    // The record is announced before the slider starts to use it, the same order as in
    // acceptDrop().
    emit AddFilament(n);
    m_Slider->setFilament(n);
}

// ---- mouse and wheel --------------------------------------------------------

void SliderControl::mousePressEvent(QMouseEvent* event)
{
    if (!m_Core) {
        QLabel::mousePressEvent(event);
        return;
    }
    if (event->button() == Qt::LeftButton) {
        m_Core->resetSelection(this);
        m_Pressed = true;
        // Kept in the handle's own coordinates and not updated by moves, so mouseMoveEvent()
        // measures each distance from here.
        m_PressPos = event->position().toPoint();
        return;
    }
    m_Pressed = false;
    QLabel::mousePressEvent(event);
}

void SliderControl::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_Core) {
        QLabel::mouseMoveEvent(event);
        return;
    }
    // Hovering takes the focus so that keys act on the handle under the pointer, and marks the
    // colour slider as hovered too. A slider at 0 is left out because its handle is not painted.
    if (testAttribute(Qt::WA_UnderMouse) && m_Slider && m_Slider->value() != 0) {
        m_Slider->colorSlider->setAttribute(Qt::WA_UnderMouse, true);
        m_Slider->colorSlider->update();
        setFocus(Qt::OtherFocusReason);
    }
    if (m_Pressed && isSliderEnabled()) {
        m_Core->resetSelection(SliderPtr());
        if (event->modifiers() & Qt::ControlModifier) {
            auto* drag = new QDrag(this);
            auto* data = new QMimeData;
            const FilamentDefPtr f = m_Slider->filament();
            // The payload is the uuid as braced text, which acceptDrop() parses and looks up in
            // the library.
            data->setData(QStringLiteral("text/uuid"), (f ? f->uuid : QUuid()).toString(QUuid::WithBraces).toUtf8());
            drag->setMimeData(data);
            drag->setPixmap(dragPixmap());
            dragRunner(drag);
            // The drag takes the button release with it, so the press is ended here. Otherwise the
            // next move with Ctrl held would start another drag.
            m_Pressed = false;
        } else {
            // Upward movement is positive. With a box height of 10, a press at y = 12 and the
            // pointer at y = -13, d is 25 and 25 / 10 adds 2 layers.
            const int d = m_PressPos.y() - event->position().toPoint().y();
            const int h = m_Box ? int(m_Box->boxHeight()) : 0;
            // A box without height gives no step.
            if (h > 0 && std::abs(d) > h / 2)
                setValue(value() + d / h);
        }
        return;
    }
    QLabel::mouseMoveEvent(event);
}

void SliderControl::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_Core) {
        QLabel::mouseReleaseEvent(event);
        return;
    }
    m_Core->resetSelection(this);
    if (event->button() != Qt::RightButton) {
        m_Pressed = false;
        QLabel::mouseReleaseEvent(event);
        return;
    }
    // From here on it is a right click. Without a filament there is nothing to head the menu with,
    // so none opens.
    const FilamentDefPtr f = m_Slider ? m_Slider->filament() : FilamentDefPtr();
    if (!f)
        return;
    QMenu menu;
    QPixmap icon(20, 20);
    icon.fill(f->color);
    {
        // The inner block ends the painter before the pixmap is copied into the icon.
        QPainter p(&icon);
        p.setPen(QPen(QColor(f->color.lightness() > 125 ? "black" : "lightgray"), 2.25));
        p.drawLine(1, 1, 1, 19);
        p.drawLine(1, 1, 19, 1);
    }
    QIcon headerIcon;
    // An explicit pixmap for the disabled state keeps the true colour; Qt would otherwise derive a
    // greyed one.
    headerIcon.addPixmap(icon, QIcon::Disabled, QIcon::Off);
    headerIcon.addPixmap(icon);
    QAction* header = menu.addAction(headerIcon, f->brand + QLatin1Char(' ') + f->name + QStringLiteral(" TD: ")
                                                     + QString::number(f->transmissivity, 'g', 3));
    menu.addSeparator();
    QAction* convert = nullptr;
    if (f->type != QStringLiteral("IMAGE"))
        convert = menu.addAction(tr("Convert to Image Color (i)"));
    menu.addAction(m_Locked ? tr("Unlock (l)") : tr("Lock in Place (l)"));
    menu.addAction(m_ShowTD ? tr("Show Layer # (t)") : tr("Show TD (t)"));
    menu.addAction(isSliderEnabled() ? tr("Disable (space)") : tr("Enable (space)"));
    menu.addAction(tr("Zero Slider (z)"));
    QAction* remove = menu.addAction(tr("Delete Slider (del)"));
    menu.addAction(tr("Find Closest\nFilament"));

    // The returned action belongs to the menu on this stack and lives until the method returns.
    // The menu runs its own event loop, during which the slider can be deleted, so the branches
    // below test m_Slider again or go through methods that do.
    QAction* chosen = menuRunner(&menu, mapToGlobal(QPoint(0, 0)));
    if (!chosen)
        return;
    // The entries whose actions were not kept are recognised by their text, so a label changed
    // above has to be changed in its branch too.
    const QString text = chosen->text();
    if (chosen == header) {
        emit EditFilament(f);
    } else if (convert && chosen == convert) {
        convertToImageColor();
    } else if (chosen == remove) {
        if (m_Core->hasSelection())
            m_Core->resetSelection(SliderPtr());
        else
            zeroAndRelease(true);
    } else if (text == tr("Unlock (l)") || text == tr("Lock in Place (l)")) {
        m_Locked = !m_Locked;
        update();
    } else if (text == tr("Show Layer # (t)") || text == tr("Show TD (t)")) {
        m_ShowTD = !m_ShowTD;
        update();
    } else if (text == tr("Disable (space)") || text == tr("Enable (space)")) {
        if (m_Slider)
            m_Slider->setEnabledState(!m_Slider->isLayerEnabled());
    } else if (text == tr("Zero Slider (z)")) {
        // Unlike the Z key, this leaves the focus and hover mark as they are.
        setValue(0);
    } else if (text == tr("Find Closest\nFilament")) {
        emit FindColor(f->color, float(f->transmissivity));
    }
}

void SliderControl::wheelEvent(QWheelEvent* event)
{
    if (!m_Core) {
        QWidget::wheelEvent(event);
        return;
    }
    // Brings the handle above overlapping siblings, even when the wheel then changes nothing.
    raise();
    if (handleWheel(event))
        event->accept();
    else
        QWidget::wheelEvent(event);
}

// Turns one wheel event into at most one step, however large its delta. A true result means the
// event was used, even if no step came of it; on false, wheelEvent() calls the base handler, which
// ignores the event and so lets the parent have it.
bool SliderControl::handleWheel(QWheelEvent* event)
{
    if (!m_Slider || !isSliderEnabled() || m_Locked) {
        event->accept();
        return false;
    }
    int direction = 0;
    const QPoint pixels = event->pixelDelta();
    const int boxPixels = m_Box ? int(m_Box->boxHeight()) : 0;
    // A pixel delta counts once it exceeds half a box: with height 10, 6 pixels give one step.
    // Smaller ones fall through to the angle.
    if (!pixels.isNull() && boxPixels > 0 && std::abs(pixels.y()) > boxPixels / 2) {
        direction = pixels.y() > 0 ? 1 : -1;
    } else if (!pixels.isNull() && boxPixels <= 0) {
        // A box without height gives no step; the event is still consumed.
        direction = 0;
    } else {
        // Angles come in eighths of a degree, and 15 degrees make a step. 120 gives 15 degrees and
        // step 1; 60 gives 7.5, rounded to 8, and 8 / 15 still rounds to 1; 40 gives 5 degrees and
        // no step.
        const QPoint angle = event->angleDelta();
        const int degX = roundHalfAway(angle.x() / 8.0);
        const int degY = roundHalfAway(angle.y() / 8.0);
        // Reached when both angles are under 4 eighths, such as an event without movement.
        if (degX == 0 && degY == 0) {
            m_Pressed = false;
            return false;
        }
        const int stepX = roundHalfAway(degX / 15.0);
        const int stepY = roundHalfAway(degY / 15.0);
        // Positive is tested first, so it wins when the two axes disagree.
        if (stepX >= 1 || stepY >= 1)
            direction = 1;
        else if (stepX <= -1 || stepY <= -1)
            direction = -1;
    }
    if (direction != 0)
        applyDirection(direction, event->modifiers());
    if (m_Core)
        m_Core->positionHandles(sliderId());
    // The handle may have moved from under the pointer, so hover and focus are set by hand to let
    // the next wheel or key act on the same slider.
    setAttribute(Qt::WA_UnderMouse, true);
    setFocus(Qt::OtherFocusReason);
    return true;
}

// ---- drops ------------------------------------------------------------------

bool SliderControl::acceptDrop(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (!data || !m_Slider)
        return false;
    // A uuid wins over the other formats. The drop counts as taken even if the library has no such
    // filament, and the slider then keeps its own.
    if (data->hasFormat(QStringLiteral("text/uuid"))) {
        const QUuid id = QUuid::fromString(QString::fromUtf8(data->data(QStringLiteral("text/uuid"))).trimmed());
        FilamentLibrary* lib = library();
        if (const FilamentDefPtr found = lib ? lib->FilamentById(id) : FilamentDefPtr()) {
            m_Slider->setFilament(found);
            emit m_Slider->FilamentDropped(found);
        }
        return true;
    }
    QString format;
    if (data->hasFormat(QStringLiteral("application/json")))
        format = QStringLiteral("application/json");
    else if (data->hasFormat(QStringLiteral("application/x-color")))
        format = QStringLiteral("application/x-color");
    else
        return false;
    // Both remaining formats are parsed as JSON, so a colour payload in any other encoding is
    // declined here.
    const QJsonDocument doc = QJsonDocument::fromJson(data->data(format));
    if (!doc.isObject() || !isDroppedFilamentRecord(doc.object()))
        return false;
    const FilamentDefPtr n = FilamentDef::fromJson(doc.object());
    if (!n)
        return false;
    const FilamentDefPtr current = m_Slider->filament();
    // An image colour takes over the TD of the filament it replaces, unless that is the default
    // one: dropped on a filament with TD 4, it gets 4. This comes before AddFilament so that
    // receivers see the final value.
    if (current && n->type == tr("IMAGE") && current->name != tr("Default"))
        n->transmissivity = current->transmissivity;
    emit AddFilament(n);
    m_Slider->setFilament(n);
    emit m_Slider->FilamentDropped(n);
    return true;
}

void SliderControl::dragEnterEvent(QDragEnterEvent* event)
{
    // Only the format is looked at here; the content is checked in acceptDrop() at the drop.
    const QMimeData* data = event->mimeData();
    if (data->hasFormat(QStringLiteral("text/uuid")) || data->hasFormat(QStringLiteral("application/json"))
        || data->hasFormat(QStringLiteral("application/x-color")))
        event->acceptProposedAction();
    else
        QWidget::dragEnterEvent(event);
}

void SliderControl::dropEvent(QDropEvent* event)
{
    if (!acceptDrop(event)) {
        m_Pressed = false;
        QWidget::dropEvent(event);
    }
}

// ---- painting ---------------------------------------------------------------

void SliderControl::paintEvent(QPaintEvent* event)
{
    // Past this check a live handle is known to have a slider, which the label code at the end
    // needs.
    const bool live = m_Offset < 0;
    if (live && (!m_Slider || m_Slider->value() == 0)) {
        event->ignore();
        return;
    }
    if (!live)
        qDebug() << "Drawing CoreSample";
    const FilamentDefPtr f = filament();
    updateToolTip(f);
    const QColor k = f ? f->color : QColor(Qt::white);
    // Chooses dark or light ink. (200, 150, 100) sums to 450 and gets black; pure red sums to 255
    // and gets light grey.
    const bool light = std::max({k.red(), k.green(), k.blue()}) > 90 && k.red() + k.green() + k.blue() > 378;
    const bool enabled = !live || isSliderEnabled();

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor outline;
    // Hover is worked out from the cursor position, as WA_UnderMouse is also set and cleared by
    // hand in this class.
    if (QRect(mapToGlobal(QPoint(0, 0)), size()).contains(QCursor::pos()))
        outline = QColor("cyan");
    else if (enabled)
        outline = QColor(light ? "black" : "lightgray");
    else
        outline = QColor("gray");
    painter.setPen(QPen(outline, 1));
    painter.setBrush(enabled ? QBrush(k) : QBrush(Qt::transparent));

    const double w = width();
    const double h = height();
    // At width 25 this is 15: the left-side tab has its flat part from x = 1 to 15 and its tip at
    // x = 23. The right-side one is the mirror image, with its tip at x = 2.
    const int w3 = (3 * width()) / 5;
    // IMAGE filaments get a second point at the back, making a hexagon. Each outline must stay
    // convex for drawConvexPolygon().
    const bool image = f && f->type == QStringLiteral("IMAGE");
    QPolygonF shape;
    if (!m_RightSide) {
        if (!image)
            shape << QPointF(1, 2) << QPointF(w3, 2) << QPointF(w - 2, h / 2) << QPointF(w3, h - 2) << QPointF(1, h - 2);
        else
            shape << QPointF(w / 5, 2) << QPointF(w3, 2) << QPointF(w - 2, h / 2) << QPointF(w3, h - 2)
                  << QPointF(w / 5, h - 2) << QPointF(1, h / 2);
    } else {
        if (!image) {
            shape << QPointF(w - 1, 2) << QPointF(w - w3, 2) << QPointF(2, h / 2) << QPointF(w - w3, h - 2)
                  << QPointF(w - 1, h - 2);
        } else {
            const double s = 0.2 * w;
            shape << QPointF(w - s - 1, 2) << QPointF(w - 3 * s, 2) << QPointF(2, h / 2) << QPointF(w - 3 * s, h - 2)
                  << QPointF(w - s - 1, h - 2) << QPointF(w - 1, h / 2);
        }
    }
    painter.drawConvexPolygon(shape);

    // The static form has no slider to read a label from.
    if (!live)
        return;
    // Hatching marks a locked handle; the lines lean the other way on the right side.
    if (m_Locked) {
        const int W = width();
        const int H = height();
        if (!m_RightSide) {
            painter.drawLine(1, 2, w3, H - 2);
            painter.drawLine(1, 8, w3 - 6, H - 2);
            painter.drawLine(1, 14, w3 - 11, H - 2);
            painter.drawLine(7, 2, w3 + 2, H - 6);
            painter.drawLine(12, 2, w3 + 5, H - 9);
        } else {
            painter.drawLine(W - 1, 2, W - w3, H - 2);
            painter.drawLine(W - 1, 8, W - w3 + 6, H - 2);
            painter.drawLine(W - 1, 14, W - w3 + 11, H - 2);
            painter.drawLine(W - 7, 2, W - w3 - 2, H - 6);
            painter.drawLine(W - 11, 2, W - w3 - 4, H - 9);
        }
    }
    QFont font = painter.font();
    font.setPixelSize(9);
    font.setWeight(QFont::Bold);
    // Italic and underline tell a TD apart from a layer number.
    font.setItalic(m_ShowTD);
    font.setUnderline(m_ShowTD);
    painter.setFont(font);
    painter.setPen(QColor(enabled ? (light ? "black" : "lightgray") : "gray"));
    // Layers are shown counting from 1, so value 4 reads "5".
    const QString text = m_ShowTD ? QString::number(m_Slider->tdSpinBox->value(), 'g', 3)
                                  : QString::number(double(m_Slider->value() + 1), 'g', 6);
    painter.drawText(QRect(m_RightSide ? 10 : 4, 3, width() - 1, height() - 1), Qt::AlignLeft, text);
}
