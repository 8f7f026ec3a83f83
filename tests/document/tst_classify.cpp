// Classified layers: the classify member's checks, and the class each feature gets from its
// attribute, read through OGR and from inline features' properties.

#include "DocumentFixtures.h"
#include "orvada/document/MapDocument.h"
#include "orvada/document/format/DocumentDescription.h"
#include "orvada/document/sources/DataAccess.h"
#include "orvada/model/GeoMap.h"
#include "orvada/model/PageLayout.h"

#include <QFile>
#include <QRegularExpression>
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
    return parseDocumentDescription(
        text, QStringLiteral("doc.gvd"), SourceBase { "/", false }, why);
}

struct Refusal
{
    const char *name;
    QByteArray classify;
    const char *reason;
};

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

void expectRefused(const QByteArray &text, const char *reason)
{
    QString why;
    EXPECT_FALSE(parsed(text, &why));
    EXPECT_TRUE(why.contains(QString::fromUtf8(reason))) << why.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^doc\\.gvd:\\d+:\\d+: ")).match(why).hasMatch())
        << why.toStdString();
}

const Layer &onlyLayer(const DocumentContent &content)
{
    return content.page->focusGeoMap()->layers().at(0);
}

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
        expectRefused(classified(R"({ "field": "v", "breaks": [0, 1] })", r.classify), r.reason);
    }
}

TEST(Classify, TooManyCategoriesAreRefused)
{
    QByteArray categories = "[";
    for (int i = 0; i <= 65535; ++i)
        categories += (i ? ", { \"value\": " : "{ \"value\": ") + QByteArray::number(i) + " }";
    categories += "]";
    expectRefused(classified(R"({ "field": "v", "categories": )" + categories + " }"),
        "classify.categories: more than 65,535 categories");
}

TEST(Classify, ClassStylesAreTheLayersWithTheirOwnOver)
{
    QString why;
    const auto doc = parsed(classified(R"({ "field": "v", "breaks": [0, 2, 4, 6],
        "ramp": ["#ffffff", "#000000"], "markerSizes": [2, 10],
        "styles": [ { "style": { "fill": "#ff0000", "outlineDash": [3, 1], "lineCap": "butt" },
                      "legend": "Low" },
                    { "visible": false } ],
        "other": { "legend": "No data", "style": { "fill": "#d0d0d0" } } })"),
        &why);
    ASSERT_TRUE(doc) << why.toStdString();
    const LayerDescription &layer = doc->maps[0].layers[0];
    const std::vector<LayerClass> classes
        = resolveClasses(*layer.classify, layer.style, layer.classify->breaks);
    ASSERT_EQ(classes.size(), 3u);
    // Its own fill over the ramp's; the layer's outline width under it all.
    EXPECT_EQ(classes[0].style.fill, QColor(0xff, 0, 0));
    EXPECT_EQ(classes[0].style.outlineWidth, 2);
    EXPECT_EQ(classes[0].style.outlineDash, (std::vector<double> { 3, 1 }));
    EXPECT_EQ(classes[0].style.lineCap, LineCap::Butt);
    EXPECT_EQ(classes[0].legend, QStringLiteral("Low"));
    EXPECT_FALSE(classes[1].visible);
    EXPECT_EQ(classes[1].legend, QStringLiteral("2 \u2013 4"));
    // Past the styles given: the ramp's colour and the layer's style.
    EXPECT_EQ(classes[2].style.fill, QColor(0, 0, 0));
    EXPECT_EQ(classes[2].style.lineCap, LineCap::Round);
    EXPECT_EQ(classes[0].style.markerSize, 2);
    EXPECT_EQ(classes[1].style.markerSize, 6);
    EXPECT_EQ(classes[2].style.markerSize, 10);
    EXPECT_EQ(layer.classify->other.style.fill, QColor(0xd0, 0xd0, 0xd0));
    EXPECT_EQ(layer.classify->other.style.outlineWidth, 2);
    // Without a ramp or a fill of its own a class takes the layer's fill.
    const auto plain = parsed(classified(R"({ "field": "v", "breaks": [0, 1] })"), &why);
    ASSERT_TRUE(plain);
    const LayerDescription &p = plain->maps[0].layers[0];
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
        const QString path = ws.write(QStringLiteral("doc.gvd"), classified(row.classify));
        const DocumentContent content = readDocument(path);
        const Layer &layer = onlyLayer(content);
        ASSERT_TRUE(layer.isAvailable()) << layer.problem.toStdString();
        ASSERT_TRUE(layer.classes);
        EXPECT_EQ(classesOf(layer), row.classes);
        if (*row.note)
            EXPECT_TRUE(content.warnings.join('\n').contains(QString::fromUtf8(row.note)))
                << content.warnings.join('\n').toStdString();
        else
            EXPECT_TRUE(content.warnings.isEmpty()) << content.warnings.join('\n').toStdString();
    }
}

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
    initialiseDataAccess();
    GDALDriver *driver = GetGDALDriverManager()->GetDriverByName(driverName);
    ASSERT_TRUE(driver);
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
    flag.SetSubType(OFSTBoolean);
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
    const Row rows[] = { { "forest", 1, 120.5, true, 1 }, { "water", 2, 4000, false, 2 },
        { nullptr, 0, 0, false, 0 }, { "Forest", 7, 99999, true, 3 } };
    double x = 0;
    for (const Row &r : rows) {
        OGRFeature feature(layer->GetLayerDefn());
        OGRPoint point(x++, 0);
        feature.SetGeometry(&point);
        if (r.kind) {
            feature.SetField("kind", r.kind);
            feature.SetField("n", r.n);
            feature.SetField("pop", r.pop);
            feature.SetField("flag", r.flag ? 1 : 0);
            feature.SetField("day", 2024, 1, r.day);
            feature.SetField("when", 2024, 1, r.day, 12, 30, 15, 100);
        } else {
            for (int i = 0; i < feature.GetFieldCount(); ++i)
                feature.SetFieldNull(i);
        }
        ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
}

} // namespace

