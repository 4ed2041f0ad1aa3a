// A model (STL) is shown, opened by File > Open STL or as the model a project
// names; a project or another model is opened over it and given up at one of
// its steps. The model stays as it was, and saves as it saved: a project of
// it as that project, a model alone (whose Save asks for a file) as the same
// model saved in a window where nothing was given up. A model is a document
// too: opening one over a project with unsaved changes asks first, and a
// large one is read on the pool with the wait's panel and its Cancel.
#include "OpenGivenUp.h"

#include <QSlider>
#include <QStatusBar>

using namespace DocumentTurns;

class TestMainWindowOpenGivenUpModel : public QObject
{
    Q_OBJECT

    OpenGivenUpFixture f;

    // A model shown: box.stl opened by File > Open STL ("model file"), or
    // Box.tnt naming box.stl opened by File > Open Project and saved
    // ("model project").
    struct Shown
    {
        std::unique_ptr<MainWindow> window;
        QString box;
        QString project;
        QByteArray saved;
    };
    bool showModel(const QString &kind, Shown &shown)
    {
        QDir().mkpath(f.filePath(QStringLiteral("model")));
        shown.box = f.filePath(QStringLiteral("model/box.stl"));
        writeBoxStl(shown.box, 50.0f, 40.0f, 2.0f);
        if (kind == QLatin1String("model project")) {
            shown.project = f.filePath(QStringLiteral("model/Box.tnt"));
            if (!writeJson(shown.project, QJsonObject{{"stl", shown.box}, {"layer_height", 0.12}}))
                return false;
        }
        shown.window = f.shownWindow();
        if (!shown.window)
            return false;
        MainWindow *window = shown.window.get();
        window->disableAutosaveAction->trigger();
        chooseInNextFileDialog(shown.project.isEmpty() ? shown.box : shown.project);
        (shown.project.isEmpty() ? window->ui->actionSTL : window->ui->actionProject)->trigger();
        if (!window->stlMode || !window->meshModel || window->stlPath != shown.box)
            return false;
        return OpenGivenUpFixture::viewsSettled(window);
    }

    // What the Save Project dialog offered, and what the save wrote.
    struct ModelSave
    {
        QString offeredName, offeredFolder;
        QByteArray bytes;
    };
    // Ctrl+S where the keys go. A model alone has no file of its own: the
    // Save Project dialog asks for one, and is answered with `name` in the
    // folder "saved". QVERIFY inside: the caller checks
    // QTest::currentTestFailed().
    void saveModelAlone(MainWindow *window, const QString &name, ModelSave &save)
    {
        const QString folder = f.filePath(QStringLiteral("saved"));
        const QString file = folder + QLatin1Char('/') + name + QStringLiteral(".tnt");
        auto offered = std::make_shared<std::optional<std::pair<QString, QString>>>();
        whenModal<ProjectSaveDialog>([offered, name, folder](ProjectSaveDialog *dialog) {
            *offered = std::pair{dialog->nameField()->text(), dialog->folderField()->text()};
            dialog->nameField()->setText(name);
            dialog->folderField()->setText(folder);
            dialog->accept();
        });
        QVERIFY(window->projectPath.isEmpty());
        // The window the person works in again, the file dialog gone.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window, 30000));
        QVERIFY(pressKey(Qt::Key_S, Qt::ControlModifier));
        QTRY_VERIFY_WITH_TIMEOUT(offered->has_value() && !panelry::ForegroundWait::isBusy(), 60000);
        QVERIFY(postedEventsDelivered());
        QCOMPARE(window->projectPath, file);
        QVERIFY(window->stlMode);
        std::tie(save.offeredName, save.offeredFolder) = offered->value();
        save.bytes = readBytes(file);
        QVERIFY(!save.bytes.isEmpty());
    }

    // The keys of two projects whose values differ, and the values.
    static QString differentValues(const QByteArray &one, const QByteArray &other)
    {
        const QJsonObject a = QJsonDocument::fromJson(one).object();
        const QJsonObject b = QJsonDocument::fromJson(other).object();
        QStringList keys = a.keys() + b.keys();
        keys.removeDuplicates();
        QStringList differences;
        for (const QString &key : std::as_const(keys)) {
            if (a.value(key) != b.value(key))
                differences << key + QStringLiteral(": ")
                                   + QString::fromUtf8(QJsonDocument(QJsonArray{a.value(key)}).toJson(QJsonDocument::Compact))
                                   + QStringLiteral(" vs ")
                                   + QString::fromUtf8(QJsonDocument(QJsonArray{b.value(key)}).toJson(QJsonDocument::Compact));
        }
        return differences.isEmpty() ? QStringLiteral("the same values, other bytes") : differences.join(QStringLiteral("; "));
    }

private slots:
    void initTestCase()
    {
        if (!OpenGivenUpFixture::prepareProgram())
            QSKIP("python3-skimage is needed");
    }
    void init() { f.reset(); }
    void cleanup() { checkNothingWaitsForItsTurn(); }

