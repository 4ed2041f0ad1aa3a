/*
 * Checks the per-pixel luminance functions for 8-bit and 16-bit pixels, along with the code that
 * installs them and shares their settings. It does so in three ways: tables of hand-computed
 * values, properties such as ranges and endpoints, and a comparison of single-pixel and span calls
 * with the plain formulas in the namespace direct. Cases usually start from settingsFor, which
 * installs a method into fresh settings, then adjust fields such as the tolerance or the ignore
 * flags and call through the installed function pair. The snapshot test works on the global
 * settings instead and puts default settings back at its end.
 */
#include "image/Luminance.h"

#include <QTest>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace {

using Pixel8 = std::array<std::uint8_t, 4>;
using Pixel16 = std::array<std::uint16_t, 4>;

// Pixels are written as (R, G, B, A) here and stored in memory order B, G, R, A.
Pixel8 px(int r, int g, int b, int a = 255)
{
    // Brace initialisation rejects narrowing from int, hence the casts. A value above 255 would
    // wrap silently, so 256 would be stored as 0.
    return {std::uint8_t(b), std::uint8_t(g), std::uint8_t(r), std::uint8_t(a)};
}

// The default alpha is the 16-bit maximum, so a pixel is opaque unless the caller says otherwise.
// Color Aware and Color Pop depend on this, since they return 0 for alpha 0.
Pixel16 px16(int r, int g, int b, int a = 65535)
{
    return {std::uint16_t(b), std::uint16_t(g), std::uint16_t(r), std::uint16_t(a)};
}

// The same colour in 16 bits (x257 maps 0..255 onto 0..65535).
Pixel16 widen(const Pixel8& p)
{
    // The largest product is 255 * 257 = 65535, so the cast back from int loses nothing. Alpha 0
    // stays 0, which keeps a transparent pixel transparent.
    return {std::uint16_t(p[0] * 257), std::uint16_t(p[1] * 257), std::uint16_t(p[2] * 257),
            std::uint16_t(p[3] * 257)};
}

// Returns a fresh object, so a test can change its settings without touching those of another
// test. Fields that installation leaves alone keep their defaults; the expected values below count
// on a default tolerance of 8.
LuminanceSettings settingsFor(int method, bool legacy = false)
{
    LuminanceSettings s;
    installLuminanceMethod(s, method, legacy);
    return s;
}

