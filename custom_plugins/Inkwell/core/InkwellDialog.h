#pragma once

#include "NestingRecords.h"

#include <QColor>
#include <QDialog>
#include <QList>
#include <QString>

#include <functional>
#include <vector>

class BlendedMeshViewerGLWidget;
class CapabilityPanelWidget;
class IOptionsSession;
class InkwellState;
class LayerStackWidget;
class QCheckBox;
class QDialogButtonBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSlider;
class QTreeWidget;
class QTreeWidgetItem;

// The nesting dialog: the layer stack editor with its suggest, preview and
// reset controls and the summary of the last build at left; the built pieces
// in 3D, an explode control and the list of pieces (visibility and wireframe
// per piece) at right; the output sessions and OK / Close below. OK needs a
// project name in an active output session.
//
// The dialog shows the given InkwellState and asks it for preview builds; a
// window-modal wait dialog keeps the user out while one runs. Whoever opens
// the dialog drives the viewer's colour blending through glWidget().
class InkwellDialog : public QDialog
{
    Q_OBJECT

public:
    InkwellDialog(InkwellState* state, QWidget* parent = nullptr);
    ~InkwellDialog() override;

    // Set the stack first: it empties the layer stack's nesting.
    void setFilamentStack(const std::vector<QString>& names, const std::vector<QColor>& colors);
    void setNestingPoints(const std::vector<NestingPoint>& detected, const std::vector<NestingPoint>& initial);
    void setSessions(const QList<IOptionsSession*>& sessions);

    // Why the ticked steps cannot run with the chosen nests (empty text when
    // they can). Asked whenever a step or the nesting changes: a refusal
    // shows under the steps and keeps OK disabled.
    using PlanCheck =
        std::function<QString(const QList<IOptionsSession*>& active, const std::vector<NestingPoint>& nests)>;
    void setPlanCheck(PlanCheck check);
    void updatePlanNote();
    QLabel* planRefusalNote() const { return m_planNote; }

    std::vector<NestingPoint> activeNests() const;
    CapabilityPanelWidget* sessionPanel() const { return m_sessionPanel; }
    BlendedMeshViewerGLWidget* glWidget() const { return m_glWidget; }

    void rebuildPreview();
    void refreshMeshList();
    void updateSummary();
    void shrinkFlagColumns();

    // The widgets, for whoever drives the dialog from outside.
    LayerStackWidget* layerStack() const { return m_layerStack; }
    QPushButton* autoSuggestButton() const { return m_autoSuggestButton; }
    QPushButton* previewButton() const { return m_previewButton; }
    QCheckBox* autoPreviewCheck() const { return m_autoPreviewCheck; }
    QPushButton* resetButton() const { return m_resetButton; }
    QLabel* summaryLabel() const { return m_summaryLabel; }
    QTreeWidget* meshList() const { return m_meshList; }
    QSlider* explodeSlider() const { return m_explodeSlider; }
    QDoubleSpinBox* explodeSpin() const { return m_explodeSpin; }
    QDialogButtonBox* buttonBox() const { return m_buttons; }
    const std::vector<NestingPoint>& detectedNests() const { return m_detectedNests; }

    // The settings keys (organisation "Quellbrook", application "Inkwell").
    static const char* const kAutoPreviewKey;
    static const char* const kGeometryKey;

    // Also keeps the window's geometry: OK, Close and Escape end a dialog
    // without a close event.
    void done(int result) override;

public slots:
    void onMeshListItemChanged(QTreeWidgetItem* item, int column);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildUi();
    void wire();
    void openWaitDialog();
    void onColumnHovered(int column);
    int firstEntryOfColumn(int column) const;
    void storeGeometry();

    InkwellState* m_state = nullptr;
    std::vector<NestingPoint> m_detectedNests;
    LayerStackWidget* m_layerStack = nullptr;
    QPushButton* m_autoSuggestButton = nullptr;
    QPushButton* m_previewButton = nullptr;
    QCheckBox* m_autoPreviewCheck = nullptr;
    QPushButton* m_resetButton = nullptr;
    QLabel* m_summaryLabel = nullptr;
    BlendedMeshViewerGLWidget* m_glWidget = nullptr;
    QTreeWidget* m_meshList = nullptr;
    QSlider* m_explodeSlider = nullptr;
    QDoubleSpinBox* m_explodeSpin = nullptr;
    CapabilityPanelWidget* m_sessionPanel = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    QLabel* m_planNote = nullptr;
    PlanCheck m_planCheck;
    std::vector<QString> m_filamentNames;
    std::vector<QColor> m_filamentColors;
};
