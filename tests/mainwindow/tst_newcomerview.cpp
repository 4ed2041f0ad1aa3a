// A newcomer's first minutes with a photograph, taken the way the program's
// entry takes them: a home folder the program never ran in, the default
// files deployed from beside the program, every question answered with its
// default button, a Debian photograph named on the command line. What is
// judged is what the person sees: the pixels of the 3-D view.
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowForm.h"
#include "mainwindow/MainWindowSessionSupport.h"

#include "../support/DefaultAnswers.h"
#include "../support/PostedEvents.h"
#include "../support/WindowTestEnv.h"

#include "filaments/FilamentDef.h"
#include "filaments/FilamentRow.h"
#include "filaments/FilamentTree.h"
#include "layers/LayerSlider.h"
#include "layers/LayerSliders.h"
#include "project/ProjectState.h"
#include "project/history/ProjectTreeManager.h"
#include "render/GLCanvas.h"
#include "startup/AppIdentity.h"
#include "startup/DefaultFileDeployment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMessageBox>
#include <QMimeData>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <memory>

namespace {

const QString Astronaut = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
const QString Cat = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/chelsea.png");

// Grey levels of a picture, 0..255.
std::vector<double> greys(const QImage &image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    std::vector<double> values;
    values.reserve(size_t(rgb.width()) * size_t(rgb.height()));
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            values.push_back(qGray(line[x]));
    }
    return values;
}

double mean(const std::vector<double> &values)
{
    double sum = 0.0;
    for (double v : values)
        sum += v;
    return values.empty() ? 0.0 : sum / double(values.size());
}

double correlation(const std::vector<double> &a, const std::vector<double> &b)
{
    const double ma = mean(a);
    const double mb = mean(b);
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// The part of the view the relief covers: the rows and columns where it
// differs from the view's background (its corner) in a good share of pixels.
QRect reliefArea(const QImage &view)
{
    const QImage rgb = view.convertToFormat(QImage::Format_RGB32);
    const int background = qGray(rgb.pixel(0, 0));
    const auto differs = [&](int x, int y) { return std::abs(qGray(rgb.pixel(x, y)) - background) > 6; };
    int left = rgb.width(), right = -1, top = rgb.height(), bottom = -1;
    for (int y = 0; y < rgb.height(); ++y) {
        int count = 0;
        for (int x = 0; x < rgb.width(); ++x)
            count += differs(x, y);
        if (count > rgb.width() / 20) {
            top = std::min(top, y);
            bottom = y;
        }
    }
    for (int x = 0; x < rgb.width(); ++x) {
        int count = 0;
        for (int y = 0; y < rgb.height(); ++y)
            count += differs(x, y);
        if (count > rgb.height() / 20) {
            left = std::min(left, x);
            right = x;
        }
    }
    return right < left || bottom < top ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The view's picture as it was last drawn, read from its frame buffer
// without asking it to draw again (a grab would draw a fresh frame, from
// whatever the model holds now). This buffer is what the window shows.
QImage lastDrawn(QOpenGLWidget *view)
{
    view->makeCurrent();
    const qreal ratio = view->devicePixelRatioF();
    const int width = int(view->width() * ratio);
    const int height = int(view->height() * ratio);
    QImage image(width, height, QImage::Format_RGBA8888);
    QOpenGLFunctions *gl = view->context()->functions();
    gl->glBindFramebuffer(GL_FRAMEBUFFER, view->defaultFramebufferObject());
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl->glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    view->doneCurrent();
    return image.mirrored();
}

} // namespace

class TestNewcomerView : public QObject
{
    Q_OBJECT

    const QString programFolder = QStringLiteral(TINTARA_PROGRAM_DIR);
    std::unique_ptr<DefaultAnswers> answers;

    // A first start as the program's entry runs it, with `picture` on the
    // command line; returns once the first relief is drawn.
    std::unique_ptr<MainWindow> firstStart(const QString &picture)
    {
        QSettings(QString::fromLatin1(AppIdentity::OrganizationName),
                  QString::fromLatin1(AppIdentity::ApplicationName))
            .clear();
        // Each start is a first one: no configuration folder yet.
        QDir(AppIdentity::configurationDirectory()).removeRecursively();
        SessionSupport::setProgramFolder(programFolder);
        DeploymentSources sources;
        sources.programFolder = programFolder;
        sources.programTime = QFileInfo(programFolder + QStringLiteral("/tintara")).lastModified();
        sources.documentsFolder = AppIdentity::documentsFolder();
        answers = std::make_unique<DefaultAnswers>();
        if (!DeployDefaultUserFiles(AppIdentity::configurationDirectory(), sources))
            return nullptr;
        MainWindow::ManageConfiguration(true, nullptr);
        auto window = std::make_unique<MainWindow>(programFolder + u'/', picture, nullptr);
        QSignalSpy loaded(window.get(), &MainWindow::MeshFullyLoaded);
        window->resize(1600, 1000);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get(), 30000) || !loaded.wait(180000))
            return nullptr;
        // What the first drawing still starts (a redraw, the colour match's
        // results) has come before the view is read.
        const ProjectState *project = window->projectState.get();
        if (!timersDueWithin(1000)
            || !QTest::qWaitFor([project] {
                   return !project->luminanceDirty && !project->geometryDirty && !project->adjustmentsPending;
               }, 60000)
            || !postedEventsDelivered())
            return nullptr;
        return window;
    }

    static void screenshot(QWidget *widget, const QString &name)
    {
        const QString out = qEnvironmentVariable("TINTARA_SCREENSHOT_DIR");
        if (!out.isEmpty())
            widget->screen()->grabWindow(widget->window()->winId()).save(QDir(out).filePath(name));
    }

