#include "DataAccess.h"

#include "GdalMessages.h"
#include "GuardedFileSystem.h"
#include "SqliteWatch.h"
#include "orvada/base/SqliteFiles.h"
#include "orvada/document/format/DocumentDescription.h"
#include "orvada/document/format/MessageText.h"
#include "raster/GeoTiffRaster.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_http.h>
#include <cpl_string.h>
#include <cstdlib>
#include <gdal.h>
#include <mutex>
#include <ogr_srs_api.h>
#include <string>

namespace orvada {

namespace {

    // Every HTTP request GDAL makes of its own goes through here and is refused: a GeoJSON
    // file's linked coordinate system, a URL taken as a coordinate system by any driver, a
    // schema or a sidecar file named by a URL. The refusal is a warning, so the layer still
    // loads and says what it did not fetch.
    CPLHTTPResult *refuseFetch(const char *url, CSLConstList, GDALProgressFunc, void *,
        CPLHTTPFetchWriteFunc, void *, void *)
    {
        CPLError(CE_Warning, CPLE_AppDefined, "%s",
            notFetched(url ? QString::fromUtf8(url) : QStringLiteral("a URL"))
                .toUtf8()
                .constData());
        auto *result = static_cast<CPLHTTPResult *>(CPLCalloc(1, sizeof(CPLHTTPResult)));
        result->nStatus = 1;
        result->pszErrBuf = CPLStrdup("network access is disabled");
        return result;
    }

} // namespace

void initialiseDataAccess()
{
    static std::once_flag once;
    std::call_once(once, [] {
        configureSqlite();
        logGdalMessages();
        // PROJ reads this when a context is made; our own contexts also turn it off one by one.
        ::setenv("PROJ_NETWORK", "OFF", 1);
        OSRSetPROJEnableNetwork(FALSE);
        CPLHTTPSetFetchCallback(&refuseFetch, nullptr);
        // The curl file systems (/vsicurl/ and those built on it, /vsis3/ and the like) do not
        // go through the fetch above: they accept no name at all, and would give up at once.
        CPLSetConfigOption("CPL_VSIL_CURL_ALLOWED_FILENAME", "/nonexistent/none");
        CPLSetConfigOption("GDAL_HTTP_MAX_RETRY", "0");
        CPLSetConfigOption("GDAL_HTTP_TIMEOUT", "1");
        CPLSetConfigOption("GDAL_HTTP_CONNECTTIMEOUT", "1");
        // Nor may the cloud file systems ask a metadata service for credentials.
        CPLSetConfigOption("AWS_NO_SIGN_REQUEST", "YES");
        CPLSetConfigOption("CPL_GCE_CHECK_LOCAL_FILES", "NO");
        CPLSetConfigOption("CPL_MACHINE_IS_GCE", "NO");
        // Nor may GDAL keep what it learns of a file in a file beside it (an .aux.xml).
        CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
        // SpatiaLite's functions are not needed to read a GeoPackage, and starting it clears
        // every automatic extension of SQLite's, the watch's among them.
        CPLSetConfigOption("SPATIALITE_LOAD", "NO");
        // Every local file a driver opens goes through the engine's guard, as every file SQLite
        // opens does; a GeoPackage's connection is bounded from the moment it is made.
        guardGdalFiles();
        watchGeoPackageConnections();
        // GDAL parses each object of a GeoJSON file whole, and refuses one it estimates would
        // take more memory than this: by default 200 MiB, less than one large world layer
        // takes. The same figure on any machine, whatever the environment says.
        CPLSetConfigOption("OGR_GEOJSON_MAX_OBJ_SIZE",
            std::to_string(DocumentLimits::maxGeoJsonObjectMiB).c_str());
        // A DEFLATE tile decoded whole goes through libtiff's fast decoder, which takes a stream
        // that inflates past the tile as a whole tile yet leaves the tile's last bytes unwritten
        // (the last match that would overflow is dropped): cells of whatever memory held. Its
        // other decoder fills the tile from the stream's first bytes, the same on every read.
        CPLSetConfigOption("GDAL_TIFF_DEFLATE_SUBCODEC", "ZLIB");
        // Raster cells read stay in GDAL's block cache, within a budget: not a file's worth.
        GDALSetCacheMax64(rasterCacheBytes());
        GDALAllRegister();
    });
}

} // namespace orvada
