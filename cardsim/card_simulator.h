// The card simulator as a UDP server: one or many cards, each a CardModel behind a
// socket bound to its own address, answering each sender from that address, one line
// per datagram, all served by one thread; with state files, faults and a datagram log.
#pragma once

#include "cardsim/card_model.h"
#include "cardsim/card_scenario.h"
#include "cardsim/card_state_file.h"
#include "cardsim/link_faults.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cardsim {

inline constexpr const char* DEFAULT_CARD_ADDRESS = "127.41.8.10";
inline constexpr std::uint16_t DEFAULT_CARD_PORT = 41825;
inline constexpr std::size_t DEFAULT_KEPT_RECORDS = 20000;
// A state file is written at most this often while its card keeps changing; the last
// change is always written, at the latest when the simulator stops.
inline constexpr int STATE_SAVE_INTERVAL_MS = 250;

// A card after the first: its own address, state file and starting state.
struct CardSpec {
    std::string address;
    std::string stateFile; // loaded at Start when it exists and loadState is set
    CardState initial;
};

// The starting state of a card of a rack at address (dotted IPv4): the defaults, with a
// serial number (VX418-bbbccc-ddd), a locally administered MAC (02:00:aa:bb:cc:dd) and a
// stored IP that come from the address, so that every card of a rack tells itself apart.
// False when address is not IPv4.
bool RackCardState(const std::string& address, CardState& state);

struct CardSimulatorOptions {
    std::string address = DEFAULT_CARD_ADDRESS; // IPv4 address to bind
    std::uint16_t port = DEFAULT_CARD_PORT;     // 0: the system picks one; Port() tells which
    // Flash, settings and identity kept across runs: loaded by Start when the file
    // exists and loadState is set, saved after every change and by Stop.
    std::string stateFile;
    bool loadState = true;
    Scenario scenario;        // faults from the start
    std::string scenarioFile; // its rules follow those of scenario
    std::string logFile;      // every datagram with a time stamp; empty: none
    // The received lines and the datagram log in memory keep only this many of the
    // latest entries, so a simulator left running stays bounded; the log file gets every one.
    std::size_t keptRecords = DEFAULT_KEPT_RECORDS;
    CardState initial; // identity, settings block and flash before any state file
    // Further cards served by the same thread, each with its own address, identity, settings,
    // flash and state file. They share the port (0: each its own), the faults (each card
    // counts its own occurrences) and the datagram log.
    std::vector<CardSpec> moreCards;
    // The network between the computer and the cards: seeded loss, duplication, reordering and
    // delay, each direction apart, for every card or the ones it names.
    LinkFaults linkFaults;
    // Every card takes "W" data the other way (CardModel::SetDataTakesEveryLine).
    bool dataTakesEveryLine = false;
};

enum class Direction { Received, Sent };

struct DatagramRecord {
    std::chrono::steady_clock::time_point time;
    Direction direction = Direction::Received;
    std::string local; // the simulator's "address:port" that received or sent it
    std::string peer;  // the other side's "address:port"
    std::string bytes;
};

class UdpPeer;
class UdpPeerSet;

class CardSimulator {
public:
    explicit CardSimulator(CardSimulatorOptions options = {});
    ~CardSimulator();
    CardSimulator(const CardSimulator&) = delete;
    CardSimulator& operator=(const CardSimulator&) = delete;

    // Binds every card and serves them on a thread of its own: 0, or -1 with error set
    // (nothing is left bound then).
    int Start(std::string& error);
    // Stops serving and saves the state files; safe to call more than once.
    void Stop();
    bool Running() const { return m_running.load(); }
    // Cards are numbered from 0 (the options' own card) in the order of moreCards.
    std::size_t CardCount() const { return m_cards.size(); }
    std::string Address(std::size_t card = 0) const;
    std::uint16_t Port(std::size_t card = 0) const;

