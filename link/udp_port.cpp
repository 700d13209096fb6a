#include "link/udp_port.h"

#include "link/system_error.h"
#include "link/text.h"

#include <algorithm>

namespace {

const wchar_t* const kSocketErrorText = L"UDP socket() error: %d";
const wchar_t* const kWsaCaption = L"WSA Error";
const wchar_t* const kAlreadyRunningText =
    L"Another VX-418 tool (VX-418 Utility or vx418ctl) is already running on this computer.\n"
    L"Only one at a time can talk to cards through UDP port %d: close the other one first.";
const wchar_t* const kAlreadyRunningCaption = L"VX-418 Utility";
const wchar_t* const kNoReaderText = L"The thread that receives the cards' datagrams could not be started.";

// Datagrams kept for one channel at most; a card that floods loses its oldest ones, never memory.
constexpr std::size_t kMaxQueued = 256;
// Datagrams taken from the socket in one call, and calls in one drain before others get a turn.
constexpr int kBatch = 64;
// With 64 datagrams a batch, one drain takes at most 64 * 64 = 4096 before it gives up
// m_drainMutex.
constexpr int kMaxBatchesPerDrain = 64;
// A reader that found nothing, or met a socket error, rests this long before it looks again.
constexpr std::chrono::milliseconds kReaderRest{1};
constexpr std::chrono::milliseconds kReaderErrorRest{10};

} // namespace

CUdpPort::CUdpPort(std::uint16_t localPort, std::size_t receiveBuffer)
    : m_localPort(localPort), m_wantedBuffer(receiveBuffer) {}

CUdpPort::~CUdpPort() {
    StopReader();
    if (m_socket != platform::kNoSocket)
        platform::CloseSocket(m_socket);
    // Released last, so the claim outlives the socket it stands for.
    platform::ReleasePortClaim(m_claim);
}

// Works with or without a running reader, as joinable() is false before the first start and after
// a join. It must not run on the reader thread, which cannot join itself, nor with m_mutex held,
// which the reader needs to get to its next stop check.
void CUdpPort::StopReader() {
    if (m_reader.joinable()) {
        // Set before the wake-up: a reader woken first could still see false and go back to
        // waiting.
        m_stop = true;
        platform::Wake(m_waker);
        m_reader.join();
        // Cleared for the next reader, which would otherwise return at its first check.
        m_stop = false;
    }
    platform::CloseWaker(m_waker);
    m_waker = platform::kNoSocket;
}

