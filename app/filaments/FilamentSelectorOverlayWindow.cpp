// The window side of the closest-filament overlay: placement over its
// parent, painting, hover and stacks, dragging, keys, wheel, menu and
// following the parent and the application.
#include "filaments/FilamentSelectorOverlay.h"

#include "image/ColorScience.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWheelEvent>

#include <algorithm>

namespace {

constexpr int kSwatch = FilamentSelectorOverlay::kSwatchSize;
constexpr int kMinOverlayWidth = 200;
constexpr int kMinOverlayHeight = 160;
// Height kept free above the first row when relayout counts how many rows fit.
constexpr int kWindowTopMargin = 50;
// A 28 pixel swatch and a 6 pixel gap, so a stack of n swatches is 34 * n - 6 pixels tall.
// expandStack relies on that when it fits the stack into the window.
constexpr int kStackPitch = 34;

} // namespace

// A hidden overlay just stores the clamped fraction; relayout reads it the next time it runs.
void FilamentSelectorOverlay::setWidthFraction(float fraction)
{
    widthFraction = std::clamp(fraction, 0.1f, 1.0f);
    if (isVisible())
        relayout();
}

// Takes the screen holding the centre of the parent, so a parent spread over two screens counts
// for the one its middle is on. With no parent, or a centre that lies on no screen, it falls back
// to the primary screen, which can be null; relayout checks for that.
QScreen *FilamentSelectorOverlay::screenForOverlay() const
{
    QWidget *owner = parentWidget();
    if (owner) {
        const QPoint centre = owner->mapToGlobal(owner->rect().center());
        for (QScreen *screen : QGuiApplication::screens()) {
            if (screen->geometry().contains(centre))
                return screen;
        }
    }
    return QGuiApplication::primaryScreen();
}

// Sizes the overlay from the parent, sets it against the parent's bottom edge, pushes it back onto
// the screen and then derives the grid from the final size. With a parent of 1000 x 900 and a
// fraction of 0.9 the overlay is 900 x 300, which gives (900 - 20) / 38 = 23 columns and (300 - 50
// - 10) / 38 = 6 rows.
void FilamentSelectorOverlay::relayout()
{
    QWidget *owner = parentWidget();
    if (!owner)
        return;
    QScreen *screen = screenForOverlay();
    const int parentWidth = owner->width();
    const int parentHeight = owner->height();
    const QPoint origin = owner->mapToGlobal(QPoint(0, 0));
    // The minimum is applied last and wins over the parent's width: a parent 150 wide still gets
    // an overlay of 200, which the centring below lets stick out by 25 on each side.
    const int overlayWidth = std::max(std::min(int(float(parentWidth) * widthFraction), parentWidth),
                                      kMinOverlayWidth);
    const int overlayHeight = std::max(parentHeight / 3, kMinOverlayHeight);
    resize(overlayWidth, overlayHeight);
    move(origin.x() + (parentWidth - overlayWidth) / 2, origin.y() + parentHeight - overlayHeight);

    // The frame is moved and keeps its size. Where it is larger than the screen the later test
    // wins, so the right edge and the top edge are the ones that stay in view.
    if (screen) {
        const QRect area = screen->geometry();
        QRect frame = geometry();
        if (frame.left() < area.left())
            frame.moveLeft(area.left());
        if (frame.right() > area.right())
            frame.moveRight(area.right());
        if (frame.bottom() > area.bottom())
            frame.moveBottom(area.bottom());
        if (frame.top() < area.top())
            frame.moveTop(area.top());
        setGeometry(frame);
    }

    // The limits repeat those of setGridSize, so that the comparison below works on values it
    // would store. At the minimum height of 160 just 2 rows fit; unclamped, that 2 would differ
    // from the stored 3 on each relayout.
    const int columns = std::clamp((width() - 2 * spacing) / (spacing + kSwatch), 3, 121);
    const int rowCount = std::clamp((height() - kWindowTopMargin - spacing) / (spacing + kSwatch), 3, 41);
    if (columns != cols || rowCount != rows)
        setGridSize(rowCount, columns);
    update();
}

