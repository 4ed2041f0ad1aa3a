#pragma once
// The tables of opens given up. A document is shown (a project, a model, or
// nothing: the program started with a project on its command line), another
// project or model is opened over it, and the open is given up at one of its
// steps by Cancel, Escape, a newer command or a refusal. The window then
// shows what it showed, as it showed it, and saves it as it saved it: the
// shown document was never touched. A Cancel gives the window back within a
// second, though the step's work is made to last 30 s.

#include "DocumentTurns.h"
#include "SpotFixProjects.h"

#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowForm.h"

#include "../support/BoxAnswerer.h"
#include "../support/BoxStl.h"
#include "../support/FileDialogChoice.h"
#include "../support/PostedEvents.h"
#include "../support/TestFiles.h"
#include "../support/WaitPanel.h"
#include "../support/WhenModal.h"
#include "../support/WindowDrops.h"
#include "../support/WindowTestEnv.h"

#include "filaments/FilamentLibrary.h"
#include "image/BaseImage.h"
#include "image/ZoomableLabel.h"
#include "layers/LayerSliders.h"
#include "plugins/ProjectSaveDialog.h"
#include "project/ProjectState.h"
#include "project/history/ProjectTreeManager.h"
#include "project/undo/UndoCoordinator.h"
#include "render/GLCanvas.h"
#include "render/MeshModel.h"

#include <panelry/ForegroundWait.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileSystemWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <deque>
#include <memory>

// What the window shows of its document, to be compared before and after a
// step given up.
struct WindowLook
{
    QString title, project, picture, model;
    bool isModel = false;
    bool enabledSave = false, enabledSaveAs = false, enabledExport = false;
    // The picture, and what the two views show of it.
    qint64 pictureKey = 0;
    QImage imageView;
    QImage relief3d;
    // The preview model, and its relief or mesh.
    const void *mesh = nullptr;
    std::vector<quint16> heights;
    quint32 triangles = 0;
    std::vector<float> modelVertices;
    // The view settings a re-read changed, and the print.
    bool frontLit = false, backLit = false;
    QString meshMode, brightness;
    double borderWidth = 0.0, borderDepth = 0.0, width = 0.0, height = 0.0;
    int smoothing = 0;
    // The settings as the project holds them, and whether they are saved.
    QJsonObject settings;
    bool modified = false;
    size_t spotFixes = 0;
    // Watched file, histories, undo, filaments.
    QStringList watched;
    QByteArray userHistory, autosaveHistory;
    QUuid userCurrent, autosaveCurrent;
    bool historyUnsaved = false;
    std::deque<UndoClasses::UndoPtr> undo;
    size_t pendingFilaments = 0;
    std::vector<int> sliderValues;
    QStringList sliderFilaments;
};

class OpenGivenUpFixture
{
public:
    WindowTestEnv env;
    std::unique_ptr<QTemporaryDir> files;

    QString filePath(const QString &name) const { return files->filePath(name); }

    // Once per test program: the program's resources, the toolkit's own
    // file dialogs; false when Debian's photographs are not installed.
    static bool prepareProgram()
    {
        WindowTestEnv::initResources();
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        return QFileInfo::exists(DocumentTurns::SkimageData + QStringLiteral("coffee.png"));
    }

    void reset()
    {
        files = std::make_unique<QTemporaryDir>();
        freshConfiguration();
    }

