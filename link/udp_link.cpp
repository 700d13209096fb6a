#include "link/udp_link.h"

#include "link/ip_text.h"
#include "link/system_error.h"
#include "link/text.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

const wchar_t* const kStartupErrorText = L"WSAStartup error: %d";
const wchar_t* const kWsaCaption = L"WSA Error";
const wchar_t* const kWsaCodeCaption = L"WSA Error %d";
const wchar_t* const kTableMemoryText = L"Memory allocation failed for GetIpAddrTable";
const wchar_t* const kTableMemoryCaption = L" WSA Error";
const wchar_t* const kNoInterfaceText = L"No network interface for this IP";
const wchar_t* const kGetTableName = L"GetIpAddrTable";
const wchar_t* const kCreateEntryName = L"CreateIpNetEntry";
const wchar_t* const kDeleteEntryName = L"DeleteIpNetEntry";
const wchar_t* const kAddressServedText = L"Another card of this run has the address %ls";
const wchar_t* const kRouteTableName = L"GetIpForwardTable";
const wchar_t* const kGatewayText =
    L"%ls is a gateway of this computer: a route on its interface leads through it.\n"
    L"The tool does not bind a gateway's address to a MAC address, since that would redirect "
    L"the computer's own traffic. Check the card's IP address.";
const wchar_t* const kGatewayCaption = L"Gateway address refused";
const wchar_t* const kRefusedIpText = L"%ls cannot be a card's IP address: %ls.";
const wchar_t* const kRefusedMacText = L"%ls cannot be a card's MAC address: %ls.";
const wchar_t* const kRefusedCaption = L"Card address refused";
const wchar_t* const kLostOnThisComputerText =
    L"A datagram was lost on this computer, not by the card: while the reply was awaited, %ls "
    L"datagram(s) were dropped here for want of room to receive them";
const wchar_t* const kNoAnswerAdvice =
    L"No answer from the card: check its IP address and MAC address, its cable, and that it is in its "
    L"bootloader";
const wchar_t* const kLostLineText =
    L"A line of the card's answer was lost on the way: \"%ls\" came where its return code "
    L"should stand";
const wchar_t* const kLostDataLineText =
    L"A line of the card's answer was lost on the way: \"%ls\" came where a data line should stand";
const wchar_t* const kForeignEntryText =
    L"An ARP entry for %ls binds it to MAC %ls, not the typed MAC; it is not ours to change";

// The longest stretch a wait goes without handing the notifier a moment.
constexpr std::chrono::milliseconds kKeepAliveSlice{10};
// A card that keeps sending unasked delays a command by at most this many extra pauses.
constexpr int kMaxDiscardRounds = 8;
// Datagrams taken per discard round at most, so a flood cannot hold the link.
constexpr int kMaxDiscardPerRound = 256;
// Round trips kept for the median.
constexpr std::size_t kRoundTripsKept = 16384;

bool InSubnet(const platform::InterfaceRow& row, std::uint32_t ip) {
    return (row.address & row.mask) == (ip & row.mask);
}

// Replacing a gateway's neighbour entry would send the traffic of every route through it to the
// typed MAC, so the address of a next hop on the chosen interface is never bound. When the route
// table cannot be read, nothing is bound either. 0, or -1 after a box (error set when the
// table could not be read).
int RefuseGateway(CNotifier& notifier, const platform::InterfaceRow& chosen, std::uint32_t ip,
                  const std::wstring& ipText, int& error) {
    bool isGateway = false;
    if (platform::IsRouteGateway(chosen.index, ip, isGateway, error) != 0) {
        ReportSystemError(notifier, error, kRouteTableName);
        return -1;
    }
    if (!isGateway)
        return 0;
    notifier.MessageBox(FormatW(kGatewayText, ipText.c_str()), kGatewayCaption, MsgIcon::Error,
                        MsgButtons::Ok);
    return -1;
}

} // namespace

