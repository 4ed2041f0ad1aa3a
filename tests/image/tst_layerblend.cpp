/*
 * Checks how a stack of filaments becomes one colour entry per layer under each kind of light. A
 * test usually calls expandLayerColors first, which turns filaments and slider values into a
 * LayerList and writes raw colours to section 0 and effect strengths to section 4. The blends then
 * walk that list from the base up: blendLayerColors fills section 1, blendLayerColorsFrontLit
 * section 2, and blendLayerColorsByStrength section 3 while it also updates section 4. Expected
 * numbers are worked out again in the tests from a layer height of 0.12 and a first layer of 0.24.
 * Sentinel values in the buffer show which entries were written.
 */
#include "image/LayerBlend.h"

#include <QTest>

#include <cmath>
#include <limits>

namespace {

// The value is far from any colour, sheen or strength expected here, and a float holds it exactly,
// so it can be compared with ==.
constexpr float kSentinel = -12345.0f;

// Every call makes a new object, even for equal arguments. That matters because the layer code
// tells filaments apart by object and not by content. In secondaryType, 1 is colour shift, 2 glow,
// 3 fluorescence and 0 no effect; strength belongs to that effect.
FilamentDefPtr filament(const QColor& colour, double td, const QString& brand = QStringLiteral("Generic"),
                        const QString& name = QStringLiteral("Plain"), int secondaryType = 0,
                        const QColor& secondary = Qt::black, float strength = 0.0f)
{
    return std::make_shared<FilamentDef>(false, colour, brand, name, td, QStringLiteral("PLA"), secondaryType,
                                         secondary, strength);
}

// A colour buffer of five sections with a sentinel tail after each section.
struct Buffer
{
    // Each section has one entry more than its capacity, and that entry is the tail. With 4
    // entries a section takes 20 floats: section 1 starts at float 20, its entries fill 20 to 35
    // and its tail is 36 to 39.
    explicit Buffer(int entries) : capacity(entries), floats(std::size_t(5 * (entries + 1) * 4), kSentinel) {}
    float* section(int s) { return floats.data() + std::size_t(s * (capacity + 1) * 4); }
    // An entry is four floats: red, green and blue, then a fourth value whose meaning depends on
    // the section, such as the sheen in sections 1 and 2.
    const float* entry(int s, int i) { return section(s) + 4 * i; }
    // The tail is the entry right after the last permitted one, so a loop that runs one step too
    // far changes it.
    bool tailUntouched(int s)
    {
        const float* tail = section(s) + 4 * capacity;
        return tail[0] == kSentinel && tail[1] == kSentinel && tail[2] == kSentinel && tail[3] == kSentinel;
    }
    int capacity;
    std::vector<float> floats;
};

// The sentinel is finite too, so this does not prove that an entry was written; a caller that
// needs to know must compare with kSentinel as well.
bool allFinite(Buffer& buffer, int section, std::size_t entries)
{
    const float* data = buffer.section(section);
    for (std::size_t i = 0; i < entries * 4; ++i) {
        if (!std::isfinite(data[i]))
            return false;
    }
    return true;
}

const LightColor kWhite{1.0f, 1.0f, 1.0f, 1.0f};

// The default tolerance leaves room for values that were rounded to float on their way into the
// buffer. A NaN fails, since its comparison is false.
bool near(float a, double b, double tolerance = 1e-5)
{
    return std::fabs(double(a) - b) < tolerance;
}

} // namespace

class TestLayerBlend : public QObject
{
    Q_OBJECT

private slots:
    void entryCounts_data();
    void entryCounts();
    void tallStackStaysInsideBuffer();
    void blendsGuardTheirOwnCapacity();
    void slidersMapToLayers_data();
    void slidersMapToLayers();
    void rawAndChannelEntries();
    void sheen_data();
    void sheen();
    void materialTagTest_data();
    void materialTagTest();
    void lightingModeSelectsSection();
    void singleEntryWritesOnlyEntryZero();
    void backLitSingleLayer();
    void backLitLighterFilamentOnlyDarkensByDepth();
    void backLitDepthCarriesAcrossRuns();
    void backLitThickLayerExtrapolatesSheen();
    void zeroTransmissionStaysFinite();
    void frontLitStart();
    void frontLitRunCoversBelowWithItsThickness();
    void frontLitSameObjectMakesOneRun();
    void frontLitDarkOverLight();
    void glowLayer();
    void glowFadesUnderPlainFilaments();
    void glowResetsOnEffectChange();
};

void TestLayerBlend::entryCounts_data()
{
    // The rows pin down one rule: layers + 1 entries, because entry 0 is the base below layer 1,
    // plus 100 extra ones unless noExtra is set. The extras stop at 1000 entries in total, and the
    // whole list stays between 1 and 2000.
    QTest::addColumn<int>("layers");
    QTest::addColumn<bool>("noExtra");
    QTest::addColumn<int>("expected");
    QTest::newRow("0 layers without extras") << 0 << true << 1;
    QTest::newRow("0 layers") << 0 << false << 101;
    QTest::newRow("50") << 50 << false << 151;
    QTest::newRow("50 without extras") << 50 << true << 51;
    QTest::newRow("898") << 898 << false << 999;
    QTest::newRow("899") << 899 << false << 1000;
    // 950 + 1 + 100 = 1051 is cut to 1000, so only 49 of the extras remain.
    QTest::newRow("950") << 950 << false << 1000;
    QTest::newRow("998") << 998 << false << 1000;
    QTest::newRow("999") << 999 << false << 1000;
    // The limit of 1000 holds back extras only; a stack that is taller by itself keeps all its
    // 1501 entries.
    QTest::newRow("1500") << 1500 << false << 1501;
    QTest::newRow("1999 fills the buffer") << 1999 << false << 2000;
    QTest::newRow("2000 is cut") << 2000 << false << 2000;
    QTest::newRow("5000 is cut") << 5000 << true << 2000;
    QTest::newRow("negative") << -4 << true << 1;
    // Adding 1 to this value would overflow an int, so the layer count has to be limited before
    // any sum is formed.
    QTest::newRow("largest int") << std::numeric_limits<int>::max() << false << 2000;
}

