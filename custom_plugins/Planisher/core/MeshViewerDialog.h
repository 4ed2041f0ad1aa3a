#pragma once

#include "PlanisherState.h"

#include <QDialog>
#include <QList>

#include <functional>
#include <QPointer>
#include <QRect>

class CapabilityPanelWidget;
class IOptionsSession;
class MeshViewerGLWidget;
class QCheckBox;
class QDialogButtonBox;
class QDoubleSpinBox;
class QLabel;
class QScrollArea;
class QSlider;
class QTreeWidget;
class QTreeWidgetItem;
class SignedDeltaSpinBox;

// The flat-mesh viewer: the state's meshes in 3D, a list with a visibility
// and a wireframe toggle per mesh, the preview's explode amount, the flatten
// options (face down, double sided) or the flat-fill level with a preview
// plane, and the output methods' option sessions. It changes only the state;
// the caller reads the chosen output from sessionPanel() after OK.
//
// Which option widgets exist is fixed when the dialog is built: the flatten
// options only when the state is in flatten mode then.
class MeshViewerDialog : public QDialog
{
    Q_OBJECT

public:
    MeshViewerDialog(PlanisherState* state, QWidget* parent = nullptr);
    ~MeshViewerDialog() override;

    void setSessions(QList<IOptionsSession*> sessions);
    CapabilityPanelWidget* sessionPanel() const;
    // Why the ticked output steps cannot run on the flat meshes (empty text
    // when they can), asked whenever a step is ticked or unticked: a refusal
    // shows above the buttons and keeps OK disabled.
    using PlanCheck = std::function<QString(const QList<IOptionsSession*>& active)>;
    void setPlanCheck(PlanCheck check);
    QLabel* planRefusalNote() const { return planNote; }

public slots:
    void onListItemChanged(QTreeWidgetItem* item, int column);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    // The screen area the first show sizes the dialog for.
    virtual QRect availableScreenGeometry() const;

private:
    void buildUi();
    void wire();
    void applyTooltips();
    void refreshList();
    void shrinkFlagColumns();
    void updateFlatFillRanges(double topMm);
    void updateModeControlVisibility();

    // Flat-fill level arithmetic: a level is snapped to whole layers.
    double levelStep() const;
    double snapLevel(double mm) const;
    double topMm() const;
    double spinValueOfLevel(double level) const;
    int sliderPositionOfLevel(double level) const;
    double levelOfSliderPosition(int position) const;
    void showLevelInWidgets(double level);

    void onFlatFillSpinChanged(double value);
    void onFlatFillSliderChanged(int position);
    void onFlatFillSliderPressed();
    void onFlatFillSliderMoved(int position);
    void onFlatFillSliderReleased();
    void showBuildWait();
    void updatePlanNote();

    QPointer<PlanisherState> state; // not owned
    MeshViewerGLWidget* viewer = nullptr;
    QTreeWidget* meshList = nullptr;
    QSlider* explodeSlider = nullptr;
    QDoubleSpinBox* explodeSpin = nullptr;
    QCheckBox* faceDownCheck = nullptr;
    QCheckBox* verticalWallsCheck = nullptr;
    QWidget* modeControls = nullptr;
    QWidget* flatFillControls = nullptr;
    QSlider* flatFillSlider = nullptr;
    SignedDeltaSpinBox* flatFillSpin = nullptr;
    bool shown = false;
    CapabilityPanelWidget* m_sessionPanel = nullptr;
    QScrollArea* controlsScroll = nullptr;
    QLabel* planNote = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
    PlanCheck planCheck;
};