// The mask cuts the window itself to the rounded shape, for painting and for the mouse. It doesn't
// follow the widget's size, so it is built anew at each resize.
void FilamentSelectorOverlay::resizeEvent(QResizeEvent *event)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
    QWidget::resizeEvent(event);
}

// Picks a text box that stands out against the given colour, not a text colour to put on it.
// Yellow has a luma of 0.299 + 0.587 = 0.886 and gets the dark box with white text; pure green, at
// 0.587, stays under 0.6 and gets the light box with black text.
std::pair<QColor, QColor> FilamentSelectorOverlay::contrastColors(const QColor &color)
{
    const QColor rgb = color.toRgb();
    const double luma = 0.299 * rgb.redF() + 0.587 * rgb.greenF() + 0.114 * rgb.blueF();
    if (luma > 0.6)
        return {QColor(40, 40, 40, 230), QColor(Qt::white)};
    return {QColor(245, 245, 245, 235), QColor(Qt::black)};
}

// Qt reports a hue of -1 for greys, which is shown as 0: mid grey 128, 128, 128 reads "HSL: 0, 0,
// 128". Saturation and lightness are on Qt's scale of 0 to 255, not percentages.
QString FilamentSelectorOverlay::colorDescription(const QColor &color)
{
    const QColor rgb = color.toRgb();
    int hue = 0, saturation = 0, lightness = 0;
    color.getHsl(&hue, &saturation, &lightness);
    return QStringLiteral("RGB: %1, %2, %3\nHSL: %4, %5, %6")
        .arg(rgb.red())
        .arg(rgb.green())
        .arg(rgb.blue())
        .arg(std::max(hue, 0))
        .arg(saturation)
        .arg(lightness);
}

QString FilamentSelectorOverlay::toolTipText(const FilamentDefPtr &filament) const
{
    // One arg call with all four strings fills the markers in a single pass, so a "%1" inside a
    // brand or name is left as text. The later parts are formatted on their own and appended for
    // the same effect.
    QString text = QStringLiteral("%1 - %2\n%3\nType: %4")
                       .arg(filament->brand, filament->name,
                            filament->owned ? QStringLiteral("Owned") : QStringLiteral("Unowned"), filament->type);
    // A kind from a newer file has no name here; secondaryTypeName shows its number.
    if (filament->secondaryType != 0)
        text += QStringLiteral("\n%1").arg(secondaryTypeName(filament->secondaryType));
    text += QStringLiteral("\n%1").arg(colorDescription(filament->color));
    if (targetColor.isValid())
        text += QStringLiteral("\nDeltaE: %1").arg(deltaE2000(filament->lab, colorToLab(targetColor)), 0, 'f', 1);
    return text;
}

