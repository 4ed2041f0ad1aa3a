/*
 * Replaces global operator new and delete, putting the requested size into a 16-byte header before
 * each block, so that freeing a block can take the same number off the running total that
 * allocating it added.
 */
#include "AllocationTracker.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> g_current{0};
std::atomic<std::size_t> g_peak{0};
constexpr std::size_t kHeader = 16; // keeps max_align_t alignment

void* track(std::size_t size)
{
    void* block = std::malloc(size + kHeader);
    if (!block)
        throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    // fetch_add returns the total from before the addition, hence the second + size.
    const std::size_t now = g_current.fetch_add(size) + size;
    std::size_t seen = g_peak.load();
    // A failed exchange reloads seen, so the loop also ends once another thread has stored a
    // higher peak.
    while (now > seen && !g_peak.compare_exchange_weak(seen, now)) {
    }
    return static_cast<char*>(block) + kHeader;
}

void untrack(void* p) noexcept
{
    if (!p)
        return;
    void* block = static_cast<char*>(p) - kHeader;
    g_current.fetch_sub(*static_cast<std::size_t*>(block));
    std::free(block);
}
} // namespace

void* operator new(std::size_t size) { return track(size); }
void* operator new[](std::size_t size) { return track(size); }
void operator delete(void* p) noexcept { untrack(p); }
void operator delete[](void* p) noexcept { untrack(p); }
void operator delete(void* p, std::size_t) noexcept { untrack(p); }
void operator delete[](void* p, std::size_t) noexcept { untrack(p); }

namespace allocation {
void resetPeak() { g_peak.store(g_current.load()); }
std::size_t current() { return g_current.load(); }
std::size_t peak() { return g_peak.load(); }
} // namespace allocation
