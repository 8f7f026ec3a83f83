#include "ReadPlan.h"

#include "DataSource.h"
#include "GdalMessages.h"
#include "SourceReader.h"
#include "SqliteWatch.h"
#include "TopoJsonArcs.h"
#include "orvada/base/GuardedFile.h"
#include "orvada/base/WorkerPool.h"
#include "orvada/document/format/MessageText.h"
#include "orvada/document/format/SourcePolicy.h"
#include "orvada/document/geometry/Reprojection.h"
#include "orvada/document/sources/flatgeobuf/FlatGeobufReader.h"
#include "orvada/document/sources/geopackage/GeoPackageReader.h"
#include "orvada/document/sources/ogr/OgrReader.h"
#include "orvada/proj/ProjContext.h"

#include <QFileInfo>
#include <algorithm>
#include <cpl_conv.h>
#include <gdal_priv.h>
#include <memory>
#include <mutex>
#include <ogrsf_frmts.h>
#include <span>
#include <stdexcept>
#include <utility>

namespace orvada {

namespace {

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

    SqliteBounds sqliteBounds(const ReadControl &control)
    {
        return { control.maxStepsWithoutRow, control.maxLayerSteps, control.stepsTaken,
            control.cancelled };
    }

    // Runs per worker thread, so that a run that takes long leaves the others work to share.
    constexpr long long RunsPerWorker = 4;

} // namespace

std::vector<ReadRun> sizedRuns(
    std::span<const std::pair<long long, long long>> rows, long long total)
{
    std::vector<ReadRun> runs;
    if (rows.size() < 2 || total < SplitBytes)
        return runs;
    const long long target = std::max(1LL, total / (RunsPerWorker * workerCount()));
    for (const auto &[key, bytes] : rows) {
        if (runs.empty() || runs.back().bytes >= target || runs.back().bytes + bytes > 2 * target)
            runs.push_back({ key, key, 0 });
        runs.back().last = key;
        runs.back().bytes += bytes;
    }
    return runs.size() > 1 ? runs : std::vector<ReadRun>();
}

namespace {

    // The reader of a source's format: the one place where the driver that opened it chooses.
    std::shared_ptr<SourceReader> readerFor(const QByteArray &driver)
    {
        if (driver == "GPKG")
            return std::make_shared<GeoPackageReader>();
        if (driver == "FlatGeobuf")
            return std::make_shared<FlatGeobufReader>();
        // GeoJSON and TopoJSON could seek, but only after each reader's own opening has parsed
        // the whole file again, in memory many times its size.
        return std::make_shared<OgrReader>(
            driver == "GeoJSON" || driver == "TopoJSON", driver == "ESRI Shapefile");
    }

