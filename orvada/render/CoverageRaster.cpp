#include "CoverageRaster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace orvada {

namespace {

    // floor and ceil for values already held inside the window: without SSE4.1 the library's
    // are calls, and these run for every row of every edge.
    inline int floorInt(double v)
    {
        const int i = int(v);
        return i - (v < i);
    }

    // floor of a value known not to be negative: truncation.
    inline int floorOfPositive(double v) { return int(v); }

    inline int ceilInt(double v)
    {
        const int i = int(v);
        return i + (v > i);
    }

    // The same for the floats of a row's cells, without a round trip through double.
    inline int floorOfPositive(float v) { return int(v); }

    inline int ceilInt(float v)
    {
        const int i = int(v);
        return i + (v > float(i));
    }

    // Swaps a and b when swap is set, without a branch.
    inline void chooseOrdered(bool swap, double &a, double &b)
    {
        std::uint64_t ia, ib;
        std::memcpy(&ia, &a, sizeof ia);
        std::memcpy(&ib, &b, sizeof ib);
        const std::uint64_t mask = -std::uint64_t(swap), flip = (ia ^ ib) & mask;
        ia ^= flip;
        ib ^= flip;
        std::memcpy(&a, &ia, sizeof ia);
        std::memcpy(&b, &ib, sizeof ib);
    }

    // Coverage this faint in both of a layer's rasters shows nothing.
    constexpr float Faint = 1.0f / 1024;

    inline bool allZero(const float *c)
    {
        return (c[0] == 0) & (c[1] == 0) & (c[2] == 0) & (c[3] == 0);
    }

    // The first cell from i up to end where either of two rows holds anything (end when
    // none does): four at a time, as between shapes and inside large ones most cells are
    // empty.
    inline int nextHeld(const float *a, const float *n, int i, int end)
    {
#if defined(__SSE2__)
        const __m128 zero = _mm_setzero_ps();
        for (; i + 4 <= end; i += 4) {
            const __m128 empty = _mm_and_ps(
                _mm_cmpeq_ps(_mm_loadu_ps(a + i), zero), _mm_cmpeq_ps(_mm_loadu_ps(n + i), zero));
            const int mask = _mm_movemask_ps(empty);
            if (mask != 0xf)
                return i + __builtin_ctz(~mask);
        }
#else
        while (i + 4 <= end && allZero(a + i) && allZero(n + i))
            i += 4;
#endif
        while (i < end && a[i] == 0 && n[i] == 0)
            ++i;
        return i;
    }

#if defined(__SSE2__)
    // A pixel blended as fill times e and outline times s over what is below, all four
    // channels at once: each channel the same sums in the same order as one at a time
    // (((fill * e + outline * s) + below * keep) + 0.5, truncated), so the same bytes.
    class PixelMix
    {
    public:
        // The colours premultiplied, 0 to 255 a channel.
        PixelMix(float fr, float fg, float fb, float orr, float og, float ob)
            : m_fill(_mm_set_ps(255, fr, fg, fb)), m_outline(_mm_set_ps(0, orr, og, ob))
        {
        }

        QRgb blend(QRgb below, float e, float s, float alpha, float keep) const
        {
            // The alpha lane takes 255 * alpha, plus nothing from the outline's lane.
            const __m128 shares = _mm_set_ps(alpha, e, e, e);
            const __m128i zero = _mm_setzero_si128();
            const __m128i bytes = _mm_cvtsi32_si128(int(below));
            const __m128 dst
                = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
            const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(m_fill, shares),
                                                         _mm_mul_ps(m_outline, _mm_set1_ps(s))),
                                              _mm_mul_ps(dst, _mm_set1_ps(keep))),
                _mm_set1_ps(0.5f));
            const __m128i words = _mm_packs_epi32(_mm_cvttps_epi32(sum), zero);
            return QRgb(_mm_cvtsi128_si32(_mm_packus_epi16(words, zero)));
        }

    private:
        __m128 m_fill, m_outline;
    };
#endif

} // namespace

void CoverageRaster::reset(int x0, int y0, int width, int height, int channels)
{
    clearTouched();
    // Every cell is zero now, so the buffer serves any shape that fits in it.
    m_width = std::max(0, width);
    m_height = std::max(0, height);
    m_channels = channels == 1 ? 1 : Channels;
    const std::size_t cells = std::size_t(m_width + 2) * m_height * m_channels;
    if (m_cells.size() < cells)
        m_cells.resize(cells, 0.0f);
    m_x0 = x0;
    m_y0 = y0;
}

