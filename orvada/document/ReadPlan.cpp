#include "ReadPlan.h"

#include "BoundedFile.h"
#include "ChunkWriter.h"
#include "DataSource.h"
#include "FieldClassifier.h"
#include "FlatGeobufGeometry.h"
#include "GdalMessages.h"
#include "GeoPackageGeometry.h"
#include "MessageText.h"
#include "OgrGeometry.h"
#include "Reprojection.h"
#include "SourcePolicy.h"
#include "SqliteWatch.h"
#include "TopoJsonArcs.h"
#include "orvada/base/Cancel.h"
#include "orvada/base/GuardedFile.h"
#include "orvada/base/WorkerPool.h"
#include "orvada/proj/ProjContext.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cpl_conv.h>
#include <gdal_priv.h>
#include <memory>
#include <mutex>
#include <ogrsf_frmts.h>
#include <span>
#include <sqlite3.h>
#include <stdexcept>
#include <utility>

namespace orvada {

namespace {

    // The layer ExecuteSQL hands out belongs to its dataset, which must be given it back.
    struct ResultSetRelease
    {
        GDALDataset *dataset;
        void operator()(OGRLayer *layer) const { dataset->ReleaseResultSet(layer); }
    };
    using ResultSet = std::unique_ptr<OGRLayer, ResultSetRelease>;

    void swapAxes(std::vector<double, PagedAllocator<double>> &xy)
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

    // Blobs larger than this are read on their own, into memory that goes back to the system.
    constexpr std::size_t LargeBlobBytes = std::size_t(1) << 20;

    // A name of the file's own, quoted for SQL.
    QByteArray quotedName(const char *name)
    {
        return "\"" + QByteArray(name).replace("\"", "\"\"") + "\"";
    }

    SqliteBounds sqliteBounds(const ReadControl &control)
    {
        return { control.maxStepsWithoutRow, control.maxLayerSteps, control.stepsTaken,
            control.cancelled };
    }

    // Whether the GeoPackage's table of that name is a view.
    bool isView(sqlite3 *db, const char *name)
    {
        sqlite3_stmt *statement = nullptr;
        bool view = false;
        if (sqlite3_prepare_v2(db, "SELECT type = 'view' FROM sqlite_master WHERE name = ?1", -1,
                &statement, nullptr)
            == SQLITE_OK) {
            sqlite3_bind_text(statement, 1, name, -1, SQLITE_STATIC);
            view = sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int(statement, 0) != 0;
        }
        sqlite3_finalize(statement);
        return view;
    }

    // A source smaller than this is read whole on one thread: splitting it costs more in
    // openings than it saves.
    constexpr long long SplitBytes = 8 << 20;

    // Runs per worker thread, so that a run that takes long leaves the others work to share.
    constexpr long long RunsPerWorker = 4;

    // Keys and geometry bytes of a table, in key order, cut into runs of about equal bytes:
    // a feature larger than a run is a run of its own. Few bytes of geometry are read whole,
    // however large the file: each run opens the file again, and a file may be large for
    // what it holds besides (a schema of many views, which SQLite parses at every opening).
    std::vector<ReadRun> sizedRuns(
        std::span<const std::pair<long long, long long>> rows, long long total)
    {
        std::vector<ReadRun> runs;
        if (rows.size() < 2 || total < SplitBytes)
            return runs;
        const long long target = std::max(1LL, total / (RunsPerWorker * workerCount()));
        for (const auto &[key, bytes] : rows) {
            if (runs.empty() || runs.back().bytes >= target
                || runs.back().bytes + bytes > 2 * target)
                runs.push_back({ key, key, 0 });
            runs.back().last = key;
            runs.back().bytes += bytes;
        }
        return runs.size() > 1 ? runs : std::vector<ReadRun>();
    }

