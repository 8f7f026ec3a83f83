/*
 * Reads vector layers through GDAL, or from inline GeoJSON, into flat chunks of coordinates,
 * reprojects coordinates with PROJ and assembles the chunks into a FeatureData. planSource()
 * settles the coordinate system and how a layer can be read in ranges, and readSourceChunks()
 * needs that plan for each range it reads. Both find the source by the same steps, openDataset()
 * and then findLayer(), and both inputs go through ChunkWriter, which cuts longitudes at the
 * antimeridian as it writes. That cut has to happen before reprojection, while x still holds
 * longitudes. planSource() reports failure in the plan, while readSourceChunks() and
 * reprojectPoints() throw.
 */
#include "LayerReader.h"

#include "DataAccess.h"
#include "orvada/model/Extents.h"
#include "orvada/model/FeatureData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cpl_error.h>
#include <gdal_priv.h>
#include <limits>
#include <map>
#include <mutex>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>
#include <proj.h>
#include <stdexcept>
#include <sys/stat.h>

namespace orvada {

namespace {

    // Collects what GDAL reports on this thread while it lives, instead of printing it.
    class GdalMessages
    {
    public:
        // GDAL keeps its error handlers in a stack for each thread and is given the address of
        // this object, hence no copying. The object must be destroyed on the thread that made it,
        // and in reverse order of creation.
        GdalMessages() { CPLPushErrorHandlerEx(&GdalMessages::handle, this); }
        ~GdalMessages() { CPLPopErrorHandler(); }
        GdalMessages(const GdalMessages &) = delete;
        GdalMessages &operator=(const GdalMessages &) = delete;

        QString last() const { return m_last; }

    private:
        static void CPL_STDCALL handle(CPLErr level, CPLErrorNum, const char *message)
        {
            auto *self = static_cast<GdalMessages *>(CPLGetErrorHandlerUserData());
            // Warnings and debug output are swallowed without a trace. A later failure replaces an
            // earlier one, so an empty m_last means that no failure was reported.
            if (self && level >= CE_Failure && message)
                self->m_last = QString::fromUtf8(message);
        }

        QString m_last;
    };

    // GDAL datasets are released through GDALClose(). The OGRLayer pointers taken from a dataset
    // belong to it, so the DatasetPtr has to outlive their use.
    struct DatasetCloser
    {
        void operator()(GDALDataset *d) const { GDALClose(d); }
    };
    using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

    // A resource of the binary, copied once into GDAL's memory file system so that a driver can
    // read it; the memory stays for the life of the process.
    QString memoryCopyOfResource(const QString &resource)
    {
        static std::mutex mutex;
        static std::map<QString, QString> copies;
        // Held through the whole copy, so that two threads asking for the same resource cannot
        // both create the memory file: the second waits and finds the entry in copies.
        const std::lock_guard lock(mutex);
        if (auto it = copies.find(resource); it != copies.end())
            return it->second;
        QFile file(resource);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = file.readAll();
        // mid(2) drops the leading ":/", so ":/maps/world.gpkg" becomes
        // "/vsimem/orvada-builtin/maps/world.gpkg". The file keeps its extension, which drivers
        // may look at.
        const QString target = QStringLiteral("/vsimem/orvada-builtin/") + resource.mid(2);
        auto *buffer = static_cast<GByte *>(CPLMalloc(std::size_t(bytes.size())));
        std::copy(bytes.begin(), bytes.end(), buffer);
        // TRUE hands the buffer to the memory file, which frees it with GDAL's allocator; that is
        // why it comes from CPLMalloc(). If the call fails, the buffer is still ours and is freed
        // below.
        VSILFILE *f = VSIFileFromMemBuffer(
            target.toUtf8().constData(), buffer, vsi_l_offset(bytes.size()), TRUE);
        if (!f) {
            CPLFree(buffer);
            return {};
        }
        // This closes the handle only. The memory file stays reachable under its name, which is
        // what gets cached and returned.
        VSIFCloseL(f);
        copies.emplace(resource, target);
        return target;
    }

    // The name GDAL may open for a layer's source, or an empty name and the reason.
    QString openableName(const LayerDescription &layer, QString &problem)
    {
        // Resource paths are settled here, before the test for an absolute path, which they would
        // fail. The /vsimem name returned is one this code made itself, so the ban on /vsi names
        // below concerns only names from the description.
        if (layer.path.startsWith(QLatin1String(":/"))) {
            const QString name = memoryCopyOfResource(layer.path);
            if (name.isEmpty())
                problem = QStringLiteral("the built-in file %1 is missing").arg(layer.path);
            return name;
        }
        // GDAL takes names beginning with /vsi as virtual file systems, some of which reach the
        // network or look inside archives. Such names also start with a slash, so being absolute
        // is not enough.
        if (!layer.path.startsWith(QLatin1Char('/'))
            || layer.path.startsWith(QLatin1String("/vsi"), Qt::CaseInsensitive)) {
            problem = QStringLiteral("%1 is not a local file").arg(layer.path);
            return {};
        }
        struct stat st;
        // stat() follows symbolic links, so a link to a regular file is accepted. The same st is
        // used again for the siblings further down.
        if (::stat(QFile::encodeName(layer.path).constData(), &st) != 0) {
            problem = QStringLiteral("%1: %2").arg(
                layer.path, QString::fromLocal8Bit(std::strerror(errno)));
            return {};
        }
        if (!S_ISREG(st.st_mode)) {
            problem = QStringLiteral("%1 is not a regular file").arg(layer.path);
            return {};
        }
        // Drivers open files beside the named one (a shapefile's .dbf, a GeoPackage's -wal):
        // a pipe or device among them would block the read, so each must be a regular file.
        const QFileInfo info(layer.path);
        // completeBaseName() removes only the last suffix: "roads.v2.shp" gives the pattern
        // "roads.v2.*". The System and Hidden flags matter, because without System a pipe would
        // not be listed. Directories are listed too and count as not regular.
        const QStringList siblings
            = info.dir().entryList({ info.completeBaseName() + QStringLiteral(".*") },
                QDir::AllEntries | QDir::System | QDir::Hidden);
        for (const QString &sibling : siblings) {
            const QString path = info.dir().filePath(sibling);
            // An entry that cannot be examined, such as a dangling link, is passed over; only one
            // that exists and is not a regular file stops the read.
            if (::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
                problem = QStringLiteral("%1 lies beside the source and is not a regular file")
                              .arg(path);
                return {};
            }
        }
        return layer.path;
    }

