#include "render/AfterNextFrame.h"

#include "render/GLCanvas.h"

#include <utility>

AfterNextFrame::AfterNextFrame(GLCanvas* view, QObject* parent, int fallbackMs)
    : QObject(parent), view(view), fallbackMs(fallbackMs)
{
    fallback.setSingleShot(true);
    connect(&fallback, &QTimer::timeout, this, &AfterNextFrame::fallbackDue);
    // The frame is counted as it is drawn, and the work starts once the
    // window has shown it (composed and flushed it): queued. A frame drawn
    // before the request, whose queued notice comes after it, does not count.
    if (view)
        connect(
            view, &GLCanvas::redrawn, this,
            [this] {
                const quint64 frame = ++framesDrawn;
                QMetaObject::invokeMethod(this, [this, frame] { frameShown(frame); }, Qt::QueuedConnection);
            },
            Qt::DirectConnection);
}

void AfterNextFrame::frameShown(quint64 frame)
{
    if (frame > requestedAfterFrame)
        runWaiting();
}

bool AfterNextFrame::viewHeld() const
{
    return view && view->isVisible() && !view->updatesEnabled();
}

void AfterNextFrame::request(std::function<void()> call)
{
    if (!view || !view->isVisible()) {
        waiting = {};
        heldMeanwhile = false;
        fallback.stop();
        call();
        return;
    }
    waiting = std::move(call);
    requestedAfterFrame = framesDrawn;
    // The first request's deadline holds: a stream of requests cannot put
    // the work off for ever.
    if (fallback.isActive())
        return;
    heldMeanwhile = viewHeld();
    fallback.start(heldMeanwhile ? HeldPollMs : fallbackMs);
}

void AfterNextFrame::fallbackDue()
{
    // A load holds the view: the interval counts from when it lets go, so a
    // long load does not use up the time its first frame needs.
    if (viewHeld()) {
        heldMeanwhile = true;
        fallback.start(HeldPollMs);
        return;
    }
    if (heldMeanwhile) {
        heldMeanwhile = false;
        fallback.start(fallbackMs);
        return;
    }
    runWaiting();
}

void AfterNextFrame::runWaiting()
{
    fallback.stop();
    heldMeanwhile = false;
    if (!waiting)
        return;
    std::function<void()> call = std::move(waiting);
    waiting = {};
    call();
}
