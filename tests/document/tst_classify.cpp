// Classified layers: the classify member's checks, and the class each feature gets from its
// attribute, read by the direct GeoPackage and FlatGeobuf readers, through OGR and from
// inline features' properties.

#include "DocumentFixtures.h"
#include "orvada/document/MapDocument.h"
#include "orvada/document/format/DocumentDescription.h"
#include "orvada/document/geometry/GeometryChunk.h"
#include "orvada/document/sources/DataAccess.h"
#include "orvada/document/sources/FieldValue.h"
#include "orvada/document/sources/ReadPlan.h"
#include "orvada/document/sources/flatgeobuf/FlatGeobufReader.h"
#include "orvada/document/sources/ogr/OgrReader.h"
#include "orvada/model/GeoMap.h"
#include "orvada/model/PageLayout.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

using namespace orvada;
using orvada::fixtures::documentOver;
using orvada::fixtures::Workspace;

namespace {

// An inline layer of three points with properties, and the classify the rows below break.
QByteArray classified(const QByteArray &classify, const QByteArray &style = {})
{
    // The style argument is spliced in straight after the opacity value, so a fragment has to
    // begin with a comma, as the rows of StyleRefusals do. The classify argument stands as a whole
    // JSON value. The four features are chosen for the matching tests: v is 1, 5.5, null and a
    // text; t is two texts, a number and an array; b is given for the first two features only.
    return R"({ "format": "orvada-map-document", "version": 1, "page": { "width": 10, "height": 10 },
  "maps": [ { "name": "M", "layers": [ { "name": "Towns",
    "style": { "fill": "#102030", "outlineWidth": 2, "opacity": 0.5)"
        + style + R"( },
    "classify": )"
        + classify + R"(,
    "features": [
      { "type": "Feature", "properties": { "v": 1, "t": "a", "b": true }, "geometry": { "type": "Point", "coordinates": [0, 0] } },
      { "type": "Feature", "properties": { "v": 5.5, "t": "1", "b": false }, "geometry": { "type": "Point", "coordinates": [1, 1] } },
      { "type": "Feature", "properties": { "v": null, "t": 1 }, "geometry": { "type": "Point", "coordinates": [2, 2] } },
      { "type": "Feature", "properties": { "v": "high", "t": [1] }, "geometry": { "type": "Point", "coordinates": [3, 3] } }
    ] } ] } ], "focusMap": "M" })";
}

std::optional<DocumentDescription> parsed(const QByteArray &text, QString *why)
{
    // The name given here comes back as the first part of a refusal, and expectRefused matches it
    // literally, so the two have to change together.
    return parseDocumentDescription(
        text, QStringLiteral("doc.gvd"), SourceBase { "/", false }, why);
}

// One broken input and a part of the message it must give. Two tables share the type and fill it
// differently: Refusals puts a whole classify value in the classify member, while StyleRefusals
// puts there a fragment for the layer's style, starting with its comma.
struct Refusal
{
    const char *name;
    QByteArray classify;
    // Matched as a substring, so a row may quote just the words that tell its refusal from others
    // and leave the position and the rest of the sentence free.
    const char *reason;
};

// A row should break one rule and keep the others, or another refusal could come first and hide
// the one meant. Breaks make one class fewer than their number: [0, 1] is a single class, which is
// why two styles are too many for it. A row whose reason starts with a member's path also checks
// that the message names the right member, down to its index.
const Refusal Refusals[] = {
    { "no_field", R"({ "breaks": [0, 1] })", "\"field\" is missing" },
    { "empty_field", R"({ "field": "", "breaks": [0, 1] })", "must not be empty" },
    { "control_character", R"({ "field": "po\u0007p", "breaks": [0, 1] })",
        "classify.field: must not hold control characters (U+0007)" },
    { "none_of_three", R"({ "field": "v" })", "exactly one of" },
    { "two_of_three", R"({ "field": "v", "breaks": [0, 1], "method": "jenks", "count": 3 })",
        "exactly one of" },
    { "unsorted_breaks", R"({ "field": "v", "breaks": [0, 5, 3] })",
        "classify.breaks: must ascend: 3 follows 5" },
    { "equal_breaks", R"({ "field": "v", "breaks": [0, 5, 5] })", "must ascend" },
    { "one_break", R"({ "field": "v", "breaks": [0] })", "at least two numbers" },
    { "count_too_small", R"({ "field": "v", "method": "quantile", "count": 1 })",
        "classify.count: must be at least 2 and at most 32, not 1" },
    { "count_too_large", R"({ "field": "v", "method": "quantile", "count": 33 })", "at most 32" },
    { "count_fraction", R"({ "field": "v", "method": "quantile", "count": 3.5 })", "whole number" },
    { "count_missing", R"({ "field": "v", "method": "jenks" })", "\"count\" is missing" },
    { "count_without_method", R"({ "field": "v", "breaks": [0, 1], "count": 3 })",
        "goes with a \"method\"" },
    { "unknown_method", R"({ "field": "v", "method": "natural", "count": 3 })",
        "\"equalInterval\", \"quantile\", \"jenks\", \"pretty\"" },
    { "equal_numbers", R"({ "field": "v", "categories": [ { "value": 1 }, { "value": 1.0 } ] })",
        "classify.categories[1].value: another category has this value too" },
    { "equal_texts", R"({ "field": "t", "categories": [ { "value": "a" }, { "value": "a" } ] })",
        "another category" },
    { "equal_booleans",
        R"({ "field": "b", "categories": [ { "value": true }, { "value": false }, { "value": true } ] })",
        "categories[2].value" },
    { "object_value", R"({ "field": "v", "categories": [ { "value": {} } ] })",
        "must be a string, a number or a boolean" },
    { "no_value", R"({ "field": "v", "categories": [ { "legend": "x" } ] })",
        "\"value\" is missing" },
    { "no_categories", R"({ "field": "v", "categories": [] })", "at least one category" },
    { "styles_with_categories",
        R"({ "field": "v", "categories": [ { "value": 1 } ], "styles": [] })", "classify.styles" },
    { "more_styles_than_classes", R"({ "field": "v", "breaks": [0, 1], "styles": [ {}, {} ] })",
        "2 styles for 1 classes" },
    { "class_opacity",
        R"({ "field": "v", "breaks": [0, 1], "styles": [ { "style": { "opacity": 0.5 } } ] })",
        "classify.styles[0].style.opacity: a class takes the layer's opacity" },
    { "ramp_of_one", R"({ "field": "v", "breaks": [0, 1], "ramp": ["#fff"] })",
        "2 to 256 colours" },
    { "ramp_not_colour", R"({ "field": "v", "breaks": [0, 1], "ramp": ["#fff", "blu"] })",
        "classify.ramp[1]: \"blu\" is not a colour" },
    { "marker_sizes", R"({ "field": "v", "breaks": [0, 1], "markerSizes": [0, 4] })",
        "classify.markerSizes: must be above 0" },
    { "unknown_member", R"({ "field": "v", "breaks": [0, 1], "colours": [] })",
        "unknown member \"colours\"" },
    { "other_unknown", R"({ "field": "v", "breaks": [0, 1], "other": { "fill": "#fff" } })",
        "classify.other: unknown member \"fill\"" },
};

