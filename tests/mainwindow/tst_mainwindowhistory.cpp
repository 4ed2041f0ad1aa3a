// The snapshot history and the project file in the real window, through the
// keys and menus a person uses: edits left for another snapshot are kept in
// the tree, the window stays modified while its file differs, quitting asks
// while snapshots are in no file, and a project reopened and saved again
// keeps the history of its earlier sessions.
#include "mainwindow/MainWindow.h"

#include "HistoryWindowSteps.h"

#include "../support/BoxAnswerer.h"
#include "../support/WhenModal.h"
#include "../support/TestFiles.h"
#include "../support/WindowTestEnv.h"
#include "../support/FileDialogChoice.h"
#include "mainwindow/MainWindowAutosaveTask.h"
#include "mainwindow/MainWindowForm.h"
#include "mainwindow/MainWindowSessionSupport.h"
#include "plugins/PluginHost.h"
#include "plugins/PluginSystem.h"
#include "plugins/ProjectSaveDialog.h"
#include "project/ProjectState.h"
#include "project/history/ProjectTreeManager.h"
#include "services/TranslationManager.h"
#include "startup/AppIdentity.h"
#include "startup/AppResources.h"

#include <panelry/AutoResizeButtonDialog.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace HistorySteps;

namespace {

// The next "Unsaved Changes" question: its text is kept and the button
// with `answer` clicked.
void answerUnsavedChanges(const QString &answer, QString *text)
{
    answerButtonDialog(answer, text);
}

} // namespace

class TestMainWindowHistory : public HistoryWindowTest
{
    Q_OBJECT

private:
    QString path(const QString &name) const { return dir.filePath(name); }
    // A photograph saved as `name` in `folder`, two edits with F5 after each,
    // saved again: the sidecar's snapshot count.
    int saveWithTwoSnapshots(const QString &picture, const QString &name, const QString &folder);
    // The project opened again, its width changed to `width` and autosaved;
    // the program then ends as a killed one does, leaving the recovery files,
    // and the next start's offer (F6 here) is accepted.
    void editKillAndRecover(const QString &project, double width, bool olderAutosave);

private slots:
    void initTestCase();
    void cleanupTestCase();
    void reopenedProjectKeepsItsHistoryOnSave_data();
    void reopenedProjectKeepsItsHistoryOnSave();
    void editsLeftForAnotherSnapshotAreKept();
    void recoveredWorkSavedOverItsProjectKeepsItsHistory();
    void savingOverAnotherHistoryAsksFirst_data();
    void savingOverAnotherHistoryAsksFirst();
    void likeNamedProjectsKeepTheirOwnHistories();
    void anotherPictureOverAProjectAsksBeforeReplacing_data();
    void anotherPictureOverAProjectAsksBeforeReplacing();
};

void TestMainWindowHistory::initTestCase()
{
    QVERIFY(dir.isValid());
    if (!QFileInfo::exists(SkimageData + QStringLiteral("astronaut.png")))
        QSKIP("no photographs of python3-skimage");
    QVERIFY(prepareFolders());
    {
        QSettings settings = WindowTestEnv::programSettings();
        settings.setValue(QStringLiteral("imageEditWarning"), 3);
    }

    buildWindow();
    window->resize(1600, 1000);
    QVERIFY(showExposed());
}

void TestMainWindowHistory::cleanupTestCase()
{
    releaseWindow();
}

// A photograph opened, a snapshot taken and the project saved; the project
// reopened, its width changed and saved again. The sidecar then holds the
// snapshot and the first save of the earlier session, and the new save as
// a child of the first, whether the picture is kept inside the project (the
// reopened project names it by its bare file name) or copied beside it (the
// earlier snapshot names the file it was copied from). Opened once more,
// the earlier states are a key press away.
void TestMainWindowHistory::reopenedProjectKeepsItsHistoryOnSave_data()
{
    QTest::addColumn<bool>("embed");
    QTest::newRow("picture inside the project") << true;
    QTest::newRow("picture copied beside the project") << false;
}

