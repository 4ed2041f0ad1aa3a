// Drag and drop onto the main window, as QDragEnterEvent, QDragMoveEvent and
// QDropEvent sent to the real window: files to open, plugin packages, web
// pictures downloaded from a local server, colours onto core sliders and
// slider selections onto layer boxes.

#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowFilamentDrops.h"
#include "mainwindow/MainWindowForm.h"

#include "filaments/FilamentDef.h"
#include "layers/ColorCoreControl.h"
#include "layers/LayerBox.h"
#include "layers/LayerSlider.h"
#include "layers/SliderControl.h"

#include "../support/BoxAnswerer.h"
#include "../support/DialogAnswerer.h"
#include "../support/LocalHttpServer.h"
#include "../support/PostedEvents.h"
#include "ColorCoreDropTargets.h"
#include "FilamentDockFixture.h"

#include <docshelf/FileDownloader.h>

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QMimeData>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// The picture is encoded in memory: the buffer writes straight into `bytes`, so nothing touches
// the disk. Its 4 by 3 size is the value the opening checks compare with. Later tests also compare
// a downloaded file with a fresh call's result, so two calls have to give the same bytes.
QByteArray pngBytes()
{
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A file that can't be opened and an empty file both give an empty array. Compare the result with
// non-empty content, or a missing file would pass as an empty one.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Every test slot, and every row of a data table, runs against a window built by init() and taken
// down by cleanup(). The helpers form a chain: dropUrls() fills the mime data, sendDrop() wraps it
// in an event and deliver() calls the window's handler. The checks then read the accepted flag,
// the window's members, the recorded status messages and the files in the download folder.
class TestMainWindowDrops : public QObject
{
    Q_OBJECT

private:
    // Shared by the whole run, so files written here by one test are still present in the next.
    // Tests that add files need names of their own.
    QTemporaryDir temp;
    QString configDir;
    QString programDir;
    // Determined once in initTestCase(); the folder behind it is emptied and made again before
    // each test.
    QString downloads;
    // Declared before `messages`, so that the spy on this window's status bar would be destroyed
    // first even without cleanup().
    std::unique_ptr<MainWindow> window;

    // The event holds a pointer to the mime data and doesn't own it. A local object is enough here
    // because deliver() calls the handler directly and returns when it is done. The result is the
    // accepted flag the handler left.
    bool sendEnter(const QList<QUrl> &urls, Qt::MouseButtons buttons = Qt::LeftButton)
    {
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent event(QPoint(50, 50), Qt::CopyAction, &mime, buttons, Qt::NoModifier);
        deliver(&event);
        return event.isAccepted();
    }
    // The caller keeps ownership of `mime`, which has to live until the call returns. The default
    // point serves file and web drops; the slider and menu bar checks pass a point, since there
    // the widget under the cursor decides the result.
    bool sendDrop(QMimeData *mime, QPointF at = QPointF(50, 50))
    {
        QDropEvent event(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        deliver(&event);
        return event.isAccepted();
    }
    bool dropUrls(const QList<QUrl> &urls)
    {
        QMimeData mime;
        mime.setUrls(urls);
        return sendDrop(&mime);
    }
    // Handed to the window's own handlers, as the drag manager does for a
    // drag over the window (QApplication only delivers drops that its drag
    // manager runs).
    void deliver(QEvent *event)
    {
        // Cleared first, so that a true flag afterwards can only come from the handler. It also
        // lets one event object be delivered twice, as the layer box test does with its move
        // event.
        event->setAccepted(false);
        // The handlers take the concrete event classes, so the type value picks the cast. A new
        // kind of drag event needs a case here, or it goes through the ordinary event delivery
        // below.
        switch (event->type()) {
        case QEvent::DragEnter:
            window->dragEnterEvent(static_cast<QDragEnterEvent *>(event));
            break;
        case QEvent::DragMove:
            window->dragMoveEvent(static_cast<QDragMoveEvent *>(event));
            break;
        case QEvent::DragLeave:
            window->dragLeaveEvent(static_cast<QDragLeaveEvent *>(event));
            break;
        case QEvent::Drop:
            window->dropEvent(static_cast<QDropEvent *>(event));
            break;
        default:
            QCoreApplication::sendEvent(window.get(), event);
        }
    }
    // The status bar's messages since the test's window was made: a message
    // is shown for two seconds, which a loaded machine may outlast before a
    // check reads the bar.
    std::unique_ptr<QSignalSpy> messages;
    // The status bar also emits its signal with an empty text when a message ends, and those
    // entries are left out. With the calls "downloaded cat.png successfully" and "", the list
    // holds one text. Order is kept, so last() is the newest message.
    QStringList said() const
    {
        QStringList texts;
        for (const QList<QVariant> &call : *messages)
            if (!call.at(0).toString().isEmpty())
                texts << call.at(0).toString();
        return texts;
    }
    // Compares the beginning because the failure messages go on after "Download Failed: ". It
    // searches everything recorded since the window was made or the spy was last cleared, so an
    // old message can satisfy a new check.
    bool saidStarting(const QString &start) const
    {
        const QStringList texts = said();
        return std::any_of(texts.cbegin(), texts.cend(), [&start](const QString &text) { return text.startsWith(start); });
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void dragEnterTable_data();
    void dragEnterTable();
    void internalFormatsAccepted();
    void localFilesOpenOrInstall();
    void downloadNames_data();
    void downloadNames();
    void webPicturesNumbered();
    void webNamesCleaned_data();
    void webNamesCleaned();
    void unsupportedWebType();
    void downloadFailures();
    void unwritableDownloadFolder();
    void secondDropCancelsFirst();
    void webPictureOfAnEarlierDocumentStaysInTheDownloads();
    void colourOntoCoreSlider();
    void selectionOntoLayerBox();
};

// Runs once before the first test. The folders made here are reused by every window; what has to
// be fresh for a test is renewed in init().
void TestMainWindowDrops::initTestCase()
{
    tintaraInitResources();
    QVERIFY(temp.isValid());
    programDir = temp.filePath("program");
    configDir = temp.filePath("config");
    QDir().mkpath(programDir);
    QDir().mkpath(configDir);
    downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    QVERIFY(!downloads.isEmpty());
    // The isolated test home, never a real user's folder.
    QVERIFY(downloads.startsWith(QDir::homePath()));
    // Shorter than the 30 seconds the download checks wait, so a stalled transfer can end and be
    // reported before the waiting check gives up.
    FileDownloader::setTransferTimeoutMs(20000);
}

// Settings, library and download folder are put in place before the window is constructed, so each
// window starts from the same state whatever the previous test left behind.
void TestMainWindowDrops::init()
{
    resetSettings(configDir);
    QVERIFY(writeLibrary(configDir, standardLibrary()));
    // The path may be a regular file if unwritableDownloadFolder() stopped before its own removal.
    // This call takes away such a file and has no effect on a folder, which the next line removes
    // with its contents.
    QFile::remove(downloads);
    QDir(downloads).removeRecursively();
    QVERIFY(QDir().mkpath(downloads));
    window = std::make_unique<MainWindow>(programDir, QString(), nullptr);
    // Attached after construction, so messages shown while the window is being built aren't in the
    // list.
    messages = std::make_unique<QSignalSpy>(window->ui->statusbar, &QStatusBar::messageChanged);
}

// Runs after failed tests as well. The spy watches an object inside the window, so it is released
// before the window.
void TestMainWindowDrops::cleanup()
{
    messages.reset();
    window.reset();
}

void TestMainWindowDrops::dragEnterTable_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("bmp") << QStringList{"/tmp/a.bmp"} << false;
    QTest::newRow("upper-case PNG") << QStringList{"/tmp/A.PNG"} << true;
    QTest::newRow("jpeg") << QStringList{"/tmp/a.jpeg"} << true;
    QTest::newRow("stl") << QStringList{"/tmp/a.stl"} << true;
    QTest::newRow("project") << QStringList{"/tmp/a.tnt"} << true;
    QTest::newRow("json project") << QStringList{"/tmp/a.json"} << true;
    QTest::newRow("one package") << QStringList{"/tmp/p.plugin"} << true;
    QTest::newRow("three zip") << QStringList{"/tmp/a.zip", "/tmp/b.zip", "/tmp/c.ZIP"} << true;
    QTest::newRow("zip and picture") << QStringList{"/tmp/a.zip", "/tmp/b.png"} << false;
    QTest::newRow("two pictures") << QStringList{"/tmp/a.png", "/tmp/b.png"} << false;
    QTest::newRow("tar.gz") << QStringList{"/tmp/a.tar.gz"} << false;
}

void TestMainWindowDrops::dragEnterTable()
{
    QFETCH(QStringList, files);
    QFETCH(bool, accepted);
    QList<QUrl> urls;
    for (const QString &file : files)
        urls << QUrl::fromLocalFile(file);
    // For the refused rows the call below adds little. For the accepted ones it shows that the
    // same files are turned away as soon as a second button is down.
    QCOMPARE(sendEnter(urls), accepted);
    // Only a drag with the left button alone is considered.
    QVERIFY(!sendEnter(urls, Qt::LeftButton | Qt::RightButton));
}

// The events carry no mouse button, so the left button rule for files doesn't apply to these three
// formats. The payload is an empty object, so at this stage the format's name is enough.
void TestMainWindowDrops::internalFormatsAccepted()
{
    for (const char *format : {"application/json", "application/x-color", "text/uuid"}) {
        QMimeData mime;
        mime.setData(format, "{}");
        QDragEnterEvent event(QPoint(5, 5), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
        deliver(&event);
        QVERIFY2(event.isAccepted(), format);
    }
}

void TestMainWindowDrops::localFilesOpenOrInstall()
{
    // A picture, a file that is no project and a missing mesh: each drop is
    // handed, after the drop returns, to the open command of its kind.
    const QString photo = temp.filePath("Photo.PNG");
    const QString project = temp.filePath("project.tnt");
    const QString mesh = temp.filePath("gone.stl");
    {
        // The block ends before the first drop, so both files are closed and their contents
        // flushed by the time the window opens them.
        QFile file(photo);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pngBytes());
        QFile text(project);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not a project");
    }
    QSignalSpy opened(window.get(), &MainWindow::FileURLDropped);
    QSignalSpy pictures(window.get(), &MainWindow::NewImage);
    {
        BoxAnswerer openAnswers;
        QVERIFY(dropUrls({QUrl::fromLocalFile(photo)}));
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.at(0).at(0).toString(), photo);
        // No event loop has run since the drop, so zero shows that the opening was put off. The
        // waiting check after it runs the loop and lets the picture arrive.
        QCOMPARE(pictures.count(), 0);
        QTRY_COMPARE(pictures.count(), 1);
        QCOMPARE(pictures.at(0).at(0).value<SVGImage>().size(), QSize(4, 3));

        // The project's open asks about the picture first (its changes are
        // discarded here); the mesh's open waits until the project's has
        // ended, so the boxes come in the order of the drops.
        const DialogAnswerer unsaved({}, QStringLiteral("Discard"), "AutoResizeButtonDialog");
        QVERIFY(dropUrls({QUrl::fromLocalFile(project)}));
        QVERIFY(dropUrls({QUrl::fromLocalFile(mesh)}));
        QCOMPARE(opened.count(), 3);
        QCOMPARE(opened.at(1).at(0).toString(), project);
        QCOMPARE(opened.at(2).at(0).toString(), mesh);
        QTRY_COMPARE(openAnswers.titles.size(), 2);
        QCOMPARE(openAnswers.titles, (QStringList{"Unable to Open Project", "Unable to Open STL"}));
        // The boxes show paths with the platform's separators, so the path is converted before it
        // is searched for.
        QVERIFY(openAnswers.texts.at(0).contains(QDir::toNativeSeparators(project)));
        QVERIFY(openAnswers.texts.at(1).contains(QDir::toNativeSeparators(mesh)));
        // Neither file could be opened: the picture stays.
        QCOMPARE(pictures.count(), 1);
        QCOMPARE(window->currentImage.size(), QSize(4, 3));
    }

    // Three packages go to the installer together; its checks refuse the
    // fakes one by one and then find no plugin.
    QStringList packages;
    for (const QString &name : {"one.zip", "two.zip", "three.plugin"}) {
        const QString path = temp.filePath(name);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not an archive");
        packages << path;
    }
    BoxAnswerer answerer;
    QVERIFY(dropUrls({QUrl::fromLocalFile(packages[0]), QUrl::fromLocalFile(packages[1]),
                      QUrl::fromLocalFile(packages[2])}));
    // Still the three drops from above: packages take another way and don't emit FileURLDropped.
    // The box counts below are read without waiting, so the installer has to finish within the
    // drop.
    QCOMPARE(opened.count(), 3);
    QCOMPARE(answerer.titles.count("Extraction Error"), 3);
    QCOMPARE(answerer.titles.last(), QString("No Plugins Found"));
}

// Each row is traced through the cleaning rules. In "what?*.png" both forbidden characters become
// a dash, giving "what--.png"; control characters are dropped instead. "..%2F..%2Fescape.png" is
// decoded before the last path part is taken, leaving "escape.png". Leading dots go and runs of
// dots shrink to one, and a name with nothing left, such as "..", becomes "download".
void TestMainWindowDrops::downloadNames_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("saved");
    QTest::newRow("plain") << "cat.png" << "cat.png";
    QTest::newRow("star and question") << "what?*.png" << "what--.png";
    QTest::newRow("encoded question") << "what%3F.png" << "what-.png";
    QTest::newRow("parent folders") << "../../etc/evil.png" << "evil.png";
    QTest::newRow("encoded slashes") << "..%2F..%2Fescape.png" << "escape.png";
    QTest::newRow("backslashes") << "..\\..\\win.png" << "win.png";
    QTest::newRow("drive colon") << "C:evil.png" << "C-evil.png";
    QTest::newRow("control characters") << QString("bad\x01\nname.png") << "badname.png";
    QTest::newRow("dots only") << ".." << "download";
    QTest::newRow("hidden") << ".bashrc.png" << "bashrc.png";
    QTest::newRow("dot runs") << "a...b.png" << "a.b.png";
    QTest::newRow("empty") << "" << "download";
    QTest::newRow("slash only") << "/" << "download";
}