// What a dash, cap or join member refuses, in the layer's style.
const Refusal StyleRefusals[] = {
    { "dash_of_one", R"(, "outlineDash": [2])", "style.outlineDash: must be an array of 2 to 16" },
    { "dash_zero", R"(, "outlineDash": [2, 0])", "style.outlineDash: must be above 0" },
    { "dash_huge", R"(, "outlineDash": [2, 1001])", "at most 1000" },
    { "cap_unknown", R"(, "lineCap": "flat")", "\"butt\", \"round\", \"square\"" },
    { "join_unknown", R"(, "lineJoin": "mitre")", "\"miter\", \"round\", \"bevel\"" },
};

// Takes a whole document and checks three things: that nothing was parsed, that the reason is in
// the message, and that the message starts with a place. The checks are EXPECTs, so one bad row
// doesn't stop the loop that calls this.
void expectRefused(const QByteArray &text, const char *reason)
{
    QString why;
    EXPECT_FALSE(parsed(text, &why));
    EXPECT_TRUE(why.contains(QString::fromUtf8(reason))) << why.toStdString();
    // The place is the document's name, a line and a column, both in digits, as in "doc.gvd:4:17:
    // ". Anchoring the pattern at the start keeps a position in the middle of a message from
    // passing.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^doc\\.gvd:\\d+:\\d+: ")).match(why).hasMatch())
        << why.toStdString();
}

// The reference points into what the page holds, so a caller has to keep its DocumentContent in a
// variable for as long as it uses the layer. Passing a temporary would leave the reference
// dangling. at(0) throws if the map has no layer.
const Layer &onlyLayer(const DocumentContent &content)
{
    return content.page->focusGeoMap()->layers().at(0);
}

// Gives one number per feature, in feature order, with -1 in place of the Other marker so that
// expected lists can be written as plain ints. It dereferences layer.classes, which has to be set:
// an unavailable layer should be ruled out first.
std::vector<int> classesOf(const Layer &layer)
{
    std::vector<int> classes;
    for (const std::uint16_t c : layer.classes->featureClass)
        classes.push_back(c == LayerClasses::Other ? -1 : int(c));
    return classes;
}

} // namespace

TEST(Classify, RefusalsSayWhereAndWhy)
{
    for (const Refusal &r : Refusals) {
        SCOPED_TRACE(r.name);
        expectRefused(classified(r.classify), r.reason);
    }
    for (const Refusal &r : StyleRefusals) {
        SCOPED_TRACE(r.name);
        // The classify here is a valid one of a single class, so the style fragment is the one
        // thing left to refuse.
        expectRefused(classified(R"({ "field": "v", "breaks": [0, 1] })", r.classify), r.reason);
    }
}

// Class numbers are kept per feature as 16-bit values, and one of those 65,536 values is taken by
// Other. That leaves 65,535 for classes.
TEST(Classify, TooManyCategoriesAreRefused)
{
    QByteArray categories = "[";
    // Runs from 0 to 65535 inclusive, which makes 65,536 categories, one more than allowed. The
    // values differ from one another so that the check for equal values has nothing to refuse
    // before the count does.
    for (int i = 0; i <= 65535; ++i)
        categories += (i ? ", { \"value\": " : "{ \"value\": ") + QByteArray::number(i) + " }";
    categories += "]";
    expectRefused(classified(R"({ "field": "v", "categories": )" + categories + " }"),
        "classify.categories: more than 65,535 categories");
}

TEST(Classify, ClassStylesAreTheLayersWithTheirOwnOver)
{
    QString why;
    // Four breaks make three classes: 0 to 2, 2 to 4 and 4 to 6. Two styles are given for them, so
    // the third class shows what happens past the end of the list, and the two ramp colours and
    // two marker sizes have to be spread over three classes.
    const auto doc = parsed(classified(R"({ "field": "v", "breaks": [0, 2, 4, 6],
        "ramp": ["#ffffff", "#000000"], "markerSizes": [2, 10],
        "styles": [ { "style": { "fill": "#ff0000", "outlineDash": [3, 1], "lineCap": "butt" },
                      "legend": "Low" },
                    { "visible": false } ],
        "other": { "legend": "No data", "style": { "fill": "#d0d0d0" } } })"),
        &why);
    ASSERT_TRUE(doc) << why.toStdString();
    const LayerDescription &layer = doc->maps[0].layers[0];
    // The breaks are an argument apart from the classify description. Here they are the document's
    // own, handed back unchanged.
    const std::vector<LayerClass> classes
        = resolveClasses(*layer.classify, layer.style, layer.classify->breaks);
    ASSERT_EQ(classes.size(), 3u);
    // Its own fill over the ramp's; the layer's outline width under it all.
    EXPECT_EQ(classes[0].style.fill, QColor(0xff, 0, 0));
    EXPECT_EQ(classes[0].style.outlineWidth, 2);
    EXPECT_EQ(classes[0].style.outlineDash, (std::vector<double> { 3, 1 }));
    EXPECT_EQ(classes[0].style.lineCap, LineCap::Butt);
    EXPECT_EQ(classes[0].legend, QStringLiteral("Low"));
    // Being hidden doesn't remove the class: it keeps its place among the three, and with it its
    // number, its legend and its marker size, which the next checks read.
    EXPECT_FALSE(classes[1].visible);
    // This class's style entry gives no legend, so one is made from the two breaks around it,
    // joined by an en dash with spaces.
    EXPECT_EQ(classes[1].legend, QStringLiteral("2 \u2013 4"));
    // Past the styles given: the ramp's colour and the layer's style.
    EXPECT_EQ(classes[2].style.fill, QColor(0, 0, 0));
    // Neither this class nor the layer's style names a cap, so Round is the default. The Butt of
    // the first class must not carry over to its neighbours.
    EXPECT_EQ(classes[2].style.lineCap, LineCap::Round);
    EXPECT_EQ(classes[0].style.markerSize, 2);
    // The sizes run evenly from the first class to the last: the middle one of three is 2 + (10 -
    // 2) * 1 / 2 = 6.
    EXPECT_EQ(classes[1].style.markerSize, 6);
    EXPECT_EQ(classes[2].style.markerSize, 10);
    // The style of "other" is read straight from the parsed description, without resolveClasses.
    // Its outline width of 2, which only the layer's style gives, shows that the layer's style is
    // already laid under it when the document is parsed.
    EXPECT_EQ(layer.classify->other.style.fill, QColor(0xd0, 0xd0, 0xd0));
    EXPECT_EQ(layer.classify->other.style.outlineWidth, 2);
    // Without a ramp or a fill of its own a class takes the layer's fill.
    const auto plain = parsed(classified(R"({ "field": "v", "breaks": [0, 1] })"), &why);
    ASSERT_TRUE(plain);
    const LayerDescription &p = plain->maps[0].layers[0];
    // The expected colour is the layer's "#102030" from classified().
    EXPECT_EQ(resolveClasses(*p.classify, p.style, p.classify->breaks)[0].style.fill,
        QColor(0x10, 0x20, 0x30));
}

