// One document at a time, on the real window: what arrives while a drawing
// is read or rendered (a drop, another project, a newer version of the file
// on disk) waits its turn and takes the place of the older work; and the
// "Save and Close" of an open saves the project shown where it belongs.
// (A long read or render cancelled: tst_mainwindowdocumentcancel.)
#include "mainwindow/MainWindow.h"

#include "DocumentTurns.h"
#include "SpotFixProjects.h"
#include "mainwindow/MainWindowForm.h"

#include "../support/BoxAnswerer.h"
#include "../support/DialogAnswerer.h"
#include "../support/DrawingReads.h"
#include "../support/LogCapture.h"
#include "../support/FileDialogChoice.h"
#include "../support/PostedEvents.h"
#include "../support/WaitPanel.h"
#include "../support/WhenModal.h"
#include "../support/WindowDrops.h"
#include "../support/WindowTestEnv.h"
#include "../support/TestFiles.h"

#include "plugins/PluginHost.h"
#include "plugins/PluginSystem.h"
#include "plugins/ProjectSaveDialog.h"
#include "project/ProjectState.h"
#include "project/history/ProjectTreeManager.h"
#include "project/treeview/ProjectTreeDialog.h"
#include "image/BaseImage.h"
#include "render/IMeshModel.h"
#include "project/undo/UndoCoordinator.h"

#include <panelry/AutoResizeButtonDialog.h>
#include <panelry/ForegroundWait.h>

#include <QAction>
#include <QBuffer>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QSlider>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using panelry::ForegroundWait;

using namespace DocumentTurns;

class TestMainWindowDocumentTurns : public QObject
{
    Q_OBJECT

    WindowTestEnv env;
    std::unique_ptr<QTemporaryDir> files;

    QString filePath(const QString &name) const { return files->filePath(name); }

    std::unique_ptr<MainWindow> shownWindow()
    {
        auto window = env.makeWindow();
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get(), 30000))
            return nullptr;
        return window;
    }

    bool makeProject(const QString &picture, double widthMm, const QString &project)
    {
        return DocumentTurnsWindow::makeProject(env, picture, widthMm, project);
    }
    static QStringList watched(MainWindow *window) { return DocumentTurnsWindow::watched(window); }

private slots:
    void initTestCase()
    {
        WindowTestEnv::initResources();
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        if (!QFileInfo::exists(SkimageData + QStringLiteral("coffee.png")) || !QFileInfo::exists(DesktopDrawing))
            QSKIP("python3-skimage and gnome-backgrounds are needed");
    }

    void init()
    {
        env.reset();
        files = std::make_unique<QTemporaryDir>();
        // No recovery files of an earlier case: the window offers none.
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).removeRecursively();
    }

    void cleanup()
    {
        checkNothingWaitsForItsTurn();
    }

    void pictureDroppedWhileADrawingIsReadIsTheOneShown();
    void projectDroppedWhileAProjectsDrawingIsReadIsTheOneOpened();
    void saveAndCloseWhileOpeningAnotherProject_data();
    void saveAndCloseWhileOpeningAnotherProject();
    void pictureOpenedIntoAProjectKeepsTheProjectsFolder();
    void newestVersionOnDiskWinsOverAReloadUnderWay();
    void projectsDrawingIsRenderedOnce();
};