// The drawing order is the stacking order: panel, target box, labels, grid swatches, unfolded
// stack, tooltip, edge hints. cellAt searches the stack before the grid to match it, so a change
// of order here has to be made there too.
void FilamentSelectorOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    QPainterPath panel;
    // One pixel less at the right and bottom keeps the outline inside the widget. The same path
    // stays set as the clip for everything drawn after it, the tooltip included.
    panel.addRoundedRect(QRectF(rect()).adjusted(0, 0, -1, -1), cornerRadius, cornerRadius);
    painter.setClipPath(panel, Qt::ReplaceClip);
    painter.fillPath(panel, QColor(200, 200, 200));
    painter.setPen(QPen(QColor(0, 0, 0, 60), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawPath(panel);

    if (targetColor.isValid()) {
        const QString text = QStringLiteral("Target\n%1").arg(colorDescription(targetColor));
        QFont font = this->font();
        font.setPointSize(10);
        painter.setFont(font);
        const int flags = Qt::AlignLeft | Qt::TextWordWrap;
        // Measures the text wrapped at 260 pixels. The 24 and 20 added to the box are the 12 and
        // 10 pixels of padding on each side that drawText takes off again, so the two must change
        // together.
        const QRect textRect = painter.fontMetrics().boundingRect(QRect(0, 0, 260, 1000), flags, text);
        QRect box(0, 0, textRect.width() + 24, textRect.height() + 20);
        box.moveTopRight(QPoint(width() - 8, 8));
        const auto [background, foreground] = contrastColors(targetColor);
        painter.fillRect(box, background);
        painter.setPen(QPen(foreground, 1));
        painter.drawRect(box);
        painter.drawText(box.adjusted(12, 10, -12, -10), flags, text);
    }

    painter.setPen(Qt::gray);
    painter.drawText(QRectF(0, 40, width(), 50), Qt::AlignCenter, QStringLiteral("Bright"));
    painter.drawText(QRectF(0, height() - 60, width(), 50), Qt::AlignCenter, QStringLiteral("Dark"));

    for (const OverlayCell &cell : cells) {
        // The grid swatch of the unfolded position is left out, since its filaments are drawn in
        // the stack panel instead.
        if (cell.valid && !(cell.row == expandedRow && cell.col == expandedCol))
            paintSwatch(painter, cell);
    }
    if (!stackCells.isEmpty()) {
        painter.fillRect(stackPanelRect, QColor(0, 0, 0, 50));
        painter.setPen(QPen(QColor(0, 0, 0, 90), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(stackPanelRect);
        for (const OverlayCell &cell : stackCells) {
            if (cell.valid)
                paintSwatch(painter, cell);
        }
    }
    if (hoveredCell)
        paintToolTip(painter, *hoveredCell);
    paintEdgeHints(painter);
}

// Draws a swatch of the grid or of the stack. The painter's state is saved and restored, so pen
// and brush changes don't reach the caller's next drawing.
void FilamentSelectorOverlay::paintSwatch(QPainter &painter, const OverlayCell &cell) const
{
    if (!cell.filament)
        return;
    painter.save();
    QColor colour = cell.filament->color.toRgb();
    // A filament colour with transparency is still drawn opaque, so the panel's grey doesn't tint
    // it.
    colour.setAlpha(255);
    QPainterPath path;
    path.addRoundedRect(cell.rect, 5, 5);
    painter.fillPath(path, colour);
    // Owned filaments have a thin solid outline, the others a thicker dashed one.
    if (cell.filament->owned)
        painter.setPen(QPen(Qt::black, 1, Qt::SolidLine));
    else
        painter.setPen(QPen(Qt::black, 2, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);

    const float luma = 0.299f * float(colour.redF()) + 0.587f * float(colour.greenF()) + 0.114f * float(colour.blueF());
    painter.setPen(luma > 0.5f ? Qt::black : Qt::white);
    painter.drawText(cell.rect, Qt::AlignCenter, QString::number(cell.filament->transmissivity, 'f', 1));

    // The badge tells how many filaments share the position. Stack swatches carry the same count
    // but show no badge, as the members are all laid out there.
    if (!cell.inStack && cell.count > 1) {
        const QRectF badge(cell.rect.right() - 12, cell.rect.bottom() - 12, 10, 10);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 180));
        painter.drawEllipse(badge);
        painter.setPen(Qt::white);
        painter.drawText(badge, Qt::AlignCenter, QString::number(cell.count));
    }
    painter.restore();
}

void FilamentSelectorOverlay::paintToolTip(QPainter &painter, const OverlayCell &cell) const
{
    if (!cell.filament)
        return;
    const QString text = toolTipText(cell.filament);
    QFont font = painter.font();
    font.setPointSize(10);
    painter.setFont(font);
    const int flags = Qt::AlignLeft | Qt::TextWordWrap;
    const QRect textRect = painter.fontMetrics().boundingRect(QRect(0, 0, 320, 1000), flags, text);
    // Starts 40 pixels right of the swatch's left edge, which leaves a gap of 12 beside its 28
    // pixels. Near the right or bottom edge the box is pushed back inside and may then cover the
    // swatch.
    QRectF box(cell.pos.x() + 40, cell.pos.y(), textRect.width() + 26, textRect.height() + 20);
    if (box.right() > width() - 5)
        box.moveRight(width() - 5);
    if (box.bottom() > height() - 5)
        box.moveBottom(height() - 5);
    // Follows the target colour where there is one, so the tooltip has the same colours as the
    // target box.
    const auto [background, foreground] =
        contrastColors(targetColor.isValid() ? targetColor : cell.filament->color);
    painter.fillRect(box, background);
    painter.setPen(QPen(foreground, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box);
    painter.drawText(box.adjusted(14, 10, -12, -10), flags, text);
}

// Draws an arrow at each edge beyond which the grid has more to show. The sideways labels name the
// primaries on either side of the target's hue and are left out without a target.
void FilamentSelectorOverlay::paintEdgeHints(QPainter &painter) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QString leftLabel;
    QString rightLabel;
    if (targetColor.isValid()) {
        // Sectors are 60 degrees wide and taken in pairs: hue 200 gives 200 / 60 = 3, so green
        // lies to the left and blue to the right. A grey target has hue -1, is raised to 0 and
        // gets the labels of red.
        const int sector = std::max(targetColor.hslHue(), 0) / 60;
        if (sector <= 1) {
            leftLabel = QStringLiteral("more Red");
            rightLabel = QStringLiteral("more Green");
        } else if (sector <= 3) {
            leftLabel = QStringLiteral("more Green");
            rightLabel = QStringLiteral("more Blue");
        } else {
            leftLabel = QStringLiteral("more Blue");
            rightLabel = QStringLiteral("more Red");
        }
    }
    const int cx = width() / 2;
    const int cy = height() / 2;
    const auto arrow = [&](QPoint a, QPoint b, QPoint c) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 140));
        painter.drawPolygon(QPolygon({a, b, c}));
        // Text is drawn with the pen, so the labels that follow an arrow would not appear if NoPen
        // stayed set.
        painter.setPen(Qt::black);
    };
    if (moreAbove) {
        arrow({cx, 8}, {cx - 7, 22}, {cx + 7, 22});
        painter.drawText(QRect(0, 24, width(), 16), Qt::AlignHCenter, QStringLiteral("Brighter"));
    }
    if (moreBelow) {
        arrow({cx, height() - 8}, {cx - 7, height() - 22}, {cx + 7, height() - 22});
        painter.drawText(QRect(0, height() - 40, width(), 16), Qt::AlignHCenter, QStringLiteral("Darker"));
    }
    if (moreLeft) {
        arrow({8, cy}, {22, cy - 7}, {22, cy + 7});
        if (!leftLabel.isEmpty())
            painter.drawText(QRect(26, cy - 8, 120, 16), Qt::AlignLeft | Qt::AlignVCenter, leftLabel);
    }
    if (moreRight) {
        arrow({width() - 8, cy}, {width() - 22, cy - 7}, {width() - 22, cy + 7});
        if (!rightLabel.isEmpty())
            painter.drawText(QRect(width() - 146, cy - 8, 120, 16), Qt::AlignRight | Qt::AlignVCenter, rightLabel);
    }
    painter.restore();
}