    // A configuration as a first start has it: nothing a window of the case
    // stored (its options, recent files, folders) reaches the next one.
    void freshConfiguration()
    {
        env.reset();
        // No recovery files or autosave history of an earlier window.
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).removeRecursively();
    }

    std::unique_ptr<MainWindow> shownWindow(const QString &fileToOpen = QString())
    {
        auto window = env.makeWindow(fileToOpen);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get(), 30000))
            return nullptr;
        return window;
    }

    // A copy of one of Debian's photographs at `to` (below the test folder).
    QString photograph(const QString &name, const QString &to)
    {
        const QString path = filePath(to);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::remove(path);
        return QFile::copy(DocumentTurns::SkimageData + name, path) ? path : QString();
    }

    // What the window shows now. The views are looked at once their work
    // has settled; `views` also grabs the 3D view's frame.
    WindowLook lookOf(MainWindow *window, bool views = true)
    {
        WindowLook look;
        look.title = window->windowTitle();
        look.project = window->projectPath;
        look.picture = window->imageFilePath;
        look.model = window->stlPath;
        look.isModel = window->stlMode;
        look.enabledSave = window->ui->actionSave->isEnabled();
        look.enabledSaveAs = window->ui->actionSave_Project_As->isEnabled();
        look.enabledExport = window->ui->actionExport_STL->isEnabled();
        look.pictureKey = window->currentImage.cacheKey();
        if (window->baseImage && window->baseImage->displayLabel())
            look.imageView = window->baseImage->displayLabel()->sourcePixmap().toImage();
        look.mesh = window->meshModel;
        if (auto *model = dynamic_cast<MeshModel *>(window->meshModel)) {
            look.heights = model->heights;
            look.triangles = model->triangleCount;
            look.modelVertices = model->loadedVertices;
        }
        if (views && window->glCanvas && window->meshModel)
            look.relief3d = window->glCanvas->grabFramebuffer();
        look.frontLit = window->ui->lightingButton->isChecked();
        look.backLit = window->ui->backLitButton->isChecked();
        look.meshMode = window->ui->lumMethod->currentText();
        look.brightness = window->ui->brightnessCompensation->currentText();
        look.borderWidth = window->ui->borderWidth->value();
        look.borderDepth = window->ui->borderDepth->value();
        look.width = window->ui->widthInMM->value();
        look.height = window->ui->heightInMM->value();
        look.smoothing = window->ui->smoothingSlider->value();
        look.settings = window->projectState->snapshotJson();
        look.modified = window->projectState->isModified();
        look.spotFixes = window->projectState->spotFixes.size();
        look.watched = window->imageFileWatcher->files();
        look.userHistory = window->userTreeManager->toJsonBytes();
        look.autosaveHistory = window->autosaveTreeManager->toJsonBytes();
        look.userCurrent = window->userTreeManager->activeNodeId();
        look.autosaveCurrent = window->autosaveTreeManager->activeNodeId();
        look.historyUnsaved = window->userTreeManager->hasUnsavedChanges();
        look.undo = UndoClasses::UndoCoordinator::instance()->undoStackCopy();
        look.pendingFilaments = window->filamentLibrary->pendingChanges().size();
        look.sliderValues = window->colorCoreSliders->sliderValues(false);
        for (const FilamentDefPtr &filament : window->colorCoreSliders->activeFilaments(false))
            look.sliderFilaments << (filament ? filament->brand + QLatin1Char(' ') + filament->name : QString());
        return look;
    }

    // The window's views have done the work of what they show.
    static bool viewsSettled(MainWindow *window)
    {
        return postedEventsDelivered() && QTest::qWaitFor([window] {
                   return !panelry::ForegroundWait::isBusy() && !window->projectState->redrawTimer.isActive()
                          && (!window->meshModel || window->stlMode || !window->projectState->luminanceDirty);
               }, 60000)
               && timersDueWithin(100);
    }

    // The two looks are the same. QCOMPARE inside: the caller checks
    // QTest::currentTestFailed().
    static void expectSameLook(const WindowLook &before, const WindowLook &after)
    {
        QCOMPARE(after.title, before.title);
        QCOMPARE(after.project, before.project);
        QCOMPARE(after.picture, before.picture);
        QCOMPARE(after.model, before.model);
        QCOMPARE(after.isModel, before.isModel);
        QCOMPARE(after.enabledSave, before.enabledSave);
        QCOMPARE(after.enabledSaveAs, before.enabledSaveAs);
        QCOMPARE(after.enabledExport, before.enabledExport);
        QCOMPARE(after.pictureKey, before.pictureKey);
        QVERIFY2(after.imageView == before.imageView, "the image view shows another picture");
        QCOMPARE(after.mesh, before.mesh);
        QVERIFY2(after.heights == before.heights, "the relief changed");
        QCOMPARE(after.triangles, before.triangles);
        QVERIFY2(after.modelVertices == before.modelVertices, "the model changed");
        QVERIFY2(after.relief3d == before.relief3d, "the 3D view shows another frame");
        QCOMPARE(after.frontLit, before.frontLit);
        QCOMPARE(after.backLit, before.backLit);
        QCOMPARE(after.meshMode, before.meshMode);
        QCOMPARE(after.brightness, before.brightness);
        QCOMPARE(after.borderWidth, before.borderWidth);
        QCOMPARE(after.borderDepth, before.borderDepth);
        QCOMPARE(after.width, before.width);
        QCOMPARE(after.height, before.height);
        QCOMPARE(after.smoothing, before.smoothing);
        QCOMPARE(after.settings, before.settings);
        QCOMPARE(after.modified, before.modified);
        QCOMPARE(after.spotFixes, before.spotFixes);
        QCOMPARE(after.watched, before.watched);
        QCOMPARE(after.userHistory, before.userHistory);
        QCOMPARE(after.autosaveHistory, before.autosaveHistory);
        QCOMPARE(after.userCurrent, before.userCurrent);
        QCOMPARE(after.autosaveCurrent, before.autosaveCurrent);
        QCOMPARE(after.historyUnsaved, before.historyUnsaved);
        QVERIFY2(after.undo == before.undo, "the undo history changed");
        QCOMPARE(after.pendingFilaments, before.pendingFilaments);
        QCOMPARE(after.sliderValues, before.sliderValues);
        QCOMPARE(after.sliderFilaments, before.sliderFilaments);
    }

    // File > Save, its dialog accepted: the project's bytes written, but for
    // the cache key of its thumbnail, the number this process gives the
    // thumbnail made at each save.
    static QByteArray saveBytes(MainWindow *window)
    {
        whenModal<ProjectSaveDialog>([](ProjectSaveDialog *dialog) { dialog->accept(); });
        window->ui->actionSave->trigger();
        if (!postedEventsDelivered())
            return {};
        QByteArray bytes = readBytes(window->projectPath);
        static const QRegularExpression cacheKey(QStringLiteral("\"thumbnail_key\": *\"[0-9]*\""));
        return QString::fromLatin1(bytes).replace(cacheKey, QStringLiteral("\"thumbnail_key\": \"\"")).toLatin1();
    }

    // View settings a person sets, other than a new project's: Back Lit,
    // another mesh mode (unless `meshMode` is false) and brightness
    // compensation, other borders.
    static void setViewSettings(MainWindow *window, bool meshMode = true)
    {
        window->ui->backLitButton->click();
        if (meshMode)
            window->ui->lumMethod->setCurrentIndex(window->ui->lumMethod->findText(QStringLiteral("Max Channel")));
        window->ui->brightnessCompensation->setCurrentIndex(2);
        for (auto [box, value] : {std::pair{window->ui->borderWidth, 3.5}, std::pair{window->ui->borderDepth, 2.5}}) {
            box->setValue(value);
            emit box->editingFinished();
        }
    }

    // Another program saves chelsea.png over the picture shown: the window
    // takes the new version up.
    static bool pictureChangeTakenUp(MainWindow *window, const QString &picture)
    {
        const qint64 before = window->currentImage.cacheKey();
        const QString file = DocumentTurns::SkimageData + QStringLiteral("chelsea.png");
        const QImage chelsea = QImage(file).convertToFormat(QImage::Format_ARGB32);
        if (!DocumentTurns::saveOver(picture, readBytes(file)))
            return false;
        return QTest::qWaitFor(
            [&] {
                return window->currentImage.cacheKey() != before && window->currentImage.size() == chelsea.size()
                       && window->currentImage.pixel(200, 150) == chelsea.pixel(200, 150)
                       && !panelry::ForegroundWait::isBusy();
            },
            60000);
    }

    // Another project for the open, at other/Other.tnt, whose `step` waits:
    // "picture file", "picture inside", "drawing inside", "drawing render",
    // "spot fixes", "model", "history", "picture missing", "picture damaged". Its five filaments are none of the library's.
    QString makeOtherProject(const QString &step)
    {
        const QString other = filePath(QStringLiteral("other/Other.tnt"));
        QDir().mkpath(filePath(QStringLiteral("other")));
        QJsonObject project{{"width_in_mm", 90.0}, {"height_in_mm", 90.0}, {"smoothing", 3},
                            {"filament_set", ownFilaments()}, {"slider_values", QJsonArray{2, 5, 9, 14, 20}}};
        if (step == QLatin1String("picture file") || step == QLatin1String("history")) {
            project.insert("image", photograph(QStringLiteral("astronaut.png"), QStringLiteral("other/astronaut.png")));
        } else if (step == QLatin1String("picture inside")) {
            project.insert("image_binary",
                           QString::fromLatin1(readBytes(DocumentTurns::SkimageData + QStringLiteral("camera.png"))
                                                   .toBase64()));
        } else if (step == QLatin1String("drawing inside")) {
            project.insert("svg_binary", QString::fromLatin1(DocumentTurns::plainDrawing("#3060c0").toBase64()));
            project.insert("is_svg", true);
        } else if (step == QLatin1String("drawing render")) {
            project.insert("svg_binary", QString::fromLatin1(DocumentTurns::plainDrawing("#c02020").toBase64()));
            project.insert("is_svg", true);
            project.insert("min_detail", 0.1);
        } else if (step == QLatin1String("spot fixes")) {
            project.insert("image", photograph(QStringLiteral("camera.png"), QStringLiteral("other/camera.png")));
            project.insert("spot_fixes", wideSpotFixes(2000));
        } else if (step == QLatin1String("model")) {
            const QString box = filePath(QStringLiteral("other/other.stl"));
            writeBoxStl(box, 60.0f, 30.0f, 3.0f);
            project.insert("stl", box);
        } else if (step == QLatin1String("picture missing")) {
            project.insert("image", QStringLiteral("/nowhere/gone.png"));
        } else if (step == QLatin1String("picture damaged")) {
            const QString damaged = filePath(QStringLiteral("other/damaged.png"));
            writeBytes(damaged, QByteArray("not a picture at all").repeated(100));
            project.insert("image", damaged);
        }
        writeJson(other, project);
        if (step == QLatin1String("history")) {
            // A history saved beside it.
            auto history = std::make_unique<ProjectTreeManager>();
            history->startTree(project);
            history->createSnapshot(project, QStringLiteral("Kept"), false, QByteArray(), true);
            writeBytes(filePath(QStringLiteral("other/Other.tntt")), history->toJsonBytes());
        }
        return other;
    }

    // Five filaments no library holds.
    static QJsonArray ownFilaments()
    {
        QJsonArray filaments;
        const char *names[] = {"Amber", "Rust", "Snow", "Ink", "Sea"};
        const char *colours[] = {"#ffbf00", "#b7410e", "#fffafa", "#1c1c3c", "#2e8b9a"};
        for (int i = 0; i < 5; ++i)
            filaments.append(QJsonObject{{"Brand", "Own"},
                                         {"Name", QString::fromLatin1(names[i])},
                                         {"Color", QString::fromLatin1(colours[i])},
                                         {"Transmissivity", 1.5 + i},
                                         {"Type", "PLA"},
                                         {"uuid", QUuid::createUuid().toString()}});
        return filaments;
    }

    // The text of the wait `step` of the open of Other.tnt begins with.
    static QString waitOf(const QString &step)
    {
        if (step == QLatin1String("picture file"))
            return QStringLiteral("Reading astronaut.png");
        if (step == QLatin1String("picture inside") || step == QLatin1String("drawing inside"))
            return QStringLiteral("Reading Other.tnt");
        if (step == QLatin1String("drawing render"))
            return QStringLiteral("Rendering the drawing");
        if (step == QLatin1String("spot fixes"))
            return QStringLiteral("Applying SpotFix to Other.tnt");
        if (step == QLatin1String("model"))
            return QStringLiteral("Reading other.stl");
        if (step == QLatin1String("history"))
            return QStringLiteral("Reading the snapshot history of Other.tnt");
        return QString();
    }
};

