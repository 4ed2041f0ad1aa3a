// Device settings editor: reads settings.py into widgets and writes it back.
#include "kx1/KX1SettingsDialog.h"

#include <docshelf/PlainFile.h>
#include <docshelf/PlainSaveFile.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTextStream>
#include <QVBoxLayout>

namespace {
// Spelled as Python literals, since settings.py is Python. LoadSettings() accepts exactly "True"
// as on, so the two have to agree.
QString boolText(bool on)
{
    return on ? QStringLiteral("True") : QStringLiteral("False");
}

// The comment text brings its own leading space, hash sign and line end. WriteSettings() adds none
// of these, so an entry without "\n" would run into the next setting.
struct KnownSetting
{
    const char *key;
    const char *comment;
};

// Written order and comments of the known settings.
const KnownSetting knownSettings[] = {
    {"display_type", " # SH1106 or SSD1306\n"},
    {"display_flip", " # Rotate the screen image 180 degrees so filament is fed in through the left\n"},
    {"color_rgb", " # Display colors as (R, G, B) Decimal values instead of #rrggbb Hex codes\n"},
    {"continuous_mode", " # Will allow continuous mode to begin after the continuous_start_time elapses\n"},
    {"continuous_color", " # Only will be enabled if continuous_mode is also enabled\n"},
    {"RGB_Enabled", " # Don't use the color sensor when this is false\n"},
    {"sample_rate", " # Seconds between scans, color may force the rate to be longer than actaully setting\n"},
    {"continuous_start_time", " # Seconds before continuous starts after initial scan\n"},
    {"optical_button", " # Use the KX-1 sensors to act as a switch in the case of switch failure\n"},
    {"output_raw_rgb", " # Return both interpreted RGB and Raw sensor samples\n"},
    {"scale_adjustment", " # Scale the total values after adjustment\n"},
    {"scale_output", " # Scale the total values after correction before clamping\n"},
    {"screen_mirror", " # Mirror the screen to serial so that Tintara can display it\n"},
};

// Order in which changes are reported to the device.
const char *const deltaOrder[] = {"display_type",   "display_flip",          "color_rgb",        "continuous_mode",
                                  "continuous_color", "RGB_Enabled",         "sample_rate",      "optical_button",
                                  "continuous_start_time", "output_raw_rgb", "scale_adjustment", "scale_output",
                                  "screen_mirror"};

int versionPart(const QList<QString> &version, int index)
{
    return index < version.size() ? version.at(index).trimmed().toInt() : 0;
}
} // namespace

