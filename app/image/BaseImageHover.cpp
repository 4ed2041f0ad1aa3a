// The image view's read-outs and picking: height of a colour, hover tool tip,
// colour-match answers, 3D picks, layer highlight, colour drag, context menu.

#include "image/BaseImage.h"

#include "filaments/FilamentUpdateDialog.h"
#include "image/ZoomableLabel.h"
#include "project/ProjectState.h"
#include "render/IMeshModel.h"

#include <QApplication>
#include <QDrag>
#include <QJsonDocument>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace {
// The payload stored under this type is the indented JSON text written by colorMimeData, so a
// receiver has to parse it as a JSON document.
const QString kColorMime = QStringLiteral("application/x-color");

// Callers read the result as raw bytes, four per pixel, so each grabbed or received image passes
// through here first. An image already in this format is returned without conversion.
QImage argbOf(const QImage& image)
{
    return image.format() == QImage::Format_ARGB32 ? image : image.convertToFormat(QImage::Format_ARGB32);
}
} // namespace

// Turns one pixel into luminance, print height and layer. A missing project or pixel gives all
// zeros, and a layer height that is not positive gives the luminance alone. With layer height
// 0.25, base height and minimum depth 0.5, range 4 and a luminance of 0.3, the division gives 4.8,
// which rounds to 5 steps, so z is 1.75 and the layer is 6.
BaseImage::ColorHeight BaseImage::colorHeight(int bytesPerPixel, const uint8_t* pixel) const
{
    ColorHeight out;
    if (!m_project || !pixel)
        return out;
    const ProjectState& p = *m_project;
    const auto [upper, lower, compensated] = p.colorCompensation(p.CalculateLuminanceWithFactor(bytesPerPixel, pixel));
    double v = compensated;
    const double o = p.luminanceOffsetFactor;
    const double zero = p.reverse_litho ? 1.0 : 0.0;
    // The offset is a share of the span between the two bounds: with bounds 0.2 and 0.8, an offset
    // of 0.5 moves 0.6 to 0.9, which is cut back to 0.8. A pixel exactly at the zero value, which
    // is 1 under reverse_litho, stays put unless bright_adjust_zero is set. The bounds are sorted
    // for the clamp because it requires the low one first.
    if (o != 0.0 && (p.bright_adjust_zero || v != zero))
        v = std::clamp((upper - lower) * o + v, std::min(lower, upper), std::max(lower, upper));
    const double L = p.layer_height;
    const double B = p.base_layer_height;
    const double m = p.min_depth;
    const double S = p.zRange;
    out.value = v;
    // Written as a negated comparison so that NaN is caught along with zero and negative heights
    // before the divisions below.
    if (!(L > 0.0))
        return out;
    out.z = std::floor(S * v / L + 0.5) * L + m;
    const double layer = std::floor((out.z - B) / L) + 1.0;
    // Converting a non-finite or out-of-range double to int is undefined, so the value is tested
    // and limited before the cast.
    out.layer = std::isfinite(layer) ? int(std::clamp(layer, -1.0e9, 1.0e9)) : 0;
    return out;
}

// Replaces the height line of the current tool tip, or appends one if there is none. Everything
// from the found line onwards is dropped, and fromLast decides whether the first or the last "Z:"
// counts.
void BaseImage::applyHeightLine(double z, bool fromLast)
{
    QString tip = toolTip();
    const qsizetype at = fromLast ? tip.lastIndexOf(QStringLiteral("Z:")) : tip.indexOf(QStringLiteral("Z:"));
    // The 9 characters before "Z:" are the line break and eight spaces that the append below
    // writes, so repeated calls do not pile up blank lines.
    if (at >= 0)
        tip.truncate(std::max<qsizetype>(0, at - 9));
    tip += QStringLiteral("\n        Z: ") + QString::number(z, 'g', 3);
    setToolTip(tip);
}

