// Benchmark: rounds of handshake, identity, settings read and settings save
// against the simulated card with the product's real pacing. Prints the
// datagrams sent, the wall time, the pacing floor (datagrams x pause), their
// ratio, CPU time and peak memory.
#include "cardsim/card_simulator.h"
#include "protocol/card_link.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace {

// Answers every box with Ok at once, so a round never waits for a person. The count matters at the
// end: main returns 1 if even one box came up.
class CountingNotifier final : public CNotifier {
public:
    MsgAnswer MessageBox(const std::wstring&, const std::wstring&, MsgIcon, MsgButtons) override {
        ++boxes;
        return MsgAnswer::Ok;
    }
    void ShowProgress(const std::wstring&, int) override {}
    int boxes = 0;
};

struct Figures {
    std::size_t datagrams = 0;
    double wallMs = 0;
};

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Clears the card's log first and reads the received count last, so the figure covers these rounds
// and not the earlier ones.
Figures Measure(cardsim::CardSimulator& card, int rounds, const std::function<void()>& round) {
    card.ClearLog();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        round();
    Figures figures;
    // Taken before the sleep below, so the 50 ms wait stays out of the wall time.
    figures.wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The last line of a round ("OK" after a settings read) needs no answer: let it land before counting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    figures.datagrams = card.ReceivedCount();
    return figures;
}

void Print(const char* name, int rounds, const Figures& figures) {
    // The time the pauses alone would take at one pause per datagram. A wall time of 1020 ms over
    // a floor of 1000 ms prints as ratio 1.0200: 2 percent went on everything else.
    const double floorMs = static_cast<double>(figures.datagrams) * SEND_PAUSE_MS;
    std::printf("%-28s rounds %3d  datagrams sent %5zu  wall %9.1f ms  pacing floor %9.1f ms  ratio %.4f\n",
                name, rounds, figures.datagrams, figures.wallMs, floorMs, figures.wallMs / floorMs);
}

} // namespace

int main(int argc, char** argv) {
    // atoi yields 0 for text that is not a number, so such an argument ends in the usage message
    // just as 0 or a negative count does.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: %s [rounds]\n", argv[0]);
        return 2;
    }
    cardsim::CardSimulatorOptions options;
    options.port = 0;
    cardsim::CardSimulator card(options);
    std::string error;
    if (card.Start(error) != 0) {
        std::fprintf(stderr, "simulated card: %s\n", error.c_str());
        return 1;
    }
    CountingNotifier notifier;
    LinkTiming timing;
    timing.localPort = 0;
    // Port 0 in the options lets the system choose, so the real port can be asked for only after
    // Start has succeeded.
    timing.cardPort = card.Port();
    CCardLink link(&notifier, timing);
    if (link.OpenSocket() != 0 || link.LoadInterfaceTable() != 0)
        return 1;
    const std::wstring ip = L"127.41.8.10";
    const std::wstring mac = L"02:11:22:33:44:55";
    // One block serves all three measures: the connect rounds fill it from the card and the save
    // rounds write it back, so connect has to run before save.
    SettingsBlock block{};

    const double cpuStart = CpuSeconds();
    const auto connectRound = [&] {
        link.Handshake(ip, mac);
        link.ReadPartId();
        link.ReadBootCodeVersion();
        link.ReadBootloader2Version();
        link.ReadFirmwareVersion();
        link.ReadFirmwareDate();
        link.ReadHardwareVersion();
        link.GetSettings(&block);
    };
    const Figures connect = Measure(card, rounds, connectRound);
    const Figures save = Measure(card, rounds, [&] { link.SaveSettings(&block); });
    const Figures full = Measure(card, rounds, [&] {
        connectRound();
        link.SaveSettings(&block);
    });
    const double cpu = CpuSeconds() - cpuStart;

    Print("connect (handshake..read)", rounds, connect);
    Print("settings save", rounds, save);
    Print("connect + save", rounds, full);
    rusage usage{};
    // Linux gives ru_maxrss in KiB, as the highest value since the process started, so it covers
    // the setup too.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("cpu time %.3f s (process, card thread included)  peak memory %ld KiB  boxes %d\n", cpu,
                usage.ru_maxrss, notifier.boxes);
    card.Stop();
    return notifier.boxes == 0 ? 0 : 1;
}
