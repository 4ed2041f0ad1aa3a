#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>

#include <utility>

// The picture the window shows, as the snapshot history tells which of its
// snapshots are of that picture. A snapshot names its picture by the path the
// window had when it was taken: the absolute path of the session that opened
// the file, or the bare file name a reopened project gives, so the text alone
// does not identify it. Its pixel id ("image_id", see PictureId) and the file
// the path resolves to do.
class SnapshotPicture
{
public:
    // `path`: the window's picture path, as it names it (may be a bare name);
    // `id`: the pixel id of the picture shown, 0 when not known; `folder`:
    // where a bare or relative name lies, the project's folder.
    explicit SnapshotPicture(QString path, quint64 id = 0, QString folder = {})
        : m_path(std::move(path)), m_id(id), m_folder(std::move(folder))
    {
    }

    // Whether `state` is a snapshot of this picture, or of no picture. Equal
    // pixel ids say so; so does the file both paths resolve to, or two files
    // of the same bytes (a copy made into the project's folder); where one
    // of them is a bare name (its folder unknown) and the ids do not tell
    // them apart, the file name.
    bool names(const QJsonObject &state) const;

private:
    QString m_path;
    quint64 m_id = 0;
    QString m_folder;
    bool sameBytes(const QString &a, const QString &b) const;
    mutable QHash<QString, bool> m_sameBytes; // by the snapshot's file; the picture's own is fixed
};
