#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace libTessel::detail {

// Makes what has been written to an open file durable while more is still
// being written, on a thread of its own: a disk (a virtual one above all)
// often starts putting data on stable storage only when asked to sync, so a
// save that syncs once at the end waits for the whole file there. Synced as
// it grows, the save's own sync finds little left. The writers only say that
// more has been written; they never wait for the disk.
class BackgroundFileSync
{
public:
    // Syncs a file's data to stable storage: 0, or the system's error number.
    using SyncFunction = std::function<int(int handle)>;
    // The system's data sync; ENOSYS where there is none to call.
    static int systemSync(int handle);

    // handle < 0: nothing is synced.
    explicit BackgroundFileSync(int handle, SyncFunction sync = systemSync);
    ~BackgroundFileSync();
    BackgroundFileSync(const BackgroundFileSync&) = delete;
    BackgroundFileSync& operator=(const BackgroundFileSync&) = delete;

    // More has been written since the last call.
    void written();
    // Waits for the sync under way and syncs no more. False with the
    // system's reason when a sync failed: the data may then not be on the
    // disk, and a later sync of the same file need not report it again.
    bool stop(QString* reason);
    // Whether the syncing thread has ended (after a failed or impossible
    // sync, or the stop): no more syncs run then.
    bool syncingEnded() const { return m_ended; }

private:
    void run();

    const SyncFunction m_sync;
    const int m_handle;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_writes = 0; // calls of written()
    std::uint64_t m_synced = 0; // writes the last sync started after
    bool m_stop = false;
    int m_error = 0;
    std::atomic<bool> m_ended{false};
    std::thread m_thread;
};

} // namespace libTessel::detail
