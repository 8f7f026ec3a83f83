#pragma once

#include "Object.h"

namespace orvada {

// Copies model objects. Copy returns a new object whose content is a deep copy of the
// source's (a change to either never shows in the other); Overwrite replaces the target's
// content with the source's in place, so whoever holds the target sees the new content.
// The reference handed back in target is the same object.
class ObjectCopier : public virtual Object
{
public:
    virtual ObjectRef Copy(const ObjectRef &source) = 0;
    virtual void Overwrite(const ObjectRef &source, ObjectRef &target) = 0;
};

using ObjectCopierRef = std::shared_ptr<ObjectCopier>;

// Makes a new copier. Declared here, defined by the engine that meets these contracts (and
// by test fakes), so the program never names the engine.
ObjectCopierRef newObjectCopier();

} // namespace orvada
