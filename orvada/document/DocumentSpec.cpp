/*
 * Turns the JSON text of a map document into a checked DocumentSpec, with source paths resolved
 * and references by name or id replaced by indices, without opening the data sources.
 * readDocumentSpec loads the file and passes its bytes to parseDocumentSpec, which parses the JSON
 * and gives the tree to readSpec. The page comes first, then the maps with their layers, then the
 * focus map and the elements, because the later parts look names up in the index built from the
 * maps. Objects are read through an ObjectReader, whose finish() refuses members that were not
 * asked for. The first wrong value throws a SchemaError, which parseDocumentSpec turns into a
 * message and an empty result. The result owns the JSON tree, since inline layers keep pointers
 * into it.
 */
#include "DocumentSpec.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <proj.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace orvada {

namespace {

    using json::Value;
    using Type = json::Value::Type;

    // A wrong value: where it stands and what is wrong with it.
    struct SchemaError
    {
        // Copied from the offending value, or from the enclosing object when a member is missing,
        // so the message leads to a place in the text.
        std::uint32_t line;
        std::uint32_t column;
        // Already begins with the path of the member, such as "maps[0].layers[2].style.opacity: ",
        // when there is one.
        QString message;
    };

    // Ends the whole reading at the first mistake: nothing below parseDocumentSpec catches this,
    // so the code after a call may rely on the checked condition. With an empty path the message
    // stands without a prefix.
    [[noreturn]] void fail(const Value &at, const QString &where, const QString &what)
    {
        throw SchemaError { at.line, at.column,
            where.isEmpty() ? what : where + QStringLiteral(": ") + what };
    }

    QString str(const std::string &s) { return QString::fromStdString(s); }

    // Ten significant digits keep round values short in messages: 0.5 is shown as 0.5, and a page
    // limit in inches as 196.8503937.
    QString shownNumber(double n) { return QString::number(n, 'g', 10); }

    // Reads the members of one object, each at most once, and refuses any it does not know.
    class ObjectReader
    {
    public:
        ObjectReader(const Value &value, QString where) : m_value(value), m_where(std::move(where))
        {
            // Checked once here, so the other methods can look up members without asking for the
            // type again.
            if (value.type != Type::Object)
                fail(value, m_where,
                    QStringLiteral("must be an object, not %1").arg(json::typeName(value.type)));
        }

        const Value &value() const { return m_value; }
        // Builds the path shown in messages: "page" and "width" give "page.width". At the root the
        // path is empty and the key stands alone.
        QString where(const char *key) const
        {
            return m_where.isEmpty() ? QString::fromLatin1(key)
                                     : m_where + QLatin1Char('.') + QLatin1String(key);
        }

        // Returns null when the member is absent. A member that is present with another type is an
        // error, and that includes a JSON null, which therefore does not count as leaving the
        // member out.
        const Value *find(const char *key, Type type)
        {
            // Noted before the lookup and whether or not the member exists. finish() compares
            // against these names, so an optional member must be asked for on each path where it
            // is allowed, or it is refused as unknown.
            m_known.insert(key);
            const Value *v = m_value.member(key);
            if (v && v->type != type)
                fail(*v, where(key),
                    QStringLiteral("must be %1, not %2")
                        .arg(json::typeName(type), json::typeName(v->type)));
            return v;
        }

        // The error for a missing member is placed at the enclosing object, as there is no value
        // to point at.
        const Value &require(const char *key, Type type)
        {
            const Value *v = find(key, type);
            if (!v)
                fail(m_value, m_where,
                    QStringLiteral("the member \"%1\" is missing").arg(QLatin1String(key)));
            return *v;
        }

        // Tells presence without noting the key as known, so a member tested only with this is
        // still refused by finish().
        bool has(const char *key) const { return m_value.member(key) != nullptr; }

        // The fallback is returned as it is, without the checks below. With required set it is not
        // used, because a missing member fails first.
        QString text(
            const char *key, const QString &fallback, bool required = false, bool allowEmpty = true)
        {
            const Value *v = required ? &require(key, Type::String) : find(key, Type::String);
            if (!v)
                return fallback;
            const QString s = str(v->string);
            if (!allowEmpty && s.isEmpty())
                fail(*v, where(key), QStringLiteral("must not be empty"));
            // The size of a QString counts UTF-16 units, so a character outside the basic plane,
            // such as an emoji, takes two of the 4096.
            if (std::size_t(s.size()) > DocumentLimits::maxTextLength)
                fail(*v, where(key),
                    QStringLiteral("is longer than %1 characters")
                        .arg(DocumentLimits::maxTextLength));
            // JSON can write this character as an escape. C interfaces that take the text up to
            // the first NUL would see a shorter string than the one checked here.
            if (s.contains(QChar(0)))
                fail(*v, where(key), QStringLiteral("must not hold a NUL character"));
            return s;
        }

        // The bounds are inclusive, except that minOpen shuts out min itself. The fallback is not
        // checked against them, so a caller must pass one that suits.
        double number(const char *key, double fallback, double min, double max,
            bool minOpen = false, bool required = false)
        {
            const Value *v = required ? &require(key, Type::Number) : find(key, Type::Number);
            if (!v)
                return fallback;
            checkRange(*v, where(key), v->number, min, max, minOpen);
            return v->number;
        }

        bool boolean(const char *key, bool fallback)
        {
            const Value *v = find(key, Type::Boolean);
            return v ? v->boolean : fallback;
        }

        // One of the listed words.
        template <typename T>
        T choice(const char *key, T fallback, const std::vector<std::pair<const char *, T>> &words)
        {
            const Value *v = find(key, Type::String);
            if (!v)
                return fallback;
            QStringList names;
            for (const auto &[word, result] : words) {
                // An exact, case-sensitive match. The names gathered for the message are complete
                // by the time the loop ends, because a match returns before that.
                if (v->string == word)
                    return result;
                names << QStringLiteral("\"%1\"").arg(QLatin1String(word));
            }
            fail(*v, where(key),
                QStringLiteral("must be one of %1, not \"%2\"")
                    .arg(names.join(QStringLiteral(", ")), str(v->string)));
        }

