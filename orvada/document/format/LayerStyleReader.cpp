/*
 * Turns JSON members of a document into layer, raster, classify and label styles, and later
 * resolves a classification into drawable classes. Each reader wraps its object in an
 * ObjectReader, starts from defaults or a base style, overwrites what was given and checks
 * combinations of members. It ends with finish(), which refuses members that were not looked up,
 * so lookups must come first. A wrong value leaves by a thrown SchemaError, so no half-read result
 * is returned. readClassify records which overrides wrote their own fill or marker size, and
 * resolveClasses uses those flags to decide where the ramp and the size range apply.
 */
#include "LayerStyleReader.h"

#include <cmath>

namespace orvada {

namespace schema {

    namespace {

        // A field name as a source may hold it: no control characters, which no attribute
        // name of a real source holds and a message could not show.
        void checkFieldName(const Value &v, const QString &where, const QString &name)
        {
            // The message shows the character as four hexadecimal digits, since printing it would
            // be invisible: a tab reads as U+0009.
            for (const QChar c : name) {
                if (c.category() == QChar::Other_Control)
                    fail(v, where,
                        QStringLiteral("must not hold control characters (U+%1)")
                            .arg(c.unicode(), 4, 16, QLatin1Char('0')));
            }
        }

        // Reads one class's override on top of the layer's style. With isCategory set, value must
        // point to a CategoryValue and the member "value" is required; otherwise value is never
        // touched, may be null, and finish() refuses a "value" member as unknown.
        ClassOverride readOverride(const Value &v, const QString &where, const LayerStyle &layer,
            bool isCategory, CategoryValue *value)
        {
            ObjectReader r(v, where);
            ClassOverride o;
            // Without a "style" member the class still holds the layer's whole style, so
            // resolveClasses can take o.style as it is.
            o.style = layer;
            if (const Value *s = r.find("style", Type::Object))
                o.style = readLayerStyle(
                    *s, r.where("style"), layer, true, &o.fillGiven, &o.markerSizeGiven);
            // Presence is tested apart from the text, so an empty legend counts as given and
            // resolveClasses keeps it instead of making one from the value or range.
            if (r.has("legend"))
                o.legend = r.text("legend", {});
            o.visible = r.boolean("visible", true);
            if (isCategory) {
                const Value *given = r.any("value");
                if (!given)
                    fail(v, where, QStringLiteral("the member \"value\" is missing"));
                // The JSON type picks the kind, so the string "5" and the number 5 are different
                // categories. Null, arrays and objects are refused.
                switch (given->type) {
                case Type::String:
                    value->kind = CategoryValue::Kind::Text;
                    value->text = ObjectReader::checkedText(*given, r.where("value"));
                    break;
                case Type::Number:
                    value->kind = CategoryValue::Kind::Number;
                    value->number = given->number;
                    break;
                case Type::Boolean:
                    value->kind = CategoryValue::Kind::Boolean;
                    value->boolean = given->boolean;
                    break;
                default:
                    fail(*given, r.where("value"),
                        QStringLiteral("must be a string, a number or a boolean, not %1")
                            .arg(json::typeName(given->type)));
                }
            }
            r.finish();
            return o;
        }

        // An array of objects, as a member's value must be.
        const std::vector<Value> &objects(const Value &list, const QString &where)
        {
            // Arrays of numbers are kept in numbers, not in items, so returning items for one
            // would lose what was written. An empty array passes: readClassify refuses it for
            // "categories" and accepts it for "styles".
            if (list.isNumberArray() && !list.numbers.empty())
                fail(list, where, QStringLiteral("must hold objects, not numbers"));
            return list.items;
        }

    } // namespace

