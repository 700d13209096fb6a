// POSIX datagram sockets for the card link and the card simulator, and the system's error texts.
#include "link/platform.h"
#include "link/text.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {
// Fd and Handle are inverse casts: a SocketHandle here carries the plain descriptor number, for
// sockets, wakers and port claims alike.
int Fd(SocketHandle handle) {
    return static_cast<int>(handle);
}
SocketHandle Handle(int fd) {
    return static_cast<SocketHandle>(fd);
}
} // namespace

// POSIX sockets need no process-wide setup, so this cannot fail and StopSockets has nothing to
// undo.
int StartSockets(int& error) {
    error = 0;
    return 0;
}

void StopSockets() {}

int OpenUdpSocket(SocketHandle& handle, int& error) {
    // SOCK_CLOEXEC sets the flag in the same call, so a program started meanwhile from another
    // thread cannot inherit the socket.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        handle = kNoSocket;
        return -1;
    }
    handle = Handle(fd);
    return 0;
}

// Has to come before Bind, because the kernel looks at the option when it checks the address for
// conflicts.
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
    // The remainder becomes microseconds: 2500 ms gives 2 s and 500000 us. A value of 0 leaves the
    // timeval all zero, which the kernel takes as no timeout at all, so a receive may then block
    // for good.
    tv.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
    if (::setsockopt(Fd(handle), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        error = errno;
        return -1;
    }
    return 0;
}

int BindAny(SocketHandle handle, std::uint16_t port, int& error) {
    return Bind(handle, htonl(INADDR_ANY), port, error);
}

// ip is already in network byte order and is stored as it is, while port is in host order and
// swapped here. SendTo takes the pair the same way and ReceiveWaiting returns it so, which lets a
// sender's address be used for the reply unchanged.
int Bind(SocketHandle handle, std::uint32_t ip, std::uint16_t port, int& error) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = ip;
    addr.sin_port = htons(port);
    if (::bind(Fd(handle), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        error = errno;
        return -1;
    }
    return 0;
}

// Asks the kernel, so it also finds the port the system picked when Bind was given port 0. A
// result of 0 means a failed query or a socket not bound yet.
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
        // A datagram is taken whole or not at all, so there is no partial count to continue from;
        // only a call interrupted by a signal is repeated.
        if (sent >= 0)
            return 0;
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}

