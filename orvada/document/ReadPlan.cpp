#include "ReadPlan.h"

#include "ChunkWriter.h"
#include "DataSource.h"
#include "GdalMessages.h"
#include "OgrGeometry.h"
#include "Reprojection.h"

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

SourcePlan planSource(const LayerDescription &layer)
{
    SourcePlan plan;
    QString problem;
    GDALDatasetUniquePtr dataset = openDataset(layer, problem);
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
    plan.geographic = !plan.swapAxes && isGeographicCrs(plan.crs);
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
        plan.fidColumn = quoted(source->GetFIDColumn());
        const QByteArray sql = "SELECT MIN(" + plan.fidColumn + "), MAX(" + plan.fidColumn
            + ") FROM " + quoted(source->GetName());
        const ResultSet range(dataset->ExecuteSQL(sql.constData(), nullptr, nullptr),
            ResultSetRelease { dataset.get() });
        if (range) {
            OGRFeatureUniquePtr row(range->GetNextFeature());
            if (row && row->IsFieldSetAndNotNull(0) && row->IsFieldSetAndNotNull(1)) {
                plan.rangeBegin = row->GetFieldAsInteger64(0);
                plan.rangeEnd = row->GetFieldAsInteger64(1) + 1;
                plan.access = SourceAccess::KeyRange;
            }
        }
    }
    return plan;
}

std::vector<GeometryChunk> readSourceChunks(
    const LayerDescription &layer, const SourcePlan &plan, long long first, long long count)
{
    QString problem;
    GDALDatasetUniquePtr dataset = openDataset(layer, problem);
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
    const bool wholeLayer = count < 0;
    if (!wholeLayer && plan.access == SourceAccess::KeyRange) {
        const QByteArray filter = plan.fidColumn + " >= " + QByteArray::number(first) + " AND "
            + plan.fidColumn + " < " + QByteArray::number(first + count);
        if (source->SetAttributeFilter(filter.constData()) != OGRERR_NONE)
            throw std::runtime_error("cannot read a range of " + layer.path.toStdString());
        count = -1;
    }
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
        if (!feature)
            break;
        if (chunks.empty() || chunks.back().featurePartEnd.size() >= FeaturesPerChunk)
            chunks.emplace_back();
        ChunkWriter writer(chunks.back(), plan.geographic);
        if (const OGRGeometry *g = feature->GetGeometryRef())
            addOgrGeometry(writer, *g);
        writer.endFeature();
    }
    if (!messages.last().isEmpty())
        throw std::runtime_error(layer.path.toStdString() + ": " + messages.last().toStdString());
    if (plan.swapAxes) {
        for (GeometryChunk &chunk : chunks)
            swapAxes(chunk.xy);
    }
    return chunks;
}

std::vector<ReadRun> planRuns(const SourcePlan &plan, long long featuresPerRun)
{
    std::vector<ReadRun> runs;
    if (plan.access == SourceAccess::Sequential || plan.featureCount <= 2 * featuresPerRun)
        return runs;
    const long long begin = plan.rangeBegin, end = plan.rangeEnd;
    const long long count = (plan.featureCount + featuresPerRun - 1) / featuresPerRun;
    const long long step = std::max(featuresPerRun, (end - begin + count - 1) / count);
    for (long long first = begin; first < end; first += step)
        runs.push_back({ first, std::min(step, end - first) });
    return runs;
}

} // namespace orvada
