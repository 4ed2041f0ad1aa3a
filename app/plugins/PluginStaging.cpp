// Staging of plugin packages: the staging root, the archive tools, the
// checks of what they produce, the copy into the plugin folder and the
// operating-system check.
#include "plugins/PluginInstaller.h"

#include <panelry/ForegroundWait.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QProcess>
#include <QPromise>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The bytes of the regular files below a folder (links not followed).
qint64 folderBytes(const QString& folder)
{
    // Run again at each poll while a tool is writing, so the sum is that of the tree at that
    // moment. Hidden and system files count too; folders themselves do not.
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // QFileInfo::size() of a link is the size of its target, which would add bytes that the
        // tool did not write here.
        if (!info.isSymLink())
            total += info.size();
    }
    return total;
}

QString processStateName(QProcess::ProcessState state)
{
    return QString::fromLatin1(QMetaEnum::fromType<QProcess::ProcessState>().valueToKey(state));
}

// How often a running tool is looked at: its end, the time, the size of
// what it wrote and a cancel.
constexpr int kToolPollMs = 100;

bool stopRequested(const PluginInstaller::StopCheck& stop)
{
    // An empty callable means that the work cannot be cancelled.
    return stop && stop();
}

// Stops a tool for good: it is never left running.
void stopProcess(QProcess& process)
{
    // The waits let QProcess see the end before the caller's object is destroyed. At worst they
    // hold the calling thread for about six seconds.
    process.kill();
    if (!process.waitForFinished(5000)) {
        process.terminate();
        process.waitForFinished(1000);
    }
}

// How a wait for a running tool ended.
enum class ToolEnd { Finished, OverLimit, Stopped, TimedOut };

// Waits for a started tool on the calling thread, looking between polls at
// `overLimit` (when given), a stop and the time; the tool is left running
// unless it finished.
ToolEnd waitForTool(QProcess& process, int timeoutMs, const PluginInstaller::StopCheck& stop,
                    const std::function<bool()>& overLimit = {})
{
    // Runs from here and not from the start of the process, so the time allowed for starting is
    // separate from timeoutMs.
    QElapsedTimer elapsed;
    elapsed.start();
    while (process.state() != QProcess::NotRunning) {
        // This wait is also the pause between polls: it returns at once when the tool ends. The
        // end is tested before the limits, so a tool that finishes within an interval counts as
        // finished even if it has just passed the size or the time.
        if (process.waitForFinished(kToolPollMs) || process.state() == QProcess::NotRunning)
            break;
        if (overLimit && overLimit())
            return ToolEnd::OverLimit;
        if (stopRequested(stop))
            return ToolEnd::Stopped;
        // Looked at only between polls, so a tool may overrun its time by one interval plus the
        // cost of `overLimit`.
        if (elapsed.elapsed() >= timeoutMs)
            return ToolEnd::TimedOut;
    }
    // Says only that the process has ended; a crash or a failing exit code is for the caller to
    // check.
    return ToolEnd::Finished;
}

// What unpacking a package came to, handed from its thread to the caller.
struct StagingOutcome
{
    bool filled = false;
    // True only for a package found to be for Linux. A recognised Windows or macOS package leaves
    // it false as well, with the reason in osMessage.
    bool osKnown = false;
    QString osMessage;
};

} // namespace

