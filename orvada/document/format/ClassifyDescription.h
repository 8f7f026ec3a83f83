#pragma once

#include "orvada/model/Classification.h"
#include "orvada/model/Layer.h"

#include <QColor>
#include <QHash>
#include <QString>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvada {

// A layer's classify member as written and checked: by which attribute its features fall into
// classes, which classes there are or how they are computed, and how each looks.

struct DocumentClassLimits
{
    static constexpr std::size_t maxCategories = 65535;
    static constexpr std::size_t maxBreaks = 65536;
    static constexpr int minCount = 2;
    static constexpr int maxCount = 32;
    static constexpr std::size_t maxRamp = 256;
    static constexpr std::size_t minDash = 2;
    static constexpr std::size_t maxDash = 16;
};

// What a raster layer's raster member may say.
struct DocumentRasterLimits
{
    // A GeoTIFF holds at most this many bands; a band number past the file's own count is a
    // reason at load, not a refusal.
    static constexpr int maxBand = 65535;
    static constexpr std::size_t minRamp = 2;
    static constexpr std::size_t maxRamp = 256;
    // Elevations in other units than the cells' size (feet over metres, metres over degrees)
    // need a factor; past this, any relief is a cliff.
    static constexpr double maxZFactor = 1e6;
    // Ramp values and no-data: any finite number a cell of a real file holds.
    static constexpr double maxValue = 1e300;
};

// A category's value: a text, a number or a boolean.
struct CategoryValue
{
    enum class Kind { Text, Number, Boolean };
    Kind kind = Kind::Text;
    QString text;
    double number = 0;
    bool boolean = false;
};

// What one class, or other, sets over the layer's style.
struct ClassOverride
{
    LayerStyle style; // the layer's with the class's members over it
    bool fillGiven = false;
    bool markerSizeGiven = false;
    std::optional<QString> legend;
    bool visible = true;
};

struct ClassifyDescription
{
    QString field;
    // Exactly one of: categories, breaks, method with count.
    std::vector<CategoryValue> categories;
    std::vector<double> breaks;
    std::optional<ClassMethod> method;
    int count = 0;
    std::vector<QColor> ramp; // empty: none
    std::optional<std::pair<double, double>> markerSizes;
    // Categories: one a category; breaks and method: the overrides given, in class order.
    std::vector<ClassOverride> styles;
    ClassOverride other;

    // Where a value finds its category.
    QHash<QString, std::uint16_t> textCategory;
    std::unordered_map<double, std::uint16_t> numberCategory;
    int trueCategory = -1;
    int falseCategory = -1;

    bool byCategory() const { return !categories.empty(); }
};

// The classes a layer draws, for classCount classes (its categories, or those its breaks
// make): each class's style is the layer's with, in turn, its ramp colour and marker size
// and its own members over it; legends as given, else the category's value or the range.
std::vector<LayerClass> resolveClasses(const ClassifyDescription &classify,
    const LayerStyle &layerStyle, std::span<const double> breaks);

} // namespace orvada