int StartNetworking(CNotifier& notifier) {
    int error = 0;
    if (platform::StartSockets(error) != 0) {
        notifier.MessageBox(FormatW(kStartupErrorText, error), kWsaCaption, MsgIcon::Error, MsgButtons::Ok);
        return -1;
    }
    return 0;
}

CUdpLink::CUdpLink(CNotifier* notifier, LinkTiming timing)
    : m_ownPort(std::make_unique<CUdpPort>(timing.localPort)), m_pPort(m_ownPort.get()),
      m_channel(m_pPort->AddChannel()), m_pNotifier(notifier ? notifier : &CStderrNotifier::Instance()),
      m_timing(timing), m_holder(*m_pNotifier) {}

CUdpLink::CUdpLink(CUdpPort& port, CNotifier* notifier, LinkTiming timing)
    : m_pPort(&port), m_channel(port.AddChannel()),
      m_pNotifier(notifier ? notifier : &CStderrNotifier::Instance()), m_timing(timing),
      m_holder(*m_pNotifier) {
    m_socket = port.Socket();
}

CUdpLink::~CUdpLink() {
    UnbindArpEntry();
    m_pIpAddrTable.reset();
    m_pPort->RemoveChannel(m_channel);
    m_socket = platform::kNoSocket;
    // The sockets library was started once for the port; a shared port's owner stops it.
    if (m_ownPort) {
        m_ownPort.reset();
        platform::StopSockets();
    }
}

int CUdpLink::OpenSocket() {
    if (!m_ownPort) {
        m_socket = m_pPort->Socket();
        return m_pPort->IsOpen() ? 0 : -1;
    }
    if (m_pPort->Open(Notifier(), m_timing.timeoutMs) != 0) {
        RecordSystemLimit(m_pPort->OpenError());
        platform::StopSockets();
        return -1;
    }
    m_socket = m_pPort->Socket();
    m_peerAddr = 0;
    return 0;
}

bool CUdpLink::RecordSystemLimit(int error) {
    if (!IsSystemLimit(error))
        return false;
    RecordFailure(Outcome::SystemLimit, SystemLimitAdvice(error));
    return true;
}

void CUdpLink::ReportTransportError(int error) {
    if (error == platform::TimeoutErrorCode())
        m_lastFailure = LinkFailure::TimedOut;
    else if (error == platform::MessageTooLongErrorCode())
        m_lastFailure = LinkFailure::TooLong;
    else if (error == platform::NoDestinationErrorCode())
        m_lastFailure = LinkFailure::NoDestination;
    else
        m_lastFailure = LinkFailure::Socket;
    m_szSysMessage = SystemErrorText(error);
    if (m_szSysMessage.size() > 1023)
        m_szSysMessage.resize(1023);
    RecordFailure(m_lastFailure == LinkFailure::TimedOut ? Outcome::NoAnswer : Outcome::LinkError,
                  m_szSysMessage);
    RecordSystemLimit(error);
    // A card that never answered since its address was bound: the address or the card itself.
    const std::wstring advice = m_lastFailure == LinkFailure::TimedOut && !m_bHeardFromCard
                                    ? std::wstring(kNoAnswerAdvice)
                                    : SystemLimitAdvice(error);
    Notifier().MessageBox(WithAdvice(Notifier(), m_szSysMessage, advice), FormatW(kWsaCodeCaption, error),
                          MsgIcon::Error, MsgButtons::Ok);
}

void CUdpLink::ReportLostDatagrams(std::uint64_t dropped) {
    m_lastFailure = LinkFailure::LostOnThisComputer;
    m_szSysMessage = FormatW(kLostOnThisComputerText, std::to_wstring(dropped).c_str());
    RecordFailure(Outcome::LostOnThisComputer, m_szSysMessage);
    // Still a reply that did not come: the caption is the time-out's, so it reads as one.
    Notifier().MessageBox(m_szSysMessage, FormatW(kWsaCodeCaption, platform::TimeoutErrorCode()),
                          MsgIcon::Error, MsgButtons::Ok);
}

