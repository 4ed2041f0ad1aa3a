/*
 * Writes a text report when the process faults or terminates, and later makes its symbol names
 * readable. Setup puts paths, an alternate stack and signal handlers in place; on a crash, one
 * thread claims the static tables, records its own stack first, asks the other threads for theirs
 * by signal, has a helper process resolve the frames, and writes the file. Frames of all threads
 * share one table, and the helper's answer lines match it by index. The paths therefore have to be
 * set before a crash, and the tables may be filled only between claiming and releasing the report.
 */
#include "startup/CrashReporter.h"

#include "startup/CrashReportDemangling.h"

#include <docshelf/PlainFile.h>
#include <docshelf/PlainSaveFile.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace CrashReporter {

namespace {

// ---------------------------------------------------------------------------
// Storage prepared before any crash: the handlers must not allocate.

constexpr std::size_t PathCapacity = 4096;
constexpr int MaxThreads = 1024;
constexpr int MaxFramesPerThread = 256;
// Smaller than MaxThreads * MaxFramesPerThread (262144), so 256 threads of full depth fill the
// table. Threads recorded after that keep their entry but get no frames.
constexpr int MaxTotalFrames = 65536;
// 16 MiB, which is 256 bytes per line on average when the frame table is full. Offsets into it fit
// the 32-bit symbolLineStart entries.
constexpr std::size_t SymbolBufferSize = 16u << 20;
constexpr std::size_t AlternateStackSize = 512u << 10;
constexpr int ThreadCaptureTimeoutMs = 1000;
constexpr int SymbolizerTimeoutMs = 30000;
constexpr int DemanglerTimeoutMs = 10000;

// The default is relative, so without setReportBasePath reports land in the current directory.
char basePath[PathCapacity] = "crashlog.txt";
// The report being written, and whether a frame in it carries a symbol the
// handler named itself in linker form.
char reportPath[PathCapacity + 64] = "";
bool reportHasMangledFrames = false;
char symbolizerPath[PathCapacity] = "";
long processorCount = 1;
// Zero means that no capture handler is installed; captureOtherThread then fails at once instead
// of waiting for an answer.
int captureSignal = 0;

// Numeric processor-architecture codes of the Windows system information,
// kept so that reports compare across platforms.
#if defined(__x86_64__)
constexpr int ProcessorArchitecture = 9;
#elif defined(__aarch64__)
constexpr int ProcessorArchitecture = 12;
#elif defined(__i386__)
constexpr int ProcessorArchitecture = 0;
#else
constexpr int ProcessorArchitecture = 0xFFFF;
#endif

// Modules whose faults are not reported (they raise exceptions as part of
// normal operation on the platform these names come from).
const char *const ignoredModules[] = {"kernelbase.dll", "combase.dll", "shell32.dll", "windows.ui.dll",
                                      "ntdll.dll"};

// A stack overflow faults with no room left on the thread's own stack, so the fault handler needs
// separate memory to run on.
alignas(16) char alternateStack[AlternateStackSize];

// The thread's frames are entries firstFrame to firstFrame + frameCount - 1 of framePcs and
// frameExact. A thread that gave no stack keeps a record with failed set, so the report still
// shows that it existed.
struct ThreadRecord
{
    int threadId = 0;
    int firstFrame = 0;
    int frameCount = 0;
    bool failed = false;
};

ThreadRecord threads[MaxThreads];
int threadCount = 0;
std::uintptr_t framePcs[MaxTotalFrames];
// True when the program counter is the interrupted instruction itself (first
// frame, or the frame a signal interrupted); other frames hold return
// addresses, looked up one byte earlier to land in the calling line.
bool frameExact[MaxTotalFrames];
int totalFrames = 0;

char symbolText[SymbolBufferSize];
std::size_t symbolTextLength = 0;
// Entry i is the offset in symbolText of the answer for frame i of framePcs.
std::uint32_t symbolLineStart[MaxTotalFrames];
int symbolLineCount = 0;

// One report at a time: the kernel id of the thread writing it.
std::atomic<int> reportingThread{0};

// Hand-over of another thread's stack: the crashing thread asks, the target
// thread walks its own interrupted stack in the capture signal's handler.
enum CaptureState : int { Idle, Requested, Capturing, Done, Abandoned };
// The normal path is Idle, Requested, Capturing, Done. The asking thread can move Requested or
// Capturing to Abandoned when time runs out. Both sides change a contested state by
// compare-exchange, so just one of them wins.
std::atomic<int> captureState{Idle};
std::atomic<int> captureTarget{0};
std::uintptr_t capturePcs[MaxFramesPerThread];
bool captureExact[MaxFramesPerThread];
std::atomic<int> captureCount{0};

int currentThreadId()
{
    // The kernel id is the number that /proc/self/task lists and tgkill takes; a pthread_t would
    // not match either.
    return int(::syscall(SYS_gettid));
}

void sleepMilliseconds(long ms)
{
    timespec delay{ms / 1000, (ms % 1000) * 1000000L};
    // An interrupted nanosleep stores the remaining time in delay, so the next round sleeps only
    // for the rest.
    while (::nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

// ---------------------------------------------------------------------------
// Formatting without allocation.

std::size_t textLength(const char *text)
{
    std::size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

bool contains(const char *haystack, std::size_t haystackLength, const char *needle)
{
    const std::size_t n = textLength(needle);
    if (n == 0 || n > haystackLength)
        return false;
    for (std::size_t i = 0; i + n <= haystackLength; ++i) {
        if (std::memcmp(haystack + i, needle, n) == 0)
            return true;
    }
    return false;
}

// Writes a number into buf (no terminator), returns its length.
std::size_t formatUnsigned(char *buf, std::uint64_t value, unsigned base, int minDigits, bool upper)
{
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char tmp[32];
    int n = 0;
    // Digits come out lowest first and are reversed at the end. The do loop gives zero one digit;
    // the padding turns 7 with minDigits 2 into "07". At most 32 characters are written, which is
    // the room a caller with an arbitrary value and base must provide.
    do {
        tmp[n++] = digits[value % base];
        value /= base;
    } while (value != 0 && n < 32);
    while (n < minDigits && n < 32)
        tmp[n++] = '0';
    for (int i = 0; i < n; ++i)
        buf[i] = tmp[n - 1 - i];
    return std::size_t(n);
}

// Buffered writer on a file descriptor.
class ReportWriter
{
public:
    explicit ReportWriter(int fd) : m_fd(fd) {}
    // Only flushes: the descriptor stays open and belongs to the caller, who syncs and closes it
    // after the writer is gone.
    ~ReportWriter() { flush(); }

    void text(const char *s, std::size_t n)
    {
        // Text longer than the free space is split. With an empty buffer, 20000 bytes become a
        // full chunk of 16384, a flush, and 3616 bytes that stay buffered.
        while (n > 0) {
            if (m_used == sizeof(m_buffer))
                flush();
            std::size_t chunk = sizeof(m_buffer) - m_used;
            if (chunk > n)
                chunk = n;
            std::memcpy(m_buffer + m_used, s, chunk);
            m_used += chunk;
            s += chunk;
            n -= chunk;
        }
    }
    void text(const char *s) { text(s, textLength(s)); }
    void number(std::uint64_t value, unsigned base = 10, int minDigits = 1, bool upper = false)
    {
        char buf[32];
        text(buf, formatUnsigned(buf, value, base, minDigits, upper));
    }
    void flush()
    {
        std::size_t done = 0;
        while (done < m_used) {
            // write may take only part of the buffer, so the loop goes on from done. An
            // interruption is retried; another failure gives up on the remaining bytes.
            const ssize_t written = ::write(m_fd, m_buffer + done, m_used - done);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                break;
            done += std::size_t(written);
        }
        // Reset even after a failed write. Otherwise text() would find the buffer still full, copy
        // chunks of zero bytes and never finish.
        m_used = 0;
    }

private:
    int m_fd;
    std::size_t m_used = 0;
    // Static, to keep 16 KiB off the handler's stack. All writers share it, so two of them must
    // not be in use at once.
    static inline char m_buffer[16384];
};

// ---------------------------------------------------------------------------
// Module lookup in /proc/self/maps, read line by line with plain reads.

// Finds the mapping that holds the address; copies its path (may be empty)
// into path. Returns false when no mapping holds it.
bool findModulePath(std::uintptr_t address, char *path, std::size_t capacity)
{
    // Set first, so that the caller finds a terminated string even when the file cannot be opened
    // or no mapping matches.
    path[0] = '\0';
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char chunk[4096];
    char line[PathCapacity + 256];
    std::size_t lineLength = 0;
    bool found = false;
    auto examineLine = [&]() {
        line[lineLength] = '\0';
        std::uintptr_t start = 0, end = 0;
        std::size_t i = 0;
        // Reads lower-case hexadecimal from position i and stops at the first other character,
        // which is the '-' after the start address and the space after the end address.
        auto hex = [&](std::uintptr_t &out) {
            out = 0;
            while (i < lineLength) {
                const char c = line[i];
                int v;
                if (c >= '0' && c <= '9')
                    v = c - '0';
                else if (c >= 'a' && c <= 'f')
                    v = c - 'a' + 10;
                else
                    break;
                out = out * 16 + std::uintptr_t(v);
                ++i;
            }
        };
        hex(start);
        if (i >= lineLength || line[i] != '-')
            return;
        ++i;
        hex(end);
        // The end address is exclusive: for a mapping 400000-45a000, address 45a000 is already
        // outside.
        if (address < start || address >= end)
            return;
        found = true;
        // Then permissions, offset, device and inode; the path (possibly
        // missing, for anonymous memory) is the rest of the line.
        for (int field = 0; field < 4; ++field) {
            while (i < lineLength && line[i] == ' ')
                ++i;
            while (i < lineLength && line[i] != ' ')
                ++i;
        }
        while (i < lineLength && line[i] == ' ')
            ++i;
        std::size_t n = 0;
        // Copies up to the end of the line and not up to the next space, because a path may
        // contain spaces. A path that is too long is cut to fit.
        while (i < lineLength && n + 1 < capacity)
            path[n++] = line[i++];
        path[n] = '\0';
    };
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        // line and lineLength live outside the read loop, since a line can begin in one chunk and
        // end in the next. An overlong line loses its tail, but the addresses at its front
        // survive.
        for (ssize_t k = 0; k < got && !found; ++k) {
            if (chunk[k] == '\n') {
                examineLine();
                lineLength = 0;
            } else if (lineLength + 1 < sizeof(line)) {
                line[lineLength++] = chunk[k];
            }
        }
        if (found)
            break;
    }
    ::close(fd);
    return found;
}

const char *baseName(const char *path)
{
    const char *name = path;
    for (const char *p = path; *p; ++p) {
        if (*p == '/')
            name = p + 1;
    }
    return name;
}

// ---------------------------------------------------------------------------
// Stack walking.

// Walks from an initialised cursor into out; returns the frame count.
int walkStack(unw_cursor_t &cursor, std::uintptr_t *pcs, bool *exact, int capacity)
{
    int count = 0;
    bool nextExact = true;
    for (;;) {
        unw_word_t ip = 0;
        // An instruction pointer of zero marks the end of a usable chain. If the very first one is
        // zero, as after a call through a null pointer, the walk returns no frames.
        if (unw_get_reg(&cursor, UNW_REG_IP, &ip) < 0 || ip == 0)
            break;
        // A deeper stack is cut here; the innermost frames, nearest the fault, are the ones kept.
        if (count == capacity)
            break;
        pcs[count] = std::uintptr_t(ip);
        exact[count] = nextExact;
        ++count;
        // The frame above a signal frame was interrupted, not called.
        nextExact = unw_is_signal_frame(&cursor) > 0;
        // Zero means the outermost frame was reached and a negative value that unwinding failed.
        // The frames found so far count in both cases.
        if (unw_step(&cursor) <= 0)
            break;
    }
    return count;
}

int walkFromSignalContext(void *context, std::uintptr_t *pcs, bool *exact, int capacity)
{
    unw_cursor_t cursor;
    // A negative result tells captureOtherThread that the context could not be used, as distinct
    // from a walk that found no frames.
    if (unw_init_local2(&cursor, static_cast<unw_context_t *>(context), UNW_INIT_SIGNAL_FRAME) < 0)
        return -1;
    return walkStack(cursor, pcs, exact, capacity);
}

void addThread(int threadId, const std::uintptr_t *pcs, const bool *exact, int count, bool failed)
{
    if (threadCount == MaxThreads)
        return;
    ThreadRecord &record = threads[threadCount++];
    record.threadId = threadId;
    record.firstFrame = totalFrames;
    record.failed = failed;
    int stored = 0;
    // Stops when the shared table is full, and the record counts only what was stored: with 65530
    // entries taken, a stack of 10 frames keeps 6.
    for (int i = 0; i < count && totalFrames < MaxTotalFrames; ++i, ++stored) {
        framePcs[totalFrames] = pcs[i];
        frameExact[totalFrames] = exact[i];
        ++totalFrames;
    }
    record.frameCount = stored;
}

// The capture signal's handler, run by a thread asked for its stack.
void captureHandler(int, siginfo_t *, void *context)
{
    // The signal can arrive between a system call and the interrupted code's look at errno, so the
    // value must be the same afterwards.
    const int savedErrno = errno;
    int expected = Requested;
    // A signal that arrives after its request was withdrawn finds another state or another target
    // and leaves the capture buffers alone.
    if (captureTarget.load() == currentThreadId()
        && captureState.compare_exchange_strong(expected, Capturing)) {
        const int count = walkFromSignalContext(context, capturePcs, captureExact, MaxFramesPerThread);
        // Stored before Done, so that a reader who sees Done also sees this count and the filled
        // arrays.
        captureCount.store(count);
        captureState.store(Done);
    }
    errno = savedErrno;
}

// Asks one other thread for its stack; false when it did not answer in time.
bool captureOtherThread(int threadId)
{
    captureCount.store(0);
    // The target is set before the state turns to Requested. In the reverse order, a thread asked
    // earlier and answering late could find its own id beside the new request and fill the buffers
    // with the wrong stack.
    captureTarget.store(threadId);
    captureState.store(Requested);
    // tgkill fails, for instance, when the thread has ended since the directory was read. No
    // handler will run then, so the request is taken back without waiting.
    if (captureSignal == 0 || ::syscall(SYS_tgkill, ::getpid(), threadId, captureSignal) != 0) {
        captureState.store(Idle);
        return false;
    }
    for (int waited = 0; waited < ThreadCaptureTimeoutMs; ++waited) {
        if (captureState.load() == Done)
            break;
        sleepMilliseconds(1);
    }
    int expected = Requested;
    // Settles the race at the deadline. If the state is still Requested, the request is withdrawn
    // and the thread counts as silent; if the exchange fails, the target has already started or
    // finished its walk.
    if (captureState.compare_exchange_strong(expected, Abandoned))
        return false;
    // The thread is walking right now: give it a little longer.
    for (int waited = 0; waited < ThreadCaptureTimeoutMs && captureState.load() != Done; ++waited)
        sleepMilliseconds(1);
    expected = Capturing;
    if (captureState.compare_exchange_strong(expected, Abandoned))
        return false;
    // Done alone is not enough: a count of -1 means that the target answered but could not walk
    // its context.
    return captureState.load() == Done && captureCount.load() >= 0;
}

void captureOtherThreads(int selfId)
{
    const int fd = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // The directory is read by system call into this stack buffer, because opendir would allocate.
    alignas(8) char entries[8192];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, fd, entries, sizeof(entries));
        if (got <= 0)
            break;
        for (long offset = 0; offset < got;) {
            // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
            unsigned short recordLength;
            // The length lies at offset 8 + 8 = 16 and the name at 16 + 2 + 1 = 19. memcpy reads
            // the length without depending on alignment.
            std::memcpy(&recordLength, entries + offset + 16, sizeof(recordLength));
            const char *name = entries + offset + 19;
            // Advanced before the checks below, since their continue statements would otherwise
            // look at the same entry forever.
            offset += recordLength;
            // Skips "." and ".."; the other entries are named by thread id.
            if (name[0] < '0' || name[0] > '9')
                continue;
            int threadId = 0;
            for (const char *p = name; *p >= '0' && *p <= '9'; ++p)
                threadId = threadId * 10 + (*p - '0');
            if (threadId == selfId)
                continue;
            // The capture buffers are reused for the next thread, so addThread copies the frames
            // into the shared table right away.
            if (captureOtherThread(threadId))
                addThread(threadId, capturePcs, captureExact, captureCount.load(), false);
            else
                addThread(threadId, nullptr, nullptr, 0, true);
        }
    }
    ::close(fd);
    captureState.store(Idle);
}

// ---------------------------------------------------------------------------
// Source lines from the helper program.

void parseSymbolLines()
{
    symbolLineCount = 0;
    std::size_t start = 0;
    // Each newline becomes a terminator, which makes every line a C string in place. Text after
    // the last newline is an incomplete answer and is not counted: "a\nb\nc" yields two lines, at
    // offsets 0 and 2.
    for (std::size_t i = 0; i < symbolTextLength && symbolLineCount < MaxTotalFrames; ++i) {
        if (symbolText[i] == '\n') {
            symbolText[i] = '\0';
            symbolLineStart[symbolLineCount++] = std::uint32_t(start);
            start = i + 1;
        }
    }
}

bool waitFor(int fd, short events, long deadlineMs, long &elapsedMs)
{
    // elapsedMs belongs to the caller and carries over between calls, so the limit applies to the
    // waiting of a whole exchange, not to one call. It grows by 100 for each poll that times out
    // or is interrupted; 30000 therefore allows 300 such polls.
    while (elapsedMs < deadlineMs) {
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
        elapsedMs += 100;
    }
    return false;
}

// Runs the helper on all collected frames; afterwards symbolLineCount lines
// (one per frame, in order) are available, 0 when the helper failed.
void runSymbolizer()
{
    symbolTextLength = 0;
    symbolLineCount = 0;
    // With no lines available, writeFrame falls back to the memory map and the unwinder for every
    // frame.
    if (symbolizerPath[0] == '\0' || totalFrames == 0 || ::access(symbolizerPath, X_OK) != 0)
        return;

    // Sockets rather than pipes, because send takes MSG_NOSIGNAL. In both pairs, end 0 stays here
    // and end 1 goes to the helper.
    int toHelper[2];
    int fromHelper[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, toHelper) != 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fromHelper) != 0) {
        ::close(toHelper[0]);
        ::close(toHelper[1]);
        return;
    }

    char pidText[24];
    // formatUnsigned adds no terminator; the length it returns is the index where one belongs.
    pidText[formatUnsigned(pidText, std::uint64_t(::getpid()), 10, 1, false)] = '\0';

    // _Fork runs no atfork handlers, which could wait for a lock that the crashed process holds.
    const pid_t child = ::_Fork();
    // The copies that dup2 puts on standard input and output lack the close-on-exec flag and
    // survive execve, while the original socket ends close. If execve fails, the child must leave
    // with _exit and not continue in the parent's code.
    if (child == 0) {
        ::dup2(toHelper[1], STDIN_FILENO);
        ::dup2(fromHelper[1], STDOUT_FILENO);
        char *const argv[] = {symbolizerPath, pidText, nullptr};
        ::execve(symbolizerPath, argv, environ);
        ::_exit(127);
    }
    ::close(toHelper[1]);
    ::close(fromHelper[1]);
    if (child < 0) {
        ::close(toHelper[0]);
        ::close(fromHelper[0]);
        return;
    }

    // One budget for sending the request and receiving the answer together.
    long elapsed = 0;
    bool ok = true;
    // Request: one line per frame, "<pc> <lookup address>" in hexadecimal.
    for (int i = 0; i < totalFrames && ok; ++i) {
        // Two 64-bit values of up to 16 digits each, a space and a newline need 34 characters.
        char line[48];
        std::size_t n = formatUnsigned(line, framePcs[i], 16, 1, false);
        line[n++] = ' ';
        // A call can be the last instruction of its line or function, so its return address may
        // already belong to the next one. A return address 401005 is sent as "401005 401004".
        const std::uintptr_t lookup = frameExact[i] ? framePcs[i] : framePcs[i] - 1;
        n += formatUnsigned(line + n, lookup, 16, 1, false);
        line[n++] = '\n';
        std::size_t sent = 0;
        while (sent < n) {
            if (!waitFor(toHelper[0], POLLOUT, SymbolizerTimeoutMs, elapsed)) {
                ok = false;
                break;
            }
            // Without MSG_NOSIGNAL, a helper that has already exited would raise SIGPIPE here;
            // with it, send just fails.
            const ssize_t w = ::send(toHelper[0], line + sent, n - sent, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            sent += std::size_t(w);
        }
    }
    ::shutdown(toHelper[0], SHUT_WR);

    // The shutdown above gives the helper its end of input, while the other pair stays open for
    // the answer. Reading ends at end of stream, on a failure or when symbolText is full.
    while (ok && symbolTextLength < SymbolBufferSize) {
        if (!waitFor(fromHelper[0], POLLIN, SymbolizerTimeoutMs, elapsed)) {
            ok = false;
            break;
        }
        const ssize_t r = ::recv(fromHelper[0], symbolText + symbolTextLength,
                                 SymbolBufferSize - symbolTextLength, 0);
        if (r < 0 && errno == EINTR)
            continue;
        // Zero means that the helper's side is closed. It can be seen only because this process
        // closed its own copy of fromHelper[1] after the fork.
        if (r <= 0)
            break;
        symbolTextLength += std::size_t(r);
    }
    ::close(toHelper[0]);
    ::close(fromHelper[0]);
    // After a timeout the helper may still be running, and the blocking wait below would last as
    // long as it does.
    if (!ok)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Also done after a failed exchange: complete lines that did arrive are used, and frames
    // beyond them get empty fields.
    parseSymbolLines();
}