class ClassifyOgr : public ::testing::TestWithParam<std::pair<const char *, const char *>>
{
};

TEST_P(ClassifyOgr, ReadsTheFieldOfEachType)
{
    const auto [driver, name] = GetParam();
    Workspace ws;
    writeTypedFile(ws.path(QString::fromLatin1(name)), driver);
    struct Row
    {
        const char *field;
        QByteArray classify;
        std::vector<int> classes;
    };
    const Row rows[] = {
        // Texts exactly: "Forest" is not "forest".
        { "kind", R"("categories": [ { "value": "water" }, { "value": "forest" } ])",
            { 1, 0, -1, -1 } },
        { "n", R"("categories": [ { "value": 2.0 }, { "value": 7 }, { "value": "1" } ])",
            { -1, 0, -1, 1 } },
        { "pop", R"("breaks": [0, 1000, 100000])", { 0, 1, -1, 1 } },
        { "pop", R"("method": "jenks", "count": 2)", { 0, 0, -1, 1 } },
        { "flag", R"("categories": [ { "value": true }, { "value": 1 } ])", { 0, -1, -1, 0 } },
        { "day", R"("categories": [ { "value": "2024-01-02" }, { "value": "2024-01-03" } ])",
            { -1, 0, -1, 1 } },
        { "when", R"("categories": [ { "value": "2024-01-01T12:30:15Z" } ])", { 0, -1, -1, -1 } },
    };
    for (const Row &row : rows) {
        // A FlatGeobuf holds dates as date-times, and so gives them as such.
        if (QByteArray(driver) == "FlatGeobuf" && QByteArray(row.field) == "day")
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
        EXPECT_EQ(layer.classes->otherCount,
            std::size_t(std::count(row.classes.begin(), row.classes.end(), -1)));
    }
}

TEST_P(ClassifyOgr, AFieldTheSourceLacksListsThoseItHolds)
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

INSTANTIATE_TEST_SUITE_P(Drivers, ClassifyOgr,
    ::testing::Values(std::pair("GPKG", "typed.gpkg"), std::pair("FlatGeobuf", "typed.fgb"),
        std::pair("GeoJSON", "typed.geojson")),
    [](const auto &info) { return std::string(info.param.first); });

TEST(Classify, TheGuidesExamplesAreTaken)
{
    QFile guide(QStringLiteral(VIEWER_DOCS_DIR "/map-document-format.md"));
    ASSERT_TRUE(guide.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(guide.readAll());
    const qsizetype from = text.indexOf(QStringLiteral("### Thematic maps"));
    const qsizetype to = text.indexOf(QStringLiteral("### Raster layers"));
    ASSERT_GT(to, from);
    const QString section = text.mid(from, to - from);
    QRegularExpression block(
        QStringLiteral("```json\\n(.*?)```"), QRegularExpression::DotMatchesEverythingOption);
    int seen = 0;
    for (auto it = block.globalMatch(section); it.hasNext(); ++seen) {
        const QByteArray layer = it.next().captured(1).toUtf8();
        const QByteArray doc = R"({ "format": "orvada-map-document", "version": 1,
          "page": { "width": 10, "height": 10 }, "maps": [ { "name": "M", "layers": [ )"
            + layer + R"( ] } ], "focusMap": "M" })";
        QString why;
        EXPECT_TRUE(parsed(doc, &why)) << why.toStdString();
    }
    EXPECT_EQ(seen, 3);
}

namespace {

// Loads the file as a layer classified by each of its kinds of field, and checks what a load
// must give whatever the bytes: the layer unavailable with a reason, or every feature read
// with a class that exists.
void expectSoundClassifiedLoads(const Workspace &ws, const QString &file, const std::string &what)
{
    for (const QByteArray &classify :
        { QByteArray(R"("classify": { "field": "kind", "categories": [ { "value": "water" } ] })"),
            QByteArray(R"("classify": { "field": "pop", "method": "quantile", "count": 3 })") }) {
        const QString path = ws.write(
            QStringLiteral("doc.gvd"), documentOver(file, QStringLiteral("EPSG:4326"), classify));
        const DocumentContent content = readDocument(path);
        const Layer &layer = onlyLayer(content);
        if (!layer.isAvailable()) {
            EXPECT_FALSE(layer.problem.isEmpty()) << what;
            continue;
        }
        ASSERT_TRUE(layer.classes) << what;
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
    EXPECT_EQ(layer.classes->featureClass.at(0), LayerClasses::Other);
}
