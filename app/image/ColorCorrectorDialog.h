#pragma once

#include "image/ColorCorrector.h"

#include <QDialog>
#include <QList>
#include <QMap>
#include <QSharedPointer>
#include <QWidget>

#include <array>

class QCheckBox;
class QFrame;
class QLabel;
class QListWidget;
class QPushButton;
class QSlider;
class QTableWidget;

// The window in which a colour-correction table is built for a colour sensor:
// the latest reading with its uncorrected and corrected colour, a black/white
// calibration, per-channel gains, the influence of the feedback points, the
// user's true colour for a reading, tracked colours, and saving and loading
// the table with its tracked colours (the table's path + ".track").
class ColorCorrectorDialog : public QDialog
{
    Q_OBJECT

public:
    ColorCorrectorDialog();
    ~ColorCorrectorDialog() override;

    ColorCorrector* corrector() { return &m_corrector; }
    const QList<RGBData>& trackedColors() const { return m_trackedColors; }
    RGBData lastReading() const { return m_lastReading; }
    RGBData lastCorrected() const { return m_lastCorrected; }

    // The widgets, for the window's own tests and for callers that place them.
    QSlider* gainSlider(int channel) const { return m_gainSliders[size_t(channel)]; }
    QSlider* influenceSlider() const { return m_influenceSlider; }
    QLabel* influenceLabel() const { return m_influenceLabel; }
    QFrame* sensorSwatch() const { return m_sensorSwatch; }
    QFrame* correctedSwatch() const { return m_correctedSwatch; }
    QLabel* sensorLabel() const { return m_sensorLabel; }
    QLabel* correctedLabel() const { return m_correctedLabel; }
    QLabel* statusLabel() const { return m_status; }
    QCheckBox* adjustPointsBox() const { return m_adjustPoints; }
    QListWidget* trackedList() const { return m_trackedList; }
    QTableWidget* feedbackTable() const { return m_table; }
    QPushButton* button(const QString& text) const;

signals:
    void TableSaved(QString file);

public slots:
    void ClearTable();
    void updateFeedbackTable();
    void startCalibration();
    void onCalibrationStarted();
    void onCalibrationProgress(QString message);
    void rescaleTrackedColors(QList<RGBData>& trackedColors, RGBData oldBlack, RGBData oldWhite, RGBData newBlack,
                              RGBData newWhite);
    void onCalibrationCompleted();
    void updateLUTScaling();
    void updateCurrentSampleDisplay();
    void addTrackedColor();
    void updateTrackedColors();
    void saveTrackedColors(QString filename);
    void loadTrackedColors(QString filename);
    void receiveSensorSample(int r, int g, int b);
    void chooseUserColor();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void saveTable();
    void loadTable();
    void removeSelected();
    void loadFrom(const QString& path);
    void showInfluence(double scale);

    std::array<QSlider*, 3> m_gainSliders{};
    std::array<QLabel*, 3> m_gainLabels{};
    QSlider* m_influenceSlider = nullptr;
    QLabel* m_influenceLabel = nullptr;
    QFrame* m_sensorSwatch = nullptr;
    QLabel* m_sensorLabel = nullptr;
    QFrame* m_correctedSwatch = nullptr;
    QLabel* m_correctedLabel = nullptr;
    QLabel* m_status = nullptr;
    QCheckBox* m_adjustPoints = nullptr;
    QListWidget* m_trackedList = nullptr;
    QTableWidget* m_table = nullptr;
    bool m_settingInfluence = false; // the slider is moved to show a scale, not by the user

    QList<RGBData> m_trackedColors;
    ColorCorrector m_corrector;
    RGBData m_lastReading;
    RGBData m_lastCorrected;
    RGBData m_knownBlack;
    RGBData m_knownWhite;
};

// A hue histogram: one bar per hue 0..359, as tall as its count relative to
// the largest. Paints nothing until it is given a histogram.
class ColorHeatMap : public QWidget
{
public:
    explicit ColorHeatMap(QWidget* parent = nullptr);

    void setHistogram(QSharedPointer<QMap<int, quint64>> histogram, const void* data);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSharedPointer<QMap<int, quint64>> m_histogram;
    const void* m_data = nullptr;
};