// Splits a helper line "module\tsymbol\tdisplacement\tfile\tline" in place.
struct SymbolFields
{
    // Fields start as empty strings, not null, so callers can test the first character directly.
    const char *module = "";
    const char *symbol = "";
    const char *displacement = "";
    const char *file = "";
    const char *line = "";
};

SymbolFields symbolFieldsFor(int frame)
{
    SymbolFields fields;
    if (frame >= symbolLineCount)
        return fields;
    // The tabs are overwritten with terminators, so a frame's line can be split only once. A
    // second call would stop at the first terminator and return just the module.
    char *p = symbolText + symbolLineStart[frame];
    const char **targets[] = {&fields.module, &fields.symbol, &fields.displacement, &fields.file, &fields.line};
    for (int f = 0; f < 5; ++f) {
        *targets[f] = p;
        while (*p && *p != '\t')
            ++p;
        if (*p == '\t')
            *p++ = '\0';
        else {
            for (int rest = f + 1; rest < 5; ++rest)
                *targets[rest] = "";
            break;
        }
    }
    return fields;
}

// ---------------------------------------------------------------------------
// Report.

void writeFrame(ReportWriter &out, int frameNumber, int frameIndex)
{
    const std::uintptr_t pc = framePcs[frameIndex];
    SymbolFields fields = symbolFieldsFor(frameIndex);

    // Static to spare the handler's stack; module may point into it until the line is written.
    static char modulePath[PathCapacity];
    const char *module = fields.module;
    if (module[0] == '\0') {
        module = "Unknown Module";
        // "Unknown Module" stays for an address outside every mapping and for memory without a
        // file behind it, such as generated code.
        if (findModulePath(pc, modulePath, sizeof(modulePath)) && modulePath[0] != '\0')
            module = baseName(modulePath);
    }

    out.text(module);
    out.text("[");
    // Two digits at least, because the demangling step recognises a frame line only with two or
    // more digits in the brackets.
    out.number(std::uint64_t(frameNumber), 10, 2);
    out.text("] ");
    if (fields.symbol[0] != '\0') {
        out.text(module);
        out.text("!");
        out.text(fields.symbol);
        out.text("+0x");
        out.text(fields.displacement[0] ? fields.displacement : "0");
        if (fields.file[0] != '\0') {
            out.text(" [");
            out.text(fields.file);
            out.text(":");
            out.text(fields.line);
            out.text("]");
        }
    } else {
        // Without the helper, the unwinder's own symbol lookup.
        static char symbol[2001];
        unw_word_t offset = 0;
        unw_accessors_t *accessors = unw_get_accessors(unw_local_addr_space);
        // The same one-byte step back as in the helper's request, so both ways of naming a frame
        // pick the same function.
        const std::uintptr_t lookup = frameExact[frameIndex] ? pc : pc - 1;
        if (accessors && accessors->get_proc_name
            && accessors->get_proc_name(unw_local_addr_space, lookup, symbol, sizeof(symbol), &offset,
                                        nullptr)
                   == 0
            && symbol[0] != '\0') {
            out.text(module);
            out.text("!");
            out.text(symbol);
            out.text("+0x");
            // The offset belongs to the lookup address, so the byte taken off is added again. For
            // a function at 1000 and a return address 1005, the lookup at 1004 gives offset 4 and
            // the line shows 5.
            out.number(std::uint64_t(offset + (pc - lookup)), 16);
            if (symbol[0] == '_' && symbol[1] == 'Z')
                reportHasMangledFrames = true;
        } else {
            out.text(module);
            // A line of this form has no "+0x", so the demangling step passes over it.
            out.text("!0x");
            out.number(pc, 16);
        }
    }
    out.text("\n");
}

