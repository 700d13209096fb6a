// Benchmark: the whole firmware update against a re-flash of only the sectors that
// differ (the compare, then erase, write and verify of those sectors and the erase
// of the sectors past the image, as vx418ctl update-firmware --only-changed does
// it), with the product's real pacing, for images of 20 KiB (its last sector part
// filled), 16 KiB (ending on a sector boundary) and the full 212992 bytes, and a
// card that holds: the same image; the image with one 8 KiB sector (7) changed;
// with its last sector changed (the full image); with every sector changed. Each
// change sits in the last block the image has in its sector, so that the compare
// reads as much as it ever does before it finds it. The whole update's work does
// not depend on what the card holds, so it runs once per image as the yardstick.
// Prints a table (markdown) with times, datagrams sent and the ratio to the goal.
//
//   vx418_bench_reflash [--pause MS] [--bytes N]...   (MS below the product's pause: a quick dry run;
//                                                       N: only these image sizes)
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

#include <algorithm>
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

std::vector<std::uint8_t> NewImage(std::uint32_t length) {
    const std::string bytes = bench::ImageBytes(length);
    return {bytes.begin(), bytes.end()};
}

// The image with one byte changed in the last block that the image has in each given sector
// (before the footer).
std::vector<std::uint8_t> Changed(std::vector<std::uint8_t> bytes, const std::vector<int>& sectors) {
    const auto length = static_cast<std::uint32_t>(bytes.size());
    for (const int sector : sectors) {
        const FirmwareSectorSpan span = FirmwareSectorSpanOf(sector);
        if (span.offset >= length)
            continue;
        bytes[std::min(span.offset + span.size, length) - 400] ^= 0x5A;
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
        link.BindArpEntry(CardAddressOfFields(L"127.41.8.10", L"02:11:22:33:44:55")) != 0 ||
        !file.Open(Widen(imagePath), failure))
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
            for (const int sector : plan.erased)
                if (std::find(plan.emptied.begin(), plan.emptied.end(), sector) == plan.emptied.end())
                    measure.written.push_back(sector);
            result = RunReflashPlan(link, file, plan, footer);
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
        image.resize(FIRMWARE_AREA_SIZE, 0xFF); // nothing of what the card held before past the image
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

// The card's contents to measure for an image of length bytes, and the goals.
struct Scenario {
    const char* name;
    std::vector<int> changed;
    double goal; // at most this times the whole update
};

std::vector<Scenario> ScenariosFor(std::uint32_t length) {
    const std::vector<FirmwareSectorSpan> sectors = FirmwareSectorsOf(length);
    const bool boundary = sectors.back().offset + sectors.back().size == length;
    std::vector<int> all;
    for (const FirmwareSectorSpan& span : sectors)
        all.push_back(span.sector);
    std::vector<Scenario> scenarios{{"identical image", {}, boundary ? 0.15 : 0.45},
                                    {"one 8 KiB sector (7) changed", {7}, 1.15}};
    if (all.back() > 7)
        scenarios.push_back({"last sector changed", {all.back()}, 1.15});
    scenarios.push_back({"every sector changed", all, 1.15});
    return scenarios;
}

} // namespace

int main(int argc, char** argv) {
    int pauseMs = -1;
    std::vector<std::uint32_t> lengths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pause") == 0 && i + 1 < argc) {
            pauseMs = std::atoi(argv[++i]);
            if (pauseMs < 0 || pauseMs > SEND_PAUSE_MS)
                pauseMs = -1;
        } else if (std::strcmp(argv[i], "--bytes") == 0 && i + 1 < argc) {
            const long bytes = std::atol(argv[++i]);
            if (bytes < 1024 || bytes > static_cast<long>(FIRMWARE_AREA_SIZE)) {
                std::fprintf(stderr, "--bytes: 1024 to %u\n", FIRMWARE_AREA_SIZE);
                return 2;
            }
            lengths.push_back(static_cast<std::uint32_t>(bytes));
        } else {
            std::fprintf(stderr, "usage: %s [--pause MS] [--bytes N]...\n", argv[0]);
            return 2;
        }
    }
    if (lengths.empty())
        lengths = {20480, 16384, FIRMWARE_AREA_SIZE};

    std::printf("pause %d ms per datagram sent\n\n", pauseMs >= 0 ? pauseMs : SEND_PAUSE_MS);
    std::printf("| image | card holds | whole update | --only-changed | sectors written | datagrams (whole / "
                "only changed) | ratio | goal |\n|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    int failed = 0;
    for (const std::uint32_t length : lengths) {
        const std::vector<std::uint8_t> image = NewImage(length);
        const std::string path =
            "/tmp/vx418_bench_reflash_" + std::to_string(::getpid()) + "_" + std::to_string(length) + ".bin";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        const Measure full = Run(Changed(image, {7}), path, true, pauseMs);
        if (!full.ok)
            failed = 1;
        for (const Scenario& scenario : ScenariosFor(length)) {
            const Measure changed = Run(Changed(image, scenario.changed), path, false, pauseMs);
            const double ratio = full.seconds > 0 ? changed.seconds / full.seconds : 0;
            std::printf(
                "| %u bytes | %s | %.1f s%s | %.1f s%s | %s | %zu / %zu | %.3f x | <= %.2f x (%s) |\n",
                length, scenario.name, full.seconds, full.ok ? "" : " FAILED", changed.seconds,
                changed.ok ? "" : " FAILED", SectorText(changed.written).c_str(), full.datagrams,
                changed.datagrams, ratio, scenario.goal, ratio <= scenario.goal ? "met" : "MISSED");
            std::fflush(stdout);
            if (!changed.ok)
                failed = 1;
        }
        std::remove(path.c_str());
    }
    return failed;
}
