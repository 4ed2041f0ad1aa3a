// Work of a program killed with SIGKILL, recovered at the next start: the
// program itself runs as a second process under this test's X server and
// home, takes its snapshots through keys pressed in its window, autosaves
// on its own timer and is killed; this test's window is the next start.
#include "mainwindow/MainWindow.h"

#include "HistoryWindowSteps.h"

#include "../support/ForeignCopy.h"

#include "services/TranslationManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

using namespace HistorySteps;

namespace {

// xdotool with `arguments`; its output, or a null array when it failed.
QByteArray xdotool(const QStringList &arguments, int timeoutMs = 60000)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(timeoutMs) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        tool.kill();
        tool.waitForFinished();
        return {};
    }
    QByteArray out = tool.readAllStandardOutput().trimmed();
    return out.isNull() ? QByteArray("") : out;
}

// Whether the program's main thread waits in its event loop: what the
// window system sends it now is handled at once, in order.
bool waitsForEvents(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // "pid (name) state ...": the state follows the name's closing bracket.
    const qsizetype at = text.lastIndexOf(')');
    return at > 0 && text.size() > at + 2 && text.at(at + 2) == 'S';
}

// The labels of the snapshots a sidecar document object holds.
QStringList labelsIn(const QJsonObject &history)
{
    QStringList labels;
    for (const QJsonValue &node : history.value(QStringLiteral("nodes")).toArray())
        labels << node.toObject().value(QStringLiteral("label")).toString();
    return labels;
}

} // namespace

class TestMainWindowRecovery : public HistoryWindowTest
{
    Q_OBJECT

private:
    QString path(const QString &name) const { return dir.filePath(name); }
    static QString coffee() { return SkimageData + QStringLiteral("coffee.png"); }

    // The photograph opened and saved as `name` in `folder`.
    void startProject(const QString &name, const QString &folder, const QString &picture);
    // File > Save with the dialog as offered, nothing asked.
    void saveAsOffered();

    // The program started on `project`, this window's recovery files left
    // to it; `windowId` is its main window's X id once it shows.
    void startProgram(QProcess &program, const QString &project, QByteArray *windowId);
    // Keys pressed in the program's window: F4, the name typed, Return.
    void namedSnapshotInProgram(QProcess &program, const QByteArray &windowId, const QString &name);
    // Waits until the program's own autosave holds a snapshot named
    // `label` in its history (its timer writes every minute), then kills
    // it with SIGKILL.
    void killAfterAutosave(QProcess &program, const QString &label);
    // The program started on `project`, a snapshot named `label` taken in
    // it, then killed once its autosave holds the snapshot.
    void killedAfterNamedSnapshot(const QString &project, const QString &label);

private slots:
    void initTestCase();
    void cleanupTestCase();
    void snapshotsTakenBeforeAKillJoinTheHistory();
    void recoveredWorkLeavesAnotherProjectAlone();
};

void TestMainWindowRecovery::initTestCase()
{
    QVERIFY(dir.isValid());
    if (!QFileInfo::exists(coffee()))
        QSKIP("no photographs of python3-skimage");
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is not installed (scripts/install-deps.sh installs it)");
    QVERIFY(prepareFolders());
    {
        // The program's start-up help stays away; the rest is a user's.
        QSettings settings = WindowTestEnv::programSettings();
        settings.setValue(QStringLiteral("imageEditWarning"), 3);
        settings.setValue(QStringLiteral("ShowResources"), false);
        settings.setValue(QStringLiteral("ShowTDInfo"), false);
        settings.sync();
    }
    buildWindow();
    window->resize(1600, 1000);
    QVERIFY(showExposed());
    window->saveImageInProjectAction->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(!window->autosaveCheckPending, 60000);
}

void TestMainWindowRecovery::cleanupTestCase()
{
    releaseWindow();
}

void TestMainWindowRecovery::startProject(const QString &name, const QString &folder, const QString &picture)
{
    if (!window->isVisible())
        QVERIFY(showExposed());
    window->autosaveDisabled = false;
    HistoryWindowTest::startProject(name, folder, picture);
}

void TestMainWindowRecovery::saveAsOffered()
{
    BoxAnswerer boxes;
    whenModal<ProjectSaveDialog>([](ProjectSaveDialog *dialog) { dialog->accept(); });
    window->ui->actionSave->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!window->hasUnsavedWork(), 60000);
    QCOMPARE(boxes.titles, QStringList());
}