// Looks at every entry on disk, hidden ones included, and refuses the whole package at the first
// bad one instead of leaving that entry out. Only folders and regular files with a single name
// pass.
bool PluginInstaller::stagedTreeSafe(const QString& folder)
{
    // Resolved once, so that the comparison below also holds when the temporary folder itself is
    // reached through a link. Empty when the folder does not exist.
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty())
        return false;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat status{};
        // lstat describes the entry itself; stat would follow a link and report its target.
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
            qWarning() << "PluginInstaller: cannot inspect staged entry:" << path;
            return false;
        }
        if (S_ISLNK(status.st_mode)) {
            qWarning() << "PluginInstaller: package holds a link:" << path;
            return false;
        }
        // A link count above one means that the same file has another name, possibly outside this
        // folder, and a change through one name shows in the other. Folders are exempt, since
        // their count is normally above one.
        if (!S_ISDIR(status.st_mode) && !(S_ISREG(status.st_mode) && status.st_nlink == 1)) {
            qWarning() << "PluginInstaller: package holds a special or hard-linked file:" << path;
            return false;
        }
        const QString canonical = QFileInfo(path).canonicalFilePath();
        // The added slash matters: with a root of /tmp/a, the path /tmp/ab/x would pass a bare
        // prefix test.
        if (!canonical.startsWith(root + QLatin1Char('/'))) {
            qWarning() << "PluginInstaller: package entry resolves outside the staging folder:" << path;
            return false;
        }
    }
    return true;
}

// The entry limit is applied to the listing, the byte limit to the listing and again to what is
// written during extraction. A package exactly at a limit passes. The staging thread reads both
// without a lock, so set them before stagePackage is called.
void PluginInstaller::setPackageLimits(int entries, qint64 bytes)
{
    maxEntries = entries;
    maxBytes = bytes;
}

QString PluginInstaller::stagingRoot(QString* error)
{
    // The user id keeps users apart in a shared temporary folder: user 1000 gets
    // PluginStaging-1000.
    const QString root = QStandardPaths::writableLocation(QStandardPaths::TempLocation)
                         + QStringLiteral("/PluginStaging-%1").arg(::getuid());
    const QByteArray native = QFile::encodeName(root);
    // mkdir sets the private mode as it creates the folder, with no moment in between when it is
    // open to others. An existing entry is no error here; the test below decides whether it may be
    // used.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(root);
        return {};
    }
    struct stat status{};
    // lstat makes a link fail the folder test. The mask 0077 covers the rights of group and
    // others: mode 0700 leaves 0 and passes, mode 0750 leaves 050 and is refused.
    if (::lstat(native.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid()
        || (status.st_mode & 0077) != 0) {
        // Someone else's folder, a link or a folder others may write into:
        // nothing is staged there.
        qWarning() << "PluginInstaller: staging root is not private to this user:" << root;
        if (error)
            *error = QStringLiteral("%1 is not a private folder of this user").arg(root);
        return {};
    }
    return root;
}

