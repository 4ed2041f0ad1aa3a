// Opening files, loading pictures and watching the picture file, driven
// through the real window under Xvfb: routing by ending, the load dialog and
// its folders, the print size of a new picture, failed reads that keep the
// old picture, the change prompt and Reload Image.
#include "image/PictureId.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowForm.h"

#include "../support/FileDialogChoice.h"
#include "../support/BoxAnswerer.h"
#include "../support/PostedEvents.h"
#include "../support/DialogAnswerer.h"
#include "../support/DrawingReads.h"
#include "../support/LogCapture.h"
#include "../support/WhenModal.h"
#include "../support/WindowTestEnv.h"

#include "render/IMeshModel.h"
#include "image/BaseImage.h"
#include "image/OpaqueView.h"
#include "project/ProjectState.h"
#include "render/GLCanvas.h"
#include "startup/UserSettings.h"

#include <docshelf/RecentLocationsManager.h>
#include <panelry/AutoResizeButtonDialog.h>
#include <panelry/ForegroundWait.h>

#include <QAction>
#include <QCheckBox>
#include <QColorSpace>
#include <QImageReader>
#include <QDir>
#include <QDirIterator>
#include <QBuffer>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QFileSystemWatcher>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QElapsedTimer>
#include <QTest>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <vectorama/SVGParser.h>

#include <cmath>

namespace {

// Saves a one-colour picture whose format follows the ending of `path`. An empty string means the
// save failed, for instance when Qt has no writer for that format, so callers check isEmpty()
// before they use the result. With `dotsPerMeter` at 0 the resolution that QImage sets by itself
// is left alone.
QString writePicture(const QString &path, QSize size, QColor colour = QColor(200, 40, 40), int dotsPerMeter = 0)
{
    QImage picture(size, QImage::Format_ARGB32);
    picture.fill(colour);
    if (dotsPerMeter > 0) {
        picture.setDotsPerMeterX(dotsPerMeter);
        picture.setDotsPerMeterY(dotsPerMeter);
    }
    if (!picture.save(path))
        return {};
    return path;
}

// Writes a drawing with one rectangle that fills it. Like writePicture it gives the path back, or
// an empty string when the file cannot be opened.
QString writeSvg(const QString &path, double width, double height)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // Each arg() call fills every place that carries its number, so a width of 300 and a height of
    // 600 give the size attributes, the view box "0 0 300 600" and the rectangle alike.
    file.write(QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" viewBox=\"0 0 %1 "
                              "%2\"><rect x=\"0\" y=\"0\" width=\"%1\" height=\"%2\" fill=\"#3060c0\"/></svg>")
                   .arg(width)
                   .arg(height)
                   .toUtf8());
    return path;
}

// A square drawing in one colour, long to render at a fine detail size: a
// background and one outline of `curves` curves over it.
// A drawing whose render takes a while: `copies` filled paths of `curves`
// tall, thin curves each, within what the renderer agrees to draw.
void writeLongDrawing(const QString &path, const QByteArray &colour, int curves, int copies = 1)
{
    // The curves run along the line y = 1000 in steps of 0.1 and swing up and down in turn: the
    // first has its control point at 0.05, 1900 and ends at 0.1, 1000, the second has its control
    // point at y = 100. With 20,000 curves the outline spans the full 2000 units.
    QByteArray d = "M 0 1000";
    for (int i = 1; i <= curves; ++i)
        d += " Q " + QByteArray::number(i * 0.1 - 0.05) + ' ' + QByteArray::number(1000 + 900 * ((i % 2) ? 1 : -1))
             + ' ' + QByteArray::number(i * 0.1) + " 1000";
    QByteArray paths;
    // The copies lie exactly over each other, so they multiply the work of a render without
    // changing the look of the result.
    for (int copy = 0; copy < copies; ++copy)
        paths += "<path fill=\"" + colour + "\" d=\"" + d + "\"/>";
    QFile file(path);
    // QVERIFY returns from the function it stands in, here this helper. A caller runs on after a
    // failed open, with the failure recorded for the test.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Background and paths share one colour, so any pixel tells which version of the drawing was
    // rendered, wherever the outline happens to run.
    file.write("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2000\" height=\"2000\" viewBox=\"0 0 2000 "
               "2000\"><rect width=\"2000\" height=\"2000\" fill=\""
               + colour + "\"/>" + paths + "</svg>");
}

