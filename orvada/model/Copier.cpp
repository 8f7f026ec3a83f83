/*
 * Copies an object by asking its concrete type to clone itself, trying a map first and then a
 * graphic element, and throws for other types.
 */
#include "Copier.h"

#include "GeoMap.h"
#include "GraphicElement.h"

namespace orvada {

ObjectCopierRef newObjectCopier() { return std::make_shared<Copier>(); }

ObjectRef Copier::Copy(const ObjectRef &source)
{
    use(source);
    if (const auto map = std::dynamic_pointer_cast<GeoMap>(source))
        return map->cloneContent();
    if (const auto element = std::dynamic_pointer_cast<GraphicElement>(source))
        return element->clone();
    throw RuntimeError(ErrorNumber::NotCopyable, QStringLiteral("The object cannot be copied"));
}

// The target map keeps its identity: its content is replaced in place, and the reference passed in
// is not redirected.
void Copier::Overwrite(const ObjectRef &source, ObjectRef &target)
{
    const auto from = as<GeoMap>(source);
    const auto into = as<GeoMap>(target);
    use(into).assignContent(use(from));
}

} // namespace orvada
