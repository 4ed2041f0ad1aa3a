#pragma once

#include "NestingRecords.h"

#include <addin_base/OptionsWidget.h>

#include <vector>

class InkwellSessionState;
class LayerStackWidget;
class PluginHostInterface;
class QCheckBox;
class QLabel;
class QPushButton;

// The nesting panel of the save dialog: switches for nesting and for
// suggested nests, a button that opens the layer stack editor, a status line
// and a small read-only picture of the stack as it will be nested.
class InkwellWidget : public OptionsWidget
{
    Q_OBJECT

public:
    InkwellWidget(QWidget* parent, InkwellSessionState* state, PluginHostInterface* host);

    void buildUi() override;
    void bindSignals() override;

    QCheckBox* enableBox() const { return m_enableBox; }
    QCheckBox* autoSuggestBox() const { return m_autoBox; }
    QPushButton* customizeButton() const { return m_customizeButton; }
    LayerStackWidget* preview() const { return m_preview; }
    QLabel* statusLabel() const { return m_status; }

private slots:
    void onConfigureClicked();
    void refreshPreview();

private:
    std::vector<NestingPoint> resolveNests() const;
    bool hostHasMesh() const;

    InkwellSessionState* m_state = nullptr;
    PluginHostInterface* m_host = nullptr;
    QCheckBox* m_enableBox = nullptr;
    QCheckBox* m_autoBox = nullptr;
    QPushButton* m_customizeButton = nullptr;
    LayerStackWidget* m_preview = nullptr;
    QLabel* m_status = nullptr;
};
