#include "BackgroundFileSync.h"

#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <system_error>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace libTessel::detail {

int BackgroundFileSync::systemSync(int handle)
{
#if defined(Q_OS_LINUX)
    return ::fdatasync(handle) == 0 ? 0 : errno;
#elif defined(Q_OS_UNIX)
    return ::fsync(handle) == 0 ? 0 : errno;
#else
    Q_UNUSED(handle);
    return ENOSYS;
#endif
}

BackgroundFileSync::BackgroundFileSync(int handle, SyncFunction sync) : m_sync(std::move(sync)), m_handle(handle)
{
    if (m_handle < 0 || !m_sync) {
        m_ended = true;
        return;
    }
    try {
        m_thread = std::thread([this] {
            run();
            m_ended = true;
        });
    } catch (const std::system_error&) {
        // No thread to spare: the file is only synced by its save.
        m_ended = true;
    }
}

BackgroundFileSync::~BackgroundFileSync()
{
    stop(nullptr);
}

void BackgroundFileSync::written()
{
    {
        const std::lock_guard lock(m_mutex);
        ++m_writes;
    }
    m_changed.notify_one();
}

void BackgroundFileSync::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || m_writes != m_synced; });
        // What is left at the stop is the save's own sync's.
        if (m_stop)
            return;
        m_synced = m_writes;
        lock.unlock();
        int error = m_sync(m_handle);
        while (error == EINTR)
            error = m_sync(m_handle);
        lock.lock();
        if (error == 0)
            continue;
        // A file that cannot be synced at all (not a disk file, no such
        // call) is only not synced early; anything else is a failed write.
        if (error != EINVAL && error != EROFS && error != ENOSYS && error != ENOTSUP)
            m_error = error;
        return;
    }
}

bool BackgroundFileSync::stop(QString* reason)
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_one();
    if (m_thread.joinable())
        m_thread.join();
    if (m_error == 0)
        return true;
    if (reason)
        *reason = QString::fromLocal8Bit(std::strerror(m_error));
    return false;
}

} // namespace libTessel::detail
