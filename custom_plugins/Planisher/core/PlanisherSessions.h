#pragma once

#include <addin_base/PluginInterfaces.h>

#include <QObject>
#include <QPointer>

class PlanisherSessionState;

// What both Planisher sessions share: the settings object they read (their
// own, or one handed in with setState while it lives) and their place in a
// save's plan, between the layout steps and smoothing and output.
class PlanisherSessionBase : public QObject, public IOptionsSession
{
    Q_OBJECT

public:
    explicit PlanisherSessionBase(QObject* parent = nullptr);
    ~PlanisherSessionBase() override;

    void setParent(QObject* parent) override;
    QObject* state() const override;
    void setState(QObject* state) override;
    bool isActive() const override;
    QStringList runBeforeKeys() const override;
    QString exclusiveGroup() const override;
    int priority() const override;

protected:
    PlanisherSessionState* current() const;

private:
    PlanisherSessionState* m_ownState = nullptr;
    // A state handed in by setState, owned by whoever made it; the own state
    // takes over again should it go away.
    QPointer<PlanisherSessionState> m_state;
};

// The "mesh.flatten" step of a save: turns the stepped relief into meshes
// that print flat, face down or double sided. Runs after tiling and nesting,
// before smoothing and output.
class PlanisherFlattenSession : public PlanisherSessionBase
{
    Q_OBJECT

public:
    using PlanisherSessionBase::PlanisherSessionBase;

    QString key() const override;
    QString title() const override;
    QString description() const override;
    QWidget* createPanel(QWidget* parent) override;
    QJsonObject toJson() const override;
    QJsonObject describe() const override;
    QStringList runAfterKeys() const override;
    QStringList conflictsWithKeys() const override;

    // Why flattening with these settings cannot work on what the steps
    // before it make (`artefacts`), or empty text: turned face down, the
    // transparent layer under the whole set would close the pocket every
    // nest is set into. The host's plan check asks it.
    Q_INVOKABLE QString unavailableWith(const QStringList& artefacts) const;
};

// The "mesh.flatfill" step of a save: fills above the mesh to a flat cap.
// Never runs together with flattening.
class PlanisherFlatFillSession : public PlanisherSessionBase
{
    Q_OBJECT

public:
    using PlanisherSessionBase::PlanisherSessionBase;

    QString key() const override;
    QString title() const override;
    QString description() const override;
    QWidget* createPanel(QWidget* parent) override;
    QJsonObject toJson() const override;
    QJsonObject describe() const override;
    QStringList runAfterKeys() const override;
    QStringList conflictsWithKeys() const override;
};