TEST(Classify, InlinePropertiesByTheMatchingRules)
{
    Workspace ws;
    struct Row
    {
        const char *name;
        QByteArray classify;
        std::vector<int> classes; // -1: other
        const char *note; // a part of a warning; empty: there is none
    };
    // Expected numbers are positions in the category list, not values: in the first row v = 1
    // matches the second category and gets 1, while 5.5 matches the first and gets 0. The null
    // goes to other silently; the text "high" is the one feature warned of. In the "method" row
    // two equal intervals over 1 to 5.5 meet at 3.25, which puts 1 in class 0 and 5.5 in class 1.
    const Row rows[] = {
        // 1 equals 1.0; a text "1" never equals the number 1, nor a number the text. Only a
        // value of a type no category has is warned of: an unlisted one is other as meant.
        { "numbers_by_value",
            R"({ "field": "v", "categories": [ { "value": 5.5 }, { "value": 1.0 } ] })",
            { 1, 0, -1, -1 },
            "1 feature whose value of \"v\" fits no class is drawn as \"Other\"" },
        { "text_never_number",
            R"({ "field": "t", "categories": [ { "value": 1 }, { "value": "1" } ] })",
            { -1, 1, 0, -1 }, "1 feature whose" },
        { "booleans",
            R"({ "field": "b", "categories": [ { "value": false }, { "value": "true" } ] })",
            { -1, 0, -1, -1 }, "" },
        // Text on numeric breaks goes to other, and so does a value past the last break.
        { "breaks", R"({ "field": "v", "breaks": [0, 5, 6] })", { 0, 1, -1, -1 }, "1 feature" },
        { "method", R"({ "field": "v", "method": "equalInterval", "count": 2 })", { 0, 1, -1, -1 },
            "1 feature" },
        { "all_missing", R"({ "field": "nothing", "breaks": [0, 1] })", { -1, -1, -1, -1 },
            "no feature has a value of \"nothing\": every feature is drawn as \"Other\"" },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The same file is written anew for each row, so a row depends on nothing that an earlier
        // one left.
        const QString path = ws.write(QStringLiteral("doc.gvd"), classified(row.classify));
        const DocumentContent content = readDocument(path);
        const Layer &layer = onlyLayer(content);
        ASSERT_TRUE(layer.isAvailable()) << layer.problem.toStdString();
        ASSERT_TRUE(layer.classes);
        EXPECT_EQ(classesOf(layer), row.classes);
        // An empty note is a check of its own: the document must then load with no warning at all,
        // not just without a particular one.
        if (*row.note)
            EXPECT_TRUE(content.warnings.join('\n').contains(QString::fromUtf8(row.note)))
                << content.warnings.join('\n').toStdString();
        else
            EXPECT_TRUE(content.warnings.isEmpty()) << content.warnings.join('\n').toStdString();
    }
}

// The numbers in v are just 1 and 5.5, since the null and the text don't count. Two distinct
// values can't fill five classes, so the layer gets two and is still drawn, with a warning that
// gives both counts.
TEST(Classify, FewerClassesThanAskedAreSaid)
{
    Workspace ws;
    const QString path = ws.write(QStringLiteral("doc.gvd"),
        classified(R"({ "field": "v", "method": "jenks", "count": 5 })"));
    const DocumentContent content = readDocument(path);
    const Layer &layer = onlyLayer(content);
    ASSERT_TRUE(layer.classes);
    EXPECT_EQ(layer.classes->classes.size(), 2u);
    EXPECT_TRUE(content.warnings.join('\n').contains(
        QStringLiteral("2 classes in place of the 5 asked for")))
        << content.warnings.join('\n').toStdString();
}

