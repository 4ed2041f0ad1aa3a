#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QVariant>

// Keeps the names of one export's meshes apart: each mesh is written to a
// file of its own name, so a repeated name (two layers of one filament, a
// second transparent piece) would overwrite an earlier file.
class MeshNames
{
public:
    // Starts with the numbered names a bundle already holds.
    explicit MeshNames(const QHash<QString, QVariant>& existing = {});

    // `name`, or when taken `name` + "_2", "_3", ...; the result is taken.
    // Names are compared without case, as some file systems do.
    QString claim(const QString& name);

private:
    QSet<QString> m_taken;
};

// The name table's decimal keys ("0", "1", ...), in numeric order.
QList<int> numberedKeys(const QHash<QString, QVariant>& meta);
