#include "Classification.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace orvada {

namespace {

    // One class for each of a few distinct values, sorted: [u(0), u(1)), ..., [u(m-1), u(m-1)].
    std::vector<double> eachValue(const std::vector<double> &distinct)
    {
        std::vector<double> breaks(distinct);
        breaks.push_back(distinct.back());
        return breaks;
    }

    // The distinct values if there are at most limit of them, else none: one pass that stops
    // as soon as more turn up.
    std::vector<double> fewDistinct(std::span<const double> values, std::size_t limit)
    {
        std::vector<double> seen;
        for (const double x : values) {
            const auto at = std::lower_bound(seen.begin(), seen.end(), x);
            if (at != seen.end() && *at == x)
                continue;
            if (seen.size() == limit)
                return {};
            seen.insert(at, x);
        }
        return seen;
    }

    std::vector<double> equalInterval(std::span<const double> values, int count)
    {
        const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
        std::vector<double> breaks;
        for (int i = 0; i < count; ++i)
            breaks.push_back(*lo + (*hi - *lo) * i / count);
        breaks.push_back(*hi);
        return breaks;
    }

    std::vector<double> quantile(std::vector<double> &values, int count)
    {
        const std::size_t n = values.size();
        std::vector<double> breaks;
        // Each rank found in what lies above the one before: values are partly ordered as we go.
        auto from = values.begin();
        breaks.push_back(*std::min_element(values.begin(), values.end()));
        for (int i = 1; i < count; ++i) {
            const auto at
                = values.begin() + std::ptrdiff_t(n * std::size_t(i) / std::size_t(count));
            std::nth_element(from, at, values.end());
            from = at;
            if (*at > breaks.back())
                breaks.push_back(*at);
        }
        // Where the last quantile is the largest value, its class holds that value alone.
        breaks.push_back(*std::max_element(from, values.end()));
        return breaks;
    }

    // Natural breaks, exact: the partition of the sorted values into count runs with the least
    // sum of squared deviations from each run's mean (Fisher's optimal grouping). Over the
    // distinct values with their counts, by dynamic programming where the best start of a
    // run ending at j never moves left as j grows, so each of the count rows is found by
    // divide and conquer in O(m log m).
    std::vector<double> jenks(std::vector<double> &values, int count)
    {
        std::sort(values.begin(), values.end());
        std::vector<double> u;
        std::vector<double> w;
        for (const double x : values) {
            if (u.empty() || x != u.back()) {
                u.push_back(x);
                w.push_back(1);
            } else {
                w.back() += 1;
            }
        }
        const std::size_t m = u.size();
        if (m <= std::size_t(count))
            return eachValue(u);
        // Sums about the middle of the range, which keeps their cancellation small.
        const double shift = u[0] + (u[m - 1] - u[0]) / 2;
        std::vector<double> W(m + 1, 0), S(m + 1, 0), Q(m + 1, 0);
        for (std::size_t j = 0; j < m; ++j) {
            const double x = u[j] - shift;
            W[j + 1] = W[j] + w[j];
            S[j + 1] = S[j] + w[j] * x;
            Q[j + 1] = Q[j] + w[j] * x * x;
        }
        // The squared deviations of the distinct values [a, b].
        auto cost = [&](std::size_t a, std::size_t b) {
            const double ww = W[b + 1] - W[a], s = S[b + 1] - S[a], q = Q[b + 1] - Q[a];
            return std::max(0.0, q - s * s / ww);
        };
        const std::size_t k = std::size_t(count);
        std::vector<double> previous(m), current(m);
        for (std::size_t j = 0; j < m; ++j)
            previous[j] = cost(0, j);
        // start[c][j]: where the last of c + 1 runs over [0, j] starts.
        std::vector<std::vector<std::uint32_t>> start(k, std::vector<std::uint32_t>(m, 0));
        for (std::size_t c = 1; c < k; ++c) {
            std::vector<std::uint32_t> &row = start[c];
            // Rows [lo, hi] whose best starts lie in [optLo, optHi]; an explicit stack, since
            // the depth is log m either way but the frames are cheaper so.
            struct Range
            {
                std::size_t lo, hi, optLo, optHi;
            };
            std::vector<Range> stack { { c, m - 1, c, m - 1 } };
            while (!stack.empty()) {
                const Range r = stack.back();
                stack.pop_back();
                const std::size_t j = r.lo + (r.hi - r.lo) / 2;
                double best = std::numeric_limits<double>::infinity();
                std::size_t bestAt = r.optLo;
                for (std::size_t i = r.optLo; i <= std::min(j, r.optHi); ++i) {
                    const double d = previous[i - 1] + cost(i, j);
                    if (d < best) {
                        best = d;
                        bestAt = i;
                    }
                }
                current[j] = best;
                row[j] = std::uint32_t(bestAt);
                if (j > r.lo)
                    stack.push_back({ r.lo, j - 1, r.optLo, bestAt });
                if (j < r.hi)
                    stack.push_back({ j + 1, r.hi, bestAt, r.optHi });
            }
            std::swap(previous, current);
        }
        std::vector<double> breaks(k + 1);
        breaks[k] = u[m - 1];
        std::size_t end = m - 1;
        for (std::size_t c = k - 1; c > 0; --c) {
            const std::size_t s = start[c][end];
            breaks[c] = u[s];
            end = s - 1;
        }
        breaks[0] = u[0];
        return breaks;
    }