void TestMainWindowHistory::reopenedProjectKeepsItsHistoryOnSave()
{
    QFETCH(bool, embed);
    closeDocument();
    window->saveImageInProjectAction->setChecked(embed);
    window->ui->actionMove_Images_To_Project_Directory->setChecked(true);
    const QString tag = embed ? QStringLiteral("Inside") : QStringLiteral("Beside");
    const QString picture = path(tag + QStringLiteral("/Pictures/coffee.png"));
    QVERIFY(QDir().mkpath(QFileInfo(picture).absolutePath()));
    QVERIFY(QFile::copy(SkimageData + QStringLiteral("coffee.png"), picture));
    const QString folder = path(tag + QStringLiteral("/Heron"));
    const QString project = folder + QStringLiteral("/Heron.tnt");
    const QString sidecar = folder + QStringLiteral("/Heron.tntt");

    // File > Open File > Image, F5, then Save As "Heron".
    QSignalSpy shown(window.get(), &MainWindow::MeshFullyLoaded);
    chooseInNextFileDialog(picture);
    window->ui->actionImage->trigger();
    QVERIFY(shown.wait(120000));
    QApplication::setActiveWindow(window.get());
    QTRY_VERIFY(window->isActiveWindow());
    QTest::keyClick(window.get(), Qt::Key_F5);
    const double firstWidth = window->ui->widthInMM->value();
    {
        BoxAnswerer boxes;
        saveAs(QStringLiteral("Heron"), folder);
        window->ui->actionSave_Project_As->trigger();
        QTRY_VERIFY(QFileInfo::exists(sidecar));
        QCOMPARE(boxes.titles, QStringList());
    }
    ProjectTreeManager read;
    QCOMPARE(labelsOf(read, sidecar), (QStringList{QString(), QStringLiteral("Save: Heron")}));
    QVERIFY(!window->hasUnsavedWork());

    // File > Open Project: the same project, nothing to ask about.
    QString asked;
    answerUnsavedChanges(QStringLiteral("Discard"), &asked);
    chooseInNextFileDialog(project);
    window->ui->actionProject->trigger();
    QTRY_COMPARE(window->projectPath, project);
    QTRY_VERIFY_WITH_TIMEOUT(window->meshModel != nullptr, 30000);
    QCOMPARE(asked, QString());
    QCOMPARE(window->userTreeManager->nodeIds().size(), 2);
    QVERIFY(!window->projectState->isModified());

    // F5, then F7 back to the save: the snapshot names the picture as the
    // first session did, and the window holds what the file holds again.
    const QUuid reopenedSave = window->userTreeManager->activeNodeId();
    QApplication::setActiveWindow(window.get());
    QTRY_VERIFY(window->isActiveWindow());
    window->setFocus();
    QTest::keyClick(window.get(), Qt::Key_F5);
    QCOMPARE(window->userTreeManager->parentId(window->userTreeManager->activeNodeId()), reopenedSave);
    navigate(Qt::Key_F7);
    QCOMPARE(window->userTreeManager->activeNodeId(), reopenedSave);
    QCOMPARE(window->ui->widthInMM->value(), firstWidth);
    QVERIFY2(!window->projectState->isModified(), "the window shows what Heron.tnt holds");

    // A new width, typed and entered; once the relief shows it, File > Save.
    const double newWidth = firstWidth > 90.0 ? 80.0 : 110.0;
    QSignalSpy relief(window.get(), &MainWindow::MeshFullyLoaded);
    typeInto(window->ui->widthInMM, QString::number(int(newWidth)));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_COMPARE(double(window->projectState->width_in_mm), newWidth);
    QVERIFY(relief.wait(120000));
    {
        BoxAnswerer boxes;
        saveAs(QStringLiteral("Heron"), folder);
        window->ui->actionSave->trigger();
        QTRY_COMPARE(readJson(project).value("width_in_mm").toDouble(), newWidth);
        QCOMPARE(boxes.titles, QStringList());
    }

    QCOMPARE(labelsOf(read, sidecar), (QStringList{QString(), QString(), QStringLiteral("Save: Heron"),
                                                   QStringLiteral("Save: Heron")}));
    const QUuid latest = read.activeNodeId();
    QCOMPARE(read.nodeDocument(latest).object().value("width_in_mm").toDouble(), newWidth);
    const QUuid firstSave = read.parentId(latest);
    QCOMPARE(read.nodeInfo(firstSave).label, QStringLiteral("Save: Heron"));
    QCOMPARE(read.nodeDocument(firstSave).object().value("width_in_mm").toDouble(), firstWidth);
    QCOMPARE(read.nodeInfo(read.parentId(firstSave)).label, QString());

    // Opened once more: F7 goes back to the first session's save.
    answerUnsavedChanges(QStringLiteral("Discard"), &asked);
    chooseInNextFileDialog(project);
    window->ui->actionProject->trigger();
    QTRY_COMPARE(window->userTreeManager->activeNodeId(), latest);
    QTRY_VERIFY_WITH_TIMEOUT(window->meshModel != nullptr, 30000);
    QCOMPARE(asked, QString());
    window->setFocus();
    navigate(Qt::Key_F7);
    QCOMPARE(window->userTreeManager->activeNodeId(), firstSave);
    QCOMPARE(window->ui->widthInMM->value(), firstWidth);
    QVERIFY(!window->currentImage.isNull());
    closeDocument();
}

