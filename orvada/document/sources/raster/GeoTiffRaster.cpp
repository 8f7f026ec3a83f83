/*
 * Opens a GeoTIFF through GDAL, refuses one that cannot be drawn from, and then reads windows of
 * it as floats in which NaN means nothing there. openGeoTiff gathers the header into a RasterInfo
 * and hands it, with the open dataset and the file's identity, to a GeoTiffRaster. Each read
 * checks its arguments, finds the calling thread's own dataset, picks the level's band and
 * resamples, through GDAL or here according to who knows the no-data value. The threads share only
 * the map of datasets, under its mutex. A dataset opened later must match the identity and header
 * of the load, or nothing is read.
 */
#include "GeoTiffRaster.h"

#include "orvada/base/GuardedFile.h"
#include "orvada/document/format/SourcePolicy.h"
#include "orvada/document/geometry/Reprojection.h"
#include "orvada/document/sources/DataAccess.h"
#include "orvada/document/sources/DataSource.h"
#include "orvada/document/sources/GdalMessages.h"
#include "orvada/model/Extents.h"
#include "orvada/proj/ProjContext.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <vector>

namespace orvada {

namespace {

    // What tells that the file at a path is still the one the load read: a handle opened later
    // for a draw must read the same file, or nothing.
    struct FileIdentity
    {
        // Device and inode tell which file it is; size and modification time tell whether that
        // file was rewritten in place. All four take part in the comparison, so a change in one is
        // enough to refuse a later open.
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long long modifiedNs = 0;

        bool operator==(const FileIdentity &) const = default;
    };