        QColor color(const char *key, QColor fallback);

        // Refuses members nobody asked for, such as a misspelt name.
        void finish() const
        {
            // To be called after the last member has been read, since a name not asked for by then
            // counts as unknown. Leaving the call out would let misspelt optional members fall
            // back to their defaults without a word.
            for (const auto &[name, v] : m_value.members) {
                // A "comment" member is allowed in the objects checked here and may have any type,
                // as JSON has no comments of its own.
                if (name == "comment")
                    continue;
                if (!m_known.count(name))
                    fail(v, m_where, QStringLiteral("unknown member \"%1\"").arg(str(name)));
            }
        }

        static void checkRange(
            const Value &at, const QString &where, double n, double min, double max, bool minOpen)
        {
            // With min 0, max 200 and minOpen set, 0 fails with "must be above 0 and at most 200,
            // not 0", while 200 passes.
            if (n < min || n > max || (minOpen && n == min)) {
                fail(at, where,
                    QStringLiteral("must be %1 %2 and at most %3, not %4")
                        .arg(minOpen ? QStringLiteral("above") : QStringLiteral("at least"),
                            shownNumber(min), shownNumber(max), shownNumber(n)));
            }
        }

    private:
        // A reference, not a copy: the JSON value must outlive the reader.
        const Value &m_value;
        QString m_where;
        // The keys passed to find(), directly or through the typed readers; the allowed set that
        // finish() works with.
        std::set<std::string> m_known;
    };

    // Returns nothing for text that is no colour and leaves the error to the caller, which knows
    // the member and its place.
    std::optional<QColor> parseColor(const std::string &text)
    {
        if (text == "none" || text == "transparent")
            return QColor(Qt::transparent);
        if (!text.empty() && text[0] == '#') {
            // Restricts the forms to 3, 6 or 8 digits, so the cuts below find their digits in
            // place. The object is static because compiling the pattern for each colour would be
            // waste.
            static const QRegularExpression hex(
                QStringLiteral("^#([0-9a-fA-F]{3}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$"));
            const QString s = str(text);
            if (!hex.match(s).hasMatch())
                return std::nullopt;
            const QString digits = s.mid(1);
            // Each digit is doubled, as in CSS: #f80 becomes ff, 88, 00, that is 255, 136, 0.
            if (digits.size() == 3) {
                return QColor(digits.mid(0, 1).repeated(2).toInt(nullptr, 16),
                    digits.mid(1, 1).repeated(2).toInt(nullptr, 16),
                    digits.mid(2, 1).repeated(2).toInt(nullptr, 16));
            }
            // The digits are taken apart here rather than by QColor, which reads eight digits as
            // #AARRGGBB. In a document alpha comes last: #ff000080 is red with alpha 128.
            QColor c(digits.mid(0, 2).toInt(nullptr, 16), digits.mid(2, 2).toInt(nullptr, 16),
                digits.mid(4, 2).toInt(nullptr, 16));
            if (digits.size() == 8)
                c.setAlpha(digits.mid(6, 2).toInt(nullptr, 16));
            return c;
        }
        // Limits names to lower-case letters, so "red" is taken and "Red" is refused, although
        // QColor itself ignores case. It also keeps other notations that QColor may know from
        // getting through.
        static const QRegularExpression word(QStringLiteral("^[a-z]+$"));
        const QString s = str(text);
        if (word.match(s).hasMatch() && QColor::isValidColorName(s))
            return QColor::fromString(s);
        return std::nullopt;
    }

    // Defined after the class because it needs parseColor. The fallback is a QColor and is not
    // parsed, so it may be a colour that has no written form here.
    QColor ObjectReader::color(const char *key, QColor fallback)
    {
        const Value *v = find(key, Type::String);
        if (!v)
            return fallback;
        if (auto c = parseColor(v->string))
            return *c;
        fail(*v, where(key),
            QStringLiteral("\"%1\" is not a colour: write #rrggbb, #rrggbbaa, #rgb, a CSS colour "
                           "name or \"none\"")
                .arg(str(v->string)));
    }

    // [a, b, c, d] of finite numbers.
    std::array<double, 4> fourNumbers(const Value &v, const QString &where)
    {
        if (v.type != Type::Array)
            fail(v, where,
                QStringLiteral("must be an array of four numbers, not %1")
                    .arg(json::typeName(v.type)));
        // An array of plain numbers keeps its values in numbers, not in items. A mixed array such
        // as [1, 2, "3", 4] is not a number array and fails here, before the indexing below.
        if (!v.isNumberArray() || v.numbers.size() != 4)
            fail(v, where, QStringLiteral("must be an array of four numbers"));
        return { v.numbers[0], v.numbers[1], v.numbers[2], v.numbers[3] };
    }

    // Serves both forms of a map's bounds; lonLat picks the limits for degrees, and otherwise the
    // numbers are in the map's own coordinate system, whose range is not known here.
    ExtentRect readBounds(const Value &v, const QString &where, bool lonLat)
    {
        const auto n = fourNumbers(v, where);
        if (lonLat) {
            if (n[0] < -180 || n[2] > 180 || n[1] < -90 || n[3] > 90)
                fail(v, where,
                    QStringLiteral(
                        "longitudes must lie in [-180, 180] and latitudes in [-90, 90]"));
        } else {
            for (double x : n) {
                // Far beyond any coordinate on Earth in metres or feet, yet small enough for sums
                // and differences of such numbers to stay finite.
                if (std::abs(x) > 1e15)
                    fail(v, where,
                        QStringLiteral("%1 is too large for a coordinate").arg(shownNumber(x)));
            }
        }
        // Equal edges are refused too, so the width and height of the returned rectangle are above
        // zero.
        if (!(n[2] > n[0]) || !(n[3] > n[1]))
            fail(v, where,
                QStringLiteral(
                    "must be [xMin, yMin, xMax, yMax] with xMax > xMin and yMax > yMin"));
        return { n[0], n[1], n[2], n[3] };
    }

