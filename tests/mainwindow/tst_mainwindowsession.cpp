// The session around a document on the real window: autosave and restore
// (with child processes for a killed writer and a second instance), close,
// quit and restart, the changed-filaments review, "tintara.ini", defaults,
// the keyboard commands and the search for earlier installations.
#include "mainwindow/MainWindow.h"

#include "../support/BoxAnswerer.h"
#include "../support/DialogAnswerer.h"
#include "../support/PostedEvents.h"
#include "../support/DrawingReads.h"
#include "../support/WhenModal.h"
#include "../support/WindowTestEnv.h"
#include "../support/TestFiles.h"
#include "filaments/FilamentLibrary.h"
#include "image/AdjustmentMgr.h"
#include "image/PictureId.h"
#include "image/BaseImage.h"
#include "layers/CategoryPopup.h"
#include "layers/ColorCoreControl.h"
#include "mainwindow/MainWindowAutosaveTask.h"
#include "mainwindow/MainWindowForm.h"
#include "mainwindow/MainWindowSessionSupport.h"
#include "project/ProjectState.h"
#include "project/history/ProjectTreeManager.h"
#include "project/undo/UndoCoordinator.h"
#include "render/MeshModel.h"
#include "services/TranslationManager.h"
#include "startup/AppIdentity.h"
#include "startup/AppResources.h"
#include "startup/ConfigWizard.h"
#include "startup/UserSettings.h"

#include <panelry/AutoResizeButtonDialog.h>
#include <panelry/ForegroundWait.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCryptographicHash>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDockWidget>
#include <algorithm>
#include <cstdlib>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QImageReader>
#include <QInputDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QShortcut>
#include <QSignalSpy>
#include <QStackedLayout>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QStatusBar>
#include <QThreadPool>
#include <QTimer>
#include <QToolBar>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// The arrangement of a window as a person sees it: where each dock and tool
// bar sits, which are shown or floating, the tool-bar rows, and each shown
// dock's size. Sizes may differ by the few pixels Qt's layout rounds off
// when docks are re-docked or tool-bar contents changed width.
struct Arrangement
{
    // One text line per dock and then per tool bar, in name order, compared exactly, so a failed
    // comparison points at the first item that moved.
    QStringList places;
    // Holds the docks that are not hidden, by object name. A hidden dock has no entry, since the
    // size it last had says nothing about what is on screen.
    QMap<QString, QSize> dockSizes;
};

// Reads the arrangement from the widgets themselves rather than from saveState(), whose bytes can
// differ between two windows that look alike. Docks come first, then tool bars, both by object
// name, so two results can be compared line by line.
Arrangement arrangementOf(QMainWindow &window)
{
    Arrangement result;
    QList<QDockWidget *> docks = window.findChildren<QDockWidget *>();
    // findChildren() gives the order of the child tree, which changes when a widget gets a new
    // parent. Sorting by name takes that out. Two docks with one name would have no fixed order
    // here.
    std::sort(docks.begin(), docks.end(),
              [](QDockWidget *a, QDockWidget *b) { return a->objectName() < b->objectName(); });
    for (QDockWidget *dock : docks) {
        // A shown, docked widget "x" on the left gives "dock x area 1 floating 0 hidden 0".
        // isHidden() is used and not !isVisible(), because it stays false for a dock whose window
        // is merely not on the screen.
        result.places << QStringLiteral("dock %1 area %2 floating %3 hidden %4")
                             .arg(dock->objectName())
                             .arg(int(window.dockWidgetArea(dock)))
                             .arg(dock->isFloating())
                             .arg(dock->isHidden());
        if (!dock->isHidden())
            result.dockSizes.insert(dock->objectName(), dock->size());
    }
    QList<QToolBar *> bars = window.findChildren<QToolBar *>();
    std::sort(bars.begin(), bars.end(), [](QToolBar *a, QToolBar *b) { return a->objectName() < b->objectName(); });
    // A break means that the bar starts a new row, so the rows are compared through these flags.
    // The place of a bar within its row is not part of the text.
    for (QToolBar *bar : bars)
        result.places << QStringLiteral("bar %1 area %2 break %3 hidden %4")
                             .arg(bar->objectName())
                             .arg(int(window.toolBarArea(bar)))
                             .arg(window.toolBarBreak(bar))
                             .arg(bar->isHidden());
    return result;
}

// A failing check ends this helper and not the test that called it; QtTest has still recorded the
// failure. The places are checked first because sizes can be compared only when the same docks are
// shown.
void compareArrangements(const Arrangement &actual, const Arrangement &expected, bool withSizes = true)
{
    QCOMPARE(actual.places, expected.places);
    if (!withSizes)
        return;
    // Equal key sets make the lookup below sound: for a name that is not there value() would give
    // an invalid size of -1 by -1.
    QCOMPARE(actual.dockSizes.keys(), expected.dockSizes.keys());
    for (auto it = expected.dockSizes.cbegin(); it != expected.dockSizes.cend(); ++it) {
        const QSize got = actual.dockSizes.value(it.key());
        // Width and height are judged apart. With 300 expected, 296 to 304 pass and 305 fails.
        QVERIFY2(std::abs(got.width() - it.value().width()) <= 4 && std::abs(got.height() - it.value().height()) <= 4,
                 qPrintable(QStringLiteral("%1: %2x%3, expected %4x%5")
                                .arg(it.key())
                                .arg(got.width())
                                .arg(got.height())
                                .arg(it.value().width())
                                .arg(it.value().height())));
    }
}

// The name of the environment variable that turns this same program into a child process: main()
// reads it, and a non-empty value goes to runChild() as the mode instead of running the tests.
const char *const ChildModeVariable = "TINTARA_SESSION_CHILD";

// A picture that depends on nothing but its size and seed, so a test can make it again to compare.
// Pixel (2, 1) with seed 3 is red 5, green 6, blue 3. The seed moves red and green only, and seeds
// 256 apart give the same picture.
QImage gradient(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        // Writing the line as QRgb values fits because Format_ARGB32 stores 32 bits a pixel in
        // that layout; another format would need another cast.
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb((x + seed) & 255, (y * 3 + seed) & 255, (x ^ y) & 255);
    }
    return image;
}

// Clicks the push button with this text on the next modal dialog of type D.
template<typename D>
void clickWhenModal(const QString &text, bool *shown = nullptr)
{
    // Has to be called before the step that opens the dialog, because that step does not return
    // while the dialog is up. The text is copied into the handler, but "shown" is a bare pointer:
    // its variable must live until the dialog has been answered.
    whenModal<D>([text, shown](D *dialog) {
        if (shown)
            *shown = true;
        // The picture is named after the button, spaces removed: "Save and Quit" gives
        // "dialog-SaveandQuit.png".
        WindowTestEnv::screenshot(dialog, QStringLiteral("dialog-%1.png").arg(text).remove(u' '));
        // D is a template parameter, so the word "template" is needed for the compiler to read
        // findChildren<...> as a template call. The text is compared exactly, with any "&" a
        // button carries.
        for (QAbstractButton *button : dialog->template findChildren<QAbstractButton *>()) {
            if (button->text() == text) {
                button->click();
                // Leaves at once: the click normally ends the dialog, and going on would reach the
                // reject() below.
                return;
            }
        }
        // With no such button the dialog is closed anyway. Otherwise its event loop would go on
        // and the test would hang instead of failing at its next check.
        dialog->reject();
    });
}

// Closes any popup menu that opens, remembering its title.
// The next dialog, the offer to restore the work an autosave kept, is
// answered with OK.
void acceptRestoreOffer()
{
    // Must be called before CheckAutoSave(), which returns once the offer is answered. A dialog
    // without a button box is rejected so that the test cannot hang on it.
    whenModal<QDialog>([](QDialog *dialog) {
        if (auto *box = dialog->findChild<QDialogButtonBox *>())
            box->button(QDialogButtonBox::Ok)->click();
        else
            dialog->reject();
    });
}

// Looks for an open popup every 20 ms. A menu that is run with exec() blocks its caller but still
// turns the event loop, so the timer fires inside it and can close it. An empty title list at the
// end means that no menu was met.
class PopupCloser : public QObject
{
public:
    QStringList titles;
    PopupCloser()
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            // Popups that are not menus are left alone, so a test can still look at them.
            if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                // The title is read before close(), after which the menu may no longer exist.
                titles << menu->title();
                menu->close();
            }
        });
        timer.start(20);
    }

private:
    QTimer timer;
};

// Records the key releases a widget receives.
class KeyRecorder : public QObject
{
public:
    QList<int> keys;
    // Installed as an event filter on the widget. It returns false for every event, so the widget
    // still gets what was recorded and behaves as it would without the recorder.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyRelease)
            keys << static_cast<QKeyEvent *>(event)->key();
        return false;
    }
};

// A preview model whose point selection a test can fill.
class SelectableModel : public MeshModel
{
public:
    // Writes straight into the selection inherited from MeshModel, column first, without any mouse
    // handling.
    void selectPoint(quint32 column, quint32 row) { selection.insert({column, row}); }
};

// A step without effect. It reports itself as changed and serves to make the undo stack non-empty,
// so that a test can see the stack cleared or its menu shown.
class TestUndo : public UndoClasses::IUndoCommand
{
public:
    TestUndo() : IUndoCommand(QStringLiteral("Test Step"), nullptr) {}
    void undo() override {}
    void redo() override {}
    bool isChanged() override { return true; }
};

} // namespace

// The tests share one real window and QtTest runs them in the order they are declared, so each has
// to leave the window as the next can use it. init() sets back the flags a close or restart leaves
// behind. Hooks in SessionSupport stand in for starting a program, quitting and the wizard; a test
// that puts in a hook with references to its own locals must take it out before it returns.
class TestMainWindowSession : public SharedWindowTest
{
    Q_OBJECT

public:
    // The modes the test program runs in as a child process.
    static int runChild(const QString &mode);

private:
    AutosaveTask::Paths autosavePaths() const
    {
        // Made from the autosave folder and the version text, by the same call the child modes
        // use. A child with the same data folder therefore names the same three files, and one
        // with a folder of its own stays clear of them.
        return AutosaveTask::pathsFor(SessionSupport::autosaveFolder(), window->versionText);
    }
    void removeAutosaves()
    {
        // Takes away the files and nothing else: the lock stays held, and the window still
        // remembers which picture it wrote last. A test that needs the picture file written again
        // must therefore set a new picture.
        const AutosaveTask::Paths paths = autosavePaths();
        for (const QString &path : {paths.project, paths.image, paths.tree})
            QFile::remove(path);
    }
    // A picture with unsaved changes.
    void makeModified(int seed = 1)
    {
        // Sets the picture directly, without opening a file. The width moves by 1 mm at each call,
        // so the project differs from its last saved state even when a seed is used twice.
        window->currentImage = SVGImage(gradient(64, 48, seed));
        window->projectState->width_in_mm += 1.0f;
    }
    // Turns the event loop until the task has ended. The flag is already set when UpdateAutoSave()
    // returns from starting a write, so calling this right after it cannot pass too early; with
    // nothing to write it returns at once.
    void waitForAutosave() { QTRY_VERIFY_WITH_TIMEOUT(!window->autosaveTaskRunning, 60000); }
    void showWindow()
    {
        // Some tests end with the window closed. Showing it again only when needed spares the
        // others a second wait for exposure.
        if (!window->isVisible())
            QVERIFY(showExposed());
    }
    static QProcessEnvironment childEnvironment(const QString &mode)
    {
        // Starts from this process's whole environment, so a child sees the same folders and
        // display as the test. A test that wants the child apart overrides XDG_DATA_HOME on the
        // result.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(ChildModeVariable), mode);
        return environment;
    }

private slots:
    void initTestCase()
    {
        // The folders come first: the library and the window read from them in the next steps.
        QVERIFY(prepareFolders());
        FilamentLibrary::instance()->loadLibraries(config() + QStringLiteral("/Filaments"), false);
        buildWindow();
        // The first show's autosave steps (the show handler calls them);
        // the offer has nothing to offer yet.
        showWindow();
        // Must come before the start-up steps below. A file left here would bring up the modal
        // restore offer, and nobody would answer it.
        removeAutosaves();
        window->startAutosaveOnFirstShow();
        // The offer looks a moment later and finds nothing; it is over
        // before the first test, which could otherwise meet it.
        QTRY_VERIFY_WITH_TIMEOUT(!window->autosaveCheckPending, 60000);
        // From here on a Quit does not end the test program. Tests that care about the request put
        // in their own function and afterwards return to this empty one.
        SessionSupport::setQuitRequest([] {});
    }
    void cleanupTestCase()
    {
        // The hooks belong to the whole program and not to the window, so they are taken out
        // before the window goes.
        SessionSupport::setDetachedStarter({});
        SessionSupport::setQuitRequest({});
        SessionSupport::setWizardRunner({});
        releaseWindow();
    }
    // Runs before each test function and before each of its data rows, so a row that closed the
    // window or changed a flag does not reach into the next one.
    void init()
    {
        showWindow();
        window->restartRequested = false;
        window->saveSettingsOnClose = true;
        window->autosaveDisabled = false;
        // A restart or a test with a child process gives up the lock. Without it this window would
        // not write the recovery files that the next test looks for.
        QVERIFY(window->ensureAutosaveLock());
        // A write begun by the test before may still be under way and could put back files that
        // the next test has just removed.
        QTRY_VERIFY_WITH_TIMEOUT(!window->autosaveTaskRunning, 60000);
    }

