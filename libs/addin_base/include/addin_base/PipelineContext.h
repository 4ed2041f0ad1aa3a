#pragma once

#include "addin_base/AddinBaseExport.h"

#include <tessel/HeightMap.h>

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

namespace libTessel {
class Mesh;
}

// Names of the artefacts a plan's jobs leave in the pipeline context.
namespace Artifacts {
inline constexpr const char* kHeightmap = "heightmap";
inline constexpr const char* kMeshes = "meshes";
inline constexpr const char* kDualHeightMaps = "dualHeightMaps";
} // namespace Artifacts

// The meshes of a plan. meta "0", "1", ... hold each mesh's name; "full_name"
// true means the names are output paths without extension, false means
// suffixes the STL writer appends to the project name.
struct MeshBundle
{
    QList<std::shared_ptr<libTessel::Mesh>> meshes;
    QHash<QString, QVariant> meta;
};

// Bands of a height map as dual height maps, one name per band. A size or
// height above 0 overrides the host's value.
struct DHMBundle
{
    std::vector<DualHeightMap> dhms;
    std::vector<QString> names;
    quint64 gridWidth = 0;
    quint64 gridHeight = 0;
    float layerHeightMm = 0.0f;
    float firstLayerHeightMm = 0.0f;
    float detailSizeMm = 0.0f;
};

// The artefacts of one plan, shared by its jobs. Jobs run on pool threads,
// so every artefact is read and replaced under one mutex; a getter returns
// null until its setter ran. Jobs also pass values as dynamic properties.
class ADDIN_BASE_EXPORT PipelineContext : public QObject
{
    Q_OBJECT

public:
    explicit PipelineContext(QObject* parent = nullptr);
    ~PipelineContext() override;

    bool has(const QString& key) const;

    std::shared_ptr<HeightMap> heightmap() const;
    void setHeightmap(std::shared_ptr<HeightMap> map);
    std::shared_ptr<MeshBundle> meshes() const;
    void setMeshes(std::shared_ptr<MeshBundle> bundle);
    std::shared_ptr<DHMBundle> dhmBundle() const;
    void setDhmBundle(std::shared_ptr<DHMBundle> bundle);

    // The files the plan's output steps wrote, as they wrote them (each
    // step notes a file once it is complete). Whoever runs the plan learns
    // from this which files are its own, rather than from what happens to
    // appear in the folder meanwhile.
    void noteWrittenFile(const QString& path);
    QStringList writtenFiles() const;

    // Whether whoever runs the plan wants it to stop (its user cancelled):
    // the plan asks before each step, and a step that writes several files
    // asks before each file. Set the check before the plan runs; it is
    // called on the plan's threads. Without one nothing stops.
    void setStopCheck(std::function<bool()> check);
    bool stopRequested() const;

    // What the plan's steps say about what they made, for the printing
    // guide saved beside the files: sections by the guide's keys. A key
    // given again keeps both texts, one per line.
    void addGuideSections(const QJsonObject& sections);
    QJsonObject guideSections() const;

private:
    mutable QMutex m_mutex;
    QSet<QString> m_present;
    std::shared_ptr<HeightMap> m_heightmap;
    std::shared_ptr<MeshBundle> m_meshes;
    std::shared_ptr<DHMBundle> m_dhmBundle;
    QStringList m_written;
    std::function<bool()> m_stopCheck;
    QJsonObject m_guide;
};
