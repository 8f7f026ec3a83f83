/*
 * Checks that an object copied through newObjectCopier() shares no changeable state with its
 * source, and that overwriting fills an existing object without replacing it. The map tests take a
 * small sample map as their source, with one layer, its classes and one text graphic. The
 * independence tests copy first and change one side afterwards, so state still shared would show
 * up on the other side. Refusals are compared by the number of the RuntimeError thrown.
 */
#include "orvada/model/Copier.h"
#include "orvada/model/ElementList.h"
#include "orvada/model/GeoMap.h"
#include "orvada/model/GraphicElement.h"

#include <gtest/gtest.h>

using namespace orvada;

namespace {

std::shared_ptr<const FeatureData> oneSquare()
{
    FeatureDataBuilder b;
    b.beginPart(PartKind::Polygon);
    const double ring[] = { 0, 0, 1, 0, 1, 1, 0, 1, 0, 0 };
    b.addRing(ring);
    return b.finish();
}

std::shared_ptr<GeoMap> sampleMap()
{
    auto map = GeoMap::create(QStringLiteral("Europe"));
    map->setCrs(QStringLiteral("EPSG:3035"));
    Layer layer;
    layer.name = QStringLiteral("Countries");
    layer.data = oneSquare();
    auto classes = std::make_shared<LayerClasses>();
    classes->field = QStringLiteral("pop");
    classes->classes = { LayerClass { {}, QStringLiteral("Few"), true } };
    // One entry for each feature, an index into the classes above: the single square is of class
    // 0.
    classes->featureClass = { 0 };
    layer.classes = classes;
    map->addLayer(layer);
    map->setVisibleBounds({ 0, 0, 4, 3 });
    map->setBackground(Qt::cyan);
    auto text = std::make_shared<TextElement>();
    text->setName(QStringLiteral("label"));
    map->graphics()->append(text);
    return map;
}

struct CountingHost : MapHost
{
    int redraws = 0;
    void mapRedrawRequested(GeoMap &) override { ++redraws; }
};

// Gives the number of the RuntimeError that the call throws, or 0 if it returns normally.
// Exceptions of other types pass through to the test framework.
int errorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const RuntimeError &e) {
        return e.number();
    }
    return 0;
}

} // namespace

TEST(Copier, CopyIsIndependentOfItsSourceBothWays)
{
    const auto source = sampleMap();
    const auto copy = as<GeoMap>(newObjectCopier()->Copy(source));
    ASSERT_NE(copy, source);
    EXPECT_EQ(copy->name(), QStringLiteral("Europe"));
    EXPECT_EQ(copy->crs(), QStringLiteral("EPSG:3035"));
    EXPECT_EQ(copy->visibleBounds(), ExtentRect(0, 0, 4, 3));
    // Immutable feature data is shared, so a copy costs per layer.
    EXPECT_EQ(copy->layers().at(0).data, source->layers().at(0).data);
    // So are its classes and the class of each feature.
    ASSERT_TRUE(copy->layers().at(0).classes);
    EXPECT_EQ(copy->layers().at(0).classes->classes.at(0).legend, QStringLiteral("Few"));

    source->setName(QStringLiteral("changed"));
    source->setVisibleBounds({ 1, 1, 2, 2 });
    std::vector<Layer> layers = source->layers();
    layers[0].style.fill = Qt::red;
    // Drops only the source's pointer to the classes. The LayerClasses object itself is left as it
    // was, so the copy's pointer must still lead to it.
    layers[0].classes = nullptr;
    layers.push_back(Layer {});
    source->setLayers(layers);
    // The element is renamed in place, not replaced in the list, so the new name would reach a
    // copy that had taken over the pointers alone.
    std::static_pointer_cast<TextElement>(source->graphics()->items()[0])
        ->setName(QStringLiteral("renamed"));

    EXPECT_EQ(copy->name(), QStringLiteral("Europe"));
    EXPECT_EQ(copy->visibleBounds(), ExtentRect(0, 0, 4, 3));
    ASSERT_EQ(copy->layers().size(), 1u);
    EXPECT_NE(copy->layers()[0].style.fill, QColor(Qt::red));
    EXPECT_TRUE(copy->layers()[0].classes);
    EXPECT_EQ(copy->graphics()->items()[0]->name(), QStringLiteral("label"));

    copy->setName(QStringLiteral("copy"));
    // The other direction: by now the source has two layers, the square and the empty one pushed
    // above, and clearing the copy must leave both and the label.
    copy->Clear();
    EXPECT_EQ(source->name(), QStringLiteral("changed"));
    EXPECT_EQ(source->layers().size(), 2u);
    EXPECT_EQ(source->graphics()->items().size(), 1u);
}

TEST(Copier, CopyLeavesTheHostBehind)
{
    const auto source = sampleMap();
    CountingHost host;
    source->setHost(&host);
    const auto copy = as<GeoMap>(newObjectCopier()->Copy(source));
    EXPECT_EQ(copy->host(), nullptr);
}

TEST(Copier, OverwriteKeepsIdentityAndHostAndSchedulesNothing)
{
    const auto target = GeoMap::create(QStringLiteral("old"));
    CountingHost host;
    target->setHost(&host);
    const quint64 before = target->revision();

    // A second reference to the target, handed to Overwrite. Comparing it with target afterwards
    // tells whether the object was filled or another was put in its place.
    ObjectRef held = target;
    const auto copier = newObjectCopier();
    copier->Overwrite(copier->Copy(sampleMap()), held);

    EXPECT_EQ(held, target);
    EXPECT_EQ(target->host(), &host);
    // The content is new, as the changed revision shows, yet the host was not asked to redraw, so
    // a caller cannot count on Overwrite for that.
    EXPECT_EQ(host.redraws, 0);
    EXPECT_NE(target->revision(), before);
    EXPECT_EQ(target->name(), QStringLiteral("Europe"));
    EXPECT_EQ(target->layers().size(), 1u);
    EXPECT_TRUE(target->layers()[0].classes);
    EXPECT_EQ(target->visibleBounds(), ExtentRect(0, 0, 4, 3));
}

TEST(Copier, RefusesWhatItCannotCopy)
{
    const auto copier = newObjectCopier();
    EXPECT_EQ(errorOf([&] { copier->Copy(nullptr); }), ErrorNumber::ObjectNotSet);
    // A copier is a valid object, but of a kind that has no copy, so the error differs from the
    // one for null.
    EXPECT_EQ(errorOf([&] { copier->Copy(copier); }), ErrorNumber::NotCopyable);

    ObjectRef notAMap = std::make_shared<TextElement>();
    EXPECT_EQ(errorOf([&] { copier->Overwrite(sampleMap(), notAMap); }), ErrorNumber::TypeMismatch);
    ObjectRef none;
    EXPECT_EQ(errorOf([&] { copier->Overwrite(sampleMap(), none); }), ErrorNumber::ObjectNotSet);
}

TEST(Copier, ElementCopiesAreIndependent)
{
    auto text = std::make_shared<TextElement>();
    TextElement::Style style;
    style.text = QStringLiteral("Title");
    text->setStyle(style);
    text->setPlace({ 1, 2, 3, 4 });
    const auto copy = as<TextElement>(newObjectCopier()->Copy(text));
    style.text = QStringLiteral("Other");
    text->setStyle(style);
    EXPECT_EQ(copy->style().text, QStringLiteral("Title"));
    EXPECT_EQ(copy->place(), ExtentRect(1, 2, 3, 4));
}
