// Device manager: files fetched from the device and files sent to it.
#include "kx1/KX1Manager.h"

#include "kx1/KX1SettingsDialog.h"
#include "kx1/KX1SimulatorDialog.h"
#include "kx1/ReceiverThread.h"
#include "kx1/SerialScannerThread.h"

#include <docshelf/PlainFile.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDebug>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>
#include <QVBoxLayout>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {
// The word boundaries keep ordinary words out: "-inf" and "NaN" match, "info" and "nano" do not.
// The pattern is compiled on the first call and then shared, so the reference stays valid for the
// rest of the run.
const QRegularExpression &corruptValuePattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\b(inf|nan)\\b"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// The device's error log only grows; what is read of it is bounded: the
// newest part of a huge log, and each line cut to a length a person reads.
constexpr qint64 MaxErrorLogBytes = qint64(16) << 20;
// Counted in UTF-16 units after decoding. Two longer lines that agree in their first 4096 units
// become the same entry once cut, both in the dialog and on the ignore list.
constexpr qsizetype MaxErrorLineChars = 4096;

// The dialog offers the newest distinct lines only: a person reviews a few
// hundred, and a row per line of a log of millions holds the window for
// minutes. The whole log stays in the fetched file and on the clipboard.
constexpr qsizetype MaxOfferedErrorLines = 200;

struct ParsedErrorLog
{
    // Tells a log that could not be opened from one that was opened and held no lines; both leave
    // the lists empty.
    bool opened = false;
    // The lines read, in file order, with repeats and ignored lines still in. They feed the
    // ErrorLogReceived signal and the clipboard, while the dialog rows come from the chosen lines
    // below.
    QStringList lines;
    QStringList offered;   // the newest distinct lines not ignored, sorted
    qsizetype leftOut = 0; // older distinct lines not ignored, not offered
};

// Declared ahead because parseErrorLog reads the ignore list, whose code stands further down.
QString errorIgnoreListPath();
QStringList readIgnoreList();

// The rows of the dialog: walking from the newest line back, each distinct
// line not on the ignore list is offered until the dialog is full, and
// counted as left out after that.
void chooseOfferedLines(ParsedErrorLog &parsed, const QStringList &ignoredLines)
{
    // A set makes each lookup quick, which matters when it is asked once per distinct line of a
    // large log. Matching is by exact text, which works because both the log lines and the ignore
    // list are trimmed on reading.
    const QSet<QString> ignored(ignoredLines.cbegin(), ignoredLines.cend());
    QSet<QString> seen;
    // The reserve is capped at 1,048,576 entries, so a log with more lines does not claim a huge
    // table up front; the set still grows past that if it must.
    seen.reserve(std::min<qsizetype>(parsed.lines.size(), qsizetype(1) << 20));
    for (auto line = parsed.lines.crbegin(); line != parsed.lines.crend(); ++line) {
        if (seen.contains(*line))
            continue;
        // Remembered before the ignore test, so repeats of an ignored line are skipped early too.
        // Example: for the lines A, B, A, C with B ignored, the walk offers C, then A, skips B,
        // and passes over the older A as already seen.
        seen.insert(*line);
        if (ignored.contains(*line))
            continue;
        if (parsed.offered.size() < MaxOfferedErrorLines)
            parsed.offered.append(*line);
        else
            ++parsed.leftOut;
    }
    // Sorting comes after the choice: the newest 200 are picked by age first, then put in text
    // order for reading. Sorting earlier would make the limit drop lines by their spelling
    // instead.
    std::sort(parsed.offered.begin(), parsed.offered.end());
}

