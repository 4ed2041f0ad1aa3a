#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class GLCanvas;

// Starts background work that would compete with the 3D view's next frame
// once that frame has been drawn. With a software OpenGL the off-screen
// passes share the rasteriser with the view, so a colour analysis of a new
// picture started beside the view's first frame of it held the window twice
// as long. A call asked for while another waits replaces it: the work is of
// the latest state only. A hidden view draws no frame, so the call runs at
// once; a shown view that draws none within the fallback interval gets the
// call then. While a load holds the view's updates the interval waits: it
// counts from the view's release.
class AfterNextFrame : public QObject
{
    Q_OBJECT
public:
    // Long enough for a software-drawn frame of a busy window.
    static constexpr int DefaultFallbackMs = 1000;
    // How often a held view is looked at again.
    static constexpr int HeldPollMs = 50;

    explicit AfterNextFrame(GLCanvas* view, QObject* parent = nullptr, int fallbackMs = DefaultFallbackMs);

    void request(std::function<void()> call);
    bool isWaiting() const { return bool(waiting); }

private:
    void runWaiting();
    void frameShown(quint64 frame);
    void fallbackDue();
    bool viewHeld() const;

    QPointer<GLCanvas> view;
    const int fallbackMs;
    std::function<void()> waiting;
    // The view was held since the call was asked for.
    bool heldMeanwhile = false;
    QTimer fallback;
    // Frames the view has drawn, and how many it had when the waiting call
    // was asked for.
    quint64 framesDrawn = 0;
    quint64 requestedAfterFrame = 0;
};
