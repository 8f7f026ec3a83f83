/*
 * Turns a live map or page into plain values that a render can read on its own. PageSnapshot::of
 * walks the element list twice: first to copy the frames, each with its map through
 * MapSnapshot::of, then to copy the elements, which refer to frames by index instead of by
 * pointer. Feature data is not duplicated; a layer's snapshot shares it with the layer.
 */
#include "RenderSnapshot.h"

#include "orvada/model/ElementList.h"
#include "orvada/model/GeoMap.h"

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
    for (const Layer &layer : map.layers())
        snapshot.layers.push_back({ layer.name, layer.visible, layer.style, layer.data });
    return snapshot;
}

PageSnapshot PageSnapshot::of(const PageLayout &page)
{
    PageSnapshot snapshot;
    snapshot.size = page.pageSize();
    snapshot.unit = page.unit();
    // Focus belongs to a map, so two frames showing that map are both marked.
    const auto focus = page.focusGeoMap();
    std::map<const MapFrameElement *, int> frameIndex;
    // Frames are numbered before any element is copied, so one listed ahead of its frame still
    // finds it: for a legend followed by a frame, the frame gets 0 here and the legend then looks
    // up 0.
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
        e.kind = element->kind();
        e.place = element->place();
        switch (e.kind) {
        case ElementKind::MapFrame:
            e.frame = frameIndex[static_cast<const MapFrameElement *>(element.get())];
            e.mapFrame = static_cast<const MapFrameElement &>(*element).style();
            break;
        case ElementKind::Text:
            e.text = static_cast<const TextElement &>(*element).style();
            break;
        case ElementKind::Rectangle:
            e.rectangle = static_cast<const RectangleElement &>(*element).style();
            break;
        case ElementKind::Legend:
        case ElementKind::ScaleBar:
        case ElementKind::NorthArrow: {
            const auto &bound = static_cast<const FrameBoundElement &>(*element);
            // Uses find, since operator[] would insert 0 and tie an element whose frame is not on
            // this page to the first frame; it gets -1 instead.
            const auto it = frameIndex.find(bound.frame().get());
            e.frame = it == frameIndex.end() ? -1 : it->second;
            if (e.kind == ElementKind::Legend)
                e.legend = static_cast<const LegendElement &>(*element).style();
            else if (e.kind == ElementKind::ScaleBar)
                e.scaleBar = static_cast<const ScaleBarElement &>(*element).style();
            else
                e.northArrow = static_cast<const NorthArrowElement &>(*element).style();
            break;
        }
        }
        snapshot.elements.push_back(std::move(e));
    }
    return snapshot;
}

} // namespace orvada
