/*
 * Holds texture mappings by loop id and signals after each change to the container, so a directly
 * connected slot already finds the new state. Removing an unknown id stays silent, while clearing
 * signals even when nothing was held.
 */
#include "vectorama/TextureMapping.h"

TextureMappingManager::TextureMappingManager(QObject *parent) : QObject(parent) {}

bool TextureMappingManager::hasMapping(const QString &loopId) const
{
    return m_mappings.contains(loopId);
}

// Points into the container: edits made through it emit nothing, and the pointer must not be kept
// across insertions or removals.
TextureMapping *TextureMappingManager::getMapping(const QString &loopId)
{
    auto it = m_mappings.find(loopId);
    return it == m_mappings.end() ? nullptr : &it.value();
}

const TextureMapping *TextureMappingManager::getMapping(const QString &loopId) const
{
    auto it = m_mappings.constFind(loopId);
    return it == m_mappings.constEnd() ? nullptr : &it.value();
}

void TextureMappingManager::setMapping(const QString &loopId, const TextureMapping &mapping)
{
    m_mappings.insert(loopId, mapping);
    emit mappingChanged(loopId);
}

void TextureMappingManager::removeMapping(const QString &loopId)
{
    if (m_mappings.remove(loopId) > 0)
        emit mappingRemoved(loopId);
}

void TextureMappingManager::clear()
{
    m_mappings.clear();
    emit allMappingsCleared();
}

void TextureMappingManager::applyTextureToLoops(const QList<QString> &loopIds,
                                                const QString &texturePath, const QImage &image)
{
    for (const QString &loopId : loopIds) {
        // Starts from defaults, so other settings of an earlier mapping for the loop are lost.
        TextureMapping mapping;
        mapping.loopId = loopId;
        mapping.texturePath = texturePath;
        mapping.image = image;
        m_mappings.insert(loopId, mapping);
        emit mappingChanged(loopId);
    }
}