    LayerStyle readLayerStyle(const Value &v, const QString &where)
    {
        ObjectReader r(v, where);
        // The defaults come from LayerStyle itself and are passed as fallbacks, so an empty style
        // object gives the same result as no style at all.
        LayerStyle s;
        s.fill = r.color("fill", s.fill);
        s.outline = r.color("outline", s.outline);
        s.outlineWidth = r.number("outlineWidth", s.outlineWidth, 0, 100);
        s.marker = r.choice<MarkerShape>("marker", s.marker,
            { { "circle", MarkerShape::Circle }, { "square", MarkerShape::Square },
                { "triangle", MarkerShape::Triangle }, { "diamond", MarkerShape::Diamond },
                { "cross", MarkerShape::Cross } });
        // The lower bound is open here but not for outlineWidth: an outline may have width 0, a
        // marker must have a size.
        s.markerSize = r.number("markerSize", s.markerSize, 0, 200, true);
        s.opacity = r.number("opacity", s.opacity, 0, 1);
        r.finish();
        return s;
    }

    // The names that an explicit "driver" may have, matched exactly in readLayer. A new driver has
    // to be added here and in the message there, and also in driversForSuffix if an extension
    // should lead to it.
    const std::vector<std::pair<const char *, QStringList>> &driverTable()
    {
        static const std::vector<std::pair<const char *, QStringList>> table {
            { "GeoJSON", { QStringLiteral("GeoJSON") } },
            { "TopoJSON", { QStringLiteral("TopoJSON") } },
            { "ESRI Shapefile", { QStringLiteral("ESRI Shapefile") } },
            { "GPKG", { QStringLiteral("GPKG") } },
            { "FlatGeobuf", { QStringLiteral("FlatGeobuf") } },
        };
        return table;
    }

    // Picks the drivers when the document names none. Case does not matter, so "ROADS.SHP" works.
    // An empty list means the extension is unknown, which readLayer reports as an error.
    QStringList driversForSuffix(const QString &suffix)
    {
        const QString s = suffix.toLower();
        // Both formats are commonly stored under these extensions, so two drivers are allowed and
        // the name alone does not decide between them.
        if (s == QLatin1String("geojson") || s == QLatin1String("json"))
            return { QStringLiteral("GeoJSON"), QStringLiteral("TopoJSON") };
        if (s == QLatin1String("topojson"))
            return { QStringLiteral("TopoJSON") };
        if (s == QLatin1String("shp"))
            return { QStringLiteral("ESRI Shapefile") };
        if (s == QLatin1String("gpkg"))
            return { QStringLiteral("GPKG") };
        if (s == QLatin1String("fgb"))
            return { QStringLiteral("FlatGeobuf") };
        return {};
    }

