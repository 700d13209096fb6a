#include "cardsim/card_simulator.h"

#include "cardsim/udp_peer.h"
#include "link/ip_text.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

namespace cardsim {

namespace {

constexpr const char* TEXT_ALREADY_RUNNING = "the simulator is already running";
constexpr const char* TEXT_CANNOT_OPEN_LOG = "cannot open log file";
constexpr const char* TEXT_DIRECTION_IN = "IN ";
constexpr const char* TEXT_DIRECTION_OUT = "OUT";
// Longest wait in one pass of Serve, and so about how long an idle serving thread takes to notice
// m_stop.
constexpr int POLL_MS = 20;
constexpr int DRAIN_AT_ONCE = 64;

// Removes at most one LF and then one CR, so "ab\r\n" gives "ab" while "ab\n\n" keeps one LF.
std::string StripLineEnd(const std::string& bytes) {
    std::string line = bytes;
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// Keeps a datagram on one line of the log file: control bytes and bytes from 0x7F up become \x and
// two digits, and a backslash is doubled so that it cannot be taken for an escape. A byte 0x02 is
// written as \x02.
std::string Printable(const std::string& bytes) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        // Through unsigned char, since a plain char may be negative and would then give a wrong
        // index into DIGITS.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte >= 0x7F) {
            out += "\\x";
            out += DIGITS[byte >> 4];
            out += DIGITS[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

struct CardSimulator::Card {
    struct Waiting {
        std::string bytes;
        UdpEndpoint from;
    };
    struct Outgoing {
        CardDatagram datagram;
        std::string peerText;
        UdpEndpoint to;
        // Earliest time SendDue may send it.
        std::chrono::steady_clock::time_point due;
    };

    std::string address;
    std::string stateFile;
    CardModel model;                 // guarded by m_mutex
    std::uint64_t savedRevision = 0; // guarded by m_mutex
    std::unique_ptr<UdpPeer> peer;
    std::string localText;
    std::atomic<std::uint16_t> boundPort{0};
    // The serving thread's own: datagrams taken from the socket that the card has not handled
    // yet, and replies waiting for their time (a delay fault). While a reply waits, the card
    // takes nothing new, as a card busy with its answer would not.
    std::deque<Waiting> inbox;
    std::deque<Outgoing> outbox;
    // The path's faults (the serving thread's own, counts read under m_mutex) and what it holds
    // back: datagrams on their way to the card and answers on their way to the computer.
    PathDice toCard;
    PathDice fromCard;
    std::multimap<std::chrono::steady_clock::time_point, Waiting> arriving;
    std::multimap<std::chrono::steady_clock::time_point, Outgoing> leaving;
};

bool RackCardState(const std::string& address, CardState& state) {
    std::uint32_t ip = 0;
    if (!::ParseIpv4(address, ip))
        return false;
    const unsigned a = ip >> 24, b = (ip >> 16) & 255, c = (ip >> 8) & 255, d = ip & 255;
    char serial[32];
    std::snprintf(serial, sizeof serial, "VX418-%03u%03u-%03u", b, c, d);
    char mac[32];
    std::snprintf(mac, sizeof mac, "02:00:%02x:%02x:%02x:%02x", a, b, c, d);
    return SetSettingsSerial(state.settings, serial) && SetSettingsMac(state.settings, mac) &&
           SetSettingsIp(state.settings, address);
}

CardSimulator::CardSimulator(CardSimulatorOptions options) : m_options(std::move(options)) {
    auto add = [&](const std::string& address, const std::string& stateFile, const CardState& initial) {
        auto card = std::make_unique<Card>();
        card->address = address;
        card->stateFile = stateFile;
        card->model.SetIdentity(initial.identity);
        card->model.SetSettings(initial.settings);
        if (initial.flash.size() == CARD_FLASH_SIZE)
            card->model.Store(CARD_FLASH_ADDRESS, initial.flash.data(), CARD_FLASH_SIZE);
        card->model.SetScenario(m_options.scenario);
        card->model.SetDataTakesEveryLine(m_options.dataTakesEveryLine);
        card->savedRevision = card->model.Revision();
        if (m_options.linkFaults.Any() && m_options.linkFaults.Covers(address)) {
            const LinkFaults& faults = m_options.linkFaults;
            card->toCard = PathDice(faults.toCard, faults.reorderMs, faults.seed, m_cards.size(), true);
            card->fromCard = PathDice(faults.fromCard, faults.reorderMs, faults.seed, m_cards.size(), false);
        }
        m_cards.push_back(std::move(card));
    };
    add(m_options.address, m_options.stateFile, m_options.initial);
    for (const CardSpec& spec : m_options.moreCards)
        add(spec.address, spec.stateFile, spec.initial);
    // The cards hold their starting state now: a rack does not keep a second copy of each flash.
    m_options.initial.flash = {};
    m_options.moreCards = {};
}

// Stop joins the threads; destroying a std::thread that is still joinable would end the program.
CardSimulator::~CardSimulator() {
    Stop();
}

std::string CardSimulator::Address(std::size_t card) const {
    return card < m_cards.size() ? m_cards[card]->address : std::string();
}

std::uint16_t CardSimulator::Port(std::size_t card) const {
    if (card >= m_cards.size())
        return 0;
    // When stopped this is the configured port, which may be 0.
    return m_running.load() ? m_cards[card]->boundPort.load() : m_options.port;
}

int CardSimulator::Start(std::string& error) {
    if (m_running.load()) {
        error = TEXT_ALREADY_RUNNING;
        return -1;
    }
    Scenario scenario = m_options.scenario;
    if (!m_options.scenarioFile.empty()) {
        Scenario fromFile;
        if (!LoadScenarioFile(m_options.scenarioFile, fromFile, error))
            return -1;
        scenario.rules.insert(scenario.rules.end(), fromFile.rules.begin(), fromFile.rules.end());
    }
    if (!CheckScenario(scenario, error) || !CheckLinkFaults(m_options.linkFaults, error))
        return -1;
    std::vector<std::optional<CardState>> loaded(m_cards.size());
    for (std::size_t i = 0; i < m_cards.size(); ++i) {
        const std::string& file = m_cards[i]->stateFile;
        if (!m_options.loadState || file.empty() || !StateFileExists(file))
            continue;
        loaded[i].emplace();
        if (!LoadStateFile(file, *loaded[i], error))
            return -1;
    }

    std::vector<std::unique_ptr<UdpPeer>> peers;
    auto peerSet = std::make_unique<UdpPeerSet>();
    for (std::size_t i = 0; i < m_cards.size(); ++i) {
        auto peer = std::make_unique<UdpPeer>();
        if (!peer->Open(m_cards[i]->address, m_options.port, error) || !peerSet->Add(*peer, i, error))
            return -1;
        peers.push_back(std::move(peer));
    }

    {
        std::lock_guard lock(m_mutex);
        if (!m_options.logFile.empty()) {
            m_logFile.close();
            m_logFile.clear();
            m_logFile.open(m_options.logFile, std::ios::binary | std::ios::trunc);
            if (!m_logFile) {
                error = std::string(TEXT_CANNOT_OPEN_LOG) + " " + m_options.logFile;
                return -1;
            }
        }
        for (std::size_t i = 0; i < m_cards.size(); ++i) {
            Card& card = *m_cards[i];
            if (loaded[i]) {
                card.model.SetIdentity(loaded[i]->identity);
                card.model.SetSettings(loaded[i]->settings);
                card.model.Store(CARD_FLASH_ADDRESS, loaded[i]->flash.data(), loaded[i]->flash.size());
                card.savedRevision = card.model.Revision();
            }
            card.model.SetScenario(scenario);
            card.boundPort.store(peers[i]->Local().port);
            card.localText = EndpointText(peers[i]->Local());
            card.peer = std::move(peers[i]);
            card.inbox.clear();
            card.outbox.clear();
            card.arriving.clear();
            card.leaving.clear();
        }
        m_changed = false;
        m_started = std::chrono::steady_clock::now();
    }
    m_peerSet = std::move(peerSet);
    m_stop.store(false);
    m_running.store(true);
    m_thread = std::thread([this] { Serve(); });
    bool anyStateFile = false;
    for (const auto& card : m_cards)
        anyStateFile = anyStateFile || !card->stateFile.empty();
    if (anyStateFile)
        m_saver = std::thread([this] { SaveInBackground(); });
    return 0;
}

void CardSimulator::Stop() {
    // The mutex is taken and released between setting the flag and notifying. The saving thread
    // tests m_stop under that mutex, so it either sees the flag or is already waiting when the
    // notification comes; without this it could miss the wake-up and the join would hang.
    m_stop.store(true);
    { std::lock_guard lock(m_mutex); }
    m_saveWanted.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    if (m_saver.joinable())
        m_saver.join();
    // The exchange lets this part run once per Start, so a repeated Stop, or one without a Start,
    // writes no state file.
    if (m_running.exchange(false)) {
        // The set goes before the peers that were added to it.
        m_peerSet.reset();
        for (auto& card : m_cards)
            card->peer.reset();
        m_foreignPeers.clear();
        // Written even when unchanged, so a card with a state file has one after its first run.
        // The threads are gone by now, so these are the last changes.
        for (auto& card : m_cards)
            SaveIfChanged(*card, true);
        std::lock_guard lock(m_mutex);
        m_logFile.close();
    }
}

void CardSimulator::Serve() {
    using Clock = std::chrono::steady_clock;
    std::vector<std::size_t> ready;
    while (!m_stop.load()) {
        Clock::time_point next = Clock::now() + std::chrono::milliseconds(POLL_MS);
        for (auto& card : m_cards) {
            DeliverDue(*card, Clock::now());
            SendDue(*card, Clock::now());
            HandleWaiting(*card);
            if (!card->outbox.empty())
                next = std::min(next, card->outbox.front().due);
            if (!card->arriving.empty())
                next = std::min(next, card->arriving.begin()->first);
            if (!card->leaving.empty())
                next = std::min(next, card->leaving.begin()->first);
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
        std::string error;
        if (!m_peerSet->Wait(static_cast<int>(std::clamp<long long>(left, 0, POLL_MS)), ready, error)) {
            {
                std::lock_guard lock(m_mutex);
                m_lastError = error;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
            continue;
        }
        for (const std::size_t tag : ready) {
            Card& card = *m_cards[tag];
            // Takes what the socket holds, a bounded number at a time so that no card starves the others.
            for (int taken = 0; taken < DRAIN_AT_ONCE; ++taken) {
                Card::Waiting waiting;
                const int got = card.peer->Receive(waiting.bytes, waiting.from, 0, error);
                if (got < 0) {
                    std::lock_guard lock(m_mutex);
                    m_lastError = error;
                }
                if (got <= 0)
                    break;
                if (!card.toCard.Active()) {
                    card.inbox.push_back(std::move(waiting));
                    continue;
                }
                DatagramFate fate;
                {
                    std::lock_guard lock(m_mutex);
                    fate = card.toCard.Next();
                }
                const auto due = Clock::now() + std::chrono::milliseconds(fate.delayMs);
                for (int copy = 0; copy < fate.copies; ++copy) {
                    if (fate.delayMs == 0 && card.arriving.empty())
                        card.inbox.push_back(waiting);
                    else
                        card.arriving.emplace(due, waiting);
                }
            }
        }
    }
}

void CardSimulator::HandleWaiting(Card& card) {
    bool changed = false;
    while (card.outbox.empty() && !card.inbox.empty() && !m_stop.load()) {
        const Card::Waiting waiting = std::move(card.inbox.front());
        card.inbox.pop_front();
        const std::string peerText = EndpointText(waiting.from);
        std::vector<CardDatagram> replies;
        {
            std::lock_guard lock(m_mutex);
            Record(Direction::Received, card.localText, peerText, waiting.bytes);
            ++m_receivedCount;
            if (m_options.keptRecords > 0) {
                m_lines.push_back(StripLineEnd(waiting.bytes));
                while (m_lines.size() > m_options.keptRecords)
                    m_lines.pop_front();
            }
            replies = card.model.Handle(waiting.bytes);
            changed = changed || (!card.stateFile.empty() && card.model.Revision() != card.savedRevision);
        }
        m_received.notify_all();
        // The answer goes out now; what waits for its time goes out from the serving loop.
        auto due = std::chrono::steady_clock::now();
        for (CardDatagram& reply : replies) {
            due += std::chrono::milliseconds(reply.delayMs);
            if (reply.delayMs == 0 && card.outbox.empty())
                Emit(card, reply, peerText, waiting.from.address, waiting.from.port);
            else
                card.outbox.push_back({std::move(reply), peerText, waiting.from, due});
        }
    }
    // Saved after the answer has gone, by the saving thread.
    if (changed) {
        {
            std::lock_guard lock(m_mutex);
            m_changed = true;
        }
        m_saveWanted.notify_all();
    }
}

void CardSimulator::SendDue(Card& card, std::chrono::steady_clock::time_point now) {
    while (!card.outbox.empty() && card.outbox.front().due <= now && !m_stop.load()) {
        const Card::Outgoing& out = card.outbox.front();
        Emit(card, out.datagram, out.peerText, out.to.address, out.to.port);
        card.outbox.pop_front();
    }
}

void CardSimulator::Emit(Card& card, const CardDatagram& datagram, const std::string& peerText,
                         std::uint32_t peerAddress, std::uint16_t peerPort) {
    if (datagram.holdMs > 0) {
        // Held back on the way while the card goes on: whatever it sends meanwhile overtakes it.
        const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(datagram.holdMs);
        CardDatagram held = datagram;
        held.holdMs = 0;
        card.leaving.emplace(due, Card::Outgoing{std::move(held), peerText, {peerAddress, peerPort}, due});
        return;
    }
    if (!card.fromCard.Active()) {
        Send(card, datagram, peerText, peerAddress, peerPort);
        return;
    }
    DatagramFate fate;
    {
        std::lock_guard lock(m_mutex);
        fate = card.fromCard.Next();
    }
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(fate.delayMs);
    for (int copy = 0; copy < fate.copies; ++copy) {
        if (fate.delayMs == 0 && card.leaving.empty())
            Send(card, datagram, peerText, peerAddress, peerPort);
        else
            card.leaving.emplace(due, Card::Outgoing{datagram, peerText, {peerAddress, peerPort}, due});
    }
}

void CardSimulator::DeliverDue(Card& card, std::chrono::steady_clock::time_point now) {
    while (!card.arriving.empty() && card.arriving.begin()->first <= now) {
        card.inbox.push_back(std::move(card.arriving.begin()->second));
        card.arriving.erase(card.arriving.begin());
    }
    while (!card.leaving.empty() && card.leaving.begin()->first <= now && !m_stop.load()) {
        const Card::Outgoing& out = card.leaving.begin()->second;
        Send(card, out.datagram, out.peerText, out.to.address, out.to.port);
        card.leaving.erase(card.leaving.begin());
    }
}

// Sends from the card's own socket, or from another address when the datagram names a source. Such
// a socket is opened on first use with a port the system picks, and kept in m_foreignPeers until
// Stop, so later datagrams from that source leave from the same port. m_mutex must not be held by
// the caller.
bool CardSimulator::Send(Card& card, const CardDatagram& datagram, const std::string& peerText,
                         std::uint32_t peerAddress, std::uint16_t peerPort) {
    UdpPeer* sender = card.peer.get();
    std::string error;
    if (!datagram.source.empty()) {
        sender = nullptr;
        for (auto& [address, foreign] : m_foreignPeers) {
            if (address == datagram.source)
                sender = foreign.get();
        }
        if (sender == nullptr) {
            auto foreign = std::make_unique<UdpPeer>();
            if (!foreign->Open(datagram.source, 0, error)) {
                std::lock_guard lock(m_mutex);
                m_lastError = error;
                return false;
            }
            sender = foreign.get();
            m_foreignPeers.emplace_back(datagram.source, std::move(foreign));
        }
    }
    const UdpEndpoint to{peerAddress, peerPort};
    // The time is taken before the datagram leaves, so that the log never shows it later than
    // the peer could have seen it.
    const auto when = std::chrono::steady_clock::now();
    const bool sent = sender->SendTo(to, datagram.bytes, error);
    std::lock_guard lock(m_mutex);
    if (!sent) {
        m_lastError = error;
        return false;
    }
    Record(Direction::Sent, EndpointText(sender->Local()), peerText, datagram.bytes, when);
    return true;
}

// The caller holds m_mutex, which guards both the records in memory and the log file.
void CardSimulator::Record(Direction direction, const std::string& local, const std::string& peer,
                           const std::string& bytes, std::chrono::steady_clock::time_point now) {
    if (m_options.keptRecords > 0) {
        m_log.push_back({now, direction, local, peer, bytes});
        while (m_log.size() > m_options.keptRecords)
            m_log.pop_front();
    }
    if (m_logFile.is_open()) {
        const double seconds = std::chrono::duration<double>(now - m_started).count();
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%12.6f", seconds);
        m_logFile << stamp << " "
                  << (direction == Direction::Received ? TEXT_DIRECTION_IN : TEXT_DIRECTION_OUT) << " "
                  << local << (direction == Direction::Received ? " <- " : " -> ") << peer << " "
                  << bytes.size() << " \"" << Printable(bytes) << "\"\n";
        // Flushed for each datagram so that the log can be followed while the simulator runs.
        m_logFile.flush();
    }
}

// Takes m_saveMutex first and m_mutex inside it, so a caller must not hold m_mutex. The first
// keeps an older copy from being written over a newer one; the second is held only while copying,
// so the serving thread does not wait for the disk.
void CardSimulator::SaveIfChanged(Card& card, bool always) {
    if (card.stateFile.empty())
        return;
    std::lock_guard saving(m_saveMutex);
    CardState state;
    std::uint64_t revision = 0;
    {
        std::lock_guard lock(m_mutex);
        // Read together with the copy. If revision 7 is copied and the card reaches 8 during the
        // write, 7 is noted as saved and 8 still counts as a change.
        revision = card.model.Revision();
        if (revision == card.savedRevision && !always)
            return;
        state.identity = card.model.Identity();
        state.settings = card.model.Settings();
        state.flash = card.model.Flash();
    }
    std::string error;
    const bool saved = SaveStateFile(card.stateFile, state, error);
    std::lock_guard lock(m_mutex);
    if (saved)
        card.savedRevision = revision;
    else
        m_lastError = error;
}

void CardSimulator::SaveInBackground() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_saveWanted.wait(lock, [&] { return m_changed || m_stop.load(); });
        if (m_stop.load())
            return; // Stop saves what is left
        // Cleared before the files are written, so a change made meanwhile sets it again and the
        // next wait returns at once.
        m_changed = false;
        lock.unlock();
        for (auto& card : m_cards)
            SaveIfChanged(*card);
        lock.lock();
        // A card that keeps changing (a whole update) is written every interval, not after
        // every command.
        m_saveWanted.wait_for(lock, std::chrono::milliseconds(STATE_SAVE_INTERVAL_MS),
                              [&] { return m_stop.load(); });
    }
}

// A card number out of range gives a zeroed block.
SettingsBytes CardSimulator::Settings(std::size_t card) const {
    std::lock_guard lock(m_mutex);
    return card < m_cards.size() ? m_cards[card]->model.Settings() : SettingsBytes{};
}

void CardSimulator::SetSettings(const SettingsBytes& settings) {
    {
        std::lock_guard lock(m_mutex);
        m_cards.front()->model.SetSettings(settings);
    }
    // Outside the block above, because SaveIfChanged locks m_mutex itself and would deadlock. The
    // file is written on the caller's thread, and a failure shows only in LastError.
    SaveIfChanged(*m_cards.front());
}

CardIdentity CardSimulator::Identity(std::size_t card) const {
    std::lock_guard lock(m_mutex);
    return card < m_cards.size() ? m_cards[card]->model.Identity() : CardIdentity{};
}

void CardSimulator::SetIdentity(const CardIdentity& identity) {
    {
        std::lock_guard lock(m_mutex);
        m_cards.front()->model.SetIdentity(identity);
    }
    SaveIfChanged(*m_cards.front());
}

bool CardSimulator::ReadMemory(std::size_t card, std::uint32_t address, std::size_t count,
                               std::vector<std::uint8_t>& bytes) const {
    std::lock_guard lock(m_mutex);
    return card < m_cards.size() && m_cards[card]->model.Read(address, count, bytes);
}

bool CardSimulator::StoreMemory(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    bool stored = false;
    {
        std::lock_guard lock(m_mutex);
        stored = m_cards.front()->model.Store(address, bytes.data(), bytes.size());
    }
    // Called whether or not the store succeeded; without a new revision it writes nothing.
    SaveIfChanged(*m_cards.front());
    return stored;
}

bool CardSimulator::Unlocked() const {
    std::lock_guard lock(m_mutex);
    return m_cards.front()->model.Unlocked();
}

// Lasts until the next Start, which sets the faults from the options again.
void CardSimulator::SetScenario(const Scenario& scenario) {
    std::lock_guard lock(m_mutex);
    for (auto& card : m_cards)
        card->model.SetScenario(scenario);
}

std::vector<std::string> CardSimulator::ReceivedLines() const {
    std::lock_guard lock(m_mutex);
    return {m_lines.begin(), m_lines.end()};
}

std::vector<DatagramRecord> CardSimulator::DatagramLog() const {
    std::lock_guard lock(m_mutex);
    return {m_log.begin(), m_log.end()};
}

std::size_t CardSimulator::ReceivedCount() const {
    std::lock_guard lock(m_mutex);
    return m_receivedCount;
}

// Also restarts the count that WaitForReceived compares with; the log file keeps its lines.
void CardSimulator::ClearLog() {
    std::lock_guard lock(m_mutex);
    m_lines.clear();
    m_log.clear();
    m_receivedCount = 0;
}

// The count is a total since ClearLog, not a number of further datagrams: after 3 received,
// waiting for 3 returns at once and waiting for 4 needs one more.
bool CardSimulator::WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_received.wait_for(lock, timeout, [&] { return m_receivedCount >= count; });
}

// The message stays after later successes, so it does not tell whether the failure still lasts.
std::string CardSimulator::LastError() const {
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

std::uint64_t CardSimulator::LostToCards() const {
    std::lock_guard lock(m_mutex);
    std::uint64_t lost = 0;
    for (const auto& card : m_cards)
        lost += card->toCard.Lost();
    return lost;
}

std::uint64_t CardSimulator::LostFromCards() const {
    std::lock_guard lock(m_mutex);
    std::uint64_t lost = 0;
    for (const auto& card : m_cards)
        lost += card->fromCard.Lost();
    return lost;
}

} // namespace cardsim