// Both lists are searched from the back, because a swatch painted later lies on top of an earlier
// one. The grid swatch of an unfolded position still answers here although paintEvent leaves it
// out.
std::optional<OverlayCell> FilamentSelectorOverlay::cellAt(const QPointF &point) const
{
    for (auto it = stackCells.crbegin(); it != stackCells.crend(); ++it) {
        if (it->valid && it->rect.contains(point))
            return *it;
    }
    for (auto it = cells.crbegin(); it != cells.crend(); ++it) {
        if (it->valid && it->rect.contains(point))
            return *it;
    }
    return std::nullopt;
}

// Compares what a cell stands for, not its rectangle; two empty values count as the same.
// mouseMoveEvent uses it to skip the cursor change and repaint while the mouse stays within one
// swatch.
static bool sameCell(const std::optional<OverlayCell> &a, const std::optional<OverlayCell> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    return a->filament == b->filament && a->row == b->row && a->col == b->col && a->inStack == b->inStack
           && a->stackIndex == b->stackIndex;
}

void FilamentSelectorOverlay::refindCells()
{
    // The hovered swatch of the old lists is gone; take the one under the
    // mouse now, if any. A press started on a replaced swatch is dropped.
    hoveredCell = hoverPos.isNull() ? std::nullopt : cellAt(hoverPos);
    // During a drag the press is left as it is, because mouseMoveEvent is still inside execDrag
    // and resets it afterwards. Otherwise it becomes whatever swatch now lies at the press
    // position, or none.
    if (pressedCell && !dragging)
        pressedCell = cellAt(pressPos);
}

