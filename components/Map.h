#pragma once

#include "Object.h"

#include <QString>

namespace orvada {

// A map: layers of data in one coordinate system. Every map can also be taken as a View.
class Map : public virtual Object
{
public:
    virtual QString Name() const = 0;
};

using MapRef = std::shared_ptr<Map>;

} // namespace orvada