// Runs on the thread pool: a large log never holds up the window.
ParsedErrorLog parseErrorLog(const QString &filepath)
{
    ParsedErrorLog parsed;
    QFile file;
    // On failure the result goes back with opened still false, which reportErrorLog turns into a
    // message.
    if (!PlainFile::open(file, filepath).ok())
        return parsed;
    parsed.opened = true;
    const qint64 size = file.size();
    const bool cut = size > MaxErrorLogBytes;
    // Example: a log of 20 MiB is read from offset 4 MiB to its end. The read below is bounded as
    // well, so a file that grows meanwhile cannot exceed the limit.
    if (cut)
        file.seek(size - MaxErrorLogBytes);
    QByteArray bytes = file.read(MaxErrorLogBytes);
    file.close();
    if (cut) {
        // The first line read is only the end of a line: drop it.
        const qsizetype firstEnd = bytes.indexOf('\n');
        // If the last 16 MiB hold no line break at all, nothing whole is left and the log counts
        // as opened but without lines.
        bytes = firstEnd < 0 ? QByteArray() : bytes.mid(firstEnd + 1);
    }
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        // The last line may lack a line break and then ends with the data. A final line break adds
        // no extra entry: "a\nb\n" gives a and b, since start then equals the size and the loop
        // ends.
        if (end < 0)
            end = bytes.size();
        QByteArrayView line(bytes.constData() + start, end - start);
        // Cutting the bytes first avoids decoding an enormous line in full. 16384 bytes of UTF-8
        // still decode to at least 5461 UTF-16 units, so before trimming there is more than the
        // 4096 that are kept.
        if (line.size() > MaxErrorLineChars * 4)
            line = line.first(MaxErrorLineChars * 4);
        QString text = QString::fromUtf8(line).trimmed();
        // The second test covers a line cut by bytes whose text became short through trimming: it
        // is marked with the ellipsis too, so a reader sees that something is missing.
        if (text.size() > MaxErrorLineChars || end - start > MaxErrorLineChars * 4)
            text = text.left(MaxErrorLineChars) + QChar(0x2026);
        parsed.lines.append(text);
        start = end + 1;
    }
    // The ignore list is read afresh for each log, here on the worker thread, so entries ticked in
    // an earlier dialog count without any cached state to refresh.
    chooseOfferedLines(parsed, readIgnoreList());
    return parsed;
}

