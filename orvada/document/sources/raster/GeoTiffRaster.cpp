#include "GeoTiffRaster.h"

#include "orvada/base/GuardedFile.h"
#include "orvada/document/format/SourcePolicy.h"
#include "orvada/document/geometry/Reprojection.h"
#include "orvada/document/sources/DataAccess.h"
#include "orvada/document/sources/DataSource.h"
#include "orvada/document/sources/GdalMessages.h"
#include "orvada/proj/ProjContext.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <limits>
#include <mutex>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <vector>

namespace orvada {

namespace {

    // What tells that the file at a path is still the one the load read: a handle opened later
    // for a draw must read the same file, or nothing.
    struct FileIdentity
    {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long long modifiedNs = 0;

        bool operator==(const FileIdentity &) const = default;
    };

    std::optional<FileIdentity> identityOf(const QString &path)
    {
        struct stat st;
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return std::nullopt;
        return FileIdentity { st.st_dev, st.st_ino, st.st_size,
            (long long)st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec };
    }

    // Opens the file with the GTiff driver alone, to read, guarded as every source is.
    SourceDataset openRaster(const QString &path, QString &problem)
    {
        initialiseDataAccess();
        problem = localFileProblem(path);
        if (!problem.isEmpty())
            return nullptr;
        const ReadOnlyFiles readOnly;
        const FileRefusals refused;
        GdalMessages messages;
        const char *const drivers[] = { "GTiff", nullptr };
        // The file's own georeferencing only: no world file or .tab beside it is looked for.
        const char *const options[] = { "GEOREF_SOURCES=INTERNAL", nullptr };
        SourceDataset dataset(GDALDataset::Open(QFile::encodeName(path).constData(),
            GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, options, nullptr));
        if (const QString why = notRegularProblem(path, refused); !why.isEmpty()) {
            problem = why;
            return nullptr;
        }
        if (!dataset) {
            const QString said = messages.summary();
            problem = QStringLiteral("%1 cannot be opened as GTiff%2")
                          .arg(path, said.isEmpty() ? QString() : QStringLiteral(": ") + said);
        }
        return dataset;
    }

    RasterBandColour colourOf(GDALColorInterp interp)
    {
        switch (interp) {
        case GCI_GrayIndex:
            return RasterBandColour::Grey;
        case GCI_PaletteIndex:
            return RasterBandColour::Palette;
        case GCI_RedBand:
            return RasterBandColour::Red;
        case GCI_GreenBand:
            return RasterBandColour::Green;
        case GCI_BlueBand:
            return RasterBandColour::Blue;
        case GCI_AlphaBand:
            return RasterBandColour::Alpha;
        default:
            return RasterBandColour::Undefined;
        }
    }

    std::optional<double> storedStatistic(GDALRasterBand &band, const char *name)
    {
        const char *item = band.GetMetadataItem(name);
        if (!item)
            return std::nullopt;
        bool ok = false;
        const double value = QByteArray(item).trimmed().toDouble(&ok);
        return ok && std::isfinite(value) ? std::optional(value) : std::nullopt;
    }

    // The entries of a band's table that a cell can name: no more than its type holds values.
    std::vector<QRgb> colourTableOf(GDALRasterBand &band, GDALDataType type)
    {
        std::vector<QRgb> table;
        const GDALColorTable *colours = band.GetColorTable();
        if (!colours)
            return table;
        const int bits = GDALGetDataTypeSizeBits(type);
        const int values = GDALDataTypeIsInteger(type) && bits <= 16 ? 1 << bits : 1 << 16;
        const int count = std::min(colours->GetColorEntryCount(), values);
        table.reserve(std::size_t(std::max(count, 0)));
        const auto channel = [](short c) { return std::clamp(int(c), 0, 255); };
        for (int i = 0; i < count; ++i) {
            GDALColorEntry e {};
            if (!colours->GetColorEntryAsRGB(i, &e))
                e = { 0, 0, 0, 0 };
            const int alpha = colours->GetPaletteInterpretation() == GPI_RGB ? channel(e.c4) : 255;
            table.push_back(qRgba(channel(e.c1), channel(e.c2), channel(e.c3), alpha));
        }
        return table;
    }

