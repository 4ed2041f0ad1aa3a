// The document commands on the real window: saving (files, failures, the
// image section), STL and 3MF output, opening projects and STL files, and the
// file rules behind them.
#include "mainwindow/MainWindow.h"

#include "../support/BoxStl.h"

#include "../render/MeshChecks.h"
#include "../support/FileDialogChoice.h"
#include "../support/BoxAnswerer.h"
#include "../support/FileSizeLimit.h"
#include "../support/WhenModal.h"
#include "../support/TestFiles.h"
#include "../support/WindowTestEnv.h"
#include "mainwindow/MainWindowDocumentFiles.h"
#include "mainwindow/MainWindowDocuments3mf.h"
#include "filaments/FilamentLibrary.h"
#include "layers/ColorCoreControl.h"
#include "layers/LayerSliders.h"
#include "mainwindow/MainWindowForm.h"
#include "mainwindow/MainWindowStlTask.h"
#include "plugins/OutputSTLSession.h"
#include "plugins/CapabilityRegistry.h"
#include "plugins/ProjectSaveDialog.h"
#include <docshelf/RecentLocationsManager.h>
#include <addin_base/OptionsWidget.h>
#include <addin_base/PluginInterfaces.h>

#include <panelry/AutoResizeButtonDialog.h>
#include "project/ProjectState.h"
#include "project/history/ProjectTreeManager.h"
#include "project/history/SnapshotSidecarFile.h"
#include "project/undo/UndoCoordinator.h"
#include "render/GLCanvas.h"
#include "render/IMeshModel.h"
#include "render/StlIo.h"
#include "render/MeshModel.h"
#include "plugins/PluginHost.h"
#include "plugins/PluginSystem.h"
#include "../../bench/PictureProject.h"
#include "services/TranslationManager.h"
#include "startup/AppIdentity.h"
#include "startup/AppResources.h"
#include "startup/UserSettings.h"

#include <tessel/HeightMap.h>

#include <cmath>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QScopeGuard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QLineEdit>
#include <QSignalSpy>
#include <QRandomGenerator>
#include <QtTest>

#include <limits>
#include <memory>

namespace {

// The bytes this process has read from files and devices so far (Linux's
// count); -1 where the system does not tell.
qint64 bytesReadSoFar()
{
    // Linux keeps per-process counters here as "name: value" lines. Where the file is absent, as
    // on other systems, the open fails and -1 tells the caller to skip its comparison instead of
    // treating the count as zero.
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    // A line such as "rchar: 12345" loses its six-character prefix and the blank that follows,
    // giving 12345. The kernel counts bytes handed to read calls, whether they came from disk or
    // from its cache, so a file read a second time still shows up in the difference between two
    // calls.
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

// Mesh steps of a plugin as the advanced save meets them: nesting runs
// before both flattening steps, flattening after nesting; offered in the
// opposite order.
class MeshStepSession : public QObject, public IOptionsSession
{
public:
    // The key is the session's whole identity: title() returns it too, and both ordering methods
    // pick their answer from it. The remaining overrides return empty answers, because the dialog
    // under test is asked for the order of its steps and for nothing else.
    explicit MeshStepSession(const QString &key) : m_key(key) {}
    QString key() const override { return m_key; }
    QString title() const override { return m_key; }
    QString description() const override { return {}; }
    QWidget *createPanel(QWidget *) override { return nullptr; }
    // QObject::setParent is not virtual, so the interface's own setParent has to be passed on by
    // hand. Without this line a caller holding an IOptionsSession pointer could not tie the
    // session's lifetime to a QObject.
    void setParent(QObject *parent) override { QObject::setParent(parent); }
    QObject *state() const override { return nullptr; }
    void setState(QObject *) override {}
    bool isActive() const override { return false; }
    QJsonObject toJson() const override { return {}; }
    QJsonObject describe() const override { return {}; }
    // Flattening names nesting as something it must follow, so that pair is stated from both
    // sides. "mesh.flatfill" falls into the second branch and mentions "mesh.tile" alone, which
    // leaves its place after nesting to be found from what nesting says in runBeforeKeys().
    QStringList runAfterKeys() const override
    {
        return m_key == QLatin1String("mesh.flatten") ? QStringList{"mesh.tile", "mesh.nest"} : QStringList{"mesh.tile"};
    }
    // For "mesh.nest" this names both flattening steps, and it is the one statement that puts
    // nesting ahead of "mesh.flatfill". The wildcard "output.*" puts these steps before whatever
    // output step is offered. Neither flattening step names the other, in this list or in
    // runAfterKeys().
    QStringList runBeforeKeys() const override
    {
        return m_key == QLatin1String("mesh.nest") ? QStringList{"mesh.flatten", "mesh.flatfill", "output.*"}
                                                   : QStringList{"mesh.smooth", "output.*"};
    }

private:
    QString m_key;
};

// Stands in for a plugin's options provider. advancedSaveOffersMeshSteps() registers it with the
// window's plugin host, after which the save dialog gets its sessions through optionKeys() and
// createOptionsSession(). The class is declared in a .cpp file with Q_OBJECT, so it depends on the
// moc include at the end.
class MeshStepProvider : public QObject, public IProvidesOptionsSession
{
    Q_OBJECT
    Q_INTERFACES(IProvidesOptionsSession)

public:
    // Nesting comes last here although it has to run before the other two. A dialog that merely
    // kept the order of the offer would list flatfill, flatten, nest and fail the comparison with
    // the expected order.
    QStringList optionKeys() const override { return {"mesh.flatfill", "mesh.flatten", "mesh.nest"}; }
    IOptionsSession *createOptionsSession(const QString &key, QObject *, QObject *parent, QObject *,
                                          const QJsonObject &) override
    {
        // The session is handed out as a bare pointer and nothing here keeps a copy. Ownership
        // goes to the parent passed in, which deletes it; with a null parent it would be the
        // caller's to delete.
        auto *session = new MeshStepSession(key);
        session->setParent(parent);
        return session;
    }
};

} // namespace

namespace {

// The figures by which two mesh files are compared without matching their triangles: whether the
// surface is closed, the volume it encloses, and the corners of its bounding box. STL and 3MF
// output may number and share vertices differently and still agree in these.
struct Solid
{
    bool closed = false;
    // Signed, so the direction of the triangles counts: the tests read a value above zero as a
    // solid whose faces point outward. A mesh turned inside out has the same size with a minus
    // sign.
    double volume = 0.0;
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
};

// `stride` is the number of floats from one vertex to the next, with x, y and z first: 4 for STL
// data as read here, 3 for the contents of a package. `indices` holds three entries per triangle.
Solid measure(const std::vector<float> &vertices, int stride, const std::vector<quint32> &indices)
{
    Solid s;
    s.closed = checkClosed(vertices, stride, {&indices}).closed();
    s.volume = signedVolume(vertices, stride, {&indices});
    for (int k = 0; k < 3; ++k) {
        // The box starts at the first vertex rather than at zero. Starting from zero would stretch
        // it to the origin for a model lying wholly on one side, for example from 5 to 20, and
        // hide a shifted mesh. An empty list keeps zeros and reads no element.
        s.lo[k] = s.hi[k] = vertices.empty() ? 0.0f : vertices[std::size_t(k)];
    }
    // The bound is on v + 2, the last coordinate read, so a list that ends in an incomplete vertex
    // is not read past its end. With stride 4 the fourth float of a vertex is stepped over.
    for (std::size_t v = 0; v + 2 < vertices.size(); v += std::size_t(stride))
        for (int k = 0; k < 3; ++k) {
            s.lo[k] = std::min(s.lo[k], vertices[v + std::size_t(k)]);
            s.hi[k] = std::max(s.hi[k], vertices[v + std::size_t(k)]);
        }
    return s;
}

// Reads an STL back as a Solid. The format repeats the corners for each triangle, so the indices
// simply count up: two triangles give 0 to 5. No index occurs twice, which means neighbouring
// triangles can be recognised by the positions of their corners but not by their numbers.
Solid measureStl(const QString &path)
{
    const StlIo::ReadResult read = StlIo::readStl(path, 1.0f);
    std::vector<quint32> indices(std::size_t(read.triangleCount) * 3);
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = quint32(i);
    return measure(read.vertices, 4, indices);
}

// Levels of a small relief: a ramp with a bump, every point at least 1.
std::shared_ptr<HeightMap> smallRelief()
{
    std::vector<std::vector<int>> rows(12, std::vector<int>(16, 1));
    // The ramp climbs one level for three columns, and points within a squared distance below 10
    // of (8, 6) get 4 more. At (8, 6) that is 1 + 2 + 4 = 7, at (11, 6) it is 1 + 3 + 4 = 8, the
    // highest, and the far end of the ramp at x = 15 has 1 + 5 = 6.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            rows[std::size_t(y)][std::size_t(x)] = 1 + x / 3 + ((x - 8) * (x - 8) + (y - 6) * (y - 6) < 10 ? 4 : 0);
    return std::make_shared<HeightMap>(rows, 0.5f);
}

} // namespace

// The cases share one window and one temporary folder, and Qt Test runs them in the order of their
// declaration. init() puts back the flags, checked actions and snapshot trees, but not the
// picture, the model or the project path. A case that changes those sets its own values first, or
// puts the old ones back at its end.
class TestMainWindowDocuments : public SharedWindowTest
{
    Q_OBJECT

private:
    QString path(const QString &name) const { return dir.filePath(name); }
    // Red grows with x and green with y, so the pixels differ from one another and a mirrored,
    // shifted or swapped picture is noticed. The largest values are 63 * 4 = 252 and 31 * 8 = 248,
    // which stay inside a colour byte. Pixel (10, 5) is (40, 40, 128).
    QImage picture() const
    {
        QImage image(64, 32, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgb(x * 4, y * 8, 128));
        return image;
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    // Qt Test calls this before each data row as well as before each case without rows, so the
    // rows of one case do not inherit flags from one another.
    void init();

    // A slot ending in "_data" is not a case of its own: Qt Test runs it to fill the rows for the
    // slot of the same name without the ending. Renaming one of a pair without the other leaves
    // the case with no data to fetch.
    void stlNames_data();
    void stlNames();
    void projectPathRules_data();
    void projectPathRules();
    void imageUnchanged_data();
    void imageUnchanged();
    void folderWritable();
    void embeddedTextCutOut_data();
    void embeddedTextCutOut();
    void recentFilesKeepCommas();
    void modelPackage();
    void modelPackageFailures();
    void wholeModelAsStlAndPackage();
    void photographAsPackage();

    void saveWritesProjectAndCompanions();
    void saveIntoUnwritableFolder();
    void imageSection_data();
    void imageSection();
    void companionFailuresInOneWarning();
    void saveFailingHalfWayKeepsOldFile();
    void recentFilesList();
    void saveOpenRoundTrip();
    void svgRoundTrip_data();
    void svgRoundTrip();
    void openInvalidProjectKeepsDocument();
    void openWithoutSidecarStartsOneNodeTree();
    void projectsOfEarlierVersions();
    void projectsWhosePictureCannotBeShown_data();
    void projectsWhosePictureCannotBeShown();
    void embeddedTextReadAsTheParserReadsIt_data();
    void embeddedTextReadAsTheParserReadsIt();
    void projectNamingAnUnreadableStl_data();
    void projectNamingAnUnreadableStl();
    void saveKeepsTheStlItCouldNotReplace();
    void projectLuminanceRangeOutside_data();
    void projectLuminanceRangeOutside();
    void stlDocuments_data();
    void stlDocuments();
    void stlUprightAndMissing();
    void saveCommandAbortsClose();
    void saveAsWithoutMesh();
    void saveCommandWritesProject();
    void saveRemembersTheFolderHoldingTheProject_data();
    void saveRemembersTheFolderHoldingTheProject();
    void advancedSaveOffersMeshSteps();
    void imageChangedChoices();
    void exportWithoutMesh();
    void exportAndSaveWithModel();
};

void TestMainWindowDocuments::initTestCase()
{
    // A failed QVERIFY returns from the function at once, so the order matters: the folders are
    // prepared in a temporary directory known to exist, and the window is built after them. A
    // failure here also makes Qt Test leave out the cases.
    QVERIFY(dir.isValid());
    QVERIFY(prepareFolders());
    buildWindow();
    QVERIFY(showExposed());
}

void TestMainWindowDocuments::cleanupTestCase()
{
    releaseWindow();
}

void TestMainWindowDocuments::init()
{
    // Each case sets up a document of its own: no snapshots of an earlier
    // case's picture, which a save would ask about leaving out.
    window->userTreeManager->clear();
    window->autosaveTreeManager->clear();
    // A failed check leaves its case early and skips the lines that would reset these flags at its
    // end. Clearing them here keeps such a failure from spreading into the cases that follow.
    window->closingInProgress = false;
    window->closeAborted = false;
    window->stlMode = false;
    window->saveImageInProjectAction->setChecked(false);
    // The first four add parts to the name of the STL, and the cases that look for a plain
    // "Boat.stl" or "Saved.stl" count on them being off. The last one makes a save copy the
    // picture beside the project, which would change the image path other cases compare.
    for (QAction *a : {window->ui->actionAdd_Front_Back, window->ui->actionAdd_Model_size_XXXxYYYmm,
                       window->ui->actionAdd_Brightness_Compensation, window->ui->actionAdd_Luminance_Method,
                       window->ui->actionSTLs_Save_in_Export, window->ui->actionMove_Images_To_Project_Directory})
        a->setChecked(false);
}

// ---- File rules

void TestMainWindowDocuments::stlNames_data()
{
    QTest::addColumn<bool>("all");
    QTest::addColumn<QString>("project");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none checked") << false << "/P/Boat.tnt" << "/P/Boat.stl";
    // The sizes are rounded to whole millimetres, 149.6 to 150 and 100.2 to 100. The two texts
    // shrink to their initials: "Standard" gives S and "Hue Lightness" gives HL.
    QTest::newRow("all checked") << true << "/P/Boat.tnt" << "/P/Boat_Front_150x100_S_HL.stl";
    // An empty project path stands for a document that was not saved yet. The test then uses
    // "match" as the base, so the expected name has no folder in front.
    QTest::newRow("never saved") << true << "" << "match_Front_150x100_S_HL.stl";
    QTest::newRow("json project") << false << "/P/Boat.json" << "/P/Boat.stl";
    // The extension may be removed from the file name but not from the folder. Cutting at the
    // first ".tnt" of the path would give "/P.stl".
    QTest::newRow("folder holds .tnt") << false << "/P.tnt/Boat.tnt" << "/P.tnt/Boat.stl";
}

void TestMainWindowDocuments::stlNames()
{
    QFETCH(bool, all);
    QFETCH(QString, project);
    QFETCH(QString, expected);
    DocumentFiles::StlNameParts parts;
    // One column switches the four name parts together. `front` is set even when they are off, so
    // the rows with `all` false also show that the side is left out of the name unless frontBack
    // asks for it.
    parts.frontBack = parts.size = parts.compensation = parts.method = all;
    parts.front = true;
    parts.widthMm = 149.6;
    parts.heightMm = 100.2;
    parts.compensationText = QStringLiteral("Standard");
    parts.methodText = QStringLiteral("Hue Lightness");
    const QString base = project.isEmpty() ? QStringLiteral("match") : DocumentFiles::withoutProjectExtension(project);
    QCOMPARE(DocumentFiles::stlFileName(base, parts), expected);

    // The window's own rule reads the same parts off its controls.
    if (all && !project.isEmpty()) {
        // This part runs for the "all checked" row alone, the one with both a project and the name
        // parts. It checks that the window fills the same parts from its actions, its model type
        // list and its size fields.
        for (QAction *a : {window->ui->actionAdd_Front_Back, window->ui->actionAdd_Model_size_XXXxYYYmm,
                           window->ui->actionAdd_Brightness_Compensation, window->ui->actionAdd_Luminance_Method})
            a->setChecked(true);
        window->ui->modelTypeComboBox->setCurrentIndex(1);
        // The blockers last to the end of this block and keep the two setValue() calls from being
        // signalled to the rest of the window. The sizes are wanted in the fields for the name,
        // not as an edit of the project.
        const QSignalBlocker w(window->ui->widthInMM), h(window->ui->heightInMM);
        window->ui->widthInMM->setValue(149.6);
        window->ui->heightInMM->setValue(100.2);
        const QString name = window->BuildSTLFileName(QStringLiteral("/P/Boat"));
        // The name is checked at its start and its end. The middle depends on which compensation
        // and method the window has selected at the moment, and this case does not set those.
        QVERIFY2(name.startsWith(QStringLiteral("/P/Boat_Front_150x100_")), qPrintable(name));
        QVERIFY(name.endsWith(QStringLiteral(".stl")));
    }
}

void TestMainWindowDocuments::projectPathRules_data()
{
    QTest::addColumn<QString>("project");
    QTest::addColumn<QString>("sidecar");
    QTest::addColumn<QString>("base");
    QTest::newRow("plain") << "/a/Cat.tnt" << "/a/Cat.tntt" << "Cat";
    // Just the last extension is replaced. The ".tnt" in the middle belongs to the name, so it
    // stays in the sidecar's path and in the base name "My.tnt.backup".
    QTest::newRow("backup copy") << "/a/My.tnt.backup.tnt" << "/a/My.tnt.backup.tntt" << "My.tnt.backup";
    QTest::newRow("folder named .tnt") << "/a/x.tnt/Cat.tnt" << "/a/x.tnt/Cat.tntt" << "Cat";
    // The sidecar is never the project file itself, nor another project's.
    QTest::newRow("no extension") << "/a/Cat" << "/a/Cat.tntt" << "Cat";
    // A JSON project keeps its extension inside the sidecar's name. Replacing it as for ".tnt"
    // would give "/a/Cat.tntt", the sidecar of "/a/Cat.tnt", and two projects in one folder would
    // share their snapshots. The base name still drops ".json".
    QTest::newRow("JSON project") << "/a/Cat.json" << "/a/Cat.json.tntt" << "Cat";
    QTest::newRow("upper-case extension") << "/a/Cat.TNT" << "/a/Cat.tntt" << "Cat";
    // ".tnt2" merely begins like a project extension. It counts as part of the name, so the
    // sidecar's ending is appended and nothing is cut from the base name.
    QTest::newRow(".tnt inside the extension") << "/a/ferry.tnt2" << "/a/ferry.tnt2.tntt" << "ferry.tnt2";
    QTest::newRow(".tntt inside the extension") << "/a/ferry.tntt2" << "/a/ferry.tntt2.tntt" << "ferry.tntt2";
}

void TestMainWindowDocuments::projectPathRules()
{
    QFETCH(QString, project);
    QFETCH(QString, sidecar);
    QFETCH(QString, base);
    QCOMPARE(SnapshotSidecarFile::pathForProject(project), sidecar);
    QCOMPARE(DocumentFiles::projectBaseName(project), base);
}

void TestMainWindowDocuments::imageUnchanged_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("unchanged");
    const QString folder = dir.path();
    QTest::newRow("same path") << folder + "/a.png" << folder + "/a.png" << true;
    // A bare stored name is taken as lying in the folder of the project, here the temporary folder
    // that holds P.tnt. The same name in "sub" is therefore another picture, as the next row says.
    // The case creates none of these files, so the answer rests on the paths.
    QTest::newRow("name in project folder") << "a.png" << folder + "/a.png" << true;
    QTest::newRow("name elsewhere") << "a.png" << folder + "/sub/a.png" << false;
    QTest::newRow("another picture") << folder + "/a.png" << folder + "/b.png" << false;
}

void TestMainWindowDocuments::imageUnchanged()
{
    QFETCH(QString, stored);
    QFETCH(QString, current);
    QFETCH(bool, unchanged);
    QCOMPARE(DocumentFiles::isProjectImageUnchanged(stored, current, dir.filePath(QStringLiteral("P.tnt"))), unchanged);
}

void TestMainWindowDocuments::embeddedTextCutOut_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("taken");
    QTest::addColumn<QByteArray>("left");
    // The text holds '+', '/' and '=', the characters of base64 that are not letters or digits.
    // After the cut the key stays with an empty string, which keeps the body valid JSON and its
    // other lines untouched.
    QTest::newRow("the save's layout") << QByteArray("{\n    \"image_binary\": \"QUJD+/==\",\n    \"a\": 1\n}\n")
                                       << QByteArray("QUJD+/==")
                                       << QByteArray("{\n    \"image_binary\": \"\",\n    \"a\": 1\n}\n");
    // The bytes in the file differ from the string they stand for: the six characters of the
    // escape mean one letter. Cutting them out raw would hand on the wrong text, so nothing is
    // taken and the JSON parser is left to read it.
    QTest::newRow("escaped text") << QByteArray("{\n    \"image_binary\": \"QU\\u0041\",\n    \"a\": 1\n}\n")
                                  << QByteArray() << QByteArray("{\n    \"image_binary\": \"QU\\u0041\",\n    \"a\": 1\n}\n");
    // The key is there but not at the start of the object, where the save puts it. Nothing is
    // taken and the body stays as it was, so the parser delivers the picture.
    QTest::newRow("another key first") << QByteArray("{\n    \"a\": 1,\n    \"image_binary\": \"QUJD\"\n}\n")
                                       << QByteArray() << QByteArray("{\n    \"a\": 1,\n    \"image_binary\": \"QUJD\"\n}\n");
    // Without a closing quote there is no telling where the text ends. The body has to stay whole,
    // so that parsing it afterwards reports the damage.
    QTest::newRow("unterminated") << QByteArray("{\n    \"image_binary\": \"QUJD") << QByteArray()
                                  << QByteArray("{\n    \"image_binary\": \"QUJD");
}