void TestLayerBlend::entryCounts()
{
    QFETCH(int, layers);
    QFETCH(bool, noExtra);
    QFETCH(int, expected);
    Buffer buffer(kMainSectionEntries);
    LayerList list;
    expandLayerColors(list, {filament(Qt::red, 4)}, {0}, buffer.section(0), buffer.section(4), layers, noExtra,
                      kMainSectionEntries);
    QCOMPARE(int(list.size()), expected);
    // expandLayerColors is given sections 0 and 4 alone, so these are the two tails it could
    // reach.
    QVERIFY(buffer.tailUntouched(0));
    QVERIFY(buffer.tailUntouched(4));
}

void TestLayerBlend::tallStackStaysInsideBuffer()
{
    // A small fragment buffer and a stack far taller than it: nothing past
    // the sections may change, in any blend.
    const int capacity = 11;
    Buffer buffer(capacity);
    const auto base = filament(Qt::white, 0.5);
    const auto glow = filament(Qt::green, 2, "Brand", "Glow", 2, Qt::green, 3.0f);
    LayerList list;
    expandLayerColors(list, {base, glow}, {3, 0}, buffer.section(0), buffer.section(4), 500, false, capacity);
    QCOMPARE(int(list.size()), capacity);
    // No capacity is passed to the three blends here. What keeps them inside the sections is the
    // length of the list, which expandLayerColors has cut to 11.
    blendLayerColors(list, buffer.section(1), kWhite, 1.2f, 0.12, 0.24);
    blendLayerColorsFrontLit(list, buffer.section(2), kWhite, 0.12, 0.24);
    blendLayerColorsByStrength(list, buffer.section(3), buffer.section(4), 0.12, 0.24);
    for (int s = 0; s < 5; ++s)
        QVERIFY2(buffer.tailUntouched(s), qPrintable(QString::number(s)));
}

void TestLayerBlend::blendsGuardTheirOwnCapacity()
{
    // Lists that no expandLayerColors made: each blend stops at the section's
    // capacity by itself, given or default.
    const auto base = filament(Qt::white, 0.5);
    const auto glow = filament(Qt::green, 2, "Brand", "Glow", 2, Qt::green, 3.0f);
    LayerList list;
    // Runs of four base layers and three glow layers alternate, so the blends still meet changes
    // of filament and effect close to the cut. The list is 500 entries longer than the default
    // capacity.
    for (int i = 0; i < kMainSectionEntries + 500; ++i)
        list.push_back(i % 7 < 4 ? base : glow);

    Buffer main(kMainSectionEntries);
    blendLayerColors(list, main.section(1), kWhite, 1.2f, 0.12, 0.24);
    blendLayerColorsFrontLit(list, main.section(2), kWhite, 0.12, 0.24);
    blendLayerColorsByStrength(list, main.section(3), main.section(4), 0.12, 0.24);
    for (int s = 1; s < 5; ++s)
        QVERIFY2(main.tailUntouched(s), qPrintable(QString::number(s)));
    QVERIFY(allFinite(main, 1, kMainSectionEntries));
    // Unwritten entries would pass allFinite, so this makes sure that the blend went on to the
    // last entry and did not stop early.
    QVERIFY(main.entry(1, kMainSectionEntries - 1)[0] != kSentinel);

    const int capacity = 9;
    Buffer small(capacity);
    blendLayerColors(list, small.section(1), kWhite, 1.2f, 0.12, 0.24, capacity);
    blendLayerColorsFrontLit(list, small.section(2), kWhite, 0.12, 0.24, capacity);
    blendLayerColorsByStrength(list, small.section(3), small.section(4), 0.12, 0.24, capacity);
    for (int s = 1; s < 5; ++s)
        QVERIFY2(small.tailUntouched(s), qPrintable(QString::number(s)));
    // The last permitted entry must be filled: the limit is exact, not merely low enough.
    QVERIFY(small.entry(2, capacity - 1)[0] != kSentinel);

    Buffer untouched(4);
    // With a capacity of 0 even entry 0, which is otherwise written before the first layer, must
    // stay as it was.
    blendLayerColors(list, untouched.section(1), kWhite, 1.2f, 0.12, 0.24, 0);
    QCOMPARE(untouched.entry(1, 0)[0], kSentinel);
}

void TestLayerBlend::slidersMapToLayers_data()
{
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<int>("layers");
    QTest::addColumn<QString>("expected"); // filament letter per entry, base first
    // A slider value is the last layer of its filament, and 0 means up to the top. Here A has the
    // base and layers 1 to 3, B layers 4 and 5, and C layers 6 to 8.
    QTest::newRow("consecutive ranges") << QList<int>{3, 5, 0} << 8 << "AAAABBCCC";
    // B would have to end at layer 2, below the end of A at 3, so it gets layer 4 alone and C goes
    // on from 5.
    QTest::newRow("value at or below previous gets one layer") << QList<int>{3, 2, 0} << 7 << "AAAABCCC";
    // B and C both end where A does, so each is given one layer, 3 and 4; C, being the last
    // filament, then also fills layer 5.
    QTest::newRow("equal values") << QList<int>{2, 2, 2} << 5 << "AAABCC";
    // The first filament already reaches the top, so the later sliders have no layer left to
    // claim.
    QTest::newRow("zero keeps filament to the top") << QList<int>{0, 5, 6} << 6 << "AAAAAAA";
    QTest::newRow("last filament continues when values run out") << QList<int>{1, 2, 3} << 6 << "AABCCCC";
}

