#pragma once

#include <addin_base/PluginInterfaces.h>

#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <memory>

namespace AddinBase {
class PluginContext;
}
class PlanisherState;
namespace FlatExport {
struct NotWritten;
struct Request;
}

// The flat-print plugin: the "mesh.flatten" and "mesh.flatfill" option
// sessions and jobs of the save pipeline, their capability description and
// announcement, and the "Flat Tools" menu with its two export commands.
class MeshToolsPlugin : public QObject,
                        public PluginInterface,
                        public IProvidesOptionsSession,
                        public ILooseJobProvider,
                        public ICapabilityDescriptor
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "com.thetintara.PluginInterface/1.0" FILE "Planisher.json")
    Q_INTERFACES(PluginInterface IProvidesOptionsSession ILooseJobProvider ICapabilityDescriptor)

public:
    MeshToolsPlugin();
    ~MeshToolsPlugin() override;

    void initialize(PluginHostInterface* host) override;
    QString name() const override;

    QStringList optionKeys() const override;
    IOptionsSession* createOptionsSession(const QString& key, QObject* context, QObject* parent, QObject* extra,
                                          const QJsonObject& saved) override;

    QStringList jobKeys() const override;
    bool runJob(const LooseJob& job, bool& changed, QString* error) override;

    CapabilityIO ioFor(const QString& key) const override;

    // The menu command: shows the flat meshes, then saves the project with
    // its printing instructions and writes one STL per mesh. `flatten`
    // chooses flattening over filling to a flat level.
    void exportSplit_STL(bool flatten);

private slots:
    void exportSTL_Split();
    void exportSTL_Flat();

private:
    // Tells the user which files of an export were not written, and why.
    void showNotWritten(const QList<FlatExport::NotWritten>& missed);
    // Writes the pieces into the folder while the window waits, then lets
    // an earlier flat export's files go. True when every piece is written;
    // otherwise `missed` names those that are not, and why.
    bool writePieces(const FlatExport::Request& request, const QString& folder, const QString& projectName,
                     const QString& folderProblem, const std::shared_ptr<QList<FlatExport::NotWritten>>& missed);

    PluginHostInterface* host = nullptr;
    // The viewer state of the menu command, made by its first run.
    PlanisherState* viewerState = nullptr;
    AddinBase::PluginContext* pluginContext = nullptr;
    // Set while the menu command runs.
    bool commandRunning = false;
};