    GDALRIOResampleAlg algorithmOf(RasterResampling resampling)
    {
        switch (resampling) {
        case RasterResampling::Nearest:
            return GRIORA_NearestNeighbour;
        case RasterResampling::Bilinear:
            return GRIORA_Bilinear;
        case RasterResampling::Cubic:
            return GRIORA_Cubic;
        case RasterResampling::Average:
            return GRIORA_Average;
        }
        return GRIORA_NearestNeighbour;
    }

    int CPL_STDCALL stopWhenCancelled(double, const char *, void *data)
    {
        const auto *cancel = static_cast<const std::atomic<bool> *>(data);
        return cancel && cancel->load(std::memory_order_relaxed) ? FALSE : TRUE;
    }

    bool isCancelled(const std::atomic<bool> *cancel)
    {
        return cancel && cancel->load(std::memory_order_relaxed);
    }

    // A window of one level's cells, in fractions of cells, and the whole cells that hold it.
    struct LevelWindow
    {
        double x, y, width, height;
        int column, row, columns, rows;
    };

    LevelWindow levelWindow(double x, double y, double width, double height, int levelWidth,
        int levelHeight)
    {
        LevelWindow w;
        w.x = std::clamp(x, 0.0, double(levelWidth));
        w.y = std::clamp(y, 0.0, double(levelHeight));
        w.width = std::clamp(width, 0.0, double(levelWidth) - w.x);
        w.height = std::clamp(height, 0.0, double(levelHeight) - w.y);
        w.column = std::min(int(std::floor(w.x)), levelWidth - 1);
        w.row = std::min(int(std::floor(w.y)), levelHeight - 1);
        w.columns = std::clamp(int(std::ceil(w.x + w.width)) - w.column, 1, levelWidth - w.column);
        w.rows = std::clamp(int(std::ceil(w.y + w.height)) - w.row, 1, levelHeight - w.row);
        if (w.width <= 0 || w.x < w.column || w.x + w.width > w.column + w.columns) {
            w.x = w.column;
            w.width = w.columns;
        }
        if (w.height <= 0 || w.y < w.row || w.y + w.height > w.row + w.rows) {
            w.y = w.row;
            w.height = w.rows;
        }
        return w;
    }

    // Reads a window of one level into out columns × rows of floats, lineFloats apart.
    CPLErr readWindow(GDALRasterBand &band, const LevelWindow &w, int columns, int rows,
        float *into, std::size_t lineFloats, GDALRIOResampleAlg algorithm,
        const std::atomic<bool> *cancel)
    {
        GDALRasterIOExtraArg extra;
        INIT_RASTERIO_EXTRA_ARG(extra);
        extra.eResampleAlg = algorithm;
        extra.pfnProgress = &stopWhenCancelled;
        extra.pProgressData = const_cast<std::atomic<bool> *>(cancel);
        extra.bFloatingPointWindowValidity = TRUE;
        extra.dfXOff = w.x;
        extra.dfYOff = w.y;
        extra.dfXSize = w.width;
        extra.dfYSize = w.height;
        return band.RasterIO(GF_Read, w.column, w.row, w.columns, w.rows, into, columns, rows,
            GDT_Float32, sizeof(float), GSpacing(lineFloats * sizeof(float)), &extra);
    }

    void fillNaN(float *into, int columns, int rows, std::size_t lineFloats)
    {
        for (int r = 0; r < rows; ++r)
            std::fill_n(into + std::size_t(r) * lineFloats, columns,
                std::numeric_limits<float>::quiet_NaN());
    }

    class GeoTiffRaster final : public RasterData
    {
    public:
        GeoTiffRaster(QString path, RasterInfo info, std::vector<int> overviewIndex,
            FileIdentity identity, SourceDataset first)
            : m_path(std::move(path)), m_info(std::move(info)),
              m_overviewIndex(std::move(overviewIndex)), m_identity(identity)
        {
            m_free.push_back(std::move(first));
        }

        const RasterInfo &info() const override { return m_info; }

        RasterRead read(std::span<const int> bands, QRect window, int overview, QSize out,
            RasterResampling resampling, const std::atomic<bool> *cancel,
            float *dest) const override;

