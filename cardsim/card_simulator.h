// The card simulator as a UDP server: a CardModel behind a socket bound to the
// card's address, answering each sender from that address, one line per
// datagram, on a thread of its own; with state file, faults and a datagram log.
#pragma once

#include "cardsim/card_model.h"
#include "cardsim/card_scenario.h"
#include "cardsim/card_state_file.h"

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

class CardSimulator {
public:
    explicit CardSimulator(CardSimulatorOptions options = {});
    ~CardSimulator();
    CardSimulator(const CardSimulator&) = delete;
    CardSimulator& operator=(const CardSimulator&) = delete;

    // Binds and serves on its own thread: 0, or -1 with error set.
    int Start(std::string& error);
    // Stops serving and saves the state file; safe to call more than once.
    void Stop();
    bool Running() const { return m_running.load(); }
    std::string Address() const { return m_options.address; }
    std::uint16_t Port() const;

    SettingsBytes Settings() const;
    void SetSettings(const SettingsBytes& settings);
    CardIdentity Identity() const;
    void SetIdentity(const CardIdentity& identity);
    // RAM from 0x20000000, the settings block at 0x20040000, flash from 0x1A000000.
    bool ReadMemory(std::uint32_t address, std::size_t count, std::vector<std::uint8_t>& bytes) const;
    bool StoreMemory(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
    bool Unlocked() const;
    // Replaces the faults; their counts start again.
    void SetScenario(const Scenario& scenario);

    // The datagrams received, as text with their CR LF removed, oldest first: the
    // latest keptRecords of them.
    std::vector<std::string> ReceivedLines() const;
    // The latest keptRecords datagrams received and sent.
    std::vector<DatagramRecord> DatagramLog() const;
    // How many datagrams have been received since the last ClearLog, kept or not.
    std::size_t ReceivedCount() const;
    // Empties the received lines and the datagram log.
    void ClearLog();
    // Waits until count datagrams have been received since the last ClearLog; false
    // when timeout passes first.
    bool WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const;
    // The last failure met while serving (a send, a foreign source, the state file).
    std::string LastError() const;

private:
    void Serve();
    void Send(const CardDatagram& datagram, const std::string& peerText, std::uint32_t peerAddress,
              std::uint16_t peerPort);
    // Logs one datagram with its time (for a received one: when the card took it).
    void Record(Direction direction, const std::string& local, const std::string& peer,
                const std::string& bytes,
                std::chrono::steady_clock::time_point time = std::chrono::steady_clock::now());
    void SaveIfChanged(bool always = false);
    void SleepUnlessStopped(int ms) const;

    CardSimulatorOptions m_options;
    mutable std::mutex m_mutex; // guards everything below but the socket and the thread
    mutable std::condition_variable m_received;
    CardModel m_model;
    std::uint64_t m_savedRevision = 0;
    std::deque<std::string> m_lines;
    std::deque<DatagramRecord> m_log;
    std::size_t m_receivedCount = 0;
    std::ofstream m_logFile;
    std::chrono::steady_clock::time_point m_started;
    std::string m_lastError;

    std::mutex m_saveMutex;
    std::unique_ptr<UdpPeer> m_peer;
    std::vector<std::pair<std::string, std::unique_ptr<UdpPeer>>> m_foreignPeers;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{false};
    std::atomic<std::uint16_t> m_boundPort{0};
};

} // namespace cardsim