void TestLayerBlend::slidersMapToLayers()
{
    QFETCH(QList<int>, values);
    QFETCH(int, layers);
    QFETCH(QString, expected);
    const std::vector<FilamentDefPtr> filaments = {filament(Qt::red, 1), filament(Qt::green, 1),
                                                   filament(Qt::blue, 1)};
    Buffer buffer(64);
    LayerList list;
    // Extras are switched off, so the string has exactly one letter for each layer plus one for
    // the base.
    expandLayerColors(list, filaments, std::vector<int>(values.begin(), values.end()), buffer.section(0),
                      buffer.section(4), layers, true, 64);
    QString letters;
    // The search compares pointers, so a letter stands for the very object that was passed in. An
    // entry that is none of the three would show up as D.
    for (const FilamentDefPtr& f : list)
        letters += QChar('A' + int(std::find(filaments.begin(), filaments.end(), f) - filaments.begin()));
    QCOMPARE(letters, expected);
}

void TestLayerBlend::rawAndChannelEntries()
{
    const auto plain = filament(QColor::fromRgbF(0.2f, 0.4f, 0.6f), 1);
    const auto shift = filament(Qt::red, 1, "B", "Shift", 1, Qt::blue, 0.3f);
    const auto glow = filament(Qt::red, 1, "B", "Glow", 2, Qt::green, 0.7f);
    const auto neon = filament(Qt::red, 1, "B", "Neon", 3, Qt::yellow, 0.9f);
    Buffer buffer(16);
    LayerList list;
    // Sliders 1, 2, 3 and 0 over four layers give entries 0 and 1 to the plain filament and one
    // layer each to shift, glow and neon.
    expandLayerColors(list, {plain, shift, glow, neon}, {1, 2, 3, 0}, buffer.section(0), buffer.section(4), 4,
                      true, 16);
    QCOMPARE(int(list.size()), 5);
    QVERIFY(near(buffer.entry(0, 0)[0], 0.2) && near(buffer.entry(0, 0)[1], 0.4) && near(buffer.entry(0, 0)[2], 0.6));
    QCOMPARE(buffer.entry(0, 0)[3], 1.0f);
    QCOMPARE(buffer.entry(4, 0)[0], kSentinel); // channel entry 0 is not written
    // The effect type selects the slot: type 1 puts its strength in slot 0, type 2 in slot 1 and
    // type 3 in slot 2. The plain filament leaves all three at zero.
    const float expected[5][3] = {{0, 0, 0}, {0, 0, 0}, {0.3f, 0, 0}, {0, 0.7f, 0}, {0, 0, 0.9f}};
    for (int i = 1; i < 5; ++i) {
        for (int c = 0; c < 3; ++c)
            QCOMPARE(buffer.entry(4, i)[c], expected[i][c]);
        // The fourth value is 0 in the channel section but 1 in the raw section, where it belongs
        // to a colour.
        QCOMPARE(buffer.entry(4, i)[3], 0.0f);
        QCOMPARE(buffer.entry(0, i)[3], 1.0f);
    }
    QCOMPARE(buffer.entry(0, 4)[0], 1.0f); // red raw colour
}

void TestLayerBlend::sheen_data()
{
    QTest::addColumn<QString>("brand");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("type");
    QTest::addColumn<float>("sheen");
    // There are four levels: 0.15 by default, 0.1 for matte, 0.4 for metallic or pearl and 0.75
    // for silk. The order of the checks matters when several words match: matte comes first, then
    // metallic, then silk.
    QTest::newRow("plain") << "Generic" << "Red" << "" << "PLA" << 0.15f;
    QTest::newRow("matte tag") << "Generic" << "Red" << "Super MATTE" << "PLA" << 0.1f;
    QTest::newRow("terra brand") << "TerraPrint" << "Red" << "" << "PLA" << 0.1f;
    QTest::newRow("matte name") << "Generic" << "Matte Black" << "" << "PLA" << 0.1f;
    QTest::newRow("matte wins over metallic") << "Generic" << "Matte Metallic" << "" << "PLA" << 0.1f;
    QTest::newRow("metallic brand") << "MetallicCo" << "Red" << "" << "PLA" << 0.4f;
    QTest::newRow("pearl name") << "Generic" << "Pearl White" << "" << "PLA" << 0.4f;
    QTest::newRow("pearl tag") << "Generic" << "White" << "pearly" << "PLA" << 0.4f;
    // The brand contains silk and the name metallic. The order of the groups decides, not which
    // field the word was found in.
    QTest::newRow("metallic wins over silk") << "Silky" << "Metallic" << "" << "PLA" << 0.4f;
    QTest::newRow("silk tag") << "Generic" << "Red" << "sIlK" << "PLA" << 0.75f;
    QTest::newRow("elixir brand") << "Elixir" << "Red" << "" << "PLA" << 0.75f;
    QTest::newRow("starlight name") << "Generic" << "Starlight Blue" << "" << "PLA" << 0.75f;
    // The type field takes no part in the search, so silk found there leaves the default.
    QTest::newRow("silk in type only") << "Generic" << "Red" << "" << "Silk PLA" << 0.15f;
}