int CUdpPort::Open(CNotifier& notifier, int receiveTimeoutMs) {
    int error = 0;
    m_openError = 0;
    // Tests on ephemeral ports (0) share nothing and claim nothing.
    if (m_localPort != 0 && m_claim == platform::kNoSocket &&
        platform::ClaimPort(m_localPort, m_claim, error) != 0) {
        m_openError = error;
        if (error == platform::PortInUseErrorCode())
            notifier.MessageBox(FormatW(kAlreadyRunningText, static_cast<int>(m_localPort)),
                                kAlreadyRunningCaption, MsgIcon::Error, MsgButtons::Ok);
        else
            notifier.MessageBox(
                WithAdvice(notifier, FormatW(kSocketErrorText, error), SystemLimitAdvice(error)), kWsaCaption,
                MsgIcon::Error, MsgButtons::Ok);
        return -1;
    }
    StopReader();
    if (m_socket != platform::kNoSocket) {
        platform::CloseSocket(m_socket);
        m_socket = platform::kNoSocket;
    }
    if (platform::OpenUdpSocket(m_socket, error) != 0) {
        m_openError = error;
        notifier.MessageBox(WithAdvice(notifier, FormatW(kSocketErrorText, error), SystemLimitAdvice(error)),
                            kWsaCaption, MsgIcon::Error, MsgButtons::Ok);
        return -1;
    }
    // The reader sleeps until the socket or the waker wakes it. Where the platform has a waker
    // and it cannot be made (no descriptor left), the port does not open: a reader that nothing
    // could wake would hold the program at its end.
    if (platform::OpenWaker(m_waker, error) != 0) {
        m_openError = error;
        platform::CloseSocket(m_socket);
        m_socket = platform::kNoSocket;
        notifier.MessageBox(WithAdvice(notifier, FormatW(kSocketErrorText, error), SystemLimitAdvice(error)),
                            kWsaCaption, MsgIcon::Error, MsgButtons::Ok);
        return -1;
    }
    // Failures of the options and of the binding are not fatal: the socket still sends, and
    // a reply that cannot reach it shows up as a time-out. A smaller buffer than wanted is said
    // by the statistics.
    // Only the card's fixed port is shared, with a simulated card on this host. A port the system
    // picks is asked for without the sharing: with it the system may hand out a port another
    // socket holds, and that socket's datagrams would come here (or these go there).
    if (m_localPort != 0)
        platform::SetReuseAddress(m_socket, error);
    platform::SetReceiveTimeout(m_socket, receiveTimeoutMs, error);
    std::size_t granted = 0;
    platform::SetReceiveBuffer(m_socket, m_wantedBuffer, granted, error);
    m_stamped = platform::EnableArrivalInfo(m_socket);
    platform::BindAny(m_socket, m_localPort, error);
    m_receiveBuffer = granted;
    {
        std::lock_guard lock(m_dropsMutex);
        m_systemDrops = 0;
    }
    m_drainSpace.resize(static_cast<std::size_t>(kBatch) * MAX_DATAGRAM);
    try {
        m_reader = std::thread([this] { ReadLoop(); });
    } catch (...) {
        notifier.MessageBox(kNoReaderText, kWsaCaption, MsgIcon::Error, MsgButtons::Ok);
        platform::CloseWaker(m_waker);
        m_waker = platform::kNoSocket;
        platform::CloseSocket(m_socket);
        m_socket = platform::kNoSocket;
        return -1;
    }
    return 0;
}

void CUdpPort::ReadLoop() {
    for (;;) {
        int error = 0;
        const bool waited = platform::WaitReadable(m_socket, m_waker, -1, error) == 0;
        if (m_stop.load())
            return;
        if (m_hasReaderHook.load()) {
            std::function<void()> hook;
            {
                std::lock_guard lock(m_hooksMutex);
                hook = m_readerHook;
            }
            if (hook)
                hook();
        }
        const int taken = waited ? Drain() : -1;
        if (taken < 0)
            std::this_thread::sleep_for(kReaderErrorRest);
        else if (taken == 0)
            std::this_thread::sleep_for(kReaderRest); // another thread took it first
    }
}

