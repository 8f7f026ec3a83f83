#pragma once

#include <QFileInfo>
#include <QString>
#include <benchmark/benchmark.h>
#include <string>

// The generated data the benchmarks read is not in the tree: a benchmark without it is skipped
// with the command that makes it.
inline bool haveData(benchmark::State &state, const QString &path)
{
    if (QFileInfo::exists(path))
        return true;
    state.SkipWithError(
        ("no data: run cmake --build build --target bench-data (" + path.toStdString() + ")")
            .c_str());
    return false;
}