// Calls the naming functions directly, without a drop. The cleaned name is also the input for the
// numbering check, so the fallback name "download" is numbered as well.
void TestMainWindowDrops::downloadNames()
{
    QFETCH(QString, given);
    QFETCH(QString, saved);
    QCOMPARE(DownloadNames::safeFileName(given), saved);

    // Numbering splits at the last dot; a name without one gets "(n)" at its end.
    QTemporaryDir folder;
    const QString first = DownloadNames::freePath(folder.path(), saved);
    QCOMPARE(first, folder.filePath(saved));
    // freePath() only proposes a path. Opening the file for writing creates it empty, and the
    // temporary object closes it at the end of the statement; without it the second call would
    // return the same path again.
    QFile(first).open(QIODevice::WriteOnly);
    const QString second = DownloadNames::freePath(folder.path(), saved);
    // "a.b.png" has its last dot at 3 and becomes "a.b(1).png". "download" has none, so the index
    // is -1 and the number goes to the end: "download(1)".
    const qsizetype dot = saved.lastIndexOf('.');
    const QString expected = dot > 0 ? saved.left(dot) + "(1)" + saved.mid(dot) : saved + "(1)";
    QCOMPARE(second, folder.filePath(expected));
}

void TestMainWindowDrops::webPicturesNumbered()
{
    LocalHttpServer server;
    const QByteArray png = pngBytes();
    server.respond("/pictures/cat.png", 200, png);
    // The folder already holds a cat.png of the user's.
    {
        QFile own(downloads + "/cat.png");
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.write("mine");
    }
    // The same address is dropped twice. The first round meets the user's cat.png and takes (1);
    // the second also meets cat(1).png and takes (2).
    for (const QString &expected : {"cat(1).png", "cat(2).png"}) {
        QVERIFY(dropUrls({server.url("/pictures/cat.png")}));
        QVERIFY(window->fileDownloader);
        QTRY_VERIFY_WITH_TIMEOUT(said().contains("downloaded " + expected + " successfully"), 30000);
        QCOMPARE(fileBytes(downloads + "/" + expected), png);
        // Read right after the success message without another wait, so the window has to let go
        // of its downloader by the time that message can be seen.
        QVERIFY(!window->fileDownloader);
    }
    // The numbering is there to protect this file: its content has to survive both downloads.
    QCOMPARE(fileBytes(downloads + "/cat.png"), QByteArray("mine"));
    // A JFIF picture is downloaded too.
    server.respond("/photo.jfif", 200, png);
    QVERIFY(dropUrls({server.url("/photo.jfif")}));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(downloads + "/photo.jfif"), 30000);
}

