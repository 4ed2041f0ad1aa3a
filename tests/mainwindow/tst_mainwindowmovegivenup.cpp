// A project is shown (its picture a file, its history beside it, its view
// settings and mesh mode not the defaults) and F8 goes on to the snapshot of
// another picture; the move is given up while that picture is read or
// rendered, by Cancel, Escape, a newer command, a refusal of the
// missing-picture question or of its Locate Image, or refused for a picture
// that cannot be read. The window, the project file, the history file and
// the history are as they were, a Save writes the settings shown before,
// and a new version of the picture shown is taken up; a Cancel gives the
// window back within a second though the read is made to last 30 s.
#include "OpenGivenUp.h"

#include "project/treeview/ProjectTreeDialog.h"

#include <QFileDialog>
#include <QStatusBar>

using namespace DocumentTurns;

class TestMainWindowMoveGivenUp : public QObject
{
    Q_OBJECT

    OpenGivenUpFixture f;

private slots:
    void initTestCase()
    {
        if (!OpenGivenUpFixture::prepareProgram())
            QSKIP("python3-skimage is needed");
    }
    void init() { f.reset(); }
    void cleanup() { checkNothingWaitsForItsTurn(); }

    void moveGivenUpLeavesEverythingAsItWas_data();
    void moveGivenUpLeavesEverythingAsItWas();
};

void TestMainWindowMoveGivenUp::moveGivenUpLeavesEverythingAsItWas_data()
{
    // picture: what the snapshot gone to has for a picture; how: how the
    // move is given up.
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("how");
    QTest::newRow("picture file read, Escape") << "file" << "escape";
    QTest::newRow("picture file read, Cancel") << "file" << "cancel";
    QTest::newRow("picture file read, newer open") << "file" << "newer";
    QTest::newRow("edits kept, read cancelled") << "edited" << "escape";
    QTest::newRow("drawing file read, Escape") << "drawing" << "escape";
    QTest::newRow("drawing rendered, Escape") << "drawing render" << "escape";
    QTest::newRow("drawing rendered, Cancel") << "drawing render" << "cancel";
    QTest::newRow("picture damaged, refused") << "damaged" << "told";
    QTest::newRow("drawing damaged, refused") << "drawing damaged" << "told";
    QTest::newRow("picture moved beside it, Escape") << "located" << "escape";
    QTest::newRow("picture missing, Cancel") << "missing" << "refused";
    QTest::newRow("picture missing, Locate Image cancelled") << "missing" << "locate";
    QTest::newRow("from the tree dialog, Escape") << "dialog" << "escape";
}

