// Device manager: requests to the device and the handling of its replies.
#include "kx1/KX1Manager.h"

#include "kx1/KX1SimulatorDialog.h"
#include "kx1/ReceiverThread.h"
#include "kx1/SerialScannerThread.h"

#include <docshelf/PlainFile.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QFile>
#include <QFontDatabase>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QTextStream>

// Sends text commands to the device through receiver and sorts the replies by their first element.
// A version reply fills the version table and refreshes the menu, then either continues a running
// firmware update or shows the versions. Display and clear-screen replies are passed on as
// signals, after which the simulator window may open. Replies that match no branch, including a
// display reply without content, are only logged. The message boxes run their own event loop, so
// another queued reply can arrive while one is open.
void KX1Manager::KX1Response(const QStringList &response)
{
    if (response.isEmpty())
        return;
    const QString &first = response.first();
    if (first == QLatin1String("version\n")) {
        // The count includes the heading, so a KX1 needs four elements after it and a KX0 three;
        // other types have no minimum. A KX1 reply of four elements in total is dropped before the
        // table or the menu changes.
        const int needed = sensorType == TD::KX1 ? 5 : sensorType == TD::KX0 ? 4 : 0;
        if (response.size() < needed) {
            qDebug() << "Received an invalid response string - possibly from a KX Nova";
            return;
        }
        QJsonObject mapping;
        QFile mappingFile(QStringLiteral(":kx1_version_mappings.json"));
        // If the resource cannot be opened, the mapping stays empty, but the versions can still be
        // shown because the pairs do not depend on it.
        if (mappingFile.open(QIODevice::ReadOnly))
            mapping = QJsonDocument::fromJson(mappingFile.readAll()).object();
        else
            qWarning() << "Version name mapping is missing";

        auto &table = versionsFor(sensorType == TD::KX1 ? TD::KX1 : TD::KX0);
        QList<std::pair<QString, QString>> pairs;
        int widest = 0;
        for (int i = 1; i < response.size(); ++i) {
            const QString &element = response.at(i);
            // The key keeps its colon, so the mapping's names must have it too. For example,
            // "Comms: v2.1.0" gives the key "Comms:", the text "v2.1.0" and the parts
            // {"2","1","0"}. Without ": " the key is empty.
            const QString key = element.left(element.indexOf(QLatin1String(": ")) + 1);
            const int blank = element.lastIndexOf(QLatin1Char(' '));
            const QString versionText = blank >= 0 ? element.mid(blank + 1) : element;
            // The first character is dropped whatever it is, so the number has to follow a
            // one-character prefix. refreshMenuForVersions reads the first part as the major
            // version.
            const QStringList parts = versionText.mid(1).split(QLatin1Char('.'));
            table[mapping.value(key).toString()] = parts;
            pairs.append({key, versionText});
            widest = qMax(widest, int(key.size() + versionText.size()));
        }
        // Done before the branch below, so the menu follows the new versions during a firmware
        // update as well.
        refreshMenuForVersions();
        if (m_firmwareUpdating) {
            runUpdateCheck();
            return;
        }
        showVersions(pairs, widest);
    } else if (first == QLatin1String("calibrate emptyLux\n")) {
        // Emitted before the box, which blocks until it is closed, and also when the box is
        // suppressed.
        emit LuxCalibrationComplete();
        if (!suppressCalibrationDialog) {
            QMessageBox box(QMessageBox::Information, tr("LED Calibration"), tr("Calibration Complete"),
                            QMessageBox::Ok, parentWidget());
            box.exec();
        }
    } else if (first.contains(QLatin1String("Factor"))) {
        qDebug().noquote() << response.join(QLatin1Char(' '));
    } else if (first.contains(QLatin1String("Failed to store new value:"))
               || first.contains(QLatin1String("New value stored"))) {
        qDebug().noquote() << response.join(QLatin1Char('\n'));
    } else if (first == QLatin1String("display") && response.size() >= 2) {
        mirrorMessage(response);
    } else if (first == QLatin1String("clearScreen")) {
        qDebug() << response;
        emit KX1ClearScreen();
        simulatorStep();
    } else {
        qDebug().noquote() << "Unhandled Response: " + response.join(QLatin1Char('\n'));
    }
}

// Builds the text once, so the Copy button puts exactly what the box shows on the clipboard.
void KX1Manager::showVersions(const QList<std::pair<QString, QString>> &pairs, int widest)
{
    const int width = widest + 10;
    QStringList lines;
    for (const auto &[key, version] : pairs)
        lines.append(QStringLiteral("%1%2").arg(key).arg(version, int(width - (key.size() + version.size()))));
    const QString text = sensorName() + QStringLiteral(" SN: ") + scanner->GetSerialNumber() + QStringLiteral("\n\n")
        + lines.join(QLatin1Char('\n'));

    QMessageBox box(QMessageBox::Information, sensorName() + QStringLiteral(" Versions"), text, QMessageBox::Ok,
                    parentWidget());
    // The versions are the device's own text: never read as markup.
    box.setTextFormat(Qt::PlainText);
    // The lines are padded with spaces, which take up a predictable width only in a fixed-width
    // font.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSize(12);
    box.setFont(fixed);
    QPushButton *copy = box.addButton(tr("Copy"), QMessageBox::ActionRole);
    // Copying keeps the box open: the button's own click no longer closes it.
    copy->disconnect(SIGNAL(clicked(bool)));
    // Must come after the disconnect above, which removes every receiver of the clicked signal and
    // would take this one with it.
    connect(copy, &QPushButton::clicked, &box, [text] { QGuiApplication::clipboard()->setText(text); });
    box.exec();
}