// The input and state events a widget receives while it is watched, by
// name, for a failure to tell where a click went.
class EventTrail : public QObject
{
public:
    QStringList seen;
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::EnabledChange:
        case QEvent::Hide:
        case QEvent::Show:
        case QEvent::Resize:
            seen << QString::fromLatin1(QMetaEnum::fromType<QEvent::Type>().valueToKey(event->type()));
            break;
        default:
            break;
        }
        return false;
    }
};

// An open given up at one of its waits (the wait's text starts with
// `wait`): "cancel" clicks the panel's Cancel, "escape" presses Escape
// where keys go (the panel has them once it shows), "newer" drops `newer` on
// the window; `lateMs` after the panel showed. The wait's work is made to
// last 30 s, however it is asked to stop; `during` runs first, while the
// open waits.
class GivingUp
{
public:
    GivingUp(MainWindow *window, const QString &wait, const QString &how, const QString &newer = QString(),
             std::function<void()> during = {}, int lateMs = 0)
        : m_how(how)
    {
        m_stalled = std::make_unique<DocumentTurns::StalledWaits>(wait);
        m_panel = std::make_unique<WaitPanelWatcher>(
            [this, window, how, newer, during, lateMs](QWidget *panel) {
                const QPointer<QWidget> shown(panel);
                QTimer::singleShot(lateMs, qApp, [this, window, how, newer, during, shown] {
                    if (!shown)
                        return;
                    if (during)
                        during();
                    m_clock.cancelling();
                    m_given.start();
                    m_acted = true;
                    if (how == QLatin1String("cancel")) {
                        noteButtonBeforeClick(shown);
                        clickWaitPanelCancel(shown);
                        noteButtonAfterClick();
                    }
                    else if (how == QLatin1String("escape"))
                        QTest::keyClick(whereKeysGo(shown), Qt::Key_Escape);
                    else if (how == QLatin1String("newer"))
                        dropFile(window, newer);
                    notePanelAfterInput(shown);
                });
            },
            wait);
    }