void TestMainWindowMoveGivenUp::moveGivenUpLeavesEverythingAsItWas()
{
    QFETCH(QString, picture);
    QFETCH(QString, how);
    const QString coffee = f.photograph(QStringLiteral("coffee.png"), QStringLiteral("shown/coffee.png"));
    const QString shown = f.filePath(QStringLiteral("shown/Shown.tnt"));
    {
        auto maker = f.env.makeWindow();
        maker->loadImageWithDefaultSizeAction->setChecked(true);
        maker->saveImageInProjectAction->setChecked(false);
        BoxAnswerer boxes;
        QVERIFY(maker->OpenImage(coffee, false));
        // Its view settings are not the defaults (its mesh mode is: a new
        // picture starts in it).
        OpenGivenUpFixture::setViewSettings(maker.get(), false);
        QVERIFY(maker->SaveProject(shown, false, true));
    }
    const QString other = f.photograph(QStringLiteral("astronaut.png"), QStringLiteral("pictures/other.png"));
    const QString drawing = f.filePath(QStringLiteral("pictures/drawn.svg"));
    QVERIFY(writeBytes(drawing, plainDrawing("#a03060")));
    const QString notAProject = f.filePath(QStringLiteral("NotAProject.tnt"));
    QVERIFY(writeBytes(notAProject, "{ not json"));

    auto window = f.shownWindow();
    QVERIFY(window);
    // The window's own timed snapshots stay out of the history compared.
    window->disableAutosaveAction->trigger();
    BoxAnswerer boxes;
    chooseInNextFileDialog(shown);
    window->ui->actionProject->trigger();
    QCOMPARE(window->projectPath, shown);
    QVERIFY(window->ui->backLitButton->isChecked());
    QCOMPARE(window->ui->borderWidth->value(), 3.5);
    QVERIFY(!window->projectState->isModified());

    // The other picture and its snapshot; then the project's own picture,
    // which takes the history back to its first snapshot, where F8 goes to
    // the other picture's snapshot.
    const QUuid root = window->userTreeManager->activeNodeId();
    // A mesh mode of the person's own; the pictures opened next keep it.
    window->ui->lumMethod->setCurrentIndex(window->ui->lumMethod->findText(QStringLiteral("Max Channel")));
    QVERIFY(OpenGivenUpFixture::viewsSettled(window.get()));
    const bool drawn = picture.startsWith(QLatin1String("drawing"));
    const QString moved = drawn ? drawing : other;
    chooseInNextFileDialog(moved);
    window->ui->actionImage->trigger();
    QCOMPARE(window->imageFilePath, moved);
    QTest::keyClick(window.get(), Qt::Key_F5);
    const QUuid target = window->userTreeManager->activeNodeId();
    QCOMPARE(window->userTreeManager->parentId(target), root);
    chooseInNextFileDialog(coffee);
    window->ui->actionImage->trigger();
    QCOMPARE(window->imageFilePath, coffee);
    QCOMPARE(window->userTreeManager->activeNodeId(), root);
    QCOMPARE(window->userTreeManager->childNodes(root).last(), target);
    QCOMPARE(window->ui->lumMethod->currentText(), QStringLiteral("Max Channel"));
    QString wait = QStringLiteral("Reading other.png");
    if (picture == QLatin1String("drawing"))
        wait = QStringLiteral("Reading drawn.svg");
    if (picture == QLatin1String("drawing render"))
        wait = QStringLiteral("Rendering the drawing");
    if (picture == QLatin1String("damaged"))
        QVERIFY(writeBytes(other, "not a picture"));
    if (picture == QLatin1String("drawing damaged"))
        QVERIFY(writeBytes(drawing, "this is no drawing"));
    if (picture == QLatin1String("located")) {
        // The picture moved into the project's folder since.
        QVERIFY(QFile::rename(other, f.filePath(QStringLiteral("shown/other.png"))));
    }
    if (picture == QLatin1String("missing"))
        QVERIFY(QFile::remove(other));
    if (picture == QLatin1String("edited")) {
        // A change not yet saved nor in any snapshot.
        window->ui->smoothingSlider->setFocus();
        QTest::keyClick(window->ui->smoothingSlider, Qt::Key_PageUp);
        QVERIFY(window->projectState->isModified());
    }
    boxes.titles.clear();
    boxes.texts.clear();

    // The window, its files and its history as they are.
    QVERIFY(OpenGivenUpFixture::viewsSettled(window.get()));
    const WindowLook before = f.lookOf(window.get());
    const QString sidecar = f.filePath(QStringLiteral("shown/Shown.tntt"));
    const QByteArray shownFile = readBytes(shown);
    const bool sidecarThere = QFileInfo::exists(sidecar);
    const QByteArray sidecarBytes = readBytes(sidecar);

    // The move, and how it is given up.
    bool questioned = false;
    bool dialogAsked = false;
    bool locateAsked = false;
    std::unique_ptr<GivingUp> givingUp;
    if (how == QLatin1String("escape") || how == QLatin1String("cancel") || how == QLatin1String("newer")) {
        givingUp = std::make_unique<GivingUp>(window.get(), wait, how, notAProject);
        // The newer open asks about the snapshots no file holds yet, and is
        // cancelled there.
        if (how == QLatin1String("newer"))
            answerUnsavedChanges(QStringLiteral("Cancel"), &questioned);
    } else if (how == QLatin1String("refused")) {
        answerDialog(QStringLiteral("MissingImageDialog"), QStringLiteral("Cancel"), &dialogAsked);
    } else if (how == QLatin1String("locate")) {
        answerDialog(QStringLiteral("MissingImageDialog"), QStringLiteral("Browse..."), &dialogAsked);
        whenModal<QFileDialog>([&locateAsked](QFileDialog *dialog) {
            locateAsked = dialog->windowTitle() == QLatin1String("Locate Image");
            QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
        });
    }
    if (picture == QLatin1String("dialog")) {
        // Asked for from the history's window, as a double click on the node does.
        emit window->projectTreeDialog->nodeNavigateRequested(target);
        QTRY_VERIFY_WITH_TIMEOUT(givingUp->acted(), 60000);
    } else {
        QTest::keyClick(window.get(), Qt::Key_F8);
    }
    if (givingUp) {
        givingUp->openEnded();
        QTRY_VERIFY_WITH_TIMEOUT(givingUp->acted(), 60000);
        QVERIFY(givingUp->stalled());
        const qint64 answered = givingUp->answeredAfterMs();
        QVERIFY2(answered >= 0 && answered < 1000,
                 qPrintable(QString::number(answered) + QStringLiteral(" ms; ") + givingUp->whatHappened()));
    }
    QVERIFY(postedEventsDelivered());
    QTRY_VERIFY_WITH_TIMEOUT(!panelry::ForegroundWait::isBusy(), 60000);
    QVERIFY(postedEventsDelivered());
    if (how == QLatin1String("newer"))
        QVERIFY(questioned);
    if (how == QLatin1String("refused") || how == QLatin1String("locate"))
        QVERIFY(dialogAsked);
    if (how == QLatin1String("locate"))
        QVERIFY(locateAsked);

    // The window as it was, its files and its history too.
    QVERIFY(OpenGivenUpFixture::viewsSettled(window.get()));
    OpenGivenUpFixture::expectSameLook(before, f.lookOf(window.get()));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(readBytes(shown), shownFile);
    QCOMPARE(QFileInfo::exists(sidecar), sidecarThere);
    QCOMPARE(readBytes(sidecar), sidecarBytes);
    if (how == QLatin1String("told"))
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Image Loading Failed")});
    else
        QVERIFY2(boxes.titles.isEmpty() || how == QLatin1String("newer"),
                 qPrintable(boxes.titles.join(QStringLiteral(", "))));
    QVERIFY(!window->findChild<QWidget *>(QStringLiteral("ForegroundWaitPanel")));
    // File > Save writes the settings shown before the move. It asks first:
    // the project's picture is no longer the one it names, and its history
    // holds a snapshot of another picture.
    bool pictureAsked = false;
    answerDialog(QStringLiteral("ImageChangedDialog"), QStringLiteral("Overwrite"), &pictureAsked);
    boxes.titles.clear();
    boxes.answers = {QMessageBox::No};
    const QJsonObject written = QJsonDocument::fromJson(OpenGivenUpFixture::saveBytes(window.get())).object();
    QVERIFY(pictureAsked);
    QCOMPARE(boxes.titles, QStringList{QStringLiteral("Snapshot History Found")});
    for (auto it = before.settings.begin(); it != before.settings.end(); ++it)
        QVERIFY2(written.value(it.key()) == it.value(), qPrintable(it.key()));
    QCOMPARE(written.value(QStringLiteral("luminance_method")).toInt(),
             window->ui->lumMethod->findText(QStringLiteral("Max Channel")));
    // A new version of the picture shown is taken up.
    QVERIFY(OpenGivenUpFixture::pictureChangeTakenUp(window.get(), coffee));
}

QTEST_MAIN(TestMainWindowMoveGivenUp)
#include "tst_mainwindowmovegivenup.moc"