// Reading and appending both take the path from here, so they cannot drift apart. The application
// data folder is used when the setting has no value stored.
QString errorIgnoreListPath()
{
    const QSettings settings(QStringLiteral("Quellbrook"), QStringLiteral("Tintara-ColorMatch"));
    const QString folder =
        settings
            .value(QStringLiteral("ConfigurationDirectory"),
                   QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
            .toString();
    return folder + QStringLiteral("/ignored_device_errors.txt");
}

QStringList readIgnoreList()
{
    QStringList lines;
    QFile file;
    // A list that cannot be opened, such as before the first entry was ever ignored, gives an
    // empty result: nothing is ignored then.
    if (!PlainFile::open(file, errorIgnoreListPath(), QIODevice::ReadOnly | QIODevice::Text).ok())
        return lines;
    QTextStream in(&file);
    while (!in.atEnd())
        lines.append(in.readLine().trimmed());
    return lines;
}

// Blocks until the user closes the box. The format is set to plain text because the texts carry
// file and model names, which Qt could otherwise take for rich text when they look like markup.
void showInformation(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
} // namespace

// The result becomes part of a file name, so separators, dots and blanks are dropped: "../AB 12"
// becomes "AB12". The check against 128 is needed because isLetterOrNumber also accepts letters of
// other scripts.
QString KX1Manager::safeSerialNumber() const
{
    QString safe;
    for (const QChar c : scanner->GetSerialNumber()) {
        if ((c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('-') || c == QLatin1Char('_'))
            safe.append(c);
    }
    return safe;
}

// For the serial AB12 this gives <cache>/<sensor>/lib/AB12-rgbOffset.py, one copy per device.
// handleRgbOffset compares received paths with this one to tell a fresh fetch from the kept copy.
QString KX1Manager::cachedRgbOffsetPath() const
{
    return cacheDir.absolutePath() + QLatin1Char('/') + sensorName() + QStringLiteral("/lib/") + safeSerialNumber()
        + QStringLiteral("-rgbOffset.py");
}

// The table follows the connected sensor type, with types other than KX0 using the KX1 table. An
// empty list means that no Comms.mpy version is known, so callers must test for that before taking
// the first part.
QStringList KX1Manager::commsVersion() const
{
    const auto &table = sensorType == TD::KX0 ? kx0DeviceVersions : kx1DeviceVersions;
    const auto comms = table.find(QStringLiteral("Comms.mpy"));
    return comms == table.end() ? QStringList() : comms->second;
}

void KX1Manager::KX1GetErrorLog()
{
    QString folder = logDir.path();
    // The subfolder is added only when the configured path does not already end in "Logs", which
    // avoids a Logs/Logs folder.
    if (!folder.endsWith(QLatin1String("Logs")))
        folder += QStringLiteral("/Logs");
    // Without a folder to write to, the fetch is not started at all; the user gets the reason in a
    // message box.
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        qWarning().noquote() << "Unable to create path: " + folder + " for KX0/KX1 Error Logs";
        QMessageBox box(QMessageBox::Warning, tr("Error Logging Failed"),
                        tr("Unable to create path: %1 for %2 Error Logs.").arg(folder, sensorName()),
                        QMessageBox::Ok, parentWidget());
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return;
    }
    receiver->ReceiveFile(QStringLiteral("errors.txt"), folder, QString());
}

void KX1Manager::requestEmptyLux()
{
    // Without a receiver there is no device to ask, and the request is dropped silently.
    if (!receiver)
        return;
    const QString folder = cacheDir.absolutePath() + QLatin1Char('/') + sensorName();
    QDir().mkpath(folder);
    receiver->ReceiveFile(QStringLiteral("emptyLux.txt"), folder, QString());
}

void KX1Manager::fetchSettingsFile()
{
    // The folder may not exist yet on a fresh cache.
    const QString folder = cacheDir.absoluteFilePath(sensorName());
    QDir().mkpath(folder);
    receiver->ReceiveFile(QStringLiteral("settings.py"), folder, QString());
}

void KX1Manager::KX1FileReceived(const QString &filepath)
{
    // The simulator is made when the first file arrives, whatever file that is. The test also
    // keeps later files from connecting the two signals again, which would deliver each display
    // update more than once.
    if (!simulatorDialog) {
        simulatorDialog = new KX1SimulatorDialog(Screen128x32, parentWidget());
        // Queued, so the dialog handles an update from its own event loop and not inside the emit.
        connect(this, &KX1Manager::KX1DisplayUpdate, simulatorDialog, &KX1SimulatorDialog::receiveMessage,
                Qt::QueuedConnection);
        connect(this, &KX1Manager::KX1ClearScreen, simulatorDialog, &KX1SimulatorDialog::clearScreen,
                Qt::QueuedConnection);
    }
    // The branch is chosen by text found in the path, and the order matters: "-settings.py" also
    // contains "settings.py", so the backup test must come first or a backup would open the
    // settings dialog. A path that matches no name is left alone.
    if (filepath.contains(QLatin1String("emptyLux.txt")))
        handleEmptyLux(filepath);
    else if (filepath.contains(QLatin1String("-settings.py")))
        emit SettingsFileReceived(filepath); // a backup copy
    else if (filepath.contains(QLatin1String("settings.py")))
        handleSettingsFile(filepath);
    else if (filepath.contains(QLatin1String("rgbOffset.py")))
        handleRgbOffset(filepath);
    else if (filepath.contains(QLatin1String("errors.txt")))
        handleErrorLog(filepath);
}

// The file should hold one decimal number; blanks and line breaks around it are allowed, so "
// 123\n" gives 123. Empty or non-numeric content sends no signal.
void KX1Manager::handleEmptyLux(const QString &filepath)
{
    QFile file;
    if (!PlainFile::open(file, filepath, QIODevice::ReadOnly | QIODevice::Text).ok())
        return;
    bool ok = false;
    const uint value = QString::fromUtf8(file.readAll()).trimmed().toUInt(&ok, 10);
    if (ok)
        emit EmptyLuxReceived(uint16_t(value));
}

void KX1Manager::handleSettingsFile(const QString &filepath)
{
    // Listeners hear of the file even during an update; only the dialog below is held back then,
    // so that it does not interrupt the update.
    emit SettingsFileReceived(filepath);
    if (updateInProgress)
        return;
    const QStringList version = commsVersion();
    KX1SettingsDialog dialog(filepath, version, sensorType, parentWidget());
    if (dialog.exec() != QDialog::Accepted)
        return;
    // A device whose Comms major version is 1 gets the complete file. Any other, including one
    // whose version is unknown, is sent just the changed settings as a command, and nothing if the
    // user changed nothing.
    if (!version.isEmpty() && version.first() == QLatin1String("1")) {
        receiver->SendSingleFile(filepath, QString(), true, QStringLiteral("lib/settings.py"));
    } else {
        const QString deltas = dialog.GetSettingsDeltas();
        if (!deltas.isEmpty())
            receiver->sendData(QStringLiteral("change settings\n"), deltas);
    }
}

// Judges a calibration file by its text: one without inf or nan may become the cached copy, a
// corrupt one is dropped and, where possible, replaced on the device from the cache. The file may
// be the cached copy itself, so that case is told apart before anything is removed.
void KX1Manager::handleRgbOffset(const QString &filepath)
{
    // Declared outside the block so that the text outlives the file object, which closes at the
    // block's end, before the file is renamed or removed.
    QString content;
    {
        // A fetch that is already gone (a second report of the same file, the
        // first one having been kept already) must not be taken for an empty
        // calibration: that would replace the good cached copy with nothing.
        QFile file;
        if (!PlainFile::open(file, filepath).ok()) {
            qWarning().noquote() << "Unable to read the received calibration " + filepath;
            return;
        }
        content = QString::fromUtf8(file.readAll());
    }
    // Sent before the check for inf and nan, so listeners also receive text that is rejected
    // further down.
    emit RgbOffsetReceived(content);
    qDebug().noquote() << "RGB Factors:\n" + content.trimmed().split(QLatin1Char('\n')).join(QLatin1Char('\n'));

    const QString model = sensorName();
    const QString cached = cachedRgbOffsetPath();
    // Absolute paths are compared, so a relative spelling of the cached file is still recognised.
    // Renaming or removing that file as if it were a new fetch would lose the kept copy.
    const bool isCachedCopy = QFileInfo(filepath).absoluteFilePath() == QFileInfo(cached).absoluteFilePath();
    if (!corruptValuePattern().match(content).hasMatch()) {
        // A clean fetch into its own name becomes the new cached copy; the
        // cached copy is only ever replaced by a clean one.
        if (!isCachedCopy && QFileInfo(filepath).absolutePath() == QFileInfo(cached).absolutePath()) {
            // QFile::rename refuses to overwrite, so the old copy has to go first. This is reached
            // only for a fetch in the cache's own folder; one saved elsewhere leaves the cache as
            // it was.
            QFile::remove(cached);
            if (!QFile::rename(filepath, cached))
                qWarning().noquote() << "Unable to keep " + filepath + " as " + cached;
        }
        return;
    }
    qWarning() << "rgbOffset.py contains inf/nan — rejecting corrupted calibration";
    if (isCachedCopy) {
        // The cached copy itself is never deleted for being fetched again.
        emit StatusMsg(tr("[%1] Corrupted RGB calibration detected. Cached copy is also bad — please recalibrate.")
                           .arg(model),
                       10000);
        return;
    }
    // The rejected fetch goes before the cached copy is looked at, so the bad file does not stay
    // beside the good one.
    QFile::remove(filepath);
    if (QFileInfo::exists(cached)) {
        QString cachedContent;
        QFile cachedFile;
        if (PlainFile::open(cachedFile, cached).ok())
            cachedContent = QString::fromUtf8(cachedFile.readAll());
        cachedFile.close();
        if (corruptValuePattern().match(cachedContent).hasMatch()) {
            qWarning() << "Cached rgbOffset.py is also corrupted — cannot auto-recover";
            emit StatusMsg(
                tr("[%1] Corrupted RGB calibration detected. Cached copy is also bad — please recalibrate.").arg(model),
                10000);
        } else {
            qDebug() << "Sending cached rgbOffset.py back to KX1 to recover";
            // The local name carries the serial number but the device expects the plain one, so
            // the target path is given separately.
            receiver->SendMultipleFiles({cached}, {QStringLiteral("/lib/rgbOffset.py")});
            emit StatusMsg(tr("[%1] Corrupted RGB calibration detected (inf/nan). Restored from cached copy.").arg(model),
                           10000);
        }
    } else {
        emit StatusMsg(
            tr("[%1] Corrupted RGB calibration detected (inf/nan). No cached copy available — please recalibrate.")
                .arg(model),
            10000);
    }
}

QStringList KX1Manager::readErrorIgnoreList() const
{
    return readIgnoreList();
}

// Appending keeps the earlier entries, one per line, as readIgnoreList expects. With nothing
// ticked it returns before creating a folder or file.
void KX1Manager::appendToErrorIgnoreList(const QStringList &lines) const
{
    if (lines.isEmpty())
        return;
    const QString path = errorIgnoreListPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        qWarning().noquote() << "Unable to write " + path;
        return;
    }
    QTextStream out(&file);
    for (const QString &line : lines)
        out << line << "\n";
}

