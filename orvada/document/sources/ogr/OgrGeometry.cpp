/*
 * Walks a geometry recursively and writes its coordinates to a ChunkWriter. A point, line or
 * polygon appends vertices, ends each ring, then ends the part, in that order. Collections and
 * surfaces write nothing themselves but pass their members down one level deeper, and curved kinds
 * are made linear first and sent through the same walk. The depth carried along bounds the
 * recursion.
 */
#include "OgrGeometry.h"

#include "orvada/document/geometry/ChunkWriter.h"

#include <memory>
#include <ogr_geometry.h>

namespace orvada {

namespace {

    void addCurve(ChunkWriter &w, const OGRSimpleCurve &curve)
    {
        const int n = curve.getNumPoints();
        if (n <= 0)
            return;
        // The vertices lie as x, y pairs, so each coordinate is written with a stride of two
        // doubles: for n = 3, x goes to slots 0, 2, 4 and y to 1, 3, 5.
        double *xy = w.appendVertices(std::size_t(n));
        curve.getPoints(xy, 2 * sizeof(double), xy + 1, 2 * sizeof(double));
    }

    void add(ChunkWriter &w, const OGRGeometry &g, int depth)
    {
        // Collections may nest without end in a hostile file: what lies deeper is dropped, and
        // counted for the load's warning.
        if (depth > MaxCollectionDepth) {
            // A geometry at exactly MaxCollectionDepth is still written.
            w.dropTooDeep();
            return;
        }
        // Flattening strips the Z and M flags, so that a 3D point matches wkbPoint below.
        const OGRwkbGeometryType type = wkbFlatten(g.getGeometryType());
        if (OGR_GT_IsNonLinear(type)) {
            // getLinearGeometry hands over a new geometry, which must be freed here.
            std::unique_ptr<OGRGeometry> linear(g.getLinearGeometry());
            if (linear)
                add(w, *linear, depth + 1);
            return;
        }
        switch (type) {
        case wkbPoint: {
            const auto &p = *g.toPoint();
            if (p.IsEmpty())
                return;
            w.addVertex(p.getX(), p.getY());
            w.endRing();
            w.endPart(PartKind::Points);
            return;
        }
        case wkbLineString:
        case wkbLinearRing:
            addCurve(w, *g.toSimpleCurve());
            w.endRing();
            w.endPart(PartKind::Line);
            return;
        case wkbPolygon:
        case wkbTriangle: {
            const auto &polygon = *g.toPolygon();
            if (polygon.IsEmpty())
                return;
            // The outer ring comes first, then the holes: a polygon with two holes ends three
            // rings but one part.
            for (const OGRLinearRing *ring : polygon) {
                addCurve(w, *ring);
                w.endRing();
            }
            w.endPart(PartKind::Polygon);
            return;
        }
        case wkbMultiPoint: {
            // All the points share one ring and one part; empty ones add no vertex.
            for (const OGRPoint *p : *g.toMultiPoint()) {
                if (!p->IsEmpty())
                    w.addVertex(p->getX(), p->getY());
            }
            w.endRing();
            w.endPart(PartKind::Points);
            return;
        }
        case wkbMultiLineString:
        case wkbMultiPolygon:
        case wkbGeometryCollection:
            for (const OGRGeometry *member : *g.toGeometryCollection())
                add(w, *member, depth + 1);
            return;
        case wkbPolyhedralSurface:
        case wkbTIN:
            for (const OGRPolygon *member : *g.toPolyhedralSurface())
                add(w, *member, depth + 1);
            return;
        default:
            return;
        }
    }

} // namespace

void addOgrGeometry(ChunkWriter &writer, const OGRGeometry &geometry) { add(writer, geometry, 0); }

} // namespace orvada
