#pragma once

#include <addin_base/OptionsWidget.h>

#include <QPointer>
#include <QWidget>

class PlanisherSessionState;
class QCheckBox;
class QDoubleSpinBox;

// The flatten session's panel: "Flattening" switches the step on; the other
// boxes only mean something while it is on. The boxes follow the state both
// ways.
class PlanisherOptionsWidget : public OptionsWidget
{
    Q_OBJECT

public:
    PlanisherOptionsWidget(QWidget* parent, PlanisherSessionState* state);

    void buildUi() override;
    void bindSignals() override;

    QCheckBox* flatteningBox() const { return m_flattening; }
    QCheckBox* verticalWallsBox() const { return m_verticalWalls; }
    QCheckBox* faceDownBox() const { return m_faceDown; }
    QCheckBox* doubleSidedBox() const { return m_doubleSided; }

private slots:
    // Availability changes nothing in the panel yet.
    void applyAvail(bool v);

private:
    QPointer<PlanisherSessionState> m_state;
    QCheckBox* m_flattening = nullptr;
    QCheckBox* m_verticalWalls = nullptr;
    QCheckBox* m_faceDown = nullptr;
    QCheckBox* m_doubleSided = nullptr;
};

// The flat-fill session's panel: the switch and the cap height. Edits go to
// the state; the panel does not follow later changes of the state. Its
// active flag is the switch's, so a panel switch shown around it and
// "Enable FlatFill" are one.
class FlatFillOptionsWidget : public OptionsWidget
{
    Q_OBJECT

public:
    FlatFillOptionsWidget(QWidget* parent, PlanisherSessionState* state);

    QCheckBox* enableBox() const { return m_enable; }
    QDoubleSpinBox* capHeightBox() const { return m_capHeight; }

private:
    QPointer<PlanisherSessionState> m_state;
    QCheckBox* m_enable = nullptr;
    QDoubleSpinBox* m_capHeight = nullptr;
};