    // A source is a plain local file name: no GDAL virtual file system, no URL or connection
    // string (anything that opens with a scheme and a colon), no control characters.
    void checkSourceName(const Value &at, const QString &where, const QString &source)
    {
        if (source.isEmpty())
            fail(at, where, QStringLiteral("must not be empty"));
        // This covers 0x00 to 0x1F and 0x7F, so NUL, tabs and line breaks are refused.
        for (QChar c : source) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                fail(at, where, QStringLiteral("must not hold control characters"));
        }
        // Matches a whole path component that begins with "vsi", in any case and at any depth:
        // "/vsizip/a.zip" and "data/VSIMEM/b" are refused. "vsimap.gpkg" passes, because the dot
        // is not in the class and the component does not end there.
        static const QRegularExpression vsi(
            QStringLiteral("(^|/)vsi[a-z0-9_]*(/|$)"), QRegularExpression::CaseInsensitiveOption);
        if (vsi.match(source).hasMatch())
            fail(at, where,
                QStringLiteral(
                    "\"%1\" names a GDAL virtual file system; only local files may be named")
                    .arg(source));
        // A scheme counts only at the start and cannot hold a slash, so "PG:dbname=x" is refused
        // while "data/a:b.shp" passes. A Windows drive such as "C:" is refused as well. The
        // separate test for "://" finds a URL anywhere in the name.
        static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.\\-]*:"));
        if (source.contains(QLatin1String("://")) || scheme.match(source).hasMatch())
            fail(at, where,
                QStringLiteral(
                    "\"%1\" is a URL or connection string; only local files may be named")
                    .arg(source));
        // GDAL's GeoJSON driver accepts the data itself in place of a file name, so text that
        // opens like JSON is turned away.
        if (source.startsWith(QLatin1Char('{')) || source.startsWith(QLatin1Char('[')))
            fail(
                at, where, QStringLiteral("must be a file name; inline data goes in \"features\""));
    }

    // Turns a name that has passed checkSourceName into the path to open. With the folder
    // "/home/maps", the source "../data/./a.shp" gives "/home/data/a.shp"; a source that begins
    // with a slash ignores the folder.
    QString resolveSource(const QString &source, const SourceBase &base)
    {
        if (base.builtin)
            return base.folder + QLatin1Char('/') + QDir::cleanPath(source);
        // Joined by hand: QDir would take a name that begins with ':' for a resource of the binary.
        const QString joined = source.startsWith(QLatin1Char('/'))
            ? source
            : base.folder + QLatin1Char('/') + source;
        return QDir::cleanPath(joined);
    }

    // The structure of one inline GeoJSON geometry, so that reading it later cannot fail.
    void checkPositions(const Value &v, const QString &where, int depth)
    {
        // The depth is the number of array levels still to go down before a position. For a
        // polygon it starts at 2, for the list of rings, goes to 1 for a ring and reaches 0 for a
        // position such as [10, 50].
        if (v.type != Type::Array)
            fail(v, where,
                QStringLiteral("coordinates must be arrays, not %1").arg(json::typeName(v.type)));
        if (depth == 0) {
            // More than two numbers are allowed, as GeoJSON positions may carry a height. An empty
            // array is refused here, so a Point must have coordinates.
            if (!v.isNumberArray() || v.numbers.size() < 2)
                fail(v, where,
                    QStringLiteral("a position must be an array of at least two numbers"));
            return;
        }
        // Numbers are not in items, so without this test [10, 50] given for a LineString would
        // pass as a list with nothing in it. An empty array is let through at these levels and
        // stands for no positions.
        if (v.isNumberArray() && !v.numbers.empty())
            fail(v, where, QStringLiteral("expected an array of positions here, found numbers"));
        for (const Value &item : v.items)
            checkPositions(item, where, depth - 1);
    }

    // The depth counts enclosing geometry collections and starts at 0. Coordinates need no such
    // count, since the geometry type fixes how deep they go.
    void checkGeometry(const Value &v, const QString &where, int depth)
    {
        ObjectReader r(v, where);
        const Value &type = r.require("type", Type::String);
        // Array levels around a position for each type, handed to checkPositions as its depth.
        // GeometryCollection is missing because it holds geometries instead of coordinates.
        static const std::map<std::string, int> nesting { { "Point", 0 }, { "MultiPoint", 1 },
            { "LineString", 1 }, { "MultiLineString", 2 }, { "Polygon", 2 },
            { "MultiPolygon", 3 } };
        // The value is not used. Asking for it makes "bbox" a known member, which finish() would
        // otherwise refuse.
        r.find("bbox", Type::Array);
        if (type.string == "GeometryCollection") {
            // The outermost collection has depth 0, so nine may be nested and the tenth, at depth
            // 9, fails. A plain geometry inside the ninth is still accepted.
            if (depth > 8)
                fail(v, where, QStringLiteral("geometry collections nested too deep"));
            const Value &geometries = r.require("geometries", Type::Array);
            if (geometries.isNumberArray() && !geometries.numbers.empty())
                fail(geometries, r.where("geometries"),
                    QStringLiteral("must hold geometry objects"));
            for (std::size_t i = 0; i < geometries.items.size(); ++i)
                checkGeometry(geometries.items[i],
                    r.where("geometries") + QStringLiteral("[%1]").arg(i), depth + 1);
        } else {
            const auto it = nesting.find(type.string);
            if (it == nesting.end())
                fail(type, r.where("type"),
                    QStringLiteral("\"%1\" is not a GeoJSON geometry type").arg(str(type.string)));
            checkPositions(
                r.require("coordinates", Type::Array), r.where("coordinates"), it->second);
        }
        r.finish();
    }

    // Accepts a bare geometry or a Feature; a FeatureCollection falls through to checkGeometry and
    // is refused there as no geometry type. A "type" that is not a string goes the same way and
    // fails in require().
    void checkInlineFeature(const Value &v, const QString &where)
    {
        if (v.type != Type::Object)
            fail(v, where, QStringLiteral("must be a GeoJSON geometry or Feature object"));
        const Value *type = v.member("type");
        if (type && type->type == Type::String && type->string == "Feature") {
            // Used for paths and for the type of "type", but not finished: find() takes one type
            // per member, while "id" and "geometry" may have several. The loop below does the work
            // of finish() instead.
            ObjectReader r(v, where);
            r.require("type", Type::String);
            if (const Value *p = v.member("properties");
                p && p->type != Type::Object && p->type != Type::Null)
                fail(*p, r.where("properties"), QStringLiteral("must be an object or null"));
            // properties are not read; an id may be a number or a string
            for (const auto &[name, member] : v.members) {
                if (name == "geometry") {
                    // A null geometry is legal GeoJSON for a feature without a place. Leaving the
                    // member out is not accepted and fails after the loop.
                    if (member.type != Type::Null)
                        checkGeometry(member, r.where("geometry"), 0);
                } else if (name != "type" && name != "properties" && name != "id" && name != "bbox"
                    && name != "comment") {
                    fail(member, where, QStringLiteral("unknown member \"%1\"").arg(str(name)));
                }
            }
            if (!v.member("geometry"))
                fail(v, where, QStringLiteral("the member \"geometry\" is missing"));
            return;
        }
        checkGeometry(v, where, 0);
    }

    // Has PROJ try the text now, so that a misspelt code is reported with its line and column
    // rather than when the map is built.
    void checkCrs(const Value &at, const QString &where, const QString &crs)
    {
        QString why;
        if (!isUsableCrs(crs, &why))
            fail(at, where,
                QStringLiteral("\"%1\" is not a coordinate reference system PROJ knows: %2")
                    .arg(crs, why));
    }

    // The index is the layer's place in its map, counted from 0, and serves just for the default
    // name. The returned layer may point into v, so the JSON tree must live as long as the layer.
    LayerSpec readLayer(
        const Value &v, const QString &where, const SourceBase &base, std::size_t index)
    {
        ObjectReader r(v, where);
        LayerSpec layer;
        layer.visible = r.boolean("visible", true);
        if (const Value *s = r.find("style", Type::Object))
            layer.style = readLayerStyle(*s, r.where("style"));
        const Value *source = r.find("source", Type::String);
        const Value *features = r.find("features", Type::Array);
        if (source && features)
            fail(v, where, QStringLiteral("give either \"source\" or \"features\", not both"));
        if (!source && !features)
            fail(
                v, where, QStringLiteral("a layer needs a \"source\" file or inline \"features\""));
        // Read before the kind of source is known, as is "driver" below. An inline layer that has
        // them thus gets the specific messages further down, not "unknown member".
        layer.sourceLayer = r.text("sourceLayer", {}, false, false);
        const Value *driver = r.find("driver", Type::String);
        if (source) {
            layer.source = str(source->string);
            checkSourceName(*source, r.where("source"), layer.source);
            // Must come after checkSourceName, as joining the name to a folder would hide an
            // opening scheme or bracket from its tests.
            layer.path = resolveSource(layer.source, base);
            if (driver) {
                for (const auto &[name, drivers] : driverTable()) {
                    if (driver->string == name)
                        layer.drivers = drivers;
                }
                // The list is still empty when no table entry matched, which makes it the sign of
                // an unknown name.
                if (layer.drivers.isEmpty())
                    fail(*driver, r.where("driver"),
                        QStringLiteral(
                            "\"%1\" is not a driver that may be used; use one of \"GeoJSON\", "
                            "\"TopoJSON\", \"ESRI Shapefile\", \"GPKG\", \"FlatGeobuf\"")
                            .arg(str(driver->string)));
            } else {
                layer.drivers = driversForSuffix(QFileInfo(layer.source).suffix());
                if (layer.drivers.isEmpty())
                    fail(*source, r.where("source"),
                        QStringLiteral(
                            "cannot tell the driver of \"%1\" from its extension (.geojson, .json, "
                            ".topojson, .shp, .gpkg, .fgb); give \"driver\"")
                            .arg(layer.source));
            }
        } else {
            if (driver)
                fail(*driver, r.where("driver"), QStringLiteral("inline features take no driver"));
            if (r.has("sourceLayer"))
                fail(*v.member("sourceLayer"), r.where("sourceLayer"),
                    QStringLiteral("inline features take no source layer"));
            // Limits the count before the loop, which checks the features one by one.
            if (features->arraySize() > DocumentLimits::maxInlineFeatures)
                fail(*features, r.where("features"),
                    QStringLiteral("more than %1 inline features; put them in a file")
                        .arg(DocumentLimits::maxInlineFeatures));
            // The loop below walks items, where plain numbers are not found, so [1, 2] would
            // otherwise pass as a layer without features.
            if (features->isNumberArray() && !features->numbers.empty())
                fail(*features, r.where("features"),
                    QStringLiteral("must hold GeoJSON objects, not numbers"));
            for (std::size_t i = 0; i < features->items.size(); ++i)
                checkInlineFeature(
                    features->items[i], r.where("features") + QStringLiteral("[%1]").arg(i));
            // A pointer into the document's tree, not a copy. It being set is what marks the layer
            // as inline; the text put in source is for display.
            layer.features = features;
            layer.source = QStringLiteral("inline features");
        }
        if (const Value *crs = r.find("sourceCrs", Type::String)) {
            layer.sourceCrs = str(crs->string);
            checkCrs(*crs, r.where("sourceCrs"), layer.sourceCrs);
        }
        // The default name is the file name without its last extension, so "data/roads.v2.shp"
        // gives "roads.v2". Inline features are numbered from 1: index 2 becomes "Layer 3".
        QString fallbackName = source ? QFileInfo(layer.source).completeBaseName()
                                      : QStringLiteral("Layer %1").arg(index + 1);
        // One file can hold several layers, so the layer's own name tells more than the file's.
        if (!layer.sourceLayer.isEmpty())
            fallbackName = layer.sourceLayer;
        layer.name = r.text("name", fallbackName, false, false);
        r.finish();
        return layer;
    }

    MapSpec readMap(const Value &v, const QString &where, const SourceBase &base)
    {
        ObjectReader r(v, where);
        MapSpec map;
        map.name = r.text("name", {}, true, false);
        map.crs = r.text("crs", QStringLiteral("EPSG:4326"), false, false);
        // Checked only when written in the document; the default is taken as known. The value is
        // fetched again from the object because checkCrs needs its place for the message.
        if (r.has("crs"))
            checkCrs(*v.member("crs"), r.where("crs"), map.crs);
        if (const Value *b = r.find("visibleBounds", Type::Array))
            map.visibleBounds = readBounds(*b, r.where("visibleBounds"), false);
        if (const Value *b = r.find("visibleBoundsLonLat", Type::Array)) {
            if (map.visibleBounds)
                fail(*b, r.where("visibleBoundsLonLat"),
                    QStringLiteral(
                        "give either \"visibleBounds\" or \"visibleBoundsLonLat\", not both"));
            map.lonLatBounds = readBounds(*b, r.where("visibleBoundsLonLat"), true);
        }
        map.background = r.color("background", QColor(Qt::white));
        const Value &layers = r.require("layers", Type::Array);
        if (layers.arraySize() > DocumentLimits::maxLayersPerMap)
            fail(layers, r.where("layers"),
                QStringLiteral("more than %1 layers").arg(DocumentLimits::maxLayersPerMap));
        // As for inline features, plain numbers would slip past the loop over items, and the map
        // would come out with no layers.
        if (layers.isNumberArray() && !layers.numbers.empty())
            fail(layers, r.where("layers"), QStringLiteral("must hold layer objects"));
        for (std::size_t i = 0; i < layers.items.size(); ++i)
            map.layers.push_back(readLayer(
                layers.items[i], r.where("layers") + QStringLiteral("[%1]").arg(i), base, i));
        r.finish();
        return map;
    }

    // Turns a corner and a size into edges: x 10, y 20, width 50, height 30 give 10, 20, 60, 50.
    // The numbers are in page units. The corner may be negative, but the size must be above 0, so
    // the rectangle is not empty.
    ExtentRect readPlace(ObjectReader &r, QSizeF page)
    {
        const Value &v = r.require("place", Type::Object);
        ObjectReader p(v, r.where("place"));
        const double limit = 100000;
        // The fallback 0 here and below is not used, since these members are required.
        const double x = p.number("x", 0, -limit, limit, false, true);
        const double y = p.number("y", 0, -limit, limit, false, true);
        const double w = p.number("width", 0, 0, limit, true, true);
        const double h = p.number("height", 0, 0, limit, true, true);
        p.finish();
        Q_UNUSED(page); // elements may stand partly off the paper, as on a drawing board
        return { x, y, x + w, y + h };
    }

    // Two members make one set of flags, one horizontal and one vertical; without them the text
    // stands at the left and in the middle.
    Qt::Alignment readAlignment(ObjectReader &r)
    {
        const Qt::Alignment h = r.choice<Qt::Alignment>("align", Qt::AlignLeft,
            { { "left", Qt::AlignLeft }, { "center", Qt::AlignHCenter },
                { "right", Qt::AlignRight } });
        const Qt::Alignment v = r.choice<Qt::Alignment>("verticalAlign", Qt::AlignVCenter,
            { { "top", Qt::AlignTop }, { "middle", Qt::AlignVCenter },
                { "bottom", Qt::AlignBottom } });
        return h | v;
    }

    // A "frame" reference noted while the elements are read and resolved after the last one,
    // because a legend may stand before its map frame in the list.
    struct PendingFrameRef
    {
        std::size_t element;
        // Points into the document's tree, for the line and column if the id turns out to be
        // wrong.
        const Value *at;
        QString where;
        std::string id;
    };

    // Works in two passes: the first reads the elements and collects ids and frame references, the
    // second turns the references into indices. It needs doc.maps and mapIndex complete and
    // doc.elements empty, so that position i in the list is also the index in doc.elements.
    void readElements(
        const Value &list, DocumentSpec &doc, const std::map<std::string, int> &mapIndex)
    {
        if (list.arraySize() > DocumentLimits::maxElements)
            fail(list, QStringLiteral("elements"),
                QStringLiteral("more than %1 elements").arg(DocumentLimits::maxElements));
        if (list.isNumberArray() && !list.numbers.empty())
            fail(list, QStringLiteral("elements"), QStringLiteral("must hold element objects"));
        std::map<std::string, std::size_t> ids;
        std::vector<PendingFrameRef> refs;
        for (std::size_t i = 0; i < list.items.size(); ++i) {
            const Value &v = list.items[i];
            const QString where = QStringLiteral("elements[%1]").arg(i);
            ObjectReader r(v, where);
            ElementSpec e;
            e.kind = r.choice<ElementKind>("type", ElementKind::Rectangle,
                { { "mapFrame", ElementKind::MapFrame }, { "text", ElementKind::Text },
                    { "legend", ElementKind::Legend }, { "scaleBar", ElementKind::ScaleBar },
                    { "northArrow", ElementKind::NorthArrow },
                    { "rectangle", ElementKind::Rectangle } });
            // choice() returns Rectangle when "type" is absent, so this call is what makes the
            // member required. It comes before the kind is used.
            r.require("type", Type::String);
            if (const Value *id = r.find("id", Type::String)) {
                if (id->string.empty())
                    fail(*id, r.where("id"), QStringLiteral("must not be empty"));
                // emplace keeps the first entry and reports false when the id is taken, so a
                // repeated id is an error rather than a silent replacement. Elements without an id
                // are fine, but no frame reference can reach them.
                if (!ids.emplace(id->string, i).second)
                    fail(*id, r.where("id"),
                        QStringLiteral("the id \"%1\" is given to another element too")
                            .arg(str(id->string)));
                e.id = str(id->string);
            }
            e.place = readPlace(r, doc.pageSize);
            QString defaultName = e.id;
            // Each kind asks just for its own members. finish() then refuses those of another
            // kind, such as "map" in a text element.
            switch (e.kind) {
            case ElementKind::MapFrame: {
                const Value &m = r.require("map", Type::String);
                const auto it = mapIndex.find(m.string);
                if (it == mapIndex.end())
                    fail(m, r.where("map"),
                        QStringLiteral("no map is named \"%1\"").arg(str(m.string)));
                e.map = it->second;
                // A map frame is named after its map unless "name" is given, even when it has an
                // id. The other kinds fall back to their id, which may be empty.
                defaultName = doc.maps[std::size_t(e.map)].name;
                e.frameStyle.border = r.color("border", e.frameStyle.border);
                e.frameStyle.borderWidth
                    = r.number("borderWidth", e.frameStyle.borderWidth, 0, 100);
                break;
            }
            case ElementKind::Text:
                e.text.text = r.text("text", {}, true);
                e.text.fontFamily = r.text("fontFamily", {});
                e.text.fontSize = r.number("fontSize", e.text.fontSize, 0, 1000, true);
                e.text.bold = r.boolean("bold", false);
                e.text.italic = r.boolean("italic", false);
                e.text.color = r.color("color", e.text.color);
                e.text.alignment = readAlignment(r);
                break;
            case ElementKind::Legend:
                e.legend.title = r.text("title", e.legend.title);
                e.legend.fontSize = r.number("fontSize", e.legend.fontSize, 0, 1000, true);
                e.legend.background = r.color("background", e.legend.background);
                e.legend.border = r.color("border", e.legend.border);
                break;
            case ElementKind::ScaleBar:
                e.scaleBar.unit = r.choice<DistanceUnit>("unit", e.scaleBar.unit,
                    { { "m", DistanceUnit::Metres }, { "km", DistanceUnit::Kilometres },
                        { "mi", DistanceUnit::Miles }, { "ft", DistanceUnit::Feet } });
                e.scaleBar.fontSize = r.number("fontSize", e.scaleBar.fontSize, 0, 1000, true);
                e.scaleBar.color = r.color("color", e.scaleBar.color);
                break;
            case ElementKind::NorthArrow:
                e.northArrow.color = r.color("color", e.northArrow.color);
                break;
            case ElementKind::Rectangle:
                e.rectangle.fill = r.color("fill", e.rectangle.fill);
                e.rectangle.outline = r.color("outline", e.rectangle.outline);
                e.rectangle.outlineWidth
                    = r.number("outlineWidth", e.rectangle.outlineWidth, 0, 100);
                break;
            }
            // These three kinds show something about a map frame, so the reference is required for
            // them. It is kept as text for now, as the target may not have been read yet.
            if (e.kind == ElementKind::Legend || e.kind == ElementKind::ScaleBar
                || e.kind == ElementKind::NorthArrow) {
                const Value &f = r.require("frame", Type::String);
                refs.push_back({ i, &f, r.where("frame"), f.string });
            }
            e.name = r.text("name", defaultName);
            r.finish();
            doc.elements.push_back(std::move(e));
        }
        for (const PendingFrameRef &ref : refs) {
            const auto it = ids.find(ref.id);
            if (it == ids.end())
                fail(*ref.at, ref.where,
                    QStringLiteral("no element has the id \"%1\"").arg(str(ref.id)));
            // An existing id is not enough: a legend that names a text element, or itself, fails
            // here. Afterwards the stored index is known to lead to a map frame.
            if (doc.elements[it->second].kind != ElementKind::MapFrame)
                fail(*ref.at, ref.where,
                    QStringLiteral("the element \"%1\" is not a map frame").arg(str(ref.id)));
            doc.elements[ref.element].frame = int(it->second);
        }
    }

    DocumentSpec readSpec(json::Value root, const SourceBase &base)
    {
        DocumentSpec doc;
        // The tree moves into the result before anything is read, because layers keep pointers
        // into it and the readers below hold references. Reading from the parameter first would
        // leave them on a moved-from value.
        doc.root = std::move(root);
        const Value &v = doc.root;
        ObjectReader r(v, QString());
        // Format and version are checked first, so that some other JSON file, or another version,
        // gets this message rather than a complaint about a detail of its contents.
        const Value &format = r.require("format", Type::String);
        if (format.string != DocumentFormatName)
            fail(format, QStringLiteral("format"),
                QStringLiteral("\"%1\" is not a map document; expected \"%2\"")
                    .arg(str(format.string), QLatin1String(DocumentFormatName)));
        const Value &version = r.require("version", Type::Number);
        // JSON has one kind of number, so 1 and 1.0 are both accepted, while 1.5 is refused and
        // shown as written.
        if (version.number != DocumentFormatVersion)
            fail(version, QStringLiteral("version"),
                QStringLiteral("version %1 is not supported; this reader reads version %2")
                    .arg(shownNumber(version.number))
                    .arg(DocumentFormatVersion));

        const Value &page = r.require("page", Type::Object);
        {
            ObjectReader p(page, QStringLiteral("page"));
            // The unit must be read before the size, because the limit depends on it.
            doc.unit = p.choice<PageUnit>("units", PageUnit::Millimetre,
                { { "mm", PageUnit::Millimetre }, { "cm", PageUnit::Centimetre },
                    { "in", PageUnit::Inch }, { "pt", PageUnit::Point } });
            // At most five metres a side, whatever the unit.
            const double limit = 5000.0 * 72.0 / 25.4 / pointsPerUnit(doc.unit);
            // 5000 mm are 5000 * 72 / 25.4, about 14173 points; divided by the points in a unit
            // this gives the limit in the page's own unit, about 196.85 for inches. Width and
            // height must be above 0.
            const double w = p.number("width", 0, 0, limit, true, true);
            const double h = p.number("height", 0, 0, limit, true, true);
            doc.pageSize = QSizeF(w, h);
            p.finish();
        }

        const Value &maps = r.require("maps", Type::Array);
        if (maps.arraySize() == 0)
            fail(maps, QStringLiteral("maps"), QStringLiteral("a document needs at least one map"));
        if (maps.arraySize() > DocumentLimits::maxMaps)
            fail(maps, QStringLiteral("maps"),
                QStringLiteral("more than %1 maps").arg(DocumentLimits::maxMaps));
        // No test for emptiness is needed here, unlike in the other lists, as an empty array has
        // already been refused.
        if (maps.isNumberArray())
            fail(maps, QStringLiteral("maps"), QStringLiteral("must hold map objects"));
        // Leads from a map's name to its index in doc.maps. The focus map and the map frames are
        // looked up in it, so it has to be complete before they are read.
        std::map<std::string, int> mapIndex;
        for (std::size_t i = 0; i < maps.items.size(); ++i) {
            const QString where = QStringLiteral("maps[%1]").arg(i);
            doc.maps.push_back(readMap(maps.items[i], where, base));
            const std::string name = doc.maps.back().name.toStdString();
            // Names serve as references, so two maps may not share one. The member exists for the
            // message, since readMap requires it.
            if (!mapIndex.emplace(name, int(i)).second)
                fail(*maps.items[i].member("name"), where + QStringLiteral(".name"),
                    QStringLiteral("another map is named \"%1\" too").arg(doc.maps.back().name));
        }

        const Value &focus = r.require("focusMap", Type::String);
        const auto it = mapIndex.find(focus.string);
        if (it == mapIndex.end())
            fail(focus, QStringLiteral("focusMap"),
                QStringLiteral("no map is named \"%1\"").arg(str(focus.string)));
        doc.focusMap = it->second;

        // Optional: without it the document has no elements. It comes after the maps because a map
        // frame needs their names and indices.
        if (const Value *elements = r.find("elements", Type::Array))
            readElements(*elements, doc, mapIndex);
        r.finish();
        return doc;
    }

    // Reads a regular file of at most maxBytes, never blocking on a device or a pipe.
    bool readSmallFile(const QString &path, QByteArray &bytes, QString &why)
    {
        const QByteArray name = QFile::encodeName(path);
        struct stat st;
        // Looking before opening gives folders, devices and large files a clear message, and
        // avoids opening a device, which can have effects of its own.
        if (::stat(name.constData(), &st) != 0) {
            why = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            why = QStringLiteral("is a folder, not a file");
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            why = QStringLiteral("is not a regular file (a device, pipe or socket)");
            return false;
        }
        if (st.st_size > DocumentLimits::maxFileBytes) {
            why = QStringLiteral("is larger than %1 MiB")
                      .arg(DocumentLimits::maxFileBytes / (1024 * 1024));
            return false;
        }
        // O_NONBLOCK keeps the open from waiting for a writer if the path has become a pipe,
        // O_NOCTTY keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the
        // descriptor out of programs started meanwhile.
        const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            why = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        // The file may have been swapped since the stat: check again on what was opened.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            why = QStringLiteral("is not a regular file");
            return false;
        }
        bytes.clear();
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0) {
                // A signal arrived before any data was read; nothing is lost, so the read is
                // repeated.
                if (errno == EINTR)
                    continue;
                // Taken before close, which may change errno.
                why = QString::fromLocal8Bit(std::strerror(errno));
                ::close(fd);
                return false;
            }
            if (n == 0)
                break;
            bytes.append(buffer, n);
            // The size seen earlier does not bind the file, which may grow while it is read.
            // Testing after each block keeps the excess in memory to at most one buffer of 64 KiB.
            if (bytes.size() > DocumentLimits::maxFileBytes) {
                ::close(fd);
                why = QStringLiteral("is larger than %1 MiB")
                          .arg(DocumentLimits::maxFileBytes / (1024 * 1024));
                return false;
            }
        }
        ::close(fd);
        return true;
    }

} // namespace

