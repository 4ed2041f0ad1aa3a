#pragma once

// Delivers every event posted to the GUI thread before the call: a queued
// slot (a late notice, a second dialog) that would show a fault has run once
// this returns true. For checks that something did not happen, in place of
// a fixed wait that a loaded machine outlasts.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <QtTest>

#include <memory>

inline bool postedEventsDelivered(int timeoutMs = 60000)
{
    const auto reached = std::make_shared<bool>(false);
    // The core application: some tests that wait so have no GUI one (qApp
    // would name a QApplication there).
    QMetaObject::invokeMethod(QCoreApplication::instance(), [reached] { *reached = true; }, Qt::QueuedConnection);
    const QDeadlineTimer deadline(timeoutMs);
    while (!*reached && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return *reached;
}

// Runs the events until a timer started now for afterMs has fired: every
// timer due sooner (a retry, an animation's ticks, a check the window starts
// a while after its show) has fired before it, however late a loaded machine
// runs them.
inline bool timersDueWithin(int afterMs)
{
    QObject context;
    bool fired = false;
    QTimer::singleShot(afterMs, Qt::PreciseTimer, &context, [&fired] { fired = true; });
    return QTest::qWaitFor([&fired] { return fired; }, 60000 + afterMs);
}