KX1SettingsDialog::KX1SettingsDialog(const QString &path, const QList<QString> &commsVersion,
                                     const TD::TDSensorType &type, QWidget *parent)
    : QDialog(parent)
    , isKX0(type == TD::KX0)
{
    // A short version list counts its missing parts as 0.
    const int major = versionPart(commsVersion, 0);
    const int patch = versionPart(commsVersion, 2);
    // 1.0.3 falls short of this rule, while 1.0.4 and 2.0.0 meet it.
    const bool versionRule = major >= 2 || patch >= 4;
    const bool major2 = major >= 2;

    // The widgets have two owners, the shared pointers and the dialog as their parent. That works
    // because the members are destroyed before the QDialog base, and each widget then takes itself
    // off its parent's list, so none is deleted twice. A copy of such a pointer must not outlive
    // the dialog.
    header = std::make_shared<QLabel>(
        tr("These are the current settings on %1\n change and apply to update your settings.")
            .arg(isKX0 ? QStringLiteral("KX0") : QStringLiteral("KX1")),
        this);
    screenType = std::make_shared<QComboBox>(this);
    // The quotes belong to the items, because the value in settings.py is a quoted Python string
    // and is matched and written back as it stands.
    screenType->addItems({QStringLiteral("\"SSD1306\""), QStringLiteral("\"SH1106\""), QStringLiteral("\"SH1107\"")});
    auto check = [this](const QString &text) { return std::make_shared<QCheckBox>(text, this); };
    flipDisplay = check(tr(" -> Flip Display"));
    continuousTd = check(tr(" -> Continuous TD"));
    continuousColor = check(tr(" -> Continuous Color"));
    disableColor = check(tr(" -> Disable Color Detection"));
    colorRgb = check(tr(" -> Display Color as R,G,B"));
    opticalButton = check(tr(" -> Optical Button\n(Does not work with Clear Filament)"));
    rawSamples = check(tr(" -> Receive Raw Color Samples"));
    scaleAdjustment = check(tr(" -> Scale Adjustment"));
    scaleOutput = check(tr(" -> Scale Output"));
    screenMirror = check(tr(" -> Screen Mirroring"));
    // setValue() keeps to the range: a file value of 90 ends up as 60, and "0.5", which is not an
    // integer, converts to 0 and ends up as 1.
    auto slider = [this] {
        auto s = std::make_shared<QSlider>(Qt::Horizontal, this);
        s->setRange(1, 60);
        s->setValue(1);
        return s;
    };
    sampleRate = slider();
    startDelay = slider();
    saveAndApply = std::make_shared<QPushButton>(tr("Save and Apply"), this);
    cancel = std::make_shared<QPushButton>(tr("Cancel"), this);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(header.get());
    auto *screenRow = new QHBoxLayout;
    screenRow->addWidget(new QLabel(tr("Screen Type"), this));
    screenRow->addWidget(screenType.get());
    layout->addLayout(screenRow);

    // Records which widgets were put into the layout for this firmware version; the visibility
    // steps below rely on it.
    QList<QWidget *> inDialog;
    auto add = [&](QWidget *widget) {
        layout->addWidget(widget);
        inDialog.append(widget);
    };
    if (versionRule) {
        add(flipDisplay.get());
        add(disableColor.get());
        connect(disableColor.get(), &QCheckBox::toggled, this, &KX1SettingsDialog::DisableColorToggled);
        // Tells LoadSettings() that it may show the flip box. Without this, a box outside the
        // layout could be made visible by a display_flip line.
        flipPartOfDialog = true;
    }
    add(continuousTd.get());
    add(continuousColor.get());
    // These options appear only from major version 2 on. For older firmware the boxes still exist,
    // because loading and saving use them regardless.
    if (major2) {
        add(screenMirror.get());
        add(opticalButton.get());
        add(colorRgb.get());
        add(rawSamples.get());
        add(scaleAdjustment.get());
        add(scaleOutput.get());
    }
    auto sliderRow = [&](const QString &label, QSlider *s) {
        auto *row = new QHBoxLayout;
        row->addWidget(new QLabel(label, this));
        row->addWidget(s);
        auto *value = new QLabel(QString::number(s->value()), this);
        // The label is the connection's context, so the connection ends with the label. The label
        // starts at the slider's 1 and follows when LoadSettings() moves the slider.
        connect(s, &QSlider::valueChanged, value, [value](int v) { value->setNum(v); });
        row->addWidget(value);
        layout->addLayout(row);
    };
    sliderRow(tr("Sampling Interval"), sampleRate.get());
    sliderRow(tr("Start Delay"), startDelay.get());
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(saveAndApply.get());
    buttons->addWidget(cancel.get());
    layout->addLayout(buttons);

    // Widgets that are not part of this dialog stay hidden for good; those
    // that are follow the model.
    for (QCheckBox *box : {flipDisplay.get(), continuousTd.get(), continuousColor.get(), disableColor.get(),
                           colorRgb.get(), opticalButton.get(), rawSamples.get(), scaleAdjustment.get(),
                           scaleOutput.get(), screenMirror.get()}) {
        // As children of the dialog these boxes would otherwise be shown along with it, at its
        // corner and placed by no layout.
        if (!inDialog.contains(box))
            box->setVisible(false);
    }
    screenType->setVisible(!isKX0);
    // On a KX0 these boxes are hidden although they were laid out. LoadSettings() tests the model
    // again for the flip box, so that loading does not bring it back.
    for (QCheckBox *box : {flipDisplay.get(), disableColor.get(), continuousColor.get(), colorRgb.get()}) {
        if (inDialog.contains(box) && isKX0)
            box->setVisible(false);
    }
    // Hidden on both models, yet still filled by LoadSettings() and written by WriteSettings(), so
    // a True in the file survives a save.
    for (QCheckBox *box : {rawSamples.get(), scaleAdjustment.get(), scaleOutput.get()})
        box->setVisible(false);

    // Continuous color depends on continuous mode, so switching it on switches the mode on too.
    // While loading, a continuous_mode line that comes after continuous_color still sets its own
    // value.
    connect(continuousColor.get(), &QCheckBox::toggled, this, [this](bool on) {
        if (on && !continuousTd->isChecked())
            continuousTd->setChecked(true);
    });
    // The path is captured by copy, because the constructor's reference may be gone by the time
    // the button is clicked.
    connect(saveAndApply.get(), &QPushButton::clicked, this, [this, path] {
        WriteSettings(path);
        accept();
    });
    connect(cancel.get(), &QPushButton::clicked, this, &QDialog::reject);

    // Loading comes last, since the slider labels and the dependent boxes follow through the
    // signals connected above.
    LoadSettings(path);
}

