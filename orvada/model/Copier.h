#pragma once

#include "components/ObjectCopier.h"

namespace orvada {

// Copies maps (and single graphic elements). A copy of a map is deep in meaning: layers,
// styles, bounds and graphics are its own, while immutable feature data is shared.
class Copier : public ObjectCopier
{
public:
    ObjectRef Copy(const ObjectRef &source) override;
    void Overwrite(const ObjectRef &source, ObjectRef &target) override;
};

} // namespace orvada
