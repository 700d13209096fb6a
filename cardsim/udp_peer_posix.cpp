/*
 * Sends and receives UDP datagrams over IPv4 with Linux sockets, and waits on many of them through
 * epoll. A peer must be opened before it can receive, send or join a set; Open replaces any
 * earlier socket. The set borrows the descriptors of its peers and owns just the epoll object,
 * returning the caller's tags for the sockets that are ready, whose datagrams are then read with
 * Receive. Failures come back as a return value with a message in error, and an interrupted wait
 * counts as one in which nothing came.
 */
#include "cardsim/udp_peer.h"

#include "cardsim/card_settings.h"
#include "link/ip_text.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace cardsim {

namespace {

constexpr const char* TEXT_BAD_ADDRESS = "not an IPv4 address:";
constexpr const char* TEXT_SOCKET = "socket:";
constexpr const char* TEXT_BIND = "bind";
constexpr const char* TEXT_RECEIVE = "recvfrom:";
constexpr const char* TEXT_SEND = "sendto";
constexpr const char* TEXT_NOT_OPEN = "socket not open";
constexpr const char* TEXT_WAIT = "epoll:";
// More than the largest UDP payload over IPv4, 65507 bytes, so recvfrom does not cut a datagram
// short.
constexpr std::size_t MAX_DATAGRAM = 65536;

std::string SystemText(int code) {
    return std::strerror(code);
}

// Endpoints hold host byte order and the system wants network order: 0x7F29080A goes out as the
// bytes 127, 41, 8, 10.
sockaddr_in ToSockaddr(const UdpEndpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(endpoint.address);
    address.sin_port = htons(endpoint.port);
    return address;
}

} // namespace

std::string EndpointText(const UdpEndpoint& endpoint) {
    const std::uint32_t a = endpoint.address;
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
           std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255) + ":" +
           std::to_string(endpoint.port);
}

UdpPeer::~UdpPeer() {
    Close();
}

// Closes the old socket first and sets the members only after a successful bind, so a failed call
// leaves the peer closed.
bool UdpPeer::Open(const std::string& address, std::uint16_t port, std::string& error) {
    Close();
    UdpEndpoint local;
    if (!::ParseIpv4(address, local.address)) {
        error = std::string(TEXT_BAD_ADDRESS) + " " + address;
        return false;
    }
    local.port = port;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string(TEXT_SOCKET) + " " + SystemText(errno);
        return false;
    }
    // The tool on the same host binds the same port on every address; both sockets must
    // allow the sharing for either to have it.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in bound = ToSockaddr(local);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0) {
        // The message is built before close, which could change errno.
        error = std::string(TEXT_BIND) + " " + EndpointText(local) + ": " + SystemText(errno);
        ::close(fd);
        return false;
    }
    sockaddr_in actual{};
    socklen_t length = sizeof actual;
    // With port 0 this is how the chosen port becomes known. If the query fails, the requested
    // port stays.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&actual), &length) == 0)
        local.port = ntohs(actual.sin_port);
    m_fd = fd;
    m_local = local;
    return true;
}

// May be called repeatedly. m_local is left as it was, so Local still gives the last bound
// endpoint.
void UdpPeer::Close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

int UdpPeer::Receive(std::string& bytes, UdpEndpoint& from, int timeoutMs, std::string& error) {
    if (m_fd < 0) {
        error = TEXT_NOT_OPEN;
        return -1;
    }
    // A timeout of zero or less skips the wait and goes straight to the read, which does not
    // block.
    if (timeoutMs > 0) {
        pollfd waiting{m_fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, timeoutMs);
        if (ready == 0 || (ready < 0 && errno == EINTR))
            return 0;
        if (ready < 0) {
            error = std::string(TEXT_RECEIVE) + " " + SystemText(errno);
            return -1;
        }
    }
    // The buffer is a member so that later calls reuse its memory.
    m_buffer.resize(MAX_DATAGRAM);
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    // Even after poll reports data, Linux may drop the datagram, for instance on a bad checksum.
    // MSG_DONTWAIT keeps the read from hanging then, and the call returns 0.
    const ssize_t n = ::recvfrom(m_fd, m_buffer.data(), m_buffer.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&sender), &length);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return 0;
        error = std::string(TEXT_RECEIVE) + " " + SystemText(errno);
        return -1;
    }
    // An empty datagram is valid: n is 0, bytes becomes empty and the result is still 1.
    bytes.assign(m_buffer.data(), static_cast<std::size_t>(n));
    from.address = ntohl(sender.sin_addr.s_addr);
    from.port = ntohs(sender.sin_port);
    return 1;
}

bool UdpPeer::SendTo(const UdpEndpoint& to, std::string_view bytes, std::string& error) {
    if (m_fd < 0) {
        error = TEXT_NOT_OPEN;
        return false;
    }
    const sockaddr_in target = ToSockaddr(to);
    const ssize_t n = ::sendto(m_fd, bytes.data(), bytes.size(), 0,
                               reinterpret_cast<const sockaddr*>(&target), sizeof target);
    // A partial send sets no errno, so EMSGSIZE stands in for the message.
    if (n < 0 || static_cast<std::size_t>(n) != bytes.size()) {
        error = std::string(TEXT_SEND) + " " + EndpointText(to) + ": " + SystemText(n < 0 ? errno : EMSGSIZE);
        return false;
    }
    return true;
}

// Closes the epoll object only; the sockets belong to their peers.
UdpPeerSet::~UdpPeerSet() {
    if (m_waiter >= 0)
        ::close(m_waiter);
}

bool UdpPeerSet::Add(const UdpPeer& peer, std::size_t tag, std::string& error) {
    if (peer.m_fd < 0) {
        error = TEXT_NOT_OPEN;
        return false;
    }
    // Created with the first member. If that fails, errno survives to the test below, and the next
    // Add tries again.
    if (m_waiter < 0)
        m_waiter = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = tag;
    if (m_waiter < 0 || ::epoll_ctl(m_waiter, EPOLL_CTL_ADD, peer.m_fd, &event) != 0) {
        error = std::string(TEXT_WAIT) + " " + SystemText(errno);
        return false;
    }
    // Recorded only once epoll has accepted the socket, so the size matches what Wait can report.
    // Adding the same open peer twice fails in epoll_ctl.
    m_members.emplace_back(peer.m_fd, tag);
    return true;
}

bool UdpPeerSet::Wait(int timeoutMs, std::vector<std::size_t>& ready, std::string& error) {
    ready.clear();
    if (m_waiter < 0) {
        error = TEXT_NOT_OPEN;
        return false;
    }
    // epoll_wait refuses room for zero events, hence at least one. Room for every member lets one
    // call report them all.
    std::vector<epoll_event> events(std::max<std::size_t>(m_members.size(), 1));
    const int n = ::epoll_wait(m_waiter, events.data(), static_cast<int>(events.size()), timeoutMs);
    if (n < 0) {
        if (errno == EINTR)
            return true;
        error = std::string(TEXT_WAIT) + " " + SystemText(errno);
        return false;
    }
    // The sockets are watched level-triggered, so one with datagrams left unread is reported again
    // by the next Wait.
    for (int i = 0; i < n; ++i)
        ready.push_back(static_cast<std::size_t>(events[static_cast<std::size_t>(i)].data.u64));
    return true;
}

} // namespace cardsim
