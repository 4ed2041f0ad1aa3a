#include "PlanisherOptionsWidgets.h"

#include "PlanisherSessionState.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// Shows a value that came from the state without echoing it back as a user
// toggle.
void showQuietly(QCheckBox* box, bool checked)
{
    const QSignalBlocker blocker(box);
    box->setChecked(checked);
}

} // namespace

// ---- Flatten panel

PlanisherOptionsWidget::PlanisherOptionsWidget(QWidget* parent, PlanisherSessionState* state)
    : OptionsWidget(parent)
    , m_state(state)
{
    buildUi();
    bindSignals();
    if (!m_state)
        return;
    // Through the box's own signal, so the other boxes and the active flag
    // follow a state that is already on.
    m_flattening->setChecked(m_state->flattening());
    m_verticalWalls->setEnabled(m_state->flattening());
    m_verticalWalls->setChecked(m_state->verticalWalls());
    m_faceDown->setChecked(m_state->faceDown());
    m_faceDown->setEnabled(m_state->flattening());
    m_doubleSided->setChecked(m_state->doubleSided());
    m_doubleSided->setEnabled(m_state->flattening());
}

void PlanisherOptionsWidget::buildUi()
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    m_flattening = new QCheckBox(tr("Flattening"), this);
    m_verticalWalls = new QCheckBox(tr("Vertical Walls"), this);
    m_faceDown = new QCheckBox(tr("Face Down"), this);
    m_doubleSided = new QCheckBox(tr("Double-Sided"), this);
    grid->addWidget(m_flattening, 0, 0);
    grid->addWidget(m_verticalWalls, 0, 1);
    grid->addWidget(m_faceDown, 1, 0);
    grid->addWidget(m_doubleSided, 1, 1);
    // Walls are always built vertical for now; the box stays wired.
    m_verticalWalls->hide();
}

void PlanisherOptionsWidget::bindSignals()
{
    if (m_state)
        connect(m_flattening, &QCheckBox::toggled, m_state, &PlanisherSessionState::setFlattening);
    connect(m_flattening, &QCheckBox::toggled, this, [this](bool on) {
        m_verticalWalls->setEnabled(on);
        m_faceDown->setEnabled(on);
        m_doubleSided->setEnabled(on);
        setActive(on);
    });
    // The switch that shows this panel turns flattening on and off with it:
    // one tick is enough.
    connect(this, &OptionsWidget::activeChanged, m_flattening, &QCheckBox::setChecked);
    if (!m_state)
        return;
    connect(m_verticalWalls, &QCheckBox::toggled, m_state, &PlanisherSessionState::setVerticalWalls);
    connect(m_faceDown, &QCheckBox::toggled, m_state, &PlanisherSessionState::setFaceDown);
    connect(m_doubleSided, &QCheckBox::toggled, m_state, &PlanisherSessionState::setDoubleSided);

    connect(m_state, &PlanisherSessionState::flatteningChanged, this,
            [this](bool v) { showQuietly(m_flattening, v); });
    connect(m_state, &PlanisherSessionState::verticalWallsChanged, this,
            [this](bool v) { showQuietly(m_verticalWalls, v); });
    connect(m_state, &PlanisherSessionState::faceDownChanged, this, [this](bool v) { showQuietly(m_faceDown, v); });
    connect(m_state, &PlanisherSessionState::doubleSidedChanged, this,
            [this](bool v) { showQuietly(m_doubleSided, v); });
    connect(m_state, &PlanisherSessionState::availChanged, this, &PlanisherOptionsWidget::applyAvail);
}

void PlanisherOptionsWidget::applyAvail(bool v)
{
    Q_UNUSED(v);
}

// ---- FlatFill panel

FlatFillOptionsWidget::FlatFillOptionsWidget(QWidget* parent, PlanisherSessionState* state)
    : OptionsWidget(parent)
    , m_state(state)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);

    const bool on = m_state && m_state->flattening();
    m_enable = new QCheckBox(tr("Enable FlatFill"), this);
    m_enable->setChecked(on);
    layout->addWidget(m_enable);

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("Cap Height (mm):"), this));
    m_capHeight = new QDoubleSpinBox(this);
    // A cap below zero would leave the top uneven; zero means no cap.
    m_capHeight->setRange(0.0, 10.0);
    m_capHeight->setSingleStep(0.04);
    m_capHeight->setDecimals(2);
    const double cap = m_state ? m_state->layerHeight() : 0.0;
    m_capHeight->setValue(cap > 0.0 ? cap : 0.16);
    m_capHeight->setEnabled(on);
    row->addWidget(m_capHeight);
    layout->addLayout(row);
    layout->addStretch(1);

    // Wired after the first values, so opening the panel changes nothing.
    if (m_state)
        connect(m_enable, &QCheckBox::toggled, m_state, &PlanisherSessionState::setFlattening);
    connect(m_enable, &QCheckBox::toggled, m_capHeight, &QWidget::setEnabled);
    // The box and the switch that shows this panel follow each other, so
    // one tick turns flat fill on.
    m_active = on;
    connect(m_enable, &QCheckBox::toggled, this, &OptionsWidget::setActive);
    connect(this, &OptionsWidget::activeChanged, m_enable, &QCheckBox::setChecked);
    if (m_state)
        connect(m_capHeight, &QDoubleSpinBox::valueChanged, m_state, &PlanisherSessionState::setLayerHeight);
}
