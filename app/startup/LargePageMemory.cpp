#include "startup/LargePageMemory.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#if defined(__linux__)
#include <climits>
#include <unistd.h>
#endif

namespace LargePageMemory {

namespace {

constexpr const char* kTunables = "GLIBC_TUNABLES";
constexpr const char* kSetting = "glibc.malloc.hugetlb";
// Set on the restarted process, so that a restart happens at most once even
// when the allocator ignores the setting (an older glibc).
constexpr const char* kRestartedMarker = "TINTARA_LARGE_PAGES_RESTARTED";

} // namespace

KernelMode kernelMode(const std::string& modeFile)
{
    std::ifstream file(modeFile);
    if (!file)
        return KernelMode::Unknown;
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (text.find("[always]") != std::string::npos)
        return KernelMode::Always;
    if (text.find("[madvise]") != std::string::npos)
        return KernelMode::OnRequest;
    if (text.find("[never]") != std::string::npos)
        return KernelMode::Never;
    return KernelMode::Unknown;
}

std::string tunablesForRestart(KernelMode mode, const char* currentTunables)
{
    if (mode != KernelMode::OnRequest)
        return {};
    const std::string current = currentTunables ? currentTunables : "";
    // A value the user chose for the setting, whatever it is, is theirs.
    if (current.find(kSetting) != std::string::npos)
        return {};
    const std::string setting = std::string(kSetting) + "=1";
    return current.empty() ? setting : current + ":" + setting;
}

void restartWithLargePages(char** argv, const std::string& modeFile)
{
#if defined(__linux__) && defined(__GLIBC__)
    if (!argv || !argv[0] || std::getenv(kRestartedMarker))
        return;
    const char* previous = std::getenv(kTunables);
    const std::string tunables = tunablesForRestart(kernelMode(modeFile), previous);
    if (tunables.empty())
        return;
    const std::string previousValue = previous ? previous : "";
    setenv(kTunables, tunables.c_str(), 1);
    setenv(kRestartedMarker, "1", 1);
    // Started by its real path, so the process keeps its own name (a start
    // through /proc/self/exe would be listed as "exe").
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length > 0) {
        path[length] = '\0';
        execv(path, argv);
    }
    execv("/proc/self/exe", argv);
    // Still here: the restart failed. Carry on as started.
    if (previous)
        setenv(kTunables, previousValue.c_str(), 1);
    else
        unsetenv(kTunables);
    unsetenv(kRestartedMarker);
#else
    (void)argv;
    (void)modeFile;
#endif
}

} // namespace LargePageMemory
