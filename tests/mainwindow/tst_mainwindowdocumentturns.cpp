// One document at a time, on the real window: what arrives while a drawing
// is read or rendered (a drop, another project, a newer version of the file
// on disk) waits its turn and takes the place of the older work; a long read
// or render can be cancelled and leaves the document as it was; and the
// "Save and Close" of an open saves the project shown where it belongs.
#include "mainwindow/MainWindow.h"

#include "SpotFixProjects.h"
#include "mainwindow/MainWindowForm.h"

#include "../support/BoxAnswerer.h"
#include "../support/BoxStl.h"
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

namespace {

// Pictures from Debian's packages: a photograph (python3-skimage) and a
// desktop drawing (gnome-backgrounds).
const QString SkimageData = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/");
const QString DesktopDrawing = QStringLiteral("/usr/share/backgrounds/gnome/blobs-l.svg");

// Saved as editors save: a new file put in the old one's place at once.
bool saveOver(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// A drawing long to read: `count` one-pixel squares in `colour`, inside one
// drawing embedded in it (the embedded drawing is parsed and rendered while
// the outer one is read).
QByteArray slowToReadDrawing(int count, const QByteArray &colour)
{
    QByteArray squares;
    squares.reserve(count * 64);
    for (int i = 0; i < count; ++i)
        squares += "<rect x=\"" + QByteArray::number(i % 100) + "\" y=\"" + QByteArray::number(i / 100 % 100)
                   + "\" width=\"1\" height=\"1\" fill=\"" + colour + "\"/>";
    const QByteArray inner = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">" + squares
                             + "</svg>";
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">"
           + embedDrawing(inner, "width=\"100\" height=\"100\"") + "</svg>";
}

// A drawing quick to read and long to render at a fine detail: `copies`
// filled paths of `curves` tall, thin curves over a background.
QByteArray slowToRenderDrawing(const QByteArray &colour, int curves, int copies)
{
    QByteArray d = "M 0 1000";
    for (int i = 1; i <= curves; ++i)
        d += " Q " + QByteArray::number(i * 0.1 - 0.05) + ' ' + QByteArray::number(1000 + 900 * ((i % 2) ? 1 : -1))
             + ' ' + QByteArray::number(i * 0.1) + " 1000";
    QByteArray paths;
    for (int copy = 0; copy < copies; ++copy)
        paths += "<path fill=\"" + colour + "\" d=\"" + d + "\"/>";
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2000\" height=\"2000\" viewBox=\"0 0 2000 2000\">"
           "<rect width=\"2000\" height=\"2000\" fill=\""
           + colour + "\"/>" + paths + "</svg>";
}

// A drawing of `count` half-transparent circles: long to read and to render.
QByteArray translucentCircles(int count)
{
    QByteArray circles;
    circles.reserve(count * 80);
    for (int i = 0; i < count; ++i)
        circles += "<circle cx=\"" + QByteArray::number((i * 37) % 1000) + "\" cy=\""
                   + QByteArray::number((i * 91) % 1000) + "\" r=\"" + QByteArray::number(2 + i % 9)
                   + "\" fill=\"#c03020\" fill-opacity=\"0.4\"/>";
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000\" height=\"1000\" viewBox=\"0 0 1000 1000\">"
           + circles + "</svg>";
}

// A simple drawing in one colour.
QByteArray plainDrawing(const QByteArray &colour)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000\" height=\"1000\" viewBox=\"0 0 1000 1000\">"
           "<rect width=\"1000\" height=\"1000\" fill=\""
           + colour + "\"/></svg>";
}

// Answers the next dialog of buttons that `matches` with the button of this
// text (rejects it when it has none such); notes that it was asked.
void answerButtonDialog(const QString &button, bool *asked,
                        std::function<bool(AutoResizeButtonDialog *)> matches)
{
    whenModal<AutoResizeButtonDialog>(
        [button, asked](AutoResizeButtonDialog *dialog) {
            *asked = true;
            for (QAbstractButton *push : dialog->buttons(AutoResizeButtonDialog::PUSHBUTTON)) {
                if (push->text() == button) {
                    push->click();
                    return;
                }
            }
            dialog->reject();
        },
        std::move(matches));
}

// Answers the next "Unsaved Changes" question with the button of this text.
void answerUnsavedChanges(const QString &button, bool *asked)
{
    answerButtonDialog(button, asked, [](AutoResizeButtonDialog *dialog) {
        return dialog->windowTitle() == QLatin1String("Unsaved Changes");
    });
}

// A photograph-sized picture, long to read: `side` x `side` pixels of a
// gradient with some grain, 16 bits a channel as a scanner writes them, as
// PNG bytes.
QByteArray largePng(int side)
{
    QImage picture(side, side, QImage::Format_RGB32);
    QRandomGenerator grain(86);
    // Rows of grain repeat, far enough apart that the file stays as large
    // as a photograph's.
    constexpr int Period = 97;
    for (int y = 0; y < side; ++y) {
        auto *row = reinterpret_cast<QRgb *>(picture.scanLine(y));
        if (y >= Period) {
            memcpy(row, picture.constScanLine(y - Period), size_t(picture.bytesPerLine()));
            continue;
        }
        for (int x = 0; x < side; ++x) {
            const int g = int(grain.bounded(24));
            row[x] = qRgb(x * 200 / side + g, 90 + g, 220 - x * 200 / side + g);
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(90); // a light compression: quick to write, as long to read
    writer.write(picture.convertToFormat(QImage::Format_RGBX64));
    return png;
}

// Answers the next dialog of this object name with the button of this text.
void answerDialog(const QString &name, const QString &button, bool *asked)
{
    answerButtonDialog(button, asked, [name](AutoResizeButtonDialog *dialog) { return dialog->objectName() == name; });
}

} // namespace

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

    // A project as the program saves it: the picture opened at `widthMm`
    // wide (the default size), embedded, and saved to `project`.
    bool makeProject(const QString &picture, double widthMm, const QString &project)
    {
        auto maker = env.makeWindow();
        maker->loadImageWithDefaultSizeAction->setChecked(true);
        maker->defaultWidthMM = widthMm;
        maker->defaultHeightMM = widthMm;
        maker->saveImageInProjectAction->setChecked(true);
        BoxAnswerer boxes;
        if (!maker->OpenImage(picture, false))
            return false;
        QDir().mkpath(QFileInfo(project).absolutePath());
        return maker->SaveProject(project, false, true);
    }

    // Makes `project` a project of camera.png (copied into "other") with
    // 100,000 SpotFixes, which take a while to bring onto the picture.
    bool withSlowSpotFixes(QJsonObject &project)
    {
        const QString camera = filePath(QStringLiteral("other/camera.png"));
        QDir().mkpath(filePath(QStringLiteral("other")));
        if (!QFile::copy(SkimageData + QStringLiteral("camera.png"), camera))
            return false;
        project.insert(QStringLiteral("image"), camera);
        project.insert(QStringLiteral("spot_fixes"), wideSpotFixes(100000));
        return true;
    }

    // What the window's watcher watches.
    static QStringList watched(MainWindow *window) { return window->imageFileWatcher->files(); }

    // A 7000 x 7000 picture, made once.
    QByteArray bigPicture;

private slots:
    void initTestCase()
    {
        WindowTestEnv::initResources();
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        if (!QFileInfo::exists(SkimageData + QStringLiteral("coffee.png")) || !QFileInfo::exists(DesktopDrawing))
            QSKIP("python3-skimage and gnome-backgrounds are needed");
        bigPicture = largePng(7000);
        QVERIFY(!bigPicture.isEmpty());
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
        // Nothing is left waiting for its turn.
        QVERIFY(postedEventsDelivered());
        QCOMPARE(ForegroundWait::heldCount(), 0);
        QVERIFY(!ForegroundWait::isBusy());
    }

    void pictureDroppedWhileADrawingIsReadIsTheOneShown();
    void projectDroppedWhileAProjectsDrawingIsReadIsTheOneOpened();
    void saveAndCloseWhileOpeningAnotherProject_data();
    void saveAndCloseWhileOpeningAnotherProject();
    void pictureOpenedIntoAProjectKeepsTheProjectsFolder();
    void newestVersionOnDiskWinsOverAReloadUnderWay();
    void longReadOrRenderIsCancelled_data();
    void longReadOrRenderIsCancelled();
    void snapshotWhosePictureReadIsCancelledIsNotGoneTo();
    void stepGivenUpLeavesEverythingAsItWas_data();
    void stepGivenUpLeavesEverythingAsItWas();
    void undoHistoryComesBackWithTheDocument();
    void modelShownStaysWhenAProjectOpenIsGivenUp_data();
    void modelShownStaysWhenAProjectOpenIsGivenUp();
    void pictureCarriedInsideIsReadWithAPanelAndCancel();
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

void TestMainWindowDocumentTurns::longReadOrRenderIsCancelled_data()
{
    QTest::addColumn<QString>("work");
    QTest::addColumn<QString>("how");
    QTest::newRow("read, Cancel button") << "read" << "button";
    QTest::newRow("read, Escape") << "read" << "escape";
    QTest::newRow("render, Cancel button") << "render" << "button";
    QTest::newRow("render, Escape") << "render" << "escape";
    QTest::newRow("project's drawing, Cancel button") << "project" << "button";
}

// A picture or project is shown; another drawing, long to read or to
// render, is opened from the File menu and the user cancels: the document
// shown stays as it was, watched as before, and nothing reports a failure.
void TestMainWindowDocumentTurns::longReadOrRenderIsCancelled()
{
    QFETCH(QString, work);
    QFETCH(QString, how);
    const QString coffee = filePath(QStringLiteral("coffee.png"));
    QVERIFY(QFile::copy(SkimageData + QStringLiteral("coffee.png"), coffee));
    const QString shownProject = filePath(QStringLiteral("work/coffee2.tnt"));
    if (work == QLatin1String("project"))
        QVERIFY(makeProject(coffee, 120.0, shownProject));

    QString opened;
    QString phase;
    if (work == QLatin1String("read")) {
        opened = filePath(QStringLiteral("large.svg"));
        QVERIFY(writeBytes(opened, slowToReadDrawing(150000, "#a03060")));
        phase = QStringLiteral("Reading large.svg");
    } else if (work == QLatin1String("render")) {
        opened = filePath(QStringLiteral("fine.svg"));
        QVERIFY(writeBytes(opened, slowToRenderDrawing("#c02020", 20000, 6)));
        phase = QStringLiteral("Rendering");
    } else {
        opened = filePath(QStringLiteral("Drawn.tnt"));
        QVERIFY(writeBytes(opened, QJsonDocument(QJsonObject{
                                                     {"svg_binary", QString::fromLatin1(slowToReadDrawing(
                                                                                            150000, "#a03060")
                                                                                            .toBase64())},
                                                     {"is_svg", true}})
                                       .toJson()));
        phase = QStringLiteral("Reading Drawn.tnt");
    }

    auto window = shownWindow();
    QVERIFY(window);
    BoxAnswerer boxes;
    window->loadImageWithDefaultSizeAction->setChecked(true);
    if (work == QLatin1String("project")) {
        chooseInNextFileDialog(shownProject);
        window->ui->actionProject->trigger();
        QCOMPARE(window->projectPath, shownProject);
    } else {
        chooseInNextFileDialog(coffee);
        window->ui->actionImage->trigger();
    }
    const QString shownPath = window->imageFilePath;
    const qint64 shownKey = window->currentImage.cacheKey();
    const QString shownTitle = window->windowTitle();
    const double shownWidth = window->ui->widthInMM->value();
    const QStringList shownWatched = watched(window.get());
    QVERIFY(!shownPath.isEmpty());
    // A fine detail: the drawing takes long to render.
    if (work == QLatin1String("render"))
        window->projectState->min_detail = 0.05f;
    boxes.titles.clear();

    std::unique_ptr<WaitPanelWatcher> panel;
    std::unique_ptr<WhileStatusSays> escape;
    if (how == QLatin1String("button")) {
        panel = std::make_unique<WaitPanelWatcher>(
            [](QWidget *shown) {
                // The whole screen, window and panel, when pictures are asked for.
                const QString shots = qEnvironmentVariable("TINTARA_SCREENSHOT_DIR");
                if (!shots.isEmpty() && shown->screen() && QTest::qWaitForWindowExposed(shown, 5000)) {
                    QTest::qWait(300);
                    shown->screen()->grabWindow(0).save(QDir(shots).filePath(QStringLiteral("wait_panel.png")));
                }
                clickWaitPanelCancel(shown);
            },
            phase);
    } else {
        escape = std::make_unique<WhileStatusSays>(window->statusBar(), phase, [&] {
            QTest::keyClick(window->ui->centralwidget, Qt::Key_Escape);
        });
    }
    chooseInNextFileDialog(opened);
    (work == QLatin1String("project") ? window->ui->actionProject : window->ui->actionImage)->trigger();
    QVERIFY(panel ? panel->seen() : escape->fired);
    QVERIFY(postedEventsDelivered());

    QCOMPARE(window->imageFilePath, shownPath);
    QCOMPARE(window->currentImage.cacheKey(), shownKey);
    QCOMPARE(window->projectState->image, static_cast<QImage *>(&window->currentImage));
    QCOMPARE(window->windowTitle(), shownTitle);
    QCOMPARE(window->ui->widthInMM->value(), shownWidth);
    QCOMPARE(watched(window.get()), shownWatched);
    if (work == QLatin1String("project"))
        QCOMPARE(window->projectPath, shownProject);
    QCOMPARE(window->statusBar()->currentMessage(),
             QStringLiteral("%1 was not opened.").arg(QFileInfo(opened).fileName()));
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(QStringLiteral(", "))));
    QVERIFY(!window->findChild<QWidget *>(QStringLiteral("ForegroundWaitPanel")));
    QTRY_VERIFY(!qobject_cast<WaitDialog *>(QApplication::activeWindow()));
}

