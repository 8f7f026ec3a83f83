// Which documents validateDocument accepts, and that every refusal says where and why.

#include "DocumentFixtures.h"
#include "components/RuntimeError.h"
#include "orvada/document/MapDocument.h"
#include "orvada/document/format/DocumentDescription.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace orvada;
using orvada::fixtures::Workspace;

namespace {

// Uses every kind of element and most fields, so that each row below can break one of them.
const QByteArray FullDocument = R"({
  "format": "orvada-map-document",
  "version": 1,
  "comment": "every kind of element",
  "page": { "width": 297, "height": 210, "units": "mm" },
  "maps": [
    {
      "name": "World",
      "crs": "EPSG:3857",
      "visibleBounds": [-2000000, -1000000, 2000000, 1000000],
      "background": "#d6e9f5",
      "layers": [
        { "name": "Land", "source": "land.geojson", "visible": true, "sourceCrs": "EPSG:4326",
          "style": { "fill": "#ccd9c0", "outline": "#556050", "outlineWidth": 0.5,
                     "marker": "circle", "markerSize": 4, "opacity": 0.8 } },
        { "name": "Cities", "features": [ { "type": "Point", "coordinates": [10, 50] },
                                           { "type": "Feature", "properties": null,
                                             "geometry": { "type": "LineString", "coordinates": [[0, 0], [1, 1]] } } ] }
      ]
    },
    { "name": "Inset", "crs": "EPSG:4326", "visibleBoundsLonLat": [-10, 35, 30, 60], "layers": [] }
  ],
  "focusMap": "World",
  "elements": [
    { "type": "mapFrame", "id": "main", "map": "World",
      "place": { "x": 10, "y": 20, "width": 200, "height": 150 }, "borderWidth": 1 },
    { "type": "text", "id": "title", "text": "Title", "place": { "x": 10, "y": 5, "width": 200, "height": 10 },
      "fontSize": 14, "align": "center", "color": "navy" },
    { "type": "legend", "frame": "main", "place": { "x": 215, "y": 20, "width": 70, "height": 60 } },
    { "type": "scaleBar", "frame": "main", "place": { "x": 215, "y": 90, "width": 70, "height": 10 }, "unit": "km" },
    { "type": "northArrow", "frame": "main", "place": { "x": 215, "y": 110, "width": 20, "height": 20 } },
    { "type": "rectangle", "place": { "x": 5, "y": 5, "width": 287, "height": 200 }, "outlineWidth": 0.5 }
  ]
})";

// One edit of FullDocument and what the refusal must say about it. The edit is plain text
// substitution, not a change to parsed JSON, so a row can also break the syntax itself, for
// instance by leaving a comma before a closing bracket or by giving a key twice.
struct Case
{
    // Becomes the last part of the test's name, so it has to be unique within the table and made
    // of ASCII letters, digits and underscores only; GoogleTest rejects other names when it
    // registers the tests.
    const char *name;
    // Has to occur exactly once, spacing included. A short text such as "height": 10 would be
    // ambiguous, which is why many rows take in a neighbouring member or a bracket.
    const char *find; // text of FullDocument to replace ...
    const char *replace; // ... by this
    // Compared as a plain substring, case included. An empty text is contained in whatever is
    // said, so such a row checks only the refusal and its position.
    const char *reason; // a part of the explanation
};

