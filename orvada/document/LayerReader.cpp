#include "LayerReader.h"

#include "DataAccess.h"
#include "orvada/model/Extents.h"
#include "orvada/model/FeatureData.h"

#include <QFile>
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
        GdalMessages() { CPLPushErrorHandlerEx(&GdalMessages::handle, this); }
        ~GdalMessages() { CPLPopErrorHandler(); }
        GdalMessages(const GdalMessages &) = delete;
        GdalMessages &operator=(const GdalMessages &) = delete;

        QString last() const { return m_last; }

    private:
        static void CPL_STDCALL handle(CPLErr level, CPLErrorNum, const char *message)
        {
            auto *self = static_cast<GdalMessages *>(CPLGetErrorHandlerUserData());
            if (self && level >= CE_Failure && message)
                self->m_last = QString::fromUtf8(message);
        }

        QString m_last;
    };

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
        const std::lock_guard lock(mutex);
        if (auto it = copies.find(resource); it != copies.end())
            return it->second;
        QFile file(resource);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = file.readAll();
        const QString target = QStringLiteral("/vsimem/orvada-builtin/") + resource.mid(2);
        auto *buffer = static_cast<GByte *>(CPLMalloc(std::size_t(bytes.size())));
        std::copy(bytes.begin(), bytes.end(), buffer);
        VSILFILE *f = VSIFileFromMemBuffer(
            target.toUtf8().constData(), buffer, vsi_l_offset(bytes.size()), TRUE);
        if (!f) {
            CPLFree(buffer);
            return {};
        }
        VSIFCloseL(f);
        copies.emplace(resource, target);
        return target;
    }

    // The name GDAL may open for a layer's source, or an empty name and the reason.
    QString openableName(const LayerSpec &layer, QString &problem)
    {
        if (layer.path.startsWith(QLatin1String(":/"))) {
            const QString name = memoryCopyOfResource(layer.path);
            if (name.isEmpty())
                problem = QStringLiteral("the built-in file %1 is missing").arg(layer.path);
            return name;
        }
        if (!layer.path.startsWith(QLatin1Char('/'))
            || layer.path.startsWith(QLatin1String("/vsi"), Qt::CaseInsensitive)) {
            problem = QStringLiteral("%1 is not a local file").arg(layer.path);
            return {};
        }
        struct stat st;
        if (::stat(QFile::encodeName(layer.path).constData(), &st) != 0) {
            problem = QStringLiteral("%1: %2").arg(
                layer.path, QString::fromLocal8Bit(std::strerror(errno)));
            return {};
        }
        if (!S_ISREG(st.st_mode)) {
            problem = QStringLiteral("%1 is not a regular file").arg(layer.path);
            return {};
        }
        return layer.path;
    }

    DatasetPtr openDataset(const LayerSpec &layer, QString &problem)
    {
        initialiseDataAccess();
        const QString name = openableName(layer, problem);
        if (name.isEmpty())
            return nullptr;
        std::vector<QByteArray> driverNames;
        for (const QString &d : layer.drivers)
            driverNames.push_back(d.toUtf8());
        std::vector<const char *> drivers;
        for (const QByteArray &d : driverNames)
            drivers.push_back(d.constData());
        drivers.push_back(nullptr);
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

    OGRLayer *findLayer(GDALDataset &dataset, const LayerSpec &layer, QString &problem)
    {
        if (layer.sourceLayer.isEmpty()) {
            if (dataset.GetLayerCount() == 0) {
                problem = QStringLiteral("%1 holds no layer").arg(layer.path);
                return nullptr;
            }
            return dataset.GetLayer(0);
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

    PJ *createCrs(PJ_CONTEXT *ctx, const QString &text)
    {
        const QByteArray bytes = text.toUtf8();
        PJ *pj = proj_create(ctx, bytes.constData());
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
            if (proj_is_equivalent_to_with_ctx(
                    m_ctx, from, to, PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS)) {
                cleanUp(from, to);
                return;
            }
            m_limit = coordinateLimit(to);
            PJ *op = proj_create_crs_to_crs_from_pj(m_ctx, from, to, nullptr, nullptr);
            if (op) {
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
            proj_context_destroy(m_ctx);
        }
        Reprojector(const Reprojector &) = delete;
        Reprojector &operator=(const Reprojector &) = delete;

        bool isIdentity() const { return m_op == nullptr; }

        // Transforms x, y pairs in place; a point that fails becomes infinite. Returns how many
        // failed.
        std::size_t apply(double *xy, std::size_t points)
        {
            if (!m_op || points == 0)
                return 0;
            std::size_t done = 0;
            while (done < points) {
                const std::size_t n = std::min<std::size_t>(points - done, 1 << 20);
                double *p = xy + 2 * done;
                proj_trans_generic(m_op, PJ_FWD, p, 2 * sizeof(double), n, p + 1,
                    2 * sizeof(double), n, nullptr, 0, 0, nullptr, 0, 0);
                done += n;
            }
            std::size_t failed = 0;
            for (std::size_t i = 0; i < 2 * points; i += 2) {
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

    class ChunkWriter
    {
    public:
        explicit ChunkWriter(GeometryChunk &chunk) : c(chunk) { }

        void endRing() { c.ringEnd.push_back(std::uint32_t(c.xy.size() / 2)); }
        void endPart(PartKind kind)
        {
            c.partRingEnd.push_back(std::uint32_t(c.ringEnd.size()));
            c.partKind.push_back(kind);
        }
        void endFeature() { c.featurePartEnd.push_back(std::uint32_t(c.partKind.size())); }

        void addCurve(const OGRSimpleCurve &curve)
        {
            const int n = curve.getNumPoints();
            const std::size_t start = c.xy.size();
            c.xy.resize(start + 2 * std::size_t(n));
            if (n > 0)
                curve.getPoints(c.xy.data() + start, 2 * sizeof(double), c.xy.data() + start + 1,
                    2 * sizeof(double));
        }

        void addGeometry(const OGRGeometry &g, int depth = 0)
        {
            if (depth > 32)
                return;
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
                for (const OGRLinearRing *ring : polygon) {
                    addCurve(*ring);
                    endRing();
                }
                endPart(PartKind::Polygon);
                return;
            }
            case wkbMultiPoint: {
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
            c.xy.push_back(p.numbers[0]);
            c.xy.push_back(p.numbers[1]);
        }
        void addPositions(const json::Value &list)
        {
            for (const json::Value &p : list.items)
                addPosition(p);
        }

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

        GeometryChunk &c;
    };

    std::size_t countNonFinite(std::vector<double> &xy)
    {
        std::size_t n = 0;
        for (std::size_t i = 0; i + 1 < xy.size(); i += 2) {
            if (!std::isfinite(xy[i]) || !std::isfinite(xy[i + 1])) {
                xy[i] = xy[i + 1] = std::numeric_limits<double>::quiet_NaN();
                ++n;
            }
        }
        return n;
    }

    void reproject(
        GeometryChunk &chunk, const QString &source, const QString &target, bool swapAxes)
    {
        if (swapAxes) {
            for (std::size_t i = 0; i + 1 < chunk.xy.size(); i += 2)
                std::swap(chunk.xy[i], chunk.xy[i + 1]);
        }
        chunk.nonFinite = countNonFinite(chunk.xy);
        Reprojector projector(source, target);
        const std::size_t failed = projector.apply(chunk.xy.data(), chunk.xy.size() / 2);
        chunk.unrepresentable = failed > chunk.nonFinite ? failed - chunk.nonFinite : 0;
    }

    bool hasEastFirst(const OGRSpatialReference &srs)
    {
        const std::vector<int> &mapping = srs.GetDataAxisToSRSAxisMapping();
        if (mapping.empty())
            return true;
        OGRAxisOrientation orientation = OAO_Other;
        srs.GetAxis(
            srs.IsGeographic() ? "GEOGCS" : "PROJCS", std::abs(mapping[0]) - 1, &orientation);
        return !(orientation == OAO_North || orientation == OAO_South);
    }

} // namespace

SourcePlan planSource(const LayerSpec &layer)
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
    if (!layer.sourceCrs.isEmpty()) {
        plan.crs = layer.sourceCrs;
    } else if (const OGRSpatialReference *srs = source->GetSpatialRef()) {
        char *wkt = nullptr;
        const char *options[] = { "FORMAT=WKT2_2019", nullptr };
        if (srs->exportToWkt(&wkt, options) == OGRERR_NONE && wkt)
            plan.crs = QString::fromUtf8(wkt);
        CPLFree(wkt);
        plan.swapAxes = !hasEastFirst(*srs);
    }
    if (plan.crs.isEmpty())
        plan.crs = QStringLiteral("EPSG:4326");
    plan.featureCount = source->GetFeatureCount(FALSE);
    const QString driver = QString::fromUtf8(dataset->GetDriverName());
    // Drivers whose SetNextByIndex seeks instead of reading every feature before it.
    plan.indexable
        = driver == QLatin1String("ESRI Shapefile") || driver == QLatin1String("FlatGeobuf");
    return plan;
}

GeometryChunk readSourceChunk(const LayerSpec &layer, const SourcePlan &plan,
    const QString &targetCrs, long long first, long long count)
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
    names.emplace_back("OGR_STYLE");
    std::vector<const char *> ignored;
    for (const QByteArray &n : names)
        ignored.push_back(n.constData());
    ignored.push_back(nullptr);
    source->SetIgnoredFields(ignored.data());
    source->ResetReading();
    if (first > 0 && source->SetNextByIndex(first) != OGRERR_NONE)
        throw std::runtime_error("cannot seek in " + layer.path.toStdString());

    GeometryChunk chunk;
    ChunkWriter writer(chunk);
    for (long long i = 0; count < 0 || i < count; ++i) {
        OGRFeatureUniquePtr feature(source->GetNextFeature());
        if (!feature)
            break;
        if (const OGRGeometry *g = feature->GetGeometryRef())
            writer.addGeometry(*g);
        writer.endFeature();
    }
    if (CPLGetLastErrorType() >= CE_Failure && !messages.last().isEmpty())
        throw std::runtime_error(layer.path.toStdString() + ": " + messages.last().toStdString());
    reproject(chunk, plan.crs, targetCrs, plan.swapAxes);
    return chunk;
}

GeometryChunk readInlineFeatures(const LayerSpec &layer, const QString &targetCrs)
{
    GeometryChunk chunk;
    ChunkWriter writer(chunk);
    for (const json::Value &item : layer.features->items) {
        const json::Value *geometry = &item;
        if (item.member("type")->string == "Feature")
            geometry = item.member("geometry");
        if (geometry->type == json::Value::Type::Object)
            writer.addGeoJson(*geometry);
        writer.endFeature();
    }
    reproject(chunk, layer.sourceCrs.isEmpty() ? QStringLiteral("EPSG:4326") : layer.sourceCrs,
        targetCrs, false);
    return chunk;
}

std::shared_ptr<const FeatureData> buildFeatureData(
    const std::vector<GeometryChunk> &chunks, QStringList &warnings)
{
    FeatureDataBuilder builder;
    std::size_t nonFinite = 0, unrepresentable = 0;
    for (const GeometryChunk &c : chunks) {
        nonFinite += c.nonFinite;
        unrepresentable += c.unrepresentable;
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
        if (!std::isfinite(xy[i]) || !std::isfinite(xy[i + 1]))
            continue;
        x0 = std::min(x0, xy[i]);
        x1 = std::max(x1, xy[i]);
        y0 = std::min(y0, xy[i + 1]);
        y1 = std::max(y1, xy[i + 1]);
    }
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
    const bool known = pj && proj_get_area_of_use(ctx, pj, &w, &s, &e, &n, nullptr) && w > -1000;
    if (pj)
        proj_destroy(pj);
    proj_context_destroy(ctx);
    if (!known)
        return std::nullopt;
    if (e < w)
        e = 180, w = -180; // the area crosses the antimeridian
    return projectLonLatBox({ w, s, e, n }, crs);
}

} // namespace orvada