    // Copies base and replaces only the members that are present, each falling back to its value
    // in base. The two flag pointers are optional and are set whether or not the member was found.
    LayerStyle readLayerStyle(const Value &v, const QString &where, const LayerStyle &base,
        bool ofClass, bool *fillGiven, bool *markerSizeGiven)
    {
        ObjectReader r(v, where);
        LayerStyle s = base;
        // The flag records that the member was written, not that it differs: a class that repeats
        // the layer's fill still keeps it against a ramp.
        if (fillGiven)
            *fillGiven = r.has("fill");
        if (markerSizeGiven)
            *markerSizeGiven = r.has("markerSize");
        s.fill = r.color("fill", s.fill);
        s.outline = r.color("outline", s.outline);
        s.outlineWidth = r.number("outlineWidth", s.outlineWidth, 0, 100);
        s.marker = r.choice<MarkerShape>("marker", s.marker,
            { { "circle", MarkerShape::Circle }, { "square", MarkerShape::Square },
                { "triangle", MarkerShape::Triangle }, { "diamond", MarkerShape::Diamond },
                { "cross", MarkerShape::Cross } });
        // The last argument leaves the lower bound out: a size of 0 is refused, 200 is accepted.
        // An outlineWidth of 0 is allowed.
        s.markerSize = r.number("markerSize", s.markerSize, 0, 200, true);
        if (ofClass) {
            // Looked up directly so that the message can say where opacity belongs; finish() alone
            // would only call it an unknown member.
            if (const Value *o = v.member("opacity"))
                fail(*o, r.where("opacity"),
                    QStringLiteral("a class takes the layer's opacity; give it in the layer's "
                                   "style"));
        } else {
            s.opacity = r.number("opacity", s.opacity, 0, 1);
        }
        // A given dash replaces the base's as a whole, and a missing one leaves it. The entry
        // count is checked first, then each length, which must be above 0 and at most 1000.
        if (const Value *dash = r.find("outlineDash", Type::Array)) {
            const QString at = r.where("outlineDash");
            if (!dash->isNumberArray() || dash->numbers.size() < DocumentClassLimits::minDash
                || dash->numbers.size() > DocumentClassLimits::maxDash)
                fail(*dash, at,
                    QStringLiteral("must be an array of %1 to %2 numbers")
                        .arg(DocumentClassLimits::minDash)
                        .arg(DocumentClassLimits::maxDash));
            for (const double d : dash->numbers)
                ObjectReader::checkRange(*dash, at, d, 0, 1000, true);
            s.outlineDash = dash->numbers;
        }
        s.lineCap = r.choice<LineCap>("lineCap", s.lineCap,
            { { "butt", LineCap::Butt }, { "round", LineCap::Round },
                { "square", LineCap::Square } });
        s.lineJoin = r.choice<LineJoin>("lineJoin", s.lineJoin,
            { { "miter", LineJoin::Miter }, { "round", LineJoin::Round },
                { "bevel", LineJoin::Bevel } });
        r.finish();
        return s;
    }

