#pragma once

#include "ClassifyDescription.h"
#include "Json.h"
#include "orvada/document/geometry/Reprojection.h"
#include "orvada/model/ElementStyle.h"
#include "orvada/model/Layer.h"
#include "orvada/model/PageLayout.h"

#include <QSizeF>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace orvada {

// A map document as written, checked but with no data read: what validation produces and what
// the loader builds the page layout from. Indices stand for references (a frame's map, an
// element's frame, the focus map), so a description that exists has none dangling.

inline constexpr const char *DocumentFormatName = "orvada-map-document";
inline constexpr int DocumentFormatVersion = 1;

struct DocumentLimits
{
    static constexpr qint64 maxFileBytes = 16 * 1024 * 1024;
    static constexpr std::size_t maxDepth = 64;
    static constexpr std::size_t maxValues = 2'000'000;
    static constexpr std::size_t maxMaps = 64;
    static constexpr std::size_t maxLayersPerMap = 256;
    static constexpr std::size_t maxElements = 1024;
    static constexpr std::size_t maxInlineFeatures = 100'000;
    static constexpr std::size_t maxTextLength = 4096;
    // What one data source may hold, and how long one statement of a GeoPackage may run
    // without giving a row and all the statements of one layer together, in SQLite's steps (so
    // the bounds are the same on any machine).
    static constexpr long long maxSourceFeatures = 50'000'000;
    static constexpr long long maxStepsWithoutRow = 100'000'000;
    static constexpr long long maxLayerSteps = 2'000'000'000;
    // The vertices one layer may hold, and all the layers of a document together: memory
    // bounded the same on any machine, 16 bytes a vertex. A source that several layers share
    // counts once.
    static constexpr long long maxLayerVertices = 100'000'000;
    static constexpr long long maxDocumentVertices = 250'000'000;
    // The memory one object of a GeoJSON file may take, by GDAL's own estimate, while GDAL
    // parses it whole: in MiB.
    static constexpr int maxGeoJsonObjectMiB = 2048;
};

// A layer's label member as written and checked: which attribute its features are labelled
// with, and how the labels look.
struct LabelDescription
{
    QString field;
    LabelStyle style;
};

struct LayerDescription
{
    QString name;
    bool visible = true;
    LayerStyle style;
    std::shared_ptr<const ClassifyDescription> classify; // none: one style for every feature
    std::shared_ptr<const LabelDescription> label; // none: no labels
    // A file source: as written, and resolved to an absolute path (or a built-in resource).
    QString source;
    QString path;
    QString sourceLayer; // the layer inside the source; empty: its first
    QStringList drivers; // the drivers that may open it, all from the allow-list
    // Inline features instead of a file: GeoJSON geometry or Feature objects.
    const json::Value *features = nullptr;
    QString sourceCrs; // empty: the source's own, else EPSG:4326 (a raster: else none)
    // A raster layer (a GeoTIFF source) and how its raster member says to draw it.
    bool raster = false;
    RasterStyle rasterStyle;

    bool isInline() const { return features != nullptr; }
    bool isRaster() const { return raster; }
};

struct MapDescription
{
    QString name;
    QString crs;
    std::optional<ExtentRect> visibleBounds; // in the map's coordinate system
    std::optional<LonLatBox> lonLatBounds; // east < west: across the antimeridian
    QColor background;
    std::vector<LayerDescription> layers;
};

struct ElementDescription
{
    QString id;
    QString name;
    ExtentRect place; // page units, y downward: xMin left, yMin top
    int map = -1; // map frames
    int frame = -1; // legend, scale bar, north arrow: the index of their frame element
    ElementStyle style = RectangleStyle {}; // of the element's kind

    ElementKind kind() const { return kindOf(style); }
};

struct DocumentDescription
{
    json::Value root; // owns what the layers' inline features point at
    QString path;
    QSizeF pageSize { 297, 210 };
    PageUnit unit = PageUnit::Millimetre;
    std::vector<MapDescription> maps;
    std::vector<ElementDescription> elements;
    int focusMap = 0;

    DocumentDescription() = default;
    DocumentDescription(const DocumentDescription &) = delete;
    DocumentDescription &operator=(const DocumentDescription &) = delete;
    DocumentDescription(DocumentDescription &&) = default;
    DocumentDescription &operator=(DocumentDescription &&) = default;
};

// Where a document's relative source paths lead.
struct SourceBase
{
    QString folder; // the document's folder, absolute
    bool builtin = false; // sources are resources of the binary
};

// Reads and checks a document file: never throws; on failure returns nothing and sets why to
// "file:line:column: what" (or "file: what" where there is no place).
std::optional<DocumentDescription> readDocumentDescription(const QString &path, QString *why);
// The same for a document's text.
std::optional<DocumentDescription> parseDocumentDescription(
    const QByteArray &text, const QString &shownName, const SourceBase &base, QString *why);

} // namespace orvada