    // The round step (1, 2 or 5 times a power of ten) of fewest intervals covering [lo, hi] that
    // still makes no more than count of them.
    std::vector<double> pretty(std::span<const double> values, int count)
    {
        const auto [plo, phi] = std::minmax_element(values.begin(), values.end());
        const double lo = *plo, hi = *phi;
        const double rough = (hi - lo) / count;
        const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
        for (const double f : { 1.0, 2.0, 5.0, 10.0, 20.0, 50.0 }) {
            const double step = f * magnitude;
            const double first = std::floor(lo / step), last = std::ceil(hi / step);
            if (last - first > count)
                continue;
            std::vector<double> breaks;
            for (double i = first; i <= last; ++i) {
                // Divided by a whole power of ten where the step is a fraction, so that steps of
                // 0.1 give 0.3, not 0.30000000000000004.
                const double b
                    = magnitude < 1 ? i * f / std::round(1 / magnitude) : i * f * magnitude;
                breaks.push_back(std::abs(b) < step * 1e-9 ? 0.0 : b);
            }
            if (breaks.size() < 2)
                breaks.push_back(breaks.back() + step);
            return breaks;
        }
        return { lo, hi };
    }

    // OKLab, after Björn Ottosson's definition, from and to sRGB.
    double toLinear(double c)
    {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    double toGamma(double c)
    {
        c = std::clamp(c, 0.0, 1.0);
        return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
    }

    std::array<double, 4> toOklab(const QColor &color)
    {
        const double r = toLinear(color.redF()), g = toLinear(color.greenF()),
                     b = toLinear(color.blueF());
        const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
        const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
        const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
        return { 0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s, color.alphaF() };
    }

    QColor fromOklab(const std::array<double, 4> &lab)
    {
        const double l = lab[0] + 0.3963377774 * lab[1] + 0.2158037573 * lab[2];
        const double m = lab[0] - 0.1055613458 * lab[1] - 0.0638541728 * lab[2];
        const double s = lab[0] - 0.0894841775 * lab[1] - 1.2914855480 * lab[2];
        const double l3 = l * l * l, m3 = m * m * m, s3 = s * s * s;
        const double r = 4.0767416621 * l3 - 3.3077115913 * m3 + 0.2309699292 * s3;
        const double g = -1.2684380046 * l3 + 2.6097574011 * m3 - 0.3413193965 * s3;
        const double b = -0.0041960863 * l3 - 0.7034186147 * m3 + 1.7076147010 * s3;
        return QColor::fromRgbF(float(toGamma(r)), float(toGamma(g)), float(toGamma(b)),
            float(std::clamp(lab[3], 0.0, 1.0)));
    }

    // x rounded to digits significant digits.
    double rounded(double x, int digits)
    {
        if (x == 0 || !std::isfinite(x))
            return x;
        return QString::number(x, 'g', digits).toDouble();
    }

    // A number's digits, without exponent, its whole part grouped by threes with thin spaces.
    QString grouped(double x, int digits)
    {
        QString text = QString::number(x, 'f', std::max(0, digits));
        QString sign;
        if (text.startsWith(QLatin1Char('-'))) {
            sign = QStringLiteral("-");
            text.remove(0, 1);
        }
        const qsizetype point = text.indexOf(QLatin1Char('.'));
        QString whole = point < 0 ? text : text.left(point);
        const QString fraction = point < 0 ? QString() : text.mid(point);
        // Four-digit numbers are grouped too, so that a column of them reads alike.
        for (qsizetype at = whole.size() - 3; at > 0; at -= 3)
            whole.insert(at, QChar(0x2009));
        return sign + whole + fraction;
    }

    // The digits after the point that x needs once rounded to digits significant ones.
    int decimalsOf(double x, int digits)
    {
        if (x == 0)
            return 0;
        const int exponent = int(std::floor(std::log10(std::abs(x))));
        return std::max(0, digits - 1 - exponent);
    }

    // x rounded to digits significant digits, written out; -0 shows as 0.
    QString shown(double x, int digits)
    {
        const double r = rounded(x, digits);
        if (r == 0)
            return QStringLiteral("0");
        QString text = grouped(r, decimalsOf(r, digits));
        // Trailing zeros of the fraction say nothing.
        if (text.contains(QLatin1Char('.'))) {
            while (text.endsWith(QLatin1Char('0')))
                text.chop(1);
            if (text.endsWith(QLatin1Char('.')))
                text.chop(1);
        }
        return text;
    }

} // namespace

std::vector<double> classBreaks(ClassMethod method, std::vector<double> &values, int count)
{
    if (values.empty() || count < 1)
        return {};
    // Round steps need no more distinct values than one: they make what classes they make.
    const std::size_t enough = method == ClassMethod::Pretty ? 1 : std::size_t(count);
    if (const std::vector<double> few = fewDistinct(values, enough); !few.empty())
        return eachValue(few);
    switch (method) {
    case ClassMethod::EqualInterval:
        return equalInterval(values, count);
    case ClassMethod::Quantile:
        return quantile(values, count);
    case ClassMethod::Jenks:
        return jenks(values, count);
    case ClassMethod::Pretty:
        return pretty(values, count);
    }
    return {};
}

int classOfValue(std::span<const double> breaks, double x)
{
    if (breaks.size() < 2 || !(x >= breaks.front() && x <= breaks.back()))
        return -1;
    const auto at = std::upper_bound(breaks.begin(), breaks.end(), x);
    const int i = int(at - breaks.begin()) - 1;
    return std::min(i, int(breaks.size()) - 2);
}

QColor mixInOklab(const QColor &a, const QColor &b, double t)
{
    const std::array<double, 4> from = toOklab(a), to = toOklab(b);
    std::array<double, 4> mixed;
    for (int k = 0; k < 4; ++k)
        mixed[k] = from[k] + (to[k] - from[k]) * t;
    return fromOklab(mixed);
}

std::vector<QColor> rampColors(std::span<const QColor> ramp, std::size_t count)
{
    std::vector<QColor> colors;
    if (ramp.empty())
        return colors;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = count == 1 ? 0 : double(i) / double(count - 1);
        const double at = t * double(ramp.size() - 1);
        const std::size_t a = std::min(std::size_t(at), ramp.size() - 1);
        const std::size_t b = std::min(a + 1, ramp.size() - 1);
        colors.push_back(mixInOklab(ramp[a], ramp[b], at - double(a)));
    }
    return colors;
}

