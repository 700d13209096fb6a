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

// Waits at most timeoutMs for one datagram and takes it. On 0, length is the
// datagram's full length (it may exceed capacity; only capacity bytes are
// stored) and sourceIp its sender. On -1, error is set; a time-out gives the
// platform's time-out code. 1 means woken without a datagram: wait again for
// the time that is left.
int ReceiveFrom(SocketHandle handle, void* buffer, std::size_t capacity, int timeoutMs, std::size_t& length,
                std::uint32_t& sourceIp, int& error);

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

} // namespace platform
