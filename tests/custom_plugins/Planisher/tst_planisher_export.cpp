// The file-writing half of the flat export: names, direct STL writing with
// its progress, and the texts saved with the project.
#include "FlatExport.h"

#include <tessel/Mesh.h>

#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QPromise>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A closed tetrahedron.
std::shared_ptr<libTessel::Mesh> tetrahedron(float lift = 0.0f)
{
    // Vertices are stored flat, kVertexStride floats each: x, y and z come first and the remaining
    // floats are zero. lift moves all four corners up together, so the shape spans lift to lift +
    // 1 in z.
    auto mesh = std::make_shared<libTessel::Mesh>();
    const float corners[4][3] = {{0, 0, lift}, {1, 0, lift}, {0, 1, lift}, {0, 0, lift + 1}};
    for (const auto& c : corners) {
        for (std::size_t a = 0; a < libTessel::Mesh::kVertexStride; ++a)
            mesh->vertices.push_back(a < 3 ? c[a] : 0.0f);
    }
    // Four triangles, each wound so that its normal points out of the solid.
    // directWriteCountsFilesWritten works out the file size from this count.
    mesh->indices = {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2};
    return mesh;
}

// Runs the export on this thread and collects every progress report.
struct Run
{
    bool ok = false;
    // -1 stands for no range reported yet, which keeps a run of nothing, whose range is 0 to 0,
    // apart from one that reports no range.
    int minimum = -1, maximum = -1;
    QList<int> values;
    QList<FlatExport::NotWritten> notWritten;

    // Everything happens on the calling thread: run blocks until the export is over, and the
    // watcher's signals are delivered afterwards, when the event loop turns.
    explicit Run(const FlatExport::Request& request)
    {
        QPromise<bool> promise;
        QFuture<bool> future = promise.future();
        QFutureWatcher<bool> watcher;
        QObject::connect(&watcher, &QFutureWatcher<bool>::progressRangeChanged, [this](int lo, int hi) {
            minimum = lo;
            maximum = hi;
        });
        QObject::connect(&watcher, &QFutureWatcher<bool>::progressValueChanged,
                         [this](int value) { values << value; });
        watcher.setPendingResultsLimit(1000);
        watcher.setFuture(future);
        promise.start();
        ok = FlatExport::run(request, promise, &notWritten);
        promise.addResult(ok);
        promise.finish();
        // Turns the event loop until the watcher has seen the finish; the extra processEvents
        // delivers what may still be queued.
        QTRY_VERIFY(watcher.isFinished());
        QCoreApplication::processEvents();
    }
};

} // namespace

class TestPlanisherExport : public QObject
{
    Q_OBJECT

private slots:
    void outputFolder_data();
    void outputFolder();
    void piecePaths_data();
    void piecePaths();
    void directWriteCountsFilesWritten_data();
    void directWriteCountsFilesWritten();
    void unwritableFolderFails();
    void makeFolder();
    void notWrittenText();
    void planFailsWithoutHost();
    void mergedDescriptions();
    void thickness_data();
    void thickness();
    void instructionsByForm();
};

// The current folder is /home/proj in every row, and an empty folder falls back to it. With
// ownFolder set, the project name is added as a last component unless the path already ends in
// that component.
void TestPlanisherExport::outputFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("ownFolder");
    QTest::addColumn<QString>("expected");
    QTest::newRow("as given") << "/out" << "P" << false << "/out";
    QTest::newRow("own folder") << "/out" << "P" << true << "/out/P";
    QTest::newRow("already the project's folder") << "/out/P" << "P" << true << "/out/P";
    // The last component is compared as a whole: AP ends in the letter P but is not the folder P,
    // so P is still added.
    QTest::newRow("a folder merely ending in the name") << "/out/AP" << "P" << true << "/out/AP/P";
    QTest::newRow("case counts") << "/out/p" << "P" << true << "/out/p/P";
    QTest::newRow("no folder keeps the current one") << "" << "P" << true << "/home/proj/P";
    QTest::newRow("no folder, no own folder") << "" << "P" << false << "/home/proj";
}

void TestPlanisherExport::outputFolder()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(bool, ownFolder);
    QFETCH(QString, expected);
    QCOMPARE(FlatExport::outputFolder(QStringLiteral("/home/proj"), folder, name, ownFolder), expected);
}

