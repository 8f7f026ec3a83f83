#include "RasterLayerDraw.h"

#include "Hillshade.h"
#include "RasterWarp.h"
#include "orvada/base/Cancel.h"
#include "orvada/base/WorkerPool.h"
#include "orvada/proj/ProjContext.h"
#include "orvada/render/Decimation.h"
#include "orvada/render/RenderLog.h"
#include "orvada/render/RenderSnapshot.h"
#include "orvada/render/TileGrid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <proj.h>
#include <set>

namespace orvada::raster {

namespace {

    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

    struct PjDeleter
    {
        void operator()(PJ *pj) const { proj_destroy(pj); }
    };
    using PjPtr = std::unique_ptr<PJ, PjDeleter>;

    // The coordinate system a text names, as the document's checks take it: a PROJ string
    // names one even without "+type=crs".
    PjPtr crsOf(PJ_CONTEXT *ctx, const QString &text)
    {
        const QByteArray bytes = text.toUtf8();
        PjPtr pj(proj_create(ctx, bytes.constData()));
        if (pj && !proj_is_crs(pj.get()) && text.trimmed().startsWith(QLatin1Char('+')))
            pj.reset(proj_create(ctx, (bytes + " +type=crs").constData()));
        if (pj && !proj_is_crs(pj.get()))
            pj.reset();
        return pj;
    }

    // A thread's transformation from a map's coordinate system to a raster's.
    struct CrsTransform
    {
        bool known = false; // PROJ knows a way (or the two are the same)
        bool identity = false;
        bool geographicTarget = false;
        bool geographicSource = false; // the map's own coordinates are longitudes and latitudes
        PjPtr op;
    };

    // The thread's transformations, made with its PROJ context (made first, so that it goes
    // after them); PROJ objects never leave their thread.
    class Transforms
    {
    public:
        Transforms() { projContext(); }

        const CrsTransform &get(const QString &from, const QString &to)
        {
            auto [found, added] = m_transforms.try_emplace({ from, to });
            if (added) {
                PJ_CONTEXT *ctx = projContext();
                CrsTransform &t = found->second;
                const PjPtr source = crsOf(ctx, from), target = crsOf(ctx, to);
                if (!source || !target)
                    return t;
                auto geographic = [](const PJ *crs) {
                    const PJ_TYPE type = proj_get_type(crs);
                    return type == PJ_TYPE_GEOGRAPHIC_2D_CRS || type == PJ_TYPE_GEOGRAPHIC_3D_CRS
                        || type == PJ_TYPE_GEOGRAPHIC_CRS;
                };
                t.geographicTarget = geographic(target.get());
                t.geographicSource = geographic(source.get());
                if (proj_is_equivalent_to_with_ctx(ctx, source.get(), target.get(),
                        PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS)) {
                    t.known = t.identity = true;
                    return t;
                }
                if (const PjPtr raw { proj_create_crs_to_crs_from_pj(
                        ctx, source.get(), target.get(), nullptr, nullptr) })
                    t.op.reset(proj_normalize_for_visualization(ctx, raw.get()));
                t.known = t.op != nullptr;
            }
            return found->second;
        }

    private:
        std::map<std::pair<QString, QString>, CrsTransform> m_transforms;
    };

    Transforms &transforms()
    {
        thread_local Transforms instance;
        return instance;
    }

    // What a worker keeps from one tile to the next, so that its buffers are made once.
    struct TileBuffers
    {
        CellMap cells;
        std::vector<float> block, shade, part;
        std::vector<double> scratch;
    };

    TileBuffers &tileBuffers()
    {
        thread_local TileBuffers buffers;
        return buffers;
    }

    // The cells a pixel draws on along one axis of a block of n cells, and their weights:
    // u is the pixel centre's place in cells, footprint the pixel's width in cells (average).
    constexpr int MaxTaps = 9;
    int tapsOf(
        float u, int n, RasterResampling resampling, float footprint, int *index, float *weight)
    {
        auto clamp = [n](int i) { return std::clamp(i, 0, n - 1); };
        switch (resampling) {
        case RasterResampling::Nearest:
            index[0] = clamp(int(std::floor(u)));
            weight[0] = 1;
            return 1;
        case RasterResampling::Bilinear: {
            const float x = u - 0.5f, f = x - std::floor(x);
            const int i = int(std::floor(x));
            index[0] = clamp(i);
            index[1] = clamp(i + 1);
            weight[0] = 1 - f;
            weight[1] = f;
            return 2;
        }
        case RasterResampling::Cubic: {
            // Keys' cubic convolution, a = -0.5.
            const float x = u - 0.5f, f = x - std::floor(x);
            const int i = int(std::floor(x));
            const float f2 = f * f, f3 = f2 * f;
            weight[0] = -0.5f * f3 + f2 - 0.5f * f;
            weight[1] = 1.5f * f3 - 2.5f * f2 + 1;
            weight[2] = -1.5f * f3 + 2 * f2 + 0.5f * f;
            weight[3] = 0.5f * f3 - 0.5f * f2;
            for (int k = 0; k < 4; ++k)
                index[k] = clamp(i - 1 + k);
            return 4;
        }
        case RasterResampling::Average: {
            // Each cell by how much of the pixel's footprint it covers.
            const float half = std::clamp(footprint, 1e-3f, float(MaxTaps - 1)) / 2;
            const float a = u - half, b = u + half;
            const int first = int(std::floor(a));
            int count = 0;
            for (int i = first; i < b && count < MaxTaps; ++i) {
                const float overlap = std::min(b, float(i + 1)) - std::max(a, float(i));
                if (overlap <= 0)
                    continue;
                index[count] = clamp(i);
                weight[count++] = overlap;
            }
            return count;
        }
        }
        return 0;
    }

