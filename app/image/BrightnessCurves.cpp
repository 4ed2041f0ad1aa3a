/*
 * Holds the brightness curves, functions of a value v and a power p, together with the ways to
 * look them up and to evaluate them faster. One static array pairs each source name with its
 * function and feeds the other parts. BrightnessCurveTable maps the translated names to the
 * functions under a mutex and finds nothing until rebuild() has run, while the search by source
 * name reads the array directly. SampledCurve replaces a curve by samples with cubic interpolation
 * where that is accurate enough, and sampledBrightnessCurve() shares recently built ones between
 * callers.
 */
#include "image/BrightnessCurves.h"

#include <QCoreApplication>

#include <algorithm>
#include <numbers>
#include <cmath>
#include <iterator>

namespace {

// Odd multiples of pi end the cosine at -1 when its phase reaches 1, after one and a half or two
// and a half periods.
constexpr double k3Pi = 9.42477796076938;
constexpr double k5Pi = 15.707963267948966;

// Shared term of the Dim 3, Metallic and accordion curves.
inline double M(double w, double t, double v)
{
    // For v in 0..1 the divisor stays between 1.5 and 2.5. At v = 1 with the cosine at -1 the term
    // is 1.5 / 1.5 + 0.2 = 1.2, which is why the curves divide by 1.2; at v = 0 with the cosine at
    // 1 it is -0.5 / 2.5 + 0.2 = 0.
    return (1.0 - (std::cos(w * t) + 1.0) * 0.5 + (v - 0.5)) / (2.5 - v) + 0.2;
}

// Some forms have no number at their edges (v^(p - 0.9) at v = 0 for p < 0.9,
// a negative base under a fractional power in Accordion): such a point falls
// back to the neutral curve so that no NaN or infinity becomes a height.
inline double finiteOrNeutral(double result, double v)
{
    return std::isfinite(result) ? result : 1.0 - v;
}

double standard(double v, double) { return 1.0 - v; }
// A power of 1 gives the neutral curve; with p = 2, v = 0.25 gives 1 - 0.5 = 0.5 instead of 0.75.
double brightEnhance1(double v, double p) { return finiteOrNeutral(1.0 - std::pow(v, 1.0 / p), v); }
double brightEnhance2(double v, double p) { return finiteOrNeutral(std::pow(1.0 - v, p), v); }
// The mean of Bright Enhance 1 and the neutral curve: for v = 0.25 and p = 2, (0.5 + 0.75) / 2 =
// 0.625.
double brightEnhance3(double v, double p)
{
    return finiteOrNeutral(((1.0 - std::pow(v, 1.0 / p)) + (1.0 - v)) * 0.5, v);
}
double brightEnhance4(double v, double p)
{
    return finiteOrNeutral(1.0 - std::pow((std::pow(v, 1.0 / p) + v) * 0.5, 1.0 / p), v);
}
// A product of two falling curves, so even p = 1 is not neutral: it gives the square of 1 - v.
double brightEnhance5(double v, double p)
{
    return finiteOrNeutral((1.0 - std::pow(v, 1.0 / p)) * (1.0 - v), v);
}
double brightEnhance6(double v, double p) { return finiteOrNeutral(std::pow(1.0 - std::pow(v, 1.0 / p), p), v); }
double dim1(double v, double p) { return finiteOrNeutral(1.0 - std::pow(v, p), v); }
double dim2(double v, double p) { return finiteOrNeutral(std::pow(1.0 - v, 1.0 / p), v); }
// The factor v brings the result to 1 at v = 0, and the division by 1.2 brings it to 0 at v = 1.
double dim3(double v, double p)
{
    return finiteOrNeutral(1.0 - M(std::numbers::pi, std::pow(v, p - 0.9), v) * v / 1.2, v);
}
double dim4(double v, double p)
{
    return finiteOrNeutral(std::pow((std::pow(1.0 - v, 1.0 / p) + (1.0 - v)) * 0.5, 1.0 / p), v);
}
// Each half is bent away from the middle, and both meet at 0.5. The split keeps the base of the
// power from going negative. For p = 2, v = 0.375 gives 0.75 and v = 0.625 gives 0.25.
double midtoneEnhance1(double v, double p)
{
    const double r = v > 0.5 ? 1.0 - (std::pow(2.0 * v - 1.0, 1.0 / p) + 1.0) * 0.5
                             : 1.0 - (1.0 - std::pow(1.0 - 2.0 * v, 1.0 / p)) * 0.5;
    return finiteOrNeutral(r, v);
}
double midtoneEnhance2(double v, double p)
{
    const double r = v < 0.5 ? 1.0 - std::pow(2.0 * v, p) * 0.5 : std::pow(2.0 - 2.0 * v, p) * 0.5;
    return finiteOrNeutral(r, v);
}
// Not monotonic: the absolute value folds the curve, which falls from 1 at v = 0 to 0.5 where v^p
// is 0.5 and rises to 1 again at v = 1.
double midtoneEnhance3(double v, double p)
{
    const double b = 1.0 - 2.0 * std::pow(v, p);
    return finiteOrNeutral((std::pow(std::fabs(b), 1.0 / p) + 1.0) * 0.5, v);
}
double midtoneEnhance4(double v, double p)
{
    const double b = (1.0 - v) * 2.0 - 1.0;
    // The sign is taken out before the power, since a negative base under a fractional exponent
    // gives NaN.
    const double r = b < 0.0 ? (1.0 - std::pow(-b, 1.0 / p)) * 0.5 : (std::pow(b, 1.0 / p) + 1.0) * 0.5;
    return finiteOrNeutral(r, v);
}
// The same halves as Midtone Enhance 1 with p in place of 1 / p, which pulls values towards 0.5:
// for p = 2, v = 0.375 gives 0.53125.
double midtoneSuppress1(double v, double p)
{
    const double r = v > 0.5 ? 1.0 - (std::pow(2.0 * v - 1.0, p) + 1.0) * 0.5
                             : 1.0 - (1.0 - std::pow(1.0 - 2.0 * v, p)) * 0.5;
    return finiteOrNeutral(r, v);
}
double midtoneSuppress2(double v, double p)
{
    const double r = v < 0.5 ? 1.0 - std::pow(2.0 * v, 1.0 / p) * 0.5 : std::pow(2.0 - 2.0 * v, 1.0 / p) * 0.5;
    return finiteOrNeutral(r, v);
}
double cosineEnhance1(double v, double p)
{
    return finiteOrNeutral(std::pow((std::cos(std::numbers::pi * v) + 1.0) * 0.5, p), v);
}
// Bends v before the cosine, where Cosine Enhance 1 bends its result: for p = 2, v = 0.25 becomes
// 0.5 and gives 0.5.
double cosineEnhance2(double v, double p)
{
    return finiteOrNeutral((std::cos(std::numbers::pi * std::pow(v, 1.0 / p)) + 1.0) * 0.5, v);
}
double cosineEnhance3(double v, double p)
{
    return finiteOrNeutral((std::cos(std::numbers::pi * std::pow(v, p)) + 1.0) * 0.5, v);
}
double cosineEnhance4(double v, double p)
{
    return finiteOrNeutral(std::pow((std::cos(std::numbers::pi * v) + 1.0) * 0.5, 1.0 / p), v);
}
// std::acos takes only -1..1, so a v outside 0..1 gives NaN and ends at the neutral curve.
double invCosineEnhance3(double v, double p)
{
    return finiteOrNeutral(1.0 - std::pow(1.0 - std::acos(2.0 * v - 1.0) / std::numbers::pi, 1.0 / p), v);
}
double metallic1(double v, double p)
{
    return finiteOrNeutral(1.0 - M(k3Pi, std::pow(v, p - 0.9), v) * v / 1.2, v);
}
// Without the factor v of Metallic 1 the waves keep their strength at small v.
double metallic2(double v, double p)
{
    return finiteOrNeutral(1.0 - M(k3Pi, std::pow(v, p - 0.9), v) / 1.2, v);
}
double metallic3(double v, double p)
{
    return finiteOrNeutral(1.0 - M(k5Pi, std::pow(v, p - 0.9), v) * v / 1.2, v);
}
double metallic4(double v, double p)
{
    return finiteOrNeutral(1.0 - M(k5Pi, std::pow(v, p - 0.9), v) / 1.2, v);
}
// The phase is folded around the middle, so v = 0.25 and v = 0.75 share the phase base 0.5 and
// differ only through the v inside M.
double snakeAccordion(double v, double p)
{
    return finiteOrNeutral(1.0 - M(k3Pi, std::pow(std::fabs(1.0 - 2.0 * v), p - 0.9), v) / 1.2, v);
}
double accordion(double v, double p)
{
    const double k = 0.333333 * p;
    return finiteOrNeutral(1.0 - std::pow(M(k3Pi, std::pow(2.0 - v, k), v) / 1.2, 1.0 / k), v);
}
double stairStep(double v, double p)
{
    // A power below 0.5 would round to no step at all (a division by zero):
    // it gives one step.
    int n = static_cast<int>(p + 0.5);
    if (n < 1)
        n = 1;
    // The tens cancel out, leaving floor(v * n) / n + 1 / n. With p = 4, v = 0.3 gives 1 - (0.25 +
    // 0.25) = 0.5.
    const double q = n / 10.0;
    return finiteOrNeutral(1.0 - (std::floor(v * 10.0 * q) / (q * 10.0) + 1.0 / n), v);
}

struct NamedCurve
{
    const char* name;
    BrightnessCurve curve;
};

// QT_TRANSLATE_NOOP marks the names for both translation contexts.
const NamedCurve kCurves[] = {
    {QT_TRANSLATE_NOOP("CompFunctions", "Standard"), &standard},
    {QT_TRANSLATE_NOOP("CompFunctions", "Bright Enhance 1"), &brightEnhance1},
    {QT_TRANSLATE_NOOP("CompFunctions", "Bright Enhance 2"), &brightEnhance2},
    {QT_TRANSLATE_NOOP("CompFunctions", "Bright Enhance 3"), &brightEnhance3},
    {QT_TRANSLATE_NOOP("CompFunctions", "Bright Enhance 4"), &brightEnhance4},
    {QT_TRANSLATE_NOOP("CompFunctions", "Bright Enhance 5"), &brightEnhance5},
    {QT_TRANSLATE_NOOP("CompFunctions", "Bright Enhance 6"), &brightEnhance6},
    {QT_TRANSLATE_NOOP("CompFunctions", "Dim 1"), &dim1},
    {QT_TRANSLATE_NOOP("CompFunctions", "Dim 2"), &dim2},
    {QT_TRANSLATE_NOOP("CompFunctions", "Dim 3"), &dim3},
    {QT_TRANSLATE_NOOP("CompFunctions", "Dim 4"), &dim4},
    {QT_TRANSLATE_NOOP("CompFunctions", "Midtone Enhance 1"), &midtoneEnhance1},
    {QT_TRANSLATE_NOOP("CompFunctions", "Midtone Enhance 2"), &midtoneEnhance2},
    {QT_TRANSLATE_NOOP("CompFunctions", "Midtone Enhance 3"), &midtoneEnhance3},
    {QT_TRANSLATE_NOOP("CompFunctions", "Midtone Enhance 4"), &midtoneEnhance4},
    {QT_TRANSLATE_NOOP("CompFunctions", "Midtone Suppress 1"), &midtoneSuppress1},
    {QT_TRANSLATE_NOOP("CompFunctions", "Midtone Suppress 2"), &midtoneSuppress2},
    {QT_TRANSLATE_NOOP("CompFunctions", "Cosine Enhance 1"), &cosineEnhance1},
    {QT_TRANSLATE_NOOP("CompFunctions", "Cosine Enhance 2"), &cosineEnhance2},
    {QT_TRANSLATE_NOOP("CompFunctions", "Cosine Enhance 3"), &cosineEnhance3},
    {QT_TRANSLATE_NOOP("CompFunctions", "Cosine Enhance 4"), &cosineEnhance4},
    {QT_TRANSLATE_NOOP("CompFunctions", "Inv Cosine Enhance 3"), &invCosineEnhance3},
    {QT_TRANSLATE_NOOP("CompFunctions", "Metallic 1"), &metallic1},
    {QT_TRANSLATE_NOOP("CompFunctions", "Metallic 2"), &metallic2},
    {QT_TRANSLATE_NOOP("CompFunctions", "Metallic 3"), &metallic3},
    {QT_TRANSLATE_NOOP("CompFunctions", "Metallic 4"), &metallic4},
    {QT_TRANSLATE_NOOP("CompFunctions", "Snake Accordion"), &snakeAccordion},
    {QT_TRANSLATE_NOOP("CompFunctions", "Accordion"), &accordion},
    {QT_TRANSLATE_NOOP("CompFunctions", "Stair Step"), &stairStep},
};
// Stops the build when an entry is added or lost without this count being changed too.
static_assert(std::size(kCurves) == 29);

} // namespace