void CoverageRaster::clearTouched()
{
    // After a blend nothing is left; only a window that was never blended has rows to clear.
    if (m_touchedEnd > m_touchedBegin) {
        const std::size_t stride = std::size_t(m_width + 2) * m_channels;
        std::fill(m_cells.begin() + m_touchedBegin * stride,
            m_cells.begin() + m_touchedEnd * stride, 0.0f);
    }
    m_touchedBegin = m_touchedEnd = 0;
}

void CoverageRaster::addEdge(QPointF a, QPointF b)
{
    double ax = a.x() - m_x0, bx = b.x() - m_x0;
    const double ay = a.y() - m_y0, by = b.y() - m_y0;
    if (ay == by || (ay < 0 && by < 0) || (ay >= m_height && by >= m_height))
        return;
    const double w = m_width;
    if (ax >= 0 && bx >= 0 && ax <= w && bx <= w) {
        // Most edges lie within the window's columns.
        addSpan(ax, ay, bx, by);
        return;
    }
    // A piece beyond the window's left or right side covers like that side itself: split
    // there and hold such pieces on the side, so the rest keeps its true slope.
    for (const double side : { 0.0, w }) {
        if ((ax < side) != (bx < side) && ax != side && bx != side) {
            const double t = (side - ax) / (bx - ax);
            const double y = ay + t * (by - ay);
            addEdge(QPointF(ax + m_x0, ay + m_y0), QPointF(side + m_x0, y + m_y0));
            addEdge(QPointF(side + m_x0, y + m_y0), QPointF(bx + m_x0, by + m_y0));
            return;
        }
    }
    ax = std::clamp(ax, 0.0, w);
    bx = std::clamp(bx, 0.0, w);
    addSpan(ax, ay, bx, by);
}

namespace {

    // Adds v to cell i of a row: one channel takes it as it is, a row of C channels a cell
    // takes it times each channel's weight.
    template <int C> inline void put(float *cells, int i, float v, const float *weights)
    {
        if constexpr (C == 1) {
            cells[i] += v;
        } else {
            float *cell = cells + std::size_t(i) * C;
#if defined(__SSE2__)
            // The compiler leaves the loop below a channel at a time.
            if constexpr (C == 4) {
                _mm_storeu_ps(cell,
                    _mm_add_ps(
                        _mm_loadu_ps(cell), _mm_mul_ps(_mm_set1_ps(v), _mm_loadu_ps(weights))));
                return;
            }
#endif
            for (int k = 0; k < C; ++k)
                cell[k] += v * weights[k];
        }
    }

    // Adds to a row's cells the part of an edge within the row: from x = xTop to xBottom
    // (window columns), d its height in the row, signed by its direction.
    template <int C>
    inline void addRowPiece(
        float *cells, float xTop, float xBottom, float d, float w, const float *weights)
    {
        // Rounding may step a hair outside the window; the clamp keeps writes in the row.
        // (Rounding keeps order, so the lesser of the floats is the lesser one rounded.)
        const float x0 = std::clamp(std::min(xTop, xBottom), 0.0f, w);
        const float x1 = std::clamp(std::max(xTop, xBottom), 0.0f, w);
        const int i0 = floorOfPositive(x0);
        const int i1 = ceilInt(x1);
        if (i1 <= i0 + 1) {
            // Within one cell: the part of the cell right of the edge's middle.
            const float middle = 0.5f * (x0 + x1) - float(i0);
            put<C>(cells, i0, d * (1 - middle), weights);
            put<C>(cells, i0 + 1, d * middle, weights);
            return;
        }
        // Across cells: the area right of the edge in each cell grows linearly in x.
        const float inverse = 1 / (x1 - x0);
        const float f0 = x0 - float(i0);
        const float first = 0.5f * inverse * (1 - f0) * (1 - f0);
        const float f1 = x1 - float(i1 - 1);
        const float last = 0.5f * inverse * f1 * f1;
        put<C>(cells, i0, d * first, weights);
        if (i1 == i0 + 2) {
            put<C>(cells, i0 + 1, d * (1 - first - last), weights);
        } else {
            const float second = inverse * (1.5f - f0);
            put<C>(cells, i0 + 1, d * (second - first), weights);
            const float step = d * inverse;
            for (int i = i0 + 2; i < i1 - 1; ++i)
                put<C>(cells, i, step, weights);
            const float beforeLast = second + float(i1 - i0 - 3) * inverse;
            put<C>(cells, i1 - 1, d * (1 - beforeLast - last), weights);
        }
        put<C>(cells, i1, d * last, weights);
    }

} // namespace

