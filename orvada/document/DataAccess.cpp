#include "DataAccess.h"

#include <cpl_conv.h>
#include <cstdlib>
#include <gdal.h>
#include <mutex>
#include <ogr_srs_api.h>

namespace orvada {

void initialiseDataAccess()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // PROJ reads this when a context is made; our own contexts also turn it off one by one.
        ::setenv("PROJ_NETWORK", "OFF", 1);
        OSRSetPROJEnableNetwork(FALSE);
        // Documents never name remote files, but nothing a driver finds inside a file may
        // make GDAL fetch one either: its curl file systems accept no name, and HTTP gives up
        // at once.
        CPLSetConfigOption("CPL_VSIL_CURL_ALLOWED_FILENAME", "/nonexistent/none");
        CPLSetConfigOption("GDAL_HTTP_MAX_RETRY", "0");
        CPLSetConfigOption("GDAL_HTTP_TIMEOUT", "1");
        CPLSetConfigOption("GDAL_HTTP_CONNECTTIMEOUT", "1");
        GDALAllRegister();
    });
}

} // namespace orvada
