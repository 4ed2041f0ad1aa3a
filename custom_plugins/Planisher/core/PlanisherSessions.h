#pragma once

#include <addin_base/PluginInterfaces.h>

#include <QObject>
#include <QPointer>

class PlanisherSessionState;

// The "mesh.flatten" step of a save: turns the stepped relief into meshes
// that print flat, face down or double sided. Runs after tiling and nesting,
// before smoothing and output.
class PlanisherFlattenSession : public QObject, public IOptionsSession
{
    Q_OBJECT

public:
    explicit PlanisherFlattenSession(QObject* parent = nullptr);
    ~PlanisherFlattenSession() override;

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

private:
    PlanisherSessionState* current() const;

    PlanisherSessionState* m_ownState = nullptr;
    // A state handed in by setState, owned by whoever made it; the own state
    // takes over again should it go away.
    QPointer<PlanisherSessionState> m_state;
};

// The "mesh.flatfill" step of a save: fills above the mesh to a flat cap.
// Never runs together with flattening.
class PlanisherFlatFillSession : public QObject, public IOptionsSession
{
    Q_OBJECT

public:
    explicit PlanisherFlatFillSession(QObject* parent = nullptr);
    ~PlanisherFlatFillSession() override;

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

private:
    PlanisherSessionState* current() const;

    PlanisherSessionState* m_ownState = nullptr;
    // A state handed in by setState, owned by whoever made it; the own state
    // takes over again should it go away.
    QPointer<PlanisherSessionState> m_state;
};