    // ---- Autosave

    // The first show made the 60 s timer; nothing unsaved writes nothing,
    // not even a tree node; a change writes the three files.
    void autosaveWritesOnlyChanges()
    {
        QVERIFY(window->autosaveTimer);
        QVERIFY(window->autosaveTimer->isActive());
        QCOMPARE(window->autosaveTimer->interval(), 60000);
        // The tests call the autosave themselves.
        window->autosaveTimer->stop();
        removeAutosaves();
        // Emptied so that hasTree() further down can tell whether the autosave added a node.
        window->autosaveTreeManager->clear();
        window->currentImage = SVGImage(gradient(64, 48, 3));
        window->imageFilePath.clear();
        // The project and its history tree each keep their own note of unsaved work, so both are
        // marked before the window counts as having nothing to save.
        window->projectState->markSaved();
        window->userTreeManager->markWritten();
        window->UpdateAutoSave();
        waitForAutosave();
        const AutosaveTask::Paths paths = autosavePaths();
        QVERIFY(!QFileInfo::exists(paths.project));
        QVERIFY(!window->autosaveTreeManager->hasTree());

        // No picture and no STL: nothing either.
        window->currentImage = SVGImage();
        // Now there is a change, so nothing but the missing picture and STL can hold back the
        // write.
        window->projectState->width_in_mm += 1.0f;
        window->UpdateAutoSave();
        waitForAutosave();
        QVERIFY(!QFileInfo::exists(paths.project));

        // Switched off by a plugin.
        makeModified(4);
        window->DisableAutoSave(true);
        window->UpdateAutoSave();
        waitForAutosave();
        QVERIFY(!QFileInfo::exists(paths.project));
        window->DisableAutoSave(false);

        // No new change is made here: the one from the time autosave was off is still pending and
        // has to be written now.
        window->UpdateAutoSave();
        waitForAutosave();
        const QJsonObject project = readJson(paths.project);
        QVERIFY(!project.isEmpty());
        // Without a path the project file still has the key "image", with an empty text. The tree
        // node checked further down leaves the key out altogether.
        QCOMPARE(project.value(QStringLiteral("image")), QJsonValue(QString()));
        QVERIFY(project.value(QStringLiteral("image_id")).isDouble());
        QVERIFY(!project.value(QStringLiteral("thumbnail")).toString().isEmpty());
        QVERIFY(project.contains(QStringLiteral("thumbnail_key")));
        // The picture has a file of its own, so its bytes must not be in the project file too, and
        // the SVG keys belong to SVG pictures only.
        for (const char *key : {"image_binary", "svg_binary", "is_svg"})
            QVERIFY2(!project.contains(QLatin1String(key)), key);
        const QJsonObject image = readJson(paths.image);
        // The id is a JSON number in the project file and a text in the picture file. Going
        // through qint64 gives all the digits: 1234567 becomes "1234567", while QString::number()
        // on the double itself would give "1.23457e+06".
        QCOMPARE(image.value(QStringLiteral("image_id")).toString(),
                 QString::number(qint64(project.value(QStringLiteral("image_id")).toDouble())));
        const QImage stored =
            QImage::fromData(QByteArray::fromBase64(image.value(QStringLiteral("image_binary")).toString().toLatin1()));
        QCOMPARE(stored.size(), QSize(64, 48));
        QVERIFY(!readBytes(paths.tree).isEmpty());
        // The backup exists only while the project file is being replaced; a finished autosave
        // leaves none behind.
        QVERIFY(!QFileInfo::exists(AutosaveTask::backupPath(paths.project)));
        // The snapshot has no "image" while the picture has no path.
        const QUuid node = window->autosaveTreeManager->activeNodeId();
        QVERIFY(!window->autosaveTreeManager->nodeValues(node).contains(QStringLiteral("image")));

        // The same picture again: its PNG is not made a second time.
        QFile::remove(paths.image);
        // Only the project changes now. The picture file deleted above is the probe: if it came
        // back, the autosave would have encoded an unchanged picture again.
        window->projectState->width_in_mm += 1.0f;
        window->UpdateAutoSave();
        waitForAutosave();
        QVERIFY(QFileInfo::exists(paths.project));
        QVERIFY(!QFileInfo::exists(paths.image));

        // An SVG picture carries its source.
        const QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'>"
                               "<rect width='20' height='10' fill='red'/></svg>";
        // Rendered at twice its own size of 20 by 10, while the checks below ask for the source
        // bytes unchanged. The path set next names a file that is never made; only the name has to
        // reach the project file.
        window->currentImage = SVGImage(svg, QSize(40, 20));
        window->imageFilePath = dir.filePath(QStringLiteral("drawing.svg"));
        window->projectState->width_in_mm += 1.0f;
        window->UpdateAutoSave();
        waitForAutosave();
        const QJsonObject svgProject = readJson(paths.project);
        QCOMPARE(svgProject.value(QStringLiteral("is_svg")), QJsonValue(true));
        QCOMPARE(QByteArray::fromBase64(svgProject.value(QStringLiteral("svg_binary")).toString().toLatin1()), svg);
        QCOMPARE(svgProject.value(QStringLiteral("image")).toString(), window->imageFilePath);
        // A new picture, so its file is written again after having been left out the time before.
        QVERIFY(QFileInfo::exists(paths.image));
        // The window is shared: a path left here would show up in the projects of later tests.
        window->imageFilePath.clear();
    }

    // A change made while the previous autosave is still being written is
    // written as soon as that one ends, not at the next tick a minute later.
    void changeDuringAWriteIsWrittenWhenItEnds()
    {
        // With the 60 s timer stopped, only the end of the first write can start the second one.
        window->autosaveTimer->stop();
        removeAutosaves();
        makeModified(5);
        window->UpdateAutoSave();
        // The flag is set within the call itself, before the event loop has turned. The test
        // depends on it: the next change really falls into a running write.
        QVERIFY(window->autosaveTaskRunning);
        // The first write has not been looked at yet: the loop has not turned.
        makeModified(6);
        const double width = window->projectState->width_in_mm;
        // Comes while the task is running. The request has to be remembered, or the second change
        // would wait for a timer that does not run here.
        window->UpdateAutoSave();
        const AutosaveTask::Paths paths = autosavePaths();
        // Reads the file anew at each try. The first write carries a width 1 mm smaller, so the
        // comparison can hold only once the second write is in place.
        QTRY_COMPARE_WITH_TIMEOUT(readJson(paths.project).value(QStringLiteral("width_in_mm")).toDouble(), width,
                                  60000);
        waitForAutosave();
        const QImage stored = QImage::fromData(
            QByteArray::fromBase64(readJson(paths.image).value(QStringLiteral("image_binary")).toString().toLatin1()));
        // Both sides are brought to one format because a decoded PNG may come in another format
        // than the picture it was made from. Seed 6 shows that the picture, too, is the later one.
        QCOMPARE(stored.convertToFormat(QImage::Format_RGB32),
                 gradient(64, 48, 6).convertToFormat(QImage::Format_RGB32));
    }

    // An autosave that cannot be written is said once in the window however
    // many ticks fail, and once more when it works again; the recovery files
    // it could not replace stay as they were.
    void failingAutosaveIsToldOnceAndWhenItWorksAgain()
    {
        window->autosaveTimer->stop();
        removeAutosaves();
        makeModified(7);
        window->UpdateAutoSave();
        waitForAutosave();
        const AutosaveTask::Paths paths = autosavePaths();
        // One good autosave comes first; its bytes are what the failing ones must leave untouched.
        const QByteArray imageBefore = readBytes(paths.image);
        const QByteArray treeBefore = readBytes(paths.tree);
        QVERIFY(!imageBefore.isEmpty());
        QVERIFY(!treeBefore.isEmpty());
        // The label may not exist before the first failure, so a missing one counts as not shown.
        auto *notice = window->statusBar()->findChild<QLabel *>(QStringLiteral("autosaveFailureNotice"));
        QVERIFY(!notice || !notice->isVisible());

        // A folder where the project autosave belongs: no file can replace
        // it, whatever the rights of the user running the test.
        QVERIFY(QFile::remove(paths.project));
        QVERIFY(QDir().mkpath(paths.project));
        QStringList messages;
        // The context of the connection below. It is declared after the message list and so
        // destroyed before it, which ends the connection while the list still exists, also when a
        // check leaves the test early.
        QObject listening;
        // Also sent with an empty text when a message goes away, and for messages of other kinds;
        // the filter keeps those out of the count.
        connect(window->statusBar(), &QStatusBar::messageChanged, &listening, [&messages](const QString &text) {
            if (text.contains(QLatin1String("Autosave")))
                messages << text;
        });
        const auto tick = [this](int seed) {
            // A new seed at each tick, so there is something unsaved to write. Without it a tick
            // would try nothing and could not fail.
            makeModified(seed);
            // What the 60 s timer calls.
            window->UpdateAutoSave();
            waitForAutosave();
        };
        tick(8);
        tick(9);
        // Two failed ticks, one message.
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().startsWith(QLatin1String("Autosave failed")), qPrintable(messages.first()));
        QVERIFY(messages.first().contains(paths.project));
        // Looked up again, since the first failure may have made the label.
        notice = window->statusBar()->findChild<QLabel *>(QStringLiteral("autosaveFailureNotice"));
        QVERIFY(notice);
        QVERIFY(notice->isVisible());
        QVERIFY(notice->toolTip().contains(paths.project));
        WindowTestEnv::screenshot(window.get(), QStringLiteral("autosave-failing.png"));
        // The project file could not be written, so the picture and the tree must stay too:
        // replacing them alone would leave three files that do not belong together.
        QCOMPARE(readBytes(paths.image), imageBefore);
        QCOMPARE(readBytes(paths.tree), treeBefore);

