// The port of the card links: the one UDP socket of the process, bound to the
// local port with the host-wide claim on it, shared by one channel per card. A
// reader thread drains the socket into the queue of the channel that serves each
// source, found by a hash of its address and port; each channel has its own lock.
#pragma once

#include "link/notifier.h"
#include "link/platform.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

// The largest datagram a channel takes; anything longer is reported as too long.
inline constexpr std::size_t MAX_DATAGRAM = 1535;
// The receive buffer a rack needs: hundreds of cards answering a read (13 datagrams each) at the
// same moment, with room to spare. The memory is only used while datagrams wait in it.
inline constexpr std::size_t RACK_RECEIVE_BUFFER = std::size_t{8} << 20;

// What the port tells about its receiving, for the datagram log and the report of a run.
struct PortStatistics {
    std::size_t receiveBuffer = 0;       // bytes of receive buffer the socket has
    std::size_t receiveBufferWanted = 0; // bytes asked for
    bool arrivalsStamped = false;        // the system stamps arrivals and counts its drops
    std::uint64_t dropped = 0;           // datagrams lost on this computer: dropped at the socket for want of
                                         // room, or by a channel whose queue was full
    std::uint64_t received = 0;          // datagrams taken from the socket
    std::uint64_t unrouted = 0;          // of those, the ones from a source that no channel serves
    bool ReceiveBufferSmall() const { return receiveBuffer < receiveBufferWanted; }
};

class CUdpPort {
public:
    using Clock = std::chrono::steady_clock;

    // localPort: the port bound on every local address (0: one the system picks, no claim).
    // receiveBuffer: the receive buffer to ask for.
    explicit CUdpPort(std::uint16_t localPort, std::size_t receiveBuffer = RACK_RECEIVE_BUFFER);
    ~CUdpPort();
    CUdpPort(const CUdpPort&) = delete;
    CUdpPort& operator=(const CUdpPort&) = delete;

    // Claims the port for this program (on the card's fixed port), opens the socket, binds it and
    // starts its reader; 0, or -1 after its box. A second program is refused with a box instead of
    // taking replies.
    int Open(CNotifier& notifier, int receiveTimeoutMs);
    bool IsOpen() const { return m_socket != platform::kNoSocket; }
    platform::SocketHandle Socket() const { return m_socket; }
    // The platform's error code of the last Open that failed (0 when none did), so that a caller
    // can tell a want of descriptors from other failures.
    int OpenError() const { return m_openError; }
    // Whether the system stamps each datagram with the time it reached this computer: then a
    // datagram that came before a request is known by its stamp, however late the reader took it.
    bool ArrivalsStamped() const { return m_stamped.load(); }

    // The host's interface table, read once for every link of the port: 0 with the rows, or -1
    // with the platform's error (the next call reads again).
    int InterfaceRows(std::vector<platform::InterfaceRow>& rows, int& error);

    // A channel: a place for the datagrams of one card. Channels are numbered from 1. A channel
    // is used by one thread at a time, and removed only by the thread that uses it.
    int AddChannel();
    // Forgets the channel and whatever is waiting for it.
    void RemoveChannel(int channel);
    // Makes ip:port (network order address, host order port) the one source the channel hears;
    // datagrams waiting from its earlier source are dropped. False (nothing changed) when another
    // channel serves that source.
    bool Route(int channel, std::uint32_t ip, std::uint16_t port);

    // One datagram to ip:port; 0 or -1 with error set.
    int Send(const void* data, std::size_t length, std::uint32_t ip, std::uint16_t port, int& error);

    // The channel's oldest datagram, when it reached this computer by the deadline: 0 with it
    // (length may exceed capacity; arrival is when it came), or -1 with the platform's time-out
    // code when none did (one that came later stays queued). The thread sleeps until a datagram
    // for the channel comes or the deadline passes; with keepAlive it wakes every slice to call
    // it. Once the deadline has passed, what the socket already holds is taken before giving up,
    // so a datagram that came in time is never missed because a thread ran late.
    int Receive(int channel, void* buffer, std::size_t capacity, Clock::time_point deadline,
                std::chrono::milliseconds slice, const std::function<void()>& keepAlive, std::size_t& length,
                std::uint32_t& sourceIp, Clock::time_point& arrival, int& error);
    // The channel's oldest datagram, without waiting (first taking what the socket holds when
    // drainFirst): 0 with it, -1 when there is none.
    int TakeWaiting(int channel, void* buffer, std::size_t capacity, bool drainFirst, std::size_t& length,
                    std::uint32_t& sourceIp, Clock::time_point& arrival);

