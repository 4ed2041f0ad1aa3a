// What the user gives the real window while it reads a drawing dropped on
// it: keys (Save, a named snapshot, Quit), given where the X server puts
// them (the window, or the wait's panel once it shows), and a plugin package
// dropped are kept and run once the read is over, in the order they came; a
// notice the read covered ends when it would have.
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowForm.h"
#include "mainwindow/MainWindowSessionSupport.h"

#include "../support/BoxAnswerer.h"
#include "../support/DrawingReads.h"
#include "../support/PostedEvents.h"
#include "../support/TestFiles.h"
#include "../support/TestPatience.h"
#include "../support/WaitPanel.h"
#include "../support/WhenModal.h"
#include "../support/WindowDrops.h"
#include "../support/WindowTestEnv.h"

#include "plugins/ProjectSaveDialog.h"
#include "project/history/ProjectTreeManager.h"

#include <panelry/AutoResizeButtonDialog.h>
#include <panelry/ForegroundWait.h>

#include <QAbstractButton>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QInputDialog>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <QScopeGuard>

#include <functional>
#include <memory>

using panelry::ForegroundWait;

namespace {

// A photograph from Debian's python3-skimage.
const QString Coffee = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/coffee.png");

} // namespace

class TestMainWindowWaitCommands : public QObject
{
    Q_OBJECT

    WindowTestEnv env;
    std::unique_ptr<QTemporaryDir> files;
    std::unique_ptr<MainWindow> window;
    QString drawing;

    // The window showing the photograph, and a drawing long to read beside.
    bool openPhotograph()
    {
        window = env.makeWindow();
        window->show();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get(), 30000))
            return false;
        window->OpenFile(Coffee);
        if (!QTest::qWaitFor([this] { return window->meshModel != nullptr; }, 30000))
            return false;
        // The keys are the window's again once the read's panel, if it
        // showed, has gone.
        if (!hasTheKeys(window.get()))
            return false;
        drawing = files->filePath(QStringLiteral("circles.svg"));
        return writeBytes(drawing, longToReadDrawing());
    }

    // Gives `keys` while the drawing dropped next is opened: in the window
    // while its read is under way, before a panel shows, or in the open's
    // first panel (its read's, or its render's) once it has the keys. The
    // render, on the picture pool, waits for them, however fast or slow the
    // machine and the read. `given` is set once they have been.
    struct KeysDuringTheRead
    {
        std::unique_ptr<PoolGate> gate;
        std::unique_ptr<WaitPanelWatcher> panel;
        std::unique_ptr<WhileStatusSays> status;
        bool given = false;
    };
    std::unique_ptr<KeysDuringTheRead> keysDuringTheRead(bool toThePanel, std::function<void()> keys)
    {
        auto during = std::make_unique<KeysDuringTheRead>();
        during->gate = std::make_unique<PoolGate>(MainWindow::pictureWorkPool());
        if (!during->gate->holds())
            return nullptr;
        KeysDuringTheRead *state = during.get();
        const QString reading = QStringLiteral("Reading circles.svg");
        const auto give = [state, keys](QWidget *hasTheKeysNow) {
            const auto opens = qScopeGuard([state] { state->gate->open(); });
            QCOMPARE(QApplication::activeWindow(), hasTheKeysNow);
            keys();
            state->given = true;
        };
        if (toThePanel) {
            during->panel = std::make_unique<WaitPanelWatcher>([give](QWidget *panel) {
                QVERIFY(hasTheKeys(panel));
                give(panel);
            });
        } else {
            during->status = std::make_unique<WhileStatusSays>(window->statusBar(), reading,
                                                               [this, give] { give(window.get()); });
        }
        return during;
    }

    // Names the project "Circles" in the next Save Project dialog, in a
    // folder of its own (returned), and notes in `log` what the window
    // showed when it was asked.
    QString answerSaveProject(QStringList &log)
    {
        const QString folder = files->filePath(QStringLiteral("saved"));
        whenModal<ProjectSaveDialog>([this, &log, folder](ProjectSaveDialog *dialog) {
            log << QStringLiteral("save asked: ") + QFileInfo(window->imageFilePath).fileName();
            dialog->nameField()->setText(QStringLiteral("Circles"));
            dialog->folderField()->setText(folder);
            dialog->accept();
        });
        return folder;
    }

