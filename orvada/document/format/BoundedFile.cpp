/*
 * Reads a whole file into memory under a size limit, from the binary's resources or from disk. For
 * a disk file, readBoundedFile checks type and size by name, opens it, checks the type again on
 * the descriptor, then reads in blocks while counting. Each failure sets why to a phrase that is
 * meant to follow the file's name.
 */
#include "BoundedFile.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvada {

namespace {

    // 2097152 gives "2 MiB"; 1500000 is no whole number of MiB and is given in bytes.
    QString tooLarge(qint64 maxBytes)
    {
        if (maxBytes >= 1024 * 1024 && maxBytes % (1024 * 1024) == 0)
            return QStringLiteral("is larger than %1 MiB").arg(maxBytes / (1024 * 1024));
        return QStringLiteral("is larger than %1 bytes").arg(maxBytes);
    }

    bool readResource(const QString &path, qint64 maxBytes, QByteArray &bytes, QString &why)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            why = QStringLiteral("is missing from the binary");
            return false;
        }
        if (file.size() > maxBytes) {
            why = tooLarge(maxBytes);
            return false;
        }
        bytes = file.readAll();
        return true;
    }

} // namespace

bool readBoundedFile(const QString &path, qint64 maxBytes, QByteArray &bytes, QString &why)
{
    if (path.startsWith(QLatin1String(":/")))
        return readResource(path, maxBytes, bytes, why);
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::stat(name.constData(), &st) != 0) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        why = QStringLiteral("is a folder, not a file");
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = QStringLiteral("is not a regular file (a device, pipe or socket)");
        return false;
    }
    if (st.st_size > maxBytes) {
        why = tooLarge(maxBytes);
        return false;
    }
    // Without O_NONBLOCK, opening a pipe that was put in the file's place would wait for a writer.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // The file may have been swapped since the stat: check again on what was opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        why = QStringLiteral("is not a regular file");
        return false;
    }
    bytes.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The error text is taken before close, which may change errno.
            why = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        bytes.append(buffer, n);
        // The size from stat is not relied on: a file that grows meanwhile is stopped here, at
        // most one buffer past the limit.
        if (bytes.size() > maxBytes) {
            ::close(fd);
            why = tooLarge(maxBytes);
            return false;
        }
    }
    ::close(fd);
    return true;
}

} // namespace orvada