void KX1Manager::handleErrorLog(const QString &filepath)
{
    // Each fetch takes the next number, which the finished handler compares with the last one
    // reported. If number 2 has been reported, a late number 1 is dropped.
    const quint64 ticket = ++errorLogTickets;
    auto *watcher = new QFutureWatcher<ParsedErrorLog>(this);
    // Connected before setFuture, so a read that ends at once is not missed. With this as the
    // context, the handler does not run after the manager is gone.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, filepath, ticket] {
        // Asked for first so that the early return frees the watcher too. Deletion waits for the
        // event loop, and the result is copied into a local before the report starts.
        watcher->deleteLater();
        // A later fetch, already reported, holds all that this one holds.
        if (ticket <= reportedErrorLogTicket)
            return;
        // Must be set before the report: that may open a modal dialog, whose event loop can run
        // this handler for another fetch meanwhile.
        reportedErrorLogTicket = ticket;
        const ParsedErrorLog parsed = watcher->result();
        reportErrorLog(filepath, parsed.opened, parsed.lines, parsed.offered, parsed.leftOut);
    });
    // One read at a time, in the order fetched: the reports then come in
    // the order of the fetches, and a poll is dropped only when a later one
    // was really reported before it.
    static QThreadPool *const errorLogReads = [] {
        auto *pool = new QThreadPool;
        pool->setMaxThreadCount(1);
        return pool;
    }();
    watcher->setFuture(QtConcurrent::run(errorLogReads, parseErrorLog, filepath));
}