    // A FlatGeobuf without an index is read from its start, feature after feature; one pass
    // over the features finds where runs of about equal bytes start, so that they can be read
    // on all the workers. Only where every feature is one the direct reader takes: otherwise
    // OGR reads it all, in order, as it must.
    void splitFlatGeobuf(
        const LayerDescription &layer, SourcePlan &plan, const ReadControl &control)
    {
        FlatGeobufFile file(layer.path);
        const FlatGeobufHeader &header = file.header();
        if (!file.isOpen() || header.indexNodeSize != 0
            || header.featureCount != std::uint64_t(plan.featureCount))
            return;
        // Given back to the system as soon as the runs are found.
        std::vector<std::pair<long long, long long>,
            PagedAllocator<std::pair<long long, long long>>>
            rows;
        std::vector<std::uint64_t, PagedAllocator<std::uint64_t>> offsets;
        rows.reserve(std::size_t(plan.featureCount));
        offsets.reserve(std::size_t(plan.featureCount));
        std::uint64_t offset = header.featuresStart;
        for (long long i = 0; i < plan.featureCount; ++i) {
            if ((i & 1023) == 0 && isCancelled(control.cancelled))
                return;
            const std::uint8_t *bytes = nullptr;
            std::size_t size = 0;
            std::uint64_t next = 0;
            if (!file.feature(offset, bytes, size, next)
                || !isFlatGeobufFeatureReadable(bytes, size, header))
                return;
            rows.emplace_back(i, (long long)size);
            offsets.push_back(offset);
            offset = next;
        }
        plan.sizedRuns = sizedRuns(rows, (long long)(offset - header.featuresStart));
        for (const ReadRun &run : plan.sizedRuns)
            plan.runOffsets.push_back(offsets[std::size_t(run.first)]);
    }

