// The "Inkwell" menu command end to end: the built plugin in the program's
// plugin host with the built-in STL output, its dialog answered through its
// widgets, the project save it asks for, and the files it leaves behind.
#include "HostProject.h"
#include "InkwellDialog.h"
#include "InkwellState.h"
#include "LayerStackWidget.h"
#include "MeshChecker.h"
#include "image/BrightnessCurves.h"
#include "plugins/PluginManager.h"
#include "plugins/PrivatePluginHost.h"
#include "plugins/STLOutputWidget.h"
#include "render/StlIo.h"
#include "mainwindow/MainWindowStlTask.h"
#include "project/ProjectState.h"
#include "startup/AppResources.h"
#include "../PiecesFit.h"
#include "../../support/BoxAnswerer.h"
#include "../../support/FifoRescue.h"
#include "../../support/FileSizeLimit.h"
#include "../../support/ForeignCopy.h"
#include "../../support/ForeignWriter.h"
#include "../../support/LogCapture.h"

#include <addin_base/OptionsWidget.h>
#include <addin_base/PipelineContext.h>
#include <addin_base/PluginInterfaces.h>
#include <tessel/viewer/BlendedMeshViewerGLWidget.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPluginLoader>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

namespace {

const QList<QPair<QString, QColor>> kStack{{"White", Qt::white}, {"Black", Qt::black}, {"Red", Qt::red},
                                           {"Black", Qt::black}, {"Blue", Qt::blue},   {"Yellow", Qt::yellow}};
// Black twice in the base, under a White nest (layer 4 on layer 1).
const QList<QPair<QString, QColor>> kRepeatedStack{{"Black", Qt::black}, {"White", Qt::white},
                                                   {"Black", Qt::black}, {"Red", Qt::red},
                                                   {"White", Qt::white}, {"Yellow", Qt::yellow}};

NestingPoint nest(int upper, int lower)
{
    NestingPoint p;
    p.upperLayerIndex = upper;
    p.lowerLayerIndex = lower;
    p.sharedColorName = QStringLiteral("Brand_Black");
    return p;
}

// The dialog the plugin shows. The plugin carries its own copy of the
// dialog's code (and meta-object), so qobject_cast cannot match it; the
// class name can, and the test's copy of the code is the same code.
InkwellDialog* nestingDialog(QWidget* widget)
{
    return widget && widget->inherits("InkwellDialog") ? static_cast<InkwellDialog*>(widget) : nullptr;
}

// The project with the built plugin loaded into its host. Each session
// loads its own copy of the plugin file, so it gets a plugin object of its
// own (the plugin keeps its nests from one run of its command to the next).
// With private access the program's plugin manager loads it; without, it
// is loaded as a plain plugin that is never handed the private host.
struct Session
{
    Project project;
    PrivatePluginHost privateHost;
    PluginManager manager;
    QTemporaryDir pluginDir;
    std::unique_ptr<QPluginLoader> loader;
    QObject* plugin = nullptr;
    QSignalSpy saves;
    // Message boxes are answered and recorded; none is expected unless a
    // test says so.
    BoxAnswerer boxes;

    Session(const QList<QPair<QString, QColor>>& stack, bool privateAccess, int lowLevel = 13,
            const QList<int>& sliderLevels = {}, const QImage& photograph = {})
        : project(stack, lowLevel, photograph, sliderLevels)
        , privateHost(project.state.get())
        , saves(project.host.get(), &PluginHost::SaveProject)
    {
        // The preview is up to date: the host reports its mesh ready.
        project.state->geometryDirty = project.state->luminanceDirty = project.state->heightsDirty = false;
        project.state->meshRefresh = false;
        project.model->heightsChanged = project.model->rangeChanged = project.model->optimisedChanged = false;
        const QString copy = pluginDir.filePath(QStringLiteral("libInkwell.so"));
        if (!QFile::copy(QStringLiteral(INKWELL_PLUGIN_PATH), copy))
            return;
        manager.setHostInterface(project.host.get());
        manager.registerBuiltinPlugins(privateAccess ? &privateHost : nullptr);
        if (privateAccess) {
            manager.loadSinglePlugin(copy);
            for (PluginInterface* p : manager.plugins()) {
                if (p->name() == QLatin1String("InkwellPlugin"))
                    plugin = dynamic_cast<QObject*>(p);
            }
            return;
        }
        loader = std::make_unique<QPluginLoader>(copy);
        plugin = loader->instance();
        if (auto* p = qobject_cast<PluginInterface*>(plugin)) {
            p->initialize(project.host.get());
            project.host->indexPlugin(plugin);
        }
    }

    // The built flattening plugin beside Inkwell, as the program loads it.
    bool loadPlanisher()
    {
        const QString copy = pluginDir.filePath(QStringLiteral("libPlanisher.so"));
        if (!QFile::copy(QStringLiteral(PLANISHER_PLUGIN_PATH), copy))
            return false;
        planisherLoader = std::make_unique<QPluginLoader>(copy);
        QObject* planisher = planisherLoader->instance();
        auto* p = qobject_cast<PluginInterface*>(planisher);
        if (!p)
            return false;
        p->initialize(project.host.get());
        project.host->indexPlugin(planisher);
        return true;
    }
    std::unique_ptr<QPluginLoader> planisherLoader;

    // Runs the menu command; `answer` gets the dialog once its first build
    // has finished. Returns how many nesting dialogs were answered.
    int run(const std::function<void(InkwellDialog*)>& answer)
    {
        auto answered = std::make_shared<int>(0);
        auto wait = std::make_shared<std::function<void()>>();
        *wait = [wait, answer, answered] {
            auto* dialog = nestingDialog(QApplication::activeModalWidget());
            if (!dialog || dialog->summaryLabel()->text().isEmpty()) {
                QTimer::singleShot(20, *wait);
                return;
            }
            ++*answered;
            answer(dialog);
        };
        QTimer::singleShot(20, *wait);
        QMetaObject::invokeMethod(plugin, "showNestingDialog");
        *wait = [] {}; // no later dialog is answered by this run
        return *answered;
    }
};

// An output session that plans no job and only describes itself.
class NoteSession : public QObject, public IOptionsSession
{
public:
    NoteSession(const QString& key, const QJsonObject& description)
        : m_key(key)
        , m_description(description)
    {
    }
    QString key() const override { return m_key; }
    QString title() const override { return m_key; }
    QString description() const override { return {}; }
    QWidget* createPanel(QWidget*) override { return nullptr; }
    void setParent(QObject* parent) override { QObject::setParent(parent); }
    QObject* state() const override { return nullptr; }
    void setState(QObject*) override {}
    bool isActive() const override { return false; }
    QJsonObject toJson() const override { return {}; }
    QJsonObject describe() const override { return m_description; }

private:
    QString m_key;
    QJsonObject m_description;
};

class NoteProvider : public QObject, public IProvidesOptionsSession
{
    Q_OBJECT
    Q_INTERFACES(IProvidesOptionsSession)

public:
    QStringList optionKeys() const override { return {"output.note1", "output.note2"}; }
    IOptionsSession* createOptionsSession(const QString& key, QObject*, QObject* parent, QObject*,
                                          const QJsonObject&) override
    {
        QJsonObject description{{"note", key == "output.note1" ? "first" : "second"}};
        if (key == "output.note1")
            description.insert("nesting_info", "from a session");
        else
            description.insert("count", 7);
        auto* session = new NoteSession(key, description);
        session->setParent(parent);
        return session;
    }
};

// A flattening step stand-in: an active "mesh.flatten" session whose job
// records what it was given.
class FlattenProbe : public QObject, public IProvidesOptionsSession, public ILooseJobProvider
{
    Q_OBJECT
    Q_INTERFACES(IProvidesOptionsSession ILooseJobProvider)

public:
    QList<LooseJob> jobs;
    QStringList meshNames;

