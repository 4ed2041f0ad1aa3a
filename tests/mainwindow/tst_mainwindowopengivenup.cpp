// A project is shown (coffee.png, its picture a file, with view settings of
// its own, saved) and another project is opened over it by File > Open
// Project; the open is given up at each of its steps: the question about
// unsaved changes, the reads of its picture (a file, inside it, a drawing),
// the render of its drawing, its SpotFixes brought onto its relief, the read
// of its model and of its history; by Cancel, Escape, a newer command or a
// refusal. The project shown stays as it was in everything the window shows
// and saves, and a change of its picture's file is still taken up.
#include "OpenGivenUp.h"

#include <QStatusBar>

using namespace DocumentTurns;

class TestMainWindowOpenGivenUp : public QObject
{
    Q_OBJECT

    OpenGivenUpFixture f;

    // The project shown: its picture a file beside it, the view settings of
    // a person's own, opened by File > Open Project and saved.
    struct Shown
    {
        std::unique_ptr<MainWindow> window;
        QString project;
        QString picture;
        QByteArray saved;
    };
    bool showProject(Shown &shown)
    {
        shown.picture = f.photograph(QStringLiteral("coffee.png"), QStringLiteral("shown/coffee.png"));
        shown.project = f.filePath(QStringLiteral("shown/Shown.tnt"));
        {
            auto maker = f.env.makeWindow();
            maker->loadImageWithDefaultSizeAction->setChecked(true);
            maker->saveImageInProjectAction->setChecked(false);
            BoxAnswerer boxes;
            if (!maker->OpenImage(shown.picture, false) || !maker->SaveProject(shown.project, false, true))
                return false;
        }
        shown.window = f.shownWindow();
        if (!shown.window)
            return false;
        MainWindow *window = shown.window.get();
        // The window's own timed snapshots stay out of the histories compared.
        window->disableAutosaveAction->trigger();
        chooseInNextFileDialog(shown.project);
        window->ui->actionProject->trigger();
        if (window->projectPath != shown.project)
            return false;
        OpenGivenUpFixture::setViewSettings(window);
        // Saved twice: the same bytes. (The save names the picture after the
        // project.)
        shown.saved = OpenGivenUpFixture::saveBytes(window);
        const QByteArray again = OpenGivenUpFixture::saveBytes(window);
        shown.picture = window->imageFilePath;
        return !shown.saved.isEmpty() && again == shown.saved
               && !window->projectState->isModified() && OpenGivenUpFixture::viewsSettled(window);
    }

    // A new version of the picture shown is saved over its file: the window
    // takes it up (its picture updates by default).
private slots:
    void initTestCase()
    {
        if (!OpenGivenUpFixture::prepareProgram())
            QSKIP("python3-skimage is needed");
    }
    void init() { f.reset(); }
    void cleanup() { checkNothingWaitsForItsTurn(); }

    void stepGivenUpLeavesTheProjectAsItWas_data();
    void stepGivenUpLeavesTheProjectAsItWas();
    void pictureChangedDuringAGivenUpOpenIsTakenUp_data();
    void pictureChangedDuringAGivenUpOpenIsTakenUp();
    void unsavedChangeAndItsUndoStay();
    void identityCheckGivenUpLeavesTheFileUnknown();
};

void TestMainWindowOpenGivenUp::stepGivenUpLeavesTheProjectAsItWas_data()
{
    // step: what of Other.tnt's open waits (OpenGivenUpFixture::makeOtherProject);
    // how: "cancel", "escape", "newer", "refused".
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("how");
    QTest::newRow("picture file read, Cancel") << "picture file" << "cancel";
    QTest::newRow("picture file read, Escape") << "picture file" << "escape";
    QTest::newRow("picture file read, newer open") << "picture file" << "newer";
    QTest::newRow("picture inside read, Cancel") << "picture inside" << "cancel";
    QTest::newRow("drawing inside read, Escape") << "drawing inside" << "escape";
    QTest::newRow("drawing rendered, Cancel") << "drawing render" << "cancel";
    QTest::newRow("SpotFixes applied, Cancel") << "spot fixes" << "cancel";
    QTest::newRow("SpotFixes applied, Escape") << "spot fixes" << "escape";
    QTest::newRow("SpotFixes applied, newer open") << "spot fixes" << "newer";
    QTest::newRow("model read, Escape") << "model" << "escape";
    QTest::newRow("history read, Cancel") << "history" << "cancel";
    QTest::newRow("picture missing, refused") << "picture missing" << "refused";
    QTest::newRow("picture damaged, refused") << "picture damaged" << "refused";
}

