// The card simulator's UDP socket on Winsock 2.
#include "cardsim/udp_peer.h"

#include "cardsim/card_settings.h"
#include "link/ip_text.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <vector>

namespace cardsim {

namespace {

// Turns off the report of an ICMP "port unreachable" as a failure of the next receive
// (the control code is missing from some SDK headers).
constexpr DWORD kUdpConnReset = _WSAIOW(IOC_VENDOR, 12);

constexpr const char* TEXT_BAD_ADDRESS = "not an IPv4 address:";
constexpr const char* TEXT_SOCKET = "socket:";
constexpr const char* TEXT_BIND = "bind";
constexpr const char* TEXT_RECEIVE = "recvfrom:";
constexpr const char* TEXT_SEND = "sendto";
constexpr const char* TEXT_NOT_OPEN = "socket not open";
constexpr const char* TEXT_WAIT = "WSAPoll:";
// A UDP length field has 16 bits, so no datagram fills a buffer of this size and recvfrom has no
// reason to cut one.
constexpr std::size_t MAX_DATAGRAM = 65536;

constexpr const char* TEXT_STARTUP = "WSAStartup:";

// Gives the system's message for an error code without its line end, so that it can close a
// one-line error. A code the system has no text for becomes "error N".
std::string SystemText(int code) {
    char* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer,
    // hence the cast, and the text must go back through LocalFree. Inserts are ignored because a
    // system message may hold placeholders and no arguments are passed for them.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result = length != 0 && text != nullptr ? std::string(text, length) : std::string();
    if (text != nullptr)
        LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r'))
        result.pop_back();
    return result.empty() ? "error " + std::to_string(code) : result;
}

// The peer keeps its socket in an int: socket handles carry 32 significant bits on 64-bit
// Windows, and sign extension gives the handle back.
SOCKET Sock(int stored) {
    return static_cast<SOCKET>(static_cast<std::intptr_t>(stored));
}

// UdpEndpoint holds address and port in host byte order; the conversion to network order happens
// here, and Receive does the reverse.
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

// Closes any earlier socket first, even if the new address then proves bad. m_fd is set only after
// everything has succeeded, so a failed Open leaves the peer closed.
bool UdpPeer::Open(const std::string& address, std::uint16_t port, std::string& error) {
    Close();
    UdpEndpoint local;
    if (!::ParseIpv4(address, local.address)) {
        error = std::string(TEXT_BAD_ADDRESS) + " " + address;
        return false;
    }
    local.port = port;
    WSADATA data{};
    // WSAStartup returns its error code itself; WSAGetLastError cannot be used until it has
    // succeeded. From here on each failure path needs its own WSACleanup.
    if (const int started = WSAStartup(MAKEWORD(2, 2), &data); started != 0) {
        error = std::string(TEXT_STARTUP) + " " + SystemText(started);
        return false;
    }
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        // The error code is read before WSACleanup, which could replace it.
        error = std::string(TEXT_SOCKET) + " " + SystemText(WSAGetLastError());
        WSACleanup();
        return false;
    }
    BOOL reportReset = FALSE;
    DWORD returned = 0;
    // The result is not checked: if the setting does not take, Receive still turns WSAECONNRESET
    // into "nothing received".
    WSAIoctl(s, kUdpConnReset, &reportReset, sizeof reportReset, nullptr, 0, &returned, nullptr, nullptr);
    // The tool on the same host binds the same port on every address; both sockets must
    // allow the sharing for either to have it.
    const BOOL on = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    const sockaddr_in bound = ToSockaddr(local);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0) {
        // The message is built before closesocket, which could change the last error.
        error = std::string(TEXT_BIND) + " " + EndpointText(local) + ": " + SystemText(WSAGetLastError());
        ::closesocket(s);
        WSACleanup();
        return false;
    }
    // Port 0 lets the system choose a port, so the real one is asked for after the bind. If that
    // fails, m_local keeps the requested port.
    sockaddr_in actual{};
    int length = sizeof actual;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&actual), &length) == 0)
        local.port = ntohs(actual.sin_port);
    // From here the peer owns the socket and one Winsock startup, and Close gives both back.
    m_fd = static_cast<int>(static_cast<std::intptr_t>(s));
    m_local = local;
    return true;
}

