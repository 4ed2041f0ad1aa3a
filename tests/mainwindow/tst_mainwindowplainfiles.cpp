// Plain files only, on the real window. A project whose picture is a FIFO or
// a device is refused at once; a picture read that stops in the file system
// is left behind by Escape or Cancel, and the window is back within a second
// as it was; a recovery file that is no file holds up neither the start nor
// the next autosave; and a save replaces a link under a name it writes,
// never the user's file the link leads to.
#include "mainwindow/MainWindow.h"

#include "StuckImagePlugin.h"
#include "mainwindow/MainWindowAutosaveTask.h"
#include "mainwindow/MainWindowForm.h"
#include "mainwindow/MainWindowSessionSupport.h"

#include "../support/BoxAnswerer.h"
#include "../support/FifoRescue.h"
#include "../support/FileDialogChoice.h"
#include "../support/PostedEvents.h"
#include "../support/TestFiles.h"
#include "../support/WaitPanel.h"
#include "../support/WhenModal.h"
#include "../support/WindowTestEnv.h"

#include "plugins/ProjectSaveDialog.h"
#include "project/ProjectState.h"
#include "project/history/ProjectTreeManager.h"

#include <docshelf/AbandonableWork.h>
#include <panelry/ForegroundWait.h>

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QSlider>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QtPlugin>

#include <memory>

#include <sys/stat.h>

Q_IMPORT_PLUGIN(StuckImagePlugin)

using panelry::ForegroundWait;

namespace {

const QString SkimageData = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/");
const QString DesktopDrawing = QStringLiteral("/usr/share/backgrounds/gnome/blobs-l.svg");

bool isPlainFile(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

// The key a person presses goes where the window system puts it: to the
// focused widget, or the active window.
void pressAsAPerson(Qt::Key key)
{
    QWidget *target = QApplication::focusWidget();
    if (!target)
        target = QApplication::activeWindow();
    QVERIFY2(target, "no window has the keyboard");
    QTest::keyClick(target, key);
}

} // namespace

class TestMainWindowPlainFiles : public QObject
{
    Q_OBJECT

    WindowTestEnv env;
    std::unique_ptr<QTemporaryDir> files;

    QString filePath(const QString &name) const { return files->filePath(name); }

    // What the window shows, to compare after an open that was given up.
    struct Shown
    {
        qint64 pictureKey = 0;
        QString imagePath;
        QString projectPath;
        QString title;
        QJsonObject state;
        QStringList watched;
        QByteArray history;
    };

    static Shown shownIn(MainWindow *window)
    {
        return {window->currentImage.cacheKey(),
                window->imageFilePath,
                window->projectPath,
                window->windowTitle(),
                window->projectState->snapshotJson(),
                window->imageFileWatcher->files(),
                window->userTreeManager->toJsonBytes()};
    }

    static void compareShown(MainWindow *window, const Shown &before)
    {
        const Shown now = shownIn(window);
        QCOMPARE(now.pictureKey, before.pictureKey);
        QCOMPARE(now.imagePath, before.imagePath);
        QCOMPARE(now.projectPath, before.projectPath);
        QCOMPARE(now.title, before.title);
        QCOMPARE(now.state, before.state);
        QCOMPARE(now.watched, before.watched);
        QCOMPARE(now.history, before.history);
    }

