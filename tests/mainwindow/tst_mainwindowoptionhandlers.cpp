// The main window's option, snapshot, core, tool and image-control handlers,
// driven through their real triggers on the real window.
#include "image/PictureId.h"
#include "mainwindow/MainWindow.h"

#include "../support/PostedEvents.h"
#include "../support/FileDialogChoice.h"
#include "../support/BoxAnswerer.h"
#include "../support/WhenModal.h"
#include "../support/WindowTestEnv.h"
#include "../support/ScreenshotFolder.h"
#include "filaments/ColorMixer.h"
#include "filaments/FilamentLibrary.h"
#include "image/BaseImage.h"
#include "image/ZoomableLabel.h"
#include "layers/ColorCoreControl.h"
#include "layers/LayerSlider.h"
#include "layers/LayerSliders.h"
#include "mainwindow/MainWindowForm.h"
#include "mainwindow/MainWindowOptionHandlers.h"
#include "project/ProjectState.h"
#include "project/history/ProjectTreeManager.h"
#include "project/treeview/ProjectTreeDialog.h"
#include "project/treeview/ProjectTreeDiffWidget.h"
#include "project/undo/UndoCoordinator.h"
#include "render/ColorMatchRender.h"
#include "render/GLCanvas.h"
#include "render/ImageEditRender.h"
#include "render/MeshModel.h"
#include "services/TranslationManager.h"
#include "startup/AppIdentity.h"
#include "startup/AppResources.h"
#include "startup/UserSettings.h"
#include "startup/UserSettingsDialog.h"

#include <panelry/AutoResizeButtonDialog.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedLayout>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QThreadPool>
#include <QTimer>
#include <QScopeGuard>
#include <QtTest>

#include <memory>

namespace {

// A small picture at `path`: a snapshot's picture is read before it is gone to.
void writePicture(const QString &path)
{
    // QImage::save does not create folders, so the parents are made first; "gone/old.png" style
    // paths with nested folders depend on that. A failed save is recorded against the running
    // case, but QVERIFY returns from this helper alone and the caller carries on.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage picture(4, 3, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QVERIFY(picture.save(path, "PNG"));
}

QString shotFolder()
{
    return screenshotFolder();
}

// Each call makes a fresh uuid, so two filaments built here never share an id, even with equal
// names and colours. clearCores() relies on that when it saves the ids as a set and later compares
// the filaments found on the sliders by pointer.
FilamentDefPtr makeFilament(const QString &name, const QColor &color)
{
    auto f = std::make_shared<FilamentDef>();
    f->type = QStringLiteral("PLA");
    f->brand = QStringLiteral("Testbrand");
    f->name = name;
    f->color = color;
    f->transmissivity = 2.0;
    f->uuid = QUuid::createUuid();
    return f;
}

// Reads through a new settings object, so the result is what was stored and not what a menu entry
// shows. Values written through another QSettings object on the same store in this process are
// visible at once. A missing key gives an invalid QVariant, which reads as false, 0 or 0.0.
QVariant stored(const QString &key)
{
    return AppIdentity::programSettings().value(key);
}

} // namespace

// Cases share one window, built in initTestCase() and released in cleanupTestCase(). Qt Test runs
// the private slots in the order they are declared, and init() resets just a few fields between
// them, so a case that changes options, models or buttons has to leave the window usable for the
// ones after it. A new case belongs before navigationKeepsOrReadsThePicture(), which closes the
// picture.
class TestMainWindowOptionHandlers : public SharedWindowTest
{
    Q_OBJECT

private:
    Ui_MainWindow *ui() const { return window->ui.get(); }

    // What the window handed to its project loader.
    QList<QJsonObject> loaded;

    // Answers the next "Missing Image" question with the button of that text
    // (nothing when empty) and records what it showed.
    struct MissingDialogSeen
    {
        // Stays false until a dialog has been met. navigation() compares it with whether the row
        // planned an answer, so a question that fails to appear is reported instead of passing
        // unnoticed.
        bool shown = false;
        QString title;
        QString text;
        int width = 0;
    };
    // Has to be called before the navigation that raises the question, because the answer is given
    // from a callback while the dialog is up. The callback keeps the `seen` pointer, so the
    // caller's struct must outlive the question. `browseTo` matters only together with the button
    // that opens the file dialog.
    void answerMissingImage(const QString &button, MissingDialogSeen *seen, const QString &browseTo = QString())
    {
        whenModal<AutoResizeButtonDialog>([=](AutoResizeButtonDialog *dialog) {
            seen->shown = true;
            seen->title = dialog->windowTitle();
            seen->text = dialog->getTextArea()->toPlainText();
            seen->width = dialog->width();
            // The screenshot is a by-product: the result of save() is not looked at, so a picture
            // that cannot be written does not fail the case.
            dialog->grab().save(QDir(shotFolder()).filePath(QStringLiteral("missing-image-dialog.png")));
            if (!browseTo.isEmpty()) {
                // The second handler is armed before the button is clicked further down, since
                // that click is what brings up the file dialog. Armed afterwards, it would come
                // too late if the click does not return until the file dialog is closed.
                whenModal<QFileDialog>([browseTo](QFileDialog *files) {
                    // This marker stands for dismissing the file dialog. It is compared as plain
                    // text, so the caller must hand it over as it is and not joined to a folder.
                    if (browseTo == QLatin1String("<cancel>")) {
                        files->reject();
                        return;
                    }
                    typeIntoFileDialog(files, browseTo);
                    // QFileDialog declares accept() as protected, while QDialog has it public. The
                    // cast gets past the access check, and because the function is virtual the
                    // file dialog's own version still runs, with its handling of the typed name.
                    static_cast<QDialog *>(files)->accept();
                });
            }
            // The button is found by its exact text, so the wording in the data rows has to match
            // the dialog's labels letter for letter.
            for (QAbstractButton *b : dialog->buttons(AutoResizeButtonDialog::PUSHBUTTON)) {
                if (b->text() == button) {
                    b->click();
                    return;
                }
            }
            // Reached when no button carries the wanted text. Rejecting closes the dialog, so a
            // changed label shows up as a failed comparison and not as a modal dialog that stays
            // open and holds up the run.
            dialog->reject();
        });
    }

    // A user tree with a root and one snapshot naming `image`; the snapshot's id.
    QUuid treeWithSnapshot(const QString &image)
    {
        // Both trees start from the same root, as the window keeps a user tree and an autosave
        // tree side by side. Starting them afresh here also means that nodes of earlier cases do
        // not take part in the current one.
        QJsonObject root{{QStringLiteral("layer_height"), 0.12}};
        window->userTreeManager->startTree(root);
        window->autosaveTreeManager->startTree(root);
        QJsonObject state = root;
        state.insert(QStringLiteral("image"), image);
        // Differs from the root's 0.12 on purpose of the checks: navigation() recognises the
        // snapshot's state by the 0.2, and nodeSelectionShowsDifferences() gets its "Layer Height"
        // row from the change. The "image" key is written even when the name is empty.
        state.insert(QStringLiteral("layer_height"), 0.2);
        return window->userTreeManager->createSnapshot(state, QStringLiteral("snap"), false, {}, false, {});
    }

private slots:
    void initTestCase()
    {
        QVERIFY(prepareFolders());
        buildWindow();
        // The window's loader is replaced by a recorder that reports success. Navigation then runs
        // up to the point of handing over the state, and the cases can examine that state while
        // the window keeps its own picture and file name. The last case sets this hook to null to
        // go through the real loader.
        window->navigatedStateLoader = [this](QJsonDocument document) {
            loaded << document.object();
            return true;
        };
        window->resize(1400, 900);
        QVERIFY(showExposed());
    }
    void cleanupTestCase() { releaseWindow(); }
    void init()
    {
        // Runs before each case and before each data row. Just the recorded states and the
        // picture, file and loading fields are reset; options, sliders, trees and buttons keep
        // what the previous case left. Clearing projectLoading also undoes the "while a project
        // loads" row of meshModeSnapshot().
        loaded.clear();
        window->imageFilePath.clear();
        window->projectPath.clear();
        window->currentImage = SVGImage();
        window->projectState->embeddedImage.clear();
        window->projectLoading = false;
    }

    // ---- Snapshot navigation

