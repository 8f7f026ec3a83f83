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

} // namespace

void CoverageRaster::reset(int x0, int y0, int width, int height)
{
    m_x0 = x0;
    m_y0 = y0;
    m_width = std::max(0, width);
    m_height = std::max(0, height);
    m_cells.assign(std::size_t(m_width + 2) * m_height, 0.0f);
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
    float dir = 1;
    if (ay > by) {
        std::swap(ax, bx);
        std::swap(ay, by);
        dir = -1;
    }
    const double dxdy = (bx - ax) / (by - ay);
    int row = floorInt(std::max(0.0, ay));
    const int rowEnd = ceilInt(std::min(double(m_height), by));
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

void CoverageRaster::blendInto(QImage &image, const QColor &colour)
{
    const int stride = m_width + 2;
    const float alpha = float(colour.alphaF());
    const float r = float(colour.redF()) * alpha * 255, g = float(colour.greenF()) * alpha * 255,
                b = float(colour.blueF()) * alpha * 255, a = alpha * 255;
    for (int row = 0; row < m_height; ++row) {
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
}

void CoverageRaster::blendOutlined(QImage &image, CoverageRaster &outer, CoverageRaster &inner,
    const QColor &outline, const QColor &fill)
{
    const int stride = outer.m_width + 2;
    const float oa = float(outline.alphaF()), fa = float(fill.alphaF());
    const float orr = float(outline.redF()) * oa * 255, og = float(outline.greenF()) * oa * 255,
                ob = float(outline.blueF()) * oa * 255;
    const float fr = float(fill.redF()) * fa * 255, fg = float(fill.greenF()) * fa * 255,
                fb = float(fill.blueF()) * fa * 255;
    // Inside a large shape whole runs are fully covered: with opaque colours their pixels do
    // not depend on what is below.
    const QRgb solidFill = fill.alpha() == 255 ? fill.rgba() : 0;
    const QRgb solidOutline = outline.alpha() == 255 ? outline.rgba() : 0;
    const int imageWidth = image.width(), imageHeight = image.height();
    const qsizetype bytesPerLine = image.bytesPerLine();
    uchar *const bits = image.bits();
    // The window's columns that are inside the image.
    const int iBegin = std::max(0, -outer.m_x0);
    const int iEnd = std::min(outer.m_width, imageWidth - outer.m_x0);
    for (int row = 0; row < outer.m_height; ++row) {
        float *o = outer.m_cells.data() + std::size_t(row) * stride;
        float *n = inner.m_cells.data() + std::size_t(row) * stride;
        const int y = outer.m_y0 + row;
        if (y < 0 || y >= imageHeight || iBegin >= iEnd) {
            std::fill(o, o + stride, 0.0f);
            std::fill(n, n + stride, 0.0f);
            continue;
        }
        QRgb *pixels = reinterpret_cast<QRgb *>(bits + y * bytesPerLine) + outer.m_x0;
        float so = 0, sn = 0;
        for (int i = 0; i < iBegin; ++i) {
            so += o[i];
            sn += n[i];
            o[i] = n[i] = 0;
        }
        for (int i = iBegin; i < iEnd; ++i) {
            so += o[i];
            sn += n[i];
            o[i] = n[i] = 0;
            const float d = std::min(1.0f, std::abs(so));
            if (d < 1.0f / 512)
                continue; // most of a small shape's window is empty
            const float e = std::min(d, std::abs(sn));
            if (d >= 1) {
                if (e >= 1 && solidFill) {
                    pixels[i] = solidFill;
                    continue;
                }
                if (e <= 0 && solidOutline) {
                    pixels[i] = solidOutline;
                    continue;
                }
            }
            const float k = d - e;
            const float alpha = fa * e + oa * k;
            const float keep = 1 - alpha;
            const QRgb dst = pixels[i];
            pixels[i] = qRgba(int(fr * e + orr * k + qRed(dst) * keep + 0.5f),
                int(fg * e + og * k + qGreen(dst) * keep + 0.5f),
                int(fb * e + ob * k + qBlue(dst) * keep + 0.5f),
                int(alpha * 255 + qAlpha(dst) * keep + 0.5f));
        }
        for (int i = iEnd; i < stride; ++i)
            o[i] = n[i] = 0;
    }
}

} // namespace orvada