LinkFigures CUdpLink::Figures() const {
    LinkFigures figures = m_figures;
    if (!m_roundTrips.empty()) {
        std::vector<std::uint32_t> sorted = m_roundTrips;
        const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
        std::nth_element(sorted.begin(), middle, sorted.end());
        figures.rttMedianMs = *middle / 1000.0;
    }
    return figures;
}

std::uint64_t CUdpLink::LostSinceRequest() const {
    const std::uint64_t lost = m_pPort->LostFor(m_channel);
    return lost > m_lostAtRequest ? lost - m_lostAtRequest : 0;
}

void CUdpLink::ReportLostLine(const char* line, bool inBlock) {
    // Whatever else of the answer is still on its way is dropped before the next command.
    StartLateAnswerWindow();
    if (const std::uint64_t dropped = LostSinceRequest(); dropped > 0) {
        ReportLostDatagrams(dropped);
        return;
    }
    std::string shown(line);
    while (!shown.empty() && (shown.back() == '\r' || shown.back() == '\n'))
        shown.pop_back();
    if (shown.size() > 64)
        shown.resize(64);
    m_lastFailure = LinkFailure::TimedOut;
    m_szSysMessage = FormatW(inBlock ? kLostDataLineText : kLostLineText, Widen(shown).c_str());
    RecordFailure(Outcome::NoAnswer, m_szSysMessage);
    Notifier().MessageBox(m_szSysMessage, FormatW(kWsaCodeCaption, platform::TimeoutErrorCode()),
                          MsgIcon::Error, MsgButtons::Ok);
}

void CUdpLink::StartLateAnswerWindow() {
    m_windowStarted = Clock::now();
    m_bWindowStarted = true;
    m_windowKind = m_answerKind;
}

CUdpLink::Clock::time_point CUdpLink::QuietUntil() const {
    if (!m_bWindowStarted)
        return {};
    const bool codesOnly = m_windowKind == AnswerKind::CodesOnly && m_answerKind == AnswerKind::CodesOnly;
    return m_windowStarted +
           std::chrono::milliseconds(codesOnly ? CODE_ANSWER_WINDOW_MS : LATE_ANSWER_WINDOW_MS);
}

void CUdpLink::NoteLateLineDropped() {
    if (m_figures.received > 0)
        --m_figures.received;
    ++m_figures.dropped;
}

void CUdpLink::Wait(int ms) {
    WaitUntil(Clock::now() + std::chrono::milliseconds(ms));
    // The card was promised the whole wait and then the usual pause before the next datagram.
    m_lastExchange = std::max(m_lastExchange, Clock::now());
    m_bExchanged = true;
}

void CUdpLink::WaitUntil(Clock::time_point until) {
    if (!Notifier().WantsKeepAlive()) {
        // A sleep may end a little early on some systems (whole milliseconds, rounded down): the
        // wait is a lower bound, so it goes on until the time has really come.
        while (Clock::now() < until)
            std::this_thread::sleep_until(until);
        return;
    }
    // The window is served before each slice of sleep, never after the last one, so serving it
    // does not lengthen the wait.
    for (;;) {
        if (until <= Clock::now())
            return;
        Notifier().KeepAlive();
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero())
            return;
        std::this_thread::sleep_for(std::min<Clock::duration>(left, kKeepAliveSlice));
    }
}

