/*
 * Opens files for GDAL by plain name, so that reading goes through the engine's guard and changing
 * goes only where the thread may change files. An open to read gets its descriptor from
 * openRegularFile, wraps it in a C stream and hands it to a GuardedHandle, which serves GDAL from
 * then on. An open to write, and each call that removes, renames or makes something, asks
 * mayChangeFiles first and then goes to the handler that was in place before. Queries such as Stat
 * and directory listings pass straight to that handler. guardGdalFiles puts the wrapper in place,
 * and has to run before GDAL opens files for this to hold.
 */
#include "GuardedFileSystem.h"

#include "orvada/base/GuardedFile.h"

#include <cerrno>
#include <cpl_vsi_virtual.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/types.h>
#include <unistd.h>

namespace orvada {

namespace {

    // Any of w, a or + makes an open count as writing: "rb" reads, while "r+b" writes, although it
    // starts with r. A null access counts as reading.
    bool writes(const char *access) { return std::strpbrk(access ? access : "", "wa+") != nullptr; }

    // A file opened by the guard, read through the C library's buffered stream as GDAL's own
    // handler reads. It never writes.
    class GuardedHandle final : public VSIVirtualHandle
    {
    public:
        explicit GuardedHandle(FILE *file) : m_file(file) { }
        ~GuardedHandle() override { Close(); }

        int Seek(vsi_l_offset offset, int whence) override
        {
            // A seek to where the stream already is costs nothing: drivers seek before most reads.
            if (whence == SEEK_SET && offset == m_offset && !m_atEnd)
                return 0;
            // An offset above INT64_MAX would turn negative as an off_t, so it is refused before
            // the stream sees it.
            if (offset > vsi_l_offset(INT64_MAX) || ::fseeko(m_file, off_t(offset), whence) != 0)
                return -1;
            // fseeko has cleared the stream's own end mark, and this one follows it. The shortcut
            // above is skipped at the end of the file for the same reason: without a real seek the
            // stream would keep its mark.
            m_atEnd = false;
            const off_t at = ::ftello(m_file);
            m_offset = at < 0 ? 0 : vsi_l_offset(at);
            return 0;
        }

        vsi_l_offset Tell() override { return m_offset; }

        // Returns the number of whole items read, as fread does, and keeps m_offset in step with
        // the stream so that Tell and the shortcut in Seek need no system call.
        size_t Read(void *into, size_t size, size_t count) override
        {
            const size_t read = std::fread(into, size, count, m_file);
            if (read == count) {
                m_offset += vsi_l_offset(read) * size;
            } else {
                // A short read may stop inside an item, so the count does not give the position.
                // With 30 bytes left, 10 items of 4 asked for give 7 whole items, or 28 bytes, but
                // the stream has moved by 30: it is asked where it is.
                const off_t at = ::ftello(m_file);
                m_offset = at < 0 ? m_offset : vsi_l_offset(at);
                m_atEnd = std::feof(m_file) != 0;
            }
            return read;
        }

        size_t Write(const void *, size_t, size_t) override
        {
            errno = EBADF;
            return 0;
        }

        int Eof() override { return m_atEnd ? 1 : 0; }

        int Close() override
        {
            if (!m_file)
                return 0;
            // fclose closes the guard's descriptor too, since the stream took it over. m_file is
            // then null, which makes a second Close, such as the destructor's after an explicit
            // one, do nothing.
            const int closed = std::fclose(m_file);
            m_file = nullptr;
            return closed == 0 ? 0 : -1;
        }

        int Truncate(vsi_l_offset) override
        {
            errno = EBADF;
            return -1;
        }

        void *GetNativeFileDescriptor() override
        {
            return reinterpret_cast<void *>(std::intptr_t(::fileno(m_file)));
        }

        bool HasPRead() const override { return true; }

        // Reads at a given offset through the descriptor, past the stream's buffer, and moves
        // neither the stream nor m_offset. Fewer bytes than asked for means that the end of the
        // file or an error was met.
        size_t PRead(void *into, size_t bytes, vsi_l_offset offset) const override
        {
            size_t done = 0;
            // pread may give less than it was asked for before the end, so it is repeated from
            // where it stopped. Of 100 bytes, a first call giving 60 is followed by one for 40 at
            // offset + 60.
            while (done < bytes) {
                const ssize_t n = ::pread(::fileno(m_file), static_cast<char *>(into) + done,
                    bytes - done, off_t(offset + done));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                done += size_t(n);
            }
            return done;
        }

