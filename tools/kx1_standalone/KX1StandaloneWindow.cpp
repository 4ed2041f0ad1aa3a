/*
 * Builds the main window of a desktop tool for a USB-style serial device and connects the device
 * manager's signals to its labels, buttons and error log. The constructor first creates the
 * widgets, then the manager, whose menu is copied into a panel of buttons. From then on the code
 * is driven by signals: connect and disconnect switch the page and the poll timer, and each
 * request line may update the glow or scan display. A scan sets scannedColor, a colour picked by
 * the user sets adjustedColor, and a new scan or a disconnect clears the adjustment again. Error
 * polls are compared with the previous one so that only new lines are added.
 */
#include "KX1StandaloneWindow.h"

#include <kx1/KX1Manager.h>
#include <kx1/KX1SimulatorWidget.h>

#include <QAction>
#include <QCheckBox>
#include <QColorDialog>
#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace {
// Look of the adjusted swatch while there is no adjustment for the current scan; a new scan puts
// it back.
const QString IdleSwatchStyle = QStringLiteral("background-color: black; border: 1px solid #555;");
const QList<quint16> DeviceVendorIds{0x303A, 0xE4B2, 0xE4B2};
const QList<quint16> DeviceProductIds{0x1001, 0x0045, 0x0044};
// The repeating timer first fires a full interval after its start, so onDeviceConnected asks once
// after the shorter delay: polls come about 2 s, 60 s and 120 s after connecting.
constexpr int ErrorLogPollMs = 60000;
constexpr int FirstErrorLogDelayMs = 2000;
// The error log shows what each poll brings that is new, at most this many
// lines a poll (the newest), each cut to a readable length, and keeps at most
// so many paragraphs in all.
constexpr qsizetype MaxErrorLinesPerPoll = 500;
// Counted in QString characters; a longer line keeps its first 1000 and gets an ellipsis.
constexpr qsizetype MaxShownErrorChars = 1000;
constexpr int MaxKeptErrorLogParagraphs = 2000;

// Local time on the 24-hour clock, such as 14:05:09, used to stamp error log entries.
QString clockNow()
{
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));
}
} // namespace

KX1StandaloneWindow::KX1StandaloneWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(tr("KX1 Standalone"));
    setWindowIcon(QIcon(QStringLiteral(":/kx1/Vexlin.png")));
    resize(800, 500);

    // Must run before wireDevice, which connects to the simulator and fills devicePanelLayout;
    // both are created here.
    buildUi();
    QMenu *menu = menuBar()->addMenu(tr("Scanning..."));
    wireDevice(menu);

    deviceLabel = new QLabel(this);
    deviceLabel->setObjectName(QStringLiteral("deviceLabel"));
    deviceLabel->setTextFormat(Qt::PlainText);
    statusBar()->addPermanentWidget(deviceLabel, 0);
}