void CoverageRaster::touchRows(int begin, int end)
{
    if (m_touchedEnd <= m_touchedBegin) {
        m_touchedBegin = begin;
        m_touchedEnd = end;
    } else {
        m_touchedBegin = std::min(m_touchedBegin, begin);
        m_touchedEnd = std::max(m_touchedEnd, end);
    }
}

namespace {

    // What the span code reads of a window, copied out: a write to a cell then cannot be taken
    // to change any of it, so none is read again for every edge.
    struct CellRows
    {
        float *cells;
        int stride;
        int height;
        float width;
        float sign;
        const float *weights; // a channel's each, when there are several
    };

    // The rows of an edge in the window: [begin, end), empty when it has none.
    struct RowRange
    {
        int begin = 0, end = 0;
    };

    // Adds the edge from a to b (window coordinates, within its columns) to the cells.
    template <int C>
    inline RowRange addSpanTo(const CellRows &c, double ax, double ay, double bx, double by)
    {
        if (ay == by)
            return {};
        // Top to bottom, the direction kept as a sign: edges run up and down at random, so a
        // branch on it would be mispredicted half the time.
        const bool up = ay > by;
        const float dir = c.sign * float(1 - 2 * int(up));
        chooseOrdered(up, ax, bx);
        chooseOrdered(up, ay, by);
        int row = floorOfPositive(std::max(0.0, ay));
        const int rowEnd = ceilInt(std::min(double(c.height), by));
        if (row >= rowEnd)
            return {};
        const RowRange rows { row, rowEnd };
        const float w = c.width;
        float *cells = c.cells + std::size_t(row) * c.stride;
        if (ay >= 0 && by <= row + 1.0) {
            // Within one row, as most short edges are: no slope needed.
            addRowPiece<C>(cells, float(ax), float(bx), float(by - ay) * dir, w, c.weights);
            return rows;
        }
        if (ax == bx) {
            // Upright, as the sides of boxes are: every row's piece lies in the same cell,
            // split the same way.
            const float x = std::clamp(float(ax), 0.0f, w);
            const int i = floorOfPositive(x);
            const float middle = 0.5f * (x + x) - float(i);
            double top = std::max(double(row), ay);
            for (; row < rowEnd; ++row, cells += c.stride) {
                const double bottom = std::min(row + 1.0, by);
                const float d = float(bottom - top) * dir;
                put<C>(cells, i, d * (1 - middle), c.weights);
                put<C>(cells, i + 1, d * middle, c.weights);
                top = bottom;
            }
            return rows;
        }
        const double dxdy = (bx - ax) / (by - ay);
        double top = std::max(double(row), ay);
        // Each row's bottom is the next one's top, rounded to a float once.
        float xTop = float(ax + (top - ay) * dxdy);
        for (double next = row + 1.0; row < rowEnd; ++row, next += 1, cells += c.stride) {
            const double bottom = std::min(next, by);
            const float xBottom = float(next < by ? ax + (bottom - ay) * dxdy : bx);
            addRowPiece<C>(cells, xTop, xBottom, float(bottom - top) * dir, w, c.weights);
            top = bottom;
            xTop = xBottom;
        }
        return rows;
    }

} // namespace

void CoverageRaster::addSpan(double ax, double ay, double bx, double by)
{
    const CellRows c { m_cells.data(), (m_width + 2) * m_channels, m_height, float(m_width), m_sign,
        m_weights };
    const RowRange rows = m_channels == 1 ? addSpanTo<1>(c, ax, ay, bx, by)
                                          : addSpanTo<Channels>(c, ax, ay, bx, by);
    if (rows.end > rows.begin)
        touchRows(rows.begin, rows.end);
}

void CoverageRaster::addEdgesWithin(std::span<const QPointF> p, std::size_t first, std::size_t last,
    QPointF origin, const QRectF &bounds)
{
    const std::size_t n = p.size();
    if (n < 2 || last <= first)
        return;
    touchRows(std::max(0, floorInt(std::max(0.0, bounds.top() - m_y0))),
        std::min(m_height, ceilInt(std::min(double(m_height), bounds.bottom() - m_y0))));
    const CellRows c { m_cells.data(), (m_width + 2) * m_channels, m_height, float(m_width), m_sign,
        m_weights };
    const double x0 = m_x0, y0 = m_y0;
    auto edges = [&]<int C>() {
        for (std::size_t i = first + 1; i <= last; ++i) {
            const QPointF a = p[i < n ? i : 0] - origin, b = p[i - 1] - origin;
            addSpanTo<C>(c, a.x() - x0, a.y() - y0, b.x() - x0, b.y() - y0);
        }
    };
    if (m_channels == 1)
        edges.template operator()<1>();
    else
        edges.template operator()<Channels>();
}

