// A project with many SpotFixes opened the way a person opens it (File >
// Project, a file chosen in the dialog), in the real window: the SpotFixes
// are brought onto the picture's regions while the window keeps running and
// the "Applying SpotFix" dialog shows how far they are; afterwards the relief
// carries every one of them, and a save writes every one back.
#include "mainwindow/MainWindow.h"

#include "DocumentTurns.h"
#include "SpotFixProjects.h"

#include "../support/BoxAnswerer.h"
#include "../support/DialogAnswerer.h"
#include "../support/WhenModal.h"
#include "../support/TestFiles.h"
#include "../support/WindowTestEnv.h"
#include "../support/FileDialogChoice.h"
#include "image/BaseImage.h"
#include "mainwindow/MainWindowForm.h"
#include "plugins/PluginHost.h"
#include "plugins/PluginSystem.h"
#include "plugins/ProjectSaveDialog.h"
#include "project/ProjectState.h"
#include "render/HeightPasses.h"
#include "render/GLCanvas.h"
#include "render/IMeshModel.h"
#include "services/TranslationManager.h"
#include "startup/AppIdentity.h"
#include "startup/AppResources.h"

#include <panelry/ForegroundWait.h>
#include <panelry/WaitDialog.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>
#include <QtTest/qtestspontaneevent.h>

#include <memory>

namespace {

const QString Shipped = QStringLiteral(TINTARA_SHIPPED_SOURCE);

// SpotFixes as a project file may hold thousands of them: seeds all over
// the picture, tolerances of a layer or two, deltas up and down, some
// flattened or clamped, every tenth with inside-loop fill, a few disabled.
QJsonArray manySpotFixes(int count)
{
    QRandomGenerator rng(79);
    QJsonArray fixes;
    for (int i = 0; i < count; ++i) {
        QJsonArray regions;
        const int records = 1 + int(rng.bounded(2));
        for (int k = 0; k < records; ++k) {
            QJsonObject region{{"x", rng.generateDouble()},
                               {"y", rng.generateDouble()},
                               {"above", int(rng.bounded(2))},
                               {"below", int(rng.bounded(2))}};
            if (i % 10 == 0)
                region.insert("insideLoop", true);
            regions.append(region);
        }
        fixes.append(QJsonObject{{"id", i + 1},
                                 {"delta", int(rng.bounded(7)) - 3},
                                 {"flattenMode", i % 9 == 0 ? int(1 + rng.bounded(3)) : 0},
                                 {"enabled", i % 50 != 7},
                                 {"regions", regions}});
    }
    return fixes;
}

// Watches every "Applying SpotFix" panel of one test: whether its progress
// bar moved while the SpotFixes were still being applied, seen from the
// window's own thread.
class ApplyingWatch : public QObject
{
public:
    explicit ApplyingWatch(std::function<bool()> applied)
        : m_applied(std::move(applied))
    {
        qApp->installEventFilter(this);
    }
    ~ApplyingWatch() override { qApp->removeEventFilter(this); }

    int dialogs = 0;
    bool movedWhileApplying = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show || !isApplyingPanel(watched) || watched->property("watched").toBool())
            return false;
        watched->setProperty("watched", true);
        ++dialogs;
        if (auto *bar = watched->findChild<QProgressBar *>())
            connect(bar, &QProgressBar::valueChanged, this, [this, bar](int value) {
                if (value > bar->minimum() && value < bar->maximum() && !m_applied())
                    movedWhileApplying = true;
            });
        return false;
    }

private:
    std::function<bool()> m_applied;
};

// Every wait window shown once armed: the wait's panel or a dialog of work
// under way, by its title or text.
class WaitWindowsShown : public QObject
{
public:
    WaitWindowsShown() { qApp->installEventFilter(this); }
    ~WaitWindowsShown() override { qApp->removeEventFilter(this); }

    bool armed = false;
    QStringList shown;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!armed || event->type() != QEvent::Show)
            return false;
        if (auto *dialog = qobject_cast<WaitDialog *>(watched))
            shown << dialog->windowTitle();
        else if (watched->objectName() == QLatin1String("ForegroundWaitPanel"))
            if (auto *text = watched->findChild<QLabel *>(QStringLiteral("ForegroundWaitText")))
                shown << text->text();
        return false;
    }
};

} // namespace

class TestMainWindowSpotFixes : public SharedWindowTest
{
    Q_OBJECT

private:
    QString otherProject, plainProject, manyProject, wideProject;
    static constexpr int kWideFixes = 100000;
    static constexpr int kFixes = 20000;

    QString path(const QString &name) const { return dir.filePath(name); }

