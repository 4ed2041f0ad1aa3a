// The printing guide written with every save and plugin export describes
// the files written beside it: the real window with both plugins loaded from
// their files, a photograph's project with and without a border, the
// standard save, the advanced save with its mesh steps, and both plugins'
// export commands, each answered through its dialog; then the guide
// ("<project>_describe.txt") read against the STL files as a slicer reads
// them: thickness, model size, swap heights, the border note and where the
// transparent layer lies.
#include "GuideCheck.h"
#include "GuideWindow.h"

#include "../../support/BoxAnswerer.h"

#include <addin_base/SaveFileNames.h>
#include <panelry/AutoResizeButtonDialog.h>

#include <QTextEdit>

using namespace guides;

namespace {

// Who writes the files: the advanced save, the Inkwell command, Planisher's
// two commands.
enum class Road { AdvancedSave, Inkwell, PlanisherFlatten, PlanisherFill };

} // namespace

Q_DECLARE_METATYPE(Road)
Q_DECLARE_METATYPE(guides::ProjectSpec)
Q_DECLARE_METATYPE(guides::Expected::Cap)

class TestPrintGuides : public SharedWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void standardSave_data();
    void standardSave();
    void advancedSave_data();
    void advancedSave();
    void pluginCommands_data();
    void pluginCommands();

private:
    QString path(const QString &name) const { return dir.filePath(name); }
    // Opens a project as `wanted` describes it unless the window shows that one already.
    void useProject(const ProjectSpec &wanted);
    // A new, empty folder for one row's files.
    QString freshFolder();
    void runRoad(Road road, const QStringList &steps, bool faceDown, const QString &folder);
    void addRows();

    std::optional<ProjectSpec> shown;
    int folders = 0;
};

void TestPrintGuides::initTestCase()
{
    QVERIFY(prepareFolders());
    QVERIFY(installPlugins(path(QStringLiteral("PlugIns"))));
    buildWindow();
    window->resize(1600, 1000);
    QVERIFY(showExposed());
    QTRY_VERIFY_WITH_TIMEOUT(window->autosaveLock, 30000);
}

void TestPrintGuides::cleanupTestCase()
{
    releaseWindow();
}

void TestPrintGuides::useProject(const ProjectSpec &wanted)
{
    if (shown && *shown == wanted)
        return;
    const QString folder = path(QStringLiteral("projects/%1").arg(++folders));
    QVERIFY(writeProject(folder, QStringLiteral("cat"), wanted));
    BoxAnswerer boxes;
    window->OpenFile(folder + QStringLiteral("/cat.tnt"));
    QCOMPARE(window->projectPath, folder + QStringLiteral("/cat.tnt"));
    QTRY_VERIFY_WITH_TIMEOUT(window->plugins->host->isMeshReady(), 120000);
    QCOMPARE(window->plugins->host->borderEnabled(), wanted.border);
    QCOMPARE(int(window->plugins->host->swapLayers().size()), wanted.filaments.size());
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(',') + '\n' + boxes.texts.join('\n')));
    shown = wanted;
}

QString TestPrintGuides::freshFolder()
{
    const QString folder = path(QStringLiteral("out/%1").arg(++folders));
    QDir().mkpath(folder);
    return folder;
}