bool CUdpLink::DiscardUnclaimed(bool drainFirst) {
    if (!m_pPort->IsOpen())
        return false;
    bool fromCard = false;
    char scratch[MAX_DATAGRAM + 1];
    for (int i = 0; i < kMaxDiscardPerRound; ++i) {
        std::size_t length = 0;
        std::uint32_t source = 0;
        Clock::time_point arrival{};
        if (m_pPort->TakeWaiting(m_channel, scratch, MAX_DATAGRAM, drainFirst && i == 0, length, source,
                                 arrival) != 0)
            break; // nothing is waiting
        ++m_figures.dropped;
        if (source == m_nCardIp && m_nCardIp != 0) {
            fromCard = true;
            m_lastExchange = std::max(m_lastExchange, arrival);
            m_bExchanged = true;
            if (m_observer)
                m_observer(false, scratch, std::min(length, MAX_DATAGRAM), length);
        }
    }
    return fromCard;
}

int CUdpLink::SendCommand(const char* text) {
    m_lastFailure = LinkFailure::None;
    // The pause counts from the last datagram exchanged with the card. A late answer that
    // nothing waits for any more is dropped here, so it can never pass for the answer to this
    // command, and its arrival restarts the pause.
    const auto pause = std::chrono::milliseconds(m_timing.pauseMs);
    const Clock::time_point quietUntil = QuietUntil();
    Clock::time_point earliest = std::max((m_bExchanged ? m_lastExchange : Clock::now()) + pause, quietUntil);
    // The port's reader queues what comes as it comes, and a datagram it has not queued yet is
    // known by its stamp when the reply is awaited, so a send takes nothing from the socket itself:
    // only after a time-out, whose late answer must restart the pause, or where the system stamps
    // no arrivals, is the socket drained first, so that whatever came before now is seen.
    const bool drainFirst = m_bLateAnswerPossible || !m_pPort->ArrivalsStamped();
    m_bLateAnswerPossible = false;
    for (int round = 0;; ++round) {
        WaitUntil(earliest);
        if (!DiscardUnclaimed(drainFirst) || round == kMaxDiscardRounds)
            break;
        earliest = m_lastExchange + pause;
    }
    // No card address yet (nothing bound since start): there is nobody to send to.
    if (m_peerAddr == 0) {
        ReportTransportError(platform::NoDestinationErrorCode());
        return -1;
    }
    const std::size_t length = std::strlen(text);
    std::string line;
    line.reserve(length + 3);
    line.append(text, length);
    line.append("\r\n");
    m_lostAtRequest = m_pPort->LostFor(m_channel);
    int error = 0;
    m_requestSent = Clock::now();
    m_sinceFailureAtSend =
        m_bWindowStarted
            ? std::chrono::duration_cast<std::chrono::milliseconds>(m_requestSent - m_windowStarted)
            : std::chrono::milliseconds(-1);
    m_bRequestSent = true;
    const int sent = m_pPort->Send(line.data(), line.size(), m_peerAddr, m_timing.cardPort, error);
    m_lastExchange = Clock::now();
    m_bExchanged = true;
    if (sent == 0) {
        ++m_figures.sent;
        m_awaitingFirstLine = true;
    }
    if (sent == 0 && m_observer)
        m_observer(true, line.data(), line.size(), line.size());
    if (sent != 0) {
        ReportTransportError(error);
        return -1;
    }
    return 0;
}

