// What a load opens: pipes in the place of a source or of any file a library opens beside it
// (whatever characters its name holds), a file swapped for a pipe at the moment it is opened,
// grids and init files that a data file's coordinate system names, and GeoPackages whose
// journal or write-ahead log holds changes, none of whose files a load may change.

#include "DocumentFixtures.h"
#include "orvada/base/GuardedFile.h"
#include "orvada/document/MapDocument.h"
#include "orvada/document/format/SourcePolicy.h"
#include "orvada/document/sources/ReadPlan.h"
#include "orvada/model/FeatureData.h"
#include "orvada/model/GeoMap.h"
#include "orvada/model/PageLayout.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <ogrsf_frmts.h>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace orvada;
using orvada::fixtures::documentOver;
using orvada::fixtures::Workspace;
using orvada::fixtures::writeVectorFile;

namespace {

const Layer &onlyLayer(const DocumentContent &content)
{
    return content.page->focusGeoMap()->layers().at(0);
}

DocumentContent load(const Workspace &ws, const QString &source, const QByteArray &extra = {},
    const QString &mapCrs = QStringLiteral("EPSG:4326"))
{
    const QString doc = ws.write(QStringLiteral("doc.gvd"), documentOver(source, mapCrs, extra));
    QString why;
    EXPECT_TRUE(validateDocument(doc, &why)) << why.toStdString();
    return readDocument(doc);
}

void makePipe(const QString &path)
{
    QFile::remove(path);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0) << path.toStdString();
}

// Every name in the folder with a digest of its bytes, read as the engine reads (without
// blocking, regular files only): a pipe is named as one.
std::map<QString, QByteArray> folderDigest(const QString &folder)
{
    std::map<QString, QByteArray> digest;
    const QDir dir(folder);
    for (const QString &name :
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const int fd = openRegularFile(QFile::encodeName(dir.filePath(name)).constData(), O_RDONLY);
        if (fd < 0) {
            digest[name] = "not a regular file";
            continue;
        }
        QCryptographicHash hash(QCryptographicHash::Sha256);
        char buffer[65536];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            hash.addData(QByteArrayView(buffer, n));
        ::close(fd);
        struct stat st;
        ::stat(QFile::encodeName(dir.filePath(name)).constData(), &st);
        digest[name] = hash.result().toHex() + " " + QByteArray::number(st.st_mode, 8);
    }
    return digest;
}

// Runs statements on a GeoPackage with SQLite alone, which knows none of GDAL's functions: the
// triggers of the spatial index are dropped first.
sqlite3 *openPlain(const QString &path)
{
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    sqlite3_exec(db,
        "DROP TRIGGER IF EXISTS rtree_items_geom_insert; DROP TRIGGER IF EXISTS "
        "rtree_items_geom_update1; DROP TRIGGER IF EXISTS rtree_items_geom_update2; DROP TRIGGER "
        "IF EXISTS rtree_items_geom_update3; DROP TRIGGER IF EXISTS rtree_items_geom_update4; "
        "DROP TRIGGER IF EXISTS rtree_items_geom_delete",
        nullptr, nullptr, nullptr);
    return db;
}

void exec(sqlite3 *db, const char *sql)
{
    char *error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error ? error : "");
    sqlite3_free(error);
}

