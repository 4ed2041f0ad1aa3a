/*
 * Plays a serial device on a pseudo-terminal, so that a host can open the slave end and talk to
 * it. start() opens the terminal and runs serve() on a thread, which reads command lines and
 * answers them or hands over to the fetch and upload dialogues until stop() ends it. Tests set
 * switches and files and inspect the traffic from their own thread; m_mutex guards that shared
 * data, while m_writeMutex keeps concurrent writes whole. The switches make the device misbehave
 * in chosen ways, such as silence, split lines or missing acknowledgements.
 */
#include "KX1DeviceSimulator.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {
const char *MirrorLine = "display,Ready,10,2\n";
}

KX1DeviceSimulator::KX1DeviceSimulator()
{
    m_versionReport = QStringLiteral(
        "KX1 Version: V1.2.3,StatusScreen Version: V1.0.0,Comms Version: V2.1.0,startUp Version: V1.0.1");
}

KX1DeviceSimulator::~KX1DeviceSimulator()
{
    stop();
}

bool KX1DeviceSimulator::start()
{
    termios raw{};
    // Raw mode turns off echo, line editing and newline translation, so binary file blocks pass
    // through unchanged.
    cfmakeraw(&raw);
    char name[256] = {};
    // The slave end stays open here until stop(), which keeps the terminal from hanging up
    // whenever the host closes its own end.
    if (::openpty(&m_master, &m_slave, name, &raw, nullptr) != 0)
        return false;
    m_slaveName = QString::fromLocal8Bit(name);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    // The pipe lets stop() interrupt a poll() that is waiting for host data. If creating it fails,
    // the terminal descriptors stay open until stop() closes them.
    if (::pipe(m_wakePipe) != 0)
        return false;
    m_stop = false;
    m_thread = std::thread([this] { serve(); });
    return true;
}

void KX1DeviceSimulator::stop()
{
    if (m_thread.joinable()) {
        // The flag is set before the wake byte, so that the thread finds it set when poll()
        // returns.
        m_stop = true;
        const char wake = 'x';
        [[maybe_unused]] auto written = ::write(m_wakePipe[1], &wake, 1);
        // The thread must be finished before the descriptors it polls and reads are closed below.
        m_thread.join();
    }
    // Resetting each descriptor to -1 makes a second stop() harmless, for instance when the
    // destructor follows an explicit call.
    for (int *fd : {&m_master, &m_slave, &m_wakePipe[0], &m_wakePipe[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void KX1DeviceSimulator::setSwitches(const Switches &switches)
{
    QMutexLocker lock(&m_mutex);
    m_switches = switches;
}

KX1DeviceSimulator::Switches KX1DeviceSimulator::switches() const
{
    QMutexLocker lock(&m_mutex);
    return m_switches;
}

void KX1DeviceSimulator::setVersionReport(const QString &report)
{
    QMutexLocker lock(&m_mutex);
    m_versionReport = report;
}

void KX1DeviceSimulator::setFile(const QString &name, const QByteArray &content)
{
    QMutexLocker lock(&m_mutex);
    m_files.insert(name, content);
}

void KX1DeviceSimulator::removeFile(const QString &name)
{
    QMutexLocker lock(&m_mutex);
    m_files.remove(name);
}

QByteArray KX1DeviceSimulator::received() const
{
    QMutexLocker lock(&m_mutex);
    return m_received;
}

QStringList KX1DeviceSimulator::linesRead() const
{
    QMutexLocker lock(&m_mutex);
    return m_linesRead;
}

QMap<QString, QByteArray> KX1DeviceSimulator::uploadedFiles() const
{
    QMutexLocker lock(&m_mutex);
    return m_uploads;
}

QList<std::pair<QString, QByteArray>> KX1DeviceSimulator::uploadLog() const
{
    QMutexLocker lock(&m_mutex);
    return m_uploadLog;
}

// Searches everything received so far, so bytes that came before the call count as well.
bool KX1DeviceSimulator::waitForReceived(const QByteArray &needle, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (received().contains(needle))
            return true;
        QThread::msleep(5);
    }
    // A last look, since the bytes may have arrived during the final sleep.
    return received().contains(needle);
}

// Compares whole lines as readLine() recorded them, without the '\n' but otherwise untrimmed, so a
// trailing '\r' from the host would have to be part of the argument.
bool KX1DeviceSimulator::waitForLine(const QString &line, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (linesRead().contains(line))
            return true;
        QThread::msleep(5);
    }
    return linesRead().contains(line);
}

void KX1DeviceSimulator::sendLine(const QString &line)
{
    writeAll(line.toUtf8() + '\n');
}

void KX1DeviceSimulator::sendRaw(const QByteArray &bytes)
{
    writeAll(bytes);
}

void KX1DeviceSimulator::writeAll(const QByteArray &bytes)
{
    // Held for the whole message, so a sendLine() from a test can't land in the middle of one
    // write. Messages sent as several writes, such as split lines, can still have others between
    // them.
    QMutexLocker lock(&m_writeMutex);
    qsizetype done = 0;
    while (done < bytes.size() && m_master >= 0 && !m_stop) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The master is non-blocking: when the host isn't reading and the terminal is full,
            // wait at most 20 ms and then check m_stop again, so that stop() isn't held up.
            pollfd out{m_master, POLLOUT, 0};
            ::poll(&out, 1, 20);
        } else {
            return;
        }
    }
}

