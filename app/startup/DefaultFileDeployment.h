#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// Brings the configuration folder and the user's documents folder up to date
// with the default user files shipped beside the program (example projects,
// filament libraries, device files, tools, default settings), once per
// program update.

// Where the shipped files come from and how new the program is.
struct DeploymentSources
{
    QString programFolder;   // folder holding the shipped subfolders
    QDateTime programTime;   // modification time of the program file
    QString documentsFolder; // the user's Tintara documents folder (tools)

    // The running program's folder and file time, and the documents
    // location followed by "/Tintara".
    static DeploymentSources forRunningProgram();
};

// Name of the stamp file in the configuration folder.
inline constexpr const char *DeploymentStampName = ".lastUpdated";

// Runs the deployment for the running program. Returns true when nothing
// failed (or nothing had to be done); the stamp is written only then, so a
// failed file is tried again at the next start.
bool DeployDefaultUserFiles(const QString &configurationFolder);
bool DeployDefaultUserFiles(const QString &configurationFolder, const DeploymentSources &sources);

// Copies the plain files of <programFolder>/<sourceName> into
// <targetBase>/<targetName> (one level); a target at least as new stays.
// Returns false when a copy failed (the loop goes on).
bool CopyNewerFiles(const QString &programFolder, const QString &targetBase, const QString &sourceName,
                    const QString &targetName);

// Copies files and subfolders of <programFolder>/<sourceName> into
// <targetBase>/<targetName>, leaving out top-level entries named in
// excludedNames (any letter case). Stops at the first failure (false).
bool CopyFolderContents(const QString &programFolder, const QString &targetBase, const QString &sourceName,
                        const QString &targetName, const QStringList &excludedNames);

// Copies a folder tree, newer files only; false when it stopped at a failure.
bool CopyFolderRecursively(const QString &sourcePath, const QString &targetPath);