// The methods written out step by step as described, branch by branch: the
// yardstick for the branch-free kernels and the span loops.
namespace direct {

// One more than the largest channel value, so a full channel gives 255 / 256 = 0.99609375 and not
// 1. The variable maximum below serves for clamping and where a true 0..1 fraction is needed.
template <typename C>
constexpr double divisor = sizeof(C) == 1 ? 256.0 : 65536.0;
template <typename C>
constexpr int maximum = sizeof(C) == 1 ? 255 : 65535;

// Weighted mean of the three channels. It takes numbers instead of a pixel pointer so that
// colorAware can pass channels it has already shifted; note the order b, g, r.
template <typename C>
double weighted(double b, double g, double r, const LuminanceSettings& s)
{
    double rw = s.redWeight, gw = s.greenWeight, bw = s.blueWeight;
    // The ignore flags count only while channelIgnoring is set. A flag on its own leaves the
    // weights as they are, which the row "ignore flag without ignoring in force" pins down.
    if (s.channelIgnoring) {
        if (s.ignoreRed)
            rw = 0;
        if (s.ignoreGreen)
            gw = 0;
        if (s.ignoreBlue)
            bw = 0;
    }
    const double sum = rw + gw + bw;
    // With the three weights at zero there is nothing to divide by, and the result is defined as
    // 1. The negated form sends a NaN sum here as well.
    if (!(sum > 0))
        return 1.0;
    // Dividing by the sum of the remaining weights renormalises the mean. With red ignored, (0,
    // 200, 200) gives (0.55 * 200 + 0.15 * 200) / (0.7 * 256) = 200 / 256, the same as if red had
    // also been 200.
    return std::min((rw * r + gw * g + bw * b) / (sum * divisor<C>), 1.0);
}

// Fixed weights, with no settings and so no ignored channels. The larger weight 0.3 goes to p[0],
// which is blue, and 0.15 to red, the reverse of the default weights in weighted. The constants
// are floats widened to double: 0.3f is about 1.2e-8 above 0.3, which is more than the margins
// used in the tests.
template <typename C>
double legacy(const C* p)
{
    return std::min((double(0.3f) * p[0] + double(0.55f) * p[1] + double(0.15f) * p[2]) / divisor<C>, 1.0);
}

// Takes the largest of the three colour channels and leaves alpha out. Dividing by the double
// divisor avoids integer division.
template <typename C>
double maxChannel(const C* p)
{
    return std::max({p[0], p[1], p[2]}) / divisor<C>;
}

// Sorts a pixel into a blue, green, red or grey band and places its weighted mean inside that
// band. The order matters: ignored channels are zeroed, then the shifts are applied, and both the
// band and the mean come from the shifted values.
template <typename C>
double colorAware(const C* p, const LuminanceSettings& s)
{
    if (p[3] == 0)
        return 0.0;
    int b = s.ignoreBlue ? 0 : p[0], g = s.ignoreGreen ? 0 : p[1], r = s.ignoreRed ? 0 : p[2];
    // Adds a shift to its own channel if the result stays in range. Otherwise the channel keeps
    // its value and the other two move the opposite way, clamped. Blue 250 shifted by 10 would
    // reach 260, so blue stays at 250 while green 5 drops to 0 and red 50 to 40.
    const auto shift = [](int& own, int& o1, int& o2, int by) {
        if (own + by >= 0 && own + by <= maximum<C>) {
            own += by;
        } else {
            o1 = std::clamp(o1 - by, 0, maximum<C>);
            o2 = std::clamp(o2 - by, 0, maximum<C>);
        }
    };
    // The shifts run in the order blue, green, red, and each works on what the earlier ones left
    // behind. An overflowing blue shift can thus change the green value that the green shift then
    // tests, so reordering these steps changes results.
    if (!s.ignoreBlue)
        shift(b, g, r, s.blueShift);
    if (!s.ignoreGreen)
        shift(g, b, r, s.greenShift);
    if (!s.ignoreRed)
        shift(r, b, g, s.redShift);
    const int t = s.tolerance;
    const auto in = [t](int a, int c) { return WithinTolerance(a, c, t) == 0; };
    // Band 0 is blue, 1 green, 2 red and 3 grey. Grey is tested first and needs a non-zero
    // tolerance; with a channel ignored, closeness of the other two is enough. The uneven
    // comparisons settle ties: red equal to blue goes to red, red equal to green goes to green,
    // and three equal channels fall through to blue.
    int band;
    if (t != 0
        && ((s.ignoreRed && in(g, b)) || (s.ignoreGreen && in(r, b)) || (s.ignoreBlue && in(g, r))
            || (in(g, b) && in(r, g))))
        band = 3;
    else if (r > g && r >= b)
        band = 2;
    else if (g > b && g >= r)
        band = 1;
    else
        band = 0;
    // Coloured bands get a third of the range each, with a small gap between them, while grey
    // keeps the full range from 0. For (200, 50, 50) the mean is 99.5 / 256 = 0.3887, and the red
    // band turns it into 0.3887 * 0.333 + 0.334, about 0.463. The inverted order swaps the offsets
    // of blue, green and red but leaves grey alone.
    const float scale[4] = {0.333f, 0.333f, 0.333f, 1.0f};
    const float normal[4] = {0.0f, 0.668f, 0.334f, 0.0f};
    const float inverted[4] = {0.668f, 0.334f, 0.0f, 0.0f};
    const double l = weighted<C>(b, g, r, s);
    return l * double(scale[band]) + double(s.invertedColorPopOrder ? inverted[band] : normal[band]);
}

// Splits the range at x: grey pixels are scaled into the part below it and coloured ones into the
// part from x + 0.001 upwards, or the other way round when inverted.
template <typename C>
double colorPop(const C* p, float x, const LuminanceSettings& s)
{
    if (p[3] == 0)
        return 0.0;
    // The sum is made in float on purpose to be matched: the tests build their expected values
    // from the same float sum, because a sum in double would differ in the last digits.
    const float y = x + 0.001f;
    const double l = weighted<C>(p[0], p[1], p[2], s);
    bool grey;
    // The strict test measures colourfulness from red and green alone, as lightness times
    // saturation on a 0..1 scale. The comparison is strict, so with tolerance 0 even a pixel with
    // equal red and green counts as coloured.
    if (s.strictTolerance) {
        const double red = p[2] / double(maximum<C>), green = p[1] / double(maximum<C>);
        const double hi = std::max(red, green), lo = std::min(red, green);
        const double lightness = (hi + lo) / 2;
        // Black has hi equal to 0, so the guard avoids 0 / 0 and gives saturation 0.
        const double saturation = hi > 0 ? (hi - lo) / hi : 0.0;
        // Brings the tolerance, which is in raw channel units, onto the 0..1 scale of the
        // fractions above. A tolerance of 8 therefore allows far less difference in 16 bits than
        // in 8.
        const double unit = sizeof(C) == 1 ? 0.00392156862745098 : 1.0 / 65535;
        grey = s.tolerance * unit > (1 - std::fabs(2 * lightness - 1)) * saturation;
    } else {
        const int t = s.tolerance;
        const bool gb = WithinTolerance(p[1], p[0], t) == 0, rg = WithinTolerance(p[2], p[1], t) == 0,
                   rb = WithinTolerance(p[2], p[0], t) == 0;
        // Two close pairs out of three are enough. With tolerance 8, (100, 108, 92) is grey
        // although green and blue are 16 apart, because red is within 8 of both; (200, 200, 0) has
        // one close pair and is coloured.
        grey = (gb && rg) || (gb && rb) || (rg && rb);
    }
    // Grey in normal order and coloured in inverted order both take the lower part, which is what
    // the inequality of the two flags expresses.
    if (grey != s.invertedColorPopOrder)
        return double(x) * l;
    return (1.0 - double(y)) * l + double(y);
}

// Chooses the formula that installLuminanceMethod is expected to have installed for the same
// method and legacy flag. The legacy flag matters for Combo and for the default branch; the other
// methods disregard it.
template <typename C>
double luminance(int method, bool legacyForm, const C* p, float x, const LuminanceSettings& s)
{
    switch (method) {
    case MaxChannelLuminanceMethod:
        return maxChannel(p);
    // The factor blends two measures: x = 1 leaves the weighted mean and x = 0 leaves the maximum.
    // The complement is computed in float before widening, as in the expected values of the
    // tables.
    case ComboLuminanceMethod:
        return (legacyForm ? legacy(p) : weighted<C>(p[0], p[1], p[2], s)) * double(x)
               + maxChannel(p) * double(1.0f - x);
    case ScaledMaxChannelLuminanceMethod:
        // The pixel counts as dark only if no colour channel exceeds 32, in raw units at either
        // width. One channel at 33 is enough to leave this case. What follows is the mean of the
        // three channels, not their maximum.
        if (p[0] <= 32 && p[1] <= 32 && p[2] <= 32)
            return 0.0;
        return std::clamp((double(p[2]) + p[1] + p[0]) / divisor<C> * double(0.33333334f), 0.0, 1.0);
    case ColorAwareLuminanceMethod:
        return colorAware(p, s);
    case ColorPopLuminanceMethod:
        return colorPop(p, x, s);
    // Covers the standard method and also unknown numbers.
    default:
        return legacyForm ? legacy(p) : weighted<C>(p[0], p[1], p[2], s);
    }
}

// Random colours, plus colours on and next to every tolerance edge (where
// the grey tests flip), channel extremes and transparent pixels.
template <typename C>
std::vector<C> testPixels(int tolerance, unsigned seed)
{
    // A fixed seed makes a run repeatable, so a failing pixel turns up again on the next run of
    // the same build.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> channel(0, maximum<C>);
    std::vector<C> pixels;
    const auto add = [&](int r, int g, int b, int a) {
        // Stores the values in memory order and clamps them, because the offsets added below can
        // leave the channel range at either end.
        for (int v : {b, g, r, a})
            pixels.push_back(C(std::clamp(v, 0, maximum<C>)));
    };
    // One pixel in fifty gets alpha 0, to reach the early return for transparent pixels.
    for (int i = 0; i < 20000; ++i)
        add(channel(random), channel(random), channel(random), i % 50 == 0 ? 0 : maximum<C>);
    for (int i = 0; i < 3000; ++i) {
        const int c = channel(random);
        // d lies one below, on, or one above the tolerance, and e runs from -(tolerance + 1) to
        // tolerance + 1. With tolerance 8 that is 7, 8 or 9 for d and -9 to 9 for e, so channel
        // differences fall on both sides of the edge.
        const int d = tolerance + int(random() % 3) - 1;
        const int e = int(random() % (2 * tolerance + 3)) - tolerance - 1;
        // The three variants move the offsets between the channels, so that different pairs of
        // channels sit at the edge of the tolerance.
        add(c, c + d, c + e, maximum<C>);
        add(c - d, c, c + e, maximum<C>);
        add(c + e, c - d, c, maximum<C>);
    }
    // 32 and 33 lie on either side of the dark threshold, and 0 and the maximum are the channel
    // limits. The 64 combinations include many ties between channels, which exercise the band
    // choice.
    for (int r : {0, 32, 33, maximum<C>})
        for (int g : {0, 32, 33, maximum<C>})
            for (int b : {0, 32, 33, maximum<C>})
                add(r, g, b, maximum<C>);
    return pixels;
}

} // namespace direct

} // namespace