private slots:
    void initTestCase() { WindowTestEnv::initResources(); }

    void cleanup()
    {
        answers.reset();
        SessionSupport::setProgramFolder(QString());
    }

    // The first 3-D view, before any control is touched, shows the
    // photograph's relief, the right way round: lit from behind, thick
    // (dark) where the picture is dark. The view's model type and light are
    // a pair the model-type switch itself makes.
    void firstViewShowsTheRelief_data()
    {
        QTest::addColumn<QString>("picture");
        QTest::newRow("astronaut") << Astronaut;
        QTest::newRow("cat") << Cat;
    }
    void firstViewShowsTheRelief()
    {
        QFETCH(QString, picture);
        if (!QFileInfo::exists(picture))
            QSKIP("the photograph is not installed (python3-skimage)");
        auto window = firstStart(picture);
        QVERIFY(window);

        const QImage view = window->glCanvas->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        screenshot(window.get(), QStringLiteral("newcomer-first-view-%1.png").arg(QTest::currentDataTag()));
        const QRect area = reliefArea(view);
        QVERIFY2(area.width() > view.width() / 3 && area.height() > view.height() / 3,
                 qPrintable(QStringLiteral("relief area %1x%2 of %3x%4")
                                .arg(area.width())
                                .arg(area.height())
                                .arg(view.width())
                                .arg(view.height())));
        // Inside the frame: the picture fills the relief but for the
        // border around it; a margin more keeps the frame's edge out.
        const ProjectState *project = window->projectState.get();
        const double frame = project->borderless ? 0.0 : double(project->border_width);
        const double across = double(project->width_in_mm) + (project->external_border ? 2.0 * frame : 0.0);
        const double down = double(project->height_in_mm) + (project->external_border ? 2.0 * frame : 0.0);
        const double frameX = (project->external_border ? frame : 0.0) / across;
        const double frameY = (project->external_border ? frame : 0.0) / down;
        const double margin = frame / std::min(across, down) + 0.03;
        const QRect inner = area.adjusted(int(area.width() * margin), int(area.height() * margin),
                                          -int(area.width() * margin), -int(area.height() * margin));
        const std::vector<double> shown = greys(view.copy(inner));
        const double average = mean(shown);
        double spread = 0.0;
        for (double v : shown)
            spread += (v - average) * (v - average);
        spread = std::sqrt(spread / double(shown.size()));
        // The picture's light and dark: correlated with the photograph seen
        // at the relief's place, not with its negative.
        const QImage original(picture);
        const auto toPhoto = [&](double u, double f, int size) { return (u - f) / (1.0 - 2.0 * f) * size; };
        const QRectF seen(QPointF(toPhoto(margin, frameX, original.width()), toPhoto(margin, frameY, original.height())),
                          QPointF(toPhoto(1.0 - margin, frameX, original.width()),
                                  toPhoto(1.0 - margin, frameY, original.height())));
        const QImage photo = original.copy(seen.toRect()).scaled(inner.size(), Qt::IgnoreAspectRatio,
                                                                 Qt::SmoothTransformation);
        const double likeness = correlation(shown, greys(photo));
        qInfo().noquote() << QTest::currentDataTag() << "relief area" << area << "mean grey" << average << "spread"
                          << spread << "likeness" << likeness;
        QVERIFY2(spread > 10.0, qPrintable(QStringLiteral("the relief is flat to the eye: spread %1").arg(spread)));
        QVERIFY2(likeness > 0.5, qPrintable(QStringLiteral("likeness to the photograph %1").arg(likeness)));
        // Shown as the model-type switch shows its type.
        const bool lithophane = window->ui->modelTypeComboBox->currentIndex() == 0;
        QCOMPARE(window->ui->backLitButton->isChecked(), lithophane);
        QCOMPARE(window->ui->lightingButton->isChecked(), !lithophane);
        QCOMPARE(window->ui->negativePushButton->isChecked(), !lithophane);
        window->projectState->markSaved();
        window->userTreeManager->markWritten();
    }

    // The first filament dragged from the dock onto slider 1 shows in the
    // 3-D view at once: it is drawn again without being touched.
    void firstDropRepaintsTheView()
    {
        if (!QFileInfo::exists(Astronaut))
            QSKIP("the photograph is not installed (python3-skimage)");
        auto window = firstStart(Astronaut);
        QVERIFY(window);
        GLCanvas *canvas = window->glCanvas.get();
        const QImage before = lastDrawn(canvas);
        QVERIFY(!before.isNull());
        const double greyBefore = mean(greys(before));

        FilamentTree *pla = nullptr;
        for (const auto &[key, tree] : window->filamentTrees)
            if (key == QList<QString>{QStringLiteral("PLA")})
                pla = tree;
        QVERIFY(pla);
        FilamentRow *black = nullptr;
        for (FilamentRow *row : pla->rowsOf(FilamentTree::Category::Unowned))
            if (row->filament()->brand == QLatin1String("Generic") && row->filament()->name == QLatin1String("Black"))
                black = row;
        QVERIFY2(black, "no Generic Black in the dock");

        LayerSlider *first = window->colorCoreSliders->sliders.empty() ? nullptr
                                                                       : window->colorCoreSliders->sliders.front().data();
        QVERIFY(first && first->colorSlider && first->colorSlider->isVisible());
        const QPoint global = first->colorSlider->mapToGlobal(first->colorSlider->rect().center());

        // The drag a row starts is carried to the widget under the point
        // that takes drops, the way the drag manager hands it over.
        QWidget *receiver = window->childAt(window->mapFromGlobal(global));
        while (receiver && !receiver->acceptDrops())
            receiver = receiver->parentWidget();
        QVERIFY2(receiver, "nothing under slider 1 takes drops");
        auto saved = FilamentRow::dragRunner();
        const auto restore = qScopeGuard([&saved] { FilamentRow::dragRunner() = saved; });
        FilamentRow::dragRunner() = [&](QMimeData *mime, const QPixmap &) {
            const QPoint at = receiver->mapFromGlobal(global);
            QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(receiver, &enter);
            QDragMoveEvent move(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(receiver, &move);
            QDropEvent drop(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(receiver, &drop);
            delete mime;
        };
        window->ui->filamentTypeTabs->widget(0)->findChild<QScrollArea *>()->ensureWidgetVisible(black);
        const QPoint start = black->rect().center();
        QTest::mousePress(black, Qt::LeftButton, {}, start);
        QMouseEvent away(QEvent::MouseMove, start + QPoint(30, 0), black->mapToGlobal(start + QPoint(30, 0)),
                         Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(black, &away);
        QTest::mouseRelease(black, Qt::LeftButton, {}, start + QPoint(30, 0));
        QCOMPARE(first->filament()->name, QStringLiteral("Black"));

        // Nothing moves the pointer over the view: what it shows now comes
        // from the drop alone. A black stack is dark in any light.
        double greyAfter = greyBefore;
        QTRY_VERIFY_WITH_TIMEOUT((greyAfter = mean(greys(lastDrawn(canvas)))) < greyBefore - 30.0, 30000);
        qInfo() << "mean grey of the view before" << greyBefore << "after" << greyAfter;
        screenshot(window.get(), QStringLiteral("newcomer-black-dropped.png"));
        window->projectState->markSaved();
        window->userTreeManager->markWritten();
    }
};

QTEST_MAIN(TestNewcomerView)
#include "tst_newcomerview.moc"
