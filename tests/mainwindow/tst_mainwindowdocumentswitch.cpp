// One document after another in the same window, as a session goes: a
// project opened over another shows only its own filaments and values, a
// snapshot gone back to shows its own, and a picture opened after a
// snapshot navigation is a change whose name, id and pixels stay together.
#include "mainwindow/MainWindow.h"

#include "../support/BoxAnswerer.h"
#include "../support/PostedEvents.h"
#include "../support/WhenModal.h"
#include "../support/WindowTestEnv.h"
#include "../support/TestFiles.h"
#include <panelry/AutoResizeButtonDialog.h>
#include "filaments/FilamentDef.h"
#include "image/PictureId.h"
#include "layers/LayerSlider.h"
#include "render/GLCanvas.h"
#include "layers/ColorCoreControl.h"
#include "layers/LayerBox.h"
#include "layers/LayerSliders.h"
#include "mainwindow/MainWindowForm.h"
#include "plugins/ProjectSaveDialog.h"
#include "project/ProjectState.h"
#include "project/history/ProjectTreeManager.h"
#include "project/treeview/ProjectTreeDialog.h"
#include "project/treeview/ProjectTreeGraphView.h"
#include "project/treeview/ProjectTreeNodeItem.h"
#include "render/AfterNextFrame.h"
#include "render/ColorAnalysisRender.h"
#include "render/IMeshModel.h"
#include "render/MeshModel.h"
#include "services/TranslationManager.h"
#include "startup/AppIdentity.h"
#include "startup/AppResources.h"

#include <QScopeGuard>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QImageReader>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <memory>

namespace {

const QString Shipped = QStringLiteral(TINTARA_SHIPPED_SOURCE);
const QString SkimageData = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/");
// A 4096 x 4096 photograph: reading it takes the pool a while.
const QString DesktopPhoto = QStringLiteral("/usr/share/backgrounds/gnome/adwaita-l.webp");

// "Name {uuid}" of each filament, bottom to top.
QStringList describe(const std::vector<FilamentDefPtr> &filaments)
{
    QStringList names;
    for (const FilamentDefPtr &filament : filaments)
        names << (filament ? filament->name + QLatin1Char(' ') + filament->uuid.toString() : QStringLiteral("-"));
    return names;
}

QStringList describe(const QJsonArray &filaments)
{
    QStringList names;
    for (const QJsonValue &entry : filaments) {
        const QJsonObject filament = entry.toObject();
        names << filament.value("Name").toString() + QLatin1Char(' ') + filament.value("uuid").toString();
    }
    return names;
}

// The same size and colours, whatever the format or the colour-space label.
bool samePixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return false;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    for (int row = 0; row < x.height(); ++row) {
        if (std::memcmp(x.constScanLine(row), y.constScanLine(row), size_t(x.width()) * 4) != 0)
            return false;
    }
    return true;
}

QList<int> intList(const std::vector<int> &values)
{
    return QList<int>(values.begin(), values.end());
}

QList<int> intList(const QJsonArray &values)
{
    QList<int> list;
    for (const QJsonValue &value : values)
        list << value.toInt();
    return list;
}

// What the window shows of a project's filaments: both slider rows, the
// layer stack the cores and the 3D view are coloured from, and what a save
// writes.
struct Shown
{
    QStringList colorFilaments;
    QList<int> colorValues;
    int colorSliders = 0;
    QStringList meshFilaments;
    QList<int> meshValues;
    QStringList layerStack;
    QList<float> frontLit;
    QStringList savedFilaments;
    QList<int> savedValues;
};

} // namespace

class TestMainWindowDocumentSwitch : public SharedWindowTest
{
    Q_OBJECT

private:
    QString exampleProject; // the shipped example: Black, Blue, Red, Orange, White
    QString ownProject;     // a project of the user's: Black 7, Red 12, Orange 15, White 19
    QString testPiece;      // the shipped TD test piece: one filament

    QString path(const QString &name) const { return dir.filePath(name); }
    Shown shown() const;
    void closeDocument();
    void openThrough(const QString &road, const QString &project);
    void waitForAutosavedPicture();
    void navigate(Qt::Key key);

private slots:
    void initTestCase();
    void cleanupTestCase();
    void projectOverAnotherShowsItsOwnFilaments_data();
    void projectOverAnotherShowsItsOwnFilaments();
    void namedSnapshotBringsBackItsFilaments();
    void pictureAfterNavigationIsAChangeOfOnePicture();
    void snapshotNamingAnotherPictureBringsItBack();
    void navigationsEndOnTheLastOneAskedFor();
    void snapshotsOfOneFilamentSetKeepTheWidgets();
    void navigationLetsTheLoopTurnBeforeTheReliefIsDrawn();
    void colourAnalysisOfAnotherPictureFollowsItsRelief();
    void snapshotKeysAddWhatIsAskedForOverAnUnchangedState();
    void functionKeysWorkWhileANumberFieldHasTheFocus();
    void projectBeyondTheSliderLimit_data();
    void projectBeyondTheSliderLimit();
};

// The next file dialog picks `file`, as a person types its name and presses Open.
static void chooseInFileDialog(const QString &file)
{
    whenModal<QFileDialog>([file](QFileDialog *dialog) {
        dialog->selectFile(file);
        if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            name->setText(file);
        static_cast<QDialog *>(dialog)->accept();
    });
}

Shown TestMainWindowDocumentSwitch::shown() const
{

    Shown shown;
    shown.colorFilaments = describe(window->colorCoreSliders->activeFilaments(false));
    shown.colorValues = intList(window->colorCoreSliders->sliderValues(false));
    shown.colorSliders = int(window->colorCoreSliders->sliderValues(true).size());
    shown.meshFilaments = describe(window->meshCoreSliders->activeFilaments(false));
    shown.meshValues = intList(window->meshCoreSliders->sliderValues(false));
    const ProjectState &p = *window->projectState;
    shown.layerStack = describe(p.blendFilaments);
    const float *row = p.colorBuffer.data() + p.frontLitRowOffset;
    for (size_t i = 0; i < p.blendFilaments.size() * 4; ++i)
        shown.frontLit << row[i];
    const QJsonObject body = p.toJson();
    shown.savedFilaments = describe(body.value("filament_set").toArray());
    shown.savedValues = intList(body.value("slider_values").toArray());
    return shown;
}

