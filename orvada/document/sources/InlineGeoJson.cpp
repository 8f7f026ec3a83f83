#include "InlineGeoJson.h"

#include "FieldClassifier.h"
#include "orvada/document/format/SchemaReader.h"
#include "orvada/document/geometry/ChunkWriter.h"

#include <map>

namespace orvada {

namespace {

    using namespace schema;

    // The structure of one inline GeoJSON geometry, so that reading it later cannot fail.
    void checkPositions(const Value &v, const QString &where, int depth)
    {
        if (v.type != Type::Array)
            fail(v, where,
                QStringLiteral("coordinates must be arrays, not %1").arg(json::typeName(v.type)));
        if (depth == 0) {
            if (!v.isNumberArray() || v.numbers.size() < 2)
                fail(v, where,
                    QStringLiteral("a position must be an array of at least two numbers"));
            return;
        }
        if (v.isNumberArray() && !v.numbers.empty())
            fail(v, where, QStringLiteral("expected an array of positions here, found numbers"));
        for (const Value &item : v.items)
            checkPositions(item, where, depth - 1);
    }

    void checkGeometry(const Value &v, const QString &where, int depth)
    {
        ObjectReader r(v, where);
        const Value &type = r.require("type", Type::String);
        static const std::map<std::string, int> nesting { { "Point", 0 }, { "MultiPoint", 1 },
            { "LineString", 1 }, { "MultiLineString", 2 }, { "Polygon", 2 },
            { "MultiPolygon", 3 } };
        r.find("bbox", Type::Array);
        if (type.string == "GeometryCollection") {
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

    void addPositions(ChunkWriter &w, const Value &list)
    {
        for (const Value &p : list.items)
            w.addVertex(p.numbers[0], p.numbers[1]);
    }

    void addPolygon(ChunkWriter &w, const Value &rings)
    {
        if (rings.items.empty())
            return;
        for (const Value &ring : rings.items) {
            addPositions(w, ring);
            w.endRing();
        }
        w.endPart(PartKind::Polygon);
    }

    void addGeometry(ChunkWriter &w, const Value &g)
    {
        const std::string &type = g.member("type")->string;
        if (type == "GeometryCollection") {
            for (const Value &member : g.member("geometries")->items)
                addGeometry(w, member);
            return;
        }
        const Value &coordinates = *g.member("coordinates");
        if (type == "Point") {
            w.addVertex(coordinates.numbers[0], coordinates.numbers[1]);
            w.endRing();
            w.endPart(PartKind::Points);
        } else if (type == "MultiPoint") {
            if (coordinates.items.empty())
                return;
            addPositions(w, coordinates);
            w.endRing();
            w.endPart(PartKind::Points);
        } else if (type == "LineString") {
            addPositions(w, coordinates);
            w.endRing();
            w.endPart(PartKind::Line);
        } else if (type == "MultiLineString") {
            for (const Value &line : coordinates.items) {
                addPositions(w, line);
                w.endRing();
                w.endPart(PartKind::Line);
            }
        } else if (type == "Polygon") {
            addPolygon(w, coordinates);
        } else if (type == "MultiPolygon") {
            for (const Value &polygon : coordinates.items)
                addPolygon(w, polygon);
        }
    }

} // namespace

void checkInlineFeature(const json::Value &v, const QString &where)
{
    if (v.type != Type::Object)
        fail(v, where, QStringLiteral("must be a GeoJSON geometry or Feature object"));
    const Value *type = v.member("type");
    if (type && type->type == Type::String && type->string == "Feature") {
        ObjectReader r(v, where);
        r.require("type", Type::String);
        if (const Value *p = v.member("properties");
            p && p->type != Type::Object && p->type != Type::Null)
            fail(*p, r.where("properties"), QStringLiteral("must be an object or null"));
        // properties are read only for a classified layer's field; an id may be a number or
        // a string
        for (const auto &[name, member] : v.members) {
            if (name == "geometry") {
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

GeometryChunk readInlineFeatures(const json::Value &features, bool geographic,
    const antimeridian::MapEdges &map, const ClassifyDescription *classify)
{
    GeometryChunk chunk;
    ChunkWriter writer(chunk, geographic, map);
    for (const json::Value &item : features.items) {
        const json::Value *geometry = &item;
        const bool isFeature = item.member("type")->string == "Feature";
        if (isFeature)
            geometry = item.member("geometry");
        if (classify)
            chunk.fieldKey.push_back(
                fieldKey(*classify, isFeature ? item.member("properties") : nullptr));
        if (geometry->type == json::Value::Type::Object)
            addGeometry(writer, *geometry);
        writer.endFeature();
    }
    return chunk;
}

} // namespace orvada