// Each row breaks the full document in one place.
const Case InvalidCases[] = {
    { "wrong_format", R"("orvada-map-document")", R"("something-else")", "not a map document" },
    { "format_not_string", R"("format": "orvada-map-document")", R"("format": 1)",
        "must be a string" },
    { "wrong_version", R"("version": 1)", R"("version": 2)", "version 2 is not supported" },
    { "version_missing", R"("version": 1,)", "", "\"version\" is missing" },
    { "version_as_string", R"("version": 1)", R"("version": "1")", "must be a number" },
    { "page_missing", R"("page": { "width": 297, "height": 210, "units": "mm" },)", "",
        "\"page\" is missing" },
    { "page_width_zero", R"("width": 297)", R"("width": 0)", "page.width" },
    { "page_width_negative", R"("width": 297)", R"("width": -1)", "page.width" },
    { "page_width_huge", R"("width": 297)", R"("width": 1e9)", "page.width" },
    { "page_height_string", R"("height": 210)", R"("height": "210")", "page.height" },
    { "page_units_unknown", R"("units": "mm")", R"("units": "furlong")", "page.units" },
    { "unknown_top_member", R"("focusMap": "World",)", R"("focusMap": "World", "fokus": 1,)",
        "unknown member \"fokus\"" },
    { "map_name_missing", R"("name": "Inset", )", "", "\"name\" is missing" },
    { "map_name_empty", R"("name": "Inset")", R"("name": "")", "must not be empty" },
    { "map_name_twice", R"("name": "Inset")", R"("name": "World")",
        "another map is named \"World\"" },
    // What was not understood, in PROJ's words where it gives some.
    { "map_crs_unknown", R"("crs": "EPSG:3857")", R"("crs": "EPSG:999999")",
        R"(maps[0].crs: unknown coordinate system "EPSG:999999" (PROJ: crs not found))" },
    { "map_crs_unknown_projection", R"("crs": "EPSG:3857")", R"("crs": "+proj=nowhere")",
        R"(unknown coordinate system "+proj=nowhere" (PROJ: Unknown projection))" },
    { "map_crs_not_a_crs", R"("crs": "EPSG:3857")",
        R"("crs": "+proj=pipeline +step +proj=unitconvert")",
        "maps[0].crs: \"+proj=pipeline +step +proj=unitconvert\" is a coordinate operation" },
    // A map is drawn in longitude and latitude or in east and north, never in heights.
    { "map_crs_vertical", R"("crs": "EPSG:3857")", R"("crs": "EPSG:5773")",
        "maps[0].crs: \"EPSG:5773\" is a vertical coordinate system" },
    { "map_crs_geocentric", R"("crs": "EPSG:3857")", R"("crs": "EPSG:4978")",
        "\"EPSG:4978\" is a geocentric coordinate system" },
    { "map_crs_vertical_wkt", R"("crs": "EPSG:3857")",
        R"("crs": "VERTCRS[\"Local height\",VDATUM[\"Local\"],CS[vertical,1],AXIS[\"up\",up,LENGTHUNIT[\"metre\",1]]]")",
        "is a vertical coordinate system" },
    { "bounds_three_numbers", "[-2000000, -1000000, 2000000, 1000000]",
        "[-2000000, -1000000, 2000000]", "four numbers" },
    { "bounds_inverted", "[-2000000, -1000000, 2000000, 1000000]",
        "[2000000, -1000000, -2000000, 1000000]", "xMax > xMin" },
    { "bounds_not_array", "[-2000000, -1000000, 2000000, 1000000]", "\"all\"", "visibleBounds" },
    { "bounds_both_kinds", R"("visibleBounds": [-2000000)",
        R"("visibleBoundsLonLat": [0, 0, 1, 1], "visibleBounds": [-2000000)", "not both" },
    { "lonlat_bounds_out_of_range", "[-10, 35, 30, 60]", "[-10, 35, 30, 95]", "latitudes" },
    { "lonlat_bounds_west_beyond_180", "[-10, 35, 30, 60]", "[190, 35, 30, 60]", "longitudes" },
    { "lonlat_bounds_no_width", "[-10, 35, 30, 60]", "[30, 35, 30, 60]", "east other than west" },
    { "lonlat_bounds_no_height", "[-10, 35, 30, 60]", "[-10, 60, 30, 35]", "north > south" },
    { "background_not_colour", R"("background": "#d6e9f5")", R"("background": "#d6e9f")",
        "not a colour" },
    { "background_unknown_name", R"("background": "#d6e9f5")", R"("background": "sea")",
        "not a colour" },
    { "layers_missing", R"(, "layers": [] })", R"( })", "\"layers\" is missing" },
    { "layers_not_array", R"("layers": [] })", R"("layers": {} })", "must be an array" },
    { "layer_without_source", R"("source": "land.geojson", )", "", "needs a \"source\"" },
    { "layer_source_and_features", R"("source": "land.geojson",)",
        R"("source": "land.geojson", "features": [],)", "not both" },
    { "layer_source_empty", R"("land.geojson")", R"("")", "must not be empty" },
    { "layer_source_vsi", R"("land.geojson")", R"("/vsicurl/http://example.org/land.geojson")",
        "virtual file system" },
    { "layer_source_vsi_relative", R"("land.geojson")", R"("vsizip/land.zip/land.shp")",
        "virtual file system" },
    { "layer_source_url", R"("land.geojson")", R"("https://example.org/land.geojson")", "URL" },
    { "layer_source_connection", R"("land.geojson")", R"("PG:dbname=gis")", "connection string" },
    { "layer_source_inline_json", R"("land.geojson")", R"("{\"type\": \"Point\"}")",
        "inline data" },
    { "layer_source_unknown_extension", R"("land.geojson")", R"("land.kml")",
        "cannot tell the driver" },
    { "layer_driver_unknown", R"("source": "land.geojson",)",
        R"("source": "land.geojson", "driver": "KML",)", "not a driver that may be used" },
    { "layer_driver_memory", R"("source": "land.geojson",)",
        R"("source": "land.geojson", "driver": "Memory",)", "not a driver" },
    { "layer_visible_not_boolean", R"("visible": true)", R"("visible": 1)", "must be a boolean" },
    { "layer_source_crs_unknown", R"("sourceCrs": "EPSG:4326")", R"("sourceCrs": "nonsense")",
        R"(sourceCrs: unknown coordinate system "nonsense" (PROJ: unrecognized format / unknown name))" },
    { "layer_source_crs_vertical", R"("sourceCrs": "EPSG:4326")", R"("sourceCrs": "EPSG:5773")",
        "sourceCrs: \"EPSG:5773\" is a vertical coordinate system" },
    { "style_not_object", R"("style": { "fill")", R"("style": 3, "x": { "fill")",
        "must be an object" },
    { "style_fill_bad", R"("fill": "#ccd9c0")", R"("fill": "#ccd9cg")", "style.fill" },
    { "style_outline_not_string", R"("outline": "#556050")", R"("outline": 5)", "style.outline" },
    { "style_outline_width_negative", R"("outlineWidth": 0.5,)", R"("outlineWidth": -0.5,)",
        "outlineWidth" },
    { "style_outline_width_huge", R"("outlineWidth": 0.5,)", R"("outlineWidth": 1000,)",
        "outlineWidth" },
    { "style_marker_unknown", R"("marker": "circle")", R"("marker": "star")", "style.marker" },
    { "style_marker_size_zero", R"("markerSize": 4)", R"("markerSize": 0)", "markerSize" },
    { "style_opacity_above_one", R"("opacity": 0.8)", R"("opacity": 1.5)", "opacity" },
    { "style_opacity_negative", R"("opacity": 0.8)", R"("opacity": -0.1)", "opacity" },
    { "style_unknown_member", R"("opacity": 0.8)", R"("opacity": 0.8, "fillColor": "red")",
        "unknown member \"fillColor\"" },
    { "inline_geometry_type_unknown", R"("type": "Point", "coordinates": [10, 50])",
        R"("type": "Circle", "coordinates": [10, 50])", "not a GeoJSON geometry type" },
    { "inline_position_short", "[10, 50]", "[10]", "at least two numbers" },
    { "inline_position_string", "[10, 50]", "[10, \"50\"]", "position" },
    { "inline_line_depth_wrong", "[[0, 0], [1, 1]]", "[0, 0, 1, 1]", "array of positions" },
    { "inline_feature_unknown_member", R"("properties": null,)", R"("properties": null, "x": 1,)",
        "unknown member" },
    { "inline_not_object", R"({ "type": "Point", "coordinates": [10, 50] })", "42",
        "must be a GeoJSON" },
    { "focus_map_missing", R"("focusMap": "World",)", "", "\"focusMap\" is missing" },
    { "focus_map_dangling", R"("focusMap": "World")", R"("focusMap": "Mars")",
        "no map is named \"Mars\"" },
    { "focus_map_case_differs", R"("focusMap": "World")", R"("focusMap": "world")",
        "no map is named" },
    { "elements_not_array", R"("elements": [)", R"("elements": 5, "x": [)", "must be an array" },
    { "element_type_missing", R"({ "type": "rectangle", )", "{ ", "\"type\" is missing" },
    { "element_type_unknown", R"("type": "rectangle")", R"("type": "circle")", "must be one of" },
    { "element_place_missing", R"(, "place": { "x": 5, "y": 5, "width": 287, "height": 200 })", "",
        "\"place\" is missing" },
    { "element_place_width_zero", R"("width": 287)", R"("width": 0)", "place.width" },
    { "element_place_height_negative", R"("height": 200 })", R"("height": -200 })",
        "place.height" },
    { "element_place_x_string", R"("x": 5,)", R"("x": "5",)", "place.x" },
    { "element_place_y_missing", R"("y": 5, "width": 287)", R"("width": 287)", "\"y\" is missing" },
    { "frame_map_dangling", R"("map": "World")", R"("map": "Atlantis")",
        "no map is named \"Atlantis\"" },
    { "frame_map_missing", R"("map": "World",)", "", "\"map\" is missing" },
    { "frame_border_width_negative", R"("borderWidth": 1)", R"("borderWidth": -1)", "borderWidth" },
    { "text_missing", R"("text": "Title", )", "", "\"text\" is missing" },
    { "text_font_size_zero", R"("fontSize": 14)", R"("fontSize": 0)", "fontSize" },
    { "text_align_unknown", R"("align": "center")", R"("align": "justify")", "align" },
    { "text_colour_bad", R"("color": "navy")", R"("color": "Navy Blue")", "not a colour" },
    { "legend_frame_dangling", R"("type": "legend", "frame": "main")",
        R"("type": "legend", "frame": "inset")", "no element has the id \"inset\"" },
    { "legend_frame_missing", R"("type": "legend", "frame": "main",)", R"("type": "legend",)",
        "\"frame\" is missing" },
    { "scale_bar_unit_unknown", R"("unit": "km")", R"("unit": "league")", "unit" },
    { "north_arrow_frame_is_text", R"("type": "northArrow", "frame": "main")",
        R"("type": "northArrow", "frame": "title")", "is not a map frame" },
    { "duplicate_element_id", R"("type": "rectangle", )", R"("type": "rectangle", "id": "main", )",
        "given to another element" },
    { "duplicate_key", R"("version": 1,)", R"("version": 1, "version": 1,)", "appears twice" },
    { "broken_element", R"("elements": [)", R"("elements": [ { "type": )", "" },
    { "trailing_comma", R"("outlineWidth": 0.5 }
  ])",
        R"("outlineWidth": 0.5 },
  ])",
        "expected a value" },
    { "number_overflow", R"("width": 297)", R"("width": 1e999)", "out of range" },
    { "comment_syntax", R"("focusMap": "World",)", R"("focusMap": "World", // the focus)", "" },
    { "nan_literal", R"("opacity": 0.8)", R"("opacity": NaN)", "" },
};

