// Winsock 2 datagram sockets for the card link and the card simulator, and the system's error
// texts through FormatMessageW.
#include "link/platform.h"

#include <cstdint>
#include <cwchar>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <vector>

namespace platform {

namespace {

// Turns off the report of an ICMP "port unreachable" as a failure of the next receive
// (the control code is missing from some SDK headers).
constexpr DWORD kUdpConnReset = _WSAIOW(IOC_VENDOR, 12);

SOCKET Sock(SocketHandle handle) {
    return static_cast<SOCKET>(static_cast<std::intptr_t>(handle));
}
SocketHandle Handle(SOCKET s) {
    return static_cast<SocketHandle>(static_cast<std::intptr_t>(s));
}

// Texts for the Winsock codes the transport meets, for systems whose message table has none of
// them (Wine's, for one): a failure of the card link must still say what happened.
struct WinsockText {
    int code;
    const wchar_t* text;
};
constexpr WinsockText kWinsockTexts[] = {
    {WSAETIMEDOUT, L"Connection timed out"},
    {WSAEMSGSIZE, L"Message too long"},
    {WSAEDESTADDRREQ, L"Destination address required"},
    {WSAENETUNREACH, L"Network is unreachable"},
    {WSAEHOSTUNREACH, L"No route to host"},
    {WSAEADDRNOTAVAIL, L"Cannot assign requested address"},
    {WSAENOBUFS, L"No buffer space available"},
    {WSAEMFILE, L"Too many open sockets"},
    {WSAENETDOWN, L"Network is down"},
    {WSANOTINITIALISED, L"The sockets library is not started"},
};

} // namespace

// Starts of the sockets library this link made and has not stopped yet: a stop without a start
// of its own must not end the library for the rest of the process.
std::atomic<int> g_started{0};

int StartSockets(int& error) {
    WSADATA data{};
    const int result = WSAStartup(MAKEWORD(2, 2), &data);
    if (result != 0) {
        error = result;
        return -1;
    }
    ++g_started;
    error = 0;
    return 0;
}

void StopSockets() {
    int started = g_started.load();
    while (started > 0 && !g_started.compare_exchange_weak(started, started - 1)) {
    }
    if (started > 0)
        WSACleanup();
}

int OpenUdpSocket(SocketHandle& handle, int& error) {
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        error = WSAGetLastError();
        handle = kNoSocket;
        return -1;
    }
    // A datagram that meets a closed port comes back as an ICMP message, which Windows would
    // report as a failure of the next receive; the card link waits for its time-out instead.
    BOOL reportReset = FALSE;
    DWORD returned = 0;
    WSAIoctl(s, kUdpConnReset, &reportReset, sizeof reportReset, nullptr, 0, &returned, nullptr, nullptr);
    handle = Handle(s);
    return 0;
}

int SetReuseAddress(SocketHandle handle, int& error) {
    const BOOL on = TRUE;
    if (::setsockopt(Sock(handle), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on) !=
        0) {
        error = WSAGetLastError();
        return -1;
    }
    return 0;
}

int SetReceiveTimeout(SocketHandle handle, int milliseconds, int& error) {
    const DWORD timeout = static_cast<DWORD>(milliseconds);
    if (::setsockopt(Sock(handle), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                     sizeof timeout) != 0) {
        error = WSAGetLastError();
        return -1;
    }
    return 0;
}

int BindAny(SocketHandle handle, std::uint16_t port, int& error) {
    return Bind(handle, htonl(INADDR_ANY), port, error);
}

int Bind(SocketHandle handle, std::uint32_t ip, std::uint16_t port, int& error) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = ip;
    addr.sin_port = htons(port);
    if (::bind(Sock(handle), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        error = WSAGetLastError();
        return -1;
    }
    return 0;
}

