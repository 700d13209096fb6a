#include "cardsim/card_simulator.h"

#include "cardsim/udp_peer.h"

#include <cstdio>

namespace cardsim {

namespace {

constexpr const char* TEXT_ALREADY_RUNNING = "the simulator is already running";
constexpr const char* TEXT_CANNOT_OPEN_LOG = "cannot open log file";
constexpr const char* TEXT_DIRECTION_IN = "IN ";
constexpr const char* TEXT_DIRECTION_OUT = "OUT";
constexpr int POLL_MS = 20;
constexpr int SLEEP_STEP_MS = 5;

std::string StripLineEnd(const std::string& bytes) {
    std::string line = bytes;
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::string Printable(const std::string& bytes) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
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

CardSimulator::CardSimulator(CardSimulatorOptions options) : m_options(std::move(options)) {
    m_model.SetIdentity(m_options.initial.identity);
    m_model.SetSettings(m_options.initial.settings);
    if (m_options.initial.flash.size() == CARD_FLASH_SIZE)
        m_model.Store(CARD_FLASH_ADDRESS, m_options.initial.flash.data(), CARD_FLASH_SIZE);
    m_model.SetScenario(m_options.scenario);
    m_savedRevision = m_model.Revision();
}

CardSimulator::~CardSimulator() {
    Stop();
}

std::uint16_t CardSimulator::Port() const {
    return m_running.load() ? m_boundPort.load() : m_options.port;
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
    if (!CheckScenario(scenario, error))
        return -1;
    CardState state;
    const bool loadState =
        m_options.loadState && !m_options.stateFile.empty() && StateFileExists(m_options.stateFile);
    if (loadState && !LoadStateFile(m_options.stateFile, state, error))
        return -1;

    auto peer = std::make_unique<UdpPeer>();
    if (!peer->Open(m_options.address, m_options.port, error))
        return -1;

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
        if (loadState) {
            m_model.SetIdentity(state.identity);
            m_model.SetSettings(state.settings);
            m_model.Store(CARD_FLASH_ADDRESS, state.flash.data(), state.flash.size());
            m_savedRevision = m_model.Revision();
        }
        m_model.SetScenario(scenario);
        m_started = std::chrono::steady_clock::now();
    }
    m_boundPort.store(peer->Local().port);
    m_peer = std::move(peer);
    m_stop.store(false);
    m_running.store(true);
    m_thread = std::thread([this] { Serve(); });
    return 0;
}

void CardSimulator::Stop() {
    m_stop.store(true);
    if (m_thread.joinable())
        m_thread.join();
    if (m_running.exchange(false)) {
        m_peer.reset();
        m_foreignPeers.clear();
        SaveIfChanged(true);
        std::lock_guard lock(m_mutex);
        m_logFile.close();
    }
}

void CardSimulator::Serve() {
    const std::string localText = EndpointText(m_peer->Local());
    while (!m_stop.load()) {
        std::string bytes;
        UdpEndpoint from;
        std::string error;
        const int got = m_peer->Receive(bytes, from, POLL_MS, error);
        if (got < 0) {
            std::lock_guard lock(m_mutex);
            m_lastError = error;
            SleepUnlessStopped(POLL_MS);
            continue;
        }
        if (got == 0)
            continue;

        const std::string peerText = EndpointText(from);
        std::vector<CardDatagram> replies;
        {
            std::lock_guard lock(m_mutex);
            Record(Direction::Received, localText, peerText, bytes);
            ++m_receivedCount;
            if (m_options.keptRecords > 0) {
                m_lines.push_back(StripLineEnd(bytes));
                while (m_lines.size() > m_options.keptRecords)
                    m_lines.pop_front();
            }
            replies = m_model.Handle(bytes);
        }
        m_received.notify_all();
        SaveIfChanged();
        for (const CardDatagram& reply : replies) {
            if (m_stop.load())
                break;
            SleepUnlessStopped(reply.delayMs);
            Send(reply, peerText, from.address, from.port);
        }
    }
}

void CardSimulator::Send(const CardDatagram& datagram, const std::string& peerText, std::uint32_t peerAddress,
                         std::uint16_t peerPort) {
    UdpPeer* sender = m_peer.get();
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
                return;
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
        return;
    }
    Record(Direction::Sent, EndpointText(sender->Local()), peerText, datagram.bytes, when);
}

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
        m_logFile.flush();
    }
}

void CardSimulator::SaveIfChanged(bool always) {
    if (m_options.stateFile.empty())
        return;
    std::lock_guard saving(m_saveMutex);
    CardState state;
    std::uint64_t revision = 0;
    {
        std::lock_guard lock(m_mutex);
        revision = m_model.Revision();
        if (revision == m_savedRevision && !always)
            return;
        state.identity = m_model.Identity();
        state.settings = m_model.Settings();
        state.flash = m_model.Flash();
    }
    std::string error;
    const bool saved = SaveStateFile(m_options.stateFile, state, error);
    std::lock_guard lock(m_mutex);
    if (saved)
        m_savedRevision = revision;
    else
        m_lastError = error;
}

void CardSimulator::SleepUnlessStopped(int ms) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!m_stop.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(SLEEP_STEP_MS));
}

SettingsBytes CardSimulator::Settings() const {
    std::lock_guard lock(m_mutex);
    return m_model.Settings();
}

void CardSimulator::SetSettings(const SettingsBytes& settings) {
    {
        std::lock_guard lock(m_mutex);
        m_model.SetSettings(settings);
    }
    SaveIfChanged();
}

CardIdentity CardSimulator::Identity() const {
    std::lock_guard lock(m_mutex);
    return m_model.Identity();
}

void CardSimulator::SetIdentity(const CardIdentity& identity) {
    {
        std::lock_guard lock(m_mutex);
        m_model.SetIdentity(identity);
    }
    SaveIfChanged();
}

bool CardSimulator::ReadMemory(std::uint32_t address, std::size_t count,
                               std::vector<std::uint8_t>& bytes) const {
    std::lock_guard lock(m_mutex);
    return m_model.Read(address, count, bytes);
}

bool CardSimulator::StoreMemory(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    bool stored = false;
    {
        std::lock_guard lock(m_mutex);
        stored = m_model.Store(address, bytes.data(), bytes.size());
    }
    SaveIfChanged();
    return stored;
}

bool CardSimulator::Unlocked() const {
    std::lock_guard lock(m_mutex);
    return m_model.Unlocked();
}

void CardSimulator::SetScenario(const Scenario& scenario) {
    std::lock_guard lock(m_mutex);
    m_model.SetScenario(scenario);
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

void CardSimulator::ClearLog() {
    std::lock_guard lock(m_mutex);
    m_lines.clear();
    m_log.clear();
    m_receivedCount = 0;
}

bool CardSimulator::WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_received.wait_for(lock, timeout, [&] { return m_receivedCount >= count; });
}

std::string CardSimulator::LastError() const {
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

} // namespace cardsim
