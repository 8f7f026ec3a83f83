#include "ReadPlan.h"

#include "ChunkWriter.h"
#include "DataSource.h"
#include "GdalMessages.h"
#include "OgrGeometry.h"
#include "Reprojection.h"
#include "SqliteWatch.h"

#include <algorithm>
#include <cpl_conv.h>
#include <gdal_priv.h>
#include <memory>
#include <ogrsf_frmts.h>
#include <stdexcept>

namespace orvada {

namespace {

    // The layer ExecuteSQL hands out belongs to its dataset, which must be given it back.
    struct ResultSetRelease
    {
        GDALDataset *dataset;
        void operator()(OGRLayer *layer) const { dataset->ReleaseResultSet(layer); }
    };
    using ResultSet = std::unique_ptr<OGRLayer, ResultSetRelease>;

    void swapAxes(std::vector<double> &xy)
    {
        for (std::size_t i = 0; i + 1 < xy.size(); i += 2)
            std::swap(xy[i], xy[i + 1]);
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

SourcePlan planSource(const LayerDescription &layer, const ReadControl &control)
{
    SourcePlan plan;
    QString problem;
    GDALDatasetUniquePtr dataset = openDataset(layer, problem, &plan.notes);
    if (!dataset) {
        plan.problem = problem;
        return plan;
    }
    SqliteWatch watch(*dataset, control.maxStepsWithoutRow, control.cancelled);
    OGRLayer *source = findLayer(*dataset, layer, problem);
    if (!source) {
        plan.problem = problem;
        return plan;
    }
    GdalMessages messages;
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
    plan.geographic = !plan.swapAxes && isGeographicCrs(plan.crs);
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
    // Runs of features are read on several threads only where the driver can start a run
    // without reading every feature before it.
    const QByteArray driver = dataset->GetDriverName();
    if (plan.featureCount < 0) {
        plan.access = SourceAccess::Sequential;
    } else if (source->TestCapability(OLCFastSetNextByIndex)) {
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
        plan.fidColumn = quoted(source->GetFIDColumn());
        const QByteArray sql = "SELECT MIN(" + plan.fidColumn + "), MAX(" + plan.fidColumn
            + ") FROM " + quoted(source->GetName());
        const ResultSet range(dataset->ExecuteSQL(sql.constData(), nullptr, nullptr),
            ResultSetRelease { dataset.get() });
        if (range) {
            OGRFeatureUniquePtr row(range->GetNextFeature());
            if (row && row->IsFieldSetAndNotNull(0) && row->IsFieldSetAndNotNull(1)) {
                plan.rangeFirst = row->GetFieldAsInteger64(0);
                plan.rangeLast = row->GetFieldAsInteger64(1);
                plan.access = SourceAccess::KeyRange;
            }
        }
    }
    if (const QString stopped = watch.stopReason(); !stopped.isEmpty()) {
        plan.problem = QStringLiteral("%1: %2").arg(layer.path, stopped);
        return plan;
    }
    plan.opened = true;
    return plan;
}

std::vector<GeometryChunk> readSourceChunks(const LayerDescription &layer, const SourcePlan &plan,
    const std::optional<ReadRun> &run, const ReadControl &control)
{
    QString problem;
    GDALDatasetUniquePtr dataset = openDataset(layer, problem);
    if (!dataset)
        throw std::runtime_error(problem.toStdString());
    SqliteWatch watch(*dataset, control.maxStepsWithoutRow, control.cancelled);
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
    // How many features this run reads at most; -1: to the end.
    long long count = -1;
    if (run && plan.access == SourceAccess::KeyRange) {
        // Both ends included, so that no bound overflows at the ends of the key's range.
        const QByteArray filter = plan.fidColumn + " >= " + QByteArray::number(run->first) + " AND "
            + plan.fidColumn + " <= " + QByteArray::number(run->last);
        if (source->SetAttributeFilter(filter.constData()) != OGRERR_NONE)
            throw std::runtime_error("cannot read a range of " + layer.path.toStdString());
    } else if (run) {
        count = run->last - run->first + 1;
    }
    source->ResetReading();
    if (run && run->first > 0 && plan.access == SourceAccess::SeekByIndex
        && source->SetNextByIndex(run->first) != OGRERR_NONE)
        throw std::runtime_error("cannot seek in " + layer.path.toStdString());
    const bool byFid = run && plan.access == SourceAccess::ByFid;

    // Counted here and added to the layer's count now and then: runs of one layer on many
    // threads would otherwise contend for it at every feature.
    std::atomic<long long> ownCount { 0 };
    std::atomic<long long> &featuresRead = control.featuresRead ? *control.featuresRead : ownCount;
    long long unreported = 0;
    long long seen = featuresRead.load(std::memory_order_relaxed);
    // Many moderate chunks rather than one huge one: no array of a large layer is ever moved
    // as it grows, and reprojection can share them out.
    std::vector<GeometryChunk> chunks;
    for (long long i = 0; count < 0 || i < count; ++i) {
        if (control.cancelled && control.cancelled->load(std::memory_order_relaxed))
            throw std::runtime_error("the load was cancelled");
        OGRFeatureUniquePtr feature(
            byFid ? source->GetFeature(run->first + i) : source->GetNextFeature());
        if (!feature)
            break;
        watch.rowArrived();
        if (++unreported == 1024) {
            seen = featuresRead.fetch_add(unreported, std::memory_order_relaxed) + unreported;
            unreported = 0;
        }
        if (seen + unreported > control.maxFeatures)
            throw std::runtime_error(
                QStringLiteral("%1 holds more than the %L2 features a layer may hold")
                    .arg(layer.path)
                    .arg(control.maxFeatures)
                    .toStdString());
        if (chunks.empty() || chunks.back().featureCount() >= FeaturesPerChunk)
            chunks.emplace_back();
        ChunkWriter writer(chunks.back(), plan.geographic, plan.mapCentre);
        if (const OGRGeometry *g = feature->GetGeometryRef())
            addOgrGeometry(writer, *g);
        writer.endFeature();
    }
    if (const QString stopped = watch.stopReason(); !stopped.isEmpty())
        throw std::runtime_error(layer.path.toStdString() + ": " + stopped.toStdString());
    if (!messages.firstError().isEmpty())
        throw std::runtime_error(
            layer.path.toStdString() + ": " + messages.summary().toStdString());
    if (plan.swapAxes) {
        for (GeometryChunk &chunk : chunks)
            swapAxes(chunk.xy);
    }
    return chunks;
}

std::vector<ReadRun> planRuns(const SourcePlan &plan, long long featuresPerRun)
{
    std::vector<ReadRun> runs;
    if (plan.access == SourceAccess::Sequential || plan.featureCount <= 2 * featuresPerRun
        || plan.rangeLast < plan.rangeFirst)
        return runs;
    // In unsigned arithmetic, where the width of any range of 64-bit keys is exact.
    using U = unsigned long long;
    const U width = U(plan.rangeLast) - U(plan.rangeFirst); // one less than the keys it holds
    const U count = (U(plan.featureCount) + U(featuresPerRun) - 1) / U(featuresPerRun);
    const U step = std::max(U(featuresPerRun), width / count + 1);
    for (U offset = 0;; offset += step) {
        const auto first = static_cast<long long>(U(plan.rangeFirst) + offset);
        if (width - offset < step) {
            runs.push_back({ first, plan.rangeLast });
            break;
        }
        runs.push_back({ first, static_cast<long long>(U(first) + step - 1) });
    }
    return runs;
}

} // namespace orvada