int SetReceiveBuffer(SocketHandle handle, std::size_t bytes, std::size_t& effective, int& error) {
    // The kernel doubles the request, so it is held to half of INT_MAX to keep the doubled value
    // within an int.
    const int wanted = static_cast<int>(std::min<std::size_t>(bytes, INT_MAX / 2));
    error = 0;
    // Past the system's cap with the right to administer the network (the right the ARP entry
    // needs anyway); otherwise as much as the cap allows.
    int result = 0;
    if (::setsockopt(Fd(handle), SOL_SOCKET, SO_RCVBUFFORCE, &wanted, sizeof wanted) != 0 &&
        ::setsockopt(Fd(handle), SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted) != 0) {
        error = errno;
        result = -1;
    }
    // Read back because SO_RCVBUF succeeds even when the kernel cuts the request to its cap. With
    // a cap of 200000, asking for 1000000 reads back as 400000 and makes effective 200000.
    int granted = 0;
    socklen_t length = sizeof granted;
    if (::getsockopt(Fd(handle), SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0) {
        effective = 0;
        return -1;
    }
    // The system keeps twice what was asked, the other half for its own bookkeeping.
    effective = static_cast<std::size_t>(granted > 0 ? granted : 0) / 2;
    return result;
}

bool EnableArrivalInfo(SocketHandle handle) {
    const int on = 1;
    // Both options are tried even if the first fails, so ReceiveWaiting still gets whichever one
    // the kernel accepted.
    const bool stamped = ::setsockopt(Fd(handle), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
    const bool counted = ::setsockopt(Fd(handle), SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) == 0;
    return stamped && counted;
}

// Takes datagrams already queued, in one system call and without blocking; the result is how many
// entries were filled, 0 when none is waiting. drops and dropsKnown are written only when a count
// arrives, so the caller must give them their starting values.
int ReceiveWaiting(SocketHandle handle, ReceivedDatagram* datagrams, int count, std::uint32_t& drops,
                   bool& dropsKnown, int& error) {
    constexpr int kBatch = 64;
    // Room for the arrival stamp and the drop count of each datagram.
    constexpr std::size_t kControl = CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(std::uint32_t));
    // The arrays below are fixed in size, so a count of 100 is served as 64 and the rest stays
    // queued for the next call.
    count = std::min(count, kBatch);
    if (count <= 0)
        return 0;
    mmsghdr headers[kBatch];
    iovec vectors[kBatch];
    sockaddr_in from[kBatch];
    alignas(cmsghdr) unsigned char control[kBatch][kControl];
    // The kernel is handed the first count headers only, so the others may stay uninitialised.
    std::memset(headers, 0, sizeof(mmsghdr) * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        vectors[i].iov_base = datagrams[i].buffer;
        vectors[i].iov_len = datagrams[i].capacity;
        headers[i].msg_hdr.msg_name = &from[i];
        headers[i].msg_hdr.msg_namelen = sizeof from[i];
        headers[i].msg_hdr.msg_iov = &vectors[i];
        headers[i].msg_hdr.msg_iovlen = 1;
        headers[i].msg_hdr.msg_control = control[i];
        headers[i].msg_hdr.msg_controllen = kControl;
    }
    int got = 0;
    for (;;) {
        // MSG_TRUNC makes each length the datagram's real one, so an oversized one is seen.
        got =
            ::recvmmsg(Fd(handle), headers, static_cast<unsigned>(count), MSG_DONTWAIT | MSG_TRUNC, nullptr);
        if (got >= 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        error = errno;
        return -1;
    }
    // One reading taken after the receive serves the whole batch. It has to be the realtime clock,
    // since SO_TIMESTAMPNS stamps are taken from that one.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t nowNs = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    for (int i = 0; i < got; ++i) {
        ReceivedDatagram& datagram = datagrams[i];
        // May exceed capacity because of MSG_TRUNC: a 2000-byte datagram in a 1500-byte buffer
        // reports 2000 with 1500 bytes stored. Compare the two before reading the buffer up to
        // length.
        datagram.length = headers[i].msg_len;
        datagram.ip = from[i].sin_addr.s_addr;
        datagram.port = ntohs(from[i].sin_port);
        // Stays -1 when no stamp came with the datagram, which keeps an unknown age apart from an
        // age of 0.
        datagram.ageNs = -1;
        msghdr& header = headers[i].msg_hdr;
        for (cmsghdr* entry = CMSG_FIRSTHDR(&header); entry != nullptr; entry = CMSG_NXTHDR(&header, entry)) {
            if (entry->cmsg_level != SOL_SOCKET)
                continue;
            if (entry->cmsg_type == SCM_TIMESTAMPNS && entry->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
                timespec stamp{};
                // Copied rather than read through a cast pointer, as CMSG_DATA does not promise
                // the alignment a timespec needs.
                std::memcpy(&stamp, CMSG_DATA(entry), sizeof stamp);
                const std::int64_t stampNs =
                    static_cast<std::int64_t>(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
                // A clock set back meanwhile makes no datagram younger than just now.
                datagram.ageNs = std::max<std::int64_t>(nowNs - stampNs, 0);
            } else if (entry->cmsg_type == SO_RXQ_OVFL &&
                       entry->cmsg_len >= CMSG_LEN(sizeof(std::uint32_t))) {
                // The kernel's count is a running total since the socket was created, so a later
                // datagram's value replaces the earlier one and must not be added to it.
                std::memcpy(&drops, CMSG_DATA(entry), sizeof drops);
                dropsKnown = true;
            }
        }
    }
    return got;
}

// Asks for the drop count directly, so it works even when no datagram arrives to carry it. The
// length check rejects a kernel whose array ends before the drops entry; drops is then left alone.
bool DroppedAtSocket(SocketHandle handle, std::uint32_t& drops) {
    std::uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof info;
    if (::getsockopt(Fd(handle), SOL_SOCKET, SO_MEMINFO, info, &length) != 0 ||
        length < sizeof(std::uint32_t) * (SK_MEMINFO_DROPS + 1))
        return false;
    drops = info[SK_MEMINFO_DROPS];
    return true;
}

int OpenWaker(SocketHandle& waker, int& error) {
    // An eventfd polls as readable while its counter is not zero, so it can sit beside a socket in
    // WaitReadable.
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        error = errno;
        waker = kNoSocket;
        return -1;
    }
    waker = Handle(fd);
    return 0;
}

void Wake(SocketHandle waker) {
    if (waker == kNoSocket)
        return;
    const std::uint64_t one = 1;
    // The result can be ignored: the write would hit EAGAIN only with the counter at its maximum,
    // and then the waker is readable already.
    [[maybe_unused]] const ssize_t written = ::write(Fd(waker), &one, sizeof one);
}

void CloseWaker(SocketHandle waker) {
    if (waker != kNoSocket)
        ::close(Fd(waker));
}

// Returns 0 alike for data, a wake, a timeout or a signal, so the caller must check what happened
// itself. The waker's counter is not read here: once woken, it makes later waits return at once
// too.
int WaitReadable(SocketHandle handle, SocketHandle waker, int timeoutMs, int& error) {
    pollfd fds[2]{};
    fds[0].fd = Fd(handle);
    fds[0].events = POLLIN;
    // poll skips an entry with a negative descriptor, so a missing waker needs no separate call.
    fds[1].fd = waker == kNoSocket ? -1 : Fd(waker);
    fds[1].events = POLLIN;
    if (::poll(fds, 2, timeoutMs < 0 ? -1 : timeoutMs) < 0 && errno != EINTR) {
        error = errno;
        return -1;
    }
    return 0;
}

struct SocketSet::State {
    int epoll = -1;
    std::size_t members = 0;
    std::vector<epoll_event> events;
};

SocketSet::SocketSet() : m_state(std::make_unique<State>()) {}

SocketSet::~SocketSet() {
    if (m_state->epoll >= 0)
        ::close(m_state->epoll);
}

std::size_t SocketSet::Size() const {
    return m_state->members;
}

const char* SocketSet::WaitCall() {
    return "epoll";
}

// The epoll instance is created by the first Add. If that fails, the || below skips epoll_ctl,
// errno still tells why, and the next Add tries again. The tag travels in the event and is what
// Wait hands back.
int SocketSet::Add(SocketHandle handle, std::size_t tag, int& error) {
    if (m_state->epoll < 0)
        m_state->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = tag;
    if (m_state->epoll < 0 || ::epoll_ctl(m_state->epoll, EPOLL_CTL_ADD, Fd(handle), &event) != 0) {
        error = errno;
        return -1;
    }
    ++m_state->members;
    return 0;
}

int SocketSet::Wait(int timeoutMs, std::vector<std::size_t>& ready, int& error) {
    ready.clear();
    if (m_state->epoll < 0) {
        error = EBADF;
        return -1;
    }
    // One slot per member lets a single call report them all; the minimum of 1 is there because
    // epoll_wait refuses an array of size 0.
    m_state->events.resize(std::max<std::size_t>(m_state->members, 1));
    const int n = ::epoll_wait(m_state->epoll, m_state->events.data(),
                               static_cast<int>(m_state->events.size()), timeoutMs);
    if (n < 0) {
        // A signal looks like a timeout to the caller: success with ready empty.
        if (errno == EINTR)
            return 0;
        error = errno;
        return -1;
    }
    for (int i = 0; i < n; ++i)
        ready.push_back(static_cast<std::size_t>(m_state->events[static_cast<std::size_t>(i)].data.u64));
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
    // The copy starts at the second byte, since a leading zero byte is what makes the name
    // abstract. Each byte within the given size belongs to such a name, so size stops at the last
    // character: port 5000 gives 20 characters and a size of 2 + 1 + 20 = 23.
    std::memcpy(addr.sun_path + 1, name, static_cast<std::size_t>(length));
    const auto size =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(length));
    // The bind is the claim itself: while another socket holds the name it fails with EADDRINUSE,
    // the value PortInUseErrorCode returns.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), size) != 0) {
        // Saved before close, which may overwrite errno.
        error = errno;
        ::close(fd);
        return -1;
    }
    claim = Handle(fd);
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

std::wstring ErrorText(int error) {
    // Returns a constant, untranslated string, so no buffer is shared between threads; an unknown
    // code gives null and so an empty text.
    const char* text = strerrordesc_np(error);
    return text != nullptr ? Widen(text) : std::wstring();
}

} // namespace platform
