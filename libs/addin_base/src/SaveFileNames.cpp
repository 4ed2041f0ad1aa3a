/*
 * Derives the file names and folders of a save from names and paths. It works on text alone and
 * neither checks nor creates anything on disk. safeNamePart() is the base: pieces, folders and the
 * own-folder test all go through it, so a folder made from a cleaned name is recognised again
 * later.
 */
#include "addin_base/SaveFileNames.h"

#include <QDir>
#include <QFileInfo>

namespace SaveFileNames {

QString safeNamePart(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            out += QLatin1Char('_');
        else
            out += c;
    }
    // "a...b" becomes "a_.b".
    while (out.contains(QLatin1String("..")))
        out.replace(QLatin1String(".."), QLatin1String("_"));
    // Starts true so that an empty name also ends as "_".
    bool onlyDots = true;
    for (const QChar c : out)
        onlyDots = onlyDots && c == QLatin1Char('.');
    if (onlyDots)
        out = QStringLiteral("_");
    return out;
}

QString projectBaseName(const QString& filePath)
{
    const QString name = QFileInfo(filePath).fileName();
    for (const char* extension : {".tnt", ".json", ".stl", ".3mf"}) {
        const QLatin1String ending(extension);
        // The name must be longer than the extension, so ".tnt" stays whole. Only one extension is
        // removed: "a.tnt.tnt" gives "a.tnt".
        if (name.size() > ending.size() && name.endsWith(ending, Qt::CaseInsensitive))
            return name.left(name.size() - ending.size());
    }
    return name;
}

QString projectFilePath(const QString& folder, const QString& name, const QString& ownProject)
{
    // Makes both folders absolute and normalised, so "out" and "./out/" compare equal.
    const auto clean = [](const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); };
    if (!ownProject.isEmpty() && !folder.isEmpty() && name == projectBaseName(ownProject)
        && clean(folder) == clean(QFileInfo(ownProject).absolutePath()))
        return clean(ownProject);
    QString path = QDir::cleanPath(folder + QLatin1Char('/') + name);
    // "cat.tnt.v2" is a name like any other: only a name that ends in the
    // extension already has it.
    if (!path.endsWith(QLatin1String(".tnt"), Qt::CaseInsensitive))
        path += QStringLiteral(".tnt");
    return path;
}

QString bandName(const std::vector<QString>& names, std::size_t index)
{
    if (index < names.size() && !names[index].isEmpty())
        return names[index];
    return QStringLiteral("Layer_%1").arg(index);
}

QString keepInFolder(const QString& path)
{
    const QFileInfo info(path);
    // Only the last component is cleaned: "out/a..b.stl" becomes "out/a_b.stl".
    return info.path() + QLatin1Char('/') + safeNamePart(info.fileName());
}

QString pieceName(const QString& prefix, const QString& part)
{
    QString clean = safeNamePart(part);
    qsizetype lead = 0;
    // Stops before the last character so that something is left: "__Red" becomes "Red", while
    // "___" becomes "_" and takes the branch below that adds no second underscore.
    while (lead < clean.size() - 1 && clean.at(lead) == QLatin1Char('_'))
        ++lead;
    clean.remove(0, lead);
    if (clean.startsWith(QLatin1Char('_')))
        return prefix + clean;
    return prefix + QLatin1Char('_') + clean;
}

bool isProjectOwnFolder(const QString& folder, const QString& projectName)
{
    const QString name = projectName.trimmed();
    if (name.isEmpty() || folder.trimmed().isEmpty())
        return false;
    // "A.v1" and "A.v2" may share the folder "A".
    const QString last = QDir(QDir::cleanPath(folder)).dirName();
    // The folder was named with the cleaned name, so the cleaned name is compared: project "A.v1"
    // matches "A.v1" and "A".
    return last == safeNamePart(name) || last == safeNamePart(name.section(QLatin1Char('.'), 0, 0));
}

QString projectFolder(const QString& folder, const QString& projectName, bool ownFolder)
{
    // Calling this again on its own result changes nothing: "/p" with "A" gives "/p/A", which then
    // counts as the own folder.
    const QString name = projectName.trimmed();
    // No folder stays none: the caller refuses it rather than writing to "/name".
    if (!ownFolder || name.isEmpty() || folder.trimmed().isEmpty() || isProjectOwnFolder(folder, name))
        return folder;
    QString result = folder;
    if (!result.isEmpty() && !result.endsWith(QLatin1Char('/')))
        result += QLatin1Char('/');
    return result + safeNamePart(name);
}

QString projectsFolderOf(const QString& projectFile)
{
    const QFileInfo file(projectFile);
    const QString folder = file.absolutePath();
    // "/p/A/A.v1.tnt" gives "/p", while "/p/x/A.tnt" gives "/p/x".
    return isProjectOwnFolder(folder, projectBaseName(projectFile)) ? QFileInfo(folder).absolutePath() : folder;
}

} // namespace SaveFileNames
