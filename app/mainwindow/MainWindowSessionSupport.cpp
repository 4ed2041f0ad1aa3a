/*
 * Keeps four replaceable settings (process starter, quit request, wizard runner, program folder)
 * in function-local statics and falls back to the real Qt call, wizard or folder while a setting
 * is empty. The setters and the calls that use them share these statics without a lock, so a
 * setter must not run while another thread makes the matching call. The rest works on disk: it
 * rewrites one INI group, searches folders for installations and copies settings files. An import
 * goes from importFromInstallFolderResult through hasInstallBelow, which may move the folder to a
 * subfolder the user accepts, and on to runWizard.
 */
#include "mainwindow/MainWindowSessionSupport.h"

#include "startup/ConfigWizard.h"
#include "startup/UserSettings.h"

#include <docshelf/PlainFile.h>
#include <docshelf/PlainSaveFile.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

namespace SessionSupport {

namespace {

// Returned by reference, so setDetachedStarter writes the same object that startDetached reads.
// Being local, it is built on first use and is ready even when called during static
// initialization.
DetachedStarter &starter()
{
    static DetachedStarter instance;
    return instance;
}

std::function<void()> &quitRequest()
{
    static std::function<void()> instance;
    return instance;
}

QString &programFolderOverride()
{
    static QString folder;
    return folder;
}

WizardRunner &wizardRunner()
{
    static WizardRunner instance;
    return instance;
}

const QString ProductWord = QStringLiteral("Tintara");

// True only when all names exist in the folder. A name may be a file or a directory, since
// exists() accepts both, and an empty list gives true.
bool holdsFiles(const QDir &dir, const QStringList &names)
{
    for (const QString &name : names) {
        if (!QFileInfo::exists(dir.filePath(name)))
            return false;
    }
    return true;
}

bool sameContents(const QString &first, const QString &second)
{
    QFile a;
    QFile b;
    // Comparing sizes first avoids reading files that cannot match. It also lets the loop below
    // watch the end of one file alone.
    if (!PlainFile::open(a, first).ok() || !PlainFile::open(b, second).ok() || a.size() != b.size())
        return false;
    constexpr qint64 Chunk = 1 << 16;
    while (!a.atEnd()) {
        const QByteArray left = a.read(Chunk);
        // An empty block before the end means the read failed. Without this test two failing reads
        // would compare equal and the loop would not end. Files of 150000 bytes are compared as
        // blocks of 65536, 65536 and 18928.
        if (left.isEmpty() || left != b.read(Chunk))
            return false;
    }
    return true;
}

} // namespace

void setDetachedStarter(DetachedStarter value)
{
    starter() = std::move(value);
}

bool startDetached(const QString &program, const QStringList &arguments, const QString &workingDirectory)
{
    if (starter())
        return starter()(program, arguments, workingDirectory);
    return QProcess::startDetached(program, arguments, workingDirectory);
}

void setQuitRequest(std::function<void()> quit)
{
    quitRequest() = std::move(quit);
}

void requestQuit()
{
    if (quitRequest())
        quitRequest()();
    else
        QCoreApplication::quit();
}

QString autosaveFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

QString autosaveLockPath(const QString &folder, const QString &versionText)
{
    return folder + QStringLiteral("/.autosave.") + versionText + QStringLiteral(".lock");
}

const QList<OptionFlag> &closeOptionFlags()
{
    static const QList<OptionFlag> flags{
        {"MoveImages", true},
        {"STLSaveInExport", false},
        {"FrontBack", true},
        {"STLSize", true},
        {"BrightnessCompensation", false},
        {"LuminanceMethod", false},
        {"QuantizeMesh", false},
        {"SaveZeroHeightFilaments", false},
        {"InvertZoom", false},
        {"KX1UpdateExistingColor", false},
        {"RespectDPI", false},
        {"UseDefaultMM", true},
        {"ShowSaturation", true},
        {"ShowImagePrintSized", false},
        {"SaveImageInProject", true},
        {"AutoReloadImage", false},
        {"IgnoreImageUpdates", false},
        {"ReverseControls", true},
    };
    return flags;
}

// The group moves to the end of the file, with the given values first and its other keys after
// them. With A set to false, "[View] Zoom=2 [Options] A=true B=7" becomes "[View] Zoom=2", a blank
// line, then "[Options] A=false B=7", one entry to a line.
bool writeOptionsInOrder(const QString &iniPath, const QList<std::pair<QString, bool>> &values)
{
    QStringList lines;
    {
        // What the file holds stays; a file that is there but cannot be read
        // whole is not written over.
        constexpr qint64 MaximumIniBytes = qint64(16) << 20;
        const PlainFile::Content content = PlainFile::read(iniPath, MaximumIniBytes);
        if (content.ok())
            lines = QString::fromUtf8(content.bytes).remove(u'\r').split(u'\n');
        else if (content.problem != PlainFile::Problem::Missing)
            return false;
    }
    QSet<QString> written;
    for (const auto &value : values)
        written.insert(value.first);

    // Everything but the "Options" group stays as it is; of that group, the
    // keys this writer does not own stay too.
    QStringList kept;
    QStringList otherOptions;
    bool inOptions = false;
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(u'[') && trimmed.endsWith(u']')) {
            // The match is exact, so "[options]" counts as another group and is kept. The header
            // itself is dropped because one is written below, which also merges repeated
            // "[Options]" groups into one.
            inOptions = trimmed == QLatin1String("[Options]");
            if (inOptions)
                continue;
        }
        // Lines before the first header land here too, so leading comments survive.
        if (!inOptions) {
            kept << line;
            continue;
        }
        if (trimmed.isEmpty())
            continue;
        // The key ends at the first "=", so "A=b=c" has the key "A". A line without "=" is its own
        // key and is normally carried over.
        const QString key = trimmed.section(u'=', 0, 0).trimmed();
        if (!written.contains(key))
            otherOptions << trimmed;
    }
    // The blank line before the group is added again on each write. Without this trimming,
    // repeated saves would pile up blank lines there.
    while (!kept.isEmpty() && kept.last().trimmed().isEmpty())
        kept.removeLast();

    QString text = kept.join(u'\n');
    if (!text.isEmpty())
        text += QStringLiteral("\n\n");
    text += QStringLiteral("[Options]\n");
    for (const auto &value : values)
        text += value.first + (value.second ? QStringLiteral("=true\n") : QStringLiteral("=false\n"));
    for (const QString &line : otherOptions)
        text += line + u'\n';

    PlainSaveFile out(iniPath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    out.write(text.toUtf8());
    return out.commit();
}