// Creates the widgets and connects the two action buttons. Nothing here uses the manager, which is
// still null; the buttons stay disabled until a device connects or a colour is picked, so their
// slots find it set.
void KX1StandaloneWindow::buildUi()
{
    central = new QWidget(this);
    setCentralWidget(central);
    auto *outer = new QHBoxLayout(central);
    auto *column = new QVBoxLayout;
    outer->addLayout(column, 2);

    auto *topRow = new QHBoxLayout;
    simulator = new KX1SimulatorWidget(Screen128x32, central);
    topRow->addWidget(simulator, 0);

    // Page 0 is the placeholder and page 1 the device panel. The connect and disconnect handlers
    // select them by these numbers, so the order of the addWidget calls matters.
    pages = new QStackedWidget(central);
    placeholderLabel = new QLabel(tr("Connect a KX1 or KX0 to get started."), pages);
    // onDeviceNotAnswering puts the reported sensor and port names into this label, so it must not
    // interpret them as markup.
    placeholderLabel->setTextFormat(Qt::PlainText);
    placeholderLabel->setWordWrap(true);
    placeholderLabel->setAlignment(Qt::AlignCenter);
    placeholderLabel->setStyleSheet(QStringLiteral("font-size: 14pt; color: #888;"));
    pages->addWidget(placeholderLabel);
    devicePage = new QWidget(pages);
    devicePanelLayout = new QVBoxLayout(devicePage);
    devicePanelLayout->setSpacing(4);
    devicePanelLayout->setContentsMargins(4, 4, 4, 4);
    pages->addWidget(devicePage);
    pages->setCurrentIndex(0);
    topRow->addWidget(pages, 1);
    column->addLayout(topRow, 1);

    scanLabel = new QLabel(tr("No scan yet"), central);
    scanLabel->setTextFormat(Qt::PlainText);
    column->addWidget(scanLabel);

    auto *glowRow = new QHBoxLayout;
    glowButton = new QPushButton(tr("Glow Test"), central);
    glowButton->setEnabled(false);
    glowLabel = new QLabel(central);
    glowLabel->setTextFormat(Qt::PlainText);
    glowRow->addWidget(glowButton, 0);
    glowRow->addWidget(glowLabel, 1);
    column->addLayout(glowRow, 0);

    auto *errorTitle = new QLabel(tr("Error Log"), central);
    errorTitle->setStyleSheet(QStringLiteral("font-weight: bold;"));
    column->addWidget(errorTitle);

    errorLog = new QTextEdit(central);
    errorLog->setReadOnly(true);
    errorLog->setAcceptRichText(false);
    errorLog->setPlaceholderText(tr("No errors reported."));
    errorLog->setMaximumHeight(120);
    // Once the limit is reached, the document drops its oldest paragraphs as new ones are added. A
    // maximum block count also turns off the document's undo history.
    errorLog->document()->setMaximumBlockCount(MaxKeptErrorLogParagraphs);
    column->addWidget(errorLog);

    adjustButton = new QPushButton(tr("Adjust KX1"), simulator);
    adjustButton->setEnabled(false);
    adjustButton->setToolTip(tr("Send the adjusted color correction to the KX1"));
    // After the two swatches, before the row's closing stretch.
    simulator->swatchRow()->insertWidget(2, adjustButton);

    connect(adjustButton, &QPushButton::clicked, this, &KX1StandaloneWindow::sendColorCorrection);
    connect(glowButton, &QPushButton::clicked, this, &KX1StandaloneWindow::runGlowTest);
}