void TestPlanisherExport::piecePaths_data()
{
    QTest::addColumn<QString>("project");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("paths");
    QTest::newRow("plain") << "P" << QStringList({"Brand_White", "Transparent"})
                           << QStringList({"/o/P_Brand_White", "/o/P_Transparent"});
    QTest::newRow("project name trimmed") << "  P \t" << QStringList({"Red"}) << QStringList({"/o/P_Red"});
    // Repeats are found without regard to case, because Black and black would be one file on a
    // file system that ignores it. The spelling is kept and the number counts on, so the fourth
    // name becomes black_3, not black_2.
    QTest::newRow("repeated names kept apart")
        << "P" << QStringList({"Black", "White", "Black", "black"})
        << QStringList({"/o/P_Black", "/o/P_White", "/o/P_Black_2", "/o/P_black_3"});
    // Separators and a whole .. each turn into one underscore, so ../P becomes __P and a name of
    // .. gives /o/__P__. Spaces and brackets stay as they are.
    QTest::newRow("names stay in the folder")
        << "../P" << QStringList({"a/b", "..", "Back (Back)"})
        << QStringList({"/o/__P_a_b", "/o/__P__", "/o/__P_Back (Back)"});
}

void TestPlanisherExport::piecePaths()
{
    QFETCH(QString, project);
    QFETCH(QStringList, names);
    QFETCH(QStringList, paths);
    const QStringList got = FlatExport::piecePaths(QStringLiteral("/o"), project, names);
    QCOMPARE(got.size(), paths.size());
    for (int i = 0; i < got.size(); ++i) {
        // Whatever a name holds, the file lands directly in the folder.
        QCOMPARE(QFileInfo(got[i]).absolutePath(), QStringLiteral("/o"));
        QCOMPARE(got[i], paths[i]);
    }
}

void TestPlanisherExport::directWriteCountsFilesWritten_data()
{
    QTest::addColumn<int>("pieces");
    QTest::newRow("none") << 0;
    QTest::newRow("one") << 1;
    QTest::newRow("four") << 4;
}

// Without a plan every piece becomes folder/project_piece.stl, and the
// progress runs from 0 to the number of files, one step per file written.
void TestPlanisherExport::directWriteCountsFilesWritten()
{
    QFETCH(int, pieces);
    QTemporaryDir dir;
    FlatExport::Request request;
    QStringList names;
    for (int i = 0; i < pieces; ++i)
        names << QStringLiteral("Layer_%1").arg(i);
    const QStringList paths = FlatExport::piecePaths(dir.path(), QStringLiteral("P"), names);
    for (int i = 0; i < pieces; ++i)
        request.pieces.append({tetrahedron(float(i)), paths[i]});
    const Run run(request);
    QVERIFY(run.ok);
    QVERIFY(run.notWritten.isEmpty());
    // With no pieces a range of 0 to 0 still has to be reported, since Run starts both ends at -1.
    QCOMPARE(run.minimum, 0);
    QCOMPARE(run.maximum, pieces);
    // A run without pieces may send no value at all, which counts as 0. Only the last value and
    // the upper bound are checked, so a step that is not signalled on its own does no harm.
    QCOMPARE(run.values.isEmpty() ? 0 : run.values.last(), pieces);
    for (int value : run.values)
        QVERIFY(value <= run.maximum);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), pieces);
    for (int i = 0; i < pieces; ++i) {
        QFile file(dir.filePath(QStringLiteral("P_Layer_%1.stl").arg(i)));
        QVERIFY(file.exists());
        // Binary STL has an 80 byte header, a 4 byte triangle count and 50 bytes per triangle: 284
        // bytes for the four faces.
        QCOMPARE(file.size(), qint64(84 + 50 * 4));
    }
}