// The road of the report: a photograph saved as "Puffin"; Width 120, F5;
// Width 140, F4 "Puffin-140"; a new detail, then F7. The window shows the
// F5 state, and the edits it left are a snapshot of their own below
// "Puffin-140" that F8 brings back; the window counts as modified while it
// differs from Puffin.tnt, autosave goes on writing, and Ctrl+Q asks, also
// once the window is back at the saved state while the snapshots are in no
// file. "Save and Quit" writes them all into Puffin.tntt.
void TestMainWindowHistory::editsLeftForAnotherSnapshotAreKept()
{
    closeDocument();
    window->saveImageInProjectAction->setChecked(true);
    const QString folder = path(QStringLiteral("Puffin"));
    const QString project = folder + QStringLiteral("/Puffin.tnt");
    const QString sidecar = folder + QStringLiteral("/Puffin.tntt");
    ProjectTreeManager *tree = window->userTreeManager;

    QSignalSpy shown(window.get(), &MainWindow::MeshFullyLoaded);
    chooseInNextFileDialog(SkimageData + QStringLiteral("astronaut.png"));
    window->ui->actionImage->trigger();
    QVERIFY(shown.wait(120000));
    {
        BoxAnswerer boxes;
        saveAs(QStringLiteral("Puffin"), folder);
        window->ui->actionSave_Project_As->trigger();
        QTRY_VERIFY(QFileInfo::exists(sidecar));
        QCOMPARE(boxes.titles, QStringList());
    }
    const double savedWidth = readJson(project).value("width_in_mm").toDouble();
    QVERIFY(savedWidth != 120.0 && savedWidth != 140.0);
    const QUuid saveNode = tree->activeNodeId();
    QVERIFY(!window->projectState->isModified());

    QDoubleSpinBox *width = window->ui->widthInMM;
    QDoubleSpinBox *detail = window->ui->detailSize;
    typeInto(width, QStringLiteral("120"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
    const QUuid quick = tree->activeNodeId();
    QVERIFY(quick != saveNode);
    QCOMPARE(tree->nodeDocument(quick).object().value("width_in_mm").toDouble(), 120.0);

    typeInto(width, QStringLiteral("140"));
    bool named = false;
    whenModal<QInputDialog>([&named](QInputDialog *dialog) {
        named = true;
        dialog->setTextValue(QStringLiteral("Puffin-140"));
        dialog->accept();
    });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F4);
    QVERIFY(named);
    const QUuid puffin140 = tree->activeNodeId();
    QCOMPARE(tree->nodeInfo(puffin140).label, QStringLiteral("Puffin-140"));
    QCOMPARE(tree->parentId(puffin140), quick);
    const double detailBefore = detail->value();
    const double newDetail = detailBefore > 0.3 ? 0.25 : 0.45;
    typeInto(detail, detail->locale().toString(newDetail, 'f', 2));

    // F7, the detail's typed text still in its field.
    const int nodesBefore = int(tree->nodeIds().size());
    navigate(Qt::Key_F7);
    QCOMPARE(tree->activeNodeId(), quick);
    QCOMPARE(width->value(), 120.0);
    QCOMPARE(detail->value(), detailBefore);
    QCOMPARE(int(tree->nodeIds().size()), nodesBefore + 1);
    const QList<QUuid> below140 = tree->childNodes(puffin140);
    QCOMPARE(below140.size(), 1);
    const QUuid kept = below140.first();
    const QJsonObject keptState = tree->nodeDocument(kept).object();
    QCOMPARE(keptState.value("width_in_mm").toDouble(), 140.0);
    QVERIFY(qAbs(keptState.value("min_detail").toDouble() - newDetail) < 1e-4);
    QVERIFY(tree->nodeInfo(kept).isAuto);
    QVERIFY(window->autosaveTreeManager->nodeIds().contains(kept));
    QVERIFY2(window->projectState->isModified(), "Puffin.tnt holds another width");

    // Autosave writes the window's state.
    const AutosaveTask::Paths autosave = AutosaveTask::pathsFor(SessionSupport::autosaveFolder(), window->versionText);
    QFile::remove(autosave.project);
    window->UpdateAutoSave();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(autosave.project), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(readJson(autosave.project).value("width_in_mm").toDouble(), 120.0, 30000);

    // F8, F8: "Puffin-140", then the edits left.
    navigate(Qt::Key_F8);
    QCOMPARE(tree->activeNodeId(), puffin140);
    navigate(Qt::Key_F8);
    QCOMPARE(tree->activeNodeId(), kept);
    QCOMPARE(width->value(), 140.0);
    QVERIFY(qAbs(detail->value() - newDetail) < 1e-4);
    // Gone through without an edit: no snapshot more.
    QCOMPARE(int(tree->nodeIds().size()), nodesBefore + 1);

    // Ctrl+Q asks; Cancel keeps the window.
    int quits = 0;
    SessionSupport::setQuitRequest([&quits] { ++quits; });
    const auto noQuit = qScopeGuard([] { SessionSupport::setQuitRequest({}); });
    QString asked;
    answerUnsavedChanges(QStringLiteral("Cancel"), &asked);
    QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
    QVERIFY2(asked.startsWith(QStringLiteral("Unsaved Changes|")) && asked.contains(QStringLiteral("been Modified")),
             qPrintable(asked));
    QVERIFY(window->isVisible());
    QCOMPARE(quits, 0);

    // Back to the state Puffin.tnt holds: no edit, but snapshots in no file.
    for (const QUuid &expected : {puffin140, quick, saveNode}) {
        navigate(Qt::Key_F7);
        QCOMPARE(tree->activeNodeId(), expected);
    }
    QCOMPARE(int(tree->nodeIds().size()), nodesBefore + 1);
    QCOMPARE(width->value(), savedWidth);
    QVERIFY(!window->projectState->isModified());
    asked.clear();
    QSignalSpy relief(window.get(), &MainWindow::MeshFullyLoaded);
    if (!window->meshModel || !window->plugins->host->currentHeightMap())
        QVERIFY(relief.wait(120000));
    BoxAnswerer boxes;
    saveAs(QStringLiteral("Puffin"), folder);
    answerUnsavedChanges(QStringLiteral("Save and Quit"), &asked);
    QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
    QVERIFY2(asked.startsWith(QStringLiteral("Unsaved Changes|"))
                 && asked.contains(QStringLiteral("snapshots that are not saved")),
             qPrintable(asked));
    QTRY_COMPARE(quits, 1);
    QVERIFY(!window->isVisible());
    QCOMPARE(boxes.titles, QStringList());

    QCOMPARE(readJson(project).value("width_in_mm").toDouble(), savedWidth);
    ProjectTreeManager read;
    const QStringList labels = labelsOf(read, sidecar);
    for (const QString &label : {QString(), QStringLiteral("Puffin-140"), QStringLiteral("Kept Edits")})
        QVERIFY2(labels.contains(label), qPrintable(labels.join(QStringLiteral(", "))));
    // Known by label.
    QMap<QString, QUuid> byLabel;
    for (const QUuid &id : read.nodeIds())
        byLabel.insert(read.nodeInfo(id).label, id);
    const QUuid keptRead = byLabel.value(QStringLiteral("Kept Edits"));
    QCOMPARE(read.nodeDocument(keptRead).object().value("width_in_mm").toDouble(), 140.0);
    QVERIFY(qAbs(read.nodeDocument(keptRead).object().value("min_detail").toDouble() - newDetail) < 1e-4);
    QCOMPARE(read.parentId(keptRead), byLabel.value(QStringLiteral("Puffin-140")));
    const QUuid quickRead = read.parentId(byLabel.value(QStringLiteral("Puffin-140")));
    QCOMPARE(read.nodeInfo(quickRead).label, QString());
    QCOMPARE(read.nodeDocument(quickRead).object().value("width_in_mm").toDouble(), 120.0);

    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), 30000));
    closeDocument();
}