    private:
        // A dataset of the calling thread's own for the length of a read: one no other read
        // holds, opened if there is none.
        class Lease
        {
        public:
            Lease(const GeoTiffRaster &raster, QString &problem)
                : m_raster(raster), m_dataset(raster.take(problem))
            {
            }
            ~Lease()
            {
                if (m_dataset)
                    m_raster.give(std::move(m_dataset));
            }
            Lease(const Lease &) = delete;
            Lease &operator=(const Lease &) = delete;
            GDALDataset *get() const { return m_dataset.get(); }

        private:
            const GeoTiffRaster &m_raster;
            SourceDataset m_dataset;
        };

        SourceDataset take(QString &problem) const;
        void give(SourceDataset dataset) const
        {
            const std::lock_guard lock(m_mutex);
            m_free.push_back(std::move(dataset));
        }
        bool isSameHeader(GDALDataset &dataset) const;
        GDALRasterBand *levelBand(GDALDataset &dataset, int band, int overview) const;
        void readBand(GDALRasterBand &band, QRect window, QSize out,
            GDALRIOResampleAlg algorithm, const std::atomic<bool> *cancel, float *into,
            RasterRead &result, int &failedPieces, QString &firstFailure) const;

        QString m_path;
        RasterInfo m_info;
        std::vector<int> m_overviewIndex; // GDAL's index of each of info().overviews
        FileIdentity m_identity;
        mutable std::mutex m_mutex;
        mutable std::vector<SourceDataset> m_free;
    };

    SourceDataset GeoTiffRaster::take(QString &problem) const
    {
        {
            const std::lock_guard lock(m_mutex);
            if (!m_free.empty()) {
                SourceDataset dataset = std::move(m_free.back());
                m_free.pop_back();
                return dataset;
            }
        }
        // A file swapped, grown or rewritten since the load is not read: its cells would not
        // be those of the header the layer was made from.
        const QString changed
            = QStringLiteral("%1 has changed since the document was loaded; load it again")
                  .arg(m_path);
        if (identityOf(m_path) != std::optional(m_identity)) {
            problem = changed;
            return nullptr;
        }
        SourceDataset dataset = openRaster(m_path, problem);
        if (dataset && !isSameHeader(*dataset)) {
            problem = changed;
            return nullptr;
        }
        return dataset;
    }

    bool GeoTiffRaster::isSameHeader(GDALDataset &dataset) const
    {
        if (dataset.GetRasterXSize() != m_info.width || dataset.GetRasterYSize() != m_info.height
            || dataset.GetRasterCount() != int(m_info.bands.size()))
            return false;
        GDALRasterBand *first = dataset.GetRasterBand(1);
        if (!first)
            return false;
        for (std::size_t i = 0; i < m_overviewIndex.size(); ++i) {
            GDALRasterBand *o = first->GetOverview(m_overviewIndex[i]);
            if (!o || o->GetXSize() != m_info.overviews[i].width()
                || o->GetYSize() != m_info.overviews[i].height())
                return false;
        }
        return true;
    }

    GDALRasterBand *GeoTiffRaster::levelBand(GDALDataset &dataset, int band, int overview) const
    {
        GDALRasterBand *full = dataset.GetRasterBand(band);
        if (!full || overview < 0)
            return full;
        GDALRasterBand *o = full->GetOverview(m_overviewIndex[std::size_t(overview)]);
        const QSize size = m_info.overviews[std::size_t(overview)];
        return o && o->GetXSize() == size.width() && o->GetYSize() == size.height() ? o : nullptr;
    }

