// Costs of the plugin file checks on a real, large ELF file (the program
// itself, signed at build time): one signature check (the file and the
// running program, as the manager and installer pay it), and staging a ZIP
// package that holds it (listing, extraction, tree check, OS check).
#include "plugins/PluginInstaller.h"
#include "plugins/PluginSignature.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace {

const QString Program = QStringLiteral(TINTARA_PROGRAM);

void BM_VerifyFileSignature(benchmark::State& state)
{
    for (auto _ : state) {
        const SignatureInfo info = verifyFileSignature(Program);
        if (info.status != SignedTrusted) {
            state.SkipWithError("the program is not signed like this benchmark");
            break;
        }
        benchmark::DoNotOptimize(info.thumbprint);
    }
    state.SetBytesProcessed(state.iterations() * 2 * QFileInfo(Program).size());
}
BENCHMARK(BM_VerifyFileSignature)->Unit(benchmark::kMillisecond);

void BM_StageZipPackage(benchmark::State& state)
{
    QTemporaryDir temp;
    QDir().mkpath(temp.filePath(QStringLiteral("src")));
    QFile::copy(Program, temp.filePath(QStringLiteral("src/plugin.so")));
    const QString package = temp.filePath(QStringLiteral("plugin.zip"));
    QProcess::execute(QStringLiteral("bsdtar"), {QStringLiteral("-cf"), package, QStringLiteral("--format"),
                                                 QStringLiteral("zip"), QStringLiteral("-C"),
                                                 temp.filePath(QStringLiteral("src")), QStringLiteral("plugin.so")});
    PluginInstaller installer;
    for (auto _ : state) {
        QString staged;
        QString error;
        if (!installer.stagePackage(package, staged, &error)) {
            state.SkipWithError(error.toLocal8Bit().constData());
            break;
        }
        state.PauseTiming();
        QDir(staged).removeRecursively();
        state.ResumeTiming();
    }
    state.counters["package_bytes"] = double(QFileInfo(package).size());
}
BENCHMARK(BM_StageZipPackage)->Unit(benchmark::kMillisecond);

} // namespace