void TestLayerBlend::sheen()
{
    QFETCH(QString, brand);
    QFETCH(QString, name);
    QFETCH(QString, tag);
    QFETCH(QString, type);
    QFETCH(float, sheen);
    FilamentDef f(false, Qt::red, brand, name, 1.0, type, 0, Qt::black, 0.0f);
    // An empty tag column stands for a filament without tags, so nothing is added for it.
    if (!tag.isEmpty())
        f.addTag(tag, true);
    QCOMPARE(filamentSheen(f), sheen);
}

void TestLayerBlend::materialTagTest_data()
{
    QTest::addColumn<int>("secondaryType");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("expected");
    // Tags: the tag contains the word, in any letter case.
    QTest::newRow("tag contains word") << 0 << "Super Silky" << "silk" << true;
    QTest::newRow("tag in other case") << 0 << "MATTE" << "matte" << true;
    // The match has one direction: the word must be found inside the tag, not the tag inside the
    // word.
    QTest::newRow("word longer than tag") << 0 << "silk" << "silky" << false;
    QTest::newRow("no tag, no effect") << 0 << "" << "ColorShift" << false;
    // Effects: the effect's own name contains the word.
    QTest::newRow("fluorescence spelt short") << 3 << "" << "Florescence" << true;
    // The spelling without the u is accepted as a second name for effect 3, and letter case does
    // not count for it either.
    QTest::newRow("fluorescence lower case") << 3 << "" << "florescence" << true;
    QTest::newRow("fluorescence part") << 3 << "" << "FLUOR" << true;
    QTest::newRow("fluorescence full") << 3 << "" << "Fluorescence" << true;
    QTest::newRow("neon upper") << 3 << "" << "NEON" << true;
    QTest::newRow("neon mixed") << 3 << "" << "nEoN" << true;
    // Neon and glow must be given in full, while parts such as FLUOR or Color are enough for the
    // longer effect names.
    QTest::newRow("neon part is no neon") << 3 << "" << "neo" << false;
    QTest::newRow("fluorescence is no glow") << 3 << "" << "glow" << false;
    QTest::newRow("fluorescence longer word") << 3 << "" << "Fluorescent" << false;
    QTest::newRow("glow any case") << 2 << "" << "gLoW" << true;
    QTest::newRow("glow part is no glow") << 2 << "" << "glo" << false;
    QTest::newRow("glow is no neon") << 2 << "" << "neon" << false;
    QTest::newRow("colour shift part") << 1 << "" << "Color" << true;
    QTest::newRow("colour shift other part") << 1 << "" << "shift" << true;
    // The word may be shorter than the name of the effect but not longer, so one extra letter at
    // the end prevents the match.
    QTest::newRow("colour shift longer word") << 1 << "" << "ColorShifts" << false;
    QTest::newRow("colour shift is no glow") << 1 << "" << "glow" << false;
    QTest::newRow("plain filament has no colour shift") << 0 << "" << "Color" << false;
}

void TestLayerBlend::materialTagTest()
{
    QFETCH(int, secondaryType);
    QFETCH(QString, tag);
    QFETCH(QString, word);
    QFETCH(bool, expected);
    FilamentDef f(false, Qt::red, QStringLiteral("Generic"), QStringLiteral("Red"), 1.0, QStringLiteral("PLA"),
                  secondaryType, Qt::green, 0.5f);
    if (!tag.isEmpty())
        f.addTag(tag, true);
    QCOMPARE(filamentHasTag(f, word), expected);
}

void TestLayerBlend::lightingModeSelectsSection()
{
    // Modes and sections are not numbered alike: mode 0 shows the front-lit section 2 and mode 2
    // the raw section 0. Section 4 is the result of no mode here, as it holds effect strengths and
    // not colours. Values outside 0 to 3 fall back to the same section as mode 0.
    QCOMPARE(colorSectionForLightingMode(0), 2);
    QCOMPARE(colorSectionForLightingMode(1), 1);
    QCOMPARE(colorSectionForLightingMode(2), 0);
    QCOMPARE(colorSectionForLightingMode(3), 3);
    // A damaged project value never picks a section outside the buffer.
    for (int mode : {-1, 4, 7, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()})
        QCOMPARE(colorSectionForLightingMode(mode), 2);
}

void TestLayerBlend::singleEntryWritesOnlyEntryZero()
{
    Buffer buffer(4);
    LayerList list;
    // Zero layers without extras leave a list with the base alone, so the blends have a start
    // value to write and no layer to mix.
    expandLayerColors(list, {filament(Qt::red, 1)}, {0}, buffer.section(0), buffer.section(4), 0, true, 4);
    blendLayerColors(list, buffer.section(1), kWhite, 1.2f, 0.12, 0.24);
    blendLayerColorsFrontLit(list, buffer.section(2), kWhite, 0.12, 0.24);
    blendLayerColorsByStrength(list, buffer.section(3), buffer.section(4), 0.12, 0.24);
    for (int s = 0; s < 4; ++s) {
        QCOMPARE(buffer.entry(s, 0)[3], 1.0f);
        QCOMPARE(buffer.entry(s, 1)[0], kSentinel);
    }
    // Entry 0 of the channel section is left alone by expandLayerColors and by the strength blend,
    // so readers of section 4 must begin at entry 1.
    QCOMPARE(buffer.entry(4, 0)[0], kSentinel);
}