    void GeoTiffRaster::readBand(GDALRasterBand &band, QRect window, QSize out,
        GDALRIOResampleAlg algorithm, const std::atomic<bool> *cancel, float *into,
        RasterRead &result, int &failedPieces, QString &firstFailure) const
    {
        const int levelWidth = band.GetXSize(), levelHeight = band.GetYSize();
        const double sx = double(levelWidth) / m_info.width;
        const double sy = double(levelHeight) / m_info.height;
        const double x0 = window.x() * sx, y0 = window.y() * sy;
        const double width = window.width() * sx, height = window.height() * sy;
        const auto line = std::size_t(out.width());
        GdalMessages messages;
        const LevelWindow whole = levelWindow(x0, y0, width, height, levelWidth, levelHeight);
        if (readWindow(band, whole, out.width(), out.height(), into, line, algorithm, cancel)
            == CE_None)
            return;
        if (isCancelled(cancel)) {
            result.cancelled = true;
            return;
        }
        // Some block could not be read: read again in pieces of about a block each, so that
        // what can be read is drawn, and a piece that cannot is nothing there.
        int blockWidth = 0, blockHeight = 0;
        band.GetBlockSize(&blockWidth, &blockHeight);
        const double cellsX = width / out.width(), cellsY = height / out.height();
        int pieceWidth = std::clamp(int(std::max(1, blockWidth) / cellsX), 1, out.width());
        int pieceHeight = std::clamp(int(std::max(1, blockHeight) / cellsY), 1, out.height());
        const auto pieces = [&] {
            return (long long)((out.width() + pieceWidth - 1) / pieceWidth)
                * ((out.height() + pieceHeight - 1) / pieceHeight);
        };
        while (pieces() > 16384) {
            pieceWidth = std::min(out.width(), pieceWidth * 2);
            pieceHeight = std::min(out.height(), pieceHeight * 2);
        }
        for (int oy = 0; oy < out.height(); oy += pieceHeight) {
            for (int ox = 0; ox < out.width(); ox += pieceWidth) {
                if (isCancelled(cancel)) {
                    result.cancelled = true;
                    return;
                }
                const int columns = std::min(pieceWidth, out.width() - ox);
                const int rows = std::min(pieceHeight, out.height() - oy);
                const LevelWindow piece = levelWindow(x0 + ox * cellsX, y0 + oy * cellsY,
                    columns * cellsX, rows * cellsY, levelWidth, levelHeight);
                float *at = into + std::size_t(oy) * line + std::size_t(ox);
                if (readWindow(band, piece, columns, rows, at, line, algorithm, cancel)
                    != CE_None) {
                    fillNaN(at, columns, rows, line);
                    ++failedPieces;
                }
            }
        }
        if (firstFailure.isEmpty())
            firstFailure = messages.firstError();
    }

    RasterRead GeoTiffRaster::read(std::span<const int> bands, QRect window, int overview,
        QSize out, RasterResampling resampling, const std::atomic<bool> *cancel,
        float *dest) const
    {
        if (out.isEmpty() || window.isEmpty()
            || !QRect(0, 0, m_info.width, m_info.height).contains(window) || overview < -1
            || overview >= int(m_info.overviews.size()))
            throw std::invalid_argument("a raster's read outside the raster");
        for (const int b : bands) {
            if (b < 1 || b > int(m_info.bands.size()))
                throw std::invalid_argument("a raster's read of a band it does not hold");
        }
        const std::size_t cells = std::size_t(out.width()) * std::size_t(out.height());
        RasterRead result;
        const auto nothing = [&](std::size_t from) {
            std::fill(dest + from * cells, dest + bands.size() * cells,
                std::numeric_limits<float>::quiet_NaN());
        };
        if (isCancelled(cancel)) {
            result.cancelled = true;
            nothing(0);
            return result;
        }
        // GDAL opens and reads beside the file on this thread: nothing of it may be written.
        const ReadOnlyFiles readOnly;
        QString problem;
        const Lease lease(*this, problem);
        if (!lease.get()) {
            result.warning = problem;
            nothing(0);
            return result;
        }
        int failedPieces = 0;
        QString firstFailure;
        for (std::size_t k = 0; k < bands.size(); ++k) {
            float *into = dest + k * cells;
            GDALRasterBand *band = levelBand(*lease.get(), bands[k], overview);
            if (!band) {
                result.warning = QStringLiteral("%1 has changed since the document was loaded; "
                                                "load it again")
                                     .arg(m_path);
                nothing(k);
                return result;
            }
            readBand(*band, window, out, algorithmOf(resampling), cancel, into, result,
                failedPieces, firstFailure);
            if (result.cancelled) {
                nothing(k);
                return result;
            }
            const std::optional<double> noData = m_info.bands[std::size_t(bands[k] - 1)].noData;
            if (noData && !std::isnan(*noData)) {
                const auto value = float(*noData);
                std::replace(into, into + cells, value, std::numeric_limits<float>::quiet_NaN());
            }
        }
        if (failedPieces > 0)
            result.warning = QStringLiteral("%1: part of it could not be read and is drawn as "
                                            "nothing there%2")
                                 .arg(m_path,
                                     firstFailure.isEmpty() ? QString()
                                                            : QStringLiteral(" (%1)").arg(firstFailure));
        return result;
    }

