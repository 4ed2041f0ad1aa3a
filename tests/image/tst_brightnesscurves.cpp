#include "image/BrightnessCurves.h"

#include <QCoreApplication>
#include <QTest>
#include <QTranslator>

#include <cmath>
#include <random>

namespace {

BrightnessCurve curve(const char* name)
{
    BrightnessCurve found = BrightnessCurveTable::instance().find(QString::fromLatin1(name));
    if (!found)
        qFatal("no curve %s", name);
    return found;
}

// Translates every curve name in one context to upper case, and both
// "Dim 1" and "Dim 2" to the same text.
class UpperCaseTranslator : public QTranslator
{
public:
    explicit UpperCaseTranslator(const char* context) : m_context(context) {}
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* = nullptr, int = -1) const override
    {
        if (qstrcmp(context, m_context) != 0)
            return {};
        const QString text = QString::fromLatin1(sourceText);
        if (text == QLatin1String("Dim 1") || text == QLatin1String("Dim 2"))
            return QStringLiteral("DIM");
        return text.toUpper();
    }

private:
    const char* m_context;
};

} // namespace

class TestBrightnessCurves : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tableHoldsAllCurves();
    void lookupIsExact();
    void listNamesInOrder();
    void samples_data();
    void samples();
    void neutralAtPowerOne_data();
    void neutralAtPowerOne();
    void stairStepWithPowerFour();
    void everyCurveStaysFinite_data();
    void everyCurveStaysFinite();
    void rebuildInTranslatedContext();
    void sampledCurveFollowsCurve_data();
    void sampledCurveFollowsCurve();
    void sampledCurveIsSharedAndSkipsCheapCurves();
};

void TestBrightnessCurves::initTestCase()
{
    fillBrightnessCurveTable();
}

void TestBrightnessCurves::tableHoldsAllCurves()
{
    QCOMPARE(BrightnessCurveTable::instance().size(), 29);
    QCOMPARE(BrightnessCurveTable::sourceNames().size(), 29);
    for (const QString& name : BrightnessCurveTable::sourceNames()) {
        QVERIFY2(BrightnessCurveTable::instance().find(name) != nullptr, qPrintable(name));
        QVERIFY(BrightnessCurveTable::instance().find(name) == brightnessCurveBySourceName(name));
    }
}

void TestBrightnessCurves::lookupIsExact()
{
    const BrightnessCurveTable& table = BrightnessCurveTable::instance();
    QVERIFY(table.find(QStringLiteral("standard")) == nullptr);
    QVERIFY(table.find(QStringLiteral("Standard ")) == nullptr);
    QVERIFY(table.find(QString()) == nullptr);
    QVERIFY(brightnessCurveBySourceName(QStringLiteral("Nope")) == nullptr);
    QCOMPARE(table.size(), 29); // lookups add nothing
}

void TestBrightnessCurves::listNamesInOrder()
{
    const QStringList expected = {
        "Standard",          "Bright Enhance 1",   "Bright Enhance 2",  "Bright Enhance 3",  "Bright Enhance 4",
        "Bright Enhance 5",  "Bright Enhance 6",   "Dim 1",             "Dim 2",             "Dim 3",
        "Dim 4",             "Midtone Enhance 1",  "Midtone Enhance 2", "Midtone Suppress 1", "Midtone Suppress 2",
        "Cosine Enhance 1",  "Cosine Enhance 2",   "Cosine Enhance 3",  "Inv Cosine Enhance 3", "Cosine Enhance 4",
        "Metallic 1",        "Metallic 2",         "Metallic 3",        "Metallic 4",        "Snake Accordion",
        "Accordion",         "Stair Step"};
    QCOMPARE(BrightnessCurveTable::listNames(), expected);
}