void TestLayerBlend::backLitSingleLayer()
{
    // Red (CMY 0, 1, 1), TD 4, intensity 1.2: w = 4.8, a = 0.24 / 4.8 = 0.05,
    // alpha = sqrt(0.05); magenta and yellow gain alpha, then the depth 0.05
    // lifts all three above the floor 0.
    Buffer buffer(4);
    LayerList list;
    expandLayerColors(list, {filament(Qt::red, 4)}, {0}, buffer.section(0), buffer.section(4), 1, true, 4);
    blendLayerColors(list, buffer.section(1), kWhite, 1.2f, 0.12, 0.24);
    const double depth = 0.24 / (double(1.2f) * 4.0);
    const double alpha = std::sqrt(depth);
    const float* zero = buffer.entry(1, 0);
    // Entry 0 is the light itself, before any filament has taken something from it.
    QVERIFY(near(zero[0], 1) && near(zero[1], 1) && near(zero[2], 1) && zero[3] == 1.0f);
    const float* one = buffer.entry(1, 1);
    // Red has no cyan, so this channel loses only the depth and ends at 0.95, while green and blue
    // end at 1 - 0.2236 - 0.05 = 0.7264.
    QVERIFY(near(one[0], 1.0 - depth));
    QVERIFY(near(one[1], 1.0 - alpha - depth));
    QVERIFY(near(one[2], 1.0 - alpha - depth));
    QVERIFY(near(one[3], 0.15)); // the default sheen mixed with a plain filament
}

void TestLayerBlend::backLitLighterFilamentOnlyDarkensByDepth()
{
    // White over a red light: the filament is lighter than the light, so its
    // colour adds nothing and only the grey floor (the depth) darkens it.
    const LightColor red{1.0f, 0.0f, 0.0f, 1.0f};
    Buffer buffer(4);
    LayerList list;
    expandLayerColors(list, {filament(Qt::white, 10)}, {0}, buffer.section(0), buffer.section(4), 1, true, 4);
    blendLayerColors(list, buffer.section(1), red, 1.0f, 0.12, 0.24);
    const float* one = buffer.entry(1, 1);
    // Light CMY (0, 1, 1); depth 0.024 exceeds the floor 0 -> cyan 0.024,
    // magenta and yellow 1.024 -> clamped to 1.
    QVERIFY(near(one[0], 1.0 - 0.024));
    // Without the clamp this channel would come out as 1 - 1.024 = -0.024.
    QVERIFY(near(one[1], 0.0));
    QVERIFY(near(one[2], 0.0));
}

void TestLayerBlend::backLitDepthCarriesAcrossRuns()
{
    // White light, intensity 1.2. Layer 1: white TD 0.3 adds no colour, but
    // its depth a1 = 0.24 / (1.2 * 0.3) sets the grey floor a1. Layer 2: a
    // new run of red silk (TD 4) steps magenta and yellow up by alpha2, and
    // the depth, which runs on from layer 1, passes the floor by a2.
    const auto white = filament(Qt::white, 0.3);
    const auto redSilk = filament(Qt::red, 4, "Generic", "Silk Red");
    Buffer buffer(8);
    LayerList list;
    expandLayerColors(list, {white, redSilk}, {1, 0}, buffer.section(0), buffer.section(4), 2, true, 8);
    blendLayerColors(list, buffer.section(1), kWhite, 1.2f, 0.12, 0.24);
    const double intensity = double(1.2f);
    // In numbers, a1 = 0.24 / 0.36 = 0.667 and a2 = 0.12 / 4.8 = 0.025. The second layer is
    // counted with the normal height of 0.12, even though it starts a new run.
    const double a1 = 0.24 / (intensity * 0.3);
    const double a2 = 0.12 / (intensity * 4.0);
    const double alpha1 = std::sqrt(a1);
    const double alpha2 = std::sqrt(a2);

    const float* one = buffer.entry(1, 1);
    QVERIFY(near(one[0], 1.0 - a1) && near(one[1], 1.0 - a1) && near(one[2], 1.0 - a1));
    const double sheen1 = (1.0 - alpha1) * 0.15 + alpha1 * 0.15;
    QVERIFY(near(one[3], sheen1));

    const double cyan = a1 + a2;
    // Magenta goes alpha2 of the way from the floor to the full 1 of red, and the depth is added
    // after that: 0.667 + 0.333 * 0.158 + 0.025 = 0.744, which leaves about 0.256 for green and
    // blue.
    const double magenta = a1 + (1.0 - a1) * alpha2 + a2;
    const float* two = buffer.entry(1, 2);
    QVERIFY2(near(two[0], 1.0 - cyan), qPrintable(QString::number(two[0])));
    QVERIFY(near(two[1], 1.0 - magenta) && near(two[2], 1.0 - magenta));
    // The mix starts from the sheen of the layer below, not from the default: 0.842 * 0.15 + 0.158
    // * 0.75 gives about 0.245.
    QVERIFY(near(two[3], (1.0 - alpha2) * sheen1 + alpha2 * 0.75));
}

void TestLayerBlend::backLitThickLayerExtrapolatesSheen()
{
    // A layer thicker than I * TD: alpha = sqrt(2.4) > 1. The colour steps
    // stay limited, the depth floor makes the layer black, and the sheen mix
    // runs past the silk's own 0.75.
    Buffer buffer(4);
    LayerList list;
    expandLayerColors(list, {filament(Qt::cyan, 0.1, "Generic", "Silk")}, {0}, buffer.section(0),
                      buffer.section(4), 1, true, 4);
    blendLayerColors(list, buffer.section(1), kWhite, 1.0f, 0.12, 0.24);
    const double alpha = std::sqrt(0.24 / 0.1);
    const float* one = buffer.entry(1, 1);
    QVERIFY(near(one[0], 0.0) && near(one[1], 0.0) && near(one[2], 0.0));
    // With alpha = 1.549 this is -0.549 * 0.15 + 1.549 * 0.75, about 1.08. The fourth value can
    // therefore exceed 1, and a limit put on alpha for the sheen would change the result.
    QVERIFY(near(one[3], (1.0 - alpha) * 0.15 + alpha * 0.75));
    QVERIFY(one[3] > 0.75f);
}