    void stepGivenUpLeavesTheModelAsItWas_data();
    void stepGivenUpLeavesTheModelAsItWas();
    void modelOverUnsavedChangesAsksFirst_data();
    void modelOverUnsavedChangesAsksFirst();
    void largeModelIsReadWithAPanelAndCancel();
};

void TestMainWindowOpenGivenUpModel::stepGivenUpLeavesTheModelAsItWas_data()
{
    // shown: "model file" or "model project"; opened: "project" (Other.tnt by
    // File > Open Project) or "model" (other.stl by File > Open STL); step:
    // what waits (OpenGivenUpFixture::makeOtherProject); how: "cancel",
    // "escape", "refused"; during: "delete model" removes box.stl while the
    // open waits.
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("opened");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("during");
    QTest::newRow("model file; picture file read, Escape") << "model file" << "project" << "picture file" << "escape" << "";
    QTest::newRow("model file; SpotFixes applied, Cancel") << "model file" << "project" << "spot fixes" << "cancel" << "";
    QTest::newRow("model file; another model read, Cancel") << "model file" << "model" << "model" << "cancel" << "";
    QTest::newRow("model project; SpotFixes applied, Escape") << "model project" << "project" << "spot fixes" << "escape"
                                                              << "";
    // The model's file goes while the open waits: nothing reads it again.
    QTest::newRow("model project; model file deleted while SpotFixes are applied, Escape")
        << "model project" << "project" << "spot fixes" << "escape" << "delete model";
    QTest::newRow("model project; its model read, Cancel") << "model project" << "project" << "model" << "cancel" << "";
    QTest::newRow("model project; picture missing, refused") << "model project" << "project" << "picture missing"
                                                             << "refused" << "";
    QTest::newRow("model file; picture inside read, Escape") << "model file" << "project" << "picture inside"
                                                             << "escape" << "";
    QTest::newRow("model project; drawing inside read, Cancel") << "model project" << "project" << "drawing inside"
                                                                << "cancel" << "";
    QTest::newRow("model file; drawing rendered, Escape") << "model file" << "project" << "drawing render" << "escape"
                                                          << "";
    QTest::newRow("model project; history read, Cancel") << "model project" << "project" << "history" << "cancel" << "";
}

