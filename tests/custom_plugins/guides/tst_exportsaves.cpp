// A plugin's export and the project saved with it, in the real window with
// both plugins loaded from their files: the project and its guide are saved
// only after a whole export; a Cancel of the export stops it before its next
// piece and says which pieces are in the folder; a Cancel of a question the
// save asks leaves the folder as it was.
#include "GuideWindow.h"

#include "../../support/BoxAnswerer.h"
#include "../../support/GatedCommits.h"
#include "../../support/WaitPanel.h"

#include <QMap>
#include <QMessageBox>

using namespace guides;

namespace {

// Every file of the folder (hidden ones too) with its bytes.
QMap<QString, QByteArray> folderBytes(const QString &folder)
{
    QMap<QString, QByteArray> files;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name))
        files.insert(name, readBytes(folder + QLatin1Char('/') + name));
    return files;
}

QStringList namesIn(const QString &text, const QStringList &candidates)
{
    QStringList found;
    for (const QString &name : candidates)
        if (text.contains(name))
            found << name;
    return found;
}

} // namespace

class TestExportSaves : public SharedWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cancelStopsBeforeTheNextPiece();
    void failedWriteSavesNothing();
    void cancelledQuestionLeavesTheFolder_data();
    void cancelledQuestionLeavesTheFolder();

private:
    QString path(const QString &name) const { return dir.filePath(name); }
    // Writes `folder`/`name`.tnt as `wanted` describes it, and opens it.
    void openProject(const QString &folder, const QString &name, const ProjectSpec &wanted);
    void reopen(const QString &project);
    // Runs PlugIns > Inkwell > OK, its suggested nest, into `folder` as
    // `name` through the STL output.
    void runInkwell(const QString &folder, const QString &name);
    void runPlanisher(const QString &folder, const QString &name);
};

void TestExportSaves::initTestCase()
{
    QVERIFY(prepareFolders());
    QVERIFY(installPlugins(path(QStringLiteral("PlugIns"))));
    buildWindow();
    window->resize(1600, 1000);
    QVERIFY(showExposed());
    QTRY_VERIFY_WITH_TIMEOUT(window->autosaveLock, 30000);
}

void TestExportSaves::cleanupTestCase()
{
    releaseWindow();
}

void TestExportSaves::openProject(const QString &folder, const QString &name, const ProjectSpec &wanted)
{
    QVERIFY(writeProject(folder, name, wanted));
    BoxAnswerer boxes;
    window->OpenFile(folder + QLatin1Char('/') + name + QStringLiteral(".tnt"));
    QCOMPARE(window->projectPath, folder + QLatin1Char('/') + name + QStringLiteral(".tnt"));
    QTRY_VERIFY_WITH_TIMEOUT(window->plugins->host->isMeshReady(), 120000);
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(',') + '\n' + boxes.texts.join('\n')));
}

void TestExportSaves::reopen(const QString &project)
{
    BoxAnswerer boxes;
    window->OpenFile(project);
    QCOMPARE(window->projectPath, project);
    QTRY_VERIFY_WITH_TIMEOUT(window->plugins->host->isMeshReady(), 120000);
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(',') + '\n' + boxes.texts.join('\n')));
}

void TestExportSaves::runInkwell(const QString &folder, const QString &name)
{
    bool answered = false;
    whenPluginDialog(
        "InkwellDialog",
        [](QDialog *dialog) { return !static_cast<InkwellDialog *>(dialog)->summaryLabel()->text().isEmpty(); },
        [&](QDialog *shown) {
            auto *dialog = static_cast<InkwellDialog *>(shown);
            QVERIFY(!dialog->activeNests().empty());
            chooseSteps(dialog->sessionPanel(), {QStringLiteral("STL Export")}, false, folder, name);
            QPushButton *ok = dialog->buttonBox()->button(QDialogButtonBox::Ok);
            QVERIFY2(ok->isEnabled(), qPrintable(dialog->planRefusalNote()->text()));
            ok->click();
        },
        &answered);
    QAction *inkwell = window->plugins->host->registeredAction(QStringLiteral("Plugins_Inkwell"));
    QVERIFY(inkwell);
    inkwell->trigger();
    QVERIFY(answered);
}

