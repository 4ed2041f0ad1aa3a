// A save or autosave snapshot on a 200-node history, as the main window takes
// it on the GUI thread: createSnapshot of the full project state, then the
// sidecar bytes. Every node carries a 192x108 PNG thumbnail made from a real
// photograph (TINTARA_BENCH_IMAGE, else a Debian desktop background).

#include "project/ProjectState.h"
#include "project/history/ProjectTreeManager.h"
#include "startup/AppResources.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>

#include <benchmark/benchmark.h>

namespace {

QByteArray thumbnailPng(int variant)
{
    QString path = qEnvironmentVariable("TINTARA_BENCH_IMAGE");
    if (path.isEmpty())
        path = QStringLiteral("/usr/share/desktop-base/emerald-theme/grub/grub-4x3.png");
    QImage image(path);
    if (image.isNull()) {
        image = QImage(1920, 1080, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
    }
    image = image.scaled(192, 108, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image.setPixel(variant % image.width(), 0, qRgb(variant % 256, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void BM_SnapshotAndSidecarBytes(benchmark::State &bench)
{
    tintaraInitResources();
    ProjectState project;
    QJsonObject state = project.toJson();
    state.insert(QStringLiteral("image"), QStringLiteral("/home/user/Pictures/photo.jpg"));
    const QByteArray thumbnail = thumbnailPng(0);

    ProjectTreeManager manager;
    for (int n = 0; n < 200; ++n) {
        state.insert(QStringLiteral("median"), n % 9);
        state.insert(QStringLiteral("smoothing"), n);
        manager.createSnapshot(state, QStringLiteral("Autosave"), true, thumbnailPng(n), false);
    }
    int n = 200;
    qint64 bytes = 0;
    for (auto _ : bench) {
        state.insert(QStringLiteral("smoothing"), ++n);
        const QUuid id = manager.createSnapshot(state, QStringLiteral("Autosave"), true, thumbnail, false);
        const QByteArray sidecar = manager.toJsonBytes();
        bytes = sidecar.size();
        benchmark::DoNotOptimize(id);
        bench.PauseTiming();
        manager.deleteNode(id); // keep the tree at 200 nodes
        --n;
        bench.ResumeTiming();
    }
    bench.counters["nodes"] = double(manager.nodeIds().size() + 1);
    bench.counters["sidecar_kB"] = double(bytes) / 1024.0;
    bench.counters["state_keys"] = double(state.size());
}
BENCHMARK(BM_SnapshotAndSidecarBytes)->Unit(benchmark::kMillisecond);

} // namespace
