#pragma once

#include <addin_base/PluginInterfaces.h>

#include <QObject>
#include <QPromise>

#include <memory>
#include <vector>

struct MeshBundle;

namespace libTessel {
class Mesh;
}

// The built-in provider that cuts a save's height map into one mesh per
// colour band ("mesh.split.color") and the standard finalizer that meshes
// height maps when no earlier job produced meshes ("mesh.finalize.standard").
class MeshOperationTool : public QObject,
                          public PluginInterface,
                          public IProvidesOptionsSession,
                          public ILooseJobProvider,
                          public ICapabilityDescriptor
{
    Q_OBJECT
    Q_INTERFACES(PluginInterface IProvidesOptionsSession ILooseJobProvider ICapabilityDescriptor)

public:
    explicit MeshOperationTool(QObject* parent = nullptr);

    void initialize(PluginHostInterface* host) override { m_host = host; }
    QString name() const override;

    QStringList optionKeys() const override;
    IOptionsSession* createOptionsSession(const QString& key, QObject* context, QObject* parent, QObject* extra,
                                          const QJsonObject& saved) override;

    QStringList jobKeys() const override;
    bool runJob(const LooseJob& job, bool& changed, QString* error) override;

    CapabilityIO ioFor(const QString& key) const override;

    // n names: given non-empty names first, then the host's filament names,
    // then "Layer_<i>".
    std::vector<QString> resolveLayerNames(const std::vector<QString>& given, std::size_t n) const;
    // Non-empty meshes with "_<name>" meta keyed by their place in the bundle.
    static std::shared_ptr<MeshBundle> makeMeshBundle(const std::vector<std::shared_ptr<libTessel::Mesh>>& meshes,
                                                      const std::vector<QString>& names);

private:
    bool splitMesh(const LooseJob& job, QPromise<bool>& promise);
    bool finalizeStandard(const LooseJob& job, QPromise<bool>& promise);

    PluginHostInterface* m_host = nullptr;
};