// Lets QTest::addColumn and QFETCH carry these types as table columns. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Pixel8)
Q_DECLARE_METATYPE(LuminanceSettings)

class TestLuminance : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs each private slot as a test and calls the slot with the same name plus _data
    // first to fill its table. Renaming a test means renaming both.
    void withinTolerance_data();
    void withinTolerance();
    void methods8Bit_data();
    void methods8Bit();
    void sixteenBitMatchesEightBitOnWidenedColours_data();
    void sixteenBitMatchesEightBitOnWidenedColours();
    void sixteenBitKeepsRawUnits();
    void allChannelsIgnoredGivesOne();
    void comboEndpoints();
    void colorPopRanges_data();
    void colorPopRanges();
    void installation_data();
    void installation();
    void colorMatchKeepsPreviousPair();
    void snapshotIsIndependentOfLaterChanges();
    void installedPairDispatchesByPixelSize();
    void kernelsMatchDirectFormulas_data();
    void kernelsMatchDirectFormulas();
    void spanCallsAnUnknownFunctionPerPixel();
};

// Fixes the sign convention the grey tests build on: 0 inside the tolerance with both edges
// included, -1 below and 1 above. With b = 10 and tolerance 8, the values 2 and 18 still give 0.
void TestLuminance::withinTolerance_data()
{
    QTest::addColumn<double>("a");
    QTest::addColumn<double>("b");
    QTest::addColumn<double>("tolerance");
    QTest::addColumn<int>("expected");
    QTest::newRow("equal") << 10.0 << 10.0 << 0.0 << 0;
    QTest::newRow("lower edge") << 2.0 << 10.0 << 8.0 << 0;
    QTest::newRow("upper edge") << 18.0 << 10.0 << 8.0 << 0;
    QTest::newRow("below") << 1.0 << 10.0 << 8.0 << -1;
    QTest::newRow("above") << 19.0 << 10.0 << 8.0 << 1;
    QTest::newRow("zero tolerance above") << 11.0 << 10.0 << 0.0 << 1;
}

void TestLuminance::withinTolerance()
{
    QFETCH(double, a);
    QFETCH(double, b);
    QFETCH(double, tolerance);
    QFETCH(int, expected);
    QCOMPARE(WithinTolerance(a, b, tolerance), expected);
}