void TestMainWindowRecovery::startProgram(QProcess &program, const QString &project, QByteArray *windowId)
{
    // This window is not there meanwhile (it stands for the next start):
    // it writes no recovery file, leaves the lock on them to the program,
    // and takes no key meant for the program.
    window->autosaveDisabled = true;
    window->releaseAutosaveLock();
    window->hide();
    const AutosaveTask::Paths autosave = autosavePaths();
    for (const QString &file : {autosave.project, autosave.image, autosave.tree})
        QFile::remove(file);

    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(TINTARA_PROGRAM), {project});
    QVERIFY(program.waitForStarted(30000));
    const QString pid = QString::number(program.processId());
    // Its main window, named after the project once the project is open.
    QByteArray found;
    QVERIFY(QTest::qWaitFor(
        [&] {
            found = xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), pid,
                             QStringLiteral("--name"), QFileInfo(project).fileName()},
                            10000);
            return !found.isEmpty() || program.state() != QProcess::Running;
        },
        180000));
    QVERIFY2(!found.isEmpty(), "the program's window did not show the project");
    *windowId = found.split('\n').first();
}

void TestMainWindowRecovery::namedSnapshotInProgram(QProcess &program, const QByteArray &windowId,
                                                    const QString &name)
{
    const QString pid = QString::number(program.processId());
    QVERIFY(!xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::fromLatin1(windowId)}).isNull());
    QVERIFY(!xdotool({QStringLiteral("key"), QStringLiteral("F4")}).isNull());
    // Its question; a key given while the project still opens comes after.
    const QByteArray question =
        xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                 QStringLiteral("--pid"), pid, QStringLiteral("--name"), QStringLiteral("Named Snapshot")},
                180000);
    QVERIFY2(!question.isEmpty(), "F4 brought no question in the program");
    const QString dialog = QString::fromLatin1(question.split('\n').first());
    // The name typed once the question has the keyboard and the program
    // waits for input; typed again (what was typed taken away first) should
    // the question still be up, its keys having come before it was ready.
    const auto questionUp = [&] {
        return !xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), pid,
                         QStringLiteral("--name"), QStringLiteral("Named Snapshot")})
                    .isEmpty();
    };
    for (int attempt = 0; attempt < 3 && questionUp(); ++attempt) {
        QVERIFY(!xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialog}).isNull());
        // Best effort: on a busy machine the program's thread may be seen
        // runnable at every look; the question's going is what is checked.
        static_cast<void>(QTest::qWaitFor([&] { return waitsForEvents(program.processId()); }, 10000));
        QStringList keys{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50")};
        for (int i = 0; i < name.size() + 2; ++i)
            keys << QStringLiteral("BackSpace");
        QVERIFY(!xdotool(keys).isNull());
        QVERIFY(!xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("50"), name}).isNull());
        QVERIFY(!xdotool({QStringLiteral("key"), QStringLiteral("Return")}).isNull());
        if (QTest::qWaitFor([&] { return !questionUp(); }, 10000))
            break;
    }
    QVERIFY2(!questionUp(), "the program's question did not take the name");
}

void TestMainWindowRecovery::killedAfterNamedSnapshot(const QString &project, const QString &label)
{
    QProcess program;
    QByteArray windowId;
    startProgram(program, project, &windowId);
    if (QTest::currentTestFailed())
        return;
    namedSnapshotInProgram(program, windowId, label);
    if (QTest::currentTestFailed())
        return;
    killAfterAutosave(program, label);
}

void TestMainWindowRecovery::killAfterAutosave(QProcess &program, const QString &label)
{
    const AutosaveTask::Paths autosave = autosavePaths();
    QTRY_VERIFY_WITH_TIMEOUT(labelsIn(AutosaveTask::historyOf(readJson(autosave.project))).contains(label)
                                 || program.state() != QProcess::Running,
                             200000);
    QCOMPARE(program.state(), QProcess::Running);
    // The tree file is written right after the project file.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(autosave.tree), 30000);
    program.kill();
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::CrashExit);
    // The next start.
    window->autosaveDisabled = false;
    QVERIFY(showExposed());
}

