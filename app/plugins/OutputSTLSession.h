/*
 * Keeps the STL export choices in an object with notifying properties and offers them to the save
 * dialog as an option session. Values are changed through the slots; the session reads the same
 * object for its active flag and its JSON. The state can be exchanged or deleted while the session
 * lives, so the session checks its pointer before reading from it.
 */
#pragma once

#include <addin_base/PluginInterfaces.h>

#include <QObject>
#include <QPointer>

// The user's choices for the STL files of a save.
class OutputSTLState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool exportEnabled READ exportEnabled WRITE setExportEnabled NOTIFY exportEnabledChanged)
    Q_PROPERTY(float zOffset READ zOffset WRITE setZOffset NOTIFY zOffsetChanged)
    Q_PROPERTY(QString projectName READ projectName WRITE setProjectName NOTIFY projectNameChanged)
    Q_PROPERTY(QString outputFolder READ outputFolder WRITE setOutputFolder NOTIFY outputFolderChanged)
    Q_PROPERTY(bool overwrite READ overwrite WRITE setOverwrite NOTIFY overwriteChanged)
    Q_PROPERTY(QString forceExtension READ forceExtension WRITE setForceExtension NOTIFY forceExtensionChanged)
    Q_PROPERTY(bool saveProjectInFolder READ saveProjectInFolder WRITE setSaveProjectInFolder NOTIFY
                   saveProjectInFolderChanged)

public:
    explicit OutputSTLState(QObject* parent = nullptr) : QObject(parent) {}

    bool exportEnabled() const { return m_exportEnabled; }
    float zOffset() const { return m_zOffset; }
    QString projectName() const { return m_projectName; }
    QString outputFolder() const { return m_outputFolder; }
    bool overwrite() const { return m_overwrite; }
    QString forceExtension() const { return m_forceExtension; }
    bool saveProjectInFolder() const { return m_saveProjectInFolder; }

public slots:
    // Setting the value already held emits nothing, which keeps two-way bindings from looping.
    void setExportEnabled(bool on);
    void setZOffset(float offset);
    void setProjectName(const QString& name);
    void setOutputFolder(const QString& folder);
    void setOverwrite(bool on);
    // Blank gives "stl"; a change of case alone changes nothing.
    void setForceExtension(const QString& ext);
    // Moves the output folder into (or out of) a folder named after the project.
    void setSaveProjectInFolder(bool on);

signals:
    void exportEnabledChanged();
    void zOffsetChanged();
    void projectNameChanged();
    void outputFolderChanged();
    void overwriteChanged();
    void forceExtensionChanged();
    void saveProjectInFolderChanged();

private:
    // On from the start, so a new session is active until this is switched off.
    bool m_exportEnabled = true;
    float m_zOffset = 0.0f;
    QString m_projectName;
    QString m_outputFolder;
    bool m_overwrite = true;
    QString m_forceExtension = QStringLiteral("stl");
    // Acts through m_outputFolder, which its setter moves; toJson carries the resulting folder and
    // not this flag.
    bool m_saveProjectInFolder = false;
};

// The "output.stl" option session of the save dialog.
class OutputSTLSession : public QObject, public IOptionsSession
{
    Q_OBJECT

public:
    explicit OutputSTLSession(QObject* parent = nullptr);

    QString key() const override;
    QString title() const override;
    QString description() const override;
    QWidget* createPanel(QWidget* parent) override;
    // Both bases have a setParent; this sends the interface's call on to QObject.
    void setParent(QObject* parent) override { QObject::setParent(parent); }
    QObject* state() const override { return m_state; }
    void setState(QObject* state) override;
    bool isActive() const override;
    QJsonObject toJson() const override;
    QJsonObject describe() const override { return {}; }
    QStringList runAfterKeys() const override;
    QStringList runBeforeKeys() const override { return {}; }
    QString exclusiveGroup() const override;
    QStringList conflictsWithKeys() const override;
    int priority() const override { return 0; }
    // Takes no outside state; setState is the way to exchange it.
    void bindExternalState(QObject* state) override { Q_UNUSED(state); }

    // Typed access, used to fill in project name and folder right after construction.
    OutputSTLState* stlState() const { return m_state; }

private:
    // Clears itself when the state is deleted. The first state is a child of the session, while
    // one given to setState keeps its own parent.
    QPointer<OutputSTLState> m_state;
};