// Tells whether PROJ can make a coordinate reference system of the text, be it a code, WKT or a
// PROJ string. On failure the reason goes to why, which may be null.
bool isUsableCrs(const QString &crs, QString *why)
{
    // A context of its own for each call keeps the settings and the error state apart from other
    // users of PROJ, including other threads.
    PJ_CONTEXT *ctx = proj_context_create();
    // With the network off, the answer depends on the local PROJ data and the check cannot wait
    // for a server.
    proj_context_set_enable_network(ctx, 0);
    proj_log_level(ctx, PJ_LOG_NONE);
    const QByteArray text = crs.toUtf8();
    PJ *pj = proj_create(ctx, text.constData());
    // PROJ takes a string such as "+proj=utm +zone=33" for a coordinate operation, not a reference
    // system. The same text with "+type=crs" added describes the system, so it is tried a second
    // time before being refused.
    if (pj && !proj_is_crs(pj) && crs.trimmed().startsWith(QLatin1Char('+'))) {
        proj_destroy(pj);
        pj = proj_create(ctx, (text + " +type=crs").constData());
    }
    bool ok = pj && proj_is_crs(pj);
    if (!ok && why) {
        // The text is copied into why here, while the context still exists. The code can be 0 when
        // PROJ understood the text but it names something else, such as an ellipsoid, hence the
        // fallback.
        const int code = proj_context_errno(ctx);
        *why = code ? QString::fromUtf8(proj_context_errno_string(ctx, code))
                    : QStringLiteral("not a coordinate reference system");
    }
    if (pj)
        proj_destroy(pj);
    // Comes last, as the object above was made in this context.
    proj_context_destroy(ctx);
    return ok;
}

