#include "CoverageRaster.h"

#include <algorithm>
#include <cmath>

namespace orvada {

namespace {

    // floor and ceil for values already held inside the window: without SSE4.1 the library's
    // are calls, and these run for every row of every edge.
    inline int floorInt(double v)
    {
        const int i = int(v);
        return i - (v < i);
    }

    inline int ceilInt(double v)
    {
        const int i = int(v);
        return i + (v > i);
    }

    // Coverage this faint in both of a layer's rasters shows nothing.
    constexpr float Faint = 1.0f / 1024;

    inline bool allZero(const float *c)
    {
        return (c[0] == 0) & (c[1] == 0) & (c[2] == 0) & (c[3] == 0);
    }

} // namespace

void CoverageRaster::reset(int x0, int y0, int width, int height)
{
    clearTouched();
    // Every cell is zero now, so the buffer serves any shape that fits in it.
    m_width = std::max(0, width);
    m_height = std::max(0, height);
    const std::size_t cells = std::size_t(m_width + 2) * m_height;
    if (m_cells.size() < cells)
        m_cells.resize(cells, 0.0f);
    m_x0 = x0;
    m_y0 = y0;
}

void CoverageRaster::clearTouched()
{
    // After a blend nothing is left; only a window that was never blended has rows to clear.
    if (m_touchedEnd > m_touchedBegin) {
        const std::size_t stride = m_width + 2;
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
    // A piece beyond the window's left or right side covers like that side itself: split
    // there and hold such pieces on the side, so the rest keeps its true slope.
    const double w = m_width;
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

void CoverageRaster::addSpan(double ax, double ay, double bx, double by)
{
    if (ay == by)
        return;
    float dir = m_sign;
    if (ay > by) {
        std::swap(ax, bx);
        std::swap(ay, by);
        dir = -dir;
    }
    const double dxdy = (bx - ax) / (by - ay);
    int row = floorInt(std::max(0.0, ay));
    const int rowEnd = ceilInt(std::min(double(m_height), by));
    if (row >= rowEnd)
        return;
    if (m_touchedEnd <= m_touchedBegin) {
        m_touchedBegin = row;
        m_touchedEnd = rowEnd;
    } else {
        m_touchedBegin = std::min(m_touchedBegin, row);
        m_touchedEnd = std::max(m_touchedEnd, rowEnd);
    }
    const int stride = m_width + 2;
    const float w = float(m_width);
    float *cells = m_cells.data() + std::size_t(row) * stride;
    double top = std::max(double(row), ay);
    double xTop = ax + (top - ay) * dxdy;
    for (; row < rowEnd; ++row, cells += stride) {
        const double bottom = std::min(row + 1.0, by);
        const double xBottom = row + 1.0 < by ? ax + (bottom - ay) * dxdy : bx;
        const float d = float(bottom - top) * dir;
        // Rounding may step a hair outside the window; the clamp keeps writes in the row.
        float x0 = std::clamp(float(std::min(xTop, xBottom)), 0.0f, w);
        float x1 = std::clamp(float(std::max(xTop, xBottom)), 0.0f, w);
        top = bottom;
        xTop = xBottom;
        const int i0 = floorInt(x0);
        const int i1 = ceilInt(x1);
        if (i1 <= i0 + 1) {
            // Within one cell: the part of the cell right of the edge's middle.
            const float middle = 0.5f * (x0 + x1) - float(i0);
            cells[i0] += d * (1 - middle);
            cells[i0 + 1] += d * middle;
            continue;
        }
        // Across cells: the area right of the edge in each cell grows linearly in x.
        const float inverse = 1 / (x1 - x0);
        const float f0 = x0 - float(i0);
        const float first = 0.5f * inverse * (1 - f0) * (1 - f0);
        const float f1 = x1 - float(i1 - 1);
        const float last = 0.5f * inverse * f1 * f1;
        cells[i0] += d * first;
        if (i1 == i0 + 2) {
            cells[i0 + 1] += d * (1 - first - last);
        } else {
            const float second = inverse * (1.5f - f0);
            cells[i0 + 1] += d * (second - first);
            const float step = d * inverse;
            for (int i = i0 + 2; i < i1 - 1; ++i)
                cells[i] += step;
            const float beforeLast = second + float(i1 - i0 - 3) * inverse;
            cells[i1 - 1] += d * (1 - beforeLast - last);
        }
        cells[i1] += d * last;
    }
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
    const int imageWidth = image.width(), imageHeight = image.height();
    const qsizetype bytesPerLine = image.bytesPerLine();
    uchar *const bits = image.bits();
    // The window's columns that are inside the image.
    const int iBegin = std::max(0, -area.m_x0);
    const int iEnd = std::min(area.m_width, imageWidth - area.m_x0);
    auto touched = [](const CoverageRaster &r) { return r.m_touchedEnd > r.m_touchedBegin; };
    const int rowBegin = !touched(ink) ? area.m_touchedBegin
        : !touched(area)               ? ink.m_touchedBegin
                                       : std::min(area.m_touchedBegin, ink.m_touchedBegin);
    const int rowEnd = !touched(ink) ? area.m_touchedEnd
        : !touched(area)             ? ink.m_touchedEnd
                                     : std::max(area.m_touchedEnd, ink.m_touchedEnd);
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
                e = std::clamp(sn, 0.0f, covered);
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
            const QRgb dst = pixels[i];
            pixels[i] = qRgba(int(fr * e + orr * s + qRed(dst) * keep + 0.5f),
                int(fg * e + og * s + qGreen(dst) * keep + 0.5f),
                int(fb * e + ob * s + qBlue(dst) * keep + 0.5f),
                int(alpha * 255 + qAlpha(dst) * keep + 0.5f));
            return 0;
        };
        for (int i = 0; i <= last; ++i) {
            if (std::abs(sa) < Faint && std::abs(sn) < Faint) {
                // Between shapes: on to the next cell that holds anything, four at a time.
                while (i + 4 <= last + 1 && allZero(a + i) && allZero(n + i))
                    i += 4;
                while (i <= last && a[i] == 0 && n[i] == 0)
                    ++i;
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
                int j = i + 1;
                while (j <= last && a[j] == 0 && n[j] == 0)
                    ++j;
                if (j > i + 1)
                    std::fill(pixels + i + 1, pixels + std::min(j, iEnd), solid);
                i = j - 1;
            }
        }
    }
    area.m_touchedBegin = area.m_touchedEnd = 0;
    ink.m_touchedBegin = ink.m_touchedEnd = 0;
}

} // namespace orvada