// The paths stay percent-encoded. A plain question mark would start the query part of the address,
// and a plain slash would divide the path, so neither would reach the naming as part of the file
// name.
void TestMainWindowDrops::webNamesCleaned_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("saved");
    QTest::newRow("question mark") << "/what%3F.png" << "what-.png";
    QTest::newRow("encoded parent folders") << "/a/..%2F..%2F..%2Fescape.png" << "escape.png";
    QTest::newRow("encoded backslash") << "/b/..%5C..%5Cwin.svg" << "win.svg";
}

void TestMainWindowDrops::webNamesCleaned()
{
    QFETCH(QString, path);
    QFETCH(QString, saved);
    LocalHttpServer server;
    const bool drawing = saved.endsWith(".svg");
    server.respond(path, 200,
                   drawing ? QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"20\">"
                                        "<rect width=\"40\" height=\"20\" fill=\"red\"/></svg>")
                           : pngBytes());
    // The downloaded file is opened as the new picture, without any box.
    QSignalSpy opened(window.get(), &MainWindow::NewImage);
    BoxAnswerer answerer;
    // Parsed from the finished string, with the encodings left in the path: %3F remains a
    // character of the last path part instead of opening a query.
    QVERIFY(dropUrls({QUrl(server.base() + path, QUrl::StrictMode)}));
    QTRY_VERIFY_WITH_TIMEOUT(said().contains("downloaded " + saved + " successfully"), 30000);
    QVERIFY(QFileInfo::exists(downloads + "/" + saved));
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 30000);
    QCOMPARE(answerer.titles, QStringList());
    const SVGImage picture = opened.at(0).at(0).value<SVGImage>();
    // Tells the two kinds apart: a drawing has to arrive with its SVG, while the PNG rows have to
    // arrive without one. A drawing is then checked for its proportions only (40 by 20, so wider
    // than high), a PNG for its exact size.
    QCOMPARE(picture.hasSVG(), drawing);
    if (drawing)
        QVERIFY(picture.width() > picture.height());
    else
        QCOMPARE(picture.size(), QSize(4, 3));
    // Nothing landed outside the download folder.
    const QStringList inside = QDir(downloads).entryList(QDir::Files);
    // The whole list is compared, so a leftover partial file or a second copy would fail as well.
    QCOMPARE(inside, QStringList{saved});
    QVERIFY(!QFileInfo::exists(QFileInfo(downloads).absolutePath() + "/escape.png"));
    QVERIFY(!QFileInfo::exists(QDir::homePath() + "/escape.png"));
}

