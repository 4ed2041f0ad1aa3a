// What a URL dragged onto the main window is.

#include "mainwindow/MainWindowDropTests.h"

#include <QtTest>

// Checks how URLs are sorted by the suffix of their path into images or STL files, plugin packages
// or neither, and which path text is taken from them. Qt Test runs judged and localPath once per
// row of the table their _data partners fill; QFETCH finds a column by name, so names and types
// must agree on both sides.
class TestDropTargets : public QObject
{
    Q_OBJECT

private slots:
    void judged_data();
    void judged();
    void localPath_data();
    void localPath();
};

void TestDropTargets::judged_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<bool>("imageOrStl");
    QTest::addColumn<bool>("plugin");
    QTest::newRow("capital .PNG") << QUrl::fromLocalFile("/tmp/Photo.PNG") << true << false;
    QTest::newRow(".jpeg") << QUrl::fromLocalFile("/tmp/a.jpeg") << true << false;
    QTest::newRow(".webp") << QUrl::fromLocalFile("/tmp/a.webp") << true << false;
    QTest::newRow(".svg") << QUrl::fromLocalFile("/tmp/a.Svg") << true << false;
    // The query is not part of the path, so ?x=1 must not hide the .stl suffix.
    QTest::newRow("remote .stl") << QUrl("https://example.org/models/part.stl?x=1") << true << false;
    QTest::newRow("encoded name") << QUrl("file:///tmp/my%20photo.jpg") << true << false;
    QTest::newRow(".jpeg.txt") << QUrl::fromLocalFile("/tmp/a.jpeg.txt") << false << false;
    QTest::newRow(".zip") << QUrl::fromLocalFile("/tmp/pack.ZIP") << false << true;
    QTest::newRow(".plugin") << QUrl::fromLocalFile("/tmp/pack.plugin") << false << true;
    // A path ending in a slash has an empty file name, so the suffix is found only once trailing
    // slashes are ignored.
    QTest::newRow("folder x.zip/") << QUrl::fromLocalFile("/tmp/x.zip/") << false << true;
    QTest::newRow("folder x.zip//") << QUrl("file:///tmp/x.zip//") << false << true;
    QTest::newRow(".tar.gz") << QUrl::fromLocalFile("/tmp/pack.tar.gz") << false << false;
    QTest::newRow("no suffix") << QUrl::fromLocalFile("/tmp/png") << false << false;
    QTest::newRow("empty") << QUrl() << false << false;
}

void TestDropTargets::judged()
{
    QFETCH(QUrl, url);
    QFETCH(bool, imageOrStl);
    QFETCH(bool, plugin);
    QCOMPARE(DropTargets::isImageOrStlFile(url), imageOrStl);
    QCOMPARE(DropTargets::isPluginPackage(url), plugin);
}

void TestDropTargets::localPath_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("path");
    QTest::newRow("local") << QUrl::fromLocalFile("/tmp/a/../b/c.png") << "/tmp/b/c.png";
    QTest::newRow("trailing slashes") << QUrl("file:///tmp/x.zip///") << "/tmp/x.zip";
    // Scheme and host drop out and %20 becomes a space.
    QTest::newRow("remote, decoded") << QUrl("https://example.org/a%20b/c.stl") << "/a b/c.stl";
    // The root is nothing but a slash, so an empty path is expected, not "/".
    QTest::newRow("root") << QUrl("file:///") << "";
}

void TestDropTargets::localPath()
{
    QFETCH(QUrl, url);
    QFETCH(QString, path);
    QCOMPARE(DropTargets::localPathOfUrl(url), path);
}

QTEST_GUILESS_MAIN(TestDropTargets)
#include "tst_droptargets.moc"
