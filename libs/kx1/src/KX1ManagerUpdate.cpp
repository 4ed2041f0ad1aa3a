// Device manager: the update check on a version reply, the offer of staged
// firmware, its stages and the start of the transfer to the device.
#include "kx1/KX1Firmware.h"
#include "kx1/KX1Manager.h"

#include "kx1/ReceiverThread.h"
#include "kx1/SerialScannerThread.h"

#include <docshelf/PlainFile.h>
#include <panelry/AutoResizeButtonDialog.h>

#include <QDebug>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTextEdit>
#include <QTimer>

namespace {
// The object is handed back through guaranteed copy elision, since QSettings can be neither copied
// nor moved. Each call opens the same store by its two names, and a value set on the temporary is
// written out when that temporary is destroyed.
QSettings updateSettings()
{
    return QSettings(QStringLiteral("Quellbrook"), QStringLiteral("Tintara-ColorMatch"));
}

// One entry per model, for example "KX0/SkippedFirmwareVersion", so skipping an offer for one
// model does not silence the offers for another. runUpdateCheck() reads and writes the entry and
// updateNow() removes it.
QString skipKey(const QString &model)
{
    return model + QStringLiteral("/SkippedFirmwareVersion");
}

QList<int> firstThreeAsInt(const QStringList &version)
{
    QList<int> numbers;
    for (int i = 0; i < 3; ++i)
        numbers.append(i < version.size() ? version.at(i).toInt() : 0);
    return numbers;
}
} // namespace

// Looks up each file the device reported among the staged ones and returns one display line per
// file to offer, so an empty list means there is nothing to offer. A file known to one side only
// gives no line. With offerAll, staged versions that are equal or older are listed too, in a
// wording that does not call them an update.
QStringList firmwareUpdateLines(const QMap<QString, QStringList> &device, const QMap<QString, QStringList> &staged,
                                bool offerAll)
{
    QStringList lines;
    for (auto it = device.constBegin(); it != device.constEnd(); ++it) {
        const auto found = staged.constFind(it.key());
        if (found == staged.constEnd())
            continue;
        const QStringList &have = it.value();
        const QStringList &offered = found.value();
        // A staged version with more parts than the device reports cannot be
        // compared with it.
        if (have.size() < offered.size())
            continue;
        bool newer = false;
        // The first differing part decides, compared as a number so that 10 ranks above 9. Device
        // 2.0.1 against staged 2.1: the 2s are equal, then 0 < 1 makes the staged file newer. When
        // all shared parts are equal, as with 2.0.1 against 2.0, it is not newer.
        for (qsizetype i = 0; i < qMin(have.size(), offered.size()); ++i) {
            const int mine = have.at(i).toInt();
            const int theirs = offered.at(i).toInt();
            if (mine < theirs) {
                newer = true;
                break;
            }
            if (mine > theirs)
                break;
        }
        const QString from = have.join(QLatin1Char('.')) + QStringLiteral("->") + offered.join(QLatin1Char('.'));
        if (newer)
            lines.append(it.key() + QStringLiteral(" has an update from ") + from);
        else if (offerAll)
            lines.append(it.key() + QStringLiteral(" from ") + from);
    }
    return lines;
}

// Condenses the whole staged set into one string, such as "a.py=1.2;b.py=2.0". Adding or removing
// a file or changing one version gives another string, so a skip remembered for the earlier set
// stops matching and the offer is made again. The string is stored in the settings, so a change of
// its format also voids remembered skips.
QString firmwareFingerprint(const QMap<QString, QStringList> &staged)
{
    QStringList parts;
    for (auto it = staged.constBegin(); it != staged.constEnd(); ++it)
        parts.append(it.key() + QLatin1Char('=') + it.value().join(QLatin1Char('.')));
    parts.sort(Qt::CaseSensitive);
    return parts.join(QLatin1Char(';'));
}

// Both the backup and the message about the recovery reflash take the folder from here, so the
// user is pointed to the place where the copies were requested.
QString KX1Manager::backupFolder() const
{
    return cacheDir.absolutePath() + QLatin1Char('/') + sensorName() + QStringLiteral("/lib");
}