// Holds no state: the class only ties the parameter type to the test below. Each row builds its
// document from scratch, so rows don't depend on one another or on their order.
class InvalidDocument : public ::testing::TestWithParam<Case>
{
};

// Applies one row to a copy of FullDocument, writes the result to a file and validates that file
// by its path. The row page_width_zero, for example, turns "width": 297 into "width": 0 and
// expects a message that holds page.width behind the file, line and column.
TEST_P(InvalidDocument, IsRefusedWithPlace)
{
    const Case &c = GetParam();
    QByteArray text = FullDocument;
    // Checked before the count so that a row left behind by an edit of FullDocument is told apart
    // from one whose text has become ambiguous. Without the two assertions, a row that replaces
    // nothing would look like a validator that accepts bad input.
    ASSERT_GE(text.indexOf(c.find), 0) << "the row's text is not in the document: " << c.find;
    ASSERT_EQ(text.count(c.find), 1) << "the row's text is not unique: " << c.find;
    // QByteArray::replace changes each occurrence it finds. The count of one asserted above is
    // what keeps the damage to a single place, so that the reason can be blamed on this row.
    text.replace(c.find, c.replace);
    Workspace ws;
    const QString path = ws.write(QStringLiteral("doc.gvd"), text);
    QString why;
    // EXPECT rather than ASSERT, so that the two checks of the message still run and show what was
    // said, even when the document was wrongly accepted.
    EXPECT_FALSE(validateDocument(path, &why));
    // The reason is decoded as UTF-8 before the comparison. On failure the whole message is
    // printed, which is usually enough to correct a row after a change of wording.
    EXPECT_TRUE(why.contains(QString::fromUtf8(c.reason))) << why.toStdString();
    // Every refusal of a document's content names the file, its line and its column.
    EXPECT_TRUE(QRegularExpression(
        QStringLiteral("^") + QRegularExpression::escape(path) + QStringLiteral(":\\d+:\\d+: "))
                    .match(why)
                    .hasMatch())
        << why.toStdString();
}

// Makes one test for each row and names it after the row, so a single row can be run with a filter
// such as Rows/InvalidDocument.IsRefusedWithPlace/page_width_zero.
INSTANTIATE_TEST_SUITE_P(Rows, InvalidDocument, ::testing::ValuesIn(InvalidCases),
    [](const auto &info) { return std::string(info.param.name); });

// A raster layer's own members, each row one layer in a document of its own; what is refused
// is said with the member's place.
struct RasterCase
{
    // Serves as the test's name in the same way as Case::name and is bound by the same rules:
    // unique, with letters, digits and underscores only.
    const char *name;
    // The JSON of one complete layer object, braces included. It is pasted into the layers array
    // as it stands, so it must bring no trailing comma.
    const char *layer;
    const char *reason; // a part of the explanation; empty: the document is valid
};

