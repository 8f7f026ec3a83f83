/*
 * Keeps images in one list ordered by last use, with a running byte total beside it. A lookup
 * moves its hit to the front, and an insertion puts the new image there and trims from the back,
 * so the back is the next to go. The total must change with every entry added or removed, since
 * eviction relies on it. Each method that reads or changes this state holds the one mutex for its
 * whole body.
 */
#include "FrameCache.h"

#include <algorithm>
#include <list>
#include <mutex>

namespace orvada {

struct FrameCache::Impl
{
    struct Entry
    {
        Key key;
        QRect region;
        QImage image;
    };

    mutable std::mutex mutex;
    std::list<Entry> entries; // most recently used first
    std::size_t bytes = 0;
    std::size_t budget = 0;
    int renders = 0;
};

FrameCache::FrameCache(std::size_t byteBudget) : d(std::make_unique<Impl>())
{
    d->budget = byteBudget;
}

FrameCache::~FrameCache() = default;

std::optional<std::pair<QImage, QRect>> FrameCache::find(const Key &key, const QRect &needed)
{
    std::lock_guard lock(d->mutex);
    for (auto it = d->entries.begin(); it != d->entries.end(); ++it) {
        if (it->key == key && it->region.contains(needed)) {
            // Splicing relinks the node without copying the image, and the iterator stays valid
            // for the line below.
            d->entries.splice(d->entries.begin(), d->entries, it);
            return std::make_pair(it->image, it->region);
        }
    }
    return std::nullopt;
}

void FrameCache::insert(const Key &key, const QRect &region, const QImage &image)
{
    std::lock_guard lock(d->mutex);
    // A newer image of the same frame replaces the older ones.
    for (auto it = d->entries.begin(); it != d->entries.end();) {
        if (it->key == key) {
            d->bytes -= std::size_t(it->image.sizeInBytes());
            it = d->entries.erase(it);
        } else {
            ++it;
        }
    }
    d->entries.push_front({ key, region, image });
    d->bytes += std::size_t(image.sizeInBytes());
    // Keep at least the newest image, however large.
    while (d->bytes > d->budget && d->entries.size() > 1) {
        d->bytes -= std::size_t(d->entries.back().image.sizeInBytes());
        d->entries.pop_back();
    }
}

void FrameCache::invalidate(quint64 revision)
{
    std::lock_guard lock(d->mutex);
    for (auto it = d->entries.begin(); it != d->entries.end();) {
        if (it->key.revision == revision) {
            d->bytes -= std::size_t(it->image.sizeInBytes());
            it = d->entries.erase(it);
        } else {
            ++it;
        }
    }
}

void FrameCache::clear()
{
    std::lock_guard lock(d->mutex);
    d->entries.clear();
    d->bytes = 0;
}

int FrameCache::renderCount() const
{
    std::lock_guard lock(d->mutex);
    return d->renders;
}

void FrameCache::countRender()
{
    std::lock_guard lock(d->mutex);
    ++d->renders;
}

} // namespace orvada