void WriteThreadStackTrace(const ThreadRecord &thread, ReportWriter &out)
{
    if (thread.failed) {
        out.text("Failed to get thread context\n");
        return;
    }
    out.text("\nThread ID: 0x");
    out.number(std::uint64_t(thread.threadId), 16, 8);
    out.text("\n");
    // Frame numbers start at 0 for each thread, while the index runs on through the table shared
    // by all threads.
    for (int i = 0; i < thread.frameCount; ++i)
        writeFrame(out, i, thread.firstFrame + i);
}

int openReportFile(const char *stamp)
{
    // Two reports in the same second get distinct names ("_1", "_2", ...), so
    // no report is overwritten.
    char path[PathCapacity + 64];
    // O_EXCL makes open fail with EEXIST if the name is taken, and only that error leads to
    // another attempt. For a stamp S the names are crashlog.txt_S.txt, crashlog.txt_S_1.txt and so
    // on up to _99, a form that the pattern in demangleReports matches.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::size_t n = 0;
        auto append = [&](const char *s) {
            while (*s && n + 1 < sizeof(path))
                path[n++] = *s++;
        };
        append(basePath);
        append("_");
        append(stamp);
        if (attempt > 0) {
            char suffix[16];
            suffix[0] = '_';
            suffix[1 + formatUnsigned(suffix + 1, std::uint64_t(attempt), 10, 1, false)] = '\0';
            append(suffix);
        }
        append(".txt");
        path[n] = '\0';
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // The name is kept for demangleWrittenReport, which needs the one actually used, including
        // any suffix.
        if (fd >= 0)
            std::memcpy(reportPath, path, n + 1);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Once the report is on disk, the helper demangles the frames the handler had
// to name itself (no demangler may run here). Without the helper, the program
// does it at its next start.
void demangleWrittenReport()
{
    if (!reportHasMangledFrames || reportPath[0] == '\0' || symbolizerPath[0] == '\0'
        || ::access(symbolizerPath, X_OK) != 0)
        return;
    const pid_t child = ::_Fork();
    if (child == 0) {
        char option[] = "--demangle";
        char *const argv[] = {symbolizerPath, option, reportPath, nullptr};
        ::execve(symbolizerPath, argv, environ);
        ::_exit(127);
    }
    if (child < 0)
        return;
    int status = 0;
    // Polls instead of blocking, so a stuck helper holds up the dying process for about 10 seconds
    // at most: 1000 rounds of 10 ms.
    for (int waited = 0; waited < DemanglerTimeoutMs; waited += 10) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        // Ends when the helper has exited, and also when waitpid reports that there is no such
        // child left to wait for.
        if (done == child || (done < 0 && errno != EINTR))
            return;
        sleepMilliseconds(10);
    }
    ::kill(child, SIGKILL);
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

// Available memory as the kernel estimates it; falls back to free memory.
bool availableMemoryBytes(std::uint64_t &bytes)
{
    const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char text[4096];
        ssize_t got = ::read(fd, text, sizeof(text) - 1);
        ::close(fd);
        if (got > 0) {
            text[got] = '\0';
            const char *key = "MemAvailable:";
            for (ssize_t i = 0; i + 13 < got; ++i) {
                if (std::memcmp(text + i, key, 13) == 0) {
                    std::uint64_t kib = 0;
                    // Spaces before the number are skipped because kib is still zero; the first
                    // other character after it ends the loop. "MemAvailable:   2048 kB" gives 2048
                    // * 1024 = 2097152 bytes.
                    for (ssize_t k = i + 13; k < got; ++k) {
                        if (text[k] >= '0' && text[k] <= '9')
                            kib = kib * 10 + std::uint64_t(text[k] - '0');
                        else if (kib != 0 || text[k] == '\n')
                            break;
                    }
                    bytes = kib * 1024;
                    return true;
                }
            }
        }
    }
    struct sysinfo info;
    if (::sysinfo(&info) != 0)
        return false;
    // The kernel counts memory in units of mem_unit bytes, which need not be 1.
    bytes = std::uint64_t(info.freeram) * info.mem_unit;
    return true;
}