    QStringList optionKeys() const override { return {"mesh.flatten"}; }
    IOptionsSession* createOptionsSession(const QString& key, QObject*, QObject* parent, QObject*,
                                          const QJsonObject&) override
    {
        auto* session = new ActiveSession(key);
        session->setParent(parent);
        return session;
    }
    QStringList jobKeys() const override { return {"mesh.flatten"}; }
    bool runJob(const LooseJob& job, bool& changed, QString*) override
    {
        changed = false;
        jobs << job;
        if (auto* context = qobject_cast<PipelineContext*>(job.context); context && context->meshes()) {
            for (int i = 0; i < context->meshes()->meshes.size(); ++i)
                meshNames << context->meshes()->meta.value(QString::number(i)).toString();
        }
        return true;
    }

private:
    class ActiveSession : public NoteSession
    {
    public:
        explicit ActiveSession(const QString& key) : NoteSession(key, {}) {}
        bool isActive() const override { return true; }
        QJsonObject toJson() const override { return {{"flattening", true}}; }
    };
};

IOptionsSession* outputSession(InkwellDialog* dialog)
{
    for (IOptionsSession* session : dialog->sessionPanel()->sessions()) {
        if (session->key() == QLatin1String("output.stl"))
            return session;
    }
    return nullptr;
}

// Types the folder and project name into the STL output panel. With
// `direct`, the session stays switched on in the panel but plans no job, so
// the command writes the files itself. With `inFolder`, the session's state
// is set as a saved session would bring it: "save project in folder" on and
// a folder that does not yet end with the project's name.
void configureOutput(InkwellDialog* dialog, const QString& folder, const QString& name, bool direct,
                     bool inFolder = false)
{
    IOptionsSession* session = outputSession(dialog);
    QVERIFY(session);
    QObject* state = session->state();
    if (inFolder) {
        state->setProperty("saveProjectInFolder", true);
        state->setProperty("outputFolder", folder);
        state->setProperty("projectName", name);
    } else {
        auto* panel = dialog->sessionPanel()->findChild<STLOutputWidget*>();
        QVERIFY(panel);
        panel->folderEdit()->clear();
        QTest::keyClicks(panel->folderEdit(), folder);
        panel->nameEdit()->clear();
        QTest::keyClicks(panel->nameEdit(), name);
        QCOMPARE(state->property("outputFolder").toString(), folder);
        QCOMPARE(state->property("projectName").toString(), name);
    }
    state->setProperty("exportEnabled", !direct);
}

void accept(InkwellDialog* dialog)
{
    dialog->buttonBox()->button(QDialogButtonBox::Ok)->click();
}

// Reads the file as a slicer would and checks that it is a closed solid.
QString checkSolid(const QString& path)
{
    const StlIo::ReadResult read = StlIo::readStl(path, 1.0f);
    if (!read.ok)
        return path + ": " + read.error;
    if (read.triangleCount == 0)
        return path + ": no triangles";
    libTessel::Mesh mesh;
    for (std::size_t i = 0; i + 3 < read.vertices.size() + 1; i += 4) {
        mesh.vertices.insert(mesh.vertices.end(), {read.vertices[i], read.vertices[i + 1], read.vertices[i + 2], 1.0f});
        mesh.indices.push_back(std::uint32_t(mesh.indices.size()));
    }
    const MeshReport report = checkClosedSolid(mesh);
    return report.ok() ? QString() : path + ": " + report.problems.join("; ");
}

QStringList prefixed(const QString& project, const QStringList& pieces)
{
    QStringList names;
    for (const QString& piece : pieces)
        names << project + "_" + piece + ".stl";
    names.sort();
    return names;
}

// The example's stack and colour changes: the last change (level 19) lies
// far below the relief's top (level 30).
const QList<QPair<QString, QColor>> kExampleStack{{"Black", Qt::black}, {"Blue", Qt::blue},
                                                  {"Red", Qt::red},     {"Black", Qt::black},
                                                  {"Orange", QColor(255, 165, 0)}, {"White", Qt::white}};
const QList<int> kExampleChanges{1, 6, 9, 12, 15, 19};

// Where a file's material lies, as a slicer reads the file.
struct Extent
{
    double minX = 1e30, maxX = -1e30, minY = 1e30, maxY = -1e30, minZ = 1e30, maxZ = -1e30;
    // The highest point outside the rectangle given (the ring), -1 for none.
    double ringTop = -1.0;
    double ringBottom = 1e30;
    bool read = false;
};

Extent extentOf(const QString& path, double x0 = -1e30, double x1 = 1e30, double y0 = -1e30, double y1 = 1e30)
{
    Extent e;
    const StlIo::ReadResult stl = StlIo::readStl(path, 1.0f);
    e.read = stl.ok && stl.triangleCount > 0;
    for (std::size_t i = 0; i + 2 < stl.vertices.size(); i += 4) {
        const double x = stl.vertices[i], y = stl.vertices[i + 1], z = stl.vertices[i + 2];
        e.minX = std::min(e.minX, x);
        e.maxX = std::max(e.maxX, x);
        e.minY = std::min(e.minY, y);
        e.maxY = std::max(e.maxY, y);
        e.minZ = std::min(e.minZ, z);
        e.maxZ = std::max(e.maxZ, z);
        if (x < x0 - 1e-3 || x > x1 + 1e-3 || y < y0 - 1e-3 || y > y1 + 1e-3) {
            e.ringTop = std::max(e.ringTop, z);
            e.ringBottom = std::min(e.ringBottom, z);
        }
    }
    return e;
}

// "<label>: 1.23 mm" out of a summary or instruction text.
double figure(const QString& text, const QString& label)
{
    const QRegularExpression re(QRegularExpression::escape(label) + QStringLiteral(": (-?[0-9.]+) mm"));
    const QRegularExpressionMatch m = re.match(text);
    return m.hasMatch() ? m.captured(1).toDouble() : std::nan("");
}

} // namespace

class TestInkwellCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tintaraInitResources();
        fillBrightnessCurveTable();
    }
    void exports_data();
    void exports();
    void earlierFilesGoOnlyAfterSuccess_data();
    void earlierFilesGoOnlyAfterSuccess();
    void filesOthersWriteMeanwhileStay_data();
    void filesOthersWriteMeanwhileStay();
    void fileReplacedSinceStays_data();
    void fileReplacedSinceStays();
    void recordThatIsNoPlainFile_data();
    void recordThatIsNoPlainFile();
    void filamentDroppedAfterAnotherProgramsCopy();
    void namesStayInFolder_data();
    void namesStayInFolder();
    void projectFolderInsideOutputFolder_data();
    void projectFolderInsideOutputFolder();
    void describedInstructionsMerged();
    void planNamesTheSavedProject();
    void cancelKeepsNestsUntilFilamentsChange();
    void blendingOnlyWithPrivateHost_data();
    void blendingOnlyWithPrivateHost();
    void failedWriteReported_data();
    void failedWriteReported();
    void unusableFolderReported_data();
    void unusableFolderReported();
    void noSecondRunDuringExport();
    void noMesh();
    void heightsAndRingOfTheFiles_data();
    void heightsAndRingOfTheFiles();
    void oneTickSwitchesFlatteningOn_data();
    void oneTickSwitchesFlatteningOn();
    void refusedStepsSaveNothing_data();
    void refusedStepsSaveNothing();
    void flattenedPiecesPrintTogether_data();
    void flattenedPiecesPrintTogether();
};

void TestInkwellCommand::exports_data()
{
    QTest::addColumn<bool>("direct");
    QTest::addColumn<bool>("repeated");
    QTest::addColumn<QStringList>("pieces");
    const QStringList plain{"Base_Brand_White", "Base_Brand_Black", "Base_Brand_Red", "Nest1_Brand_Blue",
                            "Nest1_Brand_Yellow"};
    const QStringList repeated{"Base_Brand_Black", "Base_Brand_White", "Base_Brand_Black_2", "Base_Brand_Red",
                               "Nest1_Brand_Yellow"};
    QTest::newRow("written directly") << true << false << plain;
    QTest::newRow("through the output plan") << false << false << plain;
    QTest::newRow("repeated filament, directly") << true << true << repeated;
    QTest::newRow("repeated filament, plan") << false << true << repeated;
}