    void navigation_data()
    {
        QTest::addColumn<QString>("snapshotImage"); // relative to the test folder; "" none
        QTest::addColumn<QString>("currentImage");  // the window's image file
        QTest::addColumn<QString>("projectFile");   // the window's project file
        QTest::addColumn<QStringList>("existing");  // files made first
        QTest::addColumn<QString>("answer");        // "Missing Image" button, "" when none is expected
        QTest::addColumn<QString>("browseTo");      // file picked after "Browse..."
        QTest::addColumn<bool>("loads");
        QTest::addColumn<QString>("loadedImage");
        QTest::addColumn<QString>("nodeImage"); // the snapshot's stored "image" afterwards

        // The loaded state receives the window's picture name, but the node's stored name stays
        // empty: going to such a snapshot does not write a picture into it.
        QTest::newRow("no image named: current image, no question")
            << "" << "pics/current.png" << "" << QStringList{"pics/current.png"} << "" << "" << true
            << "pics/current.png" << "";
        // The two names differ in letter case alone. The snapshot is taken to mean the current
        // picture, the state carries the window's spelling, and the node keeps its own. On a
        // case-sensitive file system the snapshot's spelling does not exist as a file, yet no
        // question is expected.
        QTest::newRow("same image in other letter case")
            << "PICS/Current.PNG" << "pics/current.png" << "" << QStringList{"pics/current.png"} << "" << "" << true
            << "pics/current.png" << "PICS/Current.PNG";
        // The file is gone from its old folder, but one of the same name lies next to the project
        // file, so it is used without asking and the node is rewritten to the new place. The
        // project file itself is not created; its path alone gives the folder.
        QTest::newRow("moved beside the project")
            << "gone/old.png" << "pics/current.png" << "proj/p.tnt"
            << QStringList{"pics/current.png", "proj/old.png"} << "" << "" << true << "proj/old.png"
            << "proj/old.png";
        // Here the project folder holds no "old.png", and the search goes on to the folder of the
        // current image. The node is rewritten again, this time to "pics/old.png".
        QTest::newRow("moved beside the current image")
            << "gone/old.png" << "pics/current.png" << "proj/p.tnt"
            << QStringList{"pics/current.png", "pics/old.png"} << "" << "" << true << "pics/old.png"
            << "pics/old.png";
        QTest::newRow("still there: loaded as it is")
            << "other/there.png" << "pics/current.png" << "" << QStringList{"pics/current.png", "other/there.png"}
            << "" << "" << true << "other/there.png" << "other/there.png";
        // The name contains characters that are markup in rich text. navigation() looks for the
        // whole path in the dialog's plain text, so a path put in unescaped would lose its "<b>"
        // and fail. Using the current image does not rename the snapshot's picture: the node keeps
        // the missing name.
        QTest::newRow("missing: use current image")
            << "gone/a<b>&c.png" << "pics/current.png" << "" << QStringList{"pics/current.png"}
            << "Use Current Image" << "" << true << "pics/current.png" << "gone/a<b>&c.png";
        QTest::newRow("missing: cancel loads nothing")
            << "gone/old.png" << "pics/current.png" << "" << QStringList{"pics/current.png"} << "Cancel" << "" << false
            << "" << "gone/old.png";
        // A file picked by hand counts as the snapshot's picture from then on: the state is loaded
        // with it and the node's stored name is replaced, unlike with "Use Current Image".
        QTest::newRow("missing: browse to the file")
            << "gone/old.png" << "pics/current.png" << "" << QStringList{"pics/current.png", "found/new.png"}
            << "Browse..." << "found/new.png" << true << "found/new.png" << "found/new.png";
        // Backing out of the file dialog ends like "Cancel": nothing reaches the loader and the
        // node keeps its old name.
        QTest::newRow("missing: browse cancelled loads nothing")
            << "gone/old.png" << "pics/current.png" << "" << QStringList{"pics/current.png"} << "Browse..."
            << "<cancel>" << false << "" << "gone/old.png";
    }
    void navigation()
    {
        QFETCH(QString, snapshotImage);
        QFETCH(QString, currentImage);
        QFETCH(QString, projectFile);
        QFETCH(QStringList, existing);
        QFETCH(QString, answer);
        QFETCH(QString, browseTo);
        QFETCH(bool, loads);
        QFETCH(QString, loadedImage);
        QFETCH(QString, nodeImage);

        QTemporaryDir files;
        // An empty name stays empty. Joined to the folder it would turn into the folder's own
        // path, and the rows without a snapshot picture, project file or missing-image answer
        // would no longer describe an absent value.
        auto in = [&](const QString &relative) { return relative.isEmpty() ? QString() : files.filePath(relative); };
        for (const QString &file : existing)
            writePicture(in(file));
        window->imageFilePath = in(currentImage);
        window->projectPath = in(projectFile);
        // These two values are markers that belong to no real picture. They turn up in the loaded
        // state when the window's current picture is taken along with its cached text, and must be
        // absent when another file is loaded.
        window->projectState->embeddedImage = QStringLiteral("CACHEDPNG");
        window->projectState->imageId = 77;

        const QUuid node = treeWithSnapshot(in(snapshotImage));
        QVERIFY(!node.isNull());
        MissingDialogSeen seen;
        // The cancel marker goes through unjoined, because answerMissingImage() compares it
        // literally; real choices are turned into full paths in the temporary folder.
        if (!answer.isEmpty())
            answerMissingImage(answer, &seen, browseTo == QLatin1String("<cancel>") ? browseTo : in(browseTo));
        const QJsonObject savedBefore = window->projectState->savedSnapshot;
        window->userTreeManager->navigateTo(node);
        // In rows without a question both sides are false and this passes at once. In the others
        // it waits until the dialog has been met, so the checks below do not look at `loaded` too
        // early.
        QTRY_COMPARE_WITH_TIMEOUT(seen.shown, !answer.isEmpty(), 30000);

        QCOMPARE(loaded.size(), loads ? 1 : 0);
        // The stored name is read back from the tree and not from the loaded state, as the two may
        // differ: with "Use Current Image" the state names "pics/current.png" while the node still
        // names the missing file.
        QCOMPARE(window->userTreeManager->nodeValues(node).value("image").toString(), in(nodeImage));
        if (!answer.isEmpty()) {
            QCOMPARE(seen.title, QStringLiteral("Missing Image"));
            QVERIFY2(seen.text.contains(in(snapshotImage)), qPrintable(seen.text));
            QVERIFY(seen.text.contains(QStringLiteral("but it is no longer there.")));
            QVERIFY(seen.width >= 400);
        }
        if (!loads)
            return;
        const QJsonObject state = loaded.first();
        QCOMPARE(state.value("image").toString(), in(loadedImage));
        QCOMPARE(state.value("layer_height").toDouble(), 0.2);
        // Decides whether the cached text must have come along. For "other/there.png" against
        // "pics/current.png" it is false and both fields have to be empty; for a row that ends on
        // "pics/current.png" it is true and the two markers are expected.
        const bool tookCurrent = loadedImage == currentImage;
        QCOMPARE(state.value("image_binary").toString(), tookCurrent ? QStringLiteral("CACHEDPNG") : QString());
        // The id travels as text. It is a 64-bit number, and a JSON number is a double that is
        // exact only up to 2 to the power of 53, so a large id stored as a number could come back
        // changed.
        QCOMPARE(state.value("image_id").toString(), tookCurrent ? QStringLiteral("77") : QString());
        // The state gone to is compared with the project file, not taken
        // for it: the saved body stays. It is current in both trees.
        QCOMPARE(window->projectState->savedSnapshot, savedBefore);
        // The recording loader opens nothing, so the window's file is still the one set at the
        // start, even in the rows where the state names another picture.
        QCOMPARE(window->projectState->imageName, window->imageFilePath);
        QCOMPARE(window->userTreeManager->activeNodeId(), node);
    }