    // The ranges of column offsets (of a cell map's) that a tile reads apart: all of them, or,
    // where the columns its pixels fall on leave a gap of more than half their span, the
    // columns on each side of it.
    std::vector<std::pair<float, float>> columnParts(const std::vector<float> &offsets)
    {
        float lo = std::numeric_limits<float>::infinity(), hi = -lo;
        for (std::size_t k = 0; k < offsets.size(); k += 2) {
            if (!std::isnan(offsets[k + 1]) && std::isfinite(offsets[k])) {
                lo = std::min(lo, offsets[k]);
                hi = std::max(hi, offsets[k]);
            }
        }
        const std::vector<std::pair<float, float>> whole { { -std::numeric_limits<float>::max(),
            std::numeric_limits<float>::max() } };
        if (!(hi - lo > 0) || !std::isfinite(hi - lo))
            return whole;
        constexpr int Bins = 64;
        std::array<bool, Bins> used {};
        const float scale = Bins / (hi - lo);
        for (std::size_t k = 0; k < offsets.size(); k += 2) {
            if (!std::isnan(offsets[k + 1]) && std::isfinite(offsets[k]))
                used[std::size_t(std::clamp(int((offsets[k] - lo) * scale), 0, Bins - 1))] = true;
        }
        int best = 0, bestStart = 0;
        for (int b = 0; b < Bins;) {
            if (used[std::size_t(b)]) {
                ++b;
                continue;
            }
            int e = b;
            while (e < Bins && !used[std::size_t(e)])
                ++e;
            if (e - b > best) {
                best = e - b;
                bestStart = b;
            }
            b = e;
        }
        if (best <= Bins / 2)
            return whole;
        const float cut0 = lo + bestStart / scale, cut1 = lo + (bestStart + best) / scale;
        return { { -std::numeric_limits<float>::max(), cut0 },
            { cut1, std::numeric_limits<float>::max() } };
    }

    // How far beyond the cells it draws on a kernel reads, in cells.
    int marginOf(RasterResampling resampling, float footprint)
    {
        switch (resampling) {
        case RasterResampling::Nearest:
        case RasterResampling::Bilinear:
            return 1;
        case RasterResampling::Cubic:
            return 2;
        case RasterResampling::Average:
            return int(std::ceil(std::clamp(footprint, 1.0f, float(MaxTaps - 1)) / 2)) + 1;
        }
        return 2;
    }

    std::array<double, 6> inverted(const std::array<double, 6> &t)
    {
        const double det = t[1] * t[5] - t[2] * t[4];
        if (!(det != 0) || !std::isfinite(det))
            return { NaN, NaN, NaN, NaN, NaN, NaN };
        // col = i0 + i1 x + i2 y, row = i3 + i4 x + i5 y
        const double i1 = t[5] / det, i2 = -t[2] / det, i4 = -t[4] / det, i5 = t[1] / det;
        return { -i1 * t[0] - i2 * t[3], i1, i2, -i4 * t[0] - i5 * t[3], i4, i5 };
    }

    // The bands' extremes that earlier draws found, by raster.
    struct ExtremesCache
    {
        std::mutex mutex;
        std::map<std::weak_ptr<const RasterData>, std::map<int, std::pair<double, double>>,
            std::owner_less<std::weak_ptr<const RasterData>>>
            found;
    };

    ExtremesCache &extremesCache()
    {
        static ExtremesCache cache;
        return cache;
    }

    // What tells one warning from another: its words, not its numbers. The reader names the
    // block or row that failed, which differs from tile to tile and frame to frame, and a user
    // wants to hear once that the raster has broken blocks, not once for each.
    QString warningKey(const QString &text)
    {
        QString key;
        key.reserve(text.size());
        for (const QChar c : text) {
            if (!c.isDigit())
                key += c;
            else if (!key.endsWith(QLatin1Char('#')))
                key += QLatin1Char('#');
        }
        return key;
    }

    // Whether a draw of the raster has said this before: each warning is said once while the
    // raster lives (which all copies of its layer share), not at every tile or frame.
    bool firstTimeSaid(const std::shared_ptr<const RasterData> &data, const QString &text)
    {
        static std::mutex mutex;
        static std::map<std::weak_ptr<const RasterData>, std::set<QString>,
            std::owner_less<std::weak_ptr<const RasterData>>>
            said;
        const std::lock_guard lock(mutex);
        std::erase_if(said, [](const auto &entry) { return entry.first.expired(); });
        return said[data].insert(warningKey(text)).second;
    }