    // Follows symbolic links, as stat does, so a link is identified by the file it leads to, and
    // pointing it elsewhere counts as a change. Returns nothing where stat fails; compared with a
    // stored identity, that is unequal too.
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
        // Asked before GDAL is given the path, so that a path with a problem is never handed to
        // the driver.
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
        // Comes before the test of the dataset: a problem found here holds even if GDAL did open
        // something, which is then closed on return, and it takes the place of GDAL's own message.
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
        // Other interpretations, such as hue or cyan, are no reason to refuse the file: the band
        // is kept, with its colour undefined.
        default:
            return RasterBandColour::Undefined;
        }
    }

    // Statistics are kept as text in the band's metadata. An item that is missing, is not a
    // number, or reads as infinite or NaN gives nothing, so a caller has only finite values to
    // compare.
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
        // An 8-bit band can name 256 entries and a 16-bit one 65536; wider integers and
        // floating-point types are held to 65536 as well. The shift is made only for 16 bits or
        // fewer, so it cannot overflow.
        const int bits = GDALGetDataTypeSizeBits(type);
        const int values = GDALDataTypeIsInteger(type) && bits <= 16 ? 1 << bits : 1 << 16;
        const int count = std::min(colours->GetColorEntryCount(), values);
        table.reserve(std::size_t(std::max(count, 0)));
        const auto channel = [](short c) { return std::clamp(int(c), 0, 255); };
        for (int i = 0; i < count; ++i) {
            // An entry's position in the table is the cell value that names it, so one that GDAL
            // cannot give as RGB must still be pushed: leaving it out would shift every colour
            // after it.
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
        // The switch has no default, so a compiler that checks enumerations can point out a new
        // value without a case. A value that matches none is read as nearest.
        return GRIORA_NearestNeighbour;
    }

    // GDAL calls this as a read goes on, and FALSE makes the read stop and return an error. A
    // cancelled read therefore looks like a failed one, and the caller must look at the flag to
    // tell them apart. Without a flag it runs to the end.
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
        // The fractional window must lie within the whole cells, since both are given to GDAL for
        // the same read; levelWindow sees to that.
        double x, y, width, height;
        int column, row, columns, rows;
    };

    // Clips the window to the level and finds the cells that hold it. With x 10.25 and width 5.5
    // in a level 100 wide, column is 10 and the end, 15.75, rounds up to 16, so columns is 6. The
    // level must be at least one cell in each direction; the result then holds at least one cell
    // as well, even for an empty window.
    LevelWindow levelWindow(
        double x, double y, double width, double height, int levelWidth, int levelHeight)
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
        // Clipping can leave no width, and rounding can put the end a hair past the last cell; the
        // whole cells then stand in for the fraction. For x 100 in a level 100 wide, column is 99
        // and columns 1, so the window becomes the last cell, from 99 with width 1.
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
        // GDAL takes a plain void pointer, hence the cast; stopWhenCancelled only loads the flag
        // through it.
        extra.pProgressData = const_cast<std::atomic<bool> *>(cancel);
        // Without this GDAL would ignore the four fractional values below and resample from the
        // whole cells, which would shift and stretch the result by up to a cell at each edge.
        extra.bFloatingPointWindowValidity = TRUE;
        extra.dfXOff = w.x;
        extra.dfYOff = w.y;
        extra.dfXSize = w.width;
        extra.dfYSize = w.height;
        // The line spacing is that of the full output, not of this read, so that a piece can be
        // written into the middle of a larger picture without touching what lies beside it.
        return band.RasterIO(GF_Read, w.column, w.row, w.columns, w.rows, into, columns, rows,
            GDT_Float32, sizeof(float), GSpacing(lineFloats * sizeof(float)), &extra);
    }

    // Fills only the piece's own columns in each line; the floats between one line's end and the
    // next line's start belong to other pieces.
    void fillNaN(float *into, int columns, int rows, std::size_t lineFloats)
    {
        for (int r = 0; r < rows; ++r)
            std::fill_n(into + std::size_t(r) * lineFloats, columns,
                std::numeric_limits<float>::quiet_NaN());
    }

    // The datasets the threads that read one raster opened, each used by its thread alone.
    struct ThreadDatasets
    {
        // Guards the dataset of the load and the map, not the reads: once a thread has the pointer
        // to its own dataset it reads without the lock.
        std::mutex mutex;
        SourceDataset loaded; // the load's, until a thread takes it
        // A map's nodes stay where they are as others are added.
        std::map<std::thread::id, SourceDataset> datasets;
    };

    // What a thread opened, closed as the thread ends (a worker renewed after a load), where the
    // raster has not gone first: no thread's dataset outlives it or its raster.
    class ThreadsOpened
    {
    public:
        ~ThreadsOpened()
        {
            // The entry has to go with the thread, because the system may give the same id to a
            // later thread, which would then find a dataset it did not open.
            const std::thread::id self = std::this_thread::get_id();
            for (const std::weak_ptr<ThreadDatasets> &weak : m_rasters) {
                // Holding the raster's datasets for the length of the loop keeps them from being
                // destroyed by another thread meanwhile; a raster that has already gone closed its
                // datasets itself.
                const std::shared_ptr<ThreadDatasets> raster = weak.lock();
                if (!raster)
                    continue;
                // Declared outside the locked block so that the dataset is closed after the mutex
                // is released: closing can take time, and other threads may be waiting to look up
                // their own.
                SourceDataset mine;
                {
                    const std::lock_guard lock(raster->mutex);
                    if (auto it = raster->datasets.find(self); it != raster->datasets.end()) {
                        mine = std::move(it->second);
                        raster->datasets.erase(it);
                    }
                }
            }
        }
        void add(const std::shared_ptr<ThreadDatasets> &raster)
        {
            // Rasters that have gone are dropped here, so that a long-lived thread's list does not
            // grow with each document it has drawn.
            std::erase_if(m_rasters, [](const auto &weak) { return weak.expired(); });
            m_rasters.push_back(raster);
        }

    private:
        std::vector<std::weak_ptr<ThreadDatasets>> m_rasters;
    };

    // One for each thread, destroyed as that thread ends; its destructor looks up datasets by the
    // id of the thread it runs on, so it has to run on the thread that filled it.
    thread_local ThreadsOpened threadsOpened;

    // The header and the overview list are fixed at construction, so info() needs no lock. What
    // changes afterwards is behind m_datasets, which is why read can be const and be called from
    // several threads at once.
    class GeoTiffRaster final : public RasterData
    {
    public:
        GeoTiffRaster(QString path, RasterInfo info, std::vector<int> overviewIndex,
            std::vector<bool> noDataUnknownToGdal, FileIdentity identity, SourceDataset first)
            : m_path(std::move(path)), m_info(std::move(info)),
              m_overviewIndex(std::move(overviewIndex)),
              m_noDataUnknownToGdal(std::move(noDataUnknownToGdal)), m_identity(identity)
        {
            m_datasets->loaded = std::move(first);
        }

        const RasterInfo &info() const override { return m_info; }

        RasterRead read(std::span<const int> bands, QRect window, int overview, QSize out,
            RasterResampling resampling, const std::atomic<bool> *cancel,
            float *dest) const override;

    private:
        // The calling thread's dataset, opened on its first read (the load's, for the first
        // thread to read) and kept until the raster goes; none and the problem where the file
        // cannot be read as it was loaded.
        GDALDataset *threadDataset(QString &problem) const;
        SourceDataset open(QString &problem) const;
        bool isSameHeader(GDALDataset &dataset) const;
        GDALRasterBand *levelBand(GDALDataset &dataset, int band, int overview) const;
        LevelWindow levelWindowOf(GDALRasterBand &band, QRect window) const;
        // Reads the level's window into out, through GDAL's resampling; where a block cannot be
        // read, in pieces, each that fails NaN.
        void readBand(GDALRasterBand &band, const LevelWindow &w, QSize out,
            GDALRIOResampleAlg algorithm, const std::atomic<bool> *cancel, float *into,
            RasterRead &result, int &failedPieces, QString &firstFailure) const;
        // The same where the band's no-data value is unknown to GDAL: the cells read as they
        // are and resampled here, no-data cells left out.
        void readResampledHere(GDALRasterBand &band, QRect window, QSize out,
            RasterResampling resampling, float noData, const std::atomic<bool> *cancel, float *into,
            RasterRead &result, int &failedPieces, QString &firstFailure) const;

        QString m_path;
        RasterInfo m_info;
        std::vector<int> m_overviewIndex; // GDAL's index of each of info().overviews
        // Bands whose no-data value is the layer's, not the file's: GDAL's resampling would
        // blend it into the cells beside it, so those reads resample here.
        std::vector<bool> m_noDataUnknownToGdal;
        FileIdentity m_identity;
        // Owned by the raster and held only weakly by the threads' lists, so the datasets close
        // when the raster goes, even while the threads that opened them live on.
        const std::shared_ptr<ThreadDatasets> m_datasets = std::make_shared<ThreadDatasets>();
    };

    // The pointer stays good after the lock is released: map nodes do not move, and an entry is
    // erased only by its own thread as it ends, or with the raster. A thread whose open fails is
    // not recorded, so its next read tries again.
    GDALDataset *GeoTiffRaster::threadDataset(QString &problem) const
    {
        const std::thread::id self = std::this_thread::get_id();
        ThreadDatasets &d = *m_datasets;
        SourceDataset dataset;
        {
            const std::lock_guard lock(d.mutex);
            if (const auto it = d.datasets.find(self); it != d.datasets.end())
                return it->second.get();
            // The first thread to come takes the dataset that the load opened and checked, which
            // saves one opening; later threads find it empty and open their own.
            dataset = std::move(d.loaded);
        }
        // Opened outside the lock: the other threads read on meanwhile.
        if (!dataset)
            dataset = open(problem);
        if (!dataset)
            return nullptr;
        // Recorded only once there is a dataset, so that the thread's end finds and closes it.
        threadsOpened.add(m_datasets);
        const std::lock_guard lock(d.mutex);
        return (d.datasets[self] = std::move(dataset)).get();
    }

    SourceDataset GeoTiffRaster::open(QString &problem) const
    {
        // A file swapped, grown or rewritten since the load is not read: its cells would not
        // be those of the header the layer was made from.
        const QString changed
            = QStringLiteral("%1 has changed since the document was loaded; load it again")
                  .arg(m_path);
        // A file that is gone or cannot be examined gives no identity, so it is reported as
        // changed as well.
        if (identityOf(m_path) != std::optional(m_identity)) {
            problem = changed;
            return nullptr;
        }
        SourceDataset dataset = openRaster(m_path, problem);
        // The path is opened after its identity was taken, so the file could be replaced between
        // the two; comparing the header of what was really opened narrows that gap.
        if (dataset && !isSameHeader(*dataset)) {
            problem = changed;
            return nullptr;
        }
        return dataset;
    }

    // Compares the raster's size, its number of bands and the size of each overview kept at load,
    // the latter on the first band, since that is the band openGeoTiff listed them from.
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

    // Bands count from 1, and overview -1 means the full resolution. Any other overview is a
    // position in info().overviews, which m_overviewIndex turns into GDAL's own index. The size is
    // compared for each band because only the first band's overviews were looked at on load; a
    // band that differs gives null, which read reports.
    GDALRasterBand *GeoTiffRaster::levelBand(GDALDataset &dataset, int band, int overview) const
    {
        GDALRasterBand *full = dataset.GetRasterBand(band);
        if (!full || overview < 0)
            return full;
        GDALRasterBand *o = full->GetOverview(m_overviewIndex[std::size_t(overview)]);
        const QSize size = m_info.overviews[std::size_t(overview)];
        return o && o->GetXSize() == size.width() && o->GetYSize() == size.height() ? o : nullptr;
    }

    // The window comes in cells of the full raster and is scaled by the level's true size rather
    // than by a power of two, since overview sizes are rounded. In a raster 1001 wide with an
    // overview of 501, the factor is about 0.5005, and column 200 falls at about 100.1.
    LevelWindow GeoTiffRaster::levelWindowOf(GDALRasterBand &band, QRect window) const
    {
        const int levelWidth = band.GetXSize(), levelHeight = band.GetYSize();
        const double sx = double(levelWidth) / m_info.width;
        const double sy = double(levelHeight) / m_info.height;
        return levelWindow(window.x() * sx, window.y() * sy, window.width() * sx,
            window.height() * sy, levelWidth, levelHeight);
    }

    // Tries the whole window in one read, and only if that fails goes over it again in pieces.
    // Failed pieces are counted and the first message kept for the caller, who makes one warning
    // for all the bands.
    void GeoTiffRaster::readBand(GDALRasterBand &band, const LevelWindow &whole, QSize out,
        GDALRIOResampleAlg algorithm, const std::atomic<bool> *cancel, float *into,
        RasterRead &result, int &failedPieces, QString &firstFailure) const
    {
        const int levelWidth = band.GetXSize(), levelHeight = band.GetYSize();
        const double x0 = whole.x, y0 = whole.y, width = whole.width, height = whole.height;
        const auto line = std::size_t(out.width());
        GdalMessages messages;
        if (readWindow(band, whole, out.width(), out.height(), into, line, algorithm, cancel)
            == CE_None)
            return;
        // Must come before the retry, since a cancelled read also returns an error and would
        // otherwise be started again piece by piece.
        if (isCancelled(cancel)) {
            result.cancelled = true;
            return;
        }
        // Some block could not be read: read again in pieces of about a block each, so that
        // what can be read is drawn, and a piece that cannot is nothing there.
        int blockWidth = 0, blockHeight = 0;
        band.GetBlockSize(&blockWidth, &blockHeight);
        // Level cells per output pixel, which turns a block's size into pixels. With 1024 cells
        // drawn on 256 pixels this is 4, so a block 256 cells wide makes pieces 64 pixels wide,
        // four across. Blocks smaller than a pixel still give a piece of one pixel.
        const double cellsX = width / out.width(), cellsY = height / out.height();
        int pieceWidth = std::clamp(int(std::max(1, blockWidth) / cellsX), 1, out.width());
        int pieceHeight = std::clamp(int(std::max(1, blockHeight) / cellsY), 1, out.height());
        const auto pieces = [&] {
            return (long long)((out.width() + pieceWidth - 1) / pieceWidth)
                * ((out.height() + pieceHeight - 1) / pieceHeight);
        };
        // Small blocks under a large output would mean a huge number of reads. For 1000 × 1000
        // pixels in pieces of one pixel, doubling goes from 1,000,000 pieces to 250,000, 62,500
        // and then 15,625, where it stops. It must end, because a piece as large as the output
        // leaves just one.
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
                // Each piece's window is worked out from the fractional start of the whole, not
                // from the piece before, so that rounding does not add up and the pieces meet as
                // in a single read.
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

    void GeoTiffRaster::readResampledHere(GDALRasterBand &band, QRect window, QSize out,
        RasterResampling resampling, float noData, const std::atomic<bool> *cancel, float *into,
        RasterRead &result, int &failedPieces, QString &firstFailure) const
    {
        const LevelWindow w = levelWindowOf(band, window);
        // The whole cells under the window, at most about twice the output's in each direction
        // (nearer cells beyond that add nothing a draw can show), read as they are.
        const int columns = std::min(w.columns, 2 * out.width() + 2);
        const int rows = std::min(w.rows, 2 * out.height() + 2);
        std::vector<float> cells(std::size_t(columns) * std::size_t(rows));
        // The fraction is widened to whole cells, so that where all of them are read each float is
        // exactly one cell; the fractional window w is applied afterwards, in the loops below.
        LevelWindow whole = w;
        whole.x = whole.column;
        whole.y = whole.row;
        whole.width = whole.columns;
        whole.height = whole.rows;
        RasterRead own;
        int failed = 0;
        // Nearest neighbour only copies cells, so the no-data value arrives unblended and can be
        // found by comparison. Pieces that cannot be read come back as NaN, and are left out below
        // just like cells of no data.
        readBand(band, whole, QSize(columns, rows), GRIORA_NearestNeighbour, cancel, cells.data(),
            own, failed, firstFailure);
        failedPieces += failed;
        if (own.cancelled) {
            result.cancelled = true;
            return;
        }
        std::replace(cells.begin(), cells.end(), noData, std::numeric_limits<float>::quiet_NaN());
        // Cells read per cell of the level: 1 where all were read, 0.202 where 202 stand for 1000.
        // It carries positions in the level over to positions in the array.
        const double perColumn = double(columns) / w.columns, perRow = double(rows) / w.rows;
        // Positions outside the array take the nearest edge cell, so the bilinear step may ask for
        // a neighbour beyond the border without a test of its own.
        const auto at = [&](int c, int r) {
            return cells[std::size_t(std::clamp(r, 0, rows - 1)) * std::size_t(columns)
                + std::size_t(std::clamp(c, 0, columns - 1))];
        };
        const double pixelWidth = w.width / out.width(), pixelHeight = w.height / out.height();
        for (int j = 0; j < out.height(); ++j) {
            if (isCancelled(cancel)) {
                result.cancelled = true;
                return;
            }
            // The centre of the output pixel, measured in read cells from the first one; a cell
            // with index n covers n to n + 1 and has its centre at n + 0.5.
            const double v = (w.y + (j + 0.5) * pixelHeight - w.row) * perRow;
            for (int i = 0; i < out.width(); ++i) {
                const double u = (w.x + (i + 0.5) * pixelWidth - w.column) * perColumn;
                float value = std::numeric_limits<float>::quiet_NaN();
                if (resampling == RasterResampling::Average) {
                    // The cells whose centres lie under the pixel, or the one under its centre.
                    const int c0 = int(std::ceil(u - 0.5 * pixelWidth * perColumn - 0.5));
                    // With 1000 cells on 100 pixels, perColumn is 0.202 and the first pixel has u
                    // 1.01 and spans 0 to 2.02. That gives c0 0 and c1 1, the cells whose centres
                    // are at 0.5 and 1.5. The max keeps at least one cell where a pixel is
                    // narrower than a cell.
                    const int c1
                        = std::max(c0, int(std::floor(u + 0.5 * pixelWidth * perColumn - 0.5)));
                    const int r0 = int(std::ceil(v - 0.5 * pixelHeight * perRow - 0.5));
                    const int r1
                        = std::max(r0, int(std::floor(v + 0.5 * pixelHeight * perRow - 0.5)));
                    double sum = 0;
                    int count = 0;
                    for (int r = r0; r <= r1; ++r) {
                        for (int c = c0; c <= c1; ++c) {
                            if (const float x = at(c, r); !std::isnan(x)) {
                                sum += x;
                                ++count;
                            }
                        }
                    }
                    // A pixel with nothing but empty cells under it stays NaN, and the division by
                    // zero is avoided.
                    if (count > 0)
                        value = float(sum / count);
                } else if (!std::isnan(at(int(std::floor(u)), int(std::floor(v))))) {
                    // Bilinear over the cells that hold something (cubic too: its lobes would
                    // reach into the cells of no data).
                    const int c = int(std::floor(u - 0.5)), r = int(std::floor(v - 0.5));
                    // The shares of the right and lower neighbours. At u 2.75, c is 2 and fu 0.25,
                    // so cell 2 weighs 0.75 and cell 3 weighs 0.25 along the row. Where cell 3 is
                    // empty, the division by the weight left, 0.75, gives back cell 2's value
                    // undimmed. A pixel whose centre is in an empty cell never gets here, so data
                    // does not spread over the edge of no data.
                    const double fu = u - 0.5 - c, fv = v - 0.5 - r;
                    double sum = 0, weight = 0;
                    for (const auto &[dc, dr, wt] :
                        { std::tuple(0, 0, (1 - fu) * (1 - fv)), std::tuple(1, 0, fu * (1 - fv)),
                            std::tuple(0, 1, (1 - fu) * fv), std::tuple(1, 1, fu * fv) }) {
                        if (const float x = at(c + dc, r + dr); !std::isnan(x) && wt > 0) {
                            sum += wt * x;
                            weight += wt;
                        }
                    }
                    if (weight > 0)
                        value = float(sum / weight);
                }
                into[std::size_t(j) * std::size_t(out.width()) + std::size_t(i)] = value;
            }
        }
    }

    // Writes one plane of out.width() × out.height() floats for each band asked for, one after
    // another in dest, which must have room for them all. A window, overview or band outside the
    // raster is the caller's mistake and throws before dest is touched. Failures of the file are
    // returned as a warning with NaN in place of cells, and a cancelled read is marked as such.
    RasterRead GeoTiffRaster::read(std::span<const int> bands, QRect window, int overview,
        QSize out, RasterResampling resampling, const std::atomic<bool> *cancel, float *dest) const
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
        // Fills the planes from the given one to the last, so that an early return leaves no float
        // of dest unset; the planes before it keep what was read.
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
        GDALDataset *dataset = threadDataset(problem);
        if (!dataset) {
            result.warning = problem;
            nothing(0);
            return result;
        }
        // Both run on over all the bands, so a damaged file yields one warning with the first
        // message, not one for each band.
        int failedPieces = 0;
        QString firstFailure;
        for (std::size_t k = 0; k < bands.size(); ++k) {
            float *into = dest + k * cells;
            GDALRasterBand *band = levelBand(*dataset, bands[k], overview);
            if (!band) {
                result.warning = QStringLiteral("%1 has changed since the document was loaded; "
                                                "load it again")
                                     .arg(m_path);
                nothing(k);
                return result;
            }
            const auto b = std::size_t(bands[k] - 1);
            const std::optional<double> noData = m_info.bands[b].noData;
            // Blending no-data cells GDAL does not know of would spoil their neighbours: -9999
            // averaged with 10 gives -4994.5, which no longer matches the no-data value. Nearest
            // blends nothing, so even then GDAL can do the read and the replacement below finds
            // the value.
            if (isCancelled(cancel))
                result.cancelled = true;
            else if (m_noDataUnknownToGdal[b] && resampling != RasterResampling::Nearest)
                readResampledHere(*band, window, out, resampling, float(*noData), cancel, into,
                    result, failedPieces, firstFailure);
            else
                readBand(*band, levelWindowOf(*band, window), out, algorithmOf(resampling), cancel,
                    into, result, failedPieces, firstFailure);
            // The plane may be partly written by now, so it is emptied again along with those
            // after it.
            if (result.cancelled) {
                nothing(k);
                return result;
            }
            if (noData && !std::isnan(*noData)) {
                // The cells were converted to float by the read, so the no-data value must be too:
                // 0.1 as a double is not equal to 0.1 as a float. A no-data value of NaN is passed
                // over, since those cells are NaN already and NaN equals nothing.
                const auto value = float(*noData);
                std::replace(into, into + cells, value, std::numeric_limits<float>::quiet_NaN());
            }
        }
        if (failedPieces > 0)
            result.warning
                = QStringLiteral("%1: part of it could not be read and is drawn as "
                                 "nothing there%2")
                      .arg(m_path,
                          firstFailure.isEmpty() ? QString()
                                                 : QStringLiteral(" (%1)").arg(firstFailure));
        return result;
    }

    // Why the header cannot be drawn from, or nothing.
    QString geoTransformProblem(
        const QString &path, const std::array<double, 6> &t, int width, int height)
    {
        const bool finite
            = std::all_of(t.begin(), t.end(), [](double v) { return std::isfinite(v); });
        // A cell's place is x = t[0] + column·t[1] + row·t[2] and y = t[3] + column·t[4] +
        // row·t[5], which can be turned back into a cell only if this determinant is not zero.
        // Cells of 10 by 10 with north up give 10 · -10 - 0 = -100. Its reciprocal is tested as
        // well because that of a tiny number overflows: 1e-310 gives infinity.
        const double determinant = t[1] * t[5] - t[2] * t[4];
        // The corner opposite the origin: six finite numbers can still overflow once multiplied by
        // the raster's size.
        const double farX = t[0] + width * t[1] + height * t[2];
        const double farY = t[3] + width * t[4] + height * t[5];
        if (!finite || !std::isfinite(determinant) || determinant == 0
            || !std::isfinite(1 / determinant) || !std::isfinite(farX) || !std::isfinite(farY))
            return QStringLiteral("%1 has a geotransform that is not finite or cannot be inverted")
                .arg(path);
        return {};
    }

} // namespace