// Lays out the filaments of one grid position as a column near the mouse. Any earlier stack is
// replaced, and a position with fewer than two filaments gets no panel.
void FilamentSelectorOverlay::expandStack(int row, int column, const QPointF &point)
{
    stackCells.clear();
    stackPanelRect = QRectF();
    stackHoverRect = QRectF();
    expandedRow = row;
    expandedCol = column;
    const QList<FilamentDefPtr> position = filamentsAt(row, column);
    const int n = int(position.size());
    if (n < 2)
        return;
    // The offset of 14, half a swatch, puts the first swatch centred under the mouse. The column
    // keeps 8 pixels from the window's edges: 36 is the swatch's 28 plus 8.
    float x = std::max(8.0f, float(point.x()) - 14.0f);
    if (x + 36 > float(width()))
        x = float(width() - 36);
    float y = float(point.y()) - 14.0f;
    if (y + float(kStackPitch * n - 6) > float(height() - 8))
        y = float(height() - kStackPitch * n - 2);
    // Applied after the bottom limit, so a stack taller than the window starts at the top and runs
    // out at the bottom.
    y = std::max(8.0f, y);
    for (int i = 0; i < n; ++i) {
        OverlayCell cell;
        cell.filament = position[i];
        cell.valid = true;
        cell.row = row;
        cell.col = column;
        cell.stackIndex = i;
        cell.count = n;
        cell.inStack = true;
        cell.pos = QPointF(x, y + kStackPitch * i);
        cell.rect = QRectF(cell.pos, QSizeF(kSwatch, kSwatch));
        stackCells.append(cell);
    }
    // Six pixels of border around the swatches: 28 + 12 = 40 wide and (34 * n - 6) + 12 = 34 * n +
    // 6 tall.
    stackPanelRect = QRectF(x - 6, y - 6, 40, kStackPitch * n + 6);
    const QRectF gridSwatch(column * pitchX + marginLeft, row * pitchY + marginTop, kSwatch, kSwatch);
    // The area in which the mouse may move without folding the stack. It joins the panel with the
    // grid swatch it came from, plus 8 pixels around, so that crossing the gap between the two
    // doesn't close it.
    stackHoverRect = stackPanelRect.united(gridSwatch).adjusted(-8, -8, 8, 8);
}

void FilamentSelectorOverlay::clearStack()
{
    stackCells.clear();
    stackPanelRect = QRectF();
    stackHoverRect = QRectF();
    expandedRow = -1;
    expandedCol = -1;
}