    // Reads the members in an order that later checks rely on: "bands" before "band", and "ramp"
    // before "rampType". A style draws either three bands as colours or one band of values, and
    // mixtures are refused.
    RasterStyle readRasterStyle(const Value &v, const QString &where)
    {
        ObjectReader r(v, where);
        RasterStyle s;
        // Checks the range before the conversion, so the cast to int only sees numbers from 1 to
        // maxBand. A fraction such as 2.5 passes the range but differs from its floor, 2, and is
        // refused.
        const auto bandNumber = [](const Value &at, const QString &atWhere, double n) {
            ObjectReader::checkRange(at, atWhere, n, 1, DocumentRasterLimits::maxBand, false);
            if (n != std::floor(n))
                fail(at, atWhere,
                    QStringLiteral("must be a whole number, not %1").arg(shownNumber(n)));
            return int(n);
        };
        if (const Value *bands = r.find("bands", Type::Array)) {
            const QString at = r.where("bands");
            // Exactly three are required, so a non-empty s.bands below means that the member was
            // given.
            if (!bands->isNumberArray() || bands->numbers.size() != 3)
                fail(*bands, at, QStringLiteral("must be three band numbers: red, green and blue"));
            for (const double n : bands->numbers)
                s.bands.push_back(bandNumber(*bands, at, n));
        }
        // Given bands start at 1, which leaves 0 free to mean that no band was named; the default
        // for a ramp or hillshade further down depends on that.
        if (const Value *band = r.find("band", Type::Number)) {
            if (!s.bands.empty())
                fail(*band, r.where("band"),
                    QStringLiteral(
                        "give either \"bands\" (red, green, blue) or \"band\", not both"));
            s.band = bandNumber(*band, r.where("band"), band->number);
        }
        // The presence of the object switches the hillshade on: an empty one gives a hillshade
        // with the default azimuth, altitude and zFactor. It has its own reader, so its unknown
        // members are refused by its own finish().
        if (const Value *h = r.find("hillshade", Type::Object)) {
            ObjectReader hr(*h, r.where("hillshade"));
            RasterHillshade shade;
            shade.azimuth = hr.number("azimuth", shade.azimuth, 0, 360);
            shade.altitude = hr.number("altitude", shade.altitude, 0, 90);
            shade.zFactor
                = hr.number("zFactor", shade.zFactor, 0, DocumentRasterLimits::maxZFactor, true);
            hr.finish();
            s.hillshade = shade;
        }
        if (const Value *ramp = r.find("ramp", Type::Array)) {
            const QString at = r.where("ramp");
            // Stops are arrays themselves, so an array of plain numbers cannot be a ramp and is
            // refused before its items are used.
            if (ramp->isNumberArray() || ramp->items.size() < DocumentRasterLimits::minRamp
                || ramp->items.size() > DocumentRasterLimits::maxRamp)
                fail(*ramp, at,
                    QStringLiteral("must be an array of %1 to %2 stops, each [value, colour]")
                        .arg(DocumentRasterLimits::minRamp)
                        .arg(DocumentRasterLimits::maxRamp));
            for (std::size_t i = 0; i < ramp->items.size(); ++i) {
                const Value &item = ramp->items[i];
                const QString itemAt = at + QStringLiteral("[%1]").arg(i);
                if (item.type != Type::Array || item.items.size() != 2
                    || item.items[0].type != Type::Number || item.items[1].type != Type::String)
                    fail(item, itemAt, QStringLiteral("must be [value, colour]"));
                const double value = item.items[0].number;
                ObjectReader::checkRange(item.items[0], itemAt, value,
                    -DocumentRasterLimits::maxValue, DocumentRasterLimits::maxValue, false);
                // Compares with the last accepted stop and refuses equal values too: 0, 10, 10
                // fails at the third stop. The ramp therefore holds strictly ascending values.
                if (!s.ramp.empty() && !(value > s.ramp.back().value))
                    fail(item.items[0], itemAt,
                        QStringLiteral("the values must ascend: %1 follows %2")
                            .arg(shownNumber(value), shownNumber(s.ramp.back().value)));
                const auto colour = parseColor(item.items[1].string);
                if (!colour)
                    fail(item.items[1], itemAt,
                        QStringLiteral("\"%1\" is not a colour: write #rrggbb, #rrggbbaa, #rgb, "
                                       "a CSS colour name or \"none\"")
                            .arg(str(item.items[1].string)));
                s.ramp.push_back({ value, *colour });
            }
        }
        // Needs the ramp to be read already. The lookup here gives the error its position;
        // choice() then looks the same member up again for its word.
        if (const Value *type = r.find("rampType", Type::String)) {
            if (s.ramp.empty())
                fail(
                    *type, r.where("rampType"), QStringLiteral("a ramp type goes with a \"ramp\""));
            s.rampType = r.choice<RasterRampType>("rampType", s.rampType,
                { { "linear", RasterRampType::Linear }, { "discrete", RasterRampType::Discrete } });
        }
        // s.bands is filled only from the member "bands", so that member exists here and can be
        // dereferenced for the error's position.
        if (!s.bands.empty() && (!s.ramp.empty() || s.hillshade))
            fail(*v.member("bands"), r.where("bands"),
                QStringLiteral("a ramp or a hillshade draws one band: give \"band\""));
        // A ramp or a hillshade reads one band of values: the first where none is named.
        if (s.band == 0 && (!s.ramp.empty() || s.hillshade))
            s.band = 1;
        // Assigned only when written, so a missing member leaves the default of RasterStyle. The
        // fallback passed to choice() is never returned, because the member is known to exist.
        if (r.has("resampling"))
            s.resampling = r.choice<RasterResampling>("resampling", RasterResampling::Nearest,
                { { "nearest", RasterResampling::Nearest },
                    { "bilinear", RasterResampling::Bilinear },
                    { "cubic", RasterResampling::Cubic },
                    { "average", RasterResampling::Average } });
        // The same pattern keeps a written 0 apart from no value at all; the fallback 0 is never
        // used.
        if (r.has("noData"))
            s.noData = r.number(
                "noData", 0, -DocumentRasterLimits::maxValue, DocumentRasterLimits::maxValue);
        r.finish();
        return s;
    }

