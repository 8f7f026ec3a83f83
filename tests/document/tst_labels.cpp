// Labelled layers: the label member's checks, and the text each feature gets from its
// attribute, read through OGR and from inline features' properties, made safe to lay out.

#include "DocumentFixtures.h"
#include "orvada/document/MapDocument.h"
#include "orvada/document/format/DocumentDescription.h"
#include "orvada/document/sources/DataAccess.h"
#include "orvada/document/sources/LabelTexts.h"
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

// An inline layer of points with properties, labelled as given; the fourth feature's geometry
// is empty, so its storage drops it and the texts after it must move up with their features.
QByteArray labelled(const QByteArray &label, const QByteArray &features = {})
{
    // The label goes in as raw JSON, so it must be a complete value but need not be an object,
    // which lets a test pass a bare string. The last default feature is a bare geometry without
    // properties: it is kept, and its text is empty.
    return R"({ "format": "orvada-map-document", "version": 1, "page": { "width": 10, "height": 10 },
  "maps": [ { "name": "M", "layers": [ { "name": "Towns",
    "label": )"
        + label + R"(,
    "features": [)"
        + (features.isEmpty() ? QByteArray(R"(
      { "type": "Feature", "properties": { "name": "Oslo", "n": 1250000, "x": 8.5 }, "geometry": { "type": "Point", "coordinates": [0, 0] } },
      { "type": "Feature", "properties": { "name": "", "n": true }, "geometry": { "type": "Point", "coordinates": [1, 1] } },
      { "type": "Feature", "properties": { "name": null, "x": 0.1 }, "geometry": { "type": "Point", "coordinates": [2, 2] } },
      { "type": "Feature", "properties": { "name": "Gone" }, "geometry": { "type": "MultiPoint", "coordinates": [] } },
      { "type": "Feature", "properties": { "name": ["a"] }, "geometry": { "type": "Point", "coordinates": [3, 3] } },
      { "type": "Feature", "properties": { "name": "Ålesund", "n": -3 }, "geometry": { "type": "Point", "coordinates": [4, 4] } },
      { "type": "Point", "coordinates": [5, 5] })")
                              : features)
        + R"(
    ] } ] } ], "focusMap": "M" })";
}

// Stops at the description, without reading a document from disk. The name given here is what the
// messages in why begin with, and RefusalsSayWhereAndWhy matches on it.
std::optional<DocumentDescription> parsed(const QByteArray &text, QString *why)
{
    return parseDocumentDescription(
        text, QStringLiteral("doc.gvd"), SourceBase { "/", false }, why);
}

// Returns a reference to the first layer of the focus map, so callers keep the DocumentContent in
// a local variable for as long as they use the layer.
const Layer &onlyLayer(const DocumentContent &content)
{
    return content.page->focusGeoMap()->layers().at(0);
}

// Gives one text per feature, in the layer's own feature order, with an empty string where a
// feature has no label. It dereferences labels unchecked, so callers assert that the layer has
// them first.
std::vector<QString> textsOf(const Layer &layer)
{
    std::vector<QString> texts;
    for (std::size_t f = 0; f < layer.labels->featureCount(); ++f)
        texts.push_back(layer.labels->text(f).toString());
    return texts;
}

} // namespace

TEST(Label, RefusalsSayWhereAndWhy)
{
    struct Refusal
    {
        const char *name;
        QByteArray label;
        const char *reason;
    };
    // Where a range is tested, the value lies just outside it: 0 is refused for fontSize because
    // that bound is exclusive, 200.5 and 21 pass the upper bounds, and -1001 and 100001 miss by
    // one. Each reason is only a fragment of the message, so the wording around it may change
    // without breaking the row.
    const Refusal refusals[] = {
        { "no_field", R"({ "fontSize": 9 })", "\"field\" is missing" },
        { "empty_field", R"({ "field": "" })", "label.field: must not be empty" },
        { "control_in_field", R"({ "field": "na\u0001me" })", "must not hold control characters" },
        { "size_zero", R"({ "field": "name", "fontSize": 0 })",
            "label.fontSize: must be above 0 and at most 200, not 0" },
        { "size_huge", R"({ "field": "name", "fontSize": 200.5 })", "at most 200" },
        { "size_text", R"({ "field": "name", "fontSize": "8" })", "must be a number" },
        { "halo_width", R"({ "field": "name", "haloWidth": 21 })",
            "label.haloWidth: must be at least 0 and at most 20" },
        { "halo_negative", R"({ "field": "name", "haloWidth": -1 })", "label.haloWidth" },
        { "priority_fraction", R"({ "field": "name", "priority": 1.5 })",
            "label.priority: must be a whole number" },
        { "priority_range", R"({ "field": "name", "priority": -1001 })",
            "at least -1000 and at most 1000" },
        { "repeat_range", R"({ "field": "name", "repeat": 100001 })", "label.repeat" },
        { "colour", R"({ "field": "name", "color": "blu" })", "label.color" },
        { "overlap_text", R"({ "field": "name", "allowOverlap": "yes" })", "must be a boolean" },
        { "empty_family", R"({ "field": "name", "fontFamily": "" })", "label.fontFamily" },
        { "unknown_member", R"({ "field": "name", "size": 8 })", "unknown member \"size\"" },
        { "not_object", R"("name")", "label: must be an object" },
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.name);
        QString why;
        EXPECT_FALSE(parsed(labelled(r.label), &why));
        EXPECT_TRUE(why.contains(QString::fromUtf8(r.reason))) << why.toStdString();
        // The message must start with the document's name, a line and a column. The pattern is
        // anchored at the start, so a place mentioned later in the text would not do.
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^doc\\.gvd:\\d+:\\d+: ")).match(why).hasMatch())
            << why.toStdString();
    }
}