void setProgramFolder(const QString &folder)
{
    programFolderOverride() = folder;
}

QString programFolder()
{
    // Setting an empty folder therefore restores the running program's folder.
    return programFolderOverride().isEmpty() ? QCoreApplication::applicationDirPath() : programFolderOverride();
}

QStringList defaultInstallRoots()
{
    // Made absolute so that the parent can be derived by cutting off the last part: "/opt/app"
    // gives "/opt".
    const QString program = QDir(programFolder()).absolutePath();
    QStringList roots{QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                      QStandardPaths::writableLocation(QStandardPaths::DownloadLocation),
                      QStandardPaths::writableLocation(QStandardPaths::DesktopLocation), program,
                      QFileInfo(program).absolutePath()};
    QStringList unique;
    for (const QString &root : roots) {
        if (!root.isEmpty() && !unique.contains(root))
            unique << root;
    }
    return unique;
}

// A call with depth 0 recurses through depths 1, 2 and 3, so folders up to four levels below a
// root are examined. The default roots are used just in the outer call, because the recursion
// passes a non-empty path.
QStringList findAllInstallations(const QString &root, int depth)
{
    const QStringList roots = root.isEmpty() ? defaultInstallRoots() : QStringList{root};
    const QStringList markers{QString::fromLatin1(InstallMarker), QStringLiteral("defaults.json"),
                              QString::fromLatin1(UserSettings::FileName)};
    QStringList found;
    for (const QString &start : roots) {
        const QFileInfoList entries =
            QDir(start).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo &entry : entries) {
            const QString path = entry.absoluteFilePath();
            // The test covers the whole path and is case-sensitive. Below a folder that matches,
            // or a root that does, deeper folders pass whatever their own names are.
            if (!path.contains(ProductWord, Qt::CaseSensitive))
                continue;
            // An installation ends the descent on its branch, so copies nested inside it are not
            // listed.
            if (holdsFiles(QDir(path), markers))
                found << path;
            else if (depth <= 2)
                found << findAllInstallations(path, depth + 1);
        }
    }
    return found;
}