// Going back to a snapshot whose drawing is long to read, and cancelling
// the read: the window stays as it was, settings and picture alike.
void TestMainWindowDocumentTurns::snapshotWhosePictureReadIsCancelledIsNotGoneTo()
{
    const QString drawing = filePath(QStringLiteral("large.svg"));
    QVERIFY(writeBytes(drawing, slowToReadDrawing(150000, "#a03060")));
    const QString coffee = filePath(QStringLiteral("coffee.png"));
    QVERIFY(QFile::copy(SkimageData + QStringLiteral("coffee.png"), coffee));

    auto window = shownWindow();
    QVERIFY(window);
    // The window's own timed snapshots stay out of the history compared.
    window->disableAutosaveAction->trigger();
    QVERIFY(window->autosaveDisabled);
    BoxAnswerer boxes;
    chooseInNextFileDialog(drawing);
    window->ui->actionImage->trigger();
    QCOMPARE(window->imageFilePath, drawing);
    QTest::keyClick(window.get(), Qt::Key_F5);
    const QUuid first = window->userTreeManager->activeNodeId();
    chooseInNextFileDialog(coffee);
    window->ui->actionImage->trigger();
    QCOMPARE(window->imageFilePath, coffee);
    QTest::keyClick(window.get(), Qt::Key_F5);
    const QUuid second = window->userTreeManager->activeNodeId();
    QVERIFY(second != first);
    QCOMPARE(window->userTreeManager->parentId(second), first);
    // A change since the snapshot.
    const int smoothing = window->ui->smoothingSlider->value();
    window->ui->smoothingSlider->setFocus();
    QTest::keyClick(window->ui->smoothingSlider, Qt::Key_PageUp);
    const int changed = window->ui->smoothingSlider->value();
    QVERIFY(changed != smoothing);
    QCOMPARE(window->projectState->smoothing, changed);
    QVERIFY(window->projectState->isModified());
    const qint64 shownKey = window->currentImage.cacheKey();
    const QByteArray userHistory = window->userTreeManager->toJsonBytes();
    const QByteArray autosaveHistory = window->autosaveTreeManager->toJsonBytes();
    const QList<QUuid> nodes = window->userTreeManager->nodeIds();

    // F7, back to the drawing's snapshot; Escape while the drawing is read.
    WhileStatusSays escape(window->statusBar(), QStringLiteral("Reading large.svg"),
                           [&] { QTest::keyClick(window->ui->centralwidget, Qt::Key_Escape); });
    QTest::keyClick(window.get(), Qt::Key_F7);
    QVERIFY(escape.fired);
    QVERIFY(postedEventsDelivered());

    QCOMPARE(window->imageFilePath, coffee);
    QCOMPARE(window->currentImage.cacheKey(), shownKey);
    QCOMPARE(window->projectState->image, static_cast<QImage *>(&window->currentImage));
    QCOMPARE(window->ui->smoothingSlider->value(), changed);
    QCOMPARE(window->projectState->smoothing, changed);
    // The change is still one to save.
    QVERIFY(window->projectState->isModified());
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(QStringLiteral(", "))));

    // The history did not move either: both trees stay at the picture's
    // snapshot, and the change is kept in no snapshot of its own.
    QCOMPARE(window->userTreeManager->activeNodeId(), second);
    QCOMPARE(window->autosaveTreeManager->activeNodeId(), second);
    QCOMPARE(window->userTreeManager->nodeIds(), nodes);
    QCOMPARE(window->userTreeManager->toJsonBytes(), userHistory);
    QCOMPARE(window->autosaveTreeManager->toJsonBytes(), autosaveHistory);

    // The next snapshot goes under the picture's, and the next F7 starts there.
    QTest::keyClick(window.get(), Qt::Key_F5);
    const QUuid third = window->userTreeManager->activeNodeId();
    QVERIFY(third != second);
    QCOMPARE(window->userTreeManager->parentId(third), second);
    QCOMPARE(window->autosaveTreeManager->activeNodeId(), third);
}

