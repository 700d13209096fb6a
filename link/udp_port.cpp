/*
 * Shares one UDP socket among numbered channels by sorting each arriving datagram into the queue
 * of the channel routed to its source address and port. Open starts a reader thread that waits on
 * the socket and calls Drain, while Receive and TakeWaiting pop from the queues and may also call
 * Drain on their caller's thread. Drain takes m_drainMutex first and m_mutex inside it, so it must
 * not be called with m_mutex held. A channel gets datagrams only after AddChannel and a successful
 * Route.
 */
#include "link/udp_port.h"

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

// May be called again: the claim is kept, the reader and the socket are replaced, and the channels
// with their queues and routes stay.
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
    // The old reader waits on m_socket, so it has to be joined before that socket is closed.
    StopReader();
    if (m_socket != platform::kNoSocket) {
        platform::CloseSocket(m_socket);
        m_socket = platform::kNoSocket;
    }
    if (platform::OpenUdpSocket(m_socket, error) != 0) {
        notifier.MessageBox(FormatW(kSocketErrorText, error), kWsaCaption, MsgIcon::Error, MsgButtons::Ok);
        return -1;
    }
    // Failures of the options and of the binding are not fatal: the socket still sends, and
    // a reply that cannot reach it shows up as a time-out. A smaller buffer than wanted is said
    // by the statistics.
    platform::SetReuseAddress(m_socket, error);
    platform::SetReceiveTimeout(m_socket, receiveTimeoutMs, error);
    std::size_t granted = 0;
    platform::SetReceiveBuffer(m_socket, m_wantedBuffer, granted, error);
    const bool stamped = platform::EnableArrivalInfo(m_socket);
    platform::BindAny(m_socket, m_localPort, error);
    {
        // A new socket starts a new system count, so m_systemDrops restarts at 0, while m_dropped
        // keeps the total over all openings.
        std::lock_guard lock(m_mutex);
        m_receiveBuffer = granted;
        m_stamped = stamped;
        m_systemDrops = 0;
    }
    // 64 slots of 1535 bytes make 98240 bytes. Sized before the reader starts, because Drain takes
    // an empty buffer to mean that there is nothing to do.
    m_drainSpace.resize(static_cast<std::size_t>(kBatch) * MAX_DATAGRAM);
    // Without a waker the reader still stops: its waits end every few tens of milliseconds.
    platform::OpenWaker(m_waker, error);
    // The std::thread constructor throws when the system can start no thread; the socket is then
    // closed again so that IsOpen() tells the truth.
    try {
        m_reader = std::thread([this] { ReadLoop(); });
    } catch (...) {
        notifier.MessageBox(kNoReaderText, kWsaCaption, MsgIcon::Error, MsgButtons::Ok);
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
        std::function<void()> hook;
        {
            std::lock_guard lock(m_mutex);
            // Copied under the lock and called outside it, so a hook that blocks does not hold up
            // the threads using the channels.
            hook = m_readerHook;
        }
        if (hook)
            hook();
        // A failed wait counts as a drain error and gets the longer rest, which keeps a lasting
        // error from turning this loop into a busy one.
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
    // Remembers a datagram by its slot in the batch, so the observer can be called after m_mutex
    // is released; the slot's bytes hold until the next round receives.
    struct Unrouted {
        std::uint32_t ip;
        std::uint16_t port;
        std::size_t index;
        std::size_t kept;
    };
    platform::ReceivedDatagram batch[kBatch];
    for (int i = 0; i < kBatch; ++i) {
        batch[i].buffer = m_drainSpace.data() + static_cast<std::size_t>(i) * MAX_DATAGRAM;
        batch[i].capacity = MAX_DATAGRAM;
    }
    int taken = 0;
    for (int round = 0; round < kMaxBatchesPerDrain; ++round) {
        std::uint32_t systemDrops = 0;
        bool dropsKnown = false;
        int error = 0;
        const int got = platform::ReceiveWaiting(m_socket, batch, kBatch, systemDrops, dropsKnown, error);
        // Read right after the batch, because ages count back from it: an ageNs of 3000000 gives
        // an arrival 3 ms before now, and a negative one gives now itself.
        const Clock::time_point now = Clock::now();
        // Datagrams of earlier rounds are already queued, so their count is returned rather than
        // the error.
        if (got < 0)
            return taken > 0 ? taken : -1;
        if (got == 0)
            break;
        taken += got;
        std::vector<Unrouted> unrouted;
        DropObserver observer;
        {
            std::lock_guard lock(m_mutex);
            if (dropsKnown)
                NoteSystemDrops(systemDrops);
            m_received += static_cast<std::uint64_t>(got);
            for (int i = 0; i < got; ++i) {
                const platform::ReceivedDatagram& datagram = batch[i];
                // A datagram reported as 2000 bytes long keeps 1535 of them, but is queued with
                // length 2000 so the receiver can tell that it was cut.
                const std::size_t kept = std::min(datagram.length, MAX_DATAGRAM);
                // Route lets no two channels have the same source, so the first match is the only
                // one. The routed flag keeps new channels, whose address and port are still 0, out
                // of the search.
                const auto it = std::find_if(m_channels.begin(), m_channels.end(), [&](const auto& entry) {
                    return entry.second.routed && entry.second.ip == datagram.ip &&
                           entry.second.port == datagram.port;
                });
                if (it == m_channels.end()) {
                    ++m_unrouted;
                    unrouted.push_back({datagram.ip, datagram.port, static_cast<std::size_t>(i), kept});
                    continue;
                }
                Channel& channel = it->second;
                if (channel.queue.size() >= kMaxQueued) {
                    channel.queue.pop_front();
                    ++channel.overflowed;
                    ++m_overflowed;
                }
                // The system's stamp says when it came, however late this thread got to read it.
                const Clock::time_point arrival =
                    datagram.ageNs >= 0 ? now - std::chrono::nanoseconds(datagram.ageNs) : now;
                channel.queue.push_back(
                    {std::string(datagram.buffer, kept), datagram.length, datagram.ip, arrival});
                channel.arrived.notify_one();
            }
            // Copied here to be called without m_mutex. m_drainMutex is still held during the
            // call, so an observer must not start another drain through Receive or TakeWaiting.
            if (!unrouted.empty())
                observer = m_dropObserver;
        }
        // Nobody serves those sources: dropped, and only the log hears of them.
        if (observer)
            for (const Unrouted& entry : unrouted)
                observer(entry.ip, entry.port, batch[entry.index].buffer, entry.kept);
        // A batch that is not full means the socket ran empty, which saves a further call.
        if (got < kBatch)
            break;
    }
    return taken;
}

