// How the window looks with a photograph loaded, in both themes: nothing
// light around the 3D view in the dark theme, the SpotFix hotkeys panel
// whole and clear of the view's text, the "What is TD?" box holding its
// parts, the top layer marker below a core's title. Pictures are saved when
// TINTARA_SCREENSHOT_DIR is set.
#include "mainwindow/MainWindow.h"

#include "../support/PostedEvents.h"
#include "../support/WhenModal.h"
#include "../support/WindowTestEnv.h"
#include "image/BaseImage.h"
#include "layers/ColorCoreControl.h"
#include "layers/LayerBox.h"
#include "layers/LayerSlider.h"
#include "layers/LayerSliders.h"
#include "layers/SliderControl.h"
#include "mainwindow/MainWindowForm.h"
#include "render/GLCanvas.h"
#include "render/IMeshModel.h"
#include "render/OverlayWidget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDirIterator>
#include <QAbstractScrollArea>
#include <QFrame>
#include <QSlider>
#include <QStyle>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QtTest>

namespace {

QString photograph()
{
    for (const QString &root :
         {QStringLiteral("/usr/share/backgrounds"), QStringLiteral("/usr/share/images/desktop-base")}) {
        QDirIterator it(root, {QStringLiteral("*.jpg"), QStringLiteral("*.webp"), QStringLiteral("*.png")},
                        QDir::Files, QDirIterator::Subdirectories);
        if (it.hasNext())
            return it.next();
    }
    return {};
}

void save(const QImage &image, const QString &name)
{
    const QString shots = qEnvironmentVariable("TINTARA_SCREENSHOT_DIR");
    if (!shots.isEmpty())
        image.save(QDir(shots).filePath(name));
}

// A widget's rectangle in the coordinates of `in`.
QRect rectIn(const QWidget *widget, const QWidget *in)
{
    return QRect(widget->mapTo(in, QPoint(0, 0)), widget->size());
}

bool isLight(QRgb pixel)
{
    return qGray(pixel) > 200;
}

} // namespace

class TestMainWindowAppearance : public QObject
{
    Q_OBJECT

    WindowTestEnv env;
    std::unique_ptr<MainWindow> window;
    QString photo;

    bool openWindow(int theme)
    {
        env.reset();
        QSettings program = WindowTestEnv::programSettings();
        program.setValue(QStringLiteral("Theme"), theme);
        program.setValue(QStringLiteral("ShowResources"), false);
        program.setValue(QStringLiteral("ShowTDInfo"), false);
        program.sync();
        // The restore question of an autosave left by the picture's load
        // is not what these pictures are about.
        auto *declineRestore = new QTimer(this);
        connect(declineRestore, &QTimer::timeout, this, [] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (dialog && dialog->windowTitle() == QLatin1String("Autosave Found"))
                dialog->reject();
        });
        declineRestore->start(50);
        window = env.makeWindow();
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get(), 30000))
            return false;
        window->OpenFile(photo);
        // The preview model reports its triangles once it is built.
        return QTest::qWaitFor([this] { return window->meshModel != nullptr; }, 30000);
    }

