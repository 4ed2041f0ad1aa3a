/*
 * Pins down the values the program prepares at startup: a colour palette looked up by index, a
 * file name pattern, fixed key strings, one shared filament, number tables filled for the process,
 * and the choice of a font family. Qt Test runs a test function once per row of the function with
 * the same name plus _data, so those rows hold the expected behaviour. The other tests take no
 * data and compare against literals written here.
 */
#include "filaments/FilamentDef.h"
#include "image/BrightnessCurves.h"
#include "image/ColorScience.h"
#include "startup/ApplicationFont.h"
#include "startup/StartupTables.h"

#include <QtTest>

class TestStartupTables : public QObject
{
    Q_OBJECT

private slots:
    void paletteWrapsByIndex_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("text");
        QTest::newRow("first") << 0 << QColor(230, 25, 75) << QColor(Qt::white);
        QTest::newRow("last") << 9 << QColor(0, 128, 128) << QColor(Qt::white);
        QTest::newRow("10 wraps to 0") << 10 << QColor(230, 25, 75) << QColor(Qt::white);
        // 13 % 10 is 3. This is also the one row with black text, so it shows that the text colour
        // belongs to the entry.
        QTest::newRow("13 wraps to 3") << 13 << QColor(245, 130, 48) << QColor(Qt::black);
        // In C++ -1 % 10 is -1, so a bare remainder would index before the table; the lookup has
        // to bring it round to 9, the colours of the "last" row.
        QTest::newRow("negative wraps") << -1 << QColor(0, 128, 128) << QColor(Qt::white);
    }
    void paletteWrapsByIndex()
    {
        QFETCH(int, index);
        QFETCH(QColor, background);
        QFETCH(QColor, text);
        QCOMPARE(StartupTables::categoryPalette().size(), 10);
        const PaletteEntry &entry = StartupTables::paletteEntry(index);
        QCOMPARE(entry.background, background);
        QCOMPARE(entry.text, text);
        QCOMPARE(entry.background.alpha(), 255);
    }

    void translationPattern_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("matches");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("variant");
        QTest::newRow("code and variant") << "Tintara_de_formal.qm" << true << "de" << "formal";
        QTest::newRow("digits in variant") << "Tintara_fr_v2.qm" << true << "fr" << "v2";
        // The language part must be exactly two letters, so "deu" is refused rather than shortened
        // to "de".
        QTest::newRow("three-letter code") << "Tintara_deu_formal.qm" << false << "" << "";
        QTest::newRow("no variant") << "Tintara_de.qm" << false << "" << "";
        QTest::newRow("upper-case code") << "Tintara_DE_formal.qm" << false << "" << "";
    }
    void translationPattern()
    {
        QFETCH(QString, name);
        QFETCH(bool, matches);
        const auto match = StartupTables::translationFilePattern().match(name);
        QCOMPARE(match.hasMatch(), matches);
        // Captures mean something only after a match, so the empty strings in the failing rows are
        // never compared.
        if (matches) {
            QTEST(match.captured(1), "language");
            QTEST(match.captured(2), "variant");
        }
    }

    void fixedTexts()
    {
        QCOMPARE(StartupTables::secondaryTypeNames(),
                 (QStringList{"None", "ColorShift", "Glow", "Fluorescence"}));
        // The texts are repeated as literals because code using the constants would still compile
        // after a change to their contents.
        QCOMPARE(QString::fromLatin1(StartupTables::PluginsToInstallKey), QStringLiteral("PluginsToInstall"));
        QCOMPARE(QString::fromLatin1(StartupTables::PluginsToRemoveKey), QStringLiteral("PluginsToRemove"));
        QCOMPARE(QString::fromLatin1(StartupTables::PluginTrustPrefix), QStringLiteral("PluginTrust/"));
        QCOMPARE(QString::fromLatin1(StartupTables::CrashReportBaseName), QStringLiteral("crashlog.txt"));
    }

    void defaultFilament()
    {
        const auto &filament = StartupTables::defaultFilament();
        QVERIFY(filament);
        // Compares addresses, not contents: repeated calls must hand out the same object.
        QCOMPARE(filament.get(), StartupTables::defaultFilament().get());
        QCOMPARE(filament->owned, false);
        QCOMPARE(filament->color, QColor(Qt::white));
        QCOMPARE(filament->brand, QStringLiteral("Default"));
        QCOMPARE(filament->name, QStringLiteral("White"));
        QCOMPARE(filament->transmissivity, 5.0);
        QCOMPARE(filament->type, QStringLiteral("PLA"));
        QCOMPARE(filament->secondaryType, 0);
        QCOMPARE(filament->secondaryStrength, 0.0f);
        QVERIFY(!filament->uuid.isNull());
    }

    void processTablesFilled()
    {
        // Has to run before the reads below, which expect filled tables.
        StartupTables::fillProcessTables();
        QCOMPARE(BrightnessCurveTable::instance().size(), 29);
        QCOMPARE(srgbLinearTable()[255], 1.0);
        // 128/255 is about 0.502, which the sRGB curve turns into about 0.216; a table holding
        // plain fractions would fail here.
        QVERIFY(srgbLinearTable()[128] > 0.2 && srgbLinearTable()[128] < 0.22);
    }

    void fontChoice_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("chosen");
        // Noto Serif is last in the installed list yet wins, so the function's own order of
        // preference decides.
        QTest::newRow("preferred order wins") << QStringList{"Ubuntu", "DejaVu Sans", "Noto Serif"} << "Noto Serif";
        // The result carries the preferred spelling, not the installed one.
        QTest::newRow("case-insensitive") << QStringList{"Foo", "dejavu sans"} << "DejaVu Sans";
        QTest::newRow("fallback to first") << QStringList{"Foo", "Bar"} << "Foo";
        // An empty list must give an empty name instead of reaching for a first element.
        QTest::newRow("nothing installed") << QStringList{} << "";
    }
    void fontChoice()
    {
        QFETCH(QStringList, installed);
        QFETCH(QString, chosen);
        QCOMPARE(chooseFontFamily(installed), chosen);
    }
};

QTEST_GUILESS_MAIN(TestStartupTables)
#include "tst_startuptables.moc"
