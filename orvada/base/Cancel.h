#pragma once

#include <atomic>

namespace orvada {

// Whether the caller has asked long work to stop; a null flag is never set. Relaxed, since the
// flag only ever goes from unset to set and the work checks it again and again.
inline bool isCancelled(const std::atomic<bool> *cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

} // namespace orvada
