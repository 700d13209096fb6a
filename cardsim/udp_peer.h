// A small UDP socket for the card simulator: bind to an IPv4 address, wait for
// one datagram with its sender, send one datagram to an address and port.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cardsim {

struct UdpEndpoint {
    std::uint32_t address = 0; // a.b.c.d as (a << 24 | b << 16 | c << 8 | d)
    std::uint16_t port = 0;
};

// "a.b.c.d:port".
std::string EndpointText(const UdpEndpoint& endpoint);

class UdpPeer {
public:
    UdpPeer() = default;
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    // Binds to address (dotted IPv4) and port (0: the system picks one).
    bool Open(const std::string& address, std::uint16_t port, std::string& error);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    UdpEndpoint Local() const { return m_local; }

    // Waits up to timeoutMs for one datagram: 1 with it and its sender, 0 when
    // none came, -1 on a socket error (error set).
    int Receive(std::string& bytes, UdpEndpoint& from, int timeoutMs, std::string& error);
    bool SendTo(const UdpEndpoint& to, std::string_view bytes, std::string& error);

private:
    int m_fd = -1;
    UdpEndpoint m_local;
};

} // namespace cardsim
