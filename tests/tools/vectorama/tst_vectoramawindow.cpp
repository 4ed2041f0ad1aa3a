#include "../../support/BigPicturesDrawing.h"
#include "../../support/DrawingReads.h"
#include "../../support/PostedEvents.h"
#include "../../support/TestFiles.h"
#include "../../vectorama/RsvgReference.h"
#include "VectoramaFixtures.h"

#include <QFutureWatcher>
#include <QImageReader>
#include <QScopeGuard>

#include <vectorama_tool/DrawingSize.h>
#include <vectorama_tool/LoopListPanel.h>
#include <vectorama_tool/MainWindow.h>
#include <vectorama_tool/PropertyPanel.h>
#include <vectorama_tool/SVGCanvasView.h>
#include <vectorama_tool/SVGFileDialog.h>
#include <vectorama_tool/TexturePanel.h>
#include <vectorama_tool/TexturedSvg.h>
#include <vectorama_tool/ToolPool.h>
#include <vectorama/TextureMapping.h>

#include <QAbstractButton>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSettings>
#include <QThreadPool>
#include <QStatusBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>
#include <QXmlStreamReader>

#include <atomic>
#include <thread>

using VectoramaFixtures::quarters;
using VectoramaFixtures::textureAgreement;
using VectoramaFixtures::xmllintComplaint;
using VectoramaFixtures::writePicture;

// Declared before the drawings' texts, which moc need not read.
class TestVectoramaWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void titleAndModifiedState();
    void recentFiles();
    void saveAsUntilAllowedThenInPlace();
    void reconstructedFileSavesInPlace();
    void applyRemoveFitFillAndTheirTexts();
    void drops();
    void closeQuestion_data();
    void closeQuestion();
    void closeDuringASaveWaitsForIt_data();
    void closeDuringASaveWaitsForIt();
    void openWithUnsavedChangesAsks();
    void settingsAcrossWindows_data();
    void settingsAcrossWindows();
    void storedSizeBelowTheWindowsMinimum();
    void fileDialogPlacesAndNavigation();
    void fileDialogFilesAndPreview();
    void screenshot();
    void diagramWithoutIdsSavesItsTextures();
    void unsavableTextureKeepsTheDocumentModified();
    void partlyLoadedFileIsNotOverwrittenWithoutAsking();
    void brokenFilesSayWhy();
    void partsNotShownAreNamed();
    void loopWithAnEmptyIdKeepsItsTexture();
    void drawingChangedOnDiskKeepsTexturesOnTheirShapes();
    void movedOrDeletedFileStillSaves();
    void selectAllInTheLoopList_data();
    void selectAllInTheLoopList();
    void saveKeepsTheWindowAnswering();
    void textureOnALoopWithoutFillShowsAsSaved_data();
    void textureOnALoopWithoutFillShowsAsSaved();
    void usersClippedPicturesStayTheirs();
    void clippedPictureKeepsItsPlaceInTheDrawing();
    void savedWithoutAnEditDrawsAsTheOriginal_data();
    void savedWithoutAnEditDrawsAsTheOriginal();
    void textureInAMovedClipPathStaysInIt();
    void readingAndDrawingKeepTheWindowAnswering_data();
    void readingAndDrawingKeepTheWindowAnswering();
    void cancelledOpenKeepsTheDrawing_data();
    void cancelledOpenKeepsTheDrawing();
    void dropWhileReadingOpensTheNewerDrawing();
    void escapeEndsAReadOfBigPicturesAtOnce();
    void redrawingKeepsTheWindowAnswering();
    void saveNeedsNoThreadOfTheGlobalPool();
    void linkedPicturesAndTextAreNamed();
};

#ifndef Q_MOC_RUN
namespace {

// Answers the modal dialogs that come up, in order: for a message box the
// button to press, for a file dialog the path to accept (empty: cancel).
// Records what it saw.
class Answers : public QObject {
public:
    struct Answer {
        QMessageBox::StandardButton button = QMessageBox::Ok;
        QString path;
    };
    QList<Answer> script;
    QStringList seen; // "title|text" of boxes, "file:title" of file dialogs

    Answers()
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            if (choosing) {
                // The drawing chosen in the open dialog's list once the list
                // shows it, then Open pressed.
                const QModelIndex file = choosing->fileModel()->index(choice);
                if (file.isValid()) {
                    choosing->fileView()->setCurrentIndex(file);
                    choosing->openButton()->click();
                    choosing = nullptr;
                }
                return;
            }
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible() || modal->property("answered").toBool())
                return;
            const Answer answer = script.isEmpty() ? Answer{} : script.takeFirst();
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                seen << box->windowTitle() + u'|' + box->text();
                // A question nobody scripted (a file dialog's "replace?") is
                // answered Yes.
                QAbstractButton *button = box->button(answer.button) ? box->button(answer.button)
                                          : box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes)
                                                                          : box->buttons().constFirst();
                button->click();
            } else if (auto *files = qobject_cast<QFileDialog *>(modal)) {
                if (files->property("answered").toBool())
                    return;
                files->setProperty("answered", true);
                seen << QStringLiteral("file:") + files->windowTitle();
                if (answer.path.isEmpty()) {
                    files->reject();
                } else {
                    // Queued, so that a "replace?" question inside finds this
                    // timer free; the name is set in the same call as the
                    // accept, so the dialog's own late selection of its
                    // starting file cannot come between them.
                    const QString path = answer.path;
                    QMetaObject::invokeMethod(files, [files, path] {
                        // Typed, as a person does: selectFile leaves a
                        // focused name field alone.
                        if (auto *name = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                            name->setText(path);
                        else
                            files->selectFile(path);
                        QMetaObject::invokeMethod(files, "accept");
                    }, Qt::QueuedConnection);
                }
            } else if (auto *svg = qobject_cast<SVGFileDialog *>(modal)) {
                seen << QStringLiteral("svg:") + svg->windowTitle();
                if (answer.path.isEmpty()) {
                    svg->reject();
                    return;
                }
                // The folder typed into the path field, as a person does.
                svg->setProperty("answered", true);
                svg->pathField()->setText(QFileInfo(answer.path).absolutePath());
                QTest::keyClick(svg->pathField(), Qt::Key_Return);
                choosing = svg;
                choice = answer.path;
            }
        });
        timer.start(20);
    }

private:
    QTimer timer;
    QPointer<SVGFileDialog> choosing;
    QString choice;
};

QString writeSvg(const QTemporaryDir &dir, const QString &name, const QByteArray &text)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        qWarning() << "cannot write" << file.fileName();
    file.write(text);
    return file.fileName();
}

// A loop box of 200 x 100.
const QByteArray kDrawing = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="200">
  <rect id="wide" x="50" y="50" width="200" height="100" fill="#c0c0c0"/>
  <rect id="small" x="10" y="10" width="20" height="20" fill="#404040"/>
  <circle id="round" cx="280" cy="180" r="10" fill="#808080"/>
</svg>
)svg";

QAction *menuAction(QMainWindow &window, const QString &menu, const QString &entry)
{
    for (QAction *top : window.menuBar()->actions()) {
        if (top->text() != menu)
            continue;
        for (QAction *action : top->menu()->actions()) {
            if (action->text() == entry)
                return action;
        }
    }
    return nullptr;
}

QStringList recentEntries(MainWindow &window)
{
    QStringList entries;
    for (QAction *action : window.recentFilesMenu()->actions()) {
        if (!action->isSeparator() && action->data().isValid())
            entries << action->data().toString();
    }
    return entries;
}

// Gives the drawing's loops the picture, through the texture panel and the
// canvas's selection as a person does.
void applyPicture(MainWindow &window, const QString &picture, const QStringList &loopIds)
{
    window.texturePanel()->addTexture(picture);
    window.canvasView()->setSelectedLoopIds(loopIds);
    window.onApplyTexture();
}

// Drops a file on the canvas beside every loop, as the window system
// delivers a drop.
void dropOnCanvas(MainWindow &window, const QString &path)
{
    QWidget *target = window.canvasView()->viewport();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    const QPointF at(2, 2);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

// Once the status bar shows `message`, `action` runs from the event loop.
void whenStatus(QStatusBar *bar, const QString &message, std::function<void()> action)
{
    auto *context = new QObject(bar);
    QObject::connect(bar, &QStatusBar::messageChanged, context, [context, message, action](const QString &now) {
        if (now != message)
            return;
        QTimer::singleShot(0, context, [context, action] {
            action();
            context->deleteLater();
        });
    });
}

// What other programs make of a saved file: it reads as XML, and rsvg-convert
// draws its textures where the window shows them.
QString savedFileProblem(const QString &saved, MainWindow &window)
{
    const QString complaint = xmllintComplaint(saved);
    if (!complaint.isEmpty())
        return complaint;
    if (!VectoramaFixtures::haveRsvg())
        return {};
    const auto agreement = textureAgreement(saved, *window.currentDocument(), *window.mappingManager(), 600);
    return agreement.pixels > 1000 && agreement.mean < 2 ? QString() : agreement.text();
}

} // namespace
#endif

void TestVectoramaWindow::initTestCase()
{
    QApplication::setApplicationName(QStringLiteral("Vectorama"));
    QApplication::setOrganizationName(QStringLiteral("Tintara"));
}

void TestVectoramaWindow::init()
{
    QSettings().clear();
}

void TestVectoramaWindow::titleAndModifiedState()
{
    QTemporaryDir dir;
    const QString path = writeSvg(dir, "a.svg", kDrawing);
    MainWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Vectorama"));
    window.loadSVGFile(path);
    QCOMPARE(window.windowTitle(), QStringLiteral("Vectorama - a.svg"));
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Loaded a.svg - 3 loops found"));
    window.mappingManager()->applyTextureToLoops({"wide"}, "/t.png", quarters(4, 4));
    QCOMPARE(window.windowTitle(), QStringLiteral("Vectorama - a.svg *"));

    // A drag on the canvas and an edit in the panel are unsaved changes too.
    window.loadSVGFile(path);
    QVERIFY(!window.isModified());
    emit window.canvasView()->textureTransformChanged(QStringLiteral("wide"));
    QVERIFY(window.isModified());
    window.loadSVGFile(path);
    emit window.propertyPanel()->propertyChanged(QStringLiteral("wide"));
    QVERIFY(window.isModified());

    // A file that cannot be read leaves everything as it was.
    Answers answers;
    window.loadSVGFile(dir.filePath("gone.svg"));
    QCOMPARE(answers.seen.size(), 1);
    QCOMPARE(answers.seen.first(), QStringLiteral("Error|Failed to load SVG file:\nCannot open file: ") + dir.filePath("gone.svg"));
    QCOMPARE(window.currentFilePath(), path);
    QVERIFY(window.isModified());
}

void TestVectoramaWindow::recentFiles()
{
    QTemporaryDir dir;
    MainWindow window;
    QVERIFY(!window.recentFilesMenu()->isEnabled());
    QStringList paths;
    for (int i = 0; i < 11; ++i)
        paths << writeSvg(dir, QStringLiteral("d%1.svg").arg(i), kDrawing);
    for (const QString &path : paths)
        window.loadSVGFile(path);
    QStringList recent = recentEntries(window);
    QCOMPARE(recent.size(), 10);
    QCOMPARE(recent.first(), paths.last());
    QVERIFY(!recent.contains(paths.first())); // the eleventh dropped the oldest
    window.loadSVGFile(paths[3]);
    QCOMPARE(recentEntries(window).first(), paths[3]);
    QCOMPARE(recentEntries(window).size(), 10);
    // Another letter case is another entry.
    const QString upper = writeSvg(dir, "D3.SVG", kDrawing);
    window.loadSVGFile(upper);
    QCOMPARE(recentEntries(window).mid(0, 2), (QStringList{upper, paths[3]}));

    // A vanished file: a warning, and its entry goes.
    QFile::remove(paths[3]);
    Answers answers;
    QAction *entry = nullptr;
    for (QAction *action : window.recentFilesMenu()->actions()) {
        if (action->data().toString() == paths[3])
            entry = action;
    }
    QVERIFY(entry);
    entry->trigger();
    QCOMPARE(answers.seen, QStringList{QStringLiteral("Error|File no longer exists:\n") + paths[3]});
    QVERIFY(!recentEntries(window).contains(paths[3]));

    window.clearRecentFiles();
    QVERIFY(!window.recentFilesMenu()->isEnabled());
    QCOMPARE(window.recentFilesMenu()->actions().size(), 0);
}

