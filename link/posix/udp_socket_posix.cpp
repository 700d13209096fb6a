// POSIX datagram sockets for the card link.
#include "link/platform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {
int Fd(SocketHandle handle) {
    return static_cast<int>(handle);
}
} // namespace

int StartSockets(int& error) {
    error = 0;
    return 0;
}

void StopSockets() {}

int OpenUdpSocket(SocketHandle& handle, int& error) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        handle = kNoSocket;
        return -1;
    }
    handle = fd;
    return 0;
}

int SetReuseAddress(SocketHandle handle, int& error) {
    const int on = 1;
    if (::setsockopt(Fd(handle), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        error = errno;
        return -1;
    }
    return 0;
}

int SetReceiveTimeout(SocketHandle handle, int milliseconds, int& error) {
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
    if (::setsockopt(Fd(handle), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        error = errno;
        return -1;
    }
    return 0;
}

int BindAny(SocketHandle handle, std::uint16_t port, int& error) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    if (::bind(Fd(handle), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        error = errno;
        return -1;
    }
    return 0;
}

std::uint16_t LocalPort(SocketHandle handle) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(Fd(handle), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

void CloseSocket(SocketHandle handle) {
    if (handle != kNoSocket)
        ::close(Fd(handle));
}

int SendTo(SocketHandle handle, const void* data, std::size_t length, std::uint32_t ip, std::uint16_t port,
           int& error) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = ip;
    addr.sin_port = htons(port);
    for (;;) {
        const ssize_t sent = ::sendto(Fd(handle), data, length, MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        if (sent >= 0)
            return 0;
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}

int ReceiveFrom(SocketHandle handle, void* buffer, std::size_t capacity, int timeoutMs, std::size_t& length,
                std::uint32_t& sourceIp, std::uint16_t& sourcePort, int& error) {
    pollfd pfd{};
    pfd.fd = Fd(handle);
    pfd.events = POLLIN;
    const int ready = ::poll(&pfd, 1, timeoutMs < 0 ? 0 : timeoutMs);
    if (ready < 0) {
        if (errno == EINTR)
            return 1;
        error = errno;
        return -1;
    }
    if (ready == 0) {
        error = ETIMEDOUT;
        return -1;
    }
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    // MSG_TRUNC makes the call return the datagram's real length, so an oversized one is seen.
    const ssize_t got = ::recvfrom(Fd(handle), buffer, capacity, MSG_TRUNC | MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return 1; // woken without a datagram after all
        error = errno;
        return -1;
    }
    length = static_cast<std::size_t>(got);
    sourceIp = from.sin_addr.s_addr;
    sourcePort = ntohs(from.sin_port);
    return 0;
}

int ClaimPort(std::uint16_t port, SocketHandle& claim, int& error) {
    // A name in the abstract socket namespace: it belongs to the network namespace, exactly
    // where the UDP port is shared, and it goes away with the process that holds it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    char name[sizeof addr.sun_path - 1];
    const int length = std::snprintf(name, sizeof name, "vx418-card-port-%u", static_cast<unsigned>(port));
    std::memcpy(addr.sun_path + 1, name, static_cast<std::size_t>(length));
    const auto size =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(length));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), size) != 0) {
        error = errno;
        ::close(fd);
        return -1;
    }
    claim = fd;
    return 0;
}

void ReleasePortClaim(SocketHandle claim) {
    if (claim != kNoSocket)
        ::close(Fd(claim));
}

int PortInUseErrorCode() {
    return EADDRINUSE;
}

int TimeoutErrorCode() {
    return ETIMEDOUT;
}
int MessageTooLongErrorCode() {
    return EMSGSIZE;
}
int NoDestinationErrorCode() {
    return EDESTADDRREQ;
}

} // namespace platform
