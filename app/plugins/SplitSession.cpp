/*
 * Keeps two switches in a state object, wraps them in a session that reports its key, JSON and
 * ordering rules, and shows them in a panel. A click calls the state's setter, the setter signals
 * a real change, and the panel sets its box again with signals blocked. The session creates its
 * own state, which setState() can exchange. Without a state, reads fall back to no split and
 * vertical walls on.
 */
#include "plugins/SplitSession.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QJsonObject>
#include <QSignalBlocker>

// An unchanged value returns early, so state and panel cannot keep calling each other. The value
// is stored before the signal because the panel's handler reads split() back.
void SplitSessionState::setSplit(bool value)
{
    if (m_split == value)
        return;
    m_split = value;
    emit splitChanged();
}

void SplitSessionState::setVerticalWalls(bool value)
{
    if (m_verticalWalls == value)
        return;
    m_verticalWalls = value;
    emit verticalWallsChanged();
}

SplitSession::SplitSession(QObject* parent) : QObject(parent), m_state(new SplitSessionState(this)) {}

QString SplitSession::key() const
{
    return QStringLiteral("mesh.split.color");
}

QString SplitSession::title() const
{
    return tr("Split By Color");
}

QString SplitSession::description() const
{
    return tr("Split Tintara into individual single color sections.\nWill generate a LOT more triangles.");
}

// The panel is bound to the state held at this moment; a later setState() does not move an
// existing panel to the new one.
QWidget* SplitSession::createPanel(QWidget* parent)
{
    return new SplitOperationWidget(parent, m_state);
}

// A null or foreign object fails the cast and leaves the current state in place. The replaced
// state is not deleted here.
void SplitSession::setState(QObject* state)
{
    if (auto* own = qobject_cast<SplitSessionState*>(state))
        m_state = own;
}

bool SplitSession::isActive() const
{
    return m_state && m_state->split();
}

QJsonObject SplitSession::toJson() const
{
    return {{QStringLiteral("split"), m_state ? m_state->split() : false},
            {QStringLiteral("vertical_walls"), m_state ? m_state->verticalWalls() : true}};
}

QJsonObject SplitSession::describe() const
{
    return {{QStringLiteral("swap_instructions"),
             tr("Splitting by Color creates a set of STL files.\n\tEach will have the Project name as well as the "
                "filament used in their filenames.\n\tLoad all of the STLs at once into your slicer and select Yes "
                "when asked if the files should be loaded as a Multi-part Model.\n\tOnce Loaded, make sure your "
                "filaments are set correctly.\n\tSet the color of each object based on the filament name.\n\tIn "
                "most slicers you can assign the color by pressing the number of the filament on the keypad after "
                "clicking on a model.\n\nNOTICE: You may notice some small gaps and minor errors in the split "
                "files.\nThis is a work in progress and I hope to have these resolved in future versions.\nIn the "
                "meantime, small numbers of errors do not affect the print results.\n")}};
}

QStringList SplitSession::runAfterKeys() const
{
    return {QStringLiteral("mesh.tile")};
}

QStringList SplitSession::runBeforeKeys() const
{
    return {QStringLiteral("output.*")};
}

QString SplitSession::exclusiveGroup() const
{
    return QStringLiteral("mesh.layout");
}

QStringList SplitSession::conflictsWithKeys() const
{
    return {QStringLiteral("mesh.flatten")};
}

SplitOperationWidget::SplitOperationWidget(QWidget* parent, SplitSessionState* state)
    : OptionsWidget(parent), m_state(state)
{
    buildUi();
    bindSignals();
    const bool split = m_state && m_state->split();
    // The signals are already bound, so a true value runs the toggled handler, which marks the
    // panel active. For false the box is unchecked already and emits nothing, hence the separate
    // setEnabled() below.
    m_splitBox->setChecked(split);
    m_wallsBox->setEnabled(split);
    m_wallsBox->setChecked(m_state ? m_state->verticalWalls() : true);
}

void SplitOperationWidget::buildUi()
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    m_splitBox = new QCheckBox(tr("Split by Colors"), this);
    m_wallsBox = new QCheckBox(tr("Vertical Walls"), this);
    grid->addWidget(m_splitBox, 0, 0);
    grid->addWidget(m_wallsBox, 0, 1);
    // Hidden explicitly, so showing the panel does not bring the box up; it stays bound to the
    // state.
    m_wallsBox->hide();
}

void SplitOperationWidget::bindSignals()
{
    // setActive() can come back through activeChanged below, but setChecked() emits nothing for
    // the value the box already has, so the circle ends there.
    connect(m_splitBox, &QCheckBox::toggled, this, [this](bool on) {
        if (m_state)
            m_state->setSplit(on);
        m_wallsBox->setEnabled(on);
        setActive(on);
    });
    // The switch that shows this panel splits with it: ticking the section
    // alone must not save an unsplit model without a word.
    connect(this, &OptionsWidget::activeChanged, m_splitBox, &QCheckBox::setChecked);
    connect(m_wallsBox, &QCheckBox::toggled, this, [this](bool on) {
        if (m_state)
            m_state->setVerticalWalls(on);
    });
    // The connections above work without a state; those below need one as their sender.
    if (!m_state)
        return;
    connect(m_state, &SplitSessionState::splitChanged, this, [this] {
        const QSignalBlocker block(m_splitBox);
        m_splitBox->setChecked(m_state->split());
    });
    connect(m_state, &SplitSessionState::verticalWallsChanged, this, [this] {
        const QSignalBlocker block(m_wallsBox);
        m_wallsBox->setChecked(m_state->verticalWalls());
    });
}
