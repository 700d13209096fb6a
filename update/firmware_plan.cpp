#include "update/firmware_plan.h"

#include "update/firmware_update.h"

#include <algorithm>

namespace {

constexpr std::uint32_t kSmallSectorSize = 8192; // sectors 6 and 7
constexpr std::uint32_t kLargeSectorSize = 65536;
constexpr int kLastSmallSector = 7;
constexpr int kBlocksPerChunk = 2;

} // namespace

std::uint32_t FirmwarePlan::WrittenBytes() const {
    std::uint32_t bytes = 0;
    for (const FirmwareChunk& chunk : chunks)
        bytes += static_cast<std::uint32_t>(chunk.blocks * FIRMWARE_BLOCK_SIZE);
    return bytes;
}

FirmwareSectorSpan FirmwareSectorSpanOf(int sector) {
    FirmwareSectorSpan span;
    span.sector = sector;
    for (int s = FIRST_FIRMWARE_SECTOR; s < sector; ++s)
        span.offset += s <= kLastSmallSector ? kSmallSectorSize : kLargeSectorSize;
    span.size = sector <= kLastSmallSector ? kSmallSectorSize : kLargeSectorSize;
    return span;
}

std::vector<FirmwareSectorSpan> FirmwareSectorsOf(std::uint32_t length) {
    length = std::min(length, FIRMWARE_AREA_SIZE);
    std::vector<FirmwareSectorSpan> sectors;
    for (int sector = FIRST_FIRMWARE_SECTOR; sector <= LAST_FIRMWARE_SECTOR; ++sector) {
        const FirmwareSectorSpan span = FirmwareSectorSpanOf(sector);
        if (sector != FIRST_FIRMWARE_SECTOR && span.offset >= length)
            break;
        sectors.push_back(span);
    }
    return sectors;
}

FirmwarePlan PlanFirmwareUpdate(std::uint32_t length, const std::vector<int>& changed) {
    FirmwarePlan plan;
    plan.length = std::min(length, FIRMWARE_AREA_SIZE);
    const std::uint32_t blocks = (plan.length + FIRMWARE_BLOCK_SIZE - 1) / FIRMWARE_BLOCK_SIZE;
    const std::uint32_t imageEnd = blocks * FIRMWARE_BLOCK_SIZE;
    for (const FirmwareSectorSpan& span : FirmwareSectorsOf(plan.length)) {
        if (std::find(changed.begin(), changed.end(), span.sector) == changed.end()) {
            plan.unchanged.push_back(span.sector);
            continue;
        }
        plan.erased.push_back(span.sector);
        const std::uint32_t end = std::min(span.offset + span.size, imageEnd);
        for (std::uint32_t offset = span.offset; offset < end;
             offset += kBlocksPerChunk * FIRMWARE_BLOCK_SIZE) {
            const std::uint32_t left = (end - offset) / FIRMWARE_BLOCK_SIZE;
            plan.chunks.push_back({offset, static_cast<int>(std::min<std::uint32_t>(left, kBlocksPerChunk))});
        }
    }
    return plan;
}

FirmwarePlan PlanWholeFirmwareUpdate(std::uint32_t length) {
    std::vector<int> all;
    for (int sector = FIRST_FIRMWARE_SECTOR; sector <= LAST_FIRMWARE_SECTOR; ++sector)
        all.push_back(sector);
    return PlanFirmwareUpdate(length, all);
}