    std::unique_ptr<MainWindow> shownWindow()
    {
        auto window = env.makeWindow();
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get(), 30000))
            return nullptr;
        return window;
    }

    // A window showing coffee.png, opened as a person opens a picture.
    std::unique_ptr<MainWindow> windowShowingAPicture()
    {
        const QString coffee = filePath(QStringLiteral("shown/coffee.png"));
        QDir().mkpath(filePath(QStringLiteral("shown")));
        if (!QFile::copy(SkimageData + QStringLiteral("coffee.png"), coffee))
            return nullptr;
        auto window = shownWindow();
        if (!window)
            return nullptr;
        // The window's own timed snapshots and autosaves stay out of it.
        window->disableAutosaveAction->trigger();
        chooseInNextFileDialog(coffee);
        window->ui->actionImage->trigger();
        if (window->imageFilePath != coffee)
            return nullptr;
        return window;
    }

    // A window showing the project shown/Shown.tnt (of coffee.png), saved
    // and opened as a person opens it: nothing in it to save.
    std::unique_ptr<MainWindow> windowShowingAProject()
    {
        const QString coffee = filePath(QStringLiteral("shown/coffee.png"));
        QDir().mkpath(filePath(QStringLiteral("shown")));
        if (!QFile::copy(SkimageData + QStringLiteral("coffee.png"), coffee))
            return nullptr;
        const QString shown = filePath(QStringLiteral("shown/Shown.tnt"));
        {
            auto maker = env.makeWindow();
            maker->loadImageWithDefaultSizeAction->setChecked(true);
            maker->saveImageInProjectAction->setChecked(false);
            BoxAnswerer boxes;
            if (!maker->OpenImage(coffee, false) || !maker->SaveProject(shown, false, true))
                return nullptr;
        }
        auto window = shownWindow();
        if (!window)
            return nullptr;
        window->disableAutosaveAction->trigger();
        BoxAnswerer boxes;
        chooseInNextFileDialog(shown);
        window->ui->actionProject->trigger();
        if (window->projectPath != shown || window->imageFilePath.isEmpty() || !boxes.titles.isEmpty())
            return nullptr;
        return window;
    }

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
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).removeRecursively();
        StuckImage::holdReads();
    }

    void cleanup()
    {
        // A read left behind ends before the next case.
        StuckImage::release();
        QVERIFY(AbandonableWork::waitForAll(30000));
        checkNothingWaitsForItsTurn();
    }

    void projectWhosePictureIsNoFileIsRefused_data();
    void projectWhosePictureIsNoFileIsRefused();
    void stuckPictureReadIsLeftBehind_data();
    void stuckPictureReadIsLeftBehind();
    void autosaveThatIsNoFile_data();
    void autosaveThatIsNoFile();
    void saveReplacesLinksNotTheUsersFiles_data();
    void saveReplacesLinksNotTheUsersFiles();
};

void TestMainWindowPlainFiles::projectWhosePictureIsNoFileIsRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::newRow("pic.png, a FIFO") << "pic.png" << "fifo";
    QTest::newRow("pic.svg, a FIFO") << "pic.svg" << "fifo";
    QTest::newRow("pic.png, a link to a FIFO") << "pic.png" << "link to fifo";
    QTest::newRow("pic.png, a link to /dev/zero") << "pic.png" << "link to /dev/zero";
    QTest::newRow("pic.svg, a link to /dev/zero") << "pic.svg" << "link to /dev/zero";
    QTest::newRow("the project file itself, a FIFO") << "Other.tnt" << "fifo";
}

// A project is shown; File > Open Project of a project whose picture is no
// file: the open is refused at once, says why, and the project shown stays
// as it was. Nothing waits on the FIFO for a writer.
void TestMainWindowPlainFiles::projectWhosePictureIsNoFileIsRefused()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    auto window = windowShowingAProject();
    QVERIFY(window);
    const QString fifo = filePath(QStringLiteral("other/fifo"));
    QDir().mkpath(filePath(QStringLiteral("other")));
    QVERIFY(makeFifo(fifo));
    // What is no file: the project's picture, or the project file itself.
    const QString notAFile = filePath(QStringLiteral("other/") + name);
    if (kind == QLatin1String("fifo"))
        QVERIFY(QFile::rename(fifo, notAFile));
    else if (kind == QLatin1String("link to fifo"))
        QVERIFY(QFile::link(fifo, notAFile));
    else
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), notAFile));
    const QString other = filePath(QStringLiteral("other/Other.tnt"));
    if (notAFile != other)
        QVERIFY(writeJson(other, {{"image", notAFile}, {"width_in_mm", 90.0}, {"height_in_mm", 90.0}}));

    const Shown before = shownIn(window.get());
    FifoRescue rescue(kind == QLatin1String("fifo") ? notAFile : fifo);
    BoxAnswerer boxes;
    chooseInNextFileDialog(other);
    window->ui->actionProject->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!ForegroundWait::isBusy(), 60000);
    QVERIFY2(!rescue.rescued(), "the read waited for a writer of the FIFO");
    QCOMPARE(boxes.titles, QStringList{QStringLiteral("Unable to Open Project")});
    QVERIFY2(boxes.texts.value(0).contains(QDir::toNativeSeparators(notAFile)), qPrintable(boxes.texts.value(0)));
    QVERIFY2(boxes.texts.value(0).contains(QStringLiteral("is not a regular file")), qPrintable(boxes.texts.value(0)));
    QVERIFY2(boxes.texts.value(0).contains(QStringLiteral("Other.tnt")), qPrintable(boxes.texts.value(0)));
    compareShown(window.get(), before);
    QVERIFY(window->isEnabled());
}

void TestMainWindowPlainFiles::stuckPictureReadIsLeftBehind_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("Escape, pressed where the window system puts keys") << true;
    QTest::newRow("Cancel, clicked") << false;
}