void TestMainWindowOpenGivenUpModel::stepGivenUpLeavesTheModelAsItWas()
{
    QFETCH(QString, shown);
    QFETCH(QString, opened);
    QFETCH(QString, step);
    QFETCH(QString, how);
    QFETCH(QString, during);
    // What the Save of a model alone writes, taken in a window of its own
    // made the same way: a Save in the window of the case would make its
    // model a project before the open is given up.
    const bool alone = shown == QLatin1String("model file");
    ModelSave reference;
    if (alone) {
        Shown made;
        QVERIFY(showModel(shown, made));
        OpenGivenUpFixture::setViewSettings(made.window.get());
        QVERIFY(OpenGivenUpFixture::viewsSettled(made.window.get()));
        saveModelAlone(made.window.get(), QStringLiteral("Before"), reference);
        if (QTest::currentTestFailed())
            return;
        made.window.reset();
        f.freshConfiguration();
    }
    Shown model;
    QVERIFY(showModel(shown, model));
    MainWindow *window = model.window.get();
    // A model just opened counts as unsaved (a project of one does not):
    // Discard lets the open go on.
    bool asked = false;
    const bool unsaved = window->projectState->isModified();
    answerUnsavedChanges(QStringLiteral("Discard"), &asked);
    // The view settings of a person's own, saved with a project.
    OpenGivenUpFixture::setViewSettings(window);
    QVERIFY(OpenGivenUpFixture::viewsSettled(window));
    QVERIFY(window->ui->backLitButton->isChecked());
    QCOMPARE(window->ui->borderWidth->value(), 3.5);
    if (!model.project.isEmpty()) {
        model.saved = OpenGivenUpFixture::saveBytes(window);
        QVERIFY(!model.saved.isEmpty());
        QVERIFY(OpenGivenUpFixture::viewsSettled(window));
    }
    const WindowLook before = f.lookOf(window);
    QString other = f.makeOtherProject(step);
    if (opened == QLatin1String("model"))
        other = f.filePath(QStringLiteral("other/other.stl"));
    QStringList messages;
    QObject notices;
    connect(window->statusBar(), &QStatusBar::messageChanged, &notices,
            [&messages](const QString &message) { messages << message; });

    BoxAnswerer boxes;
    std::unique_ptr<GivingUp> givingUp;
    if (how != QLatin1String("refused"))
        givingUp = std::make_unique<GivingUp>(
            window, opened == QLatin1String("model") ? QStringLiteral("Reading other.stl") : OpenGivenUpFixture::waitOf(step),
            how, QString(), [&] {
                if (during == QLatin1String("delete model"))
                    QVERIFY(QFile::remove(model.box));
            });
    chooseInNextFileDialog(other);
    (opened == QLatin1String("model") ? window->ui->actionSTL : window->ui->actionProject)->trigger();
    if (givingUp) {
        givingUp->openEnded();
        QVERIFY2(givingUp->acted(), "the step never waited");
        QVERIFY(givingUp->stalled());
        const qint64 answered = givingUp->answeredAfterMs();
        QVERIFY2(answered >= 0 && answered < 1000,
                 qPrintable(QString::number(answered) + QStringLiteral(" ms; ") + givingUp->whatHappened()));
    }
    QVERIFY(postedEventsDelivered());
    QTRY_VERIFY_WITH_TIMEOUT(!panelry::ForegroundWait::isBusy(), 60000);
    QCOMPARE(asked, unsaved);
    if (how == QLatin1String("refused"))
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Unable to Open Project")});
    else
        QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(QStringLiteral(", "))));
    if (how != QLatin1String("refused"))
        QVERIFY2(messages.contains(QStringLiteral("%1 was not opened.").arg(QFileInfo(other).fileName())),
                 qPrintable(messages.join(" | ")));

    // The model is shown as it was: no other picture in the image view,
    // the same model in the 3D view, its title and commands.
    QVERIFY(OpenGivenUpFixture::viewsSettled(window));
    OpenGivenUpFixture::expectSameLook(before, f.lookOf(window));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(window->currentImage.isNull());
    QVERIFY(!window->baseImage->isVisible());
    if (!model.project.isEmpty())
        QCOMPARE(OpenGivenUpFixture::saveBytes(window), model.saved);
    if (alone) {
        // Its Save offers what it offered and writes what it wrote.
        ModelSave after;
        saveModelAlone(window, QStringLiteral("After"), after);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(after.offeredName, reference.offeredName);
        QCOMPARE(after.offeredFolder, reference.offeredFolder);
        // Nothing in the file names the file itself or its folder: the two
        // saves are compared whole.
        QVERIFY2(after.bytes == reference.bytes, qPrintable(differentValues(after.bytes, reference.bytes)));
    }
}

void TestMainWindowOpenGivenUpModel::modelOverUnsavedChangesAsksFirst_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<QString>("answer");
    QTest::newRow("File > Open STL, Cancel") << "menu" << "Cancel";
    QTest::newRow("a drop of an STL, Cancel") << "drop" << "Cancel";
    QTest::newRow("File > Open STL, Save and Close") << "menu" << "Save and Close";
}