namespace {

// A file of four points with a field of each kind OGR reads: text, integer, real, boolean,
// date and date-time; the third feature's are all null.
void writeTypedFile(const QString &path, const char *driverName)
{
    // This comes before the driver lookup because GDAL finds a driver by name only once it has
    // been registered.
    initialiseDataAccess();
    GDALDriver *driver = GetGDALDriverManager()->GetDriverByName(driverName);
    // An ASSERT in a helper leaves the helper and not the test that called it. After a failure
    // here the test goes on without its file and fails again further down; the first message is
    // the one to read.
    ASSERT_TRUE(driver);
    // The size and band count are zero because the dataset holds features and no raster. It is
    // closed when this pointer goes out of scope at the end of the function, and the file is
    // complete only then, so callers read it after the helper has returned.
    GDALDatasetUniquePtr dataset(
        driver->Create(QFile::encodeName(path).constData(), 0, 0, 0, GDT_Unknown, nullptr));
    ASSERT_TRUE(dataset);
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    // Unindexed, a FlatGeobuf keeps the features in the order written.
    const char *options[] = { "SPATIAL_INDEX=NO", nullptr };
    OGRLayer *layer = dataset->CreateLayer("items", &wgs84, wkbPoint,
        QByteArray(driverName) == "FlatGeobuf" ? const_cast<char **>(options) : nullptr);
    ASSERT_TRUE(layer);
    OGRFieldDefn kind("kind", OFTString), n("n", OFTInteger), pop("pop", OFTReal),
        flag("flag", OFTInteger), day("day", OFTDate), when("when", OFTDateTime);
    // OGR has no boolean type of its own: it is an integer with a subtype. The subtype has to be
    // set before CreateField, which makes the column from the definition as it stands at that
    // moment.
    flag.SetSubType(OFSTBoolean);
    // The order of creation matters: AFieldTheSourceLacksListsThoseItHolds expects the message to
    // name "kind", "n" and "pop" in this order.
    for (OGRFieldDefn *f : { &kind, &n, &pop, &flag, &day, &when })
        ASSERT_EQ(layer->CreateField(f), OGRERR_NONE);
    struct Row
    {
        const char *kind;
        int n;
        double pop;
        bool flag;
        int day;
    };
    // Expected class lists in the tests follow this order, and so do the GeoPackage's fid values
    // from 1 to 4, which the SQL updates use. The last row differs from the first in kind only by
    // its capital letter, to show that texts are compared exactly.
    const Row rows[] = { { "forest", 1, 120.5, true, 1 }, { "water", 2, 4000, false, 2 },
        { nullptr, 0, 0, false, 0 }, { "Forest", 7, 99999, true, 3 } };
    double x = 0;
    for (const Row &r : rows) {
        OGRFeature feature(layer->GetLayerDefn());
        OGRPoint point(x++, 0);
        feature.SetGeometry(&point);
        // A null kind marks the row whose fields are all null; its zeros in the table are never
        // written.
        if (r.kind) {
            feature.SetField("kind", r.kind);
            feature.SetField("n", r.n);
            feature.SetField("pop", r.pop);
            feature.SetField("flag", r.flag ? 1 : 0);
            feature.SetField("day", 2024, 1, r.day);
            // The last argument is OGR's time zone flag, where 100 means UTC. The first row is
            // therefore 2024-01-01T12:30:15Z, the text that the "when" category is matched
            // against.
            feature.SetField("when", 2024, 1, r.day, 12, 30, 15, 100);
        } else {
            for (int i = 0; i < feature.GetFieldCount(); ++i)
                feature.SetFieldNull(i);
        }
        ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
}

} // namespace

// The same features in each format, read by the direct readers (GeoPackage, FlatGeobuf) and
// through OGR (GeoJSON, Shapefile): the same classes for every feature.
class ClassifyFiles : public ::testing::TestWithParam<std::pair<const char *, const char *>>
{
};

TEST_P(ClassifyFiles, ReadsTheFieldOfEachType)
{
    // The source file is written once per driver and only the document changes from row to row, so
    // the rows classify the very same bytes.
    const auto [driver, name] = GetParam();
    Workspace ws;
    writeTypedFile(ws.path(QString::fromLatin1(name)), driver);
    struct Row
    {
        const char *field;
        QByteArray classify;
        std::vector<int> classes;
    };
    // The values in feature order are 1, 2, null, 7 for n and 120.5, 4000, null, 99999 for pop.
    // With n the number 2 matches the category 2.0, while the text "1" doesn't match the number 1,
    // so the first feature is other. Jenks with two classes splits pop at its widest gap, giving
    // 0, 0, other, 1. For flag, true gets the boolean category, and the number 1 listed beside it
    // matches no feature.
    const Row rows[] = {
        // Texts exactly: "Forest" is not "forest".
        { "kind", R"("categories": [ { "value": "water" }, { "value": "forest" } ])",
            { 1, 0, -1, -1 } },
        { "n", R"("categories": [ { "value": 2.0 }, { "value": 7 }, { "value": "1" } ])",
            { -1, 0, -1, 1 } },
        { "pop", R"("categories": [ { "value": 4000 }, { "value": 120.5 } ])", { 1, 0, -1, -1 } },
        { "pop", R"("breaks": [0, 1000, 100000])", { 0, 1, -1, 1 } },
        { "pop", R"("method": "jenks", "count": 2)", { 0, 0, -1, 1 } },
        { "flag", R"("categories": [ { "value": true }, { "value": 1 } ])", { 0, -1, -1, 0 } },
        { "day", R"("categories": [ { "value": "2024-01-02" }, { "value": "2024-01-03" } ])",
            { -1, 0, -1, 1 } },
        { "when", R"("categories": [ { "value": "2024-01-01T12:30:15Z" } ])", { 0, -1, -1, -1 } },
    };
    for (const Row &row : rows) {
        // A FlatGeobuf holds dates as date-times, and so gives them as such; a shapefile has
        // no booleans (it holds them as integers) and no date-times (as texts).
        const QByteArray d(driver), f(row.field);
        if ((d == "FlatGeobuf" && f == "day")
            || (d == "ESRI Shapefile" && (f == "flag" || f == "when")))
            continue;
        SCOPED_TRACE(row.field + (" " + row.classify.toStdString()));
        const QByteArray classify
            = R"("classify": { "field": ")" + QByteArray(row.field) + "\", " + row.classify + " }";
        const QString path = ws.write(QStringLiteral("doc.gvd"),
            documentOver(QString::fromLatin1(name), QStringLiteral("EPSG:4326"), classify));
        const DocumentContent content = readDocument(path);
        const Layer &layer = onlyLayer(content);
        ASSERT_TRUE(layer.isAvailable()) << layer.problem.toStdString();
        ASSERT_TRUE(layer.classes);
        EXPECT_EQ(classesOf(layer), row.classes);
        // The count takes in both kinds of other, the feature with no value and those whose value
        // no class lists, so it has to equal the number of -1 entries in the row.
        EXPECT_EQ(layer.classes->otherCount,
            std::size_t(std::count(row.classes.begin(), row.classes.end(), -1)));
    }
}

// The file has "kind" and the document asks for "Kind": field names are matched with their case.
// The document itself still loads; only the layer is unavailable, and its problem lists the names
// that could have been meant.
TEST_P(ClassifyFiles, AFieldTheSourceLacksListsThoseItHolds)
{
    const auto [driver, name] = GetParam();
    Workspace ws;
    writeTypedFile(ws.path(QString::fromLatin1(name)), driver);
    const QString path = ws.write(QStringLiteral("doc.gvd"),
        documentOver(QString::fromLatin1(name), QStringLiteral("EPSG:4326"),
            R"("classify": { "field": "Kind", "breaks": [0, 1] })"));
    const DocumentContent content = readDocument(path);
    const Layer &layer = onlyLayer(content);
    EXPECT_FALSE(layer.isAvailable());
    EXPECT_TRUE(layer.problem.contains(QStringLiteral("holds no field \"Kind\"")))
        << layer.problem.toStdString();
    EXPECT_TRUE(layer.problem.contains(QStringLiteral("\"kind\", \"n\", \"pop\"")))
        << layer.problem.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Drivers, ClassifyFiles,
    ::testing::Values(std::pair("GPKG", "typed.gpkg"), std::pair("FlatGeobuf", "typed.fgb"),
        std::pair("GeoJSON", "typed.geojson"), std::pair("ESRI Shapefile", "typed.shp")),
    [](const auto &info) {
        // GoogleTest takes only letters, digits and underscores in the name of a parameterised
        // test, so the space in "ESRI Shapefile" has to go, giving "ESRIShapefile".
        std::string name = info.param.first;
        std::erase(name, ' ');
        return name;
    });