void TestMainWindowDocumentTurns::stepGivenUpLeavesEverythingAsItWas_data()
{
    // road: "open" (File > Open Project of Other.tnt over the project shown)
    // or "move" (F8 on to the snapshot of another picture);
    // picture: what the project or the snapshot has for a picture;
    // how: how the step is given up.
    QTest::addColumn<QString>("road");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("how");
    QTest::newRow("open: unsaved changes question, Cancel") << "open" << "file" << "question";
    QTest::newRow("open: picture file read, Escape") << "open" << "file" << "escape";
    QTest::newRow("open: picture file read, Cancel") << "open" << "file" << "button";
    QTest::newRow("open: picture file read, newer open") << "open" << "file" << "newer";
    QTest::newRow("open: picture found beside it, Escape") << "open" << "located" << "escape";
    QTest::newRow("open: picture inside, Cancel") << "open" << "image_binary" << "button";
    QTest::newRow("open: picture inside, Escape") << "open" << "image_binary" << "escape";
    QTest::newRow("open: picture inside, newer open") << "open" << "image_binary" << "newer";
    QTest::newRow("open: drawing inside, Escape") << "open" << "svg_binary" << "escape";
    QTest::newRow("open: drawing inside, render cancelled") << "open" << "svg_binary rendered" << "button";
    QTest::newRow("open: drawing file, render, Escape") << "open" << "svg file rendered" << "escape";
    // The load settles on another detail than the file states (the detail
    // box holds two decimals): the drawing is rendered again after the close.
    QTest::newRow("open: drawing rendered again, Cancel") << "open" << "svg_binary rendered again" << "button";
    QTest::newRow("open: drawing rendered again, Escape") << "open" << "svg_binary rendered again" << "escape";
    // 100,000 SpotFixes brought onto the picture after the close.
    QTest::newRow("open: SpotFixes applied, Cancel") << "open" << "spot fixes" << "spotfix button";
    QTest::newRow("open: SpotFixes applied, Escape") << "open" << "spot fixes" << "spotfix escape";
    QTest::newRow("open: SpotFixes applied, newer open") << "open" << "spot fixes" << "spotfix newer";
    QTest::newRow("open over a drawing: SpotFixes applied, Escape")
        << "open" << "spot fixes, drawing shown" << "spotfix escape";
    QTest::newRow("open: picture missing, refused") << "open" << "missing" << "refused";
    QTest::newRow("open: picture damaged, refused") << "open" << "damaged" << "refused";
    QTest::newRow("move: picture file read, Escape") << "move" << "file" << "escape";
    QTest::newRow("move: picture file read, Cancel") << "move" << "file" << "button";
    QTest::newRow("move: picture file read, newer open") << "move" << "file" << "newer";
    QTest::newRow("move: edits kept, read cancelled") << "move" << "edited" << "escape";
    QTest::newRow("move: drawing file read, Escape") << "move" << "drawing" << "escape";
    QTest::newRow("move: picture moved beside it, Escape") << "move" << "located" << "escape";
    QTest::newRow("move: picture missing, Cancel") << "move" << "missing" << "refused";
    QTest::newRow("move: picture missing, Locate Image cancelled") << "move" << "missing" << "locate";
    QTest::newRow("move: from the tree dialog, Escape") << "move" << "dialog" << "escape";
}