void TestMainWindowDocuments::embeddedTextCutOut()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, taken);
    QFETCH(QByteArray, left);
    // takeEmbeddedImage() changes `body` in place and returns what it removed, so this comparison
    // has to run before the one of `body` with `left`.
    QCOMPARE(DocumentFiles::takeEmbeddedImage(body), taken);
    QCOMPARE(body, left);
    // Whatever is left is still the same JSON, apart from the text taken.
    if (!taken.isEmpty())
        QVERIFY(QJsonDocument::fromJson(body).isObject());
}

void TestMainWindowDocuments::folderWritable()
{
    // The user's file has the very name that the entry filter below searches for, so a probe that
    // wrote to this fixed name would overwrite "keep me" or delete the file afterwards.
    const QString existing = path(QStringLiteral(".tintara_write_test"));
    QVERIFY(writeBytes(existing, "keep me"));
    QVERIFY(DocumentFiles::isFolderWritable(dir.path()));
    // The user's own file of that name is left alone, and no probe stays behind.
    QCOMPARE(readBytes(existing), QByteArray("keep me"));
    // Names with a leading dot are hidden on Unix, so QDir::Hidden is needed to see them. One
    // match is the user's file; a second would be a probe left behind.
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral(".tintara_write_test*")}, QDir::Files | QDir::Hidden).size(), 1);
    QVERIFY(writeBytes(path(QStringLiteral("plain")), "x"));
    // Three kinds of unusable folder: a path that is a regular file, a path below a regular file,
    // and a path that does not exist. Each has to give a plain false.
    QVERIFY(!DocumentFiles::isFolderWritable(path(QStringLiteral("plain"))));
    QVERIFY(!DocumentFiles::isFolderWritable(path(QStringLiteral("plain/below"))));
    QVERIFY(!DocumentFiles::isFolderWritable(path(QStringLiteral("missing"))));
    QFile::remove(existing);
}

void TestMainWindowDocuments::recentFilesKeepCommas()
{
    // An INI file of its own, so the program's real list of recent files takes no part in this
    // case.
    QSettings settings(path(QStringLiteral("recent.ini")), QSettings::IniFormat);
    QVERIFY(writeBytes(path(QStringLiteral("b,c.tnt")), "{}"));
    // The lone path with a comma is the delicate one, because the older form was a single text
    // joined by commas. It must come back as one entry and not as two halves. The second list has
    // its comma inside a folder name.
    const QStringList lists[] = {{path(QStringLiteral("b,c.tnt"))},
                                 {QStringLiteral("/a/one.tnt"), QStringLiteral("/x,y/two.tnt")}};
    for (const QStringList &list : lists) {
        DocumentFiles::writeRecentFiles(settings, list);
        settings.sync();
        QSettings again(path(QStringLiteral("recent.ini")), QSettings::IniFormat);
        QCOMPARE(DocumentFiles::readRecentFiles(again), list);
    }
    // An older comma-joined text still reads as its list.
    settings.setValue(QStringLiteral("RecentFiles"), QStringLiteral("/a.tnt,/b.tnt"));
    settings.sync();
    QSettings older(path(QStringLiteral("recent.ini")), QSettings::IniFormat);
    QCOMPARE(DocumentFiles::readRecentFiles(older), QStringList({"/a.tnt", "/b.tnt"}));
}

// ---- 3MF