// Takes the box of points along the raster's outline in the target system. Returns nothing where
// the reprojection throws or no point comes out finite.
std::optional<ExtentRect> rasterBoundsIn(const RasterInfo &info, const QString &targetCrs)
{
    // Straight edges can bend when reprojected, so the corners alone could miss the furthest point
    // of a side. 32 points on each of four sides make 128 points, or 256 numbers, the 8 × 32
    // reserved below.
    constexpr int PerSide = 32;
    const std::array<double, 6> &t = info.geoTransform;
    std::vector<double> xy;
    xy.reserve(8 * PerSide);
    const auto cell = [&](double column, double row) {
        xy.push_back(t[0] + column * t[1] + row * t[2]);
        xy.push_back(t[3] + column * t[4] + row * t[5]);
    };
    // Each turn adds one point to each side, going round the raster. A side has its first corner
    // but not its last, which is the first of the next side, so no corner is added twice.
    for (int i = 0; i < PerSide; ++i) {
        const double f = double(i) / PerSide;
        cell(f * info.width, 0);
        cell(info.width, f * info.height);
        cell((1 - f) * info.width, info.height);
        cell(0, (1 - f) * info.height);
    }
    try {
        reprojectPoints(xy.data(), xy.size() / 2, info.crs, targetCrs);
    } catch (const std::exception &) {
        return std::nullopt;
    }
    std::optional<ExtentRect> box;
    for (std::size_t i = 0; i + 1 < xy.size(); i += 2) {
        // A point that has no place in the target system is left out, as one infinite or NaN
        // coordinate would spoil the whole box.
        if (!std::isfinite(xy[i]) || !std::isfinite(xy[i + 1]))
            continue;
        const ExtentRect point(xy[i], xy[i + 1], xy[i], xy[i + 1]);
        box = box ? united(*box, point) : point;
    }
    return box;
}

