/*
 * Runs a line-based serial session with a device on a worker thread. Callers leave commands,
 * fetches and uploads in members guarded by m_lock; run copies them into a Snapshot, does one job
 * per pass without holding the lock, and polls for lines the device sends unasked when nothing is
 * pending. Outcomes go back as signals. The connect handshake comes first, and a failed one ends
 * the loop. Waits are cut into short slices so that a stop request is noticed, and a port error
 * stops the thread through handleError.
 */
#include "kx1/ReceiverThread.h"

#include "KX1Logging.h"
#include "kx1/DevicePort.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMetaEnum>
#include <QMutexLocker>
#include <QTime>

Q_LOGGING_CATEGORY(lcKX1Session, "kx1.session")

namespace {
// Longest line the session accepts; anything longer is noise on the line.
constexpr qsizetype MaxLineBytes = 1024 * 1024;
// Slice of every wait, so that a stop request is noticed promptly.
constexpr int WaitSliceMs = 50;
} // namespace

ReceiverThread::ReceiverThread(QObject *parent)
    : QThread(parent)
{
}

ReceiverThread::~ReceiverThread()
{
    // The flag has to be raised before the wait, or the loop in run would go on and the destructor
    // would block. A QThread must not be destroyed while it still runs.
    setStopLocked();
    wait();
}

void ReceiverThread::setAppIdentifier(const QString &identifier)
{
    m_appIdentifier = identifier;
}

QString ReceiverThread::appIdentifier() const
{
    return m_appIdentifier;
}

void ReceiverThread::setWaitTime(int msecs)
{
    // run copies this value into m_waitTime once, at thread start, so a change made during a
    // session does not reach its waits.
    QMutexLocker lock(&m_lock);
    m_sessionWaitTime = msecs;
}

int ReceiverThread::waitTime() const
{
    QMutexLocker lock(&m_lock);
    return m_sessionWaitTime;
}

void ReceiverThread::stop()
{
    // Returns without waiting for the thread, which leaves its loop at the next check of the flag.
    m_stop.store(true);
}

void ReceiverThread::setStopLocked()
{
    QMutexLocker lock(&m_lock);
    m_stop.store(true);
}

void ReceiverThread::startReceiver(const QString &portName, int waitTimeout, const QString &response)
{
    {
        QMutexLocker lock(&m_lock);
        m_portName = portName;
        m_waitTime = waitTimeout;
        m_responseText = response;
        // Cleared before start, since a flag left over from the last session would end the new
        // loop at once.
        m_stop.store(false);
        m_portFailed.store(false);
    }
    // A running thread is not restarted: run compares the stored port name after each pass and
    // reconnects when it has changed.
    if (!isRunning())
        start();
}

void ReceiverThread::sendRequest(const QString &request)
{
    // There is one command slot, not a queue; a second call before the loop has taken the first
    // replaces it.
    QMutexLocker lock(&m_lock);
    m_command = request;
    m_commandPending = true;
}

void ReceiverThread::sendData(const QString &command, const QString &data)
{
    // The data is held back until the device answers the command with "ready". Empty data makes
    // this a plain command with no such step.
    QMutexLocker lock(&m_lock);
    m_command = command;
    m_data = data;
    m_commandPending = true;
}

// ---------------------------------------------------------------------------
// Line primitives

bool ReceiverThread::writeBytes(DevicePort &port, const QByteArray &bytes)
{
    port.write(bytes);
    QElapsedTimer timer;
    timer.start();
    while (port.bytesToWrite() > 0) {
        if (stopRequested())
            return false;
        // All slices share one budget counted from the start: an m_waitTime of 120 gives waits of
        // at most 50, 50 and about 20 ms.
        const qint64 left = m_waitTime - timer.elapsed();
        if (left <= 0) {
            qWarning() << "Serial write failed:"
                       << QMetaEnum::fromType<QSerialPort::SerialPortError>().valueToKey(port.error());
            emit timeout(QStringLiteral("Timed out waiting for Receive File Response"));
            return false;
        }
        port.waitForBytesWritten(int(qMin<qint64>(left, WaitSliceMs)));
    }
    return true;
}

bool ReceiverThread::waitForData(DevicePort &port, int msecs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // A stop and an expired wait both return false, so callers that must tell them apart ask
        // stopRequested afterwards.
        if (stopRequested())
            return false;
        const qint64 left = msecs - timer.elapsed();
        if (left <= 0)
            return false;
        if (port.waitForReadyRead(int(qMin<qint64>(left, WaitSliceMs))))
            return true;
    }
}

