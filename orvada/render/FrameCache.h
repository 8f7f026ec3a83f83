#pragma once

#include "components/ExtentRect.h"

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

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
        // What lies over the frame, which its labels keep clear of.
        std::vector<QRectF> labelObstacles = {};
        bool operator==(const Key &) const = default;

        // The whole frame in whole pixels, from the origin.
        QRect pixels() const;
    };

    // An image of a frame, and the part of the frame (frame pixels) that it holds.
    struct FrameImage
    {
        QImage image;
        QRect region;
    };

    // Renders region (frame pixels) of a frame's image; a null image when cancelled.
    using RegionRenderer = std::function<QImage(const QRect &region)>;

    explicit FrameCache(std::size_t byteBudget = std::size_t(256) << 20);
    ~FrameCache();
    FrameCache(const FrameCache &) = delete;
    FrameCache &operator=(const FrameCache &) = delete;

    // An image of the key's frame that covers needed (frame pixels): one kept, or else one that
    // render draws now, over the region regionToRender chooses for a view of view pixels, and
    // that is kept from then on. A null image, and nothing kept, when render was cancelled.
    // render runs on the calling thread with no lock held.
    FrameImage findOrRender(
        const Key &key, const QRect &needed, const QSize &view, const RegionRenderer &render);

    // Drops every image of the map at that revision, so its frames render again: a redraw
    // of one map's view, while the other frames still come from the cache.
    void invalidate(quint64 revision);
    void clear();

    // The images kept of the frames of the map at that revision, most recently used first.
    std::vector<QImage> images(quint64 revision) const;

private:
    std::optional<FrameImage> find(const Key &key, const QRect &needed);
    void insert(const Key &key, const FrameImage &rendered);

    struct Impl;
    std::unique_ptr<Impl> d;
};

// The part of a frame (whole, frame pixels) to render when needed of it is shown in a view of
// view pixels: a frame not much bigger than the view whole, so a pan reuses it; a bigger one
// only near the view.
QRect regionToRender(const QRect &whole, const QRect &needed, const QSize &view);

} // namespace orvada