    // Returns null with problem filled in on failure. Each call opens a handle of its own, so
    // callers on different threads do not share a dataset.
    DatasetPtr openDataset(const LayerDescription &layer, QString &problem)
    {
        initialiseDataAccess();
        const QString name = openableName(layer, problem);
        if (name.isEmpty())
            return nullptr;
        // driverNames owns the bytes that drivers points into, so it has to live until Open() has
        // returned. GDAL expects the pointer list to end with a null.
        std::vector<QByteArray> driverNames;
        for (const QString &d : layer.drivers)
            driverNames.push_back(d.toUtf8());
        std::vector<const char *> drivers;
        for (const QByteArray &d : driverNames)
            drivers.push_back(d.constData());
        drivers.push_back(nullptr);
        // Installed just before Open(), so that last() holds the driver's own reason for the
        // problem text below.
        GdalMessages messages;
        DatasetPtr dataset(GDALDataset::Open(QFile::encodeName(name).constData(),
            GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers.data(), nullptr, nullptr));
        if (!dataset) {
            problem = QStringLiteral("%1 cannot be opened as %2%3")
                          .arg(layer.path, layer.drivers.join(QStringLiteral(" or ")),
                              messages.last().isEmpty() ? QString()
                                                        : QStringLiteral(": ") + messages.last());
        }
        return dataset;
    }

    // The layer returned is owned by the dataset. With no name given, the first layer with a
    // geometry column wins; with a name, a miss lists what the dataset does hold, so that the
    // reader can correct the name.
    OGRLayer *findLayer(GDALDataset &dataset, const LayerDescription &layer, QString &problem)
    {
        if (layer.sourceLayer.isEmpty()) {
            // The first layer that holds geometry: a GeoPackage may open with plain tables.
            for (int i = 0; i < dataset.GetLayerCount(); ++i) {
                OGRLayer *candidate = dataset.GetLayer(i);
                if (candidate->GetLayerDefn()->GetGeomFieldCount() > 0)
                    return candidate;
            }
            problem = QStringLiteral("%1 holds no layer with geometry").arg(layer.path);
            return nullptr;
        }
        if (OGRLayer *l = dataset.GetLayerByName(layer.sourceLayer.toUtf8().constData()))
            return l;
        QStringList names;
        for (int i = 0; i < dataset.GetLayerCount(); ++i)
            names << QString::fromUtf8(dataset.GetLayer(i)->GetName());
        problem = QStringLiteral("%1 has no layer \"%2\" (it holds %3)")
                      .arg(layer.path, layer.sourceLayer, names.join(QStringLiteral(", ")));
        return nullptr;
    }

    // Returns null for text PROJ cannot parse and for text that parses as something other than a
    // coordinate system. The caller owns the result and must destroy it before its context.
    PJ *createCrs(PJ_CONTEXT *ctx, const QString &text)
    {
        const QByteArray bytes = text.toUtf8();
        PJ *pj = proj_create(ctx, bytes.constData());
        // A PROJ string such as "+proj=utm +zone=33" parses as a conversion rather than a
        // coordinate system. Appending "+type=crs" makes PROJ read the same parameters as a
        // system.
        if (pj && !proj_is_crs(pj) && text.trimmed().startsWith(QLatin1Char('+'))) {
            proj_destroy(pj);
            pj = proj_create(ctx, (bytes + " +type=crs").constData());
        }
        if (pj && !proj_is_crs(pj)) {
            proj_destroy(pj);
            pj = nullptr;
        }
        return pj;
    }

    // One thread's transformation between two coordinate systems, both taken with the east (or
    // longitude) axis first. PROJ objects are not shared between threads.
    class Reprojector
    {
    public:
        // Ends in one of three ways: m_op is set, m_op stays null because nothing needs
        // transforming, or an exception says which system is unknown or that no transformation
        // exists.
        Reprojector(const QString &source, const QString &target)
        {
            m_ctx = proj_context_create();
            proj_context_set_enable_network(m_ctx, 0);
            proj_log_level(m_ctx, PJ_LOG_NONE);
            PJ *from = createCrs(m_ctx, source);
            PJ *to = createCrs(m_ctx, target);
            if (!from || !to) {
                cleanUp(from, to);
                throw std::runtime_error("the coordinate system "
                    + (from ? target : source).toStdString() + " is not known to PROJ");
            }
            // Geographic systems that differ only in axis order count as equal, because both sides
            // are taken east first here anyway. EPSG:4326 to OGC:CRS84 therefore leaves m_op null,
            // and apply() leaves the coordinates untouched.
            if (proj_is_equivalent_to_with_ctx(
                    m_ctx, from, to, PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS)) {
                cleanUp(from, to);
                return;
            }
            m_limit = coordinateLimit(to);
            PJ *op = proj_create_crs_to_crs_from_pj(m_ctx, from, to, nullptr, nullptr);
            if (op) {
                // EPSG:4326 officially puts latitude first. Normalizing yields a new object that
                // takes and gives x, y with east first; the object it came from is then no longer
                // needed.
                m_op = proj_normalize_for_visualization(m_ctx, op);
                proj_destroy(op);
            }
            cleanUp(from, to);
            if (!m_op)
                throw std::runtime_error("PROJ has no transformation from " + source.toStdString()
                    + " to " + target.toStdString());
        }
        ~Reprojector()
        {
            if (m_op)
                proj_destroy(m_op);
            // The context goes last, since m_op was created in it.
            proj_context_destroy(m_ctx);
        }
        Reprojector(const Reprojector &) = delete;
        Reprojector &operator=(const Reprojector &) = delete;

        bool isIdentity() const { return m_op == nullptr; }

