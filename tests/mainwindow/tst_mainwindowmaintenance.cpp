// The main window's small maintenance jobs on real folders: run-log export,
// the maintenance tool's uninstall entries (INI stand-in for the registry),
// the screen-change line and the tutorial-links cache.

#include "mainwindow/MainWindowMaintenance.h"
#include "services/WindowLayouts.h"
#include "startup/AppIdentity.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QListWidget>
#include <QMainWindow>
#include <QToolBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <utime.h>

using namespace MainWindowMaintenance;

namespace {

// Back-dates the file by ageSeconds, so a test can fix which log is newest without sleeping
// between writes.
void writeFile(const QString &path, const QByteArray &bytes, qint64 ageSeconds = 0)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    // The time is set after close(), because writing the contents would otherwise move the
    // modification time back to now. Both access and modification time get the same value.
    const time_t when = time(nullptr) - ageSeconds;
    utimbuf times{when, when};
    QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
}

// A file that cannot be opened and an empty file both give an empty array, so a caller that must
// tell them apart checks for existence itself.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Qt Test runs the private slots in the order declared and feeds each slot from the one of the
// same name ending in _data, once per row. The class has no fields, so nothing passes between
// tests through it.
class TestMainWindowMaintenance : public QObject
{
    Q_OBJECT

private slots:
    void logList_data();
    void logList();
    void logDialog();
    void logDialogScreenshot();
    void copyReplacesTarget();
    void uninstallEntries();
    void toolMissingOpensNoKey();
    void screenChangeLine();
    void tutorialCache_data();
    void tutorialCache();
    void tutorialCacheUnwritable();
    void layoutRestore();
};

void TestMainWindowMaintenance::logList_data()
{
    QTest::addColumn<QStringList>("names"); // oldest first
    QTest::addColumn<QString>("host");
    QTest::addColumn<QStringList>("expectedOrder");
    QTest::addColumn<int>("current");
    const QStringList mixed{"tintara_box_2026-01-01_10-00-00.log", "tintara_other_2026-01-02_10-00-00.log",
                            "tintara_box_2026-01-03_10-00-00.log", "tintara_boxer_2026-01-04_10-00-00.log"};
    // The files are written oldest first and expected newest first. Index 1 is mixed[2], the newer
    // of the two "box" logs; "boxer" is newer still at index 0 but must not count as host "box",
    // so a bare prefix match would fail here.
    QTest::newRow("this host's newest")
        << mixed << "box"
        << QStringList{mixed[3], mixed[2], mixed[1], mixed[0]} << 1;
    // A log of another host is still listed, but an index of -1 says that none belongs to this
    // one.
    QTest::newRow("other hosts only") << mixed.mid(1, 1) << "box" << QStringList{mixed[1]} << -1;
    // The host part is compared exactly: "BOX" does not claim a log of "box", though the file
    // stays in the list.
    QTest::newRow("case matters") << mixed.mid(0, 1) << "BOX" << QStringList{mixed[0]} << -1;
    // Names are matched as the file systems of the program's first home do:
    // in any letter case.
    QTest::newRow("not logs") << QStringList{"notes.txt", "tintara.log", "Tintara_box_1.log"} << "box"
                              << QStringList{"Tintara_box_1.log"} << -1;
}

void TestMainWindowMaintenance::logList()
{
    QFETCH(QStringList, names);
    QFETCH(QString, host);
    QFETCH(QStringList, expectedOrder);
    QFETCH(int, current);
    QTemporaryDir config;
    QVERIFY(QDir(config.path()).mkdir("Logs"));
    // Four names get ages of 4000, 3000, 2000 and 1000 seconds, gaps wide enough that the order
    // never hangs on the clock's resolution.
    for (int i = 0; i < names.size(); ++i)
        writeFile(config.filePath("Logs/" + names[i]), "line\n", 1000 * (names.size() - i));
    const LogFiles logs = findLogFiles(config.path(), host);
    QVERIFY(logs.folderExists);
    QStringList order;
    for (const QFileInfo &file : logs.files)
        order << file.fileName();
    QCOMPARE(order, expectedOrder);
    QCOMPARE(logs.currentIndex, current);

    // A config folder without "Logs" is reported through folderExists, which keeps it apart from a
    // Logs folder that holds no logs.
    QTemporaryDir empty;
    QVERIFY(!findLogFiles(empty.path(), host).folderExists);
}

