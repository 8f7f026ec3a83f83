/*
 * Checks a rectangle before passing it to the stored function, which never sees one that
 * requireValid rejects by throwing.
 */
#include "FunctionDisplay.h"

#include "Extents.h"

namespace orvada {

FunctionDisplay::FunctionDisplay(std::function<void(ExtentRect)> setBounds)
    : m_setBounds(std::move(setBounds))
{
}

DisplayTransformationRef FunctionDisplay::Transformation() const
{
    // Throws std::bad_weak_ptr unless a shared pointer owns this object.
    return std::const_pointer_cast<FunctionDisplay>(shared_from_this());
}

void FunctionDisplay::setVisibleBounds(ExtentRect bounds)
{
    requireValid(bounds);
    m_setBounds(bounds);
}

} // namespace orvada