// Reads one whole line, "\n" included. A line already in the port's buffer is
// taken without waiting (a reply that came in one write with a mirror line
// must not wait for bytes that will never come). The first wait is firstWaitMs;
// the rest of a line that came in pieces is waited for up to the wait time of
// the session. Returns false with an empty line when nothing came, false with
// the partial bytes when the line end never came.
bool ReceiverThread::readCompleteLine(DevicePort &port, int firstWaitMs, QByteArray &line)
{
    line.clear();
    if (!port.canReadLine() && port.bytesAvailable() == 0 && !waitForData(port, firstWaitMs))
        return false;
    line = port.readLine();
    while (!line.endsWith('\n')) {
        // The size is checked between pieces, so a line that arrives whole is accepted whatever
        // its length.
        if (stopRequested() || line.size() > MaxLineBytes)
            return false;
        port.setDataTerminalReady(true);
        // The wait starts afresh for each piece. With m_waitTime at 1000, pieces that come 900 ms
        // apart still join into one line.
        if (!port.canReadLine() && port.bytesAvailable() == 0 && !waitForData(port, m_waitTime))
            return false;
        line += port.readLine();
    }
    return true;
}

bool ReceiverThread::isMirrorLine(const QString &text) const
{
    // A case-sensitive prefix test on the text as given; leading blanks defeat it, so the
    // handshake and reply readers trim first.
    return text.startsWith(QLatin1String("display")) || text.startsWith(QLatin1String("clearScreen"));
}

void ReceiverThread::emitMirror(const QString &trimmed)
{
    // Mirror lines share the response signal with command replies: "display,a,b" arrives as
    // "display", "a", "b", and the first element tells them apart.
    emit response(trimmed.split(QLatin1Char(',')));
}

bool ReceiverThread::readReady(DevicePort &port)
{
    for (;;) {
        QByteArray raw;
        if (!readCompleteLine(port, m_waitTime, raw)) {
            if (!raw.isEmpty() && !stopRequested())
                emit error(tr("Timed out waiting for the end of a line from the device"));
            return false;
        }
        const QString text = QString::fromUtf8(raw).trimmed();
        if (isMirrorLine(text)) {
            emitMirror(text);
            continue;
        }
        // The line is used up whatever it says, so an answer other than "ready" is not seen by a
        // later read.
        return text == QLatin1String("ready");
    }
}

QByteArray ReceiverThread::readLine(DevicePort &port, bool &ok, bool skipMirror)
{
    for (;;) {
        QByteArray raw;
        if (!readCompleteLine(port, m_waitTime, raw)) {
            ok = false;
            if (!raw.isEmpty() && !stopRequested())
                emit error(tr("Timed out waiting for the end of a line from the device"));
            return {};
        }
        ok = true;
        const QString text = QString::fromUtf8(raw).trimmed();
        qCDebug(lcKX1Session) << "Read line" << text;
        if (skipMirror && isMirrorLine(text)) {
            emitMirror(text);
            continue;
        }
        // The raw bytes keep their line end, so callers trim before they compare or convert. With
        // skipMirror false, a mirror line is returned like any other.
        return raw;
    }
}

// ---------------------------------------------------------------------------
// Session loop