void TestMainWindowDocuments::modelPackage()
{
    // A box with every face's corners given separately: the package shares them.
    const float c[8][3] = {{0, 0, 0}, {20, 0, 0}, {20, 10, 0}, {0, 10, 0},
                           {0, 0, 5}, {20, 0, 5}, {20, 10, 5}, {0, 10, 5}};
    // The corners of each triangle run counter-clockwise as seen from outside. The first, 0-2-1 on
    // the bottom, has its normal pointing down. Turning one round would break the match of its
    // edges with the neighbours, and turning them all would make the volume negative.
    const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                              {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    std::vector<float> vertices;
    std::vector<std::uint32_t> indices;
    for (const auto &f : faces)
        for (int k : f) {
            // The index is taken before the insert, when size / 4 is still the number of vertices
            // already stored. The twelve triangles end up with 36 separate vertices of four floats
            // each.
            indices.push_back(std::uint32_t(vertices.size() / 4));
            vertices.insert(vertices.end(), {c[k][0], c[k][1], c[k][2], 1.0f});
        }
    const QString file = path(QStringLiteral("box.3mf"));
    QString error;
    QVERIFY2(ModelPackage3mf::write(file, vertices, 4, indices, &error), qPrintable(error));
    const ModelPackage3mf::Contents back = ModelPackage3mf::read(file);
    QVERIFY2(back.ok, qPrintable(back.error));
    QCOMPARE(back.meshObjects, 1);
    QCOMPARE(back.buildItems, 1);
    // The 36 corners went in separately and come back as the box's eight, three floats to a
    // vertex. This sharing is what lets indexEdgeFaults() judge the mesh by its indices alone.
    QCOMPARE(back.vertices.size(), std::size_t(8 * 3));
    QCOMPARE(indexEdgeFaults(back.indices), 0);
    const Solid solid = measure(back.vertices, 3, back.indices);
    QVERIFY(solid.closed);
    // 20 x 10 x 5 = 1000, and positive because the faces point outward.
    QCOMPARE(solid.volume, 1000.0);
    QCOMPARE(solid.hi[0], 20.0f);
    QVERIFY(!QFileInfo::exists(file + QStringLiteral(".part")));
    // The line above checks one possible name of a temporary file. This one searches the folder
    // for others with the same ending, hidden ones included.
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden).size(), 0);
}

void TestMainWindowDocuments::modelPackageFailures()
{
    // One triangle with three floats per vertex, while modelPackage() passes four: the writer
    // takes the stride from its caller.
    const std::vector<float> vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const std::vector<std::uint32_t> indices = {0, 1, 2};
    QVERIFY(writeBytes(path(QStringLiteral("regular")), "x"));
    QString error;
    // The parent of the target is a regular file, so the file cannot be created whatever the
    // user's rights are. That makes it a dependable failure even where the tests run with full
    // permissions.
    QVERIFY(!ModelPackage3mf::write(path(QStringLiteral("regular/model.3mf")), vertices, 3, indices, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("regular/model.3mf"))));
    // Nothing to write, and an index out of range, are refused; an older file stays.
    const QString kept = path(QStringLiteral("kept.3mf"));
    QVERIFY(writeBytes(kept, "older"));
    // The older file holds plain text, so any opening for writing before the input is checked
    // would show in the last comparison. First the mesh is empty, then index 7 points beyond its
    // three vertices.
    QVERIFY(!ModelPackage3mf::write(kept, {}, 3, {}, &error));
    QVERIFY(!ModelPackage3mf::write(kept, vertices, 3, {0, 1, 7}, &error));
    QCOMPARE(readBytes(kept), QByteArray("older"));
}

void TestMainWindowDocuments::wholeModelAsStlAndPackage()
{
    QJsonObject project{{"layer_height", 0.2}, {"base_layer_height", 0.4}, {"min_detail", 0.5},
                        {"border_width", 2.0},  {"border_height", 1.0},     {"borderless", false}};
    WholeModelStl::Job stlJob = WholeModelStl::makeJob(smallRelief(), path(QStringLiteral("relief.stl")), project);
    // Both jobs come from the same levels and the same settings and differ in target and format.
    // The comparisons below therefore test the two writers against each other, not two different
    // reliefs.
    WholeModelStl::Job packageJob = WholeModelStl::makeJob(smallRelief(), path(QStringLiteral("relief.3mf")), project);
    packageJob.threeMf = true;
    QString error;
    QVERIFY2(WholeModelStl::write(stlJob, &error), qPrintable(error));
    QVERIFY2(WholeModelStl::write(packageJob, &error), qPrintable(error));
    const Solid stl = measureStl(stlJob.fileName);
    const ModelPackage3mf::Contents back = ModelPackage3mf::read(packageJob.fileName);
    QVERIFY2(back.ok, qPrintable(back.error));
    QCOMPARE(back.meshObjects, 1);
    QCOMPARE(indexEdgeFaults(back.indices), 0);
    const Solid package = measure(back.vertices, 3, back.indices);
    QVERIFY(stl.closed && package.closed);
    QVERIFY(stl.volume > 0.0);
    // The two files store their numbers differently, so the volumes are compared with a relative
    // tolerance of one part in ten thousand: for a volume of 5000 a difference of 0.5 passes.
    QVERIFY(qAbs(package.volume - stl.volume) <= 1e-4 * stl.volume);
    for (int k = 0; k < 3; ++k) {
        // QCOMPARE on floats allows a tiny relative difference. For a side that lies exactly at
        // zero this means equality, since there is no size for the tolerance to be relative to.
        QCOMPARE(package.lo[k], stl.lo[k]);
        QCOMPARE(package.hi[k], stl.hi[k]);
    }
    // Into a folder that cannot be written: false, nothing left behind.
    QVERIFY(writeBytes(path(QStringLiteral("blocker")), "x"));
    // The job that has just succeeded is used again with a target below a regular file, so the
    // folder is the sole reason for the failure.
    packageJob.fileName = path(QStringLiteral("blocker/relief.3mf"));
    QVERIFY(!WholeModelStl::write(packageJob, &error));
    QVERIFY(!QFileInfo::exists(packageJob.fileName));
}

// A desktop photograph's luminance as levels: the package of a real
// picture's relief is one closed, outward solid equal to its STL.
void TestMainWindowDocuments::photographAsPackage()
{
    QImage photo(QStringLiteral("/usr/share/backgrounds/gnome/adwaita-l.webp"));
    // The picture is also null when Qt has no reader for WebP installed. In both situations the
    // case is skipped, not failed, because it depends on what the machine provides.
    if (photo.isNull())
        QSKIP("no desktop photograph installed");
    // A fixed size keeps the relief the same number of points whatever resolution the installed
    // picture has. The aspect ratio is ignored so that the result is exactly 240 x 135.
    photo = photo.scaled(240, 135, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
    std::vector<std::vector<int>> rows(std::size_t(photo.height()), std::vector<int>(std::size_t(photo.width())));
    // Grey values from 0 to 255 become levels from 1 to 22: black gives 1 + 0, white gives 1 + 255
    // / 12 = 1 + 21. The added 1 keeps a level under the darkest points.
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            rows[std::size_t(y)][std::size_t(x)] = 1 + qGray(photo.pixel(x, y)) / 12;
    auto map = std::make_shared<HeightMap>(rows, 0.4f);
    const QJsonObject project{{"layer_height", 0.12}, {"base_layer_height", 0.24}, {"min_detail", 0.4},
                              {"border_width", 3.0},  {"border_height", 2.0},       {"borderless", false}};
    WholeModelStl::Job stlJob = WholeModelStl::makeJob(map, path(QStringLiteral("photo.stl")), project);
    WholeModelStl::Job packageJob = WholeModelStl::makeJob(map, path(QStringLiteral("photo.3mf")), project);
    packageJob.threeMf = true;
    QString error;
    QVERIFY2(WholeModelStl::write(stlJob, &error), qPrintable(error));
    QVERIFY2(WholeModelStl::write(packageJob, &error), qPrintable(error));
    const ModelPackage3mf::Contents back = ModelPackage3mf::read(packageJob.fileName);
    QVERIFY2(back.ok, qPrintable(back.error));
    QCOMPARE(back.meshObjects, 1);
    QCOMPARE(back.buildItems, 1);
    QCOMPARE(indexEdgeFaults(back.indices), 0);
    const Solid stl = measureStl(stlJob.fileName);
    const Solid package = measure(back.vertices, 3, back.indices);
    QVERIFY(stl.closed);
    QVERIFY(package.closed);
    QVERIFY(package.volume > 0.0);
    QVERIFY(qAbs(package.volume - stl.volume) <= 1e-4 * stl.volume);
    // A new package gets the permissions of any new file, not a private temporary's.
    QVERIFY(QFileInfo(packageJob.fileName).permissions() & QFileDevice::ReadOther);
}

// ---- Saving

void TestMainWindowDocuments::saveWritesProjectAndCompanions()
{
    window->stlMode = true; // no STL is written in this test
    window->stlPath = QStringLiteral("model.stl");
    // With no picture file the save leaves out the "image" key, which is checked below. A path
    // left by an earlier case would otherwise end up in this project.
    window->imageFilePath.clear();
    const QString project = path(QStringLiteral("Save/Boat/Boat.tnt"));
    QDir().mkpath(path(QStringLiteral("Save/Boat")));
    // Records the title and text of each message box and answers it while it is in scope. It has
    // to exist before the save, since a box with nobody to answer would hold up the test.
    BoxAnswerer boxes;
    QVERIFY(window->SaveProject(project));
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(",")));
    const QJsonObject json = readJson(project);
    QCOMPARE(json.value("stl").toString(), QStringLiteral("model.stl"));
    QVERIFY(!json.contains("image"));
    QVERIFY(!json.contains("match_slider_values"));
    QCOMPARE(window->projectPath, project);
    // "(ColorMatch)" appears because stlMode is on. After a project with a picture is opened, as
    // in saveOpenRoundTrip(), the title is "Tintara - " and the path.
    QCOMPARE(window->windowTitle(), QStringLiteral("Tintara (ColorMatch) - ") + project);
    QVERIFY(!window->projectState->isModified());
    QVERIFY(window->ui->actionReloadProject->isEnabled());
    // The folder named like the project is not the projects folder: its parent is.
    QCOMPARE(QDir::cleanPath(AppIdentity::programSettings().value("ProjectPath").toString()),
             QDir::cleanPath(path(QStringLiteral("Save"))));
    // One summary, written beside the project, the same as the Describe button's.
    QCOMPARE(QString::fromUtf8(readBytes(path(QStringLiteral("Save/Boat/Boat_describe.txt")))),
             window->ProjectSummaryText(QJsonObject()));
    // A snapshot named after the save in both trees, under one id; the sidecar holds it.
    const QUuid id = window->userTreeManager->activeNodeId();
    QCOMPARE(window->userTreeManager->nodeInfo(id).label, QStringLiteral("Save: Boat"));
    // The same id in both trees means one snapshot known to both, not two similar ones. Looking
    // the id up in the autosave tree would fail if each tree had made its own.
    QVERIFY(window->autosaveTreeManager->nodeIds().contains(id));
    QVERIFY(QFileInfo::exists(path(QStringLiteral("Save/Boat/Boat.tntt"))));
    QSettings settings = AppIdentity::programSettings();
    QCOMPARE(DocumentFiles::readRecentFiles(settings).value(0), project);
    window->stlMode = false;
}

void TestMainWindowDocuments::saveIntoUnwritableFolder()
{
    // A regular file where a folder is expected makes the write fail independently of permissions.
    QVERIFY(writeBytes(path(QStringLiteral("afile")), "x"));
    const QString before = window->projectPath;
    BoxAnswerer boxes;
    QVERIFY(!window->SaveProject(path(QStringLiteral("afile/Boat.tnt"))));
    QCOMPARE(boxes.titles, QStringList{QStringLiteral("Project Save Failed")});
    QVERIFY(boxes.texts.value(0).startsWith(QStringLiteral("Unable to write project file:\n")));
    // The window goes on pointing at the project it had. If the failed path were kept, the window
    // would claim a project that does not exist on disk.
    QCOMPARE(window->projectPath, before);
}

void TestMainWindowDocuments::imageSection_data()
{
    QTest::addColumn<bool>("embed");
    QTest::addColumn<QString>("kind"); // "raster", "svg" or "none" (no picture file)
    QTest::addColumn<bool>("stl");     // an STL document: no relief STL is written
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    const QStringList embedded = {"image_binary", "image_id", "thumbnail", "thumbnail_key"};
    const QStringList svgKeys = {"svg_binary", "is_svg"};
    // Five kinds of picture in two document modes give ten rows. The lists of keys are the same in
    // both modes; what differs is the STL, which imageSection() checks in two branches.
    for (bool stl : {false, true}) {
        const char *mode = stl ? " (STL document)" : "";
        QTest::newRow(qPrintable(QStringLiteral("raster inside%1").arg(mode)))
            << true << "raster" << stl << (QStringList{"stl", "image"} + embedded) << svgKeys;
        // A drawing stored in the project comes with a raster of itself, so the raster's keys are
        // expected beside "svg_binary" and "is_svg".
        QTest::newRow(qPrintable(QStringLiteral("svg inside%1").arg(mode)))
            << true << "svg" << stl << (QStringList{"stl", "image"} + embedded + svgKeys) << QStringList();
        // mid(0, 2) picks "image_binary" and "image_id". With "thumbnail" added, the row says
        // nothing about "thumbnail_key", which the drawing's row below does list as absent.
        QTest::newRow(qPrintable(QStringLiteral("raster beside%1").arg(mode)))
            << false << "raster" << stl << QStringList{"stl", "image"}
            << (embedded.mid(0, 2) + svgKeys + QStringList{"thumbnail"});
        QTest::newRow(qPrintable(QStringLiteral("svg beside%1").arg(mode)))
            << false << "svg" << stl << QStringList{"stl", "image"} << (embedded + svgKeys);
        QTest::newRow(qPrintable(QStringLiteral("no picture file%1").arg(mode)))
            << false << "none" << stl << QStringList{"stl"} << (QStringList{"image"} + embedded + svgKeys);
    }
}