BrightnessCurveTable& BrightnessCurveTable::instance()
{
    static BrightnessCurveTable table;
    return table;
}

QStringList BrightnessCurveTable::sourceNames()
{
    QStringList names;
    for (const NamedCurve& entry : kCurves)
        names << QString::fromLatin1(entry.name);
    return names;
}

// The two names removed here stay in the array, so find() and brightnessCurveBySourceName() still
// know them. The names are matched by exact text, and both names in the move must exist, as its
// indexes have to be valid.
QStringList BrightnessCurveTable::listNames()
{
    QStringList names = sourceNames();
    names.removeOne(QStringLiteral("Midtone Enhance 3"));
    names.removeOne(QStringLiteral("Midtone Enhance 4"));
    // The list shows "Inv Cosine Enhance 3" before "Cosine Enhance 4".
    names.move(names.indexOf(QStringLiteral("Inv Cosine Enhance 3")),
               names.indexOf(QStringLiteral("Cosine Enhance 4")));
    return names;
}

void BrightnessCurveTable::rebuild(const char* translationContext)
{
    // Translated into a local map first, so the lock is held only for the swap and readers see
    // either the old table or the complete new one.
    QMap<QString, BrightnessCurve> curves;
    for (const NamedCurve& entry : kCurves) {
        const QString name = QCoreApplication::translate(translationContext, entry.name);
        // If two names translate to the same text, the first in the array wins and size() is
        // smaller than the array.
        if (!curves.contains(name))
            curves.insert(name, entry.curve);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_curves = std::move(curves);
}

void BrightnessCurveTable::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_curves.clear();
}

