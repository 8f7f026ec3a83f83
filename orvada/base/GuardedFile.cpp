/*
 * Opens files without waiting and keeps only regular ones. Scoped objects set two thread-local
 * states: a count of read-only scopes, which the open and the change check consult, and a pointer
 * to the innermost refusal collector. Collectors link to the one outside them, so they must end in
 * reverse order of construction.
 */
#include "GuardedFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvada {

namespace {

    // A count, not a flag: when the inner of two nested scopes ends, it drops from 2 to 1 and
    // writing stays refused.
    thread_local int t_readOnly = 0;
    thread_local FileRefusals *t_refusals = nullptr;
    std::atomic<void (*)(const char *)> g_beforeOpen { nullptr };

    constexpr int WritingFlags = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;

} // namespace

int openRegularFile(const char *path, int flags, mode_t mode)
{
    if (t_readOnly > 0 && (flags & WritingFlags)) {
        errno = EACCES;
        return -1;
    }
    if (auto *hook = g_beforeOpen.load(std::memory_order_relaxed))
        hook(path);
    int fd;
    do
        fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // What a socket, or a pipe opened for writing that no one reads, gives.
        if (errno == ENXIO)
            FileRefusals::note(FileRefusal::Kind::NotRegular, path);
        return -1;
    }
    // Tests the descriptor, not the path, so a file swapped in after the open cannot stand in for
    // the one opened.
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool folder = S_ISDIR(st.st_mode);
        ::close(fd);
        if (!folder)
            FileRefusals::note(FileRefusal::Kind::NotRegular, path);
        // Set last, since close and note may change errno.
        errno = folder ? EISDIR : EPERM;
        return -1;
    }
    // A regular file never blocks, but the callers expect the flags they asked for.
    if (!(flags & O_NONBLOCK)) {
        const int status = ::fcntl(fd, F_GETFL);
        if (status != -1)
            ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    }
    return fd;
}

bool mayChangeFiles()
{
    if (t_readOnly == 0)
        return true;
    errno = EACCES;
    return false;
}

ReadOnlyFiles::ReadOnlyFiles() { ++t_readOnly; }

ReadOnlyFiles::~ReadOnlyFiles() { --t_readOnly; }

FileRefusals::FileRefusals() : m_outer(t_refusals) { t_refusals = this; }

FileRefusals::~FileRefusals() { t_refusals = m_outer; }

const FileRefusal *FileRefusals::first(FileRefusal::Kind kind) const
{
    const auto found = std::find_if(
        m_list.begin(), m_list.end(), [kind](const FileRefusal &r) { return r.kind == kind; });
    // Points into the list, so a later note that grows the vector may leave it dangling.
    return found == m_list.end() ? nullptr : &*found;
}

void FileRefusals::note(FileRefusal::Kind kind, const char *path)
{
    FileRefusals *to = t_refusals;
    if (!to || !path)
        return;
    // A path is listed once for each kind, not once overall.
    for (const FileRefusal &r : to->m_list) {
        if (r.kind == kind && r.path == path)
            return;
    }
    to->m_list.push_back({ kind, path });
}

void setBeforeOpenHook(void (*hook)(const char *path)) { g_beforeOpen = hook; }

} // namespace orvada