// On success `dir` is the installation: unchanged when the folder itself qualifies, or replaced by
// the accepted subfolder. On false it is left as it was. The folder itself is tested at depth 0
// and taken without a question.
bool hasInstallBelow(QDir &dir, int depth, bool requireExe, const InstallQuestion &ask)
{
    const QString exe = QString::fromLatin1(InstallMarker);
    const QStringList files{QString::fromLatin1(UserSettings::FileName), QStringLiteral("defaults.json"),
                            QStringLiteral("Filaments")};
    if (depth == 0 && (!requireExe || QFileInfo::exists(dir.filePath(exe))) && holdsFiles(dir, files)) {
        qDebug().noquote() << "Found Tintara in " + dir.absolutePath();
        return true;
    }
    // Every folder below is looked at once, however deep; a folder the user
    // turned down is not offered again.
    QDirIterator it(dir.absolutePath(), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo folder(it.next());
        qDebug().noquote() << "Looking for Tintara in : " + folder.absolutePath();
        const QDir candidate(folder.absoluteFilePath());
        // Subfolders need the executable even when `requireExe` is false; that flag affects just
        // the test of the starting folder.
        if (!holdsFiles(candidate, QStringList{exe} + files))
            continue;
        // With an empty `ask` no subfolder can be accepted, and the search ends in false.
        if (ask && ask(candidate.absolutePath())) {
            dir = candidate;
            return true;
        }
    }
    return false;
}

void setWizardRunner(WizardRunner runner)
{
    wizardRunner() = std::move(runner);
}

int runWizard(const QString &source, const QList<ConfigCopyRule> &rules, QWidget *parent)
{
    if (wizardRunner())
        return wizardRunner()(source, rules, parent);
    ConfigWizard wizard(source, rules, parent);
    return wizard.exec();
}

int importFromInstallFolderResult(const QString &folder, QWidget *parent)
{
    QDir dir(folder);
    // The empty check is needed because a QDir made from an empty string means the current
    // directory, which would pass exists(). No message is shown on this path.
    if (folder.isEmpty() || !dir.exists())
        return -1;
    const InstallQuestion ask = [parent](const QString &path) {
        return QMessageBox::information(
                   parent, QObject::tr("Tintara Found"),
                   QObject::tr("Your Original folder didn't have Tintara in it, but this Subfolder does\n") + path
                       + QObject::tr("\nDo you want to use this Tintara or keep looking?"),
                   QMessageBox::Yes | QMessageBox::No)
               == QMessageBox::Yes;
    };
    // The wizard gets `dir` rather than `folder`, since the search may have moved it to the
    // subfolder the user chose.
    if (hasInstallBelow(dir, 0, true, ask))
        return runWizard(dir.absolutePath(), initialConfigRules, parent);
    QMessageBox::warning(parent, QObject::tr("Tintara Installation Not Found"),
                         QObject::tr("Unable to find a Tintara installation in\n\n\t") + dir.absolutePath()
                             + QObject::tr("\n\nplease find the folder with your tintara file in it"),
                         QMessageBox::Ok);
    return -1;
}

// True means the target is settled, not that it was copied: it is also returned when the bytes
// already match or the user keeps the old file. False means the source is missing or the
// replacement failed.
bool copyConfigFile(const QString &source, const QString &target, const QString &displayName, QWidget *parent)
{
    const QFileInfo from(source);
    if (!from.exists())
        return false;
    // QFile::copy does not overwrite, so this succeeds only when the target name is free.
    if (QFile::copy(source, target))
        return true;
    // A file that already holds the same bytes (the one the program deployed
    // a moment ago) gives the same result whatever the answer: no question.
    if (sameContents(source, target))
        return true;

    const QFileInfo to(target);
    QMessageBox box(QMessageBox::Question, QObject::tr("Duplicate File Found"),
                    displayName + QObject::tr(" file already exists, do you want to replace it with this file?"),
                    QMessageBox::Ok | QMessageBox::Cancel, parent);
    box.setDetailedText(QObject::tr("New file has a size of ") + QString::number(from.size())
                        + QObject::tr(" and was last modified on: ")
                        + from.lastModified().toString(Qt::TextDate) + QObject::tr("\nFile to replace has a size of ")
                        + QString::number(to.size()) + QObject::tr(" and was last modified on: ")
                        + to.lastModified().toString(Qt::TextDate));
    if (box.exec() != QMessageBox::Ok)
        return true;

    const QString original = target + QStringLiteral(".orig");
    // QFile::rename does not overwrite either, so a leftover ".orig" has to go before the current
    // file can take that name. Moving it aside frees the target for the copy and keeps a way back.
    QFile::remove(original);
    QFile::rename(target, original);
    if (!QFile::copy(source, target)) {
        const QString text = QObject::tr("Failed to replace ") + target + QObject::tr(" with ") + source;
        qWarning().noquote() << text;
        // Whatever occupies the target name is cleared first, or renaming the backup to it would
        // be refused.
        QFile::remove(target);
        QFile::rename(original, target);
        QMessageBox::warning(parent, QObject::tr("Unable to replace file"), text);
        return false;
    }
    QFile::remove(original);
    return true;
}

} // namespace SessionSupport