// Returns null for an unknown name. Names are expected in the language of the last rebuild().
BrightnessCurve BrightnessCurveTable::find(const QString& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_curves.value(name, nullptr);
}

int BrightnessCurveTable::size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_curves.size());
}

// QMap keeps its keys sorted, so the order is that of the translated text, not of the array.
QStringList BrightnessCurveTable::names() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_curves.keys();
}

// The names follow the translators installed at this moment; another language needs another call.
void fillBrightnessCurveTable()
{
    BrightnessCurveTable::instance().rebuild("CompFunctions");
}

// Works on the untranslated names and needs neither the lock nor a filled table.
BrightnessCurve brightnessCurveBySourceName(const QString& sourceName)
{
    for (const NamedCurve& entry : kCurves) {
        if (sourceName == QLatin1String(entry.name))
            return entry.curve;
    }
    return nullptr;
}

BrightnessCurve neutralBrightnessCurve()
{
    return &standard;
}

// Every interval starts as direct, and the flag is cleared only where the cubic proves accurate
// enough. The curve is called at once, so it must not be null.
SampledCurve::SampledCurve(BrightnessCurve curve, double power)
    : m_curve(curve), m_power(power), m_samples(std::size_t(Intervals) + 1), m_direct(std::size_t(Intervals), 1)
{
    constexpr double step = 1.0 / Intervals;
    for (int k = 0; k <= Intervals; ++k)
        m_samples[std::size_t(k)] = curve(k * step, power);
    // The first and last intervals lack a sample on one side and stay direct.
    // Elsewhere the cubic's error peaks near the interval's middle, so one
    // check there decides the interval.
    for (int i = 1; i + 1 < Intervals; ++i) {
        // The four samples around interval i: f[1] and f[2] are its ends. For i = 1 they are
        // samples 0 to 3, and the last i reaches exactly the last sample.
        const double* f = m_samples.data() + i - 1;
        if (!(std::isfinite(f[0]) && std::isfinite(f[1]) && std::isfinite(f[2]) && std::isfinite(f[3])))
            continue;
        const double error = interpolate(f, 0.5) - curve((i + 0.5) * step, power);
        // A NaN error fails this comparison, so the interval stays direct.
        m_direct[std::size_t(i)] = std::fabs(error) <= Tolerance ? 0 : 1;
    }
}