    // Reads the field, then exactly one way of forming classes, then the styling shared by all
    // ways. Breaks are stored only when they are written out; for a method just its name and count
    // are kept, and resolveClasses takes the breaks as an argument.
    ClassifyDescription readClassify(const Value &v, const QString &where, const LayerStyle &layer)
    {
        ObjectReader r(v, where);
        ClassifyDescription c;
        // Required and not empty, so the member exists when the next line dereferences it.
        c.field = r.text("field", {}, true, false);
        checkFieldName(*v.member("field"), r.where("field"), c.field);

        const Value *categories = r.find("categories", Type::Array);
        const Value *breaks = r.find("breaks", Type::Array);
        const Value *method = r.find("method", Type::String);
        // Counts the members present: none gives 0, "breaks" with "method" gives 2, and both are
        // refused. The branches below rely on this, the last one taking "method" as given.
        if (int(categories != nullptr) + int(breaks != nullptr) + int(method != nullptr) != 1)
            fail(v, where,
                QStringLiteral("give exactly one of \"categories\", \"breaks\" and \"method\""));
        if (r.has("count") && !method)
            fail(*v.member("count"), r.where("count"),
                QStringLiteral("a count goes with a \"method\""));
        const Value *styles = r.find("styles", Type::Array);
        if (styles && categories)
            fail(*styles, r.where("styles"),
                QStringLiteral("categories give their styles each; \"styles\" goes with "
                               "\"breaks\" or \"method\""));

        // Stays 0 for categories; it is used only to limit "styles", which cannot be given
        // together with them.
        std::size_t classes = 0;
        if (categories) {
            const QString at = r.where("categories");
            const std::vector<Value> &items = objects(*categories, at);
            if (items.empty())
                fail(*categories, at, QStringLiteral("must hold at least one category"));
            if (items.size() > DocumentClassLimits::maxCategories)
                fail(*categories, at,
                    QStringLiteral("more than %L1 categories")
                        .arg(DocumentClassLimits::maxCategories));
            for (std::size_t i = 0; i < items.size(); ++i) {
                const QString itemAt = at + QStringLiteral("[%1]").arg(i);
                CategoryValue value;
                // One override is added per category, even one without a style, so styles[i]
                // always belongs to categories[i]. resolveClasses pairs them by that index.
                c.styles.push_back(readOverride(items[i], itemAt, layer, true, &value));
                // The lookup tables hold 16-bit indexes, so maxCategories, checked above, must not
                // outgrow what they can number.
                const auto index = std::uint16_t(i);
                // True means that the value was still free and this category has now claimed it.
                // Two categories with the number 5 give true, then false, and the second is
                // refused.
                bool taken = false;
                switch (value.kind) {
                case CategoryValue::Kind::Text:
                    // Asked before inserting, because insert would replace the earlier category's
                    // index.
                    taken = !c.textCategory.contains(value.text);
                    if (taken)
                        c.textCategory.insert(value.text, index);
                    break;
                case CategoryValue::Kind::Number:
                    taken = c.numberCategory.emplace(value.number, index).second;
                    break;
                case CategoryValue::Kind::Boolean: {
                    // A negative slot is free; true and false can each be claimed by one category.
                    int &slot = value.boolean ? c.trueCategory : c.falseCategory;
                    taken = slot < 0;
                    if (taken)
                        slot = index;
                    break;
                }
                }
                if (!taken)
                    fail(*items[i].member("value"), itemAt + QStringLiteral(".value"),
                        QStringLiteral("another category has this value too"));
                // Moved last, since the switch above still reads the value.
                c.categories.push_back(std::move(value));
            }
        } else if (breaks) {
            const QString at = r.where("breaks");
            // Breaks are the edges of the classes, so at least two are needed for one class: 0,
            // 10, 20 make two. This also keeps the subtraction below from wrapping.
            if (!breaks->isNumberArray() || breaks->numbers.size() < 2)
                fail(*breaks, at, QStringLiteral("must be an array of at least two numbers"));
            if (breaks->numbers.size() > DocumentClassLimits::maxBreaks)
                fail(*breaks, at,
                    QStringLiteral("more than %L1 numbers").arg(DocumentClassLimits::maxBreaks));
            for (std::size_t i = 1; i < breaks->numbers.size(); ++i) {
                // Equal neighbours are refused as well, so no class has zero width.
                if (!(breaks->numbers[i] > breaks->numbers[i - 1]))
                    fail(*breaks, at,
                        QStringLiteral("must ascend: %1 follows %2")
                            .arg(shownNumber(breaks->numbers[i]),
                                shownNumber(breaks->numbers[i - 1])));
            }
            c.breaks = breaks->numbers;
            classes = c.breaks.size() - 1;
        } else {
            c.method = r.choice<ClassMethod>("method", ClassMethod::Jenks,
                { { "equalInterval", ClassMethod::EqualInterval },
                    { "quantile", ClassMethod::Quantile }, { "jenks", ClassMethod::Jenks },
                    { "pretty", ClassMethod::Pretty } });
            // A count is required with a method. Its range is checked before the cast; the
            // comparison after it finds a lost fraction, as 5.5 becomes 5.
            c.count = int(r.number("count", 0, DocumentClassLimits::minCount,
                DocumentClassLimits::maxCount, false, true));
            if (double(c.count) != v.member("count")->number)
                fail(
                    *v.member("count"), r.where("count"), QStringLiteral("must be a whole number"));
            classes = std::size_t(c.count);
        }
        if (styles) {
            const QString at = r.where("styles");
            const std::vector<Value> &items = objects(*styles, at);
            // Fewer styles than classes are allowed: with two styles for five classes,
            // resolveClasses gives the last three the layer's style as their base.
            if (items.size() > classes)
                fail(*styles, at,
                    QStringLiteral("%1 styles for %2 classes").arg(items.size()).arg(classes));
            for (std::size_t i = 0; i < items.size(); ++i)
                c.styles.push_back(readOverride(
                    items[i], at + QStringLiteral("[%1]").arg(i), layer, false, nullptr));
        }
        if (const Value *ramp = r.find("ramp", Type::Array)) {
            const QString at = r.where("ramp");
            if (ramp->isNumberArray() || ramp->items.size() < 2
                || ramp->items.size() > DocumentClassLimits::maxRamp)
                fail(*ramp, at,
                    QStringLiteral("must be an array of 2 to %1 colours")
                        .arg(DocumentClassLimits::maxRamp));
            for (std::size_t i = 0; i < ramp->items.size(); ++i) {
                const Value &item = ramp->items[i];
                const QString itemAt = at + QStringLiteral("[%1]").arg(i);
                if (item.type != Type::String)
                    fail(item, itemAt,
                        QStringLiteral("must be a colour, not %1").arg(json::typeName(item.type)));
                const auto color = parseColor(item.string);
                if (!color)
                    fail(item, itemAt,
                        QStringLiteral("\"%1\" is not a colour: write #rrggbb, #rrggbbaa, #rgb, "
                                       "a CSS colour name or \"none\"")
                            .arg(str(item.string)));
                c.ramp.push_back(*color);
            }
        }
        if (const Value *sizes = r.find("markerSizes", Type::Array)) {
            const QString at = r.where("markerSizes");
            if (!sizes->isNumberArray() || sizes->numbers.size() != 2)
                fail(*sizes, at, QStringLiteral("must be [smallest, largest] in points"));
            // Both sizes must be above 0 and at most 200, like a style's own markerSize.
            for (const double s : sizes->numbers)
                ObjectReader::checkRange(*sizes, at, s, 0, 200, true);
            c.markerSizes = std::pair(sizes->numbers[0], sizes->numbers[1]);
        }
        // The class for other values starts as the layer's style, so it is complete even when
        // "other" is missing.
        c.other.style = layer;
        if (const Value *other = r.find("other", Type::Object))
            c.other = readOverride(*other, r.where("other"), layer, false, nullptr);
        r.finish();
        return c;
    }

