#include "ProjContext.h"

#include "orvada/base/GuardedFile.h"
#include "orvada/base/SqliteFiles.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <proj.h>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace orvada {

namespace {

    struct PjDeleter
    {
        void operator()(PJ *pj) const { proj_destroy(pj); }
    };
    using PjPtr = std::unique_ptr<PJ, PjDeleter>;

    struct ContextDeleter
    {
        void operator()(PJ_CONTEXT *ctx) const { proj_context_destroy(ctx); }
    };
    using ContextPtr = std::unique_ptr<PJ_CONTEXT, ContextDeleter>;

    std::string canonical(const char *path)
    {
        char resolved[PATH_MAX];
        return path && ::realpath(path, resolved) ? std::string(resolved) : std::string();
    }

    // Where a descriptor leads, whatever the name it was opened by.
    std::string openedPath(int fd)
    {
        char link[32];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        char target[PATH_MAX];
        const ssize_t n = ::readlink(link, target, sizeof target);
        return n > 0 && std::size_t(n) < sizeof target ? std::string(target, std::size_t(n))
                                                       : std::string();
    }

    // What PROJ may open: its own folders, as it searches them, and the files the documents
    // read so far named, by device and inode (whatever name PROJ later gives them).
    class FileRules
    {
    public:
        static FileRules &get()
        {
            static FileRules rules;
            return rules;
        }

        bool inProjData(const std::string &path) const
        {
            for (const std::string &folder : m_folders) {
                if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0
                    && path[folder.size()] == '/')
                    return true;
            }
            return false;
        }

        void addDocumentFile(const struct stat &st)
        {
            const std::lock_guard lock(m_mutex);
            m_documentFiles.emplace(st.st_dev, st.st_ino);
        }

        bool isDocumentFile(const struct stat &st) const
        {
            const std::lock_guard lock(m_mutex);
            return m_documentFiles.count({ st.st_dev, st.st_ino }) > 0;
        }

    private:
        FileRules()
        {
            // PROJ's search path as it stands before any file is opened: its user folder, the
            // folder of PROJ_DATA or the one it was built with.
            const std::string paths = proj_info().searchpath;
            for (std::size_t start = 0; start <= paths.size();) {
                const std::size_t end = std::min(paths.find(':', start), paths.size());
                const std::string folder = canonical(paths.substr(start, end - start).c_str());
                if (!folder.empty() && folder != "/")
                    m_folders.push_back(folder);
                start = end + 1;
            }
        }

