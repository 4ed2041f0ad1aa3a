/*
 * The options panel for nesting: check boxes, a button that opens the layer stack editor, a status
 * line and a small preview. What the user ticks goes into the shared state, whose signals set the
 * boxes in turn; refreshPreview() works out the nests and shows them with their count. The
 * filament stack is read from the host at each use, not kept. The state must not be null, as it is
 * used without a test, whereas a null host counts as no mesh.
 */
#include "InkwellWidget.h"

#include "HostFilaments.h"
#include "InkwellSessionState.h"
#include "LayerStackWidget.h"
#include "NestSelection.h"
#include "NestingEngine.h"

#include <addin_base/PluginInterfaces.h>

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

InkwellWidget::InkwellWidget(QWidget* parent, InkwellSessionState* state, PluginHostInterface* host)
    : OptionsWidget(parent)
    , m_state(state)
    , m_host(host)
{
    // Controls, connections, then starting values: the toggled handlers have to be connected
    // before setChecked() so that a box starting ticked also updates what depends on it.
    buildUi();
    bindSignals();
    m_enableBox->setChecked(m_state->enabled());
    m_autoBox->setChecked(m_state->autoSuggest());
    // A fresh box is unticked, so setChecked(false) emits nothing and the handler does not run;
    // the preview has to be hidden here.
    m_preview->setVisible(m_state->enabled());
    refreshPreview();
}

void InkwellWidget::buildUi()
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 4, 4, 4);

    m_enableBox = new QCheckBox(tr("Enable Nesting"), this);
    m_autoBox = new QCheckBox(tr("Auto-suggest nesting points"), this);
    m_customizeButton = new QPushButton(tr("Customize..."), this);
    m_customizeButton->setToolTip(tr("Open layer stack editor to choose nesting points"));
    m_customizeButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);

    m_preview = new LayerStackWidget(this);
    m_preview->setCompact(true);
    // The preview is only for looking at; mouse events pass through it, and editing happens in the
    // dialog.
    m_preview->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_preview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_preview->setMinimumWidth(100);
    m_preview->setMaximumHeight(80);

    grid->addWidget(m_enableBox, 0, 0);
    grid->addWidget(m_autoBox, 1, 0);
    grid->addWidget(m_customizeButton, 2, 0);
    grid->addWidget(m_status, 3, 0);
    grid->addWidget(m_preview, 0, 1, 4, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 2);
}

void InkwellWidget::bindSignals()
{
    connect(m_enableBox, &QCheckBox::toggled, this, [this](bool on) {
        m_state->setEnabled(on);
        m_autoBox->setEnabled(on);
        m_preview->setVisible(on);
        // Should this bring activeChanged back to the box, the box already has the value and
        // toggles no further.
        setActive(on);
        refreshPreview();
    });
    // The switch that shows this panel turns nesting on and off with it: one
    // tick is enough.
    connect(this, &OptionsWidget::activeChanged, m_enableBox, &QCheckBox::setChecked);
    connect(m_autoBox, &QCheckBox::toggled, this, [this](bool on) {
        m_state->setAutoSuggest(on);
        // Ticking forgets the nests chosen by hand, so unticking later starts with none.
        if (on)
            m_state->setSelectedNestsJson(QJsonArray());
        refreshPreview();
    });
    connect(m_customizeButton, &QPushButton::clicked, this, &InkwellWidget::onConfigureClicked);
    connect(m_state, &InkwellSessionState::enabledChanged, this, [this] {
        // Blocked because the toggled handler would write the value straight back to the state and
        // refresh again.
        const QSignalBlocker block(m_enableBox);
        m_enableBox->setChecked(m_state->enabled());
    });
    connect(m_state, &InkwellSessionState::autoSuggestChanged, this, [this] {
        // With the box blocked, suggestion turned on through the state leaves the chosen nests
        // stored, whereas a user's tick clears them.
        const QSignalBlocker block(m_autoBox);
        m_autoBox->setChecked(m_state->autoSuggest());
    });
    connect(m_state, &InkwellSessionState::selectedNestsChanged, this, &InkwellWidget::refreshPreview);
}

bool InkwellWidget::hostHasMesh() const
{
    return m_host && m_host->isMeshReady();
}

std::vector<NestingPoint> InkwellWidget::resolveNests() const
{
    if (!hostHasMesh())
        return {};
    const HostFilaments stack = HostFilaments::read(m_host);
    if (m_state->autoSuggest()) {
        // Suggestion reads only the stack and the swap heights: the model's
        // height map and level grid (large copies) are not fetched on the
        // GUI thread for it.
        const NestingEngine engine(nullptr, {}, m_host->swapLayers(),
                                   stack.names, stack.colors, stack.uuids, m_host->detailSizeMm(),
                                   m_host->layerHeightMm(), m_host->firstLayerHeightMm(), false, 0.0f, 0.0f, -1,
                                   0.0f, 0.0f, m_host->reverseLitho());
        return engine.autoSuggest();
    }
    // The stored choice is read against the current stack, so the count in the status line is that
    // of the nests returned here.
    return NestSelection::fromJson(m_state->selectedNestsJson(), stack.names, stack.colors);
}

void InkwellWidget::refreshPreview()
{
    if (!hostHasMesh()) {
        m_preview->setFilamentStack({}, {});
        m_status->setText(tr("No mesh loaded"));
        return;
    }
    const HostFilaments stack = HostFilaments::read(m_host);
    // The stack goes in before the nests, which refer to its layers.
    m_preview->setFilamentStack(stack.names, stack.colors);
    if (m_state->enabled()) {
        const std::vector<NestingPoint> nests = resolveNests();
        m_preview->applyNesting(nests);
        const QString count = QString::number(nests.size());
        m_status->setText(m_state->autoSuggest() ? tr("Auto: %1 nest(s)").arg(count)
                                                 : tr("Manual: %1 nest(s)").arg(count));
    } else {
        m_preview->resetToOriginal();
        m_status->setText(tr("Nesting disabled"));
    }
}

void InkwellWidget::onConfigureClicked()
{
    if (!hostHasMesh()) {
        m_status->setText(tr("No mesh loaded - load an image first"));
        return;
    }
    // Changed through the boxes and not the state, so that the toggled handlers run as they do for
    // a click. Both changes remain if the dialog is cancelled.
    if (!m_state->enabled())
        m_enableBox->setChecked(true);
    if (m_state->autoSuggest())
        m_autoBox->setChecked(false);

    const HostFilaments stack = HostFilaments::read(m_host);
    auto* dialog = new QDialog(window());
    dialog->setWindowTitle(tr("Configure Nesting"));
    dialog->resize(500, 400);
    auto* layout = new QVBoxLayout(dialog);
    auto* editor = new LayerStackWidget(dialog);
    layout->addWidget(editor, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);

    editor->setFilamentStack(stack.names, stack.colors);
    // Suggestion is off by now, so this yields the stored choice.
    const std::vector<NestingPoint> nests = resolveNests();
    if (!nests.empty())
        editor->applyNesting(nests);

    // exec() runs its own event loop, in which the state may change; suggestion is therefore
    // switched off once more along with the accepted choice.
    if (dialog->exec() == QDialog::Accepted) {
        m_state->setSelectedNestsJson(NestSelection::toJson(editor->activeNests()));
        m_state->setAutoSuggest(false);
    }
    // Closing only hides the dialog, which would otherwise live on as a child of the window. The
    // editor goes with it, so its nests are read before this.
    delete dialog;
}