// The address is the instruction pointer at the fault, not the memory address that was accessed.
// It is zero when there was no faulting instruction, as for an uncaught exception.
struct ExceptionInfo
{
    std::uint32_t code = 0;
    std::uintptr_t address = 0;
};

// Writes one report. The crashing thread's frames are already collected as
// the first thread record.
void WriteCrashReport(const ExceptionInfo &exception)
{
    const int selfId = currentThreadId();
    // Must come before runSymbolizer, which resolves the frames of all threads in a single run.
    captureOtherThreads(selfId);
    runSymbolizer();

    char stamp[32];
    formatTimeStamp(std::time(nullptr), stamp);
    reportPath[0] = '\0';
    // Cleared for each report, since writeFrame only ever sets it.
    reportHasMangledFrames = false;
    const int fd = openReportFile(stamp);
    if (fd < 0)
        return;
    {
        // The inner scope ends the writer's life, and so flushes its buffer, before the descriptor
        // is synced and closed.
        ReportWriter out(fd);
        out.text("Crash occurred at: ");
        out.text(stamp);
        out.text("\n\n");

        out.text("\nSystem Information:\n");
        out.text("Processor Architecture: ");
        out.number(std::uint64_t(ProcessorArchitecture));
        out.text("\nNumber of Processors: ");
        out.number(std::uint64_t(processorCount));
        out.text("\n");
        struct sysinfo info;
        std::uint64_t available = 0;
        // Both memory lines are left out when either query fails. The values are whole units of
        // 1048576 bytes, rounded down.
        if (::sysinfo(&info) == 0 && availableMemoryBytes(available)) {
            out.text("Total Physical Memory: ");
            out.number(std::uint64_t(info.totalram) * info.mem_unit / 1048576u);
            out.text(" MB\nAvailable Physical Memory: ");
            out.number(available / 1048576u);
            out.text(" MB\n");
        }

        out.text("\nException Details:\n");
        out.text("Exception Code: 0x");
        out.number(exception.code, 16, 1, true);
        out.text("\nException Address: 0x");
        out.number(exception.address, 16, 1, true);
        out.text("\n");

        out.text("\nCrashing Thread Stack Trace:\n");
        if (threadCount > 0)
            WriteThreadStackTrace(threads[0], out);
        out.text("\nOther Thread Stack Traces:\n");
        for (int i = 1; i < threadCount; ++i)
            WriteThreadStackTrace(threads[i], out);
    }
    ::fsync(fd);
    ::close(fd);
    // Runs after the close, so the helper works on a complete file.
    demangleWrittenReport();
}

