#pragma once

#include <string>

// Big pictures mean blocks of hundreds of megabytes: the picture, its
// luminance, the model's buffers and, inside a software GL driver, textures
// and framebuffers. Faulting such a block in 4 KB pages costs more than the
// work done on it on some machines (a 32 MB block took 95 ms to touch on a
// virtual machine, 3.5 ms when backed by 2 MB pages). Where the kernel hands
// out large pages only on request, glibc's allocator asks for them when its
// "glibc.malloc.hugetlb" setting is 1; that setting is read once, when the
// process starts, so the program starts itself again with it.
namespace LargePageMemory {

// What the kernel does with transparent huge pages, read from its mode file
// ("always [madvise] never": the bracketed word).
enum class KernelMode { Unknown, Always, OnRequest, Never };
KernelMode kernelMode(const std::string& modeFile = "/sys/kernel/mm/transparent_hugepage/enabled");

// The GLIBC_TUNABLES value to start with, or an empty string when the
// current one must stay: the kernel gives large pages without asking or not
// at all, or the value already says what the allocator does with them.
std::string tunablesForRestart(KernelMode mode, const char* currentTunables);

// Starts the running program again with large pages requested, with the same
// arguments and environment, when tunablesForRestart asks for it and this
// process was not itself such a restart. Returns only when no restart took
// place (nothing to do, or the restart failed). Call first thing in main,
// before any thread or window exists.
void restartWithLargePages(char** argv, const std::string& modeFile = "/sys/kernel/mm/transparent_hugepage/enabled");

} // namespace LargePageMemory
