// The breaks of the classification methods, the colour ramp and the legend's range texts.

#include "orvada/model/Classification.h"

#include <gtest/gtest.h>
#include <limits>
#include <numeric>
#include <random>

using namespace orvada;

namespace {

// The least sum of squared deviations of sorted values split into k runs, by trying every
// split: what natural breaks must reach.
double bruteForceSse(const std::vector<double> &sorted, int k, std::size_t from = 0)
{
    // Takes the half-open run [a, b), which must hold at least one value because the mean divides
    // by b - a.
    auto sse = [&](std::size_t a, std::size_t b) {
        double mean = 0;
        for (std::size_t i = a; i < b; ++i)
            mean += sorted[i];
        mean /= double(b - a);
        double s = 0;
        for (std::size_t i = a; i < b; ++i)
            s += (sorted[i] - mean) * (sorted[i] - mean);
        return s;
    };
    // The last run takes everything left, so each value ends up in exactly one run.
    if (k == 1)
        return sse(from, sorted.size());
    double best = std::numeric_limits<double>::infinity();
    // The bound leaves a value for each of the k - 1 runs still to come: with 8 values, k = 3 and
    // from = 0, end goes from 1 to 6. With fewer than k values left the result stays infinite.
    for (std::size_t end = from + 1; end + std::size_t(k - 1) <= sorted.size(); ++end)
        best = std::min(best, sse(from, end) + bruteForceSse(sorted, k - 1, end));
    return best;
}

// The same measure for breaks already chosen: one pass finds the class means, the next sums the
// deviations from them. Each value must lie within the breaks, since classOfValue gives -1 outside
// them and the result is used as an index.
double sseOfBreaks(const std::vector<double> &values, const std::vector<double> &breaks)
{
    std::vector<double> sum(breaks.size() - 1, 0), count(breaks.size() - 1, 0);
    for (const double x : values) {
        const int c = classOfValue(breaks, x);
        sum[c] += x;
        count[c] += 1;
    }
    double s = 0;
    for (const double x : values) {
        const int c = classOfValue(breaks, x);
        const double mean = sum[c] / count[c];
        s += (x - mean) * (x - mean);
    }
    return s;
}

} // namespace

TEST(Classification, NaturalBreaksAreTheOptimalPartition)
{
    std::mt19937 random(7);
    for (int trial = 0; trial < 40; ++trial) {
        // Trying every split soon grows costly, so there are 8 to 16 values. Odd trials draw from
        // 0 to 6 and, by the line for k, ask for 3 or 5 classes; even ones ask for 2 or 4.
        std::vector<double> values(std::size_t(8 + trial % 9));
        // Few distinct values in some trials, so that repeats are weighed right.
        std::uniform_int_distribution<int> pick(0, trial % 2 ? 6 : 1000);
        for (double &v : values)
            v = pick(random);
        const int k = 2 + trial % 4;
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        std::vector<double> copy = values;
        const std::vector<double> breaks = classBreaks(ClassMethod::Jenks, copy, k);
        std::vector<double> distinct = sorted;
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        // Each distinct value then has a class of its own and there is no split to optimise; n
        // classes have n + 1 breaks.
        if (distinct.size() <= std::size_t(k)) {
            EXPECT_EQ(breaks.size(), distinct.size() + 1);
            continue;
        }
        // Stops the test on a mismatch, because front, back and sseOfBreaks need breaks to be
        // there.
        ASSERT_EQ(breaks.size(), std::size_t(k) + 1);
        EXPECT_EQ(breaks.front(), sorted.front());
        EXPECT_EQ(breaks.back(), sorted.back());
        // The sums are compared, not the breaks, because different splits can tie for the least
        // sum.
        EXPECT_NEAR(sseOfBreaks(values, breaks), bruteForceSse(sorted, k), 1e-6) << trial;
    }
}

