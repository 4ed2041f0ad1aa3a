#pragma once

#include <QPoint>
#include <QWidget>

// A widget that another widget of the same box layout can be dropped on to
// take its place ("widget/moveable" drags). Nothing in the program starts
// such a drag yet; layer sliders are not moveable.
class MoveableWidget : public QWidget
{
    Q_OBJECT
public:
    explicit MoveableWidget(QWidget* parent = nullptr);

    bool dragging = false;       // a press was recorded; nothing clears it
    QPoint dragStartPosition;    // widget-local position of the last recorded press
    bool moveable = true;        // presses are recorded only while set

    static constexpr const char* MimeType = "widget/moveable";

protected:
    void recordPress(QMouseEvent* event);
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private slots:
    void draggedAway();
};