// A small drawing dropped from another program while a large one is read:
// the drop takes the place of the read, and the window ends showing and
// watching the drawing dropped.
void TestMainWindowDocumentTurns::pictureDroppedWhileADrawingIsReadIsTheOneShown()
{
    const QString large = filePath(QStringLiteral("large.svg"));
    QVERIFY(writeBytes(large, slowToReadDrawing(150000, "#a03060")));
    const QString dropped = filePath(QStringLiteral("blobs.svg"));
    QVERIFY(QFile::copy(DesktopDrawing, dropped));

    auto window = shownWindow();
    QVERIFY(window);
    BoxAnswerer boxes;
    // The drag entering the window and its drop, as the drag manager hands
    // them to the window, while the status bar says the large drawing is
    // being read.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(dropped)});
    bool entered = false;
    bool accepted = false;
    WhileStatusSays drop(window->statusBar(), QStringLiteral("Reading large.svg"), [&] {
        QDragEnterEvent enter(QPoint(60, 60), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &enter);
        entered = enter.isAccepted();
        QDropEvent event(QPointF(60, 60), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &event);
        accepted = event.isAccepted();
    });
    chooseInNextFileDialog(large);
    window->ui->actionImage->trigger();
    QVERIFY(drop.fired);
    QVERIFY(entered);
    QVERIFY(accepted);
    QVERIFY(postedEventsDelivered());

    QCOMPARE(window->imageFilePath, dropped);
    QVERIFY(window->currentImage.hasSVG());
    QCOMPARE(window->currentImage.rawSVG(), readBytes(dropped));
    QCOMPARE(watched(window.get()), QStringList{dropped});
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(QStringLiteral(", "))));

    // Later changes of the large drawing's file are no concern of the window.
    QVERIFY(writeBytes(large, plainDrawing("#2040c0")));
    QVERIFY(timersDueWithin(3 * MainWindow::ImageChangeSettleMs));
    QVERIFY(postedEventsDelivered());
    QCOMPARE(window->imageFilePath, dropped);
    QCOMPARE(window->currentImage.rawSVG(), readBytes(dropped));
}

// A project whose drawing is embedded and slow to read is opened, and while
// it is read another project (its own photograph, 77 x 77 mm) arrives by a
// drop: the window ends with the dropped project alone, and a save writes
// that project's own picture without asking about a changed picture.
void TestMainWindowDocumentTurns::projectDroppedWhileAProjectsDrawingIsReadIsTheOneOpened()
{
    const QString drawn = filePath(QStringLiteral("drawn/Drawn.tnt"));
    QDir().mkpath(filePath(QStringLiteral("drawn")));
    QVERIFY(writeBytes(drawn, QJsonDocument(QJsonObject{
                                                {"svg_binary", QString::fromLatin1(
                                                                   slowToReadDrawing(150000, "#a03060").toBase64())},
                                                {"is_svg", true},
                                                {"width_in_mm", 150.0},
                                                {"height_in_mm", 150.0}})
                                  .toJson()));
    const QString astronaut = filePath(QStringLiteral("photo/astronaut.png"));
    QDir().mkpath(filePath(QStringLiteral("photo")));
    QVERIFY(QFile::copy(SkimageData + QStringLiteral("astronaut.png"), astronaut));
    const QString photo = filePath(QStringLiteral("photo/Photo.tnt"));
    QVERIFY(makeProject(astronaut, 77.0, photo));
    const QJsonObject photoSaved = readJson(photo);
    QCOMPARE(photoSaved.value(QStringLiteral("width_in_mm")).toDouble(), 77.0);

    auto window = shownWindow();
    QVERIFY(window);
    BoxAnswerer boxes;
    WhileStatusSays drop(window->statusBar(), QStringLiteral("Reading Drawn.tnt"),
                         [&] { emit window->FileURLDropped(photo); });
    chooseInNextFileDialog(drawn);
    window->ui->actionProject->trigger();
    QVERIFY(drop.fired);
    QVERIFY(postedEventsDelivered());

    QCOMPARE(window->projectPath, photo);
    QCOMPARE(window->windowTitle(), QStringLiteral("Tintara - ") + photo);
    QCOMPARE(window->ui->widthInMM->value(), 77.0);
    QCOMPARE(window->ui->heightInMM->value(), 77.0);
    QVERIFY(!window->currentImage.hasSVG());
    const QImage expected = QImage(astronaut).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(window->currentImage.size(), expected.size());
    QCOMPARE(window->currentImage.pixel(100, 300), expected.pixel(100, 300));
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(QStringLiteral(", "))));

    // File > Save: nothing changed, so nothing asks about a changed picture,
    // and the photograph's own picture is what is written.
    const DialogAnswerer imageChanged(QStringLiteral("ImageChangedDialog"), QStringLiteral("Overwrite"),
                                      "AutoResizeButtonDialog");
    QString offered;
    whenModal<ProjectSaveDialog>([&offered](ProjectSaveDialog *dialog) {
        offered = dialog->folderField()->text();
        dialog->accept();
    });
    window->ui->actionSave->trigger();
    QCOMPARE(imageChanged.shown(), 0);
    QCOMPARE(QDir::cleanPath(offered), filePath(QStringLiteral("photo")));
    const QJsonObject saved = readJson(photo);
    QVERIFY(!saved.contains(QStringLiteral("svg_binary")));
    const QImage written =
        QImage::fromData(QByteArray::fromBase64(saved.value(QStringLiteral("image_binary")).toString().toLatin1()))
            .convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(written.size(), expected.size());
    QCOMPARE(written.pixel(100, 300), expected.pixel(100, 300));
    QCOMPARE(saved.value(QStringLiteral("width_in_mm")).toDouble(), 77.0);
}

