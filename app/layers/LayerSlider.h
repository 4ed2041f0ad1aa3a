#pragma once

#include "filaments/FilamentDef.h"
#include "layers/MoveableWidget.h"

#include <QColor>
#include <QPointer>
#include <QSlider>
#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <set>

class FilamentLibrary;
class LayerSliders;
class ProjectState;
class QDoubleSpinBox;
class QDrag;
class QLabel;
class QMenu;
class QPushButton;
class QVBoxLayout;

// The vertical slider of one filament, painted in the filament's colour. Its
// value is the layer index at which the stack leaves this slider's filament.
// It holds the slider's filament record; colour changes are written into the
// shared record, so every holder sees them. Keys act on release.
class ColorSlider : public QSlider
{
    Q_OBJECT
public:
    explicit ColorSlider(QWidget* parent = nullptr);

    // Program-side operations.
    void setColor(QColor color);
    void setSliderEnabled(bool enabled);
    void setFilament(FilamentDefPtr filament);
    // Fills "Owned" and "Unowned" submenus by filament type; answers entry
    // text -> filament.
    std::map<QString, FilamentDefPtr> buildFilamentMenu(QMenu* menu);
    // "Update Color" (false) and "New Filament" (true): the colour dialog,
    // previewing live, then the filament dialog when the colour moved enough.
    void pickColor(bool newFilament);

    QString styleTemplate;
    QString disabledStyleTemplate;
    int pressedButton = 0;
    QColor color = QColor(Qt::white);
    QString currentStyle;
    FilamentLibrary* library = nullptr;
    FilamentDefPtr filament;
    bool enabled = true;

signals:
    void ColorChanged();
    void FilamentChanged(FilamentDefPtr filament);
    void FilamentAdded(FilamentDefPtr filament);
    void ShiftSliderFocus(bool left);
    void EnableToggled(bool enable);
    void MoveGroup(int change, std::set<ColorSlider*> sliders);
    void SetSelection(Qt::KeyboardModifiers modifiers);
    void LastSlider();

public slots:
    void NeighborColorChanged();
    void colorChanged(QColor newColor);
    void rightMouseReleased(QMouseEvent* ev);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // Applies a style sheet only when it differs: re-polishing is the costly part.
    void applyStyle(const QString& style);
    QString enabledStyle(const QColor& colour) const;
};

// One slider of a slider row: a narrow column with the TD spin box, the colour
// slider, the layer button (checked = enabled; shows the layer number) and the
// height label, which is also the handle for dragging the filament elsewhere.
// A slider is enabled while its layer button is checked; its value is the
// colour slider's value; its effective value is the value when enabled, else
// 0; it is active when enabled with a value other than 0.
class LayerSlider : public MoveableWidget
{
    Q_OBJECT
public:
    LayerSlider(std::shared_ptr<ProjectState> project, QWidget* parent = nullptr);
    ~LayerSlider() override;

    bool isLayerEnabled() const;
    int value() const;
    int effectiveValue() const { return isLayerEnabled() ? value() : 0; }
    bool isActive() const { return effectiveValue() != 0; }
    FilamentDefPtr filament() const;

    // Program-side operations. setFilament and setValue record their own undo
    // command exactly when the caller blocked this slider's signals.
    void setFilament(FilamentDefPtr filament);
    void setValue(int value);
    void setEnabledState(bool enabled);
    void setHeightLabel(float height);
    void resetToLayer(int value);
    // 0 none, 1 above the mesh (yellow), 2 in the border (blue), drawn over
    // the collision style the row set just before.
    void setHeightWarning(int state);

    // Texts of the height label and the layer button.
    static QString heightText(double height);
    static QString layerText(int value);
    // The label text colour for a filament colour: white on dark colours.
    static QColor labelTextColor(const QColor& fill);

    // Runs a filament drag; tests replace it to look at the payload.
    static std::function<void(QDrag*)> dragRunner;

    bool syncingFilament = false;
    std::shared_ptr<ProjectState> project;
    QVBoxLayout* layout = nullptr;
    QDoubleSpinBox* tdSpinBox = nullptr;
    ColorSlider* colorSlider = nullptr;
    QLabel* heightLabel = nullptr;
    QPushButton* layerButton = nullptr;
    LayerSliders* sliderRow = nullptr;
    QUuid id;

signals:
    void Enabled(QUuid id, bool enabled);
    void middleMousePressed();
    void middleMouseReleased();
    void rightMouseReleased(QMouseEvent* ev);
    void FilamentChanged(QUuid id, FilamentDefPtr filament);
    void FilamentDropped(FilamentDefPtr filament);
    void SliderValueChanged(QUuid id, int value);

public slots:
    void FilamentUpdate(FilamentDefPtr filament);
    void ColorWasChanged();
    void SliderChanged(int value);
    void TransmissionUpdate(double value);
    void EnableDisable(bool enable);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    float heightAt(int value) const;
    void applyLabelStyle(const QString& style);
    void applyButtonStyle(const QString& style);
};
