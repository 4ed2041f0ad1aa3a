#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// The model files (".stl", ".3mf") one kind of export wrote into a folder
// for one project, kept in a small hidden record file in that folder.
//
// The export names each file it wrote (addWritten); only those count as
// its own, and each only while it is still the file the export wrote: the
// record keeps its size, modification time and content hash, and a file
// another program has since put under that name (or edited) is nobody's to
// remove and is left unmentioned. What else appears or changes in the
// folder meanwhile is never adopted. Only after a successful export are the
// files of the previous run of the same export removed (those this run did
// not write again); a failed export removes nothing, so the old files stay
// beside whatever the new run managed. Files no run of this export wrote
// (another export's pieces, the program's own STL) are never touched.
//
// addWritten and finish read the files whole to hash them: call them where
// the export writes its files (its worker thread), never on the GUI thread.
class ExportRecord
{
public:
    // What identifies one file as the one an export wrote.
    struct Stamp
    {
        qint64 size = -1;
        qint64 modifiedMs = 0;  // modification time, ms since the epoch (UTC)
        QByteArray hash;        // BLAKE2b-256 of the content, hex

        bool operator==(const Stamp &other) const = default;
    };

    // One entry of a record file. An entry without a stamp comes from a
    // record of the first format, which held bare names: such a file can no
    // longer be told to be ours and is never removed.
    struct Entry
    {
        QString name;
        bool stamped = false;
        Stamp stamp;
    };

    // The record format this class writes.
    static constexpr int FormatVersion = 2;

    // `exportKey` tells exports apart ("nested", "flat"): each keeps a
    // record of its own.
    ExportRecord(const QString &folder, const QString &projectName, const QString &exportKey);

    // Files (paths or names in the folder) this export wrote itself, stamped
    // as they are now: taken as its own when they are still so at the
    // finish. Files of another folder, links and folders are not this
    // record's.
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

    // The stamp of a plain file as it is now; one of size -1 when it is
    // missing, a link, not a plain file or cannot be read whole.
    static Stamp stampOf(const QString &path);
    // The entries of a record file's content, in order, each name once;
    // names that could lead out of the folder or are not model files are
    // left out. Never fails: unreadable content gives no entries.
    static QList<Entry> parseRecord(const QByteArray &content);

private:
    QString m_folder;
    QString m_projectName;
    QString m_key;
    QMap<QString, Stamp> m_added;
};
