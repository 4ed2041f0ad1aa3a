/*
 * Holds the choices for splitting a save by colour, the session that offers them to the save
 * dialog, and the panel that shows them. The session hands its state out through state() and takes
 * another through setState(), while a panel is tied to the state passed to its constructor. Both
 * refer to it through a QPointer, so neither keeps it alive by that reference, and both read null
 * once it is deleted.
 */
#pragma once

#include <addin_base/OptionsWidget.h>
#include <addin_base/PluginInterfaces.h>

#include <QObject>
#include <QPointer>

class QCheckBox;

// The user's choices for splitting a save by colour.
class SplitSessionState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool split READ split WRITE setSplit NOTIFY splitChanged)
    Q_PROPERTY(bool verticalWalls READ verticalWalls WRITE setVerticalWalls NOTIFY verticalWallsChanged)

public:
    explicit SplitSessionState(QObject* parent = nullptr) : QObject(parent) {}

    bool split() const { return m_split; }
    bool verticalWalls() const { return m_verticalWalls; }

public slots:
    void setSplit(bool value);
    void setVerticalWalls(bool value);

signals:
    void splitChanged();
    void verticalWallsChanged();

private:
    bool m_split = false;
    bool m_verticalWalls = true;
};

// The "mesh.split.color" option session of the save dialog.
class SplitSession : public QObject, public IOptionsSession
{
    Q_OBJECT

public:
    explicit SplitSession(QObject* parent = nullptr);

    QString key() const override;
    QString title() const override;
    QString description() const override;
    QWidget* createPanel(QWidget* parent) override;
    // QObject::setParent is not virtual, so this forwarder is what lets a caller holding only the
    // IOptionsSession interface place the session in Qt's ownership tree.
    void setParent(QObject* parent) override { QObject::setParent(parent); }
    QObject* state() const override { return m_state; }
    void setState(QObject* state) override;
    bool isActive() const override;
    QJsonObject toJson() const override;
    QJsonObject describe() const override;
    QStringList runAfterKeys() const override;
    QStringList runBeforeKeys() const override;
    QString exclusiveGroup() const override;
    QStringList conflictsWithKeys() const override;
    int priority() const override { return 1; }
    // Leaves m_state as it is; the state is exchanged through setState() instead.
    void bindExternalState(QObject* state) override { Q_UNUSED(state); }

private:
    // Becomes null when the state is deleted, so callers of state() must be ready for null.
    QPointer<SplitSessionState> m_state;
};

// The panel of the split session: "Split by Colors" and the (hidden)
// "Vertical Walls" switch, both following the state.
class SplitOperationWidget : public OptionsWidget
{
    Q_OBJECT

public:
    SplitOperationWidget(QWidget* parent, SplitSessionState* state);

    void buildUi() override;
    void bindSignals() override;

    QCheckBox* splitBox() const { return m_splitBox; }
    QCheckBox* wallsBox() const { return m_wallsBox; }

public slots:
    void applyAvail(bool v) { Q_UNUSED(v); }

private:
    QPointer<SplitSessionState> m_state;
    // Both boxes start null, so the accessors return null until the boxes are created.
    QCheckBox* m_splitBox = nullptr;
    QCheckBox* m_wallsBox = nullptr;
};