TEST(Classify, TheGuidesExamplesAreTaken)
{
    QFile guide(QStringLiteral(VIEWER_DOCS_DIR "/map-document-format.md"));
    ASSERT_TRUE(guide.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(guide.readAll());
    // The examples are found by the guide's own headings, so renaming or reordering these two
    // sections means changing this test as well.
    const qsizetype from = text.indexOf(QStringLiteral("### Thematic maps"));
    const qsizetype to = text.indexOf(QStringLiteral("### Raster layers"));
    ASSERT_GT(to, from);
    const QString section = text.mid(from, to - from);
    // The option lets the dot match line ends, since a block spans many lines. The lazy "*?" stops
    // at the first closing fence; a greedy one would swallow everything up to the last fence as a
    // single example.
    QRegularExpression block(
        QStringLiteral("```json\\n(.*?)```"), QRegularExpression::DotMatchesEverythingOption);
    int seen = 0;
    for (auto it = block.globalMatch(section); it.hasNext(); ++seen) {
        // A block is placed as it stands into the layers array of a minimal document, so an
        // example in this section has to be a complete layer object and not a loose member.
        const QByteArray layer = it.next().captured(1).toUtf8();
        const QByteArray doc = R"({ "format": "orvada-map-document", "version": 1,
          "page": { "width": 10, "height": 10 }, "maps": [ { "name": "M", "layers": [ )"
            + layer + R"( ] } ], "focusMap": "M" })";
        QString why;
        EXPECT_TRUE(parsed(doc, &why)) << why.toStdString();
    }
    // Without the count the test would pass when the pattern finds nothing. It has to be raised or
    // lowered when the section gains or loses an example.
    EXPECT_EQ(seen, 3);
}

namespace {

// Loads the file as a layer classified by each of its kinds of field, and checks what a load
// must give whatever the bytes: the layer unavailable with a reason, or every feature read
// with a class that exists.
void expectSoundClassifiedLoads(const Workspace &ws, const QString &file, const std::string &what)
{
    // One text field matched by category and one number field classified by method, so that damage
    // to either kind of property is met by the code that decodes it and by the code that works out
    // breaks from the values.
    for (const QByteArray &classify :
        { QByteArray(R"("classify": { "field": "kind", "categories": [ { "value": "water" } ] })"),
            QByteArray(R"("classify": { "field": "pop", "method": "quantile", "count": 3 })") }) {
        const QString path = ws.write(
            QStringLiteral("doc.gvd"), documentOver(file, QStringLiteral("EPSG:4326"), classify));
        const DocumentContent content = readDocument(path);
        const Layer &layer = onlyLayer(content);
        // A refusal is a good outcome for damaged bytes as long as it gives a reason. The loop
        // then goes on to the other classify, as a file refused for one field may load for the
        // other.
        if (!layer.isAvailable()) {
            EXPECT_FALSE(layer.problem.isEmpty()) << what;
            continue;
        }
        ASSERT_TRUE(layer.classes) << what;
        // Class numbers are looked up by feature position, so the list has to be as long as the
        // features are many, even when some of them were damaged. The loop below checks the other
        // half: a number that isn't Other has to index an existing class.
        ASSERT_EQ(layer.classes->featureClass.size(), layer.data->featureCount()) << what;
        for (const std::uint16_t c : layer.classes->featureClass)
            EXPECT_TRUE(c == LayerClasses::Other || c < layer.classes->classes.size()) << what;
    }
}

} // namespace

TEST(ClassifyHostile, FlatGeobufWithBrokenPropertiesNeverReadsPastThem)
{
    Workspace ws;
    writeTypedFile(ws.path(QStringLiteral("good.fgb")), "FlatGeobuf");
    QFile in(ws.path(QStringLiteral("good.fgb")));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray good = in.readAll();
    std::uint32_t header = 0;
    // A FlatGeobuf starts with eight magic bytes, followed by the header's length as a 32-bit
    // little-endian number. The header begins at byte 12 and the features right after it, because
    // writeTypedFile leaves out the spatial index that would otherwise lie between.
    std::memcpy(&header, good.constData() + 8, 4);
    // Each byte of the features (their properties among them) set to values that break
    // lengths and offsets, and the file cut short inside them.
    for (qsizetype at = 12 + qsizetype(header); at < good.size(); ++at) {
        for (const unsigned char value : { 0x00, 0xff }) {
            QByteArray bytes = good;
            bytes[at] = char(value);
            ws.write(QStringLiteral("broken.fgb"), bytes);
            expectSoundClassifiedLoads(ws, QStringLiteral("broken.fgb"),
                "byte " + std::to_string(at) + " set to " + std::to_string(value));
        }
        // Keeps the bytes before this position. The first cut therefore leaves a whole header with
        // no feature after it, and later ones end within a feature or between two.
        ws.write(QStringLiteral("broken.fgb"), good.left(at));
        expectSoundClassifiedLoads(
            ws, QStringLiteral("broken.fgb"), "cut to " + std::to_string(at) + " bytes");
    }
}

TEST(ClassifyHostile, GeoPackageColumnOfAnotherTypeMakesItsFeatureOther)
{
    Workspace ws;
    const QString file = ws.path(QStringLiteral("typed.gpkg"));
    writeTypedFile(file, "GPKG");
    // SQLite keeps what it is given whatever the column's declared type.
    fixtures::runSql(file,
        { "UPDATE items SET pop = 'many' WHERE fid = 1",
            "UPDATE items SET pop = x'00ff' WHERE fid = 2",
            "UPDATE items SET kind = 12 WHERE fid = 4" });
    expectSoundClassifiedLoads(ws, QStringLiteral("typed.gpkg"), "wrong types");
    const QString path = ws.write(QStringLiteral("doc.gvd"),
        documentOver(QStringLiteral("typed.gpkg"), QStringLiteral("EPSG:4326"),
            R"("classify": { "field": "pop", "breaks": [100, 1000, 100000] })"));
    const DocumentContent content = readDocument(path);
    const Layer &layer = onlyLayer(content);
    ASSERT_TRUE(layer.isAvailable()) << layer.problem.toStdString();
    // The last feature's 99 999 is in the second class; the text and the blob are no numbers.
    EXPECT_EQ(layer.classes->featureClass.back(), 1);
    // Before the update this feature's 120.5 would have been in class 0, between 100 and 1000, so
    // Other can only come from the text now stored in its place.
    EXPECT_EQ(layer.classes->featureClass.at(0), LayerClasses::Other);
}

namespace {

// A file of points whose fields hold what real data holds, and the edges of each type: texts
// in several scripts, empty and with quotes, integers past 32 bits, negative and fractional
// reals, booleans, dates and date-times with milliseconds and offsets, nulls; one field's
// name is quoted in SQL and would end a statement unquoted.
constexpr const char *QuotedName = "size\"); DROP TABLE items; --";

// The values are tied to the rows of KeysAsOgrGivesThem, which list some of them as categories;
// changing one here can leave a category there that matches nothing. The index argument has an
// effect for FlatGeobuf alone, as the other driver is given no options.
void writeRichFile(const QString &path, const char *driverName, bool index)
{
    initialiseDataAccess();
    GDALDriver *driver = GetGDALDriverManager()->GetDriverByName(driverName);
    ASSERT_TRUE(driver);
    GDALDatasetUniquePtr dataset(
        driver->Create(QFile::encodeName(path).constData(), 0, 0, 0, GDT_Unknown, nullptr));
    ASSERT_TRUE(dataset);
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    const char *options[] = { index ? "SPATIAL_INDEX=YES" : "SPATIAL_INDEX=NO", nullptr };
    OGRLayer *layer = dataset->CreateLayer("items", &wgs84, wkbPoint,
        QByteArray(driverName) == "FlatGeobuf" ? const_cast<char **>(options) : nullptr);
    ASSERT_TRUE(layer);
    OGRFieldDefn name("name", OFTString), n("n", OFTInteger), big("big", OFTInteger64),
        x("x", OFTReal), flag("flag", OFTInteger), day("day", OFTDate), when("when", OFTDateTime),
        quoted(QuotedName, OFTReal), small("small", OFTInteger), f32("f32", OFTReal);
    // Subtypes narrow how a value is stored: a 16-bit integer and a 32-bit real reach the direct
    // reader in other widths than their plain types, so they are decoded by other paths than n and
    // x.
    flag.SetSubType(OFSTBoolean);
    small.SetSubType(OFSTInt16);
    f32.SetSubType(OFSTFloat32);
    for (OGRFieldDefn *f : { &name, &n, &big, &x, &flag, &day, &when, &quoted, &small, &f32 })
        ASSERT_EQ(layer->CreateField(f), OGRERR_NONE);
    const char *names[]
        = { "Zürich", "", "a \"quoted\" name", "東京", "Zürich", nullptr, "القاهرة", "forest" };
    // 1 << 40 doesn't fit in 32 bits, and 1 << 53 is the point up to which a double holds every
    // integer exactly, so both can still be compared as doubles without loss.
    const long long bigs[] = { 1LL << 40, -(1LL << 53), 0, 7, 1LL << 40, 0, 3, -1 };
    const double xs[] = { -0.5, 1e300, 0.1, 7, 1e-300, 0, 120.25, -1e6 };
    for (int i = 0; i < 8; ++i) {
        OGRFeature feature(layer->GetLayerDefn());
        OGRPoint point(i, i % 3);
        feature.SetGeometry(&point);
        // The sixth feature has no name and gets null in all its fields. The second has an empty
        // name, which is a value and not a null, and one of the categories asks for it.
        if (!names[i]) {
            for (int k = 0; k < feature.GetFieldCount(); ++k)
                feature.SetFieldNull(k);
        } else {
            feature.SetField("name", names[i]);
            feature.SetField("n", i * 3 - 7);
            feature.SetField("big", GIntBig(bigs[i]));
            feature.SetField("x", xs[i]);
            feature.SetField("flag", i % 2);
            feature.SetField("day", 2020 + i % 2, 1 + i, 28);
            // UTC, local and with offsets; whole seconds and milliseconds.
            const int zones[] = { 100, 0, 108, 92, 100, 0, 100, 100 };
            // In OGR's flag 100 is UTC and a step is a quarter of an hour, so 108 is +02:00 and 92
            // is -02:00, while 0 says the zone is unknown. The fourth feature thus holds
            // 2024-02-04T23:59:30.250-02:00. A quarter of a second is exact in a float, so the
            // milliseconds come out as 250 with no rounding.
            feature.SetField("when", 2024, 2, 1 + i, 23, 59, i % 2 ? 30.25f : 30.0f, zones[i]);
            // Doubling keeps the values inside the breaks used for this field: the largest is
            // 2e300, under 1e301, and the smallest is -2e6, above -1e7.
            feature.SetField(QuotedName, xs[i] * 2);
            feature.SetField("small", -i);
            feature.SetField("f32", 0.1 * i);
        }
        ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
}

LayerDescription classifiedLayer(const QString &file, const QByteArray &classify)
{
    const QFileInfo info(file);
    QString why;
    // Parses a one-layer document without loading it, so that a test can plan and read the source
    // itself. The file's own folder is the base, which lets the document name the file without a
    // path.
    const auto doc = parseDocumentDescription(
        documentOver(info.fileName(), QStringLiteral("EPSG:4326"), classify),
        QStringLiteral("doc.gvd"), SourceBase { info.absolutePath(), false }, &why);
    EXPECT_TRUE(doc) << why.toStdString();
    // After a failed parse the caller gets an empty description, whose classify is unset; its
    // ASSERT on that member then ends the test before the source is planned.
    return doc ? doc->maps.at(0).layers.at(0) : LayerDescription {};
}

// The keys as text, so that a failure shows them and NaN equals NaN.
std::vector<std::string> keysOf(const std::vector<GeometryChunk> &chunks)
{
    std::vector<std::string> keys;
    // The keys of all chunks are joined in order, so two readers that cut the same features into
    // chunks of different sizes still compare equal.
    for (const GeometryChunk &c : chunks) {
        // Seventeen significant digits are enough to tell any two different doubles apart, so
        // equal texts mean equal keys and not merely close ones.
        for (const double k : c.fieldKey)
            keys.push_back(std::isnan(k) ? "missing" : QString::number(k, 'g', 17).toStdString());
    }
    return keys;
}

} // namespace

TEST(ClassifyDirect, KeysAsOgrGivesThem)
{
    // Every field by every way of classifying it, read by the direct reader and through OGR
    // from the same file: the same key for every feature.
    const QByteArray rows[] = {
        R"("field": "name", "categories": [ { "value": "Zürich" }, { "value": "" },
            { "value": "a \"quoted\" name" }, { "value": "東京" }, { "value": 1 } ])",
        R"("field": "name", "breaks": [0, 1])",
        R"("field": "n", "categories": [ { "value": -7 }, { "value": 2.0 }, { "value": "-4" } ])",
        R"("field": "n", "method": "quantile", "count": 3)",
        R"("field": "big", "categories": [ { "value": 1099511627776 }, { "value": -9007199254740992 } ])",
        R"("field": "big", "breaks": [-1e16, 0, 1e16])",
        R"("field": "x", "method": "jenks", "count": 3)",
        R"("field": "x", "categories": [ { "value": 0.1 }, { "value": 7 } ])",
        R"("field": "flag", "categories": [ { "value": true }, { "value": 0 } ])",
        R"("field": "flag", "breaks": [0, 1])",
        R"("field": "day", "categories": [ { "value": "2021-02-28" }, { "value": "2020-01-28" },
            { "value": "2021-02-28T00:00:00" } ])",
        R"("field": "when", "categories": [ { "value": "2024-02-01T23:59:30Z" },
            { "value": "2024-02-02T23:59:30.250" }, { "value": "2024-02-03T23:59:30+02:00" },
            { "value": "2024-02-04T23:59:30.250-02:00" } ])",
        R"("field": "size\"); DROP TABLE items; --", "breaks": [-1e7, 0, 1e301])",
        R"("field": "small", "categories": [ { "value": -3 }, { "value": 0 } ])",
        R"("field": "f32", "method": "equalInterval", "count": 4)",
    };
    const struct
    {
        const char *driver;
        const char *name;
        bool index;
    } files[] = { { "GPKG", "rich.gpkg", false }, { "FlatGeobuf", "rich.fgb", false },
        { "FlatGeobuf", "indexed.fgb", true } };
    Workspace ws;
    for (const auto &file : files) {
        const QString path = ws.path(QString::fromLatin1(file.name));
        writeRichFile(path, file.driver, file.index);
        for (const QByteArray &row : rows) {
            SCOPED_TRACE(std::string(file.name) + ": " + row.toStdString());
            const LayerDescription layer = classifiedLayer(path, R"("classify": { )" + row + " }");
            ASSERT_TRUE(layer.classify);
            const SourcePlan plan = planSource(layer);
            ASSERT_TRUE(plan.opened) << plan.problem.toStdString();
            // No run means the whole source. Where the source can be read in parts, a second run
            // starts one past the first feature, so that a reader which ignores where it should
            // begin gives the wrong keys.
            std::vector<std::optional<ReadRun>> runs = { std::nullopt };
            if (plan.access != SourceAccess::Sequential)
                runs.push_back(ReadRun { plan.rangeFirst + 1, plan.rangeFirst + 4 });
            for (const std::optional<ReadRun> &run : runs) {
                const std::vector<std::string> direct = keysOf(readSourceChunks(layer, plan, run));
                // Both ends of the run are included: first + 1 to first + 4 is four features. The
                // size is checked on its own because two empty lists would also agree in the
                // comparison that follows.
                EXPECT_EQ(direct.size(), run ? 4u : 8u);
                // The same plan is used with its reader exchanged for OGR's, so the layer, the run
                // and the classify are alike, and a difference can come only from how the field
                // was read.
                EXPECT_EQ(direct, keysOf(readSourceChunks(layer, throughOgr(plan), run)));
            }
            if (const auto *fgb = dynamic_cast<const FlatGeobufReader *>(plan.reader.get())) {
                // The direct reader may leave a feature to OGR. If it left them all, the
                // comparison above would set OGR against itself and prove nothing.
                EXPECT_GT(fgb->featuresReadDirectly(), 0);
            }
        }
    }
    // The quoted name was a name: the table is whole.
    const LayerDescription layer = classifiedLayer(
        ws.path(QStringLiteral("rich.gpkg")), R"("classify": { "field": "n", "breaks": [0, 1] })");
    // The rows above put the quoted field name into the reader's queries on this same file, so the
    // count of eight is taken after they have run.
    EXPECT_EQ(planSource(layer).featureCount, 8);
}

