/*
 * Holds the artefacts, written files, guide sections and stop check that the jobs of a plan share.
 * One mutex guards all of it, so jobs on different threads can store and read through the same
 * context. Getters return copies taken under the lock; for the shared pointers that covers the
 * pointer, not the object behind it.
 */
#include "addin_base/PipelineContext.h"

#include "addin_base/GuideSections.h"

#include <QMutexLocker>

PipelineContext::PipelineContext(QObject* parent)
    : QObject(parent)
{
}

PipelineContext::~PipelineContext() = default;

bool PipelineContext::has(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    // Tells that a key was recorded, not that its pointer is non-null: the setters record it for a
    // null pointer too.
    return m_present.contains(key);
}

std::shared_ptr<HeightMap> PipelineContext::heightmap() const
{
    QMutexLocker lock(&m_mutex);
    return m_heightmap;
}

void PipelineContext::setHeightmap(std::shared_ptr<HeightMap> map)
{
    // One lock covers pointer and key, so no other thread sees the key before the pointer.
    QMutexLocker lock(&m_mutex);
    m_heightmap = std::move(map);
    m_present.insert(QString::fromLatin1(Artifacts::kHeightmap));
}

std::shared_ptr<MeshBundle> PipelineContext::meshes() const
{
    QMutexLocker lock(&m_mutex);
    return m_meshes;
}

void PipelineContext::setMeshes(std::shared_ptr<MeshBundle> bundle)
{
    QMutexLocker lock(&m_mutex);
    m_meshes = std::move(bundle);
    m_present.insert(QString::fromLatin1(Artifacts::kMeshes));
}

std::shared_ptr<DHMBundle> PipelineContext::dhmBundle() const
{
    QMutexLocker lock(&m_mutex);
    return m_dhmBundle;
}

void PipelineContext::setDhmBundle(std::shared_ptr<DHMBundle> bundle)
{
    QMutexLocker lock(&m_mutex);
    m_dhmBundle = std::move(bundle);
    m_present.insert(QString::fromLatin1(Artifacts::kDualHeightMaps));
}

void PipelineContext::noteWrittenFile(const QString& path)
{
    QMutexLocker lock(&m_mutex);
    // Paths are compared as exact text, and a repeated one keeps its first position.
    if (!m_written.contains(path))
        m_written.append(path);
}

QStringList PipelineContext::writtenFiles() const
{
    QMutexLocker lock(&m_mutex);
    return m_written;
}

void PipelineContext::setStopCheck(std::function<bool()> check)
{
    QMutexLocker lock(&m_mutex);
    m_stopCheck = std::move(check);
}

bool PipelineContext::stopRequested() const
{
    std::function<bool()> check;
    {
        // The check is copied under the lock but called after its release, so a slow one does not
        // block other users of the context.
        QMutexLocker lock(&m_mutex);
        check = m_stopCheck;
    }
    // Without a check set, no stop is ever reported.
    return check && check();
}

void PipelineContext::addGuideSections(const QJsonObject& sections)
{
    QMutexLocker lock(&m_mutex);
    // Merging under the lock keeps sections added by two threads at once from overwriting each
    // other.
    GuideSections::merge(m_guide, sections);
}

QJsonObject PipelineContext::guideSections() const
{
    QMutexLocker lock(&m_mutex);
    return m_guide;
}