    // The accessors below without a card number are about card 0.
    SettingsBytes Settings() const { return Settings(0); }
    SettingsBytes Settings(std::size_t card) const;
    void SetSettings(const SettingsBytes& settings);
    CardIdentity Identity() const { return Identity(0); }
    CardIdentity Identity(std::size_t card) const;
    void SetIdentity(const CardIdentity& identity);
    // RAM from 0x20000000, the settings block at 0x20040000, flash from 0x1A000000.
    bool ReadMemory(std::uint32_t address, std::size_t count, std::vector<std::uint8_t>& bytes) const {
        return ReadMemory(0, address, count, bytes);
    }
    bool ReadMemory(std::size_t card, std::uint32_t address, std::size_t count,
                    std::vector<std::uint8_t>& bytes) const;
    bool StoreMemory(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
    bool Unlocked() const;
    // Replaces the faults of every card; their counts start again.
    void SetScenario(const Scenario& scenario);

    // The datagrams received, as text with their CR LF removed, oldest first: the
    // latest keptRecords of them.
    std::vector<std::string> ReceivedLines() const;
    // The latest keptRecords datagrams received and sent.
    std::vector<DatagramRecord> DatagramLog() const;
    // How many datagrams the cards have taken since the last ClearLog, kept or not.
    std::size_t ReceivedCount() const;
    // Empties the received lines and the datagram log.
    void ClearLog();
    // Waits until count datagrams have been received since the last ClearLog; false
    // when timeout passes first.
    bool WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const;
    // The last failure met while serving (a send, a foreign source, the state file).
    std::string LastError() const;
    // What the cards' paths have lost so far: to the cards and from them.
    std::uint64_t LostToCards() const;
    std::uint64_t LostFromCards() const;

private:
    struct Card;
    void Serve();
    // Takes the card's waiting datagrams in order while it has no reply waiting for its time.
    void HandleWaiting(Card& card);
    // Sends the card's replies whose time has come.
    void SendDue(Card& card, std::chrono::steady_clock::time_point now);
    bool Send(Card& card, const CardDatagram& datagram, const std::string& peerText,
              std::uint32_t peerAddress, std::uint16_t peerPort);
    // Hands an answer to the card's path: lost, sent at once, or held for its time.
    void Emit(Card& card, const CardDatagram& datagram, const std::string& peerText,
              std::uint32_t peerAddress, std::uint16_t peerPort);
    // Moves what the path held back to the card's inbox or onto the network once its time came.
    void DeliverDue(Card& card, std::chrono::steady_clock::time_point now);
    // Logs one datagram with its time (for a received one: when the card took it).
    void Record(Direction direction, const std::string& local, const std::string& peer,
                const std::string& bytes,
                std::chrono::steady_clock::time_point time = std::chrono::steady_clock::now());
    // Writes the card's state file when it changed since the last save (or always).
    void SaveIfChanged(Card& card, bool always = false);
    // The saving thread: writes changed cards' files apart from the serving thread, so that a
    // card answers in its usual time whatever it has to save.
    void SaveInBackground();

    CardSimulatorOptions m_options;
    mutable std::mutex m_mutex; // guards the models, records and log below
    mutable std::condition_variable m_received;
    std::vector<std::unique_ptr<Card>> m_cards;
    std::deque<std::string> m_lines;
    std::deque<DatagramRecord> m_log;
    std::size_t m_receivedCount = 0;
    std::ofstream m_logFile;
    std::chrono::steady_clock::time_point m_started;
    std::string m_lastError;

    std::mutex m_saveMutex;               // one save at a time
    std::condition_variable m_saveWanted; // with m_mutex: a card changed, or Stop
    bool m_changed = false;               // guarded by m_mutex
    std::unique_ptr<UdpPeerSet> m_peerSet;
    std::vector<std::pair<std::string, std::unique_ptr<UdpPeer>>> m_foreignPeers;
    std::thread m_thread;
    std::thread m_saver;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{false};
};

} // namespace cardsim
