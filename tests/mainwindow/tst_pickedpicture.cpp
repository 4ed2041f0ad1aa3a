// The picture a person picks with File > Open File > Image is the one read,
// or none, with a project open beside a picture of the same name; and a
// picture the reader takes only in part says so. Driven through the real
// window, its menu action and the toolkit's file dialog, on photographs of
// Debian's packages.
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowForm.h"

#include "../support/BoxAnswerer.h"
#include "../support/FileDialogChoice.h"
#include "../support/LogCapture.h"
#include "../support/WhenModal.h"
#include "../support/WindowTestEnv.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString SkimageData = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/");
const QString GnomeBackgrounds = QStringLiteral("/usr/share/backgrounds/gnome/");

bool copyPart(const QString &from, const QString &to, qint64 bytes)
{
    QFile in(from);
    QFile out(to);
    return in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly)
           && out.write(bytes < 0 ? in.readAll() : in.read(bytes)) >= 0;
}

} // namespace

class TestPickedPicture : public QObject
{
    Q_OBJECT
    WindowTestEnv env;
    std::unique_ptr<QTemporaryDir> files;
    QString filePath(const QString &name) const { return files->filePath(name); }

private slots:
    void initTestCase()
    {
        WindowTestEnv::initResources();
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        for (const char *name : {"camera.png", "rocket.jpg", "hubble_deep_field.jpg"}) {
            if (!QFileInfo::exists(SkimageData + QLatin1String(name)))
                QFAIL("the photographs are missing: scripts/install-deps.sh installs python3-skimage");
        }
    }
    void init()
    {
        env.reset();
        files = std::make_unique<QTemporaryDir>();
    }

    void unreadablePickIsNeverAnotherFile_data();
    void unreadablePickIsNeverAnotherFile();
    void pictureReadInPartSaysSo_data();
    void pictureReadInPartSaysSo();
    void undecodablePictureIsNamed_data();
    void undecodablePictureIsNamed();
};

void TestPickedPicture::unreadablePickIsNeverAnotherFile_data()
{
    QTest::addColumn<bool>("sameNameBesideProject");
    QTest::newRow("a readable photo.png beside the project") << true;
    QTest::newRow("nothing of that name beside the project") << false;
}

// A project is open in project/; other/photo.png cannot be read. Picking it
// loads nothing else (not project/photo.png), says which file could not be
// read, and leaves the project's own picture on screen.
void TestPickedPicture::unreadablePickIsNeverAnotherFile()
{
    QFETCH(bool, sameNameBesideProject);
    QVERIFY(QDir(files->path()).mkpath(QStringLiteral("project")));
    QVERIFY(QDir(files->path()).mkpath(QStringLiteral("other")));
    const QString own = filePath(QStringLiteral("project/rocket.jpg"));
    QVERIFY(QFile::copy(SkimageData + QStringLiteral("rocket.jpg"), own));
    const QString beside = filePath(QStringLiteral("project/photo.png"));
    if (sameNameBesideProject)
        QVERIFY(QFile::copy(SkimageData + QStringLiteral("camera.png"), beside));
    const QString picked = filePath(QStringLiteral("other/photo.png"));
    {
        QFile bad(picked);
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write(QByteArray(4096, '\x5a'));
    }

    auto window = env.makeWindow();
    window->resize(1400, 900);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), 30000));
    BoxAnswerer boxes;
    QVERIFY(window->OpenImage(own, false));
    const QString project = filePath(QStringLiteral("project/Rocket.tnt"));
    QVERIFY(window->SaveProject(project, true, true));
    QCOMPARE(window->projectPath, project);
    const qint64 shown = window->currentImage.cacheKey();
    boxes.titles.clear();
    boxes.texts.clear();

    LogCapture log(LogCapture::Console::WarningsOnly);
    chooseInNextFileDialog(picked);
    window->ui->actionImage->trigger();
    QTRY_COMPARE(boxes.titles.size(), 1);
    QCOMPARE(boxes.titles.first(), QStringLiteral("Image Loading Failed"));
    QVERIFY2(boxes.texts.first().contains(picked), qPrintable(boxes.texts.first()));
    QVERIFY2(!boxes.texts.first().contains(beside), qPrintable(boxes.texts.first()));
    QVERIFY(!log.has(QStringLiteral("Found image at")));
    QCOMPARE(window->imageFilePath, own);
    QCOMPARE(window->currentImage.cacheKey(), shown);
    QCOMPARE(window->projectPath, project);
}

