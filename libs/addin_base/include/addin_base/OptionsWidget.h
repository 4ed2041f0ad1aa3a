#pragma once

#include "addin_base/AddinBaseExport.h"

#include <QList>
#include <QWidget>

class IOptionsSession;
class QCheckBox;

// Base of an option session's panel. The active flag says whether the user
// wants the session to run; whoever shows the panel seeds it from the
// session's isActive().
class ADDIN_BASE_EXPORT OptionsWidget : public QWidget
{
    Q_OBJECT

public:
    explicit OptionsWidget(QWidget* parent = nullptr);
    ~OptionsWidget() override;

    virtual void buildUi() {}
    virtual void bindSignals() {}

    bool isActive() const { return m_active; }
    // Emits activeChanged when the flag changes.
    void setActive(bool active);

signals:
    void activeChanged(bool active);

protected:
    bool m_active = false;
};

// Shows option sessions one below the other: each with its title, its
// description, a switch and its own panel. activeSessions() answers which
// ones the user switched on, in list order.
class ADDIN_BASE_EXPORT CapabilityPanelWidget : public QWidget
{
    Q_OBJECT

public:
    explicit CapabilityPanelWidget(QWidget* parent = nullptr);
    ~CapabilityPanelWidget() override;

    void setSessions(const QList<IOptionsSession*>& sessions);
    QList<IOptionsSession*> sessions() const { return m_sessions; }
    QList<IOptionsSession*> activeSessions() const;

    // The switch shown for the session at `index`, null when out of range.
    QCheckBox* activeSwitch(int index) const;

private:
    void clearRows();

    QList<IOptionsSession*> m_sessions;
    QList<QCheckBox*> m_switches;
    QList<QWidget*> m_rows;
};