void ReceiverThread::run()
{
    QString portName;
    {
        QMutexLocker lock(&m_lock);
        portName = m_portName;
        m_waitTime = m_sessionWaitTime;
    }
    std::unique_ptr<DevicePort> port = KX1Ports::createPort();
    // This object lives in the thread that created it, so the connection is queued and handleError
    // runs there. It calls wait for this thread, which could not work from inside run.
    connect(port.get(), &DevicePort::errorOccurred, this, &ReceiverThread::handleError);

    bool needsConnect = true;
    while (!stopRequested()) {
        Snapshot work;
        {
            // Copying under the lock lets the slow port work below run without it, so callers that
            // queue a job are not held up by the device.
            QMutexLocker lock(&m_lock);
            work.commandPending = m_commandPending;
            if (m_commandPending) {
                work.command = m_command;
                work.data = m_data;
            }
            // Takes the oldest fetch; serveFetch removes it from the lists, and the next one is
            // served in a later pass.
            work.fetchPending = m_fetchPending && !m_fetchRemote.isEmpty();
            if (work.fetchPending) {
                work.fetchRemote = m_fetchRemote.first();
                work.fetchFolder = m_fetchFolder.first();
                work.fetchLocal = m_fetchLocal.first();
            }
            work.singlePending = m_singlePending;
            work.singlePath = m_singlePath;
            work.singleFolder = m_singleFolder;
            work.singleRemote = m_singleRemote;
            work.multiPending = m_multiPending;
            work.multiPaths = m_multiPaths;
            work.multiRemotes = m_multiRemotes;
        }

        // One job is served per pass, and the order of the branches is the priority: a command
        // queued during a fetch waits for that file, then goes ahead of the next one.
        if (needsConnect) {
            bool openFailed = false;
            // A failed handshake does not return here: connectStep has raised the stop flag by
            // then, and the loop ends through the cleanup below.
            if (!connectStep(*port, portName, openFailed) && openFailed)
                return; // the port name stays stored; the port object goes with this frame
        } else if (work.commandPending) {
            serveCommand(*port, work);
        } else if (work.fetchPending) {
            serveFetch(*port, work);
        } else if (work.singlePending) {
            serveSingleSend(*port, work);
        } else if (work.multiPending) {
            serveMultiSend(*port, work);
        } else {
            idlePoll(*port);
        }

        QMutexLocker lock(&m_lock);
        // Catches a startReceiver call with another port name made during this pass. With the name
        // unchanged, the session counts as connected and the next pass serves jobs.
        if (m_portName != portName) {
            portName = m_portName;
            needsConnect = true;
            port->close(); // a new port is opened afresh
        } else {
            needsConnect = false;
        }
    }

    // Detached before the close, so that an error raised while closing is not reported as a
    // failure of the session.
    disconnect(port.get(), &DevicePort::errorOccurred, this, &ReceiverThread::handleError);
    {
        QMutexLocker lock(&m_lock);
        m_portName.clear();
    }
    port->disconnect();
    port->close();
}

bool ReceiverThread::connectStep(DevicePort &port, const QString &portName, bool &openFailed)
{
    openFailed = false;
    qDebug() << "Connecting to" << portName;
    port.setPortName(portName);
    port.setParity(QSerialPort::NoParity);
    QThread::msleep(1);
    if (!port.open(QIODevice::ReadWrite)) {
        openFailed = true;
        const QString details = port.errorString();
        const QSerialPort::SerialPortError code = port.error();
        const QString lowered = details.toLower();
        // Some failures carry just the general OpenError code, so the message text decides for
        // those. It is compared in lower case, so "Permission denied" matches too.
        const bool permission = code == QSerialPort::PermissionError
            || (code == QSerialPort::OpenError
                && (lowered.contains(QLatin1String("permission")) || lowered.contains(QLatin1String("not permitted"))
                    || lowered.contains(QLatin1String("access denied"))));
        if (permission)
            emit permissionDenied(portName, details.isEmpty() ? tr("Permission denied while opening %1.").arg(portName)
                                                               : details);
        qWarning() << QStringLiteral("Can't open %1, error code %2").arg(portName).arg(int(code));
        emit resync();
        return false;
    }

    port.setDataTerminalReady(true);
    port.setRequestToSend(true);
    emit serialTraffic(QStringLiteral("TX"), QStringLiteral("connect"));
    writeBytes(port, QByteArrayLiteral("connect\n"));

    // The exchange is "connect", "ready", the identifier, then a reply whose third word must equal
    // it. For identifier "abc", "connected to abc" passes. An identifier with a space cannot
    // match, as the reply is split at spaces.
    if (readReady(port)) {
        port.setRequestToSend(true);
        const QString identifier = appIdentifier();
        emit serialTraffic(QStringLiteral("TX"), identifier);
        const bool written = writeBytes(port, identifier.toUtf8() + '\n');
        qDebug() << (written ? "Write successful" : "Write failed");

        // Mirror lines may come at any time, also before this reply.
        bool ok = false;
        // A failed read gives an empty reply, which has too few words and so ends in the error
        // branch.
        const QString reply = QString::fromUtf8(readLine(port, ok)).trimmed();
        emit serialTraffic(QStringLiteral("RX"), reply);
        const QStringList words = reply.split(QLatin1Char(' '));
        qDebug() << words;
        if (words.size() > 2 && words.at(2) == identifier) {
            emit sessionReady();
            return true;
        }
        const QString message = QStringLiteral("Did not receive correct connection response.  Expected connected to ")
            + identifier + QStringLiteral(" and received ") + reply;
        qWarning().noquote() << message;
        emit error(message);
    }
    // Asked before setStopLocked raises the flag, so that a stop by the owner is not reported as a
    // failed handshake.
    if (!stopRequested())
        emit handshakeFailed(portName);
    setStopLocked();
    emit resync();
    return false;
}

