// Benchmark: a whole firmware update (erase, write, verify, information) of a
// full-size image and of a 16 KiB one against the simulated card with the
// product's real pacing. Each image runs in a process of its own, and the card in
// another, so that the peak memory of each can be compared: the image is streamed, so it must not
// grow with the image's size. Prints the datagrams sent, the wall time, the
// pacing floor (datagrams x pause + the wait after the information command),
// their ratio, CPU time and peak memory.
#include "bench_support.h"
#include "link/text.h"
#include "update/firmware_footer.h"
#include "update/firmware_update.h"
#include "update/image_file.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Runs one update in this process and prints its line; the exit status is 0 when it succeeded.
int RunOne(std::size_t size) {
    const std::string path = bench::WriteImage("firmware", size);
    bench::CardsProcess card;
    if (!card.Start({""}))
        return 1;
    bench::QuietNotifier notifier;
    LinkTiming timing; // the product's pause and time-out
    timing.localPort = 0;
    timing.cardPort = card.Port();
    CCardLink link(&notifier, timing);
    if (link.OpenSocket() != 0 || link.LoadInterfaceTable() != 0 ||
        link.BindArpEntry(CardAddressOfFields(L"127.41.8.10", L"02:11:22:33:44:55")) != 0)
        return 1;
    CImageFile file;
    std::wstring failure;
    if (!file.Open(Widen(path), failure)) {
        std::fprintf(stderr, "%s\n", Narrow(failure).c_str());
        return 1;
    }

    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    const int result = UpdateFirmware(link, file, file.GetLength());
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const std::size_t datagrams = card.Stop();
    std::remove(path.c_str());

    const double floorMs = static_cast<double>(datagrams) * SEND_PAUSE_MS + FIRMWARE_INFO_WAIT_MS;
    const double cpu = bench::CpuSeconds(before, after);
    std::printf(
        "image %7zu bytes  %s  datagrams sent %5zu  wall %9.1f ms  pacing floor %9.1f ms  ratio %.4f  "
        "cpu %.2f s  peak memory %ld KiB\n",
        size, result == 0 ? "ok    " : "FAILED", datagrams, wallMs, floorMs, wallMs / floorMs, cpu,
        after.ru_maxrss);
    std::fflush(stdout);
    return result == 0 && notifier.boxes == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        const long size = std::atol(argv[1]);
        if (size < 128 || size > static_cast<long>(FIRMWARE_AREA_SIZE)) {
            std::fprintf(stderr, "usage: %s [image bytes, 128 to %u]\n", argv[0], FIRMWARE_AREA_SIZE);
            return 2;
        }
        return RunOne(static_cast<std::size_t>(size));
    }
    int failed = 0;
    for (const std::size_t size : {std::size_t{16384}, std::size_t{FIRMWARE_AREA_SIZE}}) {
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0)
            std::_Exit(RunOne(size));
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            failed = 1;
    }
    return failed;
}