        // The folder gone, the next tick writes and says so; the one after
        // says nothing.
        QVERIFY(QDir(paths.project).removeRecursively());
        // The change is a new one, but the notice has to go because a write succeeded. From here
        // the picture file is replaced as well.
        tick(10);
        QCOMPARE(messages.size(), 2);
        QVERIFY2(messages.last().startsWith(QLatin1String("Autosave works again")), qPrintable(messages.last()));
        QVERIFY(!notice->isVisible());
        QVERIFY(!readJson(paths.project).isEmpty());
        QVERIFY(readBytes(paths.image) != imageBefore);
        // Succeeds like the one before, so the count stays at two: one message for the failure and
        // one for the recovery.
        tick(11);
        QCOMPARE(messages.size(), 2);
    }

    // The restore offer: OK restores without a project path, Discard removes
    // two of the three files, Cancel keeps them; a picture file that belongs
    // to another autosave is not restored.
    void restoreOffer_data()
    {
        // A row gives the button to press, whether the picture file carries the id the project
        // names, and what must be left afterwards. "pictureRestored" is about the picture text
        // held in the project state.
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("matchingPicture");
        QTest::addColumn<bool>("projectKept");
        QTest::addColumn<bool>("treeKept");
        QTest::addColumn<bool>("pictureRestored");
        QTest::newRow("ok") << QStringLiteral("OK") << true << true << true << true;
        QTest::newRow("ok, picture of another autosave") << QStringLiteral("OK") << false << true << true << false;
        // Discard takes the project and the tree. The picture file stays, which is why its
        // existence is checked for all rows alike.
        QTest::newRow("discard") << QStringLiteral("Discard") << true << false << false << false;
        QTest::newRow("cancel") << QStringLiteral("Cancel") << true << true << true << false;
    }
    void restoreOffer()
    {
        QFETCH(QString, button);
        QFETCH(bool, matchingPicture);
        QFETCH(bool, projectKept);
        QFETCH(bool, treeKept);
        QFETCH(bool, pictureRestored);
        removeAutosaves();
        makeModified(7);
        window->UpdateAutoSave();
        waitForAutosave();
        const AutosaveTask::Paths paths = autosavePaths();
        QVERIFY(QFileInfo::exists(paths.image));
        if (!matchingPicture) {
            QJsonObject image = readJson(paths.image);
            // The project file still names the id it was written with, so the two no longer match,
            // as if the picture came from another autosave.
            image.insert(QStringLiteral("image_id"), QStringLiteral("12345"));
            QVERIFY(writeBytes(paths.image, QJsonDocument(image).toJson()));
        }
        // Read after the id has been replaced, though only the id was touched. In the rows that
        // restore the picture the project state must hold exactly this text.
        const QString expectedText = readJson(paths.image).value(QStringLiteral("image_binary")).toString();
        // Emptied so that whatever is there afterwards was brought in by the restore.
        window->projectState->embeddedImage.clear();
        // A path that must disappear with OK, since recovered work has no project file of its own,
        // and must stay with the two other buttons.
        window->projectPath = QStringLiteral("/somewhere/old.tnt");
        // The offer comes at start-up, before any picture is open.
        window->currentImage = SVGImage();
        window->projectState->markSaved();
        window->userTreeManager->markWritten();
        QVERIFY(!window->projectState->isModified());
        QSignalSpy names(window.get(), &MainWindow::UpdateProjectName);

        bool previewShown = false;
        // Runs inside CheckAutoSave(), while the offer is up, so the references to the locals of
        // this test are good.
        whenModal<QDialog>([&](QDialog *dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Autosave Found"));
            WindowTestEnv::screenshot(dialog, QStringLiteral("autosave-offer.png"));
            auto *preview = dialog->findChild<QLabel *>(QStringLiteral("autosavePreview"));
            // The preview must be there and fit into 512 by 288; a larger picture has to be scaled
            // down for it.
            previewShown = preview && !preview->pixmap().isNull() && preview->pixmap().width() <= 512
                           && preview->pixmap().height() <= 288;
            auto *box = dialog->findChild<QDialogButtonBox *>();
            for (QAbstractButton *candidate : box->buttons()) {
                // A button may carry its shortcut mark, so "&OK" has to count as "OK". text()
                // returns a copy, and the button keeps its mark.
                if (candidate->text().remove(u'&') == button) {
                    candidate->click();
                    return;
                }
            }
            // No such button: the offer is closed so that the test can fail at its checks instead
            // of hanging.
            dialog->reject();
        });
        // Work of the previous restore may still bring its picture in while
        // the offer is up: that document is let go.
        QTimer discardEarlier;
        connect(&discardEarlier, &QTimer::timeout, &discardEarlier, [] {
            // Acts only on the question with this title. The offer itself is also a modal dialog
            // and must not be touched from here.
            auto *dialog = qobject_cast<AutoResizeButtonDialog *>(QApplication::activeModalWidget());
            if (!dialog || dialog->windowTitle() != QLatin1String("Unsaved Changes"))
                return;
            for (QPushButton *candidate : dialog->findChildren<QPushButton *>()) {
                if (candidate->text() == QLatin1String("Discard"))
                    candidate->click();
            }
        });
        discardEarlier.start(20);
        // Answers message boxes that the restore may put up, such as one about a picture that does
        // not belong to the project.
        BoxAnswerer boxes;
        window->CheckAutoSave();
        discardEarlier.stop();
        QVERIFY(previewShown);
        QCOMPARE(QFileInfo::exists(paths.project), projectKept);
        QCOMPARE(QFileInfo::exists(paths.tree), treeKept);
        QVERIFY(QFileInfo::exists(paths.image));
        QCOMPARE(!window->projectState->embeddedImage.isEmpty(), pictureRestored);
        if (pictureRestored)
            QCOMPARE(window->projectState->embeddedImage, expectedText);
        if (button == QLatin1String("OK")) {
            // An empty path makes the next save ask for a place, so the recovered work cannot
            // overwrite the old project unasked. The signal carries the empty name to its
            // listeners.
            QVERIFY(window->projectPath.isEmpty());
            QVERIFY(!names.isEmpty());
            QCOMPARE(names.last().first().toString(), QString());
            // The mark for a running restore has to be off again, or later loads would be taken
            // for part of it.
            QVERIFY(!window->restoringAutosave);
        } else {
            QCOMPARE(window->projectPath, QStringLiteral("/somewhere/old.tnt"));
        }
        // Leaves the shared window without the picture text and the path of this row.
        window->projectState->embeddedImage.clear();
        window->projectPath.clear();
    }

    // Two runs of the program with two photographs; the first run's picture
    // file lies beside the second run's project file, as a run that ended
    // between its two writes leaves them. The restore never brings back the
    // first photograph, and says why the saved picture is not restored.
    void restoreNeverTakesAnotherRunsPicture()
    {
        const QString first = QStringLiteral("/usr/share/backgrounds/gnome/wood-l.webp");
        const QString second = QStringLiteral("/usr/share/backgrounds/gnome/adwaita-l.webp");
        if (!QFileInfo::exists(first) || !QFileInfo::exists(second))
            QSKIP("The photographs of gnome-backgrounds are not installed");
        // A data folder of their own for both runs: the lock this window holds does not stop them,
        // and they write none of its files.
        QTemporaryDir data;
        QVERIFY(data.isValid());
        // One run: opens the photograph, changes the project, autosaves, ends.
        auto run = [&](const QString &photo) -> QStringList {
            QProcessEnvironment environment = childEnvironment(QStringLiteral("autosave-photo"));
            environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
            environment.insert(QStringLiteral("TINTARA_PHOTO"), photo);
            QProcess child;
            child.setProcessEnvironment(environment);
            child.start(QCoreApplication::applicationFilePath(), {});
            // A timeout or a non-zero exit gives an empty list, which the count of three below
            // turns into a failure.
            if (!child.waitForFinished(180000) || child.exitCode() != 0)
                return {};
            const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
            QStringList files;
            for (const QByteArray &line : lines) {
                // The child prints three lines "file <path>"; the five characters taken off are
                // "file " with its space. Other output is passed over.
                if (line.startsWith("file "))
                    files << QString::fromUtf8(line.mid(5));
            }
            return files;
        };
        const QStringList firstRun = run(first);
        QCOMPARE(firstRun.size(), 3);
        // Read before the second run, which writes to the same paths and would replace it.
        const QByteArray firstPicture = readBytes(firstRun.at(1));
        QVERIFY(!firstPicture.isEmpty());
        const QStringList secondRun = run(second);
        // Same folder and same version text, so the same three paths come back, in the order
        // project, picture, tree.
        QCOMPARE(secondRun, firstRun);

        const AutosaveTask::Paths paths = autosavePaths();
        // The mixed set is laid where this window looks: the project and the tree of the second
        // run with the picture of the first.
        QVERIFY(writeBytes(paths.project, readBytes(secondRun.at(0))));
        QVERIFY(writeBytes(paths.image, firstPicture));
        QVERIFY(writeBytes(paths.tree, readBytes(secondRun.at(2))));
        // Makes sure that the project names the second photograph. Otherwise the comparisons below
        // would prove nothing.
        QCOMPARE(readJson(paths.project).value(QStringLiteral("image")).toString(), second);

        window->currentImage = SVGImage();
        window->projectState->embeddedImage.clear();
        window->projectState->markSaved();
        window->userTreeManager->markWritten();
        // Prepared before the call that opens the offer, since that call does not return until it
        // is answered.
        acceptRestoreOffer();
        BoxAnswerer boxes;
        window->CheckAutoSave();

        // A small likeness of each picture: the photographs differ in every
        // part, and the restored one is the photograph the project names.
        const auto likeness = [](const QImage &image) {
            // Shrinking to 16 by 16 averages out small differences in decoding and scaling, and
            // leaves only what tells one photograph from another.
            return image.convertToFormat(QImage::Format_RGB32)
                .scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        };
        // The mean difference for one colour channel, from 0 to 255. Two pictures that differ by 6
        // in red alone give 6 / 3 = 2.0.
        const auto distance = [](const QImage &a, const QImage &b) {
            double sum = 0.0;
            for (int y = 0; y < a.height(); ++y) {
                for (int x = 0; x < a.width(); ++x) {
                    const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                    sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
                }
            }
            return sum / (a.width() * a.height() * 3);
        };
        QVERIFY(!window->currentImage.isNull());
        const QImage restored = likeness(window->currentImage);
        const double toFirst = distance(restored, likeness(QImageReader(first).read()));
        const double toSecond = distance(restored, likeness(QImageReader(second).read()));
        // Below 2 counts as the same photograph and above 10 as another one. A value between the
        // two limits fails, so an unclear case does not pass.
        QVERIFY2(toSecond < 2.0 && toFirst > 10.0, qPrintable(QStringLiteral("%1 %2").arg(toFirst).arg(toSecond)));
        QVERIFY2(boxes.titles.contains(QStringLiteral("Autosave Picture Not Restored")),
                 qPrintable(boxes.titles.join(QStringLiteral(", "))));
        // The picture that does not belong must not stay in the project either, where the next
        // save would carry it along.
        QVERIFY(window->projectState->embeddedImage.isEmpty());

        // Restored work counts as unsaved. Marking it saved lets the Close below go through
        // without a question.
        window->projectState->markSaved();
        window->userTreeManager->markWritten();
        window->on_actionClose_2_triggered();
        removeAutosaves();
    }

    // The recovery copy of a drawing long to read: the restore reads it off
    // the window's thread, as an opened drawing file is read, and shows it.
    void restoredDrawingIsReadOffTheWindowsThread()
    {
        removeAutosaves();
        const QByteArray drawing = longToReadDrawing();
        const AutosaveTask::Paths paths = autosavePaths();
        // Written by hand, with neither an id nor a picture file beside it. "poster.svg" is not
        // written here, so the drawing can come only from "svg_binary"; the name is there for the
        // message in the status bar.
        QVERIFY(writeBytes(paths.project,
                           QJsonDocument(QJsonObject{{"image", dir.filePath(QStringLiteral("poster.svg"))},
                                                     {"svg_binary", QString::fromLatin1(drawing.toBase64())},
                                                     {"is_svg", true}})
                               .toJson()));
        // The offer comes at start-up, before any picture is open.
        window->currentImage = SVGImage();
        window->projectState->embeddedImage.clear();
        window->projectState->markSaved();
        window->userTreeManager->markWritten();
        acceptRestoreOffer();
        BoxAnswerer boxes;
        const QString reading = QStringLiteral("Reading poster.svg…");
        // Set up before the restore begins, so that the message is seen from its first appearance.
        ReadingWatch watch(window->statusBar(), reading);
        window->CheckAutoSave();
        checkLongDrawingShown(window->currentImage, window->statusBar(), drawing, boxes.titles, watch, reading);
        // A failed check inside the helper ends only the helper, so the test asks here whether to
        // go on.
        if (QTest::currentTestFailed())
            return;

        window->projectState->markSaved();
        window->userTreeManager->markWritten();
        window->on_actionClose_2_triggered();
        removeAutosaves();
    }

    // Work brought back from an autosave was never saved: Close, Quit and
    // opening another file ask first, and the recovery files stay when the
    // question is cancelled; only Discard lets the copy go.
    void restoredWorkAsksBeforeItIsLost()
    {
        removeAutosaves();
        makeModified(12);
        window->UpdateAutoSave();
        waitForAutosave();
        const AutosaveTask::Paths paths = autosavePaths();
        const QString other = dir.filePath(QStringLiteral("other.tnt"));
        // A small but valid project, so that opening it below can fail for no other reason than
        // the cancelled question.
        QVERIFY(writeBytes(other, R"({"width_in_mm": 80})"));
        // The offer comes at start-up, before any picture is open.
        window->currentImage = SVGImage();
        window->projectState->markSaved();
        window->userTreeManager->markWritten();
        acceptRestoreOffer();
        window->CheckAutoSave();
        QVERIFY(!window->currentImage.isNull());
        // The user has changed nothing since the restore, and still the work counts as unsaved,
        // because it exists in the recovery files alone.
        QVERIFY(window->projectState->isModified());
        if (!window->meshModel)
            window->meshModel = new MeshModel();

        // Counts the requests to quit. A cancelled question must not let one through.
        int quitRequests = 0;
        SessionSupport::setQuitRequest([&quitRequests] { ++quitRequests; });
        // "asked" is new for each road, and the answer is prepared anew before each step. The
        // state checked after a road is at the same time the starting point of the next.
        for (const QString &road : {QStringLiteral("close"), QStringLiteral("quit"), QStringLiteral("open")}) {
            bool asked = false;
            clickWhenModal<AutoResizeButtonDialog>(QStringLiteral("Cancel"), &asked);
            if (road == QLatin1String("close"))
                window->ui->actionClose_2->trigger();
            else if (road == QLatin1String("quit"))
                window->on_actionQuit_2_triggered();
            else
                QVERIFY(!window->OpenProjectFile(other, QString()));
            QVERIFY2(asked, qPrintable(road));
            QVERIFY(window->isVisible());
            QVERIFY(!window->currentImage.isNull());
            // After a cancelled question all three files must still be there, for this is the only
            // copy of the work.
            for (const QString &path : {paths.project, paths.image, paths.tree})
                QVERIFY2(QFileInfo::exists(path), qPrintable(road + QLatin1Char(' ') + path));
            QVERIFY(window->projectState->isModified());
        }
        // The function above refers to a local variable, so it is replaced before the test ends.
        SessionSupport::setQuitRequest([] {});
        QCOMPARE(quitRequests, 0);

        // Discard is the user's choice to let the recovered work go.
        bool asked = false;
        clickWhenModal<AutoResizeButtonDialog>(QStringLiteral("Discard"), &asked);
        window->ui->actionClose_2->trigger();
        QVERIFY(asked);
        QVERIFY(window->currentImage.isNull());
        // This goes with the Close action, which removes the recovery copy. Closing the window
        // with Discard keeps it, as the rows of the close test show.
        QVERIFY(!QFileInfo::exists(paths.project));
        QVERIFY(!window->projectState->isModified());
    }

    // A writer killed at any moment leaves a project autosave that parses;
    // each new instance takes over the lock of the killed one.
    void killedWriterLeavesParsableAutosave()
    {
        QTemporaryDir data;
        QVERIFY(data.isValid());
        QProcessEnvironment environment = childEnvironment(QStringLiteral("autosave-loop"));
        // A folder of their own: this window holds the lock of its own folder, and a child there
        // would write nothing. All rounds share this one, so each child meets the files and the
        // lock of the killed one before.
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        QString projectFile;
        // A fixed seed, so each run of the test waits the same times before its kills.
        QRandomGenerator random(20261214);
        for (int round = 0; round < 6; ++round) {
            QProcess child;
            child.setProcessEnvironment(environment);
            child.setProcessChannelMode(QProcess::SeparateChannels);
            child.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(child.waitForStarted(10000));
            // Collects everything the child has printed: each read takes away what has arrived, so
            // the parts have to be joined before they are searched.
            QByteArray output;
            // Two autosaves done: the lock is this child's.
            QTRY_VERIFY_WITH_TIMEOUT((output += child.readAllStandardOutput()).contains("saved 2"), 60000);
            const int line = output.indexOf("folder ");
            QVERIFY(line >= 0);
            // The path starts after the 7 characters of "folder " and ends before the line break.
            // With the word at 0 and the break at 30 it is 23 characters long.
            projectFile = QString::fromUtf8(output.mid(line + 7, output.indexOf('\n', line) - line - 7));
            // 0 to 399 ms, so the kills fall at different points of the loop in which the child
            // writes without a pause.
            QTest::qWait(int(random.bounded(400)));
            // Ends the child without giving it a chance to finish a write, remove its lock or run
            // a destructor.
            child.kill();
            QVERIFY(child.waitForFinished(10000));
            // The project file must be there and whole, either the old or the new one. A file
            // written in place could be found cut off here.
            const QJsonDocument document = QJsonDocument::fromJson(readBytes(projectFile));
            QVERIFY2(document.isObject(), qPrintable(QStringLiteral("round %1").arg(round)));
            QVERIFY(document.object().contains(QStringLiteral("image_id")));
            const QString backup = AutosaveTask::backupPath(projectFile);
            // A kill in the middle of a replacement can leave a backup. It is not required, but
            // one that exists must be readable as well.
            if (QFileInfo::exists(backup))
                QVERIFY(QJsonDocument::fromJson(readBytes(backup)).isObject());
        }
    }

    // A second Tintara on the same configuration, a real process started
    // with a picture of its own as a person starts it, finds this one's lock
    // at its first show: it says so once, in a notice over its window (not
    // only in the log), and its edits and autosaves write nothing of the
    // first one's recovery files. A second process, because the lock is
    // the one between two programs: one process holds it for itself.
    void secondInstanceLeavesFilesAlone()
    {
        removeAutosaves();
        makeModified(9);
        window->UpdateAutoSave();
        waitForAutosave();
        const AutosaveTask::Paths paths = autosavePaths();
        // The bytes of all three files are kept, since a second writer could change any one of
        // them.
        const QByteArray project = readBytes(paths.project);
        const QByteArray image = readBytes(paths.image);
        const QByteArray tree = readBytes(paths.tree);
        QVERIFY(!project.isEmpty());

        QTemporaryDir pictures;
        const QString picture = pictures.filePath(QStringLiteral("second.png"));
        QVERIFY(gradient(80, 60, 13).save(picture));
        QProcess child;
        // Without a data folder of its own, so the child looks for its autosaves where this window
        // holds the lock.
        QProcessEnvironment environment = childEnvironment(QStringLiteral("second-instance"));
        environment.insert(QStringLiteral("TINTARA_OPEN"), picture);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {});
        // Blocks without turning the event loop, so this window's own timer cannot autosave
        // meanwhile and change the files that are compared.
        QVERIFY(child.waitForFinished(120000));
        const QByteArray output = child.readAllStandardOutput();
        const QByteArray errors = child.readAllStandardError();
        QCOMPARE(child.exitCode(), 0);
        // The line break belongs to each pattern: "notices 1" alone would also be found in
        // "notices 12".
        QVERIFY2(output.contains("opened 1\n"), output.constData());
        QVERIFY2(output.contains("modified 1\n"), output.constData());
        QVERIFY2(output.contains("lock 0\n"), output.constData());
        QVERIFY2(errors.contains("Autosave is off in this window"), errors.constData());
        // Told once, over the window, with the folder the other one keeps.
        QVERIFY2(output.contains("notices 1\n"), output.constData());
        QVERIFY2(output.contains("notice Autosave Off|Autosave is off in this window"), output.constData());
        // The notice shows the folder as the platform writes it, so the same conversion is applied
        // before the search.
        QVERIFY2(output.contains(QDir::toNativeSeparators(SessionSupport::autosaveFolder()).toUtf8()),
                 output.constData());
        QCOMPARE(readBytes(paths.project), project);
        QCOMPARE(readBytes(paths.image), image);
        QCOMPARE(readBytes(paths.tree), tree);
    }

    // The last run's recovery files are what the start-up offer shows: a
    // change made before the offer has looked is not written over them, and
    // is autosaved once the offer is answered.
    void lastRunsRecoveryOfferedBeforeThisRunsAutosave()
    {
        removeAutosaves();
        makeModified(4);
        window->UpdateAutoSave();
        waitForAutosave();
        const AutosaveTask::Paths paths = autosavePaths();
        // A digest stands for the file, because the child can print it in one line.
        const QByteArray lastRun =
            QCryptographicHash::hash(readBytes(paths.project), QCryptographicHash::Sha256).toHex();
        QVERIFY(!lastRun.isEmpty());
        // The child is the next run: it must find the folder unlocked.
        window->releaseAutosaveLock();
        QProcess child;
        child.setProcessEnvironment(childEnvironment(QStringLiteral("change-before-offer")));
        child.start(QCoreApplication::applicationFilePath(), {});
        // The result is kept and the lock taken back before it is checked. A failing check leaves
        // the test at once, and the window would be left without its lock.
        const bool ended = child.waitForFinished(120000);
        QVERIFY(window->ensureAutosaveLock());
        QVERIFY(ended);
        QCOMPARE(child.exitCode(), 0);
        const QByteArray output = child.readAllStandardOutput();
        // The offer saw the file byte for byte as the last run left it.
        QVERIFY2(output.contains("offered " + lastRun + '\n'), output.constData());
        QVERIFY2(output.contains("after "), output.constData());
        // The file did change after the offer was answered, so the early change was only put off
        // and not lost.
        QVERIFY2(!output.contains("after " + lastRun), output.constData());
    }

    // ---- Close and quit

    void closeAndQuit_data()
    {
        QTest::addColumn<QString>("caller"); // window, action, loader, quit
        QTest::addColumn<bool>("modified");
        QTest::addColumn<QString>("answer"); // button text, empty: no question expected
        QTest::addColumn<bool>("ends");      // window closed, or document reset
        QTest::addColumn<bool>("aborted");   // closeAborted afterwards
        QTest::addColumn<bool>("autosaveKept");
        QTest::addColumn<bool>("defaultsApplied");

        // Closing the window keeps the recovery file even where the window does close, and reads
        // no defaults.
        QTest::newRow("window, unchanged") << "window" << false << "" << true << false << true << false;
        QTest::newRow("window, cancel") << "window" << true << "Cancel" << false << false << true << false;
        QTest::newRow("window, discard") << "window" << true << "Discard" << true << false << true << false;
        QTest::newRow("window, save not done") << "window" << true << "Save and Quit" << false << false << true
                                               << false;
        // The Close action is the caller that ends the document for good: it removes the recovery
        // file and reads the defaults, but only if nothing stopped it.
        QTest::newRow("action, unchanged") << "action" << false << "" << true << false << false << true;
        QTest::newRow("action, cancel") << "action" << true << "Cancel" << false << false << true << false;
        QTest::newRow("action, save not done") << "action" << true << "Save and Close" << false << false << true
                                               << false;
        QTest::newRow("action, discard") << "action" << true << "Discard" << true << false << false << true;
        // The close that makes room for a project being loaded. It keeps the recovery file, leaves
        // the defaults alone, and tells a cancelled question to the loader through closeAborted,
        // which the other callers leave off.
        QTest::newRow("loader, unchanged") << "loader" << false << "" << true << false << true << false;
        QTest::newRow("loader, cancel") << "loader" << true << "Cancel" << false << true << true << false;
        QTest::newRow("loader, save not done") << "loader" << true << "Save and Close" << false << true << true
                                               << false;
        // Quit takes the same road as closing the window, so its rows expect the same.
        QTest::newRow("quit, cancel") << "quit" << true << "Cancel" << false << false << true << false;
        QTest::newRow("quit, save not done") << "quit" << true << "Save and Quit" << false << false << true
                                             << false;
        QTest::newRow("quit, discard") << "quit" << true << "Discard" << true << false << true << false;
    }
    void closeAndQuit()
    {
        QFETCH(QString, caller);
        QFETCH(bool, modified);
        QFETCH(QString, answer);
        QFETCH(bool, ends);
        QFETCH(bool, aborted);
        QFETCH(bool, autosaveKept);
        QFETCH(bool, defaultsApplied);

        QVERIFY(writeBytes(config() + QStringLiteral("/defaults.json"), R"({"width_in_mm": 123, "height_in_mm": 77})"));
        const AutosaveTask::Paths paths = autosavePaths();
        QVERIFY(writeBytes(paths.project, "{}"));
        // A value that the defaults file does not have: 123 afterwards means that the file was
        // read, and 1 that it was not.
        window->defaultWidthMM = 1;
        window->currentImage = SVGImage(gradient(32, 32, 5));
        window->meshModel = new MeshModel();
        window->setWindowTitle(QStringLiteral("Tintara - open"));
        // Both marks are set so that the "modified" column alone decides whether there is
        // something to ask about.
        window->projectState->markSaved();
        window->userTreeManager->markWritten();
        if (modified)
            window->projectState->width_in_mm += 1.0f;
        window->closeAborted = false;
        int quitRequests = 0;
        SessionSupport::setQuitRequest([&quitRequests] { ++quitRequests; });

        bool asked = false;
        // The answer is prepared only where a question is expected; "asked" then has to agree with
        // the row.
        if (!answer.isEmpty())
            clickWhenModal<AutoResizeButtonDialog>(answer, &asked);
        // Saving an unnamed project asks where to save it; cancelling that
        // leaves the save not done.
        const bool saveChosen = answer.startsWith(QLatin1String("Save and"));
        // Put up for every row, and its count is checked below: one for "Save and Quit" or "Save
        // and Close", none for the others.
        const DialogAnswerer saveDialog(QStringLiteral("ProjectSaveDialog"), QStringLiteral("Cancel"));
        bool accepted = false;
        if (caller == QLatin1String("window")) {
            QCloseEvent event;
            // Sent directly, so the outcome can be read from the event: accepted means that the
            // window may close. Hiding the window is the part of close(), which is not called
            // here.
            QApplication::sendEvent(window.get(), &event);
            accepted = event.isAccepted();
        } else if (caller == QLatin1String("action")) {
            window->ui->actionClose_2->trigger();
        } else if (caller == QLatin1String("loader")) {
            // This flag is what makes the same slot behave as the loader's close. It is taken back
            // right after, as the user's Close does not set it.
            window->projectLoading = true;
            window->on_actionClose_2_triggered();
            window->projectLoading = false;
        } else {
            window->on_actionQuit_2_triggered();
            accepted = !window->isVisible();
            // Exactly one request when the window did close, and none when the user stayed.
            QCOMPARE(quitRequests, accepted ? 1 : 0);
        }
        SessionSupport::setQuitRequest([] {});
        QCOMPARE(asked, !answer.isEmpty());
        QCOMPARE(saveDialog.shown(), saveChosen ? 1 : 0);
        // Must be off on every way out. If it stayed on after a cancel, the next close could be
        // taken for one already running.
        QVERIFY(!window->closingInProgress);
        QCOMPARE(window->closeAborted, aborted);
        if (caller == QLatin1String("window") || caller == QLatin1String("quit")) {
            QCOMPARE(accepted, ends);
        } else {
            // For the callers that end a document and not the window, an empty picture is the sign
            // that the reset took place.
            const bool reset = window->currentImage.isNull();
            QCOMPARE(reset, ends);
            QCOMPARE(window->windowTitle() == QLatin1String("Tintara (ColorMatch)"), ends);
            if (ends) {
                QVERIFY(!window->meshModel);
                QVERIFY(!window->projectState->isModified());
                QVERIFY(!window->ui->actionSave->isEnabled());
                QVERIFY(!window->ui->widthInMM->isEnabled());
            }
        }
        QCOMPARE(QFileInfo::exists(paths.project), autosaveKept);
        // Compares two truth values: the width must be 123 in the rows that expect the defaults
        // and must not be in the others.
        QCOMPARE(window->defaultWidthMM == 123.0, defaultsApplied);
        window->closeAborted = false;
        // The window holds a bare pointer. After a reset it is already null; otherwise the model
        // is deleted and the pointer cleared so that the next row does not meet it.
        if (window->meshModel) {
            delete window->meshModel;
            window->meshModel = nullptr;
        }
        window->projectState->markSaved();
        window->userTreeManager->markWritten();
    }

    // "Save Library" in the filament dock offers the changed filaments and
    // writes the library; with nothing changed it says so and asks nothing.
    void saveLibraryButtonReviewsAndSaves()
    {
        showWindow();
        // The library is shared by the whole program, so the filament added here has to be taken
        // out again at the end.
        FilamentLibrary *library = FilamentLibrary::instance();
        const QString personal = config() + QStringLiteral("/Filaments/personal_library.json");
        auto added = std::make_shared<FilamentDef>();
        added->name = QStringLiteral("Save Button Teal");
        added->brand = QStringLiteral("Testbrand");
        added->type = QStringLiteral("PLA");
        // Owned filaments are written to the personal library; this one is looked for in that file
        // below.
        added->owned = true;
        added->setColor(QColor(QStringLiteral("#008080")));
        library->AddFilament(added);
        QVERIFY(library->pendingChanges().count(added));

        {
            // In a block of its own, so this answerer is gone before the second one with another
            // answer is made.
            const DialogAnswerer review(QStringLiteral("changedFilamentsDialog"), QStringLiteral("Save"));
            QTest::mouseClick(window->ui->saveFilamentButton, Qt::LeftButton);
            QCOMPARE(review.shown(), 1);
        }
        QVERIFY(!library->pendingChanges().count(added));
        QVERIFY2(readBytes(personal).contains("Save Button Teal"), qPrintable(personal));

        // Nothing left to save: a word in the status bar, no dialog.
        QVERIFY(library->pendingChanges().empty());
        // No dialog is expected, but one that came would be closed and counted instead of stopping
        // the test.
        const DialogAnswerer review(QStringLiteral("changedFilamentsDialog"), QStringLiteral("Discard"));
        QTest::mouseClick(window->ui->saveFilamentButton, Qt::LeftButton);
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("The filament library has no unsaved changes"));
        // A dialog could also be opened by a posted event. These are delivered first, so the count
        // of zero means something.
        QVERIFY(postedEventsDelivered());
        QCOMPARE(review.shown(), 0);

        library->DeleteFilament(added);
        library->removeFilamentById(added->uuid);
        // Saved once more, so the file on disk is rid of the filament too and later tests start
        // with nothing pending.
        QVERIFY(library->SaveLibrary(config()));
        QVERIFY(!readBytes(personal).contains("Save Button Teal"));
    }

    // Quit takes the window close's road: the review of changed filaments and
    // the options, written in order and read back at the next start.
    void quitReviewsAndWritesSettings()
    {
        const QString ini = config() + QStringLiteral("/tintara.ini");
        // Removed first, so that every key found later was written by this quit.
        QFile::remove(ini);
        window->showColorSaturationAction->setChecked(false);
        window->ui->actionQuantize->setChecked(true);
        auto added = std::make_shared<FilamentDef>();
        added->name = QStringLiteral("Quit Review Blue");
        // An unsaved filament is what makes the review appear during the quit.
        FilamentLibrary::instance()->AddFilament(added);
        const DialogAnswerer review(QStringLiteral("changedFilamentsDialog"), QStringLiteral("Discard"));
        window->on_actionQuit_2_triggered();
        QCOMPARE(review.shown(), 1);
        QVERIFY(!window->isVisible());
        // Discard means that nothing is written, not that the change is undone: the filament is
        // still pending in memory.
        QVERIFY(FilamentLibrary::instance()->pendingChanges().count(added));

        QStringList keys;
        bool inOptions = false;
        // The file is read as text because its order matters here. QSettings would give the keys
        // in an order of its own.
        for (const QString &line : QString::fromUtf8(readBytes(ini)).split(u'\n')) {
            // A line in brackets begins a section, and only lines below "[Options]" count.
            // "ShowSaturation=false" gives the key "ShowSaturation".
            if (line.startsWith(u'['))
                inOptions = line == QLatin1String("[Options]");
            else if (inOptions && line.contains(u'='))
                keys << line.section(u'=', 0, 0);
        }
        QStringList expected;
        for (const SessionSupport::OptionFlag &flag : SessionSupport::closeOptionFlags())
            expected << QString::fromLatin1(flag.key);
        QCOMPARE(keys, expected);
        const QSettings written(ini, QSettings::IniFormat);
        QCOMPARE(written.value(QStringLiteral("Options/ShowSaturation")).toBool(), false);
        QCOMPARE(written.value(QStringLiteral("Options/QuantizeMesh")).toBool(), true);
        QVERIFY(!written.value(QStringLiteral("Geometry/toolbar_windowState")).toByteArray().isEmpty());
        QCOMPARE(AppIdentity::programSettings().value(QStringLiteral("version")).toString(), QStringLiteral("0.9.0"));

        // Both switches are turned the other way, so that the load has to set them back from the
        // file; otherwise the checks would pass without any reading.
        window->showColorSaturationAction->setChecked(true);
        window->ui->actionQuantize->setChecked(false);
        window->LoadSettingsAndLayout();
        QCOMPARE(window->showColorSaturationAction->isChecked(), false);
        QCOMPARE(window->ui->actionQuantize->isChecked(), true);
        window->showColorSaturationAction->setChecked(true);
        window->ui->actionQuantize->setChecked(false);
        FilamentLibrary::instance()->DeleteFilament(added);
        FilamentLibrary::instance()->removeFilamentById(added->uuid);
    }

    // A restart asks nothing more than a close, still reviews the library,
    // writes no settings, and starts the program once, after the window
    // closed, with the running arguments.
    void restartStartsOnceAfterClose()
    {
        const QString ini = config() + QStringLiteral("/tintara.ini");
        // A restart must not write the settings, so the file has to be still missing at the end.
        QFile::remove(ini);
        struct Start
        {
            QString program;
            QStringList arguments;
            // Noted at the moment of the start, since the order matters: by then the window must
            // already be closed.
            bool windowVisible;
        };
        QList<Start> starts;
        SessionSupport::setDetachedStarter(
            [&](const QString &program, const QStringList &arguments, const QString &) {
                starts.append({program, arguments, window->isVisible()});
                return true;
            });
        // Closes the window as the end of the program would. The new program may be started only
        // after this close.
        SessionSupport::setQuitRequest([this] { window->close(); });
        auto added = std::make_shared<FilamentDef>();
        added->name = QStringLiteral("Restart Review Green");
        FilamentLibrary::instance()->AddFilament(added);
        const DialogAnswerer review(QStringLiteral("changedFilamentsDialog"), QStringLiteral("Discard"));
        BoxAnswerer boxes;
        window->PromptRestart();
        SessionSupport::setDetachedStarter({});
        SessionSupport::setQuitRequest([] {});
        // Exactly one box, the notice of the restart; a question about unsaved work would show up
        // here as a second title.
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Tintara Will Restart")});
        QCOMPARE(review.shown(), 1);
        QCOMPARE(starts.size(), 1);
        QCOMPARE(starts.first().program, QCoreApplication::applicationFilePath());
        // mid(1) leaves out the program itself, which is passed separately: {"tintara", "a.tnt"}
        // gives {"a.tnt"}.
        QCOMPARE(starts.first().arguments, QCoreApplication::arguments().mid(1));
        QVERIFY(!starts.first().windowVisible);
        QVERIFY(!QFileInfo::exists(ini));
        // The new instance finds the recovery files free.
        QVERIFY(!window->autosaveLock);
        FilamentLibrary::instance()->DeleteFilament(added);
        FilamentLibrary::instance()->removeFilamentById(added->uuid);
    }

    void newInstanceStartsWithoutArguments()
    {
        QStringList calls;
        SessionSupport::setDetachedStarter([&](const QString &program, const QStringList &arguments, const QString &) {
            calls << program + u'|' + arguments.join(u' ');
            return true;
        });
        // Sends the shortcut's signal directly, so the test depends neither on the keyboard focus
        // nor on the active window.
        window->launchInstanceShortcut->activated();
        SessionSupport::setDetachedStarter({});
        // The empty part after the bar shows that there were no arguments. Unlike a restart, this
        // leaves the running window open.
        QCOMPARE(calls, QStringList{QCoreApplication::applicationFilePath() + u'|'});
        QVERIFY(window->isVisible());
    }

    // ---- Changed-filaments review

    void reviewChoosesPerRow()
    {
        FilamentLibrary *library = FilamentLibrary::instance();
        auto make = [](const QString &name) {
            auto filament = std::make_shared<FilamentDef>();
            filament->name = name;
            filament->brand = QStringLiteral("ReviewBrand");
            return filament;
        };
        FilamentDefPtr changed = make(QStringLiteral("Changed Red"));
        FilamentDefPtr deletedKept = make(QStringLiteral("Deleted Gone"));
        FilamentDefPtr deletedBack = make(QStringLiteral("Deleted Back"));
        for (const FilamentDefPtr &filament : {changed, deletedKept, deletedBack})
            QVERIFY(library->AddFilament(filament));
        changed->addTag(QStringLiteral("matte"), true);
        // Saving makes the baseline: what is changed after this line is what the review has to
        // show, and the values it can bring back are the ones from here.
        QVERIFY(library->SaveLibrary());
        QVERIFY(library->pendingChanges().empty());

        // Several kinds of field are changed at once, name, brand, number, flag and tags, because
        // a cleared row must bring all of them back.
        changed->name = QStringLiteral("Changed Crimson");
        changed->brand = QStringLiteral("OtherBrand");
        changed->transmissivity = 1.5;
        changed->owned = !changed->owned;
        changed->removeTag(QStringLiteral("matte"));
        changed->addTag(QStringLiteral("glossy"), true);
        FilamentDefPtr added = make(QStringLiteral("New Yellow"));
        QVERIFY(library->AddFilament(added));
        library->DeleteFilament(deletedKept);
        library->DeleteFilament(deletedBack);
        // One changed, one new and two deleted filaments.
        QCOMPARE(library->pendingChanges().size(), std::size_t(4));

        // Discard first: nothing changes, nothing is written.
        const QString personal = library->libraryFolderPath() + QStringLiteral("/personal_library.json");
        const QString unowned = library->libraryFolderPath() + QStringLiteral("/unowned_library.json");
        // The "owned" flag decides which of the two files a filament goes to, so both are read and
        // joined. Otherwise a move from one to the other could be missed.
        const auto libraryFiles = [&] { return readBytes(personal) + readBytes(unowned); };
        const QByteArray before = libraryFiles();
        QVERIFY(!before.isEmpty());
        clickWhenModal<QDialog>(QStringLiteral("Discard"));
        // False tells the caller that nothing was saved. The four changes are still pending, so
        // the next review can show them again.
        QVERIFY(!window->ReviewChangedFilaments());
        QCOMPARE(libraryFiles(), before);
        QCOMPARE(library->pendingChanges().size(), std::size_t(4));

        // Save with the changed, new and one deleted row cleared.
        whenModal<QDialog>([&](QDialog *dialog) {
            WindowTestEnv::screenshot(dialog, QStringLiteral("review.png"));
            auto *grid = dialog->findChild<QGridLayout *>();
            // Row 0 holds the headings. In the others column 0 has the check box, column 1 the
            // present state and column 2 the saved one.
            for (int row = 1; row < grid->rowCount(); ++row) {
                auto *check = qobject_cast<QCheckBox *>(grid->itemAtPosition(row, 0)->widget());
                const QString now = qobject_cast<QLabel *>(grid->itemAtPosition(row, 1)->widget())->text();
                const QString previous = qobject_cast<QLabel *>(grid->itemAtPosition(row, 2)->widget())->text();
                // A deleted filament shows "DELETED" as its present state, so its name has to be
                // looked for in the column of the saved one.
                const bool deletedRow = now == QLatin1String("DELETED");
                // Three rows are cleared. "Deleted Gone" is the one that stays checked, and so the
                // only deletion that may be carried out.
                if (now.contains(QLatin1String("Changed Crimson")) || now.contains(QLatin1String("New Yellow"))
                    || (deletedRow && previous.contains(QLatin1String("Deleted Back"))))
                    check->setChecked(false);
            }
            for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
                if (button->text() == QLatin1String("Save"))
                    button->click();
            }
        });
        QVERIFY(window->ReviewChangedFilaments());
        // A cleared row of a changed filament goes back to the saved values, also for the object
        // that the test still holds.
        QCOMPARE(changed->name, QStringLiteral("Changed Red"));
        QCOMPARE(changed->brand, QStringLiteral("ReviewBrand"));
        QCOMPARE(changed->transmissivity, 5.0);
        QVERIFY(changed->tags().contains(QStringLiteral("matte")));
        QVERIFY(!changed->tags().contains(QStringLiteral("glossy")));
        // Clearing the row of a new filament does not remove it: it stays in the library and is in
        // the saved file below.
        QVERIFY(library->FilamentById(added->uuid));
        QVERIFY(!library->FilamentById(deletedKept->uuid));
        // Clearing the row of a deletion takes the deletion back.
        QVERIFY(library->FilamentById(deletedBack->uuid));
        // Every row has been settled one way or the other, so the next close has nothing to ask.
        QVERIFY(library->pendingChanges().empty());
        const QByteArray saved = libraryFiles();
        QVERIFY(saved.contains("New Yellow"));
        QVERIFY(saved.contains("Deleted Back"));
        QVERIFY(!saved.contains("Deleted Gone"));
        QVERIFY(!saved.contains("Changed Crimson"));

        // "Deleted Gone" is missing from this list because the save has already removed it.
        for (const FilamentDefPtr &filament : {changed, added, deletedBack}) {
            library->DeleteFilament(filament);
            library->removeFilamentById(filament->uuid);
        }
    }

    // ---- tintara.ini and the window arrangement

    void firstStartTakesBuiltInArrangement()
    {
        const QString ini = config() + QStringLiteral("/tintara.ini");
        QFile::remove(ini);
        // Switched off so that the check below can see the first start switch it on.
        window->autoReloadImageUpdatesAction->setChecked(false);
        // Has to come before the call that logs. QtTest then also fails the test if this message
        // never appears, which shows that the way without saved settings was taken.
        QTest::ignoreMessage(QtDebugMsg, "Loading noLoad Geometry");
        window->LoadSettingsAndLayout();
        QVERIFY(QFileInfo(ini).isWritable());
        QVERIFY(window->autoReloadImageUpdatesAction->isChecked());
        // The ":/" path is the copy built into the program as a resource, which serves as the
        // pattern for a first start.
        const QSettings builtIn(QStringLiteral(":/tintara.ini"), QSettings::IniFormat);
        QVERIFY(!builtIn.value(QStringLiteral("Geometry/toolbar_windowState")).toByteArray().isEmpty());
        // What the start restored is the built-in arrangement: applying it
        // once more changes nothing a person could see.
        QCoreApplication::processEvents();
        const Arrangement started = arrangementOf(*window);
        // The 9 is the version number given to saveState() when the arrangement was made.
        // restoreState() returns false and changes nothing when the two differ.
        QVERIFY(window->restoreState(builtIn.value(QStringLiteral("Geometry/toolbar_windowState")).toByteArray(), 9));
        QCoreApplication::processEvents();
        // Dock widths follow their contents, which earlier steps changed.
        compareArrangements(arrangementOf(*window), started, false);
        for (QDockWidget *dock : {window->colorSlidersDock, window->ui->filamentDock, window->ui->geometryDock})
            QVERIFY2(!dock->isHidden(), qPrintable(dock->objectName()));
    }

    void staleCurrentLayoutIsCleared()
    {
        // The settings file was made by the test before this one. Without it the load would take
        // the way of a first start and not look for the named layout.
        QVERIFY(QFileInfo::exists(config() + QStringLiteral("/tintara.ini")));
        AppIdentity::programSettings().setValue(QStringLiteral("CurrentLayout"), QStringLiteral("Long Gone"));
        // A layout name that no longer exists must lead to the default layout and be forgotten, or
        // each start would look for it again.
        QTest::ignoreMessage(QtDebugMsg, "Loading Default Layout");
        window->LoadSettingsAndLayout();
        QCOMPARE(AppIdentity::programSettings().value(QStringLiteral("CurrentLayout")).toString(), QString());
    }

    void defaultArrangementTwiceIsTheSame()
    {
        // Both calls start from a disturbed window, first with a hidden dock and then with a
        // floating one. The same result shows that the call does not depend on what was there
        // before.
        window->ui->filamentDock->hide();
        window->DefaultDockGeometry();
        QCoreApplication::processEvents();
        const Arrangement first = arrangementOf(*window);
        QVERIFY(!window->ui->filamentDock->isHidden());
        WindowTestEnv::screenshot(window.get(), QStringLiteral("default-arrangement.png"));
        window->colorSlidersDock->setFloating(true);
        window->DefaultDockGeometry();
        QCoreApplication::processEvents();
        compareArrangements(arrangementOf(*window), first);
        QVERIFY(QFileInfo::exists(config() + QStringLiteral("/defaultGeometry.ini")));
    }

    // ---- Defaults

    void namedDefaults()
    {
        const QString folder = window->DefaultsFolder();
        // Emptied first, so the search below meets the files of this test and no others.
        QDir(folder).removeRecursively();
        QVERIFY(writeBytes(folder + QStringLiteral("/alpha.json"), R"({"defaults_name":"Same","width_in_mm":111})"));
        QVERIFY(writeBytes(folder + QStringLiteral("/beta.json"), R"({"defaults_name":"Same","width_in_mm":222})"));
        // Without "defaults_name" the name comes from the file, up to the first dot:
        // "my.best.json" is known as "my" and not as "my.best".
        QVERIFY(writeBytes(folder + QStringLiteral("/my.best.json"), R"({"width_in_mm":333})"));
        // A folder with the right ending, which must be passed over and not opened as a file.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub.json")));
        QVERIFY(writeBytes(folder + QStringLiteral("/notes.txt"), "x"));

        // Two files share the name "Same", and the first in the unsorted folder order wins. That
        // order depends on the file system, so the test finds it out before it chooses between 111
        // and 222.
        const QStringList inOrder = QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Unsorted);
        const QString firstSame = inOrder.indexOf(QStringLiteral("alpha.json")) < inOrder.indexOf(QStringLiteral("beta.json"))
                                      ? QStringLiteral("alpha")
                                      : QStringLiteral("beta");
        window->LoadNamedDefaults(QStringLiteral("Same"));
        QCOMPARE(window->defaultWidthMM, firstSame == QLatin1String("alpha") ? 111.0 : 222.0);
        window->LoadNamedDefaults(QStringLiteral("my"));
        QCOMPARE(window->defaultWidthMM, 333.0);
        QVERIFY(window->NamedDefaultsList().contains(QStringLiteral("my")));
        // A value that none of the files has, so an unknown name can be seen to change nothing.
        window->defaultWidthMM = 1;
        QTest::ignoreMessage(QtWarningMsg, "Named default 'my.best' not found.");
        window->LoadNamedDefaults(QStringLiteral("my.best"));
        QCOMPARE(window->defaultWidthMM, 1.0);
    }

    // An unparsable file still clears the picture; a load cannot be undone;
    // a missing file changes nothing.
    void defaultsFileLoad()
    {
        auto *coordinator = UndoClasses::UndoCoordinator::instance();
        // One step on the stack, so its being empty afterwards shows that the load cleared it.
        coordinator->AddToUndo(std::make_shared<TestUndo>());
        QVERIFY(!coordinator->undoStackCopy().empty());
        const QString broken = dir.filePath(QStringLiteral("broken.json"));
        QVERIFY(writeBytes(broken, "{ not json"));
        QSignalSpy pictures(window.get(), &MainWindow::NewImage);
        window->LoadDefaultsFrom(broken);
        // The signal comes once and with a null picture, although the file could not be parsed.
        QCOMPARE(pictures.size(), 1);
        QVERIFY(pictures.first().first().value<SVGImage>().isNull());
        QVERIFY(coordinator->undoStackCopy().empty());

        const QString missing = dir.filePath(QStringLiteral("missing.json"));
        window->defaultWidthMM = 5;
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("Couldn't open defaults file: ") + missing));
        window->LoadDefaultsFrom(missing);
        // Still one signal in all, so a missing file does not clear the picture as a broken one
        // does.
        QCOMPARE(pictures.size(), 1);
        QCOMPARE(window->defaultWidthMM, 5.0);
    }

    // ---- Keys

    void keys_data()
    {
        // The situation picks the branch in keys(); two rows can share one and differ in the key
        // alone. Key and modifiers travel as int and are turned back into Qt types where the key
        // is sent.
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("filter focus swallows S") << "filter" << int(Qt::Key_S) << 0;
        QTest::newRow("filter focus swallows U") << "filter" << int(Qt::Key_U) << 0;
        QTest::newRow("S shows and hides the popup") << "popup" << int(Qt::Key_S) << 0;
        QTest::newRow("U shows the undo stack") << "undo" << int(Qt::Key_U) << 0;
        QTest::newRow("point selection: plus") << "selection" << int(Qt::Key_Plus) << 0;
        QTest::newRow("point selection: S swallowed") << "selection" << int(Qt::Key_S) << 0;
        QTest::newRow("F4 blank name") << "f4 blank" << int(Qt::Key_F4) << 0;
        QTest::newRow("F4 named") << "f4 named" << int(Qt::Key_F4) << 0;
        QTest::newRow("F5 starts the tree") << "f5" << int(Qt::Key_F5) << 0;
        QTest::newRow("F7 at the root") << "f7 root" << int(Qt::Key_F7) << 0;
        QTest::newRow("F7 from a child") << "f7 child" << int(Qt::Key_F7) << 0;
        QTest::newRow("F8 at a leaf") << "f8 leaf" << int(Qt::Key_F8) << 0;
        QTest::newRow("F8 from the root") << "f8 root" << int(Qt::Key_F8) << 0;
        QTest::newRow("D reaches the core") << "forward" << int(Qt::Key_D) << 0;
        // With nothing copied or selected, this key and the next must not reach the core, though
        // Shift+T does.
        QTest::newRow("Ctrl+V without a copy") << "no forward" << int(Qt::Key_V) << int(Qt::ControlModifier);
        QTest::newRow("Ctrl+X without a selection") << "no forward" << int(Qt::Key_X) << int(Qt::ControlModifier);
        QTest::newRow("Shift+T always reaches the core") << "forward" << int(Qt::Key_T) << int(Qt::ShiftModifier);
        QTest::newRow("> in Color Match") << "match >" << int(Qt::Key_Greater) << 0;
        QTest::newRow("< in Color Match") << "match <" << int(Qt::Key_Less) << 0;
        QTest::newRow("> outside Color Match") << "standard >" << int(Qt::Key_Greater) << 0;
    }
    void keys()
    {
        QFETCH(QString, situation);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        const auto press = [&] {
            // Sends a release without a press, because the window acts on key releases.
            QTest::keyRelease(window.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        };
        ProjectTreeManager *tree = window->userTreeManager;
        window->activateWindow();
        window->setFocus();
        // A popup left open by the row before would turn "shows the popup" into "hides it".
        if (window->categoryPopup)
            window->categoryPopup->hide();

        if (situation == QLatin1String("filter")) {
            // Without a window manager another top-level window can keep the
            // activation; focus only reaches widgets of the active window.
            QApplication::setActiveWindow(window.get());
            QTRY_VERIFY(window->isActiveWindow());
            window->ui->filterEdit->setFocus();
            QTRY_VERIFY(window->ui->filterEdit->hasFocus());
            // Closes and notes any menu the key might open; the checks below want none.
            PopupCloser popups;
            press();
            QVERIFY(postedEventsDelivered());
            QVERIFY(!QApplication::activePopupWidget());
            QVERIFY(popups.titles.isEmpty());
            QVERIFY(!window->categoryPopup || !window->categoryPopup->isVisible());
            window->setFocus();
        } else if (situation == QLatin1String("popup")) {
            press();
            QVERIFY(window->categoryPopup);
            QVERIFY(window->categoryPopup->isVisible());
            const auto buttons = window->categoryPopup->findChildren<QPushButton *>();
            // The popup has to open with "Ins" already chosen, so the button is looked up by its
            // text.
            const auto ins = std::find_if(buttons.begin(), buttons.end(),
                                          [](QPushButton *b) { return b->text() == QLatin1String("Ins"); });
            QVERIFY(ins != buttons.end() && (*ins)->isChecked());
            press();
            QVERIFY(!window->categoryPopup->isVisible());
        } else if (situation == QLatin1String("undo")) {
            // A step on the stack gives the menu something to list.
            UndoClasses::UndoCoordinator::instance()->AddToUndo(std::make_shared<TestUndo>());
            PopupCloser popups;
            press();
            QCOMPARE(popups.titles, QStringList{QStringLiteral("Undo Stack")});
            // Gone once closed.
            QTRY_VERIFY(!window->findChild<QMenu *>(QStringLiteral("undoStackMenu")));
        } else if (situation == QLatin1String("selection")) {
            // Made here and not handed over for good: at the end of the branch it is taken out of
            // the window and deleted.
            auto *model = new SelectableModel();
            model->selectPoint(1, 1);
            window->meshModel = model;
            // The grid is made 4 by 4 so that the selected point (1, 1) lies inside, then emptied
            // so that an adjustment found later comes from this key.
            window->projectState->adjustments->resize(QSize(4, 4));
            window->projectState->adjustments->reset();
            press();
            // Plus changes the selected point. S changes nothing and must not open its popup
            // either while points are selected.
            QCOMPARE(window->projectState->adjustments->hasAdjustment(), key == Qt::Key_Plus);
            QVERIFY(!window->categoryPopup || !window->categoryPopup->isVisible());
            // Cleared before the delete, so the window holds no pointer to a model that is gone.
            window->meshModel = nullptr;
            delete model;
            window->projectState->adjustments->reset();
        } else if (situation.startsWith(QLatin1String("f4")) || situation == QLatin1String("f5")) {
            // Both trees are emptied because a snapshot goes into both, as the check of the node's
            // id shows.
            tree->clear();
            window->autosaveTreeManager->clear();
            const bool named = situation == QLatin1String("f4 named");
            if (key == Qt::Key_F4) {
                whenModal<QInputDialog>([named](QInputDialog *dialog) {
                    QCOMPARE(dialog->windowTitle(), QStringLiteral("Named Snapshot"));
                    // Spaces alone do not count as a name and make no snapshot; a name with spaces
                    // around it does.
                    dialog->setTextValue(named ? QStringLiteral("  Mine  ") : QStringLiteral("   "));
                    dialog->accept();
                });
            }
            press();
            // F5 needs no name, so it adds a node as the named F4 does.
            const bool added = situation != QLatin1String("f4 blank");
            QCOMPARE(tree->hasTree(), added);
            if (added) {
                const QUuid id = tree->activeNodeId();
                QVERIFY(window->autosaveTreeManager->nodeIds().contains(id));
            }
        } else if (situation.startsWith(QLatin1String("f7")) || situation.startsWith(QLatin1String("f8"))) {
            // The states of this tree hold no picture: record what the
            // navigation loads instead of opening it.
            int loads = 0;
            window->navigatedStateLoader = [&loads](QJsonDocument) {
                ++loads;
                return true;
            };
            tree->clear();
            tree->startTree(window->projectState->snapshotJson());
            const QUuid root = tree->activeNodeId();
            QJsonObject changed = window->projectState->snapshotJson();
            changed.insert(QStringLiteral("width_in_mm"), 321.0);
            // The new node becomes the active one, so the rows "child" and "leaf" start here and
            // only the "root" rows have to move first.
            const QUuid child = tree->createSnapshot(changed, QStringLiteral("child"), false, {}, false);
            QVERIFY(!child.isNull());
            if (situation.endsWith(QLatin1String("root")))
                tree->navigateTo(root);
            const QUuid start = tree->activeNodeId();
            // Set back to zero because the move to the root may have loaded a state; only what the
            // key does should be counted.
            loads = 0;
            press();
            // F7 goes up and F8 goes down. At the root F7 has nowhere to go, and at the leaf F8
            // has not either, so there the node stays.
            QUuid expected = start;
            if (situation == QLatin1String("f7 child"))
                expected = root;
            if (situation == QLatin1String("f8 root"))
                expected = child;
            QCOMPARE(tree->activeNodeId(), expected);
            // A load happens exactly when the node changes. Loading the same state again at an end
            // of the tree would count as a failure.
            QCOMPARE(loads > 0, expected != start);
            // The function refers to the local counter and has to go before this branch ends.
            window->navigatedStateLoader = nullptr;
        } else if (situation.contains(QLatin1String("forward"))) {
            KeyRecorder recorder;
            window->colorCore->installEventFilter(&recorder);
            // The pointer is placed over the core in both kinds of row, so that where the mouse
            // happens to be cannot be the reason why a key does not arrive.
            QCursor::setPos(window->colorCore->mapToGlobal(window->colorCore->rect().center()));
            QTRY_VERIFY(window->colorCore->rect().contains(window->colorCore->mapFromGlobal(QCursor::pos())));
            press();
            window->colorCore->removeEventFilter(&recorder);
            // One check for both kinds: the key must be recorded for "forward" and must be missing
            // for "no forward".
            QCOMPARE(recorder.keys.contains(key), situation == QLatin1String("forward"));
        } else {
            const bool match = situation.startsWith(QLatin1String("match"));
            const int before = window->projectState->luminance_method;
            // 6 is the value under which these keys work as in Color Match; 0 stands for the other
            // methods.
            window->projectState->luminance_method = match ? 6 : 0;
            // Starts at the column the key should leave: ">" at 0 and "<" at 1. If the key did
            // nothing, the first would stay at 0 and the second at 1, and both would be noticed.
            window->coreStack->setCurrentIndex(key == Qt::Key_Greater ? 0 : 1);
            press();
            // Color Match with ">" gives 1 and with "<" gives 0. Outside it ">" starts at 0 and
            // must stay there.
            const int expected = match ? (key == Qt::Key_Greater ? 1 : 0) : 0;
            QCOMPARE(window->coreStack->currentIndex(), expected);
            window->projectState->luminance_method = before;
            window->coreStack->setCurrentIndex(0);
        }
    }

    // Comma and Period switch the column in Color Match unless a text or
    // number field has the focus; C toggles the image view's column button.
    void colorMatchColumnKeys()
    {
        const int before = window->projectState->luminance_method;
        window->projectState->luminance_method = 6;
        window->activateWindow();
        window->setFocus();
        window->coreStack->setCurrentIndex(0);
        QTest::keyRelease(window.get(), Qt::Key_Period);
        QCOMPARE(window->coreStack->currentIndex(), 1);
        QTest::keyRelease(window.get(), Qt::Key_Comma);
        QCOMPARE(window->coreStack->currentIndex(), 0);
        // At column 0 the button of the image view must be checked, so the keys move the view
        // along with the controls.
        QVERIFY(window->baseImage->activeColumnButton()->isChecked());

        // A disabled field cannot take the focus, and this one is disabled while no document is
        // open.
        window->ui->widthInMM->setEnabled(true);
        QApplication::setActiveWindow(window.get());
        QTRY_VERIFY(window->isActiveWindow());
        window->ui->widthInMM->setFocus();
        QTRY_VERIFY(window->ui->widthInMM->hasFocus());
        QKeyEvent period(QEvent::KeyRelease, Qt::Key_Period, Qt::NoModifier, QStringLiteral("."));
        // Given to the window's handler directly, because with the focus in the field a sent key
        // would go there first. The handler itself has to see the focus and leave the column
        // alone.
        window->keyReleaseEvent(&period);
        QCOMPARE(window->coreStack->currentIndex(), 0);
        window->ui->widthInMM->setEnabled(false);

        window->setFocus();
        // The state before the key is kept, so the check works from either side and the button can
        // be put back.
        const bool checked = window->baseImage->activeColumnButton()->isChecked();
        QTest::keyRelease(window.get(), Qt::Key_C);
        QCOMPARE(window->baseImage->activeColumnButton()->isChecked(), !checked);
        window->baseImage->activeColumnButton()->setChecked(checked);
        window->projectState->luminance_method = before;
    }

    // Leaving the filter box gives the focus back to the window; the slider
    // dock is as wide as its sliders need, within the window.
    void filterLeaveAndSliderWidth()
    {
        QApplication::setActiveWindow(window.get());
        QTRY_VERIFY(window->isActiveWindow());
        window->ui->filterEdit->setFocus();
        QTRY_VERIFY(window->ui->filterEdit->hasFocus());
        QEvent leave(QEvent::Leave);
        // The event goes to the filter directly, without moving the pointer. True means that the
        // window has dealt with it.
        QVERIFY(window->eventFilter(window->ui->filterEdit, &leave));
        QTRY_VERIFY(!window->ui->filterEdit->hasFocus());

        window->SetSlidersMinimumWidth();
        // 55 pixels for each slider and 120 more: 8 sliders want 8 * 55 + 120 = 560.
        const int wanted = int(window->userSettings->numSliders) * 55 + 120;
        // What the window can spare beside the geometry dock, less 20 pixels. At a width of 1000
        // with 400 for that dock it is 580, so a wish of 560 is met; at 900 the dock gets 480.
        const int room = window->width() - window->ui->geometryDockContents->minimumWidth() - 20;
        QCOMPARE(window->colorSlidersDock->minimumWidth(), qMin(wanted, room));
    }

    // ---- Configuration

    void installSearch()
    {
        QTemporaryDir fixture;
        QVERIFY(fixture.isValid());
        const QString root = fixture.filePath(QStringLiteral("root"));
        // Three files in one folder make an installation here; what they contain does not matter.
        // The folders are not made beforehand, so writeBytes() has to make them.
        const auto install = [](const QString &folder, bool withLibrary = false) {
            for (const char *name : {"tintara", "defaults.json", ".usersettings.ini"})
                QVERIFY(writeBytes(folder + u'/' + QLatin1String(name), "x"));
            if (withLibrary)
                QVERIFY(QDir().mkpath(folder + QStringLiteral("/Filaments")));
        };
        // Two of these five may be found, "TintaraOne" and "TintaraFour" four levels down.
        // "TintaraFive" lies on the fifth level, and the last two lie below folders named
        // "tintara-lower" and "Other", which are not followed.
        install(root + QStringLiteral("/TintaraOne"));
        install(root + QStringLiteral("/Tintara/L2/Tintara3/TintaraFour"));
        install(root + QStringLiteral("/Tintara/L2/Tintara3/L4/TintaraFive"));
        install(root + QStringLiteral("/tintara-lower/TintaraInside"));
        install(root + QStringLiteral("/Other/TintaraHidden"));
        const QStringList found = SessionSupport::findAllInstallations(root, 0);
        // The order is part of the check: the find below "Tintara" comes before "TintaraOne".
        QCOMPARE(found, (QStringList{QDir(root + QStringLiteral("/Tintara/L2/Tintara3/TintaraFour")).absolutePath(),
                                     QDir(root + QStringLiteral("/TintaraOne")).absolutePath()}));

        // The program's folder and the folder beside it.
        const QString programs = fixture.filePath(QStringLiteral("programs"));
        QVERIFY(QDir().mkpath(programs + QStringLiteral("/current")));
        install(programs + QStringLiteral("/TintaraOld"));
        // Gives the search another place for the running program, so the folder beside it can be
        // filled by the test. The empty text further down takes this back.
        SessionSupport::setProgramFolder(programs + QStringLiteral("/current"));
        QVERIFY(MainWindow::FindAllInstallations(QString(), 0)
                    .contains(QDir(programs + QStringLiteral("/TintaraOld")).absolutePath()));
        SessionSupport::setProgramFolder(QString());

        // Below a chosen folder, with the user's answer.
        const QString chosen = fixture.filePath(QStringLiteral("chosen"));
        install(chosen + QStringLiteral("/a/b/old"), true);
        {
            BoxAnswerer boxes;
            boxes.answers = {QMessageBox::No};
            QDir dir(chosen);
            // With No the answer is false and the folder passed in must still be the one the user
            // chose.
            QVERIFY(!MainWindow::HasInstallBelow(dir, 0, true));
            QCOMPARE(boxes.titles, QStringList{QStringLiteral("Tintara Found")});
            QCOMPARE(dir.absolutePath(), QDir(chosen).absolutePath());
        }
        {
            BoxAnswerer boxes;
            boxes.answers = {QMessageBox::Yes};
            QDir dir(chosen);
            // The folder is passed by reference and moved to the installation that was found,
            // three levels below; callers go on with it.
            QVERIFY(MainWindow::HasInstallBelow(dir, 0, true));
            QCOMPARE(dir.absolutePath(), QDir(chosen + QStringLiteral("/a/b/old")).absolutePath());
        }
        // The folder itself holds one: no question.
        {
            BoxAnswerer boxes;
            QDir dir(chosen + QStringLiteral("/a/b/old"));
            QVERIFY(MainWindow::HasInstallBelow(dir, 0, true));
            QVERIFY(boxes.titles.isEmpty());
        }
    }

    void copyConfigFile()
    {
        QTemporaryDir fixture;
        const QString source = fixture.filePath(QStringLiteral("new.json"));
        const QString target = fixture.filePath(QStringLiteral("defaults.json"));
        QVERIFY(writeBytes(source, "new"));
        // No target yet, so the file is copied without a question.
        QVERIFY(MainWindow::CopyConfigFile(source, target, QStringLiteral("defaults.json"), window.get()));
        QCOMPARE(readBytes(target), QByteArray("new"));

        QVERIFY(writeBytes(target, "old"));
        {
            BoxAnswerer boxes;
            boxes.answers = {QMessageBox::Cancel};
            // Keeping the old file is an answer and not a failure, so the result is true although
            // nothing was copied.
            QVERIFY(MainWindow::CopyConfigFile(source, target, QStringLiteral("defaults.json"), window.get()));
            QCOMPARE(boxes.titles, QStringList{QStringLiteral("Duplicate File Found")});
            QCOMPARE(boxes.texts.first(),
                     QStringLiteral("defaults.json file already exists, do you want to replace it with this file?"));
            QCOMPARE(readBytes(target), QByteArray("old"));
        }
        {
            BoxAnswerer boxes;
            boxes.answers = {QMessageBox::Ok};
            QVERIFY(MainWindow::CopyConfigFile(source, target, QStringLiteral("defaults.json"), window.get()));
            QCOMPARE(readBytes(target), QByteArray("new"));
            // The old file is set aside as ".orig" during the replacement; after a success that
            // copy must be gone.
            QVERIFY(!QFileInfo::exists(target + QStringLiteral(".orig")));
        }
        // A source that cannot be copied (a folder): the old file comes back.
        const QString folderSource = fixture.filePath(QStringLiteral("folder"));
        QVERIFY(QDir().mkpath(folderSource));
        {
            BoxAnswerer boxes;
            // The first answer allows the replacement and the second closes the box about its
            // failure.
            boxes.answers = {QMessageBox::Ok, QMessageBox::Ok};
            QVERIFY(!MainWindow::CopyConfigFile(folderSource, target, QStringLiteral("defaults.json"), window.get()));
            QCOMPARE(boxes.titles, (QStringList{QStringLiteral("Duplicate File Found"),
                                                QStringLiteral("Unable to replace file")}));
            // The earlier content is back under its own name, and no ".orig" is left lying about.
            QCOMPARE(readBytes(target), QByteArray("new"));
            QVERIFY(!QFileInfo::exists(target + QStringLiteral(".orig")));
        }
        // A missing source is a failure and gives false, unlike the declined replacement above.
        QVERIFY(!MainWindow::CopyConfigFile(fixture.filePath(QStringLiteral("absent")), target,
                                            QStringLiteral("x"), window.get()));
    }

    // The management dialog ends with the wizard's result; a restart is
    // asked for only from the menu (with a parent window), and only for an
    // adopted or imported configuration.
    void configurationDialogAndRestart_data()
    {
        QTest::addColumn<bool>("withParent");
        QTest::addColumn<int>("wizardResult");
        QTest::addColumn<bool>("restart");
        // The number is the wizard's result: 3 for a configuration taken over in place, 4 for an
        // imported one, 2 for a moved one. The last row has the same result as the first and no
        // parent, and so must not restart.
        QTest::newRow("menu, used existing") << true << 3 << true;
        QTest::newRow("menu, imported") << true << 4 << true;
        QTest::newRow("menu, moved") << true << 2 << false;
        QTest::newRow("start-up, used existing") << false << 3 << false;
    }
    void configurationDialogAndRestart()
    {
        QFETCH(bool, withParent);
        QFETCH(int, wizardResult);
        QFETCH(bool, restart);
        int wizards = 0;
        // Stands in for the wizard: it counts its calls and returns the row's result at once,
        // without opening a dialog.
        SessionSupport::setWizardRunner([&](const QString &, const QList<ConfigCopyRule> &, QWidget *) {
            ++wizards;
            return wizardResult;
        });
        whenModal<QDialog>([](QDialog *dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Tintara - Configuration Management"));
            for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
                if (button->text() == QLatin1String("No Previous Tintara"))
                    button->click();
            }
        });
        BoxAnswerer boxes;
        // A null parent is how the start-up calls this, before there is a window to restart.
        MainWindow::ManageConfiguration(false, withParent ? window.get() : nullptr);
        SessionSupport::setWizardRunner({});
        QCOMPARE(wizards, 1);
        QCOMPARE(boxes.titles.contains(QStringLiteral("Tintara Will Restart")), restart);
        QCOMPARE(window->restartRequested, restart);
        // The quit request does nothing during these tests, so an accepted restart leaves just its
        // flags, which are set back here.
        window->restartRequested = false;
        window->saveSettingsOnClose = true;
    }

    // "Find": the wizard's own result comes back whatever it did; a folder
    // without an installation is reported and gives no result.
    void findReturnsWizardResult()
    {
        QTemporaryDir fixture;
        const QString old = fixture.filePath(QStringLiteral("old"));
        for (const char *name : {"tintara", "defaults.json", ".usersettings.ini"})
            QVERIFY(writeBytes(old + u'/' + QLatin1String(name), "x"));
        QVERIFY(QDir().mkpath(old + QStringLiteral("/Filaments")));
        int answer = 4;
        QString source;
        // "answer" is captured by reference, so changing it below changes the next result of the
        // wizard.
        SessionSupport::setWizardRunner([&](const QString &from, const QList<ConfigCopyRule> &, QWidget *) {
            source = from;
            return answer;
        });
        QCOMPARE(SessionSupport::importFromInstallFolderResult(old, nullptr), 4);
        QCOMPARE(source, QDir(old).absolutePath());
        // The shorter form gives only true or false: 4 becomes false and 1 becomes true, so a
        // caller that must tell the results apart needs the other function.
        QCOMPARE(importFromInstallFolder(old, nullptr), false);
        answer = 1;
        QCOMPARE(importFromInstallFolder(old, nullptr), true);
        {
            BoxAnswerer boxes;
            const QString empty = fixture.filePath(QStringLiteral("empty/Tintara"));
            QVERIFY(QDir().mkpath(empty));
            // -1 is outside the results used for the wizard here, so "nothing found" cannot be
            // mixed up with one of them. The folder is called "Tintara" but holds none of the
            // files.
            QCOMPARE(SessionSupport::importFromInstallFolderResult(empty, nullptr), -1);
            QCOMPARE(boxes.titles, QStringList{QStringLiteral("Tintara Installation Not Found")});
        }
        QCOMPARE(SessionSupport::importFromInstallFolderResult(fixture.filePath(QStringLiteral("absent")), nullptr),
                 -1);
        SessionSupport::setWizardRunner({});
    }
};