void TestVectoramaWindow::saveAsUntilAllowedThenInPlace()
{
    QTemporaryDir dir;
    const QString source = writeSvg(dir, "plain.svg", kDrawing);
    const QString target = dir.filePath("textured.svg");
    MainWindow window;
    window.loadSVGFile(source);
    window.mappingManager()->applyTextureToLoops({"wide"}, "/t.png", quarters(4, 4));
    Answers answers;
    answers.script = {{QMessageBox::Ok, target}};
    QVERIFY(window.saveSVG()); // asks for a name: nothing reconstructed yet
    QVERIFY2(answers.seen == QStringList{"file:Save SVG As"}, qPrintable(answers.seen.join(" / ")));
    QVERIFY(QFile::exists(target));
    QCOMPARE(window.currentFilePath(), target);
    QVERIFY(window.saveInPlaceAllowed());
    QCOMPARE(window.windowTitle(), QStringLiteral("Vectorama - textured.svg"));
    QCOMPARE(recentEntries(window).first(), target);
    // The source is untouched; Save now writes in place without asking.
    QCOMPARE(QFileInfo(source).size(), qint64(kDrawing.size()));
    window.mappingManager()->getMapping("wide")->rotation = 30;
    emit window.propertyPanel()->propertyChanged("wide");
    QVERIFY(window.saveSVG());
    QCOMPARE(answers.seen.size(), 1);
    QVERIFY(!window.isModified());
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Saved to ") + target);
}

void TestVectoramaWindow::reconstructedFileSavesInPlace()
{
    QTemporaryDir dir;
    const QString path = writeSvg(dir, "a.svg", kDrawing);
    Answers answers;
    {
        MainWindow first;
        first.loadSVGFile(path);
        first.mappingManager()->applyTextureToLoops({"wide", "small"}, "/t.png", quarters(8, 8));
        first.mappingManager()->getMapping("wide")->rotation = 270;
        answers.script = {{QMessageBox::Ok, path}};
        QVERIFY(first.saveAsSVG());
        answers.seen.clear();
    }
    MainWindow window;
    window.loadSVGFile(path);
    QVERIFY(window.saveInPlaceAllowed());
    QVERIFY(!window.isModified());
    QCOMPARE(window.windowTitle(), QStringLiteral("Vectorama - a.svg"));
    QCOMPARE(window.mappingManager()->allMappings().size(), 2);
    QCOMPARE(window.mappingManager()->getMapping("wide")->rotation, -90.0);
    QCOMPARE(window.statusBar()->currentMessage(),
             QStringLiteral("Loaded a.svg - 3 loops found | Reconstructed 2 texture mapping(s)"));
    // One embedded entry for the one picture used twice.
    QCOMPARE(window.texturePanel()->entries().size(), 1);
    QCOMPARE(window.texturePanel()->listWidget()->item(0)->text(), QStringLiteral("Embedded texture 1"));
    QVERIFY(window.saveSVG());
    QVERIFY(answers.seen.isEmpty());

    // Loading another textured file replaces the panel's embedded entries.
    const QString other = writeSvg(dir, "b.svg", kDrawing);
    {
        MainWindow second;
        second.loadSVGFile(other);
        second.mappingManager()->applyTextureToLoops({"round"}, "/u.png", quarters(6, 3));
        answers.script = {{QMessageBox::Ok, other}};
        QVERIFY(second.saveAsSVG());
    }
    window.loadSVGFile(other);
    QCOMPARE(window.texturePanel()->entries().size(), 1);
    QCOMPARE(window.texturePanel()->currentTextureImage().size(), QSize(6, 3));
}

void TestVectoramaWindow::applyRemoveFitFillAndTheirTexts()
{
    QTemporaryDir dir;
    const QString path = writeSvg(dir, "a.svg", kDrawing);
    const QString picture = writePicture(dir, "tex.png", quarters(400, 400));
    MainWindow window;
    window.loadSVGFile(path);
    const auto status = [&] { return window.statusBar()->currentMessage(); };

    window.onApplyTexture();
    QCOMPARE(status(), QStringLiteral("No texture selected"));
    window.texturePanel()->addTexture(picture);
    window.onApplyTexture();
    QCOMPARE(status(), QStringLiteral("No loops selected"));

    window.canvasView()->setSelectedLoopIds({"wide", "small", "round"});
    window.onApplyTexture();
    QCOMPARE(status(), QStringLiteral("Applied texture to 3 loop(s)"));
    QCOMPARE(window.mappingManager()->allMappings().size(), 3);

    window.onFitToLoop({"wide"});
    QCOMPARE(window.mappingManager()->getMapping("wide")->scaleX, 0.25);
    window.mappingManager()->getMapping("wide")->rotation = 40;
    window.mappingManager()->getMapping("wide")->offsetX = 7;
    window.onFillLoop({"wide"});
    const TextureMapping *wide = window.mappingManager()->getMapping("wide");
    QCOMPARE(wide->scaleX, 0.5);
    QCOMPARE(wide->scaleY, 0.5);
    QCOMPARE(wide->rotation, 0.0);
    QCOMPARE(wide->offsetX, 0.0);

    window.mappingManager()->removeMapping("small");
    window.mappingManager()->removeMapping("round");
    window.onRemoveTexture();
    QCOMPARE(status(), QStringLiteral("Removed texture from 3 loop(s)"));
    QVERIFY(window.mappingManager()->allMappings().isEmpty());

    // The loop list and canvas follow after the turn of the event loop.
    window.canvasView()->setSelectedLoopIds({"wide"});
    window.onApplyTexture();
    QTRY_COMPARE(window.loopListPanel()->treeWidget()->topLevelItem(0)->text(2), QStringLiteral("tex.png"));
}

void TestVectoramaWindow::drops()
{
    QTemporaryDir dir;
    const QString path = writeSvg(dir, "a.svg", kDrawing);
    const QString upper = writeSvg(dir, "A.SVG", kDrawing);
    const QString picture = writePicture(dir, "p.png", quarters(10, 10));
    MainWindow window;
    window.loadSVGFile(path);
    emit window.canvasView()->fileDropped(upper);
    QCOMPARE(window.currentFilePath(), upper);
    // A picture dropped with nothing selected only joins the library.
    emit window.canvasView()->fileDropped(picture);
    QCOMPARE(window.texturePanel()->entries().size(), 1);
    QVERIFY(window.mappingManager()->allMappings().isEmpty());
    emit window.canvasView()->textureDroppedOnLoop("small", picture);
    QVERIFY(window.mappingManager()->hasMapping("small"));
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Applied texture to loop 'small'"));
}

void TestVectoramaWindow::closeQuestion_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("saveAs"); // the Save As dialog's answer
    QTest::addColumn<bool>("closes");
    QTest::newRow("cancel") << int(QMessageBox::Cancel) << QString() << false;
    QTest::newRow("discard") << int(QMessageBox::Discard) << QString() << true;
    QTest::newRow("save, then cancel the name") << int(QMessageBox::Save) << QString() << false;
    QTest::newRow("save with a name") << int(QMessageBox::Save) << QStringLiteral("named.svg") << true;
}

void TestVectoramaWindow::closeQuestion()
{
    QFETCH(int, answer);
    QFETCH(QString, saveAs);
    QFETCH(bool, closes);
    QTemporaryDir dir;
    const QString path = writeSvg(dir, "a.svg", kDrawing);
    MainWindow window;
    window.show();
    window.loadSVGFile(path);
    window.mappingManager()->applyTextureToLoops({"wide"}, "/t.png", quarters(4, 4));
    Answers answers;
    answers.script = {{QMessageBox::StandardButton(answer), {}},
                      {QMessageBox::Ok, saveAs.isEmpty() ? QString() : dir.filePath(saveAs)}};
    QCOMPARE(window.close(), closes);
    QCOMPARE(answers.seen.first(),
             QStringLiteral("Unsaved Changes|You have unsaved changes. Do you want to save before closing?"));
    if (!saveAs.isEmpty())
        QVERIFY(QFile::exists(dir.filePath(saveAs)));
    QCOMPARE(window.isModified(), !closes || answer == QMessageBox::Discard);
}

void TestVectoramaWindow::closeDuringASaveWaitsForIt_data()
{
    QTest::addColumn<bool>("whileWriting");
    QTest::newRow("while Save As asks for a name") << false;
    QTest::newRow("while the file is written") << true;
}

// A close that comes while a save is under way (from the window system, or
// the session ending) waits for it: the file is written whole, and the
// window then closes without a question, since nothing is left unsaved.
void TestVectoramaWindow::closeDuringASaveWaitsForIt()
{
    QFETCH(bool, whileWriting);
    QTemporaryDir dir;
    const QString path = writeSvg(dir, "a.svg", kDrawing);
    const QString saved = dir.filePath("saved.svg");
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.loadSVGFile(path);
    // Big enough that writing it takes a while.
    QImage noise(1500, 1500, QImage::Format_ARGB32);
    QRandomGenerator random(3);
    for (int y = 0; y < noise.height(); ++y)
        random.fillRange(reinterpret_cast<quint32 *>(noise.scanLine(y)), noise.width());
    window.mappingManager()->applyTextureToLoops({"wide"}, "/noise.png", noise);
    QVERIFY(window.isModified());

    Answers answers;
    answers.script = {{QMessageBox::Ok, saved}, {QMessageBox::Cancel, {}}};
    QPointer<MainWindow> closing(&window);
    const auto close = [closing] {
        if (closing)
            closing->close();
    };
    if (whileWriting) {
        whenStatus(window.statusBar(), QStringLiteral("Saving %1...").arg(saved), close);
    } else {
        // Once the file dialog shows, before it is answered.
        struct DialogShown : QObject {
            std::function<void()> then;
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                if (event->type() == QEvent::Show && qobject_cast<QFileDialog *>(watched) && then) {
                    QMetaObject::invokeMethod(this, std::exchange(then, {}), Qt::QueuedConnection);
                }
                return false;
            }
        };
        auto *shown = new DialogShown;
        shown->setParent(&window);
        shown->then = close;
        qApp->installEventFilter(shown);
    }
    QSignalSpy saves(&window, &MainWindow::saveFinished);
    menuAction(window, QStringLiteral("&File"), QStringLiteral("Save &As..."))->trigger();
    QTRY_COMPARE(saves.size(), 1);
    QCOMPARE(saves.first().at(1).toBool(), true);
    QTRY_VERIFY(!window.isVisible());
    QCOMPARE(answers.seen, QStringList{"file:Save SVG As"});
    QVERIFY(!window.isModified());
    // The file is whole: it reads back with its texture.
    MainWindow reopened;
    reopened.loadSVGFile(saved);
    QCOMPARE(reopened.mappingManager()->allMappings().keys(), QStringList{"wide"});
    QCOMPARE(reopened.mappingManager()->getMapping("wide")->image.size(), noise.size());
}

