/*
 * Mirrors the device's small text screen at twice its size, from messages that carry a text and a
 * position. Both receiving methods end in drawText(), which keeps one label per position and
 * reuses it when new text arrives there. The labels are held in a map by position, with a second
 * list of the same positions in order of creation; the two must change together. Clearing hides
 * the labels rather than deleting them, and the number of labels is kept within a limit by
 * dropping hidden ones first.
 */
#include "kx1/KX1SimulatorWidget.h"

#include <QColorDialog>
#include <QContextMenuEvent>
#include <QDebug>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <limits>

namespace {
constexpr int ScreenColumns = 128;
const QString CellStyle = QStringLiteral("QLabel { background-color: black; color: white; }");
const QString SwatchStyle = QStringLiteral("background-color: black; border: 1px solid #555;");
} // namespace

KX1SimulatorWidget::KX1SimulatorWidget(ScreenSize size, QWidget *parent)
    : QWidget(parent)
    , m_screenSize(size)
{
    const bool tall = size != Screen128x32;
    setFixedSize(296, tall ? 208 : 144);

    m_frame = new QFrame(this);
    m_frame->setFrameShape(QFrame::Box);
    m_frame->setLineWidth(2);
    // Twice the screen's size plus the 2 pixel border on each side: 2 * 128 + 4 = 260 wide, and 2
    // * 64 + 4 = 132 or 2 * 32 + 4 = 68 high.
    m_frame->setFixedSize(260, tall ? 132 : 68);
    applyFrameStyle();

    m_colorSwatch = new QLabel(this);
    m_colorSwatch->setFixedSize(32, 32);
    m_colorSwatch->setStyleSheet(SwatchStyle);
    m_colorSwatch->setToolTip(tr("Original scanned color"));
    m_adjustedSwatch = new QLabel(this);
    m_adjustedSwatch->setFixedSize(32, 32);
    m_adjustedSwatch->setStyleSheet(SwatchStyle);
    m_adjustedSwatch->setToolTip(tr("Adjusted color"));

    m_swatchRow = new QHBoxLayout;
    m_swatchRow->addWidget(m_colorSwatch);
    m_swatchRow->addWidget(m_adjustedSwatch);
    m_swatchRow->addStretch();

    // The frame sits at the widget's origin, so that texts placed at twice
    // the device's coordinates land inside it.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addLayout(m_swatchRow);
}

// Takes device coordinates and applies the same shift of 4 rows as drawText(). A label hidden by
// clearScreen() is still found.
QLabel *KX1SimulatorWidget::cellAt(int x, int y) const
{
    // Adding 4 to a larger y would overflow, which is undefined for a signed int.
    if (y > std::numeric_limits<int>::max() - 4)
        return nullptr;
    auto found = m_cells.find(QPoint(x, y + 4));
    return found == m_cells.end() ? nullptr : found->second;
}

void KX1SimulatorWidget::applyFrameStyle()
{
    m_frame->setStyleSheet(QStringLiteral("background-color: black; border: 2px solid %1;").arg(m_borderColor.name()));
}

// Makes room before a label is created, so the map does not grow past MaxCells. Hidden labels go
// first, all of them; only if that is not enough do the earliest created visible ones follow.
// Redrawing a text does not make its label count as newer.
void KX1SimulatorWidget::dropCellsForNewOne()
{
    if (int(m_cells.size()) < MaxCells)
        return;
    for (auto it = m_cellOrder.begin(); it != m_cellOrder.end();) {
        auto cell = m_cells.find(*it);
        // isHidden() is true only for labels hidden themselves. Testing isVisible() instead would
        // treat all labels as unused while the window is closed.
        if (cell->second->isHidden()) {
            delete cell->second;
            m_cells.erase(cell);
            it = m_cellOrder.erase(it);
        } else {
            ++it;
        }
    }
    while (int(m_cells.size()) >= MaxCells) {
        auto oldest = m_cells.find(m_cellOrder.front());
        delete oldest->second;
        m_cells.erase(oldest);
        m_cellOrder.pop_front();
    }
}

