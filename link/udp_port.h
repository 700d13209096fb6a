// The port of the card links: the one UDP socket of the process, bound to the
// local port with the host-wide claim on it, shared by one channel per card.
// Every datagram taken from the socket goes to the channel that serves its source.
#pragma once

#include "link/notifier.h"
#include "link/platform.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

// The largest datagram a channel takes; anything longer is reported as too long.
inline constexpr std::size_t MAX_DATAGRAM = 1535;

class CUdpPort {
public:
    // localPort: the port bound on every local address (0: one the system picks, no claim).
    explicit CUdpPort(std::uint16_t localPort);
    ~CUdpPort();
    CUdpPort(const CUdpPort&) = delete;
    CUdpPort& operator=(const CUdpPort&) = delete;

    // Claims the port for this program (on the card's fixed port), opens the socket and binds it;
    // 0, or -1 after its box. A second program is refused with a box instead of taking replies.
    int Open(CNotifier& notifier, int receiveTimeoutMs);
    bool IsOpen() const { return m_socket != platform::kNoSocket; }
    platform::SocketHandle Socket() const { return m_socket; }

    // A channel: a place for the datagrams of one card. Channels are numbered from 1.
    int AddChannel();
    // Forgets the channel and whatever is waiting for it.
    void RemoveChannel(int channel);
    // Makes ip:port (network order address, host order port) the one source the channel hears;
    // datagrams waiting from its earlier source are dropped. False (nothing changed) when another
    // channel serves that source.
    bool Route(int channel, std::uint32_t ip, std::uint16_t port);

    // One datagram to ip:port; 0 or -1 with error set.
    int Send(const void* data, std::size_t length, std::uint32_t ip, std::uint16_t port, int& error);
    // Waits at most timeoutMs for one datagram routed to the channel, as platform::ReceiveFrom does
    // for the socket: 0 with the datagram (length may exceed capacity), -1 with error set (a
    // time-out gives the platform's time-out code), 1 woken without one.
    int Receive(int channel, void* buffer, std::size_t capacity, int timeoutMs, std::size_t& length,
                std::uint32_t& sourceIp, int& error);

    // Watches datagrams that no channel serves; they are dropped (a log).
    using DropObserver =
        std::function<void(std::uint32_t ip, std::uint16_t port, const char* data, std::size_t length)>;
    void SetDropObserver(DropObserver observer);

private:
    struct Datagram {
        std::string bytes; // at most the largest datagram a channel takes
        std::size_t length = 0;
        std::uint32_t ip = 0;
    };
    struct Channel {
        std::uint32_t ip = 0;
        std::uint16_t port = 0;
        bool routed = false;
        std::deque<Datagram> queue;
    };
    // Takes one datagram from the socket, waiting at most timeoutMs, and queues it for the channel
    // that serves its source; called by one thread at a time, without the lock.
    int ReadSocket(int timeoutMs, int& error);

    std::uint16_t m_localPort;
    platform::SocketHandle m_socket = platform::kNoSocket;
    platform::SocketHandle m_claim = platform::kNoSocket;

    std::mutex m_mutex; // guards everything below
    std::condition_variable m_arrived;
    std::map<int, Channel> m_channels;
    int m_nextChannel = 1;
    bool m_reading = false; // one thread reads the socket for all channels at a time
    DropObserver m_dropObserver;
};