int TestMainWindowHistory::saveWithTwoSnapshots(const QString &picture, const QString &name, const QString &folder)
{
    const QString project = folder + QLatin1Char('/') + name + QStringLiteral(".tnt");
    const QString sidecar = folder + QLatin1Char('/') + name + QStringLiteral(".tntt");
    QSignalSpy shown(window.get(), &MainWindow::MeshFullyLoaded);
    chooseInNextFileDialog(picture);
    window->ui->actionImage->trigger();
    if (!shown.wait(120000))
        return -1;
    BoxAnswerer boxes;
    saveAs(name, folder);
    window->ui->actionSave_Project_As->trigger();
    if (!QTest::qWaitFor([&] { return QFileInfo::exists(sidecar); }, 30000))
        return -1;
    for (const QString &width : {QStringLiteral("120"), QStringLiteral("140")}) {
        typeInto(window->ui->widthInMM, width);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
    }
    saveAs(name, folder);
    window->ui->actionSave->trigger();
    if (!QTest::qWaitFor([&] { return readJson(project).value("width_in_mm").toDouble() == 140.0; }, 30000))
        return -1;
    if (!boxes.titles.isEmpty())
        return -1;
    ProjectTreeManager read;
    return read.loadFromFile(sidecar) ? int(read.nodeIds().size()) : -1;
}

