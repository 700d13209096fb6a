// Benchmark: N cards updated at once through one port, each on its own thread
// with its own channel, at the product's real pacing, against N simulated cards
// on 127.41.8.10 and up (in a process of their own, so their logs do not count).
// For N = 1, 2, 4, 8 and 16: wall time and its ratio to one card's, datagrams
// sent, CPU time and peak memory of the updating process. A full-size image for
// N = 1 and 8, a 16 KiB one for the others; "full" or "small" as the argument
// runs every N with that image.
#include "bench_support.h"
#include "link/text.h"
#include "link/udp_port.h"
#include "update/firmware_footer.h"
#include "update/firmware_update.h"
#include "update/image_file.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kSmallImage = 16384;

std::string Address(std::size_t i) {
    return "127.41.8." + std::to_string(10 + i);
}

// Updates count cards at once in this process and prints its line; 0 when every card succeeded.
int RunCards(std::size_t count, std::size_t size, double oneCardMs, double& wallMs) {
    const std::string path = bench::WriteImage("cards", size);
    std::vector<std::string> addresses;
    for (std::size_t i = 0; i < count; ++i)
        addresses.push_back(Address(i));
    bench::CardsProcess cards;
    if (!cards.Start(addresses))
        return 1;
    bench::QuietNotifier notifier;
    LinkTiming timing; // the product's pause and time-out; only the ports differ
    timing.localPort = 0;
    timing.cardPort = cards.Port();
    if (StartNetworking(notifier) != 0)
        return 1;
    CUdpPort port(0);
    if (port.Open(notifier, timing.timeoutMs) != 0)
        return 1;

    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            CCardLink link(port, &notifier, timing);
            CImageFile file;
            std::wstring failure;
            const std::string address = Address(i);
            if (link.OpenSocket() != 0 || link.LoadInterfaceTable() != 0 ||
                link.BindArpEntry(Widen(address), L"02:11:22:33:44:55") != 0 ||
                !file.Open(Widen(path), failure) || UpdateFirmware(link, file, file.GetLength()) != 0)
                ++failed;
        });
    for (auto& thread : threads)
        thread.join();
    wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const std::size_t datagrams = cards.Stop();
    std::remove(path.c_str());

    const double cpu = bench::CpuSeconds(before, after);
    std::printf("cards %2zu  image %6zu bytes  %s  datagrams %6zu  wall %9.1f ms  ratio %s  cpu %.2f s "
                "(%.2f %% of a core)  peak memory %ld KiB\n",
                count, size, failed == 0 && notifier.boxes == 0 ? "ok    " : "FAILED", datagrams, wallMs,
                oneCardMs > 0 ? std::to_string(wallMs / oneCardMs).substr(0, 5).c_str() : "1.000", cpu,
                100.0 * cpu / (wallMs / 1000.0), after.ru_maxrss);
    std::fflush(stdout);
    return failed == 0 && notifier.boxes == 0 ? 0 : 1;
}

// Runs one measurement in a child process of its own (its own peak memory); its wall time in ms,
// or a negative value when it failed.
double Measure(std::size_t count, std::size_t size, double oneCardMs) {
    std::fflush(stdout);
    int result[2];
    if (::pipe(result) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        double wallMs = -1;
        const int status = RunCards(count, size, oneCardMs, wallMs);
        if (status != 0)
            wallMs = -1;
        const bool told = ::write(result[1], &wallMs, sizeof wallMs) == static_cast<ssize_t>(sizeof wallMs);
        std::_Exit(told ? status : 1);
    }
    ::close(result[1]);
    double wallMs = -1;
    if (child < 0 || ::read(result[0], &wallMs, sizeof wallMs) != static_cast<ssize_t>(sizeof wallMs))
        wallMs = -1;
    ::close(result[0]);
    int status = 0;
    if (child > 0)
        ::waitpid(child, &status, 0);
    return wallMs;
}

} // namespace

int main(int argc, char** argv) {
    const std::string which = argc > 1 ? argv[1] : "";
    if (!which.empty() && which != "full" && which != "small") {
        std::fprintf(stderr, "usage: %s [full|small]\n", argv[0]);
        return 2;
    }
    int failed = 0;
    double oneFull = 0, oneSmall = 0;
    for (const std::size_t count : {1, 2, 4, 8, 16}) {
        const bool full = which == "full" || (which.empty() && (count == 1 || count == 8));
        const std::size_t size = full ? FIRMWARE_AREA_SIZE : kSmallImage;
        double& one = full ? oneFull : oneSmall;
        if (one == 0 && count != 1) {
            // The ratio needs one card's time with the same image.
            one = Measure(1, size, 0);
            failed |= one < 0;
        }
        const double ms = Measure(count, size, count == 1 ? 0 : one);
        failed |= ms < 0;
        if (count == 1)
            one = ms;
    }
    return failed;
}
