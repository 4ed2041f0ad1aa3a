#pragma once

#include <docshelf/ExportRecord.h>

#include <QJsonObject>
#include <QString>

// What tells a project file and its snapshot history from another project's
// put under the same names: each file's size, modification time and content
// hash, as ExportRecord stamps them (a missing file has the stamp of none).
// A window's project is its own only while both files still have the
// identity they had when the window read or wrote them.
struct ProjectFileIdentity
{
    QString projectFile; // absolute and clean; empty: nothing known
    ExportRecord::Stamp project;
    ExportRecord::Stamp history; // the sidecar a save of the project writes

    bool isKnown() const { return !projectFile.isEmpty() && project.size >= 0; }
    // The same project file, both files with the same stamps.
    bool operator==(const ProjectFileIdentity &other) const = default;

    // Reads both files whole to hash them: call it off the GUI thread.
    static ProjectFileIdentity of(const QString &projectFile);
    // Whether the files may still be these, by their size and time alone: a
    // false answer needs no hash.
    bool mayStillMatch() const;

    // As a recovery file keeps it; an object that is not one reads as
    // nothing known.
    QJsonObject toJson() const;
    static ProjectFileIdentity fromJson(const QJsonObject &json);
};
