/*
 * Builds a modal dialog around one editable filament row, in an update form and an add form that
 * share the row, scan and button builders. The confirming buttons first move the focus off the
 * editors, then close the dialog or, for Add, emit the filament and prepare the row for the next
 * one. Scan results enter through applyScanResult() or showScanCompleted(). Colour edits in the
 * add form collect in m_factors until the correction button emits them or a scan discards them.
 * The message label's text is state too, as it decides the follow-up message.
 */
#include "filaments/FilamentUpdateDialog.h"

#include "filaments/FilamentRow.h"

#include <panelry/RelaxedDoubleSpinBox.h>

#include <QColorDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

// followUpMessage() searches the message label for this text, so translations of the device
// messages have to keep it.
const QString kDeviceMarker = QStringLiteral("KX-1");

// A null source yields a default-built filament, and an invalid colour leaves the duplicate with
// the colour it had.
FilamentDefPtr copyWithColour(const FilamentDefPtr& source, const QColor& colour)
{
    FilamentDefPtr copy = source ? source->duplicate() : std::make_shared<FilamentDef>();
    if (colour.isValid())
        copy->setColor(colour);
    return copy;
}

QPixmap emptySquare()
{
    QPixmap pixmap(25, 25);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

} // namespace

QPixmap FilamentUpdateDialog::correctionSquare(const QColor& colour)
{
    QPixmap pixmap = emptySquare();
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(colour);
    // The strongest channel picks the outline: (200, 30, 30) gives 200, above 128, so the dark pen
    // is used; (128, 128, 128) is not above it and gets the light one.
    const int largest = std::max({colour.red(), colour.green(), colour.blue()});
    painter.setPen(QColor(largest > 128 ? QStringLiteral("#111111") : QStringLiteral("#e5e5e5")));
    painter.drawRoundedRect(QRectF(0, 1, 22, 22), 5.0, 5.0);
    return pixmap;
}

// Update form: the row works on a duplicate of the existing filament in the new colour. No
// correction row is built, so m_setFactors and both squares stay null, which colorChanged() and
// clearSquares() check for.
FilamentUpdateDialog::FilamentUpdateDialog(FilamentDefPtr existing, const QColor& newColour)
    : QDialog(nullptr)
{
    setWindowTitle(tr("Update Filament"));
    setModal(true);
    auto* main = new QVBoxLayout(this);
    m_message = new QLabel(tr("Your new color is significantly different, do you want to replace the old "
                              "color or make a new filament?"),
                           this);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    main->addWidget(m_message);
    buildRow(copyWithColour(existing, newColour));
    main->addWidget(m_row);
    buildScanRow(main);

    // Brightness steps for the device's light; no form shows them yet.
    const std::vector<std::pair<QString, float>> steps{
        {tr("<<"), 0.9f}, {tr("<"), 0.95f}, {tr("Reset"), -1.0f}, {tr(">"), 1.05f}, {tr(">>"), 1.1f}};
    for (const auto& [text, factor] : steps) {
        auto* button = new QPushButton(text, this);
        button->hide();
        const float value = factor;
        connect(button, &QPushButton::clicked, this, [this, value] { emit LEDCalibration(value); });
        m_ledButtons.push_back(button);
    }

    main->addLayout(buildButtons(tr("Replace"), tr("Make New")));
    connect(m_first, &QPushButton::clicked, this, [this] {
        focusDialog();
        accept();
    });
    connect(m_second, &QPushButton::clicked, this, [this] {
        focusDialog();
        changed();
    });
}