namespace {

// An unindexed FlatGeobuf of three points whose one text column holds "alpha", "bravo" and
// "charlie": each feature's properties are that column's index, the text's length, the text.
QByteArray threeNamedPoints(const Workspace &ws)
{
    const QString path = ws.path(QStringLiteral("named.fgb"));
    initialiseDataAccess();
    GDALDriver *driver = GetGDALDriverManager()->GetDriverByName("FlatGeobuf");
    GDALDatasetUniquePtr dataset(
        driver->Create(QFile::encodeName(path).constData(), 0, 0, 0, GDT_Unknown, nullptr));
    const char *options[] = { "SPATIAL_INDEX=NO", nullptr };
    OGRLayer *layer
        = dataset->CreateLayer("items", nullptr, wkbPoint, const_cast<char **>(options));
    OGRFieldDefn name("name", OFTString);
    layer->CreateField(&name);
    for (const char *text : { "alpha", "bravo", "charlie" }) {
        OGRFeature feature(layer->GetLayerDefn());
        OGRPoint point(1, 2);
        feature.SetGeometry(&point);
        feature.SetField("name", text);
        EXPECT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
    // Closing the dataset is what completes the file; reading it back before this could give only
    // a part of the bytes.
    dataset.reset();
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

} // namespace

TEST(ClassifyHostile, FlatGeobufPropertiesThatDoNotDecodeMakeTheirFeatureOther)
{
    Workspace ws;
    const QByteArray good = threeNamedPoints(ws);
    // The second feature's properties: column 0, a length of 5, "bravo"; the vector's count (9)
    // just before them.
    const qsizetype entry = good.indexOf(QByteArray("\0\0\5\0\0\0bravo", 11));
    // Covers a failed search, which gives -1, and makes sure that the four bytes before the entry,
    // edited below, lie inside the file. The next check makes sure that the pattern occurs once,
    // so the edits hit the property and not a chance match.
    ASSERT_GT(entry, 4);
    ASSERT_EQ(good.indexOf(QByteArray("\0\0\5\0\0\0bravo", 11), entry + 1), -1);
    // Works on a copy and replaces as many bytes as it is given, so the file keeps its length and
    // the offsets stored elsewhere in it still point where they did. What breaks is the edited
    // number alone.
    auto edited = [&](qsizetype at, const QByteArray &bytes) {
        QByteArray b = good;
        b.replace(at, bytes.size(), bytes);
        return b;
    };
    // Each case damages the second feature and nothing else. In the last one the count of property
    // bytes becomes 4, which holds the two bytes of column index but just two of the four bytes of
    // the text's length.
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        { "a column index out of range", edited(entry, QByteArray("\1\0", 2)) },
        { "a column index past any", edited(entry, QByteArray("\xff\xff", 2)) },
        // Past the properties by a byte, though inside the feature's buffer.
        { "a text one byte past the properties", edited(entry + 2, QByteArray("\6\0\0\0", 4)) },
        { "a text length past any file", edited(entry + 2, QByteArray("\xff\xff\xff\x7f", 4)) },
        { "a length cut short", edited(entry - 4, QByteArray("\4\0\0\0", 4)) },
    };
    const QByteArray classify
        = R"("classify": { "field": "name", "categories": [ { "value": "alpha" },
            { "value": "bravo" }, { "value": "charlie" } ] })";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ws.write(QStringLiteral("broken.fgb"), c.bytes);
        const DocumentContent content = readDocument(ws.write(QStringLiteral("doc.gvd"),
            documentOver(QStringLiteral("broken.fgb"), QStringLiteral("EPSG:4326"), classify)));
        const Layer &layer = onlyLayer(content);
        ASSERT_TRUE(layer.isAvailable()) << layer.problem.toStdString();
        // The broken feature alone is other, said in a warning; its neighbours keep theirs.
        EXPECT_EQ(classesOf(layer), (std::vector<int> { 0, -1, 2 }));
        EXPECT_TRUE(content.warnings.join('\n').contains(
            QStringLiteral("1 feature whose value of \"name\" fits no class")))
            << content.warnings.join('\n').toStdString();
    }
    // Properties said to run past their feature: the feature does not verify, and is OGR's,
    // which refuses the file in its words.
    QByteArray past = good;
    // About 16.7 million bytes, far more than this small file holds, so the properties can't fit
    // in their feature, unlike in the cases above, where the feature's own structure stays whole.
    const std::uint32_t huge = 0x00ffffff;
    past.replace(entry - 4, 4, QByteArray(reinterpret_cast<const char *>(&huge), 4));
    ws.write(QStringLiteral("broken.fgb"), past);
    const DocumentContent content = readDocument(ws.write(QStringLiteral("doc.gvd"),
        documentOver(QStringLiteral("broken.fgb"), QStringLiteral("EPSG:4326"), classify)));
    const Layer &layer = onlyLayer(content);
    // Either outcome is taken, since it rests on how OGR treats the file. If the layer loads, the
    // undamaged first feature must still be "alpha", class 0; if it doesn't, the problem has to
    // name the file.
    if (layer.isAvailable())
        EXPECT_EQ(classesOf(layer).at(0), 0);
    else
        EXPECT_TRUE(layer.problem.contains(QStringLiteral("broken.fgb")))
            << layer.problem.toStdString();
}