void TestMainWindowOpenGivenUp::stepGivenUpLeavesTheProjectAsItWas()
{
    QFETCH(QString, step);
    QFETCH(QString, how);
    Shown shown;
    QVERIFY(showProject(shown));
    MainWindow *window = shown.window.get();
    const WindowLook before = f.lookOf(window);
    QVERIFY(!before.relief3d.isNull());
    const QString other = f.makeOtherProject(step);
    // What a newer command opens: no project at all, refused in its turn.
    const QString notAProject = f.filePath(QStringLiteral("NotAProject.tnt"));
    QVERIFY(writeBytes(notAProject, "{ not json"));
    QStringList messages;
    QObject notices;
    connect(window->statusBar(), &QStatusBar::messageChanged, &notices,
            [&messages](const QString &message) { messages << message; });

    BoxAnswerer boxes;
    bool askedToSave = false;
    answerUnsavedChanges(QStringLiteral("Cancel"), &askedToSave);
    std::unique_ptr<GivingUp> givingUp;
    if (how != QLatin1String("refused"))
        givingUp = std::make_unique<GivingUp>(window, OpenGivenUpFixture::waitOf(step), how, notAProject);
    chooseInNextFileDialog(other);
    window->ui->actionProject->trigger();
    if (givingUp) {
        givingUp->openEnded();
        QVERIFY2(givingUp->acted(), "the step never waited");
        QVERIFY2(givingUp->stalled(), "the step's work was not made to last");
        const qint64 answered = givingUp->answeredAfterMs();
        QVERIFY2(answered >= 0 && answered < 1000,
                 qPrintable(QString::number(answered) + QStringLiteral(" ms; ") + givingUp->whatHappened()));
    }
    QVERIFY(postedEventsDelivered());
    QTRY_VERIFY_WITH_TIMEOUT(!panelry::ForegroundWait::isBusy(), 60000);
    QVERIFY2(!askedToSave, "asked whether to save a project nobody changed");

    // What the user was told: the file chosen was not opened; a refusal says
    // why once; a newer command's refusal is its own.
    if (how == QLatin1String("cancel") || how == QLatin1String("escape"))
        QVERIFY2(messages.contains(QStringLiteral("Other.tnt was not opened.")), qPrintable(messages.join(" | ")));
    if (how == QLatin1String("refused")) {
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Unable to Open Project")});
    } else if (how == QLatin1String("newer")) {
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Unable to Open Project")});
        QVERIFY2(boxes.texts.value(0).contains(QStringLiteral("NotAProject.tnt")), qPrintable(boxes.texts.value(0)));
    } else {
        QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(QStringLiteral(", "))));
    }
    QVERIFY(!window->findChild<QWidget *>(QStringLiteral("ForegroundWaitPanel")));

    // The window shows what it showed, as it showed it.
    QVERIFY(OpenGivenUpFixture::viewsSettled(window));
    OpenGivenUpFixture::expectSameLook(before, f.lookOf(window));
    if (QTest::currentTestFailed())
        return;
    // A Save writes what it wrote.
    QCOMPARE(OpenGivenUpFixture::saveBytes(window), shown.saved);
    // And a new version of its picture is taken up.
    QVERIFY(OpenGivenUpFixture::pictureChangeTakenUp(window, shown.picture));
    QCOMPARE(window->projectPath, shown.project);
}

void TestMainWindowOpenGivenUp::pictureChangedDuringAGivenUpOpenIsTakenUp_data()
{
    QTest::addColumn<QString>("step");
    QTest::newRow("picture file read, Escape") << "picture file";
    QTest::newRow("SpotFixes applied, Escape") << "spot fixes";
}

// The picture shown is saved over by another program while an open waits;
// the open is given up: the new version is taken up, as any later one.
void TestMainWindowOpenGivenUp::pictureChangedDuringAGivenUpOpenIsTakenUp()
{
    QFETCH(QString, step);
    Shown shown;
    QVERIFY(showProject(shown));
    MainWindow *window = shown.window.get();
    const QString other = f.makeOtherProject(step);
    BoxAnswerer boxes;
    const QImage astronaut =
        QImage(SkimageData + QStringLiteral("astronaut.png")).convertToFormat(QImage::Format_ARGB32);
    GivingUp givingUp(window, OpenGivenUpFixture::waitOf(step), QStringLiteral("escape"), QString(), [&] {
        QVERIFY(saveOver(shown.picture, readBytes(SkimageData + QStringLiteral("astronaut.png"))));
    });
    chooseInNextFileDialog(other);
    window->ui->actionProject->trigger();
    givingUp.openEnded();
    QVERIFY(givingUp.acted());
    QCOMPARE(window->projectPath, shown.project);
    QTRY_VERIFY_WITH_TIMEOUT(window->currentImage.size() == astronaut.size()
                                 && window->currentImage.pixel(300, 100) == astronaut.pixel(300, 100),
                             60000);
    QCOMPARE(window->imageFilePath, shown.picture);
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(QStringLiteral(", "))));
    // And the next version too.
    QVERIFY(OpenGivenUpFixture::pictureChangeTakenUp(window, shown.picture));
}

