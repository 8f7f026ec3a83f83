/*
 * Counts up atomically from 1, so threads never share a number.
 */
#include "Revision.h"

#include <atomic>

namespace orvada {

quint64 nextRevision()
{
    static std::atomic<quint64> counter { 0 };
    return ++counter;
}

} // namespace orvada
