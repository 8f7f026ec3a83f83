#pragma once

#include "components/ExtentRect.h"

#include <QImage>
#include <QRect>
#include <QSizeF>
#include <memory>
#include <optional>

namespace orvada {

// Keeps rendered images of map frames between page renders, so that panning the page at one
// zoom, or drawing it again unchanged, does not render the maps again; a change of the map
// (its revision), of its bounds or of the frame's size in pixels does. An image may hold only
// the part of a large frame near the view; it serves while it covers what is shown. Bounded
// in bytes, least recently used first out. Shared by the GUI thread and render workers;
// thread-safe.
class FrameCache
{
public:
    // What a frame's image depends on. fullSize is the whole frame in device pixels, held to
    // a sixteenth of a pixel so a pan that leaves the zoom alone finds the same key.
    struct Key
    {
        quint64 revision = 0;
        ExtentRect bounds;
        QSizeF fullSize;
        double pixelsPerPoint = 1;
        bool operator==(const Key &) const = default;
    };

    explicit FrameCache(std::size_t byteBudget = std::size_t(256) << 20);
    ~FrameCache();
    FrameCache(const FrameCache &) = delete;
    FrameCache &operator=(const FrameCache &) = delete;

    // An image of the key's frame whose region (frame pixels) covers needed, and its region.
    std::optional<std::pair<QImage, QRect>> find(const Key &key, const QRect &needed);
    void insert(const Key &key, const QRect &region, const QImage &image);

    // Drops every image of the map at that revision, so its frames render again: a redraw
    // of one map's view, while the other frames still come from the cache.
    void invalidate(quint64 revision);
    void clear();

    // Frames rendered, not found, since the cache was made: for tests and statistics.
    int renderCount() const;
    void countRender();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace orvada
