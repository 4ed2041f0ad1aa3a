// A long read or render cancelled, on the real window: a picture or drawing
// opened, a project's drawing, a snapshot's picture gone to, a picture
// carried inside reloaded. The document shown stays as it was, and the
// window answers within a second of the Cancel though the work cancelled is
// made to last 30 s.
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

class TestMainWindowDocumentCancel : public QObject
{
    Q_OBJECT

    WindowTestEnv env;
    std::unique_ptr<QTemporaryDir> files;

    QString filePath(const QString &name) const { return files->filePath(name); }

    std::unique_ptr<MainWindow> shownWindow()
    {
        auto window = env.makeWindow();
        window->show();
        // Active, as the window a person works in: keys go to it.
        window->activateWindow();
        if (!QTest::qWaitForWindowExposed(window.get(), 30000) || !QTest::qWaitForWindowActive(window.get(), 30000))
            return nullptr;
        // Its timed autosave, due during a wait, runs after it: it stays out
        // of the time a Cancel takes.
        window->disableAutosaveAction->trigger();
        return window;
    }

    bool makeProject(const QString &picture, double widthMm, const QString &project)
    {
        return DocumentTurnsWindow::makeProject(env, picture, widthMm, project);
    }
    static QStringList watched(MainWindow *window) { return DocumentTurnsWindow::watched(window); }

    // Milliseconds from the Cancel `clock` timed until the window answered;
    // -1 when no Cancel was given or the window did not answer.
    static qint64 answeredAfterMs(CancelClock &clock) { return clock.given() ? clock.answeredAfterMs() : -1; }

    // A 7000 x 7000 picture, made once.
    QByteArray bigPicture;

private slots:
    void initTestCase()
    {
        WindowTestEnv::initResources();
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        if (!QFileInfo::exists(SkimageData + QStringLiteral("coffee.png")))
            QSKIP("python3-skimage is needed");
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
        checkNothingWaitsForItsTurn();
    }

    void longReadOrRenderIsCancelled_data();
    void longReadOrRenderIsCancelled();
    void snapshotWhosePictureReadIsCancelledIsNotGoneTo();
    void pictureCarriedInsideIsReadWithAPanelAndCancel();
};

void TestMainWindowDocumentCancel::longReadOrRenderIsCancelled_data()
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
void TestMainWindowDocumentCancel::longReadOrRenderIsCancelled()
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

    // The read or render lasts 30 s, however it is asked to stop.
    StalledWaits stalled(phase);
    CancelClock clock;
    // Once the wait's panel shows: its Cancel clicked, or Escape pressed
    // where keys go (the panel has them).
    const WaitPanelWatcher panel(
            [&clock, how](QWidget *shown) {
                // The whole screen, window and panel, when pictures are asked for.
                const QString shots = qEnvironmentVariable("TINTARA_SCREENSHOT_DIR");
                if (!shots.isEmpty() && shown->screen() && QTest::qWaitForWindowExposed(shown, 5000)) {
                    QTest::qWait(300);
                    shown->screen()->grabWindow(0).save(QDir(shots).filePath(QStringLiteral("wait_panel.png")));
                }
                clock.cancelling();
                if (how == QLatin1String("button"))
                    clickWaitPanelCancel(shown);
                else
                    QTest::keyClick(whereKeysGo(shown), Qt::Key_Escape);
            },
            phase);
    chooseInNextFileDialog(opened);
    (work == QLatin1String("project") ? window->ui->actionProject : window->ui->actionImage)->trigger();
    clock.openEnded();
    QVERIFY(panel.seen());
    QVERIFY2(stalled.started > 0, "the work was not made to last");
    const qint64 answered = answeredAfterMs(clock);
    QVERIFY2(answered >= 0 && answered < 1000, qPrintable(QString::number(answered)));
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
}

// Going back to a snapshot whose drawing is long to read, and cancelling
// the read: the window stays as it was, settings and picture alike.
void TestMainWindowDocumentCancel::snapshotWhosePictureReadIsCancelledIsNotGoneTo()
{
    const QString drawing = filePath(QStringLiteral("large.svg"));
    QVERIFY(writeBytes(drawing, slowToReadDrawing(150000, "#a03060")));
    const QString coffee = filePath(QStringLiteral("coffee.png"));
    QVERIFY(QFile::copy(SkimageData + QStringLiteral("coffee.png"), coffee));

    auto window = shownWindow();
    QVERIFY(window);
    // The window's own timed snapshots stay out of the history compared.
    QVERIFY(window->autosaveDisabled);
    BoxAnswerer boxes;
    chooseInNextFileDialog(drawing);
    window->ui->actionImage->trigger();
    QCOMPARE(window->imageFilePath, drawing);
    // The window the person works in again, the file dialog gone.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(whereKeysGo(), Qt::Key_F5);
    const QUuid first = window->userTreeManager->activeNodeId();
    chooseInNextFileDialog(coffee);
    window->ui->actionImage->trigger();
    QCOMPARE(window->imageFilePath, coffee);
    // The window the person works in again, the file dialog gone.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(whereKeysGo(), Qt::Key_F5);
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

    // F7, back to the drawing's snapshot; Escape while the drawing is read
    // (made to last 30 s).
    StalledWaits stalled(QStringLiteral("Reading large.svg"));
    CancelClock clock;
    const WaitPanelWatcher escape(
        [&clock](QWidget *shown) {
            clock.cancelling();
            QTest::keyClick(whereKeysGo(shown), Qt::Key_Escape);
        },
        QStringLiteral("Reading large.svg"));
    // The window the person works in again, the file dialog gone.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(whereKeysGo(), Qt::Key_F7);
    clock.openEnded();
    QVERIFY(escape.seen());
    QVERIFY(stalled.started > 0);
    const qint64 answered = answeredAfterMs(clock);
    QVERIFY2(answered >= 0 && answered < 1000, qPrintable(QString::number(answered)));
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
    // The window the person works in again, the file dialog gone.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(whereKeysGo(), Qt::Key_F5);
    const QUuid third = window->userTreeManager->activeNodeId();
    QVERIFY(third != second);
    QCOMPARE(window->userTreeManager->parentId(third), second);
    QCOMPARE(window->autosaveTreeManager->activeNodeId(), third);
}

// A project that carries a 7000 x 7000 picture inside: its open and the
// Reload Image command read it as a picture file is read, with the wait's
// panel and its Cancel; a cancelled reload keeps the picture shown.
void TestMainWindowDocumentCancel::pictureCarriedInsideIsReadWithAPanelAndCancel()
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

    // File > Reload Image, cancelled on its panel (its read made to last
    // 30 s): the picture stays.
    {
        StalledWaits stalled(QStringLiteral("Reading Inside.tnt"));
        CancelClock clock;
        const WaitPanelWatcher cancelReload(
            [&clock](QWidget *panel) {
                clock.cancelling();
                clickWaitPanelCancel(panel);
            },
            QStringLiteral("Reading Inside.tnt"));
        window->ui->actionReloadImage->trigger();
        clock.openEnded();
        QVERIFY2(cancelReload.seen(), "Reload Image showed no panel");
        QVERIFY(stalled.started > 0);
        const qint64 answered = answeredAfterMs(clock);
        QVERIFY2(answered >= 0 && answered < 1000, qPrintable(QString::number(answered)));
    }
    QVERIFY(postedEventsDelivered());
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

QTEST_MAIN(TestMainWindowDocumentCancel)
#include "tst_mainwindowdocumentcancel.moc"