void TestVectoramaWindow::openWithUnsavedChangesAsks()
{
    QTemporaryDir dir;
    const QString path = writeSvg(dir, "a.svg", kDrawing);
    const QString other = writeSvg(dir, "b.svg", kDrawing);
    MainWindow window;
    window.loadSVGFile(path);
    window.mappingManager()->applyTextureToLoops({"wide"}, "/t.png", quarters(4, 4));
    Answers answers;
    answers.script = {{QMessageBox::Cancel, {}}};
    emit window.canvasView()->fileDropped(other);
    QCOMPARE(window.currentFilePath(), path); // kept
    QVERIFY(window.mappingManager()->hasMapping("wide"));
    QCOMPARE(answers.seen.size(), 1);
    QVERIFY(answers.seen.first().startsWith(QStringLiteral("Unsaved Changes|")));
    // Open (Ctrl+O, as a person presses it) asks too, and Discard goes on
    // to the file dialog.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QApplication::setActiveWindow(&window); // no window manager here to do it
    answers.script = {{QMessageBox::Discard, {}}};
    QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(answers.seen.size(), 3);
    QCOMPARE(answers.seen.last(), QStringLiteral("svg:Open SVG File"));
}

void TestVectoramaWindow::settingsAcrossWindows_data()
{
    // The window's smallest size depends on the fonts installed (its docks
    // grow with the default sans font): a size is asked for, and the window
    // takes it as far as it allows.
    QTest::addColumn<QSize>("asked");
    QTest::newRow("900 x 700") << QSize(900, 700);
    QTest::newRow("smaller than the window allows") << QSize(200, 150);
}

void TestVectoramaWindow::settingsAcrossWindows()
{
    QFETCH(QSize, asked);
    QTemporaryDir dir;
    const QString path = writeSvg(dir, "a.svg", kDrawing);
    QSize stored;
    {
        MainWindow first;
        first.show();
        QVERIFY(QTest::qWaitForWindowExposed(&first));
        first.resize(asked);
        stored = first.size();
        QCOMPARE(stored, asked.expandedTo(first.minimumSize()));
        first.texturePanel()->setLastDirectory(dir.path());
        first.loadSVGFile(path);
        QVERIFY(first.close());
    }
    MainWindow second;
    QCOMPARE(second.texturePanel()->lastDirectory(), dir.path());
    QCOMPARE(recentEntries(second), QStringList{path});
    // The size it had is the size it comes back with, before and after the show.
    QCOMPARE(second.size(), stored);
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    QCOMPARE(second.size(), stored);
}

void TestVectoramaWindow::storedSizeBelowTheWindowsMinimum()
{
    // A size stored where the window could be smaller (other fonts, an
    // older version) comes back as large as the window needs to be.
    {
        QMainWindow other;
        other.resize(300, 200);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        QSettings().setValue(QStringLiteral("MainWindow/geometry"), other.saveGeometry());
    }
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.minimumSize().width() > 300 || window.minimumSize().height() > 200);
    QCOMPARE(window.size(), QSize(300, 200).expandedTo(window.minimumSize()));
    QCOMPARE(window.size(), QSize(300, 200).expandedTo(window.minimumSizeHint()));
}

void TestVectoramaWindow::fileDialogPlacesAndNavigation()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("inner"));
    SVGFileDialog dialog(nullptr, QStringLiteral("Open SVG File"), dir.path());
    QCOMPARE(dialog.currentDir(), QDir(dir.path()).absolutePath());
    QVERIFY(!dialog.backButton()->isEnabled());
    QVERIFY(!dialog.openButton()->isEnabled());
    QStringList places;
    QListWidgetItem *header = nullptr;
    for (int i = 0; i < dialog.placesList()->count(); ++i) {
        places << dialog.placesList()->item(i)->text();
        if (dialog.placesList()->item(i)->text() == QLatin1String("--- Drives ---"))
            header = dialog.placesList()->item(i);
    }
    QVERIFY(places.contains(QStringLiteral("Home")));
    QVERIFY(header);
    QCOMPARE(header->flags(), Qt::NoItemFlags);
    dialog.onPlacesClicked(header);
    QCOMPARE(dialog.currentDir(), QDir(dir.path()).absolutePath());

    dialog.pathField()->setText(dir.filePath("inner"));
    dialog.onPathEdited();
    QCOMPARE(dialog.currentDir(), dir.filePath("inner"));
    QVERIFY(dialog.backButton()->isEnabled());
    dialog.pathField()->setText(dir.filePath("inner"));
    dialog.onPathEdited();
    QCOMPARE(dialog.history().size(), 1); // the same folder again adds nothing
    dialog.pathField()->setText(dir.filePath("nowhere"));
    dialog.onPathEdited();
    QCOMPARE(dialog.currentDir(), dir.filePath("inner"));
    dialog.onNavigateBack();
    QCOMPARE(dialog.currentDir(), QDir(dir.path()).absolutePath());
    QVERIFY(!dialog.backButton()->isEnabled());
    dialog.onNavigateUp();
    QCOMPARE(dialog.currentDir(), QFileInfo(dir.path()).absolutePath());

    QVERIFY(QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)));
    SVGFileDialog documents(nullptr, QStringLiteral("t"), QString());
    QCOMPARE(documents.currentDir(),
             QFileInfo(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).absoluteFilePath());
}

