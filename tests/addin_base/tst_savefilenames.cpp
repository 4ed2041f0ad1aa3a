// File names shared by the save pipeline and the plugins.
#include <addin_base/SaveFileNames.h>

#include <QtTest>

// Slots ending in _data fill a table, and Qt Test calls the slot of the same name once per row, so
// a new case is one more row.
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
        // The two dots become one underscore and the slash another; were each dot replaced, there
        // would be three.
        QTest::newRow("parent") << "../up" << "__up";
        QTest::newRow("control") << QString("a\tb") << "a_b";
        // The result is never a lone dot or empty, since neither can name a file.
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

    // Every file named after the project starts with its whole name: only
    // the extension goes, so "cat.v2" and "cat.v3" never share a file.
    void projectBaseName_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("base");
        QTest::newRow("project") << "/p/cat.v2.tnt" << "cat.v2";
        // Known extensions match in any case and only one is removed, so the inner dot of
        // My.Project stays.
        QTest::newRow("project, upper case") << "/p/My.Project.TNT" << "My.Project";
        QTest::newRow("older project file") << "/p/Boat.json" << "Boat";
        QTest::newRow("STL target") << "/out/model.final.stl" << "model.final";
        QTest::newRow("3MF target") << "/out/model.v1.3MF" << "model.v1";
        // "v2" is no known extension, so nothing is cut; cutting at the last dot would give "cat".
        QTest::newRow("no extension") << "/p/cat.v2" << "cat.v2";
        // Cutting here would leave an empty name.
        QTest::newRow("only an extension") << "/p/.tnt" << ".tnt";
        QTest::newRow("folder with dots") << "/p.v1/Cat.tnt" << "Cat";
    }
    void projectBaseName()
    {
        QFETCH(QString, file);
        QFETCH(QString, base);
        QCOMPARE(SaveFileNames::projectBaseName(file), base);
    }

    // A save writes the project's own file while its name and folder are
    // kept; any other name is a new ".tnt" file.
    void projectFilePath_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("own");
        QTest::addColumn<QString>("file");
        QTest::newRow("upper-case extension kept") << "/p" << "c" << "/p/c.TNT" << "/p/c.TNT";
        // The own file's base name is "a.tnt", equal to the name, so the path is kept; the name is
        // not taken as already having its extension.
        QTest::newRow("double extension kept") << "/p" << "a.tnt" << "/p/a.tnt.tnt" << "/p/a.tnt.tnt";
        QTest::newRow("older project file kept") << "/p" << "d" << "/p/d.json" << "/p/d.json";
        // Folders are compared after resolving the dots, and the own path comes back as it was
        // written.
        QTest::newRow("folder written otherwise") << "/p/sub/.." << "c" << "/p/c.TNT" << "/p/c.TNT";
        QTest::newRow("another name") << "/p" << "e" << "/p/c.TNT" << "/p/e.tnt";
        // A match needs both name and folder; the new file then gets ".tnt" in lower case, not the
        // own file's spelling.
        QTest::newRow("same name, another folder") << "/q" << "c" << "/p/c.TNT" << "/q/c.tnt";
        // The name already ends in the extension, here in upper case, so no second one is added.
        QTest::newRow("name with its extension") << "/q" << "c.TNT" << "/p/c.TNT" << "/q/c.TNT";
        QTest::newRow("no project yet") << "/p" << "new" << "" << "/p/new.tnt";
        // Only an ending counts: ".tnt" inside the name does not stop the extension from being
        // added.
        QTest::newRow("name with another dot") << "/p" << "cat.tnt.v2" << "" << "/p/cat.tnt.v2.tnt";
    }
    void projectFilePath()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, own);
        QFETCH(QString, file);
        QCOMPARE(SaveFileNames::projectFilePath(folder, name, own), file);
    }

    void others()
    {
        // An empty name falls back to the index, here 1.
        QCOMPARE(SaveFileNames::bandName({"A", ""}, 1), QString("Layer_1"));
        QCOMPARE(SaveFileNames::bandName({"A"}, 0), QString("A"));
        // Parent steps in the folder part are left alone; two dots within the file name turn into
        // an underscore, as the next check shows.
        QCOMPARE(SaveFileNames::keepInFolder("/out/a/../b.stl"), QString("/out/a/../b.stl"));
        QCOMPARE(SaveFileNames::keepInFolder("/out/x..stl"), QString("/out/x_stl"));
        // One "_" between the prefix and the part, whether the part brings its own or not.
        QCOMPARE(SaveFileNames::pieceName("/out/P", "_Base_Red"), QString("/out/P_Base_Red"));
        QCOMPARE(SaveFileNames::pieceName("/out/P", "Base_Red"), QString("/out/P_Base_Red"));
        // Leading underscores of the part shrink to one; an empty prefix still gets the separator.
        QCOMPARE(SaveFileNames::pieceName("/out/P", "__Nest1_Red"), QString("/out/P_Nest1_Red"));
        QCOMPARE(SaveFileNames::pieceName("", "Transparent"), QString("_Transparent"));
        QCOMPARE(SaveFileNames::pieceName("", "_Base_Red"), QString("_Base_Red"));
        QCOMPARE(SaveFileNames::pieceName("/out/P", "_"), QString("/out/P_"));
        // The part cannot open a folder: its slash is replaced as in safeNamePart.
        QCOMPARE(SaveFileNames::pieceName("/out/P", "a/b"), QString("/out/P_a_b"));
    }

    // The project's own folder, one rule for where files go and for the
    // folder that holds projects.
    void projectFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ownFolder");
        QTest::addColumn<QString>("expected");
        QTest::newRow("as given") << "/out" << "P" << false << "/out";
        QTest::newRow("own folder") << "/out" << "P" << true << "/out/P";
        QTest::newRow("already the project's") << "/out/P" << "P" << true << "/out/P";
        QTest::newRow("trailing slash") << "/out/P/" << "P" << true << "/out/P/";
        // The last folder is compared whole, so SHIP does not count as P and a folder is added.
        QTest::newRow("ending in the name") << "/out/SHIP" << "P" << true << "/out/SHIP/P";
        QTest::newRow("case counts") << "/out/p" << "P" << true << "/out/p/P";
        QTest::newRow("dotted name") << "/out/P.v1" << "P.v1" << true << "/out/P.v1";
        // A folder named by the part before the first dot also counts as the project's, so P
        // serves P.v1.
        QTest::newRow("dotted name, its first part") << "/out/P" << "P.v1" << true << "/out/P";
        QTest::newRow("name kept in the folder") << "/out" << "../up" << true << "/out/__up";
        QTest::newRow("no name") << "/out" << "" << true << "/out";
        // Without a folder the result stays empty rather than becoming a relative "P".
        QTest::newRow("no folder stays none") << "" << "P" << true << "";
    }

    void projectFolder()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(bool, ownFolder);
        QFETCH(QString, expected);
        QCOMPARE(SaveFileNames::projectFolder(folder, name, ownFolder), expected);
        // The folder it gives is the project's own whenever one was asked for.
        if (ownFolder && !name.isEmpty() && !folder.isEmpty())
            QVERIFY(SaveFileNames::isProjectOwnFolder(expected, name));
    }

    void projectsFolderOf_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expected");
        QTest::newRow("in its own folder") << "/data/hubble/hubble.tnt" << "/data";
        QTest::newRow("dotted name") << "/data/P.v1/P.v1.tnt" << "/data";
        QTest::newRow("a folder of another name") << "/data/out/hubble.tnt" << "/data/out";
        // P.v1 belongs in P, so the step up goes to /data. The next row is the reverse: P does not
        // belong in P.v1, and the file's folder is kept.
        QTest::newRow("up to the first dot") << "/data/P/P.v1.tnt" << "/data";
        QTest::newRow("a name before the dot") << "/data/P.v1/P.tnt" << "/data/P.v1";
        QTest::newRow("ending in the name") << "/data/SHIP/P.tnt" << "/data/SHIP";
    }

    void projectsFolderOf()
    {
        QFETCH(QString, file);
        QFETCH(QString, expected);
        QCOMPARE(SaveFileNames::projectsFolderOf(file), expected);
    }
};

QTEST_GUILESS_MAIN(TestSaveFileNames)
#include "tst_savefilenames.moc"