private slots:
    void initTestCase()
    {
        WindowTestEnv::initResources();
        if (!QFileInfo::exists(Coffee))
            QSKIP("python3-skimage is needed");
    }

    void init()
    {
        env.reset();
        files = std::make_unique<QTemporaryDir>();
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).removeRecursively();
    }

    void cleanup()
    {
        SessionSupport::setQuitRequest({});
        window.reset();
        checkNothingWaitsForItsTurn();
    }

    void saveAndNamedSnapshotKeysRunAfterTheRead_data();
    void saveAndNamedSnapshotKeysRunAfterTheRead();
    void saveChosenInTheFileMenuRunsAfterTheRead();
    void quitKeyClosesTheWindowAfterTheRead_data();
    void quitKeyClosesTheWindowAfterTheRead();
    void packageDroppedDuringTheReadIsInstalledAfterIt();
    void addressDroppedDuringTheReadIsFetchedAfterIt();
    void notOpenedNoticeOfASupersededReadEnds();
};

// Where the keys a person presses during the read go: to the window before
// the wait's panel shows, to the panel once it shows.
static void keysGivenWhere()
{
    QTest::addColumn<bool>("toThePanel");
    QTest::newRow("in the window") << false;
    QTest::newRow("in the panel") << true;
}

void TestMainWindowWaitCommands::saveAndNamedSnapshotKeysRunAfterTheRead_data()
{
    keysGivenWhere();
}

// Ctrl+S, then F4, while the drawing dropped is read: once it is shown, the
// Save Project dialog comes and the project is written with the drawing,
// then the snapshot is named.
void TestMainWindowWaitCommands::saveAndNamedSnapshotKeysRunAfterTheRead()
{
    QFETCH(bool, toThePanel);
    QVERIFY(openPhotograph());
    BoxAnswerer boxes;
    QStringList log;
    const auto keys = keysDuringTheRead(toThePanel, [&] {
        QVERIFY(pressKey(Qt::Key_S, Qt::ControlModifier));
        QVERIFY(pressKey(Qt::Key_F4));
        log << QStringLiteral("keys given");
    });
    QVERIFY(keys);
    const QString folder = answerSaveProject(log);
    whenModal<QInputDialog>([&](QInputDialog *dialog) {
        log << QStringLiteral("snapshot named");
        dialog->setTextValue(QStringLiteral("After the read"));
        dialog->accept();
    });
    dropUrls(window.get(), {QUrl::fromLocalFile(drawing)});
    // The read, the relief the save waits for and the save's model take what
    // the machine takes: the waits follow the function's limit.
    QTRY_VERIFY_WITH_TIMEOUT(keys->given, functionPatienceMs());
    QTRY_COMPARE_WITH_TIMEOUT(log.size(), 3, functionPatienceMs());
    QCOMPARE(log, (QStringList{"keys given", "save asked: circles.svg", "snapshot named"}));

    const QString saved = folder + QStringLiteral("/Circles.tnt");
    QVERIFY(QFileInfo::exists(saved));
    const QJsonObject project = readJson(saved);
    QCOMPARE(QByteArray::fromBase64(project.value(QStringLiteral("svg_binary")).toString().toLatin1()),
             longToReadDrawing());
    QCOMPARE(window->userTreeManager->nodeInfo(window->userTreeManager->activeNodeId()).label,
             QStringLiteral("After the read"));
    // The save waited for the relief of the drawing read a moment ago: its
    // model is written beside the project, and nothing is said of a problem.
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(QStringLiteral(", "))));
    const QString stl = project.value(QStringLiteral("stl")).toString();
    QVERIFY2(!stl.isEmpty() && QFileInfo(stl).size() > 84, qPrintable(stl));
}