void BaseImage::mousePressEvent(QMouseEvent* event)
{
    // Qt's default double-click handler forwards to mousePressEvent, which is why a double click
    // shows up here and has to be told apart by its event type.
    if (event->type() == QEvent::MouseButtonDblClick && event->button() == Qt::LeftButton) {
        emit OpenImageFile();
        return;
    }
    // Ctrl must be the only modifier. The press merely samples the colour as rendered and arms the
    // drag; mouseMoveEvent starts it once the pointer has travelled far enough.
    if (event->button() == Qt::LeftButton && event->modifiers() == Qt::ControlModifier) {
        const QImage grabbed = grab(QRect(event->position().toPoint(), QSize(1, 1))).toImage();
        if (!grabbed.isNull()) {
            const QColor colour = grabbed.pixelColor(0, 0);
            m_dragFilament = filamentFromColor(colour, m_project ? m_project->imageName : QString(), 1.0);
            m_pressPosition = event->position();
            m_dragArmed = true;
        }
    }
    QWidget::mousePressEvent(event);
}

void BaseImage::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::RightButton) {
        m_dragArmed = false;
    } else {
        showContextMenu(event->position().toPoint());
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// A null filament yields an empty object. The caller owns the result until it passes it on, as
// mouseMoveEvent does to QDrag, which takes ownership.
QMimeData* BaseImage::colorMimeData(const FilamentDefPtr& filament)
{
    auto* mime = new QMimeData;
    if (filament)
        mime->setData(kColorMime, QJsonDocument(filament->toJson(false)).toJson(QJsonDocument::Indented));
    return mime;
}

void BaseImage::mouseMoveEvent(QMouseEvent* event)
{
    // While a drag is armed and Ctrl is held, moves do not reach the hover code, even below the
    // start distance. With a start distance of 10, a move of 6 across and 4 down is enough, since
    // the two are added.
    if (m_dragArmed && event->modifiers() == Qt::ControlModifier && m_dragFilament) {
        if ((event->position() - m_pressPosition).manhattanLength() >= QApplication::startDragDistance()) {
            // Disarmed before exec, which blocks until the drop, so that later moves with Ctrl
            // held do not start a second drag from the same press.
            m_dragArmed = false;
            const QColor colour = m_dragFilament->color;
            QPixmap picture(16, 16);
            picture.fill(colour);
            {
                // The inner scope ends the painter before the pixmap is handed to the drag.
                QPainter painter(&picture);
                const int largest = std::max({colour.red(), colour.green(), colour.blue()});
                painter.setPen(QPen(largest > 128 ? QColor(0x33, 0x33, 0x33) : QColor(QStringLiteral("#a5a5a5")), 0));
                painter.drawRect(QRect(-1, -1, 17, 17));
            }
            auto* drag = new QDrag(this);
            drag->setMimeData(colorMimeData(m_dragFilament));
            drag->setPixmap(picture);
            drag->exec(Qt::CopyAction);
        }
        return;
    }
    hoverAt(event->position().toPoint());
    QWidget::mouseMoveEvent(event);
}

// Rebuilds the tool tip for the pixel under the pointer and announces its layer. Off the label,
// without a mesh or while the region map is being rebuilt, it only ends a hover that is still
// active.
void BaseImage::hoverAt(QPoint position)
{
    const bool overLabel = m_label->geometry().contains(position);
    if (!m_mesh || !overLabel || !m_regionReady) {
        if (m_hoveredRegion >= 0 || m_highlightedLayer >= 0)
            endHover();
        return;
    }
    const QImage grabbed = argbOf(grab(QRect(position - QPoint(2, 2), QSize(5, 5))).toImage());
    if (grabbed.isNull() || grabbed.width() < 3 || grabbed.height() < 3)
        return;
    m_pickedColor = grabbed.pixelColor(2, 2);
    // Colour and height both from the centre pixel.
    const ColorHeight h = colorHeight(4, grabbed.constScanLine(2) + 2 * 4);
    float hue = 0, saturation = 0, lightness = 0;
    m_pickedColor.getHslF(&hue, &saturation, &lightness);
    const QPixmap shown = m_label->pixmap();
    setToolTip(tr("Color: ") + m_pickedColor.name() + QStringLiteral("\nHue: ") + QString::number(hue, 'g', 3)
               + QStringLiteral("\nSaturation: ") + QString::number(saturation, 'g', 3)
               + QStringLiteral("\nLightness: ") + QString::number(lightness, 'g', 3) + QStringLiteral("\nShown Size ")
               + QStringLiteral("%1x%2").arg(shown.width()).arg(shown.height()));
    // With this method the height is not computed here. The tip stays without a height line, and
    // the matched layer stays at -1, until PixelMatched delivers the answer.
    if (m_project && m_project->luminance_method == 6) {
        m_matchedLayer = -1;
        emit NewPixel(grabbed);
        return;
    }
    applyHeightLine(h.z, false);
    emit HighlightLayer(h.layer);
}

void BaseImage::clearHoverHighlight()
{
    m_label->clearHighlightPath();
    m_label->layerOverlay = QImage();
    // The animation timer also drives the outline, so it may only stop when no outline is active.
    if (!m_label->outlineActive())
        m_label->animationTimer.stop();
    m_label->update();
    m_hoveredRegions.clear();
    m_hoverMask.clear();
    m_hoverTimer.stop();
    emit SpotFixHoverMaskChanged({}, 0, 0);
}

// Resetting the highlighted layer matters beyond the read-out: highlightLayerPixels ignores a
// request for the layer it already holds, so without this the same layer could not be lit again.
void BaseImage::endHover()
{
    m_highlightedLayer = -1;
    m_hoveredRegion = -1;
    m_hoverColumn = -1;
    clearHoverHighlight();
}

void BaseImage::clearLayerHighlight() { endHover(); }

void BaseImage::PixelMatched(qulonglong, QImage image)
{
    const QImage answer = argbOf(image);
    // The size test protects the read of byte 49 below, which carries the layer number.
    if (answer.isNull() || answer.sizeInBytes() <= 49 || !m_project)
        return;
    const int layer = answer.constBits()[49];
    // Layer 1 ends at the base height and each further layer adds one layer height: layer 4 with
    // 0.25 and 0.5 gives 1.25.
    const double z = (layer - 1) * double(m_project->layer_height) + double(m_project->base_layer_height);
    applyHeightLine(z, true);
    m_matchedLayer = layer;
    emit HighlightLayer(layer);
}

// Uses the first pixel of the image and follows the same two paths as hoverAt, but keeps the
// existing tool tip text and changes only its height line.
void BaseImage::PixelReceived(QImage pixel)
{
    if (pixel.isNull() || !m_project)
        return;
    const QImage argb = argbOf(pixel);
    const ColorHeight h = colorHeight(4, argb.constBits());
    if (m_project->luminance_method == 6) {
        m_matchedLayer = -1;
        emit NewPixel(pixel);
        return;
    }
    applyHeightLine(h.z, false);
    emit HighlightLayer(h.layer);
}

// The colour of each height code for one layer: the overlay colour when the
// code's layer is the requested one, 0 otherwise.
std::vector<uint32_t> BaseImage::layerColours(int layer, bool premultiplied) const
{
    // One entry for each possible 16-bit height code; entries left at 0 are fully transparent.
    std::vector<uint32_t> colourOf(65536, 0);
    const double S = m_project->zRange, L = m_project->layer_height, m = m_project->min_depth,
                 B = m_project->base_layer_height;
    if (!(L > 0.0))
        return colourOf;
    const uint32_t black = 0xA0000000u;
    // Premultiplying scales the grey channels from 160 to 100 at alpha 160. Black needs no such
    // step because its channels are already 0.
    const uint32_t grey = premultiplied ? qPremultiply(0xA0A0A0A0u) : 0xA0A0A0A0u;
    for (int c = 0; c < 65536; ++c) {
        const double g = c / 65535.0;
        // This repeats the rounding of colorHeight, so a highlighted layer agrees with the layer
        // reported for a colour. Change both together.
        const double cellLayer = std::floor((std::floor(g * S / L + 0.5) * L + m - B) / L) + 1.0;
        if (cellLayer == double(layer))
            colourOf[size_t(c)] = g > 0.65 ? black : grey;
    }
    return colourOf;
}

QImage BaseImage::layerHighlightImage(int layer) const
{
    if (!hasHeights() || !m_project)
        return {};
    return layerHighlightOverlay(layer, QSize(gridWidth(), gridHeight()), false);
}

QImage BaseImage::layerHighlightOverlay(int layer, QSize size, bool premultiplied) const
{
    if (!hasHeights() || !m_project || size.isEmpty())
        return {};
    const int w = gridWidth(), h = gridHeight();
    QImage image(size, premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32);
    if (!(m_project->layer_height > 0.0)) {
        // A newly made QImage holds undefined pixels, so it has to be filled even when there is
        // nothing to highlight.
        image.fill(Qt::transparent);
        return image;
    }
    // The layer of each height code once, not per cell.
    const std::vector<uint32_t> colourOf = layerColours(layer, premultiplied);
    // Nearest grid cell of each image column and row: the image is filled
    // at its own size, the grid is never drawn at full size and scaled.
    const int sw = size.width(), sh = size.height();
    std::vector<int> columnOf(static_cast<size_t>(sw));
    for (int x = 0; x < sw; ++x)
        columnOf[size_t(x)] = std::min(w - 1, int((int64_t(x) * 2 + 1) * w / (int64_t(sw) * 2)));
    const quint16* heights = m_mesh->heights.data();
    for (int y = 0; y < sh; ++y) {
        const int gridRow = std::min(h - 1, int((int64_t(y) * 2 + 1) * h / (int64_t(sh) * 2)));
        // Grid rows run bottom to top: image row 0 is the grid's last row.
        const quint16* row = heights + size_t(h - 1 - gridRow) * size_t(w);
        auto* line = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int x = 0; x < sw; ++x)
            line[x] = colourOf[row[columnOf[size_t(x)]]];
    }
    return image;
}