    void open(const QString &project)
    {
        window->projectState->markSaved();
        chooseInNextFileDialog(project);
        window->ui->actionProject->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(window->projectPath, project, 60000);
    }

    // Asks for Wide.tnt by File > Project; the status bar's notices go to
    // `messages` while `notices` lives (they are timed: caught as they show).
    void openWideProject(QObject &notices, QStringList &messages)
    {
        connect(window->statusBar(), &QStatusBar::messageChanged, &notices,
                [&messages](const QString &message) { messages << message; });
        window->projectState->markSaved();
        chooseInNextFileDialog(wideProject);
        window->ui->actionProject->trigger();
    }

    // Every SpotFix has its coverage on the current grid and the view's map is ready.
    bool applied() const
    {
        const IMeshModel *model = window->meshModel;
        if (!model || !window->baseImage->regionMapReady() || window->projectState->spotFixes.empty())
            return false;
        const qint64 cells = qint64(model->width) * model->height;
        for (const SpotFix &fix : window->projectState->spotFixes)
            if (fix.pixelCount != cells)
                return false;
        return true;
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void manySpotFixesApplyWhileTheWindowRuns();
    void cancelWhileSpotFixesApplyCancelsTheOpen_data();
    void cancelWhileSpotFixesApplyCancelsTheOpen();
    void closeWhileSpotFixesApplyCancelsAndCloses();
};

void TestMainWindowSpotFixes::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(prepareFolders());

    // The shipped example, once as it is and once with many SpotFixes, and
    // at another size. No smoothing: the relief is then the heights with the
    // SpotFixes applied.
    QVERIFY(QDir().mkpath(path(QStringLiteral("Projects"))));
    QVERIFY(QFile::copy(Shipped + QStringLiteral("/Projects/Astronaut.png"), path(QStringLiteral("Projects/Astronaut.png"))));
    QJsonObject body = readJson(Shipped + QStringLiteral("/Projects/Astronaut.tnt"));
    QVERIFY(!body.isEmpty());
    body.insert("smoothing", 0);
    plainProject = path(QStringLiteral("Projects/Plain.tnt"));
    QVERIFY(writeJson(plainProject, body));
    QJsonObject other = body;
    other.insert("width_in_mm", 60);
    other.insert("height_in_mm", 60);
    otherProject = path(QStringLiteral("Projects/Other.tnt"));
    QVERIFY(writeJson(otherProject, other));
    body.insert("spot_fixes", manySpotFixes(kFixes));
    manyProject = path(QStringLiteral("Projects/Many.tnt"));
    QVERIFY(writeJson(manyProject, body));
    body.insert("spot_fixes", wideSpotFixes(kWideFixes));
    wideProject = path(QStringLiteral("Projects/Wide.tnt"));
    QVERIFY(writeJson(wideProject, body));

    buildWindow();
    window->resize(1600, 1000);
    QVERIFY(showExposed());
}

void TestMainWindowSpotFixes::cleanupTestCase()
{
    releaseWindow();
}

