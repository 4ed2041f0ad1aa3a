#pragma once

#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

// Which picture fills which loop, and how it is placed on the loop.
struct TextureMapping {
    QString loopId;
    QString texturePath;
    QImage image;
    // Shift of the texture's centre from the centre of the loop's bounding box,
    // in document units.
    double offsetX = 0;
    double offsetY = 0;
    double scaleX = 1;
    double scaleY = 1;
    // Degrees, about the texture's centre.
    double rotation = 0;
    double opacity = 1;
    // Used by the editing tool only: both scales change together.
    bool scaleLocked = true;
};

// One mapping per loop id; every change through the manager is signalled.
// Renderers and images keep a plain pointer to it and never free it.
class TextureMappingManager : public QObject {
    Q_OBJECT
public:
    explicit TextureMappingManager(QObject *parent = nullptr);

    QMap<QString, TextureMapping> &allMappings() { return m_mappings; }
    const QMap<QString, TextureMapping> &allMappings() const { return m_mappings; }

    bool hasMapping(const QString &loopId) const;
    // The stored record or null; never inserts. Changes made through the
    // pointer are not signalled. Valid until the map next changes.
    TextureMapping *getMapping(const QString &loopId);
    const TextureMapping *getMapping(const QString &loopId) const;

    void setMapping(const QString &loopId, const TextureMapping &mapping);
    void removeMapping(const QString &loopId);
    void clear();
    // Gives each loop a fresh mapping with the default placement.
    void applyTextureToLoops(const QList<QString> &loopIds, const QString &texturePath,
                             const QImage &image);

signals:
    void mappingChanged(const QString &loopId);
    void mappingRemoved(const QString &loopId);
    void allMappingsCleared();

private:
    QMap<QString, TextureMapping> m_mappings;
};