    void blend(QRgb &pixel, const Ink &ink, float opacity)
    {
        const float a = ink.a * opacity;
        // Nothing to draw, or nothing a colour can be made of (cells of infinite values mixed).
        if (!(a > 0) || !std::isfinite(ink.r + ink.g + ink.b + a))
            return;
        const float keep = 1 - a;
        auto channel = [](float v) { return int(std::clamp(v + 0.5f, 0.0f, 255.0f)); };
        pixel = qRgba(channel(ink.r * opacity + qRed(pixel) * keep),
            channel(ink.g * opacity + qGreen(pixel) * keep),
            channel(ink.b * opacity + qBlue(pixel) * keep),
            channel(a * 255 + qAlpha(pixel) * keep));
    }

} // namespace

std::optional<RasterLook> lookOf(
    const RasterInfo &info, const RasterStyle &style, double opacity, QString *why)
{
    RasterLook look;
    look.opacity = std::clamp(std::isfinite(opacity) ? opacity : 1.0, 0.0, 1.0);
    look.noData = style.noData;
    look.hillshade = style.hillshade;
    const int count = int(info.bands.size());
    auto fail = [why](const QString &text) -> std::optional<RasterLook> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    auto valid = [count](int b) { return b >= 1 && b <= count; };
    if (count == 0 || info.width <= 0 || info.height <= 0)
        return fail(QStringLiteral("the raster has no cells"));
    bool discrete = false;
    if (style.bands.size() == 3 && !style.hillshade && style.ramp.empty()) {
        look.mode = RasterLook::Mode::Rgb;
        look.bands = style.bands;
    } else if (style.band > 0 || !style.ramp.empty() || style.hillshade || count < 3) {
        const int band = style.band > 0 ? style.band : 1;
        look.bands = { band };
        if (!valid(band))
            return fail(
                QStringLiteral("band %1 is not among the raster's %2").arg(band).arg(count));
        const RasterBandInfo &b = info.bands[std::size_t(band - 1)];
        if (!style.ramp.empty()) {
            look.mode = RasterLook::Mode::Ramp;
            look.ramp = RampColours(style.ramp, style.rampType);
            discrete = style.rampType == RasterRampType::Discrete;
        } else if (style.hillshade) {
            look.mode = RasterLook::Mode::Shade;
        } else if (!b.colourTable.empty()) {
            look.mode = RasterLook::Mode::Table;
            look.table = b.colourTable;
            discrete = true;
        } else {
            look.mode = RasterLook::Mode::Grey;
        }
    } else {
        // Three or four bands: red, green, blue (and alpha) where the file says which is
        // which, else in order.
        look.mode = RasterLook::Mode::Rgb;
        int red = 0, green = 0, blue = 0, alpha = 0;
        for (int b = 1; b <= count; ++b) {
            switch (info.bands[std::size_t(b - 1)].colour) {
            case RasterBandColour::Red:
                red = red ? red : b;
                break;
            case RasterBandColour::Green:
                green = green ? green : b;
                break;
            case RasterBandColour::Blue:
                blue = blue ? blue : b;
                break;
            case RasterBandColour::Alpha:
                alpha = alpha ? alpha : b;
                break;
            default:
                break;
            }
        }
        if (red && green && blue)
            look.bands = { red, green, blue };
        else
            look.bands = { 1, 2, 3 };
        if (alpha)
            look.bands.push_back(alpha);
        else if (count == 4 && !(red && green && blue))
            look.bands.push_back(4);
    }
    for (const int b : look.bands) {
        if (!valid(b))
            return fail(QStringLiteral("band %1 is not among the raster's %2").arg(b).arg(count));
    }
    look.resampling = style.resampling.value_or(
        discrete ? RasterResampling::Nearest : RasterResampling::Bilinear);
    return look;
}

std::optional<std::pair<double, double>> bandExtremes(const std::shared_ptr<const RasterData> &data,
    int band, std::optional<double> noData, const std::atomic<bool> *cancel)
{
    const RasterInfo &info = data->info();
    if (band < 1 || band > int(info.bands.size()))
        return std::nullopt;
    const RasterBandInfo &b = info.bands[std::size_t(band - 1)];
    if (b.storedMinimum && b.storedMaximum && std::isfinite(*b.storedMinimum)
        && std::isfinite(*b.storedMaximum))
        return std::pair { *b.storedMinimum, *b.storedMaximum };
    ExtremesCache &cache = extremesCache();
    {
        const std::lock_guard lock(cache.mutex);
        std::erase_if(cache.found, [](const auto &entry) { return entry.first.expired(); });
        const auto it = cache.found.find(data);
        if (it != cache.found.end()) {
            if (const auto at = it->second.find(band); at != it->second.end())
                return at->second;
        }
    }
    // The smallest overview whole; without overviews, the whole raster subsampled to as few
    // cells, never at full resolution.
    int overview = -1;
    QSize out;
    if (!info.overviews.empty()) {
        overview = int(info.overviews.size()) - 1;
        out = info.overviews.back();
    } else {
        const double scale = std::min(1.0, 512.0 / std::max(info.width, info.height));
        out = QSize(std::max(1, int(info.width * scale)), std::max(1, int(info.height * scale)));
    }
    if (out.width() <= 0 || out.height() <= 0
        || double(out.width()) * out.height() > double(1 << 24))
        return std::nullopt;
    std::vector<float> cells(std::size_t(out.width()) * out.height());
    const int bands[] = { band };
    const RasterRead read = data->read(bands, QRect(0, 0, info.width, info.height), overview, out,
        RasterResampling::Nearest, cancel, cells.data());
    if (read.cancelled)
        return std::nullopt;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const float v : cells) {
        if (std::isfinite(v) && !(noData && v == float(*noData))) {
            lo = std::min(lo, double(v));
            hi = std::max(hi, double(v));
        }
    }
    if (!(lo <= hi))
        return std::nullopt;
    const std::pair found { lo, hi };
    const std::lock_guard lock(cache.mutex);
    if (!noData)
        cache.found[data][band] = found;
    return found;
}