void TestPlanisherExport::unwritableFolderFails()
{
    QTemporaryDir dir;
    // A plain file where the folder should be.
    QFile blocker(dir.filePath("taken"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    FlatExport::Request request;
    request.pieces.append({tetrahedron(), dir.filePath("taken/P_Red")});
    request.pieces.append({tetrahedron(), dir.filePath("P_White")});
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Could not write .*taken/P_Red.stl"));
    const Run run(request);
    QVERIFY(!run.ok);
    // The other piece is still written and counted.
    QVERIFY(QFile::exists(dir.filePath("P_White.stl")));
    // Progress counts files written, not pieces tried, so one of two leaves it at 1.
    QCOMPARE(run.values.last(), 1);
    // Only the file not written is named, with the reason.
    QCOMPARE(run.notWritten.size(), 1);
    QCOMPARE(run.notWritten[0].file, dir.filePath("taken/P_Red.stl"));
    QVERIFY(!run.notWritten[0].reason.isEmpty());
}

// An empty string means the folder is there, whether it existed before or was made along with its
// missing parents; otherwise the string says what is in the way.
void TestPlanisherExport::makeFolder()
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath("taken"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QCOMPARE(FlatExport::makeFolder(dir.path()), QString());
    QCOMPARE(FlatExport::makeFolder(dir.filePath("a/b/c")), QString());
    QVERIFY(QFileInfo(dir.filePath("a/b/c")).isDir());
    // A file in the way is named, wherever in the path it is.
    const QString inTheWay = QDir::toNativeSeparators(dir.filePath("taken")) + " is a file, not a folder.";
    QCOMPARE(FlatExport::makeFolder(dir.filePath("taken")), inTheWay);
    // The message names the file that blocks the path, not the deeper folder that was asked for.
    QCOMPARE(FlatExport::makeFolder(dir.filePath("taken/sub/deeper")), inTheWay);
    QVERIFY(!QFileInfo::exists(dir.filePath("taken/sub")));
}

void TestPlanisherExport::notWrittenText()
{
    // Files are grouped under their reason, the reasons in their first order.
    const QString text = FlatExport::notWrittenText(
        {{"/o/P_Red.stl", "disk full"}, {"/o/P_White.stl", "no folder"}, {"/o/P_Blue.stl", "disk full"}});
    QCOMPARE(text, QStringLiteral("/o/P_Red.stl\n/o/P_Blue.stl\ndisk full\n\n/o/P_White.stl\nno folder"));
}

// A request with a job goes through the output steps instead of being written directly. Nothing
// here can run them, so the whole run fails and the piece is reported with one general reason.
void TestPlanisherExport::planFailsWithoutHost()
{
    FlatExport::Request request;
    request.pieces.append({tetrahedron(), QStringLiteral("/nowhere/P_Red")});
    LooseJob job;
    job.key = QStringLiteral("output.stl");
    request.jobs.append(job);
    QTest::ignoreMessage(QtWarningMsg, "Failed to run plan with Error: ");
    const Run run(request);
    QVERIFY(!run.ok);
    QVERIFY(!QFile::exists(QStringLiteral("/nowhere/P_Red.stl")));
    QCOMPARE(run.notWritten.size(), 1);
    QCOMPARE(run.notWritten[0].file, QStringLiteral("/nowhere/P_Red.stl"));
    QCOMPARE(run.notWritten[0].reason, QStringLiteral("The output steps failed."));
}

void TestPlanisherExport::mergedDescriptions()
{
    QJsonObject info = FlatExport::printingInstructions(true, false, false);
    const QString planisher = info.value("planisher_info").toString();
    FlatExport::mergeDescriptions(info, {QJsonObject{{"notes", "first"}, {"planisher_info", "more"}},
                                         QJsonObject{{"notes", "second"}, {"other", "x"}}});
    // A key found in several objects gathers their texts in list order with a line feed between,
    // after any text info already had; a new key is simply added.
    QCOMPARE(info.value("notes").toString(), QStringLiteral("first\nsecond"));
    QCOMPARE(info.value("other").toString(), QStringLiteral("x"));
    QCOMPARE(info.value("planisher_info").toString(), planisher + "\nmore");
}

// A closed solid spanning lo..hi in z.
std::shared_ptr<libTessel::Mesh> slab(float lo, float hi)
{
    // The tetrahedron's z values are lo for the base and lo + 1 for the tip. Comparing with lo
    // tells them apart, so the tip can be set to hi even where hi is less than lo + 1, as in
    // slab(0, 0.24).
    auto mesh = tetrahedron(lo);
    for (std::size_t v = 2; v < mesh->vertices.size(); v += libTessel::Mesh::kVertexStride)
        mesh->vertices[v] = mesh->vertices[v] > lo ? hi : lo;
    return mesh;
}

void TestPlanisherExport::thickness_data()
{
    // Pieces as "kind lo hi" separated by commas: L a layer, B a back, C the
    // cap or fill. The thickness is the pieces' z extent; the region is the
    // relief's solid floor, 0.6 mm deep on each side where it has layers.
    QTest::addColumn<QString>("pieces");
    QTest::addColumn<bool>("turnedOver");
    QTest::addColumn<QString>("text");
    QTest::newRow("face up") << "L 0 2.4, L 0.5 2.4" << false << "2.40|0.00|0.60";
    QTest::newRow("face up with a fill above") << "L 0 2.4, C 1 2.88" << false << "2.88|0.00|0.60";
    // Turned over, the floor is at the top of the layers: 2.64 - 0.6 = 2.04 up to 2.64. The cap
    // still counts towards the thickness.
    QTest::newRow("face down on a cap") << "C 0 0.24, L 0.24 2.64, L 1 2.64" << true << "2.64|2.04|2.64";
    // Layers and backs meet at 2.64 and the floor reaches 0.6 to both sides, from 2.04 to 3.24.
    QTest::newRow("face down, double sided") << "C 0 0.24, L 0.24 2.64, B 2.64 5.04" << true << "5.04|2.04|3.24";
    // Heights are measured from the lowest point, -2.4, so the meeting plane at 0 lies at 2.4 and
    // the region runs from 1.8 to 3.
    QTest::newRow("double sided, backs below") << "B -2.4 0, L 0 2.4" << false << "4.80|1.80|3.00";
    // The region is cut off at the model's own thickness.
    QTest::newRow("shallower than the floor depth") << "L 0 0.4" << false << "0.40|0.00|0.40";
    QTest::newRow("lifted off the bed") << "L 1 3.4" << false << "2.40|0.00|0.60";
    QTest::newRow("nothing") << "" << false << "0.00|0.00|0.00";
}

void TestPlanisherExport::thickness()
{
    QFETCH(QString, pieces);
    QFETCH(bool, turnedOver);
    QFETCH(QString, text);
    QList<FlatExport::Piece> list;
    for (const QString& item : pieces.split(',', Qt::SkipEmptyParts)) {
        const QStringList parts = item.simplified().split(' ');
        FlatExport::Piece piece;
        piece.mesh = slab(parts[1].toFloat(), parts[2].toFloat());
        piece.kind = parts[0] == "B"   ? FlatExport::Piece::Kind::Back
                     : parts[0] == "C" ? FlatExport::Piece::Kind::Cap
                                       : FlatExport::Piece::Kind::Layer;
        list << piece;
    }
    // A piece without a mesh changes nothing.
    list << FlatExport::Piece{nullptr, QStringLiteral("/o/P_None")};
    const QStringList v = text.split('|');
    QCOMPARE(FlatExport::thicknessInfo(list, 0.6, turnedOver),
             QStringLiteral("The model is %1mm thick.\nThe region from %2 to %3mm could have a Height Range Modifier "
                            "to minimize print time.\n")
                 .arg(v[0], v[1], v[2]));
}

// The first argument picks the key and text of the form. QJsonObject returns its keys sorted, so
// the expected lists are in alphabetical order.
void TestPlanisherExport::instructionsByForm()
{
    const QJsonObject flatten = FlatExport::printingInstructions(true, false, false);
    const QJsonObject fill = FlatExport::printingInstructions(false, false, false);
    QCOMPARE(flatten.keys(), QStringList({"planisher_info", "swap_instructions"}));
    QCOMPARE(fill.keys(), QStringList({"flatfill_info", "swap_instructions"}));
    QVERIFY(flatten.value("planisher_info").toString().startsWith(
        "Planisher Printing Instructions:\n\tPlanisher prints REQUIRE automatic Filament Swapping.  There can be"));
    QVERIFY(fill.value("flatfill_info").toString().startsWith("FlatFill Printing Instructions:\n\tFlatFill prints"));
    QCOMPARE(flatten.value("swap_instructions"), fill.value("swap_instructions"));
    QVERIFY(fill.value("swap_instructions").toString().endsWith("selecting from the dropdown.\n"));
}

QTEST_MAIN(TestPlanisherExport)
#include "tst_planisher_export.moc"