TEST(Label, MembersAndDefaults)
{
    QString why;
    // The numbers sit exactly on their limits (200, 20, -1000 and 100000), which shows that these
    // bounds are inclusive. Together with the refusals above they pin both sides of each of these
    // edges.
    auto given = parsed(labelled(R"({ "field": "name", "fontFamily": "DejaVu Serif",
        "fontSize": 200, "bold": true, "italic": true, "color": "#102030", "halo": "#ffeeddcc",
        "haloWidth": 20, "priority": -1000, "allowOverlap": true, "repeat": 100000 })"),
        &why);
    ASSERT_TRUE(given) << why.toStdString();
    const LabelDescription &l = *given->maps[0].layers[0].label;
    EXPECT_EQ(l.field, QStringLiteral("name"));
    LabelStyle expected;
    expected.fontFamily = QStringLiteral("DejaVu Serif");
    expected.fontSize = 200;
    expected.bold = expected.italic = expected.allowOverlap = true;
    expected.color = QColor(0x10, 0x20, 0x30);
    // Eight digits are read as red, green, blue and then alpha, so ffeeddcc has alpha cc. QColor's
    // own text form puts alpha first and would give a different colour.
    expected.halo = QColor(0xff, 0xee, 0xdd, 0xcc);
    expected.haloWidth = 20;
    expected.priority = -1000;
    expected.repeat = 100000;
    // Compares the whole style at once, so a member that is parsed into the wrong place fails here
    // as well.
    EXPECT_EQ(l.style, expected);

    auto plain = parsed(labelled(R"({ "field": "name" })"), &why);
    ASSERT_TRUE(plain) << why.toStdString();
    EXPECT_EQ(plain->maps[0].layers[0].label->style, LabelStyle {});
    // The comparison above would still hold if a default changed on both sides, so the size and
    // the colour are also checked as plain values.
    EXPECT_EQ(LabelStyle {}.fontSize, 8);
    EXPECT_EQ(LabelStyle {}.color, QColor(Qt::black));
    // A label alone must not switch classification on.
    EXPECT_FALSE(plain->maps[0].layers[0].classify);
}

TEST(Label, InlineTextsFollowTheirFeatures)
{
    Workspace ws;
    struct Row
    {
        const char *field;
        std::vector<QString> texts; // of the features kept: the empty MultiPoint is dropped
    };
    // Six texts for seven features. "Gone" belongs to the dropped feature and must not appear, and
    // "Ålesund" moves up from index 5 to index 4. A text list that kept the dropped entry would
    // shift each later label onto the wrong point.
    const Row rows[] = {
        // Empty, null, missing and a list are no labels.
        { "name", { "Oslo", "", "", "", QStringLiteral("Ålesund"), "" } },
        // Numbers as written, booleans as words.
        { "n", { "1250000", "true", "", "", "-3", "" } },
        { "x", { "8.5", "", "0.1", "", "", "" } },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.field);
        // Each pass overwrites the same document with another label field, and the features stay
        // the same.
        const QString path = ws.write(QStringLiteral("doc.gvd"),
            labelled(R"({ "field": ")" + QByteArray(row.field) + "\" }"));
        const DocumentContent content = readDocument(path);
        const Layer &layer = onlyLayer(content);
        ASSERT_TRUE(layer.isAvailable()) << layer.problem.toStdString();
        ASSERT_TRUE(layer.labels);
        ASSERT_EQ(layer.data->featureCount(), 6u);
        // QString treats a null and an empty string as equal, so this does not tell a missing
        // label from an empty one.
        EXPECT_EQ(textsOf(layer), row.texts);
        EXPECT_EQ(layer.labels->field, QString::fromLatin1(row.field));
    }
}