// Asks the receiver to fetch the device's own files into the backup folder. Without that folder
// nothing is requested and the update check carries on without a backup.
void KX1Manager::backupDeviceFiles()
{
    const QString folder = backupFolder();
    if (!QDir().mkpath(folder)) {
        qWarning().noquote() << "Unable to create " + folder + " for the device's settings backup";
        return;
    }
    // The folder is shared by all devices of a model; the serial number in the file names keeps
    // their copies apart.
    const QString serial = safeSerialNumber();
    receiver->ReceiveFile(QStringLiteral("settings.py"), folder, serial + QStringLiteral("-settings.py"));
    receiver->ReceiveFile(QStringLiteral("pins.py"), folder, serial + QStringLiteral("-pins.py"));
    const QStringList comms = commsVersion();
    // The offsets file is requested only from a KX1 whose comms version starts with 2 or more. The
    // empty check has to come before first(), which needs at least one element.
    if (sensorType == TD::KX1 && !comms.isEmpty() && comms.first().toInt() >= 2) {
        // Fetched beside the cached copy, never over it: only a clean file
        // replaces the cached one, a corrupt one is answered from it.
        receiver->ReceiveFile(QStringLiteral("rgbOffset.py"), folder, incomingRgbOffsetName());
    }
}

QString KX1Manager::incomingRgbOffsetName() const
{
    return safeSerialNumber() + QStringLiteral("-incoming-rgbOffset.py");
}

// Compares device and staged versions and then takes one of three ways: moves on to the next
// stage, asks the user, or continues an update already under way. The stage folders in
// updateFolders are used up from the front, so their number tells how far the update has come. The
// backup is requested before any dialog or transfer, because a reflash erases the device.
void KX1Manager::runUpdateCheck()
{
    m_firmwareUpdating = false;
    const QString model = sensorName();
    const TD::TDSensorType tables = sensorType == TD::KX0 ? TD::KX0 : TD::KX1;
    const QStringList lines = firmwareUpdateLines(deviceVersionTable(tables), stagedVersionTable(tables), offerAllFiles);
    backupDeviceFiles();

    if (lines.isEmpty()) {
        if (updateFolders.size() > 1) {
            // This stage is on the device already: compare the next one.
            updateFolders.removeFirst();
            CheckKX1FirmwareUpdateVersions();
            // Sending the request does not compare anything yet. The comparison with the next
            // stage happens when the version reply leads back into this method, which clears the
            // flag again.
            m_firmwareUpdating = true;
            receiver->sendRequest(QStringLiteral("version\n"));
        }
    } else {
        // The total is read from the number after the last underscore in the last folder's name,
        // since updateFolders itself shrinks from stage to stage. Without folders or without an
        // underscore the update counts as a single stage.
        int stages = 1;
        if (!updateFolders.isEmpty()) {
            const QStringList parts = updateFolders.last().split(QLatin1Char('_'));
            if (parts.size() >= 2)
                stages = parts.last().toInt();
        }
        // With 3 stages and 3 folders left this is 3 - 3 + 1 = 1, the first stage; with 2 folders
        // left it is 3 - 2 + 1 = 2.
        const int current = stages - int(updateFolders.size()) + 1;
        const QString title = stages == 1
            ? tr("%1 Firmware Update Available").arg(model)
            : tr("%1 Firmware Update %2/%3 Available").arg(model).arg(current).arg(stages);
        const QString question = stages == 1
            ? tr("There are updates available for your %1.\nDo you want to apply them?").arg(model)
            : tr("There are multiple updates available for your %1.\nThere are %2 total and this dialog will pop up "
                 "each time the %1 reboots.\nDo you want to apply them?")
                  .arg(model)
                  .arg(stages);
        const QString fingerprint = firmwareFingerprint(stagedVersionTable(tables));
        const QString skipped = updateSettings().value(skipKey(model)).toString();

        // The user is asked only for a single-stage update or at the first stage, when no folder
        // has been used up. From the second stage on the remembered skip is not consulted, so a
        // begun update is not left half done because of it.
        if (stages == 1 || stages == int(updateFolders.size())) {
            if (fingerprint == skipped) {
                // A forced listing of all files lasts for one offer; if it stayed set, the next
                // version reply would list unchanged files again.
                offerAllFiles = false;
            } else {
                const OfferChoice choice = offerUpdate(title, question, lines);
                if (choice == OfferChoice::UpdateNow) {
                    updateNow();
                } else {
                    if (choice == OfferChoice::Skip)
                        updateSettings().setValue(skipKey(model), fingerprint);
                    offerAllFiles = false;
                }
            }
        } else {
            QMessageBox box(QMessageBox::Information, tr("Continuing Multi-Stage %1 Update").arg(model),
                            tr("%1 has been partially updated.\nContinuing Update with %2/%3")
                                .arg(model)
                                .arg(current)
                                .arg(stages),
                            QMessageBox::Ok, parentWidget());
            // This box only informs: its result is not read, and the stage starts however it is
            // closed.
            box.exec();
            updateNow();
        }
    }
    // Reached on all of the paths above. The dialogs block, so the two seconds count from the
    // moment they are closed, and having this object as context drops the call if the manager is
    // destroyed first.
    QTimer::singleShot(2000, this, &KX1Manager::KX1GetErrorLog);
}

