#pragma once

#include <QColor>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <vector>

namespace orvada {

// The longest text a label keeps, in characters (code points) as the source gives them.
inline constexpr qsizetype MaxLabelCharacters = 4096;

// How a layer's labels look and are placed. Sizes are in points, as every style's.
struct LabelStyle
{
    QString fontFamily; // empty: the platform's default sans-serif face
    double fontSize = 8;
    bool bold = false;
    bool italic = false;
    QColor color { 0, 0, 0 };
    QColor halo { 0xff, 0xff, 0xff };
    double haloWidth = 0; // 0: no halo
    int priority = 0; // higher placed first
    bool allowOverlap = false;
    double repeat = 0; // points between a line's labels; 0: once a line

    bool operator==(const LabelStyle &) const = default;
};

// The label texts of a layer's features, read once at load, immutable, shared by every copy
// of the layer: one buffer and each feature's end in it, so a layer of millions of features
// costs four bytes a feature and its characters, not a string each. An empty text is no label.
struct LayerLabels
{
    QString field;
    std::vector<char16_t> chars;
    std::vector<std::uint32_t> textEnd; // one a feature of the layer's data

    std::size_t featureCount() const { return textEnd.size(); }
    QStringView text(std::size_t feature) const
    {
        if (feature >= textEnd.size())
            return {};
        const std::uint32_t start = feature == 0 ? 0 : textEnd[feature - 1];
        return QStringView(chars.data() + start, qsizetype(textEnd[feature] - start));
    }
};

} // namespace orvada
