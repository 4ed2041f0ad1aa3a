#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

// A brightness-compensation curve f(value, power): value is a luminance in
// 0..1, the result is nominally 0..1 with 1 the darkest end. A plain function
// pointer: the luminance pass keeps the one it looked up and calls it per
// pixel. Every curve returns a finite number.
using BrightnessCurve = double (*)(double value, double power);

// Translation context of the curve names when the table is first built.
class CompFunctions : public QObject
{
    Q_OBJECT
};

// Process-wide table from curve name to curve (29 entries), looked up by
// exact, case-sensitive name.
class BrightnessCurveTable
{
public:
    static BrightnessCurveTable& instance();

    // The 29 curve names as written, in table order.
    static QStringList sourceNames();
    // The 27 names the main window's curve list offers, in list order.
    static QStringList listNames();

    // Clears the table and fills it with the 29 curves, each name translated
    // in the given translation context. A name that comes twice keeps its
    // first curve.
    void rebuild(const char* translationContext);
    void clear();

    // The curve of that name, or nullptr.
    BrightnessCurve find(const QString& name) const;
    int size() const;
    QStringList names() const;

private:
    BrightnessCurveTable() = default;

    mutable std::mutex m_mutex;
    QMap<QString, BrightnessCurve> m_curves;
};

// Fills the process-wide table in the "CompFunctions" context; run among the
// start-up tables.
void fillBrightnessCurveTable();

// The curve of an untranslated name (nullptr when there is no such curve),
// whatever language the table is in.
BrightnessCurve brightnessCurveBySourceName(const QString& sourceName);

// "Standard", 1 - v: a pass computes it inline instead of calling it.
BrightnessCurve neutralBrightnessCurve();

// A curve at one power, sampled once so that a luminance pass over many
// pixels pays a table read and a cubic instead of pow and cos per pixel.
// Values in [0, 1) are interpolated from the samples either side (four
// samples, cubic); an interval where the cubic cannot follow the curve to
// within `Tolerance` (a steep edge such as v^0.5 near 0, a kink, a jump, a
// sample that is no number) is answered by the curve itself, as are values
// outside [0, 1). The tolerance lies seven orders of magnitude below one step
// of the 16-bit height code.
class SampledCurve
{
public:
    static constexpr int Intervals = 16384;
    static constexpr double Tolerance = 1e-12;

    SampledCurve(BrightnessCurve curve, double power);

    double operator()(double v) const
    {
        if (!(v >= 0.0 && v < 1.0))
            return m_curve(v, m_power);
        const double x = v * Intervals; // exact: Intervals is a power of two
        const int i = int(x);
        if (m_direct[std::size_t(i)])
            return m_curve(v, m_power);
        return interpolate(m_samples.data() + i - 1, x - i);
    }

    BrightnessCurve curve() const { return m_curve; }
    double power() const { return m_power; }
    // How many intervals the curve answers itself.
    int directIntervals() const;

private:
    // The cubic through f[0..3] at -1, 0, 1, 2, evaluated at t in [0, 1).
    static double interpolate(const double* f, double t)
    {
        const double a = t + 1.0;
        const double b = t - 1.0;
        const double c = t - 2.0;
        return (-f[0] * t * b * c + f[3] * a * t * b) * (1.0 / 6.0) + (f[1] * a * b * c - f[2] * a * t * c) * 0.5;
    }

    BrightnessCurve m_curve;
    double m_power;
    std::vector<double> m_samples;       // f(k / Intervals), k = 0 .. Intervals
    std::vector<unsigned char> m_direct; // per interval: 1 = call the curve
};

// The sampled form of a curve at a power, shared and kept for the next passes
// (the few most recent pairs). Null for no curve and for curves as cheap as a
// table read ("Standard", "Stair Step"): call those directly.
std::shared_ptr<const SampledCurve> sampledBrightnessCurve(BrightnessCurve curve, double power);
