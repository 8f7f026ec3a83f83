#pragma once

#include <functional>

namespace orvada {

// The engine's one way to run work in parallel: the document reader and the renderer both
// spread their items over the same threads, so a load and a render never oversubscribe the
// cores between them. The pool's threads start on first use and live as long as the process,
// or until they are renewed.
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

// New threads take the place of the pool's: what the libraries keep for each thread that has
// worked for them (a PROJ context with its database, GDAL's state, a thread's own buffers)
// goes with the old ones. An old thread first finishes the item in hand; items not yet taken
// go to the new threads, so work under way goes on. The old threads are joined on the
// releasing thread (releaseApart). Any thread.
void renewWorkers();

// From now on each of the pool's threads counts as unused until it takes an item; then
// renewUnusedWorkers renews those that took none, as renewWorkers renews all: after a stretch
// of work, the threads it needed keep what they set up for it, and the others let go of what
// they kept from before. Any thread.
void markWorkersUnused();
void renewUnusedWorkers();

} // namespace orvada