    // Once the command that opened has returned.
    void openEnded() { m_clock.openEnded(); }
    bool acted() const { return m_acted; }
    bool stalled() const { return m_stalled->started > 0; }
    // Milliseconds from the Cancel until the window was free again; for a
    // newer command, which runs after, nothing is measured (0).
    qint64 answeredAfterMs()
    {
        return m_how == QLatin1String("newer") ? 0 : m_clock.answeredAfterMs();
    }
    // What became of the wait after the input, for a slow answer to tell:
    // whether the wait took the Cancel at once (its panel then says it is
    // cancelling), when its panel went, and how many stalled waits began.
    QString whatHappened() const
    {
        QString told = QStringLiteral("the wait took the Cancel at once: %1; ")
                           .arg(m_cancelShown ? QStringLiteral("yes") : QStringLiteral("no"));
        told += m_panelGoneMs >= 0 ? QStringLiteral("its panel went %1 ms after the Cancel; ").arg(m_panelGoneMs)
                                   : QStringLiteral("its panel is still up; ");
        return told + QStringLiteral("stalled waits begun: %1").arg(m_stalled->started.load()) + m_button;
    }

private:
    // The Cancel button as the click finds it, and what it made of the click.
    void noteButtonBeforeClick(QWidget *panel)
    {
        auto *button = panel->findChild<QPushButton *>(QStringLiteral("ForegroundWaitCancel"));
        m_cancelButton = button;
        if (!button) {
            m_button = QStringLiteral("; no Cancel button");
            return;
        }
        m_button = QStringLiteral("; the button: enabled %1, visible %2, %3x%4; the panel active %5; popup %6, modal %7")
                       .arg(button->isEnabled())
                       .arg(button->isVisible())
                       .arg(button->width())
                       .arg(button->height())
                       .arg(panel->isActiveWindow())
                       .arg(QApplication::activePopupWidget() ? QApplication::activePopupWidget()->objectName()
                                                              : QStringLiteral("none"))
                       .arg(QApplication::activeModalWidget() ? QApplication::activeModalWidget()->objectName()
                                                              : QStringLiteral("none"));
        QObject::connect(button, &QPushButton::pressed, &m_panelWatch, [this] { m_button += QStringLiteral("; pressed"); });
        QObject::connect(button, &QPushButton::released, &m_panelWatch,
                         [this] { m_button += QStringLiteral("; released"); });
        QObject::connect(button, &QPushButton::clicked, &m_panelWatch, [this] { m_button += QStringLiteral("; clicked"); });
        button->installEventFilter(&m_trail);
    }

    void noteButtonAfterClick()
    {
        if (m_cancelButton)
            m_cancelButton->removeEventFilter(&m_trail);
        m_button += QStringLiteral("; the button saw: ") + m_trail.seen.join(QStringLiteral(", "));
    }

    void notePanelAfterInput(const QPointer<QWidget> &panel)
    {
        if (!panel) {
            m_panelGoneMs = m_given.elapsed();
            return;
        }
        m_cancelShown = waitPanelText(panel).startsWith(QStringLiteral("Cancelling"));
        QObject::connect(panel, &QObject::destroyed, &m_panelWatch, [this] { m_panelGoneMs = m_given.elapsed(); });
    }

    QString m_how;
    bool m_acted = false;
    std::unique_ptr<DocumentTurns::StalledWaits> m_stalled;
    std::unique_ptr<WaitPanelWatcher> m_panel;
    DocumentTurns::CancelClock m_clock;
    QElapsedTimer m_given;
    bool m_cancelShown = false;
    qint64 m_panelGoneMs = -1;
    QString m_button;
    QPointer<QPushButton> m_cancelButton;
    EventTrail m_trail;
    QObject m_panelWatch;
};