// A project is shown (its picture a file, its history beside it); a step of
// an open or of a snapshot move is given up by Cancel, Escape, a refusal or
// a newer command. The window, the project file, the history file and the
// history are as they were.
void TestMainWindowDocumentTurns::stepGivenUpLeavesEverythingAsItWas()
{
    QFETCH(QString, road);
    QFETCH(QString, picture);
    QFETCH(QString, how);
    const QString coffee = filePath(QStringLiteral("shown/coffee.png"));
    QDir().mkpath(filePath(QStringLiteral("shown")));
    QVERIFY(QFile::copy(SkimageData + QStringLiteral("coffee.png"), coffee));
    // The project shown has a photograph, or a wallpaper drawing of Debian's.
    QString shownPicture = coffee;
    if (picture == QLatin1String("spot fixes, drawing shown")) {
        shownPicture = filePath(QStringLiteral("shown/emerald.svg"));
        QVERIFY(QFile::copy(QStringLiteral("/usr/share/desktop-base/emerald-theme/wallpaper/contents/images/1280x1024.svg"),
                            shownPicture));
    }
    const QString shown = filePath(QStringLiteral("shown/Shown.tnt"));
    {
        auto maker = env.makeWindow();
        maker->loadImageWithDefaultSizeAction->setChecked(true);
        maker->saveImageInProjectAction->setChecked(false);
        BoxAnswerer boxes;
        QVERIFY(maker->OpenImage(shownPicture, false));
        QVERIFY(maker->SaveProject(shown, false, true));
    }
    const QString big = filePath(QStringLiteral("big.png"));
    QVERIFY(writeBytes(big, bigPicture));
    const QString drawing = filePath(QStringLiteral("large.svg"));
    if (picture == QLatin1String("drawing"))
        QVERIFY(writeBytes(drawing, slowToReadDrawing(150000, "#a03060")));
    // Another project, opened over the one shown.
    const QString other = filePath(QStringLiteral("other/Other.tnt"));
    QDir().mkpath(filePath(QStringLiteral("other")));
    QJsonObject otherProject{{"width_in_mm", 90.0}, {"height_in_mm", 90.0}, {"smoothing", 3}};
    QString phase = QStringLiteral("Reading big.png");
    if (picture == QLatin1String("file") || picture == QLatin1String("edited")) {
        otherProject.insert(QStringLiteral("image"), big);
    } else if (picture == QLatin1String("located")) {
        otherProject.insert(QStringLiteral("image"), QStringLiteral("/nowhere/big.png"));
        QVERIFY(QFile::copy(big, filePath(QStringLiteral("other/big.png"))));
    } else if (picture == QLatin1String("image_binary")) {
        otherProject.insert(QStringLiteral("image_binary"), QString::fromLatin1(bigPicture.toBase64()));
        phase = QStringLiteral("Reading Other.tnt");
    } else if (picture == QLatin1String("svg_binary")) {
        otherProject.insert(QStringLiteral("svg_binary"),
                            QString::fromLatin1(slowToReadDrawing(150000, "#a03060").toBase64()));
        otherProject.insert(QStringLiteral("is_svg"), true);
        phase = QStringLiteral("Reading Other.tnt");
    } else if (picture.startsWith(QLatin1String("svg_binary rendered"))) {
        // Quick to read, long to render at this detail. Rendered again: the
        // detail box holds two decimals and takes 0.0549 as 0.05, so the
        // load renders again after the close, at 3001 x 3001.
        const bool again = picture.endsWith(QLatin1String("again"));
        otherProject.insert(QStringLiteral("svg_binary"),
                            QString::fromLatin1(slowToRenderDrawing("#c02020", 20000, 6).toBase64()));
        otherProject.insert(QStringLiteral("is_svg"), true);
        otherProject.insert(QStringLiteral("min_detail"), again ? 0.0549 : 0.05);
        otherProject.insert(QStringLiteral("width_in_mm"), 150.0);
        otherProject.insert(QStringLiteral("height_in_mm"), 150.0);
        phase = again ? QStringLiteral("Rendering the drawing at 3001 x 3001") : QStringLiteral("Rendering the drawing");
    } else if (picture.startsWith(QLatin1String("spot fixes"))) {
        QVERIFY(withSlowSpotFixes(otherProject));
    } else if (picture == QLatin1String("svg file rendered")) {
        const QString fine = filePath(QStringLiteral("other/fine.svg"));
        QVERIFY(writeBytes(fine, slowToRenderDrawing("#c02020", 20000, 6)));
        otherProject.insert(QStringLiteral("image"), fine);
        otherProject.insert(QStringLiteral("min_detail"), 0.05);
        otherProject.insert(QStringLiteral("width_in_mm"), 150.0);
        otherProject.insert(QStringLiteral("height_in_mm"), 150.0);
        phase = QStringLiteral("Rendering the drawing");
    } else if (picture == QLatin1String("missing")) {
        otherProject.insert(QStringLiteral("image"), QStringLiteral("/nowhere/gone.png"));
    } else if (picture == QLatin1String("damaged")) {
        const QString damaged = filePath(QStringLiteral("other/damaged.png"));
        QVERIFY(writeBytes(damaged, QByteArray("not a picture at all").repeated(100)));
        otherProject.insert(QStringLiteral("image"), damaged);
    }
    QVERIFY(writeJson(other, otherProject));
    // What a newer command opens: no project at all, refused in its turn.
    const QString notAProject = filePath(QStringLiteral("NotAProject.tnt"));
    QVERIFY(writeBytes(notAProject, "{ not json"));

    auto window = shownWindow();
    QVERIFY(window);
    // The window's own timed snapshots stay out of the history compared.
    window->disableAutosaveAction->trigger();
    QVERIFY(window->autosaveDisabled);
    BoxAnswerer boxes;
    chooseInNextFileDialog(shown);
    window->ui->actionProject->trigger();
    QCOMPARE(window->projectPath, shown);
    QVERIFY(!window->imageFilePath.isEmpty());

    QUuid target;
    if (road == QLatin1String("move")) {
        // The other picture and its snapshot; then another picture, which
        // takes the history back to the project's first snapshot, where F8
        // goes to the other picture's snapshot.
        const QUuid root = window->userTreeManager->activeNodeId();
        const QString moved = picture == QLatin1String("drawing") ? drawing : big;
        chooseInNextFileDialog(moved);
        window->ui->actionImage->trigger();
        QCOMPARE(window->imageFilePath, moved);
        QTest::keyClick(window.get(), Qt::Key_F5);
        target = window->userTreeManager->activeNodeId();
        QCOMPARE(window->userTreeManager->parentId(target), root);
        chooseInNextFileDialog(coffee);
        window->ui->actionImage->trigger();
        QCOMPARE(window->imageFilePath, coffee);
        QCOMPARE(window->userTreeManager->activeNodeId(), root);
        QCOMPARE(window->userTreeManager->childNodes(root).last(), target);
        if (picture == QLatin1String("drawing"))
            phase = QStringLiteral("Reading large.svg");
        if (picture == QLatin1String("located")) {
            // The picture moved into the project's folder since.
            QVERIFY(QFile::rename(big, filePath(QStringLiteral("shown/big.png"))));
        }
        if (picture == QLatin1String("missing"))
            QVERIFY(QFile::remove(big));
    }
    if (how == QLatin1String("question") || picture == QLatin1String("edited")) {
        // A change not yet saved nor in any snapshot.
        window->ui->smoothingSlider->setFocus();
        QTest::keyClick(window->ui->smoothingSlider, Qt::Key_PageUp);
        QVERIFY(window->projectState->isModified());
    }
    boxes.titles.clear();
    boxes.texts.clear();

    // The window as it is.
    const QJsonObject shownState = window->projectState->snapshotJson();
    const qint64 shownKey = window->currentImage.cacheKey();
    const QString shownImage = window->imageFilePath;
    const QString shownTitle = window->windowTitle();
    const double shownWidth = window->ui->widthInMM->value();
    const int shownSmoothing = window->ui->smoothingSlider->value();
    const bool shownModified = window->projectState->isModified();
    const QStringList shownWatched = watched(window.get());
    // The files and the history as they are.
    const QString sidecar = filePath(QStringLiteral("shown/Shown.tntt"));
    const QByteArray shownFile = readBytes(shown);
    const QByteArray otherFile = readBytes(other);
    const bool sidecarThere = QFileInfo::exists(sidecar);
    const QByteArray sidecarBytes = readBytes(sidecar);
    const QByteArray userHistory = window->userTreeManager->toJsonBytes();
    const QByteArray autosaveHistory = window->autosaveTreeManager->toJsonBytes();
    const QUuid userCurrent = window->userTreeManager->activeNodeId();
    const QUuid autosaveCurrent = window->autosaveTreeManager->activeNodeId();
    const bool historyUnsaved = window->userTreeManager->hasUnsavedChanges();

    // The step, and how it is given up.
    bool questioned = false;
    bool dialogAsked = false;
    bool locateAsked = false;
    std::unique_ptr<WaitPanelWatcher> panel;
    std::unique_ptr<WhileStatusSays> during;
    std::unique_ptr<ApplyingDialogAction> applying;
    // Nothing shown was changed: an open asks no question about saving it.
    bool askedUnexpectedly = false;
    if (road == QLatin1String("open") && how != QLatin1String("question"))
        answerUnsavedChanges(QStringLiteral("Cancel"), &askedUnexpectedly);
    if (how == QLatin1String("question")) {
        answerUnsavedChanges(QStringLiteral("Cancel"), &questioned);
    } else if (how == QLatin1String("button")) {
        panel = std::make_unique<WaitPanelWatcher>([](QWidget *shownPanel) { clickWaitPanelCancel(shownPanel); },
                                                   phase);
    } else if (how == QLatin1String("escape")) {
        during = std::make_unique<WhileStatusSays>(window->statusBar(), phase, [&] {
            QTest::keyClick(window->ui->centralwidget, Qt::Key_Escape);
        });
    } else if (how == QLatin1String("newer")) {
        during = std::make_unique<WhileStatusSays>(window->statusBar(), phase,
                                                   [&] { dropFile(window.get(), notAProject); });
        // The newer open asks about the snapshots no file holds yet, and is
        // cancelled there.
        if (road == QLatin1String("move"))
            answerUnsavedChanges(QStringLiteral("Cancel"), &questioned);
    } else if (how.startsWith(QLatin1String("spotfix"))) {
        applying = std::make_unique<ApplyingDialogAction>([&](WaitDialog *dialog) {
            if (how == QLatin1String("spotfix button")) {
                if (auto *button = dialog->findChild<QPushButton *>())
                    QTest::mouseClick(button, Qt::LeftButton);
            } else if (how == QLatin1String("spotfix escape")) {
                QTest::keyClick(dialog, Qt::Key_Escape);
            } else {
                dropFile(window.get(), notAProject);
            }
        });
    } else if (how == QLatin1String("refused") && road == QLatin1String("move")) {
        answerDialog(QStringLiteral("MissingImageDialog"), QStringLiteral("Cancel"), &dialogAsked);
    } else if (how == QLatin1String("locate")) {
        answerDialog(QStringLiteral("MissingImageDialog"), QStringLiteral("Browse..."), &dialogAsked);
        whenModal<QFileDialog>([&locateAsked](QFileDialog *dialog) {
            locateAsked = dialog->windowTitle() == QLatin1String("Locate Image");
            QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
        });
    }
    if (road == QLatin1String("open")) {
        chooseInNextFileDialog(other);
        window->ui->actionProject->trigger();
    } else if (picture == QLatin1String("dialog")) {
        // Asked for from the history's window, as a double click on the node does.
        emit window->projectTreeDialog->nodeNavigateRequested(target);
        QTRY_VERIFY_WITH_TIMEOUT(during->fired, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!ForegroundWait::isBusy(), 60000);
    } else {
        QTest::keyClick(window.get(), Qt::Key_F8);
    }
    QVERIFY(postedEventsDelivered());
    QTRY_VERIFY_WITH_TIMEOUT(!ForegroundWait::isBusy(), 60000);
    QVERIFY(postedEventsDelivered());

    QVERIFY2(!askedUnexpectedly, "asked whether to save a project nobody changed");
    if (panel)
        QVERIFY2(panel->seen(), "the wait's panel, with its Cancel, never showed");
    if (during)
        QVERIFY2(during->fired, "the step never waited");
    if (applying) {
        QVERIFY2(applying->acted, "the SpotFixes were never being applied");
        QVERIFY(applying->hadCancel);
    }
    if (how == QLatin1String("question") || (how == QLatin1String("newer") && road == QLatin1String("move")))
        QVERIFY(questioned);
    if (road == QLatin1String("move") && (how == QLatin1String("refused") || how == QLatin1String("locate")))
        QVERIFY(dialogAsked);
    if (how == QLatin1String("locate"))
        QVERIFY(locateAsked);

    // The window.
    QCOMPARE(window->currentImage.cacheKey(), shownKey);
    QCOMPARE(window->projectState->image, static_cast<QImage *>(&window->currentImage));
    QCOMPARE(window->imageFilePath, shownImage);
    QCOMPARE(window->projectPath, shown);
    QCOMPARE(window->windowTitle(), shownTitle);
    QCOMPARE(window->ui->widthInMM->value(), shownWidth);
    QCOMPARE(window->ui->smoothingSlider->value(), shownSmoothing);
    QCOMPARE(window->projectState->smoothing, shownSmoothing);
    QCOMPARE(window->projectState->isModified(), shownModified);
    QCOMPARE(watched(window.get()), shownWatched);
    QVERIFY(window->baseImage->isVisible());
    QCOMPARE(window->projectState->snapshotJson(), shownState);
    // The files.
    QCOMPARE(readBytes(shown), shownFile);
    QCOMPARE(readBytes(other), otherFile);
    QCOMPARE(QFileInfo::exists(sidecar), sidecarThere);
    QCOMPARE(readBytes(sidecar), sidecarBytes);
    // The history.
    QCOMPARE(window->userTreeManager->activeNodeId(), userCurrent);
    QCOMPARE(window->autosaveTreeManager->activeNodeId(), autosaveCurrent);
    QCOMPARE(window->userTreeManager->toJsonBytes(), userHistory);
    QCOMPARE(window->autosaveTreeManager->toJsonBytes(), autosaveHistory);
    QCOMPARE(window->userTreeManager->hasUnsavedChanges(), historyUnsaved);

    // What the user is told: a Cancel of an open names the file chosen; a
    // refusal says why once; a newer command's own refusal is its own.
    if (road == QLatin1String("open")
        && (how == QLatin1String("escape") || how == QLatin1String("button") || how == QLatin1String("spotfix button")
            || how == QLatin1String("spotfix escape")))
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Other.tnt was not opened."));
    if (how == QLatin1String("refused") && road == QLatin1String("open")) {
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Unable to Open Project")});
        QVERIFY2(boxes.texts.value(0).contains(QStringLiteral("Other.tnt")), qPrintable(boxes.texts.value(0)));
    } else if ((how == QLatin1String("newer") || how == QLatin1String("spotfix newer")) && road == QLatin1String("open")) {
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Unable to Open Project")});
        QVERIFY2(boxes.texts.value(0).contains(QStringLiteral("NotAProject.tnt")), qPrintable(boxes.texts.value(0)));
    } else {
        QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(QStringLiteral(", "))));
    }
    QVERIFY(!window->findChild<QWidget *>(QStringLiteral("ForegroundWaitPanel")));
}