// A project with a change not saved (Smoothing two steps up) is shown; a
// model opened over it, by the menu or by a drop, asks first. Cancel keeps
// the project as it is; Save and Close saves the change into its own file
// before the model takes its place.
void TestMainWindowOpenGivenUpModel::modelOverUnsavedChangesAsksFirst()
{
    QFETCH(QString, road);
    QFETCH(QString, answer);
    const QString coffee = f.photograph(QStringLiteral("coffee.png"), QStringLiteral("shown/coffee.png"));
    const QString project = f.filePath(QStringLiteral("shown/A.tnt"));
    {
        auto maker = f.env.makeWindow();
        maker->loadImageWithDefaultSizeAction->setChecked(true);
        BoxAnswerer boxes;
        QVERIFY(maker->OpenImage(coffee, false));
        QVERIFY(maker->SaveProject(project, false, true));
    }
    const QString box = f.filePath(QStringLiteral("model/box.stl"));
    QDir().mkpath(f.filePath(QStringLiteral("model")));
    writeBoxStl(box, 50.0f, 40.0f, 2.0f);
    auto window = f.shownWindow();
    QVERIFY(window);
    window->disableAutosaveAction->trigger();
    BoxAnswerer boxes;
    chooseInNextFileDialog(project);
    window->ui->actionProject->trigger();
    QCOMPARE(window->projectPath, project);
    const int savedSmoothing = readJson(project).value(QStringLiteral("smoothing")).toInt();
    QSlider *smoothing = window->ui->smoothingSlider;
    smoothing->setFocus();
    QTest::keyClick(smoothing, Qt::Key_PageUp);
    QTest::keyClick(smoothing, Qt::Key_PageUp);
    const int changed = smoothing->value();
    QVERIFY(changed != savedSmoothing);
    QVERIFY(window->projectState->isModified());
    const QByteArray onDisk = readBytes(project);

    bool asked = false;
    answerUnsavedChanges(answer, &asked);
    whenModal<ProjectSaveDialog>([](ProjectSaveDialog *dialog) { dialog->accept(); });
    if (road == QLatin1String("menu")) {
        chooseInNextFileDialog(box);
        window->ui->actionSTL->trigger();
    } else {
        dropFile(window.get(), box);
    }
    QVERIFY(postedEventsDelivered());
    QTRY_VERIFY_WITH_TIMEOUT(!panelry::ForegroundWait::isBusy(), 60000);
    QVERIFY2(asked, "the model replaced a project with unsaved changes without a question");
    if (answer == QLatin1String("Cancel")) {
        QVERIFY(!window->stlMode);
        QCOMPARE(window->projectPath, project);
        QCOMPARE(smoothing->value(), changed);
        QVERIFY(window->projectState->isModified());
        QCOMPARE(readBytes(project), onDisk);
    } else {
        QVERIFY(window->stlMode);
        QCOMPARE(window->stlPath, box);
        QCOMPARE(readJson(project).value(QStringLiteral("smoothing")).toInt(), changed);
    }
    for (const QString &title : std::as_const(boxes.titles))
        QVERIFY2(title == QLatin1String("Project Saved With Problems"), qPrintable(title));
}

// A model of 600,000 triangles is opened by File > Open STL over a model
// shown; its read (made to last 30 s) shows the wait's panel, and Escape
// gives the window back within a second with the model shown as it was.
// Let run, the read brings the new model.
void TestMainWindowOpenGivenUpModel::largeModelIsReadWithAPanelAndCancel()
{
    Shown model;
    QVERIFY(showModel(QStringLiteral("model file"), model));
    MainWindow *window = model.window.get();
    window->projectState->markSaved();
    const WindowLook before = f.lookOf(window);
    // A binary STL of many thin slabs: 600,000 triangles.
    const QString large = f.filePath(QStringLiteral("other/large.stl"));
    QDir().mkpath(f.filePath(QStringLiteral("other")));
    {
        QFile file(large);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray header(80, ' ');
        file.write(header);
        const quint32 count = 600000;
        file.write(reinterpret_cast<const char *>(&count), 4);
        QByteArray triangle(50, '\0');
        for (quint32 i = 0; i < count; ++i) {
            float values[12] = {0, 0, 1, float(i % 1000) * 0.1f, float(i / 1000) * 0.1f, 0,
                                float(i % 1000) * 0.1f + 0.1f, float(i / 1000) * 0.1f, 0,
                                float(i % 1000) * 0.1f, float(i / 1000) * 0.1f + 0.1f, float(i % 7) * 0.5f};
            memcpy(triangle.data(), values, sizeof(values));
            file.write(triangle);
        }
    }
    BoxAnswerer boxes;
    {
        GivingUp givingUp(window, QStringLiteral("Reading large.stl"), QStringLiteral("escape"));
        chooseInNextFileDialog(large);
        window->ui->actionSTL->trigger();
        givingUp.openEnded();
        QVERIFY2(givingUp.acted(), "the model's read showed no panel");
        const qint64 answered = givingUp.answeredAfterMs();
        QVERIFY2(answered >= 0 && answered < 1000,
                 qPrintable(QString::number(answered) + QStringLiteral(" ms; ") + givingUp.whatHappened()));
    }
    QVERIFY(OpenGivenUpFixture::viewsSettled(window));
    OpenGivenUpFixture::expectSameLook(before, f.lookOf(window));
    if (QTest::currentTestFailed())
        return;

    // Read to its end.
    chooseInNextFileDialog(large);
    window->ui->actionSTL->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(window->stlPath, large, 60000);
    QCOMPARE(window->meshModel->triangleCount, 600000u);
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(QStringLiteral(", "))));
}

QTEST_MAIN(TestMainWindowOpenGivenUpModel)
#include "tst_mainwindowopengivenupmodel.moc"
