// Every snapshot the user takes is in the project's history file with its
// name: each way of taking one, with and without a change, saved and read
// back by opening the project again. Save writes the file that was opened,
// under its own name; a save that would leave snapshots out asks first, and
// a project file another program replaced is no longer the window's own.
#include "mainwindow/MainWindow.h"

#include "HistoryWindowSteps.h"

#include "../support/ForeignCopy.h"
#include "project/history/SnapshotSidecarFile.h"
#include "services/TranslationManager.h"

#include <addin_base/SaveFileNames.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QtTest>

using namespace HistorySteps;

class TestMainWindowSnapshotSaves : public HistoryWindowTest
{
    Q_OBJECT

private:
    QString path(const QString &name) const { return dir.filePath(name); }
    static QString coffee() { return SkimageData + QStringLiteral("coffee.png"); }
    // A width other than the one shown.
    double otherWidth() const { return window->ui->widthInMM->value() > 100.0 ? 80.0 : 120.0; }

    // The photograph opened and saved as `name` in `folder`, nothing asked.
    void startProject(const QString &name, const QString &folder, const QString &picture = coffee())
    {
        HistoryWindowTest::startProject(name, folder, picture);
    }
    // File > Save with the name and folder the dialog offers; the titles of
    // the boxes it brought up. Returns once the history is written.
    QStringList saveAsOffered();
    // The project opened again: its history as read back must be `expected`.
    void reopenHolds(const QString &project, const QMap<QUuid, QString> &expected);

private slots:
    void initTestCase();
    void cleanupTestCase();
    void firstNamedSnapshotKeepsItsName();
    void everySnapshotTakenIsSaved_data();
    void everySnapshotTakenIsSaved();
    void keptAndRecoveredSnapshotsAreSaved_data();
    void keptAndRecoveredSnapshotsAreSaved();
    void saveWritesTheFileItWasOpenedFrom_data();
    void saveWritesTheFileItWasOpenedFrom();
    void anotherPicturesSaveAsksBeforeLeavingSnapshotsOut_data();
    void anotherPicturesSaveAsksBeforeLeavingSnapshotsOut();
    void projectReplacedMeanwhileIsAskedAbout();
};

void TestMainWindowSnapshotSaves::initTestCase()
{
    QVERIFY(dir.isValid());
    if (!QFileInfo::exists(coffee()) || !QFileInfo::exists(SkimageData + QStringLiteral("astronaut.png")))
        QSKIP("no photographs of python3-skimage");
    QVERIFY(prepareFolders());
    {
        QSettings settings = WindowTestEnv::programSettings();
        settings.setValue(QStringLiteral("imageEditWarning"), 3);
    }
    buildWindow();
    window->resize(1600, 1000);
    QVERIFY(showExposed());
    window->saveImageInProjectAction->setChecked(true);
}

void TestMainWindowSnapshotSaves::cleanupTestCase()
{
    releaseWindow();
}

QStringList TestMainWindowSnapshotSaves::saveAsOffered()
{
    BoxAnswerer boxes;
    bool offered = false;
    whenModal<ProjectSaveDialog>([&offered](ProjectSaveDialog *dialog) {
        offered = true;
        dialog->accept();
    });
    window->ui->actionSave->trigger();
    if (!QTest::qWaitFor([&] { return offered && !window->userTreeManager->hasUnsavedChanges(); }, 60000))
        boxes.titles << QStringLiteral("<not saved>");
    return boxes.titles;
}

void TestMainWindowSnapshotSaves::reopenHolds(const QString &project, const QMap<QUuid, QString> &expected)
{
    closeDocument();
    QVERIFY(openProject(project));
    QCOMPARE(namesOf(*window->userTreeManager), expected);
}