void TestMainWindowDocuments::imageSection()
{
    QFETCH(bool, embed);
    QFETCH(QString, kind);
    QFETCH(bool, stl);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    window->stlMode = stl;
    window->stlPath = QStringLiteral("kept.stl");
    window->saveImageInProjectAction->setChecked(embed);
    if (kind == QLatin1String("svg")) {
        window->currentImage = SVGImage(QByteArrayLiteral("<svg xmlns='http://www.w3.org/2000/svg' width='40' "
                                                          "height='20'><rect width='40' height='20' fill='red'/></svg>"),
                                        QSize(80, 40));
        window->imageFilePath = path(QStringLiteral("drawing.svg"));
    } else {
        window->currentImage = SVGImage(picture());
        // The path is just a name here, since the case writes no such file. What gets embedded has
        // to come from currentImage. In the "none" rows there is a picture in memory but no path,
        // and the "image" key has to stay out.
        window->imageFilePath = kind == QLatin1String("none") ? QString() : path(QStringLiteral("photo.png"));
    }
    const QString project = path(QStringLiteral("Section.tnt"));
    BoxAnswerer boxes;
    QVERIFY(window->SaveProject(project));
    const QJsonObject json = readJson(project);
    for (const QString &key : present)
        QVERIFY2(json.contains(key), qPrintable(key));
    for (const QString &key : absent)
        QVERIFY2(!json.contains(key), qPrintable(key));
    // Compared as a JSON value, so the type counts too: the number 1 or the text "true" would not
    // pass.
    if (json.contains("is_svg"))
        QCOMPARE(json.value("is_svg"), QJsonValue(true));
    // The picture's path lies in the same folder as the project, and what is stored is its file
    // name without the folder. Project and picture can then be moved together.
    if (json.contains("image"))
        QCOMPARE(json.value("image").toString(), QFileInfo(window->imageFilePath).fileName());
    if (stl) {
        // The STL document's own model file stays named; nothing is written or reported.
        QCOMPARE(json.value("stl").toString(), QStringLiteral("kept.stl"));
        QVERIFY(boxes.titles.isEmpty());
    } else {
        // Without a model the relief's STL cannot be written: said once, the
        // project saved anyway, still naming the STL it had.
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Project Saved With Problems")});
        QVERIFY(boxes.texts.value(0).contains(QStringLiteral("STL")));
        QCOMPARE(json.value("stl").toString(), QStringLiteral("kept.stl"));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("Section.stl"))));
    }
    // The saved body reads back as the very same JSON the file parser sees.
    QVERIFY(!json.isEmpty());
    // init() resets stlMode, but the picture and its path would reach the next case, so they are
    // cleared here.
    window->stlMode = false;
    window->currentImage = SVGImage();
    window->imageFilePath.clear();
}

void TestMainWindowDocuments::companionFailuresInOneWarning()
{
    window->stlMode = true;
    QDir().mkpath(path(QStringLiteral("Comp/elsewhere")));
    // The picture starts in a folder other than the project's. A picture already beside the
    // project would give the copy nothing to do.
    const QString source = path(QStringLiteral("Comp/elsewhere/source.png"));
    QVERIFY(picture().save(source));
    window->currentImage = SVGImage(picture());
    window->imageFilePath = source;
    window->ui->actionMove_Images_To_Project_Directory->setChecked(true);
    // The copy target and the describe text are folders: neither can be written.
    QDir().mkpath(path(QStringLiteral("Comp/Boat.png")));
    QDir().mkpath(path(QStringLiteral("Comp/Boat_describe.txt")));
    BoxAnswerer boxes;
    QVERIFY(window->SaveProject(path(QStringLiteral("Comp/Boat.tnt"))));
    // The save still returns true, because the project file itself was written. The list
    // comparison also proves that both troubles share a single box and do not raise one each.
    QCOMPARE(boxes.titles, QStringList{QStringLiteral("Project Saved With Problems")});
    QVERIFY(boxes.texts.value(0).contains(QStringLiteral("Boat.png")));
    QVERIFY(boxes.texts.value(0).contains(QStringLiteral("Boat_describe.txt")));
    // The project still names the picture where it really is.
    QCOMPARE(window->imageFilePath, source);
    QCOMPARE(window->projectState->imagePath(), source);
    QVERIFY(QFileInfo::exists(path(QStringLiteral("Comp/Boat.tnt"))));

    // Once the target can be written the picture moves beside the project.
    QDir(path(QStringLiteral("Comp/Boat.png"))).removeRecursively();
    // The describe text's target is still a folder, so this save can raise its warning again. The
    // answerer takes care of that box, and the checks look at the picture alone.
    BoxAnswerer again;
    QVERIFY(window->SaveProject(path(QStringLiteral("Comp/Boat.tnt"))));
    QCOMPARE(window->imageFilePath, QDir::cleanPath(path(QStringLiteral("Comp/Boat.png"))));
    // The bytes at both places agree, so the picture was copied as a file and not encoded anew,
    // and the source is still where it was.
    QCOMPARE(readBytes(window->imageFilePath), readBytes(source));
    window->ui->actionMove_Images_To_Project_Directory->setChecked(false);
    window->stlMode = false;
    window->currentImage = SVGImage();
    window->imageFilePath.clear();
}

void TestMainWindowDocuments::saveFailingHalfWayKeepsOldFile()
{
#ifdef TINTARA_HAS_FILE_SIZE_LIMIT
    window->stlMode = true;
    window->imageFilePath = path(QStringLiteral("half.png"));
    window->currentImage = SVGImage(picture());
    window->saveImageInProjectAction->setChecked(true); // a body far larger than the limit
    const QString project = path(QStringLiteral("Half.tnt"));
    // Old content much smaller than the limit, and easy to tell from a new project. Finding it
    // unchanged shows that the failed save neither truncated nor replaced the file.
    const QByteArray old = QByteArrayLiteral("{\"old\": true}\n");
    QVERIFY(writeBytes(project, old));
    BoxAnswerer boxes;
    // Declared outside the block so that the result can be checked after the limit is gone. A
    // failing check inside would have to write its report while files are still limited.
    bool saved = true;
    {
        // The limit covers the save and ends with the block. isActive() is checked first, since a
        // limit that did not take hold would let the save succeed for the wrong reason.
        FileSizeLimit limit(512);
        QVERIFY(limit.isActive());
        saved = window->SaveProject(project);
    }
    QVERIFY(!saved);
    QCOMPARE(readBytes(project), old);
    QVERIFY(boxes.titles.contains(QStringLiteral("Project Save Failed")));
    QVERIFY(boxes.texts.last().endsWith(QStringLiteral("Please verify folder permissions and try again.")));
    window->stlMode = false;
    window->imageFilePath.clear();
    window->currentImage = SVGImage();
#else
    QSKIP("no file size limit on this platform");
#endif
}

void TestMainWindowDocuments::recentFilesList()
{
    QSettings settings = AppIdentity::programSettings();
    settings.remove(QStringLiteral("RecentFiles"));
    // Twelve entries against a list that holds ten leave 11 down to 2. Opening 5 again moves it to
    // the front without a second copy. The autosave file and the picture are not taken up, and the
    // path with a comma pushes out 2, so the list begins with the comma path, 5, 11. None of these
    // files exists on disk.
    for (int i = 0; i < 12; ++i)
        window->UpdateRecentFiles(QStringLiteral("/p/%1.tnt").arg(i));
    window->UpdateRecentFiles(QStringLiteral("/p/5.tnt"));
    window->UpdateRecentFiles(QStringLiteral("/p/.autosave.v1.tnt"));
    window->UpdateRecentFiles(QStringLiteral("/p/picture.png"));
    window->UpdateRecentFiles(QStringLiteral("/p/with,comma.tnt"));
    QSettings again = AppIdentity::programSettings();
    const QStringList list = DocumentFiles::readRecentFiles(again);
    QCOMPARE(list.size(), 10);
    QCOMPARE(list.value(0), QStringLiteral("/p/with,comma.tnt"));
    QCOMPARE(list.value(1), QStringLiteral("/p/5.tnt"));
    QCOMPARE(list.count(QStringLiteral("/p/5.tnt")), 1);
    QVERIFY(!list.join('|').contains(QStringLiteral(".autosave")));
    // The menu is rebuilt along with the stored list: the same ten entries with the newest on top,
    // each showing its full path.
    QCOMPARE(window->recentFilesMenu->actions().size(), 10);
    QCOMPARE(window->recentFilesMenu->actions().first()->text(), QStringLiteral("/p/with,comma.tnt"));
}

void TestMainWindowDocuments::saveOpenRoundTrip()
{
    // A picture embedded in the project, settings away from their defaults.
    window->stlMode = true; // the relief's STL needs a preview model: not written here
    window->currentImage = SVGImage(picture());
    window->imageFilePath = path(QStringLiteral("Trip/source.png"));
    window->saveImageInProjectAction->setChecked(true);
    // A reference into the window's own state. It is used again after the project is opened, which
    // shows that opening fills this same object and does not put another in its place.
    ProjectState &p = *window->projectState;
    // Each value is read back below from the state or from its control. Two tests in one: the file
    // has to keep the value, and the window has to show it.
    p.width_in_mm = 123.0f;
    p.height_in_mm = 61.5f;
    p.border_width = 2.5f;
    p.border_height = 1.5f;
    p.light_intensity = 30;
    p.smoothing = 7;
    p.red_shift = 3;
    p.ignore_green = true;
    p.strict_tolerance = true;
    p.median = 2;
    QDir().mkpath(path(QStringLiteral("Trip")));
    const QString project = path(QStringLiteral("Trip/Trip.tnt"));
    {
        BoxAnswerer boxes;
        QVERIFY(window->SaveProject(project));
    }
    const QJsonObject saved = readJson(project);
    for (const char *key : {"image_binary", "image_id", "thumbnail", "thumbnail_key"})
        QVERIFY2(saved.contains(QLatin1String(key)), key);
    QVERIFY(!saved.contains("svg_binary"));
    QCOMPARE(saved.value("image").toString(), QStringLiteral("source.png"));

    // Change everything, then open the saved file again.
    p.width_in_mm = 50.0f;
    p.smoothing = 1;
    // The control is moved away as well, so the 7 found after the open cannot be left over from
    // before the save.
    window->ui->smoothingSlider->setValue(1);
    window->currentImage = SVGImage();
    window->stlMode = false;
    BoxAnswerer boxes;
    QVERIFY(window->OpenProjectFile(project, QString()));
    QCOMPARE(p.width_in_mm, 123.0f);
    QCOMPARE(p.smoothing, 7);
    QCOMPARE(window->ui->widthInMM->value(), 123.0);
    QCOMPARE(window->ui->heightInMM->value(), 61.5);
    QCOMPARE(window->ui->borderWidth->value(), 2.5);
    QCOMPARE(window->ui->borderDepth->value(), 1.5);
    QCOMPARE(window->ui->LightIntensity->value(), 30);
    QCOMPARE(window->ui->smoothingSlider->value(), 7);
    QCOMPARE(window->ui->smoothingFactor->text(), QStringLiteral("7"));
    // The shift of red was stored as 3, while green's was not touched and has to read 0. Values
    // landing in the wrong channel would show up here.
    QCOMPARE(window->ui->redShiftSpinBox->value(), 3);
    QCOMPARE(window->ui->greenShiftSpinBox->value(), 0);
    // The buttons work the other way round from the stored flags: ignore_green is true, so the
    // green button is off, while red is not ignored and its button is on.
    QVERIFY(!window->ui->greenChannelButton->isChecked());
    QVERIFY(window->ui->redChannelButton->isChecked());
    QVERIFY(window->ui->strictToleranceButton->isChecked());
    QCOMPARE(window->ui->medianFilterSelection->currentIndex(), 2);
    // The embedded picture is back, and it is the saved one.
    QCOMPARE(static_cast<const QImage &>(window->currentImage).size(), picture().size());
    // The pixel has to match exactly, (40, 40, 128), so the picture may not lose anything on its
    // way through the project. Converting to RGB32 first gives both sides the same layout,
    // whatever format the decoder chose.
    QCOMPARE(static_cast<const QImage &>(window->currentImage).convertToFormat(QImage::Format_RGB32).pixel(10, 5),
             picture().pixel(10, 5));
    QCOMPARE(window->projectPath, project);
    QCOMPARE(window->windowTitle(), QStringLiteral("Tintara - ") + project);
    QVERIFY(window->exportProjectImageAction->isEnabled());
    // Nothing of the load is an undo step; the project reads as unmodified.
    QVERIFY(UndoClasses::UndoCoordinator::instance()->undoStackCopy().empty());
    QVERIFY(!window->projectState->isModified());
    // The sidecar's tree came back with its save snapshot, named.
    QVERIFY(window->userTreeManager->hasTree());
    // One node, the snapshot made by the save. A second would mean that opening had added a
    // snapshot of its own on top of the sidecar's.
    QCOMPARE(window->userTreeManager->nodeIds().size(), 1);
    QCOMPARE(window->userTreeManager->nodeInfo(window->userTreeManager->activeNodeId()).label,
             QStringLiteral("Save: Trip"));
    window->saveImageInProjectAction->setChecked(false);
}

