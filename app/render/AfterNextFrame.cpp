#include "render/AfterNextFrame.h"

#include "render/GLCanvas.h"

#include <utility>

AfterNextFrame::AfterNextFrame(GLCanvas* view, QObject* parent, int fallbackMs)
    : QObject(parent), view(view), fallbackMs(fallbackMs)
{
    fallback.setSingleShot(true);
    connect(&fallback, &QTimer::timeout, this, &AfterNextFrame::fallbackDue);
    // Queued: the window shows the frame (composes and flushes it) after the
    // view has drawn it; the work starts once that is done too.
    if (view)
        connect(view, &GLCanvas::redrawn, this, &AfterNextFrame::runWaiting, Qt::QueuedConnection);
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