// Creates a fresh folder, fills it on a worker thread and then checks the result. On success the
// folder belongs to the caller, who has to remove it. On failure stagedFolder is left unchanged
// and a folder created here is removed again.
bool PluginInstaller::stagePackage(const QString& packagePath, QString& stagedFolder, QString* error,
                                   const QString& waitText)
{
    QString rootError;
    const QString root = stagingRoot(&rootError);
    if (root.isEmpty()) {
        // The root itself is refused: say why, not the folder that was never tried.
        if (error)
            *error = tr("Failed to create staging directory:\n%1").arg(rootError);
        return false;
    }
    // A new name for each call, and mkdir fails on an existing entry, so two stagings do not share
    // a folder.
    const QString folderPath = root + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (::mkdir(QFile::encodeName(folderPath).constData(), 0700) != 0) {
        if (error)
            *error = tr("Failed to create staging directory:\n%1").arg(folderPath);
        return false;
    }

    // The tools run on a thread of their own (a pool of one, so that a
    // long extraction never holds a thread of the shared pool), and the
    // window waits for them without running anything else meanwhile. The
    // wait, even a cancelled one, and the pool's end both outlast the work,
    // so it fills in a local of this function.
    const PackageKind kind = packageKind(packagePath);
    // Declared before the pool, so the pool is destroyed first; its destructor waits for the work
    // that writes in here.
    StagingOutcome outcome;
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    const QFuture<void> work = QtConcurrent::run(&pool, [this, kind, packagePath, folderPath,
                                                        &outcome](QPromise<void>& promise) {
        // Cancelling a future does not interrupt the function, it only sets a flag, so the
        // extractors have to ask for it between their polls.
        const StopCheck stop = [&promise] { return promise.isCanceled(); };
        bool filled = false;
        switch (kind) {
        case PackageKind::Zip: filled = extractZip(packagePath, folderPath, stop); break;
        case PackageKind::TarGz: filled = extractTarGz(packagePath, folderPath, stop); break;
        // Takes no stop check, so a cancel is acted on only after the copy has ended. The bundle
        // keeps its name: Foo.plugin becomes a subfolder of the staging folder.
        case PackageKind::PluginBundle: filled = copyPath(packagePath, folderPath, nullptr); break;
        case PackageKind::Unsupported: filled = false; break;
        }
        // Judges what really arrived on disk. The listing was read by bsdtar while 7z or tar may
        // have done the unpacking, and a bundle has no listing at all.
        if (filled && !stagedTreeSafe(folderPath))
            filled = false;
        outcome.filled = filled;
        if (filled)
            outcome.osKnown = checkPackageOS(folderPath, &outcome.osMessage);
    });
    panelry::WaitOptions wait;
    wait.text = waitText.isEmpty() ? tr("Unpacking %1...").arg(QFileInfo(packagePath).fileName()) : waitText;
    wait.window = dialogParent;
    wait.cancellable = true;
    // A cancel is dealt with before the outcome is looked at, so a package that was still unpacked
    // completely is discarded too.
    const bool cancelled = panelry::ForegroundWait::wait(work, wait) == panelry::WaitEnd::Cancelled;
    // A cancel and a failure both return false; this member tells them apart.
    lastStagingCancelled = cancelled;
    if (cancelled) {
        qWarning() << "PluginInstaller: unpacking cancelled:" << packagePath;
        if (error)
            *error = tr("Unpacking was cancelled:\n%1").arg(packagePath);
        QDir(folderPath).removeRecursively();
        return false;
    }
    if (!outcome.filled) {
        if (error)
            *error = tr("Extraction failed for:\n%1").arg(packagePath);
        QDir(folderPath).removeRecursively();
        return false;
    }
    // The package was unpacked but is not for Linux; the message from checkPackageOS is passed on
    // as it is.
    if (!outcome.osKnown) {
        if (error)
            *error = outcome.osMessage;
        QDir(folderPath).removeRecursively();
        return false;
    }
    stagedFolder = folderPath;
    return true;
}

// Goes by the file name alone, ignoring case; the content is not looked at.
PluginInstaller::PackageKind PluginInstaller::packageKind(const QString& path)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix().toLower();
    const QString complete = info.completeSuffix().toLower();
    if (suffix == QLatin1String("zip"))
        return PackageKind::Zip;
    if (suffix == QLatin1String("tgz"))
        return PackageKind::TarGz;
    // For Foo.tar.gz, suffix() is only "gz", so everything after the first dot of the name is
    // compared instead.
    if (complete == QLatin1String("tar.gz"))
        return PackageKind::TarGz;
    if (suffix == QLatin1String("plugin"))
        return PackageKind::PluginBundle;
    return PackageKind::Unsupported;
}

