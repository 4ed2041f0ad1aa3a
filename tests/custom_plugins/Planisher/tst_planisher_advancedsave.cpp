// The plugins' mesh steps in the program's advanced save, as a person runs
// it: the nesting and flattening plugins loaded from their files beside the
// program's own steps, the save dialog with the sessions the window
// collects, the steps ticked there, the plan the window builds from them and
// runs, and the STL files read back: each piece a closed solid, no two
// pieces sharing volume, every file named "<project>_<piece>".
#include "image/BrightnessCurves.h"
#include "plugins/CapabilityRegistry.h"
#include "plugins/OutputSTLSession.h"
#include "plugins/PluginHost.h"
#include "plugins/PluginManager.h"
#include "plugins/PrivatePluginHost.h"
#include "plugins/ProjectSaveDialog.h"
#include "plugins/SplitSession.h"
#include "startup/AppResources.h"
#include "../PluginHostProject.h"
#include "../PiecesFit.h"
#include "../../support/BoxAnswerer.h"
#include "MeshChecker.h"

#include <addin_base/OptionsWidget.h>
#include <addin_base/PipelineContext.h>
#include <addin_base/PluginInterfaces.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// Light and dark rings over a slope: the relief climbs through every
// filament several times, so the nesting finds pieces to nest.
QImage generatedPicture()
{
    QImage image(48, 36, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const double r = std::hypot(x - 20.0, y - 16.0);
            const double v = 0.5 + 0.32 * std::cos(r / 2.5) + 0.16 * (x / 47.0 - 0.5);
            const int grey = std::clamp(int(std::lround(255.0 * v)), 0, 255);
            image.setPixel(x, y, qRgb(grey, grey, grey));
        }
    }
    return image;
}

// A photograph nobody here made: a cat from the image library's samples.
QImage catPhotograph()
{
    QImage photo(QStringLiteral(TINTARA_CAT_PHOTO));
    if (photo.isNull())
        return {};
    return photo.scaledToWidth(96, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32);
}

// The pictures the combinations run on: the rings without a border, and the
// photograph with a 2.5 mm wide, 2.0 mm high border standing above its relief.
enum class Picture { Rings, BorderedCat };

// Six filaments, one repeated, at the levels of a real project.
struct Project : PluginHostProject
{
    explicit Project(Picture picture = Picture::Rings)
        : PluginHostProject({{"Black", Qt::black},
                             {"Purple", QColor(128, 0, 128)},
                             {"Red", Qt::red},
                             {"Black", Qt::black},
                             {"Yellow", Qt::yellow},
                             {"White", Qt::white}},
                            0, 26, 0, 0.12f, 0.24f, 0.24f, {3, 6, 10, 14, 19, 23},
                            picture == Picture::Rings ? generatedPicture() : catPhotograph())
    {
        host->setProjectName(QStringLiteral("relief"));
        if (picture == Picture::BorderedCat) {
            state->borderless = false;
            state->border_width = 2.5f;
            state->border_height = 2.0f;
        }
    }
    bool bordered() const { return !state->borderless; }
    // The picture's extent in millimetres, as the meshes lay it out.
    QSizeF pictureMm() const
    {
        const std::shared_ptr<HeightMap> map = host->currentHeightMap();
        return map ? QSizeF(double(map->width() - 1) * double(map->cellSizeMm()),
                            double(map->height() - 1) * double(map->cellSizeMm()))
                   : QSizeF();
    }
};

// The program's own steps and both plugins, loaded from their files.
struct Loaded
{
    PrivatePluginHost privateHost;
    PluginManager manager;

    explicit Loaded(Project& project)
        : privateHost(project.state.get())
    {
        manager.setHostInterface(project.host.get());
        manager.registerBuiltinPlugins(&privateHost);
        manager.loadSinglePlugin(QStringLiteral(INKWELL_PLUGIN_PATH));
        manager.loadSinglePlugin(QStringLiteral(PLANISHER_PLUGIN_PATH));
    }
};