        // Transforms x, y pairs in place; a point that fails becomes infinite. Returns how many
        // failed.
        std::size_t apply(double *xy, std::size_t points)
        {
            // An identity reports no failures, even for coordinates that are not finite;
            // reprojectPoints() has counted those beforehand.
            if (!m_op || points == 0)
                return 0;
            std::size_t done = 0;
            while (done < points) {
                // Works in pieces of at most 1,048,576 points: 2,500,000 points go as two full
                // pieces and one of 402,848.
                const std::size_t n = std::min<std::size_t>(points - done, 1 << 20);
                double *p = xy + 2 * done;
                // The x values start at p and the y values at p + 1, both with a stride of two
                // doubles, so the interleaved array is transformed in place. Height and time are
                // not supplied.
                proj_trans_generic(m_op, PJ_FWD, p, 2 * sizeof(double), n, p + 1,
                    2 * sizeof(double), n, nullptr, 0, 0, nullptr, 0, 0);
                done += n;
            }
            std::size_t failed = 0;
            for (std::size_t i = 0; i < 2 * points; i += 2) {
                // Written as a negated <= so that NaN, for which each comparison is false, counts
                // as failed along with infinity and values beyond the limit. Both coordinates are
                // overwritten, so no point is left half valid.
                if (!(std::abs(xy[i]) <= m_limit) || !(std::abs(xy[i + 1]) <= m_limit)) {
                    xy[i] = xy[i + 1] = std::numeric_limits<double>::infinity();
                    ++failed;
                }
            }
            return failed;
        }

    private:
        // PROJ answers some points outside a projection's domain with huge but finite numbers
        // (a pole in Mercator lies some 240 000 km north): nothing on the Earth lies further out
        // than 100 000 km in a projected system, so such points are taken as failed too.
        double coordinateLimit(PJ *crs)
        {
            // The limit is expressed in the target's own unit. With metres it is 1e8; with feet of
            // 0.3048 m it is about 328,084,000. A system that is not Cartesian keeps the largest
            // double, so that only infinity and NaN count as failures there.
            double limit = std::numeric_limits<double>::max();
            PJ *cs = proj_crs_get_coordinate_system(m_ctx, crs);
            if (!cs)
                return limit;
            double toMetres = 0;
            const char *unitType = nullptr;
            if (proj_cs_get_axis_info(
                    m_ctx, cs, 0, nullptr, nullptr, nullptr, &toMetres, nullptr, nullptr, nullptr)
                && proj_cs_get_type(m_ctx, cs) == PJ_CS_TYPE_CARTESIAN && toMetres > 0)
                limit = 1e8 / toMetres;
            Q_UNUSED(unitType);
            proj_destroy(cs);
            return limit;
        }

        void cleanUp(PJ *a, PJ *b)
        {
            if (a)
                proj_destroy(a);
            if (b)
                proj_destroy(b);
        }

        PJ_CONTEXT *m_ctx = nullptr;
        PJ *m_op = nullptr;
        double m_limit = std::numeric_limits<double>::max();
    };

    // Appends geometry to one chunk, whose arrays hold running ends rather than sizes. Calls must
    // go vertices, endRing(), endPart(), endFeature(). In an empty chunk, one polygon with a
    // 5-vertex outline and a 4-vertex hole gives ringEnd {5, 9}, partRingEnd {2}, one partKind and
    // featurePartEnd {1}. The chunk is held by reference and must stay where it is while the
    // writer is used.
    class ChunkWriter
    {
    public:
        // wrap: coordinates are longitudes and latitudes, whose rings and lines may cross the
        // antimeridian.
        explicit ChunkWriter(GeometryChunk &chunk, bool wrap = false) : c(chunk), m_wrap(wrap) { }

        void endRing() { c.ringEnd.push_back(std::uint32_t(c.xy.size() / 2)); }
        // The rings must be ended before this, since the check and the split find the part as the
        // rings after the last closed part. Points have no edges and so cannot cross.
        void endPart(PartKind kind)
        {
            if (m_wrap && kind != PartKind::Points && lastPartJumps()) {
                splitLastPart(kind);
                return;
            }
            closePart(kind);
        }
        // Called for features without geometry as well: the repeated end marks a feature with no
        // parts and keeps the feature numbering in step with the source.
        void endFeature() { c.featurePartEnd.push_back(std::uint32_t(c.partKind.size())); }

        void addCurve(const OGRSimpleCurve &curve)
        {
            const int n = curve.getNumPoints();
            const std::size_t start = c.xy.size();
            // Makes room first, then lets GDAL write x and y straight into the interleaved array
            // by stride. Heights and measures are left behind.
            c.xy.resize(start + 2 * std::size_t(n));
            if (n > 0)
                curve.getPoints(c.xy.data() + start, 2 * sizeof(double), c.xy.data() + start + 1,
                    2 * sizeof(double));
        }

        void addGeometry(const OGRGeometry &g, int depth = 0)
        {
            // Bounds the recursion on deeply nested collections; whatever lies deeper than 32
            // levels is left out without a message.
            if (depth > 32)
                return;
            // Flattening strips the Z and M variants, so a 3D polygon takes the same branch as a
            // flat one. Curved types are first approximated by straight segments and then go round
            // again as ordinary geometry.
            const OGRwkbGeometryType type = wkbFlatten(g.getGeometryType());
            if (OGR_GT_IsNonLinear(type)) {
                std::unique_ptr<OGRGeometry> linear(g.getLinearGeometry());
                if (linear)
                    addGeometry(*linear, depth + 1);
                return;
            }
            switch (type) {
            case wkbPoint: {
                const auto &p = *g.toPoint();
                if (p.IsEmpty())
                    return;
                c.xy.push_back(p.getX());
                c.xy.push_back(p.getY());
                endRing();
                endPart(PartKind::Points);
                return;
            }
            case wkbLineString:
            case wkbLinearRing:
                addCurve(*g.toSimpleCurve());
                endRing();
                endPart(PartKind::Line);
                return;
            case wkbPolygon:
            case wkbTriangle: {
                const auto &polygon = *g.toPolygon();
                if (polygon.IsEmpty())
                    return;
                // The outline comes first and the holes after it. splitLastPart() relies on this
                // order when it takes ring 0 as the outline.
                for (const OGRLinearRing *ring : polygon) {
                    addCurve(*ring);
                    endRing();
                }
                endPart(PartKind::Polygon);
                return;
            }
            case wkbMultiPoint: {
                // All points share one ring and one part, unlike the lines and polygons of a
                // multi-geometry, which become a part each.
                const auto &points = *g.toMultiPoint();
                for (const OGRPoint *p : points) {
                    if (p->IsEmpty())
                        continue;
                    c.xy.push_back(p->getX());
                    c.xy.push_back(p->getY());
                }
                endRing();
                endPart(PartKind::Points);
                return;
            }
            case wkbMultiLineString:
            case wkbMultiPolygon:
            case wkbGeometryCollection: {
                // Members become separate parts of the same feature, because only the caller ends
                // the feature, after the outermost geometry is done.
                for (const OGRGeometry *member : *g.toGeometryCollection())
                    addGeometry(*member, depth + 1);
                return;
            }
            case wkbPolyhedralSurface:
            case wkbTIN: {
                for (const OGRPolygon *member : *g.toPolyhedralSurface())
                    addGeometry(*member, depth + 1);
                return;
            }
            default:
                return;
            }
        }