// The project shown has a change not saved (its smoothing, by key): the
// open of another asks first, and then Cancel (nothing happens), or Discard
// and Escape while its SpotFixes are brought on: the change is still there,
// still unsaved, and Undo takes it back.
void TestMainWindowOpenGivenUp::unsavedChangeAndItsUndoStay()
{
    Shown shown;
    QVERIFY(showProject(shown));
    MainWindow *window = shown.window.get();
    QSlider *smoothing = window->ui->smoothingSlider;
    const int saved = smoothing->value();
    smoothing->setFocus();
    QTest::keyClick(smoothing, Qt::Key_PageUp);
    const int changed = smoothing->value();
    QVERIFY(changed != saved);
    auto *undo = UndoClasses::UndoCoordinator::instance();
    QTRY_VERIFY(!undo->undoStackCopy().empty());
    QVERIFY(window->projectState->isModified());
    QVERIFY(OpenGivenUpFixture::viewsSettled(window));
    const WindowLook before = f.lookOf(window);
    const QString other = f.makeOtherProject(QStringLiteral("spot fixes"));
    BoxAnswerer boxes;

    for (const QString &answer : {QStringLiteral("Cancel"), QStringLiteral("Discard")}) {
        bool asked = false;
        answerUnsavedChanges(answer, &asked);
        std::unique_ptr<GivingUp> givingUp;
        if (answer == QLatin1String("Discard"))
            givingUp = std::make_unique<GivingUp>(window, OpenGivenUpFixture::waitOf(QStringLiteral("spot fixes")),
                                                  QStringLiteral("escape"));
        chooseInNextFileDialog(other);
        window->ui->actionProject->trigger();
        QVERIFY(postedEventsDelivered());
        QVERIFY2(asked, "a change not saved was not asked about");
        if (givingUp)
            QVERIFY(givingUp->acted());
        QVERIFY(OpenGivenUpFixture::viewsSettled(window));
        OpenGivenUpFixture::expectSameLook(before, f.lookOf(window));
        if (QTest::currentTestFailed())
            return;
    }
    window->ui->actionUndo->trigger();
    QTRY_COMPARE(smoothing->value(), saved);
    QCOMPARE(window->projectState->smoothing, saved);
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(QStringLiteral(", "))));
}

// Once the project is shown, its file is hashed to know it as the window's
// own; that check is given up by Escape: the window answers at once, shows
// the project, and does not take the file for its own (a save asks first).
void TestMainWindowOpenGivenUp::identityCheckGivenUpLeavesTheFileUnknown()
{
    Shown shown;
    QVERIFY(showProject(shown));
    MainWindow *window = shown.window.get();
    QVERIFY(window->ownProjectFiles.isKnown());
    const QString other = f.makeOtherProject(QStringLiteral("picture file"));
    BoxAnswerer boxes;
    GivingUp givingUp(window, QStringLiteral("Checking Other.tnt"), QStringLiteral("escape"));
    chooseInNextFileDialog(other);
    window->ui->actionProject->trigger();
    givingUp.openEnded();
    QVERIFY2(givingUp.acted(), "the check never waited");
    QVERIFY(givingUp.stalled());
    const qint64 answered = givingUp.answeredAfterMs();
    QVERIFY2(answered >= 0 && answered < 1000,
             qPrintable(QString::number(answered) + QStringLiteral(" ms; ") + givingUp.whatHappened()));
    QTRY_VERIFY_WITH_TIMEOUT(!panelry::ForegroundWait::isBusy(), 60000);
    QCOMPARE(window->projectPath, other);
    QVERIFY(!window->ownProjectFiles.isKnown());
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(QStringLiteral(", "))));
}

QTEST_MAIN(TestMainWindowOpenGivenUp)
#include "tst_mainwindowopengivenup.moc"