// The project is saved as <folder>/relief.tnt with the printing and swap
// instructions; every piece is a closed solid in a file of its own; what
// another project, or no nested export, left in the folder stays.
void TestInkwellCommand::exports()
{
    QFETCH(bool, direct);
    QFETCH(bool, repeated);
    QFETCH(QStringList, pieces);
    QTemporaryDir dir;
    const QString folder = dir.path();
    // Left in the folder by others: even a piece named like this project's.
    for (const char* name : {"relief_Base_Old.stl", "other.stl", "other_Base_Brand_White.stl", "reliefs.stl",
                             "notes.txt"}) {
        QFile file(folder + "/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old");
    }
    Session session(repeated ? kRepeatedStack : kStack, true, repeated ? 17 : 13);
    QVERIFY(session.plugin);
    const int answered = session.run([&](InkwellDialog* dialog) {
        dialog->layerStack()->applyNesting({repeated ? nest(4, 1) : nest(3, 1)});
        configureOutput(dialog, folder, "relief", direct);
        accept(dialog);
    });
    QCOMPARE(answered, 1);

    QCOMPARE(session.saves.count(), 1);
    QVERIFY2(session.boxes.texts.isEmpty(), qPrintable(session.boxes.texts.join('\n')));
    QCOMPARE(session.saves.at(0).at(0).toString(), folder + "/relief.tnt");
    const QJsonObject info = session.saves.at(0).at(3).toJsonObject();
    const QString nesting = info.value("nesting_info").toString();
    QVERIFY2(nesting.startsWith("Inkwell Printing Instructions:\n\tThis model has been split into 2 nested pieces."
                                "\n\tEach piece is split by color for color-by-object printing.\n\tOriginal height: "),
             qPrintable(nesting));
    QVERIFY2(nesting.endsWith(repeated ? "\n\tNest at Brand_Black (layer 4 → layer 1)\n"
                                       : "\n\tNest at Brand_Black (layer 3 → layer 1)\n"),
             qPrintable(nesting));
    QVERIFY(info.value("swap_instructions").toString().startsWith("Swap Instructions:\n\tYou do not set Layer Swaps"));

    QStringList expected = prefixed("relief", pieces);
    expected << "other.stl" << "other_Base_Brand_White.stl" << "reliefs.stl" << "relief_Base_Old.stl";
    expected.sort();
    QCOMPARE(stlFiles(folder), expected);
    QVERIFY(QFile::exists(folder + "/notes.txt"));
    for (const QString& name : prefixed("relief", pieces)) {
        const QString problem = checkSolid(folder + "/" + name);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
}

void TestInkwellCommand::earlierFilesGoOnlyAfterSuccess_data()
{
    QTest::addColumn<bool>("direct");
    QTest::newRow("written directly") << true;
    QTest::newRow("through the output plan") << false;
}

// Exported with a nest, then again on a disk that fills up, then once more
// without nests: the failed run leaves the first run's pieces in place; the
// last removes the nest pieces no longer made. The window's own STL and the
// flat export's pieces of the same project are never touched.
void TestInkwellCommand::earlierFilesGoOnlyAfterSuccess()
{
    QFETCH(bool, direct);
    QTemporaryDir dir;
    const QString folder = dir.path();
    const QStringList others{"relief_Back_100x100.stl", "relief_Brand_White.stl", "relief.3mf"};
    for (const QString& name : others) {
        QFile file(folder + "/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a nested piece");
    }
    Session session(kStack, true);
    QVERIFY(session.plugin);
    const QStringList nested = prefixed("relief", {"Base_Brand_White", "Base_Brand_Black", "Base_Brand_Red",
                                                   "Nest1_Brand_Blue", "Nest1_Brand_Yellow"});
    QCOMPARE(session.run([&](InkwellDialog* dialog) {
        dialog->layerStack()->applyNesting({nest(3, 1)});
        configureOutput(dialog, folder, "relief", direct);
        accept(dialog);
    }), 1);
    QVERIFY2(session.boxes.texts.isEmpty(), qPrintable(session.boxes.texts.join('\n')));
    QStringList expected = nested;
    expected << "relief_Back_100x100.stl" << "relief_Brand_White.stl";
    expected.sort();
    QCOMPARE(stlFiles(folder), expected);

#ifdef TINTARA_HAS_FILE_SIZE_LIMIT
    {
        std::unique_ptr<FileSizeLimit> limit;
        session.run([&](InkwellDialog* dialog) {
            dialog->layerStack()->applyNesting({nest(3, 1)});
            configureOutput(dialog, folder, "relief", direct);
            limit = std::make_unique<FileSizeLimit>(300);
            accept(dialog);
        });
        limit.reset();
        QTRY_COMPARE(session.boxes.titles.size(), 1);
        // Every piece is still there: the old one, or what the new run wrote.
        QCOMPARE(stlFiles(folder), expected);
        session.boxes.titles.clear();
        session.boxes.texts.clear();
    }
#endif

    session.run([&](InkwellDialog* dialog) {
        dialog->layerStack()->applyNesting({});
        configureOutput(dialog, folder, "relief", direct);
        accept(dialog);
    });
    QVERIFY2(session.boxes.texts.isEmpty(), qPrintable(session.boxes.texts.join('\n')));
    expected = prefixed("relief", {"Base_Brand_White", "Base_Brand_Black", "Base_Brand_Red", "Base_Brand_Black_2",
                                   "Base_Brand_Blue", "Base_Brand_Yellow"});
    expected << "relief_Back_100x100.stl" << "relief_Brand_White.stl";
    expected.sort();
    QCOMPARE(stlFiles(folder), expected);
    for (const QString& name : others)
        QCOMPARE(QFile(folder + "/" + name).size(), qint64(18));
}

void TestInkwellCommand::filesOthersWriteMeanwhileStay_data()
{
    QTest::addColumn<bool>("direct");
    QTest::newRow("written directly") << true;
    QTest::newRow("through the output plan") << false;
}

// Another program saves B.stl into the export folder every 5 ms while the
// first export runs: that file is not the export's, so the next export,
// which removes the first one's pieces it no longer makes, leaves it.
void TestInkwellCommand::filesOthersWriteMeanwhileStay()
{
    QFETCH(bool, direct);
    QTemporaryDir dir;
    const QString folder = dir.path();
    Session session(kStack, true);
    QVERIFY(session.plugin);
    {
        ForeignWriter writer(folder + "/B.stl");
        QVERIFY(writer.isWriting());
        QCOMPARE(session.run([&](InkwellDialog* dialog) {
            dialog->layerStack()->applyNesting({nest(3, 1)});
            configureOutput(dialog, folder, "relief", direct);
            accept(dialog);
        }), 1);
        QVERIFY(writer.isWriting());
    }
    QVERIFY2(session.boxes.texts.isEmpty(), qPrintable(session.boxes.texts.join('\n')));
    QVERIFY(stlFiles(folder).contains("relief_Nest1_Brand_Blue.stl"));
    const QByteArray written = [&] {
        QFile file(folder + "/B.stl");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    QVERIFY(written.size() > 1);

    session.run([&](InkwellDialog* dialog) {
        dialog->layerStack()->applyNesting({});
        configureOutput(dialog, folder, "relief", direct);
        accept(dialog);
    });
    QVERIFY2(session.boxes.texts.isEmpty(), qPrintable(session.boxes.texts.join('\n')));
    // The export's own earlier pieces went; the other program's file stayed.
    QVERIFY(!stlFiles(folder).contains("relief_Nest1_Brand_Blue.stl"));
    QVERIFY2(stlFiles(folder).contains("B.stl"), qPrintable(stlFiles(folder).join(',')));
    QFile file(folder + "/B.stl");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), written);
}

void TestInkwellCommand::fileReplacedSinceStays_data()
{
    QTest::addColumn<bool>("direct");
    QTest::addColumn<bool>("keepTime");
    QTest::newRow("written directly") << true << false;
    QTest::newRow("through the output plan") << false << false;
    QTest::newRow("written directly, cp -p") << true << true;
}