        // Inline GeoJSON, already checked in shape.
        void addPosition(const json::Value &p)
        {
            // Only the first two numbers are read, so an altitude is ignored. Nothing is tested
            // here: the position must already be known to hold two numbers.
            c.xy.push_back(p.numbers[0]);
            c.xy.push_back(p.numbers[1]);
        }
        void addPositions(const json::Value &list)
        {
            for (const json::Value &p : list.items)
                addPosition(p);
        }

        // Mirrors addGeometry() for parsed JSON. The members "type" and "coordinates" or
        // "geometries" are dereferenced unchecked, so the value must have passed validation. An
        // unknown type writes nothing.
        void addGeoJson(const json::Value &g)
        {
            const std::string &type = g.member("type")->string;
            if (type == "GeometryCollection") {
                for (const json::Value &member : g.member("geometries")->items)
                    addGeoJson(member);
                return;
            }
            const json::Value &coordinates = *g.member("coordinates");
            if (type == "Point") {
                addPosition(coordinates);
                endRing();
                endPart(PartKind::Points);
            } else if (type == "MultiPoint") {
                if (coordinates.items.empty())
                    return;
                addPositions(coordinates);
                endRing();
                endPart(PartKind::Points);
            } else if (type == "LineString") {
                addPositions(coordinates);
                endRing();
                endPart(PartKind::Line);
            } else if (type == "MultiLineString") {
                for (const json::Value &line : coordinates.items) {
                    addPositions(line);
                    endRing();
                    endPart(PartKind::Line);
                }
            } else if (type == "Polygon") {
                addPolygon(coordinates);
            } else if (type == "MultiPolygon") {
                for (const json::Value &polygon : coordinates.items)
                    addPolygon(polygon);
            }
        }

    private:
        void addPolygon(const json::Value &rings)
        {
            if (rings.items.empty())
                return;
            for (const json::Value &ring : rings.items) {
                addPositions(ring);
                endRing();
            }
            endPart(PartKind::Polygon);
        }

        // Closes the part without looking for jumps. Pieces that are already cut must come here
        // and not to endPart(): a ring closed along a pole may have an edge 360 degrees wide,
        // which would be taken for another crossing and split again without end.
        void closePart(PartKind kind)
        {
            c.partRingEnd.push_back(std::uint32_t(c.ringEnd.size()));
            c.partKind.push_back(kind);
        }

        // Holds only between the part's first endRing() and its closePart(), while the last entry
        // of partRingEnd still belongs to the part before.
        std::size_t partFirstRing() const
        {
            return c.partRingEnd.empty() ? 0 : c.partRingEnd.back();
        }
        std::size_t ringFirstVertex(std::size_t ring) const
        {
            return ring == 0 ? 0 : c.ringEnd[ring - 1];
        }

        // Whether an edge of the part just written jumps more than half way round the Earth:
        // it crosses the antimeridian the short way, as data made for a globe does.
        bool lastPartJumps() const
        {
            // Compares each vertex with the one before it in the same ring. From 170 to -170 the
            // difference is 340, so the edge crosses; a difference of exactly 180 does not count.
            for (std::size_t r = partFirstRing(); r < c.ringEnd.size(); ++r) {
                for (std::size_t v = ringFirstVertex(r) + 1; v < c.ringEnd[r]; ++v) {
                    if (std::abs(c.xy[2 * v] - c.xy[2 * v - 2]) > 180)
                        return true;
                }
            }
            return false;
        }