// Builds a real window in this separate process, does the work of one mode and prints what the
// test reads. Returns 0 when done, 2 if the window never appeared, 3 without the autosave lock, 4
// if the photograph did not open, 5 if the autosave did not end, and 1 if the arrangement could
// not be written.
int TestMainWindowSession::runChild(const QString &mode)
{
    tintaraInitResources();
    TranslationManager translations(qApp, nullptr);
    // Declared before the window, like the translations, so both are destroyed after it and stay
    // good for as long as it uses them.
    QTemporaryDir programDir;
    MainWindow window(programDir.path(), qEnvironmentVariable("TINTARA_OPEN"), &translations, nullptr);
    if (mode == QLatin1String("write-default-arrangement")) {
        // Saves the window's own arrangement, at the size the form gives it,
        // as the built-in "Geometry" group (app/resources/tintara.ini is made
        // with this).
        const QString target = qEnvironmentVariable("TINTARA_ARRANGEMENT_FILE");
        window.resize(1907, 1080);
        window.move(0, 0);
        // The top tool bars in rows that fit the window.
        for (const char *first : {"Mesh Details ToolBar", "Modifiers ToolBar"}) {
            // The break puts the bar at the start of a new row. A bar that is not found is passed
            // over.
            if (auto *bar = window.findChild<QToolBar *>(QString::fromLatin1(first)))
                window.insertToolBarBreak(bar);
        }
        window.show();
        if (!QTest::qWaitForWindowExposed(&window, 30000))
            return 2;
        // Gives docks and tool bars time to settle, so that the final sizes are saved and not
        // those of the first layout.
        QTest::qWait(500);
        const QString picture = qEnvironmentVariable("TINTARA_SCREENSHOT_DIR");
        if (!picture.isEmpty())
            window.grab().save(QDir(picture).filePath(QStringLiteral("arrangement-made.png")));
        QSettings file(target, QSettings::IniFormat);
        file.setValue(QStringLiteral("Geometry/toolbar_geometry"), window.saveGeometry());
        // The 9 has to match the version that is passed to restoreState(), or the arrangement
        // would be refused.
        file.setValue(QStringLiteral("Geometry/toolbar_windowState"), window.saveState(9));
        // Writes the file now; only after that does status() tell whether the writing worked.
        file.sync();
        return file.status() == QSettings::NoError ? 0 : 1;
    }
    window.resize(800, 600);
    if (mode == QLatin1String("autosave-photo")) {
        // Opens a photograph, changes the project and autosaves once; the
        // earlier run's copy is not offered (a dialog here would hang).
        window.autosaveCheckScheduled = true;
        window.show();
        if (!QTest::qWaitForWindowExposed(&window, 30000))
            return 2;
        // Opened as a file and not set directly, so the autosave records the path of the
        // photograph that the restore will read.
        if (!window.OpenImage(qEnvironmentVariable("TINTARA_PHOTO"), false))
            return 4;
        window.projectState->width_in_mm += 7.0f;
        window.UpdateAutoSave();
        QElapsedTimer wait;
        wait.start();
        // Waits by hand because the QTRY macros leave with a plain "return", which a function that
        // returns int does not allow. The events must be handled, since the end of the task is
        // noticed in the event loop.
        while (window.autosaveTaskRunning && wait.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (window.autosaveTaskRunning)
            return 5;
        const AutosaveTask::Paths paths = AutosaveTask::pathsFor(SessionSupport::autosaveFolder(), window.versionText);
        // The order project, picture, tree is relied on by the test, which takes the files by
        // their position in the list.
        printf("file %s\nfile %s\nfile %s\n", qPrintable(paths.project), qPrintable(paths.image),
               qPrintable(paths.tree));
        fflush(stdout);
        return 0;
    }
    if (mode == QLatin1String("second-instance")) {
        // Started with a picture (TINTARA_OPEN) while the test holds the
        // autosave lock: shown, the picture opened, one edit, and the
        // autosave run twice as its timer runs it. Prints what it saw,
        // and every notice shown over the window.
        const auto waitUntil = [](const std::function<bool()> &done, int ms) {
            QElapsedTimer wait;
            wait.start();
            while (!done() && wait.elapsed() < ms)
                QTest::qWait(20);
            // Asked once more after the loop, so a condition that came true during the last wait
            // still counts.
            return done();
        };
        const auto notices = [&window] {
            QList<QMessageBox *> shown;
            // Found by object name, and counted only while on the screen, so a notice already
            // closed is not in the list.
            for (QMessageBox *box : window.findChildren<QMessageBox *>(QStringLiteral("windowNotice")))
                if (box->isVisible())
                    shown << box;
            return shown;
        };
        window.show();
        if (!QTest::qWaitForWindowExposed(&window, 30000))
            return 2;
        // The picture may be read in the background, so both are waited for: a picture that is
        // there and no work still going on.
        const bool opened = waitUntil(
            [&window] { return !window.currentImage.isNull() && !panelry::ForegroundWait::isBusy(); }, 60000);
        printf("opened %d\n", opened ? 1 : 0);
        // Changed through the field, as a person would do it, so the way from the field to the
        // project state is covered too.
        window.ui->widthInMM->setValue(window.ui->widthInMM->value() + 3.0);
        printf("modified %d\n", window.projectState->isModified() ? 1 : 0);
        // Two rounds, so that a notice repeated at each autosave would be counted twice.
        for (int tick = 0; tick < 2; ++tick) {
            window.UpdateAutoSave();
            waitUntil([&window] { return !window.autosaveTaskRunning && !panelry::ForegroundWait::isBusy(); },
                      60000);
        }
        // Offers nothing either: a dialog here would hang the child.
        window.CheckAutoSave();
        waitUntil([&] { return !notices().isEmpty(); }, 10000);
        // Anything more it would show was posted before: shown now.
        QCoreApplication::processEvents();
        WindowTestEnv::screenshot(&window, QStringLiteral("second-instance.png"));
        // "lock 0" is the result the test expects, as it holds the lock itself. The counts are
        // read only after the wait above has given the notice time to appear.
        printf("lock %d\nnotices %d\n", window.autosaveLock ? 1 : 0, int(notices().size()));
        for (QMessageBox *box : notices())
            printf("notice %s|%s\n", qPrintable(box->windowTitle()), qPrintable(box->text()));
        fflush(stdout);
        return 0;
    }
    if (mode == QLatin1String("change-before-offer")) {
        // A change autosaved before the start-up offer has looked at the last
        // run's recovery files; the offer is answered Cancel. Prints the
        // project file's digest as the offer saw it, and once this run's own
        // autosave has been written after it.
        const AutosaveTask::Paths paths = AutosaveTask::pathsFor(SessionSupport::autosaveFolder(), window.versionText);
        // Reads the file anew at each call, so the same function serves for the moment of the
        // offer and for the end.
        const auto digest = [&paths] {
            return QCryptographicHash::hash(readBytes(paths.project), QCryptographicHash::Sha256).toHex();
        };
        QByteArray seen;
        QTimer answer;
        // The offer opens later, from within the event loop, so a timer looks for it every 20 ms.
        QObject::connect(&answer, &QTimer::timeout, &answer, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog || dialog->windowTitle() != QLatin1String("Autosave Found"))
                return;
            // Taken before the answer: once the offer is closed the window may write its own
            // autosave over the file.
            seen = digest();
            dialog->reject();
        });
        answer.start(20);
        // The change is there before the offer is even scheduled, which is the case this mode is
        // about.
        window.currentImage = SVGImage(gradient(64, 48, 12));
        window.projectState->width_in_mm += 5.0f;
        // What the first show does: the offer comes 500 ms later.
        window.startAutosaveOnFirstShow();
        // The regular timer is stopped, so the single call below is the only request for an
        // autosave.
        window.autosaveTimer->stop();
        window.UpdateAutoSave();
        // A write started now ends before the offer can look.
        QThreadPool::globalInstance()->waitForDone();
        QElapsedTimer wait;
        wait.start();
        // Goes on until the digest has been taken, the offer is over and no write is running, or
        // until 60 seconds have passed. If the offer never came, "offered" is printed empty and
        // the test fails on it.
        while ((seen.isEmpty() || window.autosaveCheckPending || window.autosaveTaskRunning) && wait.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // One more turn, because the autosave that was put off may be started only by an event
        // after the offer; the loop below then waits for its end.
        QCoreApplication::processEvents();
        while (window.autosaveTaskRunning && wait.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        printf("offered %s\nafter %s\n", seen.constData(), digest().constData());
        fflush(stdout);
        return 0;
    }
    // autosave-loop: autosaves a changing 4-megapixel picture until killed.
    const AutosaveTask::Paths paths = AutosaveTask::pathsFor(SessionSupport::autosaveFolder(), window.versionText);
    // Printed before the first autosave, so that the test knows the file even if it kills this
    // process early.
    printf("folder %s\n", qPrintable(paths.project));
    fflush(stdout);
    // Has no end of its own: the test kills the process. A mode with an unknown name would come
    // here as well.
    for (int round = 1;; ++round) {
        // 2400 by 1700 pixels, large enough for a write to take a while, and a new seed each time
        // so that the picture has to be written again.
        window.currentImage = SVGImage(gradient(2400, 1700, round));
        // Runs from 100 to 149 and starts over: round 1 gives 101 and round 50 gives 100.
        // Neighbouring rounds differ, so the project always counts as changed.
        window.projectState->width_in_mm = 100.0f + float(round % 50);
        window.UpdateAutoSave();
        while (window.autosaveTaskRunning)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Without the lock nothing is written. The child ends instead of printing "saved", and the
        // test does not take this for a successful autosave.
        if (!window.autosaveLock)
            return 3;
        printf("saved %d\n", round);
        // Standard output is a pipe here and would otherwise be held back in a buffer, so the test
        // would wait for a line that was already printed.
        fflush(stdout);
    }
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Read after the application object is made, which both the tests and the child modes need.
    // Without the variable, or with an empty value, the tests run.
    const QString mode = qEnvironmentVariable(ChildModeVariable);
    if (!mode.isEmpty())
        return TestMainWindowSession::runChild(mode);
    TestMainWindowSession test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindowsession.moc"