void TestMainWindowDocumentTurns::saveAndCloseWhileOpeningAnotherProject_data()
{
    QTest::addColumn<bool>("intoTheOpenedFilesFolder");
    // The save dialog offers the folder of the project shown, and its save
    // goes there; the file asked for is opened as it is on disk.
    QTest::newRow("offered folder") << false;
    // The user types the folder of the file being opened: the file then
    // opens as just saved, read after the save.
    QTest::newRow("saved over the file being opened") << true;
}

// Two projects named coffee2.tnt in "work" and "work2". The one in work2 is
// open and changed; File > Open Project picks the one in work, and "Save and
// Close" answers the question.
void TestMainWindowDocumentTurns::saveAndCloseWhileOpeningAnotherProject()
{
    QFETCH(bool, intoTheOpenedFilesFolder);
    const QString coffee = filePath(QStringLiteral("pictures/coffee.png"));
    QDir().mkpath(filePath(QStringLiteral("pictures")));
    QVERIFY(QFile::copy(SkimageData + QStringLiteral("coffee.png"), coffee));
    const QString work = filePath(QStringLiteral("work"));
    const QString work2 = filePath(QStringLiteral("work2"));
    const QString asked = work + QStringLiteral("/coffee2.tnt");
    const QString shown = work2 + QStringLiteral("/coffee2.tnt");
    QVERIFY(makeProject(coffee, 150.0, asked));
    QVERIFY(makeProject(coffee, 100.0, shown));
    const QByteArray askedBefore = readBytes(asked);

    auto window = shownWindow();
    QVERIFY(window);
    // The window's own timed snapshots stay out of the history compared.
    window->disableAutosaveAction->trigger();
    QVERIFY(window->autosaveDisabled);
    BoxAnswerer boxes;
    chooseInNextFileDialog(shown);
    window->ui->actionProject->trigger();
    QCOMPARE(window->projectPath, shown);
    QCOMPARE(window->plugins->host->projectDirectory(), work2);
    const int smoothing = window->ui->smoothingSlider->value();
    window->ui->smoothingSlider->setFocus();
    QTest::keyClick(window->ui->smoothingSlider, Qt::Key_PageUp);
    QVERIFY(window->ui->smoothingSlider->value() != smoothing);
    const int moved = window->ui->smoothingSlider->value();
    QVERIFY(window->projectState->isModified());

    bool questioned = false;
    answerUnsavedChanges(QStringLiteral("Save and Close"), &questioned);
    QString offered;
    whenModal<ProjectSaveDialog>([&](ProjectSaveDialog *dialog) {
        offered = QDir::cleanPath(dialog->folderField()->text());
        if (intoTheOpenedFilesFolder)
            dialog->folderField()->setText(work);
        dialog->accept();
    });
    chooseInNextFileDialog(asked);
    window->ui->actionProject->trigger();
    QVERIFY(questioned);
    QCOMPARE(offered, work2);

    const QString savedTo = intoTheOpenedFilesFolder ? asked : shown;
    QCOMPARE(readJson(savedTo).value(QStringLiteral("smoothing")).toInt(), moved);
    QCOMPARE(readJson(savedTo).value(QStringLiteral("width_in_mm")).toDouble(), 100.0);
    if (!intoTheOpenedFilesFolder)
        QCOMPARE(readBytes(asked), askedBefore);

    // The window shows the file asked for, as it is on disk now.
    QCOMPARE(window->projectPath, asked);
    QCOMPARE(window->windowTitle(), QStringLiteral("Tintara - ") + asked);
    const QJsonObject onDisk = readJson(asked);
    QCOMPARE(window->ui->widthInMM->value(), onDisk.value(QStringLiteral("width_in_mm")).toDouble());
    QCOMPARE(window->ui->smoothingSlider->value(), onDisk.value(QStringLiteral("smoothing")).toInt());
    QCOMPARE(window->plugins->host->projectDirectory(), work);
    QVERIFY(!window->projectState->isModified());
    // Saved over another project: the history beside it is not replaced
    // unasked (the answer given adds to it).
    QCOMPARE(boxes.titles.count(QStringLiteral("Snapshot History Found")), intoTheOpenedFilesFolder ? 1 : 0);
    for (const QString &title : std::as_const(boxes.titles))
        QVERIFY2(title == QLatin1String("Project Saved With Problems") || title == QLatin1String("Snapshot History Found"),
                 qPrintable(title));
}