// Save "proj" with F4 "savedNamed"; the program opens it, F4 "killsess",
// autosaves and is killed; at the next start "Autosave Found" > OK and
// Save: proj.tntt holds the saved snapshots and "killsess", each once,
// "killsess" below the state the program opened.
void TestMainWindowRecovery::snapshotsTakenBeforeAKillJoinTheHistory()
{
    const QString folder = path(QStringLiteral("Killed"));
    const QString project = folder + QStringLiteral("/proj.tnt");
    const QString sidecar = folder + QStringLiteral("/proj.tntt");
    startProject(QStringLiteral("proj"), folder, coffee());
    if (QTest::currentTestFailed())
        return;
    const QUuid savedNamed = takeNamedSnapshot(QStringLiteral("savedNamed"));
    QVERIFY(!savedNamed.isNull());
    saveAsOffered();
    ProjectTreeManager saved;
    QVERIFY(saved.loadFromFile(sidecar));
    const QMap<QUuid, QString> savedNames = namesOf(saved);
    QVERIFY(savedNames.contains(savedNamed));
    closeDocument();

    killedAfterNamedSnapshot(project, QStringLiteral("killsess"));
    if (QTest::currentTestFailed())
        return;

    acceptRecovery();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(window->projectPath, project);
    saveAsOffered();

    ProjectTreeManager after;
    QVERIFY(after.loadFromFile(sidecar));
    const QMap<QUuid, QString> names = namesOf(after);
    for (auto it = savedNames.cbegin(); it != savedNames.cend(); ++it)
        QCOMPARE(names.value(it.key()), it.value());
    QCOMPARE(names.values().count(QStringLiteral("killsess")), 1);
    QCOMPARE(names.size(), savedNames.size() + 2); // "killsess" and this save
    const QUuid killsess = names.key(QStringLiteral("killsess"));
    QCOMPARE(after.parentId(killsess), saved.activeNodeId());
    QCOMPARE(after.nodeInfo(after.activeNodeId()).label, QStringLiteral("Save: proj"));
    closeDocument();
}

// Save "proj", the program opens it, F5, autosaves and is killed; another
// program then copies another project (of another picture, with named
// snapshots) over proj.tnt and proj.tntt. At the next start "Autosave
// Found" > OK brings the work back without a file; saving it as "proj"
// asks "Snapshot History Found", and Cancel leaves the other project's two
// files as they are.
void TestMainWindowRecovery::recoveredWorkLeavesAnotherProjectAlone()
{
    const QString otherFolder = path(QStringLiteral("Other"));
    startProject(QStringLiteral("other"), otherFolder, SkimageData + QStringLiteral("astronaut.png"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!takeNamedSnapshot(QStringLiteral("otherNamed1")).isNull());
    enterWidth(window->ui->widthInMM->value() > 100.0 ? 80.0 : 120.0);
    QVERIFY(!takeNamedSnapshot(QStringLiteral("otherNamed2")).isNull());
    saveAsOffered();

    const QString folder = path(QStringLiteral("Replaced"));
    const QString project = folder + QStringLiteral("/proj.tnt");
    const QString sidecar = folder + QStringLiteral("/proj.tntt");
    startProject(QStringLiteral("proj"), folder, coffee());
    if (QTest::currentTestFailed())
        return;
    closeDocument();

    killedAfterNamedSnapshot(project, QStringLiteral("mine"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(copyAsAnotherProgram(otherFolder + QStringLiteral("/other.tnt"), project));
    QVERIFY(copyAsAnotherProgram(otherFolder + QStringLiteral("/other.tntt"), sidecar));
    const QByteArray projectBefore = readBytes(project);
    const QByteArray sidecarBefore = readBytes(sidecar);

    acceptRecovery();
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(window->projectPath.isEmpty(), qPrintable(window->projectPath));
    QVERIFY(namesOf(*window->userTreeManager).values().contains(QStringLiteral("mine")));

    BoxAnswerer boxes;
    boxes.answers = {QMessageBox::Cancel};
    saveAs(QStringLiteral("proj"), folder);
    window->ui->actionSave->trigger();
    QTRY_COMPARE(boxes.titles.size(), 1);
    QCOMPARE(boxes.titles.first(), QStringLiteral("Snapshot History Found"));
    QVERIFY2(boxes.texts.first().contains(QStringLiteral("another picture")), qPrintable(boxes.texts.first()));
    QCOMPARE(readBytes(project), projectBefore);
    QCOMPARE(readBytes(sidecar), sidecarBefore);
    ProjectTreeManager read;
    const QStringList labels = labelsOf(read, sidecar);
    QVERIFY(labels.contains(QStringLiteral("otherNamed1")) && labels.contains(QStringLiteral("otherNamed2")));
    window->projectState->markSaved();
    window->userTreeManager->markWritten();
    closeDocument();
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Named as the program is: its recovery files are in the folder this
    // window's next start looks in.
    QCoreApplication::setApplicationName(QStringLiteral("tintara"));
    TestMainWindowRecovery test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindowrecovery.moc"