void ReceiverThread::finishCommand(const QString &command, const QString &data)
{
    Q_UNUSED(command);
    // serveCommand calls this on each way out; a slot left pending would make the next pass send
    // the same command again.
    QMutexLocker lock(&m_lock);
    m_command.clear();
    if (!data.isEmpty())
        m_data.clear();
    m_commandPending = false;
}

void ReceiverThread::serveCommand(DevicePort &port, const Snapshot &work)
{
    const QString &command = work.command;
    const bool withData = !work.data.isEmpty();
    emit serialTraffic(QStringLiteral("TX"), command.trimmed());
    // The command goes out exactly as given. No line end is added here, unlike for the identifier
    // in connectStep, so the caller has to supply it.
    if (!writeBytes(port, command.toUtf8())) {
        finishCommand(command, work.data);
        return;
    }
    if (withData) {
        if (!readReady(port)) {
            qWarning().noquote() << "Did not receive Ready response for command: " + command;
            emit error(tr("Did not receive ready response from ") + command + tr(" command"));
            finishCommand(command, work.data);
            return;
        }
        emit serialTraffic(QStringLiteral("TX"), work.data.trimmed());
        if (!writeBytes(port, work.data.toUtf8())) {
            finishCommand(command, work.data);
            return;
        }
    }
    bool ok = false;
    const QByteArray line = readLine(port, ok);
    // The command is put in front so that receivers can match the reply to it. Command "a\n" and
    // reply "1,2\n" give "a\n", "1", "2", because trimming reaches just the ends of the joined
    // text.
    const QString reply = command + QLatin1Char(',') + QString::fromUtf8(line);
    // The slot is freed before the reply goes out, so that a request the
    // owner makes in answer to it is kept.
    finishCommand(command, work.data);
    if (ok) {
        const QString trimmed = reply.trimmed();
        emit serialTraffic(QStringLiteral("RX"), trimmed);
        emit response(trimmed.split(QLatin1Char(',')));
    } else {
        qWarning().noquote() << reply;
    }
}

void ReceiverThread::idlePoll(DevicePort &port)
{
    QByteArray raw;
    // The short first wait brings the loop back to look for queued jobs. A quiet line therefore
    // emits timeout about five times a second.
    if (!readCompleteLine(port, 200, raw) && raw.isEmpty()) {
        if (!stopRequested())
            emit timeout(tr("Wait read request timeout %1").arg(QTime::currentTime().toString(QStringLiteral("hh:mm:ss"))));
        return;
    }
    // A line whose end never came is passed on as it is.
    const QString text = QString::fromUtf8(raw);
    const QString trimmed = text.trimmed();
    emit serialTraffic(QStringLiteral("RX"), trimmed);
    if (isMirrorLine(text)) {
        emitMirror(trimmed);
    } else {
        qDebug().noquote() << text;
        // The request keeps its line end, while the traffic and mirror signals get the trimmed
        // text.
        emit request(text);
    }
}

// ---------------------------------------------------------------------------
// Port errors (GUI thread)

void ReceiverThread::handleError(QSerialPort::SerialPortError error)
{
    if (stopRequested())
        return;
    // A timeout is the normal end of a wait slice in which nothing came, so it must not stop the
    // session.
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError || error == QSerialPort::NotOpenError)
        return;
    if (error == QSerialPort::PermissionError) {
        // The same code twice in a row is reported once, but the shutdown below still runs.
        if (m_lastReportedError != int(error)) {
            QString name;
            {
                QMutexLocker lock(&m_lock);
                name = m_portName;
            }
            emit permissionDenied(name, tr("Permission denied while communicating with %1.").arg(name));
        }
    } else if (m_lastReportedError != int(error)) {
        emit this->error(QStringLiteral("Serial Port Connection Error: ")
                         + QString::fromLatin1(QMetaEnum::fromType<QSerialPort::SerialPortError>().valueToKey(error)));
    }
    // Set before the stop flag, so that a transfer cut short by the stop can tell a lost device
    // from the owner's own stop and report it.
    m_portFailed.store(true);
    setStopLocked();
    // The session has ended before resync goes out, so a receiver that calls startReceiver in
    // answer finds no thread running and starts a new one.
    wait();
    m_lastReportedError = int(error);
    emit resync();
}
