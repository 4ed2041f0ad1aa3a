// Transfers over the serial session to the device simulator on a
// pseudo-terminal (goals: a 1 MiB upload in 1024-byte blocks and a 1 MiB
// fetch, each under 2 s; a request queued on an idle session on the wire
// within 250 ms).
#include "KX1DeviceSimulator.h"

#include <kx1/ReceiverThread.h>

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Runs a ReceiverThread against a KX1DeviceSimulator in the same process. All cases share one
// Bench, built on first use, and skip themselves if its session did not come up. Transfers are
// asynchronous: timeUntil() starts one and runs a local event loop until the awaited signal, an
// error or a timeout, and the case reports the measured seconds as its iteration time. The
// transferred bytes are compared with content() after the timed loops.
constexpr qsizetype OneMiB = 1024 * 1024;

QByteArray content()
{
    QByteArray bytes(OneMiB, Qt::Uninitialized);
    // i * 31 alone would repeat every 256 bytes and make all 1024-byte blocks equal. The i / 1021
    // term shifts them: block 0 starts with 0 and block 1 with 1, so swapped neighbours show up in
    // the comparison.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 31 + i / 1021) & 0xff);
    return bytes;
}

// One established session for every case.
struct Bench
{
    // Members are destroyed in reverse order, so the session goes before the simulator it talks
    // to.
    KX1DeviceSimulator sim;
    ReceiverThread session;
    QTemporaryDir dir;
    bool ready = false;

    Bench()
    {
        // Debug output stays off unless KX1_BENCH_DEBUG is set, since logging during a transfer
        // would add to its time.
        QLoggingCategory::setFilterRules(qEnvironmentVariableIsSet("KX1_BENCH_DEBUG") ? QString() : QStringLiteral("*.debug=false"));
        sim.start();
        sim.setFile(QStringLiteral("big.bin"), content());
        QFile file(dir.filePath(QStringLiteral("upload.bin")));
        if (file.open(QIODevice::WriteOnly))
            file.write(content());
        file.close();
        QEventLoop loop;
        // Connected before startReceiver(), so the signal cannot be missed. With the loop as
        // context the lambda runs in this thread, and the connection ends with the loop.
        QObject::connect(&session, &ReceiverThread::sessionReady, &loop, [&] {
            ready = true;
            loop.quit();
        });
        // Without a session the loop ends after 15 s and ready stays false.
        QTimer::singleShot(15000, &loop, &QEventLoop::quit);
        session.startReceiver(sim.portName(), 500, QString());
        loop.exec();
    }
};

Bench &bench()
{
    // Constructed on the first call, from within a running case, not during static initialisation,
    // when there is no application object for the event loop yet.
    static Bench instance;
    return instance;
}

template <typename Signal>
double timeUntil(ReceiverThread &session, Signal signal, const std::function<void()> &start)
{
    QEventLoop loop;
    bool done = false;
    auto connection = QObject::connect(&session, signal, &loop, [&] {
        done = true;
        loop.quit();
    });
    // An error ends the wait early with done still false, so the caller gets -1 just as after the
    // 30 s timeout.
    QObject::connect(&session, &ReceiverThread::error, &loop, [&](const QString &message) {
        qWarning().noquote() << message;
        loop.quit();
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    start();
    loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    QObject::disconnect(connection);
    return done ? seconds : -1.0;
}

void BM_Upload1MiB(benchmark::State &state)
{
    Bench &b = bench();
    if (!b.ready) {
        state.SkipWithError("no session");
        return;
    }
    const QString path = b.dir.filePath(QStringLiteral("upload.bin"));
    for (auto _ : state) {
        const double seconds = timeUntil(b.session, &ReceiverThread::FileSent, [&] {
            b.session.SendSingleFile(path, QString(), true, QStringLiteral("upload.bin"));
        });
        if (seconds < 0) {
            qWarning() << "device saw" << b.sim.received().right(60) << b.sim.linesRead().mid(b.sim.linesRead().size() - 6)
                       << b.sim.uploadSessionsClosed();
            state.SkipWithError("upload failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    // Checked after the loop, so the comparison is not timed; it covers what the simulator holds
    // after the last upload.
    if (b.sim.uploadedFiles().value(QStringLiteral("upload.bin")) != content())
        state.SkipWithError("uploaded bytes differ");
    state.SetBytesProcessed(state.iterations() * OneMiB);
}
BENCHMARK(BM_Upload1MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Fetch1MiB(benchmark::State &state)
{
    Bench &b = bench();
    if (!b.ready) {
        state.SkipWithError("no session");
        return;
    }
    for (auto _ : state) {
        // The previous iteration's copy is removed first, so the file compared at the end can only
        // come from the last fetch.
        QFile::remove(b.dir.filePath(QStringLiteral("big.bin")));
        const double seconds = timeUntil(b.session, &ReceiverThread::fileReceived, [&] {
            b.session.ReceiveFile(QStringLiteral("big.bin"), b.dir.path(), QString());
        });
        if (seconds < 0) {
            state.SkipWithError("fetch failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    QFile file(b.dir.filePath(QStringLiteral("big.bin")));
    if (!file.open(QIODevice::ReadOnly) || file.readAll() != content())
        state.SkipWithError("fetched bytes differ");
    state.SetBytesProcessed(state.iterations() * OneMiB);
}
BENCHMARK(BM_Fetch1MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// From sendRequest on an idle session to the first byte at the device.
void BM_IdleRequestLatency(benchmark::State &state)
{
    Bench &b = bench();
    if (!b.ready) {
        state.SkipWithError("no session");
        return;
    }
    double worst = 0;
    for (auto _ : state) {
        QThread::msleep(300); // idle: the session sits in its poll
        // The simulator's byte count before the request; the first growth after it marks the
        // arrival. Polling every 200 µs limits the resolution, and the wait gives up after 5 s.
        const qsizetype before = b.sim.received().size();
        QElapsedTimer timer;
        timer.start();
        b.session.sendRequest(QStringLiteral("ping\n"));
        while (b.sim.received().size() == before && timer.elapsed() < 5000)
            QThread::usleep(200);
        const double seconds = timer.nsecsElapsed() / 1e9;
        worst = std::max(worst, seconds);
        state.SetIterationTime(seconds);
        // No event loop runs in this case, so signals queued by the session are delivered here,
        // outside the measured time.
        QCoreApplication::processEvents();
    }
    // The library reports the mean, so the slowest of the 20 requests is kept separately to hold
    // against the 250 ms goal.
    state.counters["worst_ms"] = worst * 1000;
}
BENCHMARK(BM_IdleRequestLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