// Builds the offer as HTML and blocks until the user answers. The notes come from the stage that
// would be sent next, or from the model's plain update folder when there are no stages; if they
// cannot be opened, that section is left out.
KX1Manager::OfferChoice KX1Manager::offerUpdate(const QString &title, const QString &question,
                                                const QStringList &lines)
{
    QString html = QStringLiteral("<p>%1</p>").arg(question.toHtmlEscaped());
    const QString stageFolder = updateFolders.isEmpty()
        ? configDir.absolutePath() + QLatin1Char('/') + sensorName() + QStringLiteral("/update")
        : updateFolders.first();
    QFile notes;
    if (PlainFile::open(notes, stageFolder + QStringLiteral("/Release_notes.txt"), QIODevice::ReadOnly | QIODevice::Text)
            .ok()) {
        // Escaping has to come before the line breaks are put in; the other way round the <br>
        // tags would be escaped too and show up as text.
        const QString text = QString::fromUtf8(notes.readAll()).trimmed().toHtmlEscaped();
        html += QStringLiteral("<p><b>Release Notes:</b></p><p>%1</p>")
                    .arg(QString(text).replace(QLatin1Char('\n'), QStringLiteral("<br>")));
    }
    html += QStringLiteral("<p><b>Updated files:</b></p><ul>");
    for (const QString &line : lines)
        html += QStringLiteral("<li>%1</li>").arg(line.toHtmlEscaped());
    html += QStringLiteral("</ul>");

    AutoResizeButtonDialog dialog(parentWidget(), AutoResizeButtonDialog::WIDTH_MATCH, QFont());
    dialog.setObjectName(QStringLiteral("KX1UpdateOfferDialog"));
    dialog.setWindowTitle(title);
    dialog.setMinimumWidth(450);
    dialog.setModal(true);
    dialog.setTextContent(html);
    // The handlers below write to this local by reference, which works because exec() keeps this
    // function running while buttons can be clicked. Closing the window without a button leads to
    // a rejected dialog and so to NotNow.
    OfferChoice choice = OfferChoice::NotNow;
    QPushButton *now = dialog.createButton(tr("Update Now"));
    QPushButton *skip = dialog.createButton(tr("Skip This Version"));
    QPushButton *later = dialog.createButton(tr("Not Now"));
    connect(now, &QPushButton::clicked, &dialog, [&] {
        choice = OfferChoice::UpdateNow;
        dialog.accept();
    });
    connect(skip, &QPushButton::clicked, &dialog, [&] {
        choice = OfferChoice::Skip;
        dialog.accept();
    });
    connect(later, &QPushButton::clicked, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted)
        return OfferChoice::NotNow;
    return choice;
}

// Takes the next stage off the front of updateFolders, so that the following check counts one
// stage further, and starts its transfer. Without stages the model's plain update folder is sent.
void KX1Manager::updateNow()
{
    // Accepting an update cancels an earlier skip for this model.
    updateSettings().remove(skipKey(sensorName()));
    updateDir = QDir(configDir.absolutePath() + QLatin1Char('/') + sensorName() + QStringLiteral("/update"));
    if (!updateFolders.isEmpty())
        updateDir = QDir(updateFolders.takeFirst());
    KX1PerformUpdate();
}