// Several rows sit right at a limit. Band 65536 is one above the highest allowed, azimuth 0 and
// altitude 90 are still accepted, and the ramp values -1e300 and 1e300 pass where 1e301 does not.
// The ramp 5, 5 shows that equal values don't count as ascending. The row
// raster_on_tif_read_as_vector shows that a named driver outweighs the .tif suffix.
const RasterCase RasterCases[] = {
    { "suffix_any_case", R"({ "source": "dem.TiFf", "raster": { "band": 2 } })", "" },
    { "driver_named", R"({ "source": "dem.data", "driver": "GTiff", "raster": {} })", "" },
    { "every_member", R"({ "source": "d.tif", "style": { "opacity": 0.5, "comment": "x" },
        "raster": { "band": 1, "hillshade": { "azimuth": 0, "altitude": 90, "zFactor": 1e-5 },
        "ramp": [[-1e300, "red"], [1e300, "#0000ff80"]], "rampType": "discrete",
        "resampling": "average", "noData": -3.4e38, "comment": "x" } })",
        "" },
    { "raster_on_vector", R"({ "source": "a.geojson", "raster": {} })",
        "layers[0].raster: only a raster layer (a GeoTIFF source) takes \"raster\"" },
    { "raster_on_inline", R"({ "features": [], "raster": {} })", "only a raster layer" },
    { "raster_on_tif_read_as_vector", R"({ "source": "a.tif", "driver": "GeoJSON", "raster": {} })",
        "only a raster layer" },
    { "classify", R"({ "source": "d.tif", "classify": { "field": "a", "breaks": [0, 1] } })",
        "layers[0].classify: a raster layer takes no \"classify\"" },
    { "label", R"({ "source": "d.tif", "label": { "field": "a" } })",
        "layers[0].label: a raster layer takes no \"label\"" },
    { "source_layer", R"({ "source": "d.tif", "sourceLayer": "x" })", "takes no \"sourceLayer\"" },
    { "style_fill", R"({ "source": "d.tif", "style": { "fill": "red" } })",
        "layers[0].style.fill: a raster layer's style takes only \"opacity\"" },
    { "style_opacity_range", R"({ "source": "d.tif", "style": { "opacity": 2 } })",
        "style.opacity: must be at least 0" },
    { "not_object", R"({ "source": "d.tif", "raster": [1] })",
        "raster: must be an object, not an array" },
    { "unknown_member", R"({ "source": "d.tif", "raster": { "bnd": 1 } })",
        "layers[0].raster: unknown member \"bnd\"" },
    { "bands_two", R"({ "source": "d.tif", "raster": { "bands": [1, 2] } })",
        "raster.bands: must be three band numbers" },
    { "bands_text", R"({ "source": "d.tif", "raster": { "bands": ["1", "2", "3"] } })",
        "raster.bands: must be three band numbers" },
    { "bands_zero", R"({ "source": "d.tif", "raster": { "bands": [0, 1, 2] } })",
        "raster.bands: must be at least 1" },
    { "bands_fraction", R"({ "source": "d.tif", "raster": { "bands": [1, 2.5, 3] } })",
        "must be a whole number" },
    { "bands_and_band", R"({ "source": "d.tif", "raster": { "bands": [1, 2, 3], "band": 1 } })",
        "not both" },
    { "bands_with_ramp",
        R"({ "source": "d.tif", "raster": { "bands": [1, 2, 3], "ramp": [[0, "red"], [1, "blue"]] } })",
        "give \"band\"" },
    { "band_huge", R"({ "source": "d.tif", "raster": { "band": 65536 } })",
        "raster.band: must be at least 1 and at most 65535" },
    { "band_negative", R"({ "source": "d.tif", "raster": { "band": -1 } })", "raster.band" },
    { "hillshade_azimuth",
        R"({ "source": "d.tif", "raster": { "hillshade": { "azimuth": 400 } } })",
        "raster.hillshade.azimuth: must be at least 0 and at most 360" },
    { "hillshade_altitude",
        R"({ "source": "d.tif", "raster": { "hillshade": { "altitude": -1 } } })",
        "raster.hillshade.altitude" },
    { "hillshade_zfactor_zero",
        R"({ "source": "d.tif", "raster": { "hillshade": { "zFactor": 0 } } })",
        "raster.hillshade.zFactor: must be above 0" },
    { "hillshade_unknown", R"({ "source": "d.tif", "raster": { "hillshade": { "sun": 1 } } })",
        "raster.hillshade: unknown member \"sun\"" },
    { "ramp_one_stop", R"({ "source": "d.tif", "raster": { "ramp": [[0, "red"]] } })",
        "raster.ramp: must be an array of 2 to 256 stops" },
    { "ramp_numbers", R"({ "source": "d.tif", "raster": { "ramp": [0, 1] } })",
        "raster.ramp: must be an array of 2 to 256 stops" },
    { "ramp_stop_reversed",
        R"({ "source": "d.tif", "raster": { "ramp": [["red", 0], ["blue", 1]] } })",
        "raster.ramp[0]: must be [value, colour]" },
    { "ramp_stop_three",
        R"({ "source": "d.tif", "raster": { "ramp": [[0, "red", 1], [1, "blue"]] } })",
        "raster.ramp[0]: must be [value, colour]" },
    { "ramp_descending",
        R"({ "source": "d.tif", "raster": { "ramp": [[5, "red"], [5, "blue"]] } })",
        "raster.ramp[1]: the values must ascend: 5 follows 5" },
    { "ramp_colour", R"({ "source": "d.tif", "raster": { "ramp": [[0, "red"], [1, "bleu"]] } })",
        "raster.ramp[1]: \"bleu\" is not a colour" },
    { "ramp_value_huge",
        R"({ "source": "d.tif", "raster": { "ramp": [[0, "red"], [1e301, "blue"]] } })",
        "raster.ramp[1]: must be at least" },
    { "ramp_type_alone", R"({ "source": "d.tif", "raster": { "rampType": "linear" } })",
        "raster.rampType: a ramp type goes with a \"ramp\"" },
    { "ramp_type_unknown",
        R"({ "source": "d.tif", "raster": { "ramp": [[0, "red"], [1, "blue"]], "rampType": "steps" } })",
        "raster.rampType: must be one of \"linear\", \"discrete\"" },
    { "resampling_unknown", R"({ "source": "d.tif", "raster": { "resampling": "lanczos" } })",
        "raster.resampling: must be one of" },
    { "no_data_text", R"({ "source": "d.tif", "raster": { "noData": "nan" } })",
        "raster.noData: must be a number, not a string" },
};

// Empty for the same reason as InvalidDocument: it only carries the row type, and the document is
// put together in the test body.
class RasterLayer : public ::testing::TestWithParam<RasterCase>
{
};

