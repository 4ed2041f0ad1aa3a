/*
 * Turns text lines from a filament scanner into filament data shown in a FilamentUpdateDialog.
 * handleLine sorts the lines: glow readings go to handleGlow, display lines are dropped, and a
 * scan either updates an open dialog or opens one through openScanDialog. That call blocks in
 * exec, whose event loop lets further lines reach handleLine meanwhile. m_scanDialog and m_running
 * carry the state between the two, so they are set before exec and cleared after it.
 */
#include "services/ScanIntake.h"

#include "filaments/FilamentUpdateDialog.h"

#include <kx1/KX1Manager.h>

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QWidget>

namespace {

const QString GlowKey = QStringLiteral("glow value");
constexpr int GlowSecondaryType = 2;
constexpr int ScanFieldCount = 6;

QString quotedFields(const QStringList &fields)
{
    QStringList quoted;
    for (const QString &field : fields)
        quoted << QLatin1Char('"') + field + QLatin1Char('"');
    return QLatin1Char('<') + quoted.join(QStringLiteral(", ")) + QLatin1Char('>');
}

} // namespace

ScanIntake::ScanIntake(QWidget *host, FilamentSink addFilament, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_addFilament(std::move(addFilament))
{
}

QString ScanIntake::scanTitle(const QString &sensorName)
{
    return tr("%1 Scan Complete.  Set Brand/Name/Type").arg(sensorName);
}

// Searches the host's whole child tree, so it also finds dialogs opened elsewhere in the window.
// Without a host or a dialog it returns null.
FilamentUpdateDialog *ScanIntake::firstFilamentDialog() const
{
    if (!m_host)
        return nullptr;
    const auto dialogs = m_host->findChildren<FilamentUpdateDialog *>();
    return dialogs.isEmpty() ? nullptr : dialogs.first();
}

bool ScanIntake::deviceIsKX1() const
{
    // A host without a device link yet counts as the default model.
    return !m_device || m_device->getType() == TD::KX1;
}

QString ScanIntake::deviceName() const
{
    return m_device ? m_device->sensorName() : QStringLiteral("KX1");
}

void ScanIntake::handleLine(const QString &data)
{
    const QString line = data.trimmed();
    // Empty parts are kept so that fields stay at their positions: a line ending in a comma after
    // its fifth field still has six, the last one being an empty colour.
    const QStringList fields = line.split(QLatin1Char(','), Qt::KeepEmptyParts, Qt::CaseSensitive);
    const QString kind = fields.value(0);

    // Comes before the field count check, because a glow line needs only its key and a value.
    if (kind == GlowKey) {
        handleGlow(fields);
        return;
    }
    // Screen-mirror lines belong to the simulator window.
    if (kind == QLatin1String("display") || kind.trimmed().startsWith(QLatin1String("clearScreen")))
        return;
    if (fields.size() < ScanFieldCount) {
        qWarning().noquote() << "Received a message with a bad number of commas, aborting [" + line + "]"
                             << quotedFields(fields);
        return;
    }

    // An unreadable number counts as 0, and the scan still goes on with its colour.
    bool parsed = false;
    double td = fields.at(4).toDouble(&parsed);
    if (!parsed)
        td = 0.0;
    const bool colourMissing = fields.at(5).isEmpty();
    const QColor colour(QLatin1Char('#') + (colourMissing ? QStringLiteral("000000") : fields.at(5)));

    // With no scan dialog of its own, the line goes to a filament dialog already open under the
    // host, and adopted marks it as borrowed.
    bool adopted = false;
    if (!m_scanDialog) {
        if (FilamentUpdateDialog *existing = firstFilamentDialog()) {
            m_scanDialog = existing;
            adopted = true;
        }
    }

    if (!m_scanDialog) {
        // A KX1 sends an empty colour for a reading it could not make; the
        // other models mean black.
        if (colourMissing && deviceIsKX1())
            return;
        openScanDialog(colour, td);
        return;
    }

    FilamentUpdateDialog *dialog = m_scanDialog;
    if (m_running && dialog->isSaved()) {
        // The previous filament went into the library: this scan starts the
        // next one of the same brand and type.
        dialog->messageLabel()->setText(QStringLiteral("KX-1 Scan Complete.  Set Brand/Name/Type"));
        const FilamentDefPtr previous = dialog->filament();
        // A new object is filled so that the filament just saved keeps its values. Only type and
        // brand carry over; the name is cleared for the user to enter.
        auto next = std::make_shared<FilamentDef>();
        if (previous) {
            next->type = previous->type;
            next->brand = previous->brand;
        }
        next->setColor(colour);
        next->owned = true;
        next->transmissivity = td;
        next->name.clear();
        dialog->applyScanResult(next);
    } else {
        // The scan's own dialog takes any valid colour, while a borrowed one does so only if the
        // device's setting allows it. The transmission distance is set in both cases.
        const bool takesColour = !adopted || (m_device && m_device->updateExistingColor());
        if (colour.isValid() && takesColour)
            dialog->showScanCompleted(colour);
        dialog->setTransmissionDistance(td);
    }

    // A borrowed dialog is only used for this one line.
    if (adopted)
        m_scanDialog = nullptr;
}

// Applies a glow reading to the first open filament dialog. A missing, unreadable or zero value,
// or no dialog or filament to receive it, leaves everything unchanged.
void ScanIntake::handleGlow(const QStringList &fields)
{
    bool parsed = false;
    const float glow = fields.value(1).toFloat(&parsed);
    if (!parsed || glow == 0.0f)
        return;
    FilamentUpdateDialog *dialog = firstFilamentDialog();
    if (!dialog)
        return;
    const FilamentDefPtr filament = dialog->filament();
    if (!filament)
        return;
    // Changes the dialog's own filament in place, then hands the same object back as a scan
    // result.
    filament->secondaryType = GlowSecondaryType;
    filament->secondaryStrength = glow;
    dialog->applyScanResult(filament);
}

// Starts from an owned filament with blank brand and name, and returns only when the dialog has
// closed.
void ScanIntake::openScanDialog(const QColor &colour, double td)
{
    auto filament = std::make_shared<FilamentDef>();
    filament->setColor(colour);
    filament->owned = true;
    filament->transmissivity = td;
    filament->brand.clear();
    filament->name.clear();

    auto *dialog = new FilamentUpdateDialog(filament, scanTitle(deviceName()), colour, m_host, true);
    m_scanDialog = dialog;

    connect(dialog, &FilamentUpdateDialog::LaunchTDDialog, this, &ScanIntake::whatIsTdRequested);

    // Colour correction and glow reading are offered only for a connected KX1 from version 2.0.0
    // on; without a device the dialog opens without them.
    if (m_device && m_device->getType() == TD::KX1 && m_device->versionAtLeast(2, 0, 0)) {
        dialog->correctionEnabled = true;
        QHBoxLayout *row = dialog->correctionRow();
        // The row pointer is tested in the loop condition, so a dialog without that row is
        // skipped. Layout items that hold no widget, such as spacers, are passed over.
        for (int i = 0; row && i < row->count(); ++i) {
            if (QWidget *widget = row->itemAt(i)->widget())
                widget->show();
        }
        connect(dialog, &FilamentUpdateDialog::UpdateRgbFactors, m_device.data(), &KX1Manager::KX1FineTuneRGB);
        // The lambda holds a guarded pointer because the device may be gone by the time the glow
        // reading is requested.
        const QPointer<KX1Manager> device = m_device;
        connect(dialog, &FilamentUpdateDialog::ReadGlow, this, [device] {
            if (device)
                device->requestGlow();
        });
    }

    // Every filament saved in the dialog goes into the library at once; the
    // dialog stays open for the next scan.
    connect(dialog, &FilamentUpdateDialog::SaveFilament, this, [this](FilamentDefPtr saved) {
        if (m_addFilament)
            m_addFilament(saved);
    });

    dialog->setFocus(Qt::PopupFocusReason);
    m_running = true;
    // Both guards are taken before exec, since members can no longer be read to find out whether
    // this object still exists.
    const QPointer<ScanIntake> self(this);
    const QPointer<FilamentUpdateDialog> guard(dialog);
    const int result = dialog->exec();
    // The host (and this object with it) may have gone while the dialog ran.
    if (!self)
        return;
    // Accepting adds the filament the dialog holds at that moment; any other result adds nothing
    // here.
    if (guard && result == QDialog::Accepted && m_addFilament)
        m_addFilament(dialog->filament());
    m_running = false;
    // The guard is null if the dialog was already destroyed, and deleting null does nothing.
    delete guard.data();
    m_scanDialog = nullptr;
}
