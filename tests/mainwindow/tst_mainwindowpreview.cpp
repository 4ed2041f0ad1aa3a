// The preview commands of the main window: the preview model and its wiring,
// the render objects, surfaces, the 3D and image views and the geometry and
// lighting controls. The window is built as main builds it (temporary
// configuration folder, llvmpipe GL under Xvfb) and driven through its real
// widgets where a person would use them.
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowForm.h"
#include "mainwindow/MainWindowSessionSupport.h"

#include "../support/DefaultAnswers.h"
#include "../support/FileDialogChoice.h"
#include "../support/LogCapture.h"
#include "../support/PostedEvents.h"
#include "../support/TopView.h"
#include "../support/WhenModal.h"
#include "../support/WindowTestEnv.h"

#include "image/BaseImage.h"
#include "image/ZoomableLabel.h"
#include "layers/ColorCoreControl.h"
#include "filaments/FilamentDef.h"
#include "layers/LayerSliders.h"
#include "project/ProjectState.h"
#include "project/undo/UndoCoordinator.h"
#include "render/ColorAnalysisRender.h"
#include "render/ColorMatchRender.h"
#include "render/GLCanvas.h"
#include "render/IMeshModel.h"
#include "render/MeshModel.h"
#include "render/ImageEditRender.h"
#include "render/OffscreenRenderer.h"
#include "render/OverlayWidget.h"
#include "services/SystemTheme.h"
#include "startup/AppIdentity.h"
#include "startup/DefaultFileDeployment.h"

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QHash>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QOffscreenSurface>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

namespace {

// Runs everything queued to obj's thread before the call, and, with
// afterMs, every timer of that thread due within afterMs of it: a render
// queued there (and the signals it sends directly) has happened once this
// returns true.
bool threadCaughtUp(QObject *obj, int afterMs = 0)
{
    const auto reached = std::make_shared<std::atomic<bool>>(false);
    QMetaObject::invokeMethod(obj, [obj, reached, afterMs] {
        if (afterMs <= 0)
            *reached = true;
        else
            QTimer::singleShot(afterMs, Qt::PreciseTimer, obj, [reached] { *reached = true; });
    }, Qt::QueuedConnection);
    const QDeadlineTimer deadline(60000);
    while (!*reached && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return *reached;
}

// Answers every message box that becomes modal and keeps what it said.
struct MessageBoxRecorder : QObject
{
    QStringList titles;
    QStringList texts;
    QStringList details;
    QTimer timer;
    MessageBoxRecorder()
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            titles << box->windowTitle();
            texts << box->text();
            details << box->informativeText();
            box->done(QMessageBox::Ok);
        });
        timer.start(20);
    }
};

// Reads every message box that becomes modal as a person does: the window
// behind it is repainted while it is up (its own timers, a move, an
// expose), and OK comes a moment later.
struct PatientBoxReader : QObject
{
    QStringList texts;
    QStringList details;
    QTimer timer;
    QPointer<QMessageBox> reading;
    int looks = 0;
    explicit PatientBoxReader(QWidget *behind)
    {
        connect(&timer, &QTimer::timeout, this, [this, behind] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            if (box != reading) {
                reading = box;
                looks = 0;
                texts << box->text();
                details << box->informativeText();
            }
            behind->update();
            if (++looks == 6)
                box->done(QMessageBox::Ok);
        });
        timer.start(50);
    }
};

// Ends the test program with a message when the GUI thread stops turning
// its event loop for longer than the limit: a window frozen for good would
// otherwise hold the test until ctest's time-out.
class FreezeWatchdog
{
public:
    explicit FreezeWatchdog(std::chrono::seconds limit)
    {
        QObject::connect(&m_beat, &QTimer::timeout, [this] { m_lastBeat = now(); });
        m_lastBeat = now();
        m_beat.start(50);
        m_thread = std::thread([this, limit] {
            const auto limitMs = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
            while (!m_stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (now() - m_lastBeat > limitMs) {
                    std::fprintf(stderr, "FAIL! %s: the window stopped answering for %lld s\n",
                                 QTest::currentTestFunction(), static_cast<long long>(limitMs / 1000));
                    std::fflush(stderr);
                    std::_Exit(1);
                }
            }
        });
    }
    ~FreezeWatchdog()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    static long long now()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    QTimer m_beat;
    std::atomic<long long> m_lastBeat{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Reaches the protected receiver count of a sender's signal: named through
// a class of its own, the member is QObject's, called on the sender as it is
// (no cast to a type it is not).
struct ReceiverCount : QObject
{
    static int of(const QObject *sender, const char *signal)
    {
        constexpr auto receivers = &ReceiverCount::receivers;
        return (sender->*receivers)(signal);
    }
};

// A picture with structure in every channel, so the relief has layers.
QImage testPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0.0, Qt::black);
    gradient.setColorAt(0.5, QColor(200, 40, 40));
    gradient.setColorAt(1.0, Qt::white);
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(QColor(30, 160, 220));
    painter.drawEllipse(QRect(width / 4, height / 4, width / 2, height / 2));
    return image;
}

// A desktop photograph at most 1200 px wide, or a generated picture where
// none is installed.
QImage desktopPhotograph()
{
    QImage photo;
    for (const char *candidate : {"/usr/share/backgrounds/gnome/adwaita-l.webp",
                                  "/usr/share/backgrounds/gnome/adwaita-d.webp",
                                  "/usr/share/images/desktop-base/desktop-background.png"})
        if (photo.isNull())
            photo = QImage(QString::fromLatin1(candidate));
    if (photo.isNull())
        photo = testPicture(800, 500);
    return photo.scaledToWidth(std::min(photo.width(), 1200), Qt::SmoothTransformation);
}

// Filaments of these colours and TDs, for the cores' sliders.
std::vector<FilamentDefPtr> filamentSet(const QList<std::pair<QColor, double>> &colours)
{
    std::vector<FilamentDefPtr> filaments;
    for (const auto &[colour, td] : colours)
        filaments.push_back(std::make_shared<FilamentDef>(true, colour, QStringLiteral("Test"), colour.name(), td,
                                                          QStringLiteral("PLA"), 0, QColor(), 0.0f));
    return filaments;
}

const QString Photograph = QStringLiteral("/usr/share/backgrounds/gnome/wood-l.webp");

double distance(const QColor &a, const QColor &b)
{
    return std::sqrt(std::pow(a.red() - b.red(), 2) + std::pow(a.green() - b.green(), 2)
                     + std::pow(a.blue() - b.blue(), 2));
}

} // namespace

class TestMainWindowPreview : public QObject
{
    Q_OBJECT

    WindowTestEnv env;
    QHash<QString, QDateTime> autosavesBefore;

    static QFileInfoList autosaveFiles()
    {
        return QDir(SessionSupport::autosaveFolder())
            .entryInfoList({QStringLiteral(".autosave*")}, QDir::Files | QDir::Hidden);
    }

