#include "SqliteFiles.h"

#include "GuardedFile.h"

#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvada {

namespace {

    // SQLite's own file layer calls these in place of the system's: its open becomes the guard's,
    // and what would change a file is refused while the thread only reads. The one file it may
    // open that is not regular is the system's source of random numbers, which seeds its own
    // once, and which never blocks a read.
    int guardedOpen(const char *path, int flags, int mode)
    {
        if (std::strcmp(path, "/dev/urandom") == 0 && (flags & O_ACCMODE) == O_RDONLY)
            return ::open(path, O_RDONLY | O_CLOEXEC);
        return openRegularFile(path, flags, mode_t(mode));
    }

    int guardedUnlink(const char *path) { return mayChangeFiles() ? ::unlink(path) : -1; }

    // A journal or log that SQLite opens empty gets the database's mode, and when run as root its
    // owner: both are changes to the user's files.
    int guardedFchmod(int fd, mode_t mode) { return mayChangeFiles() ? ::fchmod(fd, mode) : -1; }

    int guardedFchown(int fd, uid_t owner, gid_t group)
    {
        return mayChangeFiles() ? ::fchown(fd, owner, group) : -1;
    }

} // namespace

void configureSqlite()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // SQLite counts every allocation under one global lock unless told not to before it
        // first starts: many threads opening GeoPackages and reading them at once would queue on
        // it.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        sqlite3_vfs *files = sqlite3_vfs_find("unix");
        if (!files || !files->xSetSystemCall)
            return;
        // One table of system calls serves all of SQLite's Unix file layers.
        files->xSetSystemCall(files, "open", reinterpret_cast<sqlite3_syscall_ptr>(&guardedOpen));
        files->xSetSystemCall(
            files, "unlink", reinterpret_cast<sqlite3_syscall_ptr>(&guardedUnlink));
        files->xSetSystemCall(
            files, "fchmod", reinterpret_cast<sqlite3_syscall_ptr>(&guardedFchmod));
        files->xSetSystemCall(
            files, "fchown", reinterpret_cast<sqlite3_syscall_ptr>(&guardedFchown));
    });
}

} // namespace orvada