// File > Save Project, chosen with the mouse in the menu bar while the
// drawing dropped is read: the menu opens and closes at the choice, and
// once the drawing is shown the Save Project dialog comes and the project
// is written with the drawing.
void TestMainWindowWaitCommands::saveChosenInTheFileMenuRunsAfterTheRead()
{
    QVERIFY(openPhotograph());
    BoxAnswerer boxes;
    QMenu *fileMenu = nullptr;
    for (QObject *owner : window->ui->actionSave->associatedObjects())
        if (auto *menu = qobject_cast<QMenu *>(owner); menu && window->menuBar()->actions().contains(menu->menuAction()))
            fileMenu = menu;
    QVERIFY(fileMenu);
    QMenuBar *bar = window->menuBar();
    QStringList log;
    WhileStatusSays menu(window->statusBar(), QStringLiteral("Reading circles.svg"), [&] {
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(fileMenu->menuAction()).center());
        if (!QTest::qWaitFor([fileMenu] { return fileMenu->isVisible(); }, 10000))
            return;
        QTest::mouseClick(fileMenu, Qt::LeftButton, {}, fileMenu->actionGeometry(window->ui->actionSave).center());
        log << (fileMenu->isVisible() ? QStringLiteral("menu stayed open") : QStringLiteral("chosen"));
    });
    const QString folder = answerSaveProject(log);
    dropUrls(window.get(), {QUrl::fromLocalFile(drawing)});
    QTRY_VERIFY_WITH_TIMEOUT(menu.fired, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(log.size(), 2, 60000);
    QCOMPARE(log, (QStringList{"chosen", "save asked: circles.svg"}));
    const QString saved = folder + QStringLiteral("/Circles.tnt");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(saved), 30000);
    QCOMPARE(QByteArray::fromBase64(readJson(saved).value(QStringLiteral("svg_binary")).toString().toLatin1()),
             longToReadDrawing());
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(QStringLiteral(", "))));
}

void TestMainWindowWaitCommands::quitKeyClosesTheWindowAfterTheRead_data()
{
    keysGivenWhere();
}

// Ctrl+Q while the drawing is read: the read ends, then the window closes
// and the program is asked to quit.
void TestMainWindowWaitCommands::quitKeyClosesTheWindowAfterTheRead()
{
    QFETCH(bool, toThePanel);
    QVERIFY(openPhotograph());
    bool quitAsked = false;
    bool shownAtQuit = false;
    SessionSupport::setQuitRequest([&] {
        quitAsked = true;
        shownAtQuit = window->imageFilePath == drawing;
    });
    const auto keys = keysDuringTheRead(toThePanel, [] { QVERIFY(pressKey(Qt::Key_Q, Qt::ControlModifier)); });
    QVERIFY(keys);
    // Whatever the quit asks about the drawing is answered without saving.
    whenModal<AutoResizeButtonDialog>([](AutoResizeButtonDialog *dialog) {
        for (QAbstractButton *push : dialog->buttons(AutoResizeButtonDialog::PUSHBUTTON)) {
            if (push->text() == QLatin1String("Discard")) {
                push->click();
                return;
            }
        }
        dialog->reject();
    });
    dropUrls(window.get(), {QUrl::fromLocalFile(drawing)});
    QTRY_VERIFY_WITH_TIMEOUT(keys->given, functionPatienceMs());
    QTRY_VERIFY_WITH_TIMEOUT(quitAsked, functionPatienceMs());
    QVERIFY(shownAtQuit);
    QVERIFY(!window->isVisible());
}