RasterLevel levelFor(const RasterInfo &info, double cellsPerPixel)
{
    RasterLevel level { -1, 1, 1, info.width, info.height };
    if (!(cellsPerPixel > 1))
        return level;
    if (info.overviews.empty()) {
        // Subsampled by the largest power of two the view allows.
        double f = 1;
        while (f * 2 <= cellsPerPixel && f < (1 << 20))
            f *= 2;
        level.width = std::max(1, int(std::ceil(info.width / f)));
        level.height = std::max(1, int(std::ceil(info.height / f)));
        level.factorX = double(info.width) / level.width;
        level.factorY = double(info.height) / level.height;
        return level;
    }
    for (std::size_t o = 0; o < info.overviews.size(); ++o) {
        const QSize size = info.overviews[o];
        if (size.width() <= 0 || size.height() <= 0)
            continue;
        const double fx = double(info.width) / size.width(),
                     fy = double(info.height) / size.height();
        // A little slack, so that an overview of exactly the view's resolution is taken
        // despite rounding of its size.
        if (std::min(fx, fy) <= cellsPerPixel * 1.01
            && std::min(fx, fy) > std::min(level.factorX, level.factorY))
            level = { int(o), fx, fy, size.width(), size.height() };
    }
    return level;
}

RasterLayerDraw::RasterLayerDraw(const LayerSnapshot &layer, const QString &mapCrs,
    const Mapping &m, const std::atomic<bool> *cancel)
    : m_data(layer.raster)
      // A map without a coordinate system shows the raster in the raster's own.
      ,
      m_mapCrs(mapCrs.isEmpty() && layer.raster ? layer.raster->info().crs : mapCrs),
      m_layerName(layer.name), m_x0(m.x0), m_y1(m.y1), m_sx(m.sx), m_sy(m.sy), m_ox(m.ox),
      m_oy(m.oy)
{
    if (!m_data) {
        m_problem = QStringLiteral("the layer has no raster");
        return;
    }
    const RasterInfo &info = m_data->info();
    std::optional<RasterLook> look
        = lookOf(info, layer.rasterStyle, layer.style.opacity, &m_problem);
    if (!look)
        return;
    m_look = std::move(*look);
    m_inverse = inverted(info.geoTransform);
    if (!std::all_of(
            m_inverse.begin(), m_inverse.end(), [](double v) { return std::isfinite(v); })) {
        m_problem = QStringLiteral("the raster's georeferencing cannot be inverted");
        return;
    }
    const CrsTransform &t = transforms().get(m_mapCrs, info.crs);
    if (!t.known) {
        m_problem = QStringLiteral("PROJ has no transformation from the map's coordinate system "
                                   "to the raster's");
        // Said, once: the layer loaded, so nothing else tells why it draws nothing.
        warn(QStringLiteral("is not drawn: %1").arg(m_problem));
        return;
    }
    m_geographic = t.geographicTarget;
    // Columns of longitudes, north up, round the whole world to within a thousandth of a cell.
    const std::array<double, 6> &g = info.geoTransform;
    m_wrapsColumns = m_geographic && g[2] == 0 && g[4] == 0
        && std::abs(std::abs(g[1]) * info.width - 360) <= std::abs(g[1]) * 1e-3;
    if (m_look.mode == RasterLook::Mode::Grey) {
        const auto extremes = bandExtremes(m_data, m_look.bands[0], m_look.noData, cancel);
        if (extremes) {
            m_look.lo = extremes->first;
            m_look.hi = extremes->second;
        }
    }
}

void RasterLayerDraw::warn(const QString &text) const
{
    if (!firstTimeSaid(m_data, text))
        return;
    // The layer's name first: the reader's words name the file, and a user looks for the layer.
    const QString said = QStringLiteral("raster layer \"%1\": %2").arg(m_layerName, text);
    const std::lock_guard lock(m_mutex);
    if (!m_warnings.isEmpty())
        m_warnings += QLatin1Char('\n');
    m_warnings += said;
    qCWarning(renderLog).noquote() << said;
}

