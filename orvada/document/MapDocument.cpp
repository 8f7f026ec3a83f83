#include "MapDocument.h"

#include "orvada/model/ElementList.h"
#include "orvada/model/GeoMap.h"
#include "orvada/model/GraphicElement.h"
#include "orvada/model/PageLayout.h"

#include "components/RuntimeError.h"

namespace orvada {

// A stand-in until the document reader lands: documents are refused, and the start state is
// a coarse world assembled in code.

bool validateDocument(const QString &path, QString *why)
{
    if (why)
        *why = path + QStringLiteral(": map documents cannot be read yet");
    return false;
}

DocumentContent readDocument(const QString &path, const LoadProgress &)
{
    throw RuntimeError(ErrorNumber::DocumentUnreadable, path + QStringLiteral(": cannot be read"));
}

DocumentContent readBuiltinStartDocument()
{
    auto makeMap = [] {
        auto map = GeoMap::create(QStringLiteral("World"));
        FeatureDataBuilder builder;
        const double boxes[][4] = { { -168, 15, -52, 72 }, { -82, -56, -34, 12 }, { -18, 35, 40, 71 },
                                    { -17, -35, 51, 37 }, { 40, 5, 145, 75 }, { 113, -39, 154, -11 } };
        for (const auto &b : boxes) {
            builder.beginFeature();
            builder.beginPart(PartKind::Polygon);
            const double ring[] = { b[0], b[1], b[2], b[1], b[2], b[3], b[0], b[3], b[0], b[1] };
            builder.addRing(ring);
            builder.endFeature();
        }
        Layer layer;
        layer.name = QStringLiteral("Land");
        layer.data = builder.finish();
        map->addLayer(std::move(layer));
        map->setBackground(QColor(0xd6, 0xe9, 0xf5));
        map->setVisibleBounds({ -180, -90, 180, 90 });
        return map;
    };
    auto focus = makeMap();
    auto page = PageLayout::create(focus);
    auto frame = std::make_shared<MapFrameElement>(focus);
    frame->setPlace({ 10, 10, 287, 200 });
    page->elements()->append(frame);
    return { page, {} };
}

} // namespace orvada