// Chooses `file` in the next file dialog, or cancels it when `file` is empty.
void chooseInFileDialog(const QString &file, QString *startFolder = nullptr)
{
    // The callback runs later, inside the dialog's own event loop, so this must be called before
    // the action that opens the dialog. `file` is captured by value for that reason, while the
    // string behind `startFolder` has to live until the dialog has been answered.
    whenModal<QFileDialog>([file, startFolder](QFileDialog *dialog) {
        // Read before anything is typed, so it is the folder the window chose for the dialog.
        if (startFolder)
            *startFolder = dialog->directory().absolutePath();
        if (file.isEmpty()) {
            dialog->reject();
            return;
        }
        typeIntoFileDialog(dialog, file);
        // accept() is protected in QFileDialog, so it is invoked by name. Queued, it runs after
        // this callback has returned, once the typed name is in place.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
}

} // namespace

// Qt Test runs each private slot as a test and calls init() before each one, and again before each
// data row. A test makes its own window from `env` and its own files in `files`, then opens
// pictures through OpenFile, OpenImage or a menu action. Dialog and box answerers are set up
// before the call that may show something, because such a call blocks until the box is closed.
class TestMainWindowPicture : public QObject
{
    Q_OBJECT

    WindowTestEnv env;
    // Replaced in init(), which deletes the previous folder with all it holds, so tests can reuse
    // file names such as good.png without meeting each other's files.
    std::unique_ptr<QTemporaryDir> files;

    // Builds a path inside the temporary folder and creates nothing; subfolders need a mkpath
    // first.
    QString filePath(const QString &name) const { return files->filePath(name); }

private slots:
    void initTestCase()
    {
        WindowTestEnv::initResources();
        // The toolkit's own file dialogs, which a test can drive.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    }

    void init()
    {
        // The environment is put back before a test makes its window, so settings and recent
        // folders changed by one test do not reach the next.
        env.reset();
        files = std::make_unique<QTemporaryDir>();
    }

    // The endings come in mixed case because routing must not depend on case. The last two rows
    // are formats outside the accepted list, so they expect the refusal box.
    void routingByEnding_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("route");

        QTest::newRow("png") << "cat.png" << "image";
        QTest::newRow("upper-case PNG") << "CAT.PNG" << "image";
        QTest::newRow("jpeg") << "cat.jpeg" << "image";
        QTest::newRow("svg") << "drawing.SVG" << "image";
        QTest::newRow("project") << "Boat.tnt" << "project";
        QTest::newRow("upper-case project") << "BOAT.TNT" << "project";
        QTest::newRow("json is a project") << "boat.json" << "project";
        QTest::newRow("upper-case STL") << "PART.STL" << "stl";
        QTest::newRow("bmp refused") << "cat.bmp" << "refused";
        QTest::newRow("gif refused") << "cat.gif" << "refused";
    }

    void routingByEnding()
    {
        QFETCH(QString, name);
        QFETCH(QString, route);
        const QString path = filePath(name);
        // The case-insensitive test is needed for the row "drawing.SVG", which has to hold SVG
        // text although its route is "image" like that of the bitmaps.
        if (name.endsWith(QLatin1String("svg"), Qt::CaseInsensitive))
            QVERIFY(!writeSvg(path, 40, 20).isEmpty());
        else if (route == QLatin1String("image"))
            QVERIFY(!writePicture(path, QSize(40, 20)).isEmpty());
        else
            QVERIFY(!writePicture(filePath(QStringLiteral("content.png")), QSize(8, 8)).isEmpty()
                    && QFile::copy(filePath(QStringLiteral("content.png")), path));

        auto window = env.makeWindow();
        // Starting in model mode gives a picture something to switch: the last check ties the
        // visibility of the picture view to whatever mode the open leaves behind.
        window->stlMode = true;
        // A model with nothing unsaved: no open asks about it.
        window->projectState->markSaved();
        // A marker entry: without it the cache might be empty from the start, and the check after
        // the open would prove nothing.
        window->modeSliderCache[true][MainWindow::ModeKey{false, 5, 0}] = {};
        // Both have to exist before OpenFile, since the refusal box blocks the call until it is
        // answered and the log lines are written during the call.
        BoxAnswerer boxes;
        LogCapture log(LogCapture::Console::WarningsOnly);
        window->OpenFile(path);

        // Every request starts afresh and leaves the picture view in step.
        QVERIFY(window->modeSliderCache.empty());
        const bool refused = boxes.titles.contains(QStringLiteral("Unable to Open File"));
        // Compares both ways: the box must come for a refused ending and must stay away for the
        // others, even when the PNG bytes fail to load as a project or a model.
        QCOMPARE(refused, route == QLatin1String("refused"));
        if (refused)
            QCOMPARE(boxes.texts.value(boxes.titles.indexOf(QStringLiteral("Unable to Open File"))),
                     QStringLiteral("Files must be one of the following: *.tnt, *.stl, *.svg, *.jpg, *.jpeg, *.png, "
                                    "*.webp"));
        // The log carries the path in lower case, while imageFilePath keeps the case of the
        // request. For CAT.PNG the log line therefore ends in cat.png and the stored path in
        // CAT.PNG.
        QCOMPARE(log.has(QStringLiteral("Opening Image: ") + path.toLower()), route == QLatin1String("image"));
        QCOMPARE(log.has(QStringLiteral("Opening Project: ") + path.toLower()), route == QLatin1String("project"));
        if (route == QLatin1String("image")) {
            QCOMPARE(window->imageFilePath, path);
            QVERIFY(window->currentImage.hasContent());
        } else {
            // No other route may leave a picture path behind, or a later reload would act on a
            // file that was never opened as a picture.
            QVERIFY(window->imageFilePath.isEmpty());
        }
        QCOMPARE(window->baseImage->isHidden(), window->stlMode);
    }

    // The flag left by an aborted close swallows one Open Project request and is then cleared, so
    // the next request opens the dialog again.
    void closeAbortedIsConsumedByOpenProject()
    {
        auto window = env.makeWindow();
        window->closeAborted = true;
        {
            // The braces end this answerer before the second dialog is due, which is handled by
            // the whenModal callback below.
            const DialogAnswerer fileDialogs({}, {}, "QFileDialog");
            window->on_actionProject_triggered();
            // Queued calls are let through first, so a dialog that was merely postponed would
            // still be counted.
            QVERIFY(postedEventsDelivered());
            QCOMPARE(fileDialogs.shown(), 0);
        }
        QVERIFY(!window->closeAborted);

        QString filter;
        whenModal<QFileDialog>([&filter](QFileDialog *dialog) {
            // Read while the dialog is alive, as it may be gone once the action returns. Joining
            // with ";;" restores the form in which Qt takes filter lists.
            filter = dialog->nameFilters().join(QStringLiteral(";;"));
            dialog->reject();
        });
        window->on_actionProject_triggered();
        QCOMPARE(filter, QStringLiteral("Projects (*.tnt *.json);;Images(*.png *.jpg *.jpeg *.webp *.svg);;All Files "
                                        "(*.tnt *.json *.png *.jpeg *.jpg *.webp *.svg *.stl)"));
    }

    void loadDialogStoresFoldersOfAProjectFolder()
    {
        // A picture chosen inside a folder named after it: the projects folder
        // becomes the one above, the recent folders get the folder itself.
        QDir(files->path()).mkpath(QStringLiteral("work/Cat"));
        const QString catFolder = filePath(QStringLiteral("work/Cat"));
        const QString picture = writePicture(catFolder + QStringLiteral("/Cat.png"), QSize(30, 30));
        QVERIFY(!picture.isEmpty());

        auto window = env.makeWindow();
        // The folder of the picture is also the stored projects folder, so the dialog has to start
        // there. After the load the stored folder must have moved up from work/Cat to work.
        window->userSettings->setProjectPath(catFolder);
        QString startFolder;
        chooseInFileDialog(picture, &startFolder);
        window->on_actionImage_triggered();
        QCOMPARE(startFolder, catFolder);
        QCOMPARE(window->imageFilePath, picture);
        QCOMPARE(window->userSettings->projectPath(), filePath(QStringLiteral("work")));
        QCOMPARE(window->recentLocations->getLocations().value(0), catFolder);
    }

    // A picture from the program's own Projects folder opens with a note in the status bar. The
    // user's projects folder and recent folders must stay as they were, so that later dialogs do
    // not start inside the program folder.
    void examplesOpenWithTheirNote()
    {
        QDir(files->path()).mkpath(QStringLiteral("program/Projects"));
        const QString example =
            writePicture(filePath(QStringLiteral("program/Projects/Lighthouse.png")), QSize(30, 20));
        // The second argument stands in for the program's folder, whose Projects subfolder was
        // made above.
        auto window = env.makeWindow(QString(), filePath(QStringLiteral("program")));
        // Taken before the dialog runs, as the later checks are for no change and not for a
        // certain value.
        const QString projectsBefore = window->userSettings->projectPath();
        const QList<QString> recentBefore = window->recentLocations->getLocations();
        QString startFolder;
        chooseInFileDialog(example, &startFolder);
        window->OpenFinder();
        QCOMPARE(startFolder, filePath(QStringLiteral("program/Projects")));
        QCOMPARE(window->statusBar()->currentMessage(),
                 QStringLiteral("Example project opened read-only. Use File > Save As to save your own copy."));
        QCOMPARE(window->imageFilePath, example);
        QCOMPARE(window->userSettings->projectPath(), projectsBefore);
        QCOMPARE(window->recentLocations->getLocations(), recentBefore);
    }

    // The longer side becomes 4096 and the other keeps the proportion: 300 x 600 scales by 4096 /
    // 600, which gives 2048 x 4096. For 1000 x 3 the short side is 3 * 4.096 = 12.288, cut to 12.
    void svgLogicalSizes_data()
    {
        QTest::addColumn<QSizeF>("natural");
        QTest::addColumn<QSize>("logical");
        QTest::newRow("300x600") << QSizeF(300, 600) << QSize(2048, 4096);
        QTest::newRow("600x300") << QSizeF(600, 300) << QSize(4096, 2048);
        QTest::newRow("1x1") << QSizeF(1, 1) << QSize(4096, 4096);
        // Cut to whole numbers this size would be 0 x 0, which has no proportion to scale by; the
        // result has to be the full square all the same.
        QTest::newRow("0.4x0.4") << QSizeF(0.4, 0.4) << QSize(4096, 4096);
        QTest::newRow("1000x3") << QSizeF(1000, 3) << QSize(4096, 12);
        // The fractions go before the scaling: 299 * 4096 / 600 = 2041.2 gives 2041, while scaling
        // 299.9 x 600.7 directly would give 2044.
        QTest::newRow("fractions cut") << QSizeF(299.9, 600.7) << QSize(2041, 4096);
    }

    void svgLogicalSizes()
    {
        QFETCH(QSizeF, natural);
        QFETCH(QSize, logical);
        QCOMPARE(MainWindow::svgLogicalSize(natural), logical);
    }

    // Each row gives the picture's pixels, the two settings, the default and project sizes, and
    // last the expected print size. The proportion of the pixels is kept in each case; the rows
    // differ in which length fixes the scale.
    void printSizeOfANewPicture_data()
    {
        QTest::addColumn<QSize>("pixels");
        QTest::addColumn<int>("dotsPerMeter");
        QTest::addColumn<bool>("useImageSize");
        QTest::addColumn<bool>("useDefaults");
        QTest::addColumn<double>("defaultWidth");
        QTest::addColumn<double>("projectWidth");
        QTest::addColumn<double>("projectHeight");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");

        // The default is a box of 200 x 200 mm. The longer side fills it: 1000 x 500 pixels become
        // 200 x 100 mm, and the tall picture in the next row 100 x 200 mm.
        QTest::newRow("default size, wide") << QSize(1000, 500) << 0 << false << true << 200.0 << 100.0 << 100.0
                                            << 200.0 << 100.0;
        QTest::newRow("default size, tall") << QSize(500, 1000) << 0 << false << true << 200.0 << 100.0 << 100.0
                                            << 100.0 << 200.0;
        // Without the default size the project's size counts. A wide picture takes the project's
        // width of 200 mm, and its height follows as 100 mm, not the project's 50.
        QTest::newRow("project width") << QSize(1000, 500) << 0 << false << false << 200.0 << 200.0 << 50.0
                                       << 200.0 << 100.0;
        // A tall picture takes the project's height of 150 mm, so its width is 75 mm. The default
        // box would have given 100 x 200 mm.
        QTest::newRow("project height") << QSize(500, 1000) << 0 << false << false << 200.0 << 20.0 << 150.0
                                        << 75.0 << 150.0;
        // A default of 900 mm would make this picture 900 x 300 mm. The longer side is held at 450
        // mm and the other shrinks with it to 150 mm.
        QTest::newRow("limited to 450 mm") << QSize(900, 300) << 0 << false << true << 900.0 << 100.0 << 100.0
                                           << 450.0 << 150.0;
        // The picture's own resolution wins over the default although both settings are on: 1000
        // pixels at 3937 dots per metre are 254 mm, and 500 pixels are 127 mm.
        QTest::newRow("image resolution 100 dpi") << QSize(1000, 500) << 3937 << true << true << 200.0 << 100.0
                                                  << 100.0 << 254.0 << 127.0;
    }

    void printSizeOfANewPicture()
    {
        QFETCH(QSize, pixels);
        QFETCH(int, dotsPerMeter);
        QFETCH(bool, useImageSize);
        QFETCH(bool, useDefaults);
        QFETCH(double, defaultWidth);
        QFETCH(double, projectWidth);
        QFETCH(double, projectHeight);
        QFETCH(double, width);
        QFETCH(double, height);

        const QString path = writePicture(filePath(QStringLiteral("p.png")), pixels, Qt::gray, dotsPerMeter);
        QVERIFY(!path.isEmpty());
        auto window = env.makeWindow();
        window->useImageSizeAction->setChecked(useImageSize);
        window->loadImageWithDefaultSizeAction->setChecked(useDefaults);
        // These are set after the window is made and before the open, because OpenImage works out
        // the print size from them during the call.
        window->defaultWidthMM = defaultWidth;
        window->defaultHeightMM = defaultWidth;
        window->projectState->width_in_mm = float(projectWidth);
        window->projectState->height_in_mm = float(projectHeight);

        QVERIFY(window->OpenImage(path, false));
        // The sizes are held as float and pass through a spin box, so they are compared within
        // 0.06 mm and not exactly.
        QVERIFY(qAbs(window->projectState->width_in_mm - width) < 0.06);
        QVERIFY2(qAbs(window->projectState->height_in_mm - height) < 0.06,
                 qPrintable(QString::number(window->projectState->height_in_mm)));
        QVERIFY(qAbs(window->ui->widthInMM->value() - width) < 0.06);
        QVERIFY(qAbs(window->imageAspect - float(pixels.width()) / float(pixels.height())) < 1e-4);
        // The project state points at the window's own picture and holds no copy. The cast to the
        // base class gives both sides the same pointer type, which QCOMPARE needs.
        QCOMPARE(window->projectState->image, static_cast<QImage *>(&window->currentImage));
        QCOMPARE(window->currentImage.format(), QImage::Format_ARGB32);
        QVERIFY(window->ui->geometryDock->isEnabled());
        // The mesh of a new picture is still outstanding when OpenImage returns; code that needs
        // the mesh cannot rely on it at this point.
        QVERIFY(window->meshLoadPending);
    }

    // The file formats come into memory in different pixel formats, and each must end as ARGB32
    // with its colour and transparency kept.
    void picturesBecomeArgbWithTheirColours_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("jpeg (read as RGB32)") << "photo.jpg" << QColor(250, 250, 250);
        QTest::newRow("opaque png") << "opaque.png" << QColor(10, 200, 30);
        QTest::newRow("translucent png") << "glass.png" << QColor(10, 200, 30, 100);
        QTest::newRow("webp") << "photo.webp" << QColor(255, 255, 255);
    }

    void picturesBecomeArgbWithTheirColours()
    {
        QFETCH(QString, name);
        QFETCH(QColor, colour);
        const QString path = writePicture(filePath(name), QSize(40, 30), colour);
        // An empty path means the image plugin for this format is missing, which says nothing
        // about the window, so the row is skipped and not failed.
        if (path.isEmpty())
            QSKIP("this format cannot be written here");
        auto window = env.makeWindow();
        QVERIFY(window->OpenImage(path, false));
        QCOMPARE(window->currentImage.format(), QImage::Format_ARGB32);
        // The pixel is taken from the middle of the 40 x 30 picture. JPEG and WebP may be written
        // with loss, hence the tolerance of 3 on the colours; the alpha value must match exactly.
        const QColor held = window->currentImage.pixelColor(20, 15);
        QCOMPARE(held.alpha(), colour.alpha());
        QVERIFY(qAbs(held.red() - colour.red()) <= 3 && qAbs(held.green() - colour.green()) <= 3);
        // The view's pixmap shows the same colour, translucency kept.
        const QImage shown = MainWindow::displayPixmap(window->currentImage).toImage();
        const QColor displayed = shown.pixelColor(20, 15);
        QCOMPARE(displayed.alpha(), colour.alpha());
        // A translucent pixmap can be stored with colours multiplied by alpha, which costs
        // precision on the way back: green 200 at alpha 100 becomes 78 and returns as 199. The
        // tolerance of 2 covers this.
        QVERIFY(qAbs(displayed.red() - held.red()) <= 2 && qAbs(displayed.green() - held.green()) <= 2);
        QCOMPARE(isOpaque(window->currentImage), colour.alpha() == 255);
    }

    void svgRendersAtTheDetailSize()
    {
        const QString path = writeSvg(filePath(QStringLiteral("plan.svg")), 300, 600);
        auto window = env.makeWindow();
        window->loadImageWithDefaultSizeAction->setChecked(true);
        window->defaultWidthMM = 200.0;
        window->defaultHeightMM = 200.0;
        window->projectState->min_detail = 0.5f;
        // Must be connected before the open. Measuring and rendering are two steps, yet listeners
        // may hear of one new picture.
        QSignalSpy newImages(window.get(), &MainWindow::NewImage);
        QVERIFY(window->OpenImage(path, false));
        // 2048 x 4096 measured, 100 x 200 mm, one pixel per 0.5 mm plus one.
        QCOMPARE(window->projectState->width_in_mm, 100.0f);
        QCOMPARE(window->projectState->height_in_mm, 200.0f);
        // 100 mm / 0.5 mm + 1 = 201 pixels across and 200 mm / 0.5 mm + 1 = 401 down.
        QCOMPARE(window->currentImage.size(), QSize(201, 401));
        QVERIFY(window->currentImage.hasSVG());
        QCOMPARE(newImages.size(), 1);
        QCOMPARE(window->imageFileWatcher->files(), QStringList(path));
    }

    // A drawing with more detail than can be drawn at the picture's size is
    // refused with the reason, not shown as a blank picture.
    void tooDetailedDrawingIsRefused()
    {
        const QString path = filePath(QStringLiteral("scribble.svg"));
        {
            // Every curve sweeps the whole picture: 40,000 of them need more
            // points than one outline may take at 1000 pixels.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QByteArray d = "M0 0";
            // Even curves lead from 0,0 to 1000,0 and odd ones lead back, so the path stays within
            // the picture however many curves it has.
            for (int i = 0; i < 40'000; ++i)
                d += i % 2 ? " C1000 1000 0 1000 0 0" : " C0 1000 1000 1000 1000 0";
            file.write("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000\" height=\"1000\"><path d=\"" + d
                       + " Z\" fill=\"#204080\"/></svg>");
        }
        const QString good = writePicture(filePath(QStringLiteral("good.png")), QSize(64, 32), Qt::blue);
        auto window = env.makeWindow();
        window->loadImageWithDefaultSizeAction->setChecked(true);
        window->defaultWidthMM = 200.0;
        window->defaultHeightMM = 200.0;
        // 200 mm at 0.2 mm gives 1001 pixels, the size at which the outline needs too many points.
        // A coarser detail could bring it back under the limit.
        window->projectState->min_detail = 0.2f;
        // A good picture is opened first so that the last check means something: the window must
        // not be left empty from the start.
        QVERIFY(window->OpenImage(good, false));

        BoxAnswerer boxes;
        // The file itself reads well and is refused when it is rendered. By then the old picture
        // has given way, so the window ends with none, unlike after the failed reads in
        // failedReadsKeepTheOldPicture.
        window->OpenImage(path, false);
        QCOMPARE(boxes.titles.value(0), QStringLiteral("Image Loading Failed"));
        QVERIFY2(boxes.texts.value(0).contains(QLatin1String("more detail than can be drawn")),
                 qPrintable(boxes.texts.value(0)));
        QVERIFY(window->currentImage.isNull());
    }

    // A drawing of one long curved outline takes a while to render at a fine
    // detail size: the window keeps turning its event loop meanwhile.
    void longDrawingRendersOffTheWindowsThread()
    {
        const QString path = filePath(QStringLiteral("outline.svg"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QByteArray d = "M 0 100";
            // 10,000 curves in steps of 0.2 cover the 2000 units of the drawing's width, swinging
            // 90 units up and down around y = 100.
            for (int i = 1; i <= 10000; ++i)
                d += " Q " + QByteArray::number(i * 0.2 - 0.1) + ' ' + QByteArray::number(100 + 90 * ((i % 2) ? 1 : -1))
                     + ' ' + QByteArray::number(i * 0.2) + " 100";
            file.write("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2000\" height=\"200\" "
                       "viewBox=\"0 0 2000 200\"><path transform=\"skewX(0.5)\" fill=\"#204080\" stroke=\"#000\" "
                       "stroke-width=\"0.7\" d=\""
                       + d + "\"/></svg>");
        }
        auto window = env.makeWindow();
        window->loadImageWithDefaultSizeAction->setChecked(true);
        window->defaultWidthMM = 200.0;
        window->defaultHeightMM = 200.0;
        window->projectState->min_detail = 0.05f;
        int ticks = 0;
        QTimer ticker;
        // A timer on the window's thread fires when that thread's event loop turns. OpenImage
        // returns after the render has ended, so ticks counted during the call show that it ran an
        // event loop while it waited.
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start(5);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(window->OpenImage(path, false));
        const qint64 took = clock.elapsed();
        ticker.stop();
        QVERIFY(window->currentImage.hasSVG());
        // 200 mm at 0.05 mm plus one. It shows that the drawing was rendered at the fine detail
        // that makes this slow, and not at a reduced one.
        QCOMPARE(window->currentImage.size().width(), 4001);
        qInfo() << "opened and rendered in" << took << "ms with" << ticks << "turns of the event loop";
        // The render alone takes far longer than a few ticks; held on the
        // window's thread, no tick comes at all.
        QVERIFY2(ticks >= 3, qPrintable(QStringLiteral("%1 ticks in %2 ms").arg(ticks).arg(took)));
    }

    // A drawing takes long to read when drawings are embedded in it: it is
    // read on the pool, and the window keeps turning its event loop.
    void largeDrawingIsReadOffTheWindowsThread()
    {
        const QString path = filePath(QStringLiteral("embedding.svg"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(longToReadDrawing());
        }
        auto window = env.makeWindow();
        const QString reading = QStringLiteral("Reading embedding.svg…");
        // The watch follows the status bar from here on, so it is set up before the dialog is
        // answered. The text must match the message exactly, including the single ellipsis
        // character.
        ReadingWatch watch(window->statusBar(), reading);
        chooseInFileDialog(path);
        window->ui->actionImage->trigger();
        QCOMPARE(window->imageFilePath, path);
        QVERIFY(window->currentImage.hasSVG());
        // The rectangles fill the drawing's top tenth.
        QCOMPARE(window->currentImage.pixelColor(window->currentImage.width() / 2, window->currentImage.height() / 20),
                 QColor(0xa0, 0x30, 0x60));
        // Seeing the message alone is not enough: it could be set and then followed by a blocked
        // thread. The second check asks that the loop turned while the message stood, the third
        // that the message was taken away.
        QVERIFY(watch.sawReading);
        QVERIFY(watch.turnedWhileReading);
        QVERIFY(window->statusBar()->currentMessage() != reading);
    }

    // A project carrying its drawing inside, opened through the File menu:
    // the drawing is read off the window's thread as an opened drawing file
    // is, the status bar naming it (or the project when the project names no
    // drawing file), and the project opens showing it.
    void projectsDrawingIsReadOffTheWindowsThread_data()
    {
        QTest::addColumn<bool>("namesDrawing");
        QTest::addColumn<QString>("reading");
        QTest::newRow("drawing file named") << true << QStringLiteral("Reading embedding.svg…");
        QTest::newRow("no drawing file named") << false << QStringLiteral("Reading Embedding.tnt…");
    }

    void projectsDrawingIsReadOffTheWindowsThread()
    {
        QFETCH(bool, namesDrawing);
        QFETCH(QString, reading);
        const QByteArray drawing = longToReadDrawing();
        // The drawing travels as base64 text in the project, with is_svg telling it from a bitmap.
        QJsonObject content{{"svg_binary", QString::fromLatin1(drawing.toBase64())}, {"is_svg", true}};
        // The named file is never written, so the drawing has to come from the project's own data.
        // The name shows up in the status text and nowhere else in the checks.
        if (namesDrawing)
            content.insert(QStringLiteral("image"), filePath(QStringLiteral("embedding.svg")));
        const QString project = filePath(QStringLiteral("Embedding.tnt"));
        {
            QFile file(project);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QJsonDocument(content).toJson());
        }
        auto window = env.makeWindow();
        BoxAnswerer boxes;
        ReadingWatch watch(window->statusBar(), reading);
        chooseInFileDialog(project);
        window->ui->actionProject->trigger();
        QCOMPARE(window->projectPath, project);
        // The helper compares the shown picture with the bytes of the drawing and looks at the
        // boxes, the watch and the status bar together.
        checkLongDrawingShown(window->currentImage, window->statusBar(), drawing, boxes.titles, watch, reading);
        if (QTest::currentTestFailed())
            return;
    }

    // Ten different drawings, each copying half a million outline elements
    // through use, sit in a drawing embedded ten times: the copies count
    // against one limit for the file, which stops them once, and the user
    // hears which limit was met.
    void nestedDrawingsShareOneLimit()
    {
        QByteArray d = "M0 0";
        // One move and 1000 lines make 1001 elements. Used 500 times, they come to 500,500 in each
        // inner drawing, some 5 million in the ten of them, and some 50 million once the whole is
        // embedded ten times.
        for (int i = 1; i < 1001; ++i)
            d += " L" + QByteArray::number(i % 10) + ' ' + QByteArray::number(i % 7);
        QByteArray middle;
        for (int k = 0; k < 10; ++k) {
            // The number in the desc element makes the ten inner drawings differ byte by byte, so
            // they cannot be taken for one drawing seen again.
            QByteArray inner = "<desc>" + QByteArray::number(k) + "</desc><defs><path id=\"p\" d=\"" + d + "\"/></defs>";
            for (int i = 0; i < 500; ++i)
                inner += "<use href=\"#p\" fill=\"#3080c0\"/>";
            middle += embedDrawing(drawingOf(inner));
        }
        const QString path = filePath(QStringLiteral("nested.svg"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(drawingOf(embedDrawing(drawingOf(middle)).repeated(10)));
        }
        auto window = env.makeWindow();
        BoxAnswerer boxes;
        chooseInFileDialog(path);
        window->ui->actionImage->trigger();
        QCOMPARE(window->imageFilePath, path);
        QVERIFY(window->currentImage.hasSVG());
        // The note may come after the action has returned, hence the wait. Comparing the whole
        // list also fails on a second note, which a limit counted per embedded drawing could
        // bring.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.titles, QStringList(QStringLiteral("Image Partly Loaded")), 30000);
        // The number is written with the separators of the user's locale, so the expected text is
        // built through QLocale from the parser's own constant.
        QVERIFY2(boxes.texts.value(0).contains(
                     QStringLiteral("more than %1 outline elements").arg(QLocale().toString(SVGParser::MaxUseOutlineElements))),
                 qPrintable(boxes.texts.value(0)));
    }

    // A drawing drawn in part opens with one note that names what is left
    // out: gradients and blend modes (Debian's own backgrounds have both),
    // and a drawing embedded in it that has more detail than can be drawn.
    void partlyDrawnDrawingSaysWhatIsLeftOut_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("named");
        const QString backgrounds = QStringLiteral("/usr/share/backgrounds/gnome/");
        QTest::newRow("blend mode") << backgrounds + "blobs-d.svg" << "Blend modes (overlay) are not drawn: 1 element left out";
        QTest::newRow("gradients") << backgrounds + "drool-d.svg" << "Gradients are not drawn: 3 elements left unfilled or unstroked";
        // An empty file name tells the test to write the drawing itself, so this row runs on
        // machines without the installed backgrounds.
        QTest::newRow("embedded drawing") << QString() << "An embedded drawing was left out: The drawing has more detail";
    }

    void partlyDrawnDrawingSaysWhatIsLeftOut()
    {
        QFETCH(QString, file);
        QFETCH(QString, named);
        QString path = file;
        if (path.isEmpty()) {
            // A white 1000 x 1000 drawing whose embedded red path needs
            // some 7.8 million points.
            QByteArray d = "M0 0";
            for (int i = 0; i < 43'000; ++i)
                d += i % 2 ? " C1000 1000 0 1000 0 0" : " C0 1000 1000 1000 1000 0";
            const QByteArray inner = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000\" height=\"1000\"><path d=\""
                                     + d + " Z\" fill=\"red\"/></svg>";
            path = filePath(QStringLiteral("embedding.svg"));
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            // The outer drawing has nothing too costly in it. It must open with its white
            // rectangle, and the embedded part alone is left out and named in the note.
            out.write("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000\" height=\"1000\">"
                      "<rect width=\"1000\" height=\"1000\" fill=\"white\"/>"
                      + embedDrawing(inner, "width=\"1000\" height=\"1000\"") + "</svg>");
        } else if (!QFileInfo::exists(path)) {
            QSKIP("Debian's gnome-backgrounds are not installed");
        }
        auto window = env.makeWindow();
        BoxAnswerer boxes;
        chooseInFileDialog(path);
        window->ui->actionImage->trigger();
        QCOMPARE(window->imageFilePath, path);
        QVERIFY(window->currentImage.hasSVG());
        // The list must hold this title alone: a part that cannot be drawn leads to a note and not
        // to a failed load.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.titles, QStringList(QStringLiteral("Image Partly Loaded")), 30000);
        QVERIFY2(boxes.texts.value(0).contains(named), qPrintable(boxes.texts.value(0)));
    }

    // The file of an SVG picture changes while the picture renders: the
    // change is reloaded once the open has ended, and the older drawing
    // neither stays in the window nor goes into a save.
    void drawingChangedDuringItsRenderStaysNew()
    {
        const QString path = filePath(QStringLiteral("poster.svg"));
        writeLongDrawing(path, "#c02020", 20000, 6);
        auto window = env.makeWindow();
        // Boxes the load may show (the detail raised for this size) are
        // answered at their show, whenever they come.
        BoxAnswerer boxes;
        // With automatic reload on, the change is read without a prompt, so no question stands
        // between the end of the open and the second reading.
        window->autoReloadImageUpdatesAction->setChecked(true);
        window->saveImageInProjectAction->setChecked(true);
        window->loadImageWithDefaultSizeAction->setChecked(true);
        window->defaultWidthMM = 200.0;
        window->defaultHeightMM = 200.0;
        window->projectState->min_detail = 0.05f;

        int readings = 0;
        bool rewritten = false;
        // The slot runs directly inside the window's showMessage call. The file is therefore
        // replaced after the first reading and before the first render has finished, which timing
        // by a delay could not ensure.
        connect(window->statusBar(), &QStatusBar::messageChanged, this, [&](const QString &message) {
            if (message.startsWith(QStringLiteral("Reading poster.svg")))
                ++readings;
            // The first render has begun: another colour is saved over the file.
            if (message.startsWith(QStringLiteral("Rendering")) && !rewritten) {
                // Set before the write, so that the render of the reloaded drawing, which shows
                // the same message, does not write the file once more and start an endless round.
                rewritten = true;
                // Both colours have the same number of characters, so the new file is as long as
                // the old one: its size does not give the change away.
                writeLongDrawing(path, "#2040c0", 20000, 6);
            }
        });
        chooseInFileDialog(path);
        window->ui->actionImage->trigger();
        // Without this check a changed status text would let the test pass with no change having
        // happened during the render.
        QVERIFY(rewritten);
        // The change, noticed during the render, is read once the open is
        // over (the first read took the file as it was before).
        QTRY_COMPARE_WITH_TIMEOUT(readings, 2, 120000);
        // The second reading begins well before its picture is there. The wait ends when the new
        // source is held, it has been rendered, and no foreground work is left running.
        QTRY_VERIFY_WITH_TIMEOUT(window->currentImage.rawSVG().contains("#2040c0") && window->currentImage.isRendered()
                                     && !panelry::ForegroundWait::isBusy(),
                                 120000);
        QVERIFY2(!boxes.titles.contains(QStringLiteral("Image Loading Failed")), qPrintable(boxes.texts.join('\n')));
        // Twice the settling time is let pass, so that a further reload set off by the same write
        // would show as a third reading.
        QVERIFY(timersDueWithin(2 * MainWindow::ImageChangeSettleMs));
        QVERIFY(postedEventsDelivered());
        QCOMPARE(readings, 2);
        QVERIFY(!window->imageReloadTimer->isActive());
        QVERIFY(window->pendingReloadPath.isEmpty());
        const QColor blue(0x20, 0x40, 0xc0);
        // Rendered at the detail in force once the first open was done (the
        // first open may have raised it to keep within the triangle budget).
        const int side = int(std::floor(200.0f / window->projectState->min_detail + 0.5f)) + 1;
        QCOMPARE(window->currentImage.size(), QSize(side, side));
        // Column 2000 lies inside the picture as long as it has at least 2001 columns, that is up
        // to a detail of 0.1 mm.
        QCOMPARE(window->currentImage.pixelColor(2000, 10), blue);
        QVERIFY(window->currentImage.rawSVG().contains("#2040c0"));
        QCOMPARE(window->projectState->image, static_cast<QImage *>(&window->currentImage));

        const QString project = filePath(QStringLiteral("poster.tnt"));
        // The project stores the drawing's source and its rendered pixels separately. Both are
        // checked, since one could be new while the other is still the old red drawing.
        QVERIFY(window->SaveProject(project, true, true));
        QFile saved(project);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QJsonObject json = QJsonDocument::fromJson(saved.readAll()).object();
        QVERIFY(QByteArray::fromBase64(json.value(QStringLiteral("svg_binary")).toString().toLatin1()).contains("#2040c0"));
        const QImage embedded =
            QImage::fromData(QByteArray::fromBase64(json.value(QStringLiteral("image_binary")).toString().toLatin1()));
        QVERIFY(!embedded.isNull());
        QCOMPARE(embedded.pixelColor(2000, 10), blue);
    }

    void pictureMovedBesideItsProjectIsFound()
    {
        QDir(files->path()).mkpath(QStringLiteral("project"));
        const QString moved = writePicture(filePath(QStringLiteral("project/cat.png")), QSize(20, 10));
        auto window = env.makeWindow();
        window->projectPath = filePath(QStringLiteral("project/Boat.tnt"));
        LogCapture log(LogCapture::Console::WarningsOnly);
        // The folder "gone" does not exist. The picture is found by its file name in the folder of
        // projectPath, which is why that path is set first, and the window then keeps the place
        // where it was found.
        QVERIFY(window->OpenImage(filePath(QStringLiteral("gone/cat.png")), true));
        QCOMPARE(window->imageFilePath, moved);
        QVERIFY(log.has(QStringLiteral("Found image at ") + moved));
        QCOMPARE(window->currentImage.size(), QSize(20, 10));
    }

    // The four kinds fail at different points: bytes that are no picture, a good picture over the
    // memory limit, broken XML, and a well-formed drawing that gives no size.
    void failedReadsKeepTheOldPicture_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("garbage bytes") << "garbage";
        QTest::newRow("over the allocation limit") << "limit";
        QTest::newRow("invalid svg") << "svg";
        QTest::newRow("svg without a usable size") << "sizeless";
    }

    void failedReadsKeepTheOldPicture()
    {
        QFETCH(QString, kind);
        const QString good = writePicture(filePath(QStringLiteral("good.png")), QSize(64, 32), Qt::blue);
        QString bad;
        if (kind == QLatin1String("garbage")) {
            bad = filePath(QStringLiteral("bad.png"));
            QFile file(bad);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(4096, '\x5a'));
        } else if (kind == QLatin1String("limit")) {
            // 2000 x 2000 pixels at 4 bytes are 16 million bytes, far over the limit of 1 MB set
            // below. The good picture, at 64 x 32, needs about 8 kB.
            bad = writePicture(filePath(QStringLiteral("huge.png")), QSize(2000, 2000), Qt::green);
        } else if (kind == QLatin1String("sizeless")) {
            // An empty view box and no width: nothing says how large it is.
            bad = filePath(QStringLiteral("sizeless.svg"));
            QFile file(bad);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QByteArray points;
            // The points run nearly once around a circle of radius 40, and the path adds a stroke.
            // The drawing thus has real content, and the missing size is the one reason to refuse
            // it.
            for (int i = 0; i < 64; ++i)
                points += QByteArray::number(50 + 40 * std::cos(i / 10.2)) + ',' + QByteArray::number(50 + 40 * std::sin(i / 10.2)) + ' ';
            QByteArray d = "M10 10";
            for (int i = 0; i < 40; ++i)
                d += " C" + QByteArray::number(i * 5) + ' ' + QByteArray::number(100 - i) + ' ' + QByteArray::number(i * 5 + 3)
                     + ' ' + QByteArray::number(i) + ' ' + QByteArray::number(i * 5 + 5) + " 50";
            file.write("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"0\" height=\"203\" viewBox=\"0 0 0 0\">"
                       "<polygon fill=\"red\" points=\"" + points + "\"/><path fill=\"none\" stroke=\"blue\" stroke-width=\"2\" d=\""
                       + d + "\"/></svg>");
        } else {
            bad = filePath(QStringLiteral("bad.svg"));
            QFile file(bad);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("<svg this is not");
        }

        auto window = env.makeWindow();
        QVERIFY(window->OpenImage(good, false));
        // A QImage's cache key changes when its pixels are replaced or altered. An equal key after
        // the failure shows that the very same picture was kept, not an equal one read again.
        const qint64 key = window->currentImage.cacheKey();
        window->projectState->spotFixes.push_back(SpotFix{});
        // Set after the good picture is in, so the limit bears on the bad one alone; it is raised
        // again below before the last picture is opened.
        if (kind == QLatin1String("limit"))
            window->userSettings->maxImageSizeMB = 1;

        BoxAnswerer boxes;
        boxes.answers = {QMessageBox::No}; // drop the SpotFixes for the new picture
        QVERIFY(!window->OpenImage(bad, false));
        window->userSettings->maxImageSizeMB = 500;

        // The question about the SpotFix data comes before the file is read, so it is answered
        // even for a picture that then fails.
        QCOMPARE(boxes.titles.value(0), QStringLiteral("SpotFix Data"));
        QCOMPARE(boxes.titles.value(1), QStringLiteral("Image Loading Failed"));
        if (kind == QLatin1String("sizeless"))
            QVERIFY2(boxes.texts.value(1).contains(QLatin1String("no usable size")), qPrintable(boxes.texts.value(1)));
        QCOMPARE(window->currentImage.cacheKey(), key);
        QCOMPARE(window->imageFilePath, good);
        QCOMPARE(window->projectState->image, static_cast<QImage *>(&window->currentImage));
        // The "No" waits for a picture that was read.
        QCOMPARE(window->projectState->spotFixes.size(), size_t(1));

        // With the fix still held, a readable picture gets the same answer, and this time the data
        // has to go.
        boxes.answers = {QMessageBox::No};
        const QString other = writePicture(filePath(QStringLiteral("other.png")), QSize(10, 10));
        QVERIFY(window->OpenImage(other, false));
        QVERIFY(window->projectState->spotFixes.empty());
    }

    // Opening the path that is already shown counts as the same picture: the SpotFix data stays
    // without a question and the depth map is not cleared.
    void reopeningTheSamePictureAsksNothing()
    {
        const QString path = writePicture(filePath(QStringLiteral("same.png")), QSize(12, 12));
        auto window = env.makeWindow();
        QVERIFY(window->OpenImage(path, false));
        window->projectState->spotFixes.push_back(SpotFix{});
        QSignalSpy clears(window.get(), &MainWindow::ClearDepthMap);
        BoxAnswerer boxes;
        QVERIFY(window->OpenImage(path, false));
        // Both the box and the signal could be queued, so posted events are delivered before their
        // absence is checked.
        QVERIFY(postedEventsDelivered());
        QVERIFY(boxes.titles.isEmpty());
        QCOMPARE(clears.size(), 0);
        QCOMPARE(window->projectState->spotFixes.size(), size_t(1));
    }

    // `button` is the caption to press, `tick` the check box to set first, with an empty text for
    // none, and `reloads` tells whether the first change ends up in the window.
    void oneChangePromptsOnce_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("tick");
        QTest::addColumn<bool>("reloads");

        QTest::newRow("Load Updates") << "Load Updates" << "" << true;
        QTest::newRow("Ignore Update") << "Ignore Update" << "" << false;
        QTest::newRow("Ok reloads") << "Ok" << "" << true;
        QTest::newRow("auto-reload this image") << "Load Updates" << "Auto-Reload Updates to this Image" << true;
        // Ticking the box concerns later changes: with Ok the change at hand is still loaded, and
        // the one after it is ignored.
        QTest::newRow("ignore all, Ok") << "Ok" << "Ignore All Image Updates" << true;
        QTest::newRow("ignore this image") << "Ignore Update" << "Ignore Updates to this Image" << false;
    }

    void oneChangePromptsOnce()
    {
        QFETCH(QString, button);
        QFETCH(QString, tick);
        QFETCH(bool, reloads);

        const QString path = writePicture(filePath(QStringLiteral("painted.png")), QSize(16, 16), Qt::red);
        auto window = env.makeWindow();
        // A fresh configuration reloads every change unasked; the prompt is
        // for users who turned that off.
        window->autoReloadImageUpdatesAction->setChecked(false);
        QVERIFY(window->OpenImage(path, false));

        // The answering callbacks refer to these two variables and to the row's data, and they run
        // from event loops inside this test.
        int prompts = 0;
        QString promptText;
        const auto answer = [&] {
            whenModal<AutoResizeButtonDialog>([&](AutoResizeButtonDialog *dialog) {
                ++prompts;
                promptText = dialog->getTextContent();
                // The boxes are ticked before a button is pressed, because the press may close the
                // dialog and its choices are read then.
                for (QAbstractButton *box : dialog->buttons(AutoResizeButtonDialog::CHECKBOX))
                    if (box->text() == tick)
                        box->setChecked(true);
                for (QAbstractButton *push : dialog->buttons(AutoResizeButtonDialog::PUSHBUTTON))
                    if (push->text() == button)
                        push->click();
            });
        };
        answer();
        // Started before the first write, so that the message about an ignored change is caught
        // whenever it comes.
        LogCapture log;
        // An editor's save: truncate, then write, then close.
        QVERIFY(!writePicture(path, QSize(24, 16), Qt::green).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(prompts, 1, 30000);
        // A second prompt for the same save would be answered (and counted)
        // too; the gathering of its notifications would be due by now.
        answer();
        QVERIFY(timersDueWithin(800));
        QVERIFY(postedEventsDelivered());
        QCOMPARE(prompts, 1);
        QCOMPARE(promptText, QStringLiteral("Changes to the current image detected.\nDo you want to reload these "
                                            "changes?\n"));
        QCOMPARE(window->currentImage.size(), reloads ? QSize(24, 16) : QSize(16, 16));

        // The ticked box decides what the next change does. The change is
        // handled once it prompted, reloaded or was logged as ignored; a
        // further prompt would be answered by the watcher left from above.
        answer();
        QVERIFY(!writePicture(path, QSize(32, 16), Qt::blue).isEmpty());
        // Each kind of row has its own sign that the second change was handled: the new size, the
        // log line or a second prompt. Waiting for a fixed time would not tell an ignored change
        // from one that was not noticed yet.
        if (tick == QLatin1String("Auto-Reload Updates to this Image"))
            QTRY_COMPARE_WITH_TIMEOUT(window->currentImage.size(), QSize(32, 16), 30000);
        else if (!tick.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(log.has(QStringLiteral("but ignored due to settings")), 30000);
        else
            QTRY_COMPARE_WITH_TIMEOUT(prompts, 2, 30000);
        QVERIFY(timersDueWithin(1200));
        QVERIFY(postedEventsDelivered());
        if (tick == QLatin1String("Auto-Reload Updates to this Image")) {
            QCOMPARE(prompts, 1);
            QCOMPARE(window->currentImage.size(), QSize(32, 16));
        } else if (!tick.isEmpty()) {
            QCOMPARE(prompts, 1);
            // After an ignored change the window keeps what the first one left: 24 wide where that
            // was loaded, 16 where it was not.
            QCOMPARE(window->currentImage.size(), reloads ? QSize(24, 16) : QSize(16, 16));
        } else {
            QCOMPARE(prompts, 2);
        }
        // This box stands for a lasting setting, so it must show in the menu, while the two
        // choices for one image are dropped with the next picture.
        if (tick == QLatin1String("Ignore All Image Updates"))
            QVERIFY(window->ignoreImageUpdatesAction->isChecked());
        // Every new picture asks again.
        QVERIFY(window->OpenImage(writePicture(filePath(QStringLiteral("next.png")), QSize(8, 8)), false));
        QVERIFY(!window->autoReloadThisImage && !window->ignoreThisImage);
    }

    void reloadImageRendersTheSvgAgainWithoutItsFile()
    {
        const QString path = writeSvg(filePath(QStringLiteral("logo.svg")), 600, 300);
        auto window = env.makeWindow();
        window->loadImageWithDefaultSizeAction->setChecked(true);
        window->projectState->min_detail = 1.0f;
        QVERIFY(window->OpenImage(path, false));
        const QSize first = window->currentImage.size();
        // At 1 mm the picture is 200 / 1 + 1 = 201 by 100 / 1 + 1 = 101 pixels; halving the detail
        // below gives 401 x 201.
        QCOMPARE(first, QSize(201, 101));
        // With the file gone, Reload Image has to render from the source that the picture keeps in
        // memory.
        QVERIFY(QFile::remove(path));
        window->projectState->min_detail = 0.5f;
        window->on_actionReloadImage_triggered();
        QCOMPARE(window->currentImage.size(), QSize(401, 201));
        QVERIFY(window->currentImage.hasSVG());
        // The identity kept in the project state must follow the newly rendered pixels, or it
        // would still describe the 201 x 101 picture.
        QCOMPARE(window->projectState->imageId, PictureId::of(window->currentImage));
    }

    void reloadImageReadsTheEmbeddedCopy()
    {
        auto window = env.makeWindow();
        QImage embedded(30, 10, QImage::Format_ARGB32);
        embedded.fill(Qt::yellow);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        embedded.save(&buffer, "PNG");
        // No picture was opened in this window: the base64 PNG in the project state is the one
        // source, as the path set below leads nowhere.
        window->projectState->embeddedImage = QString::fromLatin1(png.toBase64());
        window->projectState->width_in_mm = 90.0f;
        window->projectState->height_in_mm = 30.0f;
        window->imageFilePath = filePath(QStringLiteral("never-there.png"));
        window->on_actionReloadImage_triggered();
        QCOMPARE(window->currentImage.size(), QSize(30, 10));
        QCOMPARE(window->currentImage.pixelColor(5, 5), QColor(Qt::yellow));
        // The project's size stays.
        QCOMPARE(window->projectState->width_in_mm, 90.0f);
    }

    void picturesInARowConnectTheLoadedStepOnce()
    {
        auto window = env.makeWindow();
        // Each round writes a file of its own, 20, 21 and 22 pixels wide, so each open brings a
        // new picture and not the same one again.
        for (int i = 0; i < 3; ++i)
            QVERIFY(window->OpenImage(writePicture(filePath(QStringLiteral("row%1.png").arg(i)), QSize(20 + i, 10)),
                                      false));
        // One queued connection from the canvas's frame to MeshLoaded,
        // whatever the number of pictures set up before the frame.
        QVERIFY(QObject::disconnect(window->glCanvas.get(), &GLCanvas::redrawn, window.get(), &MainWindow::MeshLoaded));
        QVERIFY(!QObject::disconnect(window->glCanvas.get(), &GLCanvas::redrawn, window.get(), &MainWindow::MeshLoaded));
    }

    void droppedAndCommandLineFilesOpen()
    {
        const QString dropped = writePicture(filePath(QStringLiteral("dropped.png")), QSize(12, 12));
        const QString startup = writePicture(filePath(QStringLiteral("startup.png")), QSize(14, 12));
        // The command-line file is handed over here but not opened; that waits for
        // openStartupFileOnFirstShow.
        auto window = env.makeWindow(startup);
        // A drop arrives queued.
        emit window->FileURLDropped(dropped);
        // Right after the signal nothing may have happened yet: a drop is handled from the event
        // loop, after the code that delivered it has returned.
        QVERIFY(window->imageFilePath.isEmpty());
        QTRY_COMPARE(window->imageFilePath, dropped);

        // The first show opens the command-line file half a second later, once.
        window->openStartupFileOnFirstShow();
        QCOMPARE(window->imageFilePath, dropped); // not at once
        QTRY_COMPARE(window->imageFilePath, startup);
        // The stored name is used up by the opening, which is what keeps a later show from opening
        // it again.
        QVERIFY(window->fileToOpenAtStart().isEmpty());
        // Another picture is put in place first, as a second opening of the startup file would
        // otherwise go unseen.
        window->OpenFile(dropped);
        window->openStartupFileOnFirstShow();
        // Past the time a second opening would come.
        QVERIFY(timersDueWithin(700));
        QVERIFY(postedEventsDelivered());
        QCOMPARE(window->imageFilePath, dropped);
    }

    // A PNG photograph as a camera or an editor writes it (8-bit RGB, with
    // resolution and colour space): the window holds exactly the pixels the
    // image reader gives, shows them, and takes the print size from the
    // resolution.
    void pngPhotographTakesItsPrintSizeFromItsResolution()
    {
        QImage photo(QStringLiteral("/usr/share/backgrounds/gnome/adwaita-l.webp"));
        if (photo.isNull())
            QSKIP("no desktop photograph installed");
        // RGB32 has no transparency, so the PNG is written as plain 8-bit RGB, the way photographs
        // usually come.
        photo = photo.scaled(1200, 800, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .convertToFormat(QImage::Format_RGB32);
        photo.setDotsPerMeterX(5906); // 150 dpi
        photo.setDotsPerMeterY(5906);
        photo.setColorSpace(QColorSpace::SRgb);
        const QString path = filePath(QStringLiteral("photo.png"));
        QVERIFY(photo.save(path));
        QImage expected = QImageReader(path).read();
        QCOMPARE(expected.format(), QImage::Format_RGB32);
        // RGB32 pixels already carry 255 in the top byte, so the format can be renamed to ARGB32
        // without touching a pixel. The rename is needed because QImage's comparison also compares
        // formats.
        expected.reinterpretAsFormat(QImage::Format_ARGB32);

        auto window = env.makeWindow();
        window->useImageSizeAction->setChecked(true);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), 30000));
        window->OpenFile(path);
        QCOMPARE(window->imageFilePath, path);
        // The cast makes this a comparison of two QImages, pixel by pixel, with no tolerance: a
        // PNG is stored without loss.
        QCOMPARE(static_cast<const QImage &>(window->currentImage), expected);
        QCOMPARE(window->currentImage.colorSpace(), QColorSpace(QColorSpace::SRgb));
        // 1200 pixels at 5906 dots per metre are about 203.2 mm, and 800 pixels about 135.5 mm.
        // Both stay under the 450 mm limit, so the resolution alone decides.
        QVERIFY(qAbs(window->projectState->width_in_mm - 1200.0 / 5906.0 * 1000.0) < 0.06);
        QVERIFY(qAbs(window->projectState->height_in_mm - 800.0 / 5906.0 * 1000.0) < 0.06);
        QVERIFY(!window->baseImage->isHidden());
        const QImage shown = MainWindow::displayPixmap(window->currentImage).toImage();
        QCOMPARE(shown.size(), expected.size());
        QCOMPARE(shown.pixelColor(600, 400).rgb(), expected.pixelColor(600, 400).rgb());
        // With this variable set, the window is also saved as a picture for a person to look at.
        // The named folder must exist, as a failed save fails the test.
        const QString shots = qEnvironmentVariable("TINTARA_SCREENSHOT_DIR");
        if (!shots.isEmpty()) {
            QTest::qWait(1500);
            QVERIFY(window->grab().save(shots + QStringLiteral("/png_photograph_window.png")));
        }
    }

    void photographInTheWindow()
    {
        QString photo;
        for (const QString &root : {QStringLiteral("/usr/share/backgrounds"),
                                    QStringLiteral("/usr/share/images/desktop-base")}) {
            // The patterns are a filter and not an order of preference: the first match the
            // iterator meets is taken, and the second folder counts when the first has none. A
            // folder that does not exist simply yields nothing.
            QDirIterator it(root, {QStringLiteral("wood*.webp"), QStringLiteral("*.jpg"), QStringLiteral("*.webp")},
                            QDir::Files, QDirIterator::Subdirectories);
            if (photo.isEmpty() && it.hasNext())
                photo = it.next();
        }
        if (photo.isEmpty())
            QSKIP("no photograph installed");
        auto window = env.makeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), 30000));
        window->OpenFile(photo);
        QCOMPARE(window->imageFilePath, photo);
        QVERIFY(!window->baseImage->isHidden());
        // Gives the window time to lay out and paint before it is grabbed.
        QTest::qWait(1500);
        const QString shots = qEnvironmentVariable("TINTARA_SCREENSHOT_DIR");
        if (!shots.isEmpty())
            QVERIFY(window->grab().save(shots + QStringLiteral("/picture_window.png")));
    }
};

// Makes the main function, with an application object that allows widgets. The .moc file is
// included below because the class with Q_OBJECT is declared in a source file, and its generated
// code needs to see that declaration.
QTEST_MAIN(TestMainWindowPicture)
#include "tst_mainwindowpicture.moc"
