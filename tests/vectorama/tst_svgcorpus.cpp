// The SVGs Debian's packages install, opened as the window opens them and
// drawn beside rsvg-convert: each is drawn like it or its note names what is
// left out. Rows of packages that are not installed are skipped; each row's
// figures are printed, so a run gives the table for the whole set.
// TINTARA_SVG_CORPUS names a folder more (for example /usr/share) whose
// drawings, at any depth, are compared too, each counting as drawn alike up
// to a mean difference of 8.

#include "RsvgReference.h"
#include "vectorama/SVGImage.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QtTest>

namespace {

struct Package {
    const char *name;
    const char *folder;
    // The mean difference (of the channel that differs most, in 255ths)
    // up to which a drawing counts as drawn like rsvg-convert's.
    double alike;
};

const Package packages[] = {
    {"gnome-backgrounds", "/usr/share/backgrounds/gnome", 3},
    {"desktop-base", "/usr/share/desktop-base", 8},
    {"libwacom-common", "/usr/share/libwacom", 8},
    {"numba-doc", "/usr/share/doc/numba-doc", 8},
};

// Pictures are compared this wide.
constexpr int Width = 512;

} // namespace

class TestSvgCorpus : public QObject {
    Q_OBJECT

private slots:
    void debianDrawingsDrawnLikeRsvgOrNamed_data();
    void debianDrawingsDrawnLikeRsvgOrNamed();
};

void TestSvgCorpus::debianDrawingsDrawnLikeRsvgOrNamed_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<double>("alike");

    // Each file once, however many links lead to it.
    QSet<QString> seen;
    for (const Package &package : packages) {
        QStringList files;
        QDirIterator it(QString::fromLatin1(package.folder), {QStringLiteral("*.svg")}, QDir::Files,
                        QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        while (it.hasNext())
            files += it.next();
        files.sort();
        for (const QString &file : std::as_const(files)) {
            const QString canonical = QFileInfo(file).canonicalFilePath();
            if (canonical.isEmpty() || seen.contains(canonical))
                continue;
            seen.insert(canonical);
            const QString name = QString::fromLatin1(package.name) + u':'
                                 + QDir(QString::fromLatin1(package.folder)).relativeFilePath(file);
            QTest::newRow(qPrintable(name)) << file << package.alike;
        }
    }
    const QString more = qEnvironmentVariable("TINTARA_SVG_CORPUS");
    if (!more.isEmpty()) {
        QStringList files;
        QDirIterator it(more, {QStringLiteral("*.svg")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files += it.next();
        files.sort();
        for (const QString &file : std::as_const(files)) {
            const QString canonical = QFileInfo(file).canonicalFilePath();
            if (canonical.isEmpty() || seen.contains(canonical))
                continue;
            seen.insert(canonical);
            QTest::newRow(qPrintable(file)) << file << 8.0;
        }
    }
    if (seen.isEmpty())
        QTest::newRow("none installed") << QString() << 0.0;
}

void TestSvgCorpus::debianDrawingsDrawnLikeRsvgOrNamed()
{
    QFETCH(QString, path);
    QFETCH(double, alike);
    if (path.isEmpty())
        QSKIP("None of gnome-backgrounds, desktop-base, libwacom-common and numba-doc is installed");
    if (!RsvgReference::available())
        QSKIP("rsvg-convert is not installed");

    const QImage theirs = RsvgReference::renderFile(path, Width);
    SVGImage image;
    const bool loaded = image.loadSVG(path);
    if (theirs.isNull()) {
        // rsvg-convert draws nothing of it (a font file, say): read or
        // refused with a reason, either will do.
        qInfo().noquote() << QStringLiteral("not drawn by rsvg-convert; here %1")
                                 .arg(loaded ? QStringLiteral("read") : QStringLiteral("refused: ") + image.errorString());
        QVERIFY(loaded || !image.errorString().isEmpty());
        return;
    }
    QVERIFY2(loaded, qPrintable(image.errorString()));
    const QImage ours = RsvgReference::onWhite(image, theirs.size());
    const double difference = RsvgReference::meanDifference(ours, theirs);
    const QString named = image.errorString();
    const QString figures = QStringLiteral("mean difference %1 at %2 x %3; named: %4")
                                .arg(difference, 0, 'f', 1)
                                .arg(theirs.width())
                                .arg(theirs.height())
                                .arg(named.isEmpty() ? QStringLiteral("nothing") : QString(named).replace(u'\n', QStringLiteral("; ")));
    qInfo().noquote() << figures;
    QVERIFY2(difference <= alike || !named.isEmpty(), qPrintable(figures));
}

QTEST_MAIN(TestSvgCorpus)
#include "tst_svgcorpus.moc"