void TestMainWindowDocumentSwitch::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(prepareFolders());
    {
        QSettings settings = WindowTestEnv::programSettings();
        settings.setValue(QStringLiteral("imageEditWarning"), 3);
    }

    // The shipped example and test piece, each in a folder of its own.
    for (const QString &folder : {QStringLiteral("Projects"), QStringLiteral("Tools"), QStringLiteral("Mine")})
        QVERIFY(QDir().mkpath(path(folder)));
    for (const QString &name : {QStringLiteral("Projects/Astronaut.tnt"), QStringLiteral("Projects/Astronaut.png"),
                                QStringLiteral("Tools/Vizuderi_Test.tnt"), QStringLiteral("Tools/Vizuderi_Test.png")})
        QVERIFY2(QFile::copy(Shipped + QLatin1Char('/') + name, path(name)), qPrintable(name));
    exampleProject = path(QStringLiteral("Projects/Astronaut.tnt"));
    testPiece = path(QStringLiteral("Tools/Vizuderi_Test.tnt"));

    // The user's own project: the example's filaments without Blue, at
    // other layers, made from another photograph.
    QJsonObject own = readJson(exampleProject);
    const QJsonArray exampleSet = own.value("filament_set").toArray();
    QCOMPARE(exampleSet.size(), 5);
    QCOMPARE(exampleSet.at(1).toObject().value("Name").toString(), QStringLiteral("Blue"));
    own.insert("filament_set", QJsonArray{exampleSet.at(0), exampleSet.at(2), exampleSet.at(3), exampleSet.at(4)});
    own.insert("slider_values", QJsonArray{7, 12, 15, 19});
    QVERIFY(QFile::copy(SkimageData + QStringLiteral("chelsea.png"), path(QStringLiteral("Mine/chelsea.png"))));
    own.insert("image", QStringLiteral("chelsea.png"));
    ownProject = path(QStringLiteral("Mine/Mine.tnt"));
    QVERIFY(writeJson(ownProject, own));

    buildWindow();
    window->resize(1600, 1000);
    QVERIFY(showExposed());
}

void TestMainWindowDocumentSwitch::cleanupTestCase()
{
    releaseWindow();
}

// New Project with nothing to ask about.
void TestMainWindowDocumentSwitch::closeDocument()
{
    BoxAnswerer boxes;
    window->projectState->markSaved();
    window->userTreeManager->markWritten();
    window->on_actionClose_2_triggered();
    QVERIFY(window->currentImage.isNull());
}

// The three ways a person opens a project file.
void TestMainWindowDocumentSwitch::openThrough(const QString &road, const QString &project)
{
    BoxAnswerer boxes;
    boxes.answers = {QMessageBox::No};
    if (road == QLatin1String("recent files")) {
        window->UpdateRecentFiles(project);
        QAction *entry = nullptr;
        for (QAction *action : window->recentFilesMenu->actions()) {
            if (action->text() == project)
                entry = action;
        }
        QVERIFY(entry);
        entry->trigger();
        return;
    }
    chooseInFileDialog(project);
    if (road == QLatin1String("open project"))
        window->ui->actionProject->trigger();
    else
        window->browseProjectsAction->trigger();
}

// B opened over another project shows what B opened in a fresh window
// shows: every slider's filament and value, the layer stack the cores and
// the 3D view are coloured from, and what a save writes. The other project,
// opened again, shows its own.
void TestMainWindowDocumentSwitch::projectOverAnotherShowsItsOwnFilaments_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<bool>("afterTestPiece");
    QTest::newRow("recent files") << QStringLiteral("recent files") << false;
    QTest::newRow("open project") << QStringLiteral("open project") << false;
    QTest::newRow("browse projects") << QStringLiteral("browse projects") << false;
    QTest::newRow("browse projects, after the test piece") << QStringLiteral("browse projects") << true;
}

void TestMainWindowDocumentSwitch::projectOverAnotherShowsItsOwnFilaments()
{
    QFETCH(QString, road);
    QFETCH(bool, afterTestPiece);
    const QJsonObject exampleFile = readJson(exampleProject);
    const QJsonObject ownFile = readJson(ownProject);

    // The example in a window that had nothing open.
    closeDocument();
    openThrough(road, exampleProject);
    QTRY_COMPARE(window->projectPath, exampleProject);
    const Shown fresh = shown();
    QCOMPARE(fresh.colorFilaments, describe(exampleFile.value("filament_set").toArray()));
    QCOMPARE(fresh.colorValues, intList(exampleFile.value("slider_values").toArray()));
    QCOMPARE(fresh.savedFilaments, fresh.colorFilaments);
    QVERIFY(!fresh.layerStack.isEmpty());
    closeDocument();

    // Another project first, then the example over it.
    const QString first = afterTestPiece ? testPiece : ownProject;
    openThrough(road, first);
    QTRY_COMPARE(window->projectPath, first);
    const QJsonObject firstFile = readJson(first);
    QCOMPARE(describe(window->colorCoreSliders->activeFilaments(false)),
             describe(firstFile.value("filament_set").toArray()));
    openThrough(road, exampleProject);
    QTRY_COMPARE(window->projectPath, exampleProject);
    const Shown over = shown();
    QCOMPARE(over.colorFilaments, fresh.colorFilaments);
    QCOMPARE(over.colorValues, fresh.colorValues);
    QCOMPARE(over.colorSliders, fresh.colorSliders);
    QCOMPARE(over.meshFilaments, fresh.meshFilaments);
    QCOMPARE(over.meshValues, fresh.meshValues);
    QCOMPARE(over.layerStack, fresh.layerStack);
    QCOMPARE(over.frontLit, fresh.frontLit);
    QCOMPARE(over.savedFilaments, fresh.savedFilaments);
    QCOMPARE(over.savedValues, fresh.savedValues);

    // Saved under another name, the file holds the example's filaments.
    const QString copy = path(QStringLiteral("Mine/Copy.tnt"));
    {
        BoxAnswerer boxes;
        QVERIFY(window->SaveProject(copy, false, true));
    }
    const QJsonObject saved = readJson(copy);
    QCOMPARE(describe(saved.value("filament_set").toArray()), fresh.colorFilaments);
    QCOMPARE(intList(saved.value("slider_values").toArray()), fresh.colorValues);

    // The user's project again, over the example: its own four filaments.
    openThrough(road, ownProject);
    QTRY_COMPARE(window->projectPath, ownProject);
    QCOMPARE(describe(window->colorCoreSliders->activeFilaments(false)),
             describe(ownFile.value("filament_set").toArray()));
    QCOMPARE(intList(window->colorCoreSliders->sliderValues(false)), QList<int>({7, 12, 15, 19}));
    QCOMPARE(describe(window->projectState->toJson().value("filament_set").toArray()),
             describe(ownFile.value("filament_set").toArray()));
    closeDocument();
}