void FilamentSelectorOverlay::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF position = event->position();
    hoverPos = position;
    if (!dragging) {
        const std::optional<OverlayCell> under = cellAt(position);
        if (!sameCell(under, hoveredCell)) {
            hoveredCell = under;
            setCursor(under ? Qt::PointingHandCursor : Qt::ArrowCursor);
            // The position already unfolded is skipped, as expanding it again would move the stack
            // to the new mouse position.
            if (under && !under->inStack && under->count >= 2
                && (under->row != expandedRow || under->col != expandedCol))
                expandStack(under->row, under->col, position);
            // Folding takes a move that finds no swatch when none was hovered before, outside the
            // hover area. The first move off a swatch just clears the hover, and moving onto a
            // single swatch leaves the stack open.
            update();
        } else if (!under && !stackHoverRect.contains(position)) {
            clearStack();
            update();
        }
    }

    // Small movements below the platform's drag distance still count as a click.
    if (pressedCell && (position.toPoint() - pressPos).manhattanLength() > QApplication::startDragDistance()) {
        dragging = true;
        // The swatch under the mouse goes before the pressed one. The local copy keeps the
        // filament at hand while execDrag blocks and events can change the cells.
        const FilamentDefPtr filament = hoveredCell ? hoveredCell->filament : pressedCell->filament;
        execDrag(filament);
        dragging = false;
        pressedCell.reset();
        setCursor(Qt::ArrowCursor);
        hide();
    }
}

// The caller takes ownership; execDrag hands the result on to the QDrag. Without a filament the
// data is empty and offers no format.
QMimeData *FilamentSelectorOverlay::mimeDataFor(const FilamentDefPtr &filament)
{
    auto *data = new QMimeData;
    if (filament)
        data->setData(QStringLiteral("text/uuid"), filament->uuid.toByteArray());
    return data;
}

QPixmap FilamentSelectorOverlay::dragPixmap(const FilamentDefPtr &filament) const
{
    const qreal ratio = devicePixelRatioF();
    // Allocated in device pixels but painted in logical ones: at a ratio of 2 the pixmap is 56 x
    // 56 and the code below still draws 28 x 28. The ratio has to be set before the painter is
    // opened.
    QPixmap pixmap(QSize(kSwatch, kSwatch) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(filament ? filament->color.toRgb() : QColor(Qt::white));
    painter.setPen(QPen(Qt::black, 1));
    painter.drawRoundedRect(QRectF(0, 0, kSwatch, kSwatch), 5, 5);
    return pixmap;
}

void FilamentSelectorOverlay::execDrag(const FilamentDefPtr &filament)
{
    auto *drag = new QDrag(this);
    drag->setMimeData(mimeDataFor(filament));
    drag->setPixmap(dragPixmap(filament));
    // Holds the swatch by its bottom left corner, so it floats above and to the right of the
    // pointer and leaves the drop target visible.
    drag->setHotSpot(QPoint(0, kSwatch));
    drag->exec(Qt::CopyAction);
}

// A left press on a swatch may become a drag, which mouseMoveEvent decides; a left press anywhere
// else closes the overlay.
void FilamentSelectorOverlay::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    pressPos = event->position().toPoint();
    pressedCell = cellAt(event->position());
    if (!pressedCell)
        hide();
}

void FilamentSelectorOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    pressedCell.reset();
    dragging = false;
}

void FilamentSelectorOverlay::leaveEvent(QEvent *event)
{
    hoveredCell.reset();
    // A null position tells refindCells that the mouse is away, so a rebuild doesn't bring the
    // hover back.
    hoverPos = QPointF();
    if (!stackHoverRect.contains(mapFromGlobal(QCursor::pos())))
        clearStack();
    setCursor(Qt::ArrowCursor);
    update();
    QWidget::leaveEvent(event);
}

