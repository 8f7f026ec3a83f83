#pragma once

#include <QImage>
#include <memory>

namespace orvada {

// Keeps rendered images of map frames between page renders, so that zooming and panning the
// page does not render the maps again until a map, its bounds or the frame's pixel size
// change. Shared by the GUI thread and render workers; thread-safe.
class FrameCache
{
public:
    FrameCache();
    ~FrameCache();
    FrameCache(const FrameCache &) = delete;
    FrameCache &operator=(const FrameCache &) = delete;

    void clear();

private:
    friend struct FrameCacheAccess;
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace orvada
