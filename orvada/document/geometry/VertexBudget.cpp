/*
 * Moves a tally's batched count into the budget and the load's hold, turning a passed limit into
 * an exception except on destruction.
 */
#include "VertexBudget.h"

#include <string>

namespace orvada {

VertexCapReached::VertexCapReached(long long cap)
    : std::runtime_error("a read went past its cap of " + std::to_string(cap) + " vertices"),
      m_cap(cap)
{
}

LoadHoldFull::LoadHoldFull() : std::runtime_error("the load holds more vertices than it may") { }

VertexTally::~VertexTally()
{
    if (m_unreported > 0) {
        m_budget.m_written.fetch_add(m_unreported, std::memory_order_relaxed);
        if (m_budget.m_hold)
            m_budget.m_hold->add(m_unreported);
    }
}

void VertexTally::report()
{
    const long long n = m_unreported;
    // Cleared before either throw, or the destructor would add the same n again.
    m_unreported = 0;
    m_seen = m_budget.m_written.fetch_add(n, std::memory_order_relaxed) + n;
    // Added before the cap check, so the hold counts these vertices even when VertexCapReached is
    // thrown.
    const bool room = !m_budget.m_hold || m_budget.m_hold->add(n);
    if (m_seen > m_budget.m_cap)
        throw VertexCapReached(m_budget.m_cap);
    if (!room)
        throw LoadHoldFull();
}

} // namespace orvada