    // A URL where a text should be: "http://crs.example.com/4326.prj" in a .prj.
    QString urlIn(const QString &text)
    {
        static const QRegularExpression url(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://\\S+$"));
        const QString trimmed = text.trimmed();
        return url.match(trimmed).hasMatch() ? trimmed : QString();
    }

    // The URL that a Shapefile's .prj holds in place of a coordinate system, if it does.
    QString prjUrl(const QString &shapefile)
    {
        const QFileInfo file(shapefile);
        if (!file.isFile())
            return {};
        for (const char *suffix : { ".prj", ".PRJ" }) {
            QByteArray bytes;
            QString why;
            const QString prj
                = file.path() + QLatin1Char('/') + file.completeBaseName() + QLatin1String(suffix);
            if (QFileInfo::exists(prj) && readBoundedFile(prj, 64 * 1024, bytes, why))
                return urlIn(QString::fromUtf8(bytes));
        }
        return {};
    }

    // What a load says of the layer's definition and of its coordinate system as GDAL read
    // them. A coordinate system that the file gives as a URL is never fetched (GDAL's own
    // fetches are refused, and it tries none for a .prj or a GeoPackage's table of coordinate
    // systems, whose URL it only fails to parse): the load says so, in place of GDAL's failure
    // to read the URL as a definition.
    QStringList definitionNotes(const LayerDescription &layer, GDALDataset &dataset,
        QStringList definition, QStringList coordinateSystem, bool understood)
    {
        if (understood)
            return definition + coordinateSystem;
        for (QString &note : coordinateSystem) {
            if (!note.contains(QLatin1String("coordinate system")))
                note = crsNotUnderstood(note);
        }
        const QByteArray driver = dataset.GetDriverName();
        if (driver == "ESRI Shapefile") {
            if (const QString url = prjUrl(layer.path); !url.isEmpty())
                coordinateSystem = QStringList { notFetched(url) };
        } else if (driver == "GPKG") {
            // GDAL quotes the definition it could not parse.
            static const QRegularExpression quoted(
                QStringLiteral("'([A-Za-z][A-Za-z0-9+.-]*://[^'\\s]*)'"));
            QStringList urls;
            for (const QString &note : definition) {
                if (const QRegularExpressionMatch m = quoted.match(note); m.hasMatch())
                    urls << notFetched(m.captured(1));
            }
            if (!urls.isEmpty())
                definition = urls;
        }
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

// The dataset planSource opened and the watch on its connection, until a read takes them.
struct OpenedSource
{
    std::mutex mutex;
    std::unique_ptr<SqliteWatch> watch;
    SourceDataset dataset;
    OGRLayer *layer = nullptr;
};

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
    plan.notes << definitionNotes(layer, *dataset, definition.notes(), coordinateSystemNotes,
        srs || !layer.sourceCrs.isEmpty());
    const QByteArray driver = dataset->GetDriverName();
    if (topology) {
        if (const long long missing = topology->missingIn(QString::fromUtf8(source->GetName())))
            plan.notes << QStringLiteral(
                "%L1 references to arcs that the file does not hold were dropped (it holds %L2)")
                              .arg(missing)
                              .arg(topology->arcs);
    }
    if (driver == "FlatGeobuf" && !builtin) {
        // OGR reads a file cut inside its index, or whose header counts more features than
        // its index could fit in the file, as one of no features, without a word.
        if (const FlatGeobufFile file(layer.path); file.isCutShort()) {
            plan.problem = QStringLiteral("%1 %2").arg(layer.path, file.why());
            return plan;
        }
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
    if (driver == "FlatGeobuf")
        plan.promisedFeatures = plan.featureCount;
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
    // without reading every feature before it. GeoJSON and TopoJSON could, but only after each
    // reader's own opening has parsed the whole file again, in memory many times its size.
    if (plan.featureCount < 0 || driver == "GeoJSON" || driver == "TopoJSON") {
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
        const char *geometry = source->GetGeometryColumn();
        if (plan.access == SourceAccess::KeyRange && geometry && *geometry
            && plan.featureCount <= 2 * (long long)FeaturesPerChunk
            && plan.fileBytes >= SplitBytes) {
            // Few features in many bytes: runs of about equal bytes of geometry, found from
            // the lengths of the geometries, which SQLite knows without reading them.
            const QByteArray sql = "SELECT " + plan.fidColumn + ", length(" + quoted(geometry)
                + ") FROM " + quoted(source->GetName()) + " ORDER BY " + plan.fidColumn;
            const ResultSet sizes(dataset->ExecuteSQL(sql.constData(), nullptr, nullptr),
                ResultSetRelease { dataset.get() });
            std::vector<std::pair<long long, long long>> rows;
            long long total = 0;
            for (OGRFeatureUniquePtr row; sizes && (row.reset(sizes->GetNextFeature()), row);) {
                watch.rowArrived();
                // A table holding more rows than it said is read in key ranges as any other.
                if (rows.size() > std::size_t(2 * FeaturesPerChunk)) {
                    rows.clear();
                    break;
                }
                // OGR may take the key for the result's own feature id.
                const bool keyAsId = row->GetFieldCount() < 2;
                const long long key = keyAsId ? row->GetFID() : row->GetFieldAsInteger64(0);
                const long long bytes = row->GetFieldAsInteger64(keyAsId ? 0 : 1);
                rows.emplace_back(key, std::max(0LL, bytes));
                total += std::max(0LL, bytes);
            }
            plan.sizedRuns = sizedRuns(rows, total);
        }
    }
    if (driver == "FlatGeobuf" && plan.access == SourceAccess::Sequential
        && control.readFlatGeobufDirectly && !layer.classify && plan.featureCount > 1
        && plan.fileBytes >= SplitBytes && !layer.path.startsWith(QLatin1String(":/")))
        splitFlatGeobuf(layer, plan, control);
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
    if (planRuns(plan, FeaturesPerChunk).empty()) {
        opened->layer = source;
        plan.kept = std::move(opened);
    }
    return plan;
}

// What a reader holds of its source while it reads: one dataset, opened once for all the
// runs it reads.
struct RunReader::Source
{
    SourceDataset dataset;
    std::unique_ptr<SqliteWatch> watch;
    OGRLayer *layer = nullptr;
    // A GeoPackage table read straight from its file's handle: the statements that read a
    // range of its key and all of it, key and geometry, in the order of the key.
    bool direct = false;
    sqlite3 *handle = nullptr;
    sqlite3_stmt *rangeRead = nullptr;
    sqlite3_stmt *wholeRead = nullptr;
    QByteArray table, column;
    // A FlatGeobuf read from its own bytes.
    std::unique_ptr<FlatGeobufFile> flatGeobuf;

    ~Source()
    {
        sqlite3_finalize(rangeRead);
        sqlite3_finalize(wholeRead);
    }
};

RunReader::RunReader(
    const LayerDescription &layer, const SourcePlan &plan, const ReadControl &control)
    : m_layer(layer), m_plan(plan), m_control(control), m_source(std::make_unique<Source>())
{
    const ReadOnlyFiles readOnly;
    if (const std::shared_ptr<OpenedSource> kept = plan.kept) {
        const std::lock_guard lock(kept->mutex);
        m_source->dataset = std::move(kept->dataset);
        m_source->watch = std::move(kept->watch);
        m_source->layer = kept->layer;
    }
    QString problem;
    if (m_source->dataset) {
        m_source->watch->setBounds(sqliteBounds(control));
    } else {
        m_source->watch = std::make_unique<SqliteWatch>(layer.path, sqliteBounds(control));
        m_source->dataset = openDataset(layer, problem, nullptr, m_source->watch.get());
        if (!m_source->dataset)
            throw std::runtime_error(problem.toStdString());
        m_source->layer = findLayer(*m_source->dataset, layer, problem);
        if (!m_source->layer)
            throw std::runtime_error(problem.toStdString());
    }
    OGRLayer *source = m_source->layer;
    // The file's coordinate system is read first, apart from the features: what GDAL says of
    // it is the plan's to report, and a .prj that GDAL cannot parse must not fail the read. Also
    // on a dataset kept from the plan, which asked for it only where the document gave none.
    {
        const GdalMessages reported;
        source->GetSpatialRef();
    }
    // Attributes but a classified layer's field are never drawn: skipping them makes reading
    // several times faster.
    if (layer.classify)
        m_field = classifiedField(*layer.classify, *source, layer.path);
    OGRFeatureDefn *definition = source->GetLayerDefn();
    std::vector<QByteArray> names;
    for (int i = 0; i < definition->GetFieldCount(); ++i) {
        if (i != m_field)
            names.emplace_back(definition->GetFieldDefn(i)->GetNameRef());
    }
    names.emplace_back("OGR_STYLE");
    std::vector<const char *> ignored;
    for (const QByteArray &n : names)
        ignored.push_back(n.constData());
    ignored.push_back(nullptr);
    source->SetIgnoredFields(ignored.data());

    // The direct readers read geometry alone: a classified layer is read through OGR.
    if (control.readFlatGeobufDirectly && !layer.classify
        && QByteArray(m_source->dataset->GetDriverName()) == "FlatGeobuf"
        && !layer.path.startsWith(QLatin1String(":/"))) {
        // The file OGR opened, through the same checks, read again from its own bytes where
        // its header is what OGR read: otherwise OGR reads it all.
        auto file = std::make_unique<FlatGeobufFile>(layer.path);
        const std::uint64_t count = file->header().featureCount;
        if (file->isOpen()
            && (plan.featureCount >= 0 ? count == std::uint64_t(plan.featureCount) : count == 0))
            m_source->flatGeobuf = std::move(file);
    }

    const char *geometry = source->GetGeometryColumn();
    auto *handle = static_cast<sqlite3 *>(m_source->dataset->GetInternalHandle("SQLITE_HANDLE"));
    if (control.readBlobsDirectly && !layer.classify && plan.access == SourceAccess::KeyRange
        && !plan.fidColumn.isEmpty() && geometry && *geometry && handle) {
        // A large blob of a table is left out of the row, and read on its own (see read): its
        // length, as its column, SQLite knows without reading it. A view's geometry is an
        // expression, which SQLite would compute once for each time the statement names it: it
        // is named once, and every blob comes in the row, as a view's cannot be read in pieces.
        const QByteArray column = quotedName(geometry);
        const QByteArray select = isView(handle, source->GetName())
            ? "SELECT " + plan.fidColumn + ", " + column + ", NULL FROM "
                + quotedName(source->GetName())
            : "SELECT " + plan.fidColumn + ", CASE WHEN length(" + column
                + ") <= " + QByteArray::number(qlonglong(LargeBlobBytes)) + " THEN " + column
                + " END, length(" + column + ") FROM " + quotedName(source->GetName());
        m_source->table = source->GetName();
        m_source->column = geometry;
        const QByteArray range = select + " WHERE " + plan.fidColumn + " >= ?1 AND "
            + plan.fidColumn + " <= ?2 ORDER BY " + plan.fidColumn;
        const QByteArray whole = select + " ORDER BY " + plan.fidColumn;
        m_source->handle = handle;
        // Each run reads its rows once, in order of their keys: a small page cache serves that
        // as well as a large one, and every reader of a load keeps one.
        sqlite3_exec(handle, "PRAGMA cache_size = -256", nullptr, nullptr, nullptr);
        m_source->direct
            = sqlite3_prepare_v2(handle, range.constData(), -1, &m_source->rangeRead, nullptr)
                == SQLITE_OK
            && sqlite3_prepare_v2(handle, whole.constData(), -1, &m_source->wholeRead, nullptr)
                == SQLITE_OK;
    }
}

RunReader::~RunReader()
{
    // The statements and the watch go before the dataset whose handle they use.
    if (m_source) {
        sqlite3_finalize(std::exchange(m_source->rangeRead, nullptr));
        sqlite3_finalize(std::exchange(m_source->wholeRead, nullptr));
        m_source->watch.reset();
    }
}

std::vector<GeometryChunk> RunReader::read(const std::optional<ReadRun> &run)
{
    const ReadOnlyFiles readOnly;
    const LayerDescription &layer = m_layer;
    const SourcePlan &plan = m_plan;
    const ReadControl &control = m_control;
    OGRLayer *source = m_source->layer;
    SqliteWatch &watch = *m_source->watch;
    GdalMessages messages;
    // Counted here and added to the layer's count now and then: runs of one layer on many
    // threads would otherwise contend for it at every feature.
    std::atomic<long long> ownCount { 0 };
    std::atomic<long long> &featuresRead = control.featuresRead ? *control.featuresRead : ownCount;
    long long unreported = 0;
    long long seen = featuresRead.load(std::memory_order_relaxed);
    // Every vertex counted before it is written, by this thread's tally of the source's.
    std::optional<VertexTally> tally;
    if (control.vertices)
        tally.emplace(*control.vertices);
    VertexTally *const counted = tally ? &*tally : nullptr;
    // Many moderate chunks rather than one huge one: no array of a large layer is ever moved
    // as it grows, and reprojection can share them out.
    std::vector<GeometryChunk> chunks;
    const bool reserved = run && run->bytes > 0 && run->bytes < (1LL << 40);
    // Otherwise a chunk of as many features as the file holds on average, as far as its size
    // tells: reserved, it is never copied as it grows.
    const std::size_t estimate = plan.featureCount > 0 && plan.fileBytes > 0
        ? std::size_t(std::min<long long>(
            plan.fileBytes / plan.featureCount * (long long)FeaturesPerChunk / 8, 1LL << 26))
        : 0;
    // Counts a feature against the bounds.
    auto countFeature = [&] {
        if (isCancelled(control.cancelled))
            throw std::runtime_error("the load was cancelled");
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
    };
    // The chunk the next feature goes into.
    auto nextChunk = [&]() -> GeometryChunk & {
        if (chunks.empty() || (!reserved && chunks.back().featureCount() >= FeaturesPerChunk)) {
            chunks.emplace_back();
            // A run that knows its bytes of geometry holds its coordinates in one chunk,
            // reserved once: at most a vertex each 16 bytes of them. What is reserved and
            // not written costs no memory.
            if (reserved)
                chunks.back().xy.reserve(std::size_t(run->bytes / 8 + 16));
            else if (estimate > 0)
                chunks.back().xy.reserve(estimate);
        }
        return chunks.back();
    };
    // The chunk the next feature goes into, once it is counted against the bounds.
    auto nextFeature = [&]() -> GeometryChunk & {
        countFeature();
        return nextChunk();
    };
    // A feature as OGR read it.
    auto addOgrFeature = [&](const OGRFeature &feature) {
        GeometryChunk &chunk = nextFeature();
        ChunkWriter writer(chunk, plan.geographic, plan.mapEdges, counted);
        if (const OGRGeometry *g = feature.GetGeometryRef())
            addOgrGeometry(writer, *g);
        writer.endFeature();
        if (m_field >= 0)
            chunk.fieldKey.push_back(fieldKey(*layer.classify, feature, m_field));
    };
    auto finish = [&] {
        // A feature a direct reader left to OGR, which then found none, leaves its chunk empty.
        if (!chunks.empty() && chunks.back().featureCount() == 0 && chunks.back().xy.empty())
            chunks.pop_back();
        if (const QString stopped = watch.stopReason(); !stopped.isEmpty())
            throw std::runtime_error(layer.path.toStdString() + ": " + stopped.toStdString());
        if (!messages.firstError().isEmpty())
            throw std::runtime_error(
                layer.path.toStdString() + ": " + messages.summary().toStdString());
        if (tally)
            tally->flush();
        if (plan.swapAxes) {
            for (GeometryChunk &chunk : chunks)
                swapAxes(chunk.xy);
        }
        return std::move(chunks);
    };

    if (m_source->direct) {
        // A GeoPackage table by ranges of its key: its geometry blobs read straight from the
        // file's own handle, through the same watch and bounds; a blob only OGR can read (or
        // a column that holds no blob) is read through OGR, feature by feature.
        sqlite3_stmt *statement = m_source->rangeRead;
        if (!run)
            statement = m_source->wholeRead;
        sqlite3_reset(statement);
        if (run) {
            sqlite3_bind_int64(statement, 1, run->first);
            sqlite3_bind_int64(statement, 2, run->last);
        }
        int step;
        std::vector<std::uint8_t, PagedAllocator<std::uint8_t>> large;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            ChunkWriter writer(nextFeature(), plan.geographic, plan.mapEdges, counted);
            const sqlite3_int64 key = sqlite3_column_int64(statement, 0);
            int type = sqlite3_column_type(statement, 1);
            const auto *blob = static_cast<const std::uint8_t *>(sqlite3_column_blob(statement, 1));
            auto bytes = std::size_t(std::max(0, sqlite3_column_bytes(statement, 1)));
            if (type == SQLITE_NULL && sqlite3_column_type(statement, 2) != SQLITE_NULL) {
                // A giant's blob, read into memory of its own that goes back to the system
                // as soon as it is read: the C library would keep a buffer that large.
                type = readLargeBlob(key, large) ? SQLITE_BLOB : SQLITE_TEXT;
                blob = large.data();
                bytes = large.size();
            }
            if (type != SQLITE_NULL
                && (type != SQLITE_BLOB
                    || addGeoPackageGeometry(writer, blob, bytes, !large.empty())
                        == BlobRead::LeftToOgr)) {
                const OGRFeatureUniquePtr feature(source->GetFeature(key));
                if (const OGRGeometry *g = feature ? feature->GetGeometryRef() : nullptr)
                    addOgrGeometry(writer, *g);
            }
            writer.endFeature();
            if (!large.empty())
                std::vector<std::uint8_t, PagedAllocator<std::uint8_t>>().swap(large);
        }
        const QString failure
            = step == SQLITE_DONE ? QString() : QString::fromUtf8(sqlite3_errmsg(m_source->handle));
        sqlite3_reset(statement);
        if (!failure.isEmpty() && watch.stopReason().isEmpty())
            throw std::runtime_error(layer.path.toStdString() + ": " + failure.toStdString());
        return finish();
    }

    // Where a direct reader of a whole FlatGeobuf gave the rest of the file to OGR, and the
    // offset of that feature in the file.
    std::optional<long long> resumeAt;
    std::uint64_t resumeOffset = 0; // 0: not known

    // A FlatGeobuf's feature that OGR is to read is looked at first: one whose parts alone
    // come to more vertices than the read may hold (parts may name one line many times) is
    // refused before OGR builds it.
    auto refuseGiant = [&](const std::uint8_t *bytes, std::size_t size) {
        if (control.vertices
            && flatGeobufFeaturePoints(bytes, size) > std::uint64_t(control.vertices->cap()))
            throw VertexCapReached(control.vertices->cap());
    };
    // A sized run of a FlatGeobuf without an index: where it starts.
    std::optional<std::uint64_t> runOffset;
    if (run && !plan.runOffsets.empty()) {
        const auto at = std::lower_bound(plan.sizedRuns.begin(), plan.sizedRuns.end(), run->first,
            [](const ReadRun &r, long long first) { return r.first < first; });
        if (at != plan.sizedRuns.end() && at->first == run->first)
            runOffset = plan.runOffsets[std::size_t(at - plan.sizedRuns.begin())];
    }
    if (FlatGeobufFile *file = m_source->flatGeobuf.get();
        file && (!run || plan.access == SourceAccess::ByFid || runOffset)) {
        // As OGR reads it: a run feature by feature, each at the offset its index gives, the
        // whole file in order from its first feature to the count its header gives (or its
        // end), a sized run of a file without an index in order from its first feature. A
        // feature it does not take is read through OGR: by its number in a run of an indexed
        // file, and otherwise all from there on.
        const FlatGeobufHeader &header = file->header();
        const long long first = run ? run->first : 0;
        const long long count = run   ? run->last - run->first + 1
            : header.featureCount > 0 ? (long long)header.featureCount
                                      : -1;
        // In order from an offset, or each by its index leaf.
        const bool inOrder = !run || runOffset;
        long long directly = 0;
        std::uint64_t offset = runOffset.value_or(header.featuresStart);
        for (long long i = 0; count < 0 || i < count; ++i) {
            if (inOrder && file->size() - offset < 4)
                break; // the end of the file, where OGR stops too
            const std::uint8_t *bytes = nullptr;
            std::size_t size = 0;
            std::uint64_t next = 0;
            const bool found = (inOrder || file->featureOffset(std::uint64_t(first + i), offset))
                && file->feature(offset, bytes, size, next);
            if (found) {
                ChunkWriter writer(nextChunk(), plan.geographic, plan.mapEdges, counted);
                if (addFlatGeobufFeature(writer, bytes, size, header) == BlobRead::Read) {
                    countFeature();
                    writer.endFeature();
                    ++directly;
                    offset = next;
                    continue;
                }
                refuseGiant(bytes, size);
            }
            if (inOrder) {
                resumeAt = first + i;
                if (found)
                    resumeOffset = next;
                break;
            }
            const OGRFeatureUniquePtr feature(source->GetFeature(first + i));
            if (!feature)
                break;
            addOgrFeature(*feature);
        }
        if (control.featuresReadDirectly)
            control.featuresReadDirectly->fetch_add(directly, std::memory_order_relaxed);
        if (!resumeAt)
            return finish();
    }

    // How many features this run reads at most; -1: to the end.
    long long count = -1;
    if (run && plan.access == SourceAccess::KeyRange) {
        // Both ends included, so that no bound overflows at the ends of the key's range.
        const QByteArray filter = plan.fidColumn + " >= " + QByteArray::number(run->first) + " AND "
            + plan.fidColumn + " <= " + QByteArray::number(run->last);
        if (source->SetAttributeFilter(filter.constData()) != OGRERR_NONE)
            throw std::runtime_error("cannot read a range of " + layer.path.toStdString());
    } else if (run) {
        source->SetAttributeFilter(nullptr);
        count = run->last - run->first + 1 - (resumeAt ? *resumeAt - run->first : 0);
    } else {
        source->SetAttributeFilter(nullptr);
    }
    source->ResetReading();
    if (run && run->first > 0 && plan.access == SourceAccess::SeekByIndex
        && source->SetNextByIndex(run->first) != OGRERR_NONE)
        throw std::runtime_error("cannot seek in " + layer.path.toStdString());
    // A sized run of a file without an index starts where the features before it end. OGR
    // reads every feature before that one to get there, and may fail on one: its words.
    if (run && !resumeAt && plan.access == SourceAccess::Sequential && run->first > 0)
        resumeAt = run->first;
    if (resumeAt.value_or(0) > 0 && plan.access != SourceAccess::SeekByIndex
        && source->SetNextByIndex(*resumeAt) != OGRERR_NONE)
        throw std::runtime_error(layer.path.toStdString() + ": "
            + (messages.firstError().isEmpty() ? std::string("cannot seek")
                                               : messages.summary().toStdString()));
    const bool byFid = run && plan.access == SourceAccess::ByFid;
    for (long long i = 0; count < 0 || i < count; ++i) {
        if (isCancelled(control.cancelled))
            throw std::runtime_error("the load was cancelled");
        // OGR reads on from where the direct reader stopped, feature after feature in the
        // file's order: each is looked at first, as the one it stopped at was.
        if (resumeOffset > 0 && i > 0) {
            const std::uint8_t *bytes = nullptr;
            std::size_t size = 0;
            std::uint64_t next = 0;
            const bool found = m_source->flatGeobuf->feature(resumeOffset, bytes, size, next);
            if (found)
                refuseGiant(bytes, size);
            resumeOffset = found ? next : 0;
        }
        OGRFeatureUniquePtr feature(
            byFid ? source->GetFeature(run->first + i) : source->GetNextFeature());
        if (!feature)
            break;
        addOgrFeature(*feature);
    }
    return finish();
}

bool RunReader::readLargeBlob(
    long long key, std::vector<std::uint8_t, PagedAllocator<std::uint8_t>> &into)
{
    sqlite3_blob *blob = nullptr;
    if (sqlite3_blob_open(m_source->handle, "main", m_source->table.constData(),
            m_source->column.constData(), key, 0, &blob)
        != SQLITE_OK) {
        sqlite3_blob_close(blob);
        return false; // a view, say: OGR reads it
    }
    const int bytes = sqlite3_blob_bytes(blob);
    into.resize(std::size_t(std::max(0, bytes)));
    constexpr int Piece = 1 << 20;
    bool read = true;
    for (int at = 0; read && at < bytes; at += Piece) {
        if (isCancelled(m_control.cancelled))
            throw std::runtime_error("the load was cancelled");
        read = sqlite3_blob_read(blob, into.data() + at, std::min(Piece, bytes - at), at)
            == SQLITE_OK;
    }
    sqlite3_blob_close(blob);
    return read;
}

std::vector<GeometryChunk> readSourceChunks(const LayerDescription &layer, const SourcePlan &plan,
    const std::optional<ReadRun> &run, const ReadControl &control)
{
    return RunReader(layer, plan, control).read(run);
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
