#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace orvada {

// What the engine keeps from one render or read to the next is sized by the data it served
// last: pooled render buffers, buffers of long rings, and in time placed labels and raster
// blocks. When the page layout view replaces its layout, all of it is dropped in one call,
// and the C library is then asked to give the memory freed back to the system, so a process
// that showed a large document and now shows a small one holds about what a fresh process
// showing the small one holds.
//
// A cache registers its release for as long as it lives; the handle unregisters it. Releases
// run on the thread that replaced the layout, while renders of the old layout may still be
// winding down on workers, so each cache guards its own state, and a buffer that such a render
// hands back after the release is freed, not kept.

class LayoutCacheRegistration
{
public:
    LayoutCacheRegistration() = default;
    ~LayoutCacheRegistration();
    LayoutCacheRegistration(LayoutCacheRegistration &&other) noexcept;
    LayoutCacheRegistration &operator=(LayoutCacheRegistration &&other) noexcept;
    LayoutCacheRegistration(const LayoutCacheRegistration &) = delete;
    LayoutCacheRegistration &operator=(const LayoutCacheRegistration &) = delete;

private:
    friend LayoutCacheRegistration registerLayoutCache(std::function<void()> release);
    explicit LayoutCacheRegistration(std::uint64_t id) : m_id(id) { }

    std::uint64_t m_id = 0;
};

// release drops what the cache holds; it is called from releaseLayoutCaches while the handle
// lives, never after the handle is gone. It runs under the registry's lock, so it must not
// register, unregister or release caches itself. Any thread.
[[nodiscard]] LayoutCacheRegistration registerLayoutCache(std::function<void()> release);

// Calls every registered release, then giveBackFreedMemory(). Any thread.
void releaseLayoutCaches();

// Has the C library hand the free pages it keeps back to the system, on the releasing thread,
// after whatever releaseApart was given before; requests that come while one waits are served
// by that one. Any thread; returns at once.
void giveBackFreedMemory();

// Runs release on the releasing thread, one after another in the order given: freeing
// hundreds of megabytes costs the kernel milliseconds, which the thread that let go of them
// (often the user-interface thread) need not wait for. release must not throw. Any thread.
void releaseApart(std::function<void()> release);

// Destroys value on the releasing thread: a cache's buffers, a layer's arrays.
template <typename T> void freeApart(T &&value)
{
    auto held = std::make_shared<std::decay_t<T>>(std::forward<T>(value));
    releaseApart([held = std::move(held)]() mutable { held.reset(); });
}

// Returns once everything handed to the releasing thread before the call has run, and any
// giving back asked for has been done: for measurements and tests. Any thread but the
// releasing one.
void waitForReleases();

// Keeps the C library's thresholds fixed at sizes that let memory freed by any thread go back
// to the system: left to themselves they rise with the largest blocks freed, and each
// thread's heap then keeps tens of megabytes free for good. Once for the process; further
// calls do nothing.
void keepFreedMemoryReturnable();

} // namespace orvada
