// What the update benchmarks share: a notifier that prints boxes and counts them, the test image
// they write, rusage times, and simulated cards in a process of their own.
#pragma once

#include "link/notifier.h"

#include "cardsim/card_simulator.h"

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

inline const char* const kImageVersion = "9.9.9";
inline const char* const kImageDate = "2026-12-16";

// Prints each box on standard error and counts it: a benchmark run that showed one failed.
class QuietNotifier final : public CNotifier {
public:
    MsgAnswer MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon, MsgButtons) override;
    void ShowProgress(const std::wstring&, int) override {}
    std::atomic<int> boxes{0};
};

double Seconds(const timeval& t);

// User plus system time between two getrusage() samples, in seconds.
double CpuSeconds(const rusage& before, const rusage& after);

// size bytes of a patterned image ending with a firmware footer (kImageVersion, kImageDate).
std::string ImageBytes(std::size_t size);

// Writes ImageBytes(size) to a file in /tmp named after tag, this process and size; its path.
std::string WriteImage(const std::string& tag, std::size_t size);

// Card i (from 0) of a rack: 127.41.9.1 to .254, then 127.41.10.1 and on (no .0 or .255).
std::string CardAddress(std::size_t i);
// The simulator's MAC for a card of a rack (02:00 and the address's four bytes).
std::string CardMac(std::size_t i);

// Simulated cards in a process of their own, so that their logs do not count in the measured
// process's memory, all on one port. An empty address is the simulator's default one.
class CardsProcess {
public:
    CardsProcess() = default;
    CardsProcess(const CardsProcess&) = delete;
    CardsProcess& operator=(const CardsProcess&) = delete;
    // Starts the cards, one simulator each; false (with the reason on standard error) when one
    // could not start.
    bool Start(const std::vector<std::string>& addresses);
    // Starts one simulator serving every card of rack (its first card and its moreCards).
    bool StartRack(const cardsim::CardSimulatorOptions& rack);
    std::uint16_t Port() const { return m_port; }
    // Stops the cards and returns the datagrams they received (those the tool sent).
    std::size_t Stop();

private:
    // Forks the process that runs serve(out, in): it writes the cards' port to out, waits for the
    // word to stop on in, then writes the datagram count to out.
    bool Fork(const std::function<int(int, int)>& serve);

    pid_t m_pid = -1;
    int m_read = -1;
    int m_write = -1;
    std::uint16_t m_port = 0;
};

} // namespace bench