// A named snapshot, then the sliders inverted and another snapshot: going
// back to the named one through the snapshot tree's double-click shows the
// named snapshot's filaments again, in their order.
void TestMainWindowDocumentSwitch::namedSnapshotBringsBackItsFilaments()
{
    closeDocument();
    openThrough(QStringLiteral("recent files"), exampleProject);
    QTRY_COMPARE(window->projectPath, exampleProject);
    const Shown named = shown();

    whenModal<QInputDialog>([](QInputDialog *dialog) {
        dialog->setTextValue(QStringLiteral("As shipped"));
        dialog->accept();
    });
    QTest::keyClick(window.get(), Qt::Key_F4);
    QTRY_COMPARE(window->userTreeManager->activeNodeId().isNull(), false);
    const QUuid namedId = window->userTreeManager->activeNodeId();

    QTest::mouseClick(window->ui->reverseSliders, Qt::LeftButton);
    QStringList inverted = named.colorFilaments;
    std::reverse(inverted.begin(), inverted.end());
    QCOMPARE(describe(window->colorCoreSliders->activeFilaments(false)), inverted);
    QTest::keyClick(window.get(), Qt::Key_F5);
    QVERIFY(window->userTreeManager->activeNodeId() != namedId);

    QTest::keyClick(window.get(), Qt::Key_F10);
    QTRY_VERIFY(window->projectTreeDialog->isVisible());
    ProjectTreeGraphView *graph = window->projectTreeDialog->graph();
    QVERIFY(graph && graph->scene());
    ProjectTreeNodeItem *card = nullptr;
    QTRY_VERIFY([&] {
        for (QGraphicsItem *item : graph->scene()->items()) {
            auto *node = dynamic_cast<ProjectTreeNodeItem *>(item);
            if (node && node->nodeId() == namedId)
                card = node;
        }
        return card != nullptr;
    }());
    graph->ensureVisible(card);
    const QPoint at = graph->mapFromScene(card->sceneBoundingRect().center());
    QTest::mouseDClick(graph->viewport(), Qt::LeftButton, {}, at);
    QTRY_COMPARE(window->userTreeManager->activeNodeId(), namedId);
    window->projectTreeDialog->hide();

    const Shown back = shown();
    QCOMPARE(back.colorFilaments, named.colorFilaments);
    QCOMPARE(back.colorValues, named.colorValues);
    QCOMPARE(back.layerStack, named.layerStack);
    QCOMPARE(back.frontLit, named.frontLit);
    QCOMPARE(back.savedFilaments, named.savedFilaments);
    closeDocument();
}

void TestMainWindowDocumentSwitch::waitForAutosavedPicture()
{
    // The autosave the window writes on its own a while after a change,
    // asked for now; the picture's text comes back from the pool.
    window->UpdateAutoSave();
    QTRY_VERIFY_WITH_TIMEOUT(!window->projectState->embeddedImage.isEmpty()
                                 && window->projectState->imageId == PictureId::of(window->currentImage),
                             60000);
}

void TestMainWindowDocumentSwitch::navigate(Qt::Key key)
{
    const QUuid before = window->userTreeManager->activeNodeId();
    QTest::keyClick(window.get(), key);
    QTRY_VERIFY(window->userTreeManager->activeNodeId() != before);
    QTRY_VERIFY(!window->navigationRunning);
}

// Picture A with snapshots gone back and forth, then picture B opened: B is
// a change New Project asks about; the snapshot taken of B brings back B;
// a save holds B's name with B's id and B's pixels.
void TestMainWindowDocumentSwitch::pictureAfterNavigationIsAChangeOfOnePicture()
{
    closeDocument();
    const QString pictureA = SkimageData + QStringLiteral("astronaut.png");
    // Both 512 x 512: the relief keeps its size, only the picture differs.
    const QString pictureB = SkimageData + QStringLiteral("camera.png");
    const QImage pixelsB = QImageReader(pictureB).read();
    QVERIFY(!pixelsB.isNull());

    window->OpenFile(pictureA);
    QCOMPARE(window->imageFilePath, pictureA);
    waitForAutosavedPicture();
    const quint64 idA = window->projectState->imageId;

    QTest::keyClick(window.get(), Qt::Key_F5);
    // A slider moved as a drag moves it.
    QVERIFY(!window->colorCoreSliders->sortedSliders.empty());
    LayerSlider *moved = window->colorCoreSliders->sortedSliders.front();
    QVERIFY(moved);
    const int value = moved->colorSlider->value();
    moved->colorSlider->setValue(value > 3 ? value - 2 : value + 3);
    QVERIFY(window->projectState->isModified());
    QTest::keyClick(window.get(), Qt::Key_F5);
    navigate(Qt::Key_F7);
    navigate(Qt::Key_F8);
    QCOMPARE(window->imageFilePath, pictureA);

    // File > Open File > Open Image: picture B.
    chooseInFileDialog(pictureB);
    window->ui->actionImage->trigger();
    QTRY_COMPARE(window->imageFilePath, pictureB);
    QVERIFY2(window->projectState->isModified(), "a picture opened is a change");
    QVERIFY(window->projectState->imageId != idA);
    QTest::keyClick(window.get(), Qt::Key_F5);
    const QUuid snapshotB = window->userTreeManager->activeNodeId();

    // Back to A's snapshot, then to B's: B is on screen again.
    navigate(Qt::Key_F7);
    QCOMPARE(window->imageFilePath, pictureA);
    QCOMPARE(PictureId::of(window->currentImage), idA);
    navigate(Qt::Key_F8);
    QCOMPARE(window->userTreeManager->activeNodeId(), snapshotB);
    QCOMPARE(window->imageFilePath, pictureB);
    QVERIFY(samePixels(window->currentImage, pixelsB));

    // Saved with the picture: name, id and pixels are B's.
    window->saveImageInProjectAction->setChecked(true);
    // The save keeps B's snapshots only: it asks before it leaves A's out.
    const QString saved = path(QStringLiteral("Mine/Pictures.tnt"));
    {
        BoxAnswerer boxes;
        boxes.answers = {QMessageBox::No};
        QVERIFY(window->SaveProject(saved, false, true));
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Snapshot History Found")});
    }
    const QJsonObject body = readJson(saved);
    QCOMPARE(body.value("image").toString(), QFileInfo(pictureB).fileName());
    const QImage embedded =
        QImage::fromData(QByteArray::fromBase64(body.value("image_binary").toString().toLatin1()));
    QVERIFY(samePixels(embedded, pixelsB));
    QCOMPARE(body.value("image_id").toString(), QString::number(PictureId::of(window->currentImage)));
    window->saveImageInProjectAction->setChecked(false);

    // New Project over a picture opened after a navigation asks first.
    navigate(Qt::Key_F7);
    chooseInFileDialog(pictureB);
    window->ui->actionImage->trigger();
    QTRY_COMPARE(window->imageFilePath, pictureB);
    QString asked;
    whenModal<AutoResizeButtonDialog>([&asked](AutoResizeButtonDialog *dialog) {
        asked = dialog->windowTitle();
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            if (button->text() == QLatin1String("Cancel"))
                button->click();
        }
    });
    window->ui->actionClose_2->trigger();
    QCOMPARE(asked, QStringLiteral("Unsaved Changes"));
    QCOMPARE(window->imageFilePath, pictureB);
    closeDocument();
}

