#pragma once

#include "components/Element.h"
#include "components/ExtentRect.h"
#include "components/MapFrame.h"

#include <QColor>
#include <QString>
#include <memory>

namespace orvada {

class GeoMap;

enum class ElementKind { MapFrame, Text, Legend, ScaleBar, NorthArrow, Rectangle };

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

// Shows a map; the map is shared with the page layout's list of maps.
class MapFrameElement : public GraphicElement, public MapFrame
{
public:
    struct Style
    {
        QColor border { 0x30, 0x30, 0x30 };
        double borderWidth = 0.75; // points; 0 draws no border
        bool operator==(const Style &) const = default;
    };

    explicit MapFrameElement(std::shared_ptr<GeoMap> map);

    MapRef Map() const override;
    std::shared_ptr<GeoMap> geoMap() const { return m_map; }

    Style style() const { return m_style; }
    void setStyle(const Style &style) { m_style = style; }

    ElementKind kind() const override { return ElementKind::MapFrame; }
    std::shared_ptr<GraphicElement> clone() const override;

private:
    std::shared_ptr<GeoMap> m_map;
    Style m_style;
};

class TextElement : public GraphicElement
{
public:
    struct Style
    {
        QString text;
        QString fontFamily; // empty: the default sans-serif face
        double fontSize = 12; // points
        bool bold = false;
        bool italic = false;
        QColor color = Qt::black;
        Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
        bool operator==(const Style &) const = default;
    };

    Style style() const { return m_style; }
    void setStyle(const Style &style) { m_style = style; }

    ElementKind kind() const override { return ElementKind::Text; }
    std::shared_ptr<GraphicElement> clone() const override;

private:
    Style m_style;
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

class LegendElement : public FrameBoundElement
{
public:
    struct Style
    {
        QString title = QStringLiteral("Legend");
        double fontSize = 9;
        QColor background = Qt::white;
        QColor border { 0x30, 0x30, 0x30 };
        bool operator==(const Style &) const = default;
    };

    Style style() const { return m_style; }
    void setStyle(const Style &style) { m_style = style; }

    ElementKind kind() const override { return ElementKind::Legend; }
    std::shared_ptr<GraphicElement> clone() const override;

private:
    Style m_style;
};

enum class DistanceUnit { Metres, Kilometres, Miles, Feet };

class ScaleBarElement : public FrameBoundElement
{
public:
    struct Style
    {
        DistanceUnit unit = DistanceUnit::Kilometres;
        double fontSize = 8;
        QColor color = Qt::black;
        bool operator==(const Style &) const = default;
    };

    Style style() const { return m_style; }
    void setStyle(const Style &style) { m_style = style; }

    ElementKind kind() const override { return ElementKind::ScaleBar; }
    std::shared_ptr<GraphicElement> clone() const override;

private:
    Style m_style;
};

class NorthArrowElement : public FrameBoundElement
{
public:
    struct Style
    {
        QColor color = Qt::black;
        bool operator==(const Style &) const = default;
    };

    Style style() const { return m_style; }
    void setStyle(const Style &style) { m_style = style; }

    ElementKind kind() const override { return ElementKind::NorthArrow; }
    std::shared_ptr<GraphicElement> clone() const override;

private:
    Style m_style;
};

class RectangleElement : public GraphicElement
{
public:
    struct Style
    {
        QColor fill = Qt::transparent;
        QColor outline = Qt::black;
        double outlineWidth = 0.75; // points
        bool operator==(const Style &) const = default;
    };

    Style style() const { return m_style; }
    void setStyle(const Style &style) { m_style = style; }

    ElementKind kind() const override { return ElementKind::Rectangle; }
    std::shared_ptr<GraphicElement> clone() const override;

private:
    Style m_style;
};

} // namespace orvada