        std::vector<std::string> m_folders;
        mutable std::mutex m_mutex;
        std::set<std::pair<dev_t, ino_t>> m_documentFiles;
    };

    // While positive, the thread opens files that a document's own coordinate system names.
    thread_local int t_documentNames = 0;

    int refuseNamedByData(const char *name)
    {
        FileRefusals::note(FileRefusal::Kind::NamedByData, name);
        errno = EACCES;
        return -1;
    }

    // The descriptor of the file PROJ asks for, where it may have it; -1 otherwise.
    int openForProj(const char *name)
    {
        FileRules &rules = FileRules::get();
        if (t_documentNames > 0) {
            const int fd = openRegularFile(name, O_RDONLY);
            struct stat st;
            if (fd >= 0 && ::fstat(fd, &st) == 0)
                rules.addDocumentFile(st);
            return fd;
        }
        const std::string real = canonical(name);
        if (real.empty())
            return -1; // not there, as PROJ finds of any file it looks for in several places
        if (rules.inProjData(real)) {
            const int fd = openRegularFile(name, O_RDONLY);
            // Checked again on what was opened, which a link swapped in meanwhile may change.
            if (fd >= 0 && !rules.inProjData(openedPath(fd))) {
                ::close(fd);
                return refuseNamedByData(name);
            }
            return fd;
        }
        struct stat named;
        if (::stat(name, &named) == 0 && rules.isDocumentFile(named)) {
            const int fd = openRegularFile(name, O_RDONLY);
            struct stat opened;
            if (fd >= 0
                && (::fstat(fd, &opened) != 0 || opened.st_dev != named.st_dev
                    || opened.st_ino != named.st_ino)) {
                ::close(fd);
                return refuseNamedByData(name);
            }
            return fd;
        }
        return refuseNamedByData(name);
    }

    FILE *stream(PROJ_FILE_HANDLE *handle) { return reinterpret_cast<FILE *>(handle); }

    PROJ_FILE_HANDLE *openFile(PJ_CONTEXT *, const char *name, PROJ_OPEN_ACCESS access, void *)
    {
        // With its network off, PROJ has nothing to write; nor has it a reason to make folders,
        // remove or rename files (see the refusals below).
        if (!name || access != PROJ_OPEN_ACCESS_READ_ONLY)
            return nullptr;
        const int fd = openForProj(name);
        if (fd < 0)
            return nullptr;
        FILE *file = ::fdopen(fd, "rb");
        if (!file)
            ::close(fd);
        return reinterpret_cast<PROJ_FILE_HANDLE *>(file);
    }

    std::size_t readFile(
        PJ_CONTEXT *, PROJ_FILE_HANDLE *handle, void *into, std::size_t bytes, void *)
    {
        return std::fread(into, 1, bytes, stream(handle));
    }

    std::size_t writeFile(PJ_CONTEXT *, PROJ_FILE_HANDLE *, const void *, std::size_t, void *)
    {
        return 0;
    }

    int seekFile(PJ_CONTEXT *, PROJ_FILE_HANDLE *handle, long long offset, int whence, void *)
    {
        return ::fseeko(stream(handle), off_t(offset), whence) == 0;
    }

    unsigned long long tellFile(PJ_CONTEXT *, PROJ_FILE_HANDLE *handle, void *)
    {
        const off_t at = ::ftello(stream(handle));
        return at < 0 ? 0 : static_cast<unsigned long long>(at);
    }

    void closeFile(PJ_CONTEXT *, PROJ_FILE_HANDLE *handle, void *) { std::fclose(stream(handle)); }

    // Only a look: nothing is opened.
    int fileExists(PJ_CONTEXT *, const char *name, void *)
    {
        struct stat st;
        return name && ::stat(name, &st) == 0;
    }

    int refusePath(PJ_CONTEXT *, const char *, void *) { return 0; }

    int refuseRename(PJ_CONTEXT *, const char *, const char *, void *) { return 0; }

    const PROJ_FILE_API GuardedFiles { 1, &openFile, &readFile, &writeFile, &seekFile, &tellFile,
        &closeFile, &fileExists, &refusePath, &refusePath, &refuseRename };

    void setUp()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            configureSqlite();
            FileRules::get();
            // The default context, which PROJ uses where it is given none.
            proj_context_set_fileapi(nullptr, &GuardedFiles, nullptr);
        });
    }

    void guardContext(PJ_CONTEXT *ctx)
    {
        setUp();
        proj_context_set_fileapi(ctx, &GuardedFiles, nullptr);
    }

    ContextPtr makeContext()
    {
        setUp();
        ContextPtr ctx(proj_context_create());
        if (!ctx)
            throw std::runtime_error("PROJ cannot make a context");
        guardContext(ctx.get());
        proj_context_set_enable_network(ctx.get(), 0);
        proj_log_level(ctx.get(), PJ_LOG_NONE);
        return ctx;
    }

    // A PROJ string names an operation unless it says it is a coordinate system.
    PjPtr createCrs(PJ_CONTEXT *ctx, const std::string &text)
    {
        PjPtr pj(proj_create(ctx, text.c_str()));
        const std::size_t first = text.find_first_not_of(" \t\r\n");
        if (pj && !proj_is_crs(pj.get()) && first != std::string::npos && text[first] == '+')
            pj.reset(proj_create(ctx, (text + " +type=crs").c_str()));
        return pj && proj_is_crs(pj.get()) ? std::move(pj) : nullptr;
    }

    // PROJ looks for each grid of the system's transformations when asked for it, through the
    // context's file access.
    void lookForGrids(PJ_CONTEXT *ctx, const PJ *crs, int depth = 0)
    {
        if (depth > 8)
            return;
        switch (proj_get_type(crs)) {
        case PJ_TYPE_BOUND_CRS: {
            if (const PjPtr op { proj_crs_get_coordoperation(ctx, crs) }) {
                const int grids = proj_coordoperation_get_grid_used_count(ctx, op.get());
                for (int i = 0; i < grids; ++i)
                    proj_coordoperation_get_grid_used(ctx, op.get(), i, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr);
            }
            if (const PjPtr base { proj_get_source_crs(ctx, crs) })
                lookForGrids(ctx, base.get(), depth + 1);
            break;
        }
        case PJ_TYPE_COMPOUND_CRS:
            for (int i = 0; i < 2; ++i) {
                if (const PjPtr part { proj_crs_get_sub_crs(ctx, crs, i) })
                    lookForGrids(ctx, part.get(), depth + 1);
            }
            break;
        default:
            break;
        }
    }

    // Whether the text may name a file at all: a grid (+nadgrids=, grids=, a WKT PARAMETERFILE,
    // PROJJSON's parameter_file), an init file (+init=) or a file of another kind (+file=).
    bool mayNameFiles(const std::string &text)
    {
        std::string lower(text);
        for (char &c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return lower.find("file") != std::string::npos || lower.find("grids") != std::string::npos
            || lower.find("init") != std::string::npos;
    }

    // PROJ looks for the files a coordinate system names when it is asked for them, as grids
    // of the system's own transformations, or as it makes a way from the system to another
    // (the grids of a PROJ string kept as the system's remark, say), which costs some
    // milliseconds: only where the text may name one.
    void lookForFiles(PJ_CONTEXT *ctx, const PJ *crs, const std::string &text)
    {
        lookForGrids(ctx, crs);
        if (!mayNameFiles(text))
            return;
        if (const PjPtr wgs84 { proj_create(ctx, "EPSG:4326") })
            PjPtr(proj_create_crs_to_crs_from_pj(ctx, crs, wgs84.get(), nullptr, nullptr));
    }

} // namespace