// A snapshot tree written before a picture's id and name were kept together
// holds a snapshot naming picture B with picture A's id. Gone to while A is
// shown, it brings B: the id alone does not keep A on screen.
void TestMainWindowDocumentSwitch::snapshotNamingAnotherPictureBringsItBack()
{
    closeDocument();
    const QString pictureA = SkimageData + QStringLiteral("astronaut.png");
    const QString pictureB = SkimageData + QStringLiteral("camera.png");
    const QImage pixelsB = QImageReader(pictureB).read();
    window->OpenFile(pictureA);
    QCOMPARE(window->imageFilePath, pictureA);
    QTest::keyClick(window.get(), Qt::Key_F5);
    const QUuid snapshotA = window->userTreeManager->activeNodeId();
    QVERIFY(!snapshotA.isNull());

    QJsonObject stale = window->projectState->snapshotJson();
    stale.insert("image", pictureB);
    stale.insert("image_id", QString::number(PictureId::of(window->currentImage)));
    const QUuid staleId = window->userTreeManager->createSnapshot(stale, QStringLiteral("Older"), false, QByteArray(),
                                                                  false, QUuid());
    QVERIFY(!staleId.isNull());
    window->autosaveTreeManager->createSnapshot(stale, QStringLiteral("Older"), false, QByteArray(), false, staleId);
    if (window->userTreeManager->activeNodeId() == staleId)
        navigate(Qt::Key_F7);
    QCOMPARE(window->userTreeManager->activeNodeId(), snapshotA);

    navigate(Qt::Key_F8);
    QCOMPARE(window->userTreeManager->activeNodeId(), staleId);
    QCOMPARE(window->imageFilePath, pictureB);
    QVERIFY(samePixels(window->currentImage, pixelsB));
    QVERIFY(window->projectState->embeddedImage.isEmpty()
            || window->projectState->imageId == PictureId::of(window->currentImage));
    // B's text for a save follows, once B's relief is shown.
    QTRY_VERIFY_WITH_TIMEOUT(!window->projectState->embeddedImage.isEmpty()
                                 && window->projectState->imageId == PictureId::of(window->currentImage),
                             30000);
    closeDocument();
}

// Snapshots of picture A and of a large photograph. Going from one to the
// other and straight back shows each snapshot's own picture and values. A
// navigation asked for while another still reads its picture is the one the
// window ends on, and the state it replaced is never applied.
void TestMainWindowDocumentSwitch::navigationsEndOnTheLastOneAskedFor()
{
    if (!QFileInfo::exists(DesktopPhoto))
        QSKIP("no desktop photographs (install gnome-backgrounds)");
    closeDocument();
    const QString pictureA = SkimageData + QStringLiteral("astronaut.png");
    const QImage photo = QImageReader(DesktopPhoto).read();
    QVERIFY(!photo.isNull());

    window->OpenFile(pictureA);
    QCOMPARE(window->imageFilePath, pictureA);
    QTest::keyClick(window.get(), Qt::Key_F5);
    const QUuid first = window->userTreeManager->activeNodeId();
    QVERIFY(!window->colorCoreSliders->sortedSliders.empty());
    QSlider *slider = window->colorCoreSliders->sortedSliders.front()->colorSlider;
    const int firstValue = slider->value();
    const int secondValue = firstValue > 3 ? firstValue - 2 : firstValue + 3;
    slider->setValue(secondValue);
    QTest::keyClick(window.get(), Qt::Key_F5);
    const QUuid second = window->userTreeManager->activeNodeId();
    QVERIFY(second != first);

    // File > Open File > Open Image: the photograph.
    chooseInFileDialog(DesktopPhoto);
    window->ui->actionImage->trigger();
    QTRY_COMPARE(window->imageFilePath, DesktopPhoto);
    QTest::keyClick(window.get(), Qt::Key_F5);
    const QUuid third = window->userTreeManager->activeNodeId();
    QVERIFY(third != second);
    const quint64 photoId = PictureId::of(window->currentImage);

    // The photograph's snapshot grew from the first one (opening a picture
    // goes on from the snapshot the picture's document began with). To A's
    // snapshot and straight back to the photograph's.
    QCOMPARE(window->userTreeManager->parentId(third), first);
    navigate(Qt::Key_F7);
    QCOMPARE(window->userTreeManager->activeNodeId(), first);
    QCOMPARE(window->imageFilePath, pictureA);
    QCOMPARE(slider->value(), firstValue);
    navigate(Qt::Key_F8);
    QCOMPARE(window->userTreeManager->activeNodeId(), third);
    QCOMPARE(window->imageFilePath, DesktopPhoto);
    QVERIFY(samePixels(window->currentImage, photo));
    QCOMPARE(PictureId::of(window->currentImage), photoId);
    WindowTestEnv::screenshot(window.get(), QStringLiteral("navigation-photograph.png"));
    // The image view's copy, made while the photograph was read, is of it.
    QCOMPARE(window->displayReducedKey, window->currentImage.cacheKey());
    QVERIFY(samePixels(window->displayReduced,
                       MainWindow::reducedForDisplay(window->currentImage, window->displayReductionLimit())));
    // So is the colour preview made from it, in the snapshot's colour space.
    QCOMPARE(window->displayConvertedKey, window->displayReducedKey);
    QCOMPARE(window->displayConvertedLinear, window->projectState->srgb_linearize);
    QVERIFY(samePixels(window->displayConverted,
                       MainWindow::convertedForDisplay(window->displayReduced, window->projectState->srgb_linearize)));
    // The relief reads the photograph scaled to its grid, as the model
    // scales it (made on the pool while the photograph was read).
    auto *model = dynamic_cast<MeshModel *>(window->meshModel);
    QVERIFY(model);
    QTRY_VERIFY(!model->scaledSourceCache().image.isNull());
    const MeshModel::ScaledSource scaled = model->scaledSourceCache();
    QCOMPARE(scaled.pictureKey, window->currentImage.cacheKey());
    QCOMPARE(scaled.size, model->gridSize);
    QVERIFY(samePixels(scaled.image, MeshModel::scaledToGrid(window->currentImage, model->gridSize, scaled.flat)));
    // The photograph's text for a save is made once its relief is shown.
    QTRY_VERIFY_WITH_TIMEOUT(!window->projectState->embeddedImage.isEmpty()
                                 && window->projectState->imageId == photoId,
                             60000);

    // Back to A, then two navigations in a row: to the photograph, and
    // while it is read, to the second snapshot (A with the slider moved).
    navigate(Qt::Key_F7);
    QCOMPARE(window->imageFilePath, pictureA);
    const qint64 shownA = window->currentImage.cacheKey();
    const QJsonObject savedBefore = window->projectState->savedSnapshot;
    bool askedWhileReading = false;
    QMetaObject::invokeMethod(
        window.get(),
        [this, second, &askedWhileReading] {
            askedWhileReading = window->navigationRunning;
            window->userTreeManager->navigateTo(second);
        },
        Qt::QueuedConnection);
    window->userTreeManager->navigateTo(third);
    QTRY_VERIFY(!window->navigationRunning);
    QVERIFY2(askedWhileReading, "the second navigation came while the first read its picture");

    QCOMPARE(window->userTreeManager->activeNodeId(), second);
    QCOMPARE(window->imageFilePath, pictureA);
    // The photograph never replaced the picture shown.
    QCOMPARE(window->currentImage.cacheKey(), shownA);
    QCOMPARE(slider->value(), secondValue);
    // The pictures were saved in no file: what is shown is compared with
    // what was, not taken for saved.
    QCOMPARE(window->projectState->savedSnapshot, savedBefore);
    QVERIFY(window->projectState->isModified());
    WindowTestEnv::screenshot(window.get(), QStringLiteral("navigation-last-asked.png"));
    closeDocument();
}