// Creates the manager as a child of the window, gives it its folders, starts the scan and connects
// its signals. The menu has to be filled by initializeMenu before buildDevicePanel reads it.
void KX1StandaloneWindow::wireDevice(QMenu *menu)
{
    manager = new KX1Manager(menu, this, QStringLiteral("P"));
    // The window shows error logs and access warnings itself.
    manager->setSuppressErrorDialog(true);
    manager->setSuppressCalibrationDialog(true);

    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (!cache.isEmpty())
        manager->setCachePath(QDir(cache));
    if (!config.isEmpty())
        manager->setConfigPath(QDir(config));
    // Without a data location there is no log folder: "/logs" alone would be
    // a folder at the root of the file system.
    if (!data.isEmpty()) {
        const QString logFolder = data + QStringLiteral("/logs");
        if (!QDir(logFolder).exists())
            QDir().mkpath(logFolder);
        manager->setLogPath(QDir(logFolder));
    }

    manager->initializeMenu();
    manager->startScanning(DeviceVendorIds, DeviceProductIds);
    // The panel is a one-time copy of the menu's entries: an action added to the menu later gets
    // no button here.
    buildDevicePanel(this, menu, devicePanelLayout);

    // Explicitly queued, so screen messages are handled from the event loop, even when they are
    // emitted on the GUI thread.
    connect(manager, &KX1Manager::KX1DisplayUpdate, simulator, &KX1SimulatorWidget::receiveMessage,
            Qt::QueuedConnection);
    connect(manager, &KX1Manager::KX1ClearScreen, simulator, &KX1SimulatorWidget::clearScreen, Qt::QueuedConnection);
    connect(manager, &KX1Manager::DeviceConnected, this, &KX1StandaloneWindow::onDeviceConnected);
    connect(manager, &KX1Manager::DeviceDisconnected, this, &KX1StandaloneWindow::onDeviceDisconnected);
    connect(manager, &KX1Manager::DeviceNotAnswering, this, &KX1StandaloneWindow::onDeviceNotAnswering);
    connect(manager, &KX1Manager::StatusMsg, this, &KX1StandaloneWindow::showStatus);
    connect(manager, &KX1Manager::DevicePermissionWarning, this, &KX1StandaloneWindow::onPermissionWarning);
    connect(manager, &KX1Manager::ErrorLogReceived, this, &KX1StandaloneWindow::onErrorLogReceived);
    connect(manager, &KX1Manager::EmptyLuxReceived, this, &KX1StandaloneWindow::onEmptyLuxReceived);
    // The handle is kept so that onFirstSettingsFile can cut exactly this connection.
    firstSettingsConnection =
        connect(manager, &KX1Manager::SettingsFileReceived, this, &KX1StandaloneWindow::onFirstSettingsFile);
    connect(manager, &KX1Manager::KX1RequestReceived, this, &KX1StandaloneWindow::onRequestReceived);

    simulator->colorSwatch()->setCursor(Qt::PointingHandCursor);
    // The swatch has no click signal connected here; eventFilter catches the mouse press instead.
    simulator->colorSwatch()->installEventFilter(this);

    // Only set up here: onDeviceConnected starts the timer and onDeviceDisconnected stops it, so
    // it does not poll without a connected device.
    errorLogTimer = new QTimer(this);
    errorLogTimer->setInterval(ErrorLogPollMs);
    connect(errorLogTimer, &QTimer::timeout, manager, &KX1Manager::KX1GetErrorLog);
}

// Walks the menu in order and calls itself for submenus. The widgets start with `owner` as parent
// and move to the layout's widget when they are added. A submenu's entries go into a vertical
// layout, so a separator there gives 8 pixels of space, whereas in a horizontal layout it starts a
// new column.
void KX1StandaloneWindow::buildDevicePanel(QWidget *owner, QMenu *menu, QBoxLayout *layout)
{
    const bool horizontal = layout->direction() == QBoxLayout::LeftToRight
        || layout->direction() == QBoxLayout::RightToLeft;
    QBoxLayout *current = layout;
    if (horizontal) {
        current = new QVBoxLayout;
        layout->addLayout(current);
    }

    for (QAction *action : menu->actions()) {
        const QString text = action->text();
        if (text.contains(QLatin1String("Auto Launch KX1 Sim")) || text.contains(QLatin1String("Launch KX1 Sim"))) {
            // The window shows the simulator itself.
            if (action->isCheckable())
                action->setChecked(false);
            // Leaves the entry out of the panel; it stays in the menu itself.
            continue;
        }
        if (action->isSeparator()) {
            if (horizontal) {
                current = new QVBoxLayout;
                layout->addLayout(current);
            } else {
                current->addSpacing(8);
            }
            continue;
        }
        if (QMenu *submenu = action->menu()) {
            auto *title = new QLabel(submenu->title(), owner);
            title->setTextFormat(Qt::PlainText);
            current->addWidget(title);
            auto *nested = new QVBoxLayout;
            current->addLayout(nested);
            buildDevicePanel(owner, submenu, nested);
            continue;
        }
        if (action->isCheckable()) {
            auto *box = new QCheckBox(text, owner);
            box->setToolTip(action->toolTip());
            box->setChecked(action->isChecked());
            // Connected both ways so the menu entry and the box stay alike whichever one the user
            // changes. This does not loop, because setChecked emits toggled only when the state
            // really changes.
            connect(box, &QCheckBox::toggled, action, &QAction::setChecked);
            connect(action, &QAction::toggled, box, &QCheckBox::setChecked);
            current->addWidget(box);
            continue;
        }
        auto *button = new QToolButton(owner);
        // The button takes its text, icon, tool tip and enabled state from the action and follows
        // later changes; a click triggers the action.
        button->setDefaultAction(action);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        current->addWidget(button);
    }
    current->addStretch();
}

