#pragma once

#include <QColor>
#include <QString>
#include <cstddef>
#include <type_traits>
#include <variant>

namespace orvada {

// How each kind of page element looks: one value type a kind, the same in a document's
// description, in the model's element and in the snapshot a render reads, so a member added
// to a kind reaches all three at once.

struct MapFrameStyle
{
    QColor border { 0x30, 0x30, 0x30 };
    double borderWidth = 0.75; // points; 0 draws no border
    bool operator==(const MapFrameStyle &) const = default;
};

struct TextStyle
{
    QString text;
    QString fontFamily; // empty: the default sans-serif face
    double fontSize = 12; // points
    bool bold = false;
    bool italic = false;
    QColor color = Qt::black;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    bool operator==(const TextStyle &) const = default;
};

struct LegendStyle
{
    QString title = QStringLiteral("Legend");
    double fontSize = 9;
    QColor background = Qt::white;
    QColor border { 0x30, 0x30, 0x30 };
    bool operator==(const LegendStyle &) const = default;
};

enum class DistanceUnit { Metres, Kilometres, Miles, Feet };

struct ScaleBarStyle
{
    DistanceUnit unit = DistanceUnit::Kilometres;
    double fontSize = 8;
    QColor color = Qt::black;
    bool operator==(const ScaleBarStyle &) const = default;
};

struct NorthArrowStyle
{
    QColor color = Qt::black;
    bool operator==(const NorthArrowStyle &) const = default;
};

struct RectangleStyle
{
    QColor fill = Qt::transparent;
    QColor outline = Qt::black;
    double outlineWidth = 0.75; // points
    bool operator==(const RectangleStyle &) const = default;
};

// The style of an element of any kind; which alternative it holds is the element's kind.
using ElementStyle = std::variant<MapFrameStyle, TextStyle, LegendStyle, ScaleBarStyle,
    NorthArrowStyle, RectangleStyle>;

// In the order of ElementStyle's alternatives.
enum class ElementKind { MapFrame, Text, Legend, ScaleBar, NorthArrow, Rectangle };

inline ElementKind kindOf(const ElementStyle &style) { return ElementKind(style.index()); }

// The kind whose style is S.
template <class S, std::size_t I = 0> constexpr ElementKind kindOfStyle()
{
    if constexpr (std::is_same_v<std::variant_alternative_t<I, ElementStyle>, S>)
        return ElementKind(I);
    else
        return kindOfStyle<S, I + 1>();
}

// Legends, scale bars and north arrows describe the map of one frame, which they name.
template <class S>
inline constexpr bool isFrameBoundStyle = std::disjunction_v<std::is_same<S, LegendStyle>,
    std::is_same<S, ScaleBarStyle>, std::is_same<S, NorthArrowStyle>>;

inline bool isFrameBound(const ElementStyle &style)
{
    return std::visit(
        [](const auto &s) { return isFrameBoundStyle<std::decay_t<decltype(s)>>; }, style);
}

} // namespace orvada