void TestLayerBlend::zeroTransmissionStaysFinite()
{
    // Zero and negative transmission distances would end up as divisors or under a square root,
    // where they produce infinity or NaN. The normal red on top shows whether a bad value is
    // carried upwards.
    const std::vector<FilamentDefPtr> filaments = {filament(Qt::white, 0), filament(Qt::blue, 0),
                                                   filament(Qt::yellow, -2), filament(Qt::red, 3)};
    Buffer buffer(64);
    LayerList list;
    expandLayerColors(list, filaments, {2, 4, 6, 0}, buffer.section(0), buffer.section(4), 10, true, 64);
    blendLayerColors(list, buffer.section(1), kWhite, 1.2f, 0.12, 0.24);
    blendLayerColorsFrontLit(list, buffer.section(2), kWhite, 0.12, 0.24);
    blendLayerColorsByStrength(list, buffer.section(3), buffer.section(4), 0.12, 0.24);
    // Entry 0 of section 4 still holds the sentinel at this point, which counts as finite.
    for (int s = 0; s < 5; ++s)
        QVERIFY2(allFinite(buffer, s, list.size()), qPrintable(QString::number(s)));
    // An opaque filament covers what lies below it in the front-lit view.
    const float* two = buffer.entry(2, 3);
    // Entry 3 is the first blue layer, after white in entries 0 to 2. One layer of it has to give
    // pure blue with nothing of the white left.
    QVERIFY(near(two[0], 0.0) && near(two[1], 0.0) && near(two[2], 1.0));
}

void TestLayerBlend::frontLitStart()
{
    // White light starts at mid grey; a coloured light shifts the start.
    Buffer buffer(4);
    LayerList list;
    expandLayerColors(list, {filament(Qt::red, 1)}, {0}, buffer.section(0), buffer.section(4), 0, true, 4);
    blendLayerColorsFrontLit(list, buffer.section(2), kWhite, 0.12, 0.24);
    QVERIFY(near(buffer.entry(2, 0)[0], 0.5) && near(buffer.entry(2, 0)[1], 0.5) && near(buffer.entry(2, 0)[2], 0.5));
    const LightColor thumbnail{1.0f, 0.953f, 0.937f, 1.0f};
    // The same section is blended again without a new expansion. That works because the blend
    // reads only the list and writes its start value afresh on each call.
    blendLayerColorsFrontLit(list, buffer.section(2), thumbnail, 0.12, 0.24);
    QVERIFY(near(buffer.entry(2, 0)[0], 0.5));
    // What the light lacks in a channel is added to the start: green is 0.5 + 0.047 = 0.547 and
    // blue 0.5 + 0.063 = 0.563, so the start leans away from the tint of the light.
    QVERIFY(near(buffer.entry(2, 0)[1], 0.5 + (1.0 - double(0.953f)), 1e-6));
    QVERIFY(near(buffer.entry(2, 0)[2], 0.5 + (1.0 - double(0.937f)), 1e-6));
}

void TestLayerBlend::frontLitRunCoversBelowWithItsThickness()
{
    // One run of cyan (CMY 1, 0, 0) with TD 4 (depth 0.4) over the grey start
    // (CMY 0.5): each layer mixes over the colour below the run with the
    // run's whole thickness so far, and the sheen is mixed layer by layer.
    const auto cyanSilk = filament(Qt::cyan, 4, "Generic", "Silk");
    Buffer buffer(8);
    LayerList list;
    expandLayerColors(list, {cyanSilk}, {0}, buffer.section(0), buffer.section(4), 4, true, 8);
    blendLayerColorsFrontLit(list, buffer.section(2), kWhite, 0.12, 0.24);
    const double depth = 4.0 * double(0.2f) * 0.5;
    // The running sheen begins at the default 0.15, the value that lies below the first layer.
    double sheen = 0.15;
    const double thickness[] = {0.24, 0.36, 0.48, 0.60};
    for (int i = 1; i <= 4; ++i) {
        // Alpha is sqrt(0.24 / 0.4) = 0.775 on layer 1 and 0.949 on layer 2. On layer 3 the ratio
        // 0.48 / 0.4 passes 1 and is limited, so from there on the run hides everything below it.
        const double alpha = std::sqrt(std::min(thickness[i - 1] / depth, 1.0));
        // The 0.5 is the grey below the run on every pass, not the result of the previous layer.
        // Only the sheen takes up its own last value, so the two must not share one mixing step.
        const double cyan = alpha * 1.0 + (1.0 - alpha) * 0.5;
        const double other = (1.0 - alpha) * 0.5;
        sheen = (1.0 - alpha) * sheen + alpha * 0.75;
        const float* entry = buffer.entry(2, i);
        QVERIFY2(near(entry[0], 1.0 - cyan) && near(entry[1], 1.0 - other) && near(entry[2], 1.0 - other),
                 qPrintable(QStringLiteral("entry %1").arg(i)));
        QVERIFY(near(entry[3], sheen));
    }
}