// The sessions the window offers in its save dialog, with the states it
// binds to the program's own: splitting off, STL export on, into `folder`
// under the project's name.
struct Offered
{
    QObject owner;
    SplitSessionState split;
    OutputSTLState output;
    QList<IOptionsSession*> sessions;

    Offered(PluginHost* host, const QString& folder)
    {
        split.setSplit(false);
        split.setVerticalWalls(true);
        output.setExportEnabled(true);
        output.setZOffset(0.0f);
        output.setOverwrite(true);
        output.setForceExtension(QStringLiteral("stl"));
        output.setSaveProjectInFolder(false);
        output.setProjectName(QStringLiteral("relief"));
        output.setOutputFolder(folder);
        sessions = CapabilityRegistry::runOrder(host->optionSessions(
            {QStringLiteral("mesh.*"), QStringLiteral("output.*")}, &owner, &owner, nullptr,
            QJsonObject{{QStringLiteral("meshId"), QString::number(host->currentMeshId())}}, SessionQuery()));
        for (IOptionsSession* session : sessions) {
            QObject* object = dynamic_cast<QObject*>(session);
            if (qobject_cast<SplitSession*>(object))
                session->setState(&split);
            else if (qobject_cast<OutputSTLSession*>(object))
                session->setState(&output);
        }
    }
    IOptionsSession* byTitle(const QString& title) const
    {
        for (IOptionsSession* session : sessions)
            if (session->title() == title)
                return session;
        return nullptr;
    }
};

// Runs a plan on a pool thread, as the window's save does, with the event
// loop turning meanwhile.
bool runOnPool(PluginHost* host, const QList<LooseJob>& plan, PipelineContext* context, QString* error)
{
    auto err = std::make_shared<QString>();
    QFuture<bool> done = QtConcurrent::run(QThreadPool::globalInstance(), [host, plan, context, err] {
        return host->runLoosePlan(plan, context, err.get());
    });
    QDeadlineTimer deadline(300000);
    while (!done.isFinished() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!done.isFinished()) {
        *error = QStringLiteral("the plan did not finish");
        done.waitForFinished();
        return false;
    }
    *error = *err;
    return done.result();
}

void verifyPiecesFit(const QString& folder, const QStringList& files, bool stitched,
                     const PiecesExpected& expected = {})
{
    const QStringList problems = piecesFitProblems(folder, files, stitched, expected);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
}

} // namespace

class TestPlanisherAdvancedSave : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tintaraInitResources();
        fillBrightnessCurveTable();
    }
    void everyCombination_data();
    void everyCombination();
    void nestingWithoutNestsRefused_data();
    void nestingWithoutNestsRefused();
    void namesWithoutOutputFile();
    void fillAfterFlattenFailsWithReason();
};

