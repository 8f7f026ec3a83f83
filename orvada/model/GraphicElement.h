#pragma once

#include "ElementStyle.h"
#include "components/Element.h"
#include "components/ExtentRect.h"
#include "components/MapFrame.h"

#include <QString>
#include <memory>
#include <type_traits>

namespace orvada {

class GeoMap;
class MapFrameElement;

// An element of a page (or of a map's own graphics). Its place is a rectangle in page units
// measured from the paper's top left corner, y downward: xMin left, yMin top. GUI thread only;
// renderers work on clones.
class GraphicElement : public virtual Element
{
public:
    QString name() const { return m_name; }
    void setName(const QString &name) override { m_name = name; }

    ExtentRect place() const { return m_place; }
    void setPlace(ExtentRect place) { m_place = place; }

    virtual ElementKind kind() const = 0;
    // Its style, whichever its kind.
    virtual ElementStyle elementStyle() const = 0;
    // A deep copy; elements tied to a frame keep their tie to the same frame.
    virtual std::shared_ptr<GraphicElement> clone() const = 0;

protected:
    void copyBaseTo(GraphicElement &other) const
    {
        other.m_name = m_name;
        other.m_place = m_place;
    }

private:
    QString m_name;
    ExtentRect m_place;
};

// The base of elements that describe the map of one frame: legend, scale bar, north arrow.
class FrameBoundElement : public GraphicElement
{
public:
    std::shared_ptr<MapFrameElement> frame() const { return m_frame; }
    void setFrame(std::shared_ptr<MapFrameElement> frame) { m_frame = std::move(frame); }

private:
    std::shared_ptr<MapFrameElement> m_frame;
};

// The style part of an element of the kind whose style is S.
template <class S, class Base> class WithStyle : public Base
{
public:
    using Style = S;

    Style style() const { return m_style; }
    void setStyle(const Style &style) { m_style = style; }

    ElementKind kind() const override { return kindOfStyle<S>(); }
    ElementStyle elementStyle() const override { return m_style; }

private:
    Style m_style;
};

// Shows a map; the map is shared with the page layout's list of maps.
class MapFrameElement final : public WithStyle<MapFrameStyle, GraphicElement>, public MapFrame
{
public:
    explicit MapFrameElement(std::shared_ptr<GeoMap> map);

    MapRef Map() const override;
    std::shared_ptr<GeoMap> geoMap() const { return m_map; }

    std::shared_ptr<GraphicElement> clone() const override;

private:
    std::shared_ptr<GeoMap> m_map;
};

// An element that is its name, place and style, and for the kinds that describe a frame's
// map, that frame: every kind but the map frame.
template <class S>
class StyledElement final
    : public WithStyle<S,
          std::conditional_t<isFrameBoundStyle<S>, FrameBoundElement, GraphicElement>>
{
public:
    std::shared_ptr<GraphicElement> clone() const override
    {
        auto copy = std::make_shared<StyledElement>();
        copy->setStyle(this->style());
        copy->setName(this->name());
        copy->setPlace(this->place());
        if constexpr (isFrameBoundStyle<S>)
            copy->setFrame(this->frame());
        return copy;
    }
};

using TextElement = StyledElement<TextStyle>;
using LegendElement = StyledElement<LegendStyle>;
using ScaleBarElement = StyledElement<ScaleBarStyle>;
using NorthArrowElement = StyledElement<NorthArrowStyle>;
using RectangleElement = StyledElement<RectangleStyle>;

} // namespace orvada