// Claims the report storage for this thread; false when another thread's
// report could not finish in time.
bool beginReport()
{
    const int self = currentThreadId();
    for (int waited = 0; waited < 60000; waited += 10) {
        // Reset in every round, because a failed exchange overwrites it with the id of the thread
        // that holds the report. That id is then compared with this thread's own.
        int expected = 0;
        if (reportingThread.compare_exchange_strong(expected, self))
            break;
        if (expected == self)
            return false; // a fault inside our own report
        sleepMilliseconds(10);
    }
    // Tells a successful claim from a loop that ran out after 6000 rounds, about one minute.
    if (reportingThread.load() != self)
        return false;
    // Resetting the counts is enough, as table entries beyond them are not read. Every successful
    // call needs a matching endReport, or other crashing threads wait out their full minute.
    threadCount = 0;
    totalFrames = 0;
    return true;
}

void endReport()
{
    reportingThread.store(0);
}

bool isIgnoredModule(std::uintptr_t address)
{
    static char path[PathCapacity];
    // An address in no mapping, such as a jump to null, is not ignored and gets its report.
    if (!findModulePath(address, path, sizeof(path)))
        return false;
    const std::size_t n = textLength(path);
    // Lower-cases the path in place, since the ignored names are written in lower case and
    // compared byte by byte.
    for (std::size_t i = 0; i < n; ++i) {
        if (path[i] >= 'A' && path[i] <= 'Z')
            path[i] = char(path[i] - 'A' + 'a');
    }
    for (const char *name : ignoredModules) {
        if (contains(path, n, name))
            return true;
    }
    return false;
}

