#pragma once

#include "filaments/FilamentDef.h"

#include <QJsonObject>
#include <QLabel>
#include <QPoint>
#include <QPointer>
#include <QUuid>

#include <functional>

class ColorCoreControl;
class FilamentLibrary;
class LayerBox;
class LayerSlider;
class QDropEvent;
class QWheelEvent;

// The handle of one slider on a colour core column: a 25 x 20 tab on the
// boundary where the slider's filament starts. The live form follows a
// LayerSlider and answers keys, wheel, mouse, drops and its context menu; the
// static form only shows one slider entry of a saved core fragment.
class SliderControl : public QLabel
{
    Q_OBJECT
    friend class ColorCoreControl;

public:
    SliderControl(QPointer<LayerSlider> slider, QWidget* parent);
    SliderControl(QJsonObject entry, int offsetBase, QWidget* parent);

    int value() const;
    QColor color() const;
    bool isSliderEnabled() const;
    QPointer<LayerSlider> slider() const { return m_Slider; }
    QUuid sliderId() const;
    void setValue(int layer);
    void setFilament(FilamentDefPtr filament);
    void setLayerBox(LayerBox* box);
    LayerBox* layerBox() const { return m_Box; }
    void setRightSide(bool right) { m_RightSide = right; }
    bool handleWheel(QWheelEvent* event);
    bool acceptDrop(QDropEvent* event);
    QPixmap dragPixmap() const;
    FilamentDefPtr filament() const;

    bool isLocked() const { return m_Locked; }
    bool showsTD() const { return m_ShowTD; }

    // Runs a filament drag and the context menu; tests replace them.
    static std::function<void(class QDrag*)> dragRunner;
    static std::function<class QAction*(class QMenu*, QPoint)> menuRunner;

    // Read by the column's painting and placement.
    bool m_RightSide = false;
    bool m_ShowTD = false;
    bool m_ShowHeight = false;

signals:
    void SelectNextSlider(int direction);
    void FindLeftSlider(int layer);
    void FindRightSlider(int layer);
    void MoveAllSliders(bool above, int direction, int layer);
    void AddFilament(FilamentDefPtr filament);
    void FindColor(QColor color, float td);
    void EditFilament(FilamentDefPtr filament);
    void RemoveSlider(QPointer<LayerSlider> slider);

public slots:
    void FilamentChanged(FilamentDefPtr filament);
    void Enabled(QUuid uuid, bool enabled);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void convertToImageColor();
    void applyDirection(int direction, Qt::KeyboardModifiers modifiers);
    void zeroAndRelease(bool remove);
    void updateToolTip(const FilamentDefPtr& filament);
    FilamentLibrary* library() const;

    QPointer<LayerSlider> m_Slider;
    FilamentDefPtr m_Filament;
    int m_Offset = -1;
    ColorCoreControl* m_Core = nullptr;
    LayerBox* m_Box = nullptr;
    QPoint m_PressPos;
    bool m_Pressed = false;
    bool m_Locked = false;
};

using SliderPtr = QPointer<SliderControl>;