    // What a load says of the layer's definition and of its coordinate system as GDAL read
    // them. A coordinate system that the file gives as a URL is never fetched (GDAL's own
    // fetches are refused, and it tries none for a .prj or a GeoPackage's table of coordinate
    // systems, whose URL it only fails to parse): the load says so, in place of GDAL's failure
    // to read the URL as a definition.
    QStringList definitionNotes(const LayerDescription &layer, const SourceReader &reader,
        QStringList definition, QStringList coordinateSystem, bool understood)
    {
        if (understood)
            return definition + coordinateSystem;
        for (QString &note : coordinateSystem) {
            if (!note.contains(QLatin1String("coordinate system")))
                note = crsNotUnderstood(note);
        }
        reader.noteCrsNotFetched(layer, definition, coordinateSystem);
        return definition + coordinateSystem;
    }

} // namespace

QString layerVerticesProblem(const QString &path, long long maxVertices)
{
    return QStringLiteral("%1 would hold more than the %L2 vertices a layer may hold")
        .arg(path)
        .arg(maxVertices);
}

QString documentVerticesProblem(const QString &path, long long maxVertices)
{
    return QStringLiteral(
        "%1 would make the document hold more than the %L2 vertices a document may hold")
        .arg(path)
        .arg(maxVertices);
}

SourcePlan planSource(const LayerDescription &layer, const ReadControl &control)
{
    SourcePlan plan;
    // What the source's reading opens is read-only and regular, also after the opening (a
    // shapefile's .prj, say, is read when its coordinate system is asked for).
    const ReadOnlyFiles readOnly;
    const FileRefusals refused;
    QString problem;
    const bool builtin = layer.path.startsWith(QLatin1String(":/"));
    // GDAL builds a TopoJSON file's features whole as it opens it: counted before it may.
    std::optional<TopoJsonArcs> topology;
    if (!builtin && layer.drivers.contains(QStringLiteral("TopoJSON"))
        && localFileProblem(layer.path).isEmpty()) {
        topology = countTopoJsonArcs(layer.path);
        if (topology && topology->vertices > control.maxVertices) {
            plan.problem = layerVerticesProblem(layer.path, control.maxVertices);
            return plan;
        }
    }
    auto opened = std::make_shared<OpenedSource>();
    opened->watch = std::make_unique<SqliteWatch>(layer.path, sqliteBounds(control));
    opened->dataset = openDataset(layer, problem, &plan.notes, opened->watch.get());
    if (!opened->dataset) {
        plan.problem = problem;
        // GDAL's advice to set an option that the engine sets itself, replaced by the bound.
        if (problem.contains(QLatin1String("OGR_GEOJSON_MAX_OBJ_SIZE")))
            plan.problem = QStringLiteral("%1 holds a GeoJSON object that would take more than "
                                          "the %L2 MiB of memory that reading one object may "
                                          "take")
                               .arg(layer.path)
                               .arg(DocumentLimits::maxGeoJsonObjectMiB);
        return plan;
    }
    SourceDataset &dataset = opened->dataset;
    SqliteWatch &watch = *opened->watch;
    // What GDAL says while it reads the layer's definition and its coordinate system is the
    // layer's to say; what it says later, while the plan is made, is not the user's concern.
    GdalMessages definition;
    OGRLayer *source = findLayer(*dataset, layer, problem);
    if (!source) {
        const QString stopped = watch.stopReason();
        plan.problem
            = stopped.isEmpty() ? problem : QStringLiteral("%1: %2").arg(layer.path, stopped);
        return plan;
    }
    const OGRSpatialReference *srs = nullptr;
    QStringList coordinateSystemNotes;
    if (layer.sourceCrs.isEmpty()) {
        const GdalMessages said;
        srs = source->GetSpatialRef();
        coordinateSystemNotes = said.notes();
    }
    opened->layer = source;
    plan.reader = readerFor(dataset->GetDriverName());
    plan.notes << definitionNotes(layer, *plan.reader, definition.notes(), coordinateSystemNotes,
        srs || !layer.sourceCrs.isEmpty());
    if (topology) {
        if (const long long missing = topology->missingIn(QString::fromUtf8(source->GetName())))
            plan.notes << QStringLiteral(
                "%L1 references to arcs that the file does not hold were dropped (it holds %L2)")
                              .arg(missing)
                              .arg(topology->arcs);
    }
    if (const QString why = plan.reader->openingProblem(layer); !why.isEmpty()) {
        plan.problem = why;
        return plan;
    }
    GdalMessages messages;
    if (!layer.sourceCrs.isEmpty()) {
        plan.crs = layer.sourceCrs;
    } else if (srs) {
        char *wkt = nullptr;
        const char *options[] = { "FORMAT=WKT2_2019", nullptr };
        if (srs->exportToWkt(&wkt, options) == OGRERR_NONE && wkt)
            plan.crs = QString::fromUtf8(wkt);
        CPLFree(wkt);
        plan.swapAxes = !hasEastFirst(*srs);
        // The grids it names are looked for now, so that those refused are said with the
        // source rather than found missing on the threads that transform its points.
        if (!plan.crs.isEmpty())
            checkFilesNamedByData(plan.crs.toStdString());
    }
    if (plan.crs.isEmpty())
        plan.crs = QStringLiteral("EPSG:4326");
    plan.geographic = !plan.swapAxes && isGeographicCrs(plan.crs);
    plan.fileBytes = builtin ? 0 : QFileInfo(layer.path).size();
    plan.featureCount = source->GetFeatureCount(FALSE);
    watch.rowArrived();
    if (plan.featureCount > control.maxFeatures) {
        plan.problem = QStringLiteral("%1 holds %L2 features, more than the %L3 a layer may hold")
                           .arg(layer.path)
                           .arg(plan.featureCount)
                           .arg(control.maxFeatures);
        return plan;
    }
    if (plan.featureCount > 0)
        plan.rangeLast = plan.featureCount - 1;
    plan.reader->plan(*opened, layer, plan, control);
    if (const QString stopped = watch.stopReason(); !stopped.isEmpty()) {
        plan.problem = QStringLiteral("%1: %2").arg(layer.path, stopped);
        return plan;
    }
    if (const QString why = notRegularProblem(layer.path, refused); !why.isEmpty()) {
        plan.problem = why;
        return plan;
    }
    addNamedByDataNotes(plan.notes, layer.path, refused);
    plan.notes.removeDuplicates();
    plan.opened = true;
    // The loader reads a source whole where it gives no runs of this many features.
    if (planRuns(plan, FeaturesPerChunk).empty())
        plan.kept = std::move(opened);
    return plan;
}

std::unique_ptr<RunReader> openRunReader(
    const LayerDescription &layer, const SourcePlan &plan, const ReadControl &control)
{
    if (!plan.reader)
        throw std::runtime_error(layer.path.toStdString() + " was not planned");
    const ReadOnlyFiles readOnly;
    auto source = std::make_unique<OpenedSource>();
    if (const std::shared_ptr<OpenedSource> kept = plan.kept) {
        const std::lock_guard lock(kept->mutex);
        source->dataset = std::move(kept->dataset);
        source->watch = std::move(kept->watch);
        source->layer = kept->layer;
    }
    QString problem;
    if (source->dataset) {
        source->watch->setBounds(sqliteBounds(control));
    } else {
        source->watch = std::make_unique<SqliteWatch>(layer.path, sqliteBounds(control));
        source->dataset = openDataset(layer, problem, nullptr, source->watch.get());
        if (!source->dataset)
            throw std::runtime_error(problem.toStdString());
        source->layer = findLayer(*source->dataset, layer, problem);
        if (!source->layer)
            throw std::runtime_error(problem.toStdString());
    }
    return plan.reader->reader(std::move(source), layer, plan, control);
}

std::vector<GeometryChunk> readSourceChunks(const LayerDescription &layer, const SourcePlan &plan,
    const std::optional<ReadRun> &run, const ReadControl &control)
{
    return openRunReader(layer, plan, control)->read(run);
}

std::vector<ReadRun> planRuns(const SourcePlan &plan, long long featuresPerRun)
{
    if (!plan.sizedRuns.empty())
        return plan.sizedRuns;
    std::vector<ReadRun> runs;
    if (plan.access == SourceAccess::Sequential || plan.rangeLast < plan.rangeFirst
        || plan.featureCount < 2)
        return runs;
    if (plan.featureCount <= 2 * featuresPerRun) {
        // Few features: split only a large file, and then by count, where nothing tells
        // their sizes.
        if (plan.fileBytes < SplitBytes || plan.access == SourceAccess::KeyRange)
            return runs;
        featuresPerRun = std::max(1LL, plan.featureCount / (RunsPerWorker * workerCount()));
    }
    const long long bytesPerFeature
        = plan.featureCount > 0 ? plan.fileBytes / plan.featureCount : 0;
    // In unsigned arithmetic, where the width of any range of 64-bit keys is exact.
    using U = unsigned long long;
    const U width = U(plan.rangeLast) - U(plan.rangeFirst); // one less than the keys it holds
    const U count = (U(plan.featureCount) + U(featuresPerRun) - 1) / U(featuresPerRun);
    const U step = std::max(U(featuresPerRun), width / count + 1);
    for (U offset = 0;; offset += step) {
        const auto first = static_cast<long long>(U(plan.rangeFirst) + offset);
        const long long bytes = bytesPerFeature * featuresPerRun;
        if (width - offset < step) {
            runs.push_back({ first, plan.rangeLast, bytes });
            break;
        }
        runs.push_back({ first, static_cast<long long>(U(first) + step - 1), bytes });
    }
    return runs;
}

} // namespace orvada