// Add form: with useCopy the row edits a recoloured duplicate; without it the row gets the
// caller's own object and the colour argument is ignored. A null filament starts a default-built
// one either way.
FilamentUpdateDialog::FilamentUpdateDialog(FilamentDefPtr filament, const QString& message, const QColor& colour,
                                           QWidget* parent, bool useCopy)
    : QDialog(parent)
{
    setWindowTitle(tr("Add Filament"));
    setModal(true);
    auto* main = new QVBoxLayout(this);
    m_message = new QLabel(message, this);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    main->addWidget(m_message);

    FilamentDefPtr shown;
    if (useCopy)
        shown = copyWithColour(filament, colour);
    else
        shown = filament ? filament : std::make_shared<FilamentDef>();
    buildRow(shown);
    main->addWidget(m_row);
    buildScanRow(main);

    m_correctionRow = new QHBoxLayout;
    auto* originalLabel = new QLabel(tr("Original Color:"), this);
    m_originalSquare = new QLabel(this);
    m_originalSquare->setObjectName(QStringLiteral("original_color"));
    m_originalSquare->setMaximumSize(30, 30);
    m_newSquare = new QLabel(this);
    m_newSquare->setObjectName(QStringLiteral("new_color"));
    m_newSquare->setMaximumSize(30, 30);
    auto* adjustedLabel = new QLabel(tr(": Adjusted Color"), this);
    m_setFactors = new QPushButton(tr("Apply Correction to KX-1"), this);
    m_setFactors->setObjectName(QStringLiteral("SetFactorsButton"));
    m_setFactors->setEnabled(false);
    m_glowButton = new QPushButton(tr("Glow Test"), this);
    m_glowButton->setObjectName(QStringLiteral("GlowButton"));
    for (QWidget* widget : std::initializer_list<QWidget*>{originalLabel, m_originalSquare, m_newSquare,
                                                           adjustedLabel, m_setFactors, m_glowButton}) {
        widget->hide();
        m_correctionRow->addWidget(widget);
    }
    main->addLayout(m_correctionRow);

    main->addLayout(buildButtons(tr("Add"), tr("Save and Close")));
    connect(m_first, &QPushButton::clicked, this, &FilamentUpdateDialog::save);
    connect(m_second, &QPushButton::clicked, this, [this] {
        focusDialog();
        m_row->commitPendingTags();
        accept();
    });

    connect(m_row, &FilamentRow::FilamentColorChanged, this, &FilamentUpdateDialog::colorChanged);
    connect(m_setFactors, &QPushButton::clicked, this, [this] {
        clearSquares();
        // Emitted before the map is cleared, or the receivers would get no factors.
        emit UpdateRgbFactors(m_factors);
        m_factors.clear();
    });
    connect(m_glowButton, &QPushButton::clicked, this, &FilamentUpdateDialog::ReadGlow);
}

void FilamentUpdateDialog::buildRow(FilamentDefPtr shown)
{
    m_row = new FilamentRow(true, this);
    m_row->setFilament(std::move(shown), true);
    connect(m_row, &FilamentRow::LaunchTDDialog, this, &FilamentUpdateDialog::LaunchTDDialog);
}

