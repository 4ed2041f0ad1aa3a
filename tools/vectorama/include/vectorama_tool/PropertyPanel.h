/*
 * Edits texture placement through paired controls and hands the larger commands to whoever
 * listens. It works on two pieces of state, a mapping manager and a list of loop ids, which are
 * set separately. Edits are announced one loop at a time, while fit, fill and reset go out as
 * requests carrying a list of loops.
 */
#pragma once

#include <QStringList>
#include <QWidget>

class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class TextureMappingManager;

// The "Properties" dock: position, scale, rotation and opacity of the
// selected loops' textures. An edit writes the value the user changed into
// every selected textured mapping and leaves their other values alone.
class PropertyPanel : public QWidget {
    Q_OBJECT
public:
    explicit PropertyPanel(QWidget *parent = nullptr);

    void setTextureManager(TextureMappingManager *manager);
    void setSelectedLoops(const QStringList &ids);
    void clear();

    // The controls, for the window's tests and tools.
    QDoubleSpinBox *positionXBox() const { return posXSpin; }
    QDoubleSpinBox *positionYBox() const { return posYSpin; }
    QDoubleSpinBox *scaleXBox() const { return scaleXSpin; }
    QDoubleSpinBox *scaleYBox() const { return scaleYSpin; }
    QPushButton *lockToggle() const { return lockButton; }
    QDoubleSpinBox *rotationBox() const { return rotationSpin; }
    QSlider *rotationBar() const { return rotationSlider; }
    QDoubleSpinBox *opacityBox() const { return opacitySpin; }
    QSlider *opacityBar() const { return opacitySlider; }
    QLabel *summary() const { return infoLabel; }
    QGroupBox *transformBox() const { return transformGroup; }
    QPushButton *fitCommand() const { return fitButton; }
    QPushButton *fillCommand() const { return fillButton; }
    QPushButton *resetCommand() const { return resetButton; }

public slots:
    void onValueChanged();

signals:
    void propertyChanged(const QString &loopId);
    void fitToLoopRequested(const QStringList &loopIds);
    void fillLoopRequested(const QStringList &loopIds);
    void resetTransformRequested(const QStringList &loopIds);

private:
    // Names the one value an edit writes. With two loops turned 10 and 40 degrees, an edit of
    // PositionX leaves them at 10 and 40.
    enum class Field { PositionX, PositionY, ScaleX, ScaleY, Rotation, Opacity };
    void applyValues(Field field);
    // QSlider holds whole numbers, so a fractional value is exact only in its spin box.
    void setSlidersFrom(double rotation, double opacity);

    QDoubleSpinBox *posXSpin = nullptr;
    QDoubleSpinBox *posYSpin = nullptr;
    QDoubleSpinBox *scaleXSpin = nullptr;
    QDoubleSpinBox *scaleYSpin = nullptr;
    QPushButton *lockButton = nullptr;
    bool lockAspect = true;
    QDoubleSpinBox *rotationSpin = nullptr;
    QSlider *rotationSlider = nullptr;
    QDoubleSpinBox *opacitySpin = nullptr;
    QSlider *opacitySlider = nullptr;
    QPushButton *fitButton = nullptr;
    QPushButton *fillButton = nullptr;
    QPushButton *resetButton = nullptr;
    QLabel *infoLabel = nullptr;
    QGroupBox *transformGroup = nullptr;
    QStringList loopIds;
    // Null until setTextureManager() is given one.
    TextureMappingManager *textureManager = nullptr;
    // Qt's setValue() emits valueChanged for changes made by code too, so filling the controls
    // must be told apart from a user's edit.
    bool updating = false;
};