// Exported "wharf" with a nest; another program then puts a file of its own
// under the name of one nest piece; the export without the nest removes the
// other nest piece it no longer makes, and leaves the other program's file
// as that program wrote it.
void TestInkwellCommand::fileReplacedSinceStays()
{
    QFETCH(bool, direct);
    QFETCH(bool, keepTime);
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QString folder = dir.path();
    Session session(kStack, true);
    QVERIFY(session.plugin);
    QCOMPARE(session.run([&](InkwellDialog* dialog) {
        dialog->layerStack()->applyNesting({nest(3, 1)});
        configureOutput(dialog, folder, "wharf", direct);
        accept(dialog);
    }), 1);
    QVERIFY2(session.boxes.texts.isEmpty(), qPrintable(session.boxes.texts.join('\n')));
    QVERIFY2(stlFiles(folder).contains("wharf_Nest1_Brand_Blue.stl"), qPrintable(stlFiles(folder).join(',')));
    QVERIFY(stlFiles(folder).contains("wharf_Nest1_Brand_Yellow.stl"));

    const QString theirs = elsewhere.filePath("theirs.stl");
    {
        QFile file(theirs);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("solid theirs\nendsolid theirs\n");
    }
    QVERIFY(copyAsAnotherProgram(theirs, folder + "/wharf_Nest1_Brand_Blue.stl", keepTime));

    // What the export says of the earlier files, from whichever thread.
    std::optional<LogCapture> log(std::in_place);
    session.run([&](InkwellDialog* dialog) {
        dialog->layerStack()->applyNesting({});
        configureOutput(dialog, folder, "wharf", direct);
        accept(dialog);
    });
    const QStringList messages = log->lines();
    log.reset();
    QVERIFY2(session.boxes.texts.isEmpty(), qPrintable(session.boxes.texts.join('\n')));
    QVERIFY(!stlFiles(folder).contains("wharf_Nest1_Brand_Yellow.stl"));
    QVERIFY2(stlFiles(folder).contains("wharf_Nest1_Brand_Blue.stl"), qPrintable(stlFiles(folder).join(',')));
    QFile file(folder + "/wharf_Nest1_Brand_Blue.stl");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("solid theirs\nendsolid theirs\n"));
    // Not the export's: it is not spoken of as removed or kept.
    QVERIFY2(messages.filter("removed").size() == 1, qPrintable(messages.join('\n')));
    for (const QString& message : messages)
        QVERIFY2(!message.contains("Nest1_Brand_Blue"), qPrintable(message));
}

void TestInkwellCommand::recordThatIsNoPlainFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a link to a file outside the folder") << "link";
    QTest::newRow("a FIFO") << "fifo";
}

// Under the name of the export's record (".relief.nested.files") another
// program put a link to a user's file elsewhere, or a FIFO: the export ends,
// neither writing through the link nor waiting on the FIFO, and leaves a
// plain record of its pieces; the user's file is byte for byte what it was.
void TestInkwellCommand::recordThatIsNoPlainFile()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QString folder = dir.path();
    const QString users = elsewhere.filePath("notes.txt");
    const QByteArray usersBytes("the user's own notes, not an export record\n");
    {
        QFile file(users);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(usersBytes);
    }
    const QString record = folder + "/.relief.nested.files";
    if (kind == "fifo")
        QVERIFY(makeFifo(record));
    else
        QVERIFY(QFile::link(users, record));
    Session session(kStack, true);
    QVERIFY(session.plugin);
    int answered = 0;
    bool rescued = false;
    {
        FifoRescue rescue(record, 10000);
        answered = session.run([&](InkwellDialog* dialog) {
            dialog->layerStack()->applyNesting({nest(3, 1)});
            configureOutput(dialog, folder, "relief", true);
            accept(dialog);
        });
        rescued = rescue.rescued();
    }
    QCOMPARE(answered, 1);
    QVERIFY2(!rescued, "the export waited for a writer of the FIFO");
    QVERIFY2(session.boxes.texts.isEmpty(), qPrintable(session.boxes.texts.join('\n')));
    const QStringList pieces = prefixed("relief", {"Base_Brand_White", "Base_Brand_Black", "Base_Brand_Red",
                                                   "Nest1_Brand_Blue", "Nest1_Brand_Yellow"});
    QCOMPARE(stlFiles(folder), pieces);
    {
        QFile file(users);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), usersBytes);
    }
    const QFileInfo recordInfo(record);
    QVERIFY(!recordInfo.isSymLink());
    QVERIFY(recordInfo.isFile());
    QFile recordFile(record);
    QVERIFY(recordFile.open(QIODevice::ReadOnly));
    const QByteArray recorded = recordFile.readAll();
    for (const QString& piece : pieces)
        QVERIFY2(recorded.contains(piece.toUtf8()), recorded.constData());
}

// Exported "wharf" with four filaments; another program replaces the Red
// piece with a file of its own; Red and Blue are dropped from the project
// and it is exported again: the Blue piece, still as the export wrote it,
// goes; the other program's Red file stays as it wrote it.
void TestInkwellCommand::filamentDroppedAfterAnotherProgramsCopy()
{
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QString folder = dir.path();
    {
        Session session({{"White", Qt::white}, {"Black", Qt::black}, {"Red", Qt::red}, {"Blue", Qt::blue}}, true);
        QVERIFY(session.plugin);
        QCOMPARE(session.run([&](InkwellDialog* dialog) {
            dialog->layerStack()->applyNesting({});
            configureOutput(dialog, folder, "wharf", true);
            accept(dialog);
        }), 1);
        QVERIFY2(session.boxes.texts.isEmpty(), qPrintable(session.boxes.texts.join('\n')));
    }
    QCOMPARE(stlFiles(folder), prefixed("wharf", {"Base_Brand_White", "Base_Brand_Black", "Base_Brand_Red",
                                                  "Base_Brand_Blue"}));
    const QByteArray theirs("solid theirs\nendsolid theirs\n");
    {
        QFile file(elsewhere.filePath("theirs.stl"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(theirs);
    }
    QVERIFY(copyAsAnotherProgram(elsewhere.filePath("theirs.stl"), folder + "/wharf_Base_Brand_Red.stl"));

    Session session({{"White", Qt::white}, {"Black", Qt::black}}, true);
    QVERIFY(session.plugin);
    session.run([&](InkwellDialog* dialog) {
        dialog->layerStack()->applyNesting({});
        configureOutput(dialog, folder, "wharf", true);
        accept(dialog);
    });
    QVERIFY2(session.boxes.texts.isEmpty(), qPrintable(session.boxes.texts.join('\n')));
    QCOMPARE(stlFiles(folder), prefixed("wharf", {"Base_Brand_White", "Base_Brand_Black", "Base_Brand_Red"}));
    QFile file(folder + "/wharf_Base_Brand_Red.stl");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), theirs);
}

// Project and filament names that look like paths still name files inside
// the export folder.
void TestInkwellCommand::namesStayInFolder_data()
{
    QTest::addColumn<bool>("direct");
    QTest::newRow("written directly") << true;
    QTest::newRow("through the output plan") << false;
}

void TestInkwellCommand::namesStayInFolder()
{
    QFETCH(bool, direct);
    QTemporaryDir dir;
    const QString folder = dir.path() + "/out/inner";
    QVERIFY(QDir().mkpath(folder));
    Session session({{"White", Qt::white}, {"../../Black", Qt::black}, {"Red", Qt::red}}, true, 13);
    QVERIFY(session.plugin);
    session.run([&](InkwellDialog* dialog) {
        dialog->layerStack()->applyNesting({});
        configureOutput(dialog, folder, "../../up", direct);
        accept(dialog);
    });
    QCOMPARE(session.saves.count(), 1);
    QVERIFY2(session.boxes.texts.isEmpty(), qPrintable(session.boxes.texts.join('\n')));
    const QString saved = session.saves.at(0).at(0).toString();
    QCOMPARE(QFileInfo(saved).absolutePath(), folder);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"out"});
    QCOMPARE(QDir(dir.path() + "/out").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"inner"});
    const QStringList files = stlFiles(folder);
    QCOMPARE(files.size(), 3);
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 3);
}

// "Save project in folder" exports into <D>/<P>, made when missing, also
// when the name of <D> ends in the project's name.
void TestInkwellCommand::projectFolderInsideOutputFolder_data()
{
    QTest::addColumn<QString>("outerName");
    QTest::newRow("another name") << "D";
    QTest::newRow("a name ending in the project's") << "SHIP";
}