// SIGABRT is not in the list; uncaught exceptions are reported through TerminateHandler instead.
const int faultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

} // namespace

std::uint32_t exceptionCodeForSignal(int signalNumber)
{
    switch (signalNumber) {
    case SIGSEGV:
    // Both signals stand for a failed memory access and share one code. Signals without a case
    // give 0.
    case SIGBUS: return AccessViolationCode;
    case SIGFPE: return IntegerDivideByZeroCode;
    case SIGILL: return IllegalInstructionCode;
    default: return 0;
    }
}

void formatTimeStamp(std::time_t utcTime, char *buffer)
{
    // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
    std::int64_t seconds = std::int64_t(utcTime);
    std::int64_t days = seconds / 86400;
    std::int64_t secondOfDay = seconds % 86400;
    // Division truncates toward zero, so times before 1970 need a correction: -1 gives day 0 and
    // second -1, which becomes day -1 and second 86399.
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    // Shifts the day count so that years begin on 1 March, which puts the leap day at the end of a
    // year. For time 0, z is 719468, era 4, dayOfEra 135080, yearOfEra 369 and dayOfYear 306; mp
    // becomes 10, giving day 1, month 1 and, after the final step, year 1970.
    const std::int64_t z = days + 719468;
    // An era is 400 years or 146097 days. The adjustment makes the division round down for
    // negative z, so dayOfEra is never negative.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t dayOfEra = z - era * 146097;
    // Takes out the leap days passed so far, so that dividing by 365 gives a year from 0 to 399.
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    std::int64_t year = yearOfEra + era * 400;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Five months from March on have 153 days, and this ratio turns a day of the year into a month
    // number with March as 0.
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a year that began in March, so they belong to the next calendar
    // year.
    if (month <= 2)
        ++year;

    std::size_t n = 0;
    if (year < 0) {
        buffer[n++] = '-';
        year = -year;
    }
    n += formatUnsigned(buffer + n, std::uint64_t(year), 10, 1, false);
    const std::int64_t parts[] = {month, day, secondOfDay / 3600, (secondOfDay / 60) % 60, secondOfDay % 60};
    const char separators[] = {'-', '-', '_', '-', '-'};
    // Time 0 becomes "1970-01-01_00-00-00". With a four-digit year that is 19 characters and a
    // terminator, so the caller's buffer must hold at least 20 bytes.
    for (int i = 0; i < 5; ++i) {
        buffer[n++] = separators[i];
        n += formatUnsigned(buffer + n, std::uint64_t(parts[i]), 10, 2, false);
    }
    buffer[n] = '\0';
}