// The state a GeoPackage's files are in while a program writes it, copied into the folder as
// g.gpkg and the files beside it that are asked for ("-wal", "-shm", "-journal"): in WAL mode,
// two points in the file and two more in its write-ahead log; in rollback mode, a change
// half-written into the file, to be undone from its journal.
void copyWhileWritten(const Workspace &ws, bool wal, const QStringList &beside)
{
    const QString original = ws.path(QStringLiteral("writing/g.gpkg"));
    QDir().mkpath(ws.path(QStringLiteral("writing")));
    writeVectorFile(original, "GPKG", 4326, { "POINT (1 2)", "POINT (3 4)" });
    sqlite3 *db = openPlain(original);
    if (wal) {
        exec(db, "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0");
        exec(db, "INSERT INTO items (geom, label) SELECT geom, 'later' FROM items");
    } else {
        // A page cache of one page spills the change into the file before it is committed.
        exec(db, "PRAGMA cache_size = 1; BEGIN; CREATE TABLE filler (x)");
        exec(db,
            "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 5000) "
            "INSERT INTO filler SELECT randomblob(200) FROM r");
        exec(db, "UPDATE items SET label = 'changed'");
    }
    ASSERT_TRUE(QFile::copy(original, ws.path(QStringLiteral("g.gpkg"))));
    for (const QString &suffix : beside)
        ASSERT_TRUE(QFile::copy(original + suffix, ws.path(QStringLiteral("g.gpkg") + suffix)))
            << suffix.toStdString();
    if (!wal)
        exec(db, "ROLLBACK");
    sqlite3_close(db);
}