void TestInkwellCommand::projectFolderInsideOutputFolder()
{
    QFETCH(QString, outerName);
    QTemporaryDir dir;
    const QString outer = dir.path() + "/" + outerName;
    Session session(kStack, true);
    QVERIFY(session.plugin);
    session.run([&](InkwellDialog* dialog) {
        // Previewed with a nest; the nest is then taken away without a new
        // preview.
        QVERIFY(!dialog->activeNests().empty());
        dialog->layerStack()->applyNesting({});
        configureOutput(dialog, outer, "P", true, true);
        accept(dialog);
    });
    QCOMPARE(session.saves.count(), 1);
    QVERIFY2(session.boxes.texts.isEmpty(), qPrintable(session.boxes.texts.join('\n')));
    QCOMPARE(session.saves.at(0).at(0).toString(), outer + "/P/P.tnt");
    // Without nests: the base pieces only, and no nest line.
    QCOMPARE(stlFiles(outer + "/P"),
             prefixed("P", {"Base_Brand_White", "Base_Brand_Black", "Base_Brand_Red", "Base_Brand_Black_2",
                            "Base_Brand_Blue", "Base_Brand_Yellow"}));
    // The instructions describe the export, not the preview built before
    // the nest was taken away.
    const QString nesting = session.saves.at(0).at(3).toJsonObject().value("nesting_info").toString();
    QVERIFY2(!nesting.contains("Nest at"), qPrintable(nesting));
    QVERIFY2(nesting.contains("split into 1 nested pieces"), qPrintable(nesting));
    QVERIFY2(nesting.contains("Height saved: 0.00 mm"), qPrintable(nesting));
    QVERIFY2(nesting.contains("Tallest piece: 3.72 mm"), qPrintable(nesting));
}

// Two output sessions that describe themselves: their texts join the
// project's instructions, a key given twice joined by a line feed.
void TestInkwellCommand::describedInstructionsMerged()
{
    QTemporaryDir dir;
    Session session(kStack, true);
    QVERIFY(session.plugin);
    NoteProvider notes;
    session.project.host->indexPlugin(&notes);
    session.run([&](InkwellDialog* dialog) {
        dialog->layerStack()->applyNesting({nest(3, 1)});
        configureOutput(dialog, dir.path(), "relief", true);
        CapabilityPanelWidget* panel = dialog->sessionPanel();
        for (int i = 0; i < panel->sessions().size(); ++i)
            panel->activeSwitch(i)->setChecked(true);
        accept(dialog);
    });
    QCOMPARE(session.saves.count(), 1);
    QVERIFY2(session.boxes.texts.isEmpty(), qPrintable(session.boxes.texts.join('\n')));
    const QJsonObject info = session.saves.at(0).at(3).toJsonObject();
    QCOMPARE(info.value("note").toString(), QStringLiteral("first\nsecond"));
    QVERIFY(info.value("nesting_info").toString().endsWith(")\n\nfrom a session"));
    QCOMPARE(info.value("count").toInt(), 7);
}

QList<QPair<int, int>> pairs(const std::vector<NestingPoint>& nests)
{
    QList<QPair<int, int>> list;
    for (const NestingPoint& n : nests)
        list << qMakePair(n.upperLayerIndex, n.lowerLayerIndex);
    return list;
}

// A step after the export (flattening) gets the saved project's path to
// name its files by, as after a save, and the pieces under their full names.
void TestInkwellCommand::planNamesTheSavedProject()
{
    QTemporaryDir dir;
    Session session(kStack, true);
    QVERIFY(session.plugin);
    FlattenProbe probe;
    session.project.host->indexPlugin(&probe);
    session.run([&](InkwellDialog* dialog) {
        dialog->layerStack()->applyNesting({});
        configureOutput(dialog, dir.path(), "relief", false);
        accept(dialog);
    });
    QCOMPARE(probe.jobs.size(), 1);
    QCOMPARE(probe.jobs[0].params.value("output_file").toString(), dir.path() + "/relief.tnt");
    QCOMPARE(probe.jobs[0].params.value("flattening").toBool(), true);
    QCOMPARE(probe.meshNames.size(), 6);
    QCOMPARE(probe.meshNames.first(), dir.path() + "/relief_Base_Brand_White");
    QCOMPARE(stlFiles(dir.path()).size(), 6);
}

// Closing the dialog keeps the chosen nests for the next run; a changed
// filament stack brings back the suggested ones.
void TestInkwellCommand::cancelKeepsNestsUntilFilamentsChange()
{
    QTemporaryDir dir;
    Session session(kStack, true);
    QVERIFY(session.plugin);
    QList<QPair<int, int>> first, suggested, kept, second, third, suggestedAgain;
    session.run([&](InkwellDialog* dialog) {
        first = pairs(dialog->activeNests());
        dialog->autoSuggestButton()->click();
        suggested = pairs(dialog->activeNests());
        // Keep something other than the suggestion.
        dialog->layerStack()->applyNesting(suggested.isEmpty() ? std::vector<NestingPoint>{nest(3, 1)}
                                                               : std::vector<NestingPoint>{});
        kept = pairs(dialog->activeNests());
        dialog->buttonBox()->button(QDialogButtonBox::Close)->click();
    });
    QCOMPARE(first, suggested); // a first run starts from the suggestion
    QVERIFY(kept != suggested);
    session.run([&](InkwellDialog* dialog) {
        second = pairs(dialog->activeNests());
        dialog->reject();
    });
    QCOMPARE(second, kept);
    QCOMPARE(session.saves.count(), 0);
    QVERIFY(stlFiles(dir.path()).isEmpty());

    session.project.state->colorFilamentSet.back()->name = QStringLiteral("Green");
    session.run([&](InkwellDialog* dialog) {
        third = pairs(dialog->activeNests());
        dialog->autoSuggestButton()->click();
        suggestedAgain = pairs(dialog->activeNests());
        dialog->reject();
    });
    QCOMPARE(third, suggestedAgain);
    QVERIFY(third != kept);
}

void TestInkwellCommand::blendingOnlyWithPrivateHost_data()
{
    QTest::addColumn<bool>("privateAccess");
    QTest::newRow("private host") << true;
    QTest::newRow("no private host") << false;
}

// With private access the nest's pieces show the nest's own colour row;
// without, every piece keeps row 0 (the viewer's own colours).
void TestInkwellCommand::blendingOnlyWithPrivateHost()
{
    QFETCH(bool, privateAccess);
    Session session(kStack, privateAccess);
    QVERIFY(session.plugin);
    // The first run leaves one nest chosen; the second starts with it.
    session.run([&](InkwellDialog* dialog) {
        dialog->layerStack()->applyNesting({nest(3, 1)});
        dialog->reject();
    });
    QList<int> regions;
    QStringList names;
    session.run([&](InkwellDialog* dialog) {
        QTreeWidget* list = dialog->meshList();
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            names << list->topLevelItem(i)->text(0);
            regions << dialog->glWidget()->pieceRegion(i);
        }
        dialog->reject();
    });
    QVERIFY2(names.filter("Nest1_").size() >= 1, qPrintable(names.join(',')));
    for (int i = 0; i < names.size(); ++i) {
        const int expected = privateAccess && names[i].startsWith("Nest1") ? 1 : 0;
        QVERIFY2(regions[i] == expected, qPrintable(names[i] + QString(" region %1").arg(regions[i])));
    }
}

void TestInkwellCommand::failedWriteReported_data()
{
    QTest::addColumn<bool>("direct");
    QTest::addColumn<QString>("reason");
    QTest::newRow("written directly") << true << "Could not write ";
    QTest::newRow("through the output plan") << false << "The export steps failed: ";
}

