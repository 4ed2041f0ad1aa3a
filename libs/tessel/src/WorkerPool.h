#pragma once

#include <QFuture>

#include <cstddef>
#include <functional>
#include <vector>

namespace libTessel::detail {

// Number of worker threads the library uses for work inside one mesh.
int workerCount();

// Runs body(i) for i in [0, count) on the library's own thread pool and waits.
// A private pool keeps callers that mesh bands on the global pool free of
// nested waits on that same pool. Runs inline when count < 2 or !parallel.
void parallelFor(std::size_t count, bool parallel, const std::function<void(std::size_t)>& body);

// Starts body(item) for every item on the library's thread pool and returns at
// once; items and body must outlive the returned future.
QFuture<void> startParallel(std::vector<std::size_t>& items, const std::function<void(std::size_t)>& body);

} // namespace libTessel::detail
