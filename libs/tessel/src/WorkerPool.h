#pragma once

#include <cstddef>
#include <functional>

namespace libTessel::detail {

// Number of worker threads the library uses for work inside one mesh.
int workerCount();

// Runs body(i) for i in [0, count) on the library's own thread pool and waits.
// A private pool keeps callers that mesh bands on the global pool free of
// nested waits on that same pool. Runs inline when count < 2 or !parallel.
void parallelFor(std::size_t count, bool parallel, const std::function<void(std::size_t)>& body);

} // namespace libTessel::detail