// Covers accepted and refused layers in one body. The row's reason decides which: an empty one
// asks for a valid document and ends the test early, while other rows go on to the text and the
// position of the refusal.
TEST_P(RasterLayer, IsCheckedWithPlace)
{
    const RasterCase &c = GetParam();
    const QByteArray text = R"({ "format": "orvada-map-document", "version": 1,
  "page": { "width": 10, "height": 10 },
  "maps": [ { "name": "M", "layers": [
    )" + QByteArray(c.layer)
        + R"( ] } ], "focusMap": "M" })";
    Workspace ws;
    const QString path = ws.write(QStringLiteral("doc.gvd"), text);
    QString why;
    // Looks at the first character only, so a reason may be empty but must not be null.
    if (!*c.reason) {
        EXPECT_TRUE(validateDocument(path, &why)) << why.toStdString();
        // Has to leave here: the checks below demand a refusal and a position, which a valid
        // document doesn't give.
        return;
    }
    EXPECT_FALSE(validateDocument(path, &why));
    // The reasons mostly begin with the member's path, such as layers[0].raster.bands or a tail of
    // it. This way the test also proves that the right member is blamed, not merely that something
    // was refused.
    EXPECT_TRUE(why.contains(QString::fromUtf8(c.reason))) << why.toStdString();
    // On the layer's line (the third), never at the document's start.
    EXPECT_TRUE(QRegularExpression(
        QStringLiteral("^") + QRegularExpression::escape(path) + QStringLiteral(":[34]:\\d+: "))
                    .match(why)
                    .hasMatch())
        << why.toStdString();
}

// One test for each row, named after it as in the suite above. Both suites may use the prefix Rows
// because the fixture class is part of the full name.
INSTANTIATE_TEST_SUITE_P(Rows, RasterLayer, ::testing::ValuesIn(RasterCases),
    [](const auto &info) { return std::string(info.param.name); });

// Goes one step further than the table above, which only asks whether a layer is accepted: here
// the parsed values are compared. The three layers stand for a single band with relief and ramp,
// for three bands in a chosen order, and for a raster without a "raster" member.
TEST(Validation, RasterMembersAreReadAsWritten)
{
    QString why;
    // Parses text held in memory, so there is no file to write; the name doc.gvd is handed over as
    // a string. The test creates none of the three rasters it names.
    const auto described = parseDocumentDescription(R"({ "format": "orvada-map-document",
  "version": 1, "page": { "width": 10, "height": 10 }, "maps": [ { "name": "M", "layers": [
    { "source": "dem.tif", "style": { "opacity": 0.8 },
      "raster": { "hillshade": { "azimuth": 270 }, "ramp": [[0, "#4d9221"], [800, "#f7f7f7"]],
                  "rampType": "discrete", "resampling": "cubic", "noData": -32768 } },
    { "source": "rgb.tif", "raster": { "bands": [3, 2, 1] } },
    { "source": "plain.tif" } ] } ], "focusMap": "M" })",
        QStringLiteral("doc.gvd"), { QStringLiteral("/data"), false }, &why);
    // Must stop the test on failure, since the next line dereferences the result.
    ASSERT_TRUE(described) << why.toStdString();
    // A reference into the parsed description, so described has to live as long as layers is used.
    const auto &layers = described->maps[0].layers;
    // Guards the fixed indexes 0 to 2 used below.
    ASSERT_EQ(layers.size(), 3u);
    // The loop includes plain.tif, which has no "raster" member: the source makes a layer a
    // raster, not the presence of that member.
    for (const LayerDescription &layer : layers)
        EXPECT_TRUE(layer.isRaster()) << layer.source.toStdString();
    // The expected style starts from the defaults and gets only what the document should change.
    // Comparing the whole object afterwards also catches a field that the parser set without being
    // asked, provided the field takes part in the comparison.
    RasterStyle relief;
    relief.band = 1; // a ramp or hillshade without a band reads the first
    // The document gives only the azimuth of 270. The 45 and the 1 are the values the parser has
    // to fill in for the hillshade members left out.
    relief.hillshade = RasterHillshade { 270, 45, 1 };
    // The colours are the document's hex strings split into pairs: #4d9221 gives 0x4d, 0x92 and
    // 0x21. No alpha is written, so both stops must come out opaque, which is what QColor assumes
    // for three components.
    relief.ramp = { { 0, QColor(0x4d, 0x92, 0x21) }, { 800, QColor(0xf7, 0xf7, 0xf7) } };
    relief.rampType = RasterRampType::Discrete;
    relief.resampling = RasterResampling::Cubic;
    relief.noData = -32768;
    EXPECT_EQ(layers[0].rasterStyle, relief);
    // Opacity sits in the general layer style and not in rasterStyle, so the comparison above
    // doesn't cover it. The test is for exact equality: the parser has to arrive at the same
    // double as the literal 0.8.
    EXPECT_EQ(layers[0].style.opacity, 0.8);
    // The document names no driver here; GTiff has to be derived from the .tif suffix, and as the
    // only candidate.
    EXPECT_EQ(layers[0].drivers, QStringList { QStringLiteral("GTiff") });
    // The order is part of the meaning and must survive parsing: 3, 2, 1 may not be sorted into 1,
    // 2, 3.
    EXPECT_EQ(layers[1].rasterStyle.bands, (std::vector<int> { 3, 2, 1 }));
    // With "bands" given, the single band stays at 0. The default of 1 expected for the first
    // layer applies only where a ramp or a hillshade needs one band.
    EXPECT_EQ(layers[1].rasterStyle.band, 0);
    // A raster layer without the member keeps the untouched default style; nothing is filled in on
    // its behalf.
    EXPECT_EQ(layers[2].rasterStyle, RasterStyle {});
}