bool CoverageRaster::holds(const QRectF &bounds) const
{
    return bounds.left() - m_x0 >= 0 && bounds.right() - m_x0 <= m_width && bounds.top() - m_y0 >= 0
        && bounds.bottom() - m_y0 <= m_height;
}

void CoverageRaster::addStroke(QPointF a, QPointF b, double halfWidth)
{
    const QPointF d = b - a;
    const double length = std::sqrt(d.x() * d.x() + d.y() * d.y());
    if (length <= 0)
        return;
    const QPointF across(-d.y() * (halfWidth / length), d.x() * (halfWidth / length));
    // Every band and join turns the same way, so overlaps add up and clamp, never cancel.
    addEdge(a + across, b + across);
    addEdge(b + across, b - across);
    addEdge(b - across, a - across);
    addEdge(a - across, a + across);
}

void CoverageRaster::addJoin(QPointF a, double halfWidth)
{
    // A square of a disc's area: at the widths drawn here, the same ink as a round join.
    const double h = 0.886 * halfWidth;
    addEdge(QPointF(a.x() - h, a.y() + h), QPointF(a.x() + h, a.y() + h));
    addEdge(QPointF(a.x() + h, a.y() + h), QPointF(a.x() + h, a.y() - h));
    addEdge(QPointF(a.x() + h, a.y() - h), QPointF(a.x() - h, a.y() - h));
    addEdge(QPointF(a.x() - h, a.y() - h), QPointF(a.x() - h, a.y() + h));
}

void CoverageRaster::addBox(const QRectF &box)
{
    // Two sides carry all of a box's coverage: its left going down, its right going up.
    addEdge(box.topLeft(), box.bottomLeft());
    addEdge(box.bottomRight(), box.topRight());
}

CoverageRaster::BoxCoverage CoverageRaster::boxCoverage(const QRectF &box) const
{
    return boxCoverage(float(box.left() - m_x0), float(box.top() - m_y0), float(box.right() - m_x0),
        float(box.bottom() - m_y0));
}

CoverageRaster::BoxCoverage CoverageRaster::boxCoverage(
    float x0, float y0, float x1, float y1) const
{
    // In floats: a dot's corners in its window are small numbers, and a view draws as many
    // dots as it has pixels.
    BoxCoverage c;
    const float width = float(m_width);
    const float top = std::max(0.0f, y0), bottom = std::min(float(m_height), y1);
    const float left = std::clamp(x0, 0.0f, width), right = std::clamp(x1, 0.0f, width);
    if (!(bottom > top) || !(right >= left))
        return c;
    c.row = int(top);
    c.rowEnd = int(bottom) + (bottom > float(int(bottom)));
    if (c.rowEnd == c.row + 1) {
        c.firstHeight = c.lastHeight = bottom - top;
    } else {
        c.firstHeight = float(c.row + 1) - top;
        c.lastHeight = bottom - float(c.rowEnd - 1);
    }
    // A row's cells take what its sides would: the left one 1 - f0 and f0 in the cells at and
    // after it, the right one as much away; sides in one cell or neighbouring ones share cells.
    const int c0 = int(left), c1 = int(right);
    const float f0 = left - float(c0), f1 = right - float(c1);
    c.cell = c0;
    float *w = c.weights;
    switch (c1 - c0) {
    case 0:
        c.cells = 2;
        w[0] = f1 - f0;
        w[1] = f0 - f1;
        break;
    case 1:
        c.cells = 3;
        w[0] = 1 - f0;
        w[1] = f0 - (1 - f1);
        w[2] = -f1;
        break;
    default:
        c.cells = c1 - c0 == 2 ? 4 : 5;
        c.right = c1;
        w[0] = 1 - f0;
        w[1] = f0;
        w[2] = -(1 - f1);
        w[3] = -f1;
        break;
    }
    return c;
}

namespace {

    // Adds N weights a row to the cells of rows rows from cells on: the first and last rows
    // take their heights, those between all.
    template <int N, int C = 1>
    void addRows(float *cells, std::size_t stride, int rows, float first, float last,
        const float *weights, float scale, const float *channels = nullptr)
    {
        float w[N];
        for (int k = 0; k < N; ++k)
            w[k] = weights[k] * scale;
        for (int r = 0; r < rows; ++r, cells += stride) {
            const float h = r == 0 ? first : r == rows - 1 ? last : 1.0f;
            for (int k = 0; k < N; ++k)
                put<C>(cells, k, h * w[k], channels);
        }
    }