void TestMainWindowMaintenance::logDialog()
{
    QTemporaryDir config;
    QVERIFY(QDir(config.path()).mkdir("Logs"));
    writeFile(config.filePath("Logs/tintara_box_1.log"), "a", 30);
    writeFile(config.filePath("Logs/tintara_other_2.log"), "b", 10);
    LogExportDialog dialog(findLogFiles(config.path(), "box"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Select Log Files to Export"));
    QVERIFY(dialog.minimumWidth() >= 450 && dialog.minimumHeight() >= 350);
    QCOMPARE(dialog.list()->count(), 2);
    // The other host's log is 10 seconds old against 30, so it takes the first row although the
    // current log is the one marked and preselected.
    QCOMPARE(dialog.list()->item(0)->text(), QStringLiteral("tintara_other_2.log"));
    QCOMPARE(dialog.list()->item(1)->text(), QStringLiteral("tintara_box_1.log (current)"));
    // The path must come from the file and not from the row's text, which carries the " (current)"
    // suffix.
    QCOMPARE(dialog.selectedPaths(), QStringList{config.filePath("Logs/tintara_box_1.log")});

    QPushButton *selectAll = nullptr, *deselectAll = nullptr;
    // The dialog offers no accessor for these buttons here, so they are found by their visible
    // text; changing a label means changing it here too.
    for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
        if (button->text() == "Select All")
            selectAll = button;
        if (button->text() == "Deselect All")
            deselectAll = button;
    }
    // Both pointers stay null if a label is not found, and click() on null would crash the whole
    // run instead of failing this test.
    QVERIFY(selectAll && deselectAll);
    selectAll->click();
    QCOMPARE(dialog.selectedPaths().size(), 2);
    deselectAll->click();
    QVERIFY(dialog.selectedPaths().isEmpty());

    // Logs of other hosts only: nothing marked, nothing preselected.
    LogExportDialog others(findLogFiles(config.path(), "nobody"));
    QVERIFY(others.selectedPaths().isEmpty());
    for (int i = 0; i < others.list()->count(); ++i)
        QVERIFY(!others.list()->item(i)->text().contains("(current)"));
}

void TestMainWindowMaintenance::logDialogScreenshot()
{
    // Runs only when the variable names a folder. The folder must exist already, as
    // QPixmap::save() does not create it and the last check would fail.
    const QString folder = qEnvironmentVariable("TINTARA_SCREENSHOT_DIR");
    if (folder.isEmpty())
        QSKIP("set TINTARA_SCREENSHOT_DIR to keep a picture of the dialog");
    QTemporaryDir config;
    QVERIFY(QDir(config.path()).mkdir("Logs"));
    writeFile(config.filePath("Logs/tintara_box_2026-12-14_09-12-40.log"), "a", 3000);
    writeFile(config.filePath("Logs/tintara_box_2026-12-14_17-40-02.log"), "a", 10);
    writeFile(config.filePath("Logs/tintara_laptop_2026-12-13_20-01-55.log"), "a", 90000);
    LogExportDialog dialog(findLogFiles(config.path(), "box"));
    dialog.show();
    // A window not yet exposed may not have its final size and look, so the picture is taken only
    // after this wait.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
    QVERIFY(dialog.grab().save(folder + "/log-export-dialog.png"));
}

void TestMainWindowMaintenance::copyReplacesTarget()
{
    QTemporaryDir source, target;
    writeFile(source.filePath("tintara_box_1.log"), "new contents");
    writeFile(source.filePath("tintara_box_2.log"), "second");
    // The same name already lies in the target. QFile::copy() alone refuses to overwrite, so this
    // pins down that an export replaces the earlier file.
    writeFile(target.filePath("tintara_box_1.log"), "old");
    const CopyOutcome outcome =
        copyLogFiles({source.filePath("tintara_box_1.log"), source.filePath("tintara_box_2.log")}, target.path());
    QCOMPARE(outcome.copied, 2);
    QVERIFY(outcome.failed.isEmpty());
    QCOMPARE(readFile(target.filePath("tintara_box_1.log")), QByteArray("new contents"));
    QCOMPARE(readFile(target.filePath("tintara_box_2.log")), QByteArray("second"));
    // Exactly two files also means that replacing the old one left no temporary or backup copy
    // behind.
    QCOMPARE(QDir(target.path()).entryList(QDir::Files).size(), 2);

    // A source that is gone: logged, counted as failed, the older export kept.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to copy log file:"));
    const CopyOutcome missing = copyLogFiles({source.filePath("gone.log")}, target.path());
    QCOMPARE(missing.copied, 0);
    QCOMPARE(missing.failed.size(), 1);
}

void TestMainWindowMaintenance::uninstallEntries()
{
    QTemporaryDir program, registry;
    // The tool has to exist on disk, since without it the repair stops before it opens any key.
    writeFile(program.filePath("TintaraMaintenanceTool.exe"), "tool");
    const QString command = repairCommand(program.filePath("TintaraMaintenanceTool.exe"));
    // The first quoted argument of "start" is taken as a window title; without "Tintara" there,
    // the quoted path would become the title and nothing would be run.
    QCOMPARE(command, QStringLiteral("cmd /c start \"Tintara\" \"%1\"")
                          .arg(QDir::toNativeSeparators(program.filePath("TintaraMaintenanceTool.exe"))));

    // One program's entry as written before the repair, with rewritten telling whether the repair
    // is expected to change it.
    struct Entry
    {
        const char *name;
        QString location;
        QString uninstall;
        bool rewritten;
    };
    const QString here = program.path();
    // An entry is rewritten only if both its location and its tool match, ignoring letter case and
    // a trailing slash. The last three rows each break one condition: already repaired, another
    // folder, another program.
    const QList<Entry> entries{
        {"Quoted", here, "\"" + here + "/TintaraMaintenanceTool.exe\"", true},
        {"OtherCase", here + "/", "\"" + here + "/tintaramaintenancetool.EXE\"", true},
        {"AlreadyRepaired", here, command, false},
        {"OtherInstall", "/opt/elsewhere", "\"/opt/elsewhere/TintaraMaintenanceTool.exe\"", false},
        {"OtherProgram", here, "\"" + here + "/uninstall.exe\"", false},
    };
    const QString machinePath = registry.filePath("machine.ini");
    const QString userPath = registry.filePath("user.ini");
    for (const QString &path : {machinePath, userPath}) {
        // The object is destroyed at the end of each pass, which writes the values to disk before
        // the repair opens the same file.
        QSettings key(path, QSettings::IniFormat);
        for (const Entry &entry : entries) {
            key.setValue(QString("%1/InstallLocation").arg(entry.name), entry.location);
            key.setValue(QString("%1/UninstallString").arg(entry.name), entry.uninstall);
        }
    }
    int opened = 0;
    // Hands over freshly opened settings and counts the calls. The caller owns them, and their
    // destruction writes the changes back.
    auto keys = [&] {
        ++opened;
        std::vector<std::unique_ptr<QSettings>> list;
        list.push_back(std::make_unique<QSettings>(machinePath, QSettings::IniFormat));
        list.push_back(std::make_unique<QSettings>(userPath, QSettings::IniFormat));
        return list;
    };
    // Two of the five entries qualify in each of the two files, so 2 x 2 = 4 rewrites.
    QCOMPARE(repairMaintenanceToolEntries(here, keys), 4);
    QCOMPARE(opened, 1);
    for (const QString &path : {machinePath, userPath}) {
        QSettings key(path, QSettings::IniFormat);
        for (const Entry &entry : entries) {
            const QString value = key.value(QString("%1/UninstallString").arg(entry.name)).toString();
            // AlreadyRepaired equals the command without having been rewritten, hence the second
            // half of the condition.
            QCOMPARE(value == command, entry.rewritten || entry.uninstall == command);
            if (!entry.rewritten)
                QCOMPARE(value, entry.uninstall);
        }
    }
    // A second start finds nothing to do.
    QCOMPARE(repairMaintenanceToolEntries(here, keys), 0);
    // Nothing to open on this platform.
    QVERIFY(platformUninstallKeys().empty());
}

void TestMainWindowMaintenance::toolMissingOpensNoKey()
{
    QTemporaryDir program;
    int opened = 0;
    auto keys = [&] {
        ++opened;
        return std::vector<std::unique_ptr<QSettings>>{};
    };
    // With no tool in the program folder the result is 0 and the factory is not called at all,
    // which the counter proves.
    QCOMPARE(repairMaintenanceToolEntries(program.path(), keys), 0);
    QCOMPARE(opened, 0);
}

void TestMainWindowMaintenance::screenChangeLine()
{
    // The expected message is registered before the call, and Qt Test fails the test if it never
    // arrives. A null screen has a fixed line, so it is compared literally.
    QTest::ignoreMessage(QtWarningMsg, "DISPLAY: Screen changed to \"null\" geometry: QRect(0,0 0x0) dpr: 0");
    logScreenChange(nullptr);
    QScreen *screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    // Geometry and pixel ratio depend on the machine, so only their place in the line is checked.
    // The screen name is escaped because it may hold characters special to a regular expression.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^DISPLAY: Screen changed to \"" + QRegularExpression::escape(screen->name())
                                            + "\" geometry: QRect\\(.*\\) dpr: "));
    logScreenChange(screen);
}

