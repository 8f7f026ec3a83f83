// How long the classification methods take over a layer's values: the breaks of a million
// values into 7 classes, on one thread.

#include "orvada/model/Classification.h"
#include "tests/support/BenchmarkMain.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <cmath>
#include <random>
#include <stdexcept>

using namespace orvada;

namespace {

// Passed as the benchmark's first integer argument by shapes() and cast back in classify().
enum Shape { Uniform, Skewed, FewValues };

// The seed is fixed, so each method is timed on the same values for a given shape and count.
std::vector<double> valuesOf(Shape shape, std::size_t n)
{
    std::mt19937_64 random(42);
    std::vector<double> values(n);
    std::uniform_real_distribution<double> uniform(0, 1000);
    // The median is e^8, about 2981, with a long tail of far larger values.
    std::lognormal_distribution<double> skewed(8, 2);
    // Both ends are included: at most 501 distinct values, so among a million each occurs about
    // 2000 times.
    std::uniform_int_distribution<int> few(0, 500);
    for (double &v : values)
        v = shape == Uniform  ? uniform(random)
            : shape == Skewed ? skewed(random)
                              : double(few(random));
    return values;
}

void classify(benchmark::State &state, ClassMethod method)
{
    const auto shape = Shape(state.range(0));
    const std::vector<double> values = valuesOf(shape, std::size_t(state.range(1)));
    {
        // Checked once before it is timed: ascending breaks that hold every value, 7 classes
        // (round steps: at most 7).
        std::vector<double> copy = values;
        const std::vector<double> breaks = classBreaks(method, copy, 7);
        // Breaks include both outer bounds, so 7 classes need 8 of them; 2 to 8 breaks mean 1 to 7
        // classes.
        const bool count = method == ClassMethod::Pretty ? breaks.size() >= 2 && breaks.size() <= 8
                                                         : breaks.size() == 8;
        if (!count || !std::is_sorted(breaks.begin(), breaks.end()))
            throw std::logic_error("wrong breaks");
        // Reads the untouched values, not the copy handed to the method.
        for (const double v : values) {
            if (classOfValue(breaks, v) < 0)
                throw std::logic_error("a value outside the breaks");
        }
    }
    for (auto _ : state) {
        // Copying a million doubles is kept out of the time. A fresh copy each round also stops a
        // method that sorts in place from being timed on sorted input.
        state.PauseTiming();
        std::vector<double> copy = values; // the method may reorder what it is given
        state.ResumeTiming();
        benchmark::DoNotOptimize(classBreaks(method, copy, 7));
    }
    // Rounds times values per round, so the report gives values per second.
    state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(1));
}

void shapes(benchmark::internal::Benchmark *b)
{
    for (const int shape : { Uniform, Skewed, FewValues })
        b->Args({ shape, 1'000'000 });
    b->ArgNames({ "shape", "values" })->Unit(benchmark::kMillisecond);
}

} // namespace

// Each capture fixes the method; shapes() then adds one run per shape.
BENCHMARK_CAPTURE(classify, jenks, ClassMethod::Jenks)->Apply(shapes);
BENCHMARK_CAPTURE(classify, equalInterval, ClassMethod::EqualInterval)->Apply(shapes);
BENCHMARK_CAPTURE(classify, quantile, ClassMethod::Quantile)->Apply(shapes);
BENCHMARK_CAPTURE(classify, pretty, ClassMethod::Pretty)->Apply(shapes);

int main(int argc, char **argv)
{
    return orvada::test::runBenchmarksInQt<QGuiApplication>(argc, argv);
}