// Open a picture, F4, type "first", Return: the first snapshot of a
// picture carries its name, in the tree and in the saved history.
void TestMainWindowSnapshotSaves::firstNamedSnapshotKeepsItsName()
{
    closeDocument();
    QVERIFY(openPicture(coffee()));
    QVERIFY(!window->userTreeManager->hasTree());
    const QUuid first = takeNamedSnapshot(QStringLiteral("first"));
    QVERIFY(!first.isNull());
    QCOMPARE(window->userTreeManager->nodeInfo(first).label, QStringLiteral("first"));
    QCOMPARE(window->autosaveTreeManager->nodeInfo(first).label, QStringLiteral("first"));

    const QString folder = path(QStringLiteral("First"));
    BoxAnswerer boxes;
    saveAs(QStringLiteral("first"), folder);
    window->ui->actionSave_Project_As->trigger();
    QTRY_VERIFY(QFileInfo::exists(folder + QStringLiteral("/first.tntt")));
    QCOMPARE(boxes.titles, QStringList());
    ProjectTreeManager read;
    QVERIFY(read.loadFromFile(folder + QStringLiteral("/first.tntt")));
    QCOMPARE(read.nodeInfo(first).label, QStringLiteral("first"));
    QCOMPARE(read.rootNodeId(), first);
}

// Each way of taking a snapshot, with a change and without one where the way
// allows it, in a project saved once before; then File > Save and the
// project opened again: the history holds every snapshot the window held,
// each by its id and with its name.
void TestMainWindowSnapshotSaves::everySnapshotTakenIsSaved_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("change");
    QTest::newRow("F4, nothing changed") << "F4" << false;
    QTest::newRow("F4, width changed") << "F4" << true;
    QTest::newRow("F5, nothing changed") << "F5" << false;
    QTest::newRow("F5, width changed") << "F5" << true;
    QTest::newRow("automatic, mesh mode changed") << "mode" << true;
    QTest::newRow("Save, nothing changed") << "save" << false;
    QTest::newRow("Save, width changed") << "save" << true;
}

void TestMainWindowSnapshotSaves::everySnapshotTakenIsSaved()
{
    QFETCH(QString, way);
    QFETCH(bool, change);
    const QString folder = path(QStringLiteral("Ways/%1%2").arg(way).arg(change));
    const QString project = folder + QStringLiteral("/W.tnt");
    startProject(QStringLiteral("W"), folder);
    if (QTest::currentTestFailed())
        return;
    ProjectTreeManager *tree = window->userTreeManager;
    const QUuid firstSave = tree->activeNodeId();
    QCOMPARE(tree->nodeInfo(firstSave).label, QStringLiteral("Save: W"));
    if (change)
        enterWidth(otherWidth());
    if (QTest::currentTestFailed())
        return;

    QUuid taken;
    QString name;
    if (way == QLatin1String("F4")) {
        name = QStringLiteral("taken");
        taken = takeNamedSnapshot(name);
    } else if (way == QLatin1String("F5")) {
        taken = takeQuickSnapshot();
    } else if (way == QLatin1String("mode")) {
        // Another luminance method chosen with the keyboard in its box.
        QComboBox *method = window->ui->lumMethod;
        const int before = int(tree->nodeIds().size());
        activate();
        method->setFocus();
        QTRY_VERIFY(method->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), method->currentIndex() < 4 ? Qt::Key_Down : Qt::Key_Up);
        QTRY_COMPARE(int(tree->nodeIds().size()), before + 1);
        taken = tree->activeNodeId();
        // Named after the method of the state it keeps.
        const int kept = tree->nodeDocument(taken).object().value("luminance_method").toInt();
        name = QStringLiteral("Mesh Mode: %1").arg(method->itemText(kept));
    } else {
        QCOMPARE(saveAsOffered(), QStringList());
        taken = tree->activeNodeId();
        name = QStringLiteral("Save: W");
    }
    QVERIFY(!taken.isNull() && taken != firstSave);
    QCOMPARE(tree->nodeInfo(taken).label, name);

    QCOMPARE(saveAsOffered(), QStringList());
    const QMap<QUuid, QString> held = namesOf(*tree);
    QVERIFY(held.contains(firstSave) && held.contains(taken));
    QCOMPARE(held.size(), 3);
    reopenHolds(project, held);
}

// The edits F7 and F8 leave behind, and the snapshots of a session that
// ended without a save (the program killed, its work recovered at the next
// start), with and without a change before the snapshot: all in the
// history once the project is saved, each with its name.
void TestMainWindowSnapshotSaves::keptAndRecoveredSnapshotsAreSaved_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("change");
    QTest::newRow("kept edits, F7") << "F7" << true;
    QTest::newRow("kept edits, F8") << "F8" << true;
    QTest::newRow("recovered, nothing changed") << "recovered" << false;
    QTest::newRow("recovered, width changed") << "recovered" << true;
}