void FilamentUpdateDialog::buildScanRow(QLayout* main)
{
    auto* scanRow = new QHBoxLayout;
    scanRow->addSpacerItem(new QSpacerItem(20, 20, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
    m_scanStatus = new QLabel(tr("Color Scan In Progress"), this);
    m_scanStatus->hide();
    m_scanButton = new QPushButton(tr("Color Scan"), this);
    m_scanButton->setMaximumWidth(100);
    m_scanButton->hide();
    scanRow->addWidget(m_scanStatus);
    scanRow->addWidget(m_scanButton);
    // The cast is unchecked, so callers must pass a QVBoxLayout, as both constructors do.
    static_cast<QVBoxLayout*>(main)->addLayout(scanRow);
    connect(m_scanButton, &QPushButton::clicked, this, [this] {
        m_scanInProgress = true;
        // Set again on each click, since showScanCompleted() leaves the label saying that the last
        // scan has finished.
        m_scanStatus->setText(tr("Color Scan In Progress"));
        m_scanStatus->show();
        emit DetailedScan();
    });
}

QHBoxLayout* FilamentUpdateDialog::buildButtons(const QString& first, const QString& second)
{
    auto* buttons = new QHBoxLayout;
    m_first = new QPushButton(first, this);
    m_second = new QPushButton(second, this);
    m_third = new QPushButton(tr("Cancel"), this);
    buttons->addWidget(m_first);
    buttons->addWidget(m_second);
    buttons->addWidget(m_third);
    connect(m_third, &QPushButton::clicked, this, &QDialog::reject);
    return buttons;
}

void FilamentUpdateDialog::focusDialog()
{
    // Moving the focus away makes the row's editors commit what is being typed.
    if (QWidget* focused = focusWidget())
        focused->clearFocus();
    setFocus(Qt::OtherFocusReason);
}

FilamentDefPtr FilamentUpdateDialog::filament() const
{
    return m_row->filament();
}

void FilamentUpdateDialog::changed()
{
    // 2 lies outside QDialog's Rejected (0) and Accepted (1), so the code that ran the dialog can
    // tell Make New from Replace.
    done(2);
}

// Chooses by the text now shown, so it has to run before that text is replaced. A device message
// carries the marker on to the next choice; once the plain message is set, later choices stay
// plain as well.
QString FilamentUpdateDialog::followUpMessage(const QString& withDevice) const
{
    return m_message->text().contains(kDeviceMarker) ? withDevice : tr("Enter new Filament Information");
}

// Keeps the dialog open for a series of filaments: the current one is emitted, then the row moves
// to a duplicate, so later typing does not change the one handed out. Fields not reset below carry
// over to the next filament.
void FilamentUpdateDialog::save()
{
    focusDialog();
    const FilamentDefPtr current = m_row->filament();
    m_message->setText(followUpMessage(tr("Waiting for new KX-1 Scan")));
    emit SaveFilament(current);

    FilamentDefPtr next = current->duplicate();
    next->name.clear();
    next->secondaryColor = QColor(Qt::white);
    next->secondaryType = 0;
    next->secondaryStrength = 0.0f;
    // The colour fields above were written directly, so the caches have to be refreshed by hand.
    next->updateColorCaches();
    m_row->setFilament(next, false); // the next scan brings the TD
    m_saved = true;
}

void FilamentUpdateDialog::clearSquares()
{
    if (m_originalSquare) {
        m_originalSquare->setPixmap(emptySquare());
        m_newSquare->setPixmap(emptySquare());
    }
}

// Despite their names the factors are the updated colour's channel values, 0 to 255, not ratios: a
// change from (200, 100, 50) to (210, 100, 50) stores 210, 100 and 50. A further change overwrites
// them.
void FilamentUpdateDialog::colorChanged(const QColor& original, const QColor& updated)
{
    if (!correctionEnabled || original == updated || !m_setFactors)
        return;
    m_factors[QStringLiteral("red_factor")] = updated.red();
    m_factors[QStringLiteral("green_factor")] = updated.green();
    m_factors[QStringLiteral("blue_factor")] = updated.blue();
    m_setFactors->setEnabled(true);
    m_originalSquare->setPixmap(correctionSquare(original));
    m_newSquare->setPixmap(correctionSquare(updated));
}

void FilamentUpdateDialog::applyScanResult(FilamentDefPtr scanned)
{
    if (!scanned)
        return;
    // Pending factors belong to the colour before this scan, so they are withdrawn together with
    // their squares.
    if (!m_factors.empty()) {
        clearSquares();
        if (m_setFactors)
            m_setFactors->setEnabled(false);
    }
    if (auto* picker = findChild<QColorDialog*>())
        picker->setCurrentColor(scanned->color);
    m_factors.clear();
    m_message->setText(followUpMessage(tr("KX-1 Scan Complete.  Set Brand/Name/Type")));
    m_row->setFilament(scanned->duplicate(), true);
    m_saved = false;
}

// Changes only the colour of the filament in the row, where applyScanResult() replaces the whole
// filament. The status text changes only if the scan button had started a scan.
void FilamentUpdateDialog::showScanCompleted(const QColor& colour)
{
    m_factors.clear();
    m_row->setColor(colour);
    clearSquares();
    if (m_scanInProgress) {
        m_scanStatus->setText(tr("Scan Completed"));
        m_scanInProgress = false;
    }
    update();
}

void FilamentUpdateDialog::setTransmissionDistance(double td)
{
    m_row->setTDValue(td);
}