void TestMainWindowDrops::unsupportedWebType()
{
    LocalHttpServer server;
    server.respond("/photo.gif", 200, "GIF89a");
    BoxAnswerer answerer;
    // The drop itself is refused, and the box has already been answered when the call returns. The
    // text names the type in upper case although the address has it in lower case.
    QVERIFY(!dropUrls({server.url("/photo.gif")}));
    QCOMPARE(answerer.texts, QStringList{"Downloading from URLs of type GIF is not currently supported."});
    QVERIFY(!window->fileDownloader);
    // A request sent for it would have reached the server before one sent
    // after it has been answered.
    server.respond("/cat.png", 200, pngBytes());
    QVERIFY(timersDueWithin(100));
    QVERIFY(dropUrls({server.url("/cat.png")}));
    QTRY_VERIFY_WITH_TIMEOUT(said().contains("downloaded cat.png successfully"), 30000);
    // The count of 1 shows that the server does count requests, which gives the zero for the GIF
    // its meaning.
    QCOMPARE(server.requestCount("/cat.png"), 1);
    QCOMPARE(server.requestCount("/photo.gif"), 0);
}

void TestMainWindowDrops::downloadFailures()
{
    LocalHttpServer server;
    server.respond("/broken.png", 500, "oops");
    QVERIFY(dropUrls({server.url("/broken.png")}));
    QTRY_VERIFY_WITH_TIMEOUT(saidStarting("Download Failed: "), 30000);
    QVERIFY(!window->fileDownloader);
    // A failed transfer must not leave an empty or partial file behind.
    QVERIFY(QDir(downloads).entryList(QDir::Files).isEmpty());
    // A missing picture (404) likewise.
    messages->clear();
    QVERIFY(dropUrls({server.url("/missing.png")}));
    QTRY_VERIFY_WITH_TIMEOUT(saidStarting("Download Failed: "), 30000);
}