void setReportBasePath(const QString &path)
{
    // The conversion to file-system bytes allocates, so it happens here and not in the handler.
    // Paths longer than 4095 bytes are cut.
    const QByteArray encoded = QFile::encodeName(path);
    const std::size_t n = std::min<std::size_t>(std::size_t(encoded.size()), PathCapacity - 1);
    std::memcpy(basePath, encoded.constData(), n);
    basePath[n] = '\0';
}

QString reportBasePath()
{
    return QFile::decodeName(basePath);
}

int demangleReports(const QString &folder)
{
    // A report holds the stacks of a few hundred threads at most.
    constexpr qint64 MaximumReportBytes = qint64(64) << 20;
    // Only the file name of the base path is used; the folder to search comes from the caller.
    const QString pattern = QFileInfo(reportBasePath()).fileName() + QStringLiteral("_*.txt");
    const QFileInfoList reports = QDir(folder).entryInfoList({pattern}, QDir::Files);
    int rewritten = 0;
    for (const QFileInfo &info : reports) {
        const PlainFile::Content content = PlainFile::read(info.absoluteFilePath(), MaximumReportBytes);
        if (!content.ok()) {
            qWarning().noquote() << "Could not read crash report" << info.absoluteFilePath() << ":" << content.reason;
            continue;
        }
        const QByteArray &text = content.bytes;
        const std::string report(text.constData(), std::size_t(text.size()));
        if (!CrashReportDemangling::hasMangledFrames(report))
            continue;
        const std::string readable = CrashReportDemangling::demangleFrames(report);
        // Names that do not demangle leave the text unchanged. Without this check such a report
        // would be written again, and counted, on every call.
        if (readable == report)
            continue;
        PlainSaveFile out(info.absoluteFilePath());
        // A short write counts as a failure like the others, and a report is counted only once
        // commit has succeeded.
        if (!out.open(QIODevice::WriteOnly)
            || out.write(readable.data(), qint64(readable.size())) != qint64(readable.size()) || !out.flush() || !out.commit()) {
            qWarning().noquote() << "Could not rewrite crash report" << info.absoluteFilePath() << ":"
                                 << out.errorString();
            continue;
        }
        ++rewritten;
    }
    return rewritten;
}

