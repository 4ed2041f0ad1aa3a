/*
 * Brings the user's folders up to date with the files shipped beside the program whenever the
 * program file is newer than the time kept in a stamp file, or no readable stamp exists. Once the
 * configuration folder is there, the copy steps run one after another even if one fails, and their
 * results are gathered in a single flag. The stamp comes last and only after full success, so an
 * incomplete run is repeated. FileCopying does the file work and hands back error texts, which the
 * local helpers turn into log lines.
 */
#include "startup/DefaultFileDeployment.h"

#include "startup/AppIdentity.h"
#include "startup/FileCopying.h"

#include <docshelf/PlainFile.h>
#include <docshelf/PlainSaveFile.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Passed as an excluded name when Filaments is copied, so a shipped file of this name never
// replaces the one in the user's folder.
const QString PersonalLibraryName = QStringLiteral("personal_library.json");

// The stamp holds whole seconds; the file time is cut to whole seconds too,
// or the same program would look newer than its own stamp at every start.
QDateTime wholeSecondsUtc(const QDateTime &time)
{
    // A program time of 10:00:07.900 becomes 10:00:07, the same value the stamp gives back. Using
    // UTC keeps the comparison independent of the machine's time zone.
    const QDateTime utc = time.toUTC();
    return QDateTime::fromSecsSinceEpoch(utc.toSecsSinceEpoch(), Qt::UTC);
}

QDateTime readStamp(const QString &stampPath)
{
    // A missing, unreadable or unparsable stamp gives an invalid time, which the caller treats
    // like no stamp at all, so the deployment runs.
    QFile stamp;
    if (!PlainFile::open(stamp, stampPath, QIODevice::ReadOnly | QIODevice::Text).ok())
        return {};
    const QString line = QString::fromUtf8(stamp.readLine()).trimmed();
    QDateTime parsed = QDateTime::fromString(line, Qt::TextDate);
    return parsed;
}

bool writeStamp(const QString &stampPath, const QDateTime &programTime, QString &error)
{
    // The stamp records the program file's time, not the moment of copying. If a program from
    // Monday is deployed on Friday, an update built on Wednesday still counts as newer.
    PlainSaveFile stamp(stampPath);
    if (stamp.open(QIODevice::WriteOnly)) {
        const QByteArray text = wholeSecondsUtc(programTime).toString(Qt::TextDate).toUtf8();
        if (stamp.write(text) == text.size() && stamp.flush() && stamp.commit())
            return true;
    }
    error = stamp.errorString();
    return false;
}

// Every failure is logged with the file and the reason: a file that can never
// be copied keeps the deployment running at each start, and the log is where
// the user or support finds out why.
void logFailure(const QString &what)
{
    qWarning().noquote() << "DeployDefaultUserFiles:" << what;
}

bool ensureFolder(const QString &path)
{
    // A folder that already exists counts as success, so this can be called on every run.
    QString error;
    if (FileCopying::makeFolder(path, &error))
        return true;
    logFailure(error);
    return false;
}

bool copyFile(const QString &source, const QString &target)
{
    QString error;
    if (FileCopying::copyFileReplacing(source, target, &error))
        return true;
    logFailure(error);
    return false;
}

} // namespace

DeploymentSources DeploymentSources::forRunningProgram()
{
    // Needs the QCoreApplication object to exist, because both program paths come from it.
    DeploymentSources sources;
    sources.programFolder = QCoreApplication::applicationDirPath();
    sources.programTime = QFileInfo(QCoreApplication::applicationFilePath()).lastModified();
    sources.documentsFolder = AppIdentity::documentsFolder();
    return sources;
}

bool DeployDefaultUserFiles(const QString &configurationFolder)
{
    return DeployDefaultUserFiles(configurationFolder, DeploymentSources::forRunningProgram());
}