void TestExportSaves::runPlanisher(const QString &folder, const QString &name)
{
    bool answered = false;
    whenPluginDialog(
        "MeshViewerDialog",
        [](QDialog *dialog) {
            auto *list = dialog->findChild<QTreeWidget *>();
            return list && list->topLevelItemCount() > 0;
        },
        [&](QDialog *dialog) {
            auto *panel = dialog->findChild<CapabilityPanelWidget *>();
            QVERIFY(panel);
            chooseSteps(panel, {QStringLiteral("STL Export")}, false, folder, name);
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        },
        &answered);
    QMenu *tools = window->plugins->host->registeredMenu(QStringLiteral("Planisher_Flat Tools"));
    QVERIFY(tools);
    tools->actions().at(0)->trigger();
    QVERIFY(answered);
}

// A project of six filaments in its own folder; PlugIns > Inkwell > OK into
// that folder under the project's name, each piece's commit held as on a
// slow disk; Escape once the first piece is in the folder. The pieces under
// way end, no other starts; the message names exactly the pieces in the
// folder; the project, its sidecar and its guide are not written.
void TestExportSaves::cancelStopsBeforeTheNextPiece()
{
    const QString folder = path(QStringLiteral("cancel/project"));
    openProject(folder, QStringLiteral("f"), blackTwice(false));
    if (QTest::currentTestFailed())
        return;
    // The whole export, elsewhere: the pieces it makes.
    const QString whole = path(QStringLiteral("cancel/whole"));
    runInkwell(whole, QStringLiteral("f"));
    const QStringList all = stlFiles(whole);
    QVERIFY2(all.size() >= 5, qPrintable(all.join(',')));
    reopen(folder + QStringLiteral("/f.tnt"));
    const QMap<QString, QByteArray> before = folderBytes(folder);

    GatedCommits disk(folder);
    BoxAnswerer boxes;
    // From the export's wait: one piece through, then Escape where the
    // keyboard is once the wait's panel shows, then the disk is let go.
    bool released = false;
    bool pressed = false;
    QTimer steps;
    steps.setInterval(20);
    connect(&steps, &QTimer::timeout, this, [&] {
        if (pressed)
            return;
        if (!released && disk.waiting() > 0) {
            released = true;
            disk.letThrough(1);
            return;
        }
        QWidget *panel = nullptr;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->objectName() == QLatin1String("ForegroundWaitPanel") && top->isVisible())
                panel = top;
        if (!panel || stlFiles(folder).isEmpty())
            return;
        pressed = true;
        QWidget *keys = QApplication::focusWidget() ? QApplication::focusWidget() : panel;
        QTest::keyClick(keys, Qt::Key_Escape);
        disk.openFully();
    });
    steps.start();
    runInkwell(folder, QStringLiteral("f"));
    steps.stop();
    disk.openFully();
    QVERIFY(pressed);

    const QMap<QString, QByteArray> after = folderBytes(folder);
    const QStringList written = stlFiles(folder);
    QVERIFY(!written.isEmpty());
    QVERIFY2(written.size() < all.size(), qPrintable(written.join(',')));
    QCOMPARE(boxes.titles, QStringList{QStringLiteral("Inkwell")});
    const QString message = boxes.texts.value(0);
    QVERIFY2(message.contains(QLatin1String("The export was cancelled.")), qPrintable(message));
    QCOMPARE(namesIn(message, all), written);
    QVERIFY2(message.contains(QLatin1String("the project was not saved")), qPrintable(message));
    // Nothing of the project was written.
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key() + QStringLiteral(" was rewritten")));
    QVERIFY2(!after.contains(QStringLiteral("f_describe.txt")), "the guide was written");
    QVERIFY2(!after.contains(QStringLiteral("f.tntt")), "the snapshot history was written");
}