TEST(Files, PipesInTheirPlaceLeaveTheLayerUnavailableWithoutWaiting)
{
    // Named so that a pattern made from the name would not find the file beside it: a
    // character class, a GeoPackage without an extension.
    const struct
    {
        const char *name;
        const char *source;
        const char *driver;
        const char *pipe;
        const char *extra;
    } cases[] = {
        { "a shapefile's .dbf", "x[1].shp", "ESRI Shapefile", "x[1].dbf", "" },
        { "a shapefile's .prj, read once asked for", "p*.shp", "ESRI Shapefile", "p*.prj", "" },
        { "a GeoPackage's journal, named without an extension", "data", "GPKG", "data-journal",
            R"("driver": "GPKG")" },
        { "a GeoPackage's journal", "g[1].gpkg", "GPKG", "g[1].gpkg-journal", "" },
        { "the source itself", "s?.fgb", "FlatGeobuf", "s?.fgb", "" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Workspace ws;
        writeVectorFile(
            ws.path(QString::fromUtf8(c.source)), c.driver, 4326, { "LINESTRING (0 0, 1 1)" });
        makePipe(ws.path(QString::fromUtf8(c.pipe)));
        const DocumentContent content = load(ws, QString::fromUtf8(c.source), QByteArray(c.extra));
        const Layer &layer = onlyLayer(content);
        EXPECT_FALSE(layer.isAvailable());
        EXPECT_TRUE(layer.problem.contains(QString::fromUtf8(c.pipe)))
            << layer.problem.toStdString();
        EXPECT_TRUE(layer.problem.contains(QStringLiteral("not a regular file")))
            << layer.problem.toStdString();
    }
}

TEST(Files, PipesBesideAGeoPackageInWalModeLeaveItUnavailable)
{
    for (const char *pipe : { "-wal", "-shm" }) {
        SCOPED_TRACE(pipe);
        Workspace ws;
        copyWhileWritten(ws, true, { QStringLiteral("-wal"), QStringLiteral("-shm") });
        makePipe(ws.path(QStringLiteral("g.gpkg") + QLatin1String(pipe)));
        const DocumentContent content = load(ws, QStringLiteral("g.gpkg"));
        EXPECT_FALSE(onlyLayer(content).isAvailable());
        EXPECT_TRUE(onlyLayer(content).problem.contains(
            QStringLiteral("g.gpkg%1 lies beside the source and is not a regular file").arg(pipe)))
            << onlyLayer(content).problem.toStdString();
    }
}

// Swaps the file for a pipe when a library opens it for the time given, counted from 1: the
// earlier opens saw a regular file.
struct SwapOnOpen
{
    static inline std::mutex mutex;
    static inline std::string path;
    static inline int when = 0;
    static inline int opens = 0;

    SwapOnOpen(const QString &file, int at)
    {
        path = QFile::encodeName(file).toStdString();
        when = at;
        opens = 0;
        setBeforeOpenHook(&hook);
    }
    ~SwapOnOpen() { setBeforeOpenHook(nullptr); }

    static void hook(const char *opened)
    {
        const std::lock_guard lock(mutex);
        if (path != opened || ++opens != when)
            return;
        const std::string pipe = path + ".pipe";
        ::mkfifo(pipe.c_str(), 0600);
        ::rename(pipe.c_str(), path.c_str());
    }
};

TEST(Files, ASourceSwappedForAPipeAsItIsOpenedIsRefusedThere)
{
    // The check of the source's name opens it first and finds a regular file; by the time the
    // driver opens it, it is a pipe. The second open and the third in turn.
    const std::pair<const char *, const char *> formats[]
        = { { "FlatGeobuf", "swapped.fgb" }, { "GPKG", "swapped.gpkg" },
              { "ESRI Shapefile", "swapped.shp" }, { "GeoJSON", "swapped.geojson" } };
    for (const auto &[format, file] : formats) {
        for (int at = 2; at <= 3; ++at) {
            SCOPED_TRACE(std::string(format) + ", open " + std::to_string(at));
            Workspace ws;
            const QString name = QString::fromLatin1(file);
            writeVectorFile(ws.path(name), format, 4326, { "POINT (1 2)" });
            DocumentContent content;
            {
                const SwapOnOpen swap(ws.path(name), at);
                content = load(ws, name);
                if (SwapOnOpen::opens < at)
                    continue; // read whole before the open it was to be swapped at
            }
            // Refused where the pipe was met; or, where the reader that met it had the file open
            // already (OGR, as the direct FlatGeobuf reader opens the file again), read from
            // what was opened.
            const Layer &layer = onlyLayer(content);
            if (layer.isAvailable()) {
                EXPECT_EQ(layer.data->featureCount(), 1u);
            } else {
                EXPECT_TRUE(layer.problem.contains(QStringLiteral("not a regular file")))
                    << layer.problem.toStdString();
            }
            EXPECT_TRUE(at > 2 || !layer.isAvailable());
        }
    }
}

// The bytes of every file of a GeoPackage's folder, read before and after it is loaded: the
// same, and no file made or removed.
struct FolderUnchanged
{
    const Workspace &ws;
    std::map<QString, QByteArray> before = folderDigest(ws.path(QString()));

    ~FolderUnchanged()
    {
        const auto after = folderDigest(ws.path(QString()));
        EXPECT_EQ(after.size(), before.size());
        for (const auto &[name, digest] : before) {
            const auto found = after.find(name);
            EXPECT_TRUE(found != after.end()) << name.toStdString() << " was removed";
            if (found != after.end()) {
                EXPECT_EQ(found->second, digest) << name.toStdString() << " was changed";
            }
        }
        for (const auto &[name, digest] : after) {
            EXPECT_TRUE(before.count(name)) << name.toStdString() << " was made";
        }
    }
};

TEST(Files, ReadingAGeoPackageChangesNoFileOfItsFolder)
{
    const struct
    {
        const char *name;
        bool wal;
        QStringList beside;
        int features; // -1: unavailable
        const char *why;
    } cases[] = {
        { "a write-ahead log with its shared memory", true,
            { QStringLiteral("-wal"), QStringLiteral("-shm") }, 4, "" },
        { "a write-ahead log without its shared memory", true, { QStringLiteral("-wal") }, -1,
            "its write-ahead log" },
        { "WAL mode, all written into the file", true, {}, 2, "" },
        { "a journal of an unfinished change", false, { QStringLiteral("-journal") }, -1,
            "never finished" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Workspace ws;
        copyWhileWritten(ws, c.wal, c.beside);
        QDir(ws.path(QStringLiteral("writing"))).removeRecursively();
        const QString doc
            = ws.write(QStringLiteral("doc.gvd"), documentOver(QStringLiteral("g.gpkg")));
        DocumentContent content;
        {
            const FolderUnchanged unchanged { ws };
            content = readDocument(doc);
        }
        const Layer &layer = onlyLayer(content);
        if (c.features < 0) {
            EXPECT_FALSE(layer.isAvailable());
            EXPECT_TRUE(layer.problem.contains(QLatin1String(c.why)))
                << layer.problem.toStdString();
        } else {
            ASSERT_TRUE(layer.isAvailable()) << layer.problem.toStdString();
            EXPECT_EQ(layer.data->featureCount(), std::size_t(c.features));
            // GDAL's word that it read the file as one that never changes is no news here.
            EXPECT_TRUE(content.warnings.isEmpty()) << content.warnings.join('\n').toStdString();
        }
    }
}

// Every path the guard is asked to open while it lives.
struct OpenedPaths
{
    static inline std::mutex mutex;
    static inline std::vector<std::string> paths;

    OpenedPaths()
    {
        paths.clear();
        setBeforeOpenHook(&hook);
    }
    ~OpenedPaths() { setBeforeOpenHook(nullptr); }

    static void hook(const char *path)
    {
        const std::lock_guard lock(mutex);
        paths.emplace_back(path);
    }

    static bool contains(const QString &path)
    {
        const std::lock_guard lock(mutex);
        return std::find(paths.begin(), paths.end(), QFile::encodeName(path).toStdString())
            != paths.end();
    }
    static long long count(const QString &path)
    {
        const std::lock_guard lock(mutex);
        return std::count(paths.begin(), paths.end(), QFile::encodeName(path).toStdString());
    }
};

TEST(Files, ASourceReadWholeIsReadFromTheDatasetItsPlanOpened)
{
    // GeoJSON and TopoJSON are parsed whole as they are opened, a GeoPackage's schema as its
    // connection is made: a load opens such a source as often as finding its plan does, also
    // for two layers that share its read.
    Workspace ws;
    writeVectorFile(ws.path(QStringLiteral("one.geojson")), "GeoJSON", 4326, { "POINT (1 2)" });
    writeVectorFile(ws.path(QStringLiteral("one.gpkg")), "GPKG", 4326, { "POINT (1 2)" });
    ws.write(QStringLiteral("one.topojson"),
        R"({ "type": "Topology", "arcs": [ [ [0, 0], [1, 1] ] ], "objects": { "one": {
             "type": "GeometryCollection", "geometries": [ { "type": "LineString",
             "arcs": [0] } ] } } })");
    for (const char *name : { "one.geojson", "one.topojson", "one.gpkg" }) {
        SCOPED_TRACE(name);
        const QString path = ws.path(QString::fromLatin1(name));
        LayerDescription described;
        described.source = described.path = path;
        described.drivers = driversForSuffix(QFileInfo(path).suffix());
        long long planned = 0;
        {
            const OpenedPaths opened;
            const SourcePlan plan = planSource(described);
            ASSERT_TRUE(plan.opened) << plan.problem.toStdString();
            planned = OpenedPaths::count(path);
        }
        ASSERT_GT(planned, 0);
        const QString source = QString::fromLatin1(name);
        const QByteArray doc = R"({ "format": "orvada-map-document", "version": 1,
  "page": { "width": 100, "height": 100 }, "maps": [ { "name": "A", "layers": [
    { "name": "one", "source": ")"
            + source.toUtf8() + R"(" }, { "name": "two", "source": ")" + source.toUtf8()
            + R"(" } ] } ], "focusMap": "A" })";
        const QString file = ws.write(QStringLiteral("doc.gvd"), doc);
        QString why;
        ASSERT_TRUE(validateDocument(file, &why)) << why.toStdString();
        DocumentContent content;
        long long loaded = 0;
        {
            const OpenedPaths opened;
            content = readDocument(file);
            loaded = OpenedPaths::count(path);
        }
        for (const Layer &layer : content.page->focusGeoMap()->layers()) {
            ASSERT_TRUE(layer.isAvailable()) << layer.problem.toStdString();
            EXPECT_EQ(layer.data->featureCount(), 1u);
        }
        EXPECT_EQ(loaded, planned);
    }
}