bool DeployDefaultUserFiles(const QString &configurationFolder, const DeploymentSources &sources)
{
    qDebug().noquote().nospace() << "Checking " << configurationFolder << " for Tintara program files";

    QDir config(configurationFolder);
    // The stamp and most targets live in this folder, so without it nothing further is tried.
    if (!config.exists()) {
        if (!ensureFolder(configurationFolder))
            return false;
        qDebug() << "Created ~/Documents/Tintara";
    }

    const QString stampPath = config.filePath(QString::fromLatin1(DeploymentStampName));
    if (QFileInfo::exists(stampPath)) {
        const QDateTime lastUpdated = readStamp(stampPath);
        // Equal times mean this program was already deployed. An older program is skipped as well,
        // and files the user deleted since then do not come back until a newer program runs or the
        // stamp is gone.
        if (lastUpdated.isValid() && wholeSecondsUtc(sources.programTime) <= lastUpdated) {
            qDebug() << "The time on this EXE is the same or older than the last time these files were updated.  "
                        "Skipping";
            return true;
        }
    }

    // In the lines below the call stands to the left of "&& ok" on purpose: with ok first, one
    // failure would short-circuit and skip all later steps.
    bool ok = true;
    const QString program = sources.programFolder;

    const QString defaults = config.filePath(QStringLiteral("defaults.json"));
    const QString shippedDefaults = program + QStringLiteral("/defaults.json");
    // Copied only when the user has none; an existing defaults.json stays even if the shipped one
    // is newer. A program without this file is not a failure.
    if (!QFileInfo::exists(defaults) && QFileInfo::exists(shippedDefaults))
        ok = copyFile(shippedDefaults, defaults) && ok;

    // CopyNewerFiles does not create its target folder, so Projects has to exist before the copy
    // below. The same holds for Tools.
    ok = ensureFolder(config.filePath(QStringLiteral("Projects"))) && ok;
    ok = ensureFolder(config.filePath(QStringLiteral("Filaments"))) && ok;

    // "KX-1" is left alone: the configuration wizard creates it and the
    // device and the user keep files there.

    ok = CopyNewerFiles(program, configurationFolder, QStringLiteral("Projects"), QStringLiteral("Projects")) && ok;
    ok = ensureFolder(config.filePath(QStringLiteral("PlugIns"))) && ok;

    // Tools go below the documents folder, not the configuration folder.
    const QString tools = sources.documentsFolder + QStringLiteral("/Tools");
    ok = ensureFolder(tools) && ok;
    ok = CopyNewerFiles(program, sources.documentsFolder, QStringLiteral("Tools"), QStringLiteral("Tools")) && ok;

    ok = CopyFolderContents(program, configurationFolder, QStringLiteral("Filaments"), QStringLiteral("Filaments"),
                            {PersonalLibraryName})
         && ok;

    // A failed removal is only logged and leaves ok as it is, so it does not hold back the stamp.
    const QString replacedVendorLibrary = config.filePath(QStringLiteral("Filaments/Vendor Libraries/BambuLabs.json"));
    if (QFileInfo::exists(replacedVendorLibrary)) {
        if (QFile::remove(replacedVendorLibrary))
            qDebug() << "Removed BambuLabs.json to be replaced with BambuLab.json";
        else
            qWarning() << "Failed to remove Vendor Libraries/BambuLabs.json";
    }

    ok = ensureFolder(config.filePath(QStringLiteral("KX1"))) && ok;
    ok = ensureFolder(config.filePath(QStringLiteral("KX0"))) && ok;
    ok = CopyFolderContents(program, configurationFolder, QStringLiteral("KX1"), QStringLiteral("KX1"), {}) && ok;
    ok = CopyFolderContents(program, configurationFolder, QStringLiteral("KX0"), QStringLiteral("KX0"), {}) && ok;

    // Without a stamp the next start goes through everything again, but files that were copied now
    // carry their source's time and are skipped, so only the missing ones are copied.
    if (!ok) {
        logFailure(QStringLiteral("some default files could not be copied; trying again at the next start"));
        return false;
    }
    QString stampError;
    if (!writeStamp(stampPath, sources.programTime, stampError)) {
        logFailure(QStringLiteral("could not write %1: %2").arg(stampPath, stampError));
        return false;
    }
    return true;
}

bool CopyNewerFiles(const QString &programFolder, const QString &targetBase, const QString &sourceName,
                    const QString &targetName)
{
    const QString sourcePath = programFolder + QLatin1Char('/') + sourceName;
    const QDir source(sourcePath);
    // A folder that is not shipped counts as success; otherwise the stamp could never be written
    // for such a program.
    if (!source.exists()) {
        qWarning().noquote().nospace() << "No Directory: " << sourcePath << " exists.  Skipping copy.";
        return true;
    }
    const QString targetPath = QDir(targetBase).absolutePath() + QLatin1Char('/') + targetName;

    bool ok = true;
    // Subfolders and hidden files are not listed, so they are not copied.
    const QFileInfoList files = source.entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &file : files) {
        const QString targetFile = targetPath + QLatin1Char('/') + file.fileName();
        const QFileInfo existing(targetFile);
        if (existing.exists() && !FileCopying::isStrictlyNewer(file, existing)) {
            qWarning().noquote().nospace() << "Found a newer version of " << file.fileName()
                                           << " so not copying over old version";
            continue;
        }
        // A failure is remembered but does not end the loop, so one locked file does not keep the
        // others from being updated.
        if (!copyFile(file.absoluteFilePath(), targetFile))
            ok = false;
    }
    return ok;
}

bool CopyFolderContents(const QString &programFolder, const QString &targetBase, const QString &sourceName,
                        const QString &targetName, const QStringList &excludedNames)
{
    const QString sourcePath = programFolder + QLatin1Char('/') + sourceName;
    const QString targetPath = QDir(targetBase).absolutePath() + QLatin1Char('/') + targetName;
    // The target folder is made even if the program ships no such source folder; the tree copy
    // then finds no entries and succeeds.
    if (!ensureFolder(targetPath))
        return false;

    FileCopying::CopyReport report;
    if (FileCopying::copyTreeIfNewer(sourcePath, targetPath, excludedNames, &report))
        return true;
    logFailure(report.error);
    return false;
}

bool CopyFolderRecursively(const QString &sourcePath, const QString &targetPath)
{
    // Only the error text of the report is used here; the counts are dropped.
    FileCopying::CopyReport report;
    if (FileCopying::copyTreeIfNewer(sourcePath, targetPath, {}, &report))
        return true;
    logFailure(report.error);
    return false;
}