void TestMainWindowHistory::editKillAndRecover(const QString &project, double width, bool olderAutosave)
{
    QString asked;
    answerUnsavedChanges(QStringLiteral("Discard"), &asked);
    chooseInNextFileDialog(project);
    window->ui->actionProject->trigger();
    QTRY_COMPARE(window->projectPath, project);
    QTRY_VERIFY_WITH_TIMEOUT(window->meshModel != nullptr, 30000);
    QCOMPARE(asked, QString());
    typeInto(window->ui->widthInMM, QString::number(int(width)));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_COMPARE(double(window->projectState->width_in_mm), width);

    autosaveNow([width](const QJsonObject &written) { return written.value("width_in_mm").toDouble() == width; });
    if (QTest::currentTestFailed())
        return;
    if (olderAutosave) {
        // Written by a version that did not note the project, its files or
        // its snapshots.
        const QString file = autosavePaths().project;
        QJsonObject written = readJson(file);
        for (const char *key : {"project_file", "project_identity", "snapshot_history"})
            written.remove(QLatin1String(key));
        QVERIFY(writeJson(file, written));
    }
    endAsKilledAndRecover(path(QStringLiteral("killed")));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(double(window->projectState->width_in_mm), width);
    QVERIFY2(!window->windowTitle().contains(QStringLiteral(".autosave")), qPrintable(window->windowTitle()));
}