KX1SettingsDialog::~KX1SettingsDialog() = default;

// Only the box is disabled; its check mark stays, and currentValues() goes on reporting it.
void KX1SettingsDialog::DisableColorToggled(bool value)
{
    continuousColor->setEnabled(!value);
}

// Reads "key = value" lines into the widgets and remembers the raw values in loadedValues for
// GetSettingsDeltas(). If the file cannot be opened, widgets and remembered values stay as they
// were. A key that occurs twice takes the value of its last line.
bool KX1SettingsDialog::LoadSettings(const QString &path)
{
    QFile file;
    if (!PlainFile::open(file, path, QIODevice::ReadOnly | QIODevice::Text).ok()) {
        qWarning().noquote() << "Unable to open " + path;
        return false;
    }
    loadedValues.clear();
    extraLines.clear();
    bool flipSeen = false;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        // Blank lines carry nothing; reading goes on past them.
        if (line.isEmpty())
            continue;
        const int hash = line.indexOf(QLatin1Char('#'));
        // The text from the first hash sign on is cut off before splitting: "sample_rate = 5 #
        // Seconds" leaves "sample_rate = 5", which gives the key "sample_rate" and the value "5".
        // A line that is all comment leaves one empty part and is kept below without a warning.
        const QString content = hash >= 0 ? line.left(hash) : line;
        const QStringList parts = content.split(QLatin1Char('='));
        if (parts.size() != 2) {
            // Comments and lines the editor cannot read are kept as they
            // stand, so that saving never drops them.
            if (!content.trimmed().isEmpty())
                qWarning().noquote() << "Malformed settings.py with " + QString::number(parts.size())
                        + " tokens on one file";
            extraLines.append(line);
            continue;
        }
        const QString key = parts.at(0).trimmed();
        const QString value = parts.at(1).trimmed();
        // The key is stored as the file spells it, while the branches below ignore case. A file
        // with "rgb_enabled" therefore fills the box, but GetSettingsDeltas() does not find
        // "RGB_Enabled" and reports it as changed.
        loadedValues.insert(key, value);
        const QString lower = key.toLower();
        const bool isTrue = value == QLatin1String("True");
        if (lower == QLatin1String("display_type")) {
            const int index = screenType->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (index >= 0)
                screenType->setCurrentIndex(index);
        } else if (lower == QLatin1String("display_flip")) {
            flipDisplay->setChecked(isTrue);
            flipSeen = true;
        } else if (lower == QLatin1String("color_rgb")) {
            colorRgb->setChecked(isTrue);
        } else if (lower == QLatin1String("continuous_mode")) {
            continuousTd->setChecked(isTrue);
        } else if (lower == QLatin1String("continuous_color")) {
            continuousColor->setChecked(isTrue);
        } else if (lower == QLatin1String("rgb_enabled")) {
            // The box says "disable" while the setting says "enabled", so the value is turned
            // round here and back again in currentValues().
            disableColor->setChecked(!isTrue);
        } else if (lower == QLatin1String("sample_rate")) {
            sampleRate->setValue(value.toInt());
        } else if (lower == QLatin1String("continuous_start_time")) {
            startDelay->setValue(value.toInt());
        } else if (lower == QLatin1String("optical_button")) {
            opticalButton->setChecked(isTrue);
        } else if (lower == QLatin1String("output_raw_rgb")) {
            rawSamples->setChecked(isTrue);
        } else if (lower == QLatin1String("scale_adjustment")) {
            scaleAdjustment->setChecked(isTrue);
        } else if (lower == QLatin1String("scale_output")) {
            scaleOutput->setChecked(isTrue);
        } else if (lower == QLatin1String("screen_mirror")) {
            screenMirror->setChecked(isTrue);
        } else {
            // Settings without a widget are carried over to the next save. Known keys must not be
            // added here, or WriteSettings() would write them twice.
            extraLines.append(content);
        }
    }
    // The flip option is offered only if the device's own file has a display_flip line, and not on
    // a KX0.
    if (flipPartOfDialog)
        flipDisplay->setVisible(flipSeen && !isKX0);
    return true;
}

