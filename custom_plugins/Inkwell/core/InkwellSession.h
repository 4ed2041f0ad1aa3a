#pragma once

#include <addin_base/PluginInterfaces.h>

#include <QObject>
#include <QPointer>

class InkwellSessionState;

// The "mesh.nest" step of the host's save pipeline: owns the user's nesting
// choices, makes their panel and tells the planner where the step runs
// (before flattening, flat fill and output; never with a colour split).
class InkwellSession : public QObject, public IOptionsSession
{
    Q_OBJECT
    // Why nesting would make nothing of the host's current project (no
    // filament recurs with another between its layers, or none of the
    // chosen nests fits the stack), or empty text when it finds nests. The
    // host's plan check reads it, so such a save is refused before it runs.
    Q_PROPERTY(QString unavailableReason READ unavailableReason)

public:
    explicit InkwellSession(QObject* parent = nullptr);

    void setHost(PluginHostInterface* host) { m_host = host; }
    InkwellSessionState* sessionState() const;

    QString key() const override;
    QString title() const override;
    QString description() const override;
    QWidget* createPanel(QWidget* parent) override;
    void setParent(QObject* parent) override;
    QObject* state() const override;
    void setState(QObject* state) override;
    bool isActive() const override;
    QJsonObject toJson() const override;
    QJsonObject describe() const override;
    QStringList runAfterKeys() const override;
    QStringList runBeforeKeys() const override;
    QString exclusiveGroup() const override;
    QStringList conflictsWithKeys() const override;
    int priority() const override;
    void bindExternalState(QObject* state) override;

    QString unavailableReason() const;

private:
    InkwellSessionState* m_ownState = nullptr;
    // A state given by setState, owned by whoever made it; the own state
    // takes over again should it go away.
    QPointer<InkwellSessionState> m_externalState;
    PluginHostInterface* m_host = nullptr;
};
