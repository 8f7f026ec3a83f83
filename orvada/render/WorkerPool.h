#pragma once

#include <functional>

namespace orvada {

// Runs body(i) for every i in [0, count) on the calling thread and the render worker threads,
// and returns when all are done. Helpers only take items, never wait on anything, so a body
// may itself call parallelFor without deadlock. Items run in no particular order.
void parallelFor(int count, const std::function<void(int)> &body);

// The number of threads parallelFor spreads work over, the caller included.
int workerCount();

} // namespace orvada