std::uint16_t LocalPort(SocketHandle handle) {
    sockaddr_in addr{};
    int len = sizeof addr;
    if (::getsockname(Sock(handle), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

void CloseSocket(SocketHandle handle) {
    if (handle != kNoSocket)
        ::closesocket(Sock(handle));
}

int SendTo(SocketHandle handle, const void* data, std::size_t length, std::uint32_t ip, std::uint16_t port,
           int& error) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = ip;
    addr.sin_port = htons(port);
    const int sent = ::sendto(Sock(handle), static_cast<const char*>(data), static_cast<int>(length), 0,
                              reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (sent == SOCKET_ERROR) {
        error = WSAGetLastError();
        return -1;
    }
    return 0;
}

int SetReceiveBuffer(SocketHandle handle, std::size_t bytes, std::size_t& effective, int& error) {
    const int wanted = static_cast<int>(bytes > 0x3FFFFFFF ? 0x3FFFFFFF : bytes);
    int result = 0;
    error = 0;
    if (::setsockopt(Sock(handle), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&wanted),
                     sizeof wanted) != 0) {
        error = WSAGetLastError();
        result = -1;
    }
    int granted = 0;
    int length = sizeof granted;
    if (::getsockopt(Sock(handle), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&granted), &length) != 0) {
        effective = 0;
        return -1;
    }
    effective = static_cast<std::size_t>(granted > 0 ? granted : 0);
    return result;
}

bool EnableArrivalInfo(SocketHandle) {
    // Winsock stamps no arrivals and counts no drops here: a datagram's arrival is when it is read.
    return false;
}

int ReceiveWaiting(SocketHandle handle, ReceivedDatagram* datagrams, int count, std::uint32_t&, bool&,
                   int& error) {
    int got = 0;
    while (got < count) {
        ReceivedDatagram& datagram = datagrams[got];
        sockaddr_in from{};
        int fromLen = sizeof from;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(Sock(handle), &readable);
        timeval none{};
        if (::select(0, &readable, nullptr, nullptr, &none) <= 0)
            break;
        const int length = ::recvfrom(Sock(handle), datagram.buffer, static_cast<int>(datagram.capacity), 0,
                                      reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (length == SOCKET_ERROR) {
            const int code = WSAGetLastError();
            if (code == WSAEMSGSIZE) {
                // The datagram did not fit and the rest of it is gone; Winsock does not say how
                // long it was, only that it was longer than the buffer.
                datagram.length = datagram.capacity + 1;
            } else if (code == WSAEWOULDBLOCK || code == WSAEINTR || code == WSAECONNRESET) {
                break; // nothing after all
            } else {
                if (got > 0)
                    break;
                error = code;
                return -1;
            }
        } else {
            datagram.length = static_cast<std::size_t>(length);
        }
        datagram.ip = from.sin_addr.s_addr;
        datagram.port = ntohs(from.sin_port);
        datagram.ageNs = -1;
        ++got;
    }
    return got;
}

bool DroppedAtSocket(SocketHandle, std::uint32_t&) {
    return false;
}

int OpenWaker(SocketHandle& waker, int&) {
    waker = kNoSocket;
    return 0;
}

void Wake(SocketHandle) {}

void CloseWaker(SocketHandle) {}

int WaitReadable(SocketHandle handle, SocketHandle, int timeoutMs, int& error) {
    // Nothing wakes select from another thread, so it returns at least this often.
    constexpr int kLongestWaitMs = 50;
    const int ms = timeoutMs < 0 || timeoutMs > kLongestWaitMs ? kLongestWaitMs : timeoutMs;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Sock(handle), &readable);
    timeval wait{};
    wait.tv_sec = ms / 1000;
    wait.tv_usec = (ms % 1000) * 1000;
    if (::select(0, &readable, nullptr, nullptr, &wait) == SOCKET_ERROR) {
        error = WSAGetLastError();
        return error == WSAEINTR ? 0 : -1;
    }
    return 0;
}

struct SocketSet::State {
    std::vector<WSAPOLLFD> waiting;
    std::vector<std::size_t> tags;
};

SocketSet::SocketSet() : m_state(std::make_unique<State>()) {}

SocketSet::~SocketSet() = default;

std::size_t SocketSet::Size() const {
    return m_state->tags.size();
}

const char* SocketSet::WaitCall() {
    return "WSAPoll";
}

int SocketSet::Add(SocketHandle handle, std::size_t tag, int&) {
    WSAPOLLFD member{};
    member.fd = Sock(handle);
    member.events = POLLRDNORM;
    m_state->waiting.push_back(member);
    m_state->tags.push_back(tag);
    return 0;
}

int SocketSet::Wait(int timeoutMs, std::vector<std::size_t>& ready, int& error) {
    ready.clear();
    if (m_state->waiting.empty()) {
        error = WSAENOTSOCK;
        return -1;
    }
    for (WSAPOLLFD& member : m_state->waiting)
        member.revents = 0;
    const int n = ::WSAPoll(m_state->waiting.data(), static_cast<ULONG>(m_state->waiting.size()), timeoutMs);
    if (n == SOCKET_ERROR) {
        error = WSAGetLastError();
        return -1;
    }
    for (std::size_t i = 0; i < m_state->waiting.size() && n > 0; ++i) {
        if (m_state->waiting[i].revents != 0)
            ready.push_back(m_state->tags[i]);
    }
    return 0;
}

int ClaimPort(std::uint16_t port, SocketHandle& claim, int& error) {
    // A named mutex for the whole machine (this session's when the global namespace is closed
    // to the user); it goes away with the process that holds it.
    wchar_t name[64];
    std::swprintf(name, 64, L"Global\\vx418-card-port-%u", static_cast<unsigned>(port));
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name);
    DWORD code = ::GetLastError();
    if (mutex == nullptr && code != ERROR_ACCESS_DENIED) {
        std::swprintf(name, 64, L"Local\\vx418-card-port-%u", static_cast<unsigned>(port));
        mutex = ::CreateMutexW(nullptr, FALSE, name);
        code = ::GetLastError();
    }
    if (mutex == nullptr) {
        // Denied: another user's program holds the name.
        error = code == ERROR_ACCESS_DENIED ? WSAEADDRINUSE : static_cast<int>(code);
        return -1;
    }
    if (code == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        error = WSAEADDRINUSE;
        return -1;
    }
    // Kernel handles keep their value in 32 bits, so the handle fits the socket handle type.
    claim = static_cast<SocketHandle>(reinterpret_cast<std::intptr_t>(mutex));
    return 0;
}

void ReleasePortClaim(SocketHandle claim) {
    if (claim != kNoSocket)
        ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(claim)));
}

int PortInUseErrorCode() {
    return WSAEADDRINUSE;
}

int TimeoutErrorCode() {
    return WSAETIMEDOUT;
}
int MessageTooLongErrorCode() {
    return WSAEMSGSIZE;
}
int NoDestinationErrorCode() {
    return WSAEDESTADDRREQ;
}

std::wstring ErrorText(int error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring result;
    if (length != 0 && text != nullptr)
        result.assign(text, length);
    if (text != nullptr)
        LocalFree(text);
    // The system's texts end with a line break.
    while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r' || result.back() == L' '))
        result.pop_back();
    if (result.empty())
        for (const WinsockText& known : kWinsockTexts)
            if (known.code == error)
                result = known.text;
    return result;
}

} // namespace platform
