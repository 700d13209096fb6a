// What the card link and the card simulator both take from the system: an IPv4 datagram socket
// behind an opaque handle, waiting on one or many of them, and the system's text for an error
// code. One implementation per platform under link/<platform>/; nothing else includes socket
// headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Addresses are IPv4 in network byte order; error codes are the platform's own (errno on POSIX,
// the Winsock and system codes on Windows).
namespace platform {

// A socket or another waitable object of the system; only the platform files look inside.
enum class SocketHandle : std::intptr_t {};
inline constexpr SocketHandle kNoSocket{-1};

// Start and stop the platform's sockets library (nothing to do on POSIX).
int StartSockets(int& error);
void StopSockets();

// An IPv4 datagram socket; 0 or -1 with error set. An ICMP "port unreachable" is never reported
// as a failure of a later receive.
int OpenUdpSocket(SocketHandle& handle, int& error);
// Socket options and binding; 0 or -1 with error set.
int SetReuseAddress(SocketHandle handle, int& error);
int SetReceiveTimeout(SocketHandle handle, int milliseconds, int& error);
int BindAny(SocketHandle handle, std::uint16_t port, int& error);
int Bind(SocketHandle handle, std::uint32_t ip, std::uint16_t port, int& error);
// The port the socket is bound to (host order), 0 when unknown.
std::uint16_t LocalPort(SocketHandle handle);
void CloseSocket(SocketHandle handle);

// One datagram to ip:port; 0 or -1 with error set.
int SendTo(SocketHandle handle, const void* data, std::size_t length, std::uint32_t ip, std::uint16_t port,
           int& error);

// A datagram taken by ReceiveWaiting.
struct ReceivedDatagram {
    char* buffer = nullptr;   // where its bytes go (set by the caller)
    std::size_t capacity = 0; // room there (set by the caller)
    std::size_t length = 0;   // its full length; it may exceed capacity (only capacity bytes kept)
    std::uint32_t ip = 0;     // sender, network byte order
    std::uint16_t port = 0;   // sender's port, host order
    std::int64_t ageNs = -1;  // how long before the call returned it reached this computer; -1 unknown
};
// Takes up to count datagrams that the socket already holds, without waiting: how many (0: none),
// or -1 with error set. When the system counts the datagrams it dropped at this socket for want of
// room, dropsKnown is set and drops is that count (it wraps at 2^32).
int ReceiveWaiting(SocketHandle handle, ReceivedDatagram* datagrams, int count, std::uint32_t& drops,
                   bool& dropsKnown, int& error);

// Something that wakes WaitReadable from another thread. Where the platform has none, the handle
// is kNoSocket and WaitReadable returns every few tens of milliseconds instead.
int OpenWaker(SocketHandle& waker, int& error);
void Wake(SocketHandle waker);
void CloseWaker(SocketHandle waker);
// Waits until the socket may hold a datagram, the waker was woken, or timeoutMs passed (negative:
// no limit); 0 (look and see), or -1 with error set. It may return early.
int WaitReadable(SocketHandle handle, SocketHandle waker, int timeoutMs, int& error);

// Sockets that one thread waits on together, each known by a tag of the caller's.
class SocketSet {
public:
    SocketSet();
    ~SocketSet();
    SocketSet(const SocketSet&) = delete;
    SocketSet& operator=(const SocketSet&) = delete;

    // The socket must stay open while it is in the set; 0 or -1 with error set.
    int Add(SocketHandle handle, std::size_t tag, int& error);
    std::size_t Size() const;
    // Waits up to timeoutMs until a member may hold a datagram; the tags of those in ready (empty
    // when none came or the wait was interrupted). 0, or -1 with error set.
    int Wait(int timeoutMs, std::vector<std::size_t>& ready, int& error);
    // The name of the system's call behind the set, for error texts.
    static const char* WaitCall();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The platform's codes the transport reports itself.
int TimeoutErrorCode();
int MessageTooLongErrorCode();
int NoDestinationErrorCode();

// The system's text for an error code, without the line break the system ends it with; empty
// when it has none.
std::wstring ErrorText(int error);
// The same text as a clause for the inside of a sentence: without its closing full stop, and
// "unknown error" when the system has none.
std::wstring ErrorClause(int error);

} // namespace platform
