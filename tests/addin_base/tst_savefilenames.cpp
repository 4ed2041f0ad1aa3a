// File names shared by the save pipeline and the plugins.
#include <addin_base/SaveFileNames.h>

#include <QtTest>

class TestSaveFileNames : public QObject
{
    Q_OBJECT

private slots:
    void safeNamePart_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("safe");
        QTest::newRow("plain") << "Base_Black_2" << "Base_Black_2";
        QTest::newRow("slash") << "Brand/Black" << "Brand_Black";
        QTest::newRow("backslash") << "a\\b" << "a_b";
        QTest::newRow("parent") << "../up" << "__up";
        QTest::newRow("control") << QString("a\tb") << "a_b";
        QTest::newRow("dots only") << "." << "_";
        QTest::newRow("empty") << "" << "_";
        QTest::newRow("inner dot kept") << "model.final" << "model.final";
    }
    void safeNamePart()
    {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        QCOMPARE(SaveFileNames::safeNamePart(name), safe);
    }

    void others()
    {
        QCOMPARE(SaveFileNames::projectBaseName("/p/My.Project.TNT"), QString("My.Project"));
        QCOMPARE(SaveFileNames::bandName({"A", ""}, 1), QString("Layer_1"));
        QCOMPARE(SaveFileNames::bandName({"A"}, 0), QString("A"));
        QCOMPARE(SaveFileNames::keepInFolder("/out/a/../b.stl"), QString("/out/a/../b.stl"));
        QCOMPARE(SaveFileNames::keepInFolder("/out/x..stl"), QString("/out/x_stl"));
        // One "_" between the prefix and the part, whether the part brings its own or not.
        QCOMPARE(SaveFileNames::pieceName("/out/P", "_Base_Red"), QString("/out/P_Base_Red"));
        QCOMPARE(SaveFileNames::pieceName("/out/P", "Base_Red"), QString("/out/P_Base_Red"));
        QCOMPARE(SaveFileNames::pieceName("/out/P", "__Nest1_Red"), QString("/out/P_Nest1_Red"));
        QCOMPARE(SaveFileNames::pieceName("", "Transparent"), QString("_Transparent"));
        QCOMPARE(SaveFileNames::pieceName("", "_Base_Red"), QString("_Base_Red"));
        QCOMPARE(SaveFileNames::pieceName("/out/P", "_"), QString("/out/P_"));
        QCOMPARE(SaveFileNames::pieceName("/out/P", "a/b"), QString("/out/P_a_b"));
    }
};

QTEST_GUILESS_MAIN(TestSaveFileNames)
#include "tst_savefilenames.moc"