void TestPrintGuides::runRoad(Road road, const QStringList &steps, bool faceDown, const QString &folder)
{
    const QString name = QStringLiteral("g");
    bool answered = false;
    BoxAnswerer boxes;
    switch (road) {
    case Road::AdvancedSave:
        whenModal<ProjectSaveDialog>([&](ProjectSaveDialog *dialog) {
            if (!dialog->advancedCheckBox()->isChecked())
                dialog->advancedCheckBox()->click();
            chooseSteps(dialog->sessionPanel(), steps + QStringList{QStringLiteral("STL Export")}, faceDown, folder,
                        name);
            QPushButton *ok = dialog->buttonBox()->button(QDialogButtonBox::Ok);
            QVERIFY2(ok->isEnabled(), qPrintable(dialog->planRefusalNote()->text()));
            answered = true;
            ok->click();
        });
        window->ui->actionSave_Project_As->trigger();
        break;
    case Road::Inkwell: {
        whenPluginDialog(
            "InkwellDialog",
            [](QDialog *dialog) { return !static_cast<InkwellDialog *>(dialog)->summaryLabel()->text().isEmpty(); },
            [&](QDialog *shownDialog) {
                auto *dialog = static_cast<InkwellDialog *>(shownDialog);
                chooseSteps(dialog->sessionPanel(), steps + QStringList{QStringLiteral("STL Export")}, faceDown,
                            folder, name);
                QPushButton *ok = dialog->buttonBox()->button(QDialogButtonBox::Ok);
                QVERIFY2(ok->isEnabled(), qPrintable(dialog->planRefusalNote()->text()));
                ok->click();
            },
            &answered);
        QAction *inkwell = window->plugins->host->registeredAction(QStringLiteral("Plugins_Inkwell"));
        QVERIFY(inkwell);
        inkwell->trigger();
        break;
    }
    case Road::PlanisherFlatten:
    case Road::PlanisherFill: {
        whenPluginDialog(
            "MeshViewerDialog",
            [](QDialog *dialog) {
                auto *list = dialog->findChild<QTreeWidget *>();
                return list && list->topLevelItemCount() > 0;
            },
            [&](QDialog *dialog) {
                for (QCheckBox *box : dialog->findChildren<QCheckBox *>())
                    if (box->text().startsWith(QLatin1String("Face-down")) && box->isChecked() != faceDown)
                        box->click();
                auto *panel = dialog->findChild<CapabilityPanelWidget *>();
                QVERIFY(panel);
                chooseSteps(panel, {QStringLiteral("STL Export")}, false, folder, name);
                dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            },
            &answered);
        QMenu *tools = window->plugins->host->registeredMenu(QStringLiteral("Planisher_Flat Tools"));
        QVERIFY(tools);
        tools->actions().at(road == Road::PlanisherFill ? 1 : 0)->trigger();
        break;
    }
    }
    QVERIFY(answered);
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(',') + '\n' + boxes.texts.join('\n')));
}

// A picture at the defaults, saved with Save: the guide beside the project
// and the Describe window give the size and thickness of the STL saved with
// them, border and all.
void TestPrintGuides::standardSave_data()
{
    QTest::addColumn<bool>("border");
    QTest::newRow("no border") << false;
    QTest::newRow("border above the relief") << true;
}

void TestPrintGuides::standardSave()
{
    QFETCH(bool, border);
    useProject(fiveColours(border));
    const QString folder = freshFolder();
    whenModal<ProjectSaveDialog>([folder](ProjectSaveDialog *dialog) {
        dialog->nameField()->setText(QStringLiteral("g"));
        dialog->folderField()->setText(folder);
        dialog->accept();
    });
    {
        BoxAnswerer boxes;
        window->ui->actionSave_Project_As->trigger();
        QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(',') + '\n' + boxes.texts.join('\n')));
    }
    // The whole model in one file, read as a slicer reads it.
    const QStringList models = stlFiles(folder);
    QCOMPARE(models.size(), 1);
    const QString guide = QString::fromUtf8(readBytes(folder + QStringLiteral("/g_describe.txt")));
    Expected expected;
    expected.judgeSwaps = false;
    const QStringList problems =
        guideProblems(guide, {readPiece(folder, models.first())}, expected, 0.12, 0.24, border ? 3.0 : 0.0);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n') + QStringLiteral("\n\n") + guide));

    // The Describe window says the same.
    QString shownText;
    whenModal<AutoResizeButtonDialog>([&shownText](AutoResizeButtonDialog *dialog) {
        shownText = dialog->getTextArea()->toPlainText();
        dialog->done(0);
    });
    QTest::mouseClick(window->ui->describeButton, Qt::LeftButton);
    QTRY_VERIFY(!shownText.isEmpty());
    const QString sizeLine = QStringLiteral("The Model is ");
    QCOMPARE(shownText.mid(shownText.indexOf(sizeLine), 40), guide.mid(guide.indexOf(sizeLine), 40));
}

namespace {

struct Row
{
    const char *name;
    Road road;
    QStringList steps;
    bool faceDown;
    bool nestingStack;
    Expected::Cap cap;
};

} // namespace

void TestPrintGuides::addRows()
{
    QTest::addColumn<Road>("road");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("faceDown");
    QTest::addColumn<ProjectSpec>("spec");
    QTest::addColumn<guides::Expected::Cap>("cap");
}