int CUdpPort::Drain() {
    std::lock_guard drainLock(m_drainMutex);
    if (m_socket == platform::kNoSocket || m_drainSpace.empty())
        return 0;
    struct Unrouted {
        std::uint32_t ip;
        std::uint16_t port;
        std::size_t index;
        std::size_t kept;
        std::size_t length;
    };
    platform::ReceivedDatagram batch[kBatch];
    for (int i = 0; i < kBatch; ++i) {
        batch[i].buffer = m_drainSpace.data() + static_cast<std::size_t>(i) * MAX_DATAGRAM;
        batch[i].capacity = MAX_DATAGRAM;
    }
    int taken = 0;
    std::vector<Unrouted> unrouted;
    for (int round = 0; round < kMaxBatchesPerDrain; ++round) {
        std::uint32_t systemDrops = 0;
        bool dropsKnown = false;
        int error = 0;
        const int got = platform::ReceiveWaiting(m_socket, batch, kBatch, systemDrops, dropsKnown, error);
        const Clock::time_point now = Clock::now();
        if (got < 0)
            return taken > 0 ? taken : -1;
        if (got == 0)
            break;
        taken += got;
        // The count rides on the datagrams, so it is known before any of them is handed on.
        if (dropsKnown)
            NoteSystemDrops(systemDrops);
        m_received += static_cast<std::uint64_t>(got);
        unrouted.clear();
        {
            std::shared_lock routes(m_routesMutex);
            for (int i = 0; i < got; ++i) {
                const platform::ReceivedDatagram& datagram = batch[i];
                const std::size_t kept = std::min(datagram.length, MAX_DATAGRAM);
                const auto route = m_routes.find(SourceKey(datagram.ip, datagram.port));
                if (route == m_routes.end()) {
                    ++m_unrouted;
                    unrouted.push_back(
                        {datagram.ip, datagram.port, static_cast<std::size_t>(i), kept, datagram.length});
                    continue;
                }
                Channel& channel = *route->second;
                // The system's stamp says when it came, however late this thread got to read it.
                const Clock::time_point arrival =
                    datagram.ageNs >= 0 ? now - std::chrono::nanoseconds(datagram.ageNs) : now;
                {
                    std::lock_guard lock(channel.mutex);
                    if (channel.queue.size() >= kMaxQueued) {
                        channel.queue.pop_front();
                        ++channel.overflowed;
                        ++m_overflowed;
                    }
                    channel.queue.push_back(
                        {std::string(datagram.buffer, kept), datagram.length, datagram.ip, arrival});
                }
                // The routes stay held, so the channel cannot go before it is told.
                channel.arrived.notify_one();
            }
        }
        // Nobody serves those sources: dropped, and only the log hears of them.
        if (!unrouted.empty()) {
            DropObserver observer;
            {
                std::lock_guard lock(m_hooksMutex);
                observer = m_dropObserver;
            }
            if (observer)
                for (const Unrouted& entry : unrouted)
                    observer(entry.ip, entry.port, batch[entry.index].buffer, entry.kept, entry.length);
        }
        if (got < kBatch)
            break;
    }
    return taken;
}

CUdpPort::Channel* CUdpPort::Find(int channel) const {
    std::shared_lock routes(m_routesMutex);
    const auto it = m_channels.find(channel);
    return it == m_channels.end() ? nullptr : it->second.get();
}

int CUdpPort::InterfaceRows(std::vector<platform::InterfaceRow>& rows, int& error) {
    std::lock_guard lock(m_tableMutex);
    if (!m_interfaceRowsRead) {
        if (platform::LoadInterfaceRows(m_interfaceRows, error) != 0)
            return -1;
        m_interfaceRowsRead = true;
    }
    rows = m_interfaceRows;
    return 0;
}

int CUdpPort::AddChannel() {
    std::unique_lock routes(m_routesMutex);
    const int channel = m_nextChannel++;
    m_channels.emplace(channel, std::make_unique<Channel>());
    return channel;
}

void CUdpPort::RemoveChannel(int channel) {
    std::unique_lock routes(m_routesMutex);
    const auto it = m_channels.find(channel);
    if (it == m_channels.end())
        return;
    if (it->second->routed)
        m_routes.erase(it->second->source);
    m_channels.erase(it);
}

bool CUdpPort::Route(int channel, std::uint32_t ip, std::uint16_t port) {
    std::unique_lock routes(m_routesMutex);
    const std::uint64_t source = SourceKey(ip, port);
    const auto it = m_channels.find(channel);
    if (it == m_channels.end())
        return false;
    Channel& target = *it->second;
    const auto served = m_routes.find(source);
    if (served != m_routes.end() && served->second != &target)
        return false;
    if (!target.routed || target.source != source) {
        if (target.routed)
            m_routes.erase(target.source);
        std::lock_guard lock(target.mutex);
        target.queue.clear();
    }
    target.source = source;
    target.routed = true;
    m_routes[source] = &target;
    return true;
}

void CUdpPort::SetDropObserver(DropObserver observer) {
    std::lock_guard lock(m_hooksMutex);
    m_dropObserver = std::move(observer);
}

void CUdpPort::SetReaderHook(std::function<void()> hook) {
    std::lock_guard lock(m_hooksMutex);
    m_hasReaderHook = static_cast<bool>(hook);
    m_readerHook = std::move(hook);
}