// Shows the text at a device position, replacing what that position showed before. The label's
// size is worked out anew each time, so it can also shrink for a shorter text.
void KX1SimulatorWidget::drawText(const QString &text, int x, int y)
{
    // A position off the device's own screen is no text the device shows;
    // refusing it also keeps the label's place within the widget's numbers.
    const int rows = m_screenSize == Screen128x32 ? 32 : 64;
    if (x < 0 || x >= ScreenColumns || y < 0 || y >= rows) {
        qDebug().noquote() << QStringLiteral("Screen text at %1, %2 lies off the screen; not drawn").arg(x).arg(y);
        return;
    }
    const QPoint key(x, y + 4);
    auto found = m_cells.find(key);
    QLabel *cell = found == m_cells.end() ? nullptr : found->second;
    const bool created = cell == nullptr;
    if (created) {
        dropCellsForNewOne();
        cell = new QLabel(this);
        // Texts come from the device: never interpreted as markup.
        cell->setTextFormat(Qt::PlainText);
    }

    const QFontMetrics metrics(cell->font());
    QSize measured;
    if (!text.contains(QLatin1Char('\n'))) {
        measured = metrics.size(Qt::TextSingleLine, text);
    } else {
        const QStringList lines = text.split(QLatin1Char('\n'));
        int widest = 0;
        for (const QString &line : lines)
            widest = qMax(widest, metrics.horizontalAdvance(line));
        // For two lines with a line height of 15 and a leading of 1 this is 2 * 15 + 1 * 1 + 4 =
        // 35.
        const int height = int(lines.size()) * metrics.height() + metrics.leading() * (int(lines.size()) - 1) + 4;
        measured = QSize(widest + 6, height);
    }

    cell->setMinimumWidth(measured.width() + 6);
    cell->setMinimumHeight(measured.height() + 3);
    cell->setStyleSheet(CellStyle);
    cell->setText(text);
    // The position follows from the key, so a reused label is already in place. A text at (10, 20)
    // has the key (10, 24) and sits at pixel (20, 48).
    if (created) {
        m_cells.emplace(key, cell);
        m_cellOrder.push_back(key);
        cell->move(2 * x, 2 * (y + 4));
    }
    cell->adjustSize();
    cell->show();
    // Neighbouring labels can overlap; the text drawn last goes on top, as on the device's screen.
    cell->raise();
}

// Expects "display", a text, x and y; other messages are ignored. A text such as "255, 128, 0" is
// drawn and also colors the first swatch.
void KX1SimulatorWidget::receiveMessage(const QList<QString> &message)
{
    if (message.isEmpty() || message.first() != QLatin1String("display"))
        return;
    // Checked before the length, because a clear command needs no position.
    if (message.size() >= 2 && message.at(1) == QLatin1String("ClearScreen")) {
        clearScreen();
        return;
    }
    if (message.size() < 4)
        return;
    const int x = message.at(2).toInt();
    const int y = message.at(3).toInt();
    const QString &text = message.at(1);
    drawText(text, x, y);

    static const QRegularExpression colour(QStringLiteral("^\\s*(\\d{1,3})\\s*,\\s*(\\d{1,3})\\s*,\\s*(\\d{1,3})\\s*$"));
    const QRegularExpressionMatch match = colour.match(text);
    if (match.hasMatch()) {
        // The pattern lets three digits through, so 999 is cut to 255.
        const int r = qBound(0, match.captured(1).toInt(), 255);
        const int g = qBound(0, match.captured(2).toInt(), 255);
        const int b = qBound(0, match.captured(3).toInt(), 255);
        m_colorSwatch->setStyleSheet(
            QStringLiteral("background-color: rgb(%1,%2,%3); border: 1px solid white;").arg(r).arg(g).arg(b));
        m_colorSwatch->show();
    }
}

// Applied in list order, so a clear removes the texts before it and leaves those after it.
void KX1SimulatorWidget::receiveUpdates(const QList<std::pair<QString, QPoint>> &updates)
{
    for (const auto &update : updates) {
        if (update.first == QLatin1String("ClearScreen"))
            clearScreen();
        else
            drawText(update.first, update.second.x(), update.second.y());
    }
}

// The labels stay in the map for reuse at the same positions. The swatches keep their colors.
void KX1SimulatorWidget::clearScreen()
{
    for (const auto &[key, cell] : m_cells) {
        cell->clear();
        cell->hide();
    }
}

void KX1SimulatorWidget::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *setColor = menu.addAction(tr("Set Color"));
    QAction *clear = menu.addAction(tr("Clear Screen"));
    // Dismissing the menu returns null, which matches neither action, and a cancelled color dialog
    // returns an invalid color, so both leave things as they are.
    QAction *chosen = menu.exec(event->globalPos());
    if (chosen == setColor) {
        const QColor picked = QColorDialog::getColor(m_borderColor, this, tr("Select Display Border Color"));
        if (picked.isValid()) {
            m_borderColor = picked;
            applyFrameStyle();
        }
    } else if (chosen == clear) {
        clearScreen();
    }
}
