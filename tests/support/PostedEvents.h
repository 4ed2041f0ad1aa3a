#pragma once

// Delivers every event posted to the GUI thread before the call: a queued
// slot (a late notice, a second dialog) that would show a fault has run once
// this returns true. For checks that something did not happen, in place of
// a fixed wait that a loaded machine outlasts.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <memory>

inline bool postedEventsDelivered(int timeoutMs = 60000)
{
    const auto reached = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(qApp, [reached] { *reached = true; }, Qt::QueuedConnection);
    const QDeadlineTimer deadline(timeoutMs);
    while (!*reached && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return *reached;
}