        // Takes the part's rings back out and writes them again cut at the antimeridian: a
        // line ends at it and goes on from the other side; a polygon is unwrapped into one
        // continuous run of longitudes, clipped to each 360-degree band it covers and shifted
        // back into [-180, 180]. A ring that goes once round the world encloses a pole (the
        // one on its side of the equator): it is closed along that pole's latitude.
        void splitLastPart(PartKind kind)
        {
            const std::size_t firstRing = partFirstRing();
            std::vector<std::vector<double>> rings;
            // The rings are copied out before the arrays are cut back to where the part began.
            // partRingEnd and partKind need no such step, as the part has not been closed yet.
            for (std::size_t r = firstRing; r < c.ringEnd.size(); ++r)
                rings.emplace_back(c.xy.begin() + 2 * std::ptrdiff_t(ringFirstVertex(r)),
                    c.xy.begin() + 2 * std::ptrdiff_t(c.ringEnd[r]));
            c.xy.resize(2 * ringFirstVertex(firstRing));
            c.ringEnd.resize(firstRing);
            if (kind == PartKind::Line) {
                for (const auto &line : rings)
                    splitLine(line);
                return;
            }
            std::vector<std::vector<double>> unwrapped;
            double lo = std::numeric_limits<double>::infinity(), hi = -lo;
            bool roundPole = false;
            for (const auto &ring : rings) {
                unwrapped.push_back(unwrap(ring));
                auto &u = unwrapped.back();
                // A ring that closes normally ends where it began even after unwrapping.
                // Longitudes 0, 120, -120, 0 unwrap to 0, 120, 240, 360 instead: the end lies a
                // full turn away, so the ring runs round a pole. The sign of the summed latitudes
                // picks the pole, and two added corners lead up to it and back to the start's
                // longitude.
                if (u.size() >= 4 && std::abs(u[u.size() - 2] - u[0]) > 180) {
                    double latitude = 0;
                    for (std::size_t i = 1; i < u.size(); i += 2)
                        latitude += u[i];
                    const double pole = latitude < 0 ? -90 : 90;
                    const double end = u[u.size() - 2], start = u[0];
                    u.insert(u.end(), { end, pole, start, pole });
                    roundPole = true;
                }
                for (std::size_t i = 0; i < u.size(); i += 2) {
                    lo = std::min(lo, u[i]);
                    hi = std::max(hi, u[i]);
                }
            }
            // Band 0 is [-180, 180], band 1 is [180, 540] and so on. A ring unwrapped to 170..190
            // gives first 0 and last 1. Taking the ceiling minus one keeps a ring that ends
            // exactly on 180 from reaching into an empty band 1.
            const int firstBand = int(std::floor((lo + 180) / 360));
            const int lastBand = int(std::ceil((hi + 180) / 360)) - 1;
            for (int band = firstBand; band <= lastBand; ++band) {
                const double shift = 360.0 * band;
                if (roundPole) {
                    // Which ring is the outline and which a hole is not to be trusted here
                    // (nor needed: overlaps are drawn once and holes cut by winding): every
                    // piece with an area is kept, in order.
                    bool any = false;
                    for (const auto &u : unwrapped) {
                        std::vector<double> piece = clipToBand(u, shift - 180, shift + 180);
                        // Eight numbers are four positions, the closing one included, so a
                        // triangle is the least that passes. The area test drops slivers that
                        // merely touch the band's edge.
                        if (piece.size() >= 8 && std::abs(ringArea(piece)) > 1e-12) {
                            const auto first = std::uint32_t(c.xy.size() / 2);
                            appendShifted(piece, shift);
                            // Exact comparison works here: the corners were inserted as exactly 90
                            // or -90, and cutting an edge between two equal latitudes returns that
                            // same latitude. The indices count vertices within this chunk.
                            for (auto v = first; v < c.xy.size() / 2; ++v)
                                if (std::abs(c.xy[2 * v + 1]) == 90)
                                    c.poleVertices.push_back(v);
                            any = true;
                        }
                    }
                    if (any)
                        closePart(PartKind::Polygon);
                    continue;
                }
                std::vector<double> outer = clipToBand(unwrapped[0], shift - 180, shift + 180);
                // Where the outline leaves fewer than three positions in a band, the whole band is
                // passed over, holes included. Otherwise the outline is appended first, so it
                // stays the part's ring 0.
                if (outer.size() < 6)
                    continue;
                appendShifted(outer, shift);
                for (std::size_t h = 1; h < unwrapped.size(); ++h) {
                    std::vector<double> hole = clipToBand(unwrapped[h], shift - 180, shift + 180);
                    if (hole.size() >= 6)
                        appendShifted(hole, shift);
                }
                closePart(PartKind::Polygon);
            }
        }

        // Of a closed ring of x, y pairs.
        static double ringArea(const std::vector<double> &ring)
        {
            // Shoelace formula, signed by winding. It has no term from the last vertex back to the
            // first, so the ring must repeat its first vertex. The result is in square degrees.
            double a = 0;
            for (std::size_t i = 2; i + 1 < ring.size(); i += 2)
                a += ring[i - 2] * ring[i + 1] - ring[i] * ring[i - 1];
            return a / 2;
        }

        static std::vector<double> unwrap(const std::vector<double> &ring)
        {
            std::vector<double> out(ring);
            // Jumps are judged on the original neighbours while the shift accumulates. Longitudes
            // 170, -170, 175 become 170, 190, 175: the first step adds 360 and the second takes it
            // away again.
            double shift = 0;
            for (std::size_t i = 2; i + 1 < out.size(); i += 2) {
                const double dx = ring[i] - ring[i - 2];
                if (dx > 180)
                    shift -= 360;
                else if (dx < -180)
                    shift += 360;
                out[i] = ring[i] + shift;
            }
            return out;
        }

        // Sutherland-Hodgman against x >= lo, then x <= hi; the result is closed.
        static std::vector<double> clipToBand(const std::vector<double> &ring, double lo, double hi)
        {
            auto clip = [](const std::vector<double> &in, double edge, bool keepAbove) {
                std::vector<double> out;
                const std::size_t n = in.size() / 2;
                if (n == 0)
                    return out;
                // A vertex exactly on the edge counts as inside for either direction, so pieces in
                // neighbouring bands both reach the shared meridian and leave no gap.
                auto inside = [&](double x) { return keepAbove ? x >= edge : x <= edge; };
                for (std::size_t i = 0; i < n; ++i) {
                    const double ax = in[2 * i], ay = in[2 * i + 1];
                    const double bx = in[2 * ((i + 1) % n)], by = in[2 * ((i + 1) % n) + 1];
                    if (inside(ax)) {
                        out.push_back(ax);
                        out.push_back(ay);
                    }
                    // The two ends lie on different sides, so bx differs from ax and the division
                    // is sound. With edge 180, going from (170, 10) to (190, 20) gives t = 0.5 and
                    // the new vertex (180, 15).
                    if (inside(ax) != inside(bx)) {
                        const double t = (edge - ax) / (bx - ax);
                        out.push_back(edge);
                        out.push_back(ay + t * (by - ay));
                    }
                }
                return out;
            };
            std::vector<double> open(ring);
            // The repeated closing vertex is taken off, because clip() joins the last vertex to
            // the first by itself. A ring extended to a pole does not end on its first vertex and
            // is closed by that same join.
            if (open.size() >= 4 && open[0] == open[open.size() - 2]
                && open[1] == open[open.size() - 1])
                open.resize(open.size() - 2);
            std::vector<double> out = clip(clip(open, lo, true), hi, false);
            if (!out.empty()) {
                out.push_back(out[0]);
                out.push_back(out[1]);
            }
            return out;
        }

