#include "render/AfterNextFrame.h"

#include "render/GLCanvas.h"

#include <utility>

AfterNextFrame::AfterNextFrame(GLCanvas* view, QObject* parent, int fallbackMs) : QObject(parent), view(view)
{
    fallback.setSingleShot(true);
    fallback.setInterval(fallbackMs);
    connect(&fallback, &QTimer::timeout, this, &AfterNextFrame::fallbackDue);
    // Queued: the window shows the frame (composes and flushes it) after the
    // view has drawn it; the work starts once that is done too.
    if (view)
        connect(view, &GLCanvas::redrawn, this, &AfterNextFrame::runWaiting, Qt::QueuedConnection);
}

void AfterNextFrame::request(std::function<void()> call)
{
    if (!view || !view->isVisible()) {
        waiting = {};
        fallback.stop();
        call();
        return;
    }
    waiting = std::move(call);
    // The first request's deadline holds: a stream of requests cannot put
    // the work off for ever.
    if (!fallback.isActive())
        fallback.start();
}

void AfterNextFrame::fallbackDue()
{
    if (view && view->isVisible() && !view->updatesEnabled()) {
        fallback.start();
        return;
    }
    runWaiting();
}

void AfterNextFrame::runWaiting()
{
    fallback.stop();
    if (!waiting)
        return;
    std::function<void()> call = std::move(waiting);
    waiting = {};
    call();
}