    // Why the header cannot be drawn from, or nothing.
    QString geoTransformProblem(const QString &path, const std::array<double, 6> &t, int width,
        int height)
    {
        const bool finite = std::all_of(t.begin(), t.end(), [](double v) { return std::isfinite(v); });
        const double determinant = t[1] * t[5] - t[2] * t[4];
        const double farX = t[0] + width * t[1] + height * t[2];
        const double farY = t[3] + width * t[4] + height * t[5];
        if (!finite || !std::isfinite(determinant) || determinant == 0
            || !std::isfinite(1 / determinant) || !std::isfinite(farX) || !std::isfinite(farY))
            return QStringLiteral("%1 has a geotransform that is not finite or cannot be inverted")
                .arg(path);
        return {};
    }

} // namespace

long long rasterCacheBytes()
{
    const GIntBig memory = CPLGetUsablePhysicalRAM();
    // Where the memory cannot be told, as on a small machine.
    return memory > 0 ? memory / 16 : 256LL << 20;
}

RasterOpening openGeoTiff(const LayerDescription &layer)
{
    RasterOpening opening;
    QString problem;
    const std::optional<FileIdentity> identity = identityOf(layer.path);
    SourceDataset dataset = openRaster(layer.path, problem);
    if (!dataset || !identity) {
        opening.problem = problem.isEmpty() ? QStringLiteral("%1 cannot be read").arg(layer.path)
                                            : problem;
        return opening;
    }
    const ReadOnlyFiles readOnly;
    const FileRefusals refused;
    GdalMessages messages;
    const QString path = layer.path;
    const auto fail = [&](const QString &why) {
        opening.problem = why;
        return opening;
    };

    RasterInfo info;
    info.width = dataset->GetRasterXSize();
    info.height = dataset->GetRasterYSize();
    const int bandCount = dataset->GetRasterCount();
    if (info.width < 1 || info.height < 1 || bandCount < 1)
        return fail(QStringLiteral("%1 holds no cells").arg(path));

    if (dataset->GetGeoTransform(info.geoTransform.data()) != CE_None) {
        if (dataset->GetGCPCount() > 0)
            return fail(QStringLiteral("%1 is georeferenced by control points only, which are "
                                       "not read: it has no geotransform")
                            .arg(path));
        return fail(QStringLiteral("%1 has no georeferencing (no geotransform)").arg(path));
    }
    if (const QString why = geoTransformProblem(path, info.geoTransform, info.width, info.height);
        !why.isEmpty())
        return fail(why);

    if (!layer.sourceCrs.isEmpty()) {
        info.crs = layer.sourceCrs;
    } else if (const OGRSpatialReference *srs = dataset->GetSpatialRef()) {
        char *wkt = nullptr;
        const char *options[] = { "FORMAT=WKT2_2019", nullptr };
        if (srs->exportToWkt(&wkt, options) == OGRERR_NONE && wkt)
            info.crs = QString::fromUtf8(wkt);
        CPLFree(wkt);
        if (!info.crs.isEmpty())
            checkFilesNamedByData(info.crs.toStdString());
    }
    if (info.crs.isEmpty())
        return fail(QStringLiteral("%1 has no coordinate system: give the layer's \"sourceCrs\"")
                        .arg(path));
    if (QString why; !isUsableCrs(info.crs, &why))
        return fail(QStringLiteral("%1: its coordinate system cannot be drawn from: %2")
                        .arg(path, why));

    // GDAL holds a block whole, and a file of pixels interleaved decodes every band's block at
    // once.
    const char *interleave = dataset->GetMetadataItem("INTERLEAVE", "IMAGE_STRUCTURE");
    const bool pixelInterleaved = interleave && EQUAL(interleave, "PIXEL");
    for (int b = 1; b <= bandCount; ++b) {
        GDALRasterBand *band = dataset->GetRasterBand(b);
        if (!band)
            return fail(QStringLiteral("%1 cannot be read: band %2 is missing").arg(path).arg(b));
        const GDALDataType type = band->GetRasterDataType();
        if (type == GDT_Unknown || GDALDataTypeIsComplex(type))
            return fail(QStringLiteral("%1 holds complex numbers or cells of an unknown type, "
                                       "which are not drawn")
                            .arg(path));
        int blockWidth = 0, blockHeight = 0;
        band->GetBlockSize(&blockWidth, &blockHeight);
        const double blockBytes = double(blockWidth) * double(blockHeight)
            * GDALGetDataTypeSizeBytes(type) * (pixelInterleaved ? bandCount : 1);
        if (blockWidth < 1 || blockHeight < 1 || blockBytes > double(RasterLimits::maxBlockBytes))
            return fail(QStringLiteral("%1 is stored in blocks of %L2 × %L3 cells, each larger "
                                       "than the %L4 MiB one block may take")
                            .arg(path)
                            .arg(blockWidth)
                            .arg(blockHeight)
                            .arg(RasterLimits::maxBlockBytes >> 20));
        RasterBandInfo bandInfo;
        bandInfo.colour = colourOf(band->GetColorInterpretation());
        bandInfo.integer = GDALDataTypeIsInteger(type);
        int hasNoData = FALSE;
        const double noData = band->GetNoDataValue(&hasNoData);
        if (layer.rasterStyle.noData)
            bandInfo.noData = layer.rasterStyle.noData;
        else if (hasNoData)
            bandInfo.noData = noData;
        bandInfo.colourTable = colourTableOf(*band, type);
        bandInfo.storedMinimum = storedStatistic(*band, "STATISTICS_MINIMUM");
        bandInfo.storedMaximum = storedStatistic(*band, "STATISTICS_MAXIMUM");
        if (!bandInfo.storedMinimum || !bandInfo.storedMaximum
            || *bandInfo.storedMinimum > *bandInfo.storedMaximum)
            bandInfo.storedMinimum = bandInfo.storedMaximum = std::nullopt;
        info.bands.push_back(std::move(bandInfo));
    }

    const RasterStyle &style = layer.rasterStyle;
    std::vector<int> named = style.bands;
    if (style.band > 0)
        named.push_back(style.band);
    for (const int b : named) {
        if (b > bandCount)
            return fail(QStringLiteral("the layer draws band %1, but %2 holds %3")
                            .arg(b)
                            .arg(path,
                                bandCount == 1 ? QStringLiteral("one band")
                                               : QStringLiteral("%L1 bands").arg(bandCount)));
    }

    // The file's own overviews, largest first, each smaller than the one before: GDAL's order
    // is the file's, which need not be.
    std::vector<int> overviewIndex;
    GDALRasterBand *first = dataset->GetRasterBand(1);
    const int overviewCount = std::min(first->GetOverviewCount(), 4096);
    std::vector<std::pair<QSize, int>> levels;
    for (int i = 0; i < overviewCount; ++i) {
        GDALRasterBand *o = first->GetOverview(i);
        if (!o || o->GetXSize() < 1 || o->GetYSize() < 1 || o->GetXSize() >= info.width
            || o->GetYSize() > info.height)
            continue;
        levels.push_back({ QSize(o->GetXSize(), o->GetYSize()), i });
    }
    std::stable_sort(levels.begin(), levels.end(),
        [](const auto &a, const auto &b) { return a.first.width() > b.first.width(); });
    for (const auto &[size, index] : levels) {
        if (int(info.overviews.size()) == RasterLimits::maxOverviews)
            break;
        if (!info.overviews.empty() && size.width() >= info.overviews.back().width())
            continue;
        info.overviews.push_back(size);
        overviewIndex.push_back(index);
    }

    opening.notes << messages.notes();
    addNamedByDataNotes(opening.notes, path, refused);
    if (info.overviews.empty()
        && std::max(info.width, info.height) > RasterLimits::smallWithoutOverviews)
        opening.notes << QStringLiteral(
            "%1 has no overviews and will be read with subsampling, which is slow for a file of "
            "%L2 × %L3 cells")
                             .arg(path)
                             .arg(info.width)
                             .arg(info.height);
    opening.notes.removeDuplicates();
    opening.raster = std::make_shared<GeoTiffRaster>(
        path, std::move(info), std::move(overviewIndex), *identity, std::move(dataset));
    return opening;
}

} // namespace orvada