        void appendRing(const std::vector<double> &ring)
        {
            c.xy.insert(c.xy.end(), ring.begin(), ring.end());
            endRing();
        }

        // Takes the ring by value, so the shift alters a copy. In band 1 the shift is 360, which
        // turns 180..190 into -180..-170.
        void appendShifted(std::vector<double> ring, double shift)
        {
            for (std::size_t i = 0; i < ring.size(); i += 2)
                ring[i] -= shift;
            appendRing(ring);
        }

        // Needs at least one vertex, which holds because it is reached only for a part in which an
        // edge jumped.
        void splitLine(const std::vector<double> &line)
        {
            std::vector<double> piece { line[0], line[1] };
            for (std::size_t i = 2; i + 1 < line.size(); i += 2) {
                const double ax = line[i - 2], ay = line[i - 1], bx = line[i], by = line[i + 1];
                // From (170, 10) to (-170, 20): the edge is 180, the far end unwraps to 190, t is
                // 0.5 and y is 15. The current piece ends at (180, 15) and the next starts at
                // (-180, 15), so both sides meet at the same latitude.
                if (std::abs(bx - ax) > 180) {
                    const double edge = ax > 0 ? 180 : -180;
                    const double unwrappedB = bx + (ax > 0 ? 360 : -360);
                    const double t = (edge - ax) / (unwrappedB - ax);
                    const double y = ay + t * (by - ay);
                    piece.insert(piece.end(), { edge, y });
                    appendRing(piece);
                    closePart(PartKind::Line);
                    piece = { -edge, y };
                }
                // Reached with or without a cut: the far vertex joins whichever piece is current,
                // so the original vertices are all kept.
                piece.insert(piece.end(), { bx, by });
            }
            appendRing(piece);
            closePart(PartKind::Line);
        }

        GeometryChunk &c;
        bool m_wrap;
    };

    void swapAxes(std::vector<double> &xy)
    {
        for (std::size_t i = 0; i + 1 < xy.size(); i += 2)
            std::swap(xy[i], xy[i + 1]);
    }

} // namespace

// Text that PROJ does not know gives false rather than an error. Only plain geographic types
// count; a compound system with a geographic part has a type of its own and gives false.
bool isGeographicCrs(const QString &crs)
{
    PJ_CONTEXT *ctx = proj_context_create();
    proj_context_set_enable_network(ctx, 0);
    proj_log_level(ctx, PJ_LOG_NONE);
    PJ *pj = createCrs(ctx, crs);
    const PJ_TYPE type = pj ? proj_get_type(pj) : PJ_TYPE_UNKNOWN;
    if (pj)
        proj_destroy(pj);
    proj_context_destroy(ctx);
    return type == PJ_TYPE_GEOGRAPHIC_2D_CRS || type == PJ_TYPE_GEOGRAPHIC_3D_CRS
        || type == PJ_TYPE_GEOGRAPHIC_CRS;
}

ReprojectionCounts reprojectPoints(
    double *xy, std::size_t points, const QString &sourceCrs, const QString &targetCrs)
{
    ReprojectionCounts counts;
    for (std::size_t i = 0; i < 2 * points; i += 2) {
        // Marked before the transformation, so that bad input can be told apart from good points
        // the target cannot represent.
        if (!std::isfinite(xy[i]) || !std::isfinite(xy[i + 1])) {
            xy[i] = xy[i + 1] = std::numeric_limits<double>::quiet_NaN();
            ++counts.nonFinite;
        }
    }
    // Setting up a transformation reads PROJ's database: each thread keeps the ones it made.
    thread_local std::map<std::pair<QString, QString>, std::unique_ptr<Reprojector>> cache;
    // If the constructor throws, the empty entry stays in the map and the next call with this pair
    // tries again. Being local to the thread, the cache needs no lock.
    auto &projector = cache[{ sourceCrs, targetCrs }];
    if (!projector)
        projector = std::make_unique<Reprojector>(sourceCrs, targetCrs);
    const std::size_t failed = projector->apply(xy, points);
    // The points marked NaN above fail in apply() too and would be counted twice: with 3 of them
    // and 5 failures, 2 are unrepresentable. An identity returns 0 failures, and the comparison
    // keeps the unsigned subtraction from wrapping.
    counts.unrepresentable = failed > counts.nonFinite ? failed - counts.nonFinite : 0;
    return counts;
}

namespace {