QString RasterLayerDraw::warnings() const
{
    const std::lock_guard lock(m_mutex);
    return m_warnings;
}

bool RasterLayerDraw::paintTile(QImage &tile, QPoint origin, const std::atomic<bool> *cancel) const
{
    if (!m_problem.isEmpty() || m_look.opacity <= 0)
        return true;
    const int width = tile.width(), height = tile.height();
    if (width <= 0 || height <= 0)
        return true;
    const RasterInfo &info = m_data->info();
    const CrsTransform &crs = transforms().get(m_mapCrs, info.crs);
    if (!crs.known)
        return true;
    TileBuffers &buffers = tileBuffers();
    const std::array<double, 6> inv = m_inverse;
    const double left = origin.x() - m_ox, top = origin.y() - m_oy;
    const ExactTransform exact = [&](double *xy, std::size_t points) {
        for (std::size_t k = 0; k < 2 * points; k += 2) {
            xy[k] = m_x0 + (xy[k] + left) / m_sx;
            xy[k + 1] = m_y1 - (xy[k + 1] + top) / m_sy;
        }
        if (!crs.identity && points > 0) {
            // A map point off its projection's world (past a pole line, outside a curved
            // edge) may still come back from PROJ as a point of the raster, clamped to a pole or
            // its longitude wrapped: only a point that goes back to where it came from, within
            // a fraction of a pixel, has an image.
            thread_local std::vector<double> mapPoints, back;
            mapPoints.assign(xy, xy + 2 * points);
            proj_trans_generic(crs.op.get(), PJ_FWD, xy, 2 * sizeof(double), points, xy + 1,
                2 * sizeof(double), points, nullptr, 0, 0, nullptr, 0, 0);
            back.assign(xy, xy + 2 * points);
            proj_trans_generic(crs.op.get(), PJ_INV, back.data(), 2 * sizeof(double), points,
                back.data() + 1, 2 * sizeof(double), points, nullptr, 0, 0, nullptr, 0, 0);
            const double slackX = 0.25 / m_sx, slackY = 0.25 / m_sy;
            for (std::size_t k = 0; k < 2 * points; k += 2) {
                double dx = std::abs(back[k] - mapPoints[k]);
                if (crs.geographicSource && std::isfinite(dx)) {
                    // A longitude a whole turn away is the same place.
                    dx = std::fmod(dx, 360);
                    dx = std::min(dx, 360 - dx);
                }
                if (!(dx <= slackX && std::abs(back[k + 1] - mapPoints[k + 1]) <= slackY))
                    xy[k] = xy[k + 1] = NaN;
            }
        }
        for (std::size_t k = 0; k < 2 * points; k += 2) {
            const double x = xy[k], y = xy[k + 1];
            if (!std::isfinite(x) || !std::isfinite(y) || std::abs(x) >= HUGE_VAL) {
                xy[k] = xy[k + 1] = NaN;
                continue;
            }
            xy[k] = inv[0] + inv[1] * x + inv[2] * y;
            xy[k + 1] = inv[3] + inv[4] * x + inv[5] * y;
        }
    };

    // How many full cells a pixel spans where the tile needs the most detail, from a few
    // points and their neighbours a pixel away: the side of the square of the pixel's area in
    // cells, so that where a view stretches cells one way (Mercator near a pole) the tile reads
    // an overview fit for the pixel rather than the full resolution for its narrow side.
    std::vector<double> &probe = buffers.scratch;
    probe.clear();
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
            const double x = (width - 1) * i / 2.0 + 0.5, y = (height - 1) * j / 2.0 + 0.5;
            probe.insert(probe.end(), { x, y, x + 1, y, x, y + 1 });
        }
    }
    exact(probe.data(), probe.size() / 2);
    double cellsPerPixel = std::numeric_limits<double>::infinity();
    // A pixel's reach along columns and along rows, full cells, where the tile needs the most
    // detail: what an average takes in.
    double reachX = cellsPerPixel, reachY = cellsPerPixel;
    for (std::size_t k = 0; k < probe.size(); k += 6) {
        const double cx = probe[k + 2] - probe[k], rx = probe[k + 3] - probe[k + 1];
        const double cy = probe[k + 4] - probe[k], ry = probe[k + 5] - probe[k + 1];
        const double dx = std::hypot(cx, rx), dy = std::hypot(cy, ry);
        if (std::isfinite(dx) && std::isfinite(dy)) {
            cellsPerPixel = std::min(cellsPerPixel, std::sqrt(std::abs(cx * ry - cy * rx)));
            reachX = std::min(reachX, std::abs(cx) + std::abs(cy));
            reachY = std::min(reachY, std::abs(rx) + std::abs(ry));
        }
    }
    if (!std::isfinite(reachX) || !std::isfinite(reachY))
        reachX = reachY = 1;
    if (!std::isfinite(cellsPerPixel)) {
        // None of the probes has an image: the corners may still, where the raster's system
        // ends inside the tile.
        cellsPerPixel = 1;
    }
    RasterLevel level = levelFor(info, cellsPerPixel);
    // An eighth of a pixel (or of a cell, where cells are the smaller) is the bound asked of
    // the approximation, and what interpolation needs to stay within a level of the exact
    // transform's colours. Nearest and average take whole cells, and a cell's edge falls
    // between two pixels' centres: there an eighth of that again (which costs few exact points
    // more: the error falls with the square of the grid's step) lets them take the cells an
    // exact transform takes, but where a centre lies within a sixty-fourth of an edge.
    const bool picksCells = m_look.resampling == RasterResampling::Nearest
        || m_look.resampling == RasterResampling::Average;
    const double tolerance
        = std::min(std::max(cellsPerPixel, 1e-9), std::min(level.factorX, level.factorY))
        / (picksCells ? 64 : 8);
    CellMap &cells = buffers.cells;
    approximateCells(exact, width, height, tolerance, cells);
    if (isCancelled(cancel))
        return false;

    // The tile's pixels in parts by the raster's columns: one, or two where they fall at both
    // ends of the raster and none between (a view across the raster's seam, as a Pacific map
    // shows a raster of longitudes from -180 to 180), each read on its own rather than the
    // whole width between them.
    const std::vector<std::pair<float, float>> parts = columnParts(cells.offsets);
    const RasterLevel chosen = level;
    for (const auto &[partLo, partHi] : parts) {
        level = chosen;
        // The full cells the part's pixels fall on.
        double minX = std::numeric_limits<double>::infinity(), maxX = -minX, minY = minX,
               maxY = -minX;
        for (std::size_t k = 0; k < cells.offsets.size(); k += 2) {
            const float x = cells.offsets[k], y = cells.offsets[k + 1];
            if (!(x >= partLo && x <= partHi) || std::isnan(y))
                continue;
            minX = std::min(minX, double(x));
            maxX = std::max(maxX, double(x));
            minY = std::min(minY, double(y));
            maxY = std::max(maxY, double(y));
        }
        minX += cells.originX;
        maxX += cells.originX;
        minY += cells.originY;
        maxY += cells.originY;
        if (!(minX <= maxX) || maxX < 0 || maxY < 0 || minX >= info.width || minY >= info.height)
            continue;

        const float footprintX = float(std::min(reachX, 1e6)),
                    footprintY = float(std::min(reachY, 1e6));
        // A coarser level where the cells the tile needs would be far more than its pixels (a
        // view across a pole or a seam), so that no tile reads without bound.
        const double budget = std::max(16.0 * width * height, double(1 << 20));
        int x0 = 0, x1 = 0, y0 = 0, y1 = 0, columns = 0, rows = 0, margin = 0;
        bool nothing = false;
        for (double coarser = cellsPerPixel;;) {
            margin = marginOf(m_look.resampling,
                         std::max(
                             footprintX / float(level.factorX), footprintY / float(level.factorY)))
                + (m_look.hillshade ? 1 : 0);
            const double c0
                = std::max(0.0, std::floor(std::max(minX, 0.0) / level.factorX) - margin);
            const double c1 = std::min(double(level.width),
                std::floor(std::min(maxX, double(info.width)) / level.factorX) + 1 + margin);
            const double r0
                = std::max(0.0, std::floor(std::max(minY, 0.0) / level.factorY) - margin);
            const double r1 = std::min(double(level.height),
                std::floor(std::min(maxY, double(info.height)) / level.factorY) + 1 + margin);
            columns = int(c1 - c0);
            rows = int(r1 - r0);
            x0 = int(std::floor(c0 * level.factorX));
            x1 = std::min(info.width, int(std::ceil(c1 * level.factorX)));
            y0 = int(std::floor(r0 * level.factorY));
            y1 = std::min(info.height, int(std::ceil(r1 * level.factorY)));
            if (columns <= 0 || rows <= 0 || x1 <= x0 || y1 <= y0) {
                nothing = true;
                break;
            }
            if (double(columns) * rows <= budget)
                break;
            coarser = std::max(coarser * 2, 2.0);
            if (coarser > 2.0 * std::max(info.width, info.height)) {
                nothing = true; // nothing coarser: the part is left undrawn
                break;
            }
            level = levelFor(info, coarser);
        }
        if (nothing)
            continue;
        // The ends of a raster all round the world meet: where the block reaches one, it goes
        // on with the cells at the other end, so that a kernel across the seam takes in both
        // sides rather than the last cell twice.
        int westExtra = 0, eastExtra = 0;
        if (m_wrapsColumns && m_look.resampling != RasterResampling::Nearest) {
            const int extra = std::min(margin, level.width);
            westExtra = x0 == 0 ? extra : 0;
            eastExtra = x1 == info.width ? extra : 0;
        }
        const int inner = columns;
        columns += westExtra + eastExtra;
        // Read the block.
        const std::size_t plane = std::size_t(columns) * rows;
        const std::size_t bandCount = m_look.bands.size();
        std::vector<float> &block = buffers.block;
        block.resize(plane * bandCount);
        // Reads count of the level's columns (of full cells window) into the block's columns
        // from at on.
        const auto readColumns = [&](QRect window, int count, int at) {
            float *into = block.data();
            if (count != columns) {
                buffers.part.resize(std::size_t(count) * rows * bandCount);
                into = buffers.part.data();
            }
            const RasterRead read = m_data->read(m_look.bands, window, level.overview,
                QSize(count, rows), m_look.resampling, cancel, into);
            if (read.cancelled || isCancelled(cancel))
                return false;
            if (!read.warning.isEmpty())
                warn(read.warning);
            if (count != columns) {
                for (std::size_t b = 0; b < bandCount; ++b) {
                    for (int r = 0; r < rows; ++r) {
                        const float *from = into + (b * rows + std::size_t(r)) * count;
                        std::copy(from, from + count,
                            block.data() + b * plane + std::size_t(r) * columns + at);
                    }
                }
            }
            return true;
        };
        if (!readColumns(QRect(x0, y0, x1 - x0, y1 - y0), inner, westExtra))
            return false;
        if (westExtra > 0) {
            const int from = int(std::floor((level.width - westExtra) * level.factorX));
            if (!readColumns(QRect(from, y0, info.width - from, y1 - y0), westExtra, 0))
                return false;
        }
        if (eastExtra > 0) {
            const int to = std::min(info.width, int(std::ceil(eastExtra * level.factorX)));
            if (!readColumns(QRect(0, y0, to, y1 - y0), eastExtra, westExtra + inner))
                return false;
        }
        if (m_look.noData) {
            const float noData = float(*m_look.noData);
            for (float &v : block) {
                if (v == noData)
                    v = NaN;
            }
        }
        // Block cells per full cell, and where full cell 0 falls in the block.
        const double scaleX = double(inner) / (x1 - x0), scaleY = double(rows) / (y1 - y0);
        const float baseX = float(cells.originX * scaleX - x0 * scaleX + westExtra);
        const float baseY = float(cells.originY * scaleY - y0 * scaleY);
        const float fScaleX = float(scaleX), fScaleY = float(scaleY);
        // The raster's cells in the block's coordinates: outside them nothing is drawn.
        const float uMin = float(-x0 * scaleX + westExtra),
                    uMax = float((info.width - x0) * scaleX + westExtra);
        const float vMin = float(-y0 * scaleY), vMax = float((info.height - y0) * scaleY);

        std::vector<float> &shade = buffers.shade;
        if (m_look.hillshade) {
            shade.resize(plane);
            const std::array<double, 6> &t = info.geoTransform;
            const double kc = double(x1 - x0) / inner, kr = double(y1 - y0) / rows;
            CellGeometry g;
            g.column = { t[1] * kc, t[4] * kc };
            g.row = { t[2] * kr, t[5] * kr };
            g.geographic = m_geographic;
            const double midColumn = (x0 + x1) / 2.0, firstRow = y0 + 0.5 * kr;
            g.latitude = t[3] + midColumn * t[4] + firstRow * t[5];
            g.latitudeStep = t[5] * kr;
            hillshade(block.data(), columns, rows, g, *m_look.hillshade, shade.data());
        }

        const float reachColumns = footprintX * float(scaleX),
                    reachRows = footprintY * float(scaleY);
        const RasterResampling resampling = m_look.resampling;
        const float opacity = float(m_look.opacity);
        const RasterLook::Mode mode = m_look.mode;
        const bool alphaBand = mode == RasterLook::Mode::Rgb && bandCount == 4;
        int ix[MaxTaps], iy[MaxTaps];
        float wx[MaxTaps], wy[MaxTaps];
        for (int j = 0; j < height; ++j) {
            if ((j & 15) == 15 && isCancelled(cancel))
                return false;
            auto *line = reinterpret_cast<QRgb *>(tile.scanLine(j));
            const float *o = cells.offsets.data() + 2 * std::size_t(j) * width;
            for (int i = 0; i < width; ++i, o += 2) {
                if (!(o[0] >= partLo && o[0] <= partHi))
                    continue;
                const float u = o[0] * fScaleX + baseX, v = o[1] * fScaleY + baseY;
                if (!(u >= uMin && u < uMax && v >= vMin && v < vMax))
                    continue;
                const int nx = tapsOf(u, columns, resampling, reachColumns, ix, wx);
                const int ny = tapsOf(v, rows, resampling, reachRows, iy, wy);
                Ink ink;
                if (mode == RasterLook::Mode::Table) {
                    float sum = 0;
                    for (int b = 0; b < ny; ++b) {
                        const float *row = block.data() + std::size_t(iy[b]) * columns;
                        for (int a = 0; a < nx; ++a) {
                            const float value = row[ix[a]];
                            const float w = wx[a] * wy[b];
                            sum += w;
                            // Values off the table (and not numbers) show nothing.
                            if (!(value >= -0.5f && value < float(m_look.table.size()) - 0.5f))
                                continue;
                            const long index = std::lround(value);
                            if (index < 0 || std::size_t(index) >= m_look.table.size())
                                continue;
                            const Ink c = inkOf(m_look.table[std::size_t(index)]);
                            ink.r += c.r * w;
                            ink.g += c.g * w;
                            ink.b += c.b * w;
                            ink.a += c.a * w;
                        }
                    }
                    if (sum > 0 && sum != 1) {
                        ink.r /= sum;
                        ink.g /= sum;
                        ink.b /= sum;
                        ink.a /= sum;
                    }
                } else {
                    // Each band's value, the weights of cells without one left out.
                    float values[4] = { 0, 0, 0, 0 }, lit = 0;
                    bool missing = false;
                    const std::size_t sampled = bandCount;
                    for (std::size_t k = 0; k < sampled + (m_look.hillshade ? 1 : 0); ++k) {
                        const float *p = k < sampled ? block.data() + k * plane : shade.data();
                        float &value = k < sampled ? values[k] : lit;
                        if (nx == 1 && ny == 1) {
                            value = p[std::size_t(iy[0]) * columns + ix[0]];
                            if (!std::isfinite(value)) {
                                missing = true;
                                break;
                            }
                            continue;
                        }
                        if (nx == 2 && ny == 2) {
                            // Bilinear, every cell with a value: the weights sum to one.
                            const float *r0 = p + std::size_t(iy[0]) * columns,
                                        *r1 = p + std::size_t(iy[1]) * columns;
                            const float sum = wy[0] * (wx[0] * r0[ix[0]] + wx[1] * r0[ix[1]])
                                + wy[1] * (wx[0] * r1[ix[0]] + wx[1] * r1[ix[1]]);
                            if (std::isfinite(sum)) {
                                value = sum;
                                continue;
                            }
                        }
                        float sum = 0, weights = 0;
                        for (int b = 0; b < ny; ++b) {
                            const float *row = p + std::size_t(iy[b]) * columns;
                            for (int a = 0; a < nx; ++a) {
                                // A cell that is not a finite number holds nothing to draw.
                                const float cell = row[ix[a]];
                                if (!std::isfinite(cell))
                                    continue;
                                const float w = wx[a] * wy[b];
                                sum += cell * w;
                                weights += w;
                            }
                        }
                        if (!(std::abs(weights) > 1e-6f)) {
                            missing = true;
                            break;
                        }
                        value = sum / weights;
                    }
                    if (missing)
                        continue;
                    switch (mode) {
                    case RasterLook::Mode::Rgb: {
                        const float a = alphaBand ? std::clamp(values[3] / 255, 0.0f, 1.0f) : 1.0f;
                        ink = { std::clamp(values[0], 0.0f, 255.0f) * a,
                            std::clamp(values[1], 0.0f, 255.0f) * a,
                            std::clamp(values[2], 0.0f, 255.0f) * a, a };
                        break;
                    }
                    case RasterLook::Mode::Grey:
                        ink = greyOf(values[0], m_look.lo, m_look.hi);
                        break;
                    case RasterLook::Mode::Ramp:
                        ink = m_look.ramp.at(values[0]);
                        if (m_look.hillshade) {
                            const float s = std::clamp(lit, 0.0f, 1.0f);
                            ink.r *= s;
                            ink.g *= s;
                            ink.b *= s;
                        }
                        break;
                    case RasterLook::Mode::Shade: {
                        const float g = std::clamp(lit, 0.0f, 1.0f) * 255;
                        ink = { g, g, g, 1 };
                        break;
                    }
                    case RasterLook::Mode::Table:
                        break;
                    }
                }
                blend(line[i], ink, opacity);
            }
        }
    }
    return true;
}