    static void startRenderers(MainWindow &window)
    {
        QTRY_VERIFY_WITH_TIMEOUT(window.editRendererThread && window.matchRendererThread, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(window.editRendererThread->isRunning() && window.matchRendererThread->isRunning(), 30000);
        // The render objects are joined once their renderers reported them.
        QTRY_VERIFY_WITH_TIMEOUT(ReceiverCount::of(&window, SIGNAL(UpdateImage())) >= 2, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(ReceiverCount::of(&window, SIGNAL(NewImage(SVGImage))) >= 3, 30000);
    }

    // The picture set-up as a new picture gets it, sized widthMM wide.
    static void loadPicture(MainWindow &window, const QImage &picture, double widthMM)
    {
        window.currentImage = SVGImage(picture);
        const double heightMM = widthMM * picture.height() / picture.width();
        window.imageAspect = float(widthMM / heightMM);
        window.ui->widthInMM->setValue(widthMM);
        window.ui->heightInMM->setValue(heightMM);
        window.projectState->setHeightMM(window.ui->heightInMM->value());
        window.projectState->setWidthMM(window.ui->widthInMM->value());
        window.projectState->setImage(&window.currentImage);
        window.baseImage->setDisplayPixmap(QPixmap::fromImage(picture));
        window.CreateMeshModel();
        window.colorAnalysisRender->setActive(true);
        emit window.NewImage(SVGImage(window.currentImage));
        if (!window.colorMatchRender->isActive())
            window.RefreshImageDisplay(false);
        window.on_resetView_released();
        window.meshLoadPending = true;
        QObject::connect(window.glCanvas.get(), &GLCanvas::redrawn, &window, &MainWindow::MeshLoaded,
                         Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    }

    // Lets what is on its way to the 3D view arrive: the renderers' queued
    // work and the notices it sends, the events posted to the window and
    // every timer due within half a second.
    static bool settle(MainWindow &window)
    {
        return threadCaughtUp(window.editRenderer) && threadCaughtUp(window.matchRenderer) && timersDueWithin(500)
            && postedEventsDelivered();
    }

    // Shows the window with a picture and waits until the relief is drawn.
    static void showWithPicture(MainWindow &window, const QImage &picture, double widthMM)
    {
        window.resize(1600, 1000);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        startRenderers(window);
        // The start-up look for an earlier session's autosave comes first (it
        // takes the autosave lock): a picture shown before it would be
        // autosaved and then offered back to this very window.
        QTRY_VERIFY_WITH_TIMEOUT(window.autosaveLock, 30000);
        QSignalSpy loaded(&window, &MainWindow::MeshFullyLoaded);
        loadPicture(window, picture, widthMM);
        QVERIFY(loaded.wait(60000));
        QTRY_VERIFY_WITH_TIMEOUT(!window.meshModel->heights.empty(), 30000);
    }

private slots:
    void initTestCase() { WindowTestEnv::initResources(); }

    void init()
    {
        env.reset();
        UndoClasses::UndoCoordinator::instance()->ClearUndoState();
        autosavesBefore.clear();
        for (const QFileInfo &file : autosaveFiles())
            autosavesBefore.insert(file.absoluteFilePath(), file.lastModified());
    }

    void cleanup()
    {
        qApp->setStyleSheet(QString());
        UndoClasses::UndoCoordinator::instance()->ClearUndoState();
        // A window that shows a new picture autosaves it; destroyed without
        // closing, it leaves its recovery files behind as a crash would, and
        // the next test's window would offer to restore them. Each test
        // starts a new session: the files this test wrote go.
        for (const QFileInfo &file : autosaveFiles()) {
            if (autosavesBefore.value(file.absoluteFilePath()) != file.lastModified())
                QFile::remove(file.absoluteFilePath());
        }
    }

    // A newcomer's first start, as the program's entry runs it: the home
    // folder's settings empty, the default files deployed from the program's
    // folder, the configuration wizard and every other question answered
    // with its default button (Enter), and a desktop photograph named on the
    // command line. With every slider at 0 the relief is drawn in the colour
    // the blend model predicts for the sliders' default filament, not black.
    // First in the list: the home folder is still fresh.
    void firstStartShowsTheReliefInTheDefaultFilament()
    {
        if (!QFileInfo::exists(Photograph))
            QSKIP("the desktop photograph is not installed (gnome-backgrounds)");
        // A home folder the program never ran in.
        QSettings(QString::fromLatin1(AppIdentity::OrganizationName),
                  QString::fromLatin1(AppIdentity::ApplicationName))
            .clear();
        const QString programFolder = QStringLiteral(TINTARA_PROGRAM_DIR);
        SessionSupport::setProgramFolder(programFolder);
        DeploymentSources sources;
        sources.programFolder = programFolder;
        sources.programTime = QFileInfo(programFolder + QStringLiteral("/tintara")).lastModified();
        sources.documentsFolder = AppIdentity::documentsFolder();

        DefaultAnswers answers;
        QVERIFY(DeployDefaultUserFiles(AppIdentity::configurationDirectory(), sources));
        MainWindow::ManageConfiguration(true, nullptr);
        // The wizard is the one question before the window.
        QCOMPARE(answers.questions, QStringList{QStringLiteral("Configuration Location Setup")});
        QVERIFY(QFileInfo::exists(AppIdentity::configurationDirectory() + QStringLiteral("/defaults.json")));

        MainWindow window(programFolder + u'/', Photograph, nullptr);
        QSignalSpy loaded(&window, &MainWindow::MeshFullyLoaded);
        window.resize(1600, 1000);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        QVERIFY(loaded.wait(180000));
        // What the first drawing still starts (a redraw, the colour match's
        // results) has come; a change to a slider from it would show below.
        QVERIFY(timersDueWithin(1000));
        QTRY_VERIFY_WITH_TIMEOUT(!window.projectState->luminanceDirty && !window.projectState->geometryDirty
                                     && !window.projectState->adjustmentsPending,
                                 60000);
        QVERIFY(postedEventsDelivered());

        // Every slider still at 0, holding the default filament.
        QCOMPARE(window.colorCoreSliders->maxActiveValue(), 0);
        QCOMPARE(window.meshCoreSliders->maxActiveValue(), 0);
        const int layers = int(window.meshCoreSliders->layerHeights.size());
        QVERIFY(layers > 2);
        const QString shots = qEnvironmentVariable("TINTARA_SHOT_DIR");
        if (!shots.isEmpty()) {
            QDir().mkpath(shots);
            window.grab().save(QDir(shots).filePath(QStringLiteral("newcomer-window.png")));
        }

        // In each blending type and view the relief shows the colours the
        // announced section predicts for its layers: most pixels that are not
        // the view's background (its corner) lie near the colour of some
        // layer. Lit from the front or seen as plain colours, the default
        // white stack is light, never black. The glow view shows glowing
        // filaments only: it is looked at, not measured.
        const QList<std::pair<QString, QAbstractButton *>> views{{QStringLiteral("front"), window.ui->lightingButton},
                                                                 {QStringLiteral("back"), window.ui->backLitButton},
                                                                 {QStringLiteral("slicer"), window.ui->slicerViewButton},
                                                                 {QStringLiteral("glow"), window.glowLitButton}};
        for (int type = 0; type < window.ui->modelTypeComboBox->count(); ++type) {
            window.ui->modelTypeComboBox->setCurrentIndex(type);
            for (const auto &[name, button] : views) {
                button->click();
                // The new type's redraw rebuilds the relief before it is read.
                QVERIFY(timersDueWithin(600));
                QTRY_VERIFY_WITH_TIMEOUT(!window.projectState->luminanceDirty && !window.projectState->geometryDirty
                                             && !window.projectState->adjustmentsPending,
                                         60000);
                QVERIFY(postedEventsDelivered());
                const QString what = window.ui->modelTypeComboBox->currentText() + u' ' + name;
                const QImage canvas = window.glCanvas->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
                if (!shots.isEmpty())
                    canvas.save(QDir(shots).filePath(QStringLiteral("newcomer-%1-%2.png").arg(type).arg(name)));
                if (name == QLatin1String("glow"))
                    continue;
                const float *section = window.meshCoreSliders->shownSection;
                QVERIFY(section);
                std::vector<QColor> predicted;
                for (int layer = 1; layer < layers; ++layer)
                    predicted.push_back(QColor::fromRgbF(std::clamp(section[4 * layer], 0.0f, 1.0f),
                                                         std::clamp(section[4 * layer + 1], 0.0f, 1.0f),
                                                         std::clamp(section[4 * layer + 2], 0.0f, 1.0f)));
                const QColor top = predicted.back();
                const QColor background = canvas.pixelColor(0, 0);
                qint64 model = 0;
                qint64 near = 0;
                qint64 black = 0;
                for (int y = 0; y < canvas.height(); ++y) {
                    const QRgb *line = reinterpret_cast<const QRgb *>(canvas.constScanLine(y));
                    for (int x = 0; x < canvas.width(); ++x) {
                        const QColor pixel(line[x]);
                        if (distance(pixel, background) < 3.0)
                            continue;
                        ++model;
                        if (std::any_of(predicted.cbegin(), predicted.cend(),
                                        [&pixel](const QColor &colour) { return distance(pixel, colour) < 24.0; }))
                            ++near;
                        if (pixel.lightnessF() < 0.08)
                            ++black;
                    }
                }
                const qint64 all = qint64(canvas.width()) * canvas.height();
                qInfo().noquote() << what << "top" << top.name() << "background" << background.name() << "model"
                                  << double(model) / double(all) << "near" << double(near) / double(model)
                                  << "black" << double(black) / double(model);
                QVERIFY2(model > all / 4, qPrintable(QStringLiteral("%1: the relief covers %2 of %3 pixels")
                                                         .arg(what)
                                                         .arg(model)
                                                         .arg(all)));
                QVERIFY2(near > model * 3 / 4, qPrintable(QStringLiteral("%1: %2 of %3 pixels near the prediction "
                                                                         "(top %4)")
                                                              .arg(what)
                                                              .arg(near)
                                                              .arg(model)
                                                              .arg(top.name())));
                if (name != QLatin1String("back")) {
                    QVERIFY2(top.lightnessF() > 0.5, qPrintable(what + u' ' + top.name()));
                    QVERIFY2(black < model / 20, qPrintable(QStringLiteral("%1: %2 black pixels").arg(what).arg(black)));
                }
            }
        }
        SessionSupport::setProgramFolder(QString());
    }

    // Editing the height of a 2:1 picture sets the width to twice it, the
    // model follows, and undo gives the width box its old text back.
    void heightEditSetsWidthAsOneUndoStep()
    {
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        showWithPicture(window, testPicture(400, 200), 200.0);
        auto *undo = UndoClasses::UndoCoordinator::instance();
        undo->ClearUndoState();
        const QString widthBefore = window.ui->widthInMM->text();
        const QString heightBefore = window.ui->heightInMM->text();
        QCOMPARE(window.projectState->width_in_mm, 200.0f);
        QCOMPARE(window.projectState->height_in_mm, 100.0f);

        // An unchanged height records nothing.
        window.ui->heightInMM->setFocus();
        emit window.ui->heightInMM->editingFinished();
        QCOMPARE(undo->undoStackCopy().size(), size_t(0));

        window.ui->heightInMM->selectAll();
        QTest::keyClicks(window.ui->heightInMM, QStringLiteral("50"));
        QTest::keyClick(window.ui->heightInMM, Qt::Key_Return);
        QCOMPARE(window.ui->widthInMM->value(), 100.0);
        QCOMPARE(window.projectState->height_in_mm, 50.0f);
        QCOMPARE(window.projectState->width_in_mm, 100.0f);

        // The height edit and the width it implies are one step.
        QCOMPARE(undo->undoStackCopy().size(), size_t(1));
        undo->Undo();
        QCOMPARE(window.ui->widthInMM->text(), widthBefore);
        QCOMPARE(window.ui->heightInMM->text(), heightBefore);
    }

    // While the width box is disabled (an STL is shown) the height edit
    // changes the width box but not the model.
    void heightEditWithWidthDisabledLeavesTheModel()
    {
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        showWithPicture(window, testPicture(400, 200), 200.0);
        window.ui->widthInMM->setEnabled(false);
        window.ui->heightInMM->setValue(60.0);
        emit window.ui->heightInMM->editingFinished();
        QCOMPARE(window.ui->widthInMM->value(), 120.0);
        QCOMPARE(window.projectState->height_in_mm, 100.0f);
        QCOMPARE(window.projectState->width_in_mm, 200.0f);
    }

    void lightingButtonsSetViewAndProject_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("litMode");
        QTest::addColumn<int>("visualizer");
        QTest::addColumn<int>("viewMode");
        QTest::addColumn<int>("flags");
        // Back lit first so that Front Lit is a change; Slicer View keeps the
        // lit mode chosen before it (back lit).
        // The lit bit follows Render Lit alone (unchecked here); the glow bit
        // follows Glow Lit.
        QTest::newRow("back lit") << "backLitButton" << 1 << 1 << 1 << 0;
        QTest::newRow("slicer view") << "slicerViewButton" << 1 << 2 << 0 << 0;
        QTest::newRow("front lit") << "lightingButton" << 2 << 0 << 2 << 0;
        QTest::newRow("glow lit") << "glowLitButton" << 3 << 3 << 3 << 2;
    }

    void lightingButtonsSetViewAndProject()
    {
        QFETCH(QString, button);
        QFETCH(int, litMode);
        QFETCH(int, visualizer);
        QFETCH(int, viewMode);
        QFETCH(int, flags);
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        // Start from another button, so that the click is a change; before
        // Slicer View the lit mode becomes back lit.
        window.ui->backLitButton->click();
        if (button == QLatin1String("backLitButton"))
            window.ui->slicerViewButton->click();
        auto *target = button == QLatin1String("glowLitButton")
                           ? window.glowLitButton
                           : window.findChild<QAbstractButton *>(button);
        QVERIFY(target);
        target->click();
        QVERIFY(target->isChecked());
        QCOMPARE(window.litMode, litMode);
        QCOMPARE(window.projectState->lighting_visualizer, visualizer);
        QCOMPARE(window.glCanvas->lightingMode(), viewMode);
        QCOMPARE(window.glCanvas->lightingFlags & 3, flags);
    }

    void intensityLabel_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0 << "1.00";
        QTest::newRow("half") << 50 << "1.50";
        QTest::newRow("negative") << -25 << "0.75";
    }

    void intensityLabel()
    {
        QFETCH(int, value);
        QFETCH(QString, text);
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        window.ui->LightIntensity->setValue(1);
        window.ui->LightIntensity->setValue(value);
        QCOMPARE(window.ui->IntensityValue->text(), text);
    }

    void middleButtonChoosesATemporaryView_data()
    {
        QTest::addColumn<QString>("checked");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<int>("whilePressed");
        QTest::addColumn<int>("afterRelease");
        QTest::newRow("front lit -> slicer") << "lightingButton" << false << 0 << 2;
        QTest::newRow("front lit + shift -> back lit") << "lightingButton" << true << 1 << 2;
        QTest::newRow("back lit + shift -> front lit") << "backLitButton" << true << 2 << 1;
        QTest::newRow("glow + shift -> glow") << "glowLitButton" << true << 3 << 3;
        QTest::newRow("slicer -> last lit mode") << "slicerViewButton" << false << 1 << 0;
    }

    void middleButtonChoosesATemporaryView()
    {
        QFETCH(QString, checked);
        QFETCH(bool, shift);
        QFETCH(int, whilePressed);
        QFETCH(int, afterRelease);
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        window.resize(1600, 1000);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        // The last lit mode is back lit for the slicer case.
        window.ui->backLitButton->click();
        auto *button = checked == QLatin1String("glowLitButton") ? window.glowLitButton
                                                                 : window.findChild<QAbstractButton *>(checked);
        button->click();
        GLCanvas *canvas = window.glCanvas.get();
        const QPoint centre = canvas->rect().center();
        QCursor::setPos(canvas->mapToGlobal(centre));
        QTRY_VERIFY(canvas->rect().contains(canvas->mapFromGlobal(QCursor::pos())));
        const Qt::KeyboardModifiers modifiers = shift ? Qt::ShiftModifier : Qt::NoModifier;
        QTest::mousePress(canvas, Qt::MiddleButton, modifiers, centre);
        QCOMPARE(canvas->lightingMode(), whilePressed);
        QTest::mouseRelease(canvas, Qt::MiddleButton, modifiers, centre);
        QCOMPARE(canvas->lightingMode(), afterRelease);
    }

    // Picks through the layer planes: a hit highlights a layer, a parallel
    // ray changes nothing, a hover ray that misses clears the highlight.
    void rayPicks()
    {
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        showWithPicture(window, testPicture(240, 160), 120.0);
        QCOMPARE(window.modelBounds.size(), size_t(2));
        const QVector3D_D low = window.modelBounds[0];
        const QVector3D_D high = window.modelBounds[1];
        const double cx = (low.x + high.x) / 2, cy = (low.y + high.y) / 2;
        const QVector3D_D above{cx, cy, double(window.projectState->max_depth) + 10.0};
        const QVector3D_D down{0.0, 0.0, -1.0};
        QMatrix4x4 identity;

        window.CalculateMeshIntersection(identity, above, down, SelectionHover);
        const int layer = window.baseImage->highlightedLayer();
        const int region = window.baseImage->hoveredRegion();
        QVERIFY2(layer > 0 || region >= 0, "a straight-down ray at the centre hits the relief");
        QVERIFY(window.meshModel->currentSelection().empty());

        // Parallel to the layer planes: neither highlight nor selection moves.
        for (SelectionType type : {SelectionHover, SelectionType(0), SelectionType(1)}) {
            window.CalculateMeshIntersection(identity, above, QVector3D_D{1.0, 0.0, 0.0}, type);
            QCOMPARE(window.baseImage->highlightedLayer(), layer);
            QCOMPARE(window.baseImage->hoveredRegion(), region);
            QVERIFY(window.meshModel->currentSelection().empty());
        }

        // A hover ray beside the model clears the highlight.
        const QVector3D_D beside{high.x + 50.0, high.y + 50.0, above.z};
        window.CalculateMeshIntersection(identity, beside, down, SelectionHover);
        QCOMPARE(window.baseImage->highlightedLayer(), -1);

        // A selection pick selects a region; the clearing pick empties it.
        window.CalculateMeshIntersection(identity, above, down, SelectionType(0));
        QVERIFY(!window.meshModel->currentSelection().empty());
        // Flattening the selection hands it to the adjustment map.
        window.projectState->adjustmentsPending = false;
        window.FlattenSelection();
        QVERIFY(window.projectState->adjustmentsPending);
        window.CalculateMeshIntersection(identity, above, down, SelectionNone);
        QVERIFY(window.meshModel->currentSelection().empty());
        QVERIFY(window.pickModelview.isIdentity());
    }

    // A dark block in the picture's top-left: a hover in the 3D view's first
    // view over where the block lies in the picture highlights the block in
    // the image view and tints it on the relief in SpotFix mode; a selection
    // pick there and Flatten Selection change heights inside the block only.
    void picksLandOnThePictureUnderThePointer()
    {
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        QImage picture(240, 160, QImage::Format_ARGB32);
        picture.fill(QColor(225, 225, 225));
        const QRect block(24, 16, 72, 48);
        for (int y = block.top(); y <= block.bottom(); ++y)
            for (int x = block.left(); x <= block.right(); ++x)
                picture.setPixelColor(x, y, (x / 12) % 2 ? QColor(20, 20, 20) : QColor(70, 70, 70));
        window.projectState->selectionToleranceAbove = 8;
        window.projectState->selectionToleranceBelow = 8;
        showWithPicture(window, picture, 120.0);
        QTRY_VERIFY_WITH_TIMEOUT(window.baseImage->regionMapReady(), 30000);
        auto *model = qobject_cast<MeshModel *>(window.meshModel);
        QVERIFY(model && model->grid.gridRows > 1);
        GLCanvas *canvas = window.glCanvas.get();
        QCOMPARE(canvas->yaw, 0.0);
        QCOMPARE(canvas->pitch, 0.0);

        // The picture's region on the plate, from the grid's corner points;
        // the picture's top lies away from the viewer (largest y).
        const int rows = model->grid.gridRows, columns = model->grid.gridColumns;
        const float *first = model->grid.zPointer(0, 0), *last = model->grid.zPointer(rows - 1, columns - 1);
        const double x0 = std::min(first[-2], last[-2]), x1 = std::max(first[-2], last[-2]);
        const double y0 = std::min(first[-1], last[-1]), y1 = std::max(first[-1], last[-1]);
        canvas->grabFramebuffer(); // the view matrix follows the camera at a paint
        auto pointerOver = [&](QPointF pixel) {
            const double x = x0 + (pixel.x() + 0.5) / picture.width() * (x1 - x0);
            const double y = y1 - (pixel.y() + 0.5) / picture.height() * (y1 - y0);
            const QMatrix4x4 m = canvas->projectionMatrix() * canvas->viewMatrix() * canvas->modelMatrix();
            const QVector4D clip = m * QVector4D(float(x), float(y), model->grid.maxZ, 1.0f);
            return QPoint(int((clip.x() / clip.w() + 1.0f) * 0.5f * float(canvas->width())),
                          int((1.0f - clip.y() / clip.w()) * 0.5f * float(canvas->height())));
        };
        // The middle of a stripe: a pick on a stripe's edge may pass between
        // the layer planes it samples.
        const QPointF inside(66, QRectF(block).center().y());
        const QPoint at = pointerOver(inside);
        QVERIFY2(canvas->rect().contains(at), qPrintable(QStringLiteral("%1, %2").arg(at.x()).arg(at.y())));

        // The ray through that canvas pixel, as a hover sends it.
        QSignalSpy rays(canvas, &GLCanvas::EyeRay);
        canvas->computeEyeRay(at);
        QCOMPARE(rays.count(), 1);
        const auto modelview = rays.first().at(0).value<QMatrix4x4>();
        const auto eye = rays.first().at(1).value<QVector3D_D>();
        const auto ray = rays.first().at(2).value<QVector3D_D>();
        // The window hears that ray as a pick of no kind (queued): let it
        // clear what it clears before the picks below.
        QCoreApplication::processEvents();

        // SpotFix mode on, so the hovered region tints the relief.
        canvas->spotFixButton()->click();
        QVERIFY(canvas->isSpotFixMode());
        const QImage plainSpotFix = canvas->grabFramebuffer();
        // What that paint sent on (a fresh region map) arrives first.
        QVERIFY(postedEventsDelivered());
        QTRY_VERIFY_WITH_TIMEOUT(window.baseImage->regionMapReady(), 30000);

        window.CalculateMeshIntersection(modelview, eye, ray, SelectionHover);
        QVERIFY(window.baseImage->hoveredRegion() >= 0);
        // The image view outlines the block, and the block alone.
        ZoomableLabel *label = window.baseImage->displayLabel();
        const QPainterPath outline = label->outline();
        QVERIFY(!outline.isEmpty());
        const QSizeF shown = label->pixmap().size();
        auto shownAt = [&](QPointF pixel) {
            return QPointF((pixel.x() + 0.5) * shown.width() / picture.width(),
                           (pixel.y() + 0.5) * shown.height() / picture.height());
        };
        QVERIFY2(outline.contains(shownAt(inside)), "the block under the pointer is outlined");
        QVERIFY2(!outline.contains(shownAt(QPointF(200, 140))), "the light surround is not");
        const QPointF mirroredBlock(inside.x(), picture.height() - 1 - inside.y());
        QVERIFY(!outline.contains(shownAt(mirroredBlock)));
        QVERIFY(!outline.contains(shownAt(QPointF(picture.width() - 1 - inside.x(), inside.y()))));

        // The tint covers the block on the relief and not its mirror image.
        QTRY_VERIFY_WITH_TIMEOUT(std::count(canvas->spotFixMask().begin(), canvas->spotFixMask().end(), quint8(3)) > 0,
                                 30000);
        QTRY_VERIFY_WITH_TIMEOUT(canvas->grabFramebuffer() != plainSpotFix, 30000);
        const QImage tinted = canvas->grabFramebuffer();
        auto changedAround = [&](QPoint p) {
            int changed = 0;
            for (int dy = -3; dy <= 3; ++dy)
                for (int dx = -3; dx <= 3; ++dx)
                    changed += tinted.pixel(p + QPoint(dx, dy)) != plainSpotFix.pixel(p + QPoint(dx, dy));
            return changed;
        };
        QVERIFY2(changedAround(at) > 40, "the tint lies over the block under the pointer");
        QCOMPARE(changedAround(pointerOver(mirroredBlock)), 0);
        canvas->spotFixButton()->click();
        QVERIFY(!canvas->isSpotFixMode());

        // A selection pick at the same pixel, then Flatten Selection: the
        // published depth image (top row first) changes inside the block only.
        QVERIFY(window.projectState->depthImage);
        const QImage depthBefore = window.projectState->depthImage->copy();
        window.CalculateMeshIntersection(modelview, eye, ray, SelectionType(0));
        QVERIFY(!window.meshModel->currentSelection().empty());
        window.FlattenSelection();
        QVERIFY(window.projectState->adjustmentsPending);
        QTRY_VERIFY_WITH_TIMEOUT((canvas->grabFramebuffer(), !window.projectState->adjustmentsPending), 30000);
        const QImage depthAfter = *window.projectState->depthImage;
        QCOMPARE(depthAfter.size(), depthBefore.size());
        const double sx = double(depthAfter.width()) / picture.width(), sy = double(depthAfter.height()) / picture.height();
        const QRectF blockOnGrid(block.left() * sx - 2, block.top() * sy - 2, block.width() * sx + 4,
                                 block.height() * sy + 4);
        int inBlock = 0, outside = 0;
        for (int y = 0; y < depthAfter.height(); ++y) {
            const auto *a = reinterpret_cast<const quint16 *>(depthBefore.constScanLine(y));
            const auto *b = reinterpret_cast<const quint16 *>(depthAfter.constScanLine(y));
            for (int x = 0; x < depthAfter.width(); ++x)
                if (a[x] != b[x])
                    (blockOnGrid.contains(QPointF(x, y)) ? inBlock : outside)++;
        }
        QVERIFY2(inBlock > 100 && outside == 0,
                 qPrintable(QStringLiteral("%1 changed in the block, %2 outside").arg(inBlock).arg(outside)));
    }

    void exportImageWritesWhatTheSuffixNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("webp") << "picture.webp" << QByteArray("webp");
        QTest::newRow("png") << "picture.png" << QByteArray("png");
        QTest::newRow("jpg") << "picture.jpg" << QByteArray("jpeg");
    }