// A picture opened into an open project leaves the project where it is:
// its save offers the project's folder, not the picture's.
void TestMainWindowDocumentTurns::pictureOpenedIntoAProjectKeepsTheProjectsFolder()
{
    const QString coffee = filePath(QStringLiteral("pictures/coffee.png"));
    QDir().mkpath(filePath(QStringLiteral("pictures")));
    QVERIFY(QFile::copy(SkimageData + QStringLiteral("coffee.png"), coffee));
    const QString other = filePath(QStringLiteral("elsewhere/chelsea.png"));
    QDir().mkpath(filePath(QStringLiteral("elsewhere")));
    QVERIFY(QFile::copy(SkimageData + QStringLiteral("chelsea.png"), other));
    const QString project = filePath(QStringLiteral("work/coffee2.tnt"));
    QVERIFY(makeProject(coffee, 120.0, project));

    auto window = shownWindow();
    QVERIFY(window);
    BoxAnswerer boxes;
    chooseInNextFileDialog(project);
    window->ui->actionProject->trigger();
    QCOMPARE(window->projectPath, project);

    chooseInNextFileDialog(other);
    window->ui->actionImage->trigger();
    QCOMPARE(window->imageFilePath, other);
    QCOMPARE(window->projectPath, project);
    QCOMPARE(window->plugins->host->projectDirectory(), filePath(QStringLiteral("work")));

    const DialogAnswerer imageChanged(QStringLiteral("ImageChangedDialog"), QStringLiteral("Overwrite"),
                                      "AutoResizeButtonDialog");
    QString offered;
    whenModal<ProjectSaveDialog>([&offered](ProjectSaveDialog *dialog) {
        offered = QDir::cleanPath(dialog->folderField()->text());
        dialog->reject();
    });
    window->ui->actionSave->trigger();
    QCOMPARE(imageChanged.shown(), 1);
    QCOMPARE(offered, filePath(QStringLiteral("work")));
    QVERIFY(!QFileInfo::exists(filePath(QStringLiteral("elsewhere/coffee2.tnt"))));
}