// Expected values for 8-bit pixels, written out from the formulas without using the namespace
// direct, so the two checks stay independent. Where a method works with float constants, the
// expected value uses the same float widened to double; 0.3 in place of 0.3f would already miss
// the margin of 1e-9.
void TestLuminance::methods8Bit_data()
{
    QTest::addColumn<LuminanceSettings>("settings");
    QTest::addColumn<Pixel8>("pixel");
    QTest::addColumn<float>("factor");
    QTest::addColumn<double>("expected");

    const LuminanceSettings standard = settingsFor(StandardLuminance);
    const LuminanceSettings legacy = settingsFor(StandardLuminance, true);
    QTest::newRow("weighted white") << standard << px(255, 255, 255) << 0.f << 0.99609375;
    QTest::newRow("weighted black") << standard << px(0, 0, 0) << 0.f << 0.0;
    QTest::newRow("weighted red") << standard << px(255, 0, 0) << 0.f << 0.3 * 255 / 256;
    QTest::newRow("weighted blue") << standard << px(0, 0, 255) << 0.f << 0.15 * 255 / 256;
    QTest::newRow("weighted transparent keeps colour") << standard << px(255, 255, 255, 0) << 0.f << 0.99609375;
    // Red gets 0.15 and blue 0.3 here, the opposite of the standard rows above.
    QTest::newRow("legacy red") << legacy << px(255, 0, 0) << 0.f << double(0.15f) * 255 / 256;
    QTest::newRow("legacy blue") << legacy << px(0, 0, 255) << 0.f << double(0.3f) * 255 / 256;

    LuminanceSettings ignoring = standard;
    ignoring.channelIgnoring = true;
    ignoring.ignoreRed = true;
    QTest::newRow("ignored red drops out") << ignoring << px(255, 0, 0) << 0.f << 0.0;
    QTest::newRow("ignored red renormalises") << ignoring << px(0, 200, 200) << 0.f << 200.0 / 256;
    // Sets the flag but leaves channelIgnoring off, so red must still count with its full weight.
    LuminanceSettings flagsOnly = standard;
    flagsOnly.ignoreRed = true;
    QTest::newRow("ignore flag without ignoring in force")
        << flagsOnly << px(255, 0, 0) << 0.f << 0.3 * 255 / 256;

    const LuminanceSettings maxChannel = settingsFor(MaxChannelLuminanceMethod);
    QTest::newRow("max channel") << maxChannel << px(10, 200, 30) << 0.f << 200.0 / 256;

    const LuminanceSettings combo = settingsFor(ComboLuminanceMethod);
    // w is 87.5 / 256 = 0.3418 and the maximum is 200 / 256 = 0.78125, so equal halves give about
    // 0.5615.
    const double w = (0.3 * 100 + 0.55 * 50 + 0.15 * 200) / 256;
    QTest::newRow("combo half") << combo << px(100, 50, 200) << 0.5f << w * 0.5 + 200.0 / 256 * 0.5;
    const LuminanceSettings legacyCombo = settingsFor(ComboLuminanceMethod, true);
    // The multipliers follow the legacy assignment: 0.3 goes with blue 200 and 0.15 with red 100,
    // giving 102.5 / 256.
    const double lw = (double(0.3f) * 200 + double(0.55f) * 50 + double(0.15f) * 100) / 256;
    QTest::newRow("legacy combo quarter")
        << legacyCombo << px(100, 50, 200) << 0.25f << lw * 0.25 + 200.0 / 256 * double(1.0f - 0.25f);

    const LuminanceSettings scaled = settingsFor(ScaledMaxChannelLuminanceMethod);
    QTest::newRow("scaled dark") << scaled << px(32, 32, 32) << 0.f << 0.0;
    QTest::newRow("scaled one channel 33") << scaled << px(33, 0, 0) << 0.f << 33.0 / 256 * double(0.33333334f);
    QTest::newRow("scaled white") << scaled << px(255, 255, 255) << 0.f << 765.0 / 256 * double(0.33333334f);

    // Color Aware: weights 0.33, 0.34, 0.33 (sum 1), band scale 0.333 and
    // offsets blue 0, green 0.668, red 0.334, grey 0 with scale 1.
    const LuminanceSettings aware = settingsFor(ColorAwareLuminanceMethod);
    // Leaves out the division by the sum of the weights because that sum is 1. Rows with an
    // ignored channel cannot use it and divide by 0.66 themselves.
    auto awareMean = [](double r, double g, double b) { return (0.33 * r + 0.34 * g + 0.33 * b) / 256; };
    // A tolerance of 0 turns the grey band off, so three equal channels end up in the blue band.
    // The shift rows below build on this copy to keep the grey test out of the way.
    LuminanceSettings awareNoTolerance = aware;
    awareNoTolerance.tolerance = 0;
    QTest::newRow("aware grey without tolerance is blue band")
        << awareNoTolerance << px(100, 100, 100) << 0.f << awareMean(100, 100, 100) * double(0.333f);
    // Green and blue differ by 7 and red and green by 4, both within 8, so the mean is kept
    // unscaled.
    QTest::newRow("aware grey with tolerance")
        << aware << px(100, 104, 97) << 0.f << awareMean(100, 104, 97);
    QTest::newRow("aware red band")
        << aware << px(200, 50, 50) << 0.f << awareMean(200, 50, 50) * double(0.333f) + double(0.334f);
    QTest::newRow("aware green band")
        << aware << px(50, 200, 50) << 0.f << awareMean(50, 200, 50) * double(0.333f) + double(0.668f);
    QTest::newRow("aware blue band") << aware << px(50, 50, 200) << 0.f << awareMean(50, 50, 200) * double(0.333f);
    QTest::newRow("aware transparent") << aware << px(200, 50, 50, 0) << 0.f << 0.0;
    LuminanceSettings awareInverted = aware;
    awareInverted.invertedColorPopOrder = true;
    QTest::newRow("aware inverted red")
        << awareInverted << px(200, 50, 50) << 0.f << awareMean(200, 50, 50) * double(0.333f);
    QTest::newRow("aware inverted blue")
        << awareInverted << px(50, 50, 200) << 0.f << awareMean(50, 50, 200) * double(0.333f) + double(0.668f);
    QTest::newRow("aware inverted green")
        << awareInverted << px(50, 200, 50) << 0.f << awareMean(50, 200, 50) * double(0.333f) + double(0.334f);
    LuminanceSettings blueShift = awareNoTolerance;
    blueShift.blueShift = 10;
    // Blue 250 + 10 leaves the range, so 10 is taken from red (50 to 40) and from green (5,
    // clamped to 0) while blue stays at 250.
    QTest::newRow("aware blue shift overflows onto green and red")
        << blueShift << px(50, 5, 250) << 0.f << awareMean(40, 0, 250) * double(0.333f);
    LuminanceSettings redShift = awareNoTolerance;
    redShift.redShift = 60;
    // Unshifted, green leads with 150. Red becomes 160 and takes the pixel into the red band.
    QTest::newRow("aware red shift moves band")
        << redShift << px(100, 150, 20) << 0.f << awareMean(160, 150, 20) * double(0.333f) + double(0.334f);
    LuminanceSettings ignoreGreen = aware;
    ignoreGreen.ignoreGreen = true;
    // Green ignored: grey when red lies within the tolerance of blue; the
    // mean drops green from values and weights.
    QTest::newRow("aware ignored green grey")
        << ignoreGreen << px(100, 250, 104) << 0.f << (0.33 * 100 + 0.33 * 104) / (0.66 * 256);
    QTest::newRow("aware ignored green coloured")
        << ignoreGreen << px(200, 250, 20) << 0.f << (0.33 * 200 + 0.33 * 20) / (0.66 * 256) * double(0.333f) + double(0.334f);

    const LuminanceSettings pop = settingsFor(ColorPopLuminanceMethod);
    // Color Pop is installed with the same weights as Color Aware, so the same mean applies.
    auto popMean = awareMean;
    const float y = 0.5f + 0.001f;
    QTest::newRow("pop grey") << pop << px(100, 104, 97) << 0.5f << 0.5 * popMean(100, 104, 97);
    QTest::newRow("pop red") << pop << px(255, 0, 0) << 0.5f << (1.0 - double(y)) * popMean(255, 0, 0) + double(y);
    QTest::newRow("pop two close pairs grey") << pop << px(100, 108, 92) << 0.5f << 0.5 * popMean(100, 108, 92);
    // Red and green match but blue is far from both. One close pair is not enough, so the pixel is
    // coloured.
    QTest::newRow("pop one close pair coloured")
        << pop << px(200, 200, 0) << 0.5f << (1.0 - double(y)) * popMean(200, 200, 0) + double(y);
    QTest::newRow("pop transparent") << pop << px(255, 0, 0, 0) << 0.5f << 0.0;
    LuminanceSettings popInverted = pop;
    popInverted.invertedColorPopOrder = true;
    QTest::newRow("pop inverted grey")
        << popInverted << px(100, 104, 97) << 0.5f << (1.0 - double(y)) * popMean(100, 104, 97) + double(y);
    QTest::newRow("pop inverted red") << popInverted << px(255, 0, 0) << 0.5f << 0.5 * popMean(255, 0, 0);
    LuminanceSettings popStrict = pop;
    popStrict.strictTolerance = true;
    // The strict test looks at (R, G, R): blue takes no part.
    QTest::newRow("pop strict ignores blue")
        << popStrict << px(200, 200, 0) << 0.5f << 0.5 * popMean(200, 200, 0);
    // Red 200 and green 100 give a product of about 0.41, far above 8 / 255 = 0.031.
    QTest::newRow("pop strict saturated")
        << popStrict << px(200, 100, 200) << 0.5f << (1.0 - double(y)) * popMean(200, 100, 200) + double(y);
    // (128, 124, 128) has chroma (1 - |2L - 1|) S of about 7.9/255: grey for
    // tolerance 8, coloured for 2.
    QTest::newRow("pop strict low chroma")
        << popStrict << px(128, 124, 0) << 0.5f << 0.5 * popMean(128, 124, 0);
    LuminanceSettings popStrictTight = popStrict;
    popStrictTight.tolerance = 2;
    QTest::newRow("pop strict tight tolerance")
        << popStrictTight << px(128, 124, 0) << 0.5f << (1.0 - double(y)) * popMean(128, 124, 0) + double(y);
}

