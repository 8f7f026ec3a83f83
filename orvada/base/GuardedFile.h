#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace orvada {

// The one way the engine, and every library it hands a file to (GDAL's file systems, SQLite's
// files, PROJ's grids and init files), opens a file: without blocking, and kept only if what
// was opened is a regular file. A pipe, device or socket put in a file's place, beside it or
// swapped in for it during a load is refused at the moment it is opened, so no read waits on
// one. Any thread.

// Opens path as open(2) does with flags and mode, with O_NONBLOCK, O_CLOEXEC and O_NOCTTY added,
// and keeps the descriptor only if it is a regular file, set to block again. A directory fails
// with EISDIR; any other file that is not regular fails with EPERM and is noted as refused.
// While ReadOnlyFiles lives on the thread, flags that would write, create or truncate fail with
// EACCES first. Returns the descriptor, or -1 with errno set.
int openRegularFile(const char *path, int flags, mode_t mode = 0);

// Whether a file may be removed, have its mode or owner changed, or be renamed: not while
// ReadOnlyFiles lives on the thread (errno EACCES).
bool mayChangeFiles();

// While one lives on a thread, that thread reads data it must never change: every file opened
// through the guard there is opened for reading only, and none is removed or changed. A load
// holds one wherever it opens and reads a source. Nests.
class ReadOnlyFiles
{
public:
    ReadOnlyFiles();
    ~ReadOnlyFiles();
    ReadOnlyFiles(const ReadOnlyFiles &) = delete;
    ReadOnlyFiles &operator=(const ReadOnlyFiles &) = delete;
};

// A file the guard, or a rule about what may be opened, refused.
struct FileRefusal
{
    enum class Kind {
        NotRegular, // a pipe, device or socket where a file was to be read
        NamedByData // named by a data file, which may not name files to open
    };
    Kind kind;
    std::string path;
};

// Collects the refusals made on its thread while it lives, each path once; the innermost of
// nested collectors takes them. Lives on the stack of the thread it watches.
class FileRefusals
{
public:
    FileRefusals();
    ~FileRefusals();
    FileRefusals(const FileRefusals &) = delete;
    FileRefusals &operator=(const FileRefusals &) = delete;

    const std::vector<FileRefusal> &list() const { return m_list; }
    // The first refusal of that kind, or none.
    const FileRefusal *first(FileRefusal::Kind kind) const;

    // Gives a refusal to the thread's collector, if it has one.
    static void note(FileRefusal::Kind kind, const char *path);

private:
    std::vector<FileRefusal> m_list;
    FileRefusals *m_outer;
};

// For tests that change a file at the moment a library opens it (a file swapped for a pipe
// between a check and the open): called with each path just before the guard opens it. Not
// for use while files are being opened on other threads.
void setBeforeOpenHook(void (*hook)(const char *path));

} // namespace orvada