void KX1StandaloneWindow::onDeviceConnected(const QString &portName, const QString &sensorName,
                                            const QString &serialNumber)
{
    pages->setCurrentIndex(1);
    // Undoes the text onDeviceNotAnswering may have left, so that the next disconnect shows the
    // usual hint.
    placeholderLabel->setText(tr("Connect a KX1 or KX0 to get started."));
    QString description = portName;
    if (!sensorName.isEmpty())
        description += QStringLiteral(" | ") + sensorName;
    if (!serialNumber.isEmpty())
        description += QStringLiteral(" (SN: ") + serialNumber + QLatin1Char(')');
    // Replaces the whole text, which also removes an EmptyLux value added for an earlier
    // connection. Example: "COM3 | KX1 (SN: 42)"; an empty sensor name or serial number is left
    // out.
    deviceLabel->setText(description);
    glowButton->setEnabled(true);
    errorLogTimer->start();
    // With the window as context object, the call is dropped if the window is destroyed before the
    // delay ends.
    QTimer::singleShot(FirstErrorLogDelayMs, this, [this] { manager->KX1GetErrorLog(); });
}

void KX1StandaloneWindow::onDeviceDisconnected()
{
    // The last scan and the error log stay visible.
    pages->setCurrentIndex(0);
    deviceLabel->clear();
    glowButton->setEnabled(false);
    glowLabel->clear();
    adjustButton->setEnabled(false);
    // An invalid colour means "no adjustment"; sendColorCorrection then returns without sending.
    // scannedColor is kept, in line with the scan that stays on display.
    adjustedColor = QColor();
    errorLogTimer->stop();
}

void KX1StandaloneWindow::onDeviceNotAnswering(const QString &portName, const QString &sensorName)
{
    // Stays in place while the scan keeps trying the port quietly.
    pages->setCurrentIndex(0);
    // Both names are filled in by one arg call, so a marker such as %2 inside a sensor name is not
    // replaced in turn.
    placeholderLabel->setText(tr("The %1 on %2 does not answer.\nCheck that it is switched on and running, or unplug "
                                 "it and plug it in again.")
                                  .arg(sensorName, portName));
    appendToErrorLog(tr("[%1] The %2 on %3 does not answer.").arg(clockNow(), sensorName, portName));
}