// A plugin package dropped while the drawing is read (a broken one, so that
// its installation asks whether to go on): the question comes once the
// drawing is shown, not over the read.
void TestMainWindowWaitCommands::packageDroppedDuringTheReadIsInstalledAfterIt()
{
    QVERIFY(openPhotograph());
    const QString package = files->filePath(QStringLiteral("broken.zip"));
    QVERIFY(writeBytes(package, "not a zip file"));
    const QUrl dropped = QUrl::fromLocalFile(package);
    const QString boxText = QStringLiteral("Continue with remaining packages?");
    WhileStatusSays drop(window->statusBar(), QStringLiteral("Reading circles.svg"),
                         [&] { dropUrls(window.get(), {dropped}); });
    QString text;
    bool duringAWait = true;
    QString shownThen;
    whenModal<QMessageBox>([&](QMessageBox *box) {
        text = box->text();
        duringAWait = ForegroundWait::isWaiting();
        shownThen = window->imageFilePath;
        QAbstractButton *no = box->button(QMessageBox::No);
        (no ? no : box->button(QMessageBox::Ok))->click();
    });
    dropUrls(window.get(), {QUrl::fromLocalFile(drawing)});
    QTRY_VERIFY_WITH_TIMEOUT(drop.fired, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!text.isEmpty(), 60000);
    QVERIFY2(text.contains(boxText), qPrintable(text));
    QVERIFY(!duringAWait);
    QCOMPARE(shownThen, drawing);
    QVERIFY(postedEventsDelivered());
    QCOMPARE(window->imageFilePath, drawing);
}

// A picture's address dropped while the drawing is read: its download begins
// once the drawing is shown, never beside the read. Nothing listens on the
// port, so the download then fails and says so.
void TestMainWindowWaitCommands::addressDroppedDuringTheReadIsFetchedAfterIt()
{
    QVERIFY(openPhotograph());
    const QUrl address(QStringLiteral("http://127.0.0.1:1/harbour.png"));
    WhileStatusSays drop(window->statusBar(), QStringLiteral("Reading circles.svg"),
                         [&] { dropUrls(window.get(), {address}); });
    struct Notice
    {
        QString text;
        bool duringAWait;
        QString shown;
    };
    QList<Notice> notices;
    connect(window->statusBar(), &QStatusBar::messageChanged, this, [&](const QString &message) {
        if (message.startsWith(QStringLiteral("Download")))
            notices.append({message, ForegroundWait::isWaiting(), window->imageFilePath});
    });
    dropUrls(window.get(), {QUrl::fromLocalFile(drawing)});
    QTRY_VERIFY_WITH_TIMEOUT(drop.fired, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!notices.isEmpty() && notices.last().text.startsWith(QStringLiteral("Download Failed")),
                             60000);
    QVERIFY2(notices.first().text.startsWith(QStringLiteral("Downloading harbour.png")), qPrintable(notices.first().text));
    for (const Notice &notice : std::as_const(notices)) {
        QVERIFY2(!notice.duringAWait, qPrintable(notice.text));
        QCOMPARE(notice.shown, drawing);
    }
    QVERIFY(postedEventsDelivered());
    QCOMPARE(window->imageFilePath, drawing);
}

// The drawing dropped again while it is read: the first read gives way and
// says so for a while; the notice goes, and does not outstay the second
// read that shows the drawing.
void TestMainWindowWaitCommands::notOpenedNoticeOfASupersededReadEnds()
{
    QVERIFY(openPhotograph());
    WhileStatusSays again(window->statusBar(), QStringLiteral("Reading circles.svg"),
                          [&] { dropUrls(window.get(), {QUrl::fromLocalFile(drawing)}); });
    QStringList notices;
    connect(window->statusBar(), &QStatusBar::messageChanged, this, [&notices](const QString &message) {
        if (message.endsWith(QStringLiteral("was not opened.")))
            notices << message;
    });
    dropUrls(window.get(), {QUrl::fromLocalFile(drawing)});
    QTRY_VERIFY_WITH_TIMEOUT(again.fired, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(window->imageFilePath, drawing, 60000);
    QVERIFY(postedEventsDelivered());
    QVERIFY(window->currentImage.hasSVG());
    notices.removeDuplicates();
    QCOMPARE(notices, QStringList{QStringLiteral("circles.svg was not opened.")});
    QTRY_VERIFY_WITH_TIMEOUT(!window->statusBar()->currentMessage().contains(QStringLiteral("was not opened")),
                             15000);
}

QTEST_MAIN(TestMainWindowWaitCommands)
#include "tst_mainwindowwaitcommands.moc"
