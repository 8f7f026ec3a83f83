#pragma once

#include "RuntimeError.h"

#include <memory>

namespace orvada {

// The common root of every model object: a plain object reference is a
// std::shared_ptr<Object>. Interfaces derive from it virtually, so one object can offer
// several of them (a map is also a view) and be taken as any of them.
class Object
{
public:
    virtual ~Object() = default;

protected:
    Object() = default;
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;
};

using ObjectRef = std::shared_ptr<Object>;

// Takes an object as interface T: none stays none; an object that does not offer T raises
// the type-mismatch error.
template <class T, class U> std::shared_ptr<T> as(const std::shared_ptr<U> &object)
{
    if (!object)
        return nullptr;
    auto taken = std::dynamic_pointer_cast<T>(object);
    if (!taken)
        throw RuntimeError::typeMismatch();
    return taken;
}

// Whether an object offers interface T; none offers nothing.
template <class T, class U> bool is(const std::shared_ptr<U> &object)
{
    return object && std::dynamic_pointer_cast<T>(object) != nullptr;
}

// Uses an object: a missing one raises the missing-object error.
template <class T> T &use(const std::shared_ptr<T> &object)
{
    if (!object)
        throw RuntimeError::objectNotSet();
    return *object;
}

} // namespace orvada