int CUdpPort::AddChannel() {
    std::lock_guard lock(m_mutex);
    const int channel = m_nextChannel++;
    // Built in place, since a Channel holds a condition variable and can be neither copied nor
    // moved.
    m_channels.try_emplace(channel);
    return channel;
}

// No thread may be sleeping in Receive on this channel, because erasing it destroys the condition
// variable being waited on.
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
    // Routing again to the same source keeps what is waiting; only a real change empties the
    // queue.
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

void CUdpPort::SetReaderHook(std::function<void()> hook) {
    std::lock_guard lock(m_mutex);
    m_readerHook = std::move(hook);
}

int CUdpPort::Send(const void* data, std::size_t length, std::uint32_t ip, std::uint16_t port, int& error) {
    return platform::SendTo(m_socket, data, length, ip, port, error);
}

// Each round looks at the queue first and at the clock second, so a datagram that came in time is
// handed over even when this thread wakes after the deadline.
int CUdpPort::Receive(int channel, void* buffer, std::size_t capacity, Clock::time_point deadline,
                      std::chrono::milliseconds slice, const std::function<void()>& keepAlive,
                      std::size_t& length, std::uint32_t& sourceIp, Clock::time_point& arrival, int& error) {
    bool drained = false;
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Looked up anew each round, as the lock may have been released and the channel removed
        // meanwhile; that ends as a time-out.
        const auto it = m_channels.find(channel);
        if (it == m_channels.end()) {
            error = platform::TimeoutErrorCode();
            return -1;
        }
        Channel& target = it->second;
        if (!target.queue.empty()) {
            const Datagram& front = target.queue.front();
            if (front.arrival > deadline) {
                // It came too late for this wait; the late-answer rules deal with it.
                error = platform::TimeoutErrorCode();
                return -1;
            }
            // With a capacity of 100 and a datagram of 300 bytes, 100 are copied and length says
            // 300; the rest is gone with the pop.
            std::copy_n(front.bytes.data(), std::min(front.bytes.size(), capacity),
                        static_cast<char*>(buffer));
            length = front.length;
            sourceIp = front.ip;
            arrival = front.arrival;
            target.queue.pop_front();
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
            // Drain locks m_mutex itself, so it must be free here. The drained flag limits this to
            // one last try, after which the queue is checked again.
            Drain();
            lock.lock();
            drained = true;
            continue;
        }
        if (!keepAlive) {
            target.arrived.wait_until(lock, deadline);
            continue;
        }
        // With 30 ms left and a slice of 50 ms the wait ends after 30, so a slice never stretches
        // the deadline.
        target.arrived.wait_until(lock, std::min(deadline, now + slice));
        if (target.queue.empty() && Clock::now() < deadline) {
            // The callback runs unlocked so that the reader can go on queueing while it works.
            lock.unlock();
            keepAlive();
            lock.lock();
        }
    }
}