// The order matters: the folder has to be gone before a file can take its name. The transfer
// itself can succeed here, so the failure comes from storing the picture.
void TestMainWindowDrops::unwritableDownloadFolder()
{
    // A regular file where the download folder must be: nothing can be written.
    QDir(downloads).removeRecursively();
    {
        QFile blocker(downloads);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.write("x");
    }
    LocalHttpServer server;
    server.respond("/cat.png", 200, pngBytes());
    QVERIFY(dropUrls({server.url("/cat.png")}));
    QTRY_VERIFY_WITH_TIMEOUT(saidStarting("Download Failed: "), 30000);
    QVERIFY(!said().join(u'\n').contains("successfully"));
    QVERIFY(!window->fileDownloader);
    QFile::remove(downloads);
}

// Two servers make the overlap certain: the first download can't finish on its own, so it is still
// running when the second drop arrives.
void TestMainWindowDrops::secondDropCancelsFirst()
{
    // A server that takes the connection and never answers.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    LocalHttpServer server;
    server.respond("/cat.png", 200, pngBytes());

    QVERIFY(dropUrls({QUrl(QString("http://127.0.0.1:%1/slow.png").arg(silent.serverPort()))}));
    // A guarded pointer, which turns null when the downloader is deleted. The test uses it both to
    // tell the two downloaders apart and to see the first one go.
    QPointer<FileDownloader> first = window->fileDownloader;
    QVERIFY(first);
    // Waits until the connection has reached the server, so that the second drop cancels a
    // download that is really under way.
    QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 30000);

    QVERIFY(dropUrls({server.url("/cat.png")}));
    QVERIFY(window->fileDownloader);
    QVERIFY(window->fileDownloader != first.data());
    QTRY_VERIFY_WITH_TIMEOUT(said().contains("downloaded cat.png successfully"), 30000);
    // The first downloader may outlive the second drop for a while, so its deletion is waited for.
    QTRY_VERIFY_WITH_TIMEOUT(!first, 30000);
    QVERIFY(!window->fileDownloader);
    QCOMPARE(QDir(downloads).entryList(QDir::Files), QStringList{"cat.png"});
    // The cancelled one never reported: gone, it cannot any more, and what it
    // had queued is delivered by now.
    QVERIFY(postedEventsDelivered());
    QCOMPARE(said().last(), QString("downloaded cat.png successfully"));
    QVERIFY2(!saidStarting("Download Failed: "), qPrintable(said().join(", ")));
}

