// Device manager: staging firmware archives and reading the staged versions.
#include "kx1/KX1Firmware.h"
#include "kx1/KX1Manager.h"

#include "kx1/ReceiverThread.h"

#include "ZipDirectory.h"

#include <docshelf/PlainFile.h>
#include <panelry/AutoResizeButtonDialog.h>
#include <panelry/WaitDialog.h>

#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTextEdit>
#include <QVBoxLayout>

#include <QDebug>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTimer>

#include <algorithm>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

// Looks one level deep for folders named update_N and returns their absolute paths ordered by N.
// The result is empty when the root is missing or holds no such folder, which callers take as a
// single-stage update.
QStringList getUpdateFolderPaths(const QString &root)
{
    const QDir dir(root);
    if (!dir.exists()) {
        qWarning().noquote() << "Directory does not exist:" << root;
        return {};
    }
    qDebug().noquote() << "Checking for KX1/0 updates in " + root;
    static const QRegularExpression stageName(QStringLiteral("^update_(\\d+)$"));
    QList<std::pair<int, QString>> stages;
    for (const QFileInfo &info : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort)) {
        const auto match = stageName.match(info.fileName());
        bool ok = false;
        // A number too large for int makes toInt fail, and the folder is then left out like one
        // whose name does not match.
        const int number = match.hasMatch() ? match.captured(1).toInt(&ok) : 0;
        if (ok)
            stages.append({number, info.absoluteFilePath()});
    }
    // Sorted by value, because by name update_10 would come before update_2 and the stages would
    // be taken in the wrong order.
    std::stable_sort(stages.begin(), stages.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList paths;
    for (const auto &stage : stages)
        paths.append(stage.second);
    return paths;
}

// Compares part by part from the left, with missing parts as 0; the first difference decides.
// 1.10.0 against 1.9.5 gives true since 10 is above 9, and 1.2 against 1.2.0 gives true because
// equal versions count as not below.
bool versionNotBelow(const QList<int> &a, const QList<int> &b)
{
    const qsizetype parts = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < parts; ++i) {
        const int left = i < a.size() ? a.at(i) : 0;
        const int right = i < b.size() ? b.at(i) : 0;
        if (left != right)
            return left > right;
    }
    return true;
}

// Walks the unpacked tree and stops at the first entry that is not a plain file or folder lying
// inside root. That entry's path goes to problem, which may be null if the caller does not want
// it.
bool extractedTreeIsSafe(const QString &root, QString *problem)
{
    // The canonical path has its links resolved, so entries are compared with where the root
    // really is. It is empty when the root does not exist, and the check then fails.
    const QString base = QFileInfo(root).canonicalFilePath();
    if (base.isEmpty()) {
        if (problem)
            *problem = root;
        return false;
    }
    // Hidden and System are needed to see dot files, broken links and special files such as pipes,
    // which a plain listing leaves out. The iterator does not descend into linked folders.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString canonical = info.canonicalFilePath();
        // The added slash matters: without it, /x/update2/a would pass as lying inside /x/update.
        // A broken link has an empty canonical path and fails here as well.
        const bool inside = canonical.startsWith(base + QLatin1Char('/'));
        // A link is refused even when its target lies inside the tree.
        if (info.isSymLink() || info.isJunction() || !(info.isFile() || info.isDir()) || !inside) {
            if (problem)
                *problem = info.filePath();
            return false;
        }
    }
    return true;
}

// Returns the table itself, so callers can clear and fill it. Types other than KX1 get the KX0
// table here, which is why callers first reduce the sensor type to KX0 or KX1, with KX1 for the
// rest.
std::map<QString, QStringList> &KX1Manager::stagedFor(TD::TDSensorType type)
{
    return type == TD::KX1 ? kx1StagedVersions : kx0StagedVersions;
}

// Hands out a copy, so a later staging does not change what the caller holds.
QMap<QString, QStringList> KX1Manager::stagedVersionTable(TD::TDSensorType type) const
{
    const auto &table = type == TD::KX1 ? kx1StagedVersions : kx0StagedVersions;
    QMap<QString, QStringList> copy;
    for (const auto &[key, value] : table)
        copy.insert(key, value);
    return copy;
}