void TestMainWindowDocuments::svgRoundTrip_data()
{
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::addColumn<QSize>("logical");
    // The longer side becomes 4096 and the other follows in proportion: 300 x 150 is scaled by
    // 4096 / 300 to 4096 x 2048. The tall row does the same for the height, and the 0.5 x 0.5 row
    // shows that a size below one pixel is not rounded to zero on the way.
    QTest::newRow("wide") << "300" << "150" << QSize(4096, 2048);
    QTest::newRow("tall") << "300" << "600" << QSize(2048, 4096);
    QTest::newRow("tiny square") << "0.5" << "0.5" << QSize(4096, 4096);
}

// A drawing saved inside its project comes back as the drawing (not the
// raster saved beside it), rendered at the project's size, with the project's
// mode cache holding what the power slider shows.
void TestMainWindowDocuments::svgRoundTrip()
{
    QFETCH(QString, width);
    QFETCH(QString, height);
    QFETCH(QSize, logical);
    const QByteArray svg = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' width='%1' height='%2'>"
                                          "<rect width='%1' height='%2' fill='#3060c0'/></svg>")
                               .arg(width, height)
                               .toLatin1();
    window->stlMode = true;
    window->currentImage = SVGImage(svg, QSize(64, 64));
    window->imageFilePath = path(QStringLiteral("drawing.svg"));
    window->saveImageInProjectAction->setChecked(true);
    const QString project = path(QStringLiteral("Drawing.tnt"));
    {
        BoxAnswerer boxes;
        QVERIFY(window->SaveProject(project));
    }
    QVERIFY(readJson(project).contains("image_binary"));
    // The window's picture is emptied before the open, so the drawing found afterwards must have
    // come out of the project file.
    window->currentImage = SVGImage();
    window->stlMode = false;
    BoxAnswerer boxes;
    QVERIFY(window->OpenProjectFile(project, QString()));
    QVERIFY(window->currentImage.hasSVG());
    QCOMPARE(window->currentImage.rawSVG(), svg);
    // The drawing keeps its own natural size, the one its 4096-pixel logical
    // size comes from ...
    QCOMPARE(MainWindow::svgLogicalSize(window->currentImage.svgSize()), logical);
    // ... and the picture set-up then renders it at the project's print size
    // and detail.
    QVERIFY(window->currentImage.isRendered());
    const float detail = window->projectState->min_detail;
    // Steps along a side are rounded to the nearest whole number, and one more point closes the
    // row. A width of 123 mm at a detail of 0.5 gives floor(246 + 0.5) = 246 steps and 247 points.
    const QSize rendered(int(std::floor(window->projectState->width_in_mm / detail + 0.5f)) + 1,
                         int(std::floor(window->projectState->height_in_mm / detail + 0.5f)) + 1);
    QCOMPARE(window->currentImage.logicalSize(), rendered);
    QCOMPARE(static_cast<const QImage &>(window->currentImage).size(), rendered);
    // The rectangle fills the drawing, so the middle pixel must have its exact fill colour. An
    // empty or half-finished rendering would have the right size and still fail here.
    QCOMPARE(static_cast<const QImage &>(window->currentImage).pixelColor(rendered.width() / 2, rendered.height() / 2),
             QColor(0x30, 0x60, 0xc0));
    // The raster text stays with the project for its next save.
    QVERIFY(!window->projectState->embeddedImage.isEmpty());
    QCOMPARE(window->imageFilePath, QStringLiteral("drawing.svg"));
    const auto side = window->modeSliderCache.find(window->modeKeyNotFrontLit);
    // find() is used instead of operator[], which would create a missing entry and let the test
    // pass on a default. The cache is keyed first by the lighting key and then by the mode key.
    QVERIFY(side != window->modeSliderCache.end());
    const auto entry = side->second.find(window->modeKey);
    QVERIFY(entry != side->second.end());
    QCOMPARE(entry->second.powerValue, double(window->ui->BCPowerSlider->value()));
    window->saveImageInProjectAction->setChecked(false);
}

void TestMainWindowDocuments::openInvalidProjectKeepsDocument()
{
    // Set directly, with a name that none of the files below has, so a failed open that touched
    // the path is noticed. The title is remembered as it stands, since setting the path this way
    // does not go through a save or an open.
    window->projectPath = QStringLiteral("/kept/Kept.tnt");
    const QString title = window->windowTitle();
    const QString invalid = path(QStringLiteral("Invalid.tnt"));
    QVERIFY(writeBytes(invalid, "{ not json"));
    const QString notObject = path(QStringLiteral("Array.json"));
    QVERIFY(writeBytes(notObject, "[1, 2]"));
    // Three ways to fail: text that is not JSON, valid JSON that is not an object, and a file that
    // is not there. The answerer is made anew for each, so exactly one box per file is required.
    for (const QString &file : {invalid, notObject, path(QStringLiteral("Missing.tnt"))}) {
        BoxAnswerer boxes;
        QVERIFY(!window->OpenProjectFile(file, QString()));
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Unable to Open Project")});
        QVERIFY(boxes.texts.value(0).contains(QDir::toNativeSeparators(file)));
        QCOMPARE(window->projectPath, QStringLiteral("/kept/Kept.tnt"));
        QCOMPARE(window->windowTitle(), title);
    }
}

void TestMainWindowDocuments::openWithoutSidecarStartsOneNodeTree()
{
    // A project carrying its picture, with no sidecar beside it.
    QJsonObject body = window->projectState->toJson();
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture().save(&buffer, "PNG");
    }
    body.insert("image_binary", QString::fromLatin1(png.toBase64()));
    body.insert("image", QStringLiteral("cat.png"));
    QDir().mkpath(path(QStringLiteral("Lone")));
    // The folder belongs to this case alone, so no sidecar from another save can lie beside the
    // project.
    const QString project = path(QStringLiteral("Lone/Cat.tnt"));
    QVERIFY(writeBytes(project, QJsonDocument(body).toJson()));
    BoxAnswerer boxes;
    QVERIFY(window->OpenProjectFile(project, QString()));
    // With no sidecar to read, opening has to start a tree from the project itself. Its single
    // node holds the opened settings, which the picture's name in the next check shows.
    QCOMPARE(window->userTreeManager->nodeIds().size(), 1);
    QCOMPARE(window->userTreeManager->activeState().object().value("image").toString(), QStringLiteral("cat.png"));
}

// The project's settings with a picture inside, as a save writes them;
// `extra` replaces or adds keys.
static QByteArray projectWithPicture(const QJsonObject &body, const QImage &picture, const QJsonObject &extra)
{
    QJsonObject project = body;
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
    }
    project.insert("image_binary", QString::fromLatin1(png.toBase64()));
    // Inserted last, so a key in `extra` wins over the same key in `body`, and even over the
    // picture just added.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        project.insert(it.key(), it.value());
    return QJsonDocument(project).toJson();
}

// Project files as earlier versions wrote them, opened from the File menu's road.
void TestMainWindowDocuments::projectsOfEarlierVersions()
{
    // The fixtures are found relative to the folder named by the environment variable. Without the
    // variable the paths lead nowhere and the first open fails.
    const QString fixtures = qEnvironmentVariable("TINTARA_TEST_DATA") + QStringLiteral("/../project/file/fixtures/");
    ProjectState &p = *window->projectState;

    // 0.5.2: compensation index mapped, its name not read; the picture is a
    // file beside the project, found by its name.
    BoxAnswerer boxes;
    QVERIFY(window->OpenProjectFile(fixtures + QStringLiteral("v052_named_image.tnt"), QString()));
    // The fixture path contains ".." while the window may hold it in another spelling. Canonical
    // paths make the two comparable.
    QCOMPARE(QFileInfo(window->imageFilePath).canonicalFilePath(), QFileInfo(fixtures + "photo.png").canonicalFilePath());
    QCOMPARE(static_cast<const QImage &>(window->currentImage).size(), QSize(4, 3));
    QCOMPARE(static_cast<const QImage &>(window->currentImage).pixelColor(3, 2), QColor(180, 200, 150));
    QCOMPARE(p.luminance_factor, 8);
    QVERIFY(p.brightness_compensation_name != QStringLiteral("Ignored"));
    QCOMPARE(p.layer_height, 0.08f);
    QCOMPARE(p.transparent_mask_layers, (std::map<int, bool>{{3, true}, {5, true}}));

    // 0.7.0: colour-match method 3 becomes 4, single-point SpotFixes with the
    // boolean "flatten"; the picture inside wins over the missing named file.
    QVERIFY(window->OpenProjectFile(fixtures + QStringLiteral("v070_embedded.tnt"), QString()));
    QCOMPARE(static_cast<const QImage &>(window->currentImage).size(), QSize(3, 2));
    QCOMPARE(static_cast<const QImage &>(window->currentImage).pixelColor(1, 1), QColor(200, 100, 50));
    QCOMPARE(p.color_match_method, 4);
    QCOMPARE(p.spotFixes.size(), size_t(1)); // the fix without a point is dropped
    QCOMPARE(p.spotFixes[0].flattenMode, int(SpotFix::FlattenMostCommon));
    QVERIFY(p.transparent_mask_layers.empty()); // nothing left of the previous project
    QVERIFY(!p.isModified());

    // 0.8.0: the drawing inside is preferred to its rendering beside it.
    QVERIFY(window->OpenProjectFile(fixtures + QStringLiteral("v080_svg.tnt"), QString()));
    QVERIFY(window->currentImage.hasSVG());
    QVERIFY(!p.legacy_lab);
    QCOMPARE(p.gs_threshold, 0.08f);

    // A damaged picture inside gives way to the named file beside the project.
    QVERIFY(window->OpenProjectFile(fixtures + QStringLiteral("broken_embedded.tnt"), QString()));
    QCOMPARE(static_cast<const QImage &>(window->currentImage).size(), QSize(4, 3));
    // One answerer has watched the four opens so far, so this says that none of them raised a box,
    // including the one whose embedded picture was damaged.
    QVERIFY(boxes.titles.isEmpty());

    // A model made from an STL file that is gone: said so, the settings open.
    QVERIFY(window->OpenProjectFile(fixtures + QStringLiteral("stl_model.tnt"), QString()));
    QCOMPARE(boxes.titles, QStringList{QStringLiteral("Unable to Open STL")});
    QVERIFY(boxes.texts.value(0).contains(QStringLiteral("model.stl")));
    // front() on an empty vector is undefined, so an empty one is turned into -1, which cannot
    // equal the expected 5.
    QCOMPARE(p.colorSliderValues.empty() ? -1 : p.colorSliderValues.front(), 5);
}

void TestMainWindowDocuments::projectsWhosePictureCannotBeShown_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("limit"); // the picture size limit, MB
    const QByteArray bomb = [] {
        // A PNG of a few hundred bytes whose header claims 100000 x 100000 pixels (37 GB).
        QImage one(1, 1, QImage::Format_RGB32);
        one.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        one.save(&buffer, "PNG");
        QByteArray size;
        // PNG stores its numbers with the highest byte first, hence the shifts from 24 down to 0:
        // 100000 is 0x000186A0 and becomes 00 01 86 A0.
        for (const quint32 value : {100000u, 100000u})
            for (int shift = 24; shift >= 0; shift -= 8)
                size.append(char(value >> shift));
        // The width begins at byte 16, after the 8-byte signature, the 4-byte chunk length and the
        // 4-byte chunk type. Width and height take 4 bytes each, so 8 are replaced and the data's
        // length stays the same.
        png.replace(16, 8, size); // the header's width and height; its checksum no longer fits
        return png;
    }();
    const auto embedded = [](const QByteArray &bytes) {
        return QJsonDocument(QJsonObject{{"version", "0.9.0"}, {"image_binary", QString::fromLatin1(bytes.toBase64())}})
            .toJson();
    };
    QTest::newRow("no picture") << QByteArray(R"({"version": "0.9.0"})") << 500;
    QTest::newRow("inside, not a picture") << QByteArray(R"({"image_binary": "aGVsbG8="})") << 500;
    QTest::newRow("inside, a damaged drawing") << QByteArray(R"({"svg_binary": "bm90IHhtbCBhdCBhbGw="})") << 500;
    QTest::newRow("inside, a picture claiming 37 GB") << embedded(bomb) << 500;
    // Unpacked, 600 x 600 pixels of 4 bytes are 1,440,000 bytes, above the limit of 1 MB given for
    // this row. A single colour packs to far less than that as a PNG, so the row fails to open
    // only if the unpacked size is what gets measured.
    QTest::newRow("inside, a picture over the limit") << embedded([] {
        QImage large(600, 600, QImage::Format_RGB32);
        large.fill(Qt::blue);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        large.save(&buffer, "PNG");
        return png;
    }()) << 1;
}