TEST(Label, LongTextsAreCutWithOneWarning)
{
    Workspace ws;
    // 5000 characters is above the 4096 named in the warning, so both features' texts have to be
    // cut.
    const QByteArray longName(5000, 'a');
    const QByteArray feature = R"({ "type": "Feature", "properties": { "name": ")" + longName
        + R"(" }, "geometry": { "type": "Point", "coordinates": [0, 0] } })";
    // A string of the document is held to 4096 characters itself: the long texts come from a
    // file.
    QByteArray geojson
        = R"({ "type": "FeatureCollection", "features": [)" + feature + "," + feature + "] }";
    ws.write(QStringLiteral("long.geojson"), geojson);
    const QString path = ws.write(QStringLiteral("doc.gvd"),
        documentOver(QStringLiteral("long.geojson"), QStringLiteral("EPSG:4326"),
            R"("label": { "field": "name" })"));
    const DocumentContent content = readDocument(path);
    const Layer &layer = onlyLayer(content);
    ASSERT_TRUE(layer.labels) << layer.problem.toStdString();
    EXPECT_EQ(layer.labels->text(0).size(), MaxLabelCharacters);
    EXPECT_EQ(layer.labels->text(1).size(), MaxLabelCharacters);
    // The warnings are joined so that the count covers all of them: two cut texts must still give
    // one message, not one per feature.
    const QString warnings = content.warnings.join('\n');
    EXPECT_EQ(warnings.count(QStringLiteral("label texts longer than 4096 characters were cut")), 1)
        << warnings.toStdString();
}

TEST(Label, CleanedTextsKeepToThemselves)
{
    // Unicode direction controls. U+202E and U+202A open an override and an embedding, both closed
    // by U+202C; U+2066 opens an isolate, closed by U+2069. One left open would go on to affect
    // text placed after the label.
    const QString rlo(QChar(0x202e)), pdf(QChar(0x202c)), lri(QChar(0x2066)), pdi(QChar(0x2069)),
        lre(QChar(0x202a));
    struct Row
    {
        const char *name;
        QString given;
        QString kept;
    };
    // Missing closers are added innermost first: an isolate followed by an override, both open,
    // gets U+202C and then U+2069. In isolate_closes_its_embeddings the U+2069 also ends the
    // embedding opened inside it, so nothing is added after y. Closers with nothing open are
    // dropped. In controls_dropped only the escape character goes, and the printable [31m after it
    // stays. A text left with nothing but spaces becomes empty.
    const Row rows[] = {
        { "plain", QStringLiteral("Zürich"), QStringLiteral("Zürich") },
        { "controls_dropped", QStringLiteral("a\tb\nc\x1b[31md\x7f") + QChar(0x85),
            QStringLiteral("abc[31md") },
        { "line_separators", QStringLiteral("a") + QChar(0x2028) + QStringLiteral("b"),
            QStringLiteral("ab") },
        { "override_closed", rlo + QStringLiteral("abc"), rlo + QStringLiteral("abc") + pdf },
        { "isolate_closes_its_embeddings",
            lri + lre + QStringLiteral("x") + pdi + QStringLiteral("y"),
            lri + lre + QStringLiteral("x") + pdi + QStringLiteral("y") },
        { "stray_closers_dropped", pdf + pdi + QStringLiteral("abc") + pdf, QStringLiteral("abc") },
        { "nested_left_open", lri + rlo + QStringLiteral("a"),
            lri + rlo + QStringLiteral("a") + pdf + pdi },
        { "only_controls", QStringLiteral("\t\n  "), QString() },
        { "lone_surrogate", QStringLiteral("a") + QChar(0xd800) + QStringLiteral("b"),
            QStringLiteral("ab") },
        { "astral_kept", QString::fromUcs4(U"\U0001F30D x"), QString::fromUcs4(U"\U0001F30D x") },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Starts as true so that the check below proves cleanedLabel resets it; the cut case
        // further down starts from false for the same reason.
        bool cut = true;
        EXPECT_EQ(cleanedLabel(row.given, &cut), row.kept);
        EXPECT_FALSE(cut);
    }
    // Cut by characters, never inside a pair of surrogates.
    QString astral;
    // Each globe is one character but two UTF-16 units. With a limit of 4096, the 4099 globes take
    // 8198 units and are cut to 8192.
    for (int i = 0; i < MaxLabelCharacters + 3; ++i)
        astral += QString::fromUcs4(U"\U0001F30D");
    bool cut = false;
    const QString kept = cleanedLabel(astral, &cut);
    EXPECT_TRUE(cut);
    EXPECT_EQ(kept.size(), 2 * MaxLabelCharacters);
    // A low surrogate at the end means that the last pair was kept whole.
    EXPECT_TRUE(kept.back().isLowSurrogate());
}

