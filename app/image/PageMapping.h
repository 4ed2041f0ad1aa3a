#pragma once

#include <cstddef>
#include <vector>

// Large fresh buffers fault in page by page at their first writes; on some
// virtual machines each such fault costs tens of microseconds, more than the
// work that fills the buffer. mapPagesForWrite maps the whole pages of a
// range in one call before it is filled. A hint only: where the system lacks
// the call, or it fails, the pages fault in as before.
void mapPagesForWrite(void* data, size_t bytes);

// Gives an empty vector n value-initialised elements, a large block mapped
// in one call first.
template <typename T> void resizeMapped(std::vector<T>& v, size_t n)
{
    constexpr size_t worthIt = size_t(1) << 20;
    if (v.empty() && n * sizeof(T) >= worthIt) {
        v.reserve(n);
        mapPagesForWrite(v.data(), n * sizeof(T));
    }
    v.resize(n);
}
