// Benchmark: the whole firmware update of a full-size (212992-byte) image against
// a re-flash of only the sectors that differ (compare read, then erase, write and
// verify of those sectors, as vx418ctl update-firmware --only-changed does it),
// with the product's real pacing, for a card that holds: the same image; the
// image with its last sector changed; with its first sector changed; with every
// sector changed. Each change sits in its sector's last block, so the compare
// reads every sector whole: the slowest case for the re-flash. The whole update's
// work does not depend on what the card holds, so it runs once as the yardstick.
// Prints a table (markdown) with times, datagrams sent and the ratio to the goal.
//
//   vx418_bench_reflash [--pause MS]   (MS below the product's pause: a quick dry run)
#include "bench_support.h"
#include "cardsim/card_simulator.h"
#include "link/text.h"
#include "update/firmware_footer.h"
#include "update/firmware_plan.h"
#include "update/firmware_reflash.h"
#include "update/firmware_update.h"
#include "update/image_file.h"
#include "update/installed_version.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using bench::kImageDate;
using bench::kImageVersion;

std::vector<std::uint8_t> NewImage() {
    const std::string bytes = bench::ImageBytes(FIRMWARE_AREA_SIZE);
    return {bytes.begin(), bytes.end()};
}

// The image with one byte changed in the last block of each given sector (before the footer).
std::vector<std::uint8_t> Changed(std::vector<std::uint8_t> bytes, const std::vector<int>& sectors) {
    for (const int sector : sectors) {
        const FirmwareSectorSpan span = FirmwareSectorSpanOf(sector);
        bytes[span.offset + span.size - 400] ^= 0x5A;
    }
    return bytes;
}

struct Measure {
    bool ok = false;
    double seconds = 0;
    std::size_t datagrams = 0;
    std::vector<int> written;
};

// Runs one update against a card that holds held; whole: the whole update, else the re-flash.
Measure Run(const std::vector<std::uint8_t>& held, const std::string& imagePath, bool whole, int pauseMs) {
    Measure measure;
    cardsim::CardSimulatorOptions options;
    options.port = 0;
    options.loadState = false;
    options.initial.identity.firmwareVersion = kImageVersion;
    options.initial.identity.firmwareDate = kImageDate;
    auto card = std::make_unique<cardsim::CardSimulator>(options);
    std::string error;
    if (card->Start(error) != 0 || !card->StoreMemory(FIRMWARE_FLASH_ADDRESS, held)) {
        std::fprintf(stderr, "simulated card: %s\n", error.c_str());
        return measure;
    }
    bench::QuietNotifier notifier;
    LinkTiming timing; // the product's pause and time-out
    timing.localPort = 0;
    timing.cardPort = card->Port();
    if (pauseMs >= 0)
        timing.pauseMs = pauseMs;
    CCardLink link(&notifier, timing);
    CImageFile file;
    std::wstring failure;
    if (StartNetworking(notifier) != 0 || link.OpenSocket() != 0 || link.LoadInterfaceTable() != 0 ||
        link.BindArpEntry(L"127.41.8.10", L"02:11:22:33:44:55") != 0 || !file.Open(Widen(imagePath), failure))
        return measure;
    link.ReadFirmwareVersion();
    link.ReadFirmwareDate();
    card->ClearLog();
    FirmwareFooter footer;
    footer.version = kImageVersion;
    footer.date = kImageDate;

    const auto start = std::chrono::steady_clock::now();
    int result = -1;
    const auto length = static_cast<std::uint32_t>(file.GetLength());
    if (whole) {
        result = UpdateFirmware(link, file, length);
    } else {
        std::vector<int> changed;
        result = CompareFirmwareSectors(link, file, length, changed);
        if (result == 0) {
            const FirmwarePlan plan = PlanFirmwareUpdate(length, changed);
            measure.written = plan.erased;
            if (!plan.WritesNothing())
                result = RunFirmwarePlan(link, file, plan);
            else if (!FirmwareInfoMatches(link.m_strFirmwareVersion, link.m_strFirmwareDate, footer))
                result = RefreshFirmwareInfo(link);
        }
    }
    measure.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The tool's last answer to a read-back block has no reply: let it land before counting.
    usleep(50000);
    measure.datagrams = card->ReceivedCount();
    std::vector<std::uint8_t> area;
    std::vector<std::uint8_t> image;
    {
        std::ifstream in(imagePath, std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    measure.ok = result == 0 && notifier.boxes == 0 &&
                 card->ReadMemory(FIRMWARE_FLASH_ADDRESS, FIRMWARE_AREA_SIZE, area) && area == image;
    card->Stop();
    return measure;
}

std::string SectorText(const std::vector<int>& sectors) {
    std::string text;
    for (const int sector : sectors) {
        if (!text.empty())
            text += ',';
        text += std::to_string(sector);
    }
    return text.empty() ? "none" : text;
}

} // namespace

int main(int argc, char** argv) {
    int pauseMs = -1;
    if (argc == 3 && std::strcmp(argv[1], "--pause") == 0) {
        pauseMs = std::atoi(argv[2]);
        if (pauseMs < 0 || pauseMs > SEND_PAUSE_MS)
            pauseMs = -1;
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: %s [--pause MS]\n", argv[0]);
        return 2;
    }
    const std::vector<std::uint8_t> image = NewImage();
    const std::string path = "/tmp/vx418_bench_reflash_" + std::to_string(::getpid()) + ".bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

    std::printf("pause %d ms per datagram sent, image %u bytes\n", pauseMs >= 0 ? pauseMs : SEND_PAUSE_MS,
                FIRMWARE_AREA_SIZE);
    std::fflush(stdout);
    const Measure full = Run(Changed(image, {10}), path, true, pauseMs);
    std::printf("whole update: %s  %.1f s  %zu datagrams\n\n", full.ok ? "ok" : "FAILED", full.seconds,
                full.datagrams);
    std::fflush(stdout);

    struct Scenario {
        const char* name;
        std::vector<int> changed;
        double goal; // at most this times the whole update; 0: none set
    };
    const Scenario scenarios[] = {
        {"identical image", {}, 0.13},
        {"last sector (10) changed", {10}, 0.45},
        {"first sector (6) changed", {6}, 0},
        {"every sector changed", {6, 7, 8, 9, 10}, 1.13},
    };
    std::printf("| card holds | whole update | --only-changed | sectors written | datagrams (whole / "
                "only changed) | ratio | goal |\n|---|---|---|---|---|---|---|\n");
    int failed = full.ok ? 0 : 1;
    for (const Scenario& scenario : scenarios) {
        const Measure changed = Run(Changed(image, scenario.changed), path, false, pauseMs);
        const double ratio = full.seconds > 0 ? changed.seconds / full.seconds : 0;
        char goal[48] = "-";
        if (scenario.goal > 0)
            std::snprintf(goal, sizeof goal, "<= %.2f x (%s)", scenario.goal,
                          ratio <= scenario.goal ? "met" : "MISSED");
        std::printf("| %s | %.1f s | %.1f s%s | %s | %zu / %zu | %.3f x | %s |\n", scenario.name,
                    full.seconds, changed.seconds, changed.ok ? "" : " FAILED",
                    SectorText(changed.written).c_str(), full.datagrams, changed.datagrams, ratio, goal);
        std::fflush(stdout);
        if (!changed.ok)
            failed = 1;
    }
    std::remove(path.c_str());
    return failed;
}
