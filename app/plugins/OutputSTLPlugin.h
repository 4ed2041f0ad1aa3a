#pragma once

#include <addin_base/PluginInterfaces.h>

#include <QObject>
#include <QPromise>

// The built-in last step of a save: writes the meshes of the pipeline
// context (or, without meshes, the context's height map band by band) as
// binary STL files. Every file is replaced only once its new contents are
// complete, and a file that cannot be written fails the job.
class OutputSTLPlugin : public QObject,
                        public PluginInterface,
                        public IProvidesOptionsSession,
                        public ILooseJobProvider,
                        public ICapabilityDescriptor
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "com.thetintara.PluginInterface/1.0" FILE "OutputSTLPlugin.json")
    Q_INTERFACES(PluginInterface IProvidesOptionsSession ILooseJobProvider ICapabilityDescriptor)

public:
    explicit OutputSTLPlugin(QObject* parent = nullptr);

    void initialize(PluginHostInterface* host) override { m_host = host; }
    QString name() const override;

    QStringList optionKeys() const override;
    IOptionsSession* createOptionsSession(const QString& key, QObject* context, QObject* parent, QObject* extra,
                                          const QJsonObject& saved) override;

    QStringList jobKeys() const override;
    bool runJob(const LooseJob& job, bool& changed, QString* error) override;

    CapabilityIO ioFor(const QString& key) const override;

private:
    bool exportMeshes(const LooseJob& job, QPromise<bool>& promise);

    PluginHostInterface* m_host = nullptr;
};
