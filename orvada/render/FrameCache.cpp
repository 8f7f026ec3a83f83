/*
 * Rendered images sit in one list ordered by last use, with a running byte total, both guarded by
 * one mutex. A request searches the list first; on a miss it chooses a region, renders it with the
 * lock released, then locks again to store the image and evict from the back. Two threads that
 * miss the same frame at once may therefore both render it, and the later insert replaces the
 * earlier.
 */
#include "FrameCache.h"

#include <algorithm>
#include <cmath>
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
    // Equals the sum of sizeInBytes over entries; eviction relies on it, so change both together
    // under the mutex.
    std::size_t bytes = 0;
    std::size_t budget = 0;
};

QRect FrameCache::Key::pixels() const
{
    return QRect(
        QPoint(0, 0), QSize(int(std::ceil(fullSize.width())), int(std::ceil(fullSize.height()))));
}

QRect regionToRender(const QRect &whole, const QRect &needed, const QSize &view)
{
    const double wholeArea = double(whole.width()) * whole.height();
    const double viewArea = double(view.width()) * view.height();
    // For an 800 x 600 view, a frame of up to 720000 pixels is rendered whole; a larger one gets
    // needed plus 200 pixels left and right and 150 above and below, clipped to the frame.
    return wholeArea <= 1.5 * viewArea
        ? whole
        : needed
              .adjusted(-view.width() / 4, -view.height() / 4, view.width() / 4, view.height() / 4)
              .intersected(whole);
}

FrameCache::FrameCache(std::size_t byteBudget) : d(std::make_unique<Impl>())
{
    d->budget = byteBudget;
}

FrameCache::~FrameCache() = default;

FrameCache::FrameImage FrameCache::findOrRender(
    const Key &key, const QRect &needed, const QSize &view, const RegionRenderer &render)
{
    if (auto found = find(key, needed))
        return *found;
    const QRect region = regionToRender(key.pixels(), needed, view);
    FrameImage rendered { render(region), region };
    // A stored null image would answer later lookups as a hit and the frame would stay blank.
    if (!rendered.image.isNull())
        insert(key, rendered);
    return rendered;
}

std::optional<FrameCache::FrameImage> FrameCache::find(const Key &key, const QRect &needed)
{
    std::lock_guard lock(d->mutex);
    for (auto it = d->entries.begin(); it != d->entries.end(); ++it) {
        if (it->key == key && it->region.contains(needed)) {
            // Splicing relinks the node without copying it, so the iterator stays valid for the
            // return.
            d->entries.splice(d->entries.begin(), d->entries, it);
            return FrameImage { it->image, it->region };
        }
    }
    return std::nullopt;
}

void FrameCache::insert(const Key &key, const FrameImage &rendered)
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
    d->entries.push_front({ key, rendered.region, rendered.image });
    d->bytes += std::size_t(rendered.image.sizeInBytes());
    // Keep at least the newest image, however large.
    while (d->bytes > d->budget && d->entries.size() > 1) {
        // With a budget of 256 MiB, a third image of 100 MiB makes 300, and dropping the oldest
        // leaves 200.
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

std::vector<QImage> FrameCache::images(quint64 revision) const
{
    std::lock_guard lock(d->mutex);
    std::vector<QImage> kept;
    for (const Impl::Entry &entry : d->entries) {
        // The copies share pixel data with the cache and outlive eviction; reading them leaves the
        // recency order alone.
        if (entry.key.revision == revision)
            kept.push_back(entry.image);
    }
    return kept;
}

} // namespace orvada