private slots:
    void initTestCase()
    {
        WindowTestEnv::initResources();
        photo = photograph();
        if (photo.isEmpty())
            QSKIP("no photograph installed");
        // Started in the dark theme; the light one is switched to last.
        QVERIFY(openWindow(1));
    }
    void cleanupTestCase() { window.reset(); }

    // Around the 3D view the dark theme shows no light band: the view and
    // the space left of the core column are dark.
    void darkTheme()
    {
        // What the 3D scene leaves free on the screen is the dark background.
        QTRY_COMPARE_WITH_TIMEOUT(window->glCanvas->lastFrameClearColour(), QColor(25, 35, 45), 30000);
        QVERIFY(timersDueWithin(1500));
        QVERIFY(postedEventsDelivered());
        // The window's own picture, the 3D view's drawing included (the
        // screen may hold other programs' windows).
        const QImage shot = window->grab().toImage();
        save(shot, QStringLiteral("theme-dark.png"));
        // The strip between the view and the core, and the one under the
        // view, down to the docks.
        QWidget *canvas = window->glCanvas.get();
        const QRect view = rectIn(canvas, window.get());
        const QRect core = rectIn(window->colorCore, window.get());
        const QRect central = rectIn(window->ui->centralwidget, window.get());
        QStringList light;
        for (int y = view.top() + 40; y < view.bottom() - 40; y += 20)
            for (int x = view.right() + 1; x < core.left(); ++x)
                if (isLight(shot.pixel(x, y)))
                    light << QStringLiteral("beside (%1, %2)").arg(x).arg(y);
        for (int y = view.bottom() + 1; y < central.bottom(); ++y)
            for (int x = view.left() + 40; x < view.right() - 40; x += 20)
                if (isLight(shot.pixel(x, y)))
                    light << QStringLiteral("under (%1, %2)").arg(x).arg(y);
        QVERIFY2(light.isEmpty(), qPrintable(light.mid(0, 10).join(QStringLiteral(", "))));
    }

    // The hotkeys panel shows its whole bottom row and stays clear of the
    // view's own text in the corner.
    void spotFixHotkeysPanel()
    {
        GLCanvas *canvas = window->glCanvas.get();
        OverlayWidget *overlay = canvas->overlay();
        QVERIFY(overlay);
        QTRY_VERIFY_WITH_TIMEOUT(!overlay->rightTextRect().isEmpty(), 30000);
        canvas->spotFixButton()->setChecked(true);
        QWidget *panel = canvas->spotFixHotkeysPanel();
        QTRY_VERIFY(panel->isVisible());
        QTest::qWait(500);
        save(window->grab(rectIn(canvas, window.get())).toImage(), QStringLiteral("spotfix-hotkeys.png"));

        auto *close = panel->findChild<QPushButton *>();
        auto *dontShow = panel->findChild<QCheckBox *>();
        QVERIFY(close && dontShow);
        const QRect inside = panel->rect().adjusted(1, 1, -1, -1);
        QVERIFY2(inside.contains(rectIn(close, panel)), "the Close button is cut off");
        QVERIFY2(inside.contains(rectIn(dontShow, panel)), "the check box is cut off");
        QVERIFY(close->width() >= close->fontMetrics().horizontalAdvance(close->text()));
        QVERIFY(!panel->geometry().intersects(overlay->rightTextRect()));
        QVERIFY(canvas->rect().contains(panel->geometry()));
        canvas->spotFixButton()->setChecked(false);
    }

    // The "What is TD?" box holds its heading and buttons on one framed
    // panel, inside the box and on the screen.
    void whatIsTd()
    {
        QStringList outside;
        bool seen = false;
        // The box, not the restore question an autosave may raise first.
        whenModal<QDialog>([&](QDialog *dialog) {
            seen = true;
            QTest::qWait(300);
            save(dialog->grab().toImage(), QStringLiteral("what-is-td.png"));
            const QRect area = dialog->rect();
            QList<QWidget *> parts;
            for (QLabel *label : dialog->findChildren<QLabel *>())
                if (label->text().contains(QLatin1String("TD")))
                    parts << label;
            for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>())
                parts << button;
            for (QWidget *child : parts) {
                auto *label = qobject_cast<QLabel *>(child);
                const QString name = label ? label->text() : qobject_cast<QAbstractButton *>(child)->text();
                if (!area.contains(rectIn(child, dialog)))
                    outside << name + QStringLiteral(" leaves the box");
                // A framed panel below the box holds it.
                QFrame *panel = nullptr;
                for (QWidget *up = child->parentWidget(); up && up != dialog; up = up->parentWidget())
                    if (auto *frame = qobject_cast<QFrame *>(up);
                        frame && frame->frameShape() != QFrame::NoFrame && !qobject_cast<QAbstractScrollArea *>(up))
                        panel = frame;
                if (!panel || !panel->rect().contains(rectIn(child, panel)))
                    outside << name + QStringLiteral(" is on no panel");
            }
            if (parts.size() < 5)
                outside << QStringLiteral("only %1 parts found").arg(parts.size());
            // Nothing lies on the help page.
            auto *page = dialog->findChild<QAbstractScrollArea *>();
            if (!page)
                outside << QStringLiteral("no help page");
            for (QWidget *child : page ? parts : QList<QWidget *>())
                if (rectIn(child, dialog).intersects(rectIn(page, dialog)))
                    outside << (qobject_cast<QLabel *>(child) ? qobject_cast<QLabel *>(child)->text()
                                                              : qobject_cast<QAbstractButton *>(child)->text())
                                   + QStringLiteral(" lies on the page");
            const QRect screen = dialog->screen()->availableGeometry();
            if (!screen.contains(dialog->frameGeometry()))
                outside << QStringLiteral("the box leaves the screen");
            dialog->reject();
        }, [](QDialog *dialog) { return dialog->objectName() == QLatin1String("whatIsTdDialog"); });
        window->ShowWhatIsTD(true);
        QVERIFY(seen);
        QVERIFY2(outside.isEmpty(), qPrintable(outside.join(QStringLiteral(", "))));
    }

    // The marker of a slider at the top layer stays below the core's title.
    void coreTitleClear()
    {
        ColorCoreControl *core = window->colorCore;
        QLabel *title = nullptr;
        for (QLabel *label : core->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly))
            if (label->text() == QLatin1String("Color Core"))
                title = label;
        QVERIFY(title);
        const QList<LayerSlider *> sliders = window->colorCoreSliders->findChildren<LayerSlider *>();
        QVERIFY(!sliders.isEmpty() && sliders.first()->colorSlider);
        QSlider *top = sliders.first()->colorSlider;
        const QRect titleRow(0, title->y(), core->width(), title->height());
        const QImage before = core->grab(titleRow).toImage();
        top->setValue(top->maximum());
        // The marker's move and whatever it starts are through.
        QVERIFY(timersDueWithin(500));
        QVERIFY(postedEventsDelivered());
        // The title row looks as it did: no marker or bracket reached it.
        QCOMPARE(core->grab(titleRow).toImage(), before);
        save(window->grab(rectIn(core, window.get()).adjusted(-20, -20, 20, 20)).toImage(),
             QStringLiteral("core-title.png"));
        const QRect titleText = QStyle::alignedRect(
            Qt::LeftToRight, title->alignment(),
            QSize(title->fontMetrics().horizontalAdvance(title->text()), title->fontMetrics().height()),
            title->geometry());
        int shown = 0;
        for (SliderControl *handle : core->findChildren<SliderControl *>()) {
            if (!handle->isVisible())
                continue;
            ++shown;
            QVERIFY2(!handle->geometry().intersects(titleText),
                     qPrintable(QStringLiteral("marker at %1,%2 over the title at %3,%4 %5x%6")
                                    .arg(handle->x())
                                    .arg(handle->y())
                                    .arg(titleText.x())
                                    .arg(titleText.y())
                                    .arg(titleText.width())
                                    .arg(titleText.height())));
        }
        QVERIFY(shown > 0);
    }

    // The light theme, for a look, and back to the dark one.
    void themeSwitch()
    {
        // What the 3D scene leaves free shows the colour the frame on the
        // screen was cleared with: asked before a picture is taken, as a
        // grab draws a fresh frame.
        window->ui->actionLight_Mode->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(window->glCanvas->lastFrameClearColour(), QColor(250, 250, 250), 30000);
        QVERIFY(timersDueWithin(1500));
        save(window->grab().toImage(), QStringLiteral("theme-light.png"));
        window->ui->actionDark_Mode->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(window->glCanvas->lastFrameClearColour(), QColor(25, 35, 45), 30000);
        QVERIFY(timersDueWithin(1500));
        save(window->grab().toImage(), QStringLiteral("theme-dark-again.png"));
    }
};

QTEST_MAIN(TestMainWindowAppearance)
#include "tst_mainwindowappearance.moc"