int CUdpPort::TakeWaiting(int channel, void* buffer, std::size_t capacity, bool drainFirst,
                          std::size_t& length, std::uint32_t& sourceIp, Clock::time_point& arrival) {
    // Done before m_mutex is taken, which Drain needs for itself.
    if (drainFirst)
        Drain();
    std::lock_guard lock(m_mutex);
    const auto it = m_channels.find(channel);
    if (it == m_channels.end() || it->second.queue.empty())
        return -1;
    const Datagram& front = it->second.queue.front();
    std::copy_n(front.bytes.data(), std::min(front.bytes.size(), capacity), static_cast<char*>(buffer));
    length = front.length;
    sourceIp = front.ip;
    arrival = front.arrival;
    it->second.queue.pop_front();
    return 0;
}

void CUdpPort::NoteSystemDrops(std::uint32_t drops) const {
    // The system's count wraps at 2^32, and a count carried by a datagram may be older than one
    // asked for: only its growth matters.
    const auto growth = static_cast<std::int32_t>(drops - m_systemDrops);
    if (growth > 0) {
        m_dropped += static_cast<std::uint64_t>(growth);
        m_systemDrops = drops;
    }
}

void CUdpPort::UpdateDrops() const {
    std::uint32_t drops = 0;
    // The system is asked without m_mutex, so a drain may note a newer count first;
    // NoteSystemDrops then passes over this one.
    if (m_socket == platform::kNoSocket || !platform::DroppedAtSocket(m_socket, drops))
        return;
    std::lock_guard lock(m_mutex);
    NoteSystemDrops(drops);
}

std::uint64_t CUdpPort::LostFor(int channel) const {
    UpdateDrops();
    std::lock_guard lock(m_mutex);
    const auto it = m_channels.find(channel);
    // Drops at the socket have no known source and count for every channel: with 3 of them and 2
    // from its own full queue, a channel is told 5. An unknown channel is told 3.
    return m_dropped + (it != m_channels.end() ? it->second.overflowed : 0);
}

PortStatistics CUdpPort::Statistics() const {
    UpdateDrops();
    std::lock_guard lock(m_mutex);
    PortStatistics statistics;
    statistics.receiveBuffer = m_receiveBuffer;
    statistics.receiveBufferWanted = m_wantedBuffer;
    statistics.arrivalsStamped = m_stamped;
    // m_overflowed is kept apart from the channels' own counts, so the total still includes
    // channels removed since.
    statistics.dropped = m_dropped + m_overflowed;
    statistics.received = m_received;
    statistics.unrouted = m_unrouted;
    return statistics;
}
