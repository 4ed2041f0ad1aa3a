#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <array>
#include <memory>

// One colour: a raw sensor reading (counts) or an RGB value 0..255.
struct RGBData
{
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;

    double operator[](int channel) const { return channel == 0 ? r : channel == 1 ? g : b; }
    double& operator[](int channel) { return channel == 0 ? r : channel == 1 ? g : b; }
    bool operator==(const RGBData&) const = default;
};
Q_DECLARE_METATYPE(RGBData)

// One row of a correction table: a reading and the colour the user said it is.
struct FeedbackPoint
{
    RGBData sensor;
    RGBData corrected; // applyGains(sensor) at the last recomputation
    RGBData error;     // target - corrected
    RGBData target;
    double weight = 0.0; // sum of |error|, times the weight scale after a recomputation
};

class ColorCorrector;

FeedbackPoint makeFeedbackPoint(const RGBData& reading, const RGBData& target, const ColorCorrector& corrector,
                                bool skipError);
FeedbackPoint feedbackPointFromRow(const RGBData& sensor, const RGBData& target, const RGBData& error);

// Turns raw colour-sensor readings into RGB 0..255: black and white points
// normalise each channel, a per-channel gain bends it through a logistic
// curve, and feedback points (readings with the colour they should have been)
// pull nearby readings toward their targets through a 3-d tree of readings.
//
// The weight scale is shared by every corrector of the process. GUI thread only.
class ColorCorrector : public QObject
{
    Q_OBJECT

public:
    static constexpr double kMidpoint = 0.55;
    static constexpr double kTransition = 0.025;
    static constexpr int kNeighbours = 5;
    // Larger table files are refused: a correction table holds a few thousand rows.
    static constexpr qint64 kMaxFileBytes = 64ll * 1024 * 1024;

    ColorCorrector(RGBData blackPoint, RGBData whitePoint, QObject* parent = nullptr);
    ~ColorCorrector() override;

    RGBData applyGains(const RGBData& reading) const;
    RGBData correct(const RGBData& reading);
    QList<FeedbackPoint> nearestPoints(const RGBData& reading, int k) const;

    bool loadTable(const QString& path);
    bool saveTable(const QString& path) const;
    void recomputePoints();
    void rebuildTree();
    void addCalibrationReading(const RGBData& reading);
    void removePointsAt(const RGBData& sensorReading);

    static double weightScale();
    static void setWeightScale(double scale);

    QList<FeedbackPoint> points;
    RGBData blackPoint;
    RGBData whitePoint;
    RGBData previousBlackPoint;
    RGBData previousWhitePoint;
    std::array<double, 3> lutScale{1.0, 1.0, 1.0};
    bool calibrating = false;
    int calibrationStep = 0;
    bool adjustPoints = false;

    Q_INVOKABLE static double lutScaleFunction(double value, double boost, double midpoint, double transition);
    // The value v with lutScaleFunction(v, ...) == value; the midpoint when the
    // curve is flat.
    Q_INVOKABLE static double invLutScaleFunction(double value, double boost, double midpoint, double transition);

    // Loads the table last saved or loaded ("lastTable") into corrector.
    static void reloadLastTable(ColorCorrector* corrector);

public slots:
    void updateWeightScale(int value);
    void removeLastFeeback();

signals:
    void correctionsUpdated();
    void calibrationStarted();
    void calibrationProgress(QString message);
    void calibrationCompleted();

private:
    struct Node;
    static std::unique_ptr<Node> buildNode(QList<FeedbackPoint>& list, qsizetype first, qsizetype last, int depth);
    std::unique_ptr<Node> m_tree;
};

// Where the table last saved or loaded is remembered.
QString colorCorrectorLastTable();
void setColorCorrectorLastTable(const QString& path);
