#pragma once

// A FIFO put where a program reads, and a way out for a reader that waits on
// it: after a grace time a writer is let in and out now and then, so that a
// reader waiting for one is let go (it reads an end at once). A test whose
// program waited fails on rescued() instead of hanging for good.

#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

inline bool makeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

class FifoRescue
{
public:
    explicit FifoRescue(const QString &fifo, int graceMs = 4000)
        : m_thread([this, name = QFile::encodeName(fifo), graceMs] {
            QElapsedTimer clock;
            clock.start();
            while (!m_stop) {
                struct stat status;
                const bool fifo = ::stat(name.constData(), &status) == 0 && S_ISFIFO(status.st_mode);
                if (fifo && clock.elapsed() >= graceMs) {
                    // Opens only while someone has the FIFO open to read.
                    const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (writer >= 0) {
                        m_rescued = true;
                        ::close(writer);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        })
    {
    }
    ~FifoRescue()
    {
        m_stop = true;
        m_thread.join();
    }
    FifoRescue(const FifoRescue &) = delete;
    FifoRescue &operator=(const FifoRescue &) = delete;

    // Whether anyone waited on the FIFO past the grace time.
    bool rescued() const { return m_rescued; }

private:
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_rescued = false;
    std::thread m_thread;
};