// A web picture dropped, then, while it downloads, another picture opened
// from the disk: the download lands in the download folder, and the picture
// the user opened last stays the one shown.
void TestMainWindowDrops::webPictureOfAnEarlierDocumentStaysInTheDownloads()
{
    LocalHttpServer server;
    server.respond("/late.png", 200, pngBytes());
    server.hold("/late.png");
    QVERIFY(dropUrls({server.url("/late.png")}));
    // The request has arrived while its answer is held back, so the download is in progress when
    // the other picture is opened.
    QTRY_VERIFY_WITH_TIMEOUT(server.requestCount("/late.png") == 1, 30000);

    // 6 by 5 differs from the 4 by 3 of the served picture, so the size checked at the end tells
    // which of the two is shown.
    QImage own(6, 5, QImage::Format_RGB32);
    own.fill(Qt::blue);
    const QString mine = temp.filePath("mine.png");
    QVERIFY(own.save(mine));
    window->OpenFile(mine);
    QCOMPARE(window->imageFilePath, mine);

    server.release("/late.png");
    QTRY_VERIFY_WITH_TIMEOUT(said().contains("downloaded late.png successfully"), 30000);
    // Anything the finished download has queued is run before the checks, so an opening that came
    // late would be noticed.
    QVERIFY(postedEventsDelivered());
    QCOMPARE(fileBytes(downloads + "/late.png"), pngBytes());
    QCOMPARE(window->imageFilePath, mine);
    QCOMPARE(window->currentImage.size(), QSize(6, 5));
}