QTEST_MAIN(TestMainWindowDocumentSwitch)

namespace {

// The widgets that show a project's filaments: both slider rows (in the
// order they are laid out) and the boxes of both colour cores.
struct Widgets
{
    std::vector<QObject *> colorSliders;
    std::vector<QObject *> meshSliders;
    std::vector<QObject *> boxes;

    bool operator==(const Widgets &other) const = default;
};

} // namespace

// Two snapshots of one project with the same number of filaments, in
// another order and at other layers: going from one to the other and back
// keeps every slider and core box (no row or column is built again), and
// shows exactly each snapshot's filaments, values, layer colours, relief
// and what a save writes, as when it was taken.
void TestMainWindowDocumentSwitch::snapshotsOfOneFilamentSetKeepTheWidgets()
{
    closeDocument();
    openThrough(QStringLiteral("recent files"), exampleProject);
    QTRY_COMPARE(window->projectPath, exampleProject);
    const auto relief = [this] {
        // The relief of the model shown, once its heights are computed.
        auto *model = dynamic_cast<MeshModel *>(window->meshModel);
        if (!model || !model->updateWithoutDrawing())
            return std::vector<int>();
        return model->levelsFromHeightsRowMajor(window->projectState->layer_height,
                                                window->projectState->base_layer_height);
    };
    const auto widgetsOf = [](const MainWindow &window) {
        Widgets widgets;
        for (const auto &[row, list] : {std::pair{window.colorCoreSliders.get(), &widgets.colorSliders},
                                        std::pair{window.meshCoreSliders.get(), &widgets.meshSliders}}) {
            for (int i = 0; i < row->layout->count(); ++i)
                list->push_back(row->layout->itemAt(i)->widget());
        }
        for (ColorCoreControl *core : {window.colorCore, window.meshCore}) {
            for (int i = 0; i < core->boxCount(); ++i)
                widgets.boxes.push_back(core->box(i));
        }
        return widgets;
    };
    const auto sortedIsLaidOut = [](const LayerSliders &row) {
        for (int i = 0; i < row.layout->count(); ++i) {
            if (row.layout->itemAt(i)->widget() != row.sortedSliders[std::size_t(i)].data())
                return false;
        }
        return row.layout->count() == int(row.sortedSliders.size());
    };

    QTest::keyClick(window.get(), Qt::Key_F5);
    const QUuid first = window->userTreeManager->activeNodeId();
    const Shown shownFirst = shown();
    const std::vector<int> reliefFirst = relief();
    QVERIFY(!reliefFirst.empty());
    const Widgets widgets = widgetsOf(*window);

    // Invert Sliders, the lowest slider moved up past the next one, and the
    // relief made the picture's negative.
    QTest::mouseClick(window->ui->reverseSliders, Qt::LeftButton);
    LayerSlider *lowest = window->colorCoreSliders->sortedSliders.front();
    const int next = window->colorCoreSliders->sortedSliders.at(1)->colorSlider->value();
    lowest->colorSlider->setValue(next + 1);
    QTest::mouseClick(window->ui->negativePushButton, Qt::LeftButton);
    QTest::keyClick(window.get(), Qt::Key_F5);
    const QUuid second = window->userTreeManager->activeNodeId();
    QVERIFY(second != first);
    const Shown shownSecond = shown();
    const std::vector<int> reliefSecond = relief();
    QVERIFY(shownSecond.colorFilaments != shownFirst.colorFilaments);
    QVERIFY(shownSecond.colorValues != shownFirst.colorValues);
    QVERIFY(reliefSecond != reliefFirst);
    QCOMPARE(widgetsOf(*window), widgets);

    std::pair<QStringList, QList<int>> meshShown[2];
    for (int round = 0; round < 2; ++round) {
        for (const auto &[key, node, expected, expectedRelief] :
             {std::tuple{Qt::Key_F7, first, &shownFirst, &reliefFirst},
              std::tuple{Qt::Key_F8, second, &shownSecond, &reliefSecond}}) {
            navigate(key);
            QCOMPARE(window->userTreeManager->activeNodeId(), node);
            const Shown now = shown();
            QCOMPARE(now.colorFilaments, expected->colorFilaments);
            QCOMPARE(now.colorValues, expected->colorValues);
            QCOMPARE(now.colorSliders, expected->colorSliders);
            // Outside Color Match the snapshot holds no Mesh Core row of its
            // own: the row shows what loading the snapshot gives it, the
            // same at every visit.
            auto &mesh = meshShown[node == first ? 0 : 1];
            if (round == 0)
                mesh = {now.meshFilaments, now.meshValues};
            QCOMPARE(now.meshFilaments, mesh.first);
            QCOMPARE(now.meshValues, mesh.second);
            QCOMPARE(now.layerStack, expected->layerStack);
            QCOMPARE(now.frontLit, expected->frontLit);
            QCOMPARE(now.savedFilaments, expected->savedFilaments);
            QCOMPARE(now.savedValues, expected->savedValues);
            QVERIFY(relief() == *expectedRelief);
            // The same sliders and boxes, the sliders laid out by value.
            const Widgets after = widgetsOf(*window);
            QCOMPARE(after.boxes, widgets.boxes);
            for (const auto &list : {after.colorSliders, after.meshSliders}) {
                std::vector<QObject *> sorted = list;
                std::sort(sorted.begin(), sorted.end());
                std::vector<QObject *> before =
                    list == after.colorSliders ? widgets.colorSliders : widgets.meshSliders;
                std::sort(before.begin(), before.end());
                QVERIFY(sorted == before);
            }
            QVERIFY(sortedIsLaidOut(*window->colorCoreSliders));
            QVERIFY(sortedIsLaidOut(*window->meshCoreSliders));
        }
    }
    closeDocument();
}