// The example with 20,000 SpotFixes, opened over a project of another size:
// the SpotFixes are computed on the pool while the window runs (the
// progress of "Applying SpotFix" moves before they are installed), the
// relief then carries them, the SpotFix panel lists them, and a save writes
// all 20,000 back.
void TestMainWindowSpotFixes::manySpotFixesApplyWhileTheWindowRuns()
{
    BoxAnswerer boxes;
    open(otherProject);
    QTRY_VERIFY_WITH_TIMEOUT(window->baseImage->regionMapReady(), 60000);

    ApplyingWatch watch([this] { return applied(); });
    open(manyProject);
    QCOMPARE(window->projectState->spotFixes.size(), size_t(kFixes));
    // The relief the view makes with the SpotFixes installed, once it has
    // drawn it.
    IMeshModel *model = window->meshModel;
    QVERIFY(model);
    QTRY_VERIFY_WITH_TIMEOUT(applied(), 120000);
    QVERIFY(watch.dialogs >= 1);
    QVERIFY2(watch.movedWhileApplying, "the progress of \"Applying SpotFix\" moved before the SpotFixes were in");
    QTRY_VERIFY_WITH_TIMEOUT(!window->projectState->luminanceDirty && !window->projectState->redrawTimer.isActive()
                                 && model->heights.size() == size_t(model->width) * model->height,
                             60000);
    QSignalSpy drawn(window->glCanvas.get(), &GLCanvas::redrawn);
    window->glCanvas->update();
    QVERIFY(drawn.wait(30000));
    const std::vector<quint16> relief = model->heights;
    const std::vector<SpotFix> installed = window->projectState->spotFixes;
    const quint32 w = model->width, h = model->height;
    const int codeStep = int(window->projectState->codeStep);
    int covering = 0;
    for (const SpotFix &fix : installed)
        covering += fix.coveredRegions.isEmpty() ? 0 : 1;
    QVERIFY2(covering > 100, qPrintable(QString::number(covering)));

    // The 3D view's SpotFix panel lists every one of them.
    window->glCanvas->spotFixButton()->click();
    QVERIFY(window->glCanvas->isSpotFixMode());
    QCOMPARE(window->glCanvas->spotFixList()->count(), kFixes);
    window->glCanvas->spotFixList()->scrollToBottom();
    QListWidgetItem *last = window->glCanvas->spotFixList()->item(kFixes - 1);
    QCOMPARE(last->data(Qt::UserRole).toInt(), installed.back().id);
    QVERIFY(window->glCanvas->spotFixList()->itemWidget(last));
    window->glCanvas->spotFixButton()->click();

    // Saved, the project keeps every SpotFix with its seeds; the deltas are
    // the ones shown, pulled into the relief's limits where they lay beyond.
    const QJsonArray written = readJson(manyProject).value("spot_fixes").toArray();
    whenModal<ProjectSaveDialog>([](ProjectSaveDialog *dialog) { dialog->accept(); });
    window->ui->actionSave->trigger();
    const QJsonArray saved = readJson(manyProject).value("spot_fixes").toArray();
    QCOMPARE(saved.size(), kFixes);
    for (int i = 0; i < kFixes; ++i) {
        const QJsonObject before = written.at(i).toObject(), after = saved.at(i).toObject();
        QCOMPARE(after.value("id").toInt(), before.value("id").toInt());
        QCOMPARE(after.value("regions"), before.value("regions"));
        QCOMPARE(after.value("enabled"), before.value("enabled"));
        QCOMPARE(after.value("delta").toInt(), installed[size_t(i)].delta);
    }

    // The relief is the picture's heights without SpotFixes (the same
    // project without them) with every SpotFix applied through its mask.
    open(plainProject);
    QVERIFY(window->projectState->spotFixes.empty());
    QTRY_VERIFY_WITH_TIMEOUT(window->meshModel && window->meshModel->width == w && window->meshModel->height == h
                                 && window->baseImage->regionMapReady(),
                             60000);
    const qint64 n = qint64(w) * h;
    std::vector<quint16> expected = window->meshModel->heights, removed(size_t(n), 0);
    QCOMPARE(qint64(expected.size()), n);
    for (const SpotFix &fix : installed)
        if (fix.enabled && fix.hasEffect())
            HeightPasses::applySpotFix(expected.data(), removed.data(), n, fix.pixels, fix.flattenMode, fix.delta,
                                       codeStep, false, 65535, fix.maskFirstWord);
    QVERIFY(expected != window->meshModel->heights);
    QVERIFY(relief == expected);
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(QLatin1Char(','))));
}

void TestMainWindowSpotFixes::cancelWhileSpotFixesApplyCancelsTheOpen_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel clicked") << QStringLiteral("button");
    QTest::newRow("Escape") << QStringLiteral("escape");
    QTest::newRow("a newer open (a drop)") << QStringLiteral("newer");
}