void TestPlanisherAdvancedSave::everyCombination_data()
{
    QTest::addColumn<int>("picture");
    QTest::addColumn<QStringList>("ticked");
    QTest::addColumn<bool>("faceDown");
    QTest::addColumn<bool>("doubleSided");
    QTest::addColumn<bool>("output");
    QTest::addColumn<QString>("refusal"); // empty: the save writes pieces that fit

    const QString together = QStringLiteral("cannot be used together");
    const QString noMaps = QStringLiteral("\u201CFlatFill\u201D needs layer maps");
    const QString noOutput = QStringLiteral("through \u201CSTL Export\u201D: tick it");
    // Turned face down, the transparent layer under the whole set would
    // close the pocket of every nest.
    const QString faceDownNests =
        QStringLiteral("\u201CFlatten\u201D cannot run: turned face down, nested pieces cannot be put together");
    struct Row
    {
        QStringList ticked;
        bool faceDown;
        bool doubleSided;
        QString refusal;
    };
    const QList<Row> rows{
        {{}, false, false, {}},
        {{"Split By Color"}, false, false, {}},
        {{"Inkwell"}, false, false, {}},
        {{"Flatten"}, false, false, {}},
        {{"Flatten"}, true, false, {}},
        {{"Flatten"}, false, true, {}},
        {{"Flatten"}, true, true, {}},
        {{"FlatFill"}, false, false, noMaps},
        {{"Split By Color", "Inkwell"}, false, false, together},
        {{"Split By Color", "Flatten"}, false, false, together},
        {{"Split By Color", "FlatFill"}, false, false, together},
        {{"Inkwell", "Flatten"}, false, false, {}},
        {{"Inkwell", "Flatten"}, true, false, faceDownNests},
        {{"Inkwell", "Flatten"}, false, true, {}},
        {{"Inkwell", "Flatten"}, true, true, faceDownNests},
        {{"Inkwell", "FlatFill"}, false, false, {}},
        {{"Flatten", "FlatFill"}, false, false, together},
        {{"Split By Color", "Inkwell", "Flatten"}, false, false, together},
        {{"Split By Color", "Inkwell", "FlatFill"}, false, false, together},
        {{"Split By Color", "Flatten", "FlatFill"}, false, false, together},
        {{"Inkwell", "Flatten", "FlatFill"}, false, false, together},
        {{"Inkwell", "Flatten", "FlatFill"}, true, false, together},
        {{"Split By Color", "Inkwell", "Flatten", "FlatFill"}, false, false, together},
    };
    for (Picture picture : {Picture::Rings, Picture::BorderedCat}) {
        for (bool output : {true, false}) {
            for (const Row& row : rows) {
                const QString steps = row.ticked.isEmpty() ? QStringLiteral("no mesh step") : row.ticked.join(" + ");
                // Without an output step the advanced save cannot name or
                // write anything: refused unless a conflict comes first.
                const QString refusal = !output && row.refusal != together && !row.ticked.isEmpty()
                                            ? (row.refusal.isEmpty() ? noOutput : row.refusal)
                                            : row.refusal;
                QTest::addRow("%s: %s%s%s, %s", picture == Picture::Rings ? "rings" : "bordered cat",
                              qPrintable(steps), row.faceDown ? " (face down)" : "",
                              row.doubleSided ? " (double-sided)" : "", output ? "STL Export" : "no STL Export")
                    << int(picture) << row.ticked << row.faceDown << row.doubleSided << output
                    << (!output && row.ticked.isEmpty() ? noOutput : refusal);
            }
        }
    }
}

