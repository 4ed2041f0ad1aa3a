#pragma once

#include "kx1/KX1Export.h"

#include <QColor>
#include <QList>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <deque>
#include <map>
#include <utility>

class QFrame;
class QHBoxLayout;
class QLabel;

// Which screen the simulator shows.
enum ScreenSize { Screen128x32 = 0, Screen128x64 = 1 };

// Redraws the texts of the device's small screen, as its mirror lines report
// them, at twice the device's pixel size, and shows a scanned colour in a
// swatch below. Texts from the device are always shown as plain text.
class KX1_EXPORT KX1SimulatorWidget : public QWidget
{
    Q_OBJECT

public:
    KX1SimulatorWidget(ScreenSize size, QWidget *parent = nullptr);

    QLabel *colorSwatch() const { return m_colorSwatch; }
    QLabel *adjustedSwatch() const { return m_adjustedSwatch; }
    QHBoxLayout *swatchRow() const { return m_swatchRow; }
    QFrame *screenFrame() const { return m_frame; }
    QColor borderColor() const { return m_borderColor; }
    // The label drawn at a device position, or null.
    QLabel *cellAt(int x, int y) const;
    // The most labels the screen keeps; far more texts than the device's
    // screen can show at once.
    static constexpr int MaxCells = 256;
    int cellCount() const { return int(m_cells.size()); }

public slots:
    void receiveMessage(const QList<QString> &message);
    void receiveUpdates(const QList<std::pair<QString, QPoint>> &updates);
    void clearScreen();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void drawText(const QString &text, int x, int y);
    // Makes room for one more label: hidden labels go first, then the oldest.
    void dropCellsForNewOne();
    void applyFrameStyle();

    ScreenSize m_screenSize;
    QFrame *m_frame = nullptr;
    struct PointOrder
    {
        bool operator()(const QPoint &a, const QPoint &b) const
        {
            return a.x() != b.x() ? a.x() < b.x() : a.y() < b.y();
        }
    };
    std::map<QPoint, QLabel *, PointOrder> m_cells;
    std::deque<QPoint> m_cellOrder; // keys of m_cells, oldest first
    QColor m_borderColor{128, 128, 128};
    QLabel *m_colorSwatch = nullptr;
    QLabel *m_adjustedSwatch = nullptr;
    QHBoxLayout *m_swatchRow = nullptr;
};

