#pragma once

// Stands in for a slow disk under one folder: while armed, every model file
// the process commits there (the plain writer's last step, its fsync)
// waits until the test lets it through, one permit per file. Text files
// (a JSON record, a project) pass at once. The files of other folders, and
// every file while disarmed, are not held.
//
// It replaces the C library's fsync for the whole test program, so the
// header belongs in one source file of one test program only.
#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QWaitCondition>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace gated_commits_detail {

struct Gate
{
    QMutex mutex;
    QWaitCondition changed;
    QByteArray folder; // with a trailing slash; empty: disarmed
    int permits = 0;
    int waiting = 0;
};

inline Gate &gate()
{
    static Gate g;
    return g;
}

inline bool heldHere(int fd)
{
    Gate &g = gate();
    QByteArray folder;
    {
        QMutexLocker lock(&g.mutex);
        folder = g.folder;
    }
    if (folder.isEmpty())
        return false;
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return false;
    if (!QByteArray(target, int(length)).startsWith(folder))
        return false;
    // A model file is binary: an STL starts with its 80-byte header; text
    // (JSON) starts with a brace or a letter and passes.
    struct stat info{};
    if (fstat(fd, &info) != 0 || info.st_size < 84)
        return false;
    // The writer may hold the file open for writing only: read it anew.
    const int reading = ::open(link, O_RDONLY | O_CLOEXEC);
    if (reading < 0)
        return false;
    char first = 0;
    const bool binary = pread(reading, &first, 1, 0) == 1 && first != '{';
    ::close(reading);
    return binary;
}

inline void waitAtGate(int fd)
{
    if (!heldHere(fd))
        return;
    Gate &g = gate();
    QMutexLocker lock(&g.mutex);
    ++g.waiting;
    while (!g.folder.isEmpty() && g.permits == 0)
        g.changed.wait(&g.mutex);
    if (!g.folder.isEmpty())
        --g.permits;
    --g.waiting;
}

} // namespace gated_commits_detail

// A file's commit is the writer's last step, its fsync before the rename;
// the data syncs a writer runs while it writes (fdatasync) are not held.
extern "C" int fsync(int fd)
{
    gated_commits_detail::waitAtGate(fd);
    return int(syscall(SYS_fsync, fd));
}

class GatedCommits
{
public:
    explicit GatedCommits(const QString &folder)
    {
        gated_commits_detail::Gate &g = gated_commits_detail::gate();
        QMutexLocker lock(&g.mutex);
        g.permits = 0;
        g.folder = (folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')).toLocal8Bit();
    }
    // Disarms and lets every waiting commit through.
    ~GatedCommits() { openFully(); }
    GatedCommits(const GatedCommits &) = delete;
    GatedCommits &operator=(const GatedCommits &) = delete;

    // Lets `count` more commits through.
    void letThrough(int count)
    {
        gated_commits_detail::Gate &g = gated_commits_detail::gate();
        QMutexLocker lock(&g.mutex);
        g.permits += count;
        g.changed.wakeAll();
    }
    // Commits waiting at the gate now.
    int waiting() const
    {
        gated_commits_detail::Gate &g = gated_commits_detail::gate();
        QMutexLocker lock(&g.mutex);
        return g.waiting;
    }
    // Nothing is held from now on.
    void openFully()
    {
        gated_commits_detail::Gate &g = gated_commits_detail::gate();
        QMutexLocker lock(&g.mutex);
        g.folder.clear();
        g.changed.wakeAll();
    }
};