// Brings the longer display replies to four elements: the heading, one text and the last two
// values untouched. Six elements {"display","a","b","c","x","y"} become {"display","a, b,
// c","x","y"}; five join their two texts with a line break. Other sizes pass unchanged.
void KX1Manager::mirrorMessage(const QStringList &response)
{
    // Clearing comes before the signal below; done afterwards, it could wipe the message just
    // drawn.
    if (sensorType == TD::KX0 && simulatorDialog)
        simulatorDialog->clearScreen();
    QStringList message;
    if (response.size() == 6) {
        message = {QStringLiteral("display"),
                   response.at(1).trimmed() + QStringLiteral(", ") + response.at(2).trimmed() + QStringLiteral(", ")
                       + response.at(3).trimmed(),
                   response.at(4), response.at(5)};
    } else if (response.size() == 5) {
        message = {QStringLiteral("display"), response.at(1).trimmed() + QLatin1Char('\n') + response.at(2).trimmed(),
                   response.at(3), response.at(4)};
    } else {
        message = response;
    }
    qDebug() << message;
    emit KX1DisplayUpdate(message);
    simulatorStep();
}

// Runs after the signals have been emitted, and opens the window only if the dialog and the menu
// exist and auto launch is checked. It never hides the window.
void KX1Manager::simulatorStep()
{
    if (simulatorDialog && autoLaunchSimAction && autoLaunchSimAction->isChecked())
        simulatorDialog->show();
}

void KX1Manager::KX1CalibrateLuxLED()
{
    QMessageBox box(QMessageBox::Warning, tr("TD LED Calibration"),
                    tr("Please remove any filament in your %1 Before continuing.").arg(sensorName()), QMessageBox::Ok,
                    parentWidget());
    // Ok is also the escape button, so Esc or closing the window counts as Ok and the request is
    // sent.
    box.setEscapeButton(QMessageBox::Ok);
    if (box.exec() == QMessageBox::Ok)
        receiver->sendRequest(QStringLiteral("calibrate emptyLux\n"));
}

void KX1Manager::KX1CalibrateRgbLED()
{
    QMessageBox box(QMessageBox::Warning, tr("RGB LED Calibration"),
                    tr("You need a Black Filament and a White Filament (TD less than 7) to start Calibration.\nThe "
                       "next instructions are on your KX1"),
                    QMessageBox::Ok, parentWidget());
    box.setEscapeButton(QMessageBox::Ok);
    if (box.exec() == QMessageBox::Ok)
        receiver->sendRequest(QStringLiteral("rgb cal\nrgb\n"));
}

void KX1Manager::KX1CalibrateRgbFull()
{
    QMessageBox box(QMessageBox::Warning, tr("Full RGB Calibration"),
                    tr("Make sure no filament is in the %1.  When completed and restarted, run Calibrate RGB Color.")
                        .arg(sensorName()),
                    QMessageBox::Ok, parentWidget());
    box.setEscapeButton(QMessageBox::Ok);
    if (box.exec() == QMessageBox::Ok)
        receiver->sendRequest(QStringLiteral("rgb cal\nmatrix\n"));
}

void KX1Manager::KX1AdjustLEDBrightness(float percent)
{
    // Three significant digits are sent, so 12.345 goes out as 12.3. Values from 1000 up would
    // switch to exponent form, such as 1e+03.
    const QString command = QStringLiteral("adjust color brighness\n") + QString::number(percent, 'g', 3)
        + QStringLiteral("\n");
    qDebug().noquote() << "Sending KX1 LED Adjustment " + command;
    receiver->sendRequest(command);
}

// Needs all three factors: one missing key means nothing is sent, and other keys are ignored. An
// empty map returns silently.
void KX1Manager::KX1FineTuneRGB(const std::map<QString, int> &factors)
{
    if (factors.empty())
        return;
    QString data;
    // The values go out without names, so their order carries the meaning. Iterating the map would
    // give blue, green, red; this list fixes red 10, green 20, blue 30 as "10\n20\n30\n".
    for (const char *key : {"red_factor", "green_factor", "blue_factor"}) {
        const auto found = factors.find(QString::fromLatin1(key));
        if (found == factors.end()) {
            qWarning() << "Colour fine-tuning without" << key << "- nothing sent";
            return;
        }
        data += QString::number(found->second) + QLatin1Char('\n');
    }
    qDebug().noquote() << "Sending: " + QStringLiteral("rgb adj\\n and ") + data;
    receiver->sendData(QStringLiteral("rgb adj\n"), data);
}

void KX1Manager::enableScreenMirror()
{
    if (receiver)
        receiver->sendData(QStringLiteral("change settings\n"), QStringLiteral("screen_mirror = True\ndone\n"));
}

// The first line that begins with the setting's name decides, ignoring leading blanks and the case
// of True. A file that cannot be opened, or one without such a line, counts as off.
bool KX1Manager::isScreenMirrorEnabled(const QString &path)
{
    QFile file;
    if (!PlainFile::open(file, path, QIODevice::ReadOnly | QIODevice::Text).ok())
        return false;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.trimmed().startsWith(QLatin1String("screen_mirror")))
            return line.contains(QLatin1String("True"), Qt::CaseInsensitive);
    }
    return false;
}

// Uses receiver without a check, so it must exist by then.
void KX1Manager::requestGlow() const
{
    receiver->sendRequest(QStringLiteral("glow\n"));
}

// The text is passed on as given, with no line end added, so the caller supplies it. Without a
// receiver the request is silently dropped.
void KX1Manager::sendSerialRequest(const QString &request)
{
    if (receiver)
        receiver->sendRequest(request);
}
