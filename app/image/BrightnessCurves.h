#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <mutex>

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