void KX1Manager::reportErrorLog(const QString &filepath, bool opened, const QStringList &errors,
                                const QStringList &offered, qsizetype leftOut)
{
    const QString model = sensorName();
    if (!opened) {
        qWarning().noquote() << "Unable to read: " + filepath + " error file from KX1";
        showInformation(parentWidget(), tr("Error Log Received"),
                        tr("The %1 Indicates it sent the errors.txt file, but Tintara is unable to open the file.")
                            .arg(model));
        return;
    }
    // The signal carries all lines read, ignored ones included, and goes out even when the dialog
    // is suppressed or has nothing to offer.
    emit ErrorLogReceived(errors);
    if (suppressErrorDialog)
        return;

    // With no line left after the ignore list, the user sees nothing, not even the closing message
    // about the copied log.
    if (offered.isEmpty())
        return;
    QDialog dialog(parentWidget());
    dialog.setObjectName(QStringLiteral("KX1ErrorLogDialog"));
    dialog.setWindowTitle(tr("KX1 Error.txt Contents"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *intro = new QLabel(tr("This is a list of unique entries in the %1 errors.txt file.\n\nEntries that do not "
                                "impact operations can be safely ignored.\nChecking the checkbox next to the error and "
                                "pressing OK\nwill stop future reports.")
                                 .arg(model),
                             &dialog);
    intro->setTextFormat(Qt::PlainText);
    layout->addWidget(intro);
    // Made without a parent because the scroll area takes ownership in setWidget.
    auto *list = new QWidget;
    auto *grid = new QGridLayout(list);
    grid->addWidget(new QLabel(tr("Ignore\nError"), list), 0, 0);
    grid->addWidget(new QLabel(tr("Error Message"), list), 0, 1);
    // Pairs each box with its exact line, so the ticked entries are saved as parsed and will match
    // on the next read.
    QList<std::pair<QCheckBox *, QString>> rows;
    for (const QString &line : offered) {
        auto *box = new QCheckBox(list);
        // The device's text is shown as it is, never read as markup.
        auto *label = new QLabel(line, list);
        label->setTextFormat(Qt::PlainText);
        // Row 0 holds the column titles, so the first error goes into row 1.
        const int row = int(rows.size()) + 1;
        grid->addWidget(box, row, 0);
        grid->addWidget(label, row, 1);
        rows.append({box, line});
    }
    // The empty row after the last takes up spare height, which keeps a short list together at the
    // top.
    grid->setRowStretch(grid->rowCount(), 1);
    auto *scroll = new QScrollArea(&dialog);
    scroll->setWidgetResizable(true);
    scroll->setWidget(list);
    layout->addWidget(scroll);
    if (leftOut > 0) {
        auto *older =
            new QLabel(tr("Not shown: %1 older entries. The whole log is in Tintara/Logs.").arg(qint64(leftOut)), &dialog);
        older->setObjectName(QStringLiteral("KX1ErrorLogLeftOut"));
        layout->addWidget(older);
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QPushButton *copy = buttons->addButton(QStringLiteral("Copy Errors to Clipboard"), QDialogButtonBox::ActionRole);
    // Copies the lines read from the log, not just the offered ones. The button has the action
    // role, so pressing it leaves the dialog open.
    connect(copy, &QPushButton::clicked, &dialog,
            [errors] { QGuiApplication::clipboard()->setText(errors.join(QLatin1Char('\n'))); });
    layout->addWidget(buttons);

    // Ticks count only with OK; Cancel discards them. The boxes can still be read after exec
    // because the dialog lives until this method ends.
    if (dialog.exec() == QDialog::Accepted) {
        QStringList checked;
        for (const auto &[box, line] : rows) {
            if (box->isChecked())
                checked.append(line);
        }
        appendToErrorIgnoreList(checked);
    }
    showInformation(parentWidget(), tr("Error Log Received"),
                    tr("Error log has been copied into Tintara/Logs.\nPlease pass the file on as requested."));
}

void KX1Manager::KX1EmptyFile(const QString &filename)
{
    showInformation(parentWidget(), tr("Requested File was Empty"),
                    tr("The ") + filename + tr(" file was empty, so no log file was received"));
    // An empty settings file is filled by a settings dialog that is not shown, then handed on as
    // if it had been received. The inner block destroys that dialog before handleSettingsFile
    // opens its own.
    if (filename.contains(QLatin1String("settings.py"))) {
        {
            KX1SettingsDialog defaults(filename, commsVersion(), sensorType, parentWidget());
            defaults.WriteSettings(filename);
        }
        KX1FileReceived(filename);
    }
}

void KX1Manager::KX1FileReceivedOnPi(const QString &filename)
{
    emit StatusMsg(tr("[%1 File Sent] ").arg(sensorName()) + filename, 5000);
    if (filename.contains(QLatin1String("settings.py"))) {
        const QString model = sensorName();
        const QString stale =
            configDir.absolutePath() + QLatin1Char('/') + model + QLatin1Char('/') + model + QStringLiteral("/settings.py");
        if (QFile::exists(stale))
            QFile::remove(stale);
    }
}

// Lists the failed names one per line, joined by commas, as plain text.
void KX1Manager::KX1FileSendFailure(const QStringList &fails)
{
    QMessageBox box(QMessageBox::Warning, tr("File Send Failure"),
                    tr("Not all Files were sent: ") + fails.join(QStringLiteral(",\n")) + tr(" failed to send."),
                    QMessageBox::Ok, parentWidget());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