    template <int C>
    void addBoxRows(float *cells, std::size_t stride, const CoverageRaster::BoxCoverage &box,
        float weight, const float *channels)
    {
        const int rows = box.rowEnd - box.row;
        const float first = box.firstHeight, last = box.lastHeight;
        switch (box.cells) {
        case 2:
            addRows<2, C>(cells, stride, rows, first, last, box.weights, weight, channels);
            break;
        case 3:
            addRows<3, C>(cells, stride, rows, first, last, box.weights, weight, channels);
            break;
        case 4:
            addRows<4, C>(cells, stride, rows, first, last, box.weights, weight, channels);
            break;
        default:
            // Sides far apart: two cells at each.
            addRows<2, C>(cells, stride, rows, first, last, box.weights, weight, channels);
            addRows<2, C>(cells + std::size_t(box.right - box.cell) * C, stride, rows, first, last,
                box.weights + 2, weight, channels);
            break;
        }
    }

} // namespace

void CoverageRaster::add(const BoxCoverage &box, float weight)
{
    if (box.cells == 0)
        return;
    touchRows(box.row, box.rowEnd);
    const std::size_t stride = std::size_t(m_width + 2) * m_channels;
    float *cells
        = m_cells.data() + std::size_t(box.row) * stride + std::size_t(box.cell) * m_channels;
    if (m_channels == 1)
        addBoxRows<1>(cells, stride, box, weight, nullptr);
    else
        addBoxRows<Channels>(cells, stride, box, weight, m_weights);
}

void CoverageRaster::blendInto(QImage &image, const QColor &colour)
{
    const int stride = m_width + 2;
    const float alpha = float(colour.alphaF());
    const float r = float(colour.redF()) * alpha * 255, g = float(colour.greenF()) * alpha * 255,
                b = float(colour.blueF()) * alpha * 255, a = alpha * 255;
    for (int row = m_touchedBegin; row < m_touchedEnd; ++row) {
        float *cells = m_cells.data() + std::size_t(row) * stride;
        const int y = m_y0 + row;
        const bool rowInside = y >= 0 && y < image.height();
        QRgb *pixels = rowInside ? reinterpret_cast<QRgb *>(image.scanLine(y)) : nullptr;
        float sum = 0;
        for (int i = 0; i <= m_width + 1; ++i) {
            sum += cells[i];
            cells[i] = 0;
            const int x = m_x0 + i;
            if (!rowInside || i >= m_width || x < 0 || x >= image.width())
                continue;
            const float k = std::min(1.0f, std::abs(sum));
            if (k < 1.0f / 512)
                continue; // most of a window is empty
            const QRgb dst = pixels[x];
            const float keep = 1 - alpha * k;
            pixels[x] = qRgba(int(r * k + qRed(dst) * keep + 0.5f),
                int(g * k + qGreen(dst) * keep + 0.5f), int(b * k + qBlue(dst) * keep + 0.5f),
                int(a * k + qAlpha(dst) * keep + 0.5f));
        }
    }
    m_touchedBegin = m_touchedEnd = 0;
}

std::pair<int, int> CoverageRaster::touchedRows(const CoverageRaster &a, const CoverageRaster &b)
{
    auto touched = [](const CoverageRaster &r) { return r.m_touchedEnd > r.m_touchedBegin; };
    if (!touched(b))
        return { a.m_touchedBegin, a.m_touchedEnd };
    if (!touched(a))
        return { b.m_touchedBegin, b.m_touchedEnd };
    return { std::min(a.m_touchedBegin, b.m_touchedBegin),
        std::max(a.m_touchedEnd, b.m_touchedEnd) };
}

