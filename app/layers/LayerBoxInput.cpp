// Layer box input: hover, clicks, its own menu and the drops of filaments,
// colours, slider selections and core fragments.

#include "layers/ColorCoreControl.h"
#include "layers/LayerBox.h"
#include "project/undo/UndoCoordinator.h"

#include <QAction>
#include <QCoreApplication>
#include <QDebug>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointingDevice>

// Shows a box's own menu and answers the chosen action, or null when the menu is dismissed.
// QMenu::exec blocks until then; a replacement can answer at once, and an action that is not among
// the layer entries counts as no choice.
std::function<QAction*(QMenu*, QPoint)> LayerBox::menuRunner = [](QMenu* menu, QPoint at) { return menu->exec(at); };

namespace {
const QString kUuidType = QStringLiteral("text/uuid");
const QString kColorType = QStringLiteral("application/x-color");
const QString kJsonType = QStringLiteral("application/json");

// Input that does not parse becomes an empty object, and so does valid JSON with an array at its
// top level. Callers therefore need no error path, they just find their keys missing. A mime type
// the drag does not carry yields empty bytes and ends the same way.
QJsonObject jsonObjectOf(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    return error.error == QJsonParseError::NoError ? document.object() : QJsonObject();
}

// Whether an object is a filament record, every value as a filament holds
// it, and not some other JSON: anything else would become a filament named
// "INVALID" on the layer, or one with a TD or colour it never had.
bool isFilamentRecord(const QJsonObject& object)
{
    return FilamentDef::dropProblems(object).isEmpty();
}

// The slider entries of a dropped selection or fragment that can be placed:
// an integer "offset" and a filament uuid. Fragment files come from anywhere.
QJsonArray readableSliders(const QJsonObject& object)
{
    QJsonArray result;
    for (const QJsonValue& value : object.value(QLatin1String("sliders")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QJsonValue offset = entry.value(QLatin1String("offset"));
        // toInt() answers 0 for a number that is no whole int, so 2.5 is compared with 0 and
        // skipped, as is 1e12, while 3.0 passes. Negative offsets pass too.
        if (!offset.isDouble() || offset.toDouble() != double(offset.toInt()))
            continue;
        if (QUuid::fromString(entry.value(QLatin1String("filament")).toString()).isNull())
            continue;
        result.append(entry);
    }
    return result;
}
} // namespace

// Ties each added action to the mask bit it toggles, so the caller can act on the choice without
// comparing texts. Colour match mode offers nothing but enabling or disabling. Otherwise the two
// properties shut each other out: a transparent box offers only the removal of its transparency, a
// base thickness box only the removal of its clamp, and a plain box offers to set either.
std::map<QAction*, Masks::LayerMaskBits> LayerBox::addLayerEntries(QMenu* menu) const
{
    std::map<QAction*, Masks::LayerMaskBits> entries;
    if (m_Core && m_Core->colorMatchMode()) {
        entries[menu->addAction(m_Disabled ? tr("Enable Layer (d)") : tr("Disable Layer (d)"))] = Masks::Disabled;
        return entries;
    }
    if (!m_BaseThickness)
        entries[menu->addAction(m_Transparent ? tr("Remove Transparency (Shift+T)")
                                              : tr("Make Single Layer Transparent (Shift+T)"))] = Masks::Transparent;
    if (!m_Transparent)
        entries[menu->addAction(m_BaseThickness ? tr("Remove Base Thickness Clamp (Shift+B)")
                                                : tr("Make Single Layer Base Thickness (Shift+B)"))] =
            Masks::BaseThickness;
    return entries;
}

// Asks the core for the opposite of the box's current flag and leaves the flag itself alone, so
// the flags must be up to date when this is called.
void LayerBox::toggleLayerProperty(Masks::LayerMaskBits bit)
{
    if (!m_Core)
        return;
    switch (bit) {
    case Masks::Disabled:
        m_Core->DisableLayer(m_Layer, !m_Disabled);
        break;
    case Masks::Transparent:
        m_Core->ToggleLayerTransparent(m_Layer, !m_Transparent);
        break;
    case Masks::BaseThickness:
        m_Core->ToggleBaseLayer(m_Layer, !m_BaseThickness);
        break;
    }
}

void LayerBox::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_Core) {
        QLabel::mouseReleaseEvent(event);
        return;
    }
    // This test has to come before resetSelection below, or the selection that the core's menu
    // works on would be reset first. The position is mapped because the core reads it in its own
    // coordinates, not in those of the box.
    if (event->button() == Qt::RightButton && (m_Core->hasSelection() || ColorCoreControl::hasCopy())) {
        // The core's "Selection Operations" menu serves the whole column.
        QMouseEvent forwarded(event->type(), mapTo(m_Core, event->position().toPoint()),
                              event->globalPosition(), event->button(), event->buttons(), event->modifiers(),
                              QPointingDevice::primaryPointingDevice());
        QCoreApplication::sendEvent(m_Core, &forwarded);
        return;
    }
    m_Core->resetSelection(nullptr);
    if (event->button() == Qt::RightButton) {
        QMenu menu(this);
        const auto entries = addLayerEntries(&menu);
        QAction* chosen = menuRunner(&menu, event->globalPosition().toPoint());
        // A dismissed menu gives null, which is not a key of the map, so nothing is toggled.
        const auto it = entries.find(chosen);
        if (it != entries.end()) {
            toggleLayerProperty(it->second);
            if (it->second != Masks::Disabled)
                update();
        }
        return;
    }
    if (event->button() == Qt::LeftButton) {
        emit m_Core->SelectCore(m_Core);
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

bool LayerBox::event(QEvent* event)
{
    // Hover is reported by layer index and consumed here. A box without a core leaves it to
    // QLabel.
    if (m_Core && event->type() == QEvent::HoverEnter) {
        emit m_Core->EnteredLayer(m_Layer);
        return true;
    }
    if (m_Core && event->type() == QEvent::HoverLeave) {
        emit m_Core->LeftLayer(m_Layer);
        return true;
    }
    return QLabel::event(event);
}

void LayerBox::dragEnterEvent(QDragEnterEvent* event)
{
    if (!m_Core) {
        QLabel::dragEnterEvent(event);
        return;
    }
    const QMimeData* data = event->mimeData();
    // A drag that carries only a uuid has no JSON, so its footprint is sent as an empty object. A
    // colour drag is accepted without a footprint.
    if (data->hasFormat(kUuidType) || data->hasFormat(kJsonType)) {
        emit SetDropFootprint(jsonObjectOf(data->data(kJsonType)), m_Layer);
        event->acceptProposedAction();
    } else if (data->hasFormat(kColorType)) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void LayerBox::dragLeaveEvent(QDragLeaveEvent* event)
{
    if (!m_Core) {
        QLabel::dragLeaveEvent(event);
        return;
    }
    emit ClearDropFootprint(m_Layer);
}

void LayerBox::dropSliders(QDropEvent* event)
{
    if (!m_Core) {
        QLabel::dropEvent(event);
        return;
    }
    handleDrop(event, false);
}

void LayerBox::dropEvent(QDropEvent* event)
{
    if (!m_Core) {
        QLabel::dropEvent(event);
        return;
    }
    handleDrop(event, true);
}

// Tries the formats in a fixed order: uuid, colour, then JSON, so a drag that offers several is
// read as the first match. fromDropEvent is true when Qt delivered the drop and false when it came
// through dropSliders. Both callers have checked m_Core, which the JSON part uses unguarded.
void LayerBox::handleDrop(QDropEvent* event, bool fromDropEvent)
{
    const QMimeData* data = event->mimeData();
    if (data->hasFormat(kUuidType)) {
        const QUuid id = QUuid::fromString(QString::fromUtf8(data->data(kUuidType)).trimmed());
        if (id.isNull()) {
            event->ignore();
            return;
        }
        emit AddSliderAt(m_Layer, id);
        if (!fromDropEvent)
            emit ClearDropFootprint(m_Layer);
        event->acceptProposedAction();
        return;
    }
    const auto dropFilament = [&](const QJsonObject& object, bool clearFootprint) {
        if (!isFilamentRecord(object)) {
            event->ignore();
            return;
        }
        const FilamentDefPtr filament = FilamentDef::fromJson(object);
        // The filament is announced before the slider, because AddSliderAt carries only its uuid
        // and a receiver has to know the record to resolve it.
        emit AddFilament(filament);
        emit AddSliderAt(m_Layer, filament->uuid);
        if (clearFootprint)
            emit ClearDropFootprint(m_Layer);
        event->acceptProposedAction();
    };
    if (data->hasFormat(kColorType)) {
        // A colour drop takes a second pass: dropSliders calls back with fromDropEvent false, and
        // that pass reads the bytes as a filament record in JSON.
        if (fromDropEvent) {
            dropSliders(event);
            return;
        }
        dropFilament(jsonObjectOf(data->data(kColorType)), true);
        return;
    }
    if (!data->hasFormat(kJsonType)) {
        event->ignore();
        return;
    }
    QJsonObject object = jsonObjectOf(data->data(kJsonType));
    // Without a "sliders" key the object is taken for a single filament record; this includes the
    // empty object left by unreadable JSON.
    if (!object.contains(QLatin1String("sliders"))) {
        dropFilament(object, false);
        return;
    }
    const QJsonArray sliders = readableSliders(object);
    // A list with no placeable entry is refused before a macro is opened or the core is told of a
    // drop.
    if (sliders.isEmpty()) {
        emit ClearDropFootprint(m_Layer);
        event->ignore();
        return;
    }
    // Puts the filtered list back, so that dropSelectionAt receives checked entries only.
    object.insert(QStringLiteral("sliders"), sliders);
    if (m_Core->fragmentDropMode() == 2) {
        // FragmentDrop(true) and FragmentDrop(false) bracket the whole insertion, and the macro
        // gathers its undo steps into one. The loop has no early exit, so both are closed again;
        // keep it that way when adding checks.
        emit m_Core->FragmentDrop(true);
        auto* undo = UndoClasses::UndoCoordinator::instance();
        undo->StartMacro(QStringLiteral("Drop Multiple Sliders"));
        const bool upperHalf = event->position().toPoint().y() <= height() / 2;
        const int total = object.value(QLatin1String("total_layers")).toInt();
        for (const QJsonValue& value : sliders) {
            const QJsonObject entry = value.toObject();
            const int o = entry.value(QLatin1String("offset")).toInt();
            qDebug() << "Total Layers = " << total << " offset = " << o;
            qDebug() << "Adding Slider at Layer # " << m_Layer + o + 1;
            // A drop on the upper half places the fragment one layer higher. On layer 5 an entry
            // with offset 2 goes to layer 8 from the upper half and to 7 from the lower. In a box
            // 20 pixels high, y = 10 still counts as upper.
            emit AddSliderAt(m_Layer + o + (upperHalf ? 1 : 0),
                             QUuid::fromString(entry.value(QLatin1String("filament")).toString()));
        }
        undo->EndMacro();
        emit ClearDropFootprint(m_Layer);
        emit m_Core->FragmentDrop(false);
        event->acceptProposedAction();
        return;
    }
    m_Core->dropSelectionAt(object, m_Layer);
    if (!fromDropEvent)
        emit ClearDropFootprint(m_Layer);
    event->acceptProposedAction();
}
