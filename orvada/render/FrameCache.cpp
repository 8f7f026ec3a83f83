#include "FrameCache.h"

#include <mutex>

namespace orvada {

struct FrameCache::Impl
{
    std::mutex mutex;
};

FrameCache::FrameCache()
    : d(std::make_unique<Impl>())
{
}

FrameCache::~FrameCache() = default;

void FrameCache::clear()
{
}

} // namespace orvada