void TestLuminance::methods8Bit()
{
    QFETCH(LuminanceSettings, settings);
    QFETCH(Pixel8, pixel);
    QFETCH(float, factor);
    QFETCH(double, expected);
    // The settings are passed to their own function pointer: the function reads weights, flags and
    // tolerance from the argument, not from the object that holds the pointer.
    const double value = settings.function8(pixel.data(), factor, settings);
    // The margin is absolute, so it also works for rows that expect 0.
    QVERIFY2(std::fabs(value - expected) < 1e-9,
             qPrintable(QStringLiteral("%1 vs %2").arg(value, 0, 'g', 12).arg(expected, 0, 'g', 12)));
}

void TestLuminance::sixteenBitMatchesEightBitOnWidenedColours_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<bool>("legacy");
    QTest::addColumn<Pixel8>("pixel");
    // Plain primaries, white, black and one mixed colour. Apart from black, each has a channel
    // above 32 at both widths, so the dark test of the scaled method decides alike.
    const QList<Pixel8> pixels = {px(255, 255, 255), px(200, 50, 50), px(50, 200, 50), px(50, 50, 200),
                                  px(0, 0, 0),       px(120, 90, 30)};
    for (int method = 0; method <= 5; ++method) {
        for (bool legacy : {false, true}) {
            for (int i = 0; i < pixels.size(); ++i)
                QTest::addRow("method %d legacy %d pixel %d", method, int(legacy), i)
                    << method << legacy << pixels[i];
        }
    }
}

void TestLuminance::sixteenBitMatchesEightBitOnWidenedColours()
{
    // Bands and ranges of coloured pixels far from any threshold agree; the
    // value differs only by the finer scale (v*257/65536 against v/256).
    QFETCH(int, method);
    QFETCH(bool, legacy);
    QFETCH(Pixel8, pixel);
    LuminanceSettings s = settingsFor(method, legacy);
    // The tolerance is in raw units, so the default of 8 would mean different things at the two
    // widths: a gap of 4 in 8 bits becomes 1028 after widening. With 0 both widths decide by
    // equality and order alone.
    s.tolerance = 0;
    const Pixel16 wide = widen(pixel);
    const double narrowValue = s.function8(pixel.data(), 0.4f, s);
    const double wideValue = s.function16(wide.data(), 0.4f, s);
    // The two scales differ by v / 65536, at most 255 / 65536 = 0.0039 for one channel, hence the
    // bound of 0.005.
    QVERIFY2(std::fabs(narrowValue - wideValue) < 0.005,
             qPrintable(QStringLiteral("%1 vs %2").arg(narrowValue).arg(wideValue)));
}

void TestLuminance::sixteenBitKeepsRawUnits()
{
    const LuminanceSettings standard = settingsFor(StandardLuminance);
    const Pixel16 white = px16(65535, 65535, 65535);
    QCOMPARE(WeightedLuminance(white.data(), 0.f, standard), 65535.0 / 65536.0);

    // The dark threshold stays 32 in raw 16-bit units.
    const Pixel16 dark = px16(33, 0, 0);
    // A channel of 33 is just above the threshold, so the value is tiny but not 0. If the
    // threshold were scaled to 16 bits, this pixel would count as dark.
    QCOMPARE(ScaledMaxChannelLuminance(dark.data(), 0.f, standard), 33.0 / 65536 * double(0.33333334f));

    // The tolerance stays in raw units: 8 raw 16-bit units is a hair, so a
    // pixel grey in 8 bits is coloured in 16 bits.
    const LuminanceSettings pop = settingsFor(ColorPopLuminanceMethod);
    // Red and green are 4 * 257 = 1028 apart, far beyond the tolerance of 8. The tight pixel below
    // has gaps of 3, 4 and 7 and is grey.
    const Pixel16 nearGrey = px16(100 * 257, 104 * 257, 97 * 257);
    QVERIFY(ColorPopLuminance(nearGrey.data(), 0.5f, pop) > 0.5);
    const Pixel16 tightGrey = px16(25700, 25704, 25697);
    QVERIFY(ColorPopLuminance(tightGrey.data(), 0.5f, pop) <= 0.5);

    // Shifts stay raw as well, bounded by 65535.
    LuminanceSettings aware = settingsFor(ColorAwareLuminanceMethod);
    aware.tolerance = 0;
    aware.blueShift = 100;
    // Blue 65500 + 100 passes 65535, so red drops to 900 and green 50 is clamped to 0. The pixel
    // is in the blue band, which adds no offset.
    const Pixel16 blue = px16(1000, 50, 65500);
    const double expected = (0.33 * 900 + 0.34 * 0 + 0.33 * 65500) / 65536 * double(0.333f);
    QVERIFY(std::fabs(ColorAwareLuminance(blue.data(), 0.f, aware) - expected) < 1e-9);
}