TEST(Classification, MethodsOnKnownValues)
{
    struct Row
    {
        const char *name;
        ClassMethod method;
        std::vector<double> values;
        int count;
        std::vector<double> breaks;
    };
    // The ten tied values have both their quarter and their half on 1, so four classes asked for
    // become two. Pretty breaks may reach past the data, as 3 to 97 gives 0 to 100. A Jenks break
    // is the first value of the upper class, 100, not a midpoint.
    const Row rows[] = {
        { "equal_interval", ClassMethod::EqualInterval, { 0, 1, 3, 7, 10 }, 2, { 0, 5, 10 } },
        { "quantile_quarters", ClassMethod::Quantile, { 1, 2, 3, 4, 5, 6, 7, 8 }, 4,
            { 1, 3, 5, 7, 8 } },
        // Quantiles that fall on the same value make one class of them.
        { "quantile_ties", ClassMethod::Quantile, { 1, 1, 1, 1, 1, 1, 2, 3, 4, 5 }, 4,
            { 1, 3, 5 } },
        { "pretty_round_steps", ClassMethod::Pretty, { 3, 17, 42, 97 }, 5,
            { 0, 20, 40, 60, 80, 100 } },
        { "pretty_fractions", ClassMethod::Pretty, { 0.12, 0.47 }, 4, { 0.1, 0.2, 0.3, 0.4, 0.5 } },
        { "jenks_two_clusters", ClassMethod::Jenks, { 1, 2, 3, 100, 101, 102 }, 2,
            { 1, 100, 102 } },
        // Fewer distinct values than classes: a class each, the last closed on its own value.
        { "few_distinct", ClassMethod::Jenks, { 5, 5, 9 }, 7, { 5, 9, 9 } },
        { "one_value", ClassMethod::EqualInterval, { 4, 4, 4 }, 3, { 4, 4 } },
        { "no_values", ClassMethod::Quantile, {}, 3, {} },
    };
    for (const Row &row : rows) {
        std::vector<double> values = row.values;
        // Doubles are compared exactly: a pretty break computed as 3 * 0.1 would differ from the
        // literal 0.3.
        EXPECT_EQ(classBreaks(row.method, values, row.count), row.breaks) << row.name;
    }
}

TEST(Classification, ClassOfValue)
{
    const std::vector<double> breaks { 0, 10, 20 };
    EXPECT_EQ(classOfValue(breaks, 0), 0);
    EXPECT_EQ(classOfValue(breaks, 9.99), 0);
    EXPECT_EQ(classOfValue(breaks, 10), 1); // [b(i), b(i + 1))
    EXPECT_EQ(classOfValue(breaks, 20), 1); // the last closed
    EXPECT_EQ(classOfValue(breaks, 20.01), -1);
    EXPECT_EQ(classOfValue(breaks, -1), -1);
    EXPECT_EQ(classOfValue(breaks, std::nan("")), -1);
    // The repeated last break makes a class that holds 9 alone, as the class before it is open at
    // 9.
    const std::vector<double> single { 5, 9, 9 };
    EXPECT_EQ(classOfValue(single, 5), 0);
    EXPECT_EQ(classOfValue(single, 9), 1);
}

TEST(Classification, RampInterpolatesInOklab)
{
    const std::vector<QColor> ramp { QColor(255, 255, 255), QColor(0, 0, 0) };
    const std::vector<QColor> colors = rampColors(ramp, 3);
    ASSERT_EQ(colors.size(), 3u);
    EXPECT_EQ(colors.front().rgb(), QColor(255, 255, 255).rgb());
    EXPECT_EQ(colors.back().rgb(), QColor(0, 0, 0).rgb());
    // Half way in OKLab's lightness is a mid grey of about 99, not sRGB's 128.
    EXPECT_NEAR(colors[1].red(), 99, 2);
    EXPECT_EQ(colors[1].red(), colors[1].blue());
    // Stops are passed through: a three-stop ramp over five classes hits the middle stop.
    const std::vector<QColor> three { Qt::red, Qt::yellow, Qt::blue };
    // Colour 2 of 0 to 4 lies at 2 / 4 of the ramp, exactly on the second of three stops.
    EXPECT_EQ(rampColors(three, 5)[2].rgb(), QColor(Qt::yellow).rgb());
}

TEST(Classification, RangeTexts)
{
    const QString thin(QChar(0x2009));
    const QString dash = QStringLiteral(" \u2013 ");
    struct Row
    {
        const char *name;
        std::vector<double> breaks;
        std::vector<QString> texts;
    };
    // The digits kept depend on the neighbouring breaks: 1234.5678 can be rounded to a whole
    // number, but 1.001 and 1.002 would both read 1. A class whose two breaks are equal shows its
    // value once.
    const Row rows[] = {
        { "thousands", { 1000, 5000, 12000 },
            { "1" + thin + "000" + dash + "5" + thin + "000",
                "5" + thin + "000" + dash + "12" + thin + "000" } },
        { "rounded_apart", { 0.123456, 1234.5678, 1250.0001 },
            { "0.1" + dash + "1" + thin + "235", "1" + thin + "235" + dash + "1" + thin + "250" } },
        { "close_breaks_keep_digits", { 1.001, 1.002, 2 },
            { "1.001" + dash + "1.002", "1.002" + dash + "2" } },
        { "negative", { -2500.5, 0, 7 }, { "-2" + thin + "500" + dash + "0", "0" + dash + "7" } },
        { "single_value_class", { 5, 9, 9 }, { "5" + dash + "9", "9" } },
    };
    for (const Row &row : rows)
        EXPECT_EQ(rangeTexts(row.breaks), row.texts) << row.name;
    // A number on its own keeps its decimals, unlike the rounded ends of a range.
    EXPECT_EQ(legendNumber(1234567.25), "1" + thin + "234" + thin + "567.25");
    EXPECT_EQ(legendNumber(0.1), QStringLiteral("0.1"));
}