// Every combination of the steps the dialog offers either writes pieces
// that print together, with the border where the user set it, or is refused
// in the dialog, with its reason, before anything is saved.
void TestPlanisherAdvancedSave::everyCombination()
{
    QFETCH(int, picture);
    QFETCH(QStringList, ticked);
    QFETCH(bool, faceDown);
    QFETCH(bool, doubleSided);
    QFETCH(bool, output);
    QFETCH(QString, refusal);

    if (Picture(picture) == Picture::BorderedCat && catPhotograph().isNull())
        QFAIL("the photograph is missing: scripts/install-deps.sh installs python3-skimage");
    Project project{Picture(picture)};
    Loaded loaded(project);
    QTemporaryDir out;
    Offered offered(project.host.get(), out.path());
    QStringList titles;
    for (IOptionsSession* session : offered.sessions)
        titles << session->title();
    QCOMPARE(titles, QStringList({"Split By Color", "Inkwell", "Flatten", "FlatFill", "STL Export"}));

    ProjectSaveDialog dialog(project.host.get());
    dialog.setSessions(offered.sessions);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.advancedCheckBox()->click();
    QVERIFY(dialog.advancedCheckBox()->isChecked());
    for (int i = 0; i < offered.sessions.size(); ++i) {
        const QString title = offered.sessions[i]->title();
        const bool wanted = title == QLatin1String("STL Export") ? output : ticked.contains(title);
        QCheckBox* toggle = dialog.sessionPanel()->activeSwitch(i);
        QVERIFY(toggle);
        // The section's own switch is all a person ticks.
        if (toggle->isChecked() != wanted)
            toggle->click();
        QVERIFY2(dialog.activeSessions().contains(offered.sessions[i]) == wanted, qPrintable(title));
        // Ticked, splitting splits: the section's switch is its own box.
        if (title == QLatin1String("Split By Color"))
            QVERIFY2(offered.sessions[i]->isActive() == wanted, qPrintable(title));
        // The flattening's own boxes, clicked where a person clicks them.
        for (QCheckBox* box : toggle->parentWidget()->findChildren<QCheckBox*>()) {
            if ((box->text() == QLatin1String("Face Down") && box->isChecked() != faceDown)
                || (box->text() == QLatin1String("Double-Sided") && box->isChecked() != doubleSided))
                box->click();
        }
    }
    if (ticked.contains(QStringLiteral("Flatten"))) {
        QObject* flatten = offered.byTitle(QStringLiteral("Flatten"))->state();
        QCOMPARE(flatten->property("faceDown").toBool(), faceDown);
        QCOMPARE(flatten->property("doubleSided").toBool(), doubleSided);
    }

    QPushButton* ok = dialog.buttonBox()->button(QDialogButtonBox::Ok);
    if (!refusal.isEmpty()) {
        // Refused where the steps are ticked, before anything is saved.
        QVERIFY(!ok->isEnabled());
        QVERIFY(dialog.planRefusalNote()->isVisible());
        QVERIFY2(dialog.planRefusalNote()->text().contains(refusal), qPrintable(dialog.planRefusalNote()->text()));
        // The dialog names the step that would make what is missing.
        if (ticked == QStringList{QStringLiteral("FlatFill")})
            QVERIFY2(dialog.planRefusalNote()->text().contains(QStringLiteral("only \u201CInkwell\u201D makes")),
                     qPrintable(dialog.planRefusalNote()->text()));
        // Unticking Advanced Options leaves the standard save, which runs no step.
        dialog.advancedCheckBox()->click();
        QVERIFY(ok->isEnabled());
        QVERIFY(!dialog.planRefusalNote()->isVisible());
        return;
    }
    QVERIFY2(ok->isEnabled(), qPrintable(dialog.planRefusalNote()->text()));
    QVERIFY(!dialog.planRefusalNote()->isVisible());
    BoxAnswerer boxes;
    ok->click();
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(", ")));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    // The window's advanced save: a context with the project's height map,
    // the plan with the project file as output, run on the pool.
    const QString projectFile = out.filePath(QStringLiteral("relief.tnt"));
    PipelineContext context;
    context.setHeightmap(project.host->currentHeightMap());
    QString error;
    const QList<LooseJob> plan = project.host->planJobsWithOverrides(
        dialog.activeSessions(), &context, QStringLiteral("Tintara"),
        QJsonObject{{QStringLiteral("output_file"), projectFile}}, {}, &error);
    QVERIFY2(!plan.isEmpty(), qPrintable(error));
    QVERIFY2(runOnPool(project.host.get(), plan, &context, &error), qPrintable(error));
    if (ticked.contains(QStringLiteral("Inkwell")))
        QVERIFY2(context.has(QStringLiteral("dualHeightMaps")), "the picture should give the nesting pieces to nest");

    PiecesExpected expected;
    expected.flat = ticked.contains(QStringLiteral("Flatten")) || ticked.contains(QStringLiteral("FlatFill"));
    expected.pictureMm = project.pictureMm();
    if (project.bordered()) {
        expected.borderWidthMm = project.state->border_width;
        expected.borderHeightMm = project.state->border_height;
    }
    const QStringList files = stlFiles(out.path());
    // Without a mesh step the model is written whole.
    if (ticked.isEmpty()) {
        QCOMPARE(files, QStringList{QStringLiteral("relief.stl")});
        verifyPiecesFit(out.path(), files, false, expected);
        return;
    }
    QVERIFY(files.size() >= 2);
    const QRegularExpression named(QStringLiteral("^relief_[A-Za-z0-9][^/]*\\.stl$"));
    for (const QString& file : files)
        QVERIFY2(named.match(file).hasMatch(), qPrintable(file));
    // A transparent piece is the fill, or the cap under a model turned face
    // down; face up there is none, double-sided or not.
    const bool flattenedFaceDown = ticked.contains(QStringLiteral("Flatten")) && faceDown;
    QVERIFY2(files.contains(QStringLiteral("relief_Transparent.stl"))
                 == (ticked.contains(QStringLiteral("FlatFill")) || flattenedFaceDown),
             qPrintable(files.join(", ")));
    if (flattenedFaceDown) {
        // The cap lies on the bed, under every other piece.
        const auto zRange = [&](const QString& file) {
            const libTessel::Mesh mesh = readStl(out.filePath(file));
            float lo = std::numeric_limits<float>::infinity(), hi = -lo;
            for (std::size_t v = 2; v < mesh.vertices.size(); v += libTessel::Mesh::kVertexStride) {
                lo = std::min(lo, mesh.vertices[v]);
                hi = std::max(hi, mesh.vertices[v]);
            }
            return std::make_pair(lo, hi);
        };
        const auto cap = zRange(QStringLiteral("relief_Transparent.stl"));
        QCOMPARE(cap.first, 0.0f);
        for (const QString& file : files) {
            if (file != QLatin1String("relief_Transparent.stl"))
                QVERIFY2(zRange(file).first >= cap.second - 0.01f,
                         qPrintable(QStringLiteral("%1 starts at %2 mm, below the cap's top at %3 mm")
                                        .arg(file)
                                        .arg(zRange(file).first)
                                        .arg(cap.second)));
        }
    }
    if (doubleSided)
        QVERIFY2(!files.filter(QStringLiteral(" (Back)")).isEmpty(), qPrintable(files.join(", ")));
    verifyPiecesFit(out.path(), files, ticked.contains(QStringLiteral("Flatten")), expected);
}