// heron.v3 saved with its snapshots, reopened, changed, autosaved; the
// program killed and its work recovered at the next start. The recovered
// window is heron.v3's again, with the history saved beside it: Save
// proposes heron.v3 in its folder and writes without a question, and the
// sidecar keeps every earlier snapshot with the recovered work after them.
void TestMainWindowHistory::recoveredWorkSavedOverItsProjectKeepsItsHistory()
{
    closeDocument();
    window->saveImageInProjectAction->setChecked(true);
    const QString folder = path(QStringLiteral("Recovered"));
    const QString project = folder + QStringLiteral("/heron.v3.tnt");
    const QString sidecar = folder + QStringLiteral("/heron.v3.tntt");
    const int saved = saveWithTwoSnapshots(SkimageData + QStringLiteral("coffee.png"), QStringLiteral("heron.v3"), folder);
    QVERIFY2(saved >= 3, qPrintable(QString::number(saved)));
    ProjectTreeManager before;
    const QStringList savedLabels = labelsOf(before, sidecar);

    editKillAndRecover(project, 90.0, false);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(window->projectPath, project);
    QVERIFY2(window->windowTitle().contains(project), qPrintable(window->windowTitle()));
    // The snapshots the session had, and nothing doubled by the join.
    QCOMPARE(int(window->userTreeManager->nodeIds().size()), saved);

    QString offeredName;
    QString offeredFolder;
    whenModal<ProjectSaveDialog>([&](ProjectSaveDialog *dialog) {
        offeredName = dialog->nameField()->text();
        offeredFolder = dialog->folderField()->text();
        dialog->accept();
    });
    BoxAnswerer boxes;
    window->ui->actionSave->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(readJson(project).value("width_in_mm").toDouble(), 90.0, 30000);
    QCOMPARE(offeredName, QStringLiteral("heron.v3"));
    QCOMPARE(QFileInfo(offeredFolder).absoluteFilePath(), QFileInfo(folder).absoluteFilePath());
    QCOMPARE(boxes.titles, QStringList());

    ProjectTreeManager after;
    const QStringList labels = labelsOf(after, sidecar);
    for (const QString &label : savedLabels)
        QVERIFY2(labels.count(label) >= savedLabels.count(label), qPrintable(labels.join(QStringLiteral(", "))));
    // The save is a snapshot of its own.
    QCOMPARE(labels.size(), saved + 1);
    // The recovered work follows the state heron.v3 was last saved with.
    const QUuid recovered = after.activeNodeId();
    QCOMPARE(after.nodeDocument(recovered).object().value("width_in_mm").toDouble(), 90.0);
    const QUuid earlierSave = after.parentId(recovered);
    QCOMPARE(after.nodeDocument(earlierSave).object().value("width_in_mm").toDouble(), 140.0);
    closeDocument();
}

// Recovered work that does not know its project (an autosave of an older
// version), saved as heron.v3 over the project that has a history: the
// history is kept with the recovered work joined to it, replaced only when
// the user says so, and a cancelled question writes nothing.
void TestMainWindowHistory::savingOverAnotherHistoryAsksFirst_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("add to history") << int(QMessageBox::Yes);
    QTest::newRow("replace history") << int(QMessageBox::No);
    QTest::newRow("cancel") << int(QMessageBox::Cancel);
}

