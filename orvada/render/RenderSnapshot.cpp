/*
 * Flattens a live page layout into values a renderer can read without touching the model; feature
 * data, classes, labels and rasters are shared by pointer. PageSnapshot::of first gathers the
 * frames, each with its map copied by MapSnapshot::of, then the elements, which refer to frames by
 * index. setLabelObstacles runs last, since it reads both lists and writes into the frames' maps.
 */
#include "RenderSnapshot.h"

#include "labels/LabelPlacer.h"
#include "orvada/model/ElementList.h"
#include "orvada/model/GeoMap.h"
#include "orvada/model/GraphicElement.h"

#include <map>

namespace orvada {

MapSnapshot MapSnapshot::of(const GeoMap &map)
{
    MapSnapshot snapshot;
    snapshot.name = map.name();
    snapshot.crs = map.crs();
    snapshot.background = map.background();
    snapshot.revision = map.revision();
    snapshot.layers.reserve(map.layers().size());
    for (const Layer &layer : map.layers()) {
        LayerSnapshot s { layer.name, layer.visible, layer.style, layer.data };
        s.raster = layer.raster;
        s.rasterStyle = layer.rasterStyle;
        if (layer.labels && layer.data) {
            s.labels = layer.labels;
            s.labelStyle = layer.labelStyle;
        }
        if (layer.classes && layer.data) {
            s.classes = layer.classes;
            // Features without a fitting value lie beneath the classes, the least telling
            // first; then the classes in order. Opacity is the layer's, in every pass.
            auto pass = [&](const LayerClass &c, int index) {
                // Hidden classes leave gaps in the indices: with three classes and the middle one
                // hidden, the passes carry drawnClass 0 and 2, so it indexes the class list, not
                // classPasses.
                if (!c.visible)
                    return;
                // Marked visible even under a hidden layer, whose own flag stays on the enclosing
                // snapshot. Labels stay there too, so passes carry none.
                LayerSnapshot p { layer.name, true, c.style, layer.data };
                p.style.opacity = layer.style.opacity;
                p.classes = layer.classes;
                p.drawnClass = index;
                s.classPasses.push_back(std::move(p));
            };
            if (layer.classes->otherCount > 0)
                pass(layer.classes->other, LayerClasses::Other);
            for (std::size_t i = 0; i < layer.classes->classes.size(); ++i)
                pass(layer.classes->classes[i], int(i));
        }
        snapshot.layers.push_back(std::move(s));
    }
    return snapshot;
}

void setLabelObstacles(PageSnapshot &snapshot)
{
    const double points = pointsPerUnit(snapshot.unit);
    for (std::size_t i = 0; i < snapshot.elements.size(); ++i) {
        const ElementSnapshot &e = snapshot.elements[i];
        if (e.kind() != ElementKind::MapFrame || e.frame < 0)
            continue;
        FrameSnapshot &frame = snapshot.frames[std::size_t(e.frame)];
        // Cleared before the label test, so a repeated call neither piles up obstacles nor leaves
        // old ones on a map without labels.
        frame.map.labelObstacles.clear();
        if (!hasLabels(frame.map))
            continue;
        const QRectF place(
            frame.place.xMin(), frame.place.yMin(), frame.place.width(), frame.place.height());
        for (std::size_t j = i + 1; j < snapshot.elements.size(); ++j) {
            const ElementSnapshot &over = snapshot.elements[j];
            if (const auto *r = std::get_if<RectangleStyle>(&over.style); r && r->fill.alpha() == 0)
                continue; // an outline alone hides nothing a label needs
            const QRectF at(
                over.place.xMin(), over.place.yMin(), over.place.width(), over.place.height());
            // Rectangles that merely share an edge do not intersect.
            if (!at.intersects(place))
                continue;
            // Relative to the frame and not clipped to it: at 2 points a unit, an element at x 30
            // over a frame at x 10 lands at 40, and one starting left of the frame gets a negative
            // x.
            frame.map.labelObstacles.push_back(
                QRectF((at.topLeft() - place.topLeft()) * points, at.size() * points));
        }
    }
}

PageSnapshot PageSnapshot::of(const PageLayout &page)
{
    PageSnapshot snapshot;
    snapshot.size = page.pageSize();
    snapshot.unit = page.unit();
    const auto focus = page.focusGeoMap();
    std::map<const MapFrameElement *, int> frameIndex;
    for (const auto &element : page.elements()->items()) {
        if (auto frame = std::dynamic_pointer_cast<MapFrameElement>(element)) {
            frameIndex[frame.get()] = static_cast<int>(snapshot.frames.size());
            const auto &map = *frame->geoMap();
            // Frames showing the same map still get separate copies, because obstacles differ by
            // frame.
            snapshot.frames.push_back({ frame->place(), MapSnapshot::of(map), map.visibleBounds(),
                frame->geoMap() == focus });
        }
    }
    // A second pass, so an element drawn before its frame still finds the index.
    for (const auto &element : page.elements()->items()) {
        ElementSnapshot e;
        e.place = element->place();
        e.style = element->elementStyle();
        if (const auto *frame = dynamic_cast<const MapFrameElement *>(element.get())) {
            e.frame = frameIndex[frame];
        } else if (const auto *bound = dynamic_cast<const FrameBoundElement *>(element.get())) {
            // Looked up with find, as operator[] would insert 0 and tie an element without a
            // listed frame to the first one.
            const auto it = frameIndex.find(bound->frame().get());
            e.frame = it == frameIndex.end() ? -1 : it->second;
        }
        snapshot.elements.push_back(std::move(e));
    }
    setLabelObstacles(snapshot);
    return snapshot;
}

} // namespace orvada