// Whatever the picture's trouble, the open fails with one word to the user,
// and nothing of the size a header claims is taken.
void TestMainWindowDocuments::projectsWhosePictureCannotBeShown()
{
    QFETCH(QByteArray, content);
    QFETCH(int, limit);
    // The row's name goes into the file name, with blanks made into dashes. Each row thus opens a
    // file of its own, with no sidecar of another row beside it.
    const QString project = path(QStringLiteral("NoPicture-%1.tnt").arg(QTest::currentDataTag()).replace(' ', '-'));
    QVERIFY(writeBytes(project, content));
    const int before = window->userSettings->maxImageSizeMB;
    window->userSettings->maxImageSizeMB = limit;
    // The limit belongs to settings shared with the other cases. The guard puts it back on each
    // way out, including the early return of a failed check.
    const auto restore = qScopeGuard([&] { window->userSettings->maxImageSizeMB = before; });
    // The project and the snapshot tree are both marked as saved. Otherwise the window could ask
    // about unsaved changes, and that box would mix with the ones under test.
    window->projectState->markSaved();
    window->userTreeManager->markWritten();
    BoxAnswerer boxes;
    QVERIFY(!window->OpenProjectFile(project, QString()));
    // Two titles are accepted because the trouble can be found at two points: in the project's
    // content, or when its picture is loaded.
    QVERIFY2(boxes.titles.contains(QStringLiteral("Unable to Open Project"))
                 || boxes.titles.contains(QStringLiteral("Image Loading Failed")),
             qPrintable(boxes.titles.join(", ")));
    QVERIFY(static_cast<const QImage &>(window->currentImage).isNull());
}

void TestMainWindowDocuments::embeddedTextReadAsTheParserReadsIt_data()
{
    // The picture's text is taken from the raw file, not through the JSON
    // parser; whatever the text, the result must be the parser's.
    QTest::addColumn<QByteArray>("text");
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    QRandomGenerator random(81);
    QByteArray bytes(30000, '\0');
    for (char &c : bytes)
        c = char(random.bounded(256));
    // 30000 bytes make 40000 characters of base64, and the 9000 of the second text make 12000.
    // Both counts divide by 3, so neither text ends in padding.
    const QByteArray b64 = bytes.toBase64();
    const QByteArray other = bytes.left(9000).toBase64();
    const QByteArray open = "{\n    \"image_binary\": \"";
    QTest::newRow("picture, thumbnail and drawing")
        << QByteArray(open + b64 + "\",\n \"svg_binary\": \"" + other + "\", \"thumbnail\":\"" + other
                      + "\", \"version\": \"0.9.0\"}");
    // The escaped quote in "notes" does not end that string. A search for the next quote that
    // overlooked the backslash would take the rest of the notes for keys and values.
    QTest::newRow("escaped quote in a long text")
        << QByteArray("{\"notes\": \"" + other + "\\\"" + other + "\", \"image_binary\": \"" + b64 + "\"}");
    // The parser settles on one of the two values. Cutting out the other would put the wrong text
    // back into the object at the end of the test, so what is taken has to agree with the parser's
    // choice.
    QTest::newRow("a key given twice") << QByteArray(open + other + "\", \"image_binary\": \"" + b64 + "\"}");
    QTest::newRow("not base64") << QByteArray(open + QByteArray(5000, '#') + "\"}");
    // 0.9.0 without quotes is not a JSON number. The fault lies behind the picture's text, so
    // removing that text must not make the document look sound.
    QTest::newRow("damaged after the long text") << QByteArray(open + b64 + "\", \"version\": 0.9.0}");
    QTest::newRow("string never closed") << QByteArray(open + b64);
}

void TestMainWindowDocuments::embeddedTextReadAsTheParserReadsIt()
{
    QFETCH(QByteArray, text);
    QJsonParseError expectedError{};
    // The whole text goes through the parser first and sets the standard for both the object and
    // the verdict on whether it can be read at all.
    const QJsonDocument expected = QJsonDocument::fromJson(text, &expectedError);
    QByteArray body = text;
    const QByteArray taken = DocumentFiles::takeEmbeddedImage(body);
    QJsonParseError error{};
    const QJsonDocument read = QJsonDocument::fromJson(body, &error);
    QCOMPARE(error.error == QJsonParseError::NoError, expectedError.error == QJsonParseError::NoError);
    // Both readings have failed alike, so there is no object to compare. This is where the two
    // damaged rows end.
    if (expectedError.error != QJsonParseError::NoError)
        return;
    // What was cut out is put back under its key. The object then has to equal the one parsed from
    // the untouched text, whether or not something was taken.
    QJsonObject object = read.object();
    if (!taken.isEmpty())
        object.insert("image_binary", QString::fromLatin1(taken));
    QCOMPARE(object, expected.object());
}

void TestMainWindowDocuments::projectNamingAnUnreadableStl_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // in the box's text
    QTest::newRow("a device that never ends") << "device" << "is not a regular file";
    QTest::newRow("a folder") << "folder" << "is not a regular file";
    QTest::newRow("a text without line ends") << "long line" << "longer than 4096 characters";
    // A sparse file: 1.25 GB that take no room, all zero triangles.
    QTest::newRow("a binary file of too many triangles") << "many triangles" << "at most 20000000 are read";
}

// A project naming an STL that cannot be read opens with its settings and
// says once, plainly, why its model is missing.
void TestMainWindowDocuments::projectNamingAnUnreadableStl()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    // replace() changes the string it is called on. The copy leaves `kind` as it was for the
    // comparisons below.
    const QString folder = path(QStringLiteral("OddStl-") + QString(kind).replace(' ', '-'));
    QVERIFY(QDir().mkpath(folder));
    QString stl;
    if (kind == QLatin1String("device")) {
        stl = QStringLiteral("/dev/zero");
    } else if (kind == QLatin1String("folder")) {
        stl = folder + QStringLiteral("/model.stl");
        QVERIFY(QDir().mkpath(stl));
    } else if (kind == QLatin1String("long line")) {
        stl = folder + QStringLiteral("/model.stl");
        // One mebibyte after "solid " with no line end. It begins like a text STL, so a reader
        // going line by line has to give up at its length limit and not collect the whole file as
        // one line.
        QVERIFY(writeBytes(stl, "solid " + QByteArray(1 << 20, 'a')));
    } else {
        stl = folder + QStringLiteral("/model.stl");
        QFile file(stl);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Above the 20,000,000 triangles named in the expected message, so the count by itself is
        // reason to refuse.
        const quint32 count = 25000000;
        // A binary STL starts with 80 free bytes and then the triangle count, lowest byte first.
        // Blanks are used so that the file does not begin with "solid" like a text one.
        QByteArray head(80, ' ');
        for (int shift = 0; shift < 32; shift += 8)
            head.append(char((count >> shift) & 0xff));
        file.write(head);
        // 84 bytes of header and count and 50 for each triangle make 1,250,000,084 bytes. The size
        // agrees with the count, so the file is not refused as cut short. Resizing leaves a hole
        // on file systems that support it, which is why it takes hardly any room.
        QVERIFY(file.resize(84 + qint64(count) * 50));
    }

    // A picture document is open; the project is opened over it from the menu's road.
    window->currentImage = SVGImage(picture());
    // The present settings serve as a valid project, in which the STL is the only model named: the
    // picture's name is emptied and no embedded picture is left. Smoothing is 7 here while the
    // slider is set to 2, so the later check shows that the settings arrived.
    QJsonObject body = window->projectState->toJson();
    body.insert("stl", stl);
    body.insert("image", QString());
    body.insert("smoothing", 7);
    body.remove("image_binary");
    const QString project = folder + QStringLiteral("/Odd.tnt");
    QVERIFY(writeBytes(project, QJsonDocument(body).toJson()));
    window->ui->smoothingSlider->setValue(2);
    window->projectState->markSaved(); // nothing to save: no question on the way
    window->userTreeManager->markWritten();

    BoxAnswerer boxes;
    // Taken right before and right after the open, so the preparation of the files is not counted.
    // The allowance of 64 MiB leaves room for what else the window reads meanwhile.
    const qint64 readBefore = bytesReadSoFar();
    window->OpenFile(project);
    const qint64 readAfter = bytesReadSoFar();
    QCOMPARE(boxes.titles, QStringList{QStringLiteral("Unable to Open STL")});
    QVERIFY2(boxes.texts.value(0).contains(reason), qPrintable(boxes.texts.value(0)));
    QVERIFY2(boxes.texts.value(0).contains(stl), qPrintable(boxes.texts.value(0)));
    // Refused by what it is, not after reading it: far less is read than the
    // files hold (a gigabyte and more, or no end at all).
    if (readBefore >= 0 && readAfter >= 0)
        QVERIFY2(readAfter - readBefore < 64 * 1024 * 1024, qPrintable(QString::number(readAfter - readBefore)));
    // The rest of the project is open.
    QCOMPARE(window->projectPath, project);
    QCOMPARE(window->windowTitle(), QStringLiteral("Tintara - ") + project);
    QCOMPARE(window->projectState->smoothing, 7);
    QCOMPARE(window->ui->smoothingSlider->value(), 7);
    // The model could not be read, so the window must not behave as if an STL document were open.
    QVERIFY(!window->stlMode);
    QVERIFY(window->ui->actionReloadProject->isEnabled());
}

// Such a project saved over its own name: no new STL can be made, so the
// project goes on naming the user's STL, and the save says so.
void TestMainWindowDocuments::saveKeepsTheStlItCouldNotReplace()
{
    const QString folder = path(QStringLiteral("KeepStl"));
    QVERIFY(QDir().mkpath(folder));
    const QString photo = folder + QStringLiteral("/photo.png");
    QVERIFY(picture().save(photo));
    const QString stl = folder + QStringLiteral("/model.stl");
    // The same kind of unreadable text as in projectNamingAnUnreadableStl(). It is kept in a
    // variable so that the file can be compared byte for byte after the save.
    const QByteArray model = "solid " + QByteArray(1 << 20, 'a');
    QVERIFY(writeBytes(stl, model));
    QJsonObject body = window->projectState->toJson();
    body.insert("stl", stl);
    body.insert("image", QString());
    body.remove("image_binary");
    const QString project = folder + QStringLiteral("/Odd.tnt");
    QVERIFY(writeBytes(project, QJsonDocument(body).toJson()));

    BoxAnswerer boxes;
    window->projectState->markSaved();
    window->userTreeManager->markWritten();
    // The spy is connected before the picture is opened, so the signal cannot slip by. The wait of
    // up to two minutes returns as soon as the model is finished.
    QSignalSpy loaded(window.get(), &MainWindow::MeshFullyLoaded);
    window->OpenFile(photo);
    QVERIFY(loaded.wait(120000));
    window->projectState->markSaved(); // nothing to save: no question on the way
    window->userTreeManager->markWritten();
    window->OpenFile(project);
    QCOMPARE(boxes.titles, QStringList{QStringLiteral("Unable to Open STL")});
    QCOMPARE(window->projectPath, project);
    // The box about the unreadable STL has been checked. Emptying both lists lets the save's own
    // warning be counted alone.
    boxes.titles.clear();
    boxes.texts.clear();

    QString offered;
    // Arranged before the command is triggered, because the command does not return while its
    // dialog is open. The folder offered is noted before the dialog is accepted.
    whenModal<ProjectSaveDialog>([&offered](ProjectSaveDialog *dialog) {
        offered = dialog->folderField()->text();
        dialog->nameField()->setText(QStringLiteral("Odd"));
        dialog->accept();
    });
    window->on_actionSave_triggered();
    QCOMPARE(QDir::cleanPath(offered), folder);
    QCOMPARE(window->projectPath, project);
    // The key in the file, the window's own path and the bytes on disk are checked separately: the
    // save could keep one of them and still lose another.
    QCOMPARE(readJson(project).value("stl").toString(), stl);
    QCOMPARE(window->stlPath, stl);
    QCOMPARE(readBytes(stl), model);
    QCOMPARE(boxes.titles, QStringList{QStringLiteral("Project Saved With Problems")});
    QVERIFY2(boxes.texts.value(0).contains(QStringLiteral("still names ") + QDir::toNativeSeparators(stl)),
             qPrintable(boxes.texts.value(0)));
}