// Reads what the host sent into the buffer; false on time-out or stop.
bool KX1DeviceSimulator::fillBuffer(int timeoutMs)
{
    pollfd fds[2] = {{m_master, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeoutMs);
    if (m_stop || ready <= 0)
        return false;
    // Data is taken before the hang-up check, so bytes still pending after a hang-up aren't lost.
    if (fds[0].revents & POLLIN) {
        char chunk[65536];
        const ssize_t n = ::read(m_master, chunk, sizeof chunk);
        if (n > 0) {
            m_buffer.append(chunk, n);
            QMutexLocker lock(&m_mutex);
            m_received.append(chunk, n);
            return true;
        }
    }
    if (fds[0].revents & (POLLHUP | POLLERR)) {
        // No host on the line: wait a little instead of spinning.
        QThread::msleep(10);
    }
    return true;
}

// Takes one line out of m_buffer, without its '\n', and records it. A negative timeout waits until
// a line comes or the simulator stops; otherwise the limit covers the whole line, not each chunk.
// On a time-out, the partial bytes stay in the buffer and become the start of the next read.
bool KX1DeviceSimulator::readLine(QByteArray &line, int timeoutMs, bool bareBootloader)
{
    static const QByteArray Bootloader("bootloader");
    QElapsedTimer timer;
    timer.start();
    while (!m_buffer.contains('\n')) {
        if (m_stop)
            return false;
        // The device takes "bootloader" as a command without a line end.
        if (bareBootloader && m_buffer.startsWith(Bootloader)) {
            line = Bootloader;
            m_buffer.remove(0, Bootloader.size());
            m_bootloaders++;
            QMutexLocker lock(&m_mutex);
            m_linesRead.append(QString::fromUtf8(line));
            return true;
        }
        const int left = timeoutMs < 0 ? 100 : int(timeoutMs - timer.elapsed());
        if (timeoutMs >= 0 && left <= 0)
            return false;
        // Waits in slices of at most 100 ms; the loop conditions decide what happens next, so the
        // result isn't needed.
        fillBuffer(qMin(left, 100));
    }
    const qsizetype end = m_buffer.indexOf('\n');
    line = m_buffer.left(end);
    m_buffer.remove(0, end + 1);
    QMutexLocker lock(&m_mutex);
    m_linesRead.append(QString::fromUtf8(line));
    return true;
}

// Counts bytes instead of looking for line ends, because block data may itself contain '\n'. The
// bytes aren't added to m_linesRead.
bool KX1DeviceSimulator::readExact(qint64 size, QByteArray &bytes, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (m_buffer.size() < size) {
        if (m_stop)
            return false;
        const int left = timeoutMs < 0 ? 100 : int(timeoutMs - timer.elapsed());
        if (timeoutMs >= 0 && left <= 0)
            return false;
        fillBuffer(qMin(left, 100));
    }
    bytes = m_buffer.left(size);
    m_buffer.remove(0, size);
    return true;
}

// One answer line, shaped by the switches.
void KX1DeviceSimulator::answer(const QString &text)
{
    // One copy of the switches shapes the whole answer, even if a test changes them meanwhile.
    const Switches s = switches();
    const QByteArray line = text.toUtf8() + '\n';
    if (s.mirrorBeforeReplies) {
        // Sent as a write of its own with a pause after it, so the host is likely to read it
        // separately from the reply. The switch below instead puts both lines into one write, and
        // then the reply isn't split.
        writeAll(MirrorLine);
        QThread::msleep(20);
    }
    if (s.mirrorInSameWrite) {
        writeAll(QByteArray(MirrorLine) + line);
    } else if (s.splitLines && line.size() > 1) {
        // For "ready\n" the host gets "rea", then after the pause "dy\n".
        const qsizetype half = line.size() / 2;
        writeAll(line.left(half));
        QThread::msleep(s.splitPauseMs);
        writeAll(line.mid(half));
    } else {
        writeAll(line);
    }
}

void KX1DeviceSimulator::serve()
{
    while (!m_stop) {
        QByteArray raw;
        // Without a time limit, this fails only when the simulator is stopping, and the loop
        // condition then ends the thread.
        if (!readLine(raw, -1, true))
            continue;
        const Switches s = switches();
        // The command has already been recorded by readLine(), so a test can still see that it
        // arrived. Silence takes precedence over garbage.
        if (s.silent)
            continue;
        if (s.garbage) {
            // The array size less one leaves out the terminating zero byte.
            static const char garbage[] = "\x07\xfe#@!~ \x01\x9c" "zq\xff\n";
            writeAll(QByteArray(garbage, sizeof garbage - 1));
            continue;
        }
        const QString command = QString::fromUtf8(raw).trimmed();
        if (command == QLatin1String("connect")) {
            // The handshake ends here, so whatever the host sends next is read as a new command.
            if (s.noReady)
                continue;
            answer(QStringLiteral("ready"));
            QByteArray identifier;
            if (!readLine(identifier, 15000))
                continue;
            // Counted before the reply goes out, so a host that has seen the reply finds the count
            // already raised.
            m_handshakes++;
            answer(s.handshakeReply.isEmpty() ? QStringLiteral("connected to ") + QString::fromUtf8(identifier).trimmed()
                                              : s.handshakeReply);
        } else if (command == QLatin1String("version")) {
            QString report;
            {
                // The lock covers just the copy, because answer() takes m_mutex itself through
                // switches().
                QMutexLocker lock(&m_mutex);
                report = m_versionReport;
            }
            if (s.shortVersion)
                report = report.section(QLatin1Char(','), 0, 2);
            answer(report);
        } else if (command == QLatin1String("glow")) {
            answer(QStringLiteral("glowing"));
            QThread::msleep(20);
            // The value follows as a second line, sent directly and so not shaped by the switches.
            sendLine(QStringLiteral("glow value,1.5"));
        } else if (command == QLatin1String("calibrate emptyLux")) {
            answer(QStringLiteral("done"));
        } else if (command == QLatin1String("rgb cal") || command == QLatin1String("adjust color brighness")) {
            QByteArray argument;
            // The argument must be consumed here, or the main loop would take it for a command.
            // The answer follows even if none arrives in time.
            readLine(argument, 15000);
            answer(QStringLiteral("ok"));
        } else if (command == QLatin1String("rgb adj")) {
            answer(QStringLiteral("ready"));
            QByteArray value;
            // Reads up to three values and discards them; a time-out ends the loop early.
            for (int i = 0; i < 3 && readLine(value, 15000); ++i) {
            }
            answer(QStringLiteral("New value stored"));
        } else if (command == QLatin1String("change settings")) {
            answer(QStringLiteral("ready"));
            QByteArray setting;
            while (readLine(setting, 15000) && setting.trimmed() != "done") {
            }
            answer(QStringLiteral("New value stored"));
        } else if (command == QLatin1String("bootloader")) {
            answer(QStringLiteral("rebooting into bootloader"));
        } else if (command == QLatin1String("retrieve file")) {
            handleFetch();
        } else if (command == QLatin1String("update")) {
            handleUpload();
        } else if (!command.isEmpty()) {
            answer(QStringLiteral("ok"));
        }
    }
}

// Sends a stored file as a size line, a block count line and then the blocks, each preceded by its
// own length line. The host must answer "ready" after every block, including the last, or the
// transfer ends.
void KX1DeviceSimulator::handleFetch()
{
    QByteArray nameLine;
    if (!readLine(nameLine, 15000))
        return;
    const QString name = QString::fromUtf8(nameLine).trimmed();
    const Switches s = switches();
    QByteArray content;
    bool exists = false;
    {
        QMutexLocker lock(&m_mutex);
        exists = m_files.contains(name);
        // Works on a copy, so a setFile() during the transfer doesn't change what is sent.
        content = m_files.value(name);
    }
    if (!exists) {
        answer(QStringLiteral("File not found"));
        return;
    }
    answer(QStringLiteral("ready"));
    // At least 1, since the next line divides by it.
    const qint64 blockSize = qMax(1, s.fetchBlockSize);
    // Rounds up: 10 bytes in blocks of 4 give (10 + 3) / 4 = 3 blocks of 4, 4 and 2 bytes. An
    // empty file gives no blocks, only the header "0\n0\n".
    const qint64 blocks = (content.size() + blockSize - 1) / blockSize;
    const QByteArray header = QByteArray::number(content.size()) + '\n' + QByteArray::number(blocks) + '\n';
    // A negative value sends the full header. Zero sends nothing after "ready", and a positive
    // value just that many bytes of it.
    if (s.fetchHeaderBytes >= 0) {
        if (s.fetchHeaderBytes > 0)
            writeAll(header.left(s.fetchHeaderBytes));
        return; // the device stops sending
    }
    writeAll(header);
    for (qint64 i = 0; i < blocks; ++i) {
        // With a value of 2, blocks 0 and 1 go out and the third never comes; a negative value
        // turns this off.
        if (s.cutFetchAfterBlocks >= 0 && i >= s.cutFetchAfterBlocks)
            return; // the device stops sending
        const QByteArray block = content.mid(i * blockSize, blockSize);
        writeAll(QByteArray::number(block.size()) + '\n' + block);
        QByteArray ack;
        if (!readLine(ack, 15000) || ack.trimmed() != "ready")
            return;
    }
}

// Receives any number of files in one session. Each starts with "file" and a name, answered by
// "ready", then a size line and a block count line, then blocks that are each acknowledged by
// "ready". A time-out anywhere drops back to serve(), which reads later input as commands.
void KX1DeviceSimulator::handleUpload()
{
    const Switches s = switches();
    if (s.noReadyForUpdate)
        return;
    answer(QStringLiteral("ready"));
    // Runs on across the files of a session: with two files of two blocks each, index 3 is the
    // second block of the second file.
    int blockIndex = 0;
    for (;;) {
        QByteArray line;
        if (!readLine(line, 15000))
            return;
        const QByteArray word = line.trimmed();
        if (word == "done") {
            m_doneCount++;
            return;
        }
        if (word != "file")
            continue;
        QByteArray nameLine;
        if (!readLine(nameLine, 15000))
            return;
        // The host may also close the session where a name is expected, so a file can't be called
        // "done".
        if (nameLine.trimmed() == "done") {
            m_doneCount++;
            return;
        }
        answer(QStringLiteral("ready"));
        QByteArray sizeLine;
        QByteArray countLine;
        if (!readLine(sizeLine, 15000) || !readLine(countLine, 15000))
            return;
        const qint64 size = sizeLine.trimmed().toLongLong();
        const qint64 count = countLine.trimmed().toLongLong();
        QByteArray content;
        bool complete = true;
        for (qint64 i = 0; i < count; ++i) {
            QByteArray blockLine;
            if (!readLine(blockLine, 15000))
                return;
            bool numeric = false;
            const qint64 blockBytes = blockLine.trimmed().toLongLong(&numeric);
            if (!numeric) {
                // The host gave up on this file and closed the session.
                if (blockLine.trimmed() == "done")
                    m_doneCount++;
                return;
            }
            QByteArray block;
            if (!readExact(blockBytes, block, 15000))
                return;
            content += block;
            if (blockIndex++ == s.withholdAckAtBlock) {
                // The block's bytes have been read, so the stream stays in step, but the file no
                // longer counts as complete and won't be stored. The host may then send "done" in
                // place of the next block length, which the check above handles.
                complete = false;
                continue;
            }
            answer(QStringLiteral("ready"));
        }
        // Only a fully acknowledged file whose length matches the announced size is kept.
        // m_uploads holds the latest content for each name, while m_uploadLog keeps every upload
        // in order, repeats included.
        if (complete && content.size() == size) {
            QMutexLocker lock(&m_mutex);
            m_uploads.insert(QString::fromUtf8(nameLine.trimmed()), content);
            m_uploadLog.append({QString::fromUtf8(nameLine.trimmed()), content});
        }
    }
}