int CUdpLink::ReceiveReply(char*& line) {
    line = nullptr;
    if (m_receiveHook)
        m_receiveHook();
    // The time-out runs on the card's clock, from the last exchange with it, not from when this
    // thread got here: a reply that came in time counts however late the thread looks.
    const Clock::time_point deadline =
        (m_bExchanged ? m_lastExchange : Clock::now()) + std::chrono::milliseconds(m_timing.timeoutMs);
    std::function<void()> keepAlive;
    if (Notifier().WantsKeepAlive())
        keepAlive = [this] { Notifier().KeepAlive(); };
    for (;;) {
        std::size_t length = 0;
        std::uint32_t source = 0;
        Clock::time_point arrival{};
        int error = 0;
        if (m_pPort->Receive(m_channel, m_rxBuffer, MAX_DATAGRAM, deadline, kKeepAliveSlice, keepAlive,
                             length, source, arrival, error) != 0) {
            // The card may still answer, or send the rest of its answer, up to the late-answer
            // window from now; the next command waits for the window to pass.
            StartLateAnswerWindow();
            m_bLateAnswerPossible = true;
            if (error == platform::TimeoutErrorCode())
                ++m_figures.timeouts;
            m_awaitingFirstLine = false;
            // Only a time-out asks the system how many it dropped since the request.
            const std::uint64_t lost = m_pPort->LostFor(m_channel, true);
            if (error == platform::TimeoutErrorCode() && lost > m_lostAtRequest)
                ReportLostDatagrams(lost - m_lostAtRequest);
            else
                ReportTransportError(error);
            return -1;
        }
        // Only the card is heard; anything else is dropped and the wait goes on.
        if (source != m_nCardIp) {
            ++m_figures.dropped;
            continue;
        }
        const std::size_t kept = std::min(length, MAX_DATAGRAM);
        if (m_bRequestSent && arrival < m_requestSent && m_pPort->ArrivalsStamped()) {
            // It reached this computer before the request left, by the system's stamp: the late
            // answer of an earlier exchange or something the card sent unasked, never this
            // request's answer. (Without stamps the send drained the socket first.)
            ++m_figures.dropped;
            if (m_observer)
                m_observer(false, m_rxBuffer, kept, length);
            continue;
        }
        m_lastExchange = std::max(m_lastExchange, arrival);
        m_bExchanged = true;
        m_bHeardFromCard = true;
        ++m_figures.received;
        if (m_awaitingFirstLine) {
            m_awaitingFirstLine = false;
            const auto micros =
                std::chrono::duration_cast<std::chrono::microseconds>(arrival - m_requestSent).count();
            const auto sample = static_cast<std::uint32_t>(std::clamp<long long>(micros, 0, 0xFFFFFFFFll));
            if (m_roundTrips.size() < kRoundTripsKept)
                m_roundTrips.push_back(sample);
            else
                m_roundTrips[m_roundTripCount % kRoundTripsKept] = sample;
            ++m_roundTripCount;
            m_figures.rttWorstMs = std::max(m_figures.rttWorstMs, sample / 1000.0);
        }
        if (length > MAX_DATAGRAM) {
            // The log keeps what was taken of it, with its length.
            if (m_observer)
                m_observer(false, m_rxBuffer, kept, length);
            ReportTransportError(platform::MessageTooLongErrorCode());
            return -1;
        }
        m_rxBuffer[length] = '\0';
        if (m_observer)
            m_observer(false, m_rxBuffer, length, length);
        line = m_rxBuffer;
        return 0;
    }
}

int CUdpLink::LoadInterfaceTable() {
    auto table = std::unique_ptr<CIpAddrTable>(new (std::nothrow) CIpAddrTable);
    if (!table) {
        Notifier().MessageBox(kTableMemoryText, kTableMemoryCaption, MsgIcon::Error, MsgButtons::Ok);
        return -1;
    }
    int error = 0;
    // A port shared by a rack reads the host's table once for all its links.
    if (m_pPort->InterfaceRows(table->rows, error) != 0) {
        m_pIpAddrTable = std::move(table);
        RecordSystemLimit(error);
        ReportSystemError(Notifier(), error, kGetTableName);
        return -1;
    }
    m_pIpAddrTable = std::move(table);
    return 0;
}