bool KX1Manager::versionAtLeast(int major, int minor, int patch) const
{
    const auto &table = sensorType == TD::KX0 ? kx0DeviceVersions : kx1DeviceVersions;
    const auto comms = table.find(QStringLiteral("Comms.mpy"));
    if (comms == table.end() || comms->second.size() < 3)
        return false;
    QList<int> device;
    for (int i = 0; i < 3; ++i)
        device.append(comms->second.at(i).toInt());
    return versionNotBelow(device, {major, minor, patch});
}

// Searches the start of a module for its version stamp and stores the three parts under key in the
// current sensor's table. The passed file serves for its name alone; reading goes through a
// separate handle that closes on return.
bool KX1Manager::findMatch(QFile &file, const QString &key, QRegularExpression &pattern)
{
    QFile opened;
    if (!PlainFile::open(opened, file.fileName()).ok())
        return false;
    // A stamp is found only if it lies within the first 1200 bytes of the module.
    const QByteArray head = opened.read(1200);
    QString text;
    text.reserve(head.size());
    // The module is binary, so bytes outside printable ASCII are dropped before matching. This
    // also joins the text on either side: V1, a zero byte and .2.3 are read as V1.2.3.
    for (const char byte : head) {
        if (byte >= 0x20 && byte <= 0x7E)
            text.append(QLatin1Char(byte));
    }
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    const QStringList version{match.captured(1), match.captured(2), match.captured(3)};
    stagedFor(sensorType == TD::KX0 ? TD::KX0 : TD::KX1)[key] = version;
    qDebug().noquote() << "Found " + key + " version: " + version.join(QLatin1Char('.'));
    return true;
}

void KX1Manager::CheckKX1FirmwareUpdateVersions()
{
    const QString model = sensorName();
    // With several stages the versions come from the first one; a single-stage update has its
    // modules directly in update/lib.
    const QString folder = updateFolders.isEmpty()
        ? configDir.absolutePath() + QLatin1Char('/') + model + QStringLiteral("/update/lib")
        : updateFolders.first() + QStringLiteral("/lib");
    const QDir dir(folder);
    if (!dir.exists())
        return;
    // Cleared before reading, so a module that is absent from the new files does not keep the
    // version of the previous ones.
    stagedFor(sensorType == TD::KX0 ? TD::KX0 : TD::KX1).clear();
    // Pairs the lower-case file name with the key used in the version tables. Names are compared
    // in lower case, so a file spelled STARTUP.mpy is still stored as startUp.mpy, the spelling
    // lookups rely on.
    QList<std::pair<QString, QString>> known{
        {QStringLiteral("startup.mpy"), QStringLiteral("startUp.mpy")},
        {QStringLiteral("comms.mpy"), QStringLiteral("Comms.mpy")},
        {model.toLower() + QStringLiteral(".mpy"), model + QStringLiteral(".mpy")},
    };
    // The status screen module is looked for on types other than KX0.
    if (sensorType != TD::KX0)
        known.append({QStringLiteral("statusscreen.mpy"), QStringLiteral("StatusScreen.mpy")});
    // The capture groups are the three parts: V1.12.3 is stored as 1, 12 and 3.
    QRegularExpression stamp(QStringLiteral("V(\\d+)\\.(\\d+)\\.(\\d+)"));
    for (const QFileInfo &info : dir.entryInfoList({QStringLiteral("*.mpy")}, QDir::Files, QDir::NoSort)) {
        qDebug().noquote() << "Checking version for " + info.fileName();
        const QString lower = info.fileName().toLower();
        for (const auto &[name, key] : known) {
            if (lower == name) {
                QFile file(info.absoluteFilePath());
                findMatch(file, key, stamp);
                break;
            }
        }
    }
}