// File > Save Project As > Advanced Options with each combination of mesh
// steps the dialog allows, on the photograph with and without a border.
void TestPrintGuides::advancedSave_data()
{
    addRows();
    using Cap = Expected::Cap;
    const QList<Row> rows{
        {"split", Road::AdvancedSave, {"Split By Color"}, false, false, Cap::None},
        {"nest", Road::AdvancedSave, {"Inkwell"}, false, true, Cap::None},
        {"flatten face up", Road::AdvancedSave, {"Flatten"}, false, false, Cap::FaceUp},
        {"flatten face down", Road::AdvancedSave, {"Flatten"}, true, false, Cap::FaceDown},
        {"nest, flatten face up", Road::AdvancedSave, {"Inkwell", "Flatten"}, false, true, Cap::FaceUp},
        {"nest, fill", Road::AdvancedSave, {"Inkwell", "FlatFill"}, false, true, Cap::Fill},
    };
    for (bool border : {false, true})
        for (const Row &row : rows)
            QTest::addRow("%s, %s", row.name, border ? "border" : "no border")
                << row.road << row.steps << row.faceDown
                << (row.nestingStack ? blackTwice(border) : fiveColours(border)) << row.cap;
    // Orange up to level 25 (3.12 mm), the relief's top: White above it
    // prints the border alone, which rises to 4 mm.
    ProjectSpec ringWhite = fiveColours(true);
    ringWhite.sliders = {1, 6, 9, 25, 26};
    QTest::addRow("split, a colour of the border alone")
        << Road::AdvancedSave << QStringList{"Split By Color"} << false << ringWhite << Cap::None;
}

void TestPrintGuides::pluginCommands_data()
{
    addRows();
    using Cap = Expected::Cap;
    const QList<Row> rows{
        {"Inkwell", Road::Inkwell, {}, false, true, Cap::None},
        {"Inkwell, flatten face up", Road::Inkwell, {"Flatten"}, false, true, Cap::FaceUp},
        {"Inkwell, fill", Road::Inkwell, {"FlatFill"}, false, true, Cap::Fill},
        {"Planisher face up", Road::PlanisherFlatten, {}, false, false, Cap::FaceUp},
        {"Planisher face down", Road::PlanisherFlatten, {}, true, false, Cap::FaceDown},
        {"FlatFill", Road::PlanisherFill, {}, false, false, Cap::Fill},
    };
    for (bool border : {false, true})
        for (const Row &row : rows)
            QTest::addRow("%s, %s", row.name, border ? "border" : "no border")
                << row.road << row.steps << row.faceDown
                << (row.nestingStack ? blackTwice(border) : fiveColours(border)) << row.cap;
}

// The guide of each save and export against its files.
void TestPrintGuides::advancedSave()
{
    QFETCH(Road, road);
    QFETCH(QStringList, steps);
    QFETCH(bool, faceDown);
    QFETCH(ProjectSpec, spec);
    QFETCH(guides::Expected::Cap, cap);
    useProject(spec);
    if (QTest::currentTestFailed())
        return;
    const QString folder = freshFolder();
    runRoad(road, steps, faceDown, folder);
    if (QTest::currentTestFailed())
        return;

    Expected expected;
    expected.cap = cap;
    expected.nested = steps.contains(QStringLiteral("Inkwell")) || road == Road::Inkwell;
    expected.swapList = steps == QStringList{QStringLiteral("Split By Color")};
    if (expected.swapList) {
        const std::vector<QString> names = window->plugins->host->filamentNames(true);
        for (std::size_t i = 0; i < names.size(); ++i)
            expected.bandFiles << QStringLiteral("g_") + SaveFileNames::safeNamePart(SaveFileNames::bandName(names, i))
                                      + QStringLiteral(".stl");
    }
    // Written with the project, which a plugin's export saves once its
    // pieces are written.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(folder + QStringLiteral("/g_describe.txt")), 10000);
    const QString guide = QString::fromUtf8(readBytes(folder + QStringLiteral("/g_describe.txt")));
    const QList<Piece> pieces = readPieces(folder, QStringLiteral("g"));
    const QStringList problems = guideProblems(guide, pieces, expected, 0.12, 0.24, spec.border ? 3.0 : 0.0);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n') + QStringLiteral("\n\n") + guide));
    // The row that has a colour for the border alone shows the note.
    if (spec.sliders.value(3) == 25)
        QVERIFY2(guide.contains(QLatin1String("Border Only Colors")), qPrintable(guide));
}

void TestPrintGuides::pluginCommands()
{
    advancedSave();
}

QTEST_MAIN(TestPrintGuides)
#include "tst_printguides.moc"
