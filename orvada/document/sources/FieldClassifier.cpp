/*
 * Sorts a layer's features into the classes they are drawn by, in two passes. While features are
 * read, fieldKey reduces each one's attribute to a double: a category index, a plain number or one
 * of the fieldkey marks. Once all keys are in, classifyFeatures counts the marks, settles the
 * breaks and gives each feature a class index or Other. The keys and featureClass share one order,
 * so position f means the same feature in both.
 */
#include "FieldClassifier.h"

#include "FieldValue.h"

#include <cmath>
#include <ogrsf_frmts.h>
#include <stdexcept>

namespace orvada {

double fieldKey(const ClassifyDescription &c, const OGRFeature &feature, int field)
{
    // Owns the text that the decoded value may point into, so it has to live until classKey
    // returns.
    std::string buffer;
    return classKey(c, fieldValue(feature, field, buffer));
}

double fieldKey(const ClassifyDescription &c, const json::Value *properties)
{
    return classKey(c, fieldValue(properties, c.field));
}

std::shared_ptr<const LayerClasses> classifyFeatures(const ClassifyDescription &c,
    const LayerStyle &layerStyle, std::vector<double> &&keys, QStringList &notes)
{
    auto classes = std::make_shared<LayerClasses>();
    classes->field = c.field;
    std::size_t missing = 0, unfit = 0, unlisted = 0;
    for (const double k : keys) {
        // NaN equals nothing, itself included, so Missing needs isnan where the two infinities can
        // be compared directly.
        if (std::isnan(k))
            ++missing;
        else if (k == fieldkey::Unfit)
            ++unfit;
        else if (k == fieldkey::Unlisted)
            ++unlisted;
    }
    std::vector<double> breaks = c.breaks;
    if (c.method) {
        std::vector<double> values;
        values.reserve(keys.size() - missing - unfit - unlisted);
        for (const double k : keys) {
            if (std::isfinite(k))
                values.push_back(k);
        }
        breaks = classBreaks(*c.method, values, c.count);
        // Classes lie between neighbouring breaks: six breaks make five classes, and fewer than
        // two make none.
        const int made = breaks.size() < 2 ? 0 : int(breaks.size()) - 1;
        // Round steps make the classes their steps make, at most count: fewer is no news,
        // unless the values left room for one class alone.
        const bool fewer = *c.method == ClassMethod::Pretty ? made < 2 : made < c.count;
        if (fewer && !values.empty())
            notes << QStringLiteral(
                "%1 classes in place of the %2 asked for: the values of \"%3\" allow no more")
                         .arg(made)
                         .arg(c.count)
                         .arg(c.field);
    }
    classes->classes = resolveClasses(c, layerStyle, breaks);
    classes->other.style = c.other.style;
    classes->other.visible = c.other.visible;
    classes->other.legend = c.other.legend.value_or(QStringLiteral("Other"));

    classes->featureClass.resize(keys.size());
    std::size_t outside = 0;
    for (std::size_t f = 0; f < keys.size(); ++f) {
        const double k = keys[f];
        int at = -1;
        if (std::isfinite(k)) {
            // A category key is the index itself, 2.0 giving class 2; a number is looked up in the
            // breaks, where a negative answer means outside.
            at = c.byCategory() ? int(k) : classOfValue(breaks, k);
            if (at < 0)
                ++outside;
        }
        classes->featureClass[f] = at < 0 ? LayerClasses::Other : std::uint16_t(at);
    }
    // Swapping with an empty vector gives up the caller's memory here; clear() would keep the
    // capacity.
    std::vector<double>().swap(keys);
    classes->otherCount = missing + unfit + unlisted + outside;
    // The first test keeps a layer without features, where both counts are 0, from getting this
    // note.
    if (missing > 0 && missing == classes->featureClass.size()) {
        notes << QStringLiteral("no feature has a value of \"%1\": every feature is drawn as "
                                "\"%2\"")
                     .arg(c.field, classes->other.legend);
    } else if (unfit + outside > 0) {
        const std::size_t n = unfit + outside;
        notes << (n == 1 ? QStringLiteral("1 feature whose value of \"%2\" fits no class is drawn "
                                          "as \"%3\"")
                         : QStringLiteral("%L1 features whose value of \"%2\" fits no class are "
                                          "drawn as \"%3\"")
                               .arg(n))
                     .arg(c.field, classes->other.legend);
    }
    return classes;
}

} // namespace orvada