namespace {

// A file of three points with a name, a number and a class field; the second's are null.
void writeNamedFile(const QString &path, const char *driverName)
{
    // Has to come before the lookup, because GDAL's manager returns null for a driver that is not
    // registered. The ASSERT macros return from the function they stand in, which is why this
    // helper returns void.
    initialiseDataAccess();
    GDALDriver *driver = GetGDALDriverManager()->GetDriverByName(driverName);
    ASSERT_TRUE(driver);
    // No width, height or bands and an unknown data type ask GDAL for a vector dataset. The owning
    // pointer closes it when the helper returns, and closing completes the file, so readers must
    // open it only after that.
    GDALDatasetUniquePtr dataset(
        driver->Create(QFile::encodeName(path).constData(), 0, 0, 0, GDT_Unknown, nullptr));
    ASSERT_TRUE(dataset);
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    // With a spatial index, FlatGeobuf stores the features in the index's order instead of the
    // order they were written in. The tests compare texts by position, so the index is turned off.
    // The list must end with a null pointer.
    const char *options[] = { "SPATIAL_INDEX=NO", nullptr };
    OGRLayer *layer = dataset->CreateLayer("items", &wgs84, wkbPoint,
        QByteArray(driverName) == "FlatGeobuf" ? const_cast<char **>(options) : nullptr);
    ASSERT_TRUE(layer);
    OGRFieldDefn name("name", OFTString), pop("pop", OFTInteger64), kind("kind", OFTString),
        other("other", OFTString);
    // The field "other" is never named by the documents below; it stands beside the ones they ask
    // for.
    for (OGRFieldDefn *f : { &name, &pop, &kind, &other })
        ASSERT_EQ(layer->CreateField(f), OGRERR_NONE);
    // Right-to-left and Devanagari names show that text outside Latin script survives each format.
    // The null entry leaves all the fields of the second feature unset.
    const char *names[] = { "القاهرة", nullptr, "नई दिल्ली" };
    for (int i = 0; i < 3; ++i) {
        OGRFeature feature(layer->GetLayerDefn());
        // X and y are equal in each point, so the axis order of EPSG:4326 cannot change the
        // result.
        OGRPoint point(i, i);
        feature.SetGeometry(&point);
        if (names[i]) {
            feature.SetField("name", names[i]);
            // Nine thousand million does not fit in 32 bits, so a reader that narrows the number
            // would change the label. The cast picks the 64-bit overload of SetField.
            feature.SetField("pop", GIntBig(9000000000LL + i));
            feature.SetField("kind", i == 0 ? "a" : "b");
            feature.SetField("other", "x");
        }
        ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
}

} // namespace

// The parameter is a GDAL driver name followed by the name of the file to write, which the test
// unpacks in that order.
class LabelOgr : public ::testing::TestWithParam<std::pair<const char *, const char *>>
{
};

// Each format's reader, classified and labelled at once: the two fields, each beside its
// feature.
TEST_P(LabelOgr, ReadsTheLabelFieldBesideTheClassifiedOne)
{
    const auto [driver, name] = GetParam();
    Workspace ws;
    writeNamedFile(ws.path(QString::fromLatin1(name)), driver);
    // One text field and one 64-bit integer field, so both ways of turning an attribute into a
    // label are covered in each format.
    for (const char *field : { "name", "pop" }) {
        SCOPED_TRACE(field);
        const QString path = ws.write(QStringLiteral("doc.gvd"),
            documentOver(QString::fromLatin1(name), QStringLiteral("EPSG:4326"),
                R"("classify": { "field": "kind", "categories": [ { "value": "b" } ] },
                   "label": { "field": ")"
                    + QByteArray(field) + R"(" })"));
        const DocumentContent content = readDocument(path);
        const Layer &layer = onlyLayer(content);
        ASSERT_TRUE(layer.isAvailable()) << layer.problem.toStdString();
        ASSERT_TRUE(layer.labels && layer.classes);
        // The second feature has no values, so its place holds an empty text instead of being
        // skipped; otherwise the third text would land on the second point.
        const std::vector<QString> expected = QByteArray(field) == "name"
            ? std::vector<QString> { QStringLiteral("القاهرة"), QString(),
                  QStringLiteral("नई दिल्ली") }
            : std::vector<QString> { QStringLiteral("9000000000"), QString(),
                  QStringLiteral("9000000002") };
        EXPECT_EQ(textsOf(layer), expected);
        // The only category is "b", at index 0, and the third feature has it. The first has kind
        // "a" and the second has none, so both fall to Other.
        EXPECT_EQ(layer.classes->featureClass,
            (std::vector<std::uint16_t> { LayerClasses::Other, LayerClasses::Other, 0 }));
    }
    // The file's field is "name" in lower case, so a label field that differs only in case must
    // not match it.
    const QString path = ws.write(QStringLiteral("doc.gvd"),
        documentOver(QString::fromLatin1(name), QStringLiteral("EPSG:4326"),
            R"("label": { "field": "Name" })"));
    const DocumentContent missingContent = readDocument(path);
    const Layer &missing = onlyLayer(missingContent);
    // A missing field does not stop the document from being read: the layer is still there but
    // unavailable, and it carries the reason in problem.
    EXPECT_FALSE(missing.isAvailable());
    EXPECT_TRUE(missing.problem.contains(QStringLiteral("holds no field \"Name\"")))
        << missing.problem.toStdString();
}

// The driver name becomes the suffix of the test's name. GoogleTest needs these suffixes to be
// unique and made of letters, digits and underscores, so a new entry must keep to that.
INSTANTIATE_TEST_SUITE_P(Drivers, LabelOgr,
    ::testing::Values(std::pair("GPKG", "named.gpkg"), std::pair("FlatGeobuf", "named.fgb"),
        std::pair("GeoJSON", "named.geojson")),
    [](const auto &info) { return std::string(info.param.first); });

// Two layers over one source, one labelled: each keeps its own, and the plain one has none.
TEST(Label, ALabelledLayerSharesNoRead)
{
    Workspace ws;
    writeNamedFile(ws.path(QStringLiteral("named.gpkg")), "GPKG");
    QByteArray doc = documentOver(QStringLiteral("named.gpkg"));
    // The position just after the opening bracket of the layer list. If the text is not found,
    // indexOf gives -1 and the sum is 10, which the check against 20 catches before anything is
    // inserted.
    const int at = doc.indexOf("\"layers\": [") + int(strlen("\"layers\": ["));
    ASSERT_GT(at, 20) << doc.toStdString();
    // The new layer goes in front, with a comma after it, so the labelled layer is at index 0 and
    // the plain one from documentOver at index 1.
    doc.insert(at, R"({ "source": "named.gpkg", "label": { "field": "name" } }, )");
    const DocumentContent content = readDocument(ws.write(QStringLiteral("doc.gvd"), doc));
    const auto &layers = content.page->focusGeoMap()->layers();
    ASSERT_EQ(layers.size(), 2u);
    ASSERT_TRUE(layers[0].labels);
    EXPECT_FALSE(layers[1].labels);
    // Both layers still read the same features from the file.
    EXPECT_EQ(layers[0].data->featureCount(), layers[1].data->featureCount());
}

TEST(Label, TheGuidesExamplesAreTaken)
{
    QFile guide(QStringLiteral(VIEWER_DOCS_DIR "/map-document-format.md"));
    ASSERT_TRUE(guide.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(guide.readAll());
    const qsizetype from = text.indexOf(QStringLiteral("### Labels"));
    const qsizetype to = text.indexOf(QStringLiteral("\n## Elements"), from);
    // Also fails when either heading is gone from the guide: a missing end gives -1, and a missing
    // start leaves both at -1.
    ASSERT_GT(to, from);
    // The lazy group stops at the first closing fence, so each block is matched by itself, and the
    // dot option lets it run over several lines.
    QRegularExpression block(
        QStringLiteral("```json\\n(.*?)```"), QRegularExpression::DotMatchesEverythingOption);
    int seen = 0;
    for (auto it = block.globalMatch(text.mid(from, to - from)); it.hasNext(); ++seen) {
        const QByteArray layer = it.next().captured(1).toUtf8();
        QString why;
        // Each example is placed directly in the layers list, so a block in the guide's section
        // has to be one complete layer object or a valid list of them.
        const auto given = parsed(R"({ "format": "orvada-map-document", "version": 1,
          "page": { "width": 10, "height": 10 }, "maps": [ { "name": "M", "layers": [ )"
                + layer + R"( ] } ], "focusMap": "M" })",
            &why);
        ASSERT_TRUE(given) << why.toStdString();
        EXPECT_TRUE(given->maps[0].layers[0].label);
    }
    // Without this count, a section with no matching blocks would pass. Adding or removing an
    // example in the guide means changing the number here.
    EXPECT_EQ(seen, 3);
}