void TestLuminance::allChannelsIgnoredGivesOne()
{
    // Runs the methods that use the weighted mean with the weights reduced to nothing. The mean
    // itself must be exactly 1; the installed function must still give a finite value in 0..1.
    // Combo, for example, blends 1 with the maximum 30 / 256.
    for (int method : {int(StandardLuminance), int(ColorAwareLuminanceMethod), int(ComboLuminanceMethod)}) {
        LuminanceSettings s = settingsFor(method);
        s.channelIgnoring = true;
        s.ignoreRed = s.ignoreGreen = s.ignoreBlue = true;
        const Pixel8 p = px(10, 20, 30);
        const Pixel16 p16 = widen(p);
        const double v8 = s.function8(p.data(), 0.5f, s);
        const double v16 = s.function16(p16.data(), 0.5f, s);
        QVERIFY(std::isfinite(v8));
        QVERIFY(std::isfinite(v16));
        QVERIFY(v8 >= 0.0 && v8 <= 1.0);
        QCOMPARE(WeightedLuminance(p.data(), 0.f, s), 1.0);
        QCOMPARE(WeightedLuminance(p16.data(), 0.f, s), 1.0);
    }
}

void TestLuminance::comboEndpoints()
{
    const LuminanceSettings s = settingsFor(ComboLuminanceMethod);
    // At x = 1 the maximum has weight 0, and at x = 0 the weighted mean has, so each end must
    // equal the single method.
    for (const Pixel8& p : {px(10, 200, 30), px(255, 0, 0), px(7, 7, 7)}) {
        QCOMPARE(ComboLuminance(p.data(), 1.0f, s), WeightedLuminance(p.data(), 0.f, s));
        QCOMPARE(ComboLuminance(p.data(), 0.0f, s), MaxChannelLuminance(p.data(), 0.f, s));
        QCOMPARE(LegacyComboLuminance(p.data(), 1.0f, s), LegacyWeightedLuminance(p.data(), 0.f, s));
    }
}

void TestLuminance::colorPopRanges_data()
{
    QTest::addColumn<bool>("inverted");
    QTest::addColumn<bool>("strict");
    QTest::addColumn<float>("factor");
    for (bool inverted : {false, true})
        for (bool strict : {false, true})
            for (float factor : {0.1f, 0.5f, 0.9f})
                QTest::addRow("inverted %d strict %d factor %.1f", int(inverted), int(strict), double(factor))
                    << inverted << strict << factor;
}

void TestLuminance::colorPopRanges()
{
    // Grey and coloured pixels land in [0, x] and [x + 0.001, 1]; the
    // inverted order swaps them.
    QFETCH(bool, inverted);
    QFETCH(bool, strict);
    QFETCH(float, factor);
    LuminanceSettings s = settingsFor(ColorPopLuminanceMethod);
    s.invertedColorPopOrder = inverted;
    s.strictTolerance = strict;
    const double split = double(factor);
    // Added in float before widening, as the formula does, so the lower bound is not off by float
    // rounding.
    const double upper = double(factor + 0.001f);
    // Black and white are included as the ends of the grey range. Black reaches the bounds
    // themselves: 0 in normal order and x + 0.001 in inverted order.
    for (int v : {0, 60, 128, 255}) {
        const Pixel8 grey = px(v, v, v);
        const double value = ColorPopLuminance(grey.data(), factor, s);
        if (inverted)
            QVERIFY(value >= upper - 1e-12 && value <= 1.0);
        else
            QVERIFY(value >= 0.0 && value <= split + 1e-12);
    }
    // These colours are coloured in strict mode too, where blue takes no part: red and green are
    // far apart in each of them. In (250, 20, 250) red equals blue, but that is a single close
    // pair.
    for (const Pixel8& coloured : {px(255, 0, 0), px(0, 255, 40), px(250, 20, 250)}) {
        const double value = ColorPopLuminance(coloured.data(), factor, s);
        if (inverted)
            QVERIFY(value >= 0.0 && value <= split + 1e-12);
        else
            QVERIFY(value >= upper - 1e-12 && value <= 1.0);
    }
}

void TestLuminance::installation_data()
{
    // Function pointers travel as void*, a type Qt's meta-type system already knows. The casts in
    // the rows pick the 8-bit or 16-bit overload, since both share one name.
    QTest::addColumn<int>("method");
    QTest::addColumn<bool>("legacy");
    QTest::addColumn<void*>("function8");
    QTest::addColumn<void*>("function16");
    QTest::addColumn<double>("redWeight");
    QTest::addColumn<bool>("ignoring");

    auto f8 = [](LuminanceFunction f) { return reinterpret_cast<void*>(f); };
    auto f16 = [](LuminanceFunction16 f) { return reinterpret_cast<void*>(f); };
    using P8 = const std::uint8_t*;
    using P16 = const std::uint16_t*;
    using S = const LuminanceSettings&;
    QTest::newRow("standard") << 0 << false << f8(static_cast<double (*)(P8, float, S)>(&WeightedLuminance))
                              << f16(static_cast<double (*)(P16, float, S)>(&WeightedLuminance)) << 0.3 << false;
    QTest::newRow("standard legacy") << 0 << true
                                     << f8(static_cast<double (*)(P8, float, S)>(&LegacyWeightedLuminance))
                                     << f16(static_cast<double (*)(P16, float, S)>(&LegacyWeightedLuminance))
                                     << 0.3 << false;
    // Passes legacy as true to show that the flag does not change the function for this method.
    QTest::newRow("max channel") << 1 << true << f8(static_cast<double (*)(P8, float, S)>(&MaxChannelLuminance))
                                 << f16(static_cast<double (*)(P16, float, S)>(&MaxChannelLuminance)) << 0.3
                                 << false;
    QTest::newRow("combo") << 2 << false << f8(static_cast<double (*)(P8, float, S)>(&ComboLuminance))
                           << f16(static_cast<double (*)(P16, float, S)>(&ComboLuminance)) << 0.3 << false;
    QTest::newRow("combo legacy") << 2 << true << f8(static_cast<double (*)(P8, float, S)>(&LegacyComboLuminance))
                                  << f16(static_cast<double (*)(P16, float, S)>(&LegacyComboLuminance)) << 0.3
                                  << false;
    QTest::newRow("scaled max") << 3 << false
                                << f8(static_cast<double (*)(P8, float, S)>(&ScaledMaxChannelLuminance))
                                << f16(static_cast<double (*)(P16, float, S)>(&ScaledMaxChannelLuminance))
                                << 0.3 << false;
    QTest::newRow("color aware") << 4 << false << f8(static_cast<double (*)(P8, float, S)>(&ColorAwareLuminance))
                                 << f16(static_cast<double (*)(P16, float, S)>(&ColorAwareLuminance)) << 0.33
                                 << true;
    QTest::newRow("color pop") << 5 << false << f8(static_cast<double (*)(P8, float, S)>(&ColorPopLuminance))
                               << f16(static_cast<double (*)(P16, float, S)>(&ColorPopLuminance)) << 0.33
                               << false;
    QTest::newRow("unknown is standard") << 42 << false
                                         << f8(static_cast<double (*)(P8, float, S)>(&WeightedLuminance))
                                         << f16(static_cast<double (*)(P16, float, S)>(&WeightedLuminance))
                                         << 0.3 << false;
    // An unknown number falls back to the standard method, but the legacy flag is still honoured.
    QTest::newRow("negative is standard") << -1 << true
                                          << f8(static_cast<double (*)(P8, float, S)>(&LegacyWeightedLuminance))
                                          << f16(static_cast<double (*)(P16, float, S)>(&LegacyWeightedLuminance))
                                          << 0.3 << false;
}