// A project with 100,000 SpotFixes opened over one with 20,000: while they
// are brought onto its picture, the "Applying SpotFix" dialog offers Cancel,
// and Cancel, Escape or a newer open cancels the open as a cancel of its
// picture's read does: the project shown before comes back with its
// SpotFixes as they were computed, nothing to apply again. The window then
// takes commands again at once (the newer open runs then).
void TestMainWindowSpotFixes::cancelWhileSpotFixesApplyCancelsTheOpen()
{
    QFETCH(QString, how);
    BoxAnswerer boxes;
    open(manyProject);
    QTRY_VERIFY_WITH_TIMEOUT(applied(), 60000);
    boxes.titles.clear();
    const qint64 shownPicture = window->currentImage.cacheKey();
    const QString shownTitle = window->windowTitle();
    const QJsonObject shownState = window->projectState->snapshotJson();
    std::vector<SpotFix> shownFixes = window->projectState->spotFixes;

    // The work takes 30 s, however it is asked to stop: the window answers
    // within a second of the Cancel all the same.
    DocumentTurns::StalledWaits stalled(QStringLiteral("Applying SpotFix"));
    DocumentTurns::CancelClock clock;
    // No other wait comes after the Cancel (such as one rebuilding the
    // regions of the project given up, its Cancel greyed).
    WaitWindowsShown afterCancel;
    ApplyingDialogAction cancel([this, how, &clock, &afterCancel](QWidget *panel) {
        clock.cancelling();
        afterCancel.armed = true;
        if (how == QLatin1String("newer")) {
            window->requestOpenFile(plainProject);
            return;
        }
        if (how == QLatin1String("button")) {
            if (auto *button = panel->findChild<QPushButton *>(QStringLiteral("ForegroundWaitCancel")))
                QTest::mouseClick(button, Qt::LeftButton);
        } else {
            QTest::keyClick(whereKeysGo(panel), Qt::Key_Escape);
        }
    });
    QObject notices;
    QStringList messages;
    openWideProject(notices, messages);
    clock.openEnded();
    // The open waits for them: the panel came up before it ended.
    QTRY_VERIFY_WITH_TIMEOUT(cancel.acted, 60000);
    QVERIFY(cancel.hadCancel);
    QVERIFY(!cancel.windowBlocked);
    QVERIFY(stalled.started > 0);
    if (how != QLatin1String("newer")) {
        const qint64 answered = clock.answeredAfterMs();
        QVERIFY2(answered >= 0 && answered < 1000, qPrintable(QString::number(answered)));
    }
    // The open ended with the cancel: the project shown before is the
    // window's again, its SpotFixes as computed.
    QVERIFY2(messages.contains(QStringLiteral("Wide.tnt was not opened.")), qPrintable(messages.join(" | ")));
    QVERIFY(!panelry::ForegroundWait::isBusy());
    if (how == QLatin1String("newer")) {
        QCOMPARE(window->projectPath, plainProject);
    } else {
        ApplyingWatch watch([this] { return applied(); });
        QCOMPARE(window->projectPath, manyProject);
        QCOMPARE(window->windowTitle(), shownTitle);
        QCOMPARE(window->currentImage.cacheKey(), shownPicture);
        QCOMPARE(window->projectState->snapshotJson(), shownState);
        QCOMPARE(window->projectState->spotFixes.size(), shownFixes.size());
        for (size_t i = 0; i < shownFixes.size(); ++i) {
            const SpotFix &fix = window->projectState->spotFixes[i];
            QVERIFY(fix.sameStoredMembers(shownFixes[i]));
            QCOMPARE(fix.pixelCount, shownFixes[i].pixelCount);
            QVERIFY(fix.pixels == shownFixes[i].pixels);
        }
        QTRY_VERIFY_WITH_TIMEOUT(applied(), 60000);
        QCOMPARE(watch.dialogs, 0);
        QVERIFY2(afterCancel.shown.isEmpty(), qPrintable(afterCancel.shown.join(QStringLiteral(" | "))));
        QCOMPARE(window->projectState->isModified(), false);
    }
    QTRY_VERIFY(!window->findChild<QWidget *>(QStringLiteral("ForegroundWaitPanel")));
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(QLatin1Char(','))));

    // And takes the next command at once.
    open(plainProject);
    QCOMPARE(window->projectPath, plainProject);
}

// Closing the window while the SpotFixes of a project being opened are
// applied cancels the open, and the window closes once it has gone back.
void TestMainWindowSpotFixes::closeWhileSpotFixesApplyCancelsAndCloses()
{
    BoxAnswerer boxes;
    open(otherProject);
    QTRY_VERIFY_WITH_TIMEOUT(window->baseImage->regionMapReady(), 60000);

    // Asked on every close: the window's filament library edits.
    const DialogAnswerer review(QStringLiteral("changedFilamentsDialog"), QStringLiteral("Discard"));
    bool closeTaken = true;
    ApplyingDialogAction closeWindow([this, &closeTaken](QWidget *) {
        // As the title bar's close button sends it (as QTest sends its
        // keys: sendEvent would take the spontaneous mark off).
        QCloseEvent close;
        QSpontaneKeyEvent::setSpontaneous(&close);
        qApp->notify(window.get(), &close);
        closeTaken = close.isAccepted();
    });
    QObject notices;
    QStringList messages;
    openWideProject(notices, messages);
    // The open waits for them: the dialog came up before it ended.
    QTRY_VERIFY_WITH_TIMEOUT(closeWindow.acted, 60000);
    QVERIFY(!closeWindow.windowBlocked);
    // Held, not taken while the open ran, and not refused: the open was
    // cancelled and the window closes after it.
    QVERIFY(!closeTaken);
    QVERIFY(window->projectPath != wideProject);
    QVERIFY2(messages.contains(QStringLiteral("Wide.tnt was not opened.")), qPrintable(messages.join(" | ")));
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 30000);
}

QTEST_MAIN(TestMainWindowSpotFixes)
#include "tst_mainwindowspotfixes.moc"