int SampledCurve::directIntervals() const
{
    return int(std::count(m_direct.begin(), m_direct.end(), 1));
}

// Returns null where sampling does not pay: the neutral curve is a single subtraction, and the
// stair step jumps, which a smooth cubic cannot follow.
std::shared_ptr<const SampledCurve> sampledBrightnessCurve(BrightnessCurve curve, double power)
{
    if (!curve || curve == &standard || curve == &stairStep)
        return nullptr;
    static std::mutex mutex;
    static std::vector<std::shared_ptr<const SampledCurve>> recent; // most recent last
    constexpr std::size_t kept = 4;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = std::find_if(recent.begin(), recent.end(), [&](const auto& sampled) {
            return sampled->curve() == curve && sampled->power() == power;
        });
        if (found != recent.end()) {
            // Copied before the erase, which invalidates the iterator. Putting it back at the end
            // marks it as the one used last.
            auto sampled = *found;
            recent.erase(found);
            recent.push_back(sampled);
            return sampled;
        }
    }
    // Built outside the lock; two passes asking at once build it twice at worst.
    auto sampled = std::make_shared<const SampledCurve>(curve, power);
    std::lock_guard<std::mutex> lock(mutex);
    recent.push_back(sampled);
    // The entry unused for longest sits at the front and goes first; callers that still hold it
    // keep it alive through their shared pointer.
    if (recent.size() > kept)
        recent.erase(recent.begin());
    return sampled;
}