void TestLuminance::installation()
{
    QFETCH(int, method);
    QFETCH(bool, legacy);
    QFETCH(void*, function8);
    QFETCH(void*, function16);
    QFETCH(double, redWeight);
    QFETCH(bool, ignoring);

    // Start from another method's state: every install resets first.
    LuminanceSettings s;
    // Color Aware is a useful starting state because it changes both the weights and
    // channelIgnoring. If installing did not reset them, the 0.3 rows would still see 0.33 and
    // true.
    installLuminanceMethod(s, ColorAwareLuminanceMethod, false);
    installLuminanceMethod(s, method, legacy);
    QCOMPARE(reinterpret_cast<void*>(s.function8), function8);
    QCOMPARE(reinterpret_cast<void*>(s.function16), function16);
    QCOMPARE(s.redWeight, redWeight);
    // The two expected weight sets are 0.3, 0.55, 0.15 and 0.33, 0.34, 0.33, so the red weight
    // tells which one applies.
    QCOMPARE(s.greenWeight, redWeight == 0.3 ? 0.55 : 0.34);
    QCOMPARE(s.blueWeight, redWeight == 0.3 ? 0.15 : 0.33);
    QCOMPARE(s.channelIgnoring, ignoring);
}

void TestLuminance::colorMatchKeepsPreviousPair()
{
    LuminanceSettings s;
    installLuminanceMethod(s, ColorPopLuminanceMethod, false);
    // Installing Color Match resets the weights to the default set but leaves the function pair of
    // the method installed before it.
    installLuminanceMethod(s, ColorMatchLuminanceMethod, false);
    const Pixel8 red = px(255, 0, 0);
    LuminanceSettings pop = settingsFor(ColorPopLuminanceMethod);
    // Both sides receive s, so they use the same reset weights and the comparison is about the
    // function alone.
    QCOMPARE(s.function8(red.data(), 0.5f, s), ColorPopLuminance(red.data(), 0.5f, s));
    QVERIFY(s.function8 == pop.function8);
    QCOMPARE(s.redWeight, 0.3);
    QCOMPARE(s.greenWeight, 0.55);
    QCOMPARE(s.blueWeight, 0.15);
}

void TestLuminance::snapshotIsIndependentOfLaterChanges()
{
    // Changes the global settings, which outlive this test, so the order of steps matters: take a
    // snapshot, change the settings, install another method, take a second snapshot.
    installGlobalLuminanceMethod(StandardLuminance, false);
    const LuminanceSettings before = luminanceSettingsSnapshot();
    updateLuminanceSettings([](LuminanceSettings& s) {
        s.tolerance = 30;
        s.ignoreBlue = true;
    });
    installGlobalLuminanceMethod(ColorAwareLuminanceMethod, false);
    const LuminanceSettings after = luminanceSettingsSnapshot();

    QCOMPARE(before.tolerance, 8);
    QCOMPARE(before.ignoreBlue, false);
    QCOMPARE(before.channelIgnoring, false);
    // The tolerance and the ignore flag set before the second installation survive it, whereas
    // channelIgnoring is set by installing Color Aware.
    QCOMPARE(after.tolerance, 30);
    QCOMPARE(after.ignoreBlue, true);
    QCOMPARE(after.channelIgnoring, true);
    QVERIFY(after.function8 != before.function8);

    const Pixel8 blue = px(0, 0, 255);
    // Calls through the old snapshot to show that its function and weights still work together:
    // blue gives 0.15 * 255 / 256, although blue is now ignored globally.
    QCOMPARE(before.luminance(4, blue.data(), 0.f), 0.15 * 255 / 256);
    // Restores defaults, so later code that reads the global settings does not see the tolerance
    // of 30 or the ignored blue.
    setLuminanceSettings(LuminanceSettings{});
}

void TestLuminance::installedPairDispatchesByPixelSize()
{
    const LuminanceSettings s = settingsFor(MaxChannelLuminanceMethod);
    const Pixel8 narrow = px(0, 128, 0);
    const Pixel16 wide = px16(0, 128, 0);
    // Three and four bytes per pixel go to the 8-bit function and eight bytes to the 16-bit one.
    // The same number 128 shows which was used: 128 / 256 = 0.5 against 128 / 65536.
    QCOMPARE(s.luminance(4, narrow.data(), 0.f), 0.5);
    QCOMPARE(s.luminance(3, narrow.data(), 0.f), 0.5);
    QCOMPARE(s.luminance(8, wide.data(), 0.f), 128.0 / 65536);
}