// A sixteenth of the memory this process may use: 16 GiB gives 1 GiB. GDAL returns 0 where it
// cannot tell, and the 256 MiB used then is what a machine of 4 GiB would get.
long long rasterCacheBytes()
{
    const GIntBig memory = CPLGetUsablePhysicalRAM();
    // Where the memory cannot be told, as on a small machine.
    return memory > 0 ? memory / 16 : 256LL << 20;
}

// Checks all that a draw relies on before it makes the raster: size, geotransform, coordinate
// system, cell types, block sizes and the bands the layer names. The first check that fails ends
// the opening with its problem set and no raster.
RasterOpening openGeoTiff(const LayerDescription &layer)
{
    RasterOpening opening;
    QString problem;
    // Taken before the file is opened: if it is replaced in between, the stored identity is the
    // old file's, and a later open by another thread is refused rather than mixed with this
    // header.
    const std::optional<FileIdentity> identity = identityOf(layer.path);
    SourceDataset dataset = openRaster(layer.path, problem);
    if (!dataset || !identity) {
        opening.problem
            = problem.isEmpty() ? QStringLiteral("%1 cannot be read").arg(layer.path) : problem;
        return opening;
    }
    // openRaster's own guards ended as it returned, and the calls below can make GDAL read more of
    // the file, so they are set up again for the rest of the load.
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

    // The layer's own coordinate system comes before the file's, which is how a file with none, or
    // a wrong one, can still be drawn.
    if (!layer.sourceCrs.isEmpty()) {
        info.crs = layer.sourceCrs;
    } else if (const OGRSpatialReference *srs = dataset->GetSpatialRef()) {
        char *wkt = nullptr;
        const char *options[] = { "FORMAT=WKT2_2019", nullptr };
        if (srs->exportToWkt(&wkt, options) == OGRERR_NONE && wkt)
            info.crs = QString::fromUtf8(wkt);
        // GDAL allocates the text, and it has to be freed whether or not the export succeeded;
        // freeing null does nothing.
        CPLFree(wkt);
        if (!info.crs.isEmpty())
            checkFilesNamedByData(info.crs.toStdString());
    }
    if (info.crs.isEmpty())
        return fail(QStringLiteral("%1 has no coordinate system: give the layer's \"sourceCrs\"")
                        .arg(path));
    if (QString why; !isUsableCrs(info.crs, &why))
        return fail(
            QStringLiteral("%1: its coordinate system cannot be drawn from: %2").arg(path, why));

    // GDAL holds a block whole, and a file of pixels interleaved decodes every band's block at
    // once.
    const char *interleave = dataset->GetMetadataItem("INTERLEAVE", "IMAGE_STRUCTURE");
    // With pixels interleaved, a block of 512 × 512 cells of Float32 in 4 bands takes 512 · 512 ·
    // 4 · 4 bytes, 4 MiB, against 1 MiB for a band stored apart. The product is worked out in
    // double, so that a header with huge blocks cannot overflow it and slip under the limit.
    const bool pixelInterleaved = interleave && EQUAL(interleave, "PIXEL");
    std::vector<bool> noDataUnknownToGdal;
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
        // True where the layer gives a value that the file does not: with -9999 in the file and 0
        // in the layer, GDAL would treat the zeros as data. Where both say -9999, GDAL leaves
        // those cells out itself. One entry is pushed for each band, so that band b is found at b
        // - 1.
        noDataUnknownToGdal.push_back(bandInfo.noData && !std::isnan(*bandInfo.noData)
            && !(hasNoData && noData == *bandInfo.noData));
        bandInfo.colourTable = colourTableOf(*band, type);
        bandInfo.storedMinimum = storedStatistic(*band, "STATISTICS_MINIMUM");
        bandInfo.storedMaximum = storedStatistic(*band, "STATISTICS_MAXIMUM");
        // The two are of use only as a range, so if one is missing or they are the wrong way
        // round, both are dropped.
        if (!bandInfo.storedMinimum || !bandInfo.storedMaximum
            || *bandInfo.storedMinimum > *bandInfo.storedMaximum)
            bandInfo.storedMinimum = bandInfo.storedMaximum = std::nullopt;
        info.bands.push_back(std::move(bandInfo));
    }

    const RasterStyle &style = layer.rasterStyle;
    std::vector<int> named = style.bands;
    if (style.band > 0)
        named.push_back(style.band);
    // Found here, a band beyond the file's last is a problem the user can read about; left until
    // the draw, it would make read throw.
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
        // An overview must be narrower than the raster but may be as high: a raster of 1000 × 1
        // can have one of 500 × 1.
        if (!o || o->GetXSize() < 1 || o->GetYSize() < 1 || o->GetXSize() >= info.width
            || o->GetYSize() > info.height)
            continue;
        levels.push_back({ QSize(o->GetXSize(), o->GetYSize()), i });
    }
    // GDAL's index travels with each size, so the order can change without losing which overview
    // is meant. The sort is stable, so of equal widths the one first in the file stays first and
    // is the one kept below.
    std::stable_sort(levels.begin(), levels.end(),
        [](const auto &a, const auto &b) { return a.first.width() > b.first.width(); });
    for (const auto &[size, index] : levels) {
        if (int(info.overviews.size()) == RasterLimits::maxOverviews)
            break;
        // Widths of 250, 500 and 500 are sorted to 500, 500, 250; the second 500 is passed over,
        // leaving sizes 500 and 250 with GDAL's indices 1 and 0. The two lists are filled
        // together, and levelBand relies on their positions matching.
        if (!info.overviews.empty() && size.width() >= info.overviews.back().width())
            continue;
        info.overviews.push_back(size);
        overviewIndex.push_back(index);
    }

    // The notes are gathered after all the calls to GDAL above, so that they include what it said
    // while bands and overviews were looked at.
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
    // The open dataset goes along with the header, for the first thread that reads. Info and the
    // lists are moved from here, so nothing may use them after this.
    opening.raster = std::make_shared<GeoTiffRaster>(path, std::move(info),
        std::move(overviewIndex), std::move(noDataUnknownToGdal), *identity, std::move(dataset));
    return opening;
}

} // namespace orvada