// Needs a window on screen with a finished layout, because the drop's target is found by its
// position.
void TestMainWindowDrops::colourOntoCoreSlider()
{
    window->resize(1700, 1000);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), 30000));
    QApplication::processEvents();
    ColorCoreControl *core = window->colorCore;
    QVERIFY(core->isVisible());
    QPoint at;
    // Looks for a handle that the window's own hit test reaches and stores the matching point in
    // `at`. A handle's centre alone wouldn't do, as another widget could lie over it. The result
    // is null when no handle can be reached.
    SliderControl *handle = firstReachedByDrop(
        window.get(), filledSliderHandles(core), [&](QPoint point) { return window->dropWidgetAt(point); }, &at);
    QVERIFY2(handle, "no slider handle on screen");

    FilamentDef dropped;
    dropped.name = "Dropped Teal";
    dropped.brand = "Zeta";
    dropped.color = QColor("#008080");
    QMimeData mime;
    // This format carries the filament's JSON here, not a Qt colour value, so name and brand
    // travel along with the colour.
    mime.setData("application/x-color", QJsonDocument(dropped.toJson(false)).toJson());
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    deliver(&move);
    QVERIFY(move.isAccepted());
    QCOMPARE(move.dropAction(), Qt::CopyAction);
    QVERIFY(sendDrop(&mime, at));
    QCOMPARE(handle->slider()->filament()->name, QString("Dropped Teal"));

    // On empty space (the menu bar) nothing takes it.
    QMimeData other;
    dropped.name = "Nowhere";
    other.setData("application/x-color", QJsonDocument(dropped.toJson(false)).toJson());
    // Five pixels in from the right end of the menu bar, converted to the window's coordinates,
    // which the events use.
    const QPoint empty = window->ui->menubar->mapTo(window.get(), QPoint(window->ui->menubar->width() - 5, 5));
    QDragMoveEvent nowhere(empty, Qt::CopyAction, &other, Qt::LeftButton, Qt::NoModifier);
    deliver(&nowhere);
    // Off target it is the drop action that tells the difference: Ignore here, where the slider
    // above gave Copy.
    QCOMPARE(nowhere.dropAction(), Qt::IgnoreAction);
    sendDrop(&other, empty);
    // Handles without a slider are passed over; all others must have kept a filament with another
    // name.
    for (SliderControl *control : core->handlesInOrder())
        QVERIFY(!control->slider() || control->slider()->filament()->name != "Nowhere");
}

// The move event shows a footprint on the core, and the window remembers the box it belongs to.
// The test follows both through a move, a leave and a move to an empty place.
void TestMainWindowDrops::selectionOntoLayerBox()
{
    window->resize(1700, 1000);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), 30000));
    QApplication::processEvents();
    ColorCoreControl *core = window->colorCore;
    QPoint at;
    LayerBox *box = firstReachedByDrop(
        window.get(), layerBoxes(core), [&](QPoint point) { return window->dropWidgetAt(point); }, &at);
    QVERIFY2(box, "no layer box on screen");

    QMimeData mime;
    mime.setData("application/json", QJsonDocument(QJsonObject{{"total_layers", 2}}).toJson());
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    deliver(&move);
    QVERIFY(move.isAccepted());
    QVERIFY(core->showsDropFootprint());
    // The footprint begins at the layer of the box under the cursor.
    QCOMPARE(core->dropFootprint().at(0), box->layer());
    QCOMPARE(window->dropFootprintBox.data(), box);

    QDragLeaveEvent leave;
    deliver(&leave);
    QVERIFY(!core->showsDropFootprint());
    QVERIFY(!window->dropFootprintBox);

    // Moving off the box onto no target clears the footprint as well.
    deliver(&move);
    QVERIFY(core->showsDropFootprint());
    const QPoint empty = window->ui->menubar->mapTo(window.get(), QPoint(window->ui->menubar->width() - 5, 5));
    QDragMoveEvent away(empty, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    deliver(&away);
    QVERIFY(!core->showsDropFootprint());
}

// Creates the application object and runs the slots. The moc file has to be included after it
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestMainWindowDrops)
#include "tst_mainwindowdrops.moc"