// A project is shown with a change not saved (its smoothing, by key); a
// project with 100,000 SpotFixes is opened over it (the question answered
// Discard) and given up by Escape while they are applied: the change is
// still there, and Undo takes it back.
void TestMainWindowDocumentTurns::undoHistoryComesBackWithTheDocument()
{
    const QString shown = filePath(QStringLiteral("shown/Shown.tnt"));
    QVERIFY(makeProject(SkimageData + QStringLiteral("coffee.png"), 100.0, shown));
    const QString other = filePath(QStringLiteral("other/Other.tnt"));
    QJsonObject otherProject;
    QVERIFY(withSlowSpotFixes(otherProject));
    QVERIFY(writeJson(other, otherProject));

    auto window = shownWindow();
    QVERIFY(window);
    window->disableAutosaveAction->trigger();
    BoxAnswerer boxes;
    chooseInNextFileDialog(shown);
    window->ui->actionProject->trigger();
    QCOMPARE(window->projectPath, shown);
    QSlider *smoothing = window->ui->smoothingSlider;
    const int saved = smoothing->value();
    smoothing->setFocus();
    QTest::keyClick(smoothing, Qt::Key_PageUp);
    const int changed = smoothing->value();
    QVERIFY(changed != saved);
    auto *undo = UndoClasses::UndoCoordinator::instance();
    QTRY_VERIFY(!undo->undoStackCopy().empty());
    const std::deque<UndoClasses::UndoPtr> history = undo->undoStackCopy();

    bool asked = false;
    answerUnsavedChanges(QStringLiteral("Discard"), &asked);
    ApplyingDialogAction escape([](WaitDialog *dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
    chooseInNextFileDialog(other);
    window->ui->actionProject->trigger();
    QVERIFY(postedEventsDelivered());
    QTRY_VERIFY_WITH_TIMEOUT(!ForegroundWait::isBusy(), 60000);
    QVERIFY(postedEventsDelivered());
    QVERIFY(asked);
    QVERIFY2(escape.acted, "the SpotFixes were never being applied");

    QCOMPARE(window->projectPath, shown);
    QCOMPARE(smoothing->value(), changed);
    QCOMPARE(window->projectState->smoothing, changed);
    QVERIFY(window->projectState->isModified());
    QVERIFY(undo->undoStackCopy() == history);
    window->ui->actionUndo->trigger();
    QTRY_COMPARE(smoothing->value(), saved);
    QCOMPARE(window->projectState->smoothing, saved);
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(QStringLiteral(", "))));
}