void TestPickedPicture::pictureReadInPartSaysSo_data()
{
    QTest::addColumn<QString>("photograph");
    QTest::addColumn<qint64>("bytes"); // -1: the whole file
    QTest::addColumn<QString>("outcome"); // "whole", "partly" or "refused"
    QTest::newRow("photograph, first 50 kB") << "hubble_deep_field.jpg" << qint64(50 * 1024) << "partly";
    QTest::newRow("photograph, all but its last 2 bytes") << "rocket.jpg" << qint64(112525 - 2) << "partly";
    QTest::newRow("photograph, whole") << "rocket.jpg" << qint64(-1) << "whole";
    QTest::newRow("PNG, first 50 kB") << "camera.png" << qint64(50 * 1024) << "refused";
}

// A JPEG cut short reads without an error, the rest of it grey: it opens,
// and the window says it was only partly read. A whole one opens without a
// word; a cut PNG is refused by the reader as before.
void TestPickedPicture::pictureReadInPartSaysSo()
{
    QFETCH(QString, photograph);
    QFETCH(qint64, bytes);
    QFETCH(QString, outcome);
    const QString picked = filePath(QStringLiteral("picked.") + QFileInfo(photograph).suffix());
    QVERIFY(copyPart(SkimageData + photograph, picked, bytes));

    auto window = env.makeWindow();
    window->resize(1400, 900);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), 30000));
    BoxAnswerer boxes;
    chooseInNextFileDialog(picked);
    window->ui->actionImage->trigger();
    if (outcome == QLatin1String("refused")) {
        QTRY_COMPARE(boxes.titles, QStringList{QStringLiteral("Image Loading Failed")});
        QVERIFY(window->imageFilePath.isEmpty());
        return;
    }
    QTRY_COMPARE(window->imageFilePath, picked);
    QVERIFY(!window->currentImage.isNull());
    if (outcome == QLatin1String("whole")) {
        QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(',') + '\n' + boxes.texts.join('\n')));
        return;
    }
    QCOMPARE(boxes.titles, QStringList{QStringLiteral("Image Partly Loaded")});
    QVERIFY2(boxes.texts.first().contains(QDir::toNativeSeparators(picked)), qPrintable(boxes.texts.first()));
    QVERIFY2(boxes.texts.first().contains(QStringLiteral("ends before the picture does")),
             qPrintable(boxes.texts.first()));
}

void TestPickedPicture::undecodablePictureIsNamed_data()
{
    QTest::addColumn<QString>("source");   // a picture of Debian's packages; empty: none
    QTest::addColumn<qint64>("bytes");     // how much of it is kept; -1: half of it
    QTest::addColumn<QByteArray>("after"); // bytes that follow
    QTest::addColumn<QString>("picked");
    QTest::newRow("PNG cut inside its image data")
        << SkimageData + "camera.png" << qint64(20 * 1024) << QByteArray() << "cut.png";
    QTest::newRow("WebP cut at half") << GnomeBackgrounds + "adwaita-l.webp" << qint64(-1) << QByteArray() << "cut.webp";
    QTest::newRow("PNG signature, then junk")
        << QString() << qint64(0) << QByteArray("\x89PNG\r\n\x1a\n") + QByteArray(2048, '\x5a') << "junk.png";
    // SOI, then a quantisation table segment that says 67 bytes and ends after 10.
    QTest::newRow("JPEG cut inside a marker")
        << QString() << qint64(0) << QByteArray("\xff\xd8\xff\xdb\x00\x43\x00\x10\x0b\x0c", 10) << "cut.jpg";
}

// A picture that cannot be decoded is refused with a message that names the
// file the user picked, beside the reader's reason; nothing is opened.
void TestPickedPicture::undecodablePictureIsNamed()
{
    QFETCH(QString, source);
    QFETCH(qint64, bytes);
    QFETCH(QByteArray, after);
    QFETCH(QString, picked);
    const QString path = filePath(picked);
    if (!source.isEmpty()) {
        if (!QFileInfo::exists(source))
            QSKIP("the picture is not installed");
        QVERIFY(copyPart(source, path, bytes < 0 ? QFileInfo(source).size() / 2 : bytes));
    }
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write(after), after.size());
    }

    auto window = env.makeWindow();
    window->resize(1400, 900);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), 30000));
    BoxAnswerer boxes;
    chooseInNextFileDialog(path);
    window->ui->actionImage->trigger();
    QTRY_COMPARE(boxes.titles, QStringList{QStringLiteral("Image Loading Failed")});
    QVERIFY2(boxes.texts.first().contains(QDir::toNativeSeparators(path)), qPrintable(boxes.texts.first()));
    QVERIFY(window->imageFilePath.isEmpty());
    QVERIFY(window->currentImage.isNull());
}

QTEST_MAIN(TestPickedPicture)
#include "tst_pickedpicture.moc"