// Returns nothing on failure, with the reason in why if that is not null; on success why is left
// untouched. shownName is used only in messages, so the text need not come from a file.
std::optional<DocumentSpec> parseDocumentSpec(
    const QByteArray &text, const QString &shownName, const SourceBase &base, QString *why)
{
    json::Error error;
    // The parser enforces depth and number of values itself, so an oversized document is stopped
    // before a tree of that size is built.
    json::Limits limits;
    limits.maxDepth = DocumentLimits::maxDepth;
    limits.maxValues = DocumentLimits::maxValues;
    std::optional<json::Value> root
        = json::parse(std::string_view(text.constData(), std::size_t(text.size())), error, limits);
    if (!root) {
        if (why)
            *why = QStringLiteral("%1:%2:%3: %4")
                       .arg(shownName)
                       .arg(error.line)
                       .arg(error.column)
                       .arg(str(error.message));
        return std::nullopt;
    }
    // SchemaError does not derive from std::exception, so it needs its own handler, which can also
    // give the place. The second handler covers failures without a place, such as running out of
    // memory.
    try {
        return readSpec(std::move(*root), base);
    } catch (const SchemaError &e) {
        if (why)
            *why = QStringLiteral("%1:%2:%3: %4")
                       .arg(shownName)
                       .arg(e.line)
                       .arg(e.column)
                       .arg(e.message);
    } catch (const std::exception &e) {
        if (why)
            *why = QStringLiteral("%1: %2").arg(shownName, QString::fromLocal8Bit(e.what()));
    }
    return std::nullopt;
}

std::optional<DocumentSpec> readDocumentSpec(const QString &path, QString *why)
{
    // parseDocumentSpec deals with its own exceptions; this covers the steps around it, such as
    // growing the buffer while the file is read.
    try {
        if (path.isEmpty()) {
            if (why)
                *why = QStringLiteral("no file was named");
            return std::nullopt;
        }
        QByteArray bytes;
        QString reason;
        if (!readSmallFile(path, bytes, reason)) {
            if (why)
                *why = QStringLiteral("%1: %2").arg(path, reason);
            return std::nullopt;
        }
        const QFileInfo info(path);
        // The folder is made absolute now, so relative sources do not depend on the working
        // directory later. For a symbolic link it is the folder of the link, not of its target.
        SourceBase base { info.absoluteDir().absolutePath(), false };
        auto spec = parseDocumentSpec(bytes, path, base, why);
        // Set here because parseDocumentSpec knows a name for messages but no file. Messages keep
        // the path as the caller wrote it, while this one is absolute.
        if (spec)
            spec->path = info.absoluteFilePath();
        return spec;
    } catch (const std::exception &e) {
        if (why)
            *why = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(e.what()));
        return std::nullopt;
    }
}

} // namespace orvada