void TestMainWindowDocuments::projectLuminanceRangeOutside_data()
{
    QTest::addColumn<double>("stored");
    QTest::addColumn<int>("range"); // what the offset slider spans either way
    // Its negative does not fit into an int, so using it as a range would already go wrong when
    // the slider's lower end is worked out. It has to be brought up to 10, like the other values
    // that are too small.
    QTest::newRow("the smallest int") << double(std::numeric_limits<int>::min()) << 10;
    QTest::newRow("negative") << -50.0 << 10;
    QTest::newRow("zero") << 0.0 << 10;
    QTest::newRow("the largest int") << double(std::numeric_limits<int>::max()) << 1000;
    QTest::newRow("one of the three") << 1000.0 << 1000;
}

// The offset slider's range comes from the project: a number from outside
// never gives a slider without a range, or one that runs backwards.
void TestMainWindowDocuments::projectLuminanceRangeOutside()
{
    QFETCH(double, stored);
    QFETCH(int, range);
    const QString project = path(QStringLiteral("Range-%1.tnt").arg(QTest::currentDataTag()).replace(' ', '-'));
    // The power is stored as 2.0 so that the power slider has a known position to check. The
    // picture is put inside, so the project opens as a picture document.
    QVERIFY(writeBytes(project, projectWithPicture(window->projectState->toJson(), picture(),
                                           {{"luminance_offset_max", stored}, {"luminance_power", 2.0}})));
    window->projectState->markSaved();
    window->userTreeManager->markWritten();
    BoxAnswerer boxes;
    window->OpenFile(project);
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.texts.join('\n')));
    QCOMPARE(window->projectPath, project);
    QCOMPARE(window->projectState->luminance_offset_max, range);
    QCOMPARE(window->ui->luminanceOffsetSlider->minimum(), -range);
    QCOMPARE(window->ui->luminanceOffsetSlider->maximum(), range);
    // A range of 10 stands for the first entry of the list and 1000 for the third; another range
    // would be the middle one.
    QCOMPARE(window->ui->brightAdjustRate->currentIndex(), range == 10 ? 0 : range == 1000 ? 2 : 1);
    QCOMPARE(window->ui->BCPowerSlider->minimum(), range / 10);
    QCOMPARE(window->ui->BCPowerSlider->maximum(), range);
    // The slider counts in steps of a tenth of the range, so a power of 2.0 is two steps. With
    // range 10 that is 1 * 2 = 2 between 1 and 10, with range 1000 it is 100 * 2 = 200 between 100
    // and 1000.
    QCOMPARE(window->ui->BCPowerSlider->value(), std::clamp(range / 10 * 2, range / 10, range));
}

void TestMainWindowDocuments::stlDocuments_data()
{
    QTest::addColumn<float>("thickness");
    QTest::addColumn<int>("answer"); // the metres question's answer, or 0 when it must not come
    QTest::addColumn<bool>("opens");
    QTest::addColumn<double>("zExtent");
    QTest::newRow("1 mm opens") << 1.0f << 0 << true << 1.0;
    // Ok takes the file's numbers for metres, and 0.5 becomes 500 mm. Cancel keeps them as
    // millimetres; it answers the question and does not stop the open, as the next row shows.
    QTest::newRow("0.5 mm, Ok") << 0.5f << int(QMessageBox::Ok) << true << 500.0;
    QTest::newRow("0.5 mm, Cancel") << 0.5f << int(QMessageBox::Cancel) << true << 0.5;
    QTest::newRow("250 mm refused") << 250.0f << 0 << false << 0.0;
}

void TestMainWindowDocuments::stlDocuments()
{
    QFETCH(float, thickness);
    QFETCH(int, answer);
    QFETCH(bool, opens);
    QFETCH(double, zExtent);
    // Fixed here because other cases change the layer height, and these rows should not depend on
    // what ran before.
    window->projectState->layer_height = 0.2f;
    const QString file = path(QStringLiteral("flat_%1.stl").arg(double(thickness)));
    writeBoxStl(file, 300.0f, 300.0f, thickness);
    window->stlPath = QStringLiteral("before.stl");
    window->projectPath = QStringLiteral("/kept/Before.tnt");
    // Nothing to save: a model asks about the document it replaces first.
    window->projectState->markSaved();
    window->userTreeManager->markWritten();
    BoxAnswerer boxes;
    // Where no question is expected, Cancel is still lined up. A question that came anyway would
    // be answered, and its title would then fail the comparison below.
    if (answer)
        boxes.answers << QMessageBox::StandardButton(answer);
    else
        boxes.answers << QMessageBox::Cancel;
    const bool opened = window->OpenSTL(file);
    QCOMPARE(opened, opens);
    // A refused model must leave the document alone: the paths set above are still those of the
    // document before.
    if (!opens) {
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("STL too Tall")});
        QCOMPARE(window->stlPath, QStringLiteral("before.stl"));
        QCOMPARE(window->projectPath, QStringLiteral("/kept/Before.tnt"));
        return;
    }
    QCOMPARE(boxes.titles, answer ? QStringList{QStringLiteral("STL might be in Meters")} : QStringList());
    QVERIFY(window->stlMode);
    QCOMPARE(window->stlPath, file);
    // An STL opened by itself is a new document without a project. Keeping "/kept/Before.tnt"
    // would tie the model to a project it does not belong to.
    QVERIFY(window->projectPath.isEmpty());
    QCOMPARE(window->modelBounds.size(), std::size_t(2));
    // modelBounds holds the lower and the upper corner. The tolerance is a thousandth of the
    // expected height, so 0.5 mm after 500 mm were expected would fail clearly.
    QVERIFY(qAbs((window->modelBounds[1].z - window->modelBounds[0].z) - zExtent) < 1e-3 * zExtent);
    QVERIFY(!window->ui->actionExport_STL->isEnabled());
    QVERIFY(window->ui->actionSave->isEnabled());
    QVERIFY(window->ui->actionSave_Project_As->isEnabled());
    QCOMPARE(window->windowTitle(), QStringLiteral("Tintara (ColorMatch) - ") + file);
}

void TestMainWindowDocuments::stlUprightAndMissing()
{
    window->projectState->layer_height = 0.2f;
    const QString upright = path(QStringLiteral("upright.stl"));
    writeBoxStl(upright, 5.0f, 80.0f, 60.0f);
    // Whether a model is loaded depends on which cases ran before, since single cases can be run
    // by name. The expected number of MeshDestroyed signals follows from it.
    const bool replacing = window->meshModel != nullptr;
    window->projectState->markSaved();
    window->userTreeManager->markWritten();
    QSignalSpy destroyed(window.get(), &MainWindow::MeshDestroyed);
    QSignalSpy created(window.get(), &MainWindow::MeshCreated);
    BoxAnswerer boxes;
    QVERIFY(window->OpenSTL(upright));
    // The model it replaces is announced gone before the new one is announced.
    QCOMPARE(destroyed.size(), replacing ? 1 : 0);
    QCOMPARE(created.size(), 1);
    // The signal has to carry the pointer the window now holds, so a listener that keeps it is
    // looking at the current model.
    QCOMPARE(created.first().first().value<IMeshModel *>(), window->meshModel);
    QVERIFY(boxes.titles.isEmpty());
    // The box is 5 mm thick along x and stands on its narrow side. The view is therefore turned so
    // that the slab is seen from its broad side and not edge-on.
    QCOMPARE(window->glCanvas->yaw, 90.0);
    QCOMPARE(window->glCanvas->pitch, -90.0);
    // The expected depth is 5, the size of the thin side. A spin box cuts values off at its
    // maximum, so a lower maximum would be the right answer instead.
    QCOMPARE(window->ui->maxDepth->value(), window->ui->maxDepth->maximum() < 5.0 ? window->ui->maxDepth->maximum() : 5.0);

    // A missing file warns and leaves the STL document as it was.
    IMeshModel *model = window->meshModel;
    window->projectState->markSaved();
    QVERIFY(!window->OpenSTL(path(QStringLiteral("nowhere.stl"))));
    QCOMPARE(boxes.titles.value(0), QStringLiteral("Unable to Open STL"));
    QCOMPARE(window->stlPath, upright);
    QCOMPARE(window->meshModel, model);
}

void TestMainWindowDocuments::saveCommandAbortsClose()
{
    // A cancelled save dialog stops a close in progress.
    window->closingInProgress = true;
    window->closeAborted = false;
    // The handler is arranged before the command, which blocks until the dialog is closed.
    whenModal<ProjectSaveDialog>([](ProjectSaveDialog *dialog) { dialog->reject(); });
    window->on_actionSave_triggered();
    QVERIFY(window->closeAborted);

    // So does a failed folder check, after its box; nothing is written.
    QVERIFY(writeBytes(path(QStringLiteral("notAFolder")), "x"));
    // The first folder exists as a regular file. The second would have to be created below that
    // file, which cannot succeed. Each has its own title.
    for (const auto &[folder, title] :
         {std::pair<QString, QString>{path(QStringLiteral("notAFolder")), QStringLiteral("Not a Directory")},
          std::pair<QString, QString>{path(QStringLiteral("notAFolder/sub")),
                                      QStringLiteral("Unable to create Output Folder")}}) {
        // The step before has left this true. Without the reset the check at the end of the loop
        // would pass on the old value.
        window->closeAborted = false;
        // `folder` is a structured binding, which C++17 lambdas cannot capture by name. The
        // capture makes a copy under the same name, which the handler still has when the dialog
        // appears.
        whenModal<ProjectSaveDialog>([folder = folder](ProjectSaveDialog *dialog) {
            dialog->nameField()->setText(QStringLiteral("Aborted"));
            dialog->folderField()->setText(folder);
            dialog->accept();
        });
        BoxAnswerer boxes;
        window->on_actionSave_triggered();
        QCOMPARE(boxes.titles, QStringList{title});
        QVERIFY(window->closeAborted);
    }
    window->closingInProgress = false;
}

void TestMainWindowDocuments::saveAsWithoutMesh()
{
    IMeshModel *model = window->meshModel;
    window->meshModel = nullptr;
    // Enabled by hand, so that finding it disabled afterwards must be the work of the command.
    window->ui->actionSave_Project_As->setEnabled(true);
    BoxAnswerer boxes;
    window->on_actionSave_Project_As_triggered();
    QCOMPARE(boxes.titles, QStringList{QStringLiteral("Project Save As Error")});
    QCOMPARE(boxes.texts, QStringList{QStringLiteral("Unable to save a project with no mesh.")});
    QVERIFY(!window->ui->actionSave_Project_As->isEnabled());
    // The model was only set aside, not deleted, and later cases may need it.
    window->meshModel = model;
}

void TestMainWindowDocuments::saveCommandWritesProject()
{
    window->stlMode = true; // no relief STL in this test
    // Cleared so that the name and folder come from the dialog and not from a project saved by an
    // earlier case.
    window->projectPath.clear();
    // None of the three folder levels exists yet, so the save has to create the whole chain.
    const QString folder = path(QStringLiteral("Command/new/deeper"));
    whenModal<ProjectSaveDialog>([folder](ProjectSaveDialog *dialog) {
        dialog->nameField()->setText(QStringLiteral("Boat"));
        dialog->folderField()->setText(folder);
        dialog->accept();
    });
    BoxAnswerer boxes;
    window->on_actionSave_triggered();
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(',')));
    // The missing folder was made and ".tnt" appended.
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/Boat.tnt")));
    QCOMPARE(window->projectPath, QDir::cleanPath(folder + QStringLiteral("/Boat.tnt")));
    QVERIFY(!window->closeAborted);
    window->stlMode = false;
}

// The folder a save remembers (the projects folder and the recent
// locations) is the one the project's own folder was made in; a folder whose
// name merely ends in the project's name is kept whole.
void TestMainWindowDocuments::saveRemembersTheFolderHoldingTheProject_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("remembered");
    QTest::newRow("the project's own folder") << "P" << "Fleet/P" << "Fleet";
    // "SHIP" ends in the letter P. Removing the project's name from the end of the text would
    // leave "Fleet/SHI", so the whole last folder name has to be compared.
    QTest::newRow("a name ending in the project's") << "P" << "Fleet/SHIP" << "Fleet/SHIP";
    // The chosen folder is itself named like the project, and what remains is the base folder of
    // the row. The empty text stands for that base.
    QTest::newRow("the name alone") << "P" << "P" << "";
    // The dot belongs to the name. If ".v1" were dropped as an extension, the folder "P.v1" would
    // no longer match and would be remembered whole.
    QTest::newRow("a dotted name's own folder") << "P.v1" << "Fleet/P.v1" << "Fleet";
}

