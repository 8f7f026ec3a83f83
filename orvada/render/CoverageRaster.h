#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <vector>

namespace orvada {

// An exact-area antialiasing rasteriser for small shapes, far cheaper per shape than a
// painter call. Each edge adds the signed area it sweeps to the cells of a small window;
// summing along each row gives every pixel's covered fraction, so coverage is standard
// box-filter antialiasing. Rings that turn opposite ways cancel (holes); overlaps clamp to
// full. One per thread.
class CoverageRaster
{
public:
    // Starts a shape inside the window of whole pixels [x0, x0 + width) x [y0, y0 + height).
    void reset(int x0, int y0, int width, int height);

    // Adds the edge from a to b (image pixels) of a closed outline.
    void addEdge(QPointF a, QPointF b);
    // Adds a band of the given half width along a segment, cut square at its ends; addJoin
    // adds the round join (or cap) of a stroke that width at a point.
    void addStroke(QPointF a, QPointF b, double halfWidth);
    void addJoin(QPointF a, double halfWidth);

    // Blends colour over image by the coverage gathered, source over, and clears it. image is
    // premultiplied ARGB32; pixels of the window outside it are skipped.
    void blendInto(QImage &image, const QColor &colour);

    // Blends a filled outline gathered as two coverages of one window: outer, the shape grown
    // by the outline's half width (all its ink), inner, the shape shrunk by it (the fill's
    // share). Fill over inner, outline over the rest of outer, in one pass; clears both.
    static void blendOutlined(QImage &image, CoverageRaster &outer, CoverageRaster &inner,
        const QColor &outline, const QColor &fill);

private:
    // An edge within the window's columns, in window coordinates.
    void addSpan(double ax, double ay, double bx, double by);

    int m_x0 = 0, m_y0 = 0, m_width = 0, m_height = 0;
    std::vector<float> m_cells; // (width + 2) a row
};

} // namespace orvada
