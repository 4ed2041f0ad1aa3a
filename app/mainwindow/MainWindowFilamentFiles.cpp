/*
 * Moves filaments between the library and files chosen by the user. Exports ask for a path and let
 * filamentLibrary write the file. Imports read a CSV or JSON file into a JSON object with a
 * "Filaments" array, report what cannot be used, ask the user, and then either write a library
 * file or change filaments in the library directly. Where a library file is written, the write has
 * to succeed before the library in memory takes the entries in, and colorCoreSliders is told of
 * each filament that changed. Taking over an earlier personal library instead copies the whole
 * file and reloads the libraries.
 */
#include "mainwindow/MainWindow.h"

#include "filaments/FilamentExportDialog.h"
#include "filaments/FilamentImportDialog.h"
#include "filaments/FilamentLibrary.h"
#include "layers/LayerSliders.h"
#include "startup/AppIdentity.h"

#include <docshelf/PlainFile.h>
#include <docshelf/PlainSaveFile.h>

#include <QComboBox>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QStandardPaths>

#include <algorithm>

// Filament files: export and import of filaments and of the personal
// library, and taking over the personal library of an earlier install.

namespace {

// A library to import is read only so far: far more than any library takes.
constexpr qint64 MaximumImportBytes = qint64(256) << 20;

// The application data folder is used only when the setting has no value stored. The setting is
// read at each call, so a changed folder counts from the next import on.
QString configurationFolder()
{
    return AppIdentity::programSettings()
        .value(QString::fromLatin1(AppIdentity::ConfigurationDirectoryKey),
               QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .toString();
}

// The backup name of a file that an import replaces.
QString timestampedName(const QString &path)
{
    // Colons are not allowed in Windows file names, so a time of 10:20:30 is written 10.20.30. The
    // time goes down to seconds; a second backup within the same second gets the same name, and as
    // QFile's copy and rename do not overwrite, it fails instead of replacing the first.
    return path + QLatin1Char('.')
           + QDateTime::currentDateTime().toString(Qt::ISODate).replace(QLatin1Char(':'), QLatin1Char('.'));
}

// The first file the dialog returned; empty when it was cancelled.
QString runFileDialog(QWidget *parent, const QString &title, const QStringList &mimeTypes,
                      QFileDialog::FileMode mode, QFileDialog::AcceptMode acceptMode,
                      const QString &proposed = QString())
{
    QFileDialog dialog(parent, title);
    if (!mimeTypes.isEmpty())
        dialog.setMimeTypeFilters(mimeTypes);
    dialog.setFileMode(mode);
    dialog.setAcceptMode(acceptMode);
    if (!proposed.isEmpty())
        dialog.selectFile(proposed);
    // Cancelling and accepting without a selection both give an empty string, so callers need only
    // one test before they go on.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

// Waits until the user closes the box. Long lists, such as the rows left out of an import, go into
// the details, which keeps the main text short.
void warn(QWidget *parent, const QString &text, const QString &details = QString())
{
    QMessageBox box(QMessageBox::Warning, QString(), text, QMessageBox::Ok, parent);
    if (!details.isEmpty())
        box.setDetailedText(details);
    box.exec();
}

} // namespace

// Success needs both the full number of bytes written and a commit that went through. The error
// pointer may be null. ImportFilament relies on a failed call leaving the file at path as it was.
bool MainWindow::writeFileSafely(const QString &path, const QByteArray &data, QString *error)
{
    PlainSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (file.write(data) != data.size() || !file.commit()) {
        // Read before cancelWriting, so that the text still tells why the write failed.
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

// The dialog does not write files itself. Its signal runs ExportRequest while the dialog is still
// open, so the user may export more than once before closing it.
void MainWindow::ExportFilament()
{
    qDebug() << "Called Export Filament";
    FilamentExportDialog dialog(filamentLibrary, this);
    const QMetaObject::Connection request =
        connect(&dialog, &FilamentExportDialog::ExportFilaments, this, &MainWindow::ExportRequest);
    dialog.exec();
    disconnect(request);
}

// Runs once for each export asked for in the dialog. Any type other than "JSON" gets the CSV file
// filter, and exportCsv is called for both types, with the type passed along.
void MainWindow::ExportRequest(QString type, std::vector<QString> brands)
{
    const bool json = type == QLatin1String("JSON");
    QString path = runFileDialog(this, tr("Choose Export Filename"),
                                 {json ? QStringLiteral("application/json") : QStringLiteral("text/csv")},
                                 QFileDialog::AnyFile, QFileDialog::AcceptSave);
    if (path.isEmpty())
        return;
    // A name typed with its extension can come back from the dialog with a second one:
    // "list.csv.csv" loses 4 characters and becomes "list.csv". For JSON it is 5 characters.
    if (type == QLatin1String("CSV") && path.toLower().contains(QLatin1String(".csv.csv")))
        path.chop(4);
    else if (json && path.toLower().contains(QLatin1String(".json.json")))
        path.chop(5);
    QString error;
    if (!filamentLibrary->exportCsv(brands, type, path, &error))
        warn(this, tr("Unable to write the filament export ") + path, error);
}

void MainWindow::ExportPersonalLibrary()
{
    QString path = runFileDialog(this, tr("Export Personal Library"), {QStringLiteral("application/json")},
                                 QFileDialog::AnyFile, QFileDialog::AcceptSave,
                                 QStringLiteral("personal_library_export.json"));
    if (path.isEmpty())
        return;
    // Added after the dialog has closed, so a name typed without the extension still shows up
    // under the "*.json" filter when it is looked for later.
    if (!path.toLower().endsWith(QLatin1String(".json")))
        path += QStringLiteral(".json");
    QString error;
    if (filamentLibrary->exportPersonalLibrary(path, &error)) {
        int count = 0;
        // The number is counted here, apart from the export itself. A change to which filaments
        // exportPersonalLibrary writes needs the same change here, or the message gives a wrong
        // count.
        for (const FilamentDefPtr &filament : filamentLibrary->allFilaments()) {
            if (filament->owned && filament->type != QLatin1String("IMAGE"))
                ++count;
        }
        QMessageBox::information(this, QString(), tr("Exported %1 filaments to %2").arg(count).arg(path));
    } else {
        warn(this, tr("Failed to export personal library to ") + path, error);
    }
}

// Goes over the entries twice: parseFilamentArray gives the numbers for the question, and
// importPersonalLibrary does the import once the user has agreed.
void MainWindow::ImportPersonalLibrary()
{
    const QString path = runFileDialog(this, tr("Import Personal Library"), {QStringLiteral("application/json")},
                                       QFileDialog::ExistingFile, QFileDialog::AcceptOpen);
    if (path.isEmpty())
        return;
    // The limit is 256 shifted left by 20 bits, 268435456 bytes.
    const PlainFile::Content read = PlainFile::read(path, MaximumImportBytes);
    if (!read.ok()) {
        warn(this, tr("Unable to open ") + path + QLatin1Char('\n') + read.reason);
        return;
    }
    // Text that is not valid JSON, or whose top level is an array, gives an empty object here and
    // is caught by the test for "Filaments" below.
    const QJsonObject object = QJsonDocument::fromJson(read.bytes).object();
    if (!object.contains(QStringLiteral("Filaments")) || !object.value(QStringLiteral("Filaments")).isArray()) {
        warn(this, tr("Invalid file: no \"Filaments\" array found."));
        return;
    }
    const QJsonArray entries = object.value(QStringLiteral("Filaments")).toArray();
    if (entries.isEmpty()) {
        QMessageBox::information(this, QString(), tr("The file contains no filaments."));
        return;
    }
    const PersonalImportCounts preview = filamentLibrary->parseFilamentArray(entries);
    // The total is the sum of the three counts: 3 new, 2 updates and 5 unchanged are shown as 10
    // filaments.
    const auto answer = QMessageBox::question(
        this, tr("Import Personal Library"),
        tr("This file contains %1 filaments:\n  %2 new\n  %3 updates to existing\n  %4 unchanged\n\nProceed?")
            .arg(preview.added + preview.updated + preview.unchanged)
            .arg(preview.added)
            .arg(preview.updated)
            .arg(preview.unchanged),
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // The closing message uses the counts of the import itself and not those of the preview.
    const PersonalImportCounts result = filamentLibrary->importPersonalLibrary(entries);
    QMessageBox box(QMessageBox::Information, QString(),
                    tr("Import complete: %1 added, %2 updated, %3 unchanged.")
                        .arg(result.added)
                        .arg(result.updated)
                        .arg(result.unchanged),
                    QMessageBox::Ok, this);
    if (!result.messages.isEmpty())
        box.setDetailedText(result.messages.join(QLatin1Char('\n')));
    box.exec();
}

// Brings CSV and JSON files into the same form first, so that the import dialog and everything
// after it need not know which one was chosen. The dialog then gives the destination and one of
// three ways: replace a library file, update single filaments, or add a new file.
void MainWindow::ImportFilament()
{
    qDebug() << "Called Import Filament";
    QString path = runFileDialog(this, tr("Choose File to Import"),
                                 {QStringLiteral("text/csv"), QStringLiteral("application/json")},
                                 QFileDialog::ExistingFile, QFileDialog::AcceptOpen);
    if (path.isEmpty())
        return;

    QJsonObject document;
    // The extension alone decides; a file with any other ending is read as JSON.
    if (path.toLower().endsWith(QLatin1String(".csv"))) {
        std::vector<CsvRowProblem> problems;
        const QJsonObject result = filamentLibrary->importCsv(path, QLatin1Char(','), &problems);
        // An "error" key means that the file as a whole was not usable, unlike the problems of
        // single rows, which do not stop the import.
        if (result.contains(QStringLiteral("error"))) {
            QString details;
            if (result.contains(QStringLiteral("missing_headers"))) {
                QStringList missing;
                for (const QJsonValue &value : result.value(QStringLiteral("missing_headers")).toArray())
                    missing << value.toString();
                details = tr("Missing Headers: ") + missing.join(QStringLiteral(", "));
            }
            warn(this, tr("Failed to import CSV file due to ") + result.value(QStringLiteral("error")).toString(),
                 details);
            return;
        }
        // Rows that cannot be read are left out and values that cannot be
        // read take their defaults; the user learns of both, row by row, and
        // the rest is imported.
        const qsizetype readable = result.value(QStringLiteral("Filaments")).toArray().size();
        if (!problems.empty()) {
            // Each problem is counted either as a row left out or as one read with defaults: 5
            // problems of which 2 are skipped leave 3 with defaults.
            const auto skipped = std::count_if(problems.cbegin(), problems.cend(),
                                               [](const CsvRowProblem &problem) { return problem.skipped; });
            const auto defaulted = qsizetype(problems.size()) - skipped;
            QStringList text{tr("Some rows of %1 cannot be read as written.").arg(QFileInfo(path).fileName())};
            if (skipped > 0)
                text << tr("Rows left out, as they cannot be read: %1").arg(skipped);
            if (defaulted > 0)
                text << tr("Rows read with defaults for the values that cannot be read: %1").arg(defaulted);
            text << tr("Filaments to import: %1").arg(readable);
            QStringList rows;
            for (const CsvRowProblem &problem : problems)
                rows << problem.text();
            warn(this, text.join(QLatin1Char('\n')), rows.join(QLatin1Char('\n')));
        }
        // Tested after the warning, so that the user still learns why a file with no readable rows
        // imports nothing.
        if (readable == 0)
            return;
        // Takes off the 4 characters of ".csv", so "spools.csv" becomes "spools.json". Nothing is
        // written at this path; only its last part is used, as the name of the library file.
        path = path.left(path.size() - 4) + QStringLiteral(".json");
        document = result;
    } else {
        const PlainFile::Content read = PlainFile::read(path, MaximumImportBytes);
        if (!read.ok()) {
            qWarning().noquote() << "Unable to open JSON file " + path << read.reason;
            return;
        }
        document = QJsonDocument::fromJson(read.bytes).object();
        // Entries with values of the wrong type or that no filament can have
        // are left out and named, as the rows of a CSV file are.
        const QJsonArray entries = document.value(QStringLiteral("Filaments")).toArray();
        QJsonArray possible;
        QStringList refused;
        for (qsizetype i = 0; i < entries.size(); ++i) {
            // An empty list of problems means that the entry can be used. The messages count from
            // 1, so the first entry of the array is named as entry 1.
            const QStringList problems = FilamentDef::entryProblems(entries.at(i));
            if (problems.isEmpty())
                possible.append(entries.at(i));
            else
                refused << tr("Entry %1: %2").arg(i + 1).arg(problems.join(QStringLiteral("; ")));
        }
        // The array is replaced only when something was refused. The other keys of the document
        // stay in either case and are written to the new file with it.
        if (!refused.isEmpty()) {
            document.insert(QStringLiteral("Filaments"), possible);
            warn(this,
                 tr("Some entries of %1 cannot be read as filaments and are left out.\nFilaments to import: %2")
                     .arg(QFileInfo(path).fileName())
                     .arg(possible.size()),
                 refused.join(QLatin1Char('\n')));
            if (possible.isEmpty())
                return;
        }
    }

    // Without a slash lastIndexOf gives -1, and mid(0) keeps the whole path as the name.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    FilamentImportDialog dialog(filamentLibrary, document, name, this);
    if (dialog.exec() != QDialog::Accepted)
        return;

    // Without a destination box the destination is empty.
    const QString destination = dialog.destinationBox ? dialog.destinationBox->currentText() : QString();
    const unsigned kind = dialog.destinationType();
    QString folder = filamentLibrary->libraryFolderPath();
    // Trailing slashes are taken off because one is added below: the folder "/lib/" with the
    // destination "Brand" and the name "spools.json" gives "/lib/Brand/spools.json".
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    const QString target = folder + QLatin1Char('/') + destination + QLatin1Char('/') + name;

    // A file written holds each uuid once, and none the library holds from
    // elsewhere (another file, the user's own library): those entries update
    // the filament the library has, as a merge does, and are offered for
    // saving. A later entry of a repeated uuid wins, as the dialog shows it.
    std::vector<FilamentDefPtr> elsewhere;
    if (kind == FilamentImportDialog::ReplaceFile || kind == FilamentImportDialog::AddNewFile) {
        // Made absolute because it is compared as text with the paths that libraryFilesOf returns.
        const QString targetFile = QFileInfo(target).absoluteFilePath();
        // A list of pairs and not a map, so that the entries keep their order in the file.
        std::vector<std::pair<QUuid, QJsonValue>> unique;
        for (const QJsonValue &entry : document.value(QStringLiteral("Filaments")).toArray()) {
            const QUuid uuid = FilamentDef::fromJsonUnregistered(entry.toObject())->uuid;
            // Entries without a uuid of their own are never merged with each other; each one is
            // kept.
            const bool named = !entry.toObject().value(QStringLiteral("uuid")).toString().isEmpty();
            auto same = std::find_if(unique.begin(), unique.end(), [&](const auto &e) { return e.first == uuid; });
            // The later entry takes the place of the earlier one in the order: with the uuids 1,
            // 2, 1 the result is the third entry followed by the second.
            if (named && same != unique.end())
                same->second = entry;
            else
                unique.emplace_back(uuid, entry);
        }
        QJsonArray kept;
        for (const auto &[uuid, entry] : unique) {
            // Only when a file is replaced can an entry the library already knows stay in it,
            // namely one that comes from that very file. For a new file this is false throughout,
            // so each known uuid goes to elsewhere.
            const bool inTarget = kind == FilamentImportDialog::ReplaceFile
                                  && filamentLibrary->libraryFilesOf(uuid).contains(targetFile);
            if (filamentLibrary->FilamentById(uuid) && !inTarget)
                elsewhere.push_back(FilamentDef::fromJson(entry.toObject()));
            else
                kept.append(entry);
        }
        document.insert(QStringLiteral("Filaments"), kept);
    }
    // Made after the entries held elsewhere were taken out. The same reduced array goes to
    // takeInLibraryFile, so the file and the library agree on what it holds.
    const QByteArray bytes = QJsonDocument(document).toJson(QJsonDocument::Indented);
    const QJsonArray written = document.value(QStringLiteral("Filaments")).toArray();
    // After a file is written: the library shows it at once, and the entries
    // it holds from elsewhere are taken into their filaments.
    const auto takeIn = [&] {
        // To be called only after the file has been written. Sliders that use one of the changed
        // filaments learn of it by the signal.
        for (const FilamentDefPtr &changed : filamentLibrary->takeInLibraryFile(target, written)) {
            if (colorCoreSliders)
                emit colorCoreSliders->FilamentChanged(changed);
        }
        bool offered = false;
        for (const FilamentDefPtr &entry : elsewhere) {
            const FilamentDefPtr existing = filamentLibrary->FilamentById(entry->uuid);
            // Entries that say the same as the library are passed over, so importing an unchanged
            // file offers nothing for saving.
            if (!existing || existing->sameContent(entry, 0.0))
                continue;
            // Whether the user owns a spool is not the file's to say.
            entry->owned = existing->owned;
            filamentLibrary->updateInPlace(existing, entry);
            if (colorCoreSliders)
                emit colorCoreSliders->FilamentChanged(existing);
            offered = true;
        }
        // Offered once after the loop, and only when at least one filament was changed.
        if (offered)
            ReviewChangedFilaments();
    };

    if (kind == FilamentImportDialog::ReplaceFile) {
        // The old file is copied aside first and then replaced in one step,
        // so a failed write leaves both the backup and the old file whole.
        const QString backup = timestampedName(target);
        // Without a backup nothing is replaced: a target that is missing or cannot be copied ends
        // the import here, with the files and the library unchanged.
        if (!QFileInfo::exists(target) || !QFile::copy(target, backup)) {
            warn(this, tr("Unable to rename ") + target + tr(" to replace it with a new file"));
            qDebug().noquote() << "Failed to rename " + target + " to " + backup;
            return;
        }
        QString error;
        // On failure the import stops before takeIn, so the library in memory goes on matching the
        // old file.
        if (!writeFileSafely(target, bytes, &error)) {
            warn(this, tr("Unable to write ") + target + tr(" to replace it with a new file"), error);
            return;
        }
        takeIn();
        return;
    }
    // No file is written in this case. The checked entries go straight into the library, and the
    // review at the end lets the user deal with the changes.
    if (kind == FilamentImportDialog::UpdateEntries) {
        // Compares the text shown in the destination box, so this string has to stay the same as
        // the one the dialog puts there; otherwise the imported filaments are not marked as owned.
        const bool owned = destination == QLatin1String("Personal Library");
        for (const FilamentDefPtr &entry : dialog.checkedEntries()) {
            if (!entry)
                continue;
            entry->owned = owned;
            FilamentDefPtr existing = filamentLibrary->FilamentById(entry->uuid);
            // A record without a known uuid (a CSV row without one gets a new
            // uuid at every import) updates the filament of the same type,
            // brand and name, the one the dialog showed it against: the same
            // file imported again adds nothing again.
            if (!existing) {
                // Several filaments can share type, brand and name; the last match is the one
                // updated.
                const std::vector<FilamentDefPtr> matches = filamentLibrary->sameIdentityMatches(entry);
                if (!matches.empty())
                    existing = matches.back();
            }
            if (existing) {
                // The values are put into the filament already there, so that it stays the same
                // object, and the signal then tells the sliders to take notice.
                existing->assign(entry);
                if (colorCoreSliders)
                    emit colorCoreSliders->FilamentChanged(existing);
            } else {
                filamentLibrary->AddFilament(entry);
            }
        }
        ReviewChangedFilaments();
        return;
    }
    // A library folder that does not exist yet is made for the new file.
    QDir().mkpath(QFileInfo(target).absolutePath());
    QString error;
    // The library takes the entries in only once the file is written, so a failed write leaves the
    // library as it was.
    if (!writeFileSafely(target, bytes, &error)) {
        warn(this, tr("Unable to open ") + target + tr(" to write a new file"), error);
        return;
    }
    takeIn();
}

// Accepts either the main folder of the earlier install or its Filaments folder, looks for the
// personal library there, moves the current one aside, copies the old one in and reloads. Each
// check that can fail without touching a file comes before the backup.
void MainWindow::PersonalLibraryImport()
{
    QFileDialog dialog(this, tr("Select Previous Tintara Folder"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    QDir dir(dialog.selectedFiles().first());
    // A path with "Filaments" in it is taken to be the folder itself; from any other folder the
    // subfolder of that name is entered, and the import stops if there is none.
    if (!dir.absolutePath().contains(QLatin1String("Filaments"))) {
        if (!dir.exists(QStringLiteral("./Filaments"))) {
            warn(this, tr("This does not appear to be the root Tintara folder as no Filaments folder is below it."));
            return;
        }
        dir.cd(QStringLiteral("./Filaments"));
    } else {
        qDebug() << "This appears to be the Filaments Folder";
    }

    QString found;
    // Sorted by name without regard to case, and the first match wins. Backups do not match the
    // filter, because timestampedName puts the time after ".json".
    for (const QFileInfo &entry : dir.entryInfoList({QStringLiteral("*.json")}, QDir::Files,
                                                     QDir::Name | QDir::IgnoreCase)) {
        if (entry.absoluteFilePath().contains(QLatin1String("personal_library.json"))) {
            found = entry.absoluteFilePath();
            qDebug().noquote() << "Found " + found;
            break;
        }
    }
    if (found.isEmpty()) {
        warn(this, tr("There is no personal_library.json file in ") + dir.absolutePath());
        return;
    }

    const QString filaments = configurationFolder() + QStringLiteral("/Filaments");
    const QString target = filaments + QStringLiteral("/personal_library.json");
    // Canonical paths see through links and relative parts. If both were the same file, the backup
    // below would move away the very file that is to be copied. A target that does not exist gives
    // an empty path, which cannot equal that of the file found.
    if (QFileInfo(found).canonicalFilePath() == QFileInfo(target).canonicalFilePath()) {
        warn(this, tr("Error copying ") + found + tr(" into ") + filaments + QLatin1Char('/'));
        return;
    }
    // Stays empty when there was no library before, which later tells the failure branch that
    // there is nothing to put back.
    QString backup;
    if (QFileInfo::exists(target)) {
        backup = timestampedName(target);
        // Renamed and not copied, because QFile::copy refuses to write over an existing file and
        // needs the name to be free. If this fails, the current library is still in its place.
        if (!QFile::rename(target, backup)) {
            warn(this, tr("Unable to backup personal_library.json in folder ") + target);
            qWarning().noquote() << "Unable to backup personal_library.json in folder " + target;
            return;
        }
    }
    // On a first start the folder may not exist yet, and QFile::copy does not make it.
    QDir().mkpath(filaments);
    if (QFile::copy(found, target)) {
        // Reloaded only after the copy has succeeded, so a failed import leaves the library in
        // memory alone.
        filamentLibrary->loadLibraries(filaments, true);
        QMessageBox::information(
            this, QString(),
            tr("Library Imported successfully!  You may have to restart Tintara to see all changes."));
        qDebug() << "Successfully imported personal_library.json";
    } else {
        // The user's own library goes back where it was.
        if (!backup.isEmpty())
            QFile::rename(backup, target);
        warn(this, tr("Error copying ") + found + tr(" into ") + filaments + QLatin1Char('/'));
        qWarning() << "Error copying personal_library.json into new folder";
    }
}
