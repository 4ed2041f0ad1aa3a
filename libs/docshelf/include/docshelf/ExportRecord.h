#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

// The model files (".stl", ".3mf") one kind of export wrote into a folder
// for one project, kept in a small hidden record file in that folder.
//
// Made before an export writes anything, it notes the model files there
// are. Finished once the export is done, it takes the files that are new or
// changed since as the export's own. Only after a successful export are the
// files of the previous run of the same export removed (those this run did
// not write again); a failed export removes nothing, so the old files stay
// beside whatever the new run managed. Files no run of this export wrote
// (another export's pieces, the program's own STL) are never touched.
class ExportRecord
{
public:
    // `exportKey` tells exports apart ("nested", "flat"): each keeps a
    // record of its own.
    ExportRecord(const QString &folder, const QString &projectName, const QString &exportKey);

    // Files (paths or names in the folder) this export writes itself: taken
    // as its own once they exist, whatever their times say.
    void addWritten(const QStringList &files);

    struct Outcome
    {
        QStringList written;   // names of the files this run wrote
        QStringList removed;   // names of earlier files removed
        QStringList kept;      // earlier files that could not be removed
        QString recordError;   // why the record could not be written, if so
    };
    Outcome finish(bool succeeded);

    QString recordPath() const;

private:
    struct Stamp
    {
        qint64 size = -1;
        qint64 modified = 0;
        bool operator==(const Stamp &other) const { return size == other.size && modified == other.modified; }
    };
    QHash<QString, Stamp> modelFiles() const;
    QStringList readRecord() const;

    QString m_folder;
    QString m_projectName;
    QString m_key;
    QHash<QString, Stamp> m_before;
    QSet<QString> m_added;
};