// May be called repeatedly: m_fd is -1 after the first call, so WSACleanup runs once for each
// successful Open.
void UdpPeer::Close() {
    if (m_fd >= 0) {
        ::closesocket(Sock(m_fd));
        WSACleanup();
    }
    m_fd = -1;
}

// Returns 1 with a datagram in bytes and its sender in from, 0 when there was none, and -1 with
// error set. An empty datagram also returns 1, with bytes empty; on 0 and -1 both outputs stay as
// they were.
int UdpPeer::Receive(std::string& bytes, UdpEndpoint& from, int timeoutMs, std::string& error) {
    if (m_fd < 0) {
        error = TEXT_NOT_OPEN;
        return -1;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Sock(m_fd), &readable);
    timeval wait{};
    // Splits the milliseconds as timeval wants them: 1500 becomes 1 s and 500000 µs.
    wait.tv_sec = timeoutMs / 1000;
    wait.tv_usec = (timeoutMs % 1000) * 1000;
    // Winsock ignores the first argument of select, so 0 will do.
    const int ready = ::select(0, &readable, nullptr, nullptr, &wait);
    if (ready == 0)
        return 0;
    if (ready == SOCKET_ERROR) {
        error = std::string(TEXT_RECEIVE) + " " + SystemText(WSAGetLastError());
        return -1;
    }
    m_buffer.resize(MAX_DATAGRAM);
    sockaddr_in sender{};
    int length = sizeof sender;
    const int n = ::recvfrom(Sock(m_fd), m_buffer.data(), static_cast<int>(m_buffer.size()), 0,
                             reinterpret_cast<sockaddr*>(&sender), &length);
    if (n == SOCKET_ERROR) {
        const int code = WSAGetLastError();
        // These codes leave the socket usable and only mean that no datagram came this time, so
        // the caller sees the same result as for a timeout.
        if (code == WSAEWOULDBLOCK || code == WSAEINTR || code == WSAECONNRESET)
            return 0;
        error = std::string(TEXT_RECEIVE) + " " + SystemText(code);
        return -1;
    }
    // The length is passed explicitly because a datagram may hold zero bytes.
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
    const int n = ::sendto(Sock(m_fd), bytes.data(), static_cast<int>(bytes.size()), 0,
                           reinterpret_cast<const sockaddr*>(&target), sizeof target);
    // A short count comes from a call that succeeded and so left no error code; WSAEMSGSIZE stands
    // in for it.
    if (n == SOCKET_ERROR || static_cast<std::size_t>(n) != bytes.size()) {
        error = std::string(TEXT_SEND) + " " + EndpointText(to) + ": " +
                SystemText(n == SOCKET_ERROR ? WSAGetLastError() : WSAEMSGSIZE);
        return false;
    }
    return true;
}

UdpPeerSet::~UdpPeerSet() = default;

// Stores the peer's socket number, not its ownership. The peer must stay open while the set is in
// use, and after a new Open it has to be added again.
bool UdpPeerSet::Add(const UdpPeer& peer, std::size_t tag, std::string& error) {
    if (peer.m_fd < 0) {
        error = TEXT_NOT_OPEN;
        return false;
    }
    m_members.emplace_back(peer.m_fd, tag);
    return true;
}

// Fills ready with the tags of the peers that have something to report, in the order they were
// added. A timeout is no failure: it returns true with ready empty.
bool UdpPeerSet::Wait(int timeoutMs, std::vector<std::size_t>& ready, std::string& error) {
    ready.clear();
    if (m_members.empty()) {
        error = TEXT_NOT_OPEN;
        return false;
    }
    std::vector<WSAPOLLFD> waiting(m_members.size());
    for (std::size_t i = 0; i < m_members.size(); ++i) {
        // waiting and m_members share their index, which leads from a poll result back to its tag.
        waiting[i].fd = Sock(m_members[i].first);
        waiting[i].events = POLLRDNORM;
    }
    const int n = ::WSAPoll(waiting.data(), static_cast<ULONG>(waiting.size()), timeoutMs);
    if (n == SOCKET_ERROR) {
        error = std::string(TEXT_WAIT) + " " + SystemText(WSAGetLastError());
        return false;
    }
    for (std::size_t i = 0; i < waiting.size() && n > 0; ++i) {
        // Error and hang-up flags count as ready too, so that the caller's next Receive on that
        // peer brings the error out.
        if (waiting[i].revents != 0)
            ready.push_back(m_members[i].second);
    }
    return true;
}

} // namespace cardsim
