// Inline features through the reader's path into a layer's storage: the inline check, the
// antimeridian cut, reprojection between systems of every kind, and the storage with its
// index. Besides crashes and sanitizer reports, a stored layer that breaks what the storage
// promises (finite coordinates, rings long enough for their kind, exact bounds, an index that
// finds what a scan finds) stops the run.

#include "common/FuzzInput.h"
#include "common/InlineLayer.h"
#include "orvada/model/Extents.h"
#include "orvada/model/FeatureData.h"
#include "orvada/model/FeatureIndex.h"
#include "orvada/model/Layer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace orvada;
using namespace orvada::fuzz;

namespace {

[[noreturn]] void broken(const char *what)
{
    std::fprintf(stderr, "stored layer broken: %s\n", what);
    std::abort();
}

void expect(bool holds, const char *what)
{
    if (!holds)
        broken(what);
}

void checkStorage(const FeatureData &d, FuzzInput &in)
{
    const std::span<const double> xy = d.coordinates();
    for (const double c : xy)
        expect(std::isfinite(c), "a coordinate is not finite");
    expect(d.ringStart(0) == 0 && d.ringStart(d.ringCount()) == d.vertexCount(),
        "rings do not cover the vertices");
    expect(d.partRingStart(0) == 0 && d.partRingStart(d.partCount()) == d.ringCount(),
        "parts do not cover the rings");
    expect(d.featurePartStart(0) == 0 && d.featurePartStart(d.featureCount()) == d.partCount(),
        "features do not cover the parts");
    for (std::size_t p = 0; p < d.partCount(); ++p) {
        const std::uint32_t first = d.partRingStart(p), end = d.partRingStart(p + 1);
        expect(first < end, "a part without rings");
        const PartKind kind = d.partKind(p);
        expect(kind == PartKind::Polygon || end - first == 1, "a point or line part of many rings");
        const std::uint32_t minimum = kind == PartKind::Points ? 1 : kind == PartKind::Line ? 2 : 3;
        for (std::uint32_t r = first; r < end; ++r)
            expect(d.ringStart(r + 1) >= d.ringStart(r) + minimum, "a ring too short for its kind");
    }
    ExtentRect all;
    for (std::size_t f = 0; f < d.featureCount(); ++f) {
        const std::uint32_t firstPart = d.featurePartStart(f), endPart = d.featurePartStart(f + 1);
        expect(firstPart < endPart, "a feature without parts");
        const std::uint32_t first = d.ringStart(d.partRingStart(firstPart));
        const std::uint32_t end = d.ringStart(d.partRingStart(endPart));
        double x0 = xy[2 * first], x1 = x0, y0 = xy[2 * first + 1], y1 = y0;
        for (std::uint32_t v = first; v < end; ++v) {
            x0 = std::min(x0, xy[2 * v]);
            x1 = std::max(x1, xy[2 * v]);
            y0 = std::min(y0, xy[2 * v + 1]);
            y1 = std::max(y1, xy[2 * v + 1]);
        }
        expect(
            d.featureBounds(f) == ExtentRect(x0, y0, x1, y1), "a feature's bounds are not its own");
        all = f == 0 ? ExtentRect(x0, y0, x1, y1)
                     : ExtentRect(std::min(all.xMin(), x0), std::min(all.yMin(), y0),
                         std::max(all.xMax(), x1), std::max(all.yMax(), y1));
    }
    expect(d.bounds() == all, "the layer's bounds are not its features'");

    // The index against a scan, over the whole layer and a rectangle the input chooses inside it.
    std::vector<std::uint32_t> everything(d.featureCount());
    for (std::size_t f = 0; f < everything.size(); ++f)
        everything[f] = std::uint32_t(f);
    expect(d.index().query(d.bounds()) == everything || d.featureCount() == 0,
        "the index misses features over the layer's bounds");
    const auto fraction = [&] { return in.byte() / 255.0; };
    const double ax = fraction(), bx = fraction(), ay = fraction(), by = fraction();
    const ExtentRect b = d.bounds();
    // Weighted, so that no step overflows where the bounds reach the largest doubles.
    const auto at = [](double lo, double hi, double t) { return lo * (1 - t) + hi * t; };
    const ExtentRect query(at(b.xMin(), b.xMax(), std::min(ax, bx)),
        at(b.yMin(), b.yMax(), std::min(ay, by)), at(b.xMin(), b.xMax(), std::max(ax, bx)),
        at(b.yMin(), b.yMax(), std::max(ay, by)));
    if (!query.isValid())
        return;
    // The index reads the stored boxes, rounded outward to floats, so it may also give a
    // feature whose box only touches the query once rounded; it may never miss one.
    std::vector<std::uint32_t> exact, rounded;
    for (std::size_t f = 0; f < d.featureCount(); ++f) {
        expect(d.featureBox(f) == FeatureBox::around(d.featureBounds(f)),
            "a feature's stored box is not its bounds rounded outward");
        if (intersects(d.featureBounds(f), query))
            exact.push_back(std::uint32_t(f));
        if (d.featureBox(f).meets(query))
            rounded.push_back(std::uint32_t(f));
    }
    const std::vector<std::uint32_t> found = d.index().query(query);
    expect(std::includes(found.begin(), found.end(), exact.begin(), exact.end()),
        "the index misses a feature a scan finds");
    expect(found == rounded, "the index and a scan of the stored boxes disagree");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    initialiseInlineLayers();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    // The query's bytes come first, so that the features may take the rest.
    const std::uint8_t queryBytes[4] = { in.byte(), in.byte(), in.byte(), in.byte() };
    const InlineLayer layer = decodeInlineLayer(in);
    showIfAsked(layer);
    const std::optional<LoadedLayer> loaded = loadInlineLayer(layer);
    if (!loaded)
        return 0;
    expect(loaded->data || !loaded->problem.isEmpty(), "unavailable without a reason");
    if (loaded->data) {
        FuzzInput query(queryBytes, sizeof queryBytes);
        checkStorage(*loaded->data, query);
        expect(
            loaded->classes && loaded->classes->featureClass.size() == loaded->data->featureCount(),
            "the classes do not follow the features");
        for (const std::uint16_t c : loaded->classes->featureClass)
            expect(c == LayerClasses::Other || c < loaded->classes->classes.size(),
                "a feature of a class that does not exist");
    }
    return 0;
}
