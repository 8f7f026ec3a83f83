/*
 * Turns GeoJSON objects already parsed into one GeometryChunk. readInlineFeatures walks the array,
 * adds a field key and a label where asked for, and hands each geometry to addGeometry, which
 * feeds a ChunkWriter vertices, then ring ends, then part ends. The feature is ended last,
 * whatever its geometry held. Members are used without checks, so the input must have been checked
 * before.
 */
#include "InlineGeoJson.h"

#include "FieldClassifier.h"
#include "FieldValue.h"
#include "LabelTexts.h"
#include "orvada/document/geometry/ChunkWriter.h"

#include <map>

namespace orvada {

namespace {

    using json::Value;

    // Takes the first two numbers of each position; a height after them is dropped.
    void addPositions(ChunkWriter &w, const Value &list)
    {
        for (const Value &p : list.items)
            w.addVertex(p.numbers[0], p.numbers[1]);
    }

    void addPolygon(ChunkWriter &w, const Value &rings)
    {
        // An empty polygon leaves no part behind.
        if (rings.items.empty())
            return;
        for (const Value &ring : rings.items) {
            addPositions(w, ring);
            w.endRing();
        }
        // One part for all the rings: a polygon with one hole gives two ring ends and a single
        // part end.
        w.endPart(PartKind::Polygon);
    }

    void addGeometry(ChunkWriter &w, const Value &g)
    {
        const std::string &type = g.member("type")->string;
        if (type == "GeometryCollection") {
            // Nested geometries write into the same feature, since only readInlineFeatures ends
            // one.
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
            // Each line is a part of its own, where the points of a MultiPoint share one.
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

GeometryChunk readInlineFeatures(const json::Value &features, bool geographic,
    const antimeridian::MapEdges &map, const ClassifyDescription *classify,
    const LabelDescription *label)
{
    GeometryChunk chunk;
    ChunkWriter writer(chunk, geographic, map);
    for (const json::Value &item : features.items) {
        const json::Value *geometry = &item;
        const bool isFeature = item.member("type")->string == "Feature";
        if (isFeature)
            geometry = item.member("geometry");
        // A key is pushed for a bare geometry as well, with null for its properties, so that the
        // keys stay one a feature, in order. The label below keeps the same rule.
        if (classify)
            chunk.fieldKey.push_back(
                fieldKey(*classify, isFeature ? item.member("properties") : nullptr));
        if (label)
            addLabel(chunk,
                fieldText(
                    fieldValue(isFeature ? item.member("properties") : nullptr, label->field)));
        // A Feature's geometry may be null: it then adds no vertices, but is still ended, which
        // keeps it in step with its key and label.
        if (geometry->type == json::Value::Type::Object)
            addGeometry(writer, *geometry);
        writer.endFeature();
    }
    return chunk;
}

} // namespace orvada