// Going to a snapshot: the window's loop turns (a timer due meanwhile fires,
// input is read) between the state's loading and the 3D view's first frame
// of it, so that the window is held for the longer of the two, not for both
// back to back; the frame follows, once per navigation.
void TestMainWindowDocumentSwitch::navigationLetsTheLoopTurnBeforeTheReliefIsDrawn()
{
    closeDocument();
    window->OpenFile(SkimageData + QStringLiteral("astronaut.png"));
    waitForAutosavedPicture();
    GLCanvas *canvas = window->glCanvas.get();
    const auto frames = [canvas] {
        return canvas->renderedFrames() + canvas->reusedFrames() + canvas->pulseOnlyFrames();
    };
    QTest::keyClick(window.get(), Qt::Key_F5);
    LayerSlider *moved = window->colorCoreSliders->sortedSliders.front();
    const int value = moved->colorSlider->value();
    moved->colorSlider->setValue(value > 3 ? value - 2 : value + 3);
    QTest::keyClick(window.get(), Qt::Key_F5);
    QTRY_VERIFY(canvas->updatesEnabled());

    for (const Qt::Key key : {Qt::Key_F7, Qt::Key_F8}) {
        // Settled: the view drew what it was asked for, and no autosave (the
        // picture is saved in no file) is writing or about to: its
        // screenshot of the window draws a frame of its own.
        QTRY_VERIFY(!window->navigationRunning);
        QTRY_VERIFY(!window->autosaveTaskRunning && !window->autosaveDeferred);
        QVERIFY(postedEventsDelivered());
        QTRY_VERIFY(!window->autosaveTaskRunning && !window->autosaveDeferred);
        const QUuid before = window->userTreeManager->activeNodeId();
        bool loaded = false;
        int framesAtFirstTurn = -1;
        QTimer ticker;
        ticker.setInterval(0);
        connect(&ticker, &QTimer::timeout, this, [&] {
            if (loaded && framesAtFirstTurn < 0)
                framesAtFirstTurn = frames();
        });
        ticker.start();
        const int framesBefore = frames();
        QTest::keyClick(window.get(), key);
        loaded = true;
        QVERIFY(window->userTreeManager->activeNodeId() != before);
        QTRY_VERIFY_WITH_TIMEOUT(framesAtFirstTurn >= 0, 30000);
        QCOMPARE(framesAtFirstTurn, framesBefore);
        QTRY_VERIFY_WITH_TIMEOUT(frames() > framesBefore, 30000);
        QTRY_VERIFY(canvas->updatesEnabled());
    }
    closeDocument();
}

// Snapshots of two pictures of different sizes. Going from one to the other,
// the colour analysis of the picture gone to (a pass of the off-screen
// renderer, which shares a software rasteriser with the 3D view) starts
// after the 3D view's first frame of it, so the two never hold the window
// together; the analysis then follows.
void TestMainWindowDocumentSwitch::colourAnalysisOfAnotherPictureFollowsItsRelief()
{
    closeDocument();
    const QString pictureA = SkimageData + QStringLiteral("astronaut.png");
    const QString pictureB = SkimageData + QStringLiteral("chelsea.png");
    const QSize sizeA = QImageReader(pictureA).size();
    const QSize sizeB = QImageReader(pictureB).size();
    QVERIFY(sizeA.isValid() && sizeB.isValid() && sizeA != sizeB);
    ColorAnalysisRender *analysis = window->colorAnalysisRender.get();
    QVERIFY(analysis);
    // Returns once the renderer's thread has done all it was handed.
    const auto rendererCaughtUp = [analysis] {
        QMetaObject::invokeMethod(analysis, [] {}, Qt::BlockingQueuedConnection);
    };
    const auto analysed = [analysis] { return analysis->sourceCopy().size(); };
    GLCanvas *canvas = window->glCanvas.get();
    // On a loaded machine a software-drawn first frame may take longer than
    // the fallback interval, after which the analysis starts without the
    // frame (tst_glcanvas covers the fallback): here it waits for the frame.
    window->OpenFile(pictureA);
    QTRY_VERIFY_WITH_TIMEOUT(window->analysisAfterFrame && !window->analysisAfterFrame->isWaiting(), 30000);
    AfterNextFrame *usual = std::exchange(window->analysisAfterFrame,
                                          new AfterNextFrame(canvas, window.get(), 10 * 60 * 1000));
    const auto restore = qScopeGuard([&] { delete std::exchange(window->analysisAfterFrame, usual); });
    QTest::keyClick(window.get(), Qt::Key_F5);
    chooseInFileDialog(pictureB);
    window->ui->actionImage->trigger();
    QTRY_COMPARE(window->imageFilePath, pictureB);
    QTest::keyClick(window.get(), Qt::Key_F5);

    for (const auto &[key, from, to] : {std::tuple{Qt::Key_F7, sizeB, sizeA}, std::tuple{Qt::Key_F8, sizeA, sizeB}}) {
        // Settled: the analysis of the picture shown is drawn, none waits.
        QTRY_VERIFY(!window->navigationRunning);
        QTRY_VERIFY_WITH_TIMEOUT(!window->analysisAfterFrame->isWaiting(), 30000);
        rendererCaughtUp();
        QCOMPARE(analysed(), from);

        QSize atFirstFrame;
        const auto watching = connect(
            canvas, &GLCanvas::redrawn, this,
            [&, to = to] {
                // A frame drawn while the picture is still being read shows
                // the picture before.
                if (!atFirstFrame.isValid() && window->currentImage.size() == to)
                    atFirstFrame = analysed();
            },
            Qt::DirectConnection);
        QTest::keyClick(window.get(), key);
        QCOMPARE(window->currentImage.size(), to);
        QTRY_VERIFY_WITH_TIMEOUT(atFirstFrame.isValid(), 30000);
        disconnect(watching);
        QCOMPARE(atFirstFrame, from);
        QTRY_COMPARE_WITH_TIMEOUT(analysed(), to, 30000);
    }
    closeDocument();
}