bool paintRasterLayer(QPainter &painter, const LayerSnapshot &layer, const QString &mapCrs,
    const ExtentRect &extent, const QRectF &target, const std::atomic<bool> *cancel)
{
    const QRectF onDevice = painter.deviceTransform().mapRect(target);
    const double scale = std::min({ 1.0, MaxImageSide / std::max(1.0, onDevice.width()),
        MaxImageSide / std::max(1.0, onDevice.height()) });
    const QSize pixels = (onDevice.size() * scale).toSize().expandedTo(QSize(1, 1));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return true; // too large for memory: the layer is left out rather than the page
    image.fill(Qt::transparent);
    const Mapping m = Mapping::of(extent, QRectF(QPointF(0, 0), QSizeF(pixels)), 1);
    const RasterLayerDraw draw(layer, mapCrs, m, cancel);
    const TileGrid grid = TileGrid::over(pixels, workerCount());
    std::atomic<bool> stopped { false };
    uchar *const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    parallelFor(grid.count(), [&](int t) {
        if (stopped.load(std::memory_order_relaxed))
            return;
        const QRect tile = grid.tile(t).toRect();
        QImage view(bits + tile.top() * stride + tile.left() * 4, tile.width(), tile.height(),
            stride, QImage::Format_ARGB32_Premultiplied);
        if (!draw.paintTile(view, tile.topLeft(), cancel))
            stopped = true;
    });
    if (stopped || isCancelled(cancel))
        return false;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(target, image);
    painter.restore();
    return true;
}

} // namespace orvada::raster