void setSymbolizerPath(const QString &path)
{
    // An empty path leaves symbolizerPath empty, which installHandlers takes as not set.
    const QByteArray encoded = QFile::encodeName(path);
    const std::size_t n = std::min<std::size_t>(std::size_t(encoded.size()), PathCapacity - 1);
    std::memcpy(symbolizerPath, encoded.constData(), n);
    symbolizerPath[n] = '\0';
}

void CrashExceptionHandler(int signalNumber, siginfo_t *info, void *context)
{
    const int savedErrno = errno;

    unw_cursor_t cursor;
    std::uintptr_t address = 0;
    // Starting from the signal's context makes the first frame the faulting instruction and keeps
    // the handler's own frames out of the trace.
    bool haveCursor = unw_init_local2(&cursor, static_cast<unw_context_t *>(context), UNW_INIT_SIGNAL_FRAME) >= 0;
    if (haveCursor) {
        unw_word_t ip = 0;
        if (unw_get_reg(&cursor, UNW_REG_IP, &ip) == 0)
            address = std::uintptr_t(ip);
    }

    // The module check comes first because a successful beginReport must be followed by endReport.
    if (!isIgnoredModule(address) && beginReport()) {
        static std::uintptr_t pcs[MaxFramesPerThread];
        static bool exact[MaxFramesPerThread];
        const int count = haveCursor ? walkStack(cursor, pcs, exact, MaxFramesPerThread) : 0;
        // Has to be the first addThread of the report, as threads[0] is printed as the crashing
        // thread. With no cursor it still adds a record, with no frames.
        addThread(currentThreadId(), pcs, exact, count, false);
        WriteCrashReport({exceptionCodeForSignal(signalNumber), address});
        endReport();
    }

    // The fault now takes its default action: the faulting instruction runs
    // again without this handler; a signal sent by someone else is re-raised.
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof(fallback));
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signalNumber, &fallback, nullptr);
    // A code of zero or less means the signal was sent by a process, so returning would not cause
    // it again. The raised signal stays blocked until this handler returns and then takes the
    // default action.
    if (info == nullptr || info->si_code <= 0)
        ::raise(signalNumber);
    errno = savedErrno;
}

void TerminateHandler()
{
    // If another report does not finish in time, or this thread is already writing one, the
    // process exits without a new report.
    if (beginReport()) {
        unw_context_t context;
        unw_cursor_t cursor;
        int count = 0;
        static std::uintptr_t pcs[MaxFramesPerThread];
        static bool exact[MaxFramesPerThread];
        // No signal context exists here, so the walk starts in this function and its first frames
        // belong to the termination itself.
        if (unw_getcontext(&context) == 0 && unw_init_local(&cursor, &context) == 0)
            count = walkStack(cursor, pcs, exact, MaxFramesPerThread);
        addThread(currentThreadId(), pcs, exact, count, false);
        WriteCrashReport({CppExceptionCode, 0});
        endReport();
    }
    ::_exit(1);
}

bool installHandlers()
{
    // A path set earlier is kept. The default needs the application object, because
    // applicationDirPath depends on it.
    if (symbolizerPath[0] == '\0' && QCoreApplication::instance())
        setSymbolizerPath(QCoreApplication::applicationDirPath() + QStringLiteral("/tintara-symbolizer"));
    processorCount = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (processorCount < 1)
        processorCount = 1;

    // A failed step clears the result but does not stop the others, so as much of the reporting as
    // possible is in place.
    bool ok = true;
    stack_t stack;
    std::memset(&stack, 0, sizeof(stack));
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof(alternateStack);
    if (::sigaltstack(&stack, nullptr) != 0)
        ok = false;

    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = &CrashExceptionHandler;
    // SA_SIGINFO passes the context that the stack walk starts from; SA_ONSTACK makes the handler
    // run on the alternate stack.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : faultSignals) {
        if (::sigaction(signalNumber, &action, nullptr) != 0)
            ok = false;
    }

    // A real-time signal the runtime leaves free, reserved for stack capture.
    captureSignal = SIGRTMIN + 7;
    struct sigaction capture;
    std::memset(&capture, 0, sizeof(capture));
    capture.sa_sigaction = &captureHandler;
    // SA_RESTART lets many system calls interrupted in the asked threads resume instead of failing
    // with EINTR.
    capture.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&capture.sa_mask);
    if (::sigaction(captureSignal, &capture, nullptr) != 0) {
        // Turns stack capture off: the other threads are then listed as failed without any wait.
        captureSignal = 0;
        ok = false;
    }

    // Load the unwinder's lazily bound pieces now, outside any crash.
    unw_context_t context;
    unw_cursor_t cursor;
    if (unw_getcontext(&context) == 0 && unw_init_local(&cursor, &context) == 0)
        unw_step(&cursor);

    std::set_terminate(&TerminateHandler);
    return ok;
}

} // namespace CrashReporter
