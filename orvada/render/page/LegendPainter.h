#pragma once

#include "orvada/model/ElementStyle.h"
#include "orvada/model/Layer.h"

#include <QString>
#include <vector>

class QRectF;

namespace orvada {

struct FrameSnapshot;
struct LayerSnapshot;
struct MapSnapshot;
struct PagePass;

// One row of a legend: a layer with its symbol, a classified layer's name, or one of its
// classes with its symbol; of a raster layer, its ramp as a bar with its values under it (two
// rows high) or an entry of its colour table with its value. It points into the snapshot it
// was made from.
struct LegendEntry
{
    enum class Kind { Layer, Heading, Class, Ramp, TableEntry };
    Kind kind = Kind::Layer;
    QString text;
    const LayerStyle *style = nullptr; // Layer and Class
    const FeatureData *data = nullptr; // none: the layer is unavailable, unless a raster's
    const LayerSnapshot *raster = nullptr; // a raster layer's rows
    QRgb colour = 0; // TableEntry

    bool isAvailable() const { return data != nullptr || raster != nullptr; }
    // Rows of the legend it takes.
    int rows() const { return kind == Kind::Ramp ? 2 : 1; }
};

// The rows of a map's legend, top layer first: a layer of one style in one row; a classified
// layer's name, then a row for each visible class and last other's, if visible and some
// feature fell into it; a raster layer with a ramp, its name and the ramp's bar; one with a
// colour table (and no ramp), its name and a row for each entry that is not transparent; any
// other raster layer in one row.
std::vector<LegendEntry> legendEntries(const MapSnapshot &map);

// Paints a legend: its box and title, then the rows of frame's map's visible layers, each with
// its symbol; an unavailable layer struck through and said in words. Rows the box cannot hold
// are summed up in a last row, "… and N more". Without a frame, the box and the title alone.
void paintLegend(
    PagePass &pass, const LegendStyle &style, const FrameSnapshot *frame, const QRectF &place);

} // namespace orvada