void TestMainWindowDocumentTurns::modelShownStaysWhenAProjectOpenIsGivenUp_data()
{
    QTest::addColumn<QString>("step");
    QTest::newRow("picture read, Escape") << "read";
    QTest::newRow("SpotFixes applied, Escape") << "spot fixes";
}

// A model (STL) is shown; a project opened over it asks about the model's
// unsaved settings first, and is then given up by Escape, while its picture
// is read or while its SpotFixes are applied: the model stays, or comes
// back, as it was.
void TestMainWindowDocumentTurns::modelShownStaysWhenAProjectOpenIsGivenUp()
{
    QFETCH(QString, step);
    const QString box = filePath(QStringLiteral("model/box.stl"));
    QDir().mkpath(filePath(QStringLiteral("model")));
    writeBoxStl(box, 50.0f, 40.0f, 2.0f);
    const QString other = filePath(QStringLiteral("other/Other.tnt"));
    QDir().mkpath(filePath(QStringLiteral("other")));
    QJsonObject otherProject{{"width_in_mm", 90.0}, {"height_in_mm", 90.0}};
    QString phase;
    if (step == QLatin1String("read")) {
        const QString big = filePath(QStringLiteral("other/big.png"));
        QVERIFY(writeBytes(big, bigPicture));
        otherProject.insert(QStringLiteral("image"), big);
        phase = QStringLiteral("Reading big.png");
    } else {
        QVERIFY(withSlowSpotFixes(otherProject));
    }
    QVERIFY(writeJson(other, otherProject));

    auto window = shownWindow();
    QVERIFY(window);
    window->disableAutosaveAction->trigger();
    BoxAnswerer boxes;
    chooseInNextFileDialog(box);
    window->ui->actionSTL->trigger();
    QTRY_VERIFY(window->stlMode);
    QCOMPARE(window->stlPath, box);
    QVERIFY(window->meshModel);
    const QString shownTitle = window->windowTitle();
    const QJsonObject shownState = window->projectState->snapshotJson();
    const double shownHeight = window->ui->heightInMM->value();
    const bool shownModified = window->projectState->isModified();

    // A model just opened is work not saved yet, as a picture just opened
    // is: the open asks first; Discard lets it go on.
    QVERIFY(shownModified);
    bool asked = false;
    answerUnsavedChanges(QStringLiteral("Discard"), &asked);
    std::unique_ptr<WhileStatusSays> during;
    std::unique_ptr<ApplyingDialogAction> applying;
    if (step == QLatin1String("read")) {
        during = std::make_unique<WhileStatusSays>(window->statusBar(), phase, [&] {
            QTest::keyClick(window->ui->centralwidget, Qt::Key_Escape);
        });
    } else {
        applying = std::make_unique<ApplyingDialogAction>(
            [](WaitDialog *dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
    }
    chooseInNextFileDialog(other);
    window->ui->actionProject->trigger();
    QVERIFY(postedEventsDelivered());
    QTRY_VERIFY_WITH_TIMEOUT(!ForegroundWait::isBusy(), 60000);
    QVERIFY(postedEventsDelivered());
    QVERIFY2(asked, "a model not saved was replaced without a question");
    if (during)
        QVERIFY2(during->fired, "the read never waited");
    if (applying)
        QVERIFY2(applying->acted, "the SpotFixes were never being applied");

    QVERIFY(window->stlMode);
    QCOMPARE(window->stlPath, box);
    QVERIFY(window->meshModel);
    QVERIFY(window->projectPath.isEmpty());
    QCOMPARE(window->windowTitle(), shownTitle);
    QCOMPARE(window->ui->heightInMM->value(), shownHeight);
    QCOMPARE(window->projectState->snapshotJson(), shownState);
    QCOMPARE(window->projectState->isModified(), shownModified);
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Other.tnt was not opened."));
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(QStringLiteral(", "))));
}