void TestPlanisherAdvancedSave::nestingWithoutNestsRefused_data()
{
    QTest::addColumn<QStringList>("ticked");
    QTest::newRow("Inkwell") << QStringList{"Inkwell"};
    QTest::newRow("Inkwell + FlatFill") << QStringList{"Inkwell", "FlatFill"};
    QTest::newRow("Inkwell + Flatten") << QStringList{"Inkwell", "Flatten"};
}

// No filament recurs: the nesting would find nothing and the save would
// write the model as if it had not been ticked, or the fill would fail
// after the project was saved. The dialog says so before OK instead.
void TestPlanisherAdvancedSave::nestingWithoutNestsRefused()
{
    QFETCH(QStringList, ticked);
    PluginHostProject project({{"Black", Qt::black}, {"Red", Qt::red}, {"Yellow", Qt::yellow}, {"White", Qt::white}},
                              0, 26, 0, 0.12f, 0.24f, 0.24f, {5, 10, 16, 23}, generatedPicture());
    project.host->setProjectName(QStringLiteral("plain"));
    PrivatePluginHost privateHost(project.state.get());
    PluginManager manager;
    manager.setHostInterface(project.host.get());
    manager.registerBuiltinPlugins(&privateHost);
    manager.loadSinglePlugin(QStringLiteral(INKWELL_PLUGIN_PATH));
    manager.loadSinglePlugin(QStringLiteral(PLANISHER_PLUGIN_PATH));
    QTemporaryDir out;
    Offered offered(project.host.get(), out.path());
    ProjectSaveDialog dialog(project.host.get());
    dialog.setSessions(offered.sessions);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.advancedCheckBox()->click();
    for (int i = 0; i < offered.sessions.size(); ++i) {
        if (ticked.contains(offered.sessions[i]->title()))
            dialog.sessionPanel()->activeSwitch(i)->click();
    }
    QPushButton* ok = dialog.buttonBox()->button(QDialogButtonBox::Ok);
    QVERIFY(!ok->isEnabled());
    QVERIFY(dialog.planRefusalNote()->isVisible());
    QVERIFY2(dialog.planRefusalNote()->text().startsWith(QStringLiteral("\u201CInkwell\u201D cannot run: no filament")),
             qPrintable(dialog.planRefusalNote()->text()));
    // Unticking the nesting leaves the steps that can run on their own.
    for (int i = 0; i < offered.sessions.size(); ++i) {
        if (offered.sessions[i]->title() == QLatin1String("Inkwell"))
            dialog.sessionPanel()->activeSwitch(i)->click();
    }
    QCOMPARE(ok->isEnabled(), !ticked.contains(QStringLiteral("FlatFill")));
}

