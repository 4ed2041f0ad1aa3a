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
    }
};

QTEST_GUILESS_MAIN(TestSaveFileNames)
#include "tst_savefilenames.moc"