// Judges the archive before anything is written. Names come from a plain listing and serve the
// path test; types and sizes come from a detailed one. Without bsdtar each archive is refused,
// even where 7z or tar could unpack it.
bool PluginInstaller::listingAcceptable(const QString& archive, const StopCheck& stop)
{
    const QString bsdtar = QStandardPaths::findExecutable(QStringLiteral("bsdtar"));
    if (bsdtar.isEmpty()) {
        qWarning() << "PluginInstaller: bsdtar is needed to check a package before extraction";
        return false;
    }
    // Runs bsdtar once and fills `lines` only after a clean exit. A cancel, a failed start, a
    // timeout and an error code all give false, so a partial listing is not judged.
    const auto list = [&](const QStringList& arguments, QStringList* lines) {
        if (stopRequested(stop))
            return false;
        QProcess process;
        // Warnings on the error channel would otherwise be taken for entries.
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(bsdtar, arguments, QIODevice::ReadOnly);
        if (!process.waitForStarted(kStartTimeoutMs))
            return false;
        if (waitForTool(process, kTarTimeoutMs, stop) != ToolEnd::Finished) {
            stopProcess(process);
            return false;
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return false;
        *lines = QString::fromLocal8Bit(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return true;
    };
    QStringList names;
    QStringList details;
    if (!list({QStringLiteral("-tf"), archive}, &names) || !list({QStringLiteral("-tvf"), archive}, &details)) {
        qWarning() << "PluginInstaller: could not list the package:" << archive;
        return false;
    }
    // Both listings are expected to give one line for each entry. Different counts mean that names
    // and details do not describe the same set, so the package is refused as well, under the same
    // message.
    if (names.size() > maxEntries || names.size() != details.size()) {
        qWarning() << "PluginInstaller: package has too many entries:" << names.size() << "limit" << maxEntries;
        return false;
    }
    for (const QString& name : names) {
        // Only a whole path part of ".." counts: "a/../b" is refused, "a..b" is accepted.
        if (name.startsWith(QLatin1Char('/')) || name.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
            qWarning() << "PluginInstaller: package entry leaves the staging folder:" << name;
            return false;
        }
    }
    qint64 total = 0;
    for (const QString& line : details) {
        // "-rw-r--r--  0 owner group  size month day time name": only plain
        // files and folders are accepted.
        if (!line.startsWith(QLatin1Char('-')) && !line.startsWith(QLatin1Char('d'))) {
            qWarning() << "PluginInstaller: package holds a link or special file:" << line;
            return false;
        }
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        bool ok = false;
        // After simplified() the size is the fifth field: "-rw-r--r-- 0 owner group 2048 Jan 1
        // 12:00 a.so" gives 2048. A line with fewer fields leaves `ok` false and the package is
        // refused.
        const qint64 size = fields.size() > 4 ? fields.at(4).toLongLong(&ok) : 0;
        if (!ok || size < 0) {
            qWarning() << "PluginInstaller: unreadable package listing line:" << line;
            return false;
        }
        total += size;
        // These are the sizes the archive states about itself; runTool measures the written bytes
        // as well.
        if (total > maxBytes) {
            qWarning() << "PluginInstaller: package unpacks to more than" << maxBytes << "bytes";
            return false;
        }
    }
    return true;
}

// Runs one extraction tool for both archive kinds, with the log texts passed in by the caller.
// True means a normal end with exit code 0. On failure the files written so far stay where they
// are, and stagePackage removes the folder.
bool PluginInstaller::runTool(const QString& program, const QStringList& arguments, int timeoutMs,
                              const QString& watchedFolder, const char* startFailure, const char* exitFailure,
                              const char* timeoutFailure, const QString& successText, const StopCheck& stop)
{
    QProcess process;
    // Normal output and errors go into one text, so the log shows them together.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments, QIODevice::ReadWrite);
    if (!process.waitForStarted(kStartTimeoutMs)) {
        qWarning() << startFailure;
        qWarning() << "Error:" << process.errorString();
        return false;
    }
    qDebug() << "PluginInstaller: Process started, waiting for completion...";

    // Watch the time, the size of what the tool has written so far and a
    // cancel while it runs.
    const ToolEnd end =
        waitForTool(process, timeoutMs, stop, [&] { return folderBytes(watchedFolder) > maxBytes; });
    if (end == ToolEnd::Finished) {
        // The exit code has no meaning after a crash, so -1 stands in for it and the test below
        // treats it as a failure.
        const int exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        const QString output = QString::fromLocal8Bit(process.readAll());
        qDebug() << "PluginInstaller: Process finished with exit code:" << exitCode;
        if (!output.isEmpty())
            qDebug() << "PluginInstaller: Process output:" << output;
        if (exitCode != 0) {
            qWarning() << exitFailure << exitCode;
            qWarning() << "Output:" << output;
            return false;
        }
        qDebug().noquote() << successText;
        return true;
    }
    if (end == ToolEnd::OverLimit)
        qWarning() << "PluginInstaller: extraction stopped, the package unpacks to more than" << maxBytes << "bytes";
    else if (end == ToolEnd::Stopped)
        qWarning() << "PluginInstaller: extraction stopped at the user's request";
    else
        qWarning() << timeoutFailure;
    // State and output are logged before the tool is stopped, as stopping it changes the state.
    qWarning() << "Process state:" << processStateName(process.state());
    qWarning() << "Output so far:" << QString::fromLocal8Bit(process.readAll());
    stopProcess(process);
    return false;
}

bool PluginInstaller::extractZip(const QString& archive, const QString& destination, const StopCheck& stop)
{
    qDebug() << "PluginInstaller: Extracting ZIP file:" << archive;
    qDebug() << "PluginInstaller: Destination:" << destination;
    qDebug() << "PluginInstaller: Using system command fallback for ZIP extraction";
    // Must come before any tool runs, since the extraction already writes to disk.
    if (!listingAcceptable(archive, stop))
        return false;
    QString program = QStandardPaths::findExecutable(QStringLiteral("7z"));
    QStringList arguments;
    if (!program.isEmpty()) {
        qDebug() << "PluginInstaller: Using 7-Zip";
        // -y answers the tool's questions, as nobody is there to do so and a prompt would last
        // until the timeout. 7z expects the folder joined to -o without a space.
        arguments = {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-o%1").arg(destination), archive};
    } else {
        qDebug() << "PluginInstaller: Using bsdtar (7-Zip not found)";
        // Known to be installed at this point, because listingAcceptable refuses an archive
        // without it.
        program = QStringLiteral("bsdtar");
        arguments = {QStringLiteral("-xf"), archive, QStringLiteral("-C"), destination};
    }
    qDebug() << "PluginInstaller: Running command:" << program;
    qDebug() << "PluginInstaller: Arguments:" << arguments;
    return runTool(program, arguments, kZipTimeoutMs, destination, "Could not start unzip process",
                   "Unzip process failed with exit code:", "Unzip process timed out",
                   QStringLiteral("PluginInstaller: ZIP extraction completed successfully"), stop);
}

bool PluginInstaller::extractTarGz(const QString& archive, const QString& destination, const StopCheck& stop)
{
    qDebug() << "PluginInstaller: Extracting TGZ file:" << archive;
    qDebug() << "PluginInstaller: Destination:" << destination;
    // Also succeeds when the folder already exists, as it does when stagePackage calls.
    if (!QDir().mkpath(destination)) {
        qWarning() << "Could not create destination directory:" << destination;
        return false;
    }
    if (!listingAcceptable(archive, stop))
        return false;
    QString program = QStringLiteral("tar");
    QStringList arguments{QStringLiteral("-xzf"), archive, QStringLiteral("-C"), destination};
    if (QStandardPaths::findExecutable(program).isEmpty()) {
        qWarning() << "Could not start tar process";
        qDebug() << "PluginInstaller: Trying bsdtar fallback";
        // The arguments stay as they are, since bsdtar understands the same options.
        program = QStringLiteral("bsdtar");
    }
    qDebug() << "PluginInstaller: Running command:" << program << arguments;
    return runTool(program, arguments, kTarTimeoutMs, destination, "Could not start tar process",
                   "Tar process failed with exit code:", "Tar process timed out or failed to finish",
                   QStringLiteral("PluginInstaller: TGZ extraction completed successfully"), stop);
}

// Copies a file or, by calling itself, a folder tree. Existing files of the same name are replaced
// and others in the target stay, so a folder is merged, not exchanged. The first failure ends the
// copy, and what was copied before it remains.
bool PluginInstaller::copyPath(const QString& source, const QString& destination, QString* error)
{
    const QFileInfo info(source);
    // exists() follows links, so a link to an existing file has to be ruled out separately.
    if (!info.exists() || info.isSymLink()) {
        if (error)
            *error = QObject::tr("Source does not exist: %1").arg(source);
        return false;
    }
    const auto copyFile = [error](const QString& from, const QString& to) {
        const QString holder = QFileInfo(to).absolutePath();
        QDir().mkpath(holder);
        qDebug() << "Created Path " << holder;
        // QFile::copy does not overwrite, so the old entry has to go first. exists() is false for
        // a link whose target is missing, hence the second test; remove() deletes the link, not
        // its target.
        if (QFileInfo(to).exists() || QFileInfo(to).isSymLink()) {
            if (!QFile::remove(to)) {
                if (error)
                    *error = QObject::tr("Could not remove existing file: %1").arg(to);
                return false;
            }
        }
        if (!QFile::copy(from, to)) {
            if (error)
                *error = QObject::tr("Could not copy file: %1 -> %2").arg(from, to);
            return false;
        }
        QFile::setPermissions(to, QFile::permissions(from));
        return true;
    };
    // For a single file the destination is the full name of the new file, not the folder to put it
    // in.
    if (info.isFile())
        return copyFile(source, destination);

    QString target = destination;
    // A bundle is placed inside the destination under its own name: /x/Foo.plugin copied to /y
    // arrives as /y/Foo.plugin, whereas for other folders only the contents are copied.
    if (source.endsWith(QLatin1String(".plugin")))
        target = destination + QLatin1Char('/') + info.fileName();
    qDebug() << "copying " << source << " to " << target;
    QDir().mkpath(target);
    // Links are not copied: a plugin payload holds plain files.
    const QFileInfoList entries = QDir(source).entryInfoList(
        QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        const QString entryTarget = target + QLatin1Char('/') + entry.fileName();
        if (entry.isDir()) {
            if (!copyPath(entry.absoluteFilePath(), entryTarget, error))
                return false;
        } else if (!copyFile(entry.absoluteFilePath(), entryTarget)) {
            return false;
        }
    }
    return true;
}

// The top level decides first, in name order, and deeper files are looked at only when nothing
// there matches. With a.dll and b.so side by side the answer is Windows, because a.dll comes
// first.
QString PluginInstaller::detectPackageOS(const QString& folderPath)
{
    const auto bySuffix = [](const QString& name) -> QString {
        if (name.endsWith(QLatin1String(".dll")))
            return QStringLiteral("Windows");
        if (name.endsWith(QLatin1String(".dylib")))
            return QStringLiteral("macOS");
        if (name.endsWith(QLatin1String(".so")))
            return QStringLiteral("Linux");
        return {};
    };
    const QDir dir(folderPath);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        QString os = bySuffix(name);
        // The ending of the bundle decides, not what is inside: Foo.plugin at the top level counts
        // as macOS even if it holds an .so file.
        if (os.isEmpty() && name.endsWith(QLatin1String(".plugin")))
            os = QStringLiteral("macOS");
        if (!os.isEmpty())
            return os;
    }
    QDirIterator it(folderPath, {QStringLiteral("*.dll"), QStringLiteral("*.dylib"), QStringLiteral("*.so")},
                    QDir::Files, QDirIterator::Subdirectories);
    // Only the first match is used, and the iterator promises no order, so a package that mixes
    // systems in its subfolders may get either answer.
    if (it.hasNext())
        return bySuffix(QFileInfo(it.next()).fileName());
    return QStringLiteral("Unknown");
}

// Accepts Linux alone; an unknown system is refused like a wrong one. The message is written only
// on refusal.
bool PluginInstaller::checkPackageOS(const QString& folderPath, QString* message)
{
    const QString os = detectPackageOS(folderPath);
    if (os == QLatin1String("Linux"))
        return true;
    // A caller that needs only the answer may pass null.
    if (!message)
        return false;
    if (os == QLatin1String("macOS"))
        *message = tr("This appears to be a macOS plugin (.dylib/.plugin files detected).\nPlease download the Linux "
                      "version of this plugin (.so in .zip file).");
    else if (os == QLatin1String("Windows"))
        *message = tr("This appears to be a Windows plugin (.dll files detected).\nPlease download the Linux version "
                      "of this plugin (.so in .zip file).");
    else
        *message = tr("Could not determine the operating system this plugin is designed for.\nPlease ensure you have "
                      "downloaded the correct version for your operating system.");
    return false;
}