void TestLayerBlend::frontLitSameObjectMakesOneRun()
{
    // Two sliders carrying the same filament object form one run; an equal
    // but separate record starts a new run over the colour below it.
    const auto blue = filament(Qt::blue, 6);
    const auto blueCopy = filament(Qt::blue, 6);
    // This white is so opaque that its first layer hides the grey start, which gives both stacks
    // the same colour below the blue.
    const auto white = filament(Qt::white, 0.05);
    Buffer same(8), separate(8);
    LayerList sameList, separateList;
    expandLayerColors(sameList, {white, blue, blue}, {1, 2, 0}, same.section(0), same.section(4), 4, true, 8);
    expandLayerColors(separateList, {white, blue, blueCopy}, {1, 2, 0}, separate.section(0), separate.section(4),
                      4, true, 8);
    blendLayerColorsFrontLit(sameList, same.section(2), kWhite, 0.12, 0.24);
    blendLayerColorsFrontLit(separateList, separate.section(2), kWhite, 0.12, 0.24);
    // Up to entry 2 both stacks have a single blue layer over white, so nothing can differ yet.
    QCOMPARE(same.entry(2, 2)[0], separate.entry(2, 2)[0]);
    // At entry 3 the single run mixes blue with a thickness of 0.24 over the white, while the
    // separate record begins again with 0.12 over the blue of entry 2.
    QVERIFY(std::fabs(same.entry(2, 3)[0] - separate.entry(2, 3)[0]) > 1e-4);
}

void TestLayerBlend::frontLitDarkOverLight()
{
    // Black (TD 2, depth 0.2) over an opaque light grey: the plain cover
    // alpha = sqrt(0.12 / 0.2) is replaced by the dark-over-light cover
    // sqrt(0.12 / sqrt(g * 0.2)), with g from the lightness below.
    const auto grey = filament(QColor::fromRgbF(0.8f, 0.8f, 0.8f), 0.05);
    const auto black = filament(Qt::black, 2);
    Buffer buffer(8);
    LayerList list;
    expandLayerColors(list, {grey, black}, {1, 0}, buffer.section(0), buffer.section(4), 2, true, 8);
    blendLayerColorsFrontLit(list, buffer.section(2), kWhite, 0.12, 0.24);
    const float* below = buffer.entry(2, 1);
    // The grey has a depth of 0.05 * 0.2 * 0.5 = 0.005 under a first layer of 0.24, so it covers
    // completely and its own colour is what the black meets.
    QVERIFY(near(below[0], double(0.8f)));
    const double lambda = rgbToLab(below[0], below[1], below[2]).L / 100.0;
    const double v = black->lab.L / 100.0;
    // For this grey lambda is about 0.82 and v about 0, so g is roughly 0.82 / 0.18 = 4.6. The
    // lower limit of 1 keeps a small lightness difference from shrinking the depth under the root.
    const double g = std::max(lambda / (1.0 - (lambda - v)), 1.0);
    const double alpha = std::sqrt(std::min(0.12 / std::sqrt(g * 0.2), 1.0));
    const double cmy = alpha * 1.0 + (1.0 - alpha) * (1.0 - double(0.8f));
    // The new cover is about 0.35 against 0.77 for the plain one. The margin of 0.1 makes sure
    // that the example really separates the two rules.
    QVERIFY(alpha < std::sqrt(0.12 / 0.2) - 0.1);
    QVERIFY(near(buffer.entry(2, 2)[0], 1.0 - cmy));

    // At TD 0.6 and below the plain cover applies again.
    const auto thinBlack = filament(Qt::black, 0.6);
    // The list still holds the previous stack, so the test depends on expandLayerColors replacing
    // its contents and not adding to them.
    expandLayerColors(list, {grey, thinBlack}, {1, 0}, buffer.section(0), buffer.section(4), 2, true, 8);
    blendLayerColorsFrontLit(list, buffer.section(2), kWhite, 0.12, 0.24);
    // The plain cover has a ratio of 0.12 / 0.06 = 2, limited to 1, which gives full black. The
    // dark-over-light cover would let some of the grey through.
    QVERIFY(near(buffer.entry(2, 2)[0], 0.0));
}

void TestLayerBlend::glowLayer()
{
    // Glow strength 1 on the base layer: alpha = sqrt(0.24), the glow slot
    // reaches alpha, the colour mixes alpha^2 of the secondary colour over
    // darkness.
    const auto glow = filament(Qt::white, 4, "Brand", "Glow", 2, QColor::fromRgbF(0.0f, 1.0f, 0.5f), 1.0f);
    Buffer buffer(8);
    LayerList list;
    expandLayerColors(list, {glow}, {0}, buffer.section(0), buffer.section(4), 1, true, 8);
    blendLayerColorsByStrength(list, buffer.section(3), buffer.section(4), 0.12, 0.24);
    const float* zero = buffer.entry(3, 0);
    QVERIFY(zero[0] == 0.0f && zero[1] == 0.0f && zero[2] == 0.0f && zero[3] == 1.0f);
    const double alpha = std::sqrt(0.24);
    // Alpha enters twice, once as the level in the glow slot and once as the cover of the layer,
    // so the colour gets 0.49 * 0.49 = 0.24 of the secondary colour.
    const double beta = alpha * alpha;
    const float* one = buffer.entry(3, 1);
    // CMYK mix of secondary (1, 0, 0.5, 0) over (1, 1, 1, 1), then to RGB.
    const double k = 1.0 - beta;
    // Cyan is 1 both in the secondary colour and in the darkness, so red stays 0 whatever the
    // weight. Green comes to 0.24 * 0.24 = 0.0576 and blue to 0.12 * 0.24 = 0.0288.
    QVERIFY(near(one[0], 0.0));
    QVERIFY(near(one[1], (1.0 - (1.0 - beta)) * (1.0 - k)));
    QVERIFY(near(one[2], (1.0 - (beta * 0.5 + (1.0 - beta))) * (1.0 - k)));
    QVERIFY(near(one[3], alpha));
    const float* channels = buffer.entry(4, 1);
    // The blend has replaced the strength of 1 that expandLayerColors wrote here with the level
    // reached, so section 4 holds different values before and after this call.
    QVERIFY(near(channels[0], 0.0) && near(channels[1], alpha) && near(channels[2], 0.0) && near(channels[3], 0.0));

    // u * strength >= 0.9801 makes the glow opaque.
    const auto strong = filament(Qt::white, 4, "Brand", "Glow", 2, Qt::green, 4.1f);
    expandLayerColors(list, {strong}, {0}, buffer.section(0), buffer.section(4), 1, true, 8);
    blendLayerColorsByStrength(list, buffer.section(3), buffer.section(4), 0.12, 0.24);
    // 0.24 * 4.1 = 0.984 lies above the limit. Without the jump alpha would be sqrt(0.984) =
    // 0.992, and a trace of darkness would remain in the green.
    QVERIFY(near(buffer.entry(3, 1)[0], 0.0) && near(buffer.entry(3, 1)[1], 1.0) && near(buffer.entry(3, 1)[3], 1.0));

    // Strength 0 adds nothing.
    const auto dead = filament(Qt::white, 4, "Brand", "Glow", 2, Qt::green, 0.0f);
    // The strength column and not the effect type decides here: the filament still counts as
    // glowing, yet neither its colour nor its level rises above 0.
    expandLayerColors(list, {dead}, {0}, buffer.section(0), buffer.section(4), 1, true, 8);
    blendLayerColorsByStrength(list, buffer.section(3), buffer.section(4), 0.12, 0.24);
    QVERIFY(near(buffer.entry(3, 1)[1], 0.0) && near(buffer.entry(3, 1)[3], 0.0));
}