// Sorts one comma-separated line by its first field: screen lines are skipped, glow lines update
// the glow label, and other lines count as a scan only if their sixth field is a valid colour.
// Lines that fit none of these are ignored without a message.
void KX1StandaloneWindow::onRequestReceived(const QString &line)
{
    const QStringList fields = line.trimmed().split(QLatin1Char(','));
    // split returns at least one field, even for an empty line, so first() has something to refer
    // to.
    const QString &first = fields.first();
    if (first == QLatin1String("display"))
        return;
    if (first.trimmed().startsWith(QLatin1String("clearScreen")))
        return;
    if (first == QLatin1String("glow value")) {
        bool numeric = false;
        // A missing field leaves `numeric` false, so it ends like a non-numeric or zero value: "No
        // glow detected". The line "glow value,1.5" shows "Glow: 1.50".
        const double glow = fields.size() > 1 ? fields.at(1).toDouble(&numeric) : 0.0;
        if (numeric && glow != 0.0)
            glowLabel->setText(tr("Glow: %1").arg(QString::number(glow, 'f', 2)));
        else
            glowLabel->setText(tr("No glow detected"));
        return;
    }

    // A scan: the sixth field is the colour as six hex digits. Other colour
    // forms (three, eight or twelve digits) are not what the device sends.
    if (fields.size() < 6)
        return;
    static const QRegularExpression sixHexDigits(QStringLiteral("^[0-9A-Fa-f]{6}$"));
    const QString hex = fields.at(5).trimmed();
    if (!sixHexDigits.match(hex).hasMatch())
        return;
    // The '#' is added because fromString expects it before hex digits. A sixth field of 1A2B3C
    // becomes #1A2B3C and is shown as R:26 G:43 B:60.
    const QColor color = QColor::fromString(QLatin1Char('#') + hex);
    if (!color.isValid())
        return;

    scannedColor = color;
    // An adjustment belongs to one scan. Without this reset, the colour picked for the previous
    // filament could be sent for the new one.
    adjustedColor = QColor();
    adjustButton->setEnabled(false);
    simulator->colorSwatch()->setStyleSheet(
        QStringLiteral("background-color: %1; border: 2px solid white;").arg(color.name()));
    simulator->adjustedSwatch()->setStyleSheet(IdleSwatchStyle);
    scanLabel->setText(tr("%1  (R:%2 G:%3 B:%4)")
                           .arg(color.name().toUpper())
                           .arg(color.red())
                           .arg(color.green())
                           .arg(color.blue()));
    showStatus(tr("Filament scanned: %1").arg(color.name()), 5000);
}