// A GeoJSON point whose coordinate system is named by the text.
QByteArray pointIn(const QByteArray &crs, double x, double y)
{
    return R"({ "type": "FeatureCollection", "crs": { "type": "name", "properties": { "name": ")"
        + QByteArray(crs).replace("\"", "\\\"") + R"(" } }, "features": [ { "type": "Feature",
          "properties": {}, "geometry": { "type": "Point", "coordinates": [)"
        + QByteArray::number(x, 'g', 17) + ", " + QByteArray::number(y, 'g', 17) + "] } } ] }";
}

// Where the layer's one point lies, if it has one.
std::optional<std::pair<double, double>> onlyPoint(const Layer &layer)
{
    if (!layer.isAvailable() || layer.data->vertexCount() != 1)
        return std::nullopt;
    return std::pair { layer.data->coordinates()[0], layer.data->coordinates()[1] };
}

// A point in Paris, on the old French datum that PROJ's grid ntf_r93.gsb moves to the new.
constexpr double ParisX = 2.35, ParisY = 48.85;
const QByteArray OldFrench = "+proj=longlat +ellps=clrk80ign +nadgrids=";

TEST(Files, GridsAndInitFilesThatADataFileNamesAreNotOpened)
{
    Workspace ws;
    const QString grid = ws.path(QStringLiteral("ntf.gsb"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/share/proj/ntf_r93.gsb"), grid));
    const QString init
        = ws.write(QStringLiteral("init"), "<lonlat> +proj=longlat +ellps=WGS84 <>\n");
    const QString pipe = ws.path(QStringLiteral("pipe.gsb"));
    makePipe(pipe);
    const QByteArray gridPath = QFile::encodeName(grid), pipePath = QFile::encodeName(pipe);
    // What PROJ installed, a data file may name; the document's layers tell where it moves the
    // point.
    ws.write(
        QStringLiteral("installed.geojson"), pointIn(OldFrench + "ntf_r93.gsb", ParisX, ParisY));
    ws.write(QStringLiteral("installed-path.geojson"),
        pointIn(OldFrench + "/usr/share/proj/ntf_r93.gsb", ParisX, ParisY));
    // In every way a data file can name a file of its own.
    ws.write(QStringLiteral("grid.geojson"), pointIn(OldFrench + gridPath, ParisX, ParisY));
    ws.write(QStringLiteral("pipe.geojson"), pointIn(OldFrench + pipePath, ParisX, ParisY));
    ws.write(QStringLiteral("again.geojson"), pointIn(OldFrench + gridPath, ParisX, ParisY));
    ws.write(QStringLiteral("init.geojson"),
        pointIn("+init=" + QFile::encodeName(init) + ":lonlat", ParisX, ParisY));
    writeVectorFile(
        ws.path(QStringLiteral("prj.shp")), "ESRI Shapefile", 0, { "POINT (2.35 48.85)" });
    // A datum of no name PROJ knows, which it would otherwise move by its own grid.
    const QByteArray wkt
        = R"wkt(GEOGCS["old",DATUM["old",SPHEROID["Clarke 1880 (IGN)",6378249.2,293.466021293627]],)wkt"
          R"wkt(PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433],)wkt"
          R"wkt(EXTENSION["PROJ4","+proj=longlat +ellps=clrk80ign +nadgrids=)wkt"
        + gridPath + R"( +no_defs"]])";
    ws.write(QStringLiteral("prj.prj"), wkt);
    {
        // A FlatGeobuf keeps the coordinate system's text in its header.
        GDALDriver *fgb = GetGDALDriverManager()->GetDriverByName("FlatGeobuf");
        GDALDatasetUniquePtr dataset(
            fgb->Create(QFile::encodeName(ws.path(QStringLiteral("wkt.fgb"))).constData(), 0, 0, 0,
                GDT_Unknown, nullptr));
        OGRSpatialReference srs;
        srs.importFromWkt(wkt.constData());
        OGRLayer *points = dataset->CreateLayer("points", &srs, wkbPoint, nullptr);
        OGRFeature feature(points->GetLayerDefn());
        feature.SetGeometryDirectly(new OGRPoint(ParisX, ParisY));
        ASSERT_EQ(points->CreateFeature(&feature), OGRERR_NONE);
    }
    writeVectorFile(ws.path(QStringLiteral("srs.gpkg")), "GPKG", 4326, { "POINT (2.35 48.85)" });
    fixtures::runSql(ws.path(QStringLiteral("srs.gpkg")),
        { "INSERT INTO gpkg_spatial_ref_sys VALUES ('grid', 99999, 'NONE', 99999, '"
                + wkt.toStdString() + "', NULL)",
            "UPDATE gpkg_contents SET srs_id = 99999",
            "UPDATE gpkg_geometry_columns SET srs_id = 99999" });

    const char *const sources[] = { "installed.geojson", "installed-path.geojson", "grid.geojson",
        "pipe.geojson", "init.geojson", "prj.shp", "wkt.fgb", "srs.gpkg", "again.geojson" };
    QByteArray layers;
    for (const char *source : sources)
        layers += QByteArray(layers.isEmpty() ? "" : ", ") + R"({ "source": ")" + source + "\" }";
    const QString doc = ws.write(QStringLiteral("doc.gvd"),
        R"({ "format": "orvada-map-document", "version": 1, "page": { "width": 10, "height": 10 },
  "maps": [ { "name": "M", "layers": [ )"
            + layers + R"( ] } ], "focusMap": "M" })");
    DocumentContent content;
    {
        const OpenedPaths opened;
        content = readDocument(doc);
        for (const QString &file : { grid, init, pipe })
            EXPECT_FALSE(OpenedPaths::contains(file)) << file.toStdString() << " was opened";
    }
    const auto &loaded = content.page->focusGeoMap()->layers();
    ASSERT_EQ(loaded.size(), std::size(sources));
    const auto moved = onlyPoint(loaded[0]);
    ASSERT_TRUE(moved);
    EXPECT_GT(std::abs(moved->first - ParisX) + std::abs(moved->second - ParisY), 1e-5);
    EXPECT_EQ(onlyPoint(loaded[1]), moved);
    // Read on without the grid, as where it is not installed: not moved by it.
    for (std::size_t i = 2; i < loaded.size(); ++i) {
        EXPECT_NE(onlyPoint(loaded[i]), moved) << sources[i];
    }
    const QString warnings = content.warnings.join(QLatin1Char('\n'));
    for (const QString &file : { grid, pipe, init }) {
        EXPECT_TRUE(warnings.contains(QStringLiteral("names %1, which was not opened").arg(file)))
            << file.toStdString() << "\n"
            << warnings.toStdString();
    }
    EXPECT_FALSE(warnings.contains(QStringLiteral("ntf_r93.gsb"))) << warnings.toStdString();
    // The refusal is the reason PROJ could not use the grid or make the system: the system
    // itself is not said to be not understood.
    EXPECT_FALSE(warnings.contains(QStringLiteral("not understood"))) << warnings.toStdString();
    // Said of each source whose coordinate system named it, also of a source that names a grid
    // refused before.
    for (const char *source :
        { "grid.geojson", "prj.shp", "wkt.fgb", "srs.gpkg", "again.geojson" }) {
        EXPECT_TRUE(warnings.contains(QStringLiteral("%1: its coordinate system names %2")
                                          .arg(ws.path(QString::fromLatin1(source)), grid)))
            << source << "\n"
            << warnings.toStdString();
    }
}

TEST(Files, GridsAndInitFilesThatTheDocumentNamesAreOpened)
{
    Workspace ws;
    const QString grid = ws.path(QStringLiteral("ntf.gsb"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/share/proj/ntf_r93.gsb"), grid));
    const QString init = ws.write(QStringLiteral("init"), "<merc> +proj=merc +ellps=WGS84 <>\n");
    ws.write(QStringLiteral("point.geojson"), pointIn("EPSG:4326", ParisX, ParisY));
    const QByteArray gridPath = QFile::encodeName(grid);
    const QByteArray sourceCrs = R"("sourceCrs": ")" + OldFrench;

    // As a map's crs, read again on the threads that reproject.
    const DocumentContent mercator
        = load(ws, QStringLiteral("point.geojson"), {}, QStringLiteral("+init=%1:merc").arg(init));
    const auto metres = onlyPoint(onlyLayer(mercator));
    ASSERT_TRUE(metres) << onlyLayer(mercator).problem.toStdString();
    EXPECT_NEAR(
        metres->first, 261600.8, 1); // 2.35 degrees east of Greenwich, on the equator's scale

    // As a layer's sourceCrs: the copy of the grid moves the point as PROJ's own does.
    const auto own = onlyPoint(onlyLayer(
        load(ws, QStringLiteral("point.geojson"), sourceCrs + "ntf_r93.gsb +type=crs\"")));
    const auto copy = onlyPoint(onlyLayer(
        load(ws, QStringLiteral("point.geojson"), sourceCrs + gridPath + " +type=crs\"")));
    ASSERT_TRUE(own);
    EXPECT_EQ(copy, own);

    // A pipe named by the document is refused as it is checked, on the calling thread.
    const QString pipe = ws.path(QStringLiteral("pipe"));
    makePipe(pipe);
    const QString doc = ws.write(QStringLiteral("pipe.gvd"),
        documentOver(QStringLiteral("point.geojson"), QStringLiteral("+init=%1:merc").arg(pipe)));
    QString why;
    EXPECT_FALSE(validateDocument(doc, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("%1 is not a regular file").arg(pipe)))
        << why.toStdString();
}

} // namespace

namespace {

// A raster layer's file, loaded and read at every level of it on several threads, its dataset
// closed as the layer goes: GDAL writes nothing of its own beside the file (statistics,
// overviews, a .aux.xml), in a folder it may write and in one it may not.
TEST(Files, ReadingARasterWritesNothingBesideIt)
{
    for (const bool readOnlyFolder : { false, true }) {
        SCOPED_TRACE(readOnlyFolder ? "a read-only folder" : "a folder GDAL may write");
        Workspace ws;
        // Without overviews or statistics, so that GDAL would have both to make.
        fixtures::GeoTiffLayout layout;
        layout.width = 1500;
        layout.height = 300;
        layout.noData = 7;
        layout.options = { "TILED=YES", "COMPRESS=DEFLATE" };
        fixtures::writeGeoTiff(ws.path(QStringLiteral("r.tif")), layout);
        const QString doc = ws.write(QStringLiteral("doc.gvd"),
            documentOver(QStringLiteral("r.tif"), QStringLiteral("EPSG:3857"),
                R"("raster": { "resampling": "average" })"));
        const QByteArray folder = QFile::encodeName(ws.path(QString()));
        if (readOnlyFolder) {
            ASSERT_EQ(::chmod(folder.constData(), 0555), 0);
        }
        {
            const FolderUnchanged unchanged { ws };
            DocumentContent content = readDocument(doc);
            const Layer layer = onlyLayer(content);
            ASSERT_TRUE(layer.isRaster()) << layer.problem.toStdString();
            content = {};
            std::vector<std::thread> threads;
            for (int t = 0; t < 3; ++t) {
                threads.emplace_back([&layer, t] {
                    std::vector<float> cells(3 * 100 * 20);
                    const int bands[] = { 1 };
                    for (const auto resampling :
                        { RasterResampling::Nearest, RasterResampling::Bilinear,
                            RasterResampling::Cubic, RasterResampling::Average })
                        layer.raster->read(bands, QRect(t * 100, 0, 1500 - t * 100, 300), -1,
                            QSize(100, 20), resampling, nullptr, cells.data());
                });
            }
            for (std::thread &t : threads)
                t.join();
        }
        ::chmod(folder.constData(), 0755);
    }
}

// How many of the process's descriptors have the file open.
int descriptorsOf(const QString &path)
{
    const QByteArray target = QFile::encodeName(QFileInfo(path).canonicalFilePath());
    int open = 0;
    for (const QString &fd :
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System)) {
        char link[4096];
        const QByteArray name = QFile::encodeName(QStringLiteral("/proc/self/fd/") + fd);
        const ssize_t n = ::readlink(name.constData(), link, sizeof link);
        open += n > 0 && QByteArray(link, int(n)) == target;
    }
    return open;
}

TEST(Files, ARastersThreadsCloseTheFileAsTheyOrItGo)
{
    Workspace ws;
    const QString path = ws.path(QStringLiteral("r.tif"));
    fixtures::writeGeoTiff(path, fixtures::GeoTiffLayout {});
    std::optional<Layer> layer = onlyLayer(load(ws, QStringLiteral("r.tif")));
    ASSERT_TRUE(layer->isRaster()) << layer->problem.toStdString();
    EXPECT_EQ(descriptorsOf(path), 1); // the load's, kept for the first draw
    const auto read = [&] {
        std::vector<float> cells(64 * 32);
        const int band = 1;
        layer->raster->read({ &band, 1 }, QRect(0, 0, 64, 32), -1, QSize(64, 32),
            RasterResampling::Nearest, nullptr, cells.data());
    };
    std::thread(read).join(); // takes the load's, and closes it as it ends
    EXPECT_EQ(descriptorsOf(path), 0);
    std::thread(read).join(); // opens its own
    EXPECT_EQ(descriptorsOf(path), 0);
    read();
    read();
    EXPECT_EQ(descriptorsOf(path), 1); // this thread's, kept while it lives
    layer.reset();
    EXPECT_EQ(descriptorsOf(path), 0);
}

TEST(Files, ARasterReplacedAfterItsLoadIsReadAsItWasOrAsNothing)
{
    Workspace ws;
    fixtures::GeoTiffLayout layout;
    fixtures::writeGeoTiff(ws.path(QStringLiteral("r.tif")), layout);
    DocumentContent content = load(ws, QStringLiteral("r.tif"));
    const Layer layer = onlyLayer(content);
    ASSERT_TRUE(layer.isRaster()) << layer.problem.toStdString();
    const int band = 1;
    const QRect whole(0, 0, layout.width, layout.height);
    auto read = [&](RasterRead *result) {
        std::vector<float> cells(std::size_t(layout.width * layout.height));
        *result = layer.raster->read({ &band, 1 }, whole, -1, whole.size(),
            RasterResampling::Nearest, nullptr, cells.data());
        return cells;
    };
    RasterRead first;
    const std::vector<float> before = read(&first); // this thread's dataset: the load's
    EXPECT_TRUE(first.warning.isEmpty()) << first.warning.toStdString();

    // Another file of fewer cells and more bands moved into its place, as a download does.
    fixtures::GeoTiffLayout other = layout;
    other.width = 8;
    other.bands = 3;
    fixtures::writeGeoTiff(ws.path(QStringLiteral("new.tif")), other);
    ASSERT_EQ(::rename(QFile::encodeName(ws.path(QStringLiteral("new.tif"))).constData(),
                  QFile::encodeName(ws.path(QStringLiteral("r.tif"))).constData()),
        0);
    // A thread that opens the file now reads nothing of it, and says why.
    RasterRead fresh;
    std::vector<float> after;
    std::thread([&] { after = read(&fresh); }).join();
    EXPECT_TRUE(fresh.warning.contains(QStringLiteral("has changed since the document was loaded")))
        << fresh.warning.toStdString();
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](float v) { return std::isnan(v); }));
    // One that opened it before reads on what it opened.
    RasterRead again;
    EXPECT_EQ(read(&again), before);
    EXPECT_TRUE(again.warning.isEmpty());
}

} // namespace