std::vector<QString> rangeTexts(std::span<const double> breaks)
{
    const std::size_t n = breaks.size();
    std::vector<QString> texts;
    if (n < 2)
        return texts;
    // Each break moves by at most a tenth of its distance to the nearer neighbour: so the
    // shown breaks stay in order and apart, and none reads as a rounder number than it is.
    std::vector<QString> shownBreak(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && breaks[i] == breaks[i - 1]) {
            shownBreak[i] = shownBreak[i - 1];
            continue;
        }
        double gap = std::numeric_limits<double>::infinity();
        if (i > 0)
            gap = breaks[i] - breaks[i - 1];
        if (i + 1 < n && breaks[i + 1] > breaks[i])
            gap = std::min(gap, breaks[i + 1] - breaks[i]);
        if (!std::isfinite(gap))
            gap = std::abs(breaks[i]);
        int digits = 1;
        while (digits < 17 && std::abs(rounded(breaks[i], digits) - breaks[i]) > gap / 10)
            ++digits;
        shownBreak[i] = shown(breaks[i], digits);
    }
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (breaks[i] == breaks[i + 1])
            texts.push_back(shownBreak[i]);
        else
            texts.push_back(shownBreak[i] + QStringLiteral(" \u2013 ") + shownBreak[i + 1]);
    }
    return texts;
}

QString legendNumber(double x)
{
    if (!std::isfinite(x))
        return QString::number(x);
    for (int digits = 1; digits < 17; ++digits) {
        if (rounded(x, digits) == x)
            return shown(x, digits);
    }
    return shown(x, 17);
}

} // namespace orvada
