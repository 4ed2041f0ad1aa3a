/*
 * Rounds the buffer inward to 4096-byte boundaries and has Linux populate those pages for writing,
 * ignoring failure; elsewhere it does nothing.
 */
#include "image/PageMapping.h"

#include <QtGlobal>

#include <cstdint>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

void mapPagesForWrite(void* data, size_t bytes)
{
#if defined(Q_OS_LINUX) && defined(MADV_POPULATE_WRITE)
    const uintptr_t page = 4096;
    // 5000 bytes at address 4000 give 4096 to 8192, leaving partial end pages out.
    const uintptr_t first = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(page - 1);
    if (data && last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    Q_UNUSED(data);
    Q_UNUSED(bytes);
#endif
}
