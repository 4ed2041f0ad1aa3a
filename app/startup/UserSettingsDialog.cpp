/*
 * Shows the user's limits in a form and carries them between the inputs and a UserSettings object.
 * RestoreDefaults copies object to inputs, at construction and on the reset button; apply copies
 * inputs to object. The save button only accepts the dialog, so the caller has to call apply
 * afterwards, and then UserSettings::save and applyImageSizeLimit for the values to reach the file
 * and the image reader. Cancelling leaves the object untouched.
 */
#include "startup/UserSettingsDialog.h"

#include "layers/LayerSliders.h"
#include "startup/UserSettings.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

QDoubleSpinBox *decimalInput(QWidget *parent, double minimum, double maximum, double step, int decimals)
{
    auto *input = new QDoubleSpinBox(parent);
    // Comes before the range because setRange rounds its bounds to the decimals in force.
    input->setDecimals(decimals);
    input->setRange(minimum, maximum);
    input->setSingleStep(step);
    // Focus comes by Tab or click, but not by the mouse wheel as the spin box default would allow.
    input->setFocusPolicy(Qt::StrongFocus);
    return input;
}

QSpinBox *integerInput(QWidget *parent, int minimum, int maximum, int step)
{
    auto *input = new QSpinBox(parent);
    input->setRange(minimum, maximum);
    input->setSingleStep(step);
    input->setFocusPolicy(Qt::StrongFocus);
    return input;
}

} // namespace

UserSettingsDialog::UserSettingsDialog(UserSettings *settings, QWidget *parent)
    : QDialog(parent)
{
    m_heading = new QLabel(tr("These are the current Tintara settings\n change and apply to update your settings."),
                           this);

    // Counted in millions. The ranges here also act on stored values, since setValue moves
    // anything outside to the nearest bound: 500000 triangles would be 0.5, shows as 1.0, and
    // apply then writes 1000000.
    m_triangles = decimalInput(this, 1, 100, 1, 1);
    m_imageSize = decimalInput(this, 100, 64000, 100, 0);
    m_width = decimalInput(this, 5, 5000, 50, 0);
    m_height = decimalInput(this, 4, 5000, 50, 0);
    m_depth = decimalInput(this, 2, 250, 1, 0);
    // The same bounds that UserSettings::load clamps to, so a loaded count is shown unchanged.
    m_sliderCount = integerInput(this, LayerSliders::MinimumSliders, LayerSliders::MaximumSliders, 1);
    m_autosaveSnapshots = integerInput(this, 10, 10000, 10);
    m_checkpointInterval = integerInput(this, 10, 500, 10);
    m_autoSnapshot = new QCheckBox(this);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Num Triangles (Millions)"), m_triangles);
    form->addRow(QStringLiteral("Max Uncompressed Image Size (MB)"), m_imageSize);
    form->addRow(QStringLiteral("Max Print Width (mm)"), m_width);
    form->addRow(QStringLiteral("Max Print Height (mm)"), m_height);
    form->addRow(QStringLiteral("Maximum Depth (mm)"), m_depth);
    form->addRow(QStringLiteral("Default Slider Count"), m_sliderCount);
    form->addRow(QStringLiteral("Max Autosave Snapshots"), m_autosaveSnapshots);
    form->addRow(QStringLiteral("Snapshot Checkpoint Interval"), m_checkpointInterval);
    form->addRow(QStringLiteral("Auto-Snapshot on Mesh Mode Change"), m_autoSnapshot);

    m_reset = new QPushButton(tr("Reset Values"), this);
    m_save = new QPushButton(tr("Save and Apply"), this);
    m_cancel = new QPushButton(tr("Cancel"), this);
    for (QPushButton *button : {m_reset, m_save, m_cancel}) {
        // Push buttons in a dialog are auto-default unless told otherwise, and Return in an input
        // would then press one of them.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_reset);
    buttons->addWidget(m_save);
    buttons->addWidget(m_cancel);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_heading);
    layout->addLayout(form);
    layout->addLayout(buttons);

    // The list type is spelled out because the inputs are of two different classes and share only
    // a base class.
    for (QWidget *input : std::initializer_list<QWidget *>{m_triangles, m_imageSize, m_width, m_height, m_depth,
                                                           m_sliderCount, m_autosaveSnapshots, m_checkpointInterval})
        input->installEventFilter(this);

    // Fills the inputs before the dialog is shown. The reset lambda keeps this raw pointer, so the
    // settings object must outlive the dialog. Null is accepted and leaves the inputs at their
    // initial values.
    RestoreDefaults(settings);
    connect(m_reset, &QPushButton::clicked, this, [this, settings] { RestoreDefaults(settings); });
    connect(m_save, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Loads what the settings object holds at this moment, which discards edits not yet applied; no
// built-in defaults are involved. After an apply, a reset therefore returns to the applied values.
void UserSettingsDialog::RestoreDefaults(UserSettings *settings)
{
    if (!settings)
        return;
    // The input has one decimal, so 6000000 shows as 6.0 and 6240000 as 6.2.
    m_triangles->setValue(settings->maxTriangles / 1000000.0);
    m_imageSize->setValue(settings->maxImageSizeMB);
    m_width->setValue(settings->maximumWidthMM);
    m_height->setValue(settings->maximumHeightMM);
    m_depth->setValue(settings->maximumDepthMM);
    m_sliderCount->setValue(settings->numSliders);
    m_autosaveSnapshots->setValue(settings->maxAutoSaveSnapshots);
    m_checkpointInterval->setValue(settings->checkpointInterval);
    m_autoSnapshot->setChecked(settings->autoSnapshotOnMeshModeChange);
}

// The reverse of RestoreDefaults, with the same nine values; a new setting needs a line in both.
// Only members change here, nothing is written to disk.
void UserSettingsDialog::apply(UserSettings *settings) const
{
    if (!settings)
        return;
    settings->maxTriangles = qint32(m_triangles->value() * 1000000.0);
    settings->maxImageSizeMB = qint32(m_imageSize->value());
    // The millimetre inputs have no decimals, so a stored 450.4 is shown as 450 and written back
    // as 450.
    settings->maximumWidthMM = float(m_width->value());
    settings->maximumHeightMM = float(m_height->value());
    settings->maximumDepthMM = float(m_depth->value());
    settings->numSliders = m_sliderCount->value();
    settings->maxAutoSaveSnapshots = m_autosaveSnapshots->value();
    settings->checkpointInterval = m_checkpointInterval->value();
    settings->autoSnapshotOnMeshModeChange = m_autoSnapshot->isChecked();
}

bool UserSettingsDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Return in a decimal input takes its typed value instead of closing the
    // dialog.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        auto *input = qobject_cast<QDoubleSpinBox *>(watched);
        // Covers the main Return key and the one on the keypad. For the integer inputs the cast
        // gives null, so their keys go on to the normal handling.
        if (input && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
            // Turns the typed text into the value at once. Dropping and retaking the focus then
            // ends the edit as if the user had left the field, while the cursor stays in it.
            input->interpretText();
            input->clearFocus();
            input->setFocus();
            // Marks the key as handled, so neither the input nor the dialog sees it.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
