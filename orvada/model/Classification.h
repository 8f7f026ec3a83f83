#pragma once

#include <QColor>
#include <QString>
#include <span>
#include <vector>

namespace orvada {

// The arithmetic of classified layers, apart from where the values come from: the breaks of
// the classification methods, the colour ramp and the legend's texts for ranges. Pure
// functions, any thread.

enum class ClassMethod { EqualInterval, Quantile, Jenks, Pretty };

// The breaks b(0) < b(1) < ... < b(n) of n classes [b(i), b(i + 1)), the last closed, over
// values (finite numbers, in any order; reordered in place), for count classes or fewer where
// the values allow fewer (too few distinct values, or quantiles that fall together). Empty
// where there are no values; one value alone gives one class [v, v].
std::vector<double> classBreaks(ClassMethod method, std::vector<double> &values, int count);

// The class of x among breaks: i for b(i) <= x < b(i + 1), the last class closed; -1 where x
// lies outside them all or is not a number.
int classOfValue(std::span<const double> breaks, double x);

// count colours evenly over the ramp (two or more stops), interpolated in OKLab: the first
// class takes the first stop, the last the last.
std::vector<QColor> rampColors(std::span<const QColor> ramp, std::size_t count);

// The colour a fraction t (0 to 1) of the way from a to b, interpolated in OKLab, alpha
// linearly: the one mixture every ramp of the engine uses.
QColor mixInOklab(const QColor &a, const QColor &b, double t);

// The legend texts of the classes between breaks: "1 000 – 5 000", each break rounded to the
// fewest significant digits that keep it apart from its neighbours, thousands set apart by a
// thin space, whatever the machine's locale.
std::vector<QString> rangeTexts(std::span<const double> breaks);

// A number as the legend writes it: the fewest digits that give it back, grouped as above.
QString legendNumber(double x);

} // namespace orvada