// A folder in the way of the third piece: the export fails and says which
// pieces it wrote; the project and a guide of pieces that are not all there
// are not saved.
void TestExportSaves::failedWriteSavesNothing()
{
    const QString folder = path(QStringLiteral("fail/project"));
    openProject(folder, QStringLiteral("f"), blackTwice(false));
    if (QTest::currentTestFailed())
        return;
    const QString whole = path(QStringLiteral("fail/whole"));
    runInkwell(whole, QStringLiteral("f"));
    const QStringList all = stlFiles(whole);
    QVERIFY2(all.size() >= 5, qPrintable(all.join(',')));
    reopen(folder + QStringLiteral("/f.tnt"));
    const QString blocked = all.at(2);
    QVERIFY(QDir(folder).mkdir(blocked));
    const QMap<QString, QByteArray> before = folderBytes(folder);

    BoxAnswerer boxes;
    runInkwell(folder, QStringLiteral("f"));
    const QMap<QString, QByteArray> after = folderBytes(folder);
    const QStringList written = stlFiles(folder);
    QVERIFY(!written.contains(blocked));
    QCOMPARE(boxes.titles, QStringList{QStringLiteral("Inkwell")});
    const QString message = boxes.texts.value(0);
    QVERIFY2(message.contains(QLatin1String("the project was not saved")), qPrintable(message));
    // Named as written: exactly the pieces in the folder.
    if (!written.isEmpty()) {
        const QString list = message.mid(message.indexOf(QLatin1String("These pieces were written before it stopped")));
        QCOMPARE(namesIn(list, all), written);
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key() + QStringLiteral(" was rewritten")));
    QVERIFY2(!after.contains(QStringLiteral("f_describe.txt")), "the guide was written");
    QVERIFY2(!after.contains(QStringLiteral("f.tntt")), "the snapshot history was written");
}

void TestExportSaves::cancelledQuestionLeavesTheFolder_data()
{
    QTest::addColumn<bool>("inkwell");
    QTest::addColumn<int>("answer");
    QTest::newRow("Planisher, Cancel") << false << int(QMessageBox::Cancel);
    QTest::newRow("Planisher, Replace History") << false << int(QMessageBox::No);
    QTest::newRow("Inkwell, Cancel") << true << int(QMessageBox::Cancel);
    QTest::newRow("Inkwell, Replace History") << true << int(QMessageBox::No);
}

// An export into a folder, then another project (one filament fewer) opened
// and exported into the same folder under the same name: its save asks
// "Snapshot History Found" about that project. Cancel leaves the folder
// byte for byte as it was, the first export's pieces included; Replace
// History writes the new pieces, the project and its guide, and the first
// export's piece of the filament no longer used goes.
void TestExportSaves::cancelledQuestionLeavesTheFolder()
{
    QFETCH(bool, inkwell);
    QFETCH(int, answer);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(','), QLatin1Char('_'));
    const QString projects = path(QStringLiteral("question/%1/projects").arg(tag));
    const QString out = path(QStringLiteral("question/%1/out").arg(tag));
    ProjectSpec first = inkwell ? blackTwice(false) : fiveColours(false);
    ProjectSpec second = first;
    const qsizetype blue = second.filaments.indexOf(QStringLiteral("Blue"));
    second.filaments.removeAt(blue);
    second.sliders.removeLast();

    openProject(projects, QStringLiteral("a"), first);
    if (QTest::currentTestFailed())
        return;
    if (inkwell)
        runInkwell(out, QStringLiteral("f"));
    else
        runPlanisher(out, QStringLiteral("f"));
    if (QTest::currentTestFailed())
        return;
    // The project is saved with its snapshot history once the pieces are.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(out + QStringLiteral("/f.tntt")), 10000);
    const QStringList bluePieces = stlFiles(out).filter(QStringLiteral("Blue"));
    QVERIFY2(!bluePieces.isEmpty(), qPrintable(stlFiles(out).join(',')));

    openProject(projects, QStringLiteral("b"), second);
    if (QTest::currentTestFailed())
        return;
    const QMap<QString, QByteArray> before = folderBytes(out);
    BoxAnswerer boxes;
    boxes.answers << QMessageBox::StandardButton(answer);
    if (inkwell)
        runInkwell(out, QStringLiteral("f"));
    else
        runPlanisher(out, QStringLiteral("f"));
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.titles.isEmpty(), 10000);
    QCOMPARE(boxes.titles.value(0), QStringLiteral("Snapshot History Found"));
    QCOMPARE(boxes.titles.size(), 1);
    const QMap<QString, QByteArray> after = folderBytes(out);
    if (answer == QMessageBox::Cancel) {
        QCOMPARE(after.keys(), before.keys());
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key() + QStringLiteral(" was rewritten")));
        return;
    }
    // Replaced: the project is the second one, its pieces have no Blue.
    QVERIFY(after.value(QStringLiteral("f.tnt")) != before.value(QStringLiteral("f.tnt")));
    QVERIFY(after.value(QStringLiteral("f_describe.txt")) != before.value(QStringLiteral("f_describe.txt")));
    QVERIFY2(stlFiles(out).filter(QStringLiteral("Blue")).isEmpty(), qPrintable(stlFiles(out).join(',')));
}

QTEST_MAIN(TestExportSaves)
#include "tst_exportsaves.moc"