    // "Use Current Image" with a vector picture carries the drawing along.
    void navigationSvgCurrentImage()
    {
        const QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'>"
                               "<rect width='20' height='10' fill='red'/></svg>";
        window->currentImage = SVGImage(svg, QSize(20, 10));
        QVERIFY(window->currentImage.hasSVG());
        QTemporaryDir files;
        window->imageFilePath = files.filePath("drawing.svg");
        // This file is never created and nothing of that name lies beside the drawing, so the
        // navigation has to ask.
        const QUuid node = treeWithSnapshot(files.filePath("gone/old.png"));
        MissingDialogSeen seen;
        answerMissingImage(QStringLiteral("Use Current Image"), &seen);
        const QJsonObject savedBefore = window->projectState->savedSnapshot;
        window->userTreeManager->navigateTo(node);
        // Checked without waiting: the question is put and answered inside navigateTo(), and the
        // state has been handed over by the time it returns.
        QVERIFY(seen.shown);
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first().value("is_svg").toBool(), true);
        // The drawing travels as base64 text in the state. Comparing the decoded bytes with the
        // source shows that the vector data itself is carried and not a rendered picture of it.
        QCOMPARE(QByteArray::fromBase64(loaded.first().value("svg_binary").toString().toLatin1()), svg);
        // The differing image leaves the current picture cached as PNG text.
        QTRY_COMPARE(window->projectState->imageId, PictureId::of(window->currentImage));
        QCOMPARE(window->projectState->savedSnapshot, savedBefore);
        // Undoes the two layers of the cached text, base64 outside and PNG inside. The size
        // compared below is the one given to SVGImage, 20 x 10, so the drawing was rendered at its
        // own size for the cache.
        const QImage cached = QImage::fromData(
            QByteArray::fromBase64(window->projectState->embeddedImage.toLatin1()), "PNG");
        QCOMPARE(cached.size(), QSize(20, 10));
    }

    // The picture's PNG text is made on the pool; a result for a picture
    // that is no longer the current one is dropped.
    void imageTextForReplacedPicture()
    {
        QImage first(64, 32, QImage::Format_RGB32);
        first.fill(Qt::blue);
        window->currentImage = SVGImage(first);
        // Markers that do not belong to the picture. If the late result for the first picture were
        // accepted, both would be overwritten, so finding them unchanged at the end proves that it
        // was dropped.
        window->projectState->imageId = 1;
        window->projectState->embeddedImage = QStringLiteral("OLD");
        QTemporaryDir files;
        writePicture(files.filePath("there.png"));
        window->imageFilePath = files.filePath("current.png");
        const QUuid node = treeWithSnapshot(files.filePath("there.png"));
        window->userTreeManager->navigateTo(node); // differs, exists: no question
        QCOMPARE(loaded.size(), 1);
        // The second picture has the same size and format as the first, so only its identity and
        // content tell them apart, and it is put in place before the text for the first one can
        // arrive.
        QImage second(64, 32, QImage::Format_RGB32);
        second.fill(Qt::green);
        window->currentImage = SVGImage(second);
        // The encoding starts a second after the navigation when no relief
        // is drawn; what it would bring has arrived once the pool is done
        // and the window's queue is through.
        QVERIFY(timersDueWithin(1100));
        // The order counts: first the timers fall due and start the work, then the pool finishes
        // it, then the posted result is delivered. Checking after a shorter wait would pass simply
        // because nothing had arrived yet.
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(postedEventsDelivered());
        // QCOMPARE wants the same type on both sides, hence the cast to the 64-bit type of the id.
        QCOMPARE(window->projectState->imageId, quint64(1));
        QCOMPARE(window->projectState->embeddedImage, QStringLiteral("OLD"));
    }

    // Selecting a node fills both difference tables of the dialog.
    void nodeSelectionShowsDifferences()
    {
        const QUuid node = treeWithSnapshot(QString());
        ProjectTreeDiffWidget *diff = window->projectTreeDialog->diffWidget();
        // Emptied first, so that a "Layer Height" row found below was written by this selection
        // and not left over from an earlier one. It comes from the snapshot's 0.2 against the
        // root's 0.12.
        diff->clear();
        emit window->projectTreeDialog->nodeSelected(node);
        QTableWidget *parent = diff->parentChangesTable();
        bool layerRow = false;
        // QTableWidget::item() gives null for a cell that was never filled, so each cell is tested
        // before its text is read.
        for (int row = 0; row < parent->rowCount(); ++row)
            layerRow = layerRow || (parent->item(row, 0) && parent->item(row, 0)->text().contains("Layer Height"));
        QVERIFY(layerRow);
    }

    // ---- Mesh-mode snapshots

    void meshModeSnapshot_data()
    {
        QTest::addColumn<bool>("setting");
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("made");
        QTest::newRow("on, not loading") << true << false << true;
        QTest::newRow("while a project loads") << true << true << false;
        QTest::newRow("switched off") << false << false << false;
    }
    void meshModeSnapshot()
    {
        QFETCH(bool, setting);
        QFETCH(bool, loading);
        QFETCH(bool, made);
        treeWithSnapshot(QString());
        window->userSettings->autoSnapshotOnMeshModeChange = setting;
        window->projectLoading = loading;
        window->imageFilePath = QStringLiteral("/pictures/cat.png");
        const QList<QUuid> userBefore = window->userTreeManager->nodeIds();
        const QList<QUuid> autoBefore = window->autosaveTreeManager->nodeIds();
        const int previous = window->projectState->luminance_method;
        const QString previousText = ui()->lumMethod->itemText(previous);
        // Picks an index that is sure to differ from the present one: 1 becomes 2, anything else
        // becomes 1. Setting the index it already has would emit no change and the handler would
        // not run.
        ui()->lumMethod->setCurrentIndex(previous == 1 ? 2 : 1);
        // Switched back on before the checks, since a failed check returns from the case at once
        // and would leave the setting off for later cases.
        window->userSettings->autoSnapshotOnMeshModeChange = true;

        // The new node is found by taking the earlier ids away from the present ones. That works
        // whichever node is active afterwards, and the remaining count must be one, or none when
        // the setting is off or a project is loading.
        QList<QUuid> added = window->userTreeManager->nodeIds();
        for (const QUuid &id : userBefore)
            added.removeAll(id);
        QCOMPARE(added.size(), made ? 1 : 0);
        QCOMPARE(window->autosaveTreeManager->nodeIds().size(), autoBefore.size() + (made ? 1 : 0));
        if (!made)
            return;
        const QUuid id = added.first();
        // The snapshot lies in both trees under the same id, so a node can be followed from one
        // tree to the other.
        QVERIFY(window->autosaveTreeManager->nodeIds().contains(id));
        const NodeInfo &info = window->userTreeManager->nodeInfo(id);
        // The label names the mode that was left, as the snapshot holds the state before the
        // change. That is why the combo box text was read before the index was set.
        QCOMPARE(info.label, QStringLiteral("Mesh Mode: %1").arg(previousText));
        QVERIFY(!info.isAuto);
        const QImage thumbnail = QImage::fromData(info.thumbnail, "PNG");
        QVERIFY(!thumbnail.isNull());
        // The thumbnail is fitted into 192 x 108. Together with the next check, which wants at
        // least one side to reach its limit, this rules out a picture that is too large as well as
        // one that is needlessly small; a square view, for instance, would give 108 x 108.
        QVERIFY(thumbnail.width() <= 192 && thumbnail.height() <= 108);
        QVERIFY(thumbnail.width() == 192 || thumbnail.height() == 108);
        QCOMPARE(window->userTreeManager->nodeDocument(id).object().value("image").toString(),
                 QStringLiteral("/pictures/cat.png"));
    }

    // ---- Option, core and tool handlers

    void imageEditPreference_data()
    {
        QTest::addColumn<int>("storedBefore");
        QTest::addColumn<bool>("alwaysBefore");
        QTest::addColumn<bool>("neverBefore");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("check");
        QTest::addColumn<int>("storedAfter");
        QTest::addColumn<bool>("alwaysAfter");
        QTest::addColumn<bool>("neverAfter");
        // As the rows have it, a ticked "always" is stored as 1, a ticked "never" as 3, and 0 is
        // left when the ticked one is taken away. Ticking one entry also unticks the other.
        QTest::newRow("always over never") << 3 << false << true << "always" << true << 1 << true << false;
        QTest::newRow("always unchecked again") << 1 << true << false << "always" << false << 0 << false << false;
        // Unticking an entry clears the stored value only if that value is its own. Here "never"
        // is unticked while 1 is stored, so the 1 stays, although the "always" entry is not
        // ticked.
        QTest::newRow("never unchecked keeps always") << 1 << false << true << "never" << false << 1 << false << false;
        QTest::newRow("never over always") << 1 << true << false << "never" << true << 3 << false << true;
    }
    void imageEditPreference()
    {
        QFETCH(int, storedBefore);
        QFETCH(bool, alwaysBefore);
        QFETCH(bool, neverBefore);
        QFETCH(QString, action);
        QFETCH(bool, check);
        QFETCH(int, storedAfter);
        QFETCH(bool, alwaysAfter);
        QFETCH(bool, neverAfter);
        QAction *always = window->alwaysImageEditAction;
        QAction *never = window->neverImageEditAction;
        {
            // The starting ticks are set silently, as otherwise the handlers would already write
            // the preference. The stored value is put in place afterwards and the spies come last,
            // so they count nothing but the step under test.
            const QSignalBlocker a(always), n(never);
            always->setChecked(alwaysBefore);
            never->setChecked(neverBefore);
        }
        AppIdentity::programSettings().setValue("imageEditWarning", storedBefore);
        QSignalSpy alwaysSpy(always, &QAction::toggled);
        QSignalSpy neverSpy(never, &QAction::toggled);
        (action == "always" ? always : never)->setChecked(check);
        QCOMPARE(stored("imageEditWarning").toInt(), storedAfter);
        QCOMPARE(always->isChecked(), alwaysAfter);
        QCOMPARE(never->isChecked(), neverAfter);
        // The other action is unchecked silently.
        QCOMPARE(alwaysSpy.size() + neverSpy.size(), 1);
    }

    void autosaveSwitch()
    {
        QAction *action = window->disableAutosaveAction;
        // The entry disables autosave, so its tick is the reverse of the timer's state. It is
        // ticked first because trigger() flips it, and unlike setChecked() a trigger also emits
        // triggered(), as a click on the menu entry does.
        action->setChecked(true);
        action->trigger(); // now unchecked: autosave on
        QTimer *timer = window->autosaveTimer;
        QVERIFY(timer);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 60000);
        QCOMPARE(stored("DisableAutosave").toBool(), false);
        // Stopped by hand, so that finding it active after the next round shows a real restart and
        // not a timer that had been running all along.
        timer->stop();
        action->setChecked(true);
        action->trigger(); // on again: the same timer, restarted
        QCOMPARE(window->autosaveTimer, timer);
        QVERIFY(timer->isActive());
        int timers = 0;
        // Counts the window's direct child timers with the one-minute interval of 60000 ms. A
        // handler that made a new timer at each switch would leave two behind, even if the member
        // pointed to the right one.
        for (QTimer *child : window->findChildren<QTimer *>(Qt::FindDirectChildrenOnly))
            timers += child->interval() == 60000 ? 1 : 0;
        QCOMPARE(timers, 1);
        action->trigger(); // checked: off
        QVERIFY(!timer->isActive());
        QCOMPARE(stored("DisableAutosave").toBool(), true);
    }

    void userSettingsLimits_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("maxWidth");
        QTest::addColumn<double>("maxHeight");
        QTest::addColumn<int>("widthEdits");
        QTest::addColumn<int>("heightEdits");
        // The last two columns say how often each box reports a finished edit. With both sides
        // over their limits only the larger one is re-applied, and the other follows through the
        // picture's shape, so no row expects an edit of both.
        QTest::newRow("width over") << 300.0 << 100.0 << 200.0 << 450.0 << 1 << 0;
        QTest::newRow("both over, width larger") << 300.0 << 250.0 << 200.0 << 200.0 << 1 << 0;
        QTest::newRow("both over, height larger") << 250.0 << 300.0 << 200.0 << 200.0 << 0 << 1;
        QTest::newRow("height over") << 100.0 << 300.0 << 450.0 << 200.0 << 0 << 1;
        QTest::newRow("inside") << 100.0 << 100.0 << 450.0 << 450.0 << 0 << 0;
    }
    void userSettingsLimits()
    {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(double, maxWidth);
        QFETCH(double, maxHeight);
        QFETCH(int, widthEdits);
        QFETCH(int, heightEdits);
        // Earlier rows leave lower maximums behind, and a spin box clamps setValue() to its
        // maximum. Without this a width of 300 after a limit of 200 would start as 200 and the row
        // would test nothing.
        ui()->widthInMM->setMaximum(450);
        ui()->heightInMM->setMaximum(450);
        ui()->widthInMM->setValue(width);
        ui()->heightInMM->setValue(height);
        // The picture's shape is the shown size's, so the size command that
        // re-applies a clamped side keeps that shape.
        const float aspectBefore = window->imageAspect;
        window->imageAspect = float(width / height);
        // The spies are made after the starting values are in place, so they see only the edits
        // that accepting the settings dialog causes.
        QSignalSpy widthSpy(ui()->widthInMM, &QAbstractSpinBox::editingFinished);
        QSignalSpy heightSpy(ui()->heightInMM, &QAbstractSpinBox::editingFinished);
        // Armed before the settings entry is triggered, because the dialog is answered while it is
        // open. The limits are captured by value, and accept() stands for the user's confirmation.
        whenModal<UserSettingsDialog>([=](UserSettingsDialog *dialog) {
            dialog->widthInput()->setValue(maxWidth);
            dialog->heightInput()->setValue(maxHeight);
            dialog->depthInput()->setValue(30);
            dialog->checkpointIntervalInput()->setValue(30);
            dialog->accept();
        });
        window->settingsAction->trigger();
        window->imageAspect = aspectBefore;
        QCOMPARE(widthSpy.size(), widthEdits);
        QCOMPARE(heightSpy.size(), heightEdits);
        // The clamped side lands on its limit; the other follows the shape.
        double expectedWidth = std::min(width, maxWidth);
        double expectedHeight = std::min(height, maxHeight);
        // With 300 x 250 and limits of 200 each, the width lands on 200 and the height follows to
        // 200 * 250 / 300 = 166.67, which is inside its limit. With 250 x 300 the roles are
        // swapped and the width becomes 166.67.
        if (widthEdits)
            expectedHeight = std::min(expectedWidth * height / width, maxHeight);
        else if (heightEdits)
            expectedWidth = std::min(expectedHeight * width / height, maxWidth);
        // One unit of the last decimal the box shows, for instance 0.01 with two decimals. The box
        // rounds its value, so 166.666... cannot be met exactly and is accepted within that step.
        const double step = std::pow(10.0, -ui()->widthInMM->decimals());
        QVERIFY2(std::abs(ui()->widthInMM->value() - expectedWidth) <= step,
                 qPrintable(QStringLiteral("width %1, expected %2").arg(ui()->widthInMM->value()).arg(expectedWidth)));
        QVERIFY2(std::abs(ui()->heightInMM->value() - expectedHeight) <= step,
                 qPrintable(QStringLiteral("height %1, expected %2").arg(ui()->heightInMM->value()).arg(expectedHeight)));
        QCOMPARE(ui()->maxDepth->maximum(), 30.0);
        // The minimum depth may go up to 0.5 below the largest depth: a depth limit of 30 gives
        // 29.5.
        QCOMPARE(ui()->minDepth->maximum(), 29.5);
        QCOMPARE(window->userTreeManager->checkpointInterval, 30);
        QCOMPARE(window->autosaveTreeManager->checkpointInterval, 30);
    }
    void userSettingsCancelled()
    {
        window->userSettings->maximumWidthMM = 450;
        ui()->widthInMM->setMaximum(450);
        whenModal<UserSettingsDialog>([](UserSettingsDialog *dialog) {
            dialog->widthInput()->setValue(50);
            dialog->reject();
        });
        window->settingsAction->trigger();
        QCOMPARE(ui()->widthInMM->maximum(), 450.0);
        // The typed 50 must reach neither the spin box nor the settings once the dialog is
        // rejected. The setting is a float, hence the float literal for QCOMPARE.
        QCOMPARE(window->userSettings->maximumWidthMM, 450.0f);
    }

    void spotFixGuard_data()
    {
        QTest::addColumn<QSize>("map");
        QTest::addColumn<bool>("allowed");
        // The limit holds for each side and not for the area: 4096 x 4096, more than 16 million
        // points, is allowed, while 4097 x 10 with 40970 points is refused because of one side.
        QTest::newRow("4096 x 4096") << QSize(4096, 4096) << true;
        QTest::newRow("4097 x 10") << QSize(4097, 10) << false;
        QTest::newRow("10 x 4097") << QSize(10, 4097) << false;
    }
    void spotFixGuard()
    {
        QFETCH(QSize, map);
        QFETCH(bool, allowed);
        // A local model with nothing but its grid size filled in is enough for the guard. The
        // window points to it for the length of the case, and the scope guard is declared later,
        // so it runs before the model is destroyed and the window keeps no pointer to a dead
        // object.
        MeshModel model(window->projectState, 1000);
        model.gridSize = map;
        window->meshModel = &model;
        auto restore = qScopeGuard([this] { window->meshModel = nullptr; });
        window->projectState->spotFixes.clear();
        SpotFix fix;
        fix.id = 5;
        window->projectState->spotFixes.push_back(fix);
        // Has to exist before the button is checked, as it answers and records the message box
        // that a refused map brings up.
        BoxAnswerer boxes;
        window->glCanvas->spotFixList()->clear();
        window->glCanvas->spotFixButton()->setChecked(true);
        QTRY_COMPARE(boxes.titles.size(), allowed ? 0 : 1);
        // A refusal also takes the button back to unchecked, so it does not claim a mode that was
        // not entered. In the allowed case the button stays down and the list shows the one entry
        // added above.
        QCOMPARE(window->glCanvas->spotFixButton()->isChecked(), allowed);
        QCOMPARE(window->glCanvas->spotFixList()->count(), allowed ? 1 : 0);
        if (!allowed) {
            QCOMPARE(boxes.titles.first(), QStringLiteral("SpotFix Unavailable"));
            QVERIFY(boxes.texts.first().contains(
                QStringLiteral("Current luminance size: %1 x %2\nSpotFix limit: 4096 x 4096")
                    .arg(map.width())
                    .arg(map.height())));
        }
        window->glCanvas->spotFixButton()->setChecked(false);
    }

    void tolerance_data()
    {
        QTest::addColumn<bool>("upper");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("inc");
        QTest::addColumn<int>("expected");
        // Depth 1.2, first layer 0.2, layers of 0.2: 6 layers.
        QTest::newRow("lower at 0, down") << false << 0 << -1 << 0;
        // At either end the value is held: one step up from 6 of 6 layers stays 6, and one step
        // down from 0 stays 0. The other two rows show an ordinary step in each direction.
        QTest::newRow("upper at the top, up") << true << 6 << 1 << 6;
        QTest::newRow("upper up") << true << 2 << 1 << 3;
        QTest::newRow("lower down") << false << 4 << -1 << 3;
    }
    void tolerance()
    {
        QFETCH(bool, upper);
        QFETCH(int, start);
        QFETCH(int, inc);
        QFETCH(int, expected);
        ProjectState &project = *window->projectState;
        // make_tuple copies the three values, and the tie at the end assigns them back in the same
        // order. Both lines have to list the same fields in the same order.
        const auto saved = std::make_tuple(project.max_depth, project.base_layer_height, project.layer_height);
        project.max_depth = 1.2f;
        project.base_layer_height = 0.2f;
        project.layer_height = 0.2f;
        project.selectionToleranceAbove = upper ? start : 0;
        project.selectionToleranceBelow = upper ? 0 : start;
        emit window->glCanvas->AdjustTolerance(upper, inc);
        QCOMPARE(upper ? project.selectionToleranceAbove : project.selectionToleranceBelow, expected);
        // The opposite side started at 0 and must still be 0, which shows that `upper` selects one
        // of the two tolerances and leaves the other alone.
        QCOMPARE(upper ? project.selectionToleranceBelow : project.selectionToleranceAbove, 0);
        // The message carries the value after limiting, so it also appears, unchanged, when a step
        // was held at the end of the range.
        QCOMPARE(window->statusBar()->currentMessage(),
                 (upper ? QStringLiteral("Upper: %1") : QStringLiteral("Lower: %1")).arg(expected));
        std::tie(project.max_depth, project.base_layer_height, project.layer_height) = saved;
    }

    void modelSizeLabels()
    {
        // Two decimals are kept and trailing zeros are dropped: 123.456789 becomes 123.46 and 50.0
        // becomes 50.
        window->ShowModelSize(QSizeF(123.456789, 50.0));
        QCOMPARE(ui()->label_4->text(), QStringLiteral("Width (123.46)"));
        QCOMPARE(ui()->label_5->text(), QStringLiteral("Height (50)"));
    }

    void syncCores()
    {
        window->syncCoresButton->setChecked(true);
        QTRY_COMPARE(window->syncCoresButton->text(), QStringLiteral("🔒"));
        QVERIFY(window->projectState->coresLinked);
        window->syncCoresButton->setChecked(false);
        QTRY_COMPARE(window->syncCoresButton->text(), QStringLiteral("🔓"));
        QVERIFY(!window->projectState->coresLinked);
        QVERIFY(!window->colorCore->hasSelection() && !window->meshCore->hasSelection());
    }

    void clearCores_data()
    {
        QTest::addColumn<int>("known");   // filaments the library knows
        QTest::addColumn<int>("unknown"); // ids it does not know
        QTest::newRow("no default set") << 0 << 0;
        QTest::newRow("known and unknown ids") << 2 << 1;
        QTest::newRow("only unknown ids") << 0 << 2;
    }
    void clearCores()
    {
        QFETCH(int, known);
        QFETCH(int, unknown);
        FilamentLibrary *library = window->filamentLibrary;
        std::vector<FilamentDefPtr> filaments;
        UUIDList ids;
        // Hues 60 degrees apart give the filaments different colours, red for the first and yellow
        // for the second.
        for (int i = 0; i < known; ++i)
            filaments.push_back(makeFilament(QStringLiteral("Known %1").arg(i), QColor::fromHsv(60 * i, 200, 200)));
        // The library has to know the filaments before the set is loaded, since a set holds ids
        // only; an id without a filament is what the unknown part of the rows stands for.
        library->addProjectFilaments(QStringLiteral("test"), filaments);
        for (const FilamentDefPtr &f : filaments)
            ids.push_back(f->uuid);
        // The unknown ids are put in front. With two known and one unknown the set reads unknown,
        // first, second, so the known filaments are expected on sliders 1 and 2 and not on 0 and
        // 1.
        for (int i = 0; i < unknown; ++i)
            ids.insert(ids.begin(), QUuid::createUuid());
        if (ids.empty())
            library->RemoveFilamentSet(QStringLiteral("default"));
        else
            library->SaveFilamentSet(QStringLiteral("default"), ids);

        auto *undo = UndoClasses::UndoCoordinator::instance();
        const size_t stackBefore = undo->undoStackCopy().size();
        window->defaultColorsButton->click();
        // A level of 0 means that an undo macro opened during the click has been closed again; an
        // open one would swallow the steps of later actions. It is checked for the empty set too.
        QCOMPARE(undo->macroLevel(), 0);
        // Without a default set the click must leave the undo stack as it was, as there is nothing
        // to take back.
        if (ids.empty()) {
            QCOMPARE(undo->undoStackCopy().size(), stackBefore);
            return;
        }
        // Known filaments land on the sliders in the set's order, the
        // unknown ids keep their places.
        for (LayerSliders *panel : {window->colorCoreSliders.get(), window->meshCoreSliders.get()}) {
            // Guards the at() calls below, and in the row with unknown ids only it is the whole
            // check: both panels must still have a slider for each id of the set.
            QVERIFY(int(panel->sliders.size()) >= unknown + known);
            for (int i = 0; i < known; ++i)
                QCOMPARE(panel->sliders.at(size_t(unknown + i))->filament(), filaments[size_t(i)]);
        }
    }

    void newSliderRemembered()
    {
        window->modeSliderCache.clear();
        MainWindow::ModeSliderState remembered;
        // One remembered, still empty state is placed on each side of the cache. The slider is
        // added to the colour panel alone, yet both states are expected to know it, so the loop
        // below covers the mesh side as well.
        window->modeSliderCache[false][MainWindow::ModeKey{false, 3, 1}] = remembered;
        window->modeSliderCache[true][MainWindow::ModeKey{true, 0, 0}] = remembered;
        const int before = window->colorCoreSliders->sliderCount();
        window->colorCoreSliders->AddSlider();
        QCOMPARE(window->colorCoreSliders->sliderCount(), before + 1);
        const QPointer<LayerSlider> added = window->colorCoreSliders->sliders.back();
        for (const auto &[side, modes] : window->modeSliderCache) {
            for (const auto &[key, state] : modes) {
                // Tested before at(), which throws for a missing key. The value for a new slider
                // is 0, so going back to a remembered mode finds a defined position for a slider
                // that did not exist when the mode was left.
                QVERIFY(state.sliderValues.count(added));
                QCOMPARE(state.sliderValues.at(added), 0);
            }
        }
        // The slider is taken out again and the cache emptied with it, since the remembered values
        // are keyed by slider and would otherwise refer to one that has been removed.
        window->colorCoreSliders->RemoveSlider(added);
        window->modeSliderCache.clear();
    }

    void mixerPopup()
    {
        QVERIFY(window->colorMixer);
        // Hidden first so that the click has to show it; the same button hides it again at the end
        // of the case.
        window->colorMixer->hide();
        window->blendAssistantButton->click();
        QVERIFY(window->colorMixer->isVisible());
        QVERIFY(window->colorMixer->isHorizontal());
        // Beside the button, never over it.
        const QRect button(window->blendAssistantButton->mapToGlobal(QPoint(0, 0)),
                           window->blendAssistantButton->size());
        // Both rectangles are in screen coordinates: frameGeometry() is so for a top-level window
        // and includes its frame, and the button was mapped with mapToGlobal(). The check is
        // repeated because the window system may settle the position after the popup is shown.
        QTRY_VERIFY(!window->colorMixer->frameGeometry().intersects(button));
        window->blendAssistantButton->click();
        QVERIFY(!window->colorMixer->isVisible());
    }

    // ---- Settings toggles

    void fontReset_data()
    {
        QTest::addColumn<QVariant>("storedAdjustment");
        QTest::addColumn<float>("change");
        QTest::newRow("none stored") << QVariant() << 0.0f;
        QTest::newRow("larger") << QVariant(3.0) << -3.0f;
        QTest::newRow("smaller") << QVariant(-2.0) << 2.0f;
    }
    void fontReset()
    {
        QFETCH(QVariant, storedAdjustment);
        QFETCH(float, change);
        QSettings settings = AppIdentity::programSettings();
        // An invalid variant stands for a key that was never written. Removing the key matters, as
        // an earlier row or the window itself may have left a value.
        if (storedAdjustment.isValid())
            settings.setValue("FontAdjustment", storedAdjustment);
        else
            settings.remove("FontAdjustment");
        // The return value is the change that cancels the stored one, so 3 gives -3 and -2 gives
        // 2. Negating 0 yields a negative zero; adding 0.0f makes it a plain zero and alters no
        // other value.
        QCOMPARE(window->ResetStoredFontAdjustment() + 0.0f, change + 0.0f);
        QCOMPARE(stored("FontAdjustment").toDouble(), 0.0);
    }

    void imageUpdatesExclusive_data()
    {
        QTest::addColumn<bool>("ignoreBefore");
        QTest::addColumn<bool>("reloadBefore");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("check");
        QTest::addColumn<bool>("ignoreAfter");
        QTest::addColumn<bool>("reloadAfter");
        // At most one of the two entries may be ticked. Ticking one takes the other off, while
        // unticking one does not switch the other on, so both can be off.
        QTest::newRow("ignore over reload") << false << true << "ignore" << true << true << false;
        QTest::newRow("reload over ignore") << true << false << "reload" << true << false << true;
        QTest::newRow("unchecking ignore") << true << false << "ignore" << false << false << false;
        QTest::newRow("unchecking reload") << false << true << "reload" << false << false << false;
    }
    void imageUpdatesExclusive()
    {
        QFETCH(bool, ignoreBefore);
        QFETCH(bool, reloadBefore);
        QFETCH(QString, action);
        QFETCH(bool, check);
        QFETCH(bool, ignoreAfter);
        QFETCH(bool, reloadAfter);
        QAction *ignore = window->ignoreImageUpdatesAction;
        QAction *reload = window->autoReloadImageUpdatesAction;
        {
            const QSignalBlocker a(ignore), b(reload);
            ignore->setChecked(ignoreBefore);
            reload->setChecked(reloadBefore);
        }
        (action == "ignore" ? ignore : reload)->setChecked(check);
        QCOMPARE(ignore->isChecked(), ignoreAfter);
        QCOMPARE(reload->isChecked(), reloadAfter);
    }

    // Each option stores its key and, where it has one, takes effect.
    void storedOptions_data()
    {
        QTest::addColumn<QString>("actionName"); // member of the window
        QTest::addColumn<QString>("key");
        QTest::newRow("bold font") << "bold" << "BoldFont";
        QTest::newRow("attach left") << "attachLeft" << "AttachLeft";
        QTest::newRow("separate palette") << "separate" << "BreakawayPalette";
        QTest::newRow("border on cores") << "borderOnCore" << "DisplayBorderOnCore";
        QTest::newRow("brand in Describe") << "brand" << "ShowBrandInDescribe";
        QTest::newRow("hex in Describe") << "hex" << "ShowHexInDescribe";
        QTest::newRow("owned in Describe") << "owned" << "ShowOwnedInDescribe";
        QTest::newRow("update check") << "updates" << "AutoCheckUpdate";
        QTest::newRow("tutorials") << "tutorials" << "AutoCheckTutorials";
        QTest::newRow("reverse controls") << "syncControls" << "ReverseControls";
    }
    void storedOptions()
    {
        QFETCH(QString, actionName);
        QFETCH(QString, key);
        // The data rows carry plain names, and this table turns them into the window's actions. A
        // name missing here makes at() throw instead of testing the wrong entry.
        const std::map<QString, QAction *> actions{
            {"bold", window->boldFontAction},
            {"attachLeft", window->attachLeftAction},
            {"separate", window->separatePaletteAction},
            {"borderOnCore", window->displayBorderOnCoreAction},
            {"brand", window->showBrandInDescribeAction},
            {"hex", window->showHexInDescribeAction},
            {"owned", window->showOwnedInDescribeAction},
            {"updates", window->autoCheckUpdatesAction},
            {"tutorials", window->autoUpdateTutorialsAction},
            {"syncControls", window->syncControlsAction},
        };
        QAction *action = actions.at(actionName);
        QVERIFY(action);
        // Goes through both directions whatever the entry showed at the start, and leaves it
        // ticked.
        for (const bool state : {true, false, true}) {
            // trigger() flips the entry, so it is first put silently into the opposite state if it
            // already has the wanted one. Otherwise the loop would arrive at the wrong state.
            if (action->isChecked() == state) {
                const QSignalBlocker blocker(action);
                action->setChecked(!state);
            }
            action->trigger(); // toggles to `state` and emits both signals
            QCOMPARE(action->isChecked(), state);
            QCOMPARE(stored(key).toBool(), state);
            if (actionName == "attachLeft")
                QCOMPARE(window->projectState->attachLeft, state);
            if (actionName == "separate")
                QCOMPARE(window->projectState->breakawayPalette, state);
            if (actionName == "syncControls") {
                // The flag is held twice, by the image view and by its label, and both have to
                // follow the entry.
                QCOMPARE(window->baseImage->reverseControls, state);
                QCOMPARE(window->baseImage->displayLabel()->reverseControls, state);
            }
        }
    }

    // The stored "Synchronize Preview/Image Controls" is in force as soon as
    // the settings are read, not only once the entry is clicked: the image
    // view pans with the right button while the entry is ticked.
    void syncControlsInForceFromTheSettings_data()
    {
        QTest::addColumn<QString>("stored"); // empty: no key
        QTest::addColumn<bool>("reverse");
        QTest::newRow("ticked") << "true" << true;
        QTest::newRow("unticked") << "false" << false;
        QTest::newRow("never written") << "" << true;
    }
    void syncControlsInForceFromTheSettings()
    {
        // This local hides the stored() helper inside the function; the value here is the text of
        // the data row.
        QFETCH(QString, stored);
        QFETCH(bool, reverse);
        const QString ini = config() + QStringLiteral("/tintara.ini");
        {
            // Writes into the settings file directly and not through the entry. The inner scope
            // ends before the settings are loaded, and QSettings writes its changes out when it is
            // destroyed. Without the key the controls are expected to be reversed, as the "never
            // written" row shows.
            QSettings file(ini, QSettings::IniFormat);
            if (stored.isEmpty())
                file.remove(QStringLiteral("Options/ReverseControls"));
            else
                file.setValue(QStringLiteral("Options/ReverseControls"), stored == QLatin1String("true"));
        }
        // The other state beforehand, without the entry's own handler.
        {
            const QSignalBlocker blocker(window->syncControlsAction);
            window->syncControlsAction->setChecked(!reverse);
        }
        // All three places start with the opposite of what is expected, so each of them can be
        // right at the end only if LoadSettingsAndLayout() set it. The entry was changed with its
        // signals blocked, so its handler cannot have done the work.
        window->baseImage->reverseControls = !reverse;
        window->baseImage->displayLabel()->reverseControls = !reverse;

        window->LoadSettingsAndLayout();
        QCOMPARE(window->syncControlsAction->isChecked(), reverse);
        QCOMPARE(window->baseImage->reverseControls, reverse);
        QCOMPARE(window->baseImage->displayLabel()->reverseControls, reverse);
    }

    void startupHelpBoxes_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("ownFlag");
        QTest::addColumn<bool>("showResources");
        QTest::addColumn<QVariant>("showTdInfo"); // invalid: left as it was ("kept")
        // A ticked resources box stores false for itself. At count 1 the TD key is left alone, at
        // count 2 it is set to false. Unticked, the resources key becomes true and the TD key
        // takes the value of the own flag.
        QTest::newRow("resources, first showing") << "resources" << true << 1 << true << false << QVariant("kept");
        QTest::newRow("resources, second showing") << "resources" << true << 2 << true << false << QVariant(false);
        QTest::newRow("resources unchecked") << "resources" << false << 5 << true << true << QVariant(true);
        QTest::newRow("resources unchecked, TD off") << "resources" << false << 5 << false << true << QVariant(false);
        QTest::newRow("TD checked") << "td" << true << 0 << true << false << QVariant(false);
        QTest::newRow("TD unchecked") << "td" << false << 0 << false << false << QVariant(true);
    }
    void startupHelpBoxes()
    {
        QFETCH(QString, dialog);
        QFETCH(bool, checked);
        QFETCH(int, count);
        QFETCH(bool, ownFlag);
        QFETCH(bool, showResources);
        QFETCH(QVariant, showTdInfo);
        QTemporaryDir files;
        const QString path = files.filePath("help.ini");
        {
            QSettings settings(path, QSettings::IniFormat);
            // The text "kept" reads as true through toBool(), as any string does that is not
            // empty, "0" or "false". An expected false for ShowResources therefore proves that it
            // was overwritten, in the TD rows too, and an untouched TD key is recognised by its
            // text.
            settings.setValue("ShowTDInfo", "kept");
            settings.setValue("ShowResources", "kept");
            if (dialog == "resources")
                StartupHelpChoices::storeResourcesBox(settings, checked, count, ownFlag);
            else
                StartupHelpChoices::storeTdInfoBox(settings, checked, ownFlag);
        }
        // Written to storage at once: another reader sees it.
        const QSettings reread(path, QSettings::IniFormat);
        QCOMPARE(reread.value("ShowResources").toBool(), showResources);
        QCOMPARE(reread.value("ShowTDInfo").toString(), showTdInfo.toString());
    }

    // ---- Image and model controls

    void depthSnapping_data()
    {
        QTest::addColumn<double>("layer");
        QTest::addColumn<double>("first");
        QTest::addColumn<double>("typedMin");
        QTest::addColumn<double>("expectedMin");
        QTest::addColumn<double>("typedMax");
        QTest::addColumn<double>("expectedMax");
        // For the minimum, (1.0 - 0.16) / 0.2 = 4.2 rounds to 4 layers, giving 4 * 0.2 + 0.16 =
        // 0.96. For the maximum the top counts: 0.96 + 2.05 = 3.01 is 14.25 layers above the
        // first, rounds to 14, and 2.96 - 0.96 leaves 2.0.
        QTest::newRow("0.2 / 0.16, 1.0 -> 0.96") << 0.2 << 0.16 << 1.0 << 0.96 << 2.05 << 2.0;
        QTest::newRow("on a boundary already") << 0.2 << 0.16 << 0.96 << 0.96 << 2.0 << 2.0;
        QTest::newRow("0.12 / 0.24") << 0.12 << 0.24 << 0.5 << 0.48 << 3.0 << 3.0;
        // Here the rounding goes up: (0.55 - 0.24) / 0.12 = 2.58 becomes 3 layers, so 0.6. The top
        // 0.6 + 1.03 = 1.63 is 11.58 layers, becomes 12 and thus 1.68, and the maximum is 1.68 -
        // 0.6 = 1.08.
        QTest::newRow("rounds up") << 0.12 << 0.24 << 0.55 << 0.6 << 1.03 << 1.08;
    }
    void depthSnapping()
    {
        QFETCH(double, layer);
        QFETCH(double, first);
        QFETCH(double, typedMin);
        QFETCH(double, expectedMin);
        QFETCH(double, typedMax);
        QFETCH(double, expectedMax);
        ui()->LayerHeight->setValue(layer);
        // setValue() does not emit editingFinished(), which is the signal for an edit the user has
        // completed, so it is emitted by hand. The layer height goes first because it also sets
        // the smallest allowed first layer.
        emit ui()->LayerHeight->editingFinished();
        // A loaded project may start below the layer height.
        ui()->BaseLayerHeight->setMinimum(0.0);
        ui()->BaseLayerHeight->setValue(first);
        emit ui()->BaseLayerHeight->editingFinished();
        QCOMPARE(float(window->projectState->layer_height), float(layer));
        QCOMPARE(float(window->projectState->base_layer_height), float(first));

        {
            // With valueChanged() blocked, the typed value arrives silently and the snapping below
            // is the work of the editingFinished() handler alone.
            const QSignalBlocker blocker(ui()->minDepth);
            ui()->minDepth->setValue(typedMin);
        }
        emit ui()->minDepth->editingFinished();
        QCOMPARE(ui()->minDepth->value(), expectedMin);
        QCOMPARE(window->projectState->min_depth, float(expectedMin));

        {
            const QSignalBlocker blocker(ui()->maxDepth);
            ui()->maxDepth->setValue(typedMax);
        }
        emit ui()->maxDepth->editingFinished();
        QCOMPARE(ui()->maxDepth->value(), expectedMax);
        // The top of the model, not the maximum alone, is on a layer boundary.
        const double top = expectedMin + expectedMax;
        // Counts the layers above the first one; for the first row (2.96 - 0.16) / 0.2 = 14. The
        // result need not be exact in binary, so a distance of less than 1e-4 from a whole number
        // is accepted.
        const double layers = (top - first) / layer;
        QVERIFY2(std::abs(layers - std::round(layers)) < 1e-4, qPrintable(QString::number(layers)));
        QCOMPARE(float(window->projectState->depthRange), float(ui()->maxDepth->value()));
    }

    // A new layer height re-snaps both depth boxes.
    void layerHeightResnaps()
    {
        ui()->LayerHeight->setValue(0.2);
        emit ui()->LayerHeight->editingFinished();
        ui()->BaseLayerHeight->setValue(0.2);
        emit ui()->BaseLayerHeight->editingFinished();
        {
            const QSignalBlocker blocker(ui()->minDepth);
            ui()->minDepth->setValue(1.0);
        }
        emit ui()->minDepth->editingFinished();
        // With layers of 0.2 a depth of 1.0 is already on a boundary, four layers above the first,
        // so it stays. That makes the later move to 1.04 the effect of the new layer height.
        QCOMPARE(ui()->minDepth->value(), 1.0);
        QSignalSpy heights(window->projectState.get(), &ProjectState::LayerHeightChanged);
        ui()->LayerHeight->setValue(0.12);
        emit ui()->LayerHeight->editingFinished();
        // k = floor((1.0 - 0.2) / 0.12 + 0.5) = 7: 7 * 0.12 + 0.2 = 1.04
        QCOMPARE(ui()->minDepth->value(), 1.04);
        QCOMPARE(window->projectState->min_depth, 1.04f);
        QCOMPARE(ui()->minDepth->singleStep(), 0.12);
        QCOMPARE(ui()->maxDepth->singleStep(), 0.12);
        // The first layer may not be set thinner than the layer height by hand, so its minimum
        // follows the new 0.12, as do the steps of both depth boxes.
        QCOMPARE(ui()->BaseLayerHeight->minimum(), 0.12);
        const double top = ui()->minDepth->value() + ui()->maxDepth->value();
        const double layers = (top - 0.2) / 0.12;
        QVERIFY(std::abs(layers - std::round(layers)) < 1e-4);
    }

    void borderMinimums_data()
    {
        QTest::addColumn<bool>("hasBorder");
        QTest::addColumn<double>("storedWidth");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("minimum");
        // A border of 7 takes 14 of each side, and the smallest allowed size is 15. A border of 1
        // ends at 5, the same minimum that applies without a border, so the limit does not drop
        // below that.
        QTest::newRow("border 7") << true << 3.0 << 7.0 << 15.0;
        QTest::newRow("border 1") << true << 3.0 << 1.0 << 5.0;
        QTest::newRow("borderless") << false << 3.0 << 7.0 << 5.0;
        QTest::newRow("stored width 0") << true << 0.0 << 7.0 << 5.0;
    }
    void borderMinimums()
    {
        QFETCH(bool, hasBorder);
        QFETCH(double, storedWidth);
        QFETCH(double, width);
        QFETCH(double, minimum);
        // An attached palette keeps the border off and its box disabled, as paletteAgainstBorder()
        // shows, so it is taken off before the border is set.
        if (window->attachPaletteAction->isChecked())
            window->attachPaletteAction->setChecked(false);
        // Ticked means that the border is shown, the reverse of what the name suggests; the
        // project's `borderless` is compared with the opposite below. Setting both states in turn
        // makes sure that the final one is a real change and its handler runs.
        ui()->borderlessCheck->setChecked(!hasBorder);
        ui()->borderlessCheck->setChecked(hasBorder);
        // Set after the check box and before the edit, so the row decides which width the project
        // holds when the new one is entered.
        window->projectState->border_width = float(storedWidth);
        ui()->borderWidth->setValue(width);
        emit ui()->borderWidth->editingFinished();
        QCOMPARE(ui()->widthInMM->minimum(), minimum);
        QCOMPARE(ui()->heightInMM->minimum(), minimum);
        QCOMPARE(window->projectState->border_width, float(width));
        QCOMPARE(window->projectState->borderless, !hasBorder);
    }

    void paletteAgainstBorder()
    {
        QAction *palette = window->attachPaletteAction;
        palette->setChecked(false);
        ui()->borderlessCheck->setChecked(true);
        window->projectState->border_width = 7.0f;
        ui()->borderWidth->setValue(7.0);
        palette->setChecked(true);
        QVERIFY(!ui()->borderlessCheck->isChecked());
        // While the palette is attached the border is off and cannot be ticked by the user;
        // detaching it enables the box again. With the border gone the minimum size falls back to
        // 5 although the stored width is 7.
        QVERIFY(!ui()->borderlessCheck->isEnabled());
        QVERIFY(window->projectState->paletteAttached);
        QVERIFY(window->projectState->borderless);
        QCOMPARE(ui()->widthInMM->minimum(), 5.0);
        palette->setChecked(false);
        QVERIFY(ui()->borderlessCheck->isEnabled());
        // Showing the border again takes the palette off.
        palette->setChecked(true);
        // The attached palette has disabled the box, so it is enabled by hand to reach the
        // opposite direction: ticking the border has to take the palette off, and the minimum
        // returns to 15 for a width of 7.
        ui()->borderlessCheck->setEnabled(true);
        ui()->borderlessCheck->setChecked(true);
        QVERIFY(!palette->isChecked());
        QVERIFY(!window->projectState->borderless);
        QCOMPARE(ui()->widthInMM->minimum(), 15.0);
        QVERIFY(ui()->borderlessCheck->isEnabled());
    }

    void lightingBits()
    {
        GLCanvas *canvas = window->glCanvas.get();
        const int before = canvas->lightingFlags;
        window->renderLitButton->toggle();
        // The buttons own one bit each: 1 for Render Lit and 2 for Glow Lit. Comparing with
        // exclusive or against the starting flags works from any starting state, and also shows
        // that one button does not disturb the other's bit.
        QCOMPARE(canvas->lightingFlags, before ^ 1);
        window->glowLitButton->toggle();
        QCOMPARE(canvas->lightingFlags, before ^ 3);
        // Setting the state it has emits nothing and changes nothing.
        window->glowLitButton->setChecked(window->glowLitButton->isChecked());
        QCOMPARE(canvas->lightingFlags, before ^ 3);
        window->renderLitButton->toggle();
        QCOMPARE(canvas->lightingFlags, before ^ 2);
        // Glow Lit leaves through its exclusive group: another lighting mode.
        QVERIFY(window->glowLitButton->isChecked());
        ui()->lightingButton->setChecked(true);
        QVERIFY(!window->glowLitButton->isChecked());
        QCOMPARE(canvas->lightingFlags, before);

        QComboBox *light = ui()->LightTemperature;
        if (light->findText("UV Light") < 0)
            light->addItem("UV Light");
        // Both button bits are set first, then the UV light adds bit 4, giving 7. Choosing another
        // light takes only that bit away again and leaves 3.
        canvas->lightingFlags = 3;
        light->setCurrentText("UV Light");
        QCOMPARE(canvas->lightingFlags, 7);
        light->setCurrentIndex(0);
        QCOMPARE(canvas->lightingFlags, 3);
        light->removeItem(light->findText("UV Light"));
        canvas->lightingFlags = before;
    }

    // A new light colour recomputes the colour blends only where the light
    // shows: a front-lit model or the back-lit view.
    void lightColourBlends_data()
    {
        QTest::addColumn<int>("modelType");
        QTest::addColumn<bool>("backLit");
        QTest::addColumn<bool>("recomputed");
        QTest::newRow("front-lit model") << 0 << false << true;
        QTest::newRow("back-lit view") << 1 << true << true;
        QTest::newRow("neither") << 1 << false << false;
    }
    void lightColourBlends()
    {
        QFETCH(int, modelType);
        QFETCH(bool, backLit);
        QFETCH(bool, recomputed);
        LayerSliders *panel = window->colorCoreSliders.get();
        QSignalSpy colours(panel, &LayerSliders::ColorsChanged);
        // A trial run with the panel as it stands: it must announce its colours exactly once, or
        // the later count of 0 for "neither" could simply mean that there was nothing to compute.
        panel->CalculateColorBlends();
        QVERIFY2(colours.size() == 1, "the panel has blends to compute");
        {
            const QSignalBlocker a(ui()->modelTypeComboBox);
            ui()->modelTypeComboBox->setCurrentIndex(modelType);
        }
        if (backLit)
            ui()->backLitButton->setChecked(true);
        else
            ui()->lightingButton->setChecked(true);
        // Choosing the lighting mode may itself have recomputed the blends, so the count starts
        // again right before the light is changed.
        colours.clear();
        QComboBox *light = ui()->LightTemperature;
        // Index 2 becomes 3 and any other becomes 2, so the light changes whatever an earlier row
        // has chosen.
        light->setCurrentIndex(light->currentIndex() == 2 ? 3 : 2);
        QCOMPARE(colours.size() > 0, recomputed);
        ui()->lightingButton->setChecked(true);
    }

    void channels()
    {
        struct Row
        {
            QPushButton *button;
            QSpinBox *shift;
            // Pointers to members let one loop check the three channels against their own project
            // fields, so a button wired to the wrong channel fails in its row.
            bool ProjectState::*ignored;
            int ProjectState::*shiftValue;
        };
        const Row rows[] = {
            {ui()->redChannelButton, ui()->redShiftSpinBox, &ProjectState::ignore_red, &ProjectState::red_shift},
            {ui()->greenChannelButton, ui()->greenShiftSpinBox, &ProjectState::ignore_green,
             &ProjectState::green_shift},
            {ui()->blueChannelButton, ui()->blueShiftSpinBox, &ProjectState::ignore_blue, &ProjectState::blue_shift},
        };
        ProjectState *project = window->projectState.get();
        for (const Row &row : rows) {
            // Checked first and then unchecked, so the second call is a change and its handler
            // runs. A checked button means the channel is used; the project stores the opposite,
            // whether it is ignored.
            row.button->setChecked(true);
            row.button->setChecked(false);
            QVERIFY(!row.shift->isEnabled());
            QVERIFY(project->*row.ignored);
            row.button->setChecked(true);
            QVERIFY(row.shift->isEnabled());
            QVERIFY(!(project->*row.ignored));
            // Alternates between 3 and 4, so the value set always differs from the one shown and
            // the handler is called.
            row.shift->setValue(row.shift->value() == 3 ? 4 : 3);
            QCOMPARE(project->*row.shiftValue, row.shift->value());
        }
    }

    void imageEditToggle()
    {
        for (const bool on : {true, false}) {
            ui()->imageEdit->setChecked(on);
            QCOMPARE(window->projectState->edit_image, on);
            // The flag is read through load(), which gives a plain value for QCOMPARE. It has to
            // agree with the project's own flag and with the export entry, which is available only
            // while editing is on.
            QCOMPARE(window->imageEditOn.load(), on);
            QCOMPARE(window->exportEditedImageAction->isEnabled(), on);
        }
    }

    void columnButton()
    {
        QPushButton *column = window->baseImage->activeColumnButton();
        QVERIFY(column);
        ProjectState *project = window->projectState.get();
        for (const bool colorColumn : {false, true}) {
            {
                // Put silently into the opposite state, so the setChecked() after this block is a
                // change in both rounds.
                const QSignalBlocker blocker(column);
                column->setChecked(!colorColumn);
            }
            column->setChecked(colorColumn);
            QCOMPARE(window->sliderStack->currentIndex(), colorColumn ? 0 : 1);
            QCOMPARE(project->compareMesh, !colorColumn);
            float *match = window->colorMatchRender->colorBuffer();
            // The mesh column shows the colour match buffer. As long as that buffer does not exist
            // the project's own colours are expected, so the pointer never ends up null because of
            // the match.
            float *expected = colorColumn || !match ? project->colorBuffer.data() : match;
            QCOMPARE(project->currentColors, expected);
            QVERIFY(project->coloursChanged);
        }
    }

    // A channel change re-runs the image passes only while the edit pass
    // is active; otherwise the preview alone is redrawn.
    void imageOrPreview_data()
    {
        QTest::addColumn<bool>("editActive");
        QTest::newRow("edit pass active") << true;
        QTest::newRow("edit pass idle") << false;
    }
    void imageOrPreview()
    {
        QFETCH(bool, editActive);
        const bool wasActive = window->imageEditRender->isActive();
        window->imageEditRender->setActive(editActive);
        QSignalSpy updates(window.get(), &MainWindow::UpdateImage);
        // Cleared so that the mark found at the end comes from the channel change in this row.
        window->projectState->luminanceDirty = false;
        ui()->redChannelButton->setChecked(true);
        ui()->redShiftSpinBox->setValue(ui()->redShiftSpinBox->value() == 5 ? 6 : 5);
        QCOMPARE(updates.size(), editActive ? 1 : 0);
        // The setter marks the luminance either way; the preview path too.
        QVERIFY(window->projectState->luminanceDirty);
        window->imageEditRender->setActive(wasActive);
    }

    void imageOptions()
    {
        ProjectState *project = window->projectState.get();
        QSignalSpy images(window.get(), &MainWindow::NewImage);
        window->pixelScalingButton->toggle();
        QCOMPARE(project->flat_image_scaling, window->pixelScalingButton->isChecked());
        // Directly after the toggle nothing may have been sent yet; the wait that follows lets the
        // event loop run. A second toggle brings the count to 2, so each toggle sends the picture
        // once.
        QCOMPARE(images.size(), 0); // re-sent one event-loop turn later
        QTRY_COMPARE(images.size(), 1);
        window->pixelScalingButton->toggle();
        QTRY_COMPARE(images.size(), 2);

        for (const bool on : {false, true}) {
            ui()->sRGBBox->setChecked(!on);
            ui()->sRGBBox->setChecked(on);
            QCOMPARE(project->srgb_linearize, on);
        }
        ui()->medianFilterSelection->setCurrentIndex(2);
        QCOMPARE(project->median, 2);
        ui()->medianFilterSelection->setCurrentIndex(0);
        QCOMPARE(project->median, 0);

        QSignalSpy updates(window.get(), &MainWindow::UpdateImage);
        for (const bool on : {false, true}) {
            ui()->relativeEdit->setChecked(on);
            QCOMPARE(project->mesh_style_edit, on);
        }
        // Only a lower bound: the box may already have been off, in which case the first round
        // changes nothing and the second alone brings the update.
        QVERIFY(updates.size() >= 1);
    }

    // A new preview model reports its size to the labels; the print-size
    // option follows the current model.
    void modelConnections()
    {
        MeshModel model(window->projectState, 1000);
        model.gridSize = QSize(300, 200);
        emit window->MeshCreated(&model);
        emit window->MeshCreated(&model); // set up again: still one connection
        emit model.HeightWidthUpdated(QSizeF(80.5, 40.25));
        QCOMPARE(ui()->label_4->text(), QStringLiteral("Width (80.5)"));
        QCOMPARE(ui()->label_5->text(), QStringLiteral("Height (40.25)"));

        window->meshModel = &model;
        // Runs before the local model is destroyed, as it is declared after it. The window lets go
        // of the model and the option is switched off, also when a check fails halfway.
        auto restore = qScopeGuard([this] {
            window->meshModel = nullptr;
            window->showImageAtPrintSizeAction->setChecked(false);
        });
        QSignalSpy sizes(&model, &IMeshModel::SizeUpdated);
        // Ticking the option reports the size at once, without waiting for the model to change,
        // and the size is that of the model's grid. The stored connection is valid while the
        // option is on and tests false after it is taken off.
        window->showImageAtPrintSizeAction->setChecked(true);
        QCOMPARE(sizes.size(), 1);
        QCOMPARE(sizes.first().first().toSize(), QSize(300, 200));
        QVERIFY(window->printSizeConnection);
        window->showImageAtPrintSizeAction->setChecked(false);
        QVERIFY(!window->printSizeConnection);
    }

    void printSizeWithoutModel()
    {
        QVERIFY(!window->meshModel);
        // Without a model there is nothing to connect to: the option can be ticked, and the
        // connection stays unset.
        window->showImageAtPrintSizeAction->setChecked(true);
        QVERIFY(!window->printSizeConnection);
        window->showImageAtPrintSizeAction->setChecked(false);
    }

    // Through the real loader: a snapshot of the picture the window shows
    // keeps that picture (it is not read or decoded again), whether it came
    // from its file or its text is cached in the project; a snapshot of
    // another picture file brings that picture.
    // Runs last: it opens and closes a real picture in the shared window.
    void navigationKeepsOrReadsThePicture()
    {
        const auto hook = window->navigatedStateLoader;
        // An empty hook sends the navigation through the window's own loader. The guard puts the
        // recorder back even if a check ends the case early.
        window->navigatedStateLoader = nullptr;
        const auto restore = qScopeGuard([this, hook] { window->navigatedStateLoader = hook; });
        QTemporaryDir files;
        const QString current = files.filePath(QStringLiteral("current.png"));
        const QString other = files.filePath(QStringLiteral("other.png"));
        QImage first(300, 200, QImage::Format_ARGB32);
        QImage second(300, 200, QImage::Format_ARGB32);
        for (int y = 0; y < 200; ++y) {
            for (int x = 0; x < 300; ++x) {
                // The two pictures have equal size but different contents, so their ids differ.
                // PNG keeps the pixels exactly, which allows comparing the id of the picture in
                // memory with that of the one read from the file.
                first.setPixel(x, y, qRgb(x % 256, y, 40));
                second.setPixel(x, y, qRgb(200, (x + y) % 256, y));
            }
        }
        QVERIFY(first.save(current) && second.save(other));
        // Earlier cases leave SpotFixes behind: the new picture asks nothing.
        window->projectState->spotFixes.clear();
        window->meshModel = nullptr;
        BoxAnswerer boxes;
        QVERIFY(window->OpenImage(current, false));
        // A cache key stands for the image data held in memory. Reading the same file again would
        // give equal pixels under a new key, so an unchanged key shows that the picture was kept
        // and not decoded a second time.
        const qint64 shown = window->currentImage.cacheKey();

        const QUuid same = treeWithSnapshot(current);
        window->userTreeManager->navigateTo(same);
        QCOMPARE(window->currentImage.cacheKey(), shown);
        QCOMPARE(window->imageFilePath, current);

        // The picture's text cached in the project, as after a save with the picture inside.
        window->CacheCurrentImageText();
        // The text is made on the thread pool and delivered later, so it is waited for. The id
        // below then ties it to the current picture, and the next navigation runs with text and
        // picture both in place.
        QTRY_VERIFY(!window->projectState->embeddedImage.isEmpty());
        QCOMPARE(window->projectState->imageId, PictureId::of(first));
        window->userTreeManager->navigateTo(same);
        QCOMPARE(window->currentImage.cacheKey(), shown);
        QCOMPARE(window->projectState->imageId, PictureId::of(first));

        const QUuid another = treeWithSnapshot(other);
        window->userTreeManager->navigateTo(another);
        QCOMPARE(window->imageFilePath, other);
        // Compared by content and not by cache key: this picture was read from its file and shares
        // no memory with `second`.
        QCOMPARE(PictureId::of(window->currentImage), PictureId::of(second));
        QVERIFY(!window->incoming);
        // Project and tree are marked as saved before the picture is closed, so the close begins
        // with no unsaved work.
        window->projectState->markSaved();
        window->userTreeManager->markWritten();
        window->on_actionClose_2_triggered();
    }
};

// Supplies main() with a QApplication and runs the slots above. Because the class with Q_OBJECT
// stands in a source file and not in a header, its generated moc code has to be included at the
// end, after the class.
QTEST_MAIN(TestMainWindowOptionHandlers)
#include "tst_mainwindowoptionhandlers.moc"