// Ties the guide to the parser: the examples of its raster section are cut out of the Markdown and
// parsed, so a change to either that breaks the agreement fails here. The test depends on the two
// headings and on the json code fences being written exactly as searched for.
TEST(Validation, TheGuidesRasterExamplesAreTaken)
{
    // VIEWER_DOCS_DIR has to be a string literal supplied by the build, because it is joined to
    // the file name at compile time.
    QFile guide(QStringLiteral(VIEWER_DOCS_DIR "/map-document-format.md"));
    ASSERT_TRUE(guide.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(guide.readAll());
    const qsizetype from = text.indexOf(QStringLiteral("### Raster layers"));
    const qsizetype to = text.indexOf(QStringLiteral("### Data sources"));
    // The raster section must come before the one on data sources. If the closing heading isn't
    // found, its index is -1 and the test stops here.
    ASSERT_GT(to, from);
    // The lazy .*? ends at the nearest closing fence; a greedy one would swallow the text between
    // the first example and the last. The option lets the dot match line breaks as well, without
    // which an example of several lines would not be found.
    const QRegularExpression block(
        QStringLiteral("```json\\n(.*?)```"), QRegularExpression::DotMatchesEverythingOption);
    int seen = 0;
    // Searches only the raster section, so JSON examples elsewhere in the guide don't count. The
    // counter goes up once for each block that was parsed.
    for (auto it = block.globalMatch(text.mid(from, to - from)); it.hasNext(); ++seen) {
        // A block of the guide is a fragment and not a document, so it is set into the layers
        // array of a minimal frame. Several layers separated by commas would fit too, though only
        // the first is checked for being a raster.
        const QByteArray doc = R"({ "format": "orvada-map-document", "version": 1,
          "page": { "width": 10, "height": 10 }, "maps": [ { "name": "M", "layers": [ )"
            + it.next().captured(1).toUtf8() + R"( ] } ], "focusMap": "M" })";
        QString why;
        const auto described = parseDocumentDescription(
            doc, QStringLiteral("guide"), { QStringLiteral("/data"), false }, &why);
        ASSERT_TRUE(described) << why.toStdString();
        EXPECT_TRUE(described->maps[0].layers[0].isRaster());
    }
    // Without this count, a pattern that matched nothing would let the test pass with no example
    // parsed. Whoever adds an example to the section or removes one has to adjust the number.
    EXPECT_EQ(seen, 3);
}

// The ground on which the InvalidCases table stands: only if the unbroken document is accepted can
// a refusal there be put down to the row's edit. When this test fails, look at it before the rows.
TEST(Validation, FullDocumentIsValid)
{
    Workspace ws;
    const QString path = ws.write(QStringLiteral("doc.gvd"), FullDocument);
    QString why;
    EXPECT_TRUE(validateDocument(path, &why)) << why.toStdString();
}

// Tries five coordinate systems in two places, ten documents in all. The map World keeps its
// bounds in the millions even under EPSG:4979, whose units are degrees, and is still expected to
// validate, so bounds given in the map's own units aren't held to the range of longitudes and
// latitudes.
TEST(Validation, HorizontalSystemsWithHeightsAreTaken)
{
    // A compound system is drawn in its horizontal part, a geographic 3D one in its longitude
    // and latitude; both, and a bound one, do as a map's system and as a layer's.
    for (const char *crs : { "EPSG:9705", "EPSG:7415", "EPSG:3832+5773", "EPSG:4979",
             "+proj=longlat +ellps=intl +towgs84=-87,-98,-121 +no_defs" }) {
        // Both texts occur once in FullDocument. The other map's "crs": "EPSG:4326" matches
        // neither of them, so it stays as it is.
        for (const char *member : { R"("crs": "EPSG:3857")", R"("sourceCrs": "EPSG:4326")" }) {
            // A fresh copy for each combination, so that only one of the two members differs from
            // the valid document.
            QByteArray text = FullDocument;
            // Takes what stands before the first colon, quotes included. From "sourceCrs":
            // "EPSG:4326" this leaves "sourceCrs", to which the next line adds the colon and the
            // new value. The names tried hold no quotes or backslashes, so they need no escaping.
            const QByteArray name = QByteArray(member).left(QByteArray(member).indexOf(':'));
            text.replace(member, name + ": \"" + crs + "\"");
            Workspace ws;
            QString why;
            EXPECT_TRUE(validateDocument(ws.write(QStringLiteral("doc.gvd"), text), &why))
                << crs << " as " << name.constData() << ": " << why.toStdString();
        }
    }
}

TEST(Validation, DocumentedExampleIsValid)
{
    // The example that the format's description opens with.
    QFile description(QStringLiteral(VIEWER_DOCS_DIR "/map-document-format.md"));
    ASSERT_TRUE(description.open(QIODevice::ReadOnly));
    const QByteArray text = description.readAll();
    // The 8 is the length of the opening fence with its line break: three backticks, four letters
    // and the newline. The result is the offset of the example's first character.
    const int start = text.indexOf("```json\n") + 8;
    const int end = text.indexOf("```", start);
    // A fence that isn't found gives -1 + 8 = 7 and fails here. So does one at the very start of
    // the file, which would give 8; the description is expected to have text before its example.
    ASSERT_GT(start, 8);
    Workspace ws;
    QString why;
    // Written out unchanged and validated as a whole file. Unlike the raster examples, the first
    // block of the description must be a complete document.
    const QString path = ws.write(QStringLiteral("example.gvd"), text.mid(start, end - start));
    EXPECT_TRUE(validateDocument(path, &why)) << why.toStdString();
}

TEST(Validation, MissingSourceFileStillValidates)
{
    // Validation reads no data source: a missing file makes an unavailable layer at load.
    Workspace ws;
    const QString path = ws.write(QStringLiteral("doc.gvd"), FullDocument);
    // Makes sure of the premise: should the workspace ever come with a land.geojson, the test
    // would pass without proving its point.
    ASSERT_FALSE(QFile::exists(ws.path(QStringLiteral("land.geojson"))));
    EXPECT_TRUE(validateDocument(path));
}

// Works out the expected position from the text itself, so it holds when FullDocument gains or
// loses lines. The position has to be that of the offending value, not of its member name or of
// the object around it.
TEST(Validation, ErrorPointsAtTheLineAndColumn)
{
    Workspace ws;
    QByteArray text = FullDocument;
    text.replace(R"("opacity": 0.8)", R"("opacity": 1.8)");
    const QString path = ws.write(QStringLiteral("doc.gvd"), text);
    QString why;
    ASSERT_FALSE(validateDocument(path, &why));
    const int offset = text.indexOf("1.8");
    // Lines count from 1: the number of line breaks before the value, plus one.
    const int line = text.left(offset).count('\n') + 1;
    // Columns count from 1 as well. With the last line break at offset 100 and the value at 103,
    // the column is 3. On the first line the search gives -1, which makes offset 0 column 1. Bytes
    // can stand for characters here because FullDocument is plain ASCII.
    const int column = offset - text.lastIndexOf('\n', offset);
    // The start of the message is compared, not just some part of it, so nothing may come before
    // the file name.
    EXPECT_TRUE(why.startsWith(QStringLiteral("%1:%2:%3: ").arg(path).arg(line).arg(column)))
        << why.toStdString();
}

// The counterpart to the test above for text that isn't ASCII. The ö and the ß take two bytes each
// in UTF-8, so a column counted in bytes would come out 2 too high.
TEST(Validation, ColumnsCountCharactersNotBytes)
{
    Workspace ws;
    QByteArray text = fixtures::minimalDocument();
    // The faulty member has to follow the name on the same line, since only characters to its left
    // can shift the column.
    text.replace(R"("name": "P")", R"("name": "Größe", "visible": 0)");
    const QString path = ws.write(QStringLiteral("doc.gvd"), text);
    QString why;
    // Also stops the test when the fixture no longer holds the text to be replaced, as the
    // document would then still be valid.
    ASSERT_FALSE(validateDocument(path, &why));
    const QString asText = QString::fromUtf8(text);
    // The search runs on the decoded text, so offsets are in characters. Adding 11 skips the nine
    // characters of "visible" with its quotes, the colon and the space, and lands on the 0, the
    // value to be blamed.
    const int offset = asText.indexOf(QStringLiteral("\"visible\": 0")) + 11;
    const int column = offset - asText.lastIndexOf(QLatin1Char('\n'), offset);
    EXPECT_TRUE(why.contains(QStringLiteral(":%1: ").arg(column))) << why.toStdString();
}

// The small document that other tests here edit, cut short or extend must itself be accepted;
// otherwise their refusals would prove nothing about those changes.
TEST(Validation, MinimalDocumentIsValid)
{
    Workspace ws;
    QString why;
    EXPECT_TRUE(
        validateDocument(ws.write(QStringLiteral("doc.gvd"), fixtures::minimalDocument()), &why))
        << why.toStdString();
}

TEST(Validation, FocusMapNeedNotBeShown)
{
    Workspace ws;
    QByteArray text = fixtures::minimalDocument();
    // With an empty list of elements there is no map frame, so the focus map appears nowhere on
    // the page. It only has to name one of the maps.
    text.replace(R"("focusMap": "A")", R"("focusMap": "A", "elements": [])");
    EXPECT_TRUE(validateDocument(ws.write(QStringLiteral("doc.gvd"), text)));
}

TEST(Validation, NoMapsIsRefused)
{
    Workspace ws;
    // Two things are wrong at once: there are no maps, and the focus map A therefore names none.
    // The empty list has to be reported, as the more useful of the two.
    QByteArray text
        = R"({ "format": "orvada-map-document", "version": 1, "page": { "width": 1, "height": 1 },
                           "maps": [], "focusMap": "A" })";
    QString why;
    EXPECT_FALSE(validateDocument(ws.write(QStringLiteral("doc.gvd"), text), &why));
    EXPECT_TRUE(why.contains(QStringLiteral("at least one map"))) << why.toStdString();
}

// One file with its complete content, for faults that can't be expressed as an edit of
// FullDocument, such as an empty file or broken UTF-8.
struct FileCase
{
    // Used twice: as the base name of the file and as the label in failure messages. Distinct
    // names keep the cases from overwriting one another in the workspace they share.
    const char *name;
    // Raw bytes and not a QString, because some cases are invalid UTF-8 and would not survive a
    // conversion.
    QByteArray text;
    const char *reason;
};

TEST(Validation, BadFilesAreRefused)
{
    // How a literal is written matters here. The tab in control_character is a real tab inside a
    // JSON string, while the raw literal of lone_surrogate leaves the escape for the JSON parser
    // to decode. In invalid_utf8 the byte C3 announces a second byte that 28 cannot be, since
    // continuation bytes run from 80 to BF.
    const FileCase cases[] = {
        { "empty", QByteArray(), "empty" },
        { "only_space", QByteArray("  \n\t "), "empty" },
        { "truncated", fixtures::minimalDocument().left(60), "unexpected end" },
        { "not_json", QByteArray("PK\x03\x04 zip"), "unexpected" },
        { "byte_order_mark", QByteArray("\xEF\xBB\xBF") + fixtures::minimalDocument(),
            "byte-order mark" },
        { "invalid_utf8", QByteArray("{ \"a\": \"\xC3\x28\" }"), "UTF-8" },
        { "overlong_utf8", QByteArray("{ \"a\": \"\xC0\xAF\" }"), "UTF-8" },
        { "lone_surrogate", QByteArray(R"({ "a": "\ud800" })"), "surrogate" },
        { "top_level_array", QByteArray("[1, 2]"), "must be an object" },
        { "too_deep", QByteArray(200, '[') + QByteArray(200, ']'), "nested deeper" },
        { "deep_objects",
            [] {
                // One hundred objects inside one another around the number 1, each closed again.
                // The text is valid JSON apart from its depth, so only the nesting limit can
                // refuse it. It shows that objects count towards the limit just as the arrays of
                // the case before do.
                QByteArray t;
                for (int i = 0; i < 100; ++i)
                    t += "{\"a\":";
                t += "1";
                for (int i = 0; i < 100; ++i)
                    t += "}";
                return t;
            }(),
            "nested deeper" },
        { "control_character", QByteArray("{ \"a\": \"x\ty\" }"), "control character" },
        { "text_after_end", fixtures::minimalDocument() + " {}", "after the end" },
    };
    Workspace ws;
    for (const FileCase &c : cases) {
        const QString path = ws.write(QString::fromLatin1(c.name) + QStringLiteral(".gvd"), c.text);
        QString why;
        // The loop carries on after a failure, so one run reports each case that went wrong, by
        // its name.
        EXPECT_FALSE(validateDocument(path, &why)) << c.name;
        EXPECT_TRUE(why.contains(QString::fromLatin1(c.reason)))
            << c.name << ": " << why.toStdString();
    }
}

// The enlarged file reads as zero bytes, so a validator that looked at the content first would
// have something else to complain about. The expected words show that the size was checked before
// that.
TEST(Validation, TooLargeFileIsRefusedUnread)
{
    Workspace ws;
    const QString path = ws.path(QStringLiteral("big.gvd"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(64LL * 1024 * 1024)); // sparse: costs no disk
    // Closed before validation, so that the new size is in place and the validator opens the file
    // on its own.
    f.close();
    QString why;
    EXPECT_FALSE(validateDocument(path, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("larger than"))) << why.toStdString();
}

// Meant to reach the limit on inline features and no other. Each point takes 37 bytes, so 110000
// of them make about 4 MB, which has to stay under the limit on the file's size for this reason to
// be the one given.
TEST(Validation, TooManyValuesAreRefused)
{
    Workspace ws;
    QByteArray features;
    for (int i = 0; i < 110000; ++i)
        features += R"({"type":"Point","coordinates":[1,2]},)";
    // Drops the comma after the last point. Left in place, it would be a syntax error and hide the
    // limit under test.
    features.chop(1);
    QByteArray text = fixtures::minimalDocument();
    // Depends on the exact spelling of the list in minimalDocument. If that changes, nothing is
    // replaced, the document stays small and the expectation below fails.
    text.replace(R"([ { "type": "Point", "coordinates": [1, 2] } ])", "[" + features + "]");
    QString why;
    EXPECT_FALSE(validateDocument(ws.write(QStringLiteral("doc.gvd"), text), &why));
    EXPECT_TRUE(why.contains(QStringLiteral("inline features"))) << why.toStdString();
}

// Covers paths that open but don't behave like files. Opening a pipe for reading normally waits
// for a writer, and /dev/zero never reaches an end, so a validator that simply read to the end
// would hang the test run instead of failing it.
TEST(Validation, NonFilesAreRefusedWithoutHanging)
{
    Workspace ws;
    const QString fifo = ws.path(QStringLiteral("pipe.gvd"));
    // Owner access is granted, so that missing permission isn't what turns the pipe away. The name
    // is encoded first because mkfifo takes the bytes of the file system's encoding.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString cases[] = { ws.path(QString()), QStringLiteral("/dev/zero"),
        QStringLiteral("/dev/null"), fifo, ws.path(QStringLiteral("missing.gvd")), QString() };
    for (const QString &path : cases) {
        QString why;
        EXPECT_FALSE(validateDocument(path, &why)) << path.toStdString();
        // Only asks for some explanation: the cases fail for different reasons, and the wording
        // isn't fixed here.
        EXPECT_FALSE(why.isEmpty()) << path.toStdString();
    }
}

TEST(Validation, UnreadableFileIsRefused)
{
    // File permissions don't keep root from reading, so the file would be accepted and the test
    // would fail for no fault of the validator. This happens easily in containers.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    Workspace ws;
    const QString path = ws.write(QStringLiteral("doc.gvd"), fixtures::minimalDocument());
    // Leaves the owner the right to write but not to read. As the content is a valid document, the
    // missing permission is the only ground for refusal.
    QFile::setPermissions(path, QFileDevice::WriteOwner);
    EXPECT_FALSE(validateDocument(path));
}

// The same kind of invalid input by the other entry point: where validateDocument returns false
// and fills in a text, readDocument reports the failure by throwing.
TEST(Validation, ReadDocumentThrowsForInvalid)
{
    Workspace ws;
    const QString path = ws.write(QStringLiteral("doc.gvd"), QByteArray("{"));
    EXPECT_THROW(readDocument(path), RuntimeError);
}

} // namespace