    bool hasEastFirst(const OGRSpatialReference &srs)
    {
        // mapping[0] tells which axis of the system feeds x, counted from 1 and negative if
        // reversed. For EPSG:4326 a mapping of 2, 1 selects longitude and gives true, while 1, 2
        // selects latitude and gives false. An orientation that stays unknown is taken as east
        // first.
        const std::vector<int> &mapping = srs.GetDataAxisToSRSAxisMapping();
        if (mapping.empty())
            return true;
        OGRAxisOrientation orientation = OAO_Other;
        srs.GetAxis(
            srs.IsGeographic() ? "GEOGCS" : "PROJCS", std::abs(mapping[0]) - 1, &orientation);
        return !(orientation == OAO_North || orientation == OAO_South);
    }

} // namespace

SourcePlan planSource(const LayerDescription &layer)
{
    SourcePlan plan;
    QString problem;
    DatasetPtr dataset = openDataset(layer, problem);
    if (!dataset) {
        plan.problem = problem;
        return plan;
    }
    OGRLayer *source = findLayer(*dataset, layer, problem);
    if (!source) {
        plan.problem = problem;
        return plan;
    }
    GdalMessages messages;
    plan.opened = true;
    // A coordinate system in the description overrides the file's own, and the axis check is then
    // not made. Without either, or if the export fails, EPSG:4326 is assumed below.
    if (!layer.sourceCrs.isEmpty()) {
        plan.crs = layer.sourceCrs;
    } else if (const OGRSpatialReference *srs = source->GetSpatialRef()) {
        char *wkt = nullptr;
        const char *options[] = { "FORMAT=WKT2_2019", nullptr };
        if (srs->exportToWkt(&wkt, options) == OGRERR_NONE && wkt)
            plan.crs = QString::fromUtf8(wkt);
        // The text is allocated by GDAL and has to be released whether or not the export
        // succeeded.
        CPLFree(wkt);
        plan.swapAxes = !hasEastFirst(*srs);
    }
    if (plan.crs.isEmpty())
        plan.crs = QStringLiteral("EPSG:4326");
    // readSourceChunks() uses this to turn on antimeridian cutting. Data that needs its axes
    // swapped still has latitude in x while it is being written, as the swap comes after reading,
    // so cutting must stay off for it.
    plan.geographic = !plan.swapAxes && isGeographicCrs(plan.crs);
    // FALSE asks for the count only if it is cheap; a driver may answer -1 for unknown. Key ranges
    // replace rangeEnd further down.
    plan.featureCount = source->GetFeatureCount(FALSE);
    plan.rangeEnd = plan.featureCount;
    // Runs of features are read on several threads only where the driver can start a run
    // without reading every feature before it.
    const QByteArray driver = dataset->GetDriverName();
    if (source->TestCapability(OLCFastSetNextByIndex)) {
        plan.access = SourceAccess::SeekByIndex;
    } else if (driver == "FlatGeobuf" && source->TestCapability(OLCRandomRead)) {
        // With its index a FlatGeobuf fetches a feature by its number (its place in the
        // file) at once, though it cannot seek a sequential read.
        plan.access = SourceAccess::ByFid;
    } else if (driver == "GPKG" && source->GetFIDColumn() && *source->GetFIDColumn()) {
        // A GeoPackage table reads a range of its integer key as fast as all of it. The names
        // in the query are the file's own, quoted.
        auto quoted
            = [](const char *name) { return "\"" + QByteArray(name).replace("\"", "\"\"") + "\""; };
        // Doubling inner quotes keeps a name in one piece: a"b becomes "a""b". The quoted column
        // is kept in the plan, because readSourceChunks() builds its filter from it.
        plan.fidColumn = quoted(source->GetFIDColumn());
        const QByteArray sql = "SELECT MIN(" + plan.fidColumn + "), MAX(" + plan.fidColumn
            + ") FROM " + quoted(source->GetName());
        if (OGRLayer *range = dataset->ExecuteSQL(sql.constData(), nullptr, nullptr)) {
            OGRFeatureUniquePtr row(range->GetNextFeature());
            // An empty table yields nulls for MIN and MAX, in which case the range and the access
            // mode stay as they were.
            if (row && row->IsFieldSetAndNotNull(0) && row->IsFieldSetAndNotNull(1)) {
                plan.rangeBegin = row->GetFieldAsInteger64(0);
                // The range is half open: keys 5 to 20 give 5 and 21. Keys may have gaps, so its
                // width can exceed the number of features.
                plan.rangeEnd = row->GetFieldAsInteger64(1) + 1;
                plan.access = SourceAccess::KeyRange;
            }
            // A result set from ExecuteSQL() has to be handed back to the dataset that made it.
            dataset->ReleaseResultSet(range);
        }
    }
    return plan;
}

// A negative count reads the whole layer. Otherwise first is a position, a feature number or a key
// value, depending on plan.access, and the layer must be the one the plan was made for.
std::vector<GeometryChunk> readSourceChunks(
    const LayerDescription &layer, const SourcePlan &plan, long long first, long long count)
{
    QString problem;
    DatasetPtr dataset = openDataset(layer, problem);
    if (!dataset)
        throw std::runtime_error(problem.toStdString());
    OGRLayer *source = findLayer(*dataset, layer, problem);
    if (!source)
        throw std::runtime_error(problem.toStdString());
    GdalMessages messages;
    // Attributes are never drawn: skipping them makes reading several times faster.
    OGRFeatureDefn *definition = source->GetLayerDefn();
    std::vector<QByteArray> names;
    for (int i = 0; i < definition->GetFieldCount(); ++i)
        names.emplace_back(definition->GetFieldDefn(i)->GetNameRef());
    // OGR_STYLE is not a field of the definition but a name GDAL accepts here for the style
    // string, so it is added by hand. As with the drivers, names must outlive the pointers taken
    // from it.
    names.emplace_back("OGR_STYLE");
    std::vector<const char *> ignored;
    for (const QByteArray &n : names)
        ignored.push_back(n.constData());
    ignored.push_back(nullptr);
    source->SetIgnoredFields(ignored.data());
    // Remembered now because count is set to -1 for key ranges below and can then no longer tell
    // the two cases apart.
    const bool wholeLayer = count < 0;
    if (!wholeLayer && plan.access == SourceAccess::KeyRange) {
        // With first 1000 and count 500 the filter takes keys from 1000 up to but not including
        // 1500, so adjoining runs neither overlap nor miss a key.
        const QByteArray filter = plan.fidColumn + " >= " + QByteArray::number(first) + " AND "
            + plan.fidColumn + " < " + QByteArray::number(first + count);
        if (source->SetAttributeFilter(filter.constData()) != OGRERR_NONE)
            throw std::runtime_error("cannot read a range of " + layer.path.toStdString());
        // Gaps in the keys mean that fewer than count rows may match, so the loop runs until the
        // filter is exhausted.
        count = -1;
    }
    // Has to come before the seek, as resetting afterwards would put the reader back at the first
    // feature.
    source->ResetReading();
    if (!wholeLayer && first > 0 && plan.access == SourceAccess::SeekByIndex
        && source->SetNextByIndex(first) != OGRERR_NONE)
        throw std::runtime_error("cannot seek in " + layer.path.toStdString());
    const bool byFid = !wholeLayer && plan.access == SourceAccess::ByFid;

    // Many moderate chunks rather than one huge one: no array of a large layer is ever moved
    // as it grows, and reprojection can share them out.
    std::vector<GeometryChunk> chunks;
    for (long long i = 0; count < 0 || i < count; ++i) {
        OGRFeatureUniquePtr feature(
            byFid ? source->GetFeature(first + i) : source->GetNextFeature());
        // A null feature can mean the end or an error; the check of the collected messages after
        // the loop tells them apart.
        if (!feature)
            break;
        if (chunks.empty() || chunks.back().featurePartEnd.size() >= FeaturesPerChunk)
            chunks.emplace_back();
        // A new writer for each feature, since emplace_back() may move the chunks and leave a
        // reference held by an older writer dangling.
        ChunkWriter writer(chunks.back(), plan.geographic);
        if (const OGRGeometry *g = feature->GetGeometryRef())
            writer.addGeometry(*g);
        writer.endFeature();
    }
    // One reported failure discards the chunks read so far, so a partly read range is not passed
    // off as complete.
    if (!messages.last().isEmpty())
        throw std::runtime_error(layer.path.toStdString() + ": " + messages.last().toStdString());
    if (plan.swapAxes) {
        for (GeometryChunk &chunk : chunks)
            swapAxes(chunk.xy);
    }
    return chunks;
}

// Fills a single chunk whatever the number of features. layer.features must be set, and its items
// may be Feature objects or bare geometries.
GeometryChunk readInlineFeatures(const LayerDescription &layer, bool geographic)
{
    GeometryChunk chunk;
    ChunkWriter writer(chunk, geographic);
    for (const json::Value &item : layer.features->items) {
        const json::Value *geometry = &item;
        if (item.member("type")->string == "Feature")
            geometry = item.member("geometry");
        // A Feature whose geometry is null writes no parts but is still ended, so it keeps its
        // place in the numbering.
        if (geometry->type == json::Value::Type::Object)
            writer.addGeoJson(*geometry);
        writer.endFeature();
    }
    return chunk;
}

std::shared_ptr<const FeatureData> buildFeatureData(
    const std::vector<GeometryChunk> &chunks, QStringList &warnings)
{
    FeatureDataBuilder builder;
    std::size_t vertices = 0, rings = 0, parts = 0, features = 0;
    // A first pass adds up the sizes so that the builder can reserve its storage once, before the
    // second pass copies.
    for (const GeometryChunk &c : chunks) {
        vertices += c.xy.size() / 2;
        rings += c.ringEnd.size();
        parts += c.partKind.size();
        features += c.featurePartEnd.size();
    }
    builder.reserve(vertices, rings, parts, features);
    std::size_t nonFinite = 0, unrepresentable = 0;
    for (const GeometryChunk &c : chunks) {
        nonFinite += c.nonFinite;
        unrepresentable += c.unrepresentable;
        // Ends are local to their chunk, so the three cursors start at zero for each one. They
        // then run on across its features: with ringEnd {5, 9} the second ring starts at vertex 5,
        // which is offset 10 in xy, and is 8 numbers long.
        std::uint32_t part = 0, ring = 0, vertex = 0;
        for (const std::uint32_t partEnd : c.featurePartEnd) {
            builder.beginFeature();
            for (; part < partEnd; ++part) {
                builder.beginPart(c.partKind[part]);
                for (; ring < c.partRingEnd[part]; ++ring) {
                    const std::uint32_t end = c.ringEnd[ring];
                    builder.addRing(std::span<const double>(
                        c.xy.data() + 2 * std::size_t(vertex), 2 * std::size_t(end - vertex)));
                    vertex = end;
                }
            }
            builder.endFeature();
        }
    }
    if (nonFinite)
        warnings << QStringLiteral("%1 coordinates that were not finite numbers were dropped")
                        .arg(nonFinite);
    if (unrepresentable)
        warnings << QStringLiteral(
            "%1 points that the map's coordinate system cannot show were dropped")
                        .arg(unrepresentable);
    return builder.finish();
}

std::optional<ExtentRect> projectLonLatBox(const ExtentRect &box, const QString &targetCrs)
{
    // Samples 33 positions along each of the four sides. Straight sides can bend in the target
    // system, so the four corners alone could give too small a box.
    constexpr int steps = 32;
    std::vector<double> xy;
    for (int i = 0; i <= steps; ++i) {
        const double t = double(i) / steps;
        const double x = box.xMin() + t * box.width(), y = box.yMin() + t * box.height();
        xy.insert(xy.end(), { x, box.yMin(), x, box.yMax(), box.xMin(), y, box.xMax(), y });
    }
    try {
        Reprojector projector(QStringLiteral("EPSG:4326"), targetCrs);
        projector.apply(xy.data(), xy.size() / 2);
    } catch (const std::exception &) {
        return std::nullopt;
    }
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    for (std::size_t i = 0; i < xy.size(); i += 2) {
        // Samples the target cannot represent are left out, so the result may cover only part of
        // the box.
        if (!std::isfinite(xy[i]) || !std::isfinite(xy[i + 1]))
            continue;
        x0 = std::min(x0, xy[i]);
        x1 = std::max(x1, xy[i]);
        y0 = std::min(y0, xy[i + 1]);
        y1 = std::max(y1, xy[i + 1]);
    }
    // If no sample survived, the bounds are still infinite the wrong way round and fail this test,
    // as does a box without width or height.
    if (!(x1 > x0) || !(y1 > y0))
        return std::nullopt;
    return ExtentRect(x0, y0, x1, y1);
}

std::optional<ExtentRect> areaOfUse(const QString &crs)
{
    PJ_CONTEXT *ctx = proj_context_create();
    proj_context_set_enable_network(ctx, 0);
    proj_log_level(ctx, PJ_LOG_NONE);
    PJ *pj = createCrs(ctx, crs);
    double w = 0, s = 0, e = 0, n = 0;
    // PROJ reports -1000 for bounds it does not know, so the call can succeed without giving a
    // usable area.
    const bool known = pj && proj_get_area_of_use(ctx, pj, &w, &s, &e, &n, nullptr) && w > -1000;
    if (pj)
        proj_destroy(pj);
    proj_context_destroy(ctx);
    if (!known)
        return std::nullopt;
    // An area from 170 to -170 has its west edge greater than its east. It is widened to all
    // longitudes, so that the box passed on has its edges in ascending order.
    if (e < w)
        e = 180, w = -180; // the area crosses the antimeridian
    return projectLonLatBox({ w, s, e, n }, crs);
}

} // namespace orvada