// F5, F5 and F4 "Alpha" over a picture that did not change between them:
// each key adds the snapshot asked for, the last one with its name, in both
// trees.
void TestMainWindowDocumentSwitch::snapshotKeysAddWhatIsAskedForOverAnUnchangedState()
{
    closeDocument();
    window->userTreeManager->clear();
    window->autosaveTreeManager->clear();
    window->OpenFile(SkimageData + QStringLiteral("astronaut.png"));
    QTRY_VERIFY_WITH_TIMEOUT(window->meshModel != nullptr, 30000);
    ProjectTreeManager *tree = window->userTreeManager;
    const int before = int(tree->nodeIds().size());

    QTest::keyClick(window.get(), Qt::Key_F5);
    QTest::keyClick(window.get(), Qt::Key_F5);
    bool asked = false;
    whenModal<QInputDialog>([&asked](QInputDialog *dialog) {
        asked = true;
        dialog->setTextValue(QStringLiteral("Alpha"));
        dialog->accept();
    });
    QTest::keyClick(window.get(), Qt::Key_F4);
    QVERIFY(asked);

    const QList<QUuid> nodes = tree->nodeIds();
    QCOMPARE(int(nodes.size()), before + 3);
    const QUuid alpha = tree->activeNodeId();
    QCOMPARE(tree->nodeInfo(alpha).label, QStringLiteral("Alpha"));
    QVERIFY(!tree->nodeInfo(alpha).isAuto);
    // A chain: each key went on from the snapshot the one before added.
    const QUuid second = tree->parentId(alpha);
    const QUuid first = tree->parentId(second);
    QVERIFY(nodes.contains(second) && nodes.contains(first));
    QCOMPARE(tree->nodeDocument(alpha), tree->nodeDocument(first));
    for (const QUuid &id : {first, second, alpha})
        QVERIFY(window->autosaveTreeManager->nodeIds().contains(id));
    closeDocument();
}

// Width typed into its field, the focus left there: the snapshot keys,
// sent to the focused field as the X server sends them, take the typed
// width into the snapshot and move through the tree; F10 shows the tree.
void TestMainWindowDocumentSwitch::functionKeysWorkWhileANumberFieldHasTheFocus()
{
    closeDocument();
    window->userTreeManager->clear();
    window->autosaveTreeManager->clear();
    window->OpenFile(SkimageData + QStringLiteral("astronaut.png"));
    QTRY_VERIFY_WITH_TIMEOUT(window->meshModel != nullptr, 30000);
    QDoubleSpinBox *width = window->ui->widthInMM;
    QTRY_VERIFY(width->isEnabled());
    const double widthBefore = width->value();
    QVERIFY(widthBefore != 140.0);
    QTest::keyClick(window.get(), Qt::Key_F5);
    ProjectTreeManager *tree = window->userTreeManager;
    const QUuid start = tree->activeNodeId();
    QVERIFY(!start.isNull());

    // Without a window manager another window can keep the activation, and
    // only the active window's widgets take the focus.
    QApplication::setActiveWindow(window.get());
    QTRY_VERIFY(window->isActiveWindow());
    width->setFocus();
    QTRY_VERIFY(width->hasFocus());
    width->selectAll();
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("140"));
    QCOMPARE(width->text().section(QLatin1Char('.'), 0, 0), QStringLiteral("140"));
    const auto pressInField = [width](Qt::Key key) {
        QWidget *focused = QApplication::focusWidget();
        QVERIFY(focused == width || width->isAncestorOf(focused));
        QTest::keyClick(focused, key);
    };

    pressInField(Qt::Key_F5);
    const QUuid typed = tree->activeNodeId();
    QVERIFY(typed != start);
    QCOMPARE(tree->parentId(typed), start);
    QCOMPARE(tree->nodeDocument(typed).object().value("width_in_mm").toDouble(), 140.0);
    QCOMPARE(window->projectState->width_in_mm, 140.0f);

    pressInField(Qt::Key_F7);
    QTRY_COMPARE(tree->activeNodeId(), start);
    QTRY_VERIFY(!window->navigationRunning);
    QCOMPARE(window->projectState->width_in_mm, float(widthBefore));
    QCOMPARE(width->value(), widthBefore);

    width->setFocus();
    QTRY_VERIFY(width->hasFocus());
    pressInField(Qt::Key_F8);
    QTRY_COMPARE(tree->activeNodeId(), typed);
    QTRY_VERIFY(!window->navigationRunning);
    QCOMPARE(width->value(), 140.0);

    width->setFocus();
    QTRY_VERIFY(width->hasFocus());
    bool named = false;
    whenModal<QInputDialog>([&named](QInputDialog *dialog) {
        named = true;
        dialog->setTextValue(QStringLiteral("Typed width"));
        dialog->accept();
    });
    pressInField(Qt::Key_F4);
    QVERIFY(named);
    QCOMPARE(tree->nodeInfo(tree->activeNodeId()).label, QStringLiteral("Typed width"));
    QCOMPARE(tree->parentId(tree->activeNodeId()), typed);

    width->setFocus();
    QTRY_VERIFY(width->hasFocus());
    pressInField(Qt::Key_F10);
    QTRY_VERIFY(window->projectTreeDialog->isVisible());
    window->projectTreeDialog->hide();
    closeDocument();
}

