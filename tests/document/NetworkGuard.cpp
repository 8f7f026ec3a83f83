// Preloaded into a test that must not reach the network: every attempt to connect to, send to
// or look up anything but a local socket is written to the file that NETWORK_GUARD_LOG names
// and refused, so nothing leaves the machine even where no network namespace can be made.

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void record(const char *what, const char *detail)
{
    const char *log = std::getenv("NETWORK_GUARD_LOG");
    if (!log)
        return;
    char line[512];
    const int n = std::snprintf(line, sizeof line, "%s %s\n", what, detail ? detail : "");
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    if (n > 0) [[maybe_unused]]
        const ssize_t written
            = ::write(fd, line, std::size_t(n) < sizeof line ? std::size_t(n) : sizeof line - 1);
    ::close(fd);
}

// Whether an address is one of the network's, and its text.
bool isNetwork(const sockaddr *address, char *text, std::size_t size)
{
    if (!address)
        return false;
    if (address->sa_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(address)->sin_addr, text,
            socklen_t(size));
        return true;
    }
    if (address->sa_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr, text,
            socklen_t(size));
        return true;
    }
    return false;
}

template <typename F> F next(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int connect(int fd, const sockaddr *address, socklen_t length)
{
    char text[64] = "";
    if (isNetwork(address, text, sizeof text)) {
        record("connect", text);
        errno = ENETUNREACH;
        return -1;
    }
    static const auto real = next<int (*)(int, const sockaddr *, socklen_t)>("connect");
    return real(fd, address, length);
}

ssize_t sendto(
    int fd, const void *data, size_t size, int flags, const sockaddr *address, socklen_t length)
{
    char text[64] = "";
    if (isNetwork(address, text, sizeof text)) {
        record("sendto", text);
        errno = ENETUNREACH;
        return -1;
    }
    static const auto real
        = next<ssize_t (*)(int, const void *, size_t, int, const sockaddr *, socklen_t)>("sendto");
    return real(fd, data, size, flags, address, length);
}

ssize_t sendmsg(int fd, const msghdr *message, int flags)
{
    char text[64] = "";
    if (message && isNetwork(static_cast<const sockaddr *>(message->msg_name), text, sizeof text)) {
        record("sendmsg", text);
        errno = ENETUNREACH;
        return -1;
    }
    static const auto real = next<ssize_t (*)(int, const msghdr *, int)>("sendmsg");
    return real(fd, message, flags);
}

int getaddrinfo(const char *node, const char *service, const addrinfo *hints, addrinfo **result)
{
    record("getaddrinfo", node);
    (void)service;
    (void)hints;
    (void)result;
    return EAI_FAIL;
}

hostent *gethostbyname(const char *name)
{
    record("gethostbyname", name);
    h_errno = NO_RECOVERY;
    return nullptr;
}

} // extern "C"