void CoverageRaster::blendLayer(QImage &image, Layering layering, CoverageRaster &area,
    CoverageRaster &ink, const QColor &fill, const QColor &outline, double opacity)
{
    const bool within = layering == Layering::FillWithin;
    const int stride = area.m_width + 2;
    const float k = float(std::clamp(opacity, 0.0, 1.0));
    const float oa = float(outline.alphaF()) * k, fa = float(fill.alphaF()) * k;
    const float orr = float(outline.redF()) * oa * 255, og = float(outline.greenF()) * oa * 255,
                ob = float(outline.blueF()) * oa * 255;
    const float fr = float(fill.redF()) * fa * 255, fg = float(fill.greenF()) * fa * 255,
                fb = float(fill.blueF()) * fa * 255;
    // Inside a large shape whole runs are fully covered: with opaque colours their pixels do
    // not depend on what is below.
    const QRgb solidFill = fill.alpha() == 255 && k == 1 ? fill.rgba() : 0;
    const QRgb solidOutline = outline.alpha() == 255 && k == 1 ? outline.rgba() : 0;
#if defined(__SSE2__)
    const PixelMix mix(fr, fg, fb, orr, og, ob);
#endif
    const int imageWidth = image.width(), imageHeight = image.height();
    const qsizetype bytesPerLine = image.bytesPerLine();
    uchar *const bits = image.bits();
    // The window's columns that are inside the image.
    const int iBegin = std::max(0, -area.m_x0);
    const int iEnd = std::min(area.m_width, imageWidth - area.m_x0);
    const std::pair<int, int> rows = touchedRows(area, ink);
    const int rowBegin = rows.first, rowEnd = rows.second;
    for (int row = rowBegin; row < rowEnd; ++row) {
        float *a = area.m_cells.data() + std::size_t(row) * stride;
        float *n = ink.m_cells.data() + std::size_t(row) * stride;
        // A row's cells end with the two beyond the window's right side.
        const int last = stride - 1;
        const int y = area.m_y0 + row;
        const bool rowInside = y >= 0 && y < imageHeight && iBegin < iEnd;
        QRgb *pixels
            = rowInside ? reinterpret_cast<QRgb *>(bits + y * bytesPerLine) + area.m_x0 : nullptr;
        float sa = 0, sn = 0;
        // Blends pixel i by the sums so far; returns the colour when it was an opaque one,
        // which the empty cells that follow keep.
        auto paint = [&](int i) -> QRgb {
            const float covered = std::min(1.0f, std::abs(sa));
            float e, s;
            if (within) {
                // Where rings wind the other way (holes that overlap) both sums are negative,
                // and the fill's share is as large as it is where they wind the usual way.
                e = std::clamp(sa < 0 ? -sn : sn, 0.0f, covered);
                s = covered - e;
            } else {
                // The outline over the fill: the fill shows in the part of its area left
                // uncovered.
                s = std::min(1.0f, std::abs(sn));
                e = std::max(0.0f, covered - s);
            }
            if (e + s < 1.0f / 512)
                return 0; // most of a window is empty
            if (e >= 1 && solidFill)
                return pixels[i] = solidFill;
            if (s >= 1 && solidOutline)
                return pixels[i] = solidOutline;
            const float alpha = fa * e + oa * s;
            const float keep = 1 - alpha;
#if defined(__SSE2__)
            pixels[i] = mix.blend(pixels[i], e, s, alpha, keep);
#else
            const QRgb dst = pixels[i];
            pixels[i] = qRgba(int(fr * e + orr * s + qRed(dst) * keep + 0.5f),
                int(fg * e + og * s + qGreen(dst) * keep + 0.5f),
                int(fb * e + ob * s + qBlue(dst) * keep + 0.5f),
                int(alpha * 255 + qAlpha(dst) * keep + 0.5f));
#endif
            return 0;
        };
        for (int i = 0; i <= last; ++i) {
            if (std::abs(sa) < Faint && std::abs(sn) < Faint) {
                // Between shapes: on to the next cell that holds anything.
                i = nextHeld(a, n, i, last + 1);
                if (i > last)
                    break;
            }
            sa += a[i];
            sn += n[i];
            a[i] = n[i] = 0;
            if (!rowInside || i < iBegin || i >= iEnd)
                continue;
            if (const QRgb solid = paint(i)) {
                // Inside a shape: the empty cells that follow are the same colour.
                const int j = nextHeld(a, n, i + 1, last + 1);
                if (j > i + 1)
                    std::fill(pixels + i + 1, pixels + std::min(j, iEnd), solid);
                i = j - 1;
            }
        }
    }
    area.m_touchedBegin = area.m_touchedEnd = 0;
    ink.m_touchedBegin = ink.m_touchedEnd = 0;
}

namespace {