// A disk that fills up during the export is reported, not passed off as
// success.
void TestInkwellCommand::failedWriteReported()
{
#ifndef TINTARA_HAS_FILE_SIZE_LIMIT
    QSKIP("no file size limit on this system");
#else
    QFETCH(bool, direct);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    Session session(kStack, true);
    QVERIFY(session.plugin);
    BoxAnswerer& boxes = session.boxes;
    std::unique_ptr<FileSizeLimit> limit;
    session.run([&](InkwellDialog* dialog) {
        configureOutput(dialog, dir.path(), "relief", direct);
        limit = std::make_unique<FileSizeLimit>(300);
        accept(dialog);
    });
    limit.reset();
    QTRY_COMPARE(boxes.titles.size(), 1);
    QCOMPARE(boxes.titles.first(), QStringLiteral("Inkwell"));
    QVERIFY2(boxes.texts.first().contains(reason), qPrintable(boxes.texts.first()));
    if (direct)
        QVERIFY2(boxes.texts.first().contains(dir.path() + "/relief_Base_Brand_"), qPrintable(boxes.texts.first()));
#endif
}

void TestInkwellCommand::unusableFolderReported_data()
{
    QTest::addColumn<QString>("folder"); // below the temporary folder, which holds a file "blocker"
    QTest::addColumn<QString>("reason");
    QTest::newRow("a file") << "blocker" << "is a file, not a folder";
    QTest::newRow("below a file") << "blocker/sub" << "could not be created";
}

// An export folder that cannot be used stops the export before the project
// is saved, and says why.
void TestInkwellCommand::unusableFolderReported()
{
    QFETCH(QString, folder);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QFile blocker(dir.filePath("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Session session(kStack, true);
    QVERIFY(session.plugin);
    session.run([&](InkwellDialog* dialog) {
        configureOutput(dialog, dir.filePath(folder), "relief", true);
        accept(dialog);
    });
    QTRY_COMPARE(session.boxes.texts.size(), 1);
    QVERIFY2(session.boxes.texts.first().contains(reason), qPrintable(session.boxes.texts.first()));
    QCOMPARE(session.saves.count(), 0);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"blocker"});
}

// The command waits for its export while the event loop turns; the menu
// command triggered again meanwhile does nothing.
void TestInkwellCommand::noSecondRunDuringExport()
{
    QTemporaryDir dir;
    Session session(kStack, true);
    QVERIFY(session.plugin);
    int nestedDialogs = 0;
    connect(session.project.host.get(), &PluginHost::SaveProject, this, [&] {
        nestedDialogs += session.run([](InkwellDialog* dialog) { dialog->reject(); });
    });
    const int answered = session.run([&](InkwellDialog* dialog) {
        configureOutput(dialog, dir.path(), "relief", true);
        accept(dialog);
    });
    QCOMPARE(answered, 1);
    QCOMPARE(nestedDialogs, 0);
    QCOMPARE(session.saves.count(), 1);
    QVERIFY2(session.boxes.texts.isEmpty(), qPrintable(session.boxes.texts.join('\n')));
    QVERIFY(!stlFiles(dir.path()).isEmpty());
}

void TestInkwellCommand::noMesh()
{
    Session session(kStack, true);
    QVERIFY(session.plugin);
    QVERIFY(session.project.host->isMeshReady());
    session.project.host->meshDestroyed();
    QCOMPARE(session.run([](InkwellDialog* dialog) { dialog->reject(); }), 0);
    QCOMPARE(session.saves.count(), 0);
    session.project.host->meshCreated(session.project.model.get());
}

void TestInkwellCommand::heightsAndRingOfTheFiles_data()
{
    QTest::addColumn<bool>("nested");
    QTest::addColumn<bool>("border");
    QTest::newRow("nested, border") << true << true;
    QTest::newRow("no nest, border") << false << true;
    QTest::newRow("nested, no border") << true << false;
}

// The figures the user is given (the dialog's summary and the saved
// instructions) are the heights of the files written, read back as a slicer
// reads them; the pieces carry the project's border as the window's own STL
// export of the same project does: one ring from the ground to the border
// height, in the base alone, so the nest can be set down inside it.
void TestInkwellCommand::heightsAndRingOfTheFiles()
{
    QFETCH(bool, nested);
    QFETCH(bool, border);
    QTemporaryDir dir;
    Session session(kExampleStack, true, 8, kExampleChanges);
    QVERIFY(session.plugin);
    ProjectState& state = *session.project.state;
    state.borderless = !border;
    state.border_width = 3.0f;
    state.border_height = 4.0f;
    QCOMPARE(session.project.host->swapLayers(), std::vector<int>(kExampleChanges.begin(), kExampleChanges.end()));

    QString summary;
    session.run([&](InkwellDialog* dialog) {
        const QString before = dialog->summaryLabel()->text();
        dialog->layerStack()->applyNesting(nested ? std::vector<NestingPoint>{nest(3, 0)}
                                                  : std::vector<NestingPoint>{});
        dialog->summaryLabel()->clear();
        dialog->previewButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->summaryLabel()->text().isEmpty(), 30000);
        summary = dialog->summaryLabel()->text();
        configureOutput(dialog, dir.path(), "relief", true);
        accept(dialog);
    });
    QCOMPARE(session.saves.count(), 1);
    QVERIFY2(session.boxes.texts.isEmpty(), qPrintable(session.boxes.texts.join('\n')));
    const QString info = session.saves.at(0).at(3).toJsonObject().value("nesting_info").toString();

    // The window's own export of the whole model.
    const QString whole = dir.filePath("whole.stl");
    QString error;
    QVERIFY2(WholeModelStl::write(
                 WholeModelStl::makeJob(session.project.host->currentHeightMap(), whole, state.toJson()), &error),
             qPrintable(error));
    const Extent model = extentOf(whole);
    QVERIFY(model.read);
    // The relief's own rectangle: the ring lies outside it.
    const double inset = border ? 3.0 : 0.0;
    const double rx0 = model.minX + inset, rx1 = model.maxX - inset, ry0 = model.minY + inset,
                 ry1 = model.maxY - inset;

    Extent all;
    double baseRingTop = -1.0, baseRingBottom = 1e30;
    const QStringList files = stlFiles(dir.path()).filter(QRegularExpression("^relief_"));
    QVERIFY(!files.isEmpty());
    QCOMPARE(files.filter("_Nest1_").isEmpty(), !nested);
    for (const QString& name : files) {
        const QString problem = checkSolid(dir.filePath(name));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        const Extent e = extentOf(dir.filePath(name), rx0, rx1, ry0, ry1);
        QVERIFY2(e.read, qPrintable(name));
        all.minX = std::min(all.minX, e.minX);
        all.maxX = std::max(all.maxX, e.maxX);
        all.minY = std::min(all.minY, e.minY);
        all.maxY = std::max(all.maxY, e.maxY);
        all.maxZ = std::max(all.maxZ, e.maxZ);
        if (name.contains("_Nest")) {
            QVERIFY2(e.ringTop < 0.0, qPrintable(name + QString(" has a ring up to %1 mm").arg(e.ringTop)));
        } else if (e.ringTop >= 0.0) {
            baseRingTop = std::max(baseRingTop, e.ringTop);
            baseRingBottom = std::min(baseRingBottom, e.ringBottom);
        }
    }
    // The pieces cover what the whole model covers, ring included.
    QCOMPARE_LE(std::abs(all.minX - model.minX), 1e-3);
    QCOMPARE_LE(std::abs(all.maxX - model.maxX), 1e-3);
    QCOMPARE_LE(std::abs(all.minY - model.minY), 1e-3);
    QCOMPARE_LE(std::abs(all.maxY - model.maxY), 1e-3);
    if (border) {
        QCOMPARE_LE(std::abs(baseRingTop - 4.0), 1e-3);
        QCOMPARE_LE(std::abs(baseRingBottom), 1e-3);
    } else {
        QCOMPARE(baseRingTop, -1.0);
    }
    if (!nested)
        QCOMPARE_LE(std::abs(all.maxZ - model.maxZ), 1e-3);
    else if (!border)
        QVERIFY2(all.maxZ < model.maxZ - 1.0, qPrintable(QString::number(all.maxZ)));

    // Summary and instructions give the files' heights.
    for (const QString& text : {summary, info}) {
        QCOMPARE_LE(std::abs(figure(text, "Original height") - model.maxZ), 0.006);
        QCOMPARE_LE(std::abs(figure(text, "Tallest piece") - all.maxZ), 0.006);
        QCOMPARE_LE(std::abs(figure(text, "Height saved") - (model.maxZ - all.maxZ)), 0.011);
    }
}

