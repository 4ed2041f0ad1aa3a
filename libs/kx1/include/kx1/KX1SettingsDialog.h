#pragma once

#include "kx1/KX1Export.h"
#include "kx1/SensorTypes.h"

#include <QDialog>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

// Editor for the device's own settings module (settings.py, lines of
// key = value). Reads a local copy into widgets, writes it back in a fixed
// form on "Save and Apply", and tells which settings changed.
class KX1_EXPORT KX1SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    KX1SettingsDialog(const QString &path, const QList<QString> &commsVersion, const TD::TDSensorType &type,
                      QWidget *parent);
    ~KX1SettingsDialog() override;

    // The changed settings as "key = value" lines, ending with "done\n".
    QString GetSettingsDeltas();

    // For hosts and tests that inspect the editor.
    QComboBox *screenTypeBox() const { return screenType.get(); }
    QCheckBox *flipDisplayBox() const { return flipDisplay.get(); }
    QCheckBox *continuousTdBox() const { return continuousTd.get(); }
    QCheckBox *continuousColorBox() const { return continuousColor.get(); }
    QCheckBox *disableColorBox() const { return disableColor.get(); }
    QCheckBox *colorRgbBox() const { return colorRgb.get(); }
    QCheckBox *opticalButtonBox() const { return opticalButton.get(); }
    QCheckBox *rawSamplesBox() const { return rawSamples.get(); }
    QCheckBox *scaleAdjustmentBox() const { return scaleAdjustment.get(); }
    QCheckBox *scaleOutputBox() const { return scaleOutput.get(); }
    QCheckBox *screenMirrorBox() const { return screenMirror.get(); }
    QSlider *sampleRateSlider() const { return sampleRate.get(); }
    QSlider *startDelaySlider() const { return startDelay.get(); }
    QPushButton *saveButton() const { return saveAndApply.get(); }
    QStringList extraSettingLines() const { return extraLines; }

public slots:
    void WriteSettings(const QString &path);
    void DisableColorToggled(bool value);

private:
    bool LoadSettings(const QString &path);
    // The thirteen known settings, in written order, with their current value.
    QList<std::pair<QString, QString>> currentValues() const;

    QMap<QString, QString> loadedValues;
    std::shared_ptr<QLabel> header;
    std::shared_ptr<QComboBox> screenType;
    std::shared_ptr<QCheckBox> flipDisplay;
    std::shared_ptr<QCheckBox> continuousTd;
    std::shared_ptr<QCheckBox> continuousColor;
    std::shared_ptr<QCheckBox> disableColor;
    std::shared_ptr<QCheckBox> colorRgb;
    std::shared_ptr<QCheckBox> opticalButton;
    std::shared_ptr<QCheckBox> rawSamples;
    std::shared_ptr<QCheckBox> scaleAdjustment;
    std::shared_ptr<QCheckBox> scaleOutput;
    std::shared_ptr<QCheckBox> screenMirror;
    std::shared_ptr<QSlider> sampleRate;
    std::shared_ptr<QSlider> startDelay;
    std::shared_ptr<QPushButton> saveAndApply;
    std::shared_ptr<QPushButton> cancel;
    QStringList extraLines;
    bool flipPartOfDialog = false;
    bool isKX0 = false;
};