    // The sums of a cell of a window of C channels.
    template <int C> struct CellSums
    {
        float sum[C] = {};

        // Adds the cell's sums and clears them.
        void take(float *cell)
        {
#if defined(__SSE2__)
            if constexpr (C == 4) {
                _mm_storeu_ps(sum, _mm_add_ps(_mm_loadu_ps(sum), _mm_loadu_ps(cell)));
                _mm_storeu_ps(cell, _mm_setzero_ps());
                return;
            }
#endif
            for (int c = 0; c < C; ++c) {
                sum[c] += cell[c];
                cell[c] = 0;
            }
        }
        static bool empty(const float *cell)
        {
            if constexpr (C == 1)
                return cell[0] == 0;
            else
                return allZero(cell);
        }
        // The mean colour of what was summed, 0 to 255 a channel; with one channel, the
        // window's one colour.
        // Its mean colour (0 to 255 a channel; with one channel, the window's one colour)
        // times share.
        void mean(const float *one, float share, float *out) const
        {
            if constexpr (C == 1) {
                for (int c = 0; c < 3; ++c)
                    out[c] = one[c] * share;
            } else {
                const float scale = std::abs(sum[0]) < Faint ? 0.0f : 255 * share / sum[0];
                for (int c = 0; c < 3; ++c)
                    out[c] = sum[c + 1] * scale;
            }
        }
    };

} // namespace

template <int CA, int CN>
void CoverageRaster::blendColouredOf(QImage &image, bool within, CoverageRaster &area,
    CoverageRaster &ink, const QColor &fill, const QColor &outline, double opacity)
{
    const int areaStride = (area.m_width + 2) * CA, inkStride = (area.m_width + 2) * CN;
    const float k = float(std::clamp(opacity, 0.0, 1.0));
    const float fa = float(fill.alphaF()) * k, oa = float(outline.alphaF()) * k;
    // The colours of a window of one channel.
    const float fillColour[3]
        = { float(fill.redF()) * 255, float(fill.greenF()) * 255, float(fill.blueF()) * 255 };
    const float outlineColour[3] = { float(outline.redF()) * 255, float(outline.greenF()) * 255,
        float(outline.blueF()) * 255 };
    // With FillWithin the first window's colour is the outline's and the second's the fill's.
    const float *areaColour = within ? outlineColour : fillColour;
    const float *inkColour = within ? fillColour : outlineColour;
    const int imageWidth = image.width(), imageHeight = image.height();
    const qsizetype bytesPerLine = image.bytesPerLine();
    uchar *const bits = image.bits();
    const int iBegin = std::max(0, -area.m_x0);
    const int iEnd = std::min(area.m_width, imageWidth - area.m_x0);
    const std::pair<int, int> rows = touchedRows(area, ink);
    const int rowBegin = rows.first, rowEnd = rows.second;
    const int last = area.m_width + 1;
    for (int row = rowBegin; row < rowEnd; ++row) {
        float *a = area.m_cells.data() + std::size_t(row) * areaStride;
        float *n = ink.m_cells.data() + std::size_t(row) * inkStride;
        const int y = area.m_y0 + row;
        const bool rowInside = y >= 0 && y < imageHeight && iBegin < iEnd;
        QRgb *pixels
            = rowInside ? reinterpret_cast<QRgb *>(bits + y * bytesPerLine) + area.m_x0 : nullptr;
        CellSums<CA> sa;
        CellSums<CN> sn;
        auto empty = [&](int i) {
            return CellSums<CA>::empty(a + std::size_t(i) * CA)
                && CellSums<CN>::empty(n + std::size_t(i) * CN);
        };
        for (int i = 0; i <= last; ++i) {
            if (std::abs(sa.sum[0]) < Faint && std::abs(sn.sum[0]) < Faint) {
                // Between shapes: on to the next cell that holds anything.
                while (i < last && empty(i))
                    ++i;
            }
            sa.take(a + std::size_t(i) * CA);
            sn.take(n + std::size_t(i) * CN);
            if (!rowInside || i < iBegin || i >= iEnd)
                continue;
            const float covered = std::min(1.0f, std::abs(sa.sum[0]));
            float e, s;
            if (within) {
                e = std::clamp(sa.sum[0] < 0 ? -sn.sum[0] : sn.sum[0], 0.0f, covered);
                s = covered - e;
            } else {
                s = std::min(1.0f, std::abs(sn.sum[0]));
                e = std::max(0.0f, covered - s);
            }
            if (e + s < 1.0f / 512)
                continue;
            const float fe = fa * e, os = oa * s;
            // Each colour times its share, premultiplied.
            float ca[3], cn[3];
            sa.mean(areaColour, within ? os : fe, ca);
            sn.mean(inkColour, within ? fe : os, cn);
            const float keep = 1 - fe - os;
            const QRgb dst = pixels[i];
            // A mean is within its colours but where ink was taken away (holes, the dots of a
            // thin outline): held to a byte.
            auto channel = [](float v) { return int(std::clamp(v + 0.5f, 0.0f, 255.0f)); };
            pixels[i] = qRgba(channel(ca[0] + cn[0] + float(qRed(dst)) * keep),
                channel(ca[1] + cn[1] + float(qGreen(dst)) * keep),
                channel(ca[2] + cn[2] + float(qBlue(dst)) * keep),
                channel((fe + os) * 255 + float(qAlpha(dst)) * keep));
            if (keep <= 0) {
                // Opaque and whole: the empty cells that follow are the same colour.
                int j = i + 1;
                while (j <= last && empty(j))
                    ++j;
                if (j > i + 1)
                    std::fill(pixels + i + 1, pixels + std::min(j, iEnd), pixels[i]);
                i = j - 1;
            }
        }
    }
    area.m_touchedBegin = area.m_touchedEnd = 0;
    ink.m_touchedBegin = ink.m_touchedEnd = 0;
}