// Takes the press only after a first scan, as scannedColor is invalid until then. Returning true
// keeps the press from the swatch; other events go on to the base class.
bool KX1StandaloneWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (simulator && watched == simulator->colorSwatch() && event->type() == QEvent::MouseButtonPress
        && scannedColor.isValid()) {
        adjustScannedColor();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void KX1StandaloneWindow::adjustScannedColor()
{
    const QColor picked = QColorDialog::getColor(scannedColor, this, tr("Adjust Scanned Color"));
    // Cancelling the dialog gives an invalid colour. In that case, or when the scanned colour
    // itself is picked, an earlier adjustment stays as it was.
    if (!picked.isValid() || picked == scannedColor)
        return;
    adjustedColor = picked;
    adjustButton->setEnabled(true);
    simulator->adjustedSwatch()->setStyleSheet(
        QStringLiteral("background-color: %1; border: 2px solid #0f0;").arg(picked.name()));
    scanLabel->setText(tr("Original: %1 / Adjusted: %2").arg(scannedColor.name().toUpper(), picked.name().toUpper()));
}

// Sends the three components in one map; #FF8000 goes out as 255, 128 and 0. The adjustment is
// kept afterwards, so the button can send it again until the next scan or disconnect.
void KX1StandaloneWindow::sendColorCorrection()
{
    if (!adjustedColor.isValid())
        return;
    // The device takes the adjusted colour itself, each component 0..255.
    const std::map<QString, int> factors{{QStringLiteral("red_factor"), adjustedColor.red()},
                                         {QStringLiteral("green_factor"), adjustedColor.green()},
                                         {QStringLiteral("blue_factor"), adjustedColor.blue()}};
    manager->KX1FineTuneRGB(factors);
    showStatus(tr("Color correction sent to KX1"), 5000);
}

// Only starts the reading. The result comes later as a "glow value" line in onRequestReceived;
// until then the label keeps "Reading...", unless a disconnect clears it.
void KX1StandaloneWindow::runGlowTest()
{
    glowLabel->setText(tr("Reading..."));
    manager->requestGlow();
}

void KX1StandaloneWindow::showStatus(const QString &text, unsigned int duration)
{
    // The duration is in milliseconds; 0 would keep the message until another replaces or clears
    // it.
    statusBar()->showMessage(text, int(duration));
}

void KX1StandaloneWindow::appendToErrorLog(const QString &text)
{
    // A cursor of its own on the document, so text the user has selected in the view is not
    // replaced by the insertion.
    QTextCursor cursor(errorLog->document());
    cursor.movePosition(QTextCursor::End);
    if (!errorLog->document()->isEmpty())
        cursor.insertBlock();
    // insertText turns each line feed into a new paragraph, so a text of several lines counts as
    // several towards the paragraph limit.
    cursor.insertText(text);
    errorLog->ensureCursorVisible();
}

void KX1StandaloneWindow::onPermissionWarning(const QString &title, const QString &message)
{
    // Logged before the box opens, because exec() does not return until the user closes it.
    appendToErrorLog(QStringLiteral("[%1] %2\n%3").arg(clockNow(), title, message));
    showStatus(title, 15000);
    QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Compares the poll with the stored one, shows only what was added and stores the new list.
void KX1StandaloneWindow::onErrorLogReceived(const QStringList &errors)
{
    if (errors.isEmpty()) {
        // Said once, below the earlier entries and access warnings, which
        // stay readable.
        if (!lastPollWasEmpty)
            appendToErrorLog(tr("No errors reported."));
        lastPollWasEmpty = true;
        // With nothing stored, the next poll that brings errors is shown from its first line.
        shownErrors.clear();
        return;
    }
    lastPollWasEmpty = false;

    // Each poll brings the device's whole log, which only grows: what the
    // last poll brought has been shown already. A log that does not begin
    // with it was started afresh and is all new.
    qsizetype firstNew = 0;
    // The size test must come first, since this form of std::equal reads as many entries from
    // `errors` as shownErrors has. After [a, b], a poll of [a, b, c] shows only c, while [x] or
    // [b, c] is shown whole.
    if (errors.size() >= shownErrors.size() && std::equal(shownErrors.cbegin(), shownErrors.cend(), errors.cbegin()))
        firstNew = shownErrors.size();
    // Stored in full, empty lines included, because the next comparison goes by position. It is
    // not cleared on disconnect, so a device that returns with the same log does not have it
    // listed again.
    shownErrors = errors;

    QStringList fresh;
    for (qsizetype i = firstNew; i < errors.size(); ++i) {
        if (!errors.at(i).isEmpty())
            fresh.append(errors.at(i));
    }
    // A poll with nothing new adds no heading either.
    if (fresh.isEmpty())
        return;
    QStringList paragraphs{tr("[%1] --- Error poll ---").arg(clockNow())};
    if (fresh.size() > MaxErrorLinesPerPoll) {
        // Worked out before the list is cut: with 620 new lines the note says 120, and the last
        // 500 follow.
        paragraphs.append(tr("(%1 earlier lines of this poll not shown)").arg(fresh.size() - MaxErrorLinesPerPoll));
        fresh = fresh.mid(fresh.size() - MaxErrorLinesPerPoll);
    }
    for (const QString &line : std::as_const(fresh))
        paragraphs.append(line.size() > MaxShownErrorChars ? line.left(MaxShownErrorChars) + QChar(0x2026) : line);
    appendToErrorLog(paragraphs.join(QLatin1Char('\n')));
}

void KX1StandaloneWindow::onEmptyLuxReceived(quint16 value)
{
    // Adds to the text onDeviceConnected wrote, so the value stands after the device's name until
    // the label is next set or cleared.
    deviceLabel->setText(deviceLabel->text() + tr(" | EmptyLux: %1").arg(value));
}

void KX1StandaloneWindow::onFirstSettingsFile(const QString &filepath)
{
    // Cut before anything else, so later settings files no longer reach this slot and the
    // mirroring check and the EmptyLux request run once per window.
    disconnect(firstSettingsConnection);
    if (!KX1Manager::isScreenMirrorEnabled(filepath)) {
        manager->enableScreenMirror();
        showStatus(tr("Screen mirroring enabled automatically"), 3000);
    }
    manager->requestEmptyLux();
}