void TestBrightnessCurves::samples_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("power");
    QTest::addColumn<double>("expected");
    // Values worked out by hand from the curve definitions.
    for (double p : {0.5, 1.0, 2.0, 7.0}) {
        QTest::addRow("standard 0 p%g", p) << "Standard" << 0.0 << p << 1.0;
        QTest::addRow("standard 1 p%g", p) << "Standard" << 1.0 << p << 0.0;
        QTest::addRow("midtone enhance 3 at 0 p%g", p) << "Midtone Enhance 3" << 0.0 << p << 1.0;
        QTest::addRow("midtone enhance 3 at 1 p%g", p) << "Midtone Enhance 3" << 1.0 << p << 1.0;
        // Steep around its minimum: only powers where v^p = 0.5 comes out exact.
        if (p <= 2.0)
            QTest::addRow("midtone enhance 3 at half p%g", p)
                << "Midtone Enhance 3" << std::pow(0.5, 1.0 / p) << p << 0.5;
        QTest::addRow("inv cosine 3 at 0 p%g", p) << "Inv Cosine Enhance 3" << 0.0 << p << 1.0;
        QTest::addRow("inv cosine 3 at 1 p%g", p) << "Inv Cosine Enhance 3" << 1.0 << p << 0.0;
    }
    QTest::newRow("bright enhance 1") << "Bright Enhance 1" << 0.25 << 2.0 << 0.5;
    QTest::newRow("bright enhance 2") << "Bright Enhance 2" << 0.5 << 2.0 << 0.25;
    QTest::newRow("bright enhance 3") << "Bright Enhance 3" << 0.25 << 2.0 << 0.625;
    QTest::newRow("bright enhance 4") << "Bright Enhance 4" << 0.25 << 1.0 << 0.75;
    QTest::newRow("bright enhance 5") << "Bright Enhance 5" << 0.25 << 2.0 << 0.375;
    QTest::newRow("bright enhance 6") << "Bright Enhance 6" << 0.25 << 2.0 << 0.25;
    QTest::newRow("dim 1") << "Dim 1" << 0.5 << 2.0 << 0.75;
    QTest::newRow("dim 2") << "Dim 2" << 0.75 << 2.0 << 0.5;
    QTest::newRow("dim 3 at 1") << "Dim 3" << 1.0 << 2.0 << 0.0;
    QTest::newRow("dim 4 at 0") << "Dim 4" << 0.0 << 3.0 << 1.0;
    QTest::newRow("midtone enhance 1 low") << "Midtone Enhance 1" << 0.375 << 2.0 << 0.75;
    QTest::newRow("midtone enhance 1 high") << "Midtone Enhance 1" << 0.625 << 2.0 << 0.25;
    QTest::newRow("midtone enhance 2 low") << "Midtone Enhance 2" << 0.25 << 2.0 << 0.875;
    QTest::newRow("midtone enhance 2 high") << "Midtone Enhance 2" << 0.75 << 2.0 << 0.125;
    QTest::newRow("midtone enhance 4 low") << "Midtone Enhance 4" << 0.25 << 2.0 << (std::sqrt(0.5) + 1.0) * 0.5;
    QTest::newRow("midtone enhance 4 high") << "Midtone Enhance 4" << 0.75 << 2.0 << (1.0 - std::sqrt(0.5)) * 0.5;
    QTest::newRow("midtone suppress 1 low") << "Midtone Suppress 1" << 0.25 << 2.0 << 0.625;
    QTest::newRow("midtone suppress 1 high") << "Midtone Suppress 1" << 0.75 << 2.0 << 0.375;
    QTest::newRow("midtone suppress 2 low") << "Midtone Suppress 2" << 0.125 << 2.0 << 0.75;
    QTest::newRow("midtone suppress 2 high") << "Midtone Suppress 2" << 0.875 << 2.0 << 0.25;
    QTest::newRow("cosine 1") << "Cosine Enhance 1" << 0.5 << 2.0 << 0.25;
    QTest::newRow("cosine 2") << "Cosine Enhance 2" << 0.25 << 2.0 << 0.5;
    QTest::newRow("cosine 3") << "Cosine Enhance 3" << std::sqrt(0.5) << 2.0 << 0.5;
    QTest::newRow("cosine 4") << "Cosine Enhance 4" << 0.5 << 2.0 << std::sqrt(0.5);
    QTest::newRow("inv cosine 3 half") << "Inv Cosine Enhance 3" << 0.5 << 2.0 << 1.0 - std::sqrt(0.5);
    QTest::newRow("metallic 1 at 1") << "Metallic 1" << 1.0 << 2.0 << 0.0;
    QTest::newRow("metallic 2 at 1") << "Metallic 2" << 1.0 << 2.0 << 0.0;
    QTest::newRow("metallic 3 at 1") << "Metallic 3" << 1.0 << 2.0 << 0.0;
    QTest::newRow("metallic 4 at 1") << "Metallic 4" << 1.0 << 2.0 << 0.0;
    // v = 1/3, p = 1.9: t = v^(p - 0.9) = 1/3, so w t is pi, 5pi/3 or pi/3
    // and cos(w t) = -1 (3pi) or 1/2 (5pi and pi); with v - 0.5 = -1/6 and
    // 2.5 - v = 13/6, M = 5/13 + 0.2 for 3pi and 1/26 + 0.2 otherwise.
    const double third = 1.0 / 3.0;
    const double m3 = 5.0 / 13.0 + 0.2;
    const double m5 = 1.0 / 26.0 + 0.2;
    QTest::newRow("metallic 1 third") << "Metallic 1" << third << 1.9 << 1.0 - m3 * third / 1.2;
    QTest::newRow("metallic 2 third") << "Metallic 2" << third << 1.9 << 1.0 - m3 / 1.2;
    QTest::newRow("metallic 3 third") << "Metallic 3" << third << 1.9 << 1.0 - m5 * third / 1.2;
    QTest::newRow("metallic 4 third") << "Metallic 4" << third << 1.9 << 1.0 - m5 / 1.2;
    QTest::newRow("dim 3 third") << "Dim 3" << third << 1.9 << 1.0 - m5 * third / 1.2;
    // v = 1/6, p = 1.9: |1 - 2v| = 2/3, cos(2 pi) = 1, M = (-1/3) / (7/3) + 0.2.
    QTest::newRow("snake accordion sixth") << "Snake Accordion" << 1.0 / 6.0 << 1.9 << 1.0 - (0.2 - 1.0 / 7.0) / 1.2;
    // p = 6: k = 1.999998, 1.5^k ~ 2.25, cos(6.75 pi) = -sqrt(1/2),
    // M = (1 - (1 - sqrt(1/2)) / 2) / 2 + 0.2, then (M / 1.2)^(1/k).
    QTest::newRow("accordion power 6")
        << "Accordion" << 0.5 << 6.0 << 1.0 - std::sqrt(((1.0 - (1.0 - std::sqrt(0.5)) * 0.5) * 0.5 + 0.2) / 1.2);
    // |1 - 2v| = 0: cos 0 = 1, M = 0.2.
    QTest::newRow("snake accordion middle") << "Snake Accordion" << 0.5 << 2.0 << 1.0 - 0.2 / 1.2;
    // k = 0.999999: (2 - v)^k is 1.5 to within 1e-6, cos(4.5 pi) ~ 0, M = 0.45.
    QTest::newRow("accordion middle") << "Accordion" << 0.5 << 3.0 << 0.625;
}

