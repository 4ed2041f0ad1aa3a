#pragma once

// Drawings for the tests of how the window reads them, and a watch on the
// status bar's "Reading …" message that tells whether the event loop turned
// while the message was up (an event, not a duration: a read that holds the
// window's thread lets no queued call run before the message goes).

#include <QByteArray>
#include <QObject>
#include <QStatusBar>
#include <QColor>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <functional>

inline QByteArray drawingOf(const QByteArray &body)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">" + body + "</svg>";
}

// An image element showing `drawing`, embedded as a data URI.
inline QByteArray embedDrawing(const QByteArray &drawing,
                               const QByteArray &attributes = "width=\"10\" height=\"10\"")
{
    return "<image " + attributes + " href=\"data:image/svg+xml;base64," + drawing.toBase64() + "\"/>";
}

// A drawing long to read: 30,000 rectangles, filling the top tenth in
// #a03060, in a drawing embedded in it.
inline QByteArray longToReadDrawing()
{
    QByteArray rects;
    for (int i = 0; i < 30000; ++i)
        rects += "<rect x=\"" + QByteArray::number(i % 10) + "\" width=\"1\" height=\"1\" fill=\"#a03060\"/>";
    return drawingOf(embedDrawing(drawingOf(rects)));
}

// Runs `action` (once) from the event loop that turns while the status bar
// shows a message starting with `prefix`: inside the window's wait for its
// read or render.
class WhileStatusSays : public QObject
{
public:
    bool fired = false;

    WhileStatusSays(QStatusBar *bar, const QString &prefix, std::function<void()> action)
    {
        connect(bar, &QStatusBar::messageChanged, this, [this, prefix, action](const QString &message) {
            if (fired || !message.startsWith(prefix))
                return;
            fired = true;
            QTimer::singleShot(0, this, action);
        });
    }
};

class ReadingWatch : public QObject
{
public:
    bool sawReading = false;
    bool turnedWhileReading = false;

    ReadingWatch(QStatusBar *bar, const QString &reading)
    {
        connect(bar, &QStatusBar::messageChanged, this, [this, bar, reading](const QString &message) {
            if (message != reading || sawReading)
                return;
            sawReading = true;
            QTimer::singleShot(0, this,
                               [this, bar, reading] { turnedWhileReading = bar->currentMessage() == reading; });
        });
    }
};

// After a read of longToReadDrawing(): the window shows that drawing, asked
// nothing, turned while it read and took the "Reading …" message down. A
// failure here ends the helper; the caller's test fails with it.
template <typename Picture>
void checkLongDrawingShown(const Picture &shown, QStatusBar *bar, const QByteArray &drawing,
                           const QStringList &boxTitles, const ReadingWatch &watch, const QString &reading)
{
    QVERIFY(shown.hasSVG());
    QCOMPARE(shown.rawSVG(), drawing);
    QCOMPARE(shown.pixelColor(shown.width() / 2, shown.height() / 20), QColor(0xa0, 0x30, 0x60));
    QVERIFY2(boxTitles.isEmpty(), qPrintable(boxTitles.join(QStringLiteral(", "))));
    QVERIFY(watch.sawReading);
    QVERIFY(watch.turnedWhileReading);
    QVERIFY(bar->currentMessage() != reading);
}
