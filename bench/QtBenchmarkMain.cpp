// Entry of the benchmarks that need a Qt application object (widgets, the
// global thread pool's owner): the offscreen platform unless one is chosen.
// Those of the program's own code start the way the program does, with large
// pages for big blocks.
#ifdef TINTARA_BENCH_STARTS_AS_PROGRAM
#include "startup/LargePageMemory.h"
#endif

#include <QApplication>

#include <benchmark/benchmark.h>

int main(int argc, char **argv)
{
#ifdef TINTARA_BENCH_STARTS_AS_PROGRAM
    LargePageMemory::restartWithLargePages(argv);
#endif
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
