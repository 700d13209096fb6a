#include "link/udp_port.h"

#include "link/text.h"

#include <algorithm>
#include <chrono>

namespace {

const wchar_t* const kSocketErrorText = L"UDP socket() error: %d";
const wchar_t* const kWsaCaption = L"WSA Error";
const wchar_t* const kAlreadyRunningText =
    L"Another VX-418 tool (VX-418 Utility or vx418ctl) is already running on this computer.\n"
    L"Only one at a time can talk to cards through UDP port %d: close the other one first.";
const wchar_t* const kAlreadyRunningCaption = L"VX-418 Utility";

// Datagrams kept for one channel at most; a card that floods loses its oldest ones, never memory.
constexpr std::size_t kMaxQueued = 256;

using Clock = std::chrono::steady_clock;

} // namespace

CUdpPort::CUdpPort(std::uint16_t localPort) : m_localPort(localPort) {}

CUdpPort::~CUdpPort() {
    if (m_socket != platform::kNoSocket)
        platform::CloseSocket(m_socket);
    platform::ReleasePortClaim(m_claim);
}

int CUdpPort::Open(CNotifier& notifier, int receiveTimeoutMs) {
    int error = 0;
    // Tests on ephemeral ports (0) share nothing and claim nothing.
    if (m_localPort != 0 && m_claim == platform::kNoSocket &&
        platform::ClaimPort(m_localPort, m_claim, error) != 0) {
        if (error == platform::PortInUseErrorCode())
            notifier.MessageBox(FormatW(kAlreadyRunningText, static_cast<int>(m_localPort)),
                                kAlreadyRunningCaption, MsgIcon::Error, MsgButtons::Ok);
        else
            notifier.MessageBox(FormatW(kSocketErrorText, error), kWsaCaption, MsgIcon::Error,
                                MsgButtons::Ok);
        return -1;
    }
    if (m_socket != platform::kNoSocket) {
        platform::CloseSocket(m_socket);
        m_socket = platform::kNoSocket;
    }
    if (platform::OpenUdpSocket(m_socket, error) != 0) {
        notifier.MessageBox(FormatW(kSocketErrorText, error), kWsaCaption, MsgIcon::Error, MsgButtons::Ok);
        return -1;
    }
    // Failures of the options and of the binding are not fatal: the socket still sends, and
    // a reply that cannot reach it shows up as a time-out.
    platform::SetReuseAddress(m_socket, error);
    platform::SetReceiveTimeout(m_socket, receiveTimeoutMs, error);
    platform::BindAny(m_socket, m_localPort, error);
    return 0;
}

int CUdpPort::AddChannel() {
    std::lock_guard lock(m_mutex);
    const int channel = m_nextChannel++;
    m_channels.emplace(channel, Channel{});
    return channel;
}

void CUdpPort::RemoveChannel(int channel) {
    std::lock_guard lock(m_mutex);
    m_channels.erase(channel);
}

bool CUdpPort::Route(int channel, std::uint32_t ip, std::uint16_t port) {
    std::lock_guard lock(m_mutex);
    for (const auto& [id, other] : m_channels)
        if (id != channel && other.routed && other.ip == ip && other.port == port)
            return false;
    const auto it = m_channels.find(channel);
    if (it == m_channels.end())
        return false;
    Channel& target = it->second;
    if (!target.routed || target.ip != ip || target.port != port)
        target.queue.clear();
    target.ip = ip;
    target.port = port;
    target.routed = true;
    return true;
}

void CUdpPort::SetDropObserver(DropObserver observer) {
    std::lock_guard lock(m_mutex);
    m_dropObserver = std::move(observer);
}

int CUdpPort::Send(const void* data, std::size_t length, std::uint32_t ip, std::uint16_t port, int& error) {
    return platform::SendTo(m_socket, data, length, ip, port, error);
}

int CUdpPort::ReadSocket(int timeoutMs, int& error) {
    char buffer[MAX_DATAGRAM];
    std::size_t length = 0;
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    const int got =
        platform::ReceiveFrom(m_socket, buffer, sizeof buffer, timeoutMs, length, ip, port, error);
    if (got != 0)
        return got;
    const std::size_t kept = std::min(length, sizeof buffer);
    DropObserver observer;
    {
        std::lock_guard lock(m_mutex);
        const auto it = std::find_if(m_channels.begin(), m_channels.end(), [&](const auto& entry) {
            return entry.second.routed && entry.second.ip == ip && entry.second.port == port;
        });
        if (it != m_channels.end()) {
            std::deque<Datagram>& queue = it->second.queue;
            if (queue.size() >= kMaxQueued)
                queue.pop_front();
            queue.push_back({std::string(buffer, kept), length, ip});
            return 0;
        }
        observer = m_dropObserver;
    }
    // Nobody serves that source: dropped, and only the log hears of it.
    if (observer)
        observer(ip, port, buffer, kept);
    return 0;
}

int CUdpPort::Receive(int channel, void* buffer, std::size_t capacity, int timeoutMs, std::size_t& length,
                      std::uint32_t& sourceIp, int& error) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    std::unique_lock lock(m_mutex);
    for (;;) {
        auto it = m_channels.find(channel);
        if (it == m_channels.end()) {
            error = platform::TimeoutErrorCode();
            return -1;
        }
        std::deque<Datagram>& queue = it->second.queue;
        if (!queue.empty()) {
            const Datagram& front = queue.front();
            std::copy_n(front.bytes.data(), std::min(front.bytes.size(), capacity),
                        static_cast<char*>(buffer));
            length = front.length;
            sourceIp = front.ip;
            queue.pop_front();
            return 0;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (m_reading) {
            // Another channel reads the socket for everyone and wakes us when it queued something.
            if (left <= 0) {
                error = platform::TimeoutErrorCode();
                return -1;
            }
            m_arrived.wait_until(lock, deadline);
            continue;
        }
        m_reading = true;
        lock.unlock();
        int readError = 0;
        const int got = ReadSocket(static_cast<int>(std::max<long long>(left, 0)), readError);
        lock.lock();
        m_reading = false;
        m_arrived.notify_all();
        if (got == 0)
            continue; // queued for someone, perhaps for this channel
        it = m_channels.find(channel);
        if (it != m_channels.end() && !it->second.queue.empty())
            continue;
        if (got == 1)
            return 1;
        error = readError;
        return -1;
    }
}