#include "tst_mainwindowdocumentswitch.moc"

// The example with more slider values or filaments than a slider row holds:
// the load finishes with the first ones and tells which limit cut the rest,
// and each row announces its new slider count once, not once per slider.
// Filaments with their layers beyond the row are kept: File > Save writes
// the row's own as the window shows them, then those, as they were, and the
// project opened again says and holds the same. Entries beyond the row
// without a partner (values with no filament, filaments with no value) are
// said at the load to be left out, and the save writes the window's row.
void TestMainWindowDocumentSwitch::projectBeyondTheSliderLimit_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<int>("entries");
    QTest::addColumn<QStringList>("named");
    QTest::addColumn<bool>("kept");
    QTest::newRow("200 slider values") << QStringList{"slider_values"} << 200
                                       << QStringList{"200 slider values", "136 slider values", "left out"} << false;
    QTest::newRow("15000 filaments") << QStringList{"filament_set"} << 15000
                                     << QStringList{"15000 filaments", "14936 filaments", "left out"} << false;
    QTest::newRow("70 filaments at their layers")
        << QStringList{"filament_set", "slider_values"} << 70
        << QStringList{"70 filaments and 70 slider values", "other 6 filaments", "kept"} << true;
}

void TestMainWindowDocumentSwitch::projectBeyondTheSliderLimit()
{
    QFETCH(QStringList, keys);
    QFETCH(int, entries);
    QFETCH(QStringList, named);
    QFETCH(bool, kept);
    const int limit = 64; // the largest slider count the settings offer

    QJsonObject body = readJson(exampleProject);
    const QJsonArray exampleSet = body.value("filament_set").toArray();
    if (kept) {
        // Room for every filament on a layer of its own: 99 layers.
        body.insert("layer_height", 0.1);
        body.insert("base_layer_height", 0.2);
        body.insert("max_depth", 10.0);
    }
    for (const QString &key : keys) {
        QJsonArray array;
        for (int i = 0; i < entries; ++i)
            array.append(key == QLatin1String("slider_values") ? QJsonValue(i + 1) : exampleSet.at(i % exampleSet.size()));
        body.insert(key, array);
    }
    const QString project = path(QStringLiteral("Projects/Many-%1-%2.tnt").arg(entries).arg(keys.size()));
    QVERIFY(writeJson(project, body));

    closeDocument();
    // Back to the rows a start makes, whatever an earlier case left.
    for (LayerSliders *row : {window->colorCoreSliders.get(), window->meshCoreSliders.get()}) {
        while (row->sliderCount() > 10)
            row->RemoveSlider(row->sliders.back());
        QCOMPARE(row->sliderCount(), 10);
    }
    QSignalSpy colorCounts(window->colorCoreSliders.get(), &LayerSliders::NumberOfSlidersChanged);
    QSignalSpy meshCounts(window->meshCoreSliders.get(), &LayerSliders::NumberOfSlidersChanged);
    QSignalSpy relief(window.get(), &MainWindow::MeshFullyLoaded);

    {
        BoxAnswerer boxes;
        chooseInFileDialog(project);
        window->ui->actionProject->trigger();
        QTRY_COMPARE(window->projectPath, project);
        QTRY_VERIFY(!window->currentImage.isNull());

        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Project Partly Loaded")});
        const QString note = boxes.texts.first();
        QVERIFY2(note.contains(QStringLiteral("at most 64 sliders")), qPrintable(note));
        for (const QString &what : named)
            QVERIFY2(note.contains(what), qPrintable(note));
    }
    QCOMPARE(window->colorCoreSliders->sliderCount(), limit);
    QCOMPARE(window->meshCoreSliders->sliderCount(), limit);
    QCOMPARE(colorCounts.count(), 1);
    QCOMPARE(meshCounts.count(), 1);
    // The first entries are the ones loaded.
    if (keys == QStringList{QStringLiteral("slider_values")}) {
        // The example's five filaments take the first five values; sliders
        // without a filament stay at 0.
        QCOMPARE(intList(window->colorCoreSliders->sliderValues(false)), (QList<int>{1, 2, 3, 4, 5}));
    } else {
        QCOMPARE(window->colorCoreSliders->activeFilaments(true).size(), size_t(limit));
    }
    // The file keeps what the load left out, and opening it changed nothing.
    for (const QString &key : keys)
        QCOMPARE(readJson(project).value(key).toArray().size(), entries);
    QVERIFY(!window->projectState->isModified());

    // File > Save, once the relief is shown.
    if (relief.isEmpty())
        QVERIFY(relief.wait(120000));
    QJsonObject shownBody = window->projectState->toJson();
    {
        BoxAnswerer boxes;
        whenModal<ProjectSaveDialog>([project](ProjectSaveDialog *dialog) {
            dialog->nameField()->setText(QFileInfo(project).completeBaseName());
            dialog->folderField()->setText(QFileInfo(project).absolutePath());
            dialog->accept();
        });
        window->ui->actionSave->trigger();
        QCOMPARE(boxes.titles, QStringList());
    }
    const QJsonObject saved = readJson(project);
    for (const QString &key : {QStringLiteral("filament_set"), QStringLiteral("slider_values")})
        QCOMPARE(saved.value(key).toArray(), shownBody.value(key).toArray());
    if (kept) {
        // Filaments at their own layers: the file comes back as it was.
        for (const QString &key : keys)
            QCOMPARE(saved.value(key).toArray(), body.value(key).toArray());
    } else {
        for (const QString &key : keys)
            QVERIFY2(saved.value(key).toArray().size() <= limit, qPrintable(key));
    }

    // Opened again: what the file holds is what the window holds.
    {
        BoxAnswerer boxes;
        window->projectState->markSaved();
        window->userTreeManager->markWritten();
        chooseInFileDialog(project);
        window->ui->actionProject->trigger();
        QTRY_VERIFY(!window->currentImage.isNull());
        QCOMPARE(boxes.titles, kept ? QStringList{QStringLiteral("Project Partly Loaded")} : QStringList());
    }
    for (const QString &key : {QStringLiteral("filament_set"), QStringLiteral("slider_values")})
        QCOMPARE(window->projectState->toJson().value(key).toArray(), saved.value(key).toArray());
    closeDocument();
}