void TestMainWindowSnapshotSaves::keptAndRecoveredSnapshotsAreSaved()
{
    QFETCH(QString, way);
    QFETCH(bool, change);
    const QString folder = path(QStringLiteral("Kept/%1%2").arg(way).arg(change));
    const QString project = folder + QStringLiteral("/K.tnt");
    startProject(QStringLiteral("K"), folder);
    if (QTest::currentTestFailed())
        return;
    ProjectTreeManager *tree = window->userTreeManager;
    const QUuid firstSave = tree->activeNodeId();
    const double savedWidth = window->ui->widthInMM->value();

    QUuid taken;
    QString name;
    if (way == QLatin1String("recovered")) {
        if (change)
            enterWidth(otherWidth());
        name = QStringLiteral("before the end");
        taken = takeNamedSnapshot(name);
        QVERIFY(!taken.isNull());
        // An edit after it, in no snapshot.
        enterWidth(window->ui->widthInMM->value() + 10.0);
        if (QTest::currentTestFailed())
            return;
        const double last = window->ui->widthInMM->value();
        autosaveNow([last](const QJsonObject &written) { return written.value("width_in_mm").toDouble() == last; });
        if (QTest::currentTestFailed())
            return;
        endAsKilledAndRecover(path(QStringLiteral("killed")));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(window->projectPath, project);
        QCOMPARE(double(window->projectState->width_in_mm), last);
        QCOMPARE(tree->nodeInfo(taken).label, name);
        QCOMPARE(tree->parentId(taken), firstSave);
    } else {
        enterWidth(otherWidth());
        const QUuid quick = takeQuickSnapshot();
        QVERIFY(!quick.isNull());
        if (way == QLatin1String("F7")) {
            enterWidth(window->ui->widthInMM->value() + 10.0);
            navigate(Qt::Key_F7);
            QCOMPARE(tree->activeNodeId(), firstSave);
            QCOMPARE(tree->childNodes(quick).size(), 1);
            taken = tree->childNodes(quick).first();
        } else {
            navigate(Qt::Key_F7);
            QCOMPARE(window->ui->widthInMM->value(), savedWidth);
            enterWidth(savedWidth + 15.0);
            navigate(Qt::Key_F8);
            QCOMPARE(tree->activeNodeId(), quick);
            QCOMPARE(tree->childNodes(firstSave).size(), 2);
            taken = tree->childNodes(firstSave).last();
        }
        name = QStringLiteral("Kept Edits");
    }
    QCOMPARE(tree->nodeInfo(taken).label, name);

    QCOMPARE(saveAsOffered(), QStringList());
    const QMap<QUuid, QString> held = namesOf(*tree);
    QVERIFY(held.contains(firstSave) && held.contains(taken));
    reopenHolds(project, held);
}

// A project saved as "c.TNT", "a.tnt.tnt" or opened as "d.json" (an older
// project file), changed and saved with File > Save as offered: the file
// opened is written, the save dialog names it as the file it overwrites,
// nothing is asked, its own history gets the save, and the file the old rule
// named instead (another project there) stays as it was.
void TestMainWindowSnapshotSaves::saveWritesTheFileItWasOpenedFrom_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("otherName"); // what the save wrote before
    QTest::newRow("upper-case extension") << "c.TNT" << "c.tnt";
    QTest::newRow("extension twice") << "a.tnt.tnt" << "a.tnt";
    QTest::newRow("older project file") << "d.json" << "d.tnt";
}