void TestMainWindowDocuments::saveRemembersTheFolderHoldingTheProject()
{
    QFETCH(QString, name);
    QFETCH(QString, folder);
    QFETCH(QString, remembered);
    window->stlMode = true; // no relief STL in this test
    window->projectPath.clear();
    const QString base = path(QStringLiteral("Remembered/") + QString::fromLatin1(QTest::currentDataTag()));
    const QString chosen = base + QLatin1Char('/') + folder;
    whenModal<ProjectSaveDialog>([chosen, name](ProjectSaveDialog *dialog) {
        dialog->nameField()->setText(name);
        dialog->folderField()->setText(chosen);
        dialog->accept();
    });
    BoxAnswerer boxes;
    window->on_actionSave_triggered();
    // Reset before the checks, so that a failing one does not leave the mode on.
    window->stlMode = false;
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(',')));
    QVERIFY(QFileInfo::exists(chosen + QLatin1Char('/') + name + QStringLiteral(".tnt")));
    // For the row with an empty expectation the joined path ends in a slash, which cleanPath()
    // removes. The folders under test pass through it too, so both sides are spelled alike.
    const QString expected = QDir::cleanPath(base + QLatin1Char('/') + remembered);
    QCOMPARE(QDir::cleanPath(window->userSettings->projectPath()), expected);
    QVERIFY(!window->recentLocations->getLocations().isEmpty());
    QCOMPARE(QDir::cleanPath(window->recentLocations->getLocations().constFirst()), expected);
}

// The advanced save offers the plugins' mesh steps beside the program's
// own, listed in the order the steps run: splitting, nesting, both
// flattening steps (nesting before flattening, as the sessions say), and
// the output last.
void TestMainWindowDocuments::advancedSaveOffersMeshSteps()
{
    QVERIFY(window->plugins && window->plugins->host);
    MeshStepProvider provider;
    window->plugins->host->indexPlugin(&provider);
    // The provider lives on this function's stack. The guard is declared after it and so runs
    // before it is destroyed; without it the host would keep a pointer to an object that is gone.
    const auto forget = qScopeGuard([&] { window->plugins->host->registry()->forgetProvider(&provider); });
    window->stlMode = false;
    QStringList offered;
    whenModal<ProjectSaveDialog>([&offered](ProjectSaveDialog *dialog) {
        // The box is ticked first and the sessions are read afterwards, still inside the handler.
        // The dialog is then rejected, so nothing is saved.
        dialog->advancedCheckBox()->setChecked(true);
        for (IOptionsSession *session : dialog->sessionPanel()->sessions())
            offered << session->key();
        dialog->reject();
    });
    window->on_actionSave_triggered();
    // The provider offered flatfill, flatten, nest. The sessions' own rules bring nesting to the
    // front of these and put the output behind them.
    QCOMPARE(offered,
             QStringList({"mesh.split.color", "mesh.nest", "mesh.flatten", "mesh.flatfill", "output.stl"}));
}

void TestMainWindowDocuments::imageChangedChoices()
{
    // Earlier cases may have left a model. When this case is run by itself there is none, so a
    // small box is opened to provide one.
    if (!window->meshModel) {
        const QString box = path(QStringLiteral("changed.stl"));
        writeBoxStl(box, 50.0f, 50.0f, 2.0f);
        BoxAnswerer boxes;
        QVERIFY(window->OpenSTL(box));
    }
    window->stlMode = true;
    window->projectPath = path(QStringLiteral("Changed.tnt"));
    // The project's picture and the window's picture have different names. That difference is what
    // makes the save ask before it goes on.
    window->projectState->imageName = path(QStringLiteral("original.png"));
    window->imageFilePath = path(QStringLiteral("other.png"));
    window->closingInProgress = true;

    // Prepares the answer to the next question by the text on the button, so it has to be called
    // before the command. The text is captured by value because the handler runs after this
    // function has returned.
    auto answer = [](const QString &button) {
        whenModal<AutoResizeButtonDialog>([button](AutoResizeButtonDialog *dialog) {
            QVERIFY(dialog->getTextArea()->toPlainText().contains(QStringLiteral("original.png")));
            for (QAbstractButton *b : dialog->buttons(AutoResizeButtonDialog::PUSHBUTTON)) {
                if (b->text() == button)
                    b->click();
            }
        });
    };
    // Cancel: nothing more is asked, and the close stops.
    bool saveDialogShown = false;
    answer(QStringLiteral("Cancel"));
    window->closeAborted = false;
    window->on_actionSave_triggered();
    QVERIFY(window->closeAborted);

    // Save as: the save dialog comes up with no project name.
    QString nameShown = QStringLiteral("unset");
    answer(QStringLiteral("Save as"));
    // The command shows two dialogs in a row and does not return in between. The timer fires in
    // the event loop of an open dialog and so prepares the second handler while the command is
    // still running. The references it captures stay valid because this function is still waiting
    // for that command.
    QTimer::singleShot(300, [&] {
        whenModal<ProjectSaveDialog>([&](ProjectSaveDialog *dialog) {
            saveDialogShown = true;
            nameShown = dialog->nameField()->text();
            dialog->reject();
        });
    });
    window->on_actionSave_triggered();
    QVERIFY(saveDialogShown);
    // The variable started as "unset", so an empty text proves that the dialog was seen and its
    // name field was blank.
    QVERIFY(nameShown.isEmpty());
    // The wish to save under a new name holds for one save. If it stayed set, the next ordinary
    // save would behave like "Save as".
    QVERIFY(!window->saveAsRequested);

    // Overwrite: on to the save dialog as well.
    saveDialogShown = false;
    answer(QStringLiteral("Overwrite"));
    QTimer::singleShot(300, [&] {
        whenModal<ProjectSaveDialog>([&](ProjectSaveDialog *dialog) {
            saveDialogShown = true;
            dialog->reject();
        });
    });
    window->on_actionSave_triggered();
    QVERIFY(saveDialogShown);
    window->closingInProgress = false;
    window->stlMode = false;
    window->imageFilePath.clear();
}

void TestMainWindowDocuments::exportWithoutMesh()
{
    IMeshModel *model = window->meshModel;
    window->meshModel = nullptr;
    // Both exports are called through member pointers, so they are held to the same rule: without
    // a model, one box with this text.
    for (auto command : {&MainWindow::on_actionExport_STL_triggered, &MainWindow::on_actionExport_3mf_Model_triggered}) {
        BoxAnswerer boxes;
        (window.get()->*command)();
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("No Mesh Loaded")});
    }
    window->meshModel = model;
    // Export 3mf Model stands in the File menu beside Export STL, enabled with it.
    const QList<QAction *> entries = window->ui->menuFile->actions();
    QCOMPARE(entries.indexOf(window->ui->actionExport_3mf_Model), entries.indexOf(window->ui->actionExport_STL) + 1);
    // Just the STL action is switched. The 3MF action has to follow it, here on and at the end of
    // the case off again.
    window->ui->actionExport_STL->setEnabled(true);
    QVERIFY(window->ui->actionExport_3mf_Model->isEnabled());
    // Pictures of the menu are made only where the variable names a folder. Without it the block
    // is skipped and the checks are not affected.
    const QString shots = qEnvironmentVariable("TINTARA_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        window->ui->menuFile->popup(window->mapToGlobal(QPoint(10, 30)));
        QTest::qWait(300);
        window->ui->menuFile->grab().save(QDir(shots).filePath(QStringLiteral("file-menu.png")));
        window->ui->menuFile->hide();
    }
    window->ui->actionExport_STL->setEnabled(false);
    QVERIFY(!window->ui->actionExport_3mf_Model->isEnabled());
}

// With a model of a picture: Export STL, Export 3mf Model and a save write
// closed, outward solids; names get their extensions; an unwritable folder warns.
void TestMainWindowDocuments::exportAndSaveWithModel()
{
    QImage source = picture().scaled(120, 60);
    window->stlMode = false;
    window->currentImage = SVGImage(source);
    window->projectState->setImage(&source);
    // 60 x 30 mm at a detail of 0.5 mm makes 120 x 60 steps, the size of the scaled picture.
    window->projectState->width_in_mm = 60.0f;
    window->projectState->height_in_mm = 30.0f;
    window->projectState->min_detail = 0.5f;
    window->projectState->layer_height = 0.2f;
    // The state was changed directly, past the controls. Both flags are set so that the heights
    // are worked out from the new picture and sizes and not taken over from earlier work.
    window->projectState->geometryDirty = true;
    window->projectState->luminanceDirty = true;
    MeshModel model(window->projectState, PictureProject::exportTriangleBudget());
    QVERIFY(model.updateHeightsOnly());
    IMeshModel *before = window->meshModel;
    // The window is given a model that lives on this function's stack. The plugin host has to hear
    // of it as well, as it would of a model made by the window itself.
    window->meshModel = &model;
    window->plugins->host->meshCreated(&model);
    // The guard is declared after `source` and `model` and therefore runs before they are
    // destroyed. It takes back the pointers to them that the window, the plugin host and the
    // project state were given, also when a check fails early.
    auto restore = qScopeGuard([&] {
        window->plugins->host->meshDestroyed();
        window->meshModel = before;
        window->projectState->setImage(nullptr);
        window->currentImage = SVGImage();
    });
    QDir().mkpath(path(QStringLiteral("Export")));
    window->projectPath = path(QStringLiteral("Export/Boat.json"));

    auto typeName = [](const QString &name) {
        whenModal<QFileDialog>([name](QFileDialog *dialog) {
            typeIntoFileDialog(dialog, name);
            // accept() is protected in QFileDialog but public in QDialog. The cast makes the call
            // possible, and since the function is virtual the file dialog's own version still
            // runs.
            static_cast<QDialog *>(dialog)->accept();
        });
    };
    // Export STL: the project's name without ".json" is offered; ".stl" appended.
    QString offered;
    whenModal<QFileDialog>([&offered, this](QFileDialog *dialog) {
        // The suggested name has to be read before the field is filled with another.
        offered = dialog->selectedFiles().value(0);
        typeIntoFileDialog(dialog, path(QStringLiteral("Export/Typed")));
        static_cast<QDialog *>(dialog)->accept();
    });
    window->on_actionExport_STL_triggered();
    QCOMPARE(QFileInfo(offered).fileName(), QStringLiteral("Boat.stl"));
    const Solid stl = measureStl(path(QStringLiteral("Export/Typed.stl")));
    QVERIFY(stl.closed);
    QVERIFY(stl.volume > 0.0);

    // Export 3mf Model: the same solid in one package.
    typeName(path(QStringLiteral("Export/Typed")));
    window->on_actionExport_3mf_Model_triggered();
    const ModelPackage3mf::Contents back = ModelPackage3mf::read(path(QStringLiteral("Export/Typed.3mf")));
    QVERIFY2(back.ok, qPrintable(back.error));
    QCOMPARE(back.meshObjects, 1);
    const Solid package = measure(back.vertices, 3, back.indices);
    QVERIFY(package.closed);
    // Wider than the tolerance for the saved STL further down, because two formats are compared
    // here and the same one there.
    QVERIFY(qAbs(package.volume - stl.volume) <= 1e-4 * stl.volume);
    for (int k = 0; k < 3; ++k) {
        QCOMPARE(package.lo[k], stl.lo[k]);
        QCOMPARE(package.hi[k], stl.hi[k]);
    }

    // Into a folder under a regular file: a warning, nothing written.
    QVERIFY(writeBytes(path(QStringLiteral("Export/file")), "x"));
    {
        BoxAnswerer boxes;
        typeName(path(QStringLiteral("Export/file/Model.3mf")));
        window->on_actionExport_3mf_Model_triggered();
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("3MF Export Failed")});
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("Export/file/Model.3mf"))));
    }

    // A save writes the relief's STL beside the project, named by the rule.
    BoxAnswerer boxes;
    // The same model is written once more, this time by a save. The name actions are off, so the
    // STL is simply called after the project.
    QVERIFY(window->SaveProject(path(QStringLiteral("Export/Saved.tnt"))));
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.texts.join('\n')));
    QCOMPARE(window->stlPath, QDir::cleanPath(path(QStringLiteral("Export/Saved.stl"))));
    // The project names the STL by the same full path that the window holds.
    QCOMPARE(readJson(path(QStringLiteral("Export/Saved.tnt"))).value("stl").toString(), window->stlPath);
    const Solid saved = measureStl(window->stlPath);
    QVERIFY(saved.closed);
    QVERIFY(qAbs(saved.volume - stl.volume) <= 1e-6 * stl.volume);
}

// Supplies main() with an application object and runs the slots. The moc include below is needed
// because classes with Q_OBJECT are defined in this .cpp file, where their generated code can see
// them; without it the program does not link.
QTEST_MAIN(TestMainWindowDocuments)
#include "tst_mainwindowdocuments.moc"
