/*
 * Holds the rules behind the STL options: the state's setters stay quiet when the value is the
 * same, and the session turns the state into the params that the STL job reads. The panel is given
 * that same state object, so toJson sees what was chosen there. Project name and output folder
 * have to be set before setSaveProjectInFolder, which derives the new folder from them.
 */
#include "plugins/OutputSTLSession.h"

#include "plugins/STLOutputWidget.h"

#include <addin_base/SaveFileNames.h>

#include <QDir>
#include <QJsonObject>

#include <cmath>

void OutputSTLState::setExportEnabled(bool on)
{
    if (m_exportEnabled == on)
        return;
    m_exportEnabled = on;
    emit exportEnabledChanged();
}

void OutputSTLState::setZOffset(float offset)
{
    // NaN never equals itself, so setting it again passes and signals again; 0 and -0 count as
    // equal.
    if (m_zOffset == offset && !std::isnan(offset))
        return;
    m_zOffset = offset;
    emit zOffsetChanged();
}

void OutputSTLState::setProjectName(const QString& name)
{
    if (m_projectName == name)
        return;
    m_projectName = name;
    emit projectNameChanged();
}

void OutputSTLState::setOutputFolder(const QString& folder)
{
    if (m_outputFolder == folder)
        return;
    m_outputFolder = folder;
    emit outputFolderChanged();
}

void OutputSTLState::setOverwrite(bool on)
{
    if (m_overwrite == on)
        return;
    m_overwrite = on;
    emit overwriteChanged();
}

void OutputSTLState::setForceExtension(const QString& ext)
{
    QString value = ext.trimmed();
    if (value.isEmpty())
        value = QStringLiteral("stl");
    if (value.compare(m_forceExtension, Qt::CaseInsensitive) == 0)
        return;
    m_forceExtension = value;
    emit forceExtensionChanged();
}

void OutputSTLState::setSaveProjectInFolder(bool on)
{
    if (m_saveProjectInFolder == on)
        return;
    // The flag is stored and signalled before the folder moves, so a slot called directly by this
    // signal still sees the old folder; outputFolderChanged follows.
    m_saveProjectInFolder = on;
    emit saveProjectInFolderChanged();
    if (on) {
        setOutputFolder(SaveFileNames::projectFolder(m_outputFolder, m_projectName, true));
        return;
    }
    // Only a last folder that is the project's own is left: "/out/SHIP" is
    // not the folder of a project called "P", and cutting its letters would
    // send the files to "/out/SHI".
    if (!SaveFileNames::isProjectOwnFolder(m_outputFolder, m_projectName))
        return;
    // cleanPath drops a trailing slash, so that dirName() is the last folder. For "/out/SHIP/" and
    // project "SHIP" it leaves "/out/SHIP", and 9 characters less 4 give "/out/".
    const QString folder = QDir::cleanPath(m_outputFolder);
    setOutputFolder(folder.left(folder.size() - QDir(folder).dirName().size()));
}

OutputSTLSession::OutputSTLSession(QObject* parent) : QObject(parent), m_state(new OutputSTLState(this)) {}

QString OutputSTLSession::key() const
{
    return QStringLiteral("output.stl");
}

QString OutputSTLSession::title() const
{
    return QStringLiteral("STL Export");
}

QString OutputSTLSession::description() const
{
    return tr("Export models as binary STL files");
}

QWidget* OutputSTLSession::createPanel(QWidget* parent)
{
    return new STLOutputWidget(m_state, parent);
}

void OutputSTLSession::setState(QObject* state)
{
    // A null or foreign object leaves the current state in place.
    if (auto* own = qobject_cast<OutputSTLState*>(state))
        m_state = own;
}

bool OutputSTLSession::isActive() const
{
    return m_state && m_state->exportEnabled();
}

QJsonObject OutputSTLSession::toJson() const
{
    // A deleted state gives an empty object, as the QPointer turns null with it.
    if (!m_state)
        return {};
    const float z = m_state->zOffset();
    return {{QStringLiteral("export_enabled"), m_state->exportEnabled()},
            {QStringLiteral("zOffset"), z == 0.0f ? 0.0 : double(z) + 0.001},
            {QStringLiteral("project_name"), m_state->projectName()},
            {QStringLiteral("output_folder"), m_state->outputFolder()},
            {QStringLiteral("file_extension"), m_state->forceExtension()}};
}

QStringList OutputSTLSession::runAfterKeys() const
{
    // Placed after the mesh jobs so that their meshes are in the context when the files are
    // written.
    return {QStringLiteral("mesh.*")};
}

QString OutputSTLSession::exclusiveGroup() const
{
    return QStringLiteral("output");
}

QStringList OutputSTLSession::conflictsWithKeys() const
{
    return {QStringLiteral("output.obj"), QStringLiteral("output.3mf")};
}