void TestMainWindowSnapshotSaves::saveWritesTheFileItWasOpenedFrom()
{
    QFETCH(QString, fileName);
    QFETCH(QString, otherName);
    const QString row = QString(QTest::currentDataTag()).replace(' ', '_');
    const QString made = path(QStringLiteral("Names/made-") + row);
    startProject(QStringLiteral("base"), made);
    if (QTest::currentTestFailed())
        return;
    closeDocument();
    const QString folder = path(QStringLiteral("Names/") + row);
    QVERIFY(QDir().mkpath(folder));
    const QString project = folder + QLatin1Char('/') + fileName;
    const QString sidecar = SnapshotSidecarFile::pathForProject(project);
    const QString other = folder + QLatin1Char('/') + otherName;
    QVERIFY(QFile::copy(made + QStringLiteral("/base.tnt"), project));
    QVERIFY(QFile::copy(made + QStringLiteral("/base.tntt"), sidecar));
    QVERIFY(writeBytes(other, "another project's file"));

    QVERIFY(openProject(project));
    const int nodes = int(window->userTreeManager->nodeIds().size());
    const double width = otherWidth();
    enterWidth(width);
    if (QTest::currentTestFailed())
        return;

    BoxAnswerer boxes;
    QString offeredName;
    QString warning;
    whenModal<ProjectSaveDialog>([&](ProjectSaveDialog *dialog) {
        offeredName = dialog->nameField()->text();
        warning = dialog->overwriteWarning()->isHidden() ? QString() : dialog->overwriteWarning()->text();
        dialog->accept();
    });
    window->ui->actionSave->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(readJson(project).value("width_in_mm").toDouble(), width, 60000);
    QTRY_VERIFY(!window->userTreeManager->hasUnsavedChanges());
    QCOMPARE(boxes.titles, QStringList());
    QCOMPARE(window->projectPath, project);
    QVERIFY2(warning.contains(QStringLiteral("<b>%1</b>").arg(fileName)), qPrintable(warning));
    QCOMPARE(offeredName, SaveFileNames::projectBaseName(project));
    QCOMPARE(readBytes(other), QByteArray("another project's file"));
    QVERIFY(!QFileInfo::exists(SnapshotSidecarFile::pathForProject(other)) || sidecar == SnapshotSidecarFile::pathForProject(other));
    ProjectTreeManager read;
    QVERIFY(read.loadFromFile(sidecar));
    QCOMPARE(int(read.nodeIds().size()), nodes + 1);
    QCOMPARE(read.nodeDocument(read.activeNodeId()).object().value("width_in_mm").toDouble(), width);
}

// A.tnt's history holds snapshots of coffee.png; astronaut.png is opened
// into the project, and File > Save ("Image Changed": Overwrite) or Save As
// over A.tnt would keep only astronaut's snapshots: "Snapshot History Found"
// asks first. Cancel writes nothing; Replace History writes astronaut's, and
// the next save does not ask again.
void TestMainWindowSnapshotSaves::anotherPicturesSaveAsksBeforeLeavingSnapshotsOut_data()
{
    QTest::addColumn<bool>("saveAs");
    QTest::addColumn<int>("answer");
    QTest::newRow("Save, Overwrite, Cancel") << false << int(QMessageBox::Cancel);
    QTest::newRow("Save, Overwrite, Replace History") << false << int(QMessageBox::No);
    QTest::newRow("Save As over the same file, Cancel") << true << int(QMessageBox::Cancel);
}