// The one source of values for both the saved file and the deltas, so the two agree. The names
// have to match knownSettings and deltaOrder letter for letter; a name that matches no entry there
// is silently left out. Hidden widgets are included with their loaded or initial state.
QList<std::pair<QString, QString>> KX1SettingsDialog::currentValues() const
{
    return {
        {QStringLiteral("display_type"), screenType->currentText()},
        {QStringLiteral("display_flip"), boolText(flipDisplay->isChecked())},
        {QStringLiteral("color_rgb"), boolText(colorRgb->isChecked())},
        {QStringLiteral("continuous_mode"), boolText(continuousTd->isChecked())},
        {QStringLiteral("continuous_color"), boolText(continuousColor->isChecked())},
        {QStringLiteral("RGB_Enabled"), boolText(!disableColor->isChecked())},
        {QStringLiteral("sample_rate"), QString::number(sampleRate->value())},
        {QStringLiteral("continuous_start_time"), QString::number(startDelay->value())},
        {QStringLiteral("optical_button"), boolText(opticalButton->isChecked())},
        {QStringLiteral("output_raw_rgb"), boolText(rawSamples->isChecked())},
        {QStringLiteral("scale_adjustment"), boolText(scaleAdjustment->isChecked())},
        {QStringLiteral("scale_output"), boolText(scaleOutput->isChecked())},
        {QStringLiteral("screen_mirror"), boolText(screenMirror->isChecked())},
    };
}

// Writes the known settings first, in the order of knownSettings, and then the kept lines. A known
// setting the file did not have is added with its widget's state: without an RGB_Enabled line the
// disable box is unchecked and "RGB_Enabled = True" is written.
void KX1SettingsDialog::WriteSettings(const QString &path)
{
    // Written whole to a temporary file and then put in place, so the
    // device's settings are never left half written.
    PlainSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        qWarning().noquote() << "Unable to open " + path;
        return;
    }
    QTextStream out(&file);
    const auto values = currentValues();
    for (const auto &setting : knownSettings) {
        const QString key = QString::fromLatin1(setting.key);
        for (const auto &[name, value] : values) {
            if (name == key)
                out << key << " = " << value << setting.comment;
        }
    }
    for (const QString &line : extraLines)
        out << line << "\n";
    // The stream has a buffer of its own; what is still in it at commit() would be missing from
    // the finished file.
    out.flush();
    if (!file.commit())
        qWarning().noquote() << "Unable to write " + path + ": " + file.errorString();
}

// Builds the text that tells the device what changed: one "key = value" line for each setting that
// differs from the loaded file or was absent from it, then "done". Changing only the sampling
// interval to 5 gives "sample_rate = 5\ndone\n"; with no change it is just "done\n". Saving does
// not refresh loadedValues, so the result is the same before and after WriteSettings().
QString KX1SettingsDialog::GetSettingsDeltas()
{
    const auto values = currentValues();
    QStringList lines;
    for (const char *name : deltaOrder) {
        const QString key = QString::fromLatin1(name);
        for (const auto &[known, value] : values) {
            if (known != key)
                continue;
            const auto loaded = loadedValues.constFind(key);
            if (loaded == loadedValues.constEnd() || *loaded != value)
                lines.append(key + QStringLiteral(" = ") + value);
        }
    }
    lines.append(QStringLiteral("done\n"));
    return lines.join(QLatin1Char('\n'));
}
