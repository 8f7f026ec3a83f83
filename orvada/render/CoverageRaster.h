#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <algorithm>
#include <span>
#include <utility>
#include <vector>

namespace orvada {

// An exact-area antialiasing rasteriser, far cheaper per shape than a painter call. Each edge
// adds the signed area it sweeps to the cells of a window; summing along each row gives every
// pixel's covered fraction, so coverage is standard box-filter antialiasing. Edges add up, so
// many shapes gathered in one window sum their coverage: rings that turn opposite ways cancel
// (holes), overlaps and neighbours sharing an edge add up and clamp to full. Rings that turn
// clockwise on screen (y down) cover negatively; the sum's magnitude is what counts. One per
// thread.
//
// A raster may also carry a colour a cell: then each cell holds Channels sums, the coverage and
// the coverage times each of a colour's red, green and blue, the colour being the one set by
// setWeights when the ink was added. Shapes of several colours then sum in one window, and a
// pixel's colour is its coverage-weighted mean: neighbours of different colours that share an
// edge leave no background between them, as neighbours of one colour do.
class CoverageRaster
{
public:
    // Starts a shape inside the window of whole pixels [x0, x0 + width) x [y0, y0 + height).
    // Cheap when nothing was gathered since the last blend: the buffers are kept.
    // With channels other than 1 the window carries a colour a cell (Channels sums each).
    void reset(int x0, int y0, int width, int height, int channels = 1);

    // The sums a cell of a coloured window holds: its coverage, then red, green and blue.
    static constexpr int Channels = 4;
    // The colour that what is added from now on carries, in a coloured window, as the weights
    // of its sums: 1, then red, green and blue from 0 to 1 (its alpha is the layer's, given at
    // the blend).
    void setWeights(const float *weights) { std::copy(weights, weights + Channels, m_weights); }

    // Adds the edge from a to b (image pixels) of a closed outline.
    void addEdge(QPointF a, QPointF b);
    // Adds the edges of p as addEdge(p[i] - origin, p[i - 1] - origin) would for i = first + 1
    // ... last (point p.size() being the first), without clipping: bounds (image pixels) hold
    // those points less origin, and the window holds bounds (see holds).
    void addEdgesWithin(std::span<const QPointF> p, std::size_t first, std::size_t last,
        QPointF origin, const QRectF &bounds);
    // The same for every edge of a closed ring, from i = 1 to n.
    void addRingWithin(std::span<const QPointF> p, QPointF origin, const QRectF &bounds)
    {
        addEdgesWithin(p, 0, p.size(), origin, bounds);
    }
    // Whether bounds (image pixels) lie within the window, where addEdgesWithin may add them.
    bool holds(const QRectF &bounds) const;
    // Adds a band of the given half width along a segment, cut square at its ends; addJoin
    // adds the round join (or cap) of a stroke that width at a point.
    void addStroke(QPointF a, QPointF b, double halfWidth);
    void addJoin(QPointF a, double halfWidth);
    // Adds the coverage of an axis-aligned box, positively.
    void addBox(const QRectF &box);

    // The coverage of an axis-aligned box (image pixels) in a window, worked out once and
    // added straight into the cells of any raster over the same window, each with a weight of
    // its own (a sign, a share of the box, or a colour's share of a cell): a few cells a row,
    // as many as the columns it covers plus one, and the same sums as its two upright sides
    // added as edges, to the rounding.
    struct BoxCoverage
    {
        int row = 0, rowEnd = 0; // the rows it covers, none when empty
        float firstHeight = 0, lastHeight = 0; // of its first and last rows; those between, 1
        int cell = 0; // the first of the cells it adds to in a row
        int cells = 0; // how many: up to 4, or past them the sides' two each
        int right = 0; // past 4: the first of the right side's two cells
        float weights[4] = {}; // in a row of full height
    };
    BoxCoverage boxCoverage(const QRectF &box) const;
    // The same for a box given in window coordinates.
    BoxCoverage boxCoverage(float x0, float y0, float x1, float y1) const;
    void add(const BoxCoverage &box, float weight);
    // While set, everything added counts negatively: it takes coverage away.
    void setSubtracting(bool subtracting) { m_sign = subtracting ? -1.0f : 1.0f; }
    // While set, everything added counts times scale (of a window of one channel: a weight
    // for what it sums, as a fill's alpha).
    void setScale(float scale) { m_sign = scale; }
    float scale() const { return m_sign; }

    // Blends colour over image by the coverage gathered, source over, and clears it. image is
    // premultiplied ARGB32; pixels of the window outside it are skipped.
    void blendInto(QImage &image, const QColor &colour);

    // How a layer's two coverages hold its ink.
    enum class Layering {
        // first: all the ink below the outlines (fills, and shapes whose ink lies under their
        // outline); second: the outlines over it. The outline takes its share of each pixel
        // and the fill the rest of the first's.
        OutlineOver,
        // first: all the layer's ink (shapes grown by half their outline); second: the fill's
        // share within it (shapes shrunk by as much, less any outline ink over them). The
        // outline takes the rest.
        FillWithin,
    };

    // Blends a layer gathered as two coverages of one window in one pass, so neither fill nor
    // outline is blended twice where shapes meet or overlap, and the whole once more by
    // opacity. image is premultiplied ARGB32; both rasters are cleared.
    static void blendLayer(QImage &image, Layering layering, CoverageRaster &first,
        CoverageRaster &second, const QColor &fill, const QColor &outline, double opacity);
    // The same for windows that carry the fill's and the outline's colours (with OutlineOver,
    // first the fill's and second the outline's; with FillWithin, first the outline's,
    // weighted by all the ink, and second the fill's); a window of one channel takes its
    // colour's of fill and outline, and every colour takes their alpha.
    static void blendColoured(QImage &image, Layering layering, CoverageRaster &first,
        CoverageRaster &second, const QColor &fill, const QColor &outline, double opacity);

    // Blends the fills of a pass whose classes' alphas differ: colours carries each fill's
    // colour premultiplied by its alpha, alphas (one channel) its coverage times that alpha.
    // A pixel takes the coverage-weighted mean of both, times the coverage and opacity, so
    // that fills that meet leave no seam whatever their alphas. Both are cleared.
    static void blendFills(
        QImage &image, CoverageRaster &colours, CoverageRaster &alphas, double opacity);

private:
    template <int CA, int CN>
    static void blendColouredOf(QImage &image, bool within, CoverageRaster &area,
        CoverageRaster &ink, const QColor &fill, const QColor &outline, double opacity);

    // An edge within the window's columns, in window coordinates.
    void addSpan(double ax, double ay, double bx, double by);

    // Widens the touched rows to hold [begin, end).
    void touchRows(int begin, int end);

    // The rows either window may hold coverage in, as [begin, end).
    static std::pair<int, int> touchedRows(const CoverageRaster &a, const CoverageRaster &b);

    // Zeroes the rows edges have touched since the last blend.
    void clearTouched();

    int m_x0 = 0, m_y0 = 0, m_width = 0, m_height = 0;
    // (width + 2) cells a row; every cell outside the touched rows is zero, and a blend leaves
    // none, so a window costs what it was given, not its size.
    std::vector<float> m_cells;
    // Rows [m_touchedBegin, m_touchedEnd) may hold coverage.
    int m_touchedBegin = 0, m_touchedEnd = 0;
    float m_sign = 1;
    int m_channels = 1;
    float m_weights[Channels] = { 1, 0, 0, 0 };
};

} // namespace orvada
