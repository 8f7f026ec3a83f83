#pragma once

#include <QtGlobal>
#include <benchmark/benchmark.h>

namespace orvada::test {

// Runs the benchmarks named on the command line inside a Qt application of the given kind,
// headless unless the environment names a platform: renders and texts need the application.
template <typename Application> int runBenchmarksInQt(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Application app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace orvada::test
