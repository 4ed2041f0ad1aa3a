#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// The model files (".stl", ".3mf") one kind of export wrote into a folder
// for one project, kept in a small hidden record file in that folder.
//
// The export names each file it wrote (addWritten); only those count as
// its own. What else appears or changes in the folder meanwhile (another
// program, a second instance of ours, the user's own files) is never
// adopted, however its times move. Only after a successful export are the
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

    // Files (paths or names in the folder) this export wrote itself: taken
    // as its own when they are there at the finish. Files of another folder
    // are not this record's.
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
    QStringList readRecord() const;

    QString m_folder;
    QString m_projectName;
    QString m_key;
    QSet<QString> m_added;
};