// With AutoReload on, a heavy version of the drawing (150,000 translucent
// circles) is saved over its file and, while the window renders it, a
// simple one: the simple one, the last on disk, is what the window ends
// showing and what a save embeds.
void TestMainWindowDocumentTurns::newestVersionOnDiskWinsOverAReloadUnderWay()
{
    const QString path = filePath(QStringLiteral("poster.svg"));
    QVERIFY(saveOver(path, plainDrawing("#20a040")));
    auto window = shownWindow();
    QVERIFY(window);
    QVERIFY(window->autoReloadImageUpdatesAction->isChecked());
    BoxAnswerer boxes;
    window->loadImageWithDefaultSizeAction->setChecked(true);
    window->projectState->min_detail = 0.1f;
    chooseInNextFileDialog(path);
    window->ui->actionImage->trigger();
    QCOMPARE(window->imageFilePath, path);
    QCOMPARE(window->currentImage.size(), QSize(2001, 2001));

    const QByteArray heavy = translucentCircles(150000);
    const QByteArray simple = plainDrawing("#2040c0");
    // The heavy version, superseded while it renders, is never shown.
    bool heavyShown = false;
    connect(window.get(), &MainWindow::NewImage, this, [&](const SVGImage &image) {
        if (image.rawSVG() == heavy)
            heavyShown = true;
    });
    // The simple version is saved while the heavy one is rendered.
    WhileStatusSays saveSimple(window->statusBar(), QStringLiteral("Rendering the drawing"),
                               [&] { QVERIFY(saveOver(path, simple)); });
    QVERIFY(saveOver(path, heavy));

    QTRY_VERIFY_WITH_TIMEOUT(saveSimple.fired, 120000);
    QTRY_VERIFY_WITH_TIMEOUT(window->currentImage.rawSVG() == simple && !ForegroundWait::isBusy(), 60000);
    QVERIFY(timersDueWithin(3 * MainWindow::ImageChangeSettleMs));
    QVERIFY(postedEventsDelivered());
    QCOMPARE(window->currentImage.rawSVG(), simple);
    QVERIFY(!heavyShown);
    QVERIFY(window->currentImage.isRendered());
    QCOMPARE(window->currentImage.pixelColor(1000, 1000), QColor(0x20, 0x40, 0xc0));
    QCOMPARE(watched(window.get()), QStringList{path});

    const QString project = filePath(QStringLiteral("poster.tnt"));
    QVERIFY(window->SaveProject(project, true, true));
    QCOMPARE(QByteArray::fromBase64(readJson(project).value(QStringLiteral("svg_binary")).toString().toLatin1()),
             simple);
}

// The drawing of a project is rendered for its print before the document
// shown is closed, and that render is the one shown: not a second one.
void TestMainWindowDocumentTurns::projectsDrawingIsRenderedOnce()
{
    const QString drawn = filePath(QStringLiteral("Drawn.tnt"));
    QVERIFY(writeJson(drawn, QJsonObject{{"svg_binary", QString::fromLatin1(plainDrawing("#3060c0").toBase64())},
                                         {"is_svg", true},
                                         {"min_detail", 0.1},
                                         {"width_in_mm", 100.0},
                                         {"height_in_mm", 100.0}}));
    auto window = shownWindow();
    QVERIFY(window);
    BoxAnswerer boxes;
    // Every render is logged as it starts; a quick one may end before its
    // wait would show it in the status bar.
    LogCapture log;
    chooseInNextFileDialog(drawn);
    window->ui->actionProject->trigger();
    QVERIFY(postedEventsDelivered());
    QCOMPARE(window->projectPath, drawn);
    QVERIFY(window->currentImage.isRendered());
    QCOMPARE(window->currentImage.size(), QSize(1001, 1001));
    QCOMPARE(window->currentImage.pixelColor(500, 500), QColor(0x30, 0x60, 0xc0));
    QStringList renders;
    for (const QString &line : log.lines())
        if (line.startsWith(QLatin1String("Rendering the drawing")))
            renders << line;
    QCOMPARE(renders, QStringList{QStringLiteral("Rendering the drawing at 1001 x 1001 pixels…")});
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(QStringLiteral(", "))));
}

QTEST_MAIN(TestMainWindowDocumentTurns)
#include "tst_mainwindowdocumentturns.moc"