PJ_CONTEXT *projContext()
{
    thread_local const ContextPtr ctx = makeContext();
    return ctx.get();
}

std::string openFilesNamedByDocument(const std::string &crs)
{
    const FileRefusals refused;
    {
        ++t_documentNames;
        struct Leave
        {
            ~Leave() { --t_documentNames; }
        } leave;
        PJ_CONTEXT *ctx = projContext();
        if (const PjPtr pj = createCrs(ctx, crs))
            lookForFiles(ctx, pj.get(), crs);
    }
    if (const FileRefusal *r = refused.first(FileRefusal::Kind::NotRegular))
        return r->path + " is not a regular file";
    return {};
}

void checkFilesNamedByData(const std::string &crs)
{
    PJ_CONTEXT *ctx = projContext();
    if (const PjPtr pj = createCrs(ctx, crs))
        lookForFiles(ctx, pj.get(), crs);
}

bool isProjDataFile(const char *path)
{
    setUp();
    return FileRules::get().inProjData(canonical(path));
}

} // namespace orvada

// GDAL makes PROJ contexts of its own for the coordinate systems it reads from data files, and
// PROJ gives a new context none of the file access of the context it copies: so contexts are
// guarded where they are made. This definition stands in for PROJ's own in every library of
// the process, since an executable's symbols come first (so this file must be linked into the
// executable, as the engine's static libraries are); it makes the context with PROJ's function
// and gives it the guarded file access.
extern "C" PJ_CONTEXT *proj_context_create(void)
{
    using Create = PJ_CONTEXT *(*)();
    static const Create create = [] {
        Create found = nullptr;
        void *symbol = ::dlsym(RTLD_NEXT, "proj_context_create");
        static_assert(sizeof found == sizeof symbol);
        std::memcpy(&found, &symbol, sizeof found);
        return found;
    }();
    PJ_CONTEXT *ctx = create ? create() : nullptr;
    if (ctx)
        orvada::guardContext(ctx);
    return ctx;
}