void TestBrightnessCurves::samples()
{
    QFETCH(QString, name);
    QFETCH(double, value);
    QFETCH(double, power);
    QFETCH(double, expected);
    const double result = curve(name.toLatin1().constData())(value, power);
    QVERIFY2(std::fabs(result - expected) < 1e-4,
             qPrintable(QStringLiteral("%1 vs %2").arg(result, 0, 'g', 10).arg(expected, 0, 'g', 10)));
}

void TestBrightnessCurves::neutralAtPowerOne_data()
{
    QTest::addColumn<QString>("name");
    for (const char* name : {"Standard", "Bright Enhance 1", "Bright Enhance 2", "Dim 1", "Dim 2"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestBrightnessCurves::neutralAtPowerOne()
{
    QFETCH(QString, name);
    const BrightnessCurve f = curve(name.toLatin1().constData());
    for (int i = 0; i <= 20; ++i) {
        const double v = i / 20.0;
        QVERIFY(std::fabs(f(v, 1.0) - (1.0 - v)) < 1e-12);
    }
}

void TestBrightnessCurves::stairStepWithPowerFour()
{
    const BrightnessCurve f = curve("Stair Step");
    const struct
    {
        double from, to, expected;
    } steps[] = {{0.0, 0.25, 0.75}, {0.25, 0.5, 0.5}, {0.5, 0.75, 0.25}, {0.75, 1.0, 0.0}};
    for (const auto& step : steps) {
        for (double v = step.from; v < step.to - 1e-9; v += 0.01)
            QVERIFY2(std::fabs(f(v, 4.0) - step.expected) < 1e-12, qPrintable(QString::number(v)));
    }
    QCOMPARE(f(1.0, 4.0), -0.25);
    // 4.4 rounds to four steps, 4.5 to five.
    QCOMPARE(f(0.3, 4.4), 0.5);
    QCOMPARE(f(0.3, 4.5), 1.0 - (0.2 + 0.2));
}

void TestBrightnessCurves::everyCurveStaysFinite_data()
{
    QTest::addColumn<QString>("name");
    for (const QString& name : BrightnessCurveTable::sourceNames())
        QTest::newRow(qPrintable(name)) << name;
}

void TestBrightnessCurves::everyCurveStaysFinite()
{
    // Powers below 0.9 make v^(p - 0.9) infinite at v = 0; powers below 0.5
    // give Stair Step no steps; Accordion raises negative bases. None of these
    // may yield a NaN or infinity, which would become a height.
    QFETCH(QString, name);
    const BrightnessCurve f = curve(name.toLatin1().constData());
    for (double p : {0.05, 0.2, 0.49, 0.5, 0.89, 0.9, 1.0, 1.7, 2.0, 3.3, 5.0, 10.0}) {
        for (int i = 0; i <= 200; ++i) {
            const double v = i / 200.0;
            const double result = f(v, p);
            QVERIFY2(std::isfinite(result), qPrintable(QStringLiteral("v %1 p %2").arg(v).arg(p)));
        }
    }
    // The neutral fallback at the undefined point v = 0.
    if (name.startsWith(QLatin1String("Metallic")) || name == QLatin1String("Dim 3"))
        QCOMPARE(f(0.0, 0.5), 1.0);
}

void TestBrightnessCurves::rebuildInTranslatedContext()
{
    BrightnessCurveTable& table = BrightnessCurveTable::instance();
    UpperCaseTranslator translator("MainWindow");
    QVERIFY(QCoreApplication::installTranslator(&translator));

    // The start-up context is untouched by a MainWindow translation.
    fillBrightnessCurveTable();
    QVERIFY(table.find(QStringLiteral("Standard")) != nullptr);

    table.clear();
    QCOMPARE(table.size(), 0);
    table.rebuild("MainWindow");
    QVERIFY(table.find(QStringLiteral("Standard")) == nullptr);
    QVERIFY(table.find(QStringLiteral("STANDARD")) == brightnessCurveBySourceName(QStringLiteral("Standard")));
    // Two names translated alike: the first curve stays.
    QCOMPARE(table.size(), 28);
    QVERIFY(table.find(QStringLiteral("DIM")) == brightnessCurveBySourceName(QStringLiteral("Dim 1")));

    QCoreApplication::removeTranslator(&translator);
    fillBrightnessCurveTable();
    QCOMPARE(table.size(), 29);
}

void TestBrightnessCurves::sampledCurveFollowsCurve_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("power");
    // Powers with steep edges (v^0.1 near 0 for p = 1 in the metallic
    // forms, v^(1/p) with small p), with NaN fallbacks (p < 0.9), the default
    // 2, and large powers with many cosine waves.
    for (const QString& name : BrightnessCurveTable::sourceNames())
        for (double p : {0.1, 0.3, 0.89, 1.0, 2.0, 3.7, 12.0, 40.0})
            QTest::addRow("%s p%g", qPrintable(name), p) << name << p;
}

void TestBrightnessCurves::sampledCurveFollowsCurve()
{
    // The luminance pass uses the sampled form where it exists. Its values
    // must agree with the curve to far below one step of the 16-bit height
    // code (1/65535 = 1.5e-5): 1e-11 leaves more than a million-fold margin,
    // enough for any band scale stretching the difference.
    QFETCH(QString, name);
    QFETCH(double, power);
    const BrightnessCurve f = curve(name.toLatin1().constData());
    const SampledCurve sampled(f, power);
    constexpr double tolerance = 1e-11;
    double worst = 0.0;
    double worstAt = 0.0;
    const auto check = [&](double v) {
        const double difference = std::fabs(sampled(v) - f(v, power));
        if (!(difference <= worst)) {
            worst = difference;
            worstAt = v;
        }
    };
    // Every node, the quarter and middle points of every interval, 8-bit
    // luminance steps, random values, and the edges of the domain.
    constexpr int n = SampledCurve::Intervals;
    for (int k = 0; k < n; ++k)
        for (double offset : {0.0, 0.25, 0.5, 0.75})
            check((k + offset) / n);
    for (int k = 0; k <= 3 * 255 * 256; ++k)
        check(k / (3.0 * 255 * 256));
    std::mt19937_64 random(int(power * 100) + name.size());
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 100000; ++i)
        check(unit(random));
    for (double v : {-0.5, -1e-300, 0.0, 1e-300, 1e-9, 0.5, 1.0 - 1e-16, 1.0, 1.001, 2.0})
        check(v);
    QVERIFY2(worst <= tolerance, qPrintable(QStringLiteral("difference %1 at v = %2")
                                                .arg(worst, 0, 'g', 3)
                                                .arg(worstAt, 0, 'g', 17)));
    QCOMPARE(sampled(std::nan("")) != sampled(std::nan("")), std::isnan(f(std::nan(""), power)));
}

void TestBrightnessCurves::sampledCurveIsSharedAndSkipsCheapCurves()
{
    // Sampling pays off only when the table answers almost everywhere: for
    // the smooth metallic and cosine forms at the default power nearly no
    // interval may fall back to the curve.
    for (const char* name : {"Metallic 2", "Metallic 3", "Cosine Enhance 1", "Accordion", "Bright Enhance 1"}) {
        const SampledCurve sampled(curve(name), 2.0);
        QVERIFY2(sampled.directIntervals() < SampledCurve::Intervals / 50,
                 qPrintable(QStringLiteral("%1: %2 direct").arg(name).arg(sampled.directIntervals())));
    }

    const BrightnessCurve metallic = curve("Metallic 3");
    const auto first = sampledBrightnessCurve(metallic, 2.0);
    QVERIFY(first);
    QVERIFY(first->curve() == metallic);
    QCOMPARE(first->power(), 2.0);
    QCOMPARE(sampledBrightnessCurve(metallic, 2.0).get(), first.get());
    const auto otherPower = sampledBrightnessCurve(metallic, 2.5);
    QVERIFY(otherPower && otherPower.get() != first.get());
    QCOMPARE(otherPower->power(), 2.5);

    // A table read costs as much as these; null means "call the curve".
    QVERIFY(!sampledBrightnessCurve(nullptr, 2.0));
    QVERIFY(!sampledBrightnessCurve(curve("Standard"), 2.0));
    QVERIFY(!sampledBrightnessCurve(curve("Stair Step"), 4.0));
    QVERIFY(neutralBrightnessCurve() == curve("Standard"));
}

QTEST_GUILESS_MAIN(TestBrightnessCurves)
#include "tst_brightnesscurves.moc"
