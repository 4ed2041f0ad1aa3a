// File > Recent Files on the real window: the projects saved and opened,
// newest first, at start and after each open and save, across a restart;
// choosing one opens it as File > Open Project does.
#include "mainwindow/MainWindow.h"

#include "mainwindow/MainWindowForm.h"

#include "../support/BoxAnswerer.h"
#include "../support/FileDialogChoice.h"
#include "../support/WhenModal.h"
#include "../support/WindowTestEnv.h"

#include "plugins/ProjectSaveDialog.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// A photograph from Debian's python3-skimage.
const QString Coffee = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/coffee.png");

} // namespace

class TestRecentFiles : public QObject
{
    Q_OBJECT

    WindowTestEnv env;
    std::unique_ptr<QTemporaryDir> work;

    std::unique_ptr<MainWindow> shownWindow()
    {
        auto window = env.makeWindow();
        window->resize(1400, 900);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get(), 30000))
            return nullptr;
        return window;
    }

    // The entries of File > Recent Files, top to bottom.
    static QStringList recentEntries(MainWindow *window)
    {
        for (QAction *action : window->ui->menuFile->actions()) {
            if (!action->menu() || action->text() != QLatin1String("Recent Files"))
                continue;
            QStringList entries;
            for (QAction *entry : action->menu()->actions())
                entries << entry->text();
            return entries;
        }
        return {QStringLiteral("no Recent Files menu")};
    }

    static QAction *recentEntry(MainWindow *window, const QString &path)
    {
        for (QAction *action : window->recentFilesMenu->actions())
            if (action->text() == path)
                return action;
        return nullptr;
    }

    // The save dialog of File > Save Project (As) answered with a name in
    // the work folder.
    void saveThrough(QAction *command, const QString &name)
    {
        bool asked = false;
        const QString folder = work->path();
        whenModal<ProjectSaveDialog>([&asked, name, folder](ProjectSaveDialog *dialog) {
            asked = true;
            dialog->nameField()->setText(name);
            dialog->folderField()->setText(folder);
            dialog->accept();
        });
        command->trigger();
        QVERIFY(asked);
    }

private slots:
    void initTestCase()
    {
        WindowTestEnv::initResources();
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        if (!QFileInfo::exists(Coffee))
            QSKIP("python3-skimage is needed");
    }
    void init()
    {
        env.reset();
        WindowTestEnv::useConfigFolder(env.configPath());
        work = std::make_unique<QTemporaryDir>();
        QVERIFY(work->isValid());
    }

    // A photograph saved as "recent1" and, with File > Save Project As, as
    // "recent2"; the program started again lists both, newest first, and
    // the first entry chosen opens recent1 and moves it to the top; File >
    // Open Project of recent2 moves that one back up.
    void recentProjectsSurviveARestartAndOpen()
    {
        const QString recent1 = work->filePath(QStringLiteral("recent1.tnt"));
        const QString recent2 = work->filePath(QStringLiteral("recent2.tnt"));
        {
            auto window = shownWindow();
            QVERIFY(window);
            QCOMPARE(recentEntries(window.get()), QStringList());
            BoxAnswerer boxes;
            QSignalSpy loaded(window.get(), &MainWindow::MeshFullyLoaded);
            chooseInNextFileDialog(Coffee);
            window->ui->actionImage->trigger();
            QVERIFY(loaded.wait(120000));
            saveThrough(window->ui->actionSave, QStringLiteral("recent1"));
            QVERIFY(QFileInfo::exists(recent1));
            QCOMPARE(recentEntries(window.get()), QStringList({recent1}));
            saveThrough(window->ui->actionSave_Project_As, QStringLiteral("recent2"));
            QVERIFY(QFileInfo::exists(recent2));
            QCOMPARE(window->projectPath, recent2);
            QCOMPARE(recentEntries(window.get()), QStringList({recent2, recent1}));
            window->saveSettingsOnClose = false;
        }

        auto window = shownWindow();
        QVERIFY(window);
        QCOMPARE(recentEntries(window.get()), QStringList({recent2, recent1}));

        BoxAnswerer boxes;
        QAction *first = recentEntry(window.get(), recent1);
        QVERIFY(first);
        first->trigger();
        QTRY_COMPARE(window->projectPath, recent1);
        QVERIFY(!window->currentImage.isNull());
        QCOMPARE(recentEntries(window.get()), QStringList({recent1, recent2}));

        chooseInNextFileDialog(recent2);
        window->ui->actionProject->trigger();
        QTRY_COMPARE(window->projectPath, recent2);
        QCOMPARE(recentEntries(window.get()), QStringList({recent2, recent1}));
        QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(QStringLiteral(", "))));
        window->saveSettingsOnClose = false;
    }
};

QTEST_MAIN(TestRecentFiles)
#include "tst_recentfiles.moc"
