// The platform seam of the card link: datagram sockets, the host's interface
// table and its neighbour (ARP) table, one implementation per platform under
// link/<platform>/; nothing else includes socket or netlink headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Addresses are IPv4 in network byte order; error codes are the platform's own (errno on POSIX,
// the Winsock and system codes on Windows).
namespace platform {

using SocketHandle = long;
inline constexpr SocketHandle kNoSocket = -1;

// Start and stop the platform's sockets library (nothing to do on POSIX).
int StartSockets(int& error);
void StopSockets();

// An IPv4 datagram socket; 0 or -1 with error set.
int OpenUdpSocket(SocketHandle& handle, int& error);
// Socket options and binding; 0 or -1 with error set.
int SetReuseAddress(SocketHandle handle, int& error);
int SetReceiveTimeout(SocketHandle handle, int milliseconds, int& error);
int BindAny(SocketHandle handle, std::uint16_t port, int& error);
// The port the socket is bound to (host order), 0 when unknown.
std::uint16_t LocalPort(SocketHandle handle);
void CloseSocket(SocketHandle handle);

// Claims the host-wide right to use a UDP port for talking to cards, so that two programs never
// share the card's replies: 0, or -1 with error set (EADDRINUSE: another program holds it). The
// claim ends with ReleasePortClaim or with the process.
int ClaimPort(std::uint16_t port, SocketHandle& claim, int& error);
void ReleasePortClaim(SocketHandle claim);
int PortInUseErrorCode();

// One datagram to ip:port; 0 or -1 with error set.
int SendTo(SocketHandle handle, const void* data, std::size_t length, std::uint32_t ip, std::uint16_t port,
           int& error);

// The receive buffer. Asks for bytes, past the system's cap where the process has the right to;
// otherwise the largest the system allows. effective is what the socket has now, in the same
// units as bytes. 0, or -1 with error set (effective still says what the socket has).
int SetReceiveBuffer(SocketHandle handle, std::size_t bytes, std::size_t& effective, int& error);
// Asks the system to stamp every datagram with the time it reached this computer and to tell how
// many it dropped for want of room; true when it does both (otherwise arrivals are taken as the
// time they are read, and drops are not counted).
bool EnableArrivalInfo(SocketHandle handle);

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

// The count of datagrams the system dropped at this socket for want of room, as it is now (it
// wraps at 2^32); false where the platform does not tell it.
bool DroppedAtSocket(SocketHandle handle, std::uint32_t& drops);

// Something that wakes WaitReadable from another thread. Where the platform has none, the handle
// is kNoSocket and WaitReadable returns every few tens of milliseconds instead.
int OpenWaker(SocketHandle& waker, int& error);
void Wake(SocketHandle waker);
void CloseWaker(SocketHandle waker);
// Waits until the socket may hold a datagram, the waker was woken, or timeoutMs passed (negative:
// no limit); 0 (look and see), or -1 with error set.
int WaitReadable(SocketHandle handle, SocketHandle waker, int timeoutMs, int& error);

// The platform's codes the transport reports itself.
int TimeoutErrorCode();
int MessageTooLongErrorCode();
int NoDestinationErrorCode();

struct InterfaceRow {
    std::uint32_t address = 0; // network byte order
    std::uint32_t mask = 0;    // network byte order
    std::uint32_t index = 0;   // interface index
    bool noArp = false;        // the interface resolves no addresses (loopback, no-ARP links)
};

// The host's IPv4 addresses in the order the system gives them; 0 or -1 with error set.
int LoadInterfaceRows(std::vector<InterfaceRow>& rows, int& error);

// The permanent neighbour entry that someone else made and that was left as it was.
struct KeptNeighbour {
    bool kept = false;
    std::uint8_t mac[6] = {}; // its hardware address (all zero when it holds none)
};

// Adds a permanent neighbour entry ip -> mac on the interface. When a permanent
// entry for ip already exists there it is left unchanged, created is false and
// kept describes it, unless replaceOwn says the caller made that entry itself:
// then it gets the new mac. A cached (dynamic, stale, incomplete or failed) entry
// is replaced. created is true whenever the entry now there is the caller's.
// 0 or -1 with error set.
int AddStaticNeighbour(std::uint32_t index, std::uint32_t ip, const std::uint8_t (&mac)[6], bool replaceOwn,
                       bool& created, KeptNeighbour& kept, int& error);
// Whether ip is the next hop of a route through the interface (a gateway): isGateway set and 0,
// or -1 with error set.
int IsRouteGateway(std::uint32_t index, std::uint32_t ip, bool& isGateway, int& error);
// Removes the neighbour entry for ip on the interface. An entry that is already
// gone counts as removed. 0 or -1 with error set.
int DeleteNeighbour(std::uint32_t index, std::uint32_t ip, int& error);

// The system's text for an error code; empty when it has none.
std::wstring ErrorText(int error);
// When the code says that this process or the system ran out of descriptors (open files,
// sockets), the sentence that says so, naming the limit and how to raise it; empty otherwise.
std::wstring DescriptorLimitAdvice(int error);
// When the code is the system's refusal to change the neighbour table for want of rights, what
// gives the program those rights; empty otherwise.
std::wstring NeighbourRightsAdvice(int error);

} // namespace platform