void CoverageRaster::blendFills(
    QImage &image, CoverageRaster &colours, CoverageRaster &alphas, double opacity)
{
    const int colourStride = (colours.m_width + 2) * Channels, alphaStride = colours.m_width + 2;
    const float k = float(std::clamp(opacity, 0.0, 1.0));
    const int imageWidth = image.width(), imageHeight = image.height();
    const qsizetype bytesPerLine = image.bytesPerLine();
    uchar *const bits = image.bits();
    const int iBegin = std::max(0, -colours.m_x0);
    const int iEnd = std::min(colours.m_width, imageWidth - colours.m_x0);
    const std::pair<int, int> rows = touchedRows(colours, alphas);
    const int last = colours.m_width + 1;
    for (int row = rows.first; row < rows.second; ++row) {
        float *c = colours.m_cells.data() + std::size_t(row) * colourStride;
        float *a = alphas.m_cells.data() + std::size_t(row) * alphaStride;
        const int y = colours.m_y0 + row;
        const bool rowInside = y >= 0 && y < imageHeight && iBegin < iEnd;
        QRgb *pixels = rowInside ? reinterpret_cast<QRgb *>(bits + y * bytesPerLine) + colours.m_x0
                                 : nullptr;
        CellSums<Channels> sc;
        CellSums<1> sa;
        auto empty = [&](int i) {
            return CellSums<Channels>::empty(c + std::size_t(i) * Channels)
                && CellSums<1>::empty(a + i);
        };
        for (int i = 0; i <= last; ++i) {
            if (std::abs(sc.sum[0]) < Faint && std::abs(sa.sum[0]) < Faint) {
                while (i < last && empty(i))
                    ++i;
            }
            sc.take(c + std::size_t(i) * Channels);
            sa.take(a + i);
            if (!rowInside || i < iBegin || i >= iEnd)
                continue;
            const float sum = sc.sum[0];
            const float covered = std::min(1.0f, std::abs(sum));
            if (covered < 1.0f / 512 || std::abs(sum) < Faint)
                continue;
            // The means over what covers the pixel, of alpha and of premultiplied colour,
            // times the part covered.
            const float share = covered * k / sum;
            const float alpha = std::clamp(sa.sum[0] * share, 0.0f, 1.0f);
            const float keep = 1 - alpha;
            const QRgb dst = pixels[i];
            auto channel = [](float v) { return int(std::clamp(v + 0.5f, 0.0f, 255.0f)); };
            pixels[i] = qRgba(channel(sc.sum[1] * share * 255 + float(qRed(dst)) * keep),
                channel(sc.sum[2] * share * 255 + float(qGreen(dst)) * keep),
                channel(sc.sum[3] * share * 255 + float(qBlue(dst)) * keep),
                channel(alpha * 255 + float(qAlpha(dst)) * keep));
        }
    }
    colours.m_touchedBegin = colours.m_touchedEnd = 0;
    alphas.m_touchedBegin = alphas.m_touchedEnd = 0;
}

void CoverageRaster::blendColoured(QImage &image, Layering layering, CoverageRaster &first,
    CoverageRaster &second, const QColor &fill, const QColor &outline, double opacity)
{
    const bool within = layering == Layering::FillWithin;
    const bool a = first.m_channels != 1, n = second.m_channels != 1;
    if (a && n)
        blendColouredOf<Channels, Channels>(image, within, first, second, fill, outline, opacity);
    else if (a)
        blendColouredOf<Channels, 1>(image, within, first, second, fill, outline, opacity);
    else if (n)
        blendColouredOf<1, Channels>(image, within, first, second, fill, outline, opacity);
    else
        blendColouredOf<1, 1>(image, within, first, second, fill, outline, opacity);
}

} // namespace orvada