// A project that carries a 7000 x 7000 picture inside: its open and the
// Reload Image command read it as a picture file is read, with the wait's
// panel and its Cancel; a cancelled reload keeps the picture shown.
void TestMainWindowDocumentTurns::pictureCarriedInsideIsReadWithAPanelAndCancel()
{
    const QString inside = filePath(QStringLiteral("Inside.tnt"));
    QVERIFY(writeJson(inside, QJsonObject{{"image_binary", QString::fromLatin1(bigPicture.toBase64())},
                                          {"width_in_mm", 120.0},
                                          {"height_in_mm", 120.0}}));
    const QImage expected = QImage::fromData(bigPicture).convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!expected.isNull());

    auto window = shownWindow();
    QVERIFY(window);
    BoxAnswerer boxes;
    // The open waits with its panel; the read ends and the project opens.
    QStringList panels;
    const WaitPanelWatcher openPanel([&panels](QWidget *panel) { panels << waitPanelText(panel); },
                                     QStringLiteral("Reading Inside.tnt"));
    chooseInNextFileDialog(inside);
    window->ui->actionProject->trigger();
    QVERIFY(postedEventsDelivered());
    QVERIFY2(openPanel.seen(), "the open showed no panel");
    QCOMPARE(window->projectPath, inside);
    QCOMPARE(window->currentImage.size(), expected.size());
    QCOMPARE(window->currentImage.pixel(4321, 1234), expected.pixel(4321, 1234));
    QCOMPARE(window->ui->widthInMM->value(), 120.0);
    QVERIFY(window->exportProjectImageAction->isEnabled());
    const qint64 shownKey = window->currentImage.cacheKey();

    // File > Reload Image, cancelled on its panel: the picture stays.
    const WaitPanelWatcher cancelReload([](QWidget *panel) { clickWaitPanelCancel(panel); },
                                        QStringLiteral("Reading Inside.tnt"));
    window->ui->actionReloadImage->trigger();
    QVERIFY(postedEventsDelivered());
    QVERIFY2(cancelReload.seen(), "Reload Image showed no panel");
    QCOMPARE(window->currentImage.cacheKey(), shownKey);
    QCOMPARE(window->projectState->image, static_cast<QImage *>(&window->currentImage));
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("The picture was not reloaded."));
    QVERIFY(!window->projectState->isModified());

    // Reloaded to the end: the same picture, read anew.
    window->ui->actionReloadImage->trigger();
    QVERIFY(postedEventsDelivered());
    QVERIFY(window->currentImage.cacheKey() != shownKey);
    QCOMPARE(window->currentImage.size(), expected.size());
    QCOMPARE(window->currentImage.pixel(4321, 1234), expected.pixel(4321, 1234));
    QCOMPARE(window->ui->widthInMM->value(), 120.0);
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(QStringLiteral(", "))));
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
