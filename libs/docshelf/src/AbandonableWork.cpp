/*
 * Runs work on detached threads and keeps one process-wide count of those not yet ended.
 * startThread counts a run in before its thread exists and the thread counts itself out after the
 * body returns, so running and waitForAll also see runs that are only starting.
 */
#include "docshelf/AbandonableWork.h"

#include <QDebug>

#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>

namespace AbandonableWork {

namespace {

struct Runs
{
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
};

// Never destroyed: a run stuck at the program's end still counts itself out
// when it returns during the exit.
Runs &runs()
{
    static Runs *all = new Runs;
    return *all;
}

} // namespace

namespace detail {

bool startThread(std::function<void()> body)
{
    Runs &all = runs();
    {
        std::lock_guard lock(all.mutex);
        ++all.count;
    }
    // The lock is released by now: the catch branch takes the same mutex again and would deadlock
    // otherwise.
    try {
        std::thread([body = std::move(body)] {
            body();
            Runs &all = runs();
            std::lock_guard lock(all.mutex);
            --all.count;
            all.ended.notify_all();
        }).detach();
    } catch (const std::system_error &error) {
        qWarning().noquote() << "No thread could be started for the work:" << error.what();
        std::lock_guard lock(all.mutex);
        --all.count;
        all.ended.notify_all();
        return false;
    }
    return true;
}

} // namespace detail

int running()
{
    Runs &all = runs();
    std::lock_guard lock(all.mutex);
    return all.count;
}

// True at once when nothing runs, false when the time passes first; runs started during the wait
// count too.
bool waitForAll(int msecs)
{
    Runs &all = runs();
    std::unique_lock lock(all.mutex);
    return all.ended.wait_for(lock, std::chrono::milliseconds(msecs), [&] { return all.count == 0; });
}

} // namespace AbandonableWork