void TestMainWindowSnapshotSaves::anotherPicturesSaveAsksBeforeLeavingSnapshotsOut()
{
    QFETCH(bool, saveAs);
    QFETCH(int, answer);
    const QString folder = path(QStringLiteral("Another/%1%2").arg(saveAs).arg(answer));
    const QString project = folder + QStringLiteral("/A.tnt");
    const QString sidecar = folder + QStringLiteral("/A.tntt");
    startProject(QStringLiteral("A"), folder);
    if (QTest::currentTestFailed())
        return;
    enterWidth(otherWidth());
    QVERIFY(!takeQuickSnapshot().isNull());
    QVERIFY(!takeNamedSnapshot(QStringLiteral("coffee named")).isNull());
    QCOMPARE(saveAsOffered(), QStringList());
    ProjectTreeManager before;
    QVERIFY(before.loadFromFile(sidecar));
    const int coffeeSnapshots = int(before.nodeIds().size());
    QCOMPARE(coffeeSnapshots, 4);
    const QByteArray projectBefore = readBytes(project);
    const QByteArray sidecarBefore = readBytes(sidecar);

    QVERIFY(openPicture(SkimageData + QStringLiteral("astronaut.png")));
    BoxAnswerer boxes;
    boxes.answers = {QMessageBox::StandardButton(answer)};
    QString imageChanged;
    if (saveAs) {
        HistorySteps::saveAs(QStringLiteral("A"), folder);
        window->ui->actionSave_Project_As->trigger();
    } else {
        answerButtonDialog(QStringLiteral("Overwrite"), &imageChanged);
        whenModal<ProjectSaveDialog>([](ProjectSaveDialog *dialog) { dialog->accept(); });
        window->ui->actionSave->trigger();
        QTRY_VERIFY(imageChanged.startsWith(QStringLiteral("Image Changed|")));
    }
    QTRY_COMPARE(boxes.titles.size(), 1);
    QCOMPARE(boxes.titles.first(), QStringLiteral("Snapshot History Found"));
    QVERIFY2(boxes.texts.first().contains(QString::number(coffeeSnapshots)) && boxes.texts.first().contains(project),
             qPrintable(boxes.texts.first()));

    if (answer == QMessageBox::Cancel) {
        QTRY_VERIFY(!window->userTreeManager->nodeIds().isEmpty());
        QCOMPARE(readBytes(project), projectBefore);
        QCOMPARE(readBytes(sidecar), sidecarBefore);
        // The window keeps every snapshot still.
        for (const QUuid &id : before.nodeIds())
            QVERIFY(window->userTreeManager->nodeIds().contains(id));
    } else {
        QTRY_VERIFY(!window->userTreeManager->hasUnsavedChanges());
        ProjectTreeManager after;
        QVERIFY(after.loadFromFile(sidecar));
        for (const QUuid &id : before.nodeIds())
            QVERIFY(!after.nodeIds().contains(id));
        QCOMPARE(int(after.nodeIds().size()), 1);
        // Asked once: the next save writes without a question.
        enterWidth(otherWidth());
        QCOMPARE(saveAsOffered(), QStringList());
        QCOMPARE(boxes.titles.size(), 1);
    }
    window->projectState->markSaved();
}

// A project open in the window, and another program copies another
// project (of another picture, with named snapshots) over its file and its
// history: File > Save asks "Snapshot History Found", and Cancel leaves both
// files as the other program wrote them.
void TestMainWindowSnapshotSaves::projectReplacedMeanwhileIsAskedAbout()
{
    const QString otherFolder = path(QStringLiteral("Replaced/other"));
    startProject(QStringLiteral("other"), otherFolder, SkimageData + QStringLiteral("astronaut.png"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!takeNamedSnapshot(QStringLiteral("otherNamed1")).isNull());
    enterWidth(otherWidth());
    QVERIFY(!takeNamedSnapshot(QStringLiteral("otherNamed2")).isNull());
    QCOMPARE(saveAsOffered(), QStringList());

    const QString folder = path(QStringLiteral("Replaced/mine"));
    const QString project = folder + QStringLiteral("/proj.tnt");
    const QString sidecar = folder + QStringLiteral("/proj.tntt");
    startProject(QStringLiteral("proj"), folder);
    if (QTest::currentTestFailed())
        return;
    enterWidth(otherWidth());
    QVERIFY(copyAsAnotherProgram(otherFolder + QStringLiteral("/other.tnt"), project));
    QVERIFY(copyAsAnotherProgram(otherFolder + QStringLiteral("/other.tntt"), sidecar));
    const QByteArray projectBefore = readBytes(project);
    const QByteArray sidecarBefore = readBytes(sidecar);

    BoxAnswerer boxes;
    boxes.answers = {QMessageBox::Cancel};
    whenModal<ProjectSaveDialog>([](ProjectSaveDialog *dialog) { dialog->accept(); });
    window->ui->actionSave->trigger();
    QTRY_COMPARE(boxes.titles.size(), 1);
    QCOMPARE(boxes.titles.first(), QStringLiteral("Snapshot History Found"));
    QVERIFY2(boxes.texts.first().contains(QStringLiteral("another picture")), qPrintable(boxes.texts.first()));
    QCOMPARE(readBytes(project), projectBefore);
    QCOMPARE(readBytes(sidecar), sidecarBefore);
    ProjectTreeManager read;
    QVERIFY(labelsOf(read, sidecar).contains(QStringLiteral("otherNamed2")));
    window->projectState->markSaved();
}

QTEST_MAIN(TestMainWindowSnapshotSaves)
#include "tst_mainwindowsnapshotsaves.moc"