void TestMainWindowHistory::savingOverAnotherHistoryAsksFirst()
{
    QFETCH(int, answer);
    closeDocument();
    window->saveImageInProjectAction->setChecked(true);
    const QString folder = path(QStringLiteral("Unknown%1").arg(answer));
    const QString project = folder + QStringLiteral("/heron.v3.tnt");
    const QString sidecar = folder + QStringLiteral("/heron.v3.tntt");
    const int saved = saveWithTwoSnapshots(SkimageData + QStringLiteral("coffee.png"), QStringLiteral("heron.v3"), folder);
    QVERIFY2(saved >= 3, qPrintable(QString::number(saved)));

    editKillAndRecover(project, 90.0, true);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(window->projectPath.isEmpty());
    const QByteArray projectBefore = readBytes(project);
    const QByteArray sidecarBefore = readBytes(sidecar);

    BoxAnswerer boxes;
    boxes.answers = {QMessageBox::StandardButton(answer)};
    QString offeredName = QStringLiteral("<no dialog>");
    whenModal<ProjectSaveDialog>([&](ProjectSaveDialog *dialog) {
        offeredName = dialog->nameField()->text();
        dialog->nameField()->setText(QStringLiteral("heron.v3"));
        dialog->folderField()->setText(folder);
        dialog->accept();
    });
    window->ui->actionSave->trigger();
    QTRY_COMPARE(boxes.titles.size(), 1);
    QCOMPARE(offeredName, QString());
    QCOMPARE(boxes.titles.first(), QStringLiteral("Snapshot History Found"));
    QVERIFY2(boxes.texts.first().contains(project) && boxes.texts.first().contains(QString::number(saved)),
             qPrintable(boxes.texts.first()));

    ProjectTreeManager after;
    if (answer == QMessageBox::Cancel) {
        QCOMPARE(readBytes(project), projectBefore);
        QCOMPARE(readBytes(sidecar), sidecarBefore);
        QVERIFY(window->projectPath.isEmpty());
        QVERIFY(window->hasUnsavedWork());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(readJson(project).value("width_in_mm").toDouble(), 90.0, 30000);
        QVERIFY(after.loadFromFile(sidecar));
        // Added: the earlier snapshots, the recovered work and the save.
        // Replaced: the recovered work and the save alone.
        QCOMPARE(int(after.nodeIds().size()), answer == QMessageBox::Yes ? saved + 2 : 2);
        QCOMPARE(after.nodeDocument(after.activeNodeId()).object().value("width_in_mm").toDouble(), 90.0);
        const QUuid recovered = after.parentId(after.activeNodeId());
        QCOMPARE(after.nodeDocument(recovered).object().value("width_in_mm").toDouble(), 90.0);
        if (answer == QMessageBox::Yes) {
            const QUuid earlierSave = after.parentId(recovered);
            QCOMPARE(after.nodeDocument(earlierSave).object().value("width_in_mm").toDouble(), 140.0);
        }
    }
    window->projectState->markSaved();
    closeDocument();
}