    private:
        FILE *m_file;
        // Where the stream stands, kept here by Seek and Read.
        vsi_l_offset m_offset = 0;
        // Set only by a Read that fell short at the end of the file, not by reaching the last byte
        // exactly.
        bool m_atEnd = false;
    };

    // GDAL's handler of every name that is not one of its virtual file systems, wrapped: reads
    // through the guard, the rest to GDAL's own handler but for changes while the thread only
    // reads.
    class GuardedFileSystem final : public VSIFilesystemHandler
    {
    public:
        explicit GuardedFileSystem(VSIFilesystemHandler *inner) : m_inner(inner) { }

        VSIVirtualHandle *Open(
            const char *name, const char *access, bool setError, CSLConstList options) override
        {
            if (writes(access)) {
                if (!mayChangeFiles())
                    return failed(name, setError);
                return m_inner->Open(name, access, setError, options);
            }
            const int fd = openRegularFile(name, O_RDONLY);
            if (fd < 0)
                return failed(name, setError);
            // The stream owns the descriptor only once fdopen succeeds; until then it has to be
            // closed here.
            FILE *file = ::fdopen(fd, "rb");
            if (!file) {
                ::close(fd);
                return failed(name, setError);
            }
            return new GuardedHandle(file);
        }

        int Stat(const char *name, VSIStatBufL *stat, int flags) override
        {
            return m_inner->Stat(name, stat, flags);
        }

        int Unlink(const char *name) override
        {
            return mayChangeFiles() ? m_inner->Unlink(name) : -1;
        }

        int Rename(const char *from, const char *to) override
        {
            return mayChangeFiles() ? m_inner->Rename(from, to) : -1;
        }

        int Mkdir(const char *name, long mode) override
        {
            return mayChangeFiles() ? m_inner->Mkdir(name, mode) : -1;
        }

        int Rmdir(const char *name) override
        {
            return mayChangeFiles() ? m_inner->Rmdir(name) : -1;
        }

        char **ReadDirEx(const char *name, int maxFiles) override
        {
            return m_inner->ReadDirEx(name, maxFiles);
        }

        char **SiblingFiles(const char *name) override { return m_inner->SiblingFiles(name); }

        int IsCaseSensitive(const char *name) override { return m_inner->IsCaseSensitive(name); }

        GIntBig GetDiskFreeSpace(const char *name) override
        {
            return m_inner->GetDiskFreeSpace(name);
        }

        int SupportsSparseFiles(const char *name) override
        {
            return m_inner->SupportsSparseFiles(name);
        }

        VSIDIR *OpenDir(const char *name, int depth, const char *const *options) override
        {
            return m_inner->OpenDir(name, depth, options);
        }

        bool SupportsSequentialWrite(const char *name, bool allowTemporary) override
        {
            return m_inner->SupportsSequentialWrite(name, allowTemporary);
        }

        bool SupportsRandomWrite(const char *name, bool allowTemporary) override
        {
            return m_inner->SupportsRandomWrite(name, allowTemporary);
        }

    private:
        // Takes the reason from errno as it stands at the call. GDAL's error is raised only where
        // the caller asked for it, but null is returned either way.
        static VSIVirtualHandle *failed(const char *name, bool setError)
        {
            if (setError)
                VSIError(VSIE_FileError, "%s: %s", name, std::strerror(errno));
            return nullptr;
        }

        // The handler that was in place before this one; it is not deleted here.
        VSIFilesystemHandler *m_inner;
    };

} // namespace

void guardGdalFiles()
{
    // A second run would fetch this wrapper as the inner handler and wrap it again.
    static std::once_flag once;
    std::call_once(once, [] {
        // The handler of a plain path is GDAL's default one; it lives as long as the process, as
        // this one does.
        VSIFilesystemHandler *inner = VSIFileManager::GetHandler("/");
        // The empty prefix stands for the default handler. The inner one has to be fetched before
        // this line: afterwards the lookup would return the wrapper, which would then call itself.
        VSIFileManager::InstallHandler("", new GuardedFileSystem(inner));
    });
}

} // namespace orvada