void TestVectoramaWindow::fileDialogFilesAndPreview()
{
    QCOMPARE(SVGFileDialog::previewRenderSize({100, 50}), QSize(600, 300));
    QCOMPARE(SVGFileDialog::previewRenderSize({2000, 1000}), QSize(600, 600));
    QCOMPARE(SVGFileDialog::previewRenderSize({100, 100}), QSize(600, 600));

    QTemporaryDir dir;
    writeSvg(dir, "DRAWING.SVG", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50"><rect id="r" width="100" height="50" fill="#ff0000"/></svg>)svg");
    writeSvg(dir, "drawing.svgz", "x");
    writeSvg(dir, "<b>x&amp;.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="800" height="600"/>)svg");
    writeSvg(dir, "broken.svg", "not svg at all");
    SVGFileDialog dialog(nullptr, QStringLiteral("Open SVG File"), dir.path());
    dialog.show();
    QFileSystemModel *model = dialog.fileModel();
    const QModelIndex root = model->index(dir.path());
    QTRY_COMPARE(model->rowCount(root), 3); // the .svgz is not listed
    QVERIFY(!model->index(dir.filePath("drawing.svgz")).isValid() || model->rowCount(root) == 3);

    // The preview is drawn off the GUI thread: the click returns at once.
    dialog.onItemClicked(model->index(dir.filePath("DRAWING.SVG")));
    QCOMPARE(dialog.preview()->text(), QStringLiteral("Rendering preview..."));
    QCOMPARE(dialog.selectedFile(), dir.filePath("DRAWING.SVG"));
    QVERIFY(dialog.openButton()->isEnabled());
    QTRY_COMPARE(dialog.preview()->pixmap().size(), QSize(300, 150));
    QVERIFY(dialog.info()->text().contains(QStringLiteral("Dimensions: 100.0 x 50.0<br>")));
    QVERIFY(dialog.info()->text().contains(QStringLiteral("Loops: 1<br>")));

    // A later click wins over an earlier preview still at work.
    dialog.onItemClicked(model->index(dir.filePath("DRAWING.SVG")));
    dialog.onItemClicked(model->index(dir.filePath("<b>x&amp;.svg")));
    QTRY_VERIFY(dialog.info()->text().startsWith(QStringLiteral("<b>&lt;b&gt;x&amp;amp;.svg</b><br>")));
    QVERIFY(dialog.info()->text().contains(QStringLiteral("Dimensions: 800.0 x 600.0<br>")));
    // Both previews have ended and their watchers are gone: the earlier one
    // has had its chance to overwrite the later.
    QTRY_VERIFY_WITH_TIMEOUT(dialog.findChildren<QFutureWatcherBase*>().isEmpty(), 30000);
    QVERIFY(dialog.info()->text().contains(QStringLiteral("Dimensions: 800.0 x 600.0<br>")));

    if (!qEnvironmentVariableIsEmpty("VECTORAMA_DIALOG_SHOT"))
        dialog.grab().save(qEnvironmentVariable("VECTORAMA_DIALOG_SHOT"));

    dialog.onItemClicked(model->index(dir.filePath("broken.svg")));
    QTRY_COMPARE(dialog.preview()->text(), QStringLiteral("Failed to parse SVG"));
    QVERIFY(dialog.openButton()->isEnabled());

    // A drawing beyond the element limit is not parsed for a preview.
    QByteArray huge = "<svg xmlns=\"http://www.w3.org/2000/svg\">";
    for (qint64 i = 0; i <= DrawingSize::MaxElements; ++i)
        huge += "<rect/>";
    huge += "</svg>";
    writeSvg(dir, "huge.svg", huge);
    QTRY_VERIFY(model->index(dir.filePath("huge.svg")).isValid());
    dialog.onItemClicked(model->index(dir.filePath("huge.svg")));
    QTRY_COMPARE(dialog.preview()->text(), QStringLiteral("Too large to preview"));
    QVERIFY(dialog.info()->text().contains(QStringLiteral("More than %1 elements").arg(QLocale().toString(DrawingSize::MaxElements))));

    dialog.onItemClicked(model->index(dir.path()));
    QVERIFY(dialog.selectedFile().isEmpty());
    QVERIFY(!dialog.openButton()->isEnabled());
    QCOMPARE(dialog.preview()->text(), QStringLiteral("Select an SVG file\nto preview"));

    dialog.onItemDoubleClicked(model->index(dir.filePath("DRAWING.SVG")));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void TestVectoramaWindow::screenshot()
{
    QTemporaryDir dir;
    const QString path = writeSvg(dir, "a.svg", kDrawing);
    const QString picture = writePicture(dir, "tex.png", quarters(120, 80));
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.loadSVGFile(path);
    window.texturePanel()->addTexture(picture);
    window.canvasView()->setSelectedLoopIds({"wide"});
    window.onApplyTexture();
    QTest::qWait(100);
    const QImage shot = window.grab().toImage();
    if (!qEnvironmentVariableIsEmpty("VECTORAMA_SHOT"))
        shot.save(qEnvironmentVariable("VECTORAMA_SHOT"));
    QCOMPARE(window.propertyPanel()->summary()->text(), QStringLiteral("1 loop(s) selected"));
}

void TestVectoramaWindow::diagramWithoutIdsSavesItsTextures()
{
    const QString diagram = QStringLiteral("/usr/share/doc/postgresql-common/dependencies.svg");
    if (!QFile::exists(diagram))
        QSKIP("the diagram is not installed");
    QTemporaryDir dir;
    const QString path = dir.filePath("dependencies.svg");
    QVERIFY(QFile::copy(diagram, path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    const QString saved = dir.filePath("textured.svg");
    const QString picture = writePicture(dir, "tex.png", quarters(64, 32));
    Answers answers;
    MainWindow window;
    window.loadSVGFile(path);
    QString boxId;
    for (const SVGElement *loop : window.currentDocument()->loops()) {
        if (loop->id.startsWith(QLatin1String("auto_")) && loop->path.boundingRect().width() > 40) {
            boxId = loop->id;
            break;
        }
    }
    QVERIFY(!boxId.isEmpty());
    const QRectF box = window.currentDocument()->getElementById(boxId)->path.boundingRect();
    window.texturePanel()->addTexture(picture);
    window.canvasView()->setSelectedLoopIds({boxId});
    window.onApplyTexture();
    window.onFillLoop({boxId});
    QVERIFY(window.isModified());
    answers.script = {{QMessageBox::Ok, saved}};
    QAction *save = menuAction(window, QStringLiteral("&File"), QStringLiteral("&Save"));
    QVERIFY(save);
    save->trigger(); // as the File menu does it
    // Its labels are text, which the open names as not shown.
    QTRY_COMPARE(answers.seen.size(), 2);
    QVERIFY2(answers.seen.first().startsWith(QStringLiteral("Partly loaded|Not shown here: Text is not drawn: ")),
             qPrintable(answers.seen.join(" / ")));
    QVERIFY2(answers.seen.last() == QStringLiteral("file:Save SVG As"), qPrintable(answers.seen.join(" / ")));
    QVERIFY(!window.isModified());
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Saved to ") + saved);
    // The loop took the id the file gives it; a second save changes nothing.
    QCOMPARE(window.mappingManager()->allMappings().size(), 1);
    const QString given = window.mappingManager()->allMappings().firstKey();
    QVERIFY(!given.startsWith(QLatin1String("auto_")));
    QVERIFY(window.currentDocument()->getElementById(given));
    QCOMPARE(window.canvasView()->selectedLoopIds(), QStringList{given});
    QCOMPARE(window.loopListPanel()->selectedLoopIds(), QStringList{given});
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray first = file.readAll();
    file.close();
    QVERIFY(first.contains(QStringLiteral("id=\"%1\"").arg(given).toUtf8()));
    QVERIFY(first.contains("<image"));
    window.mappingManager()->getMapping(given)->rotation = 0; // unchanged value
    emit window.propertyPanel()->propertyChanged(given);
    QVERIFY(window.isModified());
    save->trigger();
    QVERIFY(!window.isModified());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), first);
    file.close();

    // Reopened, the texture is back on the same box.
    MainWindow reopened;
    reopened.loadSVGFile(saved);
    QCOMPARE(reopened.mappingManager()->allMappings().keys(), QStringList{given});
    QCOMPARE(reopened.currentDocument()->getElementById(given)->path.boundingRect(), box);
    QVERIFY(reopened.saveInPlaceAllowed());
    // Its row in the loop list says it carries a texture.
    const QTreeWidget *rows = reopened.loopListPanel()->treeWidget();
    QString cell;
    for (int row = 0; row < rows->topLevelItemCount(); ++row) {
        if (rows->topLevelItem(row)->data(0, Qt::UserRole).toString() == given)
            cell = rows->topLevelItem(row)->text(2);
    }
    QCOMPARE(cell, QStringLiteral("(embedded)"));
}

void TestVectoramaWindow::unsavableTextureKeepsTheDocumentModified()
{
    QTemporaryDir dir;
    const QString path = writeSvg(dir, "odd.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">
  <rect id="fine" x="0" y="0" width="40" height="40"/>
  <rect id="odd)id" x="50" y="50" width="40" height="40"/>
</svg>
)svg");
    Answers answers;
    MainWindow window;
    window.loadSVGFile(path);
    window.mappingManager()->applyTextureToLoops({"fine", "odd)id"}, "/t.png", quarters(8, 8));
    answers.script = {{QMessageBox::Ok, dir.filePath("textured.svg")}, {QMessageBox::Ok, {}}};
    QVERIFY(window.saveAsSVG());
    QCOMPARE(answers.seen.size(), 2);
    QVERIFY2(answers.seen.last().startsWith(QStringLiteral("Textures not saved|")), qPrintable(answers.seen.last()));
    QVERIFY(answers.seen.last().contains(QStringLiteral("odd)id")));
    QVERIFY(window.isModified());
    QVERIFY(window.windowTitle().endsWith(QStringLiteral(" *")));
    QVERIFY(window.statusBar()->currentMessage().contains(QStringLiteral("1 texture(s) were not saved")));

    // Closing with Save chosen saves, says again what was left out, and
    // keeps the window open; Discard then closes it.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    answers.seen.clear();
    answers.script = {{QMessageBox::Save, {}}, {QMessageBox::Ok, {}}};
    QVERIFY(!window.close());
    QCOMPARE(answers.seen.size(), 2);
    QVERIFY(answers.seen.last().startsWith(QStringLiteral("Textures not saved|")));
    answers.script = {{QMessageBox::Discard, {}}};
    QVERIFY(window.close());
}

void TestVectoramaWindow::partlyLoadedFileIsNotOverwrittenWithoutAsking()
{
    // A saved texture whose picture data is damaged cannot come back.
    QTemporaryDir dir;
    const QString good = SvgTestImages::pngDataUri(quarters(6, 6));
    // The same picture with its pixel data cut off after the header.
    const QString damaged = good.left(good.indexOf(u',') + 1 + 44);
    const QString path = writeSvg(dir, "saved.svg", QStringLiteral(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="200">
  <rect id="wide" x="50" y="50" width="200" height="100"/>
  <g clip-path="url(#clip_wide)"><image href="%1" transform="translate(150,100) rotate(0) scale(1,1)" x="-3" y="-3" width="6" height="6"/></g>
  <rect id="small" x="10" y="10" width="20" height="20"/>
  <g clip-path="url(#clip_small)"><image href="%2" transform="translate(20,20) rotate(0) scale(1,1)" x="-3" y="-3" width="6" height="6"/></g>
</svg>
)svg").arg(good, damaged).toUtf8());
    const QByteArray before = [&] { QFile f(path); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    Answers answers;
    MainWindow window;
    window.loadSVGFile(path);
    QCOMPARE(window.mappingManager()->allMappings().size(), 1);
    QCOMPARE(answers.seen.size(), 1);
    QVERIFY2(answers.seen.first().startsWith(QStringLiteral("Partly loaded|")), qPrintable(answers.seen.first()));
    QVERIFY(answers.seen.first().contains(QStringLiteral("1 texture(s) saved in the file could not be brought back")));
    QVERIFY(!window.saveInPlaceAllowed());
    // Save asks for a name; cancelled, the file is as it was.
    answers.script = {{QMessageBox::Ok, {}}};
    QVERIFY(!window.saveSVG());
    QCOMPARE(answers.seen.last(), QStringLiteral("file:Save SVG As"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
}

void TestVectoramaWindow::brokenFilesSayWhy()
{
    QTemporaryDir dir;
    Answers answers;
    MainWindow window;
    // XML that is no drawing: refused with a reason.
    window.loadSVGFile(writeSvg(dir, "page.svg", "<html><body><p>hello</p></body></html>"));
    QVERIFY(!window.currentDocument());
    QCOMPARE(answers.seen.size(), 1);
    QVERIFY2(answers.seen.first().startsWith(QStringLiteral("Error|Failed to load SVG file:\n")), qPrintable(answers.seen.first()));
    QVERIFY(answers.seen.first().size() > QStringLiteral("Error|Failed to load SVG file:\n").size());
    // A drawing beyond the element limit is refused before it is parsed,
    // also when the elements sit in a drawing embedded as a picture (300,000
    // rectangles there, in a file of two elements of its own).
    QByteArray huge = "<svg xmlns=\"http://www.w3.org/2000/svg\">";
    for (qint64 i = 0; i <= DrawingSize::MaxElements; ++i)
        huge += "<rect width=\"1\" height=\"1\"/>";
    huge += "</svg>";
    QByteArray inner = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"600\" height=\"500\">";
    for (int i = 0; i < 300000; ++i)
        inner += "<rect x=\"" + QByteArray::number(i % 600) + "\" y=\"" + QByteArray::number(i / 600)
                 + "\" width=\"1\" height=\"1\"/>";
    inner += "</svg>";
    const QByteArray embedding = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"600\" height=\"500\">"
                                 "<image width=\"600\" height=\"500\" href=\"data:image/svg+xml;base64,"
                                 + inner.toBase64() + "\"/></svg>";
    for (const auto &[name, text] : {std::pair("huge.svg", huge), std::pair("embedding.svg", embedding)}) {
        window.loadSVGFile(writeSvg(dir, name, text));
        QVERIFY2(!window.currentDocument(), name);
        QVERIFY2(answers.seen.last().contains(QStringLiteral("more than %1 elements").arg(QLocale().toString(DrawingSize::MaxElements))),
                 qPrintable(answers.seen.last()));
        answers.seen.removeLast();
    }
    // A drawing cut off in the middle opens with what was read, and says so.
    QByteArray cut = kDrawing;
    cut.truncate(kDrawing.indexOf("<circle") + 12);
    window.loadSVGFile(writeSvg(dir, "cut.svg", cut));
    QVERIFY(window.currentDocument());
    QCOMPARE(window.currentDocument()->loops().size(), 2);
    QCOMPARE(answers.seen.size(), 2);
    QVERIFY2(answers.seen.last().startsWith(QStringLiteral("Partly loaded|The file was only partly read")), qPrintable(answers.seen.last()));
    QVERIFY(!window.saveInPlaceAllowed());

    // A picture that cannot be read, dropped on a loop after a good one:
    // refused with a word, and the good one is not put there instead.
    const QString good = writePicture(dir, "good.png", quarters(10, 10));
    QFile bad(dir.filePath("bad.png"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("not a picture at all");
    bad.close();
    emit window.canvasView()->textureDroppedOnLoop("small", good);
    QVERIFY(window.mappingManager()->hasMapping("small"));
    emit window.canvasView()->textureDroppedOnLoop("wide", bad.fileName());
    QVERIFY(!window.mappingManager()->hasMapping("wide"));
    QVERIFY2(answers.seen.last().startsWith(QStringLiteral("Cannot load texture|")), qPrintable(answers.seen.last()));
}

// Embedded pictures the picture reader refuses (larger than it takes) and
// what the drawing holds that is not drawn are named in the one note the
// open gives.
void TestVectoramaWindow::partsNotShownAreNamed()
{
    QTemporaryDir dir;
    QImage big(1000, 1000, QImage::Format_ARGB32);
    big.fill(QColor(0x30, 0x60, 0x90));
    const QString picture = SvgTestImages::pngDataUri(big);
    const int savedLimit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(1); // MB: the two pictures take 4 each
    const auto restoreLimit = qScopeGuard([savedLimit] { QImageReader::setAllocationLimit(savedLimit); });
    const QString path = writeSvg(dir, "pictures.svg", QStringLiteral(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="200">
  <defs><linearGradient id="shade"><stop offset="0" stop-color="#fff"/></linearGradient></defs>
  <rect id="back" width="300" height="200" fill="url(#shade)"/>
  <image x="10" y="10" width="100" height="100" href="%1"/>
  <image x="150" y="10" width="100" height="100" href="%1=="/>
  <circle id="round" cx="150" cy="150" r="30" fill="#808080"/>
</svg>
)svg").arg(picture).toUtf8());
    Answers answers;
    MainWindow window;
    window.loadSVGFile(path);
    QTRY_COMPARE(answers.seen.size(), 1);
    QVERIFY(window.currentDocument());
    const QString note = answers.seen.first();
    QVERIFY2(note.startsWith(QStringLiteral("Partly loaded|")), qPrintable(note));
    QVERIFY2(note.contains(QStringLiteral("2 embedded pictures could not be decoded (a 1000 x 1000 picture is larger than "
                                          "the 1 MB a picture may take)")),
             qPrintable(note));
    QVERIFY2(note.contains(QStringLiteral("Gradients are not drawn: 1 element left unfilled or unstroked")), qPrintable(note));
}

void TestVectoramaWindow::loopWithAnEmptyIdKeepsItsTexture()
{
    QTemporaryDir dir;
    const QString path = writeSvg(dir, "empty-id.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="200">
  <rect id="" x="50" y="50" width="200" height="100" fill="#c0c0c0"/>
  <circle id="round" cx="280" cy="180" r="10" fill="#808080"/>
</svg>
)svg");
    const QString saved = dir.filePath("saved.svg");
    Answers answers;
    MainWindow window;
    window.loadSVGFile(path);
    const QString generated = window.currentDocument()->loops().first()->effectiveId();
    applyPicture(window, writePicture(dir, "tex.png", quarters(64, 32)), {generated});
    QVERIFY(window.mappingManager()->hasMapping(generated));
    answers.script = {{QMessageBox::Ok, saved}};
    menuAction(window, QStringLiteral("&File"), QStringLiteral("Save &As..."))->trigger();
    QTRY_VERIFY(!answers.seen.isEmpty());
    QVERIFY2(answers.seen == QStringList{"file:Save SVG As"}, qPrintable(answers.seen.join(" / ")));
    QVERIFY(!window.isModified());
    // The loop goes by the id the file gives it now.
    const QStringList keys = window.mappingManager()->allMappings().keys();
    QCOMPARE(keys.size(), 1);
    const QString given = keys.first();
    QVERIFY2(!given.startsWith(QLatin1String("element_")), qPrintable(given));
    QVERIFY(window.currentDocument()->getElementById(given));
    const QByteArray text = readBytes(saved);
    QVERIFY(!text.contains("id=\"\""));
    QVERIFY(text.contains(QStringLiteral("<rect id=\"%1\" x=\"50\"").arg(given).toUtf8()));
    const QString problem = savedFileProblem(saved, window);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    MainWindow reopened;
    reopened.loadSVGFile(saved);
    QCOMPARE(reopened.mappingManager()->allMappings().keys(), QStringList{given});
}

void TestVectoramaWindow::drawingChangedOnDiskKeepsTexturesOnTheirShapes()
{
    // Three shapes without ids, each with a turn of the picture of its own.
    QTemporaryDir dir;
    const QByteArray drawing = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="200">
  <rect x="20" y="20" width="80" height="160" fill="#c04040"/>
  <rect x="110" y="20" width="80" height="160" fill="#40c040"/>
  <rect x="200" y="20" width="80" height="160" fill="#4040c0"/>
</svg>
)svg";
    const QString path = writeSvg(dir, "three.svg", drawing);
    const QString saved = dir.filePath("saved.svg");
    // Another program puts a shape before the others.
    const auto changeOnDisk = [](const QString &file) {
        QByteArray text = readBytes(file);
        const qsizetype at = text.indexOf("<rect");
        text.insert(at, "<rect x=\"0\" y=\"0\" width=\"300\" height=\"200\" fill=\"#f0f0a0\"/>\n  ");
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(text);
    };
    Answers answers;
    MainWindow window;
    window.loadSVGFile(path);
    QStringList ids;
    for (const SVGElement *loop : window.currentDocument()->loops())
        ids << loop->effectiveId();
    QCOMPARE(ids.size(), 3);
    applyPicture(window, writePicture(dir, "tex.png", quarters(40, 40)), ids);
    for (int i = 0; i < ids.size(); ++i)
        window.mappingManager()->getMapping(ids[i])->rotation = 90 * i;
    changeOnDisk(path);
    answers.script = {{QMessageBox::Ok, saved}};
    QVERIFY(window.saveSVG());
    QVERIFY(!window.isModified());
    // The drawing as opened, with its textures where the window shows them.
    QCOMPARE(readBytes(saved).count("<rect"), 3);
    QString problem = savedFileProblem(saved, window);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // Saving over a file that changed since: the user is asked first.
    const QString key = window.mappingManager()->allMappings().firstKey();
    window.mappingManager()->getMapping(key)->rotation = 45;
    emit window.propertyPanel()->propertyChanged(key);
    changeOnDisk(saved);
    const QByteArray theirs = readBytes(saved);
    answers.seen.clear();
    answers.script = {{QMessageBox::Cancel, {}}};
    menuAction(window, QStringLiteral("&File"), QStringLiteral("&Save"))->trigger();
    QTRY_COMPARE(answers.seen.size(), 1);
    QVERIFY2(answers.seen.first().startsWith(QStringLiteral("File Changed|saved.svg was changed by another program")),
             qPrintable(answers.seen.first()));
    QCOMPARE(readBytes(saved), theirs);
    QVERIFY(window.isModified());
    answers.script = {{QMessageBox::Save, {}}};
    QVERIFY(window.saveSVG());
    QCOMPARE(answers.seen.size(), 2);
    QVERIFY(!window.isModified());
    QCOMPARE(readBytes(saved).count("<rect"), 3);
    problem = savedFileProblem(saved, window);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // Unchanged since, the file is saved over without a question.
    emit window.propertyPanel()->propertyChanged(key);
    QVERIFY(window.saveSVG());
    QCOMPARE(answers.seen.size(), 2);
}

void TestVectoramaWindow::movedOrDeletedFileStillSaves()
{
    QTemporaryDir dir;
    const QString path = writeSvg(dir, "gone.svg", kDrawing);
    const QString saved = dir.filePath("kept.svg");
    Answers answers;
    MainWindow window;
    window.loadSVGFile(path);
    applyPicture(window, writePicture(dir, "tex.png", quarters(64, 32)), {"wide"});
    QVERIFY(QFile::remove(path));
    answers.script = {{QMessageBox::Ok, saved}};
    QVERIFY(window.saveSVG());
    QVERIFY2(answers.seen == QStringList{"file:Save SVG As"}, qPrintable(answers.seen.join(" / ")));
    QVERIFY(!window.isModified());
    QString problem = savedFileProblem(saved, window);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // Moved away after the save: Save writes the drawing where it was.
    QVERIFY(QFile::rename(saved, dir.filePath("moved.svg")));
    window.mappingManager()->getMapping("wide")->rotation = 30;
    emit window.propertyPanel()->propertyChanged("wide");
    QVERIFY(window.saveSVG());
    QCOMPARE(answers.seen.size(), 1);
    QVERIFY(!window.isModified());
    problem = savedFileProblem(saved, window);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(readBytes(saved).count("<image"), 1);
}

void TestVectoramaWindow::selectAllInTheLoopList_data()
{
    QTest::addColumn<int>("loops");
    QTest::newRow("3") << 3;
    QTest::newRow("20000") << 20000;
}

// "Select All" under the loop list selects every loop in the list, on the
// canvas and in the placement panel, as one change of the selection.
void TestVectoramaWindow::selectAllInTheLoopList()
{
    QFETCH(int, loops);
    QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2000\" height=\"2000\">\n";
    for (int i = 0; i < loops; ++i)
        svg += QStringLiteral("<rect id=\"r%1\" x=\"%2\" y=\"%3\" width=\"8\" height=\"8\"/>\n")
                   .arg(i).arg((i % 200) * 10).arg((i / 200) * 10).toUtf8();
    svg += "</svg>\n";
    QTemporaryDir dir;
    const QString path = writeSvg(dir, "many.svg", svg);
    MainWindow window;
    window.loadSVGFile(path);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTreeWidget *rows = window.loopListPanel()->treeWidget();
    QTRY_COMPARE_WITH_TIMEOUT(rows->topLevelItemCount(), loops, 60000);

    QPushButton *selectAll = nullptr;
    for (QPushButton *button : window.loopListPanel()->findChildren<QPushButton *>()) {
        if (button->text() == QLatin1String("Select All"))
            selectAll = button;
    }
    QVERIFY(selectAll);
    QSignalSpy listChanges(window.loopListPanel(), &LoopListPanel::selectionChanged);
    QSignalSpy canvasChanges(window.canvasView(), &SVGCanvasView::selectionChanged);
    QTest::mouseClick(selectAll, Qt::LeftButton);
    QCOMPARE(listChanges.size() + canvasChanges.size(), 1);
    QCOMPARE(rows->selectionModel()->selectedRows().size(), loops);
    QCOMPARE(window.canvasView()->selectedLoopIds().size(), loops);
    QStringList listed = window.loopListPanel()->selectedLoopIds();
    QStringList drawn = window.canvasView()->selectedLoopIds();
    listed.sort();
    drawn.sort();
    QCOMPARE(listed, drawn);
    bool saysCount = false;
    for (const QLabel *label : window.propertyPanel()->findChildren<QLabel *>())
        saysCount = saysCount || label->text().startsWith(QStringLiteral("%1 loop(s) selected").arg(loops));
    QVERIFY(saysCount);

    // The window's own change of the selection (a click on the canvas,
    // here set as the canvas sets it) reaches the list without an echo.
    listChanges.clear();
    canvasChanges.clear();
    window.canvasView()->setSelectedLoopIds({QStringLiteral("r0")});
    QCOMPARE(listChanges.size() + canvasChanges.size(), 1);
    QCOMPARE(window.loopListPanel()->selectedLoopIds(), QStringList{QStringLiteral("r0")});
    QCOMPARE(rows->selectionModel()->selectedRows().size(), 1);
}

// A save with big textures encodes them on the tool's threads: the window
// goes on answering, shows that it is busy, holds a drop until the file is
// written, marks the drawing saved only once it is, and writes what the
// writer writes.
void TestVectoramaWindow::saveKeepsTheWindowAnswering()
{
    QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"100\">\n";
    QStringList ids;
    for (int i = 0; i < 8; ++i) {
        ids << QStringLiteral("loop%1").arg(i);
        svg += QStringLiteral("<rect id=\"loop%1\" x=\"%2\" y=\"0\" width=\"90\" height=\"90\"/>\n").arg(i).arg(i * 100).toUtf8();
    }
    svg += "</svg>\n";
    QTemporaryDir dir;
    const QString source = writeSvg(dir, "eight.svg", svg);
    MainWindow window;
    window.loadSVGFile(source);
    // Noise does not compress: each picture takes its time to encode.
    QRandomGenerator random(75);
    for (const QString &id : std::as_const(ids)) {
        QImage picture(1024, 1024, QImage::Format_ARGB32);
        for (int y = 0; y < picture.height(); ++y) {
            auto *line = reinterpret_cast<quint32 *>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                line[x] = random.generate() | 0xff000000u;
        }
        window.mappingManager()->applyTextureToLoops({id}, QStringLiteral("/%1.png").arg(id), picture);
    }
    QVERIFY(window.isModified());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY_WITH_TIMEOUT(!window.canvasView()->isDrawing(), 60000);
    const QString other = writeSvg(dir, "other.svg", kDrawing);

    // What the writer makes of this drawing, written directly.
    const QString expectedPath = dir.filePath("expected.svg");
    QVERIFY(TexturedSvg::exportTexturedSVG(source, expectedPath, *window.currentDocument(), *window.mappingManager()).ok);

    const QString target = dir.filePath("textured.svg");
    Answers answers;
    answers.script = {{QMessageBox::Ok, target}};
    QStringList events;
    bool waitCursor = false;
    bool modifiedMeanwhile = false;
    bool fileMeanwhile = true;
    QTimer during;
    connect(&during, &QTimer::timeout, &window, [&] {
        // The turns of the event loop that show the save under way.
        const QProgressBar *progress = window.statusBar()->findChild<QProgressBar *>();
        if (!progress || !progress->isVisible())
            return;
        if (!events.isEmpty())
            return;
        events << QStringLiteral("busy");
        dropOnCanvas(window, other);
        waitCursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        modifiedMeanwhile = window.isModified();
        fileMeanwhile = QFile::exists(target);
    });
    during.start(10);
    connect(&window, &MainWindow::saveFinished, &window, [&](const QString &path, bool ok) {
        events << QStringLiteral("finished %1 %2").arg(QFileInfo(path).fileName()).arg(ok);
    });
    connect(&window, &QWidget::windowTitleChanged, &window, [&](const QString &title) {
        if (title.contains(QLatin1String("other.svg")))
            events << QStringLiteral("opened other.svg");
    });
    QAction *saveAs = menuAction(window, QStringLiteral("&File"), QStringLiteral("Save &As..."));
    QVERIFY(saveAs);
    saveAs->trigger();
    QCOMPARE(events, (QStringList{"busy", "finished textured.svg 1", "opened other.svg"}));
    QVERIFY(waitCursor);
    QVERIFY(modifiedMeanwhile);
    QVERIFY(!fileMeanwhile);
    QVERIFY(!window.isModified());
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(!window.statusBar()->findChild<QProgressBar *>()->isVisible());
    QCOMPARE(window.currentFilePath(), other);
    QCOMPARE(recentEntries(window).mid(0, 2), (QStringList{other, target}));
    QFile written(target);
    QFile expected(expectedPath);
    QVERIFY(written.open(QIODevice::ReadOnly) && expected.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    QVERIFY(bytes.count("<image") == 8);
    QVERIFY(bytes == expected.readAll());
}

void TestVectoramaWindow::textureOnALoopWithoutFillShowsAsSaved_data()
{
    QTest::addColumn<QString>("drawing"); // a file, or the text of one
    QTest::addColumn<int>("loops");       // textured: the largest outlines without fill
    QTest::newRow("stroked rect") << QStringLiteral(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="200">
  <rect width="300" height="200" fill="#f0e0c0"/>
  <rect id="outline" x="40" y="30" width="200" height="130" fill="none" stroke="#000" stroke-width="6"/>
</svg>
)svg") << 1;
    // A system icon drawn in outlines.
    QTest::newRow("icon outlines") << QStringLiteral("/usr/share/icons/hicolor/scalable/apps/gvim.svg") << 3;
}

// A loop that has no fill still carries its texture: the canvas shows it
// where the saved file has it.
void TestVectoramaWindow::textureOnALoopWithoutFillShowsAsSaved()
{
    QFETCH(QString, drawing);
    QFETCH(int, loops);
    QTemporaryDir dir;
    QString path = dir.filePath("drawing.svg");
    if (drawing.startsWith(u'/')) {
        if (!QFile::exists(drawing))
            QSKIP("the icon is not installed");
        QVERIFY(QFile::copy(drawing, path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    } else {
        path = writeSvg(dir, "drawing.svg", drawing.toUtf8());
    }
    Answers answers;
    MainWindow window;
    window.loadSVGFile(path);
    QVERIFY(window.currentDocument());
    QList<const SVGElement *> unfilled;
    for (const SVGElement *loop : window.currentDocument()->loops()) {
        if (!loop->style.hasFill && loop->style.hasStroke)
            unfilled.append(loop);
    }
    QVERIFY(unfilled.size() >= loops);
    std::sort(unfilled.begin(), unfilled.end(), [](const SVGElement *a, const SVGElement *b) {
        const QRectF x = a->absoluteTransform().map(a->path).boundingRect();
        const QRectF y = b->absoluteTransform().map(b->path).boundingRect();
        return x.width() * x.height() > y.width() * y.height();
    });
    QStringList ids;
    for (int i = 0; i < loops; ++i)
        ids << unfilled[i]->effectiveId();
    applyPicture(window, writePicture(dir, "tex.png", quarters(64, 48)), ids);
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Applied texture to %1 loop(s)").arg(loops));
    window.onFillLoop(ids);

    // The canvas shows the texture inside the outlines.
    const auto texturedOnCanvas = [&window] {
        const QImage preview = window.canvasView()->previewImage().convertToFormat(QImage::Format_RGB32);
        if (preview.isNull())
            return qint64(0);
        const QImage plain = VectoramaFixtures::renderedByTool(*window.currentDocument(), nullptr, preview.size());
        const std::vector<char> mask = VectoramaFixtures::texturedPixels(preview, plain);
        return qint64(std::count(mask.cbegin(), mask.cend(), char(1)));
    };
    QTRY_VERIFY2_WITH_TIMEOUT(texturedOnCanvas() > 1000, qPrintable(QString::number(texturedOnCanvas())), 30000);
    if (!qEnvironmentVariableIsEmpty("VECTORAMA_SHOT"))
        window.canvasView()->previewImage().save(qEnvironmentVariable("VECTORAMA_SHOT"));

    // Saved, every other program draws it as the tool shows it.
    const QString saved = dir.filePath("saved.svg");
    answers.script = {{QMessageBox::Ok, saved}};
    QVERIFY(window.saveAsSVG());
    QVERIFY(!window.isModified());
    const QString problem = savedFileProblem(saved, window);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// The user's own clipped pictures, named like the tool's textures, are not
// taken for them: the window shows them, and a save keeps them as written.
void TestVectoramaWindow::usersClippedPicturesStayTheirs()
{
    const QString photo = SvgTestImages::pngDataUri(quarters(80, 60));
    const QByteArray drawing = QStringLiteral(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="480" height="200">
  <defs>
    <clipPath id="clip_photoFrame"><circle cx="300" cy="80" r="55"/></clipPath>
    <clipPath id="clip_r2"><rect x="10" y="110" width="80" height="80" rx="20"/></clipPath>
    <clipPath id="clip_r3"><circle cx="150" cy="150" r="40"/></clipPath>
  </defs>
  <rect width="480" height="200" fill="#f4f0e8"/>
  <circle id="photoFrame" cx="300" cy="80" r="60" fill="#d0d0ff"/>
  <g clip-path="url(#clip_photoFrame)"><image href="%1" x="240" y="20" width="120" height="120"/></g>
  <rect id="r2" x="10" y="110" width="80" height="80" fill="#ffd0d0"/>
  <g id="vectorama_texture_r2" clip-path="url(#clip_r2)"><image href="%1" x="10" y="110" width="80" height="80" preserveAspectRatio="none"/></g>
  <circle id="r3" cx="150" cy="150" r="45" fill="#d0ffd0"/>
  <image clip-path="url(#clip_r3)" href="%1" x="110" y="110" width="80" height="80" preserveAspectRatio="none"/>
  <rect id="target" x="380" y="20" width="90" height="160" fill="#c0c0c0"/>
</svg>
)svg").arg(photo).toUtf8();
    QTemporaryDir dir;
    const QString path = writeSvg(dir, "photos.svg", drawing);
    Answers answers;
    MainWindow window;
    window.loadSVGFile(path);
    QVERIFY(window.mappingManager()->allMappings().isEmpty());
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Loaded photos.svg - 5 loops found"));
    for (const SVGElement *e : window.currentDocument()->allElements()) {
        if (e->type == SVGElementType::Image)
            QVERIFY(e->style.display != QLatin1String("none"));
    }
    applyPicture(window, writePicture(dir, "tex.png", quarters(64, 48)), {"target"});
    window.onFillLoop({"target"});
    const QString saved = dir.filePath("saved.svg");
    answers.script = {{QMessageBox::Ok, saved}};
    QVERIFY(window.saveAsSVG());
    QVERIFY(!window.isModified());
    QCOMPARE(answers.seen, QStringList{"file:Save SVG As"});

    // The user's part of the file is as it was, byte for byte.
    const QByteArray text = readBytes(saved);
    const QByteArray userPart = drawing.left(drawing.indexOf("  <rect id=\"target\""));
    const QByteArray afterDefs = userPart.mid(userPart.indexOf("  <defs>"));
    QVERIFY2(text.contains(afterDefs), text.left(2000).constData());
    QCOMPARE(text.count("<image"), 4);
    // It reads as XML, the texture is drawn where the tool shows it, and the
    // user's pictures as the original file has them.
    const QString problem = savedFileProblem(saved, window);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    if (VectoramaFixtures::haveRsvg()) {
        const QImage before = VectoramaFixtures::renderedByRsvg(path, 480);
        const QImage after = VectoramaFixtures::renderedByRsvg(saved, 480);
        QCOMPARE(after.size(), before.size());
        for (const QRect &picture : {QRect(240, 20, 120, 120), QRect(10, 110, 80, 80), QRect(110, 110, 80, 80)}) {
            qint64 sums[3] = {0, 0, 0};
            for (int y = picture.top(); y <= picture.bottom(); ++y) {
                for (int x = picture.left(); x <= picture.right(); ++x) {
                    sums[0] += std::abs(qRed(before.pixel(x, y)) - qRed(after.pixel(x, y)));
                    sums[1] += std::abs(qGreen(before.pixel(x, y)) - qGreen(after.pixel(x, y)));
                    sums[2] += std::abs(qBlue(before.pixel(x, y)) - qBlue(after.pixel(x, y)));
                }
            }
            const double pixels = double(picture.width()) * picture.height();
            for (const qint64 sum : sums)
                QVERIFY2(sum / pixels < 2, qPrintable(QStringLiteral("mean difference %1 in the picture at %2,%3")
                                                          .arg(sum / pixels).arg(picture.x()).arg(picture.y())));
        }
    }
    // Opened again, only the tool's texture comes back.
    MainWindow reopened;
    reopened.loadSVGFile(saved);
    QCOMPARE(reopened.mappingManager()->allMappings().keys(), QStringList{"target"});
    QVERIFY(reopened.statusBar()->currentMessage().endsWith(QStringLiteral(" | Reconstructed 1 texture mapping(s)")));
}

namespace {

// Pixels of about `colour`.
int pixelsOf(const QImage &image, QRgb colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (VectoramaFixtures::difference(image.pixel(x, y), colour) < 60)
                ++count;
        }
    }
    return count;
}

} // namespace

// A drawing without shapes of its own whose clipped picture lies under a
// line: the picture taken over as a texture stays under the line on the
// canvas and in the saved file, placed where the drawing puts it, and a save
// without changes draws as the file did, the drawing's own text unchanged.
void TestVectoramaWindow::clippedPictureKeepsItsPlaceInTheDrawing()
{
    const QString photo = SvgTestImages::pngDataUri(quarters(150, 100));
    const QString original = QStringLiteral(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="200">
  <defs><clipPath id="lens"><ellipse cx="150" cy="100" rx="120" ry="70"/></clipPath></defs>
  <image clip-path="url(#lens)" href="%1" x="0" y="0" width="300" height="200"/>
  <polyline points="20,20 280,180 20,180 280,20" fill="none" stroke="#ff00ff" stroke-width="8"/>
</svg>
)svg").arg(photo);
    const QByteArray drawing = original.toUtf8();
    QTemporaryDir dir;
    const QString path = writeSvg(dir, "lens.svg", drawing);
    Answers answers;
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    dropOnCanvas(window, path);
    QTRY_COMPARE(window.currentFilePath(), path);
    QVERIFY(window.statusBar()->currentMessage().endsWith(QStringLiteral(" | Extracted 1 embedded image(s) as texture(s)")));
    QVERIFY(window.mappingManager()->hasMapping(QStringLiteral("vloop_lens")));
    QVERIFY(!window.isModified());

    // On the canvas the drawing looks as it does without the tool: the line
    // over the picture, the picture where it was.
    const QImage shown = window.canvasView()->previewImage().convertToFormat(QImage::Format_RGB32);
    QVERIFY(!shown.isNull());
    const auto plain = VectoramaFixtures::parse(drawing);
    const QImage asDrawn =
        SVGCanvasView::renderPreview(*plain, {}).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), asDrawn.size());
    const int line = pixelsOf(asDrawn, qRgb(255, 0, 255));
    QVERIFY(line > 1000);
    QVERIFY2(std::abs(pixelsOf(shown, qRgb(255, 0, 255)) - line) < line / 50,
             qPrintable(QStringLiteral("line pixels %1 shown, %2 drawn").arg(pixelsOf(shown, qRgb(255, 0, 255))).arg(line)));
    QVERIFY2(RsvgReference::meanDifference(shown, asDrawn) < 2,
             qPrintable(QStringLiteral("mean difference %1").arg(RsvgReference::meanDifference(shown, asDrawn))));

    // Saved under another name without a change.
    const QString saved = dir.filePath("saved.svg");
    answers.script = {{QMessageBox::Ok, saved}};
    QSignalSpy saves(&window, &MainWindow::saveFinished);
    menuAction(window, QStringLiteral("&File"), QStringLiteral("Save &As..."))->trigger();
    QTRY_COMPARE(saves.size(), 1);
    QCOMPARE(saves.first().at(1).toBool(), true);
    QCOMPARE(answers.seen, QStringList{"file:Save SVG As"});

    // The picture shown as it stands is in the file already: the drawing's
    // text is written as it was.
    QCOMPARE(QString::fromUtf8(readBytes(saved)), original);

    // Once the texture is placed otherwise, it is written: the drawing's own
    // elements are there byte for byte, in their order, and the texture
    // follows the picture, under the line.
    window.onFillLoop({QStringLiteral("vloop_lens")});
    const QString edited = dir.filePath("edited.svg");
    answers.script = {{QMessageBox::Ok, edited}};
    menuAction(window, QStringLiteral("&File"), QStringLiteral("Save &As..."))->trigger();
    QTRY_COMPARE(saves.size(), 2);
    QCOMPARE(saves.last().at(1).toBool(), true);
    const QString text = QString::fromUtf8(readBytes(edited));
    const qsizetype rootEnd = original.indexOf(u'>') + 1;
    const qsizetype pictureEnd = original.indexOf(QStringLiteral("/>"), original.indexOf(QStringLiteral("<image"))) + 2;
    QVERIFY(text.startsWith(original.left(rootEnd)));
    QVERIFY(text.contains(original.mid(rootEnd, pictureEnd - rootEnd)));
    QVERIFY(text.endsWith(original.mid(pictureEnd)));
    QVERIFY(text.indexOf(QStringLiteral("clip_vloop_lens)")) > text.indexOf(photo));
    QVERIFY(text.indexOf(QStringLiteral("clip_vloop_lens)")) < text.indexOf(QStringLiteral("<polyline")));
    QVERIFY(xmllintComplaint(edited).isEmpty());
    if (VectoramaFixtures::haveRsvg()) {
        const QImage before = VectoramaFixtures::renderedByRsvg(path, 600);
        for (const QString &file : {saved, edited}) {
            const QImage after = VectoramaFixtures::renderedByRsvg(file, 600);
            QCOMPARE(after.size(), before.size());
            const int lineBefore = pixelsOf(before, qRgb(255, 0, 255));
            const int lineAfter = pixelsOf(after, qRgb(255, 0, 255));
            QVERIFY2(std::abs(lineAfter - lineBefore) < lineBefore / 100,
                     qPrintable(QStringLiteral("line pixels %1 before, %2 after").arg(lineBefore).arg(lineAfter)));
        }
        const QImage after = VectoramaFixtures::renderedByRsvg(saved, 600);
        QVERIFY2(RsvgReference::meanDifference(after, before) < 1,
                 qPrintable(QStringLiteral("mean difference %1").arg(RsvgReference::meanDifference(after, before))));
    }
    // Opened again it shows the same.
    MainWindow reopened;
    reopened.loadSVGFile(saved);
    QCOMPARE(reopened.mappingManager()->allMappings().keys(), QStringList{"vloop_lens"});
    const QImage again = SVGCanvasView::renderPreview(*reopened.currentDocument(), reopened.mappingManager()->allMappings())
                             .convertToFormat(QImage::Format_RGB32);
    QVERIFY2(RsvgReference::meanDifference(again, asDrawn) < 2,
             qPrintable(QStringLiteral("mean difference %1").arg(RsvgReference::meanDifference(again, asDrawn))));
}

namespace {

// A picture whose four quarters differ, some pixels of it half transparent.
QImage halfTransparentQuarters(int width, int height)
{
    QImage image = quarters(width, height).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if ((x / 10 + y / 10) % 2 == 0) {
                QColor colour = image.pixelColor(x, y);
                colour.setAlpha(110);
                image.setPixelColor(x, y, colour);
            }
        }
    }
    return image;
}

} // namespace

void TestVectoramaWindow::savedWithoutAnEditDrawsAsTheOriginal_data()
{
    QTest::addColumn<QString>("drawing");
    QTest::addColumn<int>("pictures"); // taken as the textures of loops of their own

    const QString head = QStringLiteral(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="200">)svg");
    const QString photo = SvgTestImages::pngDataUri(quarters(150, 100));
    QTest::newRow("picture at an opacity of its own")
        << head + QStringLiteral(R"svg(
  <defs><clipPath id="c5"><circle cx="150" cy="100" r="80"/></clipPath></defs>
  <image clip-path="url(#c5)" opacity="0.4" href="%1" width="300" height="200"/>
</svg>
)svg").arg(photo) << 1;
    QTest::newRow("half-transparent picture")
        << head + QStringLiteral(R"svg(
  <defs><clipPath id="c5"><circle cx="150" cy="100" r="80"/></clipPath></defs>
  <image clip-path="url(#c5)" href="%1" width="300" height="200"/>
</svg>
)svg").arg(SvgTestImages::pngDataUri(halfTransparentQuarters(150, 100))) << 1;
    QTest::newRow("clip path moved by a transform of its own")
        << head + QStringLiteral(R"svg(
  <defs><clipPath id="middle" transform="translate(100 0)"><rect width="100" height="200"/></clipPath></defs>
  <image clip-path="url(#middle)" href="%1" width="300" height="200"/>
</svg>
)svg").arg(photo) << 1;
    QTest::newRow("two pictures sharing one clip path")
        << head + QStringLiteral(R"svg(
  <defs><clipPath id="s"><circle cx="60" cy="60" r="50"/></clipPath></defs>
  <image transform="translate(20 20)" clip-path="url(#s)" href="%1" width="120" height="120"/>
  <image transform="translate(160 60)" clip-path="url(#s)" href="%2" width="120" height="120"/>
</svg>
)svg").arg(SvgTestImages::pngDataUri(SvgTestImages::solid(12, 12, Qt::red)),
           SvgTestImages::pngDataUri(SvgTestImages::solid(12, 12, Qt::blue))) << 2;
    QTest::newRow("picture of another aspect than its box")
        << head + QStringLiteral(R"svg(
  <defs><clipPath id="c"><ellipse cx="150" cy="100" rx="140" ry="90"/></clipPath></defs>
  <image clip-path="url(#c)" href="%1" width="300" height="200"/>
</svg>
)svg").arg(SvgTestImages::pngDataUri(quarters(100, 100))) << 1;
    QTest::newRow("view box narrower than the drawing")
        << QStringLiteral(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="200" viewBox="0 0 200 200">
  <defs><clipPath id="c"><circle cx="100" cy="100" r="80"/></clipPath></defs>
  <image clip-path="url(#c)" href="%1" width="200" height="200"/>
</svg>
)svg").arg(SvgTestImages::pngDataUri(quarters(100, 100))) << 1;
    // Four bands across, of which the middle two show.
    QImage bands(100, 100, QImage::Format_ARGB32);
    for (int y = 0; y < 100; ++y) {
        const QColor colours[] = {Qt::red, QColor(0, 200, 0), Qt::blue, QColor(250, 200, 0)};
        for (int x = 0; x < 100; ++x)
            bands.setPixelColor(x, y, colours[y / 25]);
    }
    QTest::newRow("picture covering its box")
        << head + QStringLiteral(R"svg(
  <defs><clipPath id="c"><circle cx="150" cy="100" r="90"/></clipPath></defs>
  <image clip-path="url(#c)" href="%1" x="50" y="50" width="200" height="100" preserveAspectRatio="xMidYMid slice"/>
</svg>
)svg").arg(SvgTestImages::pngDataUri(bands)) << 1;
}

// A drawing whose only shapes are its clipped pictures, opened through the
// File menu and saved under another name without an edit: the canvas shows
// it as rsvg-convert draws it, each picture the texture of a loop of its own,
// and the saved file draws as the original did.
void TestVectoramaWindow::savedWithoutAnEditDrawsAsTheOriginal()
{
    QFETCH(QString, drawing);
    QFETCH(int, pictures);
    QTemporaryDir dir;
    const QString path = writeSvg(dir, "pictures.svg", drawing.toUtf8());
    Answers answers;
    answers.script = {{QMessageBox::Ok, path}};
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    menuAction(window, QStringLiteral("&File"), QStringLiteral("&Open SVG..."))->trigger();
    QTRY_COMPARE(window.currentFilePath(), path);
    QCOMPARE(answers.seen, QStringList{"svg:Open SVG File"});
    QVERIFY2(window.statusBar()->currentMessage().endsWith(
                 QStringLiteral(" | Extracted %1 embedded image(s) as texture(s)").arg(pictures)),
             qPrintable(window.statusBar()->currentMessage()));
    QStringList loops;
    for (const SVGElement *loop : window.currentDocument()->loops())
        loops << loop->effectiveId();
    QCOMPARE(loops.size(), pictures);
    QCOMPARE(QSet<QString>(loops.cbegin(), loops.cend()).size(), pictures);
    QCOMPARE(window.mappingManager()->allMappings().size(), pictures);
    QVERIFY(!window.isModified());

    const QString saved = dir.filePath("saved.svg");
    answers.script = {{QMessageBox::Ok, saved}};
    QSignalSpy saves(&window, &MainWindow::saveFinished);
    menuAction(window, QStringLiteral("&File"), QStringLiteral("Save &As..."))->trigger();
    QTRY_COMPARE(saves.size(), 1);
    QCOMPARE(saves.first().at(1).toBool(), true);
    QCOMPARE(answers.seen.last(), QStringLiteral("file:Save SVG As"));
    QVERIFY(xmllintComplaint(saved).isEmpty());

    if (!VectoramaFixtures::haveRsvg())
        QSKIP("rsvg-convert is not installed");
    const QImage shown = window.canvasView()->previewImage().convertToFormat(QImage::Format_RGB32);
    QVERIFY(!shown.isNull());
    const QImage original = VectoramaFixtures::renderedByRsvg(path, shown.width());
    QCOMPARE(original.size(), shown.size());
    const double onCanvas = RsvgReference::meanDifference(shown, original);
    QVERIFY2(onCanvas <= 8, qPrintable(QStringLiteral("canvas: mean difference %1").arg(onCanvas)));
    const QImage after = VectoramaFixtures::renderedByRsvg(saved, shown.width());
    const double asSaved = RsvgReference::meanDifference(after, original);
    QVERIFY2(asSaved <= 1, qPrintable(QStringLiteral("saved file: mean difference %1").arg(asSaved)));
}

// The texture of a picture shown through a clip path that its own transform
// moves goes where the picture showed, in the tool and in the saved file.
void TestVectoramaWindow::textureInAMovedClipPathStaysInIt()
{
    const QByteArray drawing = QStringLiteral(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="200">
  <defs><clipPath id="middle" transform="translate(100 0)"><rect width="100" height="200"/></clipPath></defs>
  <image clip-path="url(#middle)" href="%1" width="300" height="200"/>
</svg>
)svg").arg(SvgTestImages::pngDataUri(SvgTestImages::solid(30, 20, QColor(0x20, 0xa0, 0x40)))).toUtf8();
    QTemporaryDir dir;
    const QString path = writeSvg(dir, "middle.svg", drawing);
    Answers answers;
    MainWindow window;
    window.loadSVGFile(path);
    QCOMPARE(window.mappingManager()->allMappings().keys(), QStringList{"vloop_middle"});
    const SVGElement *loop = window.currentDocument()->getElementById(QStringLiteral("vloop_middle"));
    QVERIFY(loop);
    QCOMPARE(loop->absoluteTransform().map(loop->path).boundingRect(), QRectF(100, 0, 100, 200));

    QImage magenta(40, 40, QImage::Format_ARGB32);
    magenta.fill(QColor(255, 0, 255));
    applyPicture(window, writePicture(dir, "magenta.png", magenta), {"vloop_middle"});
    window.onFillLoop({"vloop_middle"});
    const QString saved = dir.filePath("saved.svg");
    answers.script = {{QMessageBox::Ok, saved}};
    QVERIFY(window.saveAsSVG());
    const QString problem = savedFileProblem(saved, window);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    if (!VectoramaFixtures::haveRsvg())
        QSKIP("rsvg-convert is not installed");
    const QImage after = VectoramaFixtures::renderedByRsvg(saved, 300);
    // The middle third is the texture's, the others as blank as before.
    QCOMPARE(pixelsOf(after.copy(100, 0, 100, 200), qRgb(255, 0, 255)), 100 * 200);
    QCOMPARE(pixelsOf(after.copy(0, 0, 100, 200), qRgb(255, 255, 255)), 100 * 200);
    QCOMPARE(pixelsOf(after.copy(200, 0, 100, 200), qRgb(255, 255, 255)), 100 * 200);
}

void TestVectoramaWindow::readingAndDrawingKeepTheWindowAnswering_data()
{
    QTest::addColumn<QByteArray>("drawing");
    QTest::addColumn<QString>("message");
    QTest::newRow("reading") << longToReadDrawing() << QStringLiteral("Reading long.svg...");
    QTest::newRow("drawing") << VectoramaFixtures::longToDrawDrawing(600) << QStringLiteral("Drawing long.svg...");
}

// A drawing long to read or to draw, dropped on the window: the window goes
// on turning its event loop, says what it does, and shows the drawing.
void TestVectoramaWindow::readingAndDrawingKeepTheWindowAnswering()
{
    QFETCH(QByteArray, drawing);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = writeSvg(dir, "long.svg", drawing);
    Answers answers;
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ReadingWatch watch(window.statusBar(), message);
    dropOnCanvas(window, path);
    QVERIFY(watch.sawReading);
    QVERIFY(watch.turnedWhileReading);
    QCOMPARE(window.currentFilePath(), path);
    QVERIFY(answers.seen.isEmpty());
    QVERIFY(window.statusBar()->currentMessage().startsWith(QStringLiteral("Loaded long.svg")));
    // Drawn with the file, and not drawn again.
    QVERIFY(!window.canvasView()->isDrawing());
    QCOMPARE(window.canvasView()->previewImage(),
             SVGCanvasView::renderPreview(*window.currentDocument(), window.mappingManager()->allMappings()));
}

void TestVectoramaWindow::cancelledOpenKeepsTheDrawing_data()
{
    QTest::addColumn<QByteArray>("drawing");
    QTest::addColumn<QString>("message");
    QTest::newRow("while reading") << longToReadDrawing() << QStringLiteral("Reading long.svg...");
    QTest::newRow("while drawing") << VectoramaFixtures::longToDrawDrawing(3000) << QStringLiteral("Drawing long.svg...");
}

// Escape while a drawing is read or drawn ends the open: the drawing the
// window had stays as it was, unsaved changes and all.
void TestVectoramaWindow::cancelledOpenKeepsTheDrawing()
{
    QFETCH(QByteArray, drawing);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString first = writeSvg(dir, "a.svg", kDrawing);
    const QString path = writeSvg(dir, "long.svg", drawing);
    Answers answers;
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.loadSVGFile(first);
    applyPicture(window, writePicture(dir, "tex.png", quarters(64, 32)), {"wide"});
    const auto shown = window.currentDocument();
    QVERIFY(window.isModified());
    answers.script = {{QMessageBox::Discard, {}}}; // go on to the open
    whenStatus(window.statusBar(), message, [&window] { QTest::keyClick(&window, Qt::Key_Escape); });
    dropOnCanvas(window, path);
    QCOMPARE(answers.seen.size(), 1);
    QVERIFY(answers.seen.first().startsWith(QStringLiteral("Unsaved Changes|")));
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Opening long.svg was cancelled"));
    QCOMPARE(window.currentFilePath(), first);
    QCOMPARE(window.currentDocument(), shown);
    QVERIFY(window.mappingManager()->hasMapping("wide"));
    QVERIFY(window.isModified());
    QCOMPARE(window.windowTitle(), QStringLiteral("Vectorama - a.svg *"));
    QVERIFY(!recentEntries(window).contains(path));
    // The work was stopped, not left running.
    QTRY_COMPARE_WITH_TIMEOUT(ToolPool::instance()->activeThreadCount(), 0, 30000);
}

// A drawing dropped while another is read takes its place: the older read
// stops and is never shown.
void TestVectoramaWindow::dropWhileReadingOpensTheNewerDrawing()
{
    QTemporaryDir dir;
    const QString first = writeSvg(dir, "a.svg", kDrawing);
    const QString path = writeSvg(dir, "long.svg", longToReadDrawing());
    const QString newer = writeSvg(dir, "b.svg", kDrawing);
    Answers answers;
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.loadSVGFile(first);
    whenStatus(window.statusBar(), QStringLiteral("Reading long.svg..."), [&window, newer] { dropOnCanvas(window, newer); });
    dropOnCanvas(window, path);
    QTRY_COMPARE(window.currentFilePath(), newer);
    QVERIFY(answers.seen.isEmpty());
    QVERIFY(!recentEntries(window).contains(path));
    QCOMPARE(recentEntries(window).first(), newer);
    QVERIFY(window.statusBar()->currentMessage().startsWith(QStringLiteral("Loaded b.svg")));
}

// Escape while a drawing of big pictures is read ends the wait at once: before
// an XML scan of the same file started with the Escape has come a quarter of
// the way through it (the read before ended only after scanning all of it
// once more, and decoding a picture).
void TestVectoramaWindow::escapeEndsAReadOfBigPicturesAtOnce()
{
    const QByteArray drawing = bigPicturesDrawing(3, 1024);
    QTemporaryDir dir;
    const QString first = writeSvg(dir, "a.svg", kDrawing);
    const QString path = writeSvg(dir, "big.svg", drawing);
    Answers answers;
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.loadSVGFile(first);
    const auto shown = window.currentDocument();

    // The scan to race the read's end: the same kind of work on the same
    // text, on a thread of its own.
    std::atomic<bool> quarterScanned = false;
    std::atomic<bool> leave = false;
    QSemaphore go;
    std::thread scan([&] {
        go.acquire();
        QBuffer input;
        input.setData(drawing);
        input.open(QIODevice::ReadOnly);
        QXmlStreamReader xml(&input);
        while (!xml.atEnd() && !leave) {
            xml.readNext();
            if (input.pos() >= drawing.size() / 4) {
                quarterScanned = true;
                break;
            }
        }
    });
    const auto joined = qScopeGuard([&] {
        leave = true;
        go.release();
        scan.join();
    });
    whenStatus(window.statusBar(), QStringLiteral("Reading big.svg..."), [&window, &go] {
        go.release();
        QTest::keyClick(&window, Qt::Key_Escape);
    });
    dropOnCanvas(window, path);
    // The drop's open has returned: its wait has ended.
    const bool lateEnd = quarterScanned;
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Opening big.svg was cancelled"));
    QVERIFY2(!lateEnd, "the read went on after Escape while a quarter of the file was scanned");
    QCOMPARE(window.currentFilePath(), first);
    QCOMPARE(window.currentDocument(), shown);
    QVERIFY(answers.seen.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(ToolPool::instance()->activeThreadCount(), 0, 30000);
}

// Redrawing a drawing long to draw after a change runs beside the window,
// which shows that it draws; the newest change is what ends on the canvas.
void TestVectoramaWindow::redrawingKeepsTheWindowAnswering()
{
    QTemporaryDir dir;
    const QString path = writeSvg(dir, "long.svg", VectoramaFixtures::longToDrawDrawing(1500));
    Answers answers;
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.loadSVGFile(path);
    const QImage plain = window.canvasView()->previewImage();
    auto *indicator = window.findChild<QWidget *>(QStringLiteral("drawingIndicator"));
    QVERIFY(indicator);
    QVERIFY(!indicator->isVisible());
    applyPicture(window, writePicture(dir, "tex.png", quarters(64, 32)), {"shape1499"});
    window.onFillLoop({"shape1499"});
    QTRY_VERIFY(indicator->isVisible());
    bool turned = false;
    QTimer::singleShot(0, &window, [&] { turned = indicator->isVisible(); });
    QTRY_VERIFY(turned);
    // Taken off again while that is drawn: the canvas ends without it.
    window.onRemoveTexture();
    QTRY_VERIFY_WITH_TIMEOUT(!indicator->isVisible() && !window.canvasView()->isDrawing(), 60000);
    QVERIFY(postedEventsDelivered());
    QVERIFY(!window.canvasView()->isDrawing());
    QCOMPARE(window.canvasView()->previewImage(), plain);
}

// Qt paints with the global pool's threads, and the window's painting waits
// for them. A save runs on threads of its own: with every thread of a global
// pool of two held (as on a busy two-core machine) the file is still written.
void TestVectoramaWindow::saveNeedsNoThreadOfTheGlobalPool()
{
    QTemporaryDir dir;
    const QString source = writeSvg(dir, "a.svg", kDrawing);
    const QString target = dir.filePath("textured.svg");
    Answers answers;
    MainWindow window;
    window.loadSVGFile(source);
    int shade = 0;
    for (const char *loop : {"wide", "small", "round"})
        window.mappingManager()->applyTextureToLoops({QString::fromLatin1(loop)}, "/t.png", quarters(300 + 10 * shade++, 200));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    answers.script = {{QMessageBox::Ok, target}};
    QVERIFY(window.saveAsSVG());
    // Saved again in place, without a dialog: the save is all that runs.
    window.mappingManager()->getMapping("wide")->rotation = 30;
    emit window.propertyPanel()->propertyChanged("wide");
    QTRY_VERIFY_WITH_TIMEOUT(!window.canvasView()->isDrawing(), 60000);
    QVERIFY(postedEventsDelivered());
    const QByteArray before = readBytes(target);

    // Each of the global pool's threads is held until the file is written
    // anew, or for half a minute.
    QThreadPool *global = QThreadPool::globalInstance();
    const int threads = global->maxThreadCount();
    global->setMaxThreadCount(2);
    QSemaphore holding;
    std::atomic<int> writtenWhileHeld{0};
    for (int i = 0; i < 2; ++i) {
        global->start([&holding, &writtenWhileHeld, &before, target] {
            holding.release();
            QDeadlineTimer patience(30000);
            bool written = false;
            while (!written && !patience.hasExpired()) {
                QThread::msleep(5);
                written = readBytes(target) != before;
            }
            writtenWhileHeld += written ? 1 : 0;
        });
    }
    QVERIFY(holding.tryAcquire(2, 30000));
    QVERIFY(window.saveSVG());
    global->waitForDone();
    global->setMaxThreadCount(threads);
    QCOMPARE(writtenWhileHeld.load(), 2);
    QVERIFY(!window.isModified());
    QCOMPARE(readBytes(target).count("<image"), 3);
}

// A picture linked by file name and text are not drawn: the note of the
// open says so, and the drawing around them opens.
void TestVectoramaWindow::linkedPicturesAndTextAreNamed()
{
    QTemporaryDir dir;
    writePicture(dir, "beside.png", quarters(20, 20));
    const QString path = writeSvg(dir, "linked.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="200">
  <image x="10" y="10" width="100" height="100" href="beside.png"/>
  <text x="150" y="50" font-size="20">Label</text>
  <circle id="round" cx="150" cy="150" r="30" fill="#808080"/>
</svg>
)svg");
    Answers answers;
    MainWindow window;
    window.loadSVGFile(path);
    QTRY_COMPARE(answers.seen.size(), 1);
    QVERIFY(window.currentDocument());
    const QString note = answers.seen.first();
    QVERIFY2(note.startsWith(QStringLiteral("Partly loaded|")), qPrintable(note));
    QVERIFY2(note.contains(QStringLiteral("Not shown here: Text is not drawn: 1 element left out; Pictures linked by file "
                                          "name or address are not drawn: 1 element left out.")),
             qPrintable(note));
}

QTEST_MAIN(TestVectoramaWindow)

#include "tst_vectoramawindow.moc"