int CUdpLink::BindArpEntry(const CardAddress& card) {
    // No address (the dialog's field held no dotted text) is 0.0.0.0, which no interface of a
    // configured host holds.
    const std::uint32_t hostOrder = card.ip;
    const std::wstring ipText = card.IpText();
    m_nCardIp = HostToNet(hostOrder);
    m_peerAddr = m_nCardIp;
    m_strForeignArpEntry.clear();
    m_bHeardFromCard = false;
    // A card has a unicast address of its own: nothing is sent to any other, and no entry made.
    const MacBytes& mac = card.mac;
    const IpRefusal ipRefusal =
        hostOrder == 0
            ? IpRefusal::None
            : CardIpRefusalOnHost(hostOrder, m_pIpAddrTable ? m_pIpAddrTable->rows
                                                            : std::vector<platform::InterfaceRow>{});
    const MacRefusal macRefusal = CardMacRefusal(mac);
    if (ipRefusal != IpRefusal::None || macRefusal != MacRefusal::None) {
        m_nCardIp = m_peerAddr = 0;
        const std::wstring text =
            ipRefusal != IpRefusal::None
                ? FormatW(kRefusedIpText, ipText.c_str(), Widen(IpRefusalText(ipRefusal)).c_str())
                : FormatW(kRefusedMacText, FormatMac(mac).c_str(), Widen(MacRefusalText(macRefusal)).c_str());
        Notifier().MessageBox(text, kRefusedCaption, MsgIcon::Error, MsgButtons::Ok);
        return -1;
    }
    // From now on only datagrams from the card's address and port reach this link.
    if (!m_pPort->Route(m_channel, m_nCardIp, m_timing.cardPort)) {
        Notifier().MessageBox(FormatW(kAddressServedText, ipText.c_str()), kWsaCaption, MsgIcon::Error,
                              MsgButtons::Ok);
        return -1;
    }

    const platform::InterfaceRow* chosen = nullptr;
    if (m_pIpAddrTable) {
        for (const auto& row : m_pIpAddrTable->rows) {
            if (InSubnet(row, m_nCardIp)) {
                chosen = &row;
                break;
            }
        }
    }
    if (chosen == nullptr || hostOrder == 0) {
        Notifier().MessageBox(kNoInterfaceText, kWsaCaption, MsgIcon::Error, MsgButtons::Ok);
        return -1;
    }
    // An interface that resolves no addresses (loopback) needs no entry.
    if (chosen->noArp)
        return 0;

    int error = 0;
    if (RefuseGateway(Notifier(), *chosen, m_nCardIp, ipText, error) != 0) {
        RecordSystemLimit(error);
        return -1;
    }

    std::uint8_t physical[6];
    std::memcpy(physical, mac.data(), sizeof physical);
    // An entry this link made for an earlier connection takes the MAC typed now, so that a
    // mistyped MAC can be corrected by connecting again.
    const bool own =
        std::any_of(m_createdEntries.begin(), m_createdEntries.end(), [&](const CreatedEntry& entry) {
            return entry.index == chosen->index && entry.ip == m_nCardIp;
        });
    bool created = false;
    platform::KeptNeighbour kept;
    if (platform::AddStaticNeighbour(chosen->index, m_nCardIp, physical, own, created, kept, error) != 0) {
        RecordSystemLimit(error);
        ReportSystemError(Notifier(), error, kCreateEntryName, platform::NeighbourRightsAdvice(error));
        return -1;
    }
    if (kept.kept && std::memcmp(kept.mac, physical, sizeof physical) != 0) {
        MacBytes bound{};
        std::memcpy(bound.data(), kept.mac, sizeof kept.mac);
        m_strForeignArpEntry = FormatW(kForeignEntryText, ipText.c_str(), FormatMac(bound).c_str());
    }
    if (created && !own)
        m_createdEntries.push_back({chosen->index, m_nCardIp});
    return 0;
}

int CUdpLink::UnbindArpEntry() {
    if (!m_pIpAddrTable)
        return -1;
    // Only entries this link created are removed; one that was there before stays.
    int result = 0;
    for (const auto& entry : m_createdEntries) {
        int error = 0;
        if (platform::DeleteNeighbour(entry.index, entry.ip, error) != 0 && result == 0) {
            ReportSystemError(Notifier(), error, kDeleteEntryName);
            result = -1;
        }
    }
    m_createdEntries.clear();
    return result;
}