void TestInkwellCommand::oneTickSwitchesFlatteningOn_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("box"); // the panel's own switch
    QTest::newRow("Flatten") << "mesh.flatten" << "Flattening";
    QTest::newRow("FlatFill") << "mesh.flatfill" << "Enable FlatFill";
}

// The flattening plugin's steps in the nesting dialog: ticking the step's
// title alone switches it on (its own box follows), so the export plans it;
// unticking it switches it off again.
void TestInkwellCommand::oneTickSwitchesFlatteningOn()
{
    QFETCH(QString, key);
    QFETCH(QString, box);
    Session session(kStack, true);
    QVERIFY(session.plugin);
    QVERIFY(session.loadPlanisher());
    QStringList planned, afterUntick;
    bool boxFollowed = false;
    session.run([&](InkwellDialog* dialog) {
        CapabilityPanelWidget* panel = dialog->sessionPanel();
        int index = -1;
        for (int i = 0; i < panel->sessions().size(); ++i) {
            if (panel->sessions()[i]->key() == key)
                index = i;
        }
        QVERIFY(index >= 0);
        panel->activeSwitch(index)->setChecked(true);
        for (QCheckBox* check : panel->findChildren<QCheckBox*>()) {
            if (check->text() == box)
                boxFollowed = check->isChecked();
        }
        auto keys = [&] {
            QString error;
            QStringList list;
            for (const LooseJob& job :
                 session.project.host->planJobs(panel->activeSessions(), nullptr, QStringLiteral("test"), &error))
                list << job.key;
            return list;
        };
        planned = keys();
        panel->activeSwitch(index)->setChecked(false);
        afterUntick = keys();
        dialog->reject();
    });
    QVERIFY(boxFollowed);
    QVERIFY2(planned.contains(key), qPrintable(planned.join(',')));
    QVERIFY2(!afterUntick.contains(key), qPrintable(afterUntick.join(',')));
}

namespace {

// Ticks the steps with the given titles by their section switches, then the
// flattening's own boxes named in `boxes`, as a person clicks them. A title
// written "-title" is unticked instead.
void tick(InkwellDialog* dialog, const QStringList& steps, const QStringList& boxes = {})
{
    CapabilityPanelWidget* panel = dialog->sessionPanel();
    for (int i = 0; i < panel->sessions().size(); ++i) {
        const QString title = panel->sessions()[i]->title();
        if (steps.contains(title) && !panel->activeSwitch(i)->isChecked())
            panel->activeSwitch(i)->click();
        if (steps.contains(QLatin1Char('-') + title) && panel->activeSwitch(i)->isChecked())
            panel->activeSwitch(i)->click();
    }
    for (QCheckBox* box : panel->findChildren<QCheckBox*>()) {
        if (boxes.contains(box->text()) && !box->isChecked())
            box->click();
    }
}

// Six filaments, none repeated: nothing to nest.
const QList<QPair<QString, QColor>> kUniqueStack{{"White", Qt::white}, {"Black", Qt::black}, {"Red", Qt::red},
                                                 {"Green", Qt::green}, {"Blue", Qt::blue},   {"Yellow", Qt::yellow}};

} // namespace

void TestInkwellCommand::refusedStepsSaveNothing_data()
{
    QTest::addColumn<bool>("nests");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("reason");
    QTest::newRow("Flatten and FlatFill") << true << QStringList{"Flatten", "FlatFill"} << QStringList{}
                                          << "\u201CFlatten\u201D and \u201CFlatFill\u201D cannot be used together";
    QTest::newRow("FlatFill without nests")
        << false << QStringList{"FlatFill"} << QStringList{}
        << "\u201CFlatFill\u201D needs layer maps: Inkwell makes them only from nests, and no nest is chosen";
    // Without the output step nothing names or writes the files: the same
    // reason the advanced save gives.
    const QString noOutput = QStringLiteral("The project and its files are written through \u201CSTL Export\u201D: tick it.");
    QTest::newRow("STL Export unticked") << true << QStringList{"-STL Export"} << QStringList{} << noOutput;
    QTest::newRow("Flatten, STL Export unticked")
        << true << QStringList{"Flatten", "-STL Export"} << QStringList{} << noOutput;
    // Turned face down, the one transparent layer under the whole set would
    // close every base's pocket: no nest could be set in.
    const QString faceDown =
        QStringLiteral("\u201CFlatten\u201D cannot run: turned face down, nested pieces cannot be put together");
    QTest::newRow("Flatten face down") << true << QStringList{"Flatten"} << QStringList{"Face Down"} << faceDown;
    QTest::newRow("Flatten face down double-sided")
        << true << QStringList{"Flatten"} << QStringList{"Face Down", "Double-Sided"} << faceDown;
}

// Steps the host refuses in the advanced save are refused in the nesting
// dialog too, with the same reasons, before anything is written: OK stays
// disabled, the project and its snapshots are not saved, no file appears.
void TestInkwellCommand::refusedStepsSaveNothing()
{
    QFETCH(bool, nests);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, boxes);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    Session session(nests ? kStack : kUniqueStack, true);
    QVERIFY(session.plugin);
    QVERIFY(session.loadPlanisher());
    QString shown;
    bool okEnabled = true;
    const int answered = session.run([&](InkwellDialog* dialog) {
        QCOMPARE(dialog->activeNests().empty(), !nests);
        configureOutput(dialog, dir.path(), "relief", false);
        tick(dialog, steps, boxes);
        QPushButton* ok = dialog->buttonBox()->button(QDialogButtonBox::Ok);
        okEnabled = ok->isEnabled();
        shown = dialog->planRefusalNote()->isVisible() ? dialog->planRefusalNote()->text() : QString();
        ok->click();
        // Unticking the refused step (ticking the missing one) lets the
        // export run again.
        CapabilityPanelWidget* panel = dialog->sessionPanel();
        for (int i = 0; i < panel->sessions().size(); ++i) {
            const QString title = panel->sessions()[i]->title();
            if (title == steps.last() || QLatin1Char('-') + title == steps.last())
                panel->activeSwitch(i)->click();
        }
        QVERIFY2(ok->isEnabled() || !nests, qPrintable(dialog->planRefusalNote()->text()));
        dialog->reject();
    });
    QCOMPARE(answered, 1);
    QVERIFY(!okEnabled);
    QVERIFY2(shown.startsWith(reason), qPrintable(shown));
    QCOMPARE(session.saves.count(), 0);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    QVERIFY2(session.boxes.texts.isEmpty(), qPrintable(session.boxes.texts.join('\n')));
}

void TestInkwellCommand::flattenedPiecesPrintTogether_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("bordered");
    QTest::addColumn<bool>("photograph");
    for (bool photograph : {false, true}) {
        for (bool bordered : {false, true}) {
            if (photograph && !bordered)
                continue;
            const char* b = photograph ? ", bordered cat" : bordered ? ", bordered" : "";
            if (photograph)
                QTest::addRow("nesting only%s", b) << QStringList{} << QStringList{} << bordered << photograph;
            // Face down is refused with nests (refusedStepsSaveNothing).
            QTest::addRow("Flatten%s", b) << QStringList{"Flatten"} << QStringList{} << bordered << photograph;
            QTest::addRow("Flatten double-sided%s", b)
                << QStringList{"Flatten"} << QStringList{"Double-Sided"} << bordered << photograph;
            QTest::addRow("FlatFill%s", b) << QStringList{"FlatFill"} << QStringList{} << bordered << photograph;
        }
    }
}