// A photograph with its snapshots saved as "ferry.tnt2", another saved as
// "ferry.tntt2" beside it: each project keeps a history of its own, and
// ferry.tnt2 opened again shows the snapshots it was saved with.
void TestMainWindowHistory::likeNamedProjectsKeepTheirOwnHistories()
{
    closeDocument();
    window->saveImageInProjectAction->setChecked(true);
    const QString folder = path(QStringLiteral("Ferry"));
    const int first = saveWithTwoSnapshots(SkimageData + QStringLiteral("coffee.png"), QStringLiteral("ferry.tnt2"), folder);
    QVERIFY2(first >= 3, qPrintable(QString::number(first)));
    const QString firstProject = folder + QStringLiteral("/ferry.tnt2.tnt");
    const QString firstSidecar = folder + QStringLiteral("/ferry.tnt2.tntt");
    const QByteArray firstHistory = readBytes(firstSidecar);
    closeDocument();

    QSignalSpy shown(window.get(), &MainWindow::MeshFullyLoaded);
    chooseInNextFileDialog(SkimageData + QStringLiteral("astronaut.png"));
    window->ui->actionImage->trigger();
    QVERIFY(shown.wait(120000));
    {
        BoxAnswerer boxes;
        saveAs(QStringLiteral("ferry.tntt2"), folder);
        window->ui->actionSave_Project_As->trigger();
        QTRY_VERIFY(QFileInfo::exists(folder + QStringLiteral("/ferry.tntt2.tnt")));
        QCOMPARE(boxes.titles, QStringList());
    }
    QTRY_VERIFY(QFileInfo::exists(folder + QStringLiteral("/ferry.tntt2.tntt")));
    QCOMPARE(readBytes(firstSidecar), firstHistory);
    closeDocument();

    QString asked;
    answerUnsavedChanges(QStringLiteral("Discard"), &asked);
    chooseInNextFileDialog(firstProject);
    window->ui->actionProject->trigger();
    QTRY_COMPARE(window->projectPath, firstProject);
    QTRY_VERIFY_WITH_TIMEOUT(window->meshModel != nullptr, 30000);
    QCOMPARE(int(window->userTreeManager->nodeIds().size()), first);
    QCOMPARE(window->userTreeManager->nodeDocument(window->userTreeManager->activeNodeId())
                 .object()
                 .value("width_in_mm")
                 .toDouble(),
             140.0);
    closeDocument();
}

// Another photograph saved as heron.v3 over the project with the history
// of the first: a save keeps only its own picture's snapshots, so the
// question offers to replace that history or to cancel, never to add to it;
// Cancel writes nothing.
void TestMainWindowHistory::anotherPictureOverAProjectAsksBeforeReplacing_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("replace history") << int(QMessageBox::No);
    QTest::newRow("cancel") << int(QMessageBox::Cancel);
}

void TestMainWindowHistory::anotherPictureOverAProjectAsksBeforeReplacing()
{
    QFETCH(int, answer);
    closeDocument();
    window->saveImageInProjectAction->setChecked(true);
    const QString folder = path(QStringLiteral("Other%1").arg(answer));
    const QString project = folder + QStringLiteral("/heron.v3.tnt");
    const QString sidecar = folder + QStringLiteral("/heron.v3.tntt");
    const int saved = saveWithTwoSnapshots(SkimageData + QStringLiteral("coffee.png"), QStringLiteral("heron.v3"), folder);
    QVERIFY2(saved >= 3, qPrintable(QString::number(saved)));
    closeDocument();
    const QByteArray projectBefore = readBytes(project);
    const QByteArray sidecarBefore = readBytes(sidecar);

    QSignalSpy shown(window.get(), &MainWindow::MeshFullyLoaded);
    chooseInNextFileDialog(SkimageData + QStringLiteral("astronaut.png"));
    window->ui->actionImage->trigger();
    QVERIFY(shown.wait(120000));
    BoxAnswerer boxes;
    boxes.answers = {QMessageBox::StandardButton(answer)};
    saveAs(QStringLiteral("heron.v3"), folder);
    window->ui->actionSave_Project_As->trigger();
    QTRY_COMPARE(boxes.titles.size(), 1);
    QCOMPARE(boxes.titles.first(), QStringLiteral("Snapshot History Found"));
    QVERIFY2(boxes.texts.first().contains(QStringLiteral("another picture")), qPrintable(boxes.texts.first()));
    if (answer == QMessageBox::Cancel) {
        QCOMPARE(readBytes(project), projectBefore);
        QCOMPARE(readBytes(sidecar), sidecarBefore);
        QVERIFY(window->projectPath.isEmpty());
    } else {
        QTRY_VERIFY(readBytes(project) != projectBefore);
        ProjectTreeManager after;
        QVERIFY(after.loadFromFile(sidecar));
        QVERIFY(int(after.nodeIds().size()) < saved);
    }
    window->projectState->markSaved();
    closeDocument();
}

QTEST_MAIN(TestMainWindowHistory)
#include "tst_mainwindowhistory.moc"
