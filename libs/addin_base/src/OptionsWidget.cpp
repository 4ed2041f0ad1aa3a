/*
 * Builds a panel with one framed row per option session and reports which sessions are switched
 * on. setSessions() creates the rows from scratch. From then on each row's checkbox and its
 * session's options widget, if it has one, update each other through signals. Sessions and
 * switches are kept in parallel lists, so one index means the same row in both.
 */
#include "addin_base/OptionsWidget.h"

#include "addin_base/PluginInterfaces.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

OptionsWidget::OptionsWidget(QWidget* parent)
    : QWidget(parent)
{
}

OptionsWidget::~OptionsWidget() = default;

void OptionsWidget::setActive(bool active)
{
    // Stops the echo between panel and checkbox: a change sent back with the same value ends here
    // without another signal.
    if (m_active == active)
        return;
    m_active = active;
    emit activeChanged(active);
}

CapabilityPanelWidget::CapabilityPanelWidget(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The trailing stretch keeps rows at the top; setSessions() inserts before it.
    layout->addStretch(1);
}

CapabilityPanelWidget::~CapabilityPanelWidget() = default;

void CapabilityPanelWidget::clearRows()
{
    // Deleting a row also deletes its checkbox, labels and panel, which are its children, so the
    // switch pointers must be dropped too.
    for (QWidget* row : std::as_const(m_rows))
        delete row;
    m_rows.clear();
    m_switches.clear();
}

void CapabilityPanelWidget::setSessions(const QList<IOptionsSession*>& sessions)
{
    clearRows();
    m_sessions.clear();
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    for (IOptionsSession* session : sessions) {
        // A null session gets neither a row nor a list entry, which keeps the indexes of
        // m_sessions and m_switches aligned.
        if (!session)
            continue;
        m_sessions.append(session);
        auto* row = new QFrame(this);
        row->setFrameShape(QFrame::StyledPanel);
        auto* rowLayout = new QVBoxLayout(row);
        auto* toggle = new QCheckBox(session->title(), row);
        QFont bold = toggle->font();
        bold.setBold(true);
        toggle->setFont(bold);
        rowLayout->addWidget(toggle);
        if (!session->description().isEmpty()) {
            auto* description = new QLabel(session->description(), row);
            description->setWordWrap(true);
            rowLayout->addWidget(description);
        }
        QWidget* panel = session->createPanel(row);
        // Null when createPanel() returned nothing or another kind of widget; the checkbox alone
        // then holds the state.
        auto* options = qobject_cast<OptionsWidget*>(panel);
        // The panel's flag starts as the session says; the switch and the
        // panel then follow each other.
        if (options)
            options->setActive(session->isActive());
        toggle->setChecked(options ? options->isActive() : session->isActive());
        if (panel) {
            rowLayout->addWidget(panel);
            // Set by hand because the toggled handler is connected only below.
            panel->setEnabled(toggle->isChecked());
        }
        connect(toggle, &QCheckBox::toggled, row, [options, panel](bool on) {
            if (options)
                options->setActive(on);
            if (panel)
                panel->setEnabled(on);
        });
        if (options)
            connect(options, &OptionsWidget::activeChanged, toggle, &QCheckBox::setChecked);
        // The last layout item is the stretch, so count() - 1 puts the row after earlier rows.
        layout->insertWidget(layout->count() - 1, row);
        m_rows.append(row);
        m_switches.append(toggle);
    }
}

QList<IOptionsSession*> CapabilityPanelWidget::activeSessions() const
{
    QList<IOptionsSession*> active;
    for (int i = 0; i < m_sessions.size(); ++i) {
        // The checkbox decides, not the session's own isActive().
        if (m_switches.value(i) && m_switches[i]->isChecked())
            active.append(m_sessions[i]);
    }
    return active;
}

QCheckBox* CapabilityPanelWidget::activeSwitch(int index) const
{
    return m_switches.value(index, nullptr);
}
