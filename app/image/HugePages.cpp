/*
 * Passes the kernel a huge-page hint for buffers of at least 8 MiB, and does nothing where the
 * hint is not available.
 */
#include "image/HugePages.h"

#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace HugePages {

void advise(void* data, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
    if (!data || bytes < 4 * kHugePage)
        return;
    // The start is rounded up and the end down, so the advice does not spill onto memory outside
    // the buffer.
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHugePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE); // a refusal changes nothing
#else
    (void)data;
    (void)bytes;
#endif
}

} // namespace HugePages