TEST(ClassifyHostile, GeoPackageValuesOfAnotherStorageClassAreOther)
{
    // SQLite keeps a value of another storage class than the column's declared type where its
    // affinity cannot convert it: such a value is the feature's "other", and only its.
    const struct
    {
        const char *statement;
        const char *field;
        QByteArray classify;
        std::vector<int> classes;
    } rows[] = {
        { "UPDATE items SET n = 2.5 WHERE fid = 2", "n", R"("breaks": [0, 5, 10])",
            { 0, -1, -1, 1 } },
        { "UPDATE items SET n = 'two' WHERE fid = 2", "n", R"("breaks": [0, 5, 10])",
            { 0, -1, -1, 1 } },
        { "UPDATE items SET flag = 'yes' WHERE fid = 1", "flag",
            R"("categories": [ { "value": true }, { "value": false } ])", { -1, 1, -1, 0 } },
        { "UPDATE items SET kind = x'666f72657374' WHERE fid = 1", "kind",
            R"("categories": [ { "value": "forest" }, { "value": "water" } ])", { -1, 1, -1, -1 } },
        { "UPDATE items SET day = 'soon' WHERE fid = 2", "day",
            R"("categories": [ { "value": "2024-01-01" }, { "value": "2024-01-03" } ])",
            { 0, -1, -1, 1 } },
        { "UPDATE items SET \"when\" = 20240101 WHERE fid = 1", "when",
            R"("categories": [ { "value": "2024-01-02T12:30:15Z" } ])", { -1, 0, -1, -1 } },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.statement);
        // A new workspace for each row, because the update changes the file and must not carry
        // over into the next.
        Workspace ws;
        const QString file = ws.path(QStringLiteral("typed.gpkg"));
        writeTypedFile(file, "GPKG");
        fixtures::runSql(file, { row.statement });
        const QString path = ws.write(QStringLiteral("doc.gvd"),
            documentOver(QStringLiteral("typed.gpkg"), QStringLiteral("EPSG:4326"),
                R"("classify": { "field": ")" + QByteArray(row.field) + "\", " + row.classify
                    + " }"));
        const DocumentContent content = readDocument(path);
        const Layer &layer = onlyLayer(content);
        ASSERT_TRUE(layer.isAvailable()) << layer.problem.toStdString();
        EXPECT_EQ(classesOf(layer), row.classes);
        // The count stays at one even in rows with several -1 entries: a null, or a text such as
        // "Forest" that no category lists, is other without a warning, and only the value of the
        // wrong type is counted.
        EXPECT_TRUE(content.warnings.join('\n').contains(QStringLiteral("1 feature whose value")))
            << content.warnings.join('\n').toStdString();
    }
}