void TestLayerBlend::glowFadesUnderPlainFilaments()
{
    const auto glow = filament(Qt::white, 4, "Brand", "Glow", 2, Qt::green, 5.0f);
    const auto clear = filament(Qt::white, 40);
    Buffer buffer(16);
    LayerList list;
    // Only layer 1 glows; layers 2 to 6 are the clear filament. Its large transmission distance
    // lets the glow fade slowly enough to stay measurable to the top.
    expandLayerColors(list, {glow, clear}, {1, 0}, buffer.section(0), buffer.section(4), 6, true, 16);
    blendLayerColorsByStrength(list, buffer.section(3), buffer.section(4), 0.12, 0.24);
    float previous = buffer.entry(4, 1)[1];
    // 0.24 * 5 = 1.2 is past the point where the glow becomes full, so the fading starts from
    // exactly 1.
    QCOMPARE(previous, 1.0f);
    for (int i = 2; i <= 6; ++i) {
        const float slot = buffer.entry(4, i)[1];
        QVERIFY(slot < previous);
        QVERIFY(slot > 0.0f);
        // Section 3 reports the level of the layer's own effect, which a plain filament does not
        // have. What is left of the glow below is visible only in section 4.
        QCOMPARE(buffer.entry(3, i)[3], 0.0f); // no effect of its own
        previous = slot;
    }
}

void TestLayerBlend::glowResetsOnEffectChange()
{
    // A fluorescent run above a glow run starts again from darkness; a run of
    // the same effect keeps mixing over what lies below.
    const auto glow = filament(Qt::white, 4, "B", "Glow", 2, Qt::green, 5.0f);
    const auto neon = filament(Qt::white, 0.05, "B", "Neon", 3, Qt::red, 1.0f);
    const auto glow2 = filament(Qt::white, 0.05, "B", "Glow 2", 2, Qt::red, 5.0f);
    // Each of the two stacks gets a fresh buffer, so the second result cannot rest on values left
    // by the first.
    Buffer a(8), b(8);
    LayerList list;
    expandLayerColors(list, {glow, neon}, {1, 0}, a.section(0), a.section(4), 2, true, 8);
    blendLayerColorsByStrength(list, a.section(3), a.section(4), 0.12, 0.24);
    // Fluorescence target 1 (its channel), alpha 1 (TD 0.05, depth 0.005).
    QVERIFY(near(a.entry(3, 2)[0], 1.0) && near(a.entry(3, 2)[1], 0.0) && near(a.entry(3, 2)[2], 0.0));
    QVERIFY(near(a.entry(4, 2)[2], 1.0));
    // The glow slot drops to 0 at once when the effect changes, unlike the gradual fading below
    // plain filaments.
    QVERIFY(near(a.entry(4, 2)[1], 0.0));

    // Second glow run: alpha = sqrt(0.12 * 5), slot 1 stays 1, so red mixes
    // with weight alpha over the green below.
    expandLayerColors(list, {glow, glow2}, {1, 0}, b.section(0), b.section(4), 2, true, 8);
    blendLayerColorsByStrength(list, b.section(3), b.section(4), 0.12, 0.24);
    // The cover of a glow layer comes from its thickness and strength. Its transmission distance
    // of 0.05 has no part in it, otherwise the cover would be 1 and no green would be left.
    const double alpha = std::sqrt(0.12 * 5.0);
    // That gives about 0.775 red and 0.225 green, so the run below still shows because both runs
    // have the same effect type.
    QVERIFY(near(b.entry(3, 2)[0], alpha) && near(b.entry(3, 2)[1], 1.0 - alpha) && near(b.entry(3, 2)[2], 0.0));
    QVERIFY(near(b.entry(3, 2)[3], 1.0));
}

// The blends fill plain float buffers and need no window, so the test runs without a GUI
// application.
QTEST_GUILESS_MAIN(TestLayerBlend)
#include "tst_layerblend.moc"