void FilamentSelectorOverlay::keyPressEvent(QKeyEvent *event)
{
    // With Ctrl the arrows move by a whole visible grid, otherwise by one row or column.
    const bool page = event->modifiers().testFlag(Qt::ControlModifier);
    const int rowStep = page ? std::max(rows, 1) : 1;
    const int columnStep = page ? std::max(cols, 1) : 1;
    switch (event->key()) {
    case Qt::Key_Left:
        scrollBy(0, -columnStep);
        break;
    case Qt::Key_Right:
        scrollBy(0, columnStep);
        break;
    case Qt::Key_Up:
        scrollBy(-rowStep, 0);
        break;
    case Qt::Key_Down:
        scrollBy(rowStep, 0);
        break;
    case Qt::Key_O:
        showOwned = !showOwned;
        recenterPending = true;
        rebuildGrid(targetColor);
        update();
        break;
    case Qt::Key_U:
        setShowUnowned(!showUnowned);
        break;
    case Qt::Key_Escape:
        hide();
        break;
    default:
        // Keys not used here go to the base class, which ignores them so that the parent can have
        // them.
        QWidget::keyPressEvent(event);
    }
}

void FilamentSelectorOverlay::wheelEvent(QWheelEvent *event)
{
    const QPoint angle = event->angleDelta();
    if (event->modifiers().testFlag(Qt::ControlModifier) || angle.isNull()) {
        event->ignore();
        return;
    }
    // A purely horizontal turn zooms as well, using the sideways angle.
    const int delta = angle.y() != 0 ? angle.y() : angle.x();
    const float factor = event->modifiers().testFlag(Qt::ShiftModifier) ? 1.5f : 1.25f;
    float next = delta > 0 ? scale * factor : scale / factor;
    next = std::max(std::min(next, kMaxScale), kMinScale);
    // At either limit the clamped value equals the current scale and the rebuild is spared. The
    // event is accepted all the same, so the parent doesn't scroll when the zoom has reached its
    // end.
    if (!qFuzzyCompare(next, scale)) {
        scale = next;
        rebuildGrid(targetColor);
        update();
    }
    event->accept();
}

void FilamentSelectorOverlay::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *owned = menu.addAction(QStringLiteral("Show Owned"));
    owned->setCheckable(true);
    owned->setChecked(showOwned);
    QAction *unowned = menu.addAction(QStringLiteral("Show Unowned"));
    unowned->setCheckable(true);
    unowned->setChecked(showUnowned);
    // Connected after setChecked, so that setting the initial ticks doesn't run the setters.
    connect(owned, &QAction::toggled, this, &FilamentSelectorOverlay::setShowOwned);
    connect(unowned, &QAction::toggled, this, &FilamentSelectorOverlay::setShowUnowned);
    menu.exec(event->globalPos());
}

void FilamentSelectorOverlay::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
}

void FilamentSelectorOverlay::showAgain()
{
    autoHidden = false;
    show();
    raise();
    activateWindow();
    update();
}

// The flag marks a hide that showAgain may undo. It is set just for a visible overlay, so one the
// user closed with Escape stays closed when the application returns. A second call while hidden
// leaves the flag as it was.
void FilamentSelectorOverlay::autoHide()
{
    if (!isVisible())
        return;
    autoHidden = true;
    hide();
}

void FilamentSelectorOverlay::onApplicationStateChanged(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationHidden || state == Qt::ApplicationInactive)
        autoHide();
    else if (autoHidden)
        showAgain();
}

// Reacts to events of the parent and needs to be installed on it as an event filter. The events
// are passed on to the base class, so the parent still handles them itself.
bool FilamentSelectorOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched && watched == parentWidget()) {
        switch (event->type()) {
        case QEvent::Resize:
            if (isVisible())
                relayout();
            break;
        case QEvent::Show:
            if (autoHidden)
                showAgain();
            break;
        case QEvent::Hide:
        case QEvent::Close:
        case QEvent::WindowStateChange:
            autoHide();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FilamentSelectorOverlay::parentVisibilityMaybeChanged()
{
    QWidget *owner = parentWidget();
    // The test is made on the top level window, since the parent may be a widget nested inside it
    // and minimising applies to the window.
    QWidget *top = owner ? owner->window() : nullptr;
    if (!top)
        return;
    if (top->isVisible() && !top->isMinimized()) {
        if (autoHidden)
            showAgain();
    } else {
        autoHide();
    }
}