// Returns true only if each file named in prereqs.json is on the device in the listed version. On
// failure updateFolders is emptied as well, so the remaining stages are not tried on a device that
// lacks the basis for them.
bool KX1Manager::prerequisitesMet(const QString &path)
{
    QFile file;
    if (!PlainFile::open(file, path).ok()) {
        qWarning() << "Failed to read prereqs.  Quitting update";
        updateFolders.clear();
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        // Requirements that cannot be read are not met: nothing is sent.
        qWarning().noquote() << "Unreadable prereqs.json: " + parseError.errorString();
        QMessageBox box(QMessageBox::Warning, tr("Does not meet Prerequisites"),
                        tr("The update's list of prerequisites (%1) cannot be read, so the update was not sent.")
                            .arg(path),
                        QMessageBox::Ok, parentWidget());
        box.setTextFormat(Qt::PlainText);
        box.exec();
        updateFolders.clear();
        return false;
    }
    auto device = versionsFor(sensorType == TD::KX0 ? TD::KX0 : TD::KX1);
    const QJsonObject required = document.object();
    for (auto it = required.begin(); it != required.end(); ++it) {
        const QString wanted = it.value().toString();
        const QStringList wantedParts = wanted.split(QLatin1Char('.'));
        // A file the device did not report is entered with no version.
        const QStringList have = device[it.key()];
        // This is equality part by part, not a minimum: a wanted "2.0.1" is met by 2, 0, 1 and by
        // no other list.
        if (have == wantedParts)
            continue;

        const auto comms = device.find(QStringLiteral("Comms.mpy"));
        // Looked at only after a mismatch. A KX1 with Comms.mpy 1.9 counts as {1, 9, 0}, below {2,
        // 0, 1}, and gets the reflash offer instead of the general message.
        const bool tooOld = comms != device.end() && !versionNotBelow(firstThreeAsInt(comms->second), {2, 0, 1})
            && sensorType == TD::KX1;
        if (tooOld) {
            const QString model = sensorName();
            QMessageBox box(QMessageBox::Warning, tr("Firmware Too Old for Direct Update"),
                            tr("Your %1 firmware (v%2) is too old for this update.\nYou need to reflash to v2.0.1 "
                               "first using the built-in recovery image.\n\n")
                                    .arg(model, have.join(QLatin1Char('.')))
                                + tr("The reflash erases everything on the %1. Its settings and calibration files "
                                     "have been copied to %2; they are not put back on the %1 by themselves, so "
                                     "keep that folder.\n\n")
                                      .arg(model, QDir::toNativeSeparators(backupFolder()))
                                + tr("Would you like to run the recovery reflash now?"),
                            QMessageBox::Yes | QMessageBox::No, parentWidget());
            // The reflash erases the device, so pressing Enter must not start it.
            box.setDefaultButton(QMessageBox::No);
            // File names and versions in these texts can come from the JSON file and the device;
            // as plain text, markup in them is not interpreted.
            box.setTextFormat(Qt::PlainText);
            const int answer = box.exec();
            updateFolders.clear();
            if (answer == QMessageBox::Yes) {
                receiver->sendRequest(QStringLiteral("bootloader"));
                QTimer::singleShot(2000, this, &KX1Manager::KX1Recovery);
            }
            return false;
        }
        QMessageBox box(QMessageBox::Warning, tr("Does not meet Prerequisites"),
                        tr("This update requires you have %1 v%2, but you have v%3\n If this is a multi-stage update, "
                           "try disconnecting and reconnecting to retry the earlier stages.")
                            .arg(it.key(), wanted, have.join(QLatin1Char('.'))),
                        QMessageBox::Ok, parentWidget());
        box.setTextFormat(Qt::PlainText);
        box.exec();
        updateFolders.clear();
        return false;
    }
    return true;
}

// Sorts the files of updateDir and its subfolders into those to send, the notes to show and the
// prerequisites to check. Files are only collected during the walk, so a failed check returns
// before anything is sent, wherever prereqs.json turns up.
void KX1Manager::KX1PerformUpdate()
{
    QStringList files;
    QString notes;
    QDirIterator it(updateDir.absolutePath(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString name = info.fileName();
        // Names starting with "._" are the companion files macOS adds to copied folders and
        // archives; they are no part of the firmware.
        if (name.startsWith(QLatin1String("._"))) {
            qDebug().noquote() << "Refusing to copy " + name;
        } else if (name == QLatin1String("Release Notes.txt")) {
            notes = info.absoluteFilePath();
        } else if (name == QLatin1String("prereqs.json")) {
            if (!prerequisitesMet(info.absoluteFilePath()))
                return;
        } else {
            files.append(info.absoluteFilePath());
        }
    }
    receiver->SendMultipleFiles(files, {});
    updateInProgress = false;
    offerAllFiles = false;
    emit StatusMsg(tr("[%1] Firmware Update Starting: %2 files to transfer.").arg(sensorName()).arg(files.size()), 5000);
    // Shown after the files have been handed to the receiver, so that handover does not wait for
    // the user to close the notes.
    if (!notes.isEmpty()) {
        QFile file;
        if (PlainFile::open(file, notes).ok()) {
            AutoResizeButtonDialog dialog(parentWidget(), AutoResizeButtonDialog::HEIGHT_MATCH, QFont());
            dialog.setObjectName(QStringLiteral("KX1ReleaseNotesDialog"));
            // The notes are the archive's text: shown as they are, never as markup.
            dialog.getTextArea()->setPlainText(QString::fromUtf8(file.readAll()));
            dialog.setMinimumSize(500, 400);
            dialog.exec();
        }
    }
}
