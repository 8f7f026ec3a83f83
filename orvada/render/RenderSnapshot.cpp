#include "RenderSnapshot.h"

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
        if (layer.classes && layer.data) {
            s.classes = layer.classes;
            // Features without a fitting value lie beneath the classes, the least telling
            // first; then the classes in order. Opacity is the layer's, in every pass.
            auto pass = [&](const LayerClass &c, int index) {
                if (!c.visible)
                    return;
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
            snapshot.frames.push_back({ frame->place(), MapSnapshot::of(map), map.visibleBounds(),
                frame->geoMap() == focus });
        }
    }
    for (const auto &element : page.elements()->items()) {
        ElementSnapshot e;
        e.place = element->place();
        e.style = element->elementStyle();
        if (const auto *frame = dynamic_cast<const MapFrameElement *>(element.get())) {
            e.frame = frameIndex[frame];
        } else if (const auto *bound = dynamic_cast<const FrameBoundElement *>(element.get())) {
            const auto it = frameIndex.find(bound->frame().get());
            e.frame = it == frameIndex.end() ? -1 : it->second;
        }
        snapshot.elements.push_back(std::move(e));
    }
    return snapshot;
}

} // namespace orvada