int CUdpPort::Send(const void* data, std::size_t length, std::uint32_t ip, std::uint16_t port, int& error) {
    return platform::SendTo(m_socket, data, length, ip, port, error);
}

void CUdpPort::TakeFront(Channel& channel, void* buffer, std::size_t capacity, std::size_t& length,
                         std::uint32_t& sourceIp, Clock::time_point& arrival) {
    const Datagram& front = channel.queue.front();
    std::copy_n(front.bytes.data(), std::min(front.bytes.size(), capacity), static_cast<char*>(buffer));
    length = front.length;
    sourceIp = front.ip;
    arrival = front.arrival;
    channel.queue.pop_front();
}

int CUdpPort::Receive(int channel, void* buffer, std::size_t capacity, Clock::time_point deadline,
                      std::chrono::milliseconds slice, const std::function<void()>& keepAlive,
                      std::size_t& length, std::uint32_t& sourceIp, Clock::time_point& arrival, int& error) {
    Channel* const target = Find(channel);
    if (target == nullptr) {
        error = platform::TimeoutErrorCode();
        return -1;
    }
    bool drained = false;
    std::unique_lock lock(target->mutex);
    for (;;) {
        if (!target->queue.empty()) {
            if (target->queue.front().arrival > deadline) {
                // It came too late for this wait; the late-answer rules deal with it.
                error = platform::TimeoutErrorCode();
                return -1;
            }
            TakeFront(*target, buffer, capacity, length, sourceIp, arrival);
            return 0;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            if (drained) {
                error = platform::TimeoutErrorCode();
                return -1;
            }
            // The deadline passed first: what reached this computer meanwhile is taken before
            // giving up, in case the reader is the one running late.
            lock.unlock();
            Drain();
            lock.lock();
            drained = true;
            continue;
        }
        if (!keepAlive) {
            target->arrived.wait_until(lock, deadline);
            continue;
        }
        target->arrived.wait_until(lock, std::min(deadline, now + slice));
        if (target->queue.empty() && Clock::now() < deadline) {
            lock.unlock();
            keepAlive();
            lock.lock();
        }
    }
}

int CUdpPort::TakeWaiting(int channel, void* buffer, std::size_t capacity, bool drainFirst,
                          std::size_t& length, std::uint32_t& sourceIp, Clock::time_point& arrival) {
    if (drainFirst)
        Drain();
    Channel* const target = Find(channel);
    if (target == nullptr)
        return -1;
    std::lock_guard lock(target->mutex);
    if (target->queue.empty())
        return -1;
    TakeFront(*target, buffer, capacity, length, sourceIp, arrival);
    return 0;
}

void CUdpPort::NoteSystemDrops(std::uint32_t drops) const {
    // The system's count wraps at 2^32, and a count carried by a datagram may be older than one
    // asked for: only its growth matters.
    std::lock_guard lock(m_dropsMutex);
    const auto growth = static_cast<std::int32_t>(drops - m_systemDrops);
    if (growth > 0) {
        m_dropped += static_cast<std::uint64_t>(growth);
        m_systemDrops = drops;
    }
}

void CUdpPort::UpdateDrops() const {
    std::uint32_t drops = 0;
    if (m_socket == platform::kNoSocket || !platform::DroppedAtSocket(m_socket, drops))
        return;
    NoteSystemDrops(drops);
}

std::uint64_t CUdpPort::LostFor(int channel, bool askSystem) const {
    if (askSystem)
        UpdateDrops();
    const Channel* const target = Find(channel);
    return m_dropped.load() + (target != nullptr ? target->overflowed.load() : 0);
}

PortStatistics CUdpPort::Statistics() const {
    UpdateDrops();
    PortStatistics statistics;
    statistics.receiveBuffer = m_receiveBuffer;
    statistics.receiveBufferWanted = m_wantedBuffer;
    statistics.arrivalsStamped = m_stamped.load();
    statistics.dropped = m_dropped.load() + m_overflowed.load();
    statistics.received = m_received.load();
    statistics.unrouted = m_unrouted.load();
    return statistics;
}