// The nested pieces flattened or filled from the nesting dialog print
// together: closed solids, the backs of a double-sided print beside the
// fronts and never inside them, the fill on top of everything, one flat top
// over the picture and the border the user set.
void TestInkwellCommand::flattenedPiecesPrintTogether()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, boxes);
    QFETCH(bool, bordered);
    QFETCH(bool, photograph);
    QImage cat;
    if (photograph) {
        cat = QImage(QStringLiteral(TINTARA_CAT_PHOTO));
        if (cat.isNull())
            QFAIL("the photograph is missing: scripts/install-deps.sh installs python3-skimage");
        cat = cat.scaledToWidth(96, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32);
    }
    QTemporaryDir dir;
    Session session(kStack, true, 13, {}, cat);
    QVERIFY(session.plugin);
    QVERIFY(session.loadPlanisher());
    const float borderWidth = photograph ? 2.5f : 1.5f;
    // Above the relief's top (level 30, 3.72 mm).
    const float borderHeight = 4.0f;
    if (bordered) {
        session.project.state->borderless = false;
        session.project.state->border_width = borderWidth;
        session.project.state->border_height = borderHeight;
    }
    QString summary;
    const int answered = session.run([&](InkwellDialog* dialog) {
        QVERIFY(!dialog->activeNests().empty());
        configureOutput(dialog, dir.path(), "relief", false);
        tick(dialog, steps, boxes);
        summary = dialog->summaryLabel()->text();
        QVERIFY2(dialog->buttonBox()->button(QDialogButtonBox::Ok)->isEnabled(),
                 qPrintable(dialog->planRefusalNote()->text()));
        accept(dialog);
    });
    QCOMPARE(answered, 1);
    QVERIFY2(session.boxes.texts.isEmpty(), qPrintable(session.boxes.texts.join('\n')));
    QCOMPARE(session.saves.count(), 1);
    const QStringList files = stlFiles(dir.path());
    QVERIFY(files.size() >= 2);
    if (boxes.contains(QStringLiteral("Double-Sided")))
        QVERIFY2(!files.filter(QStringLiteral(" (Back)")).isEmpty(), qPrintable(files.join(", ")));
    // A transparent piece only as the fill or under a model turned face down.
    const bool faceDown = boxes.contains(QStringLiteral("Face Down"));
    QVERIFY2(files.contains(QStringLiteral("relief_Transparent.stl"))
                 == (steps.contains(QStringLiteral("FlatFill")) || faceDown),
             qPrintable(files.join(", ")));
    if (steps.contains(QStringLiteral("Flatten"))) {
        // The printing guide says how the pieces lie, as they were written.
        const QString guide = session.saves.at(0).at(3).toJsonObject().value(QStringLiteral("planisher_info")).toString();
        QVERIFY2(guide.contains(QStringLiteral("turned face down and there is a transparent layer")) == faceDown,
                 qPrintable(guide));
        QVERIFY2(guide.contains(QStringLiteral("face up and has no transparent layer")) == !faceDown,
                 qPrintable(guide));
        QVERIFY2(guide.contains(QStringLiteral("(Back)")) == boxes.contains(QStringLiteral("Double-Sided")),
                 qPrintable(guide));
    }

    PiecesExpected expected;
    expected.flat = !steps.isEmpty();
    const std::shared_ptr<HeightMap> map = session.project.host->currentHeightMap();
    expected.pictureMm = QSizeF(double(map->width() - 1) * double(map->cellSizeMm()),
                                double(map->height() - 1) * double(map->cellSizeMm()));
    if (bordered) {
        expected.borderWidthMm = borderWidth;
        expected.borderHeightMm = borderHeight;
    }
    const QStringList problems = piecesFitProblems(dir.path(), files, steps.contains(QStringLiteral("Flatten")), expected);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));

    // The base and each nest are printed apart and set into one another:
    // none shares any volume with another, not even at the rims of its
    // regions where the flattening stitches the colours of one piece.
    {
        std::vector<libTessel::Mesh> meshes;
        std::vector<const libTessel::Mesh*> all;
        for (const QString& file : files)
            meshes.push_back(readStl(dir.filePath(file)));
        for (const libTessel::Mesh& mesh : meshes)
            all.push_back(&mesh);
        const RayGrid grid = RayGrid::over(all, 0.1);
        std::vector<std::vector<std::vector<std::pair<float, float>>>> intervals;
        for (const libTessel::Mesh& mesh : meshes)
            intervals.push_back(rayIntervals(mesh, grid));
        const QRegularExpression pieceOf(QStringLiteral("^relief_(Base|Nest\\d+)_"));
        for (int a = 0; a < files.size(); ++a) {
            for (int b = a + 1; b < files.size(); ++b) {
                const QString pa = pieceOf.match(files[a]).captured(1), pb = pieceOf.match(files[b]).captured(1);
                if (pa.isEmpty() || pb.isEmpty() || pa == pb || isBackPiece(files[a]) != isBackPiece(files[b]))
                    continue;
                const SharedVolume shared =
                    sharedVolume(intervals[std::size_t(a)].data(), intervals[std::size_t(b)].data(),
                                 std::size_t(grid.count()), 0.01);
                QVERIFY2(shared.rays == 0, qPrintable(QStringLiteral("%1 and %2 share %3 mm\u00B2, up to %4 mm")
                                                          .arg(files[a], files[b])
                                                          .arg(shared.rays * grid.step * grid.step, 0, 'f', 1)
                                                          .arg(shared.deepest, 0, 'f', 2)));
            }
        }
        // Each nest is set into the base from above: wherever a nest has
        // material, the base has none above the nest's lowest point (a
        // lid there would close the pocket it goes into).
        int nestRays = 0, lidded = 0;
        for (int r = 0; r < grid.count(); ++r) {
            float nestLow = std::numeric_limits<float>::infinity();
            for (int f = 0; f < files.size(); ++f)
                if (!isBackPiece(files[f]) && pieceOf.match(files[f]).captured(1).startsWith(QLatin1String("Nest")))
                    for (const auto& [low, high] : intervals[std::size_t(f)][std::size_t(r)])
                        nestLow = std::min(nestLow, low);
            if (!std::isfinite(nestLow))
                continue;
            ++nestRays;
            bool lid = false;
            for (int f = 0; f < files.size(); ++f)
                if (!isBackPiece(files[f]) && pieceOf.match(files[f]).captured(1) == QLatin1String("Base"))
                    for (const auto& [low, high] : intervals[std::size_t(f)][std::size_t(r)])
                        lid = lid || high > nestLow + 0.01f;
            lidded += lid ? 1 : 0;
        }
        QVERIFY2(nestRays > 0, "no nest was written");
        QVERIFY2(lidded == 0, qPrintable(QStringLiteral("in %1 of %2 nest columns the base closes the pocket above "
                                                        "the nest")
                                             .arg(lidded)
                                             .arg(nestRays)));
    }

    // The heights the dialog and the saved texts give are those of the files.
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    for (const QString& file : files) {
        const libTessel::Mesh mesh = readStl(dir.filePath(file));
        for (std::size_t v = 2; v < mesh.vertices.size(); v += libTessel::Mesh::kVertexStride) {
            lo = std::min(lo, mesh.vertices[v]);
            hi = std::max(hi, mesh.vertices[v]);
        }
    }
    const double height = double(hi - lo);
    const QJsonObject info = session.saves.at(0).at(3).toJsonObject();
    const QString nesting = info.value(QStringLiteral("nesting_info")).toString();
    QVERIFY2(std::abs(figure(nesting, QStringLiteral("Tallest piece")) - height) < 0.006,
             qPrintable(QStringLiteral("%1\nthe files are %2 mm high").arg(nesting).arg(height)));
    // The thickness saved is the files' too, as built or as flattened.
    const QRegularExpressionMatch actual =
        QRegularExpression(QStringLiteral("(?:Actual Thickness is |The model is )(-?[0-9.]+)mm"))
            .match(info.value("thickness_info").toString());
    QVERIFY2(actual.hasMatch() && std::abs(actual.captured(1).toDouble() - height) < 0.006,
             qPrintable(QStringLiteral("%1\nthe files are %2 mm high").arg(info.value("thickness_info").toString()).arg(height)));
    if (steps.isEmpty())
        return;
    // The dialog cannot know the flattened height before writing: it says
    // its figure is before the step, never that it is the files'.
    const QString step = QStringLiteral("\u201C%1\u201D").arg(steps.first());
    QVERIFY2(summary.contains(QStringLiteral("Tallest piece before %1: ").arg(step)), qPrintable(summary));
    QVERIFY2(std::isnan(figure(summary, QStringLiteral("Tallest piece"))), qPrintable(summary));
}

QTEST_MAIN(TestInkwellCommand)
#include "tst_inkwell_command.moc"