void TestLuminance::kernelsMatchDirectFormulas_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<bool>("legacy");
    QTest::addColumn<LuminanceSettings>("settings");
    for (int method = 0; method <= 5; ++method) {
        for (bool legacy : {false, true}) {
            // For the other methods the legacy flag selects nothing different, so their rows would
            // be duplicates.
            if (legacy && method != StandardLuminance && method != ComboLuminanceMethod)
                continue;
            for (int tolerance : {0, 8, 60}) {
                LuminanceSettings s = settingsFor(method, legacy);
                s.tolerance = tolerance;
                QTest::addRow("method %d legacy %d tolerance %d", method, int(legacy), tolerance)
                    << method << legacy << s;
                if (method == ColorPopLuminanceMethod) {
                    for (bool strict : {false, true}) {
                        LuminanceSettings v = s;
                        v.strictTolerance = strict;
                        v.invertedColorPopOrder = true;
                        QTest::addRow("pop tolerance %d strict %d inverted", tolerance, int(strict))
                            << method << legacy << v;
                        v.invertedColorPopOrder = false;
                        QTest::addRow("pop tolerance %d strict %d", tolerance, int(strict)) << method << legacy << v;
                    }
                }
                if (method == ColorAwareLuminanceMethod) {
                    // Triples in the order red, green, blue: no shift, moderate shifts, and large
                    // ones that push many 8-bit channels out of range and so reach the branch that
                    // moves the other two.
                    const std::array<std::array<int, 3>, 3> shifts = {
                        {{0, 0, 0}, {10, -20, 30}, {-200, 150, 255}}};
                    for (int ignored = 0; ignored < 8; ++ignored) {
                        for (std::size_t k = 0; k < shifts.size(); ++k) {
                            LuminanceSettings v = s;
                            // The lowest three bits of ignored stand for red, green and blue, so 0
                            // to 7 covers each combination of flags.
                            v.ignoreRed = ignored & 1;
                            v.ignoreGreen = ignored & 2;
                            v.ignoreBlue = ignored & 4;
                            v.redShift = shifts[k][0];
                            v.greenShift = shifts[k][1];
                            v.blueShift = shifts[k][2];
                            // Alternates the band order from row to row, which covers both orders
                            // without doubling the table.
                            v.invertedColorPopOrder = (ignored + k) % 2;
                            QTest::addRow("aware tolerance %d ignored %d shifts %zu", tolerance, ignored, k)
                                << method << legacy << v;
                        }
                    }
                }
                if (method == StandardLuminance && !legacy) {
                    LuminanceSettings v = s;
                    v.channelIgnoring = true;
                    v.ignoreGreen = true;
                    QTest::addRow("weighted tolerance %d green ignored", tolerance) << method << legacy << v;
                }
            }
        }
    }
}

void TestLuminance::kernelsMatchDirectFormulas()
{
    // The kernels select instead of branching and the spans choose the
    // method once; both must give what the formulas give. Same operations in
    // the same order, so the values agree to the last bit; the margin of 1e-12
    // only allows for a compiler fusing a multiply-add differently.
    QFETCH(int, method);
    QFETCH(bool, legacy);
    QFETCH(LuminanceSettings, settings);
    // The two ends and a value in between, so that the blends and splits are also checked where
    // one part vanishes.
    const float factors[] = {0.0f, 0.45f, 1.0f};
    constexpr double margin = 1e-12;

    // Generic over the channel type, so one body serves both widths. The type C comes from the
    // pixel vector and has to agree with bytesPerPixel: 4 for 8-bit channels, 8 for 16-bit ones.
    const auto compare = [&](const auto& pixels, int bytesPerPixel, const char* width) {
        using C = std::decay_t<decltype(pixels[0])>;
        const std::size_t count = pixels.size() / 4;
        std::vector<double> span(count);
        for (float x : factors) {
            // Fills the whole span in one call before the loop looks at single pixels, so the loop
            // compares span, single call and formula for the same pixel.
            settings.luminanceSpan(bytesPerPixel, pixels.data(), count, x, span.data());
            for (std::size_t i = 0; i < count; ++i) {
                const C* p = pixels.data() + 4 * i;
                const double expected = direct::luminance(method, legacy, p, x, settings);
                const double single = settings.luminance(bytesPerPixel, p, x);
                // Written as a negated condition so that a NaN, for which comparisons are false,
                // counts as a failure. QFAIL returns from the lambda only: the first mismatch ends
                // this width, and the other width is still compared.
                if (!(std::fabs(single - expected) <= margin && std::fabs(span[i] - expected) <= margin))
                    QFAIL(qPrintable(QStringLiteral("%1-bit (%2, %3, %4, %5) x %6: %7 / span %8, expected %9")
                                         .arg(width)
                                         .arg(p[2]).arg(p[1]).arg(p[0]).arg(p[3])
                                         .arg(double(x))
                                         .arg(single, 0, 'g', 17)
                                         .arg(span[i], 0, 'g', 17)
                                         .arg(expected, 0, 'g', 17)));
            }
        }
    };
    // The pixels are built around the tolerance of the current row, so the edge cases match the
    // settings under test.
    compare(direct::testPixels<std::uint8_t>(settings.tolerance, 1), 4, "8");
    compare(direct::testPixels<std::uint16_t>(settings.tolerance, 2), 8, "16");
}

namespace {
// Uses just green and the factor, a result no installed method gives, so the span output shows
// whether this function was really called.
double halfOfGreen(const std::uint8_t* p, float factor, const LuminanceSettings&)
{
    return p[1] / 256.0 * double(factor);
}
} // namespace

void TestLuminance::spanCallsAnUnknownFunctionPerPixel()
{
    // A function installed from elsewhere, and three-byte pixels: the span
    // walks the given pixel size.
    LuminanceSettings s = settingsFor(MaxChannelLuminanceMethod);
    s.function8 = &halfOfGreen;
    // Three pixels with green 128, 64 and 32, followed by one extra byte. With it, reading a
    // fourth byte at the last pixel still falls inside the vector.
    const std::vector<std::uint8_t> rgb = {0, 128, 0, 0, 64, 0, 0, 32, 0, 0};
    std::array<double, 3> out{};
    s.luminanceSpan(3, rgb.data(), out.size(), 0.5f, out.data());
    // 128 / 256 * 0.5 = 0.25, then half of that for each following pixel. A step of four bytes
    // instead of three would pick up other bytes and break the sequence.
    QCOMPARE(out, (std::array<double, 3>{0.25, 0.125, 0.0625}));

    const LuminanceSettings max = settingsFor(MaxChannelLuminanceMethod);
    // The same bytes through a built-in method, which must walk three-byte pixels as well. The
    // factor plays no part here, so the values are twice those above.
    max.luminanceSpan(3, rgb.data(), out.size(), 0.5f, out.data());
    QCOMPARE(out, (std::array<double, 3>{0.5, 0.25, 0.125}));
}

// Supplies a main function without a GUI application, so the test needs no display. The moc output
// is included below because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestLuminance)
#include "tst_luminance.moc"
