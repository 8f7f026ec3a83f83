#pragma once

#include <QtGlobal>

namespace orvada {

// A number unique across the process, taken whenever a model object changes, so caches can
// tell content apart by (object, revision) alone.
quint64 nextRevision();

} // namespace orvada