TEST(FieldValues, DatesAndTextsAsTheSourceHoldsThem)
{
    using Kind = FieldValue::Kind;
    // Dates as files write them, read as OGR reads them; empty: not a date of that kind.
    const struct
    {
        Kind kind;
        const char *text;
        const char *iso;
    } dates[] = {
        { Kind::DateTime, "2024-01-31T12:30:15.000Z", "2024-01-31T12:30:15Z" },
        { Kind::DateTime, "2024-01-31T12:30:15.25+00:00", "2024-01-31T12:30:15.250Z" },
        { Kind::DateTime, "2024-01-31 12:30+0530", "2024-01-31T12:30:00+05:30" },
        { Kind::DateTime, "2024-01-31T12:30:15-02:00", "2024-01-31T12:30:15-02:00" },
        { Kind::DateTime, "2024-01-31", "2024-01-31T00:00:00" },
        { Kind::Date, "2024-1-5", "2024-01-05" },
        { Kind::Time, "23:59:30.5Z", "23:59:30.500Z" },
        { Kind::DateTime, "2024-13-01", "" },
        { Kind::DateTime, "2024-01-31T25:00", "" },
        { Kind::DateTime, "2024-01-31T12:30:15junk", "" },
        { Kind::Date, "31/01/2024", "" },
        { Kind::Date, "", "" },
    };
    for (const auto &d : dates) {
        SCOPED_TRACE(d.text);
        // Declared inside the loop so that it starts empty: for a text that is refused, the check
        // below then shows that nothing was left in it.
        QString iso;
        EXPECT_EQ(isoDateTime(d.kind, d.text, iso), *d.iso != 0);
        EXPECT_EQ(iso, QString::fromLatin1(d.iso));
    }
    // A label's text: numbers as the source holds them, exactly.
    const struct
    {
        FieldValue value;
        const char *text;
    } texts[] = {
        { { Kind::Integer, -(1LL << 53), 0, {} }, "-9007199254740992" },
        { { Kind::Real, 0, 0.1, {} }, "0.1" },
        { { Kind::Real, 0, 1e300, {} }, "1e+300" },
        { { Kind::Real, 0, 4000, {} }, "4000" },
        { { Kind::Boolean, 1, 0, {} }, "true" },
        { { Kind::Text, 0, 0, "Zürich" }, "Zürich" },
        { { Kind::DateTime, 0, 0, "2024-01-31T12:30:15.000Z" }, "2024-01-31T12:30:15Z" },
        { { Kind::Missing, 0, 0, {} }, "" },
        { { Kind::Unfit, 0, 0, {} }, "" },
    };
    for (const auto &t : texts)
        EXPECT_EQ(fieldText(t.value), QString::fromUtf8(t.text)) << t.text;
}