    // Datagrams lost on this computer so far that may have been the channel's: those dropped at
    // the socket, and those its own full queue dropped. The socket's drops are known from the
    // count the system gives with each datagram; askSystem first asks the system for the count as
    // it is now (a system call: for explaining a time-out, not for every datagram).
    std::uint64_t LostFor(int channel, bool askSystem = false) const;
    PortStatistics Statistics() const;

    // Watches datagrams that no channel serves; they are dropped (a log). Called on the thread
    // that read them, with the bytes kept (at most the largest datagram a channel takes) and the
    // datagram's own length.
    using DropObserver = std::function<void(std::uint32_t ip, std::uint16_t port, const char* data,
                                            std::size_t kept, std::size_t length)>;
    void SetDropObserver(DropObserver observer);
    // For tests: called by the reader thread each time it wakes, before it takes what the socket
    // holds (a test holds it back there).
    void SetReaderHook(std::function<void()> hook);

private:
    struct Datagram {
        std::string bytes; // at most the largest datagram a channel takes
        std::size_t length = 0;
        std::uint32_t ip = 0;
        Clock::time_point arrival{};
    };
    struct Channel {
        // Guarded by the port's m_routesMutex.
        std::uint64_t source = 0; // SourceKey of the one source it hears
        bool routed = false;
        // Guarded by mutex.
        std::mutex mutex;
        std::condition_variable arrived;
        std::deque<Datagram> queue;
        std::atomic<std::uint64_t> overflowed{0}; // datagrams its full queue dropped
    };
    static std::uint64_t SourceKey(std::uint32_t ip, std::uint16_t port) {
        return (static_cast<std::uint64_t>(ip) << 16) | port;
    }
    // The channel by its number, or null; its owner may use it after the look-up, since only the
    // owner removes it.
    Channel* Find(int channel) const;
    // The reader thread: sleeps until the socket holds something, then drains it.
    void ReadLoop();
    void StopReader();
    // Takes everything the socket holds and queues each datagram for the channel that serves its
    // source, in the order they came; one thread at a time. How many it took, or -1 after a socket
    // error.
    int Drain();
    // Takes the system's count of drops at the socket, and asks the system for it.
    void NoteSystemDrops(std::uint32_t drops) const;
    void UpdateDrops() const;
    // The oldest datagram of a channel whose lock the caller holds.
    static void TakeFront(Channel& channel, void* buffer, std::size_t capacity, std::size_t& length,
                          std::uint32_t& sourceIp, Clock::time_point& arrival);

    std::uint16_t m_localPort;
    std::size_t m_wantedBuffer;
    platform::SocketHandle m_socket = platform::kNoSocket;
    platform::SocketHandle m_claim = platform::kNoSocket;
    platform::SocketHandle m_waker = platform::kNoSocket;
    int m_openError = 0;
    std::thread m_reader;
    std::atomic<bool> m_stop{false};
    std::size_t m_receiveBuffer = 0; // set by Open before the reader starts
    std::atomic<bool> m_stamped{false};

    std::mutex m_drainMutex;        // one drain at a time, so every channel gets its datagrams in order
    std::vector<char> m_drainSpace; // the drain's buffers (guarded by m_drainMutex)

    // The channels and the routes to them: taken shared by every drain, alone by a change.
    mutable std::shared_mutex m_routesMutex;
    std::unordered_map<int, std::unique_ptr<Channel>> m_channels;
    std::unordered_map<std::uint64_t, Channel*> m_routes;
    int m_nextChannel = 1;

    mutable std::mutex m_hooksMutex; // guards the observer and the hook
    DropObserver m_dropObserver;
    std::function<void()> m_readerHook;
    std::atomic<bool> m_hasReaderHook{false};

    std::mutex m_tableMutex; // guards the interface table
    std::vector<platform::InterfaceRow> m_interfaceRows;
    bool m_interfaceRowsRead = false;

    // Dropped at the socket since it was opened, from the system's own count as last told.
    mutable std::mutex m_dropsMutex; // guards m_systemDrops and the growth of m_dropped
    mutable std::uint32_t m_systemDrops = 0;
    mutable std::atomic<std::uint64_t> m_dropped{0};
    std::atomic<std::uint64_t> m_overflowed{0}; // by full channel queues
    std::atomic<std::uint64_t> m_received{0};
    std::atomic<std::uint64_t> m_unrouted{0};
};