    // Reads the label over the defaults of LabelStyle. Only the field is required.
    LabelDescription readLabel(const Value &v, const QString &where)
    {
        ObjectReader r(v, where);
        LabelDescription l;
        l.field = r.text("field", {}, true, false);
        checkFieldName(*v.member("field"), r.where("field"), l.field);
        LabelStyle &s = l.style;
        // A missing family gives an empty text, while a written one must not be empty, so empty
        // stands for no family given.
        s.fontFamily = r.text("fontFamily", {}, false, false);
        s.fontSize = r.number("fontSize", s.fontSize, 0, 200, true);
        s.bold = r.boolean("bold", s.bold);
        s.italic = r.boolean("italic", s.italic);
        s.color = r.color("color", s.color);
        s.halo = r.color("halo", s.halo);
        s.haloWidth = r.number("haloWidth", s.haloWidth, 0, 20);
        // Read as a double so that a fraction can be refused instead of cut off; the range of
        // -1000 to 1000 is checked before the cast to int.
        const double priority = r.number("priority", s.priority, -1000, 1000);
        if (priority != std::floor(priority))
            fail(*v.member("priority"), r.where("priority"),
                QStringLiteral("must be a whole number"));
        s.priority = int(priority);
        s.allowOverlap = r.boolean("allowOverlap", s.allowOverlap);
        s.repeat = r.number("repeat", s.repeat, 0, 100'000);
        r.finish();
        return l;
    }

} // namespace schema

// Merges the description with the final breaks into one LayerClass per category or interval. A
// class's own setting wins over the ramp or size range, which wins over the layer's style. For
// categories the breaks are ignored.
std::vector<LayerClass> resolveClasses(
    const ClassifyDescription &c, const LayerStyle &layerStyle, std::span<const double> breaks)
{
    // Fewer than two breaks give no classes; without the test, an empty span would wrap the
    // unsigned subtraction.
    const std::size_t count
        = c.byCategory() ? c.categories.size() : (breaks.size() < 2 ? 0 : breaks.size() - 1);
    // Indexed by class below, so rampColors must return either nothing or one colour for each
    // class.
    const std::vector<QColor> ramp = rampColors(c.ramp, count);
    const std::vector<QString> ranges
        = c.byCategory() ? std::vector<QString>() : rangeTexts(breaks);
    std::vector<LayerClass> classes(count);
    for (std::size_t i = 0; i < count; ++i) {
        LayerClass &k = classes[i];
        // Null for classes beyond the given styles; each later use tests it first.
        const ClassOverride *own = i < c.styles.size() ? &c.styles[i] : nullptr;
        k.style = own ? own->style : layerStyle;
        if (!ramp.empty() && !(own && own->fillGiven))
            k.style.fill = ramp[i];
        if (c.markerSizes && !(own && own->markerSizeGiven)) {
            // Spreads the sizes evenly from first to last class: 4 to 12 over five classes gives
            // the third t = 2/4 and a size of 8. A single class takes the first size, which avoids
            // dividing 0 by 0.
            const double t = count == 1 ? 0 : double(i) / double(count - 1);
            k.style.markerSize
                = c.markerSizes->first + (c.markerSizes->second - c.markerSizes->first) * t;
        }
        k.visible = own ? own->visible : true;
        // An own legend wins, even an empty one. Otherwise a category shows its value and an
        // interval the text of its range.
        if (own && own->legend) {
            k.legend = *own->legend;
        } else if (c.byCategory()) {
            const CategoryValue &v = c.categories[i];
            k.legend = v.kind == CategoryValue::Kind::Text ? v.text
                : v.kind == CategoryValue::Kind::Number    ? legendNumber(v.number)
                : v.boolean                                ? QStringLiteral("true")
                                                           : QStringLiteral("false");
        } else {
            k.legend = ranges[i];
        }
    }
    return classes;
}

} // namespace orvada