void TestMainWindowMaintenance::tutorialCache_data()
{
    QTest::addColumn<QByteArray>("downloaded");
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<QString>("status");
    QTest::newRow("object") << QByteArray(R"({"Getting started":"https://example.org/start"})") << true
                            << "Tutorials updated successfully";
    // An array is valid JSON, so the parser itself reports no error; it is refused because the
    // links must be an object, and the status carries the parser's text unchanged.
    QTest::newRow("array") << QByteArray(R"([{"a":"b"}])") << false
                           << "Failed to parse tutorial data: no error occurred";
    QTest::newRow("broken") << QByteArray(R"({"a": )") << false
                            << "Failed to parse tutorial data: unterminated object";
    QTest::newRow("empty") << QByteArray() << false << "Failed to parse tutorial data: illegal value";
}

void TestMainWindowMaintenance::tutorialCache()
{
    QFETCH(QByteArray, downloaded);
    QFETCH(bool, parsed);
    QFETCH(QString, status);
    QTemporaryDir dir;
    // Several levels of this path do not exist, so storing the links has to create the whole
    // chain.
    const QString config = dir.filePath("config/not/yet/made");
    const TutorialLinksOutcome outcome = storeTutorialLinks(downloaded, config);
    QCOMPARE(outcome.parsed, parsed);
    QCOMPARE(outcome.statusText, status);
    const QString cache = config + "/external_links.json";
    // Data that did not parse must leave no cache file.
    QCOMPARE(QFile::exists(cache), parsed);
    if (parsed) {
        QVERIFY(outcome.cached);
        const QByteArray written = readFile(cache);
        // The newline and four spaces show that the cache is written indented, not compact.
        QVERIFY(written.contains("\n    \"Getting started\""));
        QCOMPARE(QJsonDocument::fromJson(written).object(), outcome.links);
        QCOMPARE(outcome.links.value("Getting started").toString(), QStringLiteral("https://example.org/start"));
    }
}

void TestMainWindowMaintenance::tutorialCacheUnwritable()
{
    QTemporaryDir dir;
    // A plain file stands where the config folder should be, so the write fails even for a user
    // whom folder permissions would not stop.
    writeFile(dir.filePath("file"), "x");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Could not write tutorial cache:"));
    const TutorialLinksOutcome outcome = storeTutorialLinks(R"({"a":"https://example.org"})", dir.filePath("file"));
    // The menu still gets the downloaded links.
    QVERIFY(outcome.parsed);
    // parsed and cached are separate results: a failed write clears only cached, and the status
    // text still reports success.
    QVERIFY(!outcome.cached);
    QCOMPARE(outcome.links.value("a").toString(), QStringLiteral("https://example.org"));
    QCOMPARE(outcome.statusText, QStringLiteral("Tutorials updated successfully"));
}

void TestMainWindowMaintenance::layoutRestore()
{
    QTemporaryDir config;
    QMainWindow window;
    auto *toolBar = new QToolBar(QStringLiteral("Tools"), &window);
    // QMainWindow's saved state identifies tool bars by object name; without one the bar could not
    // be put back.
    toolBar->setObjectName(QStringLiteral("tools"));
    window.addToolBar(Qt::TopToolBarArea, toolBar);
    window.setGeometry(100, 100, 640, 480);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
    const QString ini = WindowLayouts::layoutsFile(config.path());
    WindowLayouts::saveLayout(ini, QStringLiteral("Side"), window);
    {
        // The inner scope ends this object, and so writes the key to disk, before the layout is
        // restored.
        QSettings file(ini, QSettings::IniFormat);
        file.setValue(QStringLiteral("Bare/other"), 1); // a layout group without "Geometry"
    }

    // Adding a bar the window already has moves it. Away from its saved place, only a real restore
    // can bring it back to the top.
    window.addToolBar(Qt::LeftToolBarArea, toolBar);
    QCOMPARE(window.toolBarArea(toolBar), Qt::LeftToolBarArea);
    // A layout without geometry still becomes the current one by name, but the window's
    // arrangement is left alone.
    restoreNamedLayout(window, QStringLiteral("Bare"), config.path());
    QCOMPARE(AppIdentity::programSettings().value("CurrentLayout").toString(), QStringLiteral("Bare"));
    QCOMPARE(window.toolBarArea(toolBar), Qt::LeftToolBarArea);
    QVERIFY(window.isVisible());

    restoreNamedLayout(window, QStringLiteral("Side"), config.path());
    QCOMPARE(AppIdentity::programSettings().value("CurrentLayout").toString(), QStringLiteral("Side"));
    QCOMPARE(window.toolBarArea(toolBar), Qt::TopToolBarArea);
}

// QTEST_MAIN supplies main() and the application object that the widgets need. The moc include
// below it is required because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestMainWindowMaintenance)
#include "tst_mainwindowmaintenance.moc"
