#include "StartDocument.h"

#include "orvada/document/MapDocument.h"
#include "orvada/model/GeoMap.h"
#include "orvada/model/PageLayout.h"

namespace orvada {

namespace {

    const PageLayout &startLayout()
    {
        // Kept to the end of the process, never destroyed: copies share its feature data, and
        // nothing it holds should outlive the engine's own statics.
        static const auto *const start
            = new std::shared_ptr<const PageLayout>(readBuiltinStartDocument().page);
        return **start;
    }

} // namespace

std::shared_ptr<PageLayout> startLayoutCopy() { return startLayout().copy(); }

std::shared_ptr<GeoMap> startMapCopy() { return startLayout().focusGeoMap()->cloneContent(); }

} // namespace orvada
