// The card simulator's UDP socket on the system socket shim shared with the card link.
#include "cardsim/udp_peer.h"

#include "link/ip_text.h"
#include "link/text.h"

#include <algorithm>
#include <chrono>

namespace cardsim {

namespace {

constexpr const char* TEXT_BAD_ADDRESS = "not an IPv4 address:";
constexpr const char* TEXT_STARTUP = "WSAStartup:";
constexpr const char* TEXT_SOCKET = "socket:";
constexpr const char* TEXT_BIND = "bind";
constexpr const char* TEXT_RECEIVE = "recvfrom:";
constexpr const char* TEXT_SEND = "sendto";
constexpr const char* TEXT_NOT_OPEN = "socket not open";
constexpr std::size_t MAX_DATAGRAM = 65536;

std::string SystemText(int code) {
    const std::wstring text = platform::ErrorText(code);
    return text.empty() ? "error " + std::to_string(code) : Narrow(text);
}

// a.b.c.d in host order (as the endpoint keeps it) to and from the shim's network order.
std::uint32_t NetToHost(std::uint32_t value) {
    return HostToNet(value); // the swap is its own inverse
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

bool UdpPeer::Open(const std::string& address, std::uint16_t port, std::string& error) {
    Close();
    UdpEndpoint local;
    if (!::ParseIpv4(address, local.address)) {
        error = std::string(TEXT_BAD_ADDRESS) + " " + address;
        return false;
    }
    local.port = port;
    int code = 0;
    if (platform::StartSockets(code) != 0) {
        error = std::string(TEXT_STARTUP) + " " + SystemText(code);
        return false;
    }
    m_started = true;
    platform::SocketHandle socket = platform::kNoSocket;
    if (platform::OpenUdpSocket(socket, code) != 0) {
        error = std::string(TEXT_SOCKET) + " " + SystemText(code);
        Close();
        return false;
    }
    // The tool on the same host binds the same port on every address; both sockets must
    // allow the sharing for either to have it. A port the system picks (0) is never shared: with
    // the sharing allowed the system may pick one that another card or tool holds, and then the
    // newer socket takes the datagrams meant for the older one.
    int ignored = 0;
    if (local.port != 0)
        platform::SetReuseAddress(socket, ignored);
    if (platform::Bind(socket, HostToNet(local.address), local.port, code) != 0) {
        error = std::string(TEXT_BIND) + " " + EndpointText(local) + ": " + SystemText(code);
        platform::CloseSocket(socket);
        Close();
        return false;
    }
    if (const std::uint16_t bound = platform::LocalPort(socket); bound != 0)
        local.port = bound;
    m_socket = socket;
    m_local = local;
    return true;
}

void UdpPeer::Close() {
    platform::CloseSocket(m_socket);
    m_socket = platform::kNoSocket;
    if (m_started)
        platform::StopSockets();
    m_started = false;
}

int UdpPeer::Receive(std::string& bytes, UdpEndpoint& from, int timeoutMs, std::string& error) {
    if (m_socket == platform::kNoSocket) {
        error = TEXT_NOT_OPEN;
        return -1;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    m_buffer.resize(MAX_DATAGRAM);
    platform::ReceivedDatagram datagram;
    datagram.buffer = m_buffer.data();
    datagram.capacity = m_buffer.size();
    for (;;) {
        int code = 0;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The wait may end early (where nothing can wake it, it returns every few tens of
        // milliseconds), so it is taken again until the deadline.
        if (left > 0 &&
            platform::WaitReadable(m_socket, platform::kNoSocket, static_cast<int>(left), code) != 0) {
            error = std::string(TEXT_RECEIVE) + " " + SystemText(code);
            return -1;
        }
        std::uint32_t drops = 0;
        bool dropsKnown = false;
        const int got = platform::ReceiveWaiting(m_socket, &datagram, 1, drops, dropsKnown, code);
        if (got < 0) {
            error = std::string(TEXT_RECEIVE) + " " + SystemText(code);
            return -1;
        }
        if (got > 0) {
            bytes.assign(datagram.buffer, std::min(datagram.length, datagram.capacity));
            from.address = NetToHost(datagram.ip);
            from.port = datagram.port;
            return 1;
        }
        if (Clock::now() >= deadline)
            return 0;
    }
}

bool UdpPeer::SendTo(const UdpEndpoint& to, std::string_view bytes, std::string& error) {
    if (m_socket == platform::kNoSocket) {
        error = TEXT_NOT_OPEN;
        return false;
    }
    int code = 0;
    if (platform::SendTo(m_socket, bytes.data(), bytes.size(), HostToNet(to.address), to.port, code) != 0) {
        error = std::string(TEXT_SEND) + " " + EndpointText(to) + ": " + SystemText(code);
        return false;
    }
    return true;
}

bool UdpPeerSet::Add(const UdpPeer& peer, std::size_t tag, std::string& error) {
    if (peer.m_socket == platform::kNoSocket) {
        error = TEXT_NOT_OPEN;
        return false;
    }
    int code = 0;
    if (m_members.Add(peer.m_socket, tag, code) != 0) {
        error = std::string(platform::SocketSet::WaitCall()) + ": " + SystemText(code);
        return false;
    }
    return true;
}

bool UdpPeerSet::Wait(int timeoutMs, std::vector<std::size_t>& ready, std::string& error) {
    ready.clear();
    if (m_members.Size() == 0) {
        error = TEXT_NOT_OPEN;
        return false;
    }
    int code = 0;
    if (m_members.Wait(timeoutMs, ready, code) != 0) {
        error = std::string(platform::SocketSet::WaitCall()) + ": " + SystemText(code);
        return false;
    }
    return true;
}

} // namespace cardsim
