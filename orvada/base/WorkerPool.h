#pragma once

#include <functional>

namespace orvada {

// The engine's one way to run work in parallel: the document reader and the renderer both
// spread their items over the same threads, so a load and a render never oversubscribe the
// cores between them. The pool's threads start on first use and live as long as the process.
//
// Runs body(i) for every i in [0, count) on the calling thread and the pool's threads, and
// returns when all are done. Helpers only take items, never wait on anything, so a body may
// itself call parallelFor without deadlock. Items run in no particular order.
//
// The first exception a body throws, on any thread, stops the items not yet started; the call
// then waits until every item that did start has returned and rethrows that exception on the
// calling thread. Any thread.
void parallelFor(int count, const std::function<void(int)> &body);

// The number of threads parallelFor spreads work over, the caller included: every core but
// one where there are more than two, so that the user-interface thread never waits behind
// the engine for long. The cores counted are those the process may run on; the environment
// variable ORVADA_WORKER_THREADS, read once, sets another number.
int workerCount();

} // namespace orvada
