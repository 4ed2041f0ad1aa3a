#pragma once

#include "render/OffscreenRenderer.h"

// Acquires a renderer's context unless it is already current on this thread,
// and releases on every way out only what it acquired.
class ContextScope
{
public:
    explicit ContextScope(OffscreenRenderer* r) : renderer(r)
    {
        if (!renderer)
            return;
        if (renderer->isContextCurrent()) {
            current = true;
            return;
        }
        acquired = true;
        current = renderer->acquireContext();
    }
    ~ContextScope() { release(); }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

    void release()
    {
        if (acquired)
            renderer->releaseContext();
        acquired = false;
    }
    bool isCurrent() const { return current; }
    bool didAcquire() const { return acquired; }

private:
    OffscreenRenderer* renderer = nullptr;
    bool acquired = false;
    bool current = false;
};
