// A small UDP socket for the card simulator: bind to an IPv4 address, wait for
// one datagram with its sender, send one datagram to an address and port; and a
// set of such sockets that one thread waits on together.
#pragma once

#include "link/system_socket.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
    bool IsOpen() const { return m_socket != platform::kNoSocket; }
    UdpEndpoint Local() const { return m_local; }

    // Waits up to timeoutMs for one datagram: 1 with it and its sender, 0 when
    // none came, -1 on a socket error (error set). 0 ms takes only what is waiting.
    int Receive(std::string& bytes, UdpEndpoint& from, int timeoutMs, std::string& error);
    bool SendTo(const UdpEndpoint& to, std::string_view bytes, std::string& error);

private:
    friend class UdpPeerSet;
    platform::SocketHandle m_socket = platform::kNoSocket;
    bool m_started = false; // the sockets library was started for this peer
    UdpEndpoint m_local;
    std::vector<char> m_buffer;
};

// Open peers that one thread waits on together, each known by a tag of the caller's.
class UdpPeerSet {
public:
    UdpPeerSet() = default;
    ~UdpPeerSet() = default;
    UdpPeerSet(const UdpPeerSet&) = delete;
    UdpPeerSet& operator=(const UdpPeerSet&) = delete;

    // The peer must stay open while it is in the set.
    bool Add(const UdpPeer& peer, std::size_t tag, std::string& error);
    std::size_t Size() const { return m_members.Size(); }
    // Waits up to timeoutMs until a member has a datagram waiting; the tags of those that
    // have one in ready (empty when none came). False on a failure (error set).
    bool Wait(int timeoutMs, std::vector<std::size_t>& ready, std::string& error);

private:
    platform::SocketSet m_members;
};

} // namespace cardsim