    void exportImageWritesWhatTheSuffixNames()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, format);
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        QTemporaryDir out;
        const QString path = out.filePath(name);
        whenModal<QFileDialog>([path](QFileDialog *dialog) {
            typeIntoFileDialog(dialog, path);
            QMetaObject::invokeMethod(dialog, "accept");
        });
        const QImage picture = testPicture(64, 48);
        QCOMPARE(window.ExportImage(QStringLiteral("Export Picture"), picture), path);
        QImageReader reader(path);
        QCOMPARE(reader.format(), format);
        const QImage back = reader.read();
        QCOMPARE(back.size(), picture.size());
        QCOMPARE(WindowTestEnv::programSettings().value(QStringLiteral("ImagePath")).toString(), QFileInfo(path).absolutePath());
    }

    // A write that fails is reported, gives no path and remembers no folder.
    void exportImageFailureWarns()
    {
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        QTemporaryDir out;
        const QString path = out.filePath(QStringLiteral("picture.unknownformat"));
        whenModal<QFileDialog>([path](QFileDialog *dialog) {
            typeIntoFileDialog(dialog, path);
            QMetaObject::invokeMethod(dialog, "accept");
        });
        MessageBoxRecorder boxes;
        QCOMPARE(window.ExportImage(QStringLiteral("Export Picture"), testPicture(16, 16)), QString());
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Export Failed")});
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(!WindowTestEnv::programSettings().contains(QStringLiteral("ImagePath")));
    }

    // The renderer-thread handler reads the window's copy of the edit
    // button: with editing on, UpdateImage renders no colour match.
    void editOnRendersNoColourMatch()
    {
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        window.colorMatchRender->setActive(true);
        showWithPicture(window, testPicture(120, 80), 120.0);
        QSignalSpy matched(window.colorMatchRender.get(), &ColorMatchRender::ColorMatched);
        QVERIFY(!window.imageEditOn.load());
        emit window.UpdateImage();
        QTRY_VERIFY_WITH_TIMEOUT(matched.count() > 0, 30000);

        window.ui->imageEdit->setChecked(true);
        QVERIFY(window.imageEditOn.load());
        // With the edit on, the colour match follows the edited picture the
        // edit renderer hands it; that path is cut here, so that only the
        // match renderer's own pass on UpdateImage is counted.
        QVERIFY(QObject::disconnect(window.imageEditRender.get(), &ImageEditRender::ImageEdited,
                                    window.colorMatchRender.get(), nullptr));
        // Whatever was already on its way to the match renderer.
        QVERIFY(postedEventsDelivered());
        QVERIFY(threadCaughtUp(window.matchRenderer));
        matched.clear();
        emit window.UpdateImage();
        QVERIFY(threadCaughtUp(window.matchRenderer));
        QCOMPARE(matched.count(), 0);

        window.ui->imageEdit->setChecked(false);
        QVERIFY(!window.imageEditOn.load());
        emit window.UpdateImage();
        QTRY_VERIFY_WITH_TIMEOUT(matched.count() > 0, 30000);
    }

    // A burst of display changes re-creates each renderer's surface once,
    // and both renderers draw again afterwards.
    void surfacesRecreatedOnce()
    {
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        startRenderers(window);
        LogCapture log;
        for (int i = 0; i < 3; ++i)
            for (OffscreenRenderer *renderer : {window.editRenderer, window.matchRenderer})
                renderer->displayFilter()->displayChanged();
        QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("Created surface: ")), 2, 30000);
        // A second firing of a filter's wait would be due before a timer of
        // its thread started now with a longer wait; its notice is queued to
        // the window.
        for (OffscreenRenderer *renderer : {window.editRenderer, window.matchRenderer})
            QVERIFY(threadCaughtUp(renderer->displayFilter(), DisplayEventFilter::DebounceMs + 100));
        QVERIFY(postedEventsDelivered());
        QCOMPARE(log.count(QStringLiteral("Created surface: ")), 2);
        QCOMPARE(log.count(QStringLiteral("Surface Invalidation received.")), 2);
        QVERIFY(!window.editRenderer->isSurfaceInvalid());
        QVERIFY(!window.matchRenderer->isSurfaceInvalid());
        QVERIFY(window.editRenderer->surface()->isValid());
        QVERIFY(window.matchRenderer->surface()->isValid());

        // A second change is handled again, once per renderer.
        for (OffscreenRenderer *renderer : {window.editRenderer, window.matchRenderer})
            renderer->displayFilter()->displayChanged();
        QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("Created surface: ")), 4, 30000);
    }

    // A renderer whose surface could not be re-created draws nothing until a
    // later re-creation succeeds.
    void rendererWithoutSurfaceStaysStopped()
    {
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        window.colorMatchRender->setActive(true);
        showWithPicture(window, testPicture(120, 80), 120.0);
        QSignalSpy matched(window.colorMatchRender.get(), &ColorMatchRender::ColorMatched);

        window.surfaceInvalidated(window.matchRenderer, nullptr, window.matchRenderer->surfaceFormat());
        QVERIFY(window.matchRenderer->isSurfaceInvalid());
        QVERIFY(postedEventsDelivered());
        QVERIFY(threadCaughtUp(window.matchRenderer));
        matched.clear();
        emit window.UpdateImage();
        QVERIFY(threadCaughtUp(window.matchRenderer));
        QCOMPARE(matched.count(), 0);

        window.matchRenderer->displayFilter()->displayChanged();
        QTRY_VERIFY_WITH_TIMEOUT(!window.matchRenderer->isSurfaceInvalid(), 30000);
        emit window.UpdateImage();
        QTRY_VERIFY_WITH_TIMEOUT(matched.count() > 0, 30000);
    }

    // Three pictures in a row: every connection of the set-up exists once,
    // the old models are gone, and each model's signals reach their
    // receivers once.
    void threePicturesLeaveOneConnectionEach()
    {
        // Not shown: the only MeshHeightsUpdated is the one the test sends.
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        startRenderers(window);
        QSignalSpy destroyed(&window, &MainWindow::MeshDestroyed);
        QSignalSpy created(&window, &MainWindow::MeshCreated);

        struct Row
        {
            const QObject *sender;
            const char *signal;
        };
        const GLCanvas *canvas = window.glCanvas.get();
        const std::vector<Row> windowRows{
            {canvas, SIGNAL(RegionToleranceChanged(int, int))},
            {canvas, SIGNAL(CaptureSpotFix(int))},
            {canvas, SIGNAL(DeselectSpotFix())},
            {canvas, SIGNAL(SelectSpotFix(int))},
            {canvas, SIGNAL(FreezeSpotFix())},
            {canvas, SIGNAL(AddSpotFixRegion())},
            {canvas, SIGNAL(DeleteSpotFix())},
            {canvas, SIGNAL(SpotFixUndo())},
            {canvas, SIGNAL(SpotFixRedo())},
            {canvas, SIGNAL(AdjustSpotFixDelta(int, int))},
            {canvas, SIGNAL(SetSpotFixFlattenMode(int, FlattenMode))},
            {canvas, SIGNAL(ToggleSpotFixFlatten(int))},
            {canvas, SIGNAL(ToggleSpotFixInsideLoop(int))},
            {window.baseImage, SIGNAL(SpotFixMaskChanged(std::vector<bool>, std::vector<bool>, int, int))},
            {window.baseImage, SIGNAL(SpotFixHoverMaskChanged(std::vector<bool>, int, int))},
            {window.baseImage, SIGNAL(SpotFixSelectionChanged(int))},
            {window.baseImage, SIGNAL(hoverReadyChanged(bool))},
            {window.projectState.get(), SIGNAL(SpotFixesChanged())},
            {canvas, SIGNAL(SpotFixModeChanged(bool))},
            {window.colorMatchRender.get(), SIGNAL(ColorMatched(qulonglong, QImage))},
        };
        std::vector<int> afterFirst;
        std::vector<QPointer<IMeshModel>> models;
        for (int picture = 0; picture < 3; ++picture) {
            loadPicture(window, testPicture(200 + 40 * picture, 120), 100.0 + 20 * picture);
            models.emplace_back(window.meshModel);
            if (picture == 0)
                for (const Row &row : windowRows)
                    afterFirst.push_back(ReceiverCount::of(row.sender, row.signal));
        }
        for (size_t i = 0; i < windowRows.size(); ++i)
            QCOMPARE(ReceiverCount::of(windowRows[i].sender, windowRows[i].signal), afterFirst[i]);
        QCOMPARE(destroyed.count(), 2);
        QVERIFY(!models[0] && !models[1] && models[2]);

        // The current model's own rows.
        const IMeshModel *model = window.meshModel;
        const std::vector<std::pair<const char *, int>> modelRows{
            {SIGNAL(LuminanceUpdated()), 3},      {SIGNAL(MeshHeightsUpdated()), 3},
            {SIGNAL(MinDetailUpdated(double)), 2}, {SIGNAL(SizeUpdated(QSize)), 2},
            {SIGNAL(SelectionChanged(bool)), 1},  {SIGNAL(OverlayText(QString, QString)), 1},
            {SIGNAL(HeightWidthUpdated(QSizeF)), 1},
        };
        for (const auto &[signal, expected] : modelRows)
            QCOMPARE(ReceiverCount::of(model, signal), expected);

        // The current model's heights reach the plugins once.
        created.clear();
        emit window.meshModel->MeshHeightsUpdated();
        QTRY_COMPARE_WITH_TIMEOUT(created.count(), 1, 30000);
        // A second announcement, queued by a second connection, is delivered
        // by now.
        QVERIFY(postedEventsDelivered());
        QCOMPARE(created.count(), 1);
        QCOMPARE(created.at(0).at(0).value<IMeshModel *>(), window.meshModel);
    }

    // A render object the window does not know gets no connections.
    void unknownRenderObjectIsIgnored()
    {
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        startRenderers(window);
        const int updates = ReceiverCount::of(&window, SIGNAL(UpdateImage()));
        const int images = ReceiverCount::of(&window, SIGNAL(NewImage(SVGImage)));
        ColorMatchRender stranger(QImage(), QStringLiteral(":/Shaders/Passthru.vert"),
                                  QStringLiteral(":/Shaders/ImageColorMatch.frag"), window.projectState.get());
        window.RenderObjectAdded(&stranger);
        QCOMPARE(ReceiverCount::of(&window, SIGNAL(UpdateImage())), updates);
        QCOMPARE(ReceiverCount::of(&window, SIGNAL(NewImage(SVGImage))), images);
        QCOMPARE(ReceiverCount::of(&stranger, SIGNAL(ColorMatched(qulonglong, QImage))), 0);
    }

    // Filament Painting checks Front Lit and the negative button; Lithophane
    // checks Back Lit and clears it; neither check becomes an undo step.
    void modelTypeSetsLightingWithoutUndo()
    {
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        auto *undo = UndoClasses::UndoCoordinator::instance();
        undo->ClearUndoState();
        // Whatever the starting type, each switch is a change.
        const int first = 1 - window.ui->modelTypeComboBox->currentIndex();
        for (int index : {first, 1 - first, first}) {
            window.ui->modelTypeComboBox->setCurrentIndex(index);
            const bool painting = index == 1;
            QCOMPARE(window.ui->lightingButton->isChecked(), painting);
            QCOMPARE(window.ui->backLitButton->isChecked(), !painting);
            QCOMPARE(window.ui->negativePushButton->isChecked(), painting);
            QCOMPARE(window.projectState->reverse_litho, painting);
        }
        for (const auto &step : undo->undoStackCopy()) {
            QVERIFY(step->target != window.ui->lightingButton);
            QVERIFY(step->target != window.ui->backLitButton);
            QVERIFY(step->target != window.ui->negativePushButton);
        }
    }

    // A model replaced before its queued MeshCreated arrives is never
    // handed to the plugins.
    void replacedModelIsNotAnnounced()
    {
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        startRenderers(window);
        loadPicture(window, testPicture(100, 80), 100.0);
        QSignalSpy created(&window, &MainWindow::MeshCreated);
        emit window.meshModel->MeshHeightsUpdated(); // queued to the window
        loadPicture(window, testPicture(120, 80), 100.0);
        QVERIFY(postedEventsDelivered());
        QCOMPARE(created.count(), 0);
        // The current model is announced.
        emit window.meshModel->MeshHeightsUpdated();
        QTRY_COMPARE(created.count(), 1);
        QCOMPARE(created.at(0).at(0).value<IMeshModel *>(), window.meshModel);
    }

    // 450 x 450 mm at 0.01 mm needs far more triangles than the default
    // limit: the detail box jumps to the model's minimum without its own
    // change handling, and the message names the value.
    void budgetRaisesTheDetail()
    {
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        startRenderers(window);
        loadPicture(window, testPicture(64, 64), 100.0);
        window.projectState->min_detail = 0.3f;
        window.ui->detailSize->setValue(0.3);
        QSignalSpy detailChanged(window.ui->detailSize, &QDoubleSpinBox::valueChanged);
        MessageBoxRecorder boxes;
        window.ui->heightInMM->setValue(450.0);
        window.ui->widthInMM->setValue(450.0);
        window.ui->detailSize->setValue(0.05); // the box's lowest step
        detailChanged.clear();
        window.CheckMinDetail();
        const float expected = window.meshModel->minimumDetail(450.0f, 450.0f);
        QVERIFY(expected > 0.05f);
        QCOMPARE(detailChanged.count(), 0);
        QCOMPARE(window.ui->detailSize->value(), std::round(double(expected) * 100.0) / 100.0);
        QCOMPARE(boxes.texts.size(), 1);
        QCOMPARE(boxes.texts.at(0),
                 QStringLiteral("The combination of size and detail exceeds the maximum number of triangles allowed."));
        QCOMPARE(boxes.details.at(0), QStringLiteral("Increasing Min Detail to ") + QString::number(expected, 'g', 3)
                                          + QStringLiteral("mm to Compensate"));

        // A size that fits changes nothing and says nothing.
        window.ui->heightInMM->setValue(100.0);
        window.ui->widthInMM->setValue(100.0);
        window.ui->detailSize->setValue(0.3);
        window.CheckMinDetail();
        QCOMPARE(window.ui->detailSize->value(), 0.3);
        QCOMPARE(boxes.texts.size(), 1);
    }

    // The new model itself finds the budget too small at 0.01 mm and raises
    // the detail through its own signal.
    void newModelAtTinyDetailRaisesIt()
    {
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        startRenderers(window);
        MessageBoxRecorder boxes;
        window.projectState->min_detail = 0.01f;
        loadPicture(window, testPicture(64, 64), 450.0);
        QTRY_COMPARE(boxes.details.size(), 1);
        QVERIFY(window.projectState->min_detail > 0.01f);
        QCOMPARE(boxes.details.at(0), QStringLiteral("Increasing Min Detail to ")
                                          + QString::number(window.projectState->min_detail, 'g', 3)
                                          + QStringLiteral("mm to Compensate"));
        QCOMPARE(window.ui->detailSize->value(), std::round(double(window.projectState->min_detail) * 100.0) / 100.0);
    }

    // A square photograph at the finest detail, then a width that needs too
    // many triangles, typed into the window: the notice comes once, the
    // detail it names is the one in the box and in the preview, and the
    // window goes on answering after OK (the preview is repainted while and
    // after the notice is shown).
    void tooManyTrianglesNoticeKeepsTheWindowAnswering()
    {
        const QString picture = QStringLiteral("/usr/share/backgrounds/gnome/pixels-l.webp");
        if (QImageReader(picture).size() != QSize(4096, 4096))
            QSKIP("the square desktop photograph is not installed (gnome-backgrounds)");
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        window.resize(1600, 1000);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        startRenderers(window);
        QTRY_VERIFY_WITH_TIMEOUT(window.autosaveLock, 30000);
        QSignalSpy loaded(&window, &MainWindow::MeshFullyLoaded);
        QVERIFY(window.OpenImage(picture, false));
        QVERIFY(loaded.wait(60000));

        PatientBoxReader boxes(window.glCanvas.get());
        const FreezeWatchdog watchdog(std::chrono::seconds(90));
        const auto type = [](QDoubleSpinBox *box, const QString &text) {
            box->setFocus();
            box->selectAll();
            QTest::keyClicks(box, text);
            QTest::keyClick(box, Qt::Key_Return);
        };
        // A size that fits at the finest detail first.
        type(window.ui->widthInMM, QStringLiteral("100"));
        QTRY_VERIFY_WITH_TIMEOUT(window.projectState->width_in_mm == 100.0f && !window.projectState->geometryDirty,
                                 60000);
        type(window.ui->detailSize, QStringLiteral("0.05"));
        QTRY_VERIFY_WITH_TIMEOUT(!window.projectState->geometryDirty, 60000);
        QCOMPARE(window.projectState->min_detail, 0.05f);
        QVERIFY(boxes.texts.isEmpty());

        type(window.ui->widthInMM, QStringLiteral("200"));
        QCOMPARE(window.ui->heightInMM->value(), 200.0);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, 30000);
        // The preview is built at the raised detail and repainted; a second
        // notice from it would be queued by then.
        window.glCanvas->update();
        QTRY_VERIFY_WITH_TIMEOUT(window.projectState->width_in_mm == 200.0f && !window.projectState->geometryDirty,
                                 60000);
        QSignalSpy redrawn(window.glCanvas.get(), &GLCanvas::redrawn);
        window.glCanvas->update();
        QVERIFY(redrawn.wait(30000));
        // A notice from that paint is queued by now: once the queue is
        // through, it would have been read.
        QVERIFY(postedEventsDelivered());
        QCOMPARE(boxes.texts.size(), 1);
        QCOMPARE(boxes.texts.at(0),
                 QStringLiteral("The combination of size and detail exceeds the maximum number of triangles allowed."));
        const float raised = window.meshModel->minimumDetail(200.0f, 200.0f);
        QVERIFY(raised > 0.05f);
        QCOMPARE(boxes.details.at(0), QStringLiteral("Increasing Min Detail to ") + QString::number(raised, 'g', 3)
                                          + QStringLiteral("mm to Compensate"));
        QCOMPARE(window.ui->detailSize->value(), std::round(double(raised) * 100.0) / 100.0);
        QCOMPARE(window.projectState->min_detail, float(window.ui->detailSize->value()));
        QVERIFY(window.meshModel->fitsTriangleBudget(200.0f, 200.0f, window.projectState->min_detail));

        // The window still turns its event loop.
        bool answered = false;
        QTimer::singleShot(0, &window, [&answered] { answered = true; });
        QTRY_VERIFY(answered);

        // A detail set on the project behind the window's back (as the
        // plugins' host sets it): the preview raises it while it paints, and
        // the notice comes after that paint, once, with the box following.
        window.projectState->min_detail = 0.05f;
        window.projectState->geometryDirty = true;
        window.glCanvas->update();
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 2, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!window.projectState->geometryDirty, 60000);
        QTRY_COMPARE(window.ui->detailSize->value(), std::round(double(raised) * 100.0) / 100.0);
        QCOMPARE(boxes.details.at(1), boxes.details.at(0));
        redrawn.clear();
        window.glCanvas->update();
        QVERIFY(redrawn.wait(30000));
        QVERIFY(postedEventsDelivered());
        QCOMPARE(boxes.texts.size(), 2);
    }

    // The mixing slider follows the method at each new model.
    void mixingSliderFollowsTheMethod_data()
    {
        QTest::addColumn<int>("method");
        QTest::addColumn<bool>("shown");
        QTest::newRow("standard") << 0 << false;
        QTest::newRow("combo") << 2 << true;
        QTest::newRow("scaled max channel") << 3 << false;
        QTest::newRow("color pop") << 5 << true;
    }

    void mixingSliderFollowsTheMethod()
    {
        QFETCH(int, method);
        QFETCH(bool, shown);
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        {
            const QSignalBlocker block(window.ui->lumMethod);
            window.ui->lumMethod->setCurrentIndex(method);
        }
        loadPicture(window, testPicture(64, 48), 100.0);
        QCOMPARE(window.ui->lumMixingSlider->isVisibleTo(&window), shown);
        QCOMPARE(window.ui->lumMixingSlider->isEnabled(), shown);
        QCOMPARE(window.ui->StandardLabel->isVisibleTo(&window), shown);
        QVERIFY(window.ui->actionSave->isEnabled());
        QVERIFY(window.ui->LayerHeight->isEnabled());
    }

    // The image view shows the picture in colour, scaled into half the
    // central grid, and the grey height map when "Luminance" is chosen.
    void imageViewShowsColourOrLuminance()
    {
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        showWithPicture(window, testPicture(1600, 800), 160.0);
        const QRect grid = window.ui->gridLayout->geometry();
        const QPixmap colour = window.baseImage->displayLabel()->sourcePixmap();
        QVERIFY(!colour.isNull());
        QVERIFY(colour.width() <= grid.width() / 2);
        QVERIFY(!window.baseImage->showLuminance);
        const int luminance = window.ui->imageFormat->findText(QStringLiteral("Luminance"));
        QVERIFY(luminance >= 0);
        window.ui->imageFormat->setCurrentIndex(luminance);
        QVERIFY(window.baseImage->showLuminance);
        const QImage shown = window.baseImage->displayLabel()->sourcePixmap().toImage();
        QVERIFY(!shown.isNull());
        const QRgb middle = shown.pixel(shown.width() / 2, shown.height() / 2);
        QCOMPARE(qRed(middle), qGreen(middle));
        QCOMPARE(qGreen(middle), qBlue(middle));
        // The height map reads like the picture: top row at the top (the
        // picture's diagonal gradient tells apart the two by less than a
        // photograph would, but clearly).
        const int nx = 64, ny = 32;
        const std::vector<double> heightCells = TopView::greyCells(shown, nx, ny, false);
        const TopView::Orientation o = TopView::orientation(heightCells, testPicture(1600, 800), nx, ny, false);
        QVERIFY2(std::fabs(o.asIs) > 0.9 && std::fabs(o.asIs) > std::fabs(o.flipped) + 0.05, qPrintable(o.text()));
        window.ui->imageFormat->setCurrentIndex(0);
        QVERIFY(!window.baseImage->showLuminance);
    }

    // The image view's colour picture is reduced once per picture and kept
    // for resizes: a new picture, a resize and back, and a change of the
    // colour space each show what a fresh reduction would.
    void imageViewColourFollowsPictureSizeAndColourSpace()
    {
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        // Wider than twice the screen, so the once-per-picture reduction is
        // taken: red on the left, blue on the right, mid grey in the middle.
        const auto halves = [](QColor left, QColor right) {
            QImage picture(5000, 1000, QImage::Format_ARGB32);
            QPainter painter(&picture);
            painter.fillRect(0, 0, 2000, 1000, left);
            painter.fillRect(2000, 0, 1000, 1000, QColor(128, 128, 128));
            painter.fillRect(3000, 0, 2000, 1000, right);
            return picture;
        };
        showWithPicture(window, halves(Qt::red, Qt::blue), 160.0);
        const auto shown = [&window] { return window.baseImage->displayLabel()->sourcePixmap().toImage(); };
        const auto near = [](QRgb a, QColor b) {
            return qAbs(qRed(a) - b.red()) <= 3 && qAbs(qGreen(a) - b.green()) <= 3 && qAbs(qBlue(a) - b.blue()) <= 3;
        };
        QImage first = shown();
        QVERIFY(first.width() <= window.ui->gridLayout->geometry().width() / 2);
        QVERIFY(near(first.pixel(first.width() / 8, first.height() / 2), Qt::red));
        QVERIFY(near(first.pixel(first.width() * 7 / 8, first.height() / 2), Qt::blue));

        // Another picture of the same size: the view shows it, not the last.
        loadPicture(window, halves(Qt::green, Qt::yellow), 160.0);
        first = shown();
        QVERIFY(near(first.pixel(first.width() / 8, first.height() / 2), Qt::green));
        QVERIFY(near(first.pixel(first.width() * 7 / 8, first.height() / 2), Qt::yellow));

        // Smaller and back: the size and the picture come back.
        window.resize(1100, 800);
        QTRY_VERIFY(shown().width() < first.width());
        const QImage smaller = shown();
        QVERIFY(near(smaller.pixel(smaller.width() / 8, smaller.height() / 2), Qt::green));
        window.resize(1600, 1000);
        QTRY_COMPARE(shown().size(), first.size());
        const QImage back = shown();
        for (int x = 0; x < back.width(); x += 7) {
            const QRgb a = back.pixel(x, back.height() / 2), b = first.pixel(x, first.height() / 2);
            QVERIFY2(qAbs(qRed(a) - qRed(b)) <= 4 && qAbs(qGreen(a) - qGreen(b)) <= 4 && qAbs(qBlue(a) - qBlue(b)) <= 4,
                     qPrintable(QStringLiteral("column %1").arg(x)));
        }

        // The mid grey is shown linear while the project linearizes, as
        // sRGB when it does not.
        const QPoint middle(back.width() / 2, back.height() / 2);
        window.projectState->srgb_linearize = true;
        window.RefreshImageDisplay(false);
        const int linear = qRed(shown().pixel(middle));
        window.projectState->srgb_linearize = false;
        window.RefreshImageDisplay(false);
        QVERIFY(qAbs(qRed(shown().pixel(middle)) - 128) <= 2);
        QVERIFY2(linear < 100, qPrintable(QString::number(linear)));
    }

    // The middle button held over the image view shows the height map there
    // and leaves the 3D view's lighting alone.
    void middleButtonOverTheImageViewShowsLuminance()
    {
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        showWithPicture(window, testPicture(800, 400), 160.0);
        const int lighting = window.glCanvas->lightingMode();
        QCursor::setPos(window.baseImage->mapToGlobal(window.baseImage->rect().center()));
        QTRY_VERIFY(window.baseImage->rect().contains(window.baseImage->mapFromGlobal(QCursor::pos())));
        emit window.colorCoreSliders->middleMousePressed();
        QVERIFY(window.baseImage->showLuminance);
        QCOMPARE(window.glCanvas->lightingMode(), lighting);
        emit window.colorCoreSliders->middleMouseReleased();
        QVERIFY(!window.baseImage->showLuminance);
        QCOMPARE(window.glCanvas->lightingMode(), lighting);
    }

    void actualDepthOverlay()
    {
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        window.projectState->max_depth = 2.0f;
        window.SetActualDepth(1.6f);
        QCOMPARE(window.glCanvas->overlay()->texts().value(QStringLiteral("Mesh Height")),
                 QStringLiteral("1.60/2.00mm"));
    }

    // The plugin host's picture with a size beyond the limits is scaled into
    // them and gets a new model.
    void imagePartIsScaledIntoTheLimits()
    {
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        startRenderers(window);
        QSignalSpy destroyed(&window, &MainWindow::MeshDestroyed);
        loadPicture(window, testPicture(90, 30), 90.0);
        // A load the colour match still waits for is dropped with the new picture.
        emit window.ProjectLoading(true);
        QTRY_VERIFY_WITH_TIMEOUT(window.colorMatchRender->isLoading(), 30000);
        window.SetImagePart(QSizeF(900.0, 300.0), testPicture(90, 30));
        QVERIFY(!window.colorMatchRender->isLoading());
        QCOMPARE(window.projectState->width_in_mm, 450.0f);
        QCOMPARE(window.projectState->height_in_mm, 150.0f);
        QCOMPARE(window.imageAspect, 3.0f);
        QCOMPARE(window.projectState->image, &window.workingImage);
        QCOMPARE(window.workingImage.size(), QSize(90, 30));
        QCOMPARE(destroyed.count(), 1);
        QVERIFY(window.meshLoadPending);
    }

    // Resizing the window with a picture open draws the relief once per
    // size: the window repaints that follow show the frame kept of it, and
    // what shows is what a fresh drawing gives. A pulsing layer animates
    // without drawing the relief again.
    void windowResizeDrawsTheReliefOnce()
    {
        const QImage photo = desktopPhotograph();
        QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight()); // hovers nothing
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        const auto filaments =
            filamentSet({{QColor(20, 20, 20), 0.6}, {QColor(30, 80, 200), 1.5}, {QColor(250, 250, 245), 4.0}});
        window.colorCoreSliders->LoadFilamentSet(filaments, true);
        window.meshCoreSliders->LoadFilamentSet(filaments, true);
        window.ui->lightingButton->click();
        showWithPicture(window, photo.convertToFormat(QImage::Format_ARGB32), 150.0);
        GLCanvas *canvas = window.glCanvas.get();
        // What the load still has on its way to the view (the renderers'
        // results, timers of the window) is drawn before the count starts.
        QVERIFY(settle(window));
        for (const QSize size : {QSize(1624, 1012), QSize(1600, 1000), QSize(1500, 960)}) {
            const int rendered = canvas->renderedFrames();
            const int reused = canvas->reusedFrames();
            window.resize(size);
            // Drawn at the new size, then shown again from the kept frame by
            // the window's own repaint; a second drawing would have come by
            // the time the repaints and the timers due meanwhile are through.
            QTRY_VERIFY_WITH_TIMEOUT(canvas->renderedFrames() > rendered && canvas->reusedFrames() > reused, 30000);
            QVERIFY(settle(window));
            QCOMPARE(canvas->renderedFrames(), rendered + 1);
            QVERIFY(canvas->reusedFrames() > reused); // the window's own repaint
            const QImage shown = canvas->grabFramebuffer();
            canvas->dropKeptFrame();
            QCOMPARE(canvas->grabFramebuffer(), shown);
        }
        const QList<GeometryPoint> box = window.meshModel->bounds();
        QCOMPARE(box.size(), 2);
        const ProjectState &ps = *window.projectState;
        const int layer = std::max(int((box[1].z / 2.0 - ps.base_layer_height) / ps.layer_height), 1);
        const int beforePulse = canvas->renderedFrames();
        canvas->setHighlightHeight(float(layer) * ps.layer_height + ps.base_layer_height);
        // The first paint of the pulse draws the relief once.
        QTRY_VERIFY_WITH_TIMEOUT(canvas->renderedFrames() > beforePulse, 30000);
        const int rendered = canvas->renderedFrames();
        const int pulsed = canvas->pulseOnlyFrames();
        const QImage early = canvas->grabFramebuffer();
        // Half a second of the pulse's ticks.
        QVERIFY(timersDueWithin(500));
        QTRY_VERIFY_WITH_TIMEOUT(canvas->pulseOnlyFrames() > pulsed + 5, 30000);
        QCOMPARE(canvas->renderedFrames(), rendered);
        const QImage later = canvas->grabFramebuffer();
        QVERIFY(later != early);
        const QString folder = qEnvironmentVariable("TINTARA_SHOT_DIR");
        if (!folder.isEmpty()) {
            window.grab().save(QDir(folder).filePath(QStringLiteral("window-pulsing.png")));
            later.save(QDir(folder).filePath(QStringLiteral("canvas-pulsing.png")));
        }
        canvas->setHighlightHeight(0.0f);
    }

    // Screenshots of the window with a photograph in each lighting mode; the
    // 3D view differs between the modes. PNGs go to TINTARA_SHOT_DIR when set.
    void screenshotsInEachLightingMode()
    {
        const QImage photo = desktopPhotograph();
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        // Four filaments from dark to light on the sliders.
        const auto filaments = filamentSet({{QColor(20, 20, 20), 0.6}, {QColor(30, 80, 200), 1.5},
                                            {QColor(230, 60, 40), 2.5}, {QColor(250, 250, 245), 4.0}});
        window.colorCoreSliders->LoadFilamentSet(filaments, true);
        window.meshCoreSliders->LoadFilamentSet(filaments, true);
        showWithPicture(window, photo.convertToFormat(QImage::Format_ARGB32), 150.0);
        const QString folder = qEnvironmentVariable("TINTARA_SHOT_DIR");
        QList<QImage> views;
        const QList<std::pair<QString, QAbstractButton *>> modes{{QStringLiteral("front"), window.ui->lightingButton},
                                                                 {QStringLiteral("back"), window.ui->backLitButton},
                                                                 {QStringLiteral("slicer"), window.ui->slicerViewButton},
                                                                 {QStringLiteral("glow"), window.glowLitButton}};
        for (const auto &[name, button] : modes) {
            button->click();
            QTest::qWait(400);
            const QImage view = window.glCanvas->grabFramebuffer();
            QVERIFY(!view.isNull());
            views << view;
            if (!folder.isEmpty()) {
                window.grab().save(QDir(folder).filePath(QStringLiteral("window-%1.png").arg(name)));
                view.save(QDir(folder).filePath(QStringLiteral("canvas-%1.png").arg(name)));
            }
        }
        // Lit and unlit views of the same relief are not the same picture.
        QVERIFY(views[0] != views[2]);
        QVERIFY(views[1] != views[2]);
    }
};

QTEST_MAIN(TestMainWindowPreview)
#include "tst_mainwindowpreview.moc"