void BaseImage::highlightLayerPixels(int layer)
{
    if (!m_mesh || layer == m_highlightedLayer)
        return;
    m_highlightedLayer = layer;
    if (!hasHeights())
        return;
    // Made at the size of the shown picture, premultiplied: painted every
    // 30 ms without a scaling or a conversion.
    const QSize shown = m_label->pixmap().size();
    m_label->layerOverlay =
        layerHighlightOverlay(layer, shown.isEmpty() ? QSize(gridWidth(), gridHeight()) : shown, true);
    // The clock is restarted only when the animation was idle, so moving from one layer to the
    // next does not make the pulse jump.
    if (!m_label->animationTimer.isActive()) {
        m_label->animationClock.start();
        m_label->animationTimer.start(30);
    }
    m_label->update();
}

// The colour's hex name serves as the filament's name. The drag passes the image name as brand,
// while the context menu passes an empty one.
FilamentDefPtr BaseImage::filamentFromColor(const QColor& colour, const QString& brand, double transmissivity) const
{
    return std::make_shared<FilamentDef>(false, colour, brand, colour.name(), transmissivity, QStringLiteral("IMAGE"), 0,
                                         QColor(Qt::white), 0.0f);
}

void BaseImage::showContextMenu(QPoint position)
{
    QMenu menu(this);
    // A mesh with loaded vertices gets the short menu, as does a missing mesh: only loading an
    // image is offered, with no colour entries.
    const bool stlModel = m_mesh && !m_mesh->loadedVertices.empty();
    if (!m_mesh || stlModel) {
        connect(menu.addAction(tr("Load New Image")), &QAction::triggered, this, &BaseImage::OpenImageFile);
        menu.exec(mapToGlobal(position));
        return;
    }
    const QImage grabbed = grab(QRect(position, QSize(2, 2))).toImage();
    if (grabbed.isNull() || grabbed.width() < 2 || grabbed.height() < 2)
        return;
    const QColor colour = grabbed.pixelColor(1, 1);
    QPixmap swatch(20, 20);
    swatch.fill(colour);
    const QIcon icon(swatch);
    connect(menu.addAction(icon, tr("Find Closest Filament")), &QAction::triggered, this,
            [this, colour] { emit FindFilamentColor(colour); });
    connect(menu.addAction(icon, tr("Create Filament")), &QAction::triggered, this, [this, colour] {
        FilamentUpdateDialog dialog(filamentFromColor(colour, QString(), 5.0),
                                    tr("Add Filament From Image Color"), colour, this, true);
        if (dialog.firstButton())
            dialog.firstButton()->hide();
        // The value 1 is QDialog::Accepted; any other result discards the filament.
        if (dialog.exec() == 1)
            emit AddNewFilament(dialog.filament());
    });
    menu.addSeparator();
    connect(menu.addAction(tr("Load New Image")), &QAction::triggered, this, &BaseImage::OpenImageFile);
    menu.exec(mapToGlobal(position));
}