namespace {

// Checks two things for each oversized or malformed string: that it is refused for the right
// reason, and that the refusal doesn't repeat it in full.
TEST(Validation, SourcesAndCoordinateSystemsKeepToTheLimitsOfStrings)
{
    // Ends in a known suffix, so the length is the only thing wrong with it and the rule about
    // unknown file types doesn't step in first.
    const QByteArray longName = QByteArray(10000, 'a') + ".geojson";
    // The quotes are escaped twice: the C++ literal yields a backslash and a quote, which JSON
    // then reads as a plain quote inside the string. At 7 MB the document must still be under the
    // limit on file size, or the refusal would speak of the file instead of the string.
    const QByteArray hugeWkt = "GEOGCRS[\\\"" + QByteArray(7 * 1024 * 1024, 'x') + "\\\"]";
    const struct
    {
        // Only shown in failure messages, so unlike the names in the tables above it may contain
        // spaces.
        const char *name;
        QByteArray source;
        QByteArray extra;
        const char *reason;
    } cases[] = {
        { "a source of 10 000 characters", longName, {}, "longer than 4096 characters" },
        { "a NUL in sourceCrs", "land.geojson", R"("sourceCrs": "EPSG:4326\u0000junk")",
            "must not hold a NUL character" },
        { "a coordinate system of 7 MB", "land.geojson", R"("sourceCrs": ")" + hugeWkt + "\"",
            "longer than 4096 characters" },
    };
    for (const auto &c : cases) {
        fixtures::Workspace ws;
        const QString path = ws.write(QStringLiteral("doc.gvd"),
            fixtures::documentOver(
                QString::fromUtf8(c.source), QStringLiteral("EPSG:4326"), c.extra));
        QString why;
        EXPECT_FALSE(validateDocument(path, &why)) << c.name;
        EXPECT_TRUE(why.contains(QLatin1String(c.reason))) << c.name << ": " << why.toStdString();
        // Keeps the message readable: quoting the 10 000 characters or the 7 MB in full would
        // break this bound at once.
        EXPECT_LT(why.size(), 1000) << c.name;
    }
}

TEST(Validation, CoordinateSystemPROJRefusesIsNamedInOneLine)
{
    // Within the limits, but no coordinate system: the message names it by its start and length.
    const QByteArray junk = "GEOGCRS[" + QByteArray(3000, 'x') + "]";
    fixtures::Workspace ws;
    const QString path = ws.write(QStringLiteral("doc.gvd"),
        fixtures::documentOver(QStringLiteral("land.geojson"), QStringLiteral("EPSG:4326"),
            R"("sourceCrs": ")" + junk + "\""));
    QString why;
    EXPECT_FALSE(validateDocument(path, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("(3009 characters)"))) << why.toStdString();
    // Far below the 3009 characters of the name, so the test fails if the name is quoted whole.
    EXPECT_LT(why.size(), 500) << why.toStdString();
}

} // namespace