// A plan without the project file as output (a plugin's own export) names
// its files the same way: the project's name, one "_", the piece.
void TestPlanisherAdvancedSave::namesWithoutOutputFile()
{
    Project project;
    Loaded loaded(project);
    QTemporaryDir out;
    Offered offered(project.host.get(), out.path());
    offered.byTitle(QStringLiteral("Inkwell"))->state()->setProperty("enabled", true);
    QObject* flatten = offered.byTitle(QStringLiteral("Flatten"))->state();
    flatten->setProperty("flattening", true);
    flatten->setProperty("faceDown", true);

    PipelineContext context;
    context.setHeightmap(project.host->currentHeightMap());
    QString error;
    const QList<LooseJob> plan =
        project.host->planJobs(offered.sessions, &context, QStringLiteral("Tintara"), &error);
    QVERIFY2(!plan.isEmpty(), qPrintable(error));
    QVERIFY2(runOnPool(project.host.get(), plan, &context, &error), qPrintable(error));
    QCOMPARE(context.meshes()->meta.value(QStringLiteral("full_name")).toBool(), false);

    const QStringList files = stlFiles(out.path());
    QVERIFY2(files.contains(QStringLiteral("relief_Transparent.stl")), qPrintable(files.join(", ")));
    const QRegularExpression named(QStringLiteral("^relief_(Base|Nest\\d+)_Brand_[A-Za-z]+(_\\d+)?\\.stl$"));
    for (const QString& file : files) {
        if (file != QLatin1String("relief_Transparent.stl"))
            QVERIFY2(named.match(file).hasMatch(), qPrintable(file));
    }
    verifyPiecesFit(out.path(), files, true);
}

// Nesting, flattening and filling planned together without the save dialog
// (a plugin's own export may offer them side by side): the fill stops the
// run with its reason before any file is written, instead of a transparent
// piece inside the flattened ones.
void TestPlanisherAdvancedSave::fillAfterFlattenFailsWithReason()
{
    Project project;
    Loaded loaded(project);
    QTemporaryDir out;
    Offered offered(project.host.get(), out.path());
    offered.byTitle(QStringLiteral("Inkwell"))->state()->setProperty("enabled", true);
    offered.byTitle(QStringLiteral("Flatten"))->state()->setProperty("flattening", true);
    offered.byTitle(QStringLiteral("FlatFill"))->state()->setProperty("flattening", true);

    PipelineContext context;
    context.setHeightmap(project.host->currentHeightMap());
    QString error;
    const QList<LooseJob> plan = project.host->planJobsWithOverrides(
        offered.sessions, &context, QStringLiteral("Tintara"),
        QJsonObject{{QStringLiteral("output_file"), out.filePath(QStringLiteral("relief.tnt"))}}, {}, &error);
    QVERIFY2(!plan.isEmpty(), qPrintable(error));
    QVERIFY(!runOnPool(project.host.get(), plan, &context, &error));
    QVERIFY2(error.contains(QStringLiteral("already flattened")), qPrintable(error));
    QCOMPARE(stlFiles(out.path()), QStringList());
}

QTEST_MAIN(TestPlanisherAdvancedSave)
#include "tst_planisher_advancedsave.moc"
