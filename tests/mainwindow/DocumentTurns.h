#pragma once
// What the tests of opens given up share: pictures and drawings long to read
// or render, answers to the window's questions, work made to last far
// longer than a Cancel may take, and the clock of a Cancel.

#include "mainwindow/MainWindow.h"

#include "../support/BoxAnswerer.h"
#include "../support/DrawingReads.h"
#include "../support/WhenModal.h"
#include "../support/WindowTestEnv.h"

#include <panelry/AutoResizeButtonDialog.h>
#include <panelry/ForegroundWait.h>

#include <QAbstractButton>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QElapsedTimer>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSemaphore>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>
#include <QTest>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>

namespace DocumentTurns {

// Pictures from Debian's packages: photographs (python3-skimage) and a
// desktop drawing (gnome-backgrounds).
inline const QString SkimageData = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/");
inline const QString DesktopDrawing = QStringLiteral("/usr/share/backgrounds/gnome/blobs-l.svg");

// Saved as editors save: a new file put in the old one's place at once.
inline bool saveOver(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// A drawing long to read: `count` one-pixel squares in `colour`, inside one
// drawing embedded in it (the embedded drawing is parsed and rendered while
// the outer one is read).
inline QByteArray slowToReadDrawing(int count, const QByteArray &colour)
{
    QByteArray squares;
    squares.reserve(count * 64);
    for (int i = 0; i < count; ++i)
        squares += "<rect x=\"" + QByteArray::number(i % 100) + "\" y=\"" + QByteArray::number(i / 100 % 100)
                   + "\" width=\"1\" height=\"1\" fill=\"" + colour + "\"/>";
    const QByteArray inner = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">" + squares
                             + "</svg>";
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">"
           + embedDrawing(inner, "width=\"100\" height=\"100\"") + "</svg>";
}

// A drawing quick to read and long to render at a fine detail: `copies`
// filled paths of `curves` tall, thin curves over a background.
inline QByteArray slowToRenderDrawing(const QByteArray &colour, int curves, int copies)
{
    QByteArray d = "M 0 1000";
    for (int i = 1; i <= curves; ++i)
        d += " Q " + QByteArray::number(i * 0.1 - 0.05) + ' ' + QByteArray::number(1000 + 900 * ((i % 2) ? 1 : -1))
             + ' ' + QByteArray::number(i * 0.1) + " 1000";
    QByteArray paths;
    for (int copy = 0; copy < copies; ++copy)
        paths += "<path fill=\"" + colour + "\" d=\"" + d + "\"/>";
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2000\" height=\"2000\" viewBox=\"0 0 2000 2000\">"
           "<rect width=\"2000\" height=\"2000\" fill=\""
           + colour + "\"/>" + paths + "</svg>";
}

// A drawing of `count` half-transparent circles: long to read and to render.
inline QByteArray translucentCircles(int count)
{
    QByteArray circles;
    circles.reserve(count * 80);
    for (int i = 0; i < count; ++i)
        circles += "<circle cx=\"" + QByteArray::number((i * 37) % 1000) + "\" cy=\""
                   + QByteArray::number((i * 91) % 1000) + "\" r=\"" + QByteArray::number(2 + i % 9)
                   + "\" fill=\"#c03020\" fill-opacity=\"0.4\"/>";
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000\" height=\"1000\" viewBox=\"0 0 1000 1000\">"
           + circles + "</svg>";
}

// A simple drawing in one colour.
inline QByteArray plainDrawing(const QByteArray &colour)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000\" height=\"1000\" viewBox=\"0 0 1000 1000\">"
           "<rect width=\"1000\" height=\"1000\" fill=\""
           + colour + "\"/></svg>";
}

// A photograph-sized picture, long to read: `side` x `side` pixels of a
// gradient with some grain, 16 bits a channel as a scanner writes them, as
// PNG bytes.
inline QByteArray largePng(int side)
{
    QImage picture(side, side, QImage::Format_RGB32);
    QRandomGenerator grain(86);
    // Rows of grain repeat, far enough apart that the file stays as large
    // as a photograph's.
    constexpr int Period = 97;
    for (int y = 0; y < side; ++y) {
        auto *row = reinterpret_cast<QRgb *>(picture.scanLine(y));
        if (y >= Period) {
            memcpy(row, picture.constScanLine(y - Period), size_t(picture.bytesPerLine()));
            continue;
        }
        for (int x = 0; x < side; ++x) {
            const int g = int(grain.bounded(24));
            row[x] = qRgb(x * 200 / side + g, 90 + g, 220 - x * 200 / side + g);
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(90); // a light compression: quick to write, as long to read
    writer.write(picture.convertToFormat(QImage::Format_RGBX64));
    return png;
}

// Answers the next dialog of buttons that `matches` with the button of this
// text (rejects it when it has none such); notes that it was asked.
inline void answerButtonDialog(const QString &button, bool *asked,
                               std::function<bool(AutoResizeButtonDialog *)> matches)
{
    whenModal<AutoResizeButtonDialog>(
        [button, asked](AutoResizeButtonDialog *dialog) {
            *asked = true;
            for (QAbstractButton *push : dialog->buttons(AutoResizeButtonDialog::PUSHBUTTON)) {
                if (push->text() == button) {
                    push->click();
                    return;
                }
            }
            dialog->reject();
        },
        std::move(matches));
}

// Answers the next "Unsaved Changes" question with the button of this text.
inline void answerUnsavedChanges(const QString &button, bool *asked)
{
    answerButtonDialog(button, asked, [](AutoResizeButtonDialog *dialog) {
        return dialog->windowTitle() == QLatin1String("Unsaved Changes");
    });
}

// Answers the next dialog of this object name with the button of this text.
inline void answerDialog(const QString &name, const QString &button, bool *asked)
{
    answerButtonDialog(button, asked, [name](AutoResizeButtonDialog *dialog) { return dialog->objectName() == name; });
}

// Makes the window's waits whose text starts with `prefix` last until
// finish(), or 30 s at most, however they are asked to stop: a worker that
// takes long and does not stop when asked. The window must give itself back
// at a Cancel all the same. Ended (and the stalls let go) with the object.
class StalledWaits
{
public:
    explicit StalledWaits(const QString &prefix)
    {
        m_pool.setMaxThreadCount(8);
        MainWindow::setExtraWaitWorkForTests(prefix, [this] {
            ++started;
            return QtConcurrent::run(&m_pool, [this] {
                // As long as a stall lasts; the work does not look at its cancel.
                m_gate.tryAcquire(1, 30000);
            });
        });
    }
    ~StalledWaits()
    {
        MainWindow::setExtraWaitWorkForTests(QString(), {});
        finish();
        m_pool.waitForDone();
    }
    void finish() { m_gate.release(100); }

    std::atomic<int> started{0};

private:
    QThreadPool m_pool;
    QSemaphore m_gate;
};

// The clock of a Cancel: when it was given, and when the window's own event
// loop next turned (a call posted at the Cancel was delivered) and the open
// had ended.
class CancelClock
{
public:
    // At the Cancel (from inside the wait, just before the key or click).
    void cancelling()
    {
        m_clock.start();
        m_given = true;
        QTimer::singleShot(0, qApp, [this] {
            if (m_delivered < 0)
                m_delivered = m_clock.elapsed();
        });
    }
    bool given() const { return m_given; }
    // Milliseconds from the Cancel until the window was free again: its
    // loop turned and no wait or command was under way. -1 when it did not
    // happen within `patienceMs`.
    qint64 answeredAfterMs(int patienceMs = 30000)
    {
        const bool free = QTest::qWaitFor(
            [this] { return m_delivered >= 0 && !panelry::ForegroundWait::isBusy(); }, patienceMs);
        if (!free)
            return -1;
        if (m_free < 0)
            m_free = m_clock.elapsed();
        const qint64 answered = std::max(m_delivered, m_free);
        qInfo("The window answered %lld ms after the Cancel", answered);
        return answered;
    }
    // Marks the moment the code that gave the open got control back (the
    // open ended), before any other check of the test runs.
    void openEnded()
    {
        if (m_given && m_free < 0 && !panelry::ForegroundWait::isBusy())
            m_free = m_clock.elapsed();
    }

private:
    QElapsedTimer m_clock;
    bool m_given = false;
    qint64 m_delivered = -1;
    qint64 m_free = -1;
};

} // namespace DocumentTurns

// What the document-turn tests ask of a window beyond its menus.
class DocumentTurnsWindow
{
public:
    // A project as the program saves it: the picture opened at `widthMm`
    // wide (the default size), embedded, and saved to `project`.
    static bool makeProject(WindowTestEnv &env, const QString &picture, double widthMm, const QString &project)
    {
        auto maker = env.makeWindow();
        maker->loadImageWithDefaultSizeAction->setChecked(true);
        maker->defaultWidthMM = widthMm;
        maker->defaultHeightMM = widthMm;
        maker->saveImageInProjectAction->setChecked(true);
        BoxAnswerer boxes;
        if (!maker->OpenImage(picture, false))
            return false;
        QDir().mkpath(QFileInfo(project).absolutePath());
        return maker->SaveProject(project, false, true);
    }

    // What the window's watcher watches.
    static QStringList watched(MainWindow *window) { return window->imageFileWatcher->files(); }
};