// A project is shown; another is opened whose picture file's read stops in
// the file system for 20 s. Escape or Cancel while "Reading stuck.png…"
// shows: the window is back within a second, the project shown as it was,
// and what the read brings once it ends is dropped.
void TestMainWindowPlainFiles::stuckPictureReadIsLeftBehind()
{
    QFETCH(bool, escape);
    auto window = windowShowingAProject();
    QVERIFY(window);
    const QString stuck = filePath(QStringLiteral("other/stuck.png"));
    QVERIFY(writeBytes(stuck, StuckImage::magic()));
    const QString other = filePath(QStringLiteral("other/Other.tnt"));
    QVERIFY(writeJson(other, {{"image", stuck}, {"width_in_mm", 90.0}, {"height_in_mm", 90.0}}));

    const Shown before = shownIn(window.get());
    BoxAnswerer boxes;
    QElapsedTimer sinceCancel;
    bool cancelled = false;
    WaitPanelWatcher panel(
        [&](QWidget *shownPanel) {
            // Given once the read is under way, and stuck.
            QTRY_VERIFY_WITH_TIMEOUT(StuckImage::isStuck(), 30000);
            if (escape) {
                QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == shownPanel, 10000);
                sinceCancel.start();
                pressAsAPerson(Qt::Key_Escape);
            } else {
                sinceCancel.start();
                clickWaitPanelCancel(shownPanel);
            }
            cancelled = true;
        },
        QStringLiteral("Reading stuck.png"));
    chooseInNextFileDialog(other);
    window->ui->actionProject->trigger();
    QVERIFY2(panel.seen(), "the read's panel, with its Cancel, never showed");
    QVERIFY(cancelled);
    QTRY_VERIFY_WITH_TIMEOUT(!ForegroundWait::isBusy(), 20000);
    const qint64 answered = sinceCancel.elapsed();
    QVERIFY2(answered < 1000, qPrintable(QStringLiteral("the window answered %1 ms after the Cancel").arg(answered)));
    // The read is still stuck: it was left behind, not waited for.
    QVERIFY(StuckImage::isStuck());
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(", ")));
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Other.tnt was not opened."));
    compareShown(window.get(), before);

    // Once let go, the read ends; nothing of it reaches the window.
    StuckImage::release();
    QVERIFY(AbandonableWork::waitForAll(30000));
    QVERIFY(postedEventsDelivered());
    compareShown(window.get(), before);
    QVERIFY(!window->findChild<QWidget *>(QStringLiteral("ForegroundWaitPanel")));
}

void TestMainWindowPlainFiles::autosaveThatIsNoFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a FIFO") << "fifo";
    QTest::newRow("a link to /dev/zero") << "link to /dev/zero";
}

// The recovery file of the last run is a FIFO or a link to a device: the
// start neither waits nor reads without end; the window says the autosave
// was not read and offers nothing; the next autosave writes a plain file in
// its place.
void TestMainWindowPlainFiles::autosaveThatIsNoFile()
{
    QFETCH(QString, kind);
    auto window = env.makeWindow();
    const QString folder = SessionSupport::autosaveFolder();
    QVERIFY(QDir().mkpath(folder));
    const AutosaveTask::Paths paths = AutosaveTask::pathsFor(folder, window->versionText);
    if (kind == QLatin1String("fifo"))
        QVERIFY(makeFifo(paths.project));
    else
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), paths.project));
    FifoRescue rescue(paths.project);
    bool offered = false;
    whenModal<QDialog>([&offered](QDialog *dialog) {
        offered = true;
        dialog->reject();
    });

    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), 30000));
    QTRY_VERIFY_WITH_TIMEOUT(window->statusBar()->currentMessage().startsWith(QStringLiteral("The autosave was not read")),
                             20000);
    QVERIFY2(!rescue.rescued(), "the start waited for a writer of the FIFO");
    QVERIFY2(window->statusBar()->currentMessage().contains(QStringLiteral("is not a regular file")),
             qPrintable(window->statusBar()->currentMessage()));
    QVERIFY(!window->autosaveCheckPending);
    QVERIFY(!offered);

    // A picture and a change; the autosave that follows replaces the name.
    const QString coffee = filePath(QStringLiteral("coffee.png"));
    QVERIFY(QFile::copy(SkimageData + QStringLiteral("coffee.png"), coffee));
    chooseInNextFileDialog(coffee);
    window->ui->actionImage->trigger();
    QCOMPARE(window->imageFilePath, coffee);
    window->ui->smoothingSlider->setFocus();
    QTest::keyClick(window->ui->smoothingSlider, Qt::Key_PageUp);
    window->UpdateAutoSave();
    QTRY_VERIFY_WITH_TIMEOUT(!window->autosaveTaskRunning && !ForegroundWait::isBusy(), 60000);
    QVERIFY2(!rescue.rescued(), "the autosave waited for a writer of the FIFO");
    QVERIFY(isPlainFile(paths.project));
    QCOMPARE(readJson(paths.project).value(QStringLiteral("image")).toString(), coffee);
    QVERIFY(!QFileInfo::exists(AutosaveTask::backupPath(paths.project)));
    QVERIFY(!offered);
}