namespace {
// A firmware update is a few hundred small module files; an archive far
// beyond these limits is not one. Its table of contents is checked before
// anything is written or removed, and since that table may lie, the bytes
// the extraction really writes are held to the same limits.
constexpr qint64 firmwareEntryLimit = 5000;
// 300 MiB, or 314,572,800 bytes. The same value limits the declared size, each single file and the
// sum of the files written.
constexpr qint64 firmwareByteLimit = qint64(300) << 20;
// Milliseconds between two looks at the stage folder. The extraction can pass a limit between
// looks, so the amount is measured once more after it ends.
constexpr int ExtractionWatchMs = 50;
// unzip's exit code for a disk that filled up during the extraction.
constexpr int UnzipDiskFullCode = 50;

// What an extraction has written so far.
struct StagedAmount
{
    qint64 entries = 0;
    qint64 bytes = 0;
};

// Files, folders and links each count as one entry, but only plain files add bytes. While unzip is
// running the result is a snapshot; a stage that does not exist yet gives zero for both.
StagedAmount measureStage(const QString &stage)
{
    StagedAmount amount;
    QDirIterator it(stage, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++amount.entries;
        const QFileInfo info = it.fileInfo();
        if (info.isFile() && !info.isSymLink())
            amount.bytes += info.size();
    }
    return amount;
}

// A free function has no tr of its own, so the title borrows the manager's translation context.
// Plain text keeps an archive name from being shown as markup.
void warnAboutArchive(QWidget *parent, const QString &text)
{
    qWarning().noquote() << "Firmware archive refused:" << text;
    QMessageBox box(QMessageBox::Warning, KX1Manager::tr("Failed to extract update"), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
} // namespace

// Replaces the staged update with the contents of an archive. The order is the rule here: check
// the table of contents, remove the old stages, unpack, check what was written, and only then read
// the versions and ask the device for its own. A refusal by the first checks leaves the previous
// update in place; a failure after unpacking removes the stage.
void KX1Manager::KX1UpdateFirmwareFiles(const QString &archive)
{
    const QString model = sensorName();
    // An archive that is no zip at all is left to unzip, whose message says so.
    const ZipDirectorySummary contents = summarizeZipDirectory(archive, firmwareEntryLimit, firmwareByteLimit);
    if (contents.isZip && !contents.readable) {
        warnAboutArchive(parentWidget(), tr("The archive's table of contents cannot be read: %1").arg(archive));
        return;
    }
    // The limit itself is allowed: 5000 entries pass, 5001 do not.
    if (contents.entries > firmwareEntryLimit) {
        warnAboutArchive(parentWidget(), tr("The archive holds more than %1 entries, far more than a firmware "
                                            "update: %2")
                                             .arg(firmwareEntryLimit)
                                             .arg(archive));
        return;
    }
    if (contents.unpackedBytes > firmwareByteLimit) {
        warnAboutArchive(parentWidget(), tr("The archive unpacks to more than %1 MB, far more than a firmware "
                                            "update: %2")
                                             .arg(firmwareByteLimit >> 20)
                                             .arg(archive));
        return;
    }

    QDir config(configDir.absolutePath());
    qDebug().noquote() << "Unzipping into " + config.absolutePath();
    if (!config.exists(model))
        config.mkpath(model);
    QDir modelDir(config.absoluteFilePath(model));
    // Captures by reference, which holds because it is called only within this method.
    const auto failed = [&](const QString &output) {
        qWarning().noquote() << "Unzip failed:" << output;
        QMessageBox box(QMessageBox::Warning, tr("Failed to extract update"), tr("Unzip Failed: ") + output,
                        QMessageBox::Ok, parentWidget());
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };

    // The pattern also catches other folders that start with "update", not just the stage folder
    // used below.
    for (const QFileInfo &old : modelDir.entryInfoList({QStringLiteral("update*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString path = old.absoluteFilePath();
        qDebug().noquote() << "Removing:" << path;
        if (QDir(path).removeRecursively())
            continue;
        // Files can be briefly held open by others: one more attempt.
        qWarning().noquote() << "Qt removeRecursively failed, trying again:" << path;
        // A folder that is gone despite the reported failure needs no warning. One that remains is
        // only logged, and the extraction goes on.
        if (!QDir(path).removeRecursively() && QFileInfo::exists(path))
            qWarning().noquote() << "Second delete also failed:" << path;
    }

    const QString stage = modelDir.absoluteFilePath(QStringLiteral("update"));
    QProcess process;
    // Nothing the extractor asks can be answered: with its input at end of
    // file and no terminal of its own, a question (a disk that filled up,
    // say) ends the extraction instead of waiting for an answer forever.
    process.setStandardInputFile(QProcess::nullDevice());
    // Runs in the child process between fork and exec, so the limits bind unzip and not the
    // application. The new session cuts the child off from the controlling terminal, where it
    // could otherwise ask its questions.
    process.setChildProcessModifier([] {
        setsid();
        // No file of the extraction grows past the limit: the kernel stops it.
        const rlimit limit{rlim_t(firmwareByteLimit), rlim_t(firmwareByteLimit)};
        setrlimit(RLIMIT_FSIZE, &limit);
        // An ignored signal stays ignored across exec. Restoring the default makes the kernel end
        // unzip at the size limit, which is later seen as a crash exit.
        signal(SIGXFSZ, SIG_DFL);
        const rlimit noCore{0, 0}; // a stopped extractor leaves no core file
        setrlimit(RLIMIT_CORE, &noCore);
    });
    // Arguments go to unzip as they are: no shell ever reads the archive name.
    const QStringList arguments{QStringLiteral("-o"), QStringLiteral("-q"), QFileInfo(archive).absoluteFilePath(),
                                QStringLiteral("-d"), stage};
    // Together the files may not pass the limits either: the extraction is
    // watched while it runs and stopped once it has written too much.
    bool overLimit = false;
    QTimer watch;
    watch.setInterval(ExtractionWatchMs);
    // Runs inside the wait dialog's event loop. The flag is set before the kill, so the stopped
    // extraction is reported as too large and not as an ordinary unzip failure.
    connect(&watch, &QTimer::timeout, &process, [&] {
        const StagedAmount amount = measureStage(stage);
        if (amount.bytes > firmwareByteLimit || amount.entries > firmwareEntryLimit) {
            overLimit = true;
            watch.stop();
            process.kill();
        }
    });
    // Connected before the dialog is given the process, so the watch begins as soon as unzip runs.
    connect(&process, &QProcess::started, &watch, qOverload<>(&QTimer::start));
    WaitDialog wait(parentWidget(), tr("Tintara - Staging %1 Update").arg(model),
                    tr("Staging the %1 Update Files, please wait...").arg(model), &process, QStringLiteral("unzip"),
                    arguments);
    wait.exec();
    watch.stop();
    // The dialog can return while unzip still runs. It is stopped and waited for, up to five
    // seconds, so that the measuring and cleaning up below do not race with it.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
    // Catches what was written after the last look. In the test below, a single file stopped by
    // the kernel can be exactly at the limit and not above it, hence the >= that goes with a crash
    // exit.
    const StagedAmount staged = measureStage(stage);
    // A file stopped at the size limit ends unzip with SIGXFSZ.
    overLimit = overLimit || staged.bytes > firmwareByteLimit || staged.entries > firmwareEntryLimit
        || (process.exitStatus() == QProcess::CrashExit && staged.bytes >= firmwareByteLimit);
    // Tested before the exit code, because a killed extraction would otherwise appear as a plain
    // failure.
    if (overLimit) {
        QDir(stage).removeRecursively();
        // The listed folders lay inside the stage just removed, so the list must go with it.
        updateFolders.clear();
        warnAboutArchive(parentWidget(), tr("The archive unpacks to more than %1 MB or %2 entries, far more than a "
                                            "firmware update, whatever its table of contents says. Nothing was "
                                            "staged from %3")
                                             .arg(firmwareByteLimit >> 20)
                                             .arg(firmwareEntryLimit)
                                             .arg(archive));
        return;
    }
    // Reading empties the process's buffer, so the text is kept for both the disk check and the
    // failure message.
    const QString errorOutput = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    // The message is searched as well, for the case where unzip reports a full disk but ends with
    // a different exit code.
    const bool diskFull = (process.exitStatus() == QProcess::NormalExit && process.exitCode() == UnzipDiskFullCode)
        || errorOutput.contains(QLatin1String("disk full"));
    if (diskFull) {
        QDir(stage).removeRecursively();
        updateFolders.clear();
        // Made after the partial files are removed, so the free space shown includes the room they
        // took.
        const QStorageInfo disk(modelDir.absolutePath());
        failed(tr("the disk is full: the update could not be staged in %1 (%2 MB free once the partial files were "
                  "removed). Free some space and try again.")
                   .arg(stage)
                   .arg(disk.bytesAvailable() >> 20));
        return;
    }
    // UnknownError is QProcess's value when no error has occurred. A nonzero exit code counts as
    // failure, even if some files were unpacked.
    const bool extracted = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0
        && process.error() == QProcess::UnknownError;
    QString problem;
    if (extracted && !extractedTreeIsSafe(stage, &problem)) {
        QDir(stage).removeRecursively();
        updateFolders.clear();
        failed(tr("the archive holds an entry that is not a plain file or folder inside the update: %1").arg(problem));
        return;
    }
    if (!extracted) {
        // Nothing half extracted stays staged.
        QDir(stage).removeRecursively();
        updateFolders.clear();
        // If unzip could not start it wrote nothing, so the process's own error text is shown
        // instead.
        QString output = errorOutput;
        if (output.isEmpty() && process.error() != QProcess::UnknownError)
            output = process.errorString();
        failed(output);
        return;
    }
    // Left empty for a single-stage archive, which must then have a lib folder at its top to be
    // accepted.
    updateFolders = getUpdateFolderPaths(stage);
    if (updateFolders.isEmpty() && !QFileInfo(stage + QStringLiteral("/lib")).isDir()) {
        // Neither a single-stage "lib" folder nor "update_N" stage folders:
        // nothing here is a firmware update.
        QDir(stage).removeRecursively();
        warnAboutArchive(parentWidget(),
                         tr("The archive holds no update folder: a firmware update has a \"lib\" folder or "
                            "\"update_1\", \"update_2\"... folders at its top. Nothing was staged from %1")
                             .arg(archive));
        return;
    }
    // Reads the versions from the new stage before the device is asked for its own. The two flags
    // are set before the request goes out, so they are in place when the answer arrives.
    CheckKX1FirmwareUpdateVersions();
    m_firmwareUpdating = true;
    offerAllFiles = true;
    receiver->sendRequest(QStringLiteral("version\n"));
}

// Offers two ways to an update: without a Downloads folder the user copies the files into place
// and the update starts at once; otherwise a dialog offers the archives found, a file search, or
// the firmware already staged.
void KX1Manager::KX1Update()
{
    const QString model = sensorName();
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (downloads.isEmpty() || !QDir(downloads).exists()) {
        const QSettings settings(QStringLiteral("Quellbrook"), QStringLiteral("Tintara-ColorMatch"));
        const QString path = settings
                                 .value(QStringLiteral("ConfigurationDirectory"),
                                        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                                 .toString()
            + QStringLiteral("/KX1/update");
        // A fresh configuration folder may lack every level of the path.
        if (!QDir(path).exists() && !QDir().mkpath(path)) {
            QMessageBox box(QMessageBox::Warning, tr("Update Directory does not Exist"),
                            tr("Unable to create the directory at ") + path + tr(" for %1 Firmware update.").arg(model),
                            QMessageBox::Ok, parentWidget());
            box.setTextFormat(Qt::PlainText);
            box.exec();
            return;
        }
        QMessageBox info(QMessageBox::Information, tr("Ensure files are in the correct directory"),
                         tr("Update files must be in: ") + path + QStringLiteral("/")
                             + tr("lib\n please ensure you have moved the firmware update files to that folder before "
                                  "proceeding."),
                         QMessageBox::Ok, parentWidget());
        info.setTextFormat(Qt::PlainText);
        info.exec();
        // Checked again because the folder can be moved or deleted while the message box is open.
        if (!QDir(path).exists())
            return;
        updateDir = QDir(path);
        QStringList stages = getUpdateFolderPaths(path);
        // The first stage becomes the current folder and the others wait in the list: update_1,
        // update_2 and update_3 give update_1 as updateDir and the other two in updateFolders.
        if (!stages.isEmpty()) {
            updateDir = QDir(stages.takeFirst());
            updateFolders = stages;
        }
        // Gathers file names at any depth, just to learn whether there is anything to send.
        QSet<QString> names;
        QDirIterator it(updateDir.absolutePath(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            names.insert(QFileInfo(it.next()).fileName());
        if (names.isEmpty()) {
            QMessageBox box(QMessageBox::Warning, tr("No Update files Found"),
                            tr("There were no files found in: ") + path
                                + tr("/lib/\nPlease make sure they are properly copied"),
                            QMessageBox::Ok, parentWidget());
            box.setTextFormat(Qt::PlainText);
            box.exec();
            return;
        }
        // Set before the update starts, so that a settings file arriving meanwhile does not open
        // its dialog in handleSettingsFile.
        updateInProgress = true;
        KX1PerformUpdate();
        return;
    }

    QDialog dialog(parentWidget());
    dialog.setObjectName(QStringLiteral("KX1UpdateDialog"));
    dialog.setWindowTitle(tr("%1 - Provide Firmware Update Zip").arg(model));
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(tr("Please tell Tintara where your update.zip file is for the %1").arg(model), &dialog));
    QFileInfoList archives = QDir(downloads).entryInfoList({QStringLiteral("update*.zip")}, QDir::Files);
    // Newest first, so the entry preselected in the box is the most recent download.
    std::stable_sort(archives.begin(), archives.end(),
                     [](const QFileInfo &a, const QFileInfo &b) { return a.lastModified() > b.lastModified(); });
    if (!archives.isEmpty()) {
        auto *choice = new QComboBox(&dialog);
        for (const QFileInfo &archive : archives)
            choice->addItem(archive.absoluteFilePath());
        layout->addWidget(choice);
        auto *use = new QPushButton(tr("Use Selected Update File"), &dialog);
        use->setToolTip(tr("Use the Update file in the Selection Box above"));
        // The reference to the dialog is valid because exec below keeps it alive. The dialog stays
        // open during the staging and closes afterwards, whether or not that succeeded.
        connect(use, &QPushButton::clicked, &dialog, [this, choice, &dialog] {
            KX1UpdateFirmwareFiles(choice->currentText());
            dialog.done(1);
        });
        layout->addWidget(use);
    }
    auto *find = new QPushButton(tr("Find Update Zipfile"), &dialog);
    find->setToolTip(tr("Find and Update file on your system."));
    connect(find, &QPushButton::clicked, this, &KX1Manager::KX1FindUpdate);
    // KX1FindUpdate emits this signal once a file has been chosen. With the dialog as context, the
    // connection ends together with it.
    connect(this, &KX1Manager::CloseConfigCopyDlg, &dialog, [&dialog] { dialog.done(0); });
    layout->addWidget(find);

    // Read before the button is built, since both its text and whether it can be pressed depend on
    // a staged Comms.mpy version.
    CheckKX1FirmwareUpdateVersions();
    const auto &staged = stagedFor(sensorType == TD::KX0 ? TD::KX0 : TD::KX1);
    const auto comms = staged.find(QStringLiteral("Comms.mpy"));
    const bool haveStaged = comms != staged.end() && !comms->second.isEmpty();
    QString existingText = tr("Use Existing Firmware");
    if (haveStaged)
        existingText += QStringLiteral(" (v") + comms->second.join(QLatin1Char('.')) + QStringLiteral(")");
    auto *existing = new QPushButton(existingText, &dialog);
    existing->setEnabled(haveStaged);
    existing->setToolTip(haveStaged ? tr("Use the Firmware already unzipped into the correct location.\nUseful when "
                                         "reverting or forcing a reupdate of the same firmware and you already loaded it.")
                                    : tr("No firmware found in the update folder."));
    // Takes the same last steps as KX1UpdateFirmwareFiles, without unpacking. The versions are
    // read again because the folder may have changed while the dialog was open.
    connect(existing, &QPushButton::clicked, &dialog, [this, &dialog] {
        CheckKX1FirmwareUpdateVersions();
        m_firmwareUpdating = true;
        offerAllFiles = true;
        receiver->sendRequest(QStringLiteral("version\n"));
        dialog.done(0);
    });
    layout->addWidget(existing);
    dialog.exec();
}

void KX1Manager::KX1FindUpdate()
{
    const QString file = QFileDialog::getOpenFileName(
        parentWidget(), tr("Find Update File"), QStandardPaths::writableLocation(QStandardPaths::DownloadLocation),
        tr("Zip Files (update*.zip *.zip)"));
    // Cancelling the file choice returns to the update dialog, which is still open.
    if (file.isEmpty())
        return;
    if (!QFileInfo::exists(file)) {
        QMessageBox box(QMessageBox::Warning, tr("Failed to find update file"), tr("No Update File found"),
                        QMessageBox::Ok, parentWidget());
        box.exec();
        return;
    }
    // Emitted before the staging starts, so the update dialog is hidden by the time the wait
    // dialog or a warning appears.
    emit CloseConfigCopyDlg();
    KX1UpdateFirmwareFiles(file);
}