void TestMainWindowPlainFiles::saveReplacesLinksNotTheUsersFiles_data()
{
    QTest::addColumn<QString>("written");
    QTest::newRow("the model") << "proj_*.stl";
    QTest::newRow("the snapshot history") << "proj.tntt";
    QTest::newRow("the project file") << "proj.tnt";
    QTest::newRow("the summary") << "proj_describe.txt";
}

// A picture saved as project "proj"; another program then puts, under one
// of the names the save wrote, a link to a user's file elsewhere. An edit and
// File > Save Project > OK: the name is a plain file again with the save's
// content, and the user's file is byte for byte what it was.
void TestMainWindowPlainFiles::saveReplacesLinksNotTheUsersFiles()
{
    QFETCH(QString, written);
    auto window = windowShowingAPicture();
    QVERIFY(window);
    QSignalSpy loaded(window.get(), &MainWindow::MeshFullyLoaded);
    QVERIFY(loaded.count() > 0 || loaded.wait(120000));
    const QString folder = filePath(QStringLiteral("Projects/proj"));
    const auto save = [&] {
        whenModal<ProjectSaveDialog>([folder](ProjectSaveDialog *dialog) {
            dialog->nameField()->setText(QStringLiteral("proj"));
            dialog->folderField()->setText(folder);
            dialog->accept();
        });
        window->ui->actionSave->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!ForegroundWait::isBusy(), 120000);
    };
    BoxAnswerer boxes;
    save();
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(", ")));
    QCOMPARE(window->projectPath, folder + QStringLiteral("/proj.tnt"));
    const QStringList names = QDir(folder).entryList({written}, QDir::Files);
    QCOMPARE(names.size(), 1);
    const QString name = folder + QLatin1Char('/') + names.first();
    QVERIFY(isPlainFile(name));

    // The user's file, elsewhere, and the link put in the file's place.
    QTemporaryDir elsewhere;
    const QString users = elsewhere.filePath(QStringLiteral("thesis.odt"));
    const QByteArray usersBytes = QByteArray("the user's own work, not to be written over\n").repeated(50);
    QVERIFY(writeBytes(users, usersBytes));
    QVERIFY(QFile::remove(name));
    QVERIFY(QFile::link(users, name));

    window->ui->smoothingSlider->setFocus();
    QTest::keyClick(window->ui->smoothingSlider, Qt::Key_PageUp);
    QVERIFY(window->projectState->isModified());
    // The project file under the name is no longer the one the window
    // wrote: the save asks first, and Replace History goes on.
    const bool projectFileReplaced = name.endsWith(QLatin1String(".tnt"));
    if (projectFileReplaced)
        boxes.answers = {QMessageBox::No};
    save();
    if (projectFileReplaced)
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Snapshot History Found")});
    else
        QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(", ")));
    QVERIFY(!window->projectState->isModified());
    QCOMPARE(readBytes(users), usersBytes);
    QVERIFY2(isPlainFile(name), qPrintable(name + QStringLiteral(" is still a link")));
    const QByteArray saved = readBytes(name);
    QVERIFY(!saved.isEmpty());
    if (name.endsWith(QLatin1String(".stl")))
        QVERIFY2(saved.size() > 84 && (saved.size() - 84) % 50 == 0, qPrintable(QString::number(saved.size())));
    else if (name.endsWith(QLatin1String(".tnt")))
        QCOMPARE(QJsonDocument::fromJson(saved).object().value(QStringLiteral("smoothing")).toInt(),
                 window->projectState->smoothing);
    else if (name.endsWith(QLatin1String(".tntt")))
        QVERIFY(QJsonDocument::fromJson(saved).isObject());
    // Nothing but the save's own files in the folder: no part left behind.
    for (const QString &entry : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        QVERIFY2(!entry.endsWith(QLatin1String(".part")), qPrintable(entry));
}

QTEST_MAIN(TestMainWindowPlainFiles)
#include "tst_mainwindowplainfiles.moc"
