/*
 * Turns an image length and a list of changed sectors into the erases and writes for the flash.
 * FirmwareSectorsOf and FirmwareSectorsPast divide the area at the image's end; PlanFirmwareUpdate
 * walks the first part and then the second, which keeps its lists ascending. No state is kept, so
 * equal arguments give equal plans.
 */
#include "update/firmware_plan.h"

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

int LastFirmwareSector(std::uint64_t length) {
    // Tested on the 64-bit value before the cast below narrows it; a longer image gives 11.
    if (length > FIRMWARE_AREA_SIZE)
        return LAST_FIRMWARE_SECTOR + 1;
    return FirmwareSectorsOf(static_cast<std::uint32_t>(length)).back().sector;
}

FirmwareSectorSpan FirmwareSectorSpanOf(int sector) {
    FirmwareSectorSpan span;
    span.sector = sector;
    // Adds up the sectors before this one: sector 9 starts at 8192 + 8192 + 65536 = 81920.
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
        // Sector 6 stays even for length 0, so callers may use back(). Length 8192 needs sector 6
        // alone; 8193 adds sector 7.
        if (sector != FIRST_FIRMWARE_SECTOR && span.offset >= length)
            break;
        sectors.push_back(span);
    }
    return sectors;
}

std::vector<FirmwareSectorSpan> FirmwareSectorsPast(std::uint32_t length) {
    std::vector<FirmwareSectorSpan> sectors;
    for (int sector = FirmwareSectorsOf(length).back().sector + 1; sector <= LAST_FIRMWARE_SECTOR; ++sector)
        sectors.push_back(FirmwareSectorSpanOf(sector));
    return sectors;
}

FirmwarePlan PlanFirmwareUpdate(std::uint32_t length, const std::vector<int>& changed) {
    FirmwarePlan plan;
    plan.length = std::min(length, FIRMWARE_AREA_SIZE);
    // Rounds up to whole blocks: 8200 bytes make 17 blocks, so imageEnd is 8704. Sector 6 then
    // gets eight chunks of two blocks, and sector 7 one chunk of one block.
    const std::uint32_t blocks = (plan.length + FIRMWARE_BLOCK_SIZE - 1) / FIRMWARE_BLOCK_SIZE;
    const std::uint32_t imageEnd = blocks * FIRMWARE_BLOCK_SIZE;
    for (const FirmwareSectorSpan& span : FirmwareSectorsOf(plan.length)) {
        // A plain search, so the order of changed and any duplicates in it do not matter.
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
    for (const FirmwareSectorSpan& span : FirmwareSectorsPast(plan.length)) {
        if (std::find(changed.begin(), changed.end(), span.sector) == changed.end())
            continue;
        plan.erased.push_back(span.sector);
        // Listed in both erased and emptied, with no chunks.
        plan.emptied.push_back(span.sector);
    }
    return plan;
}

FirmwarePlan PlanWholeFirmwareUpdate(std::uint32_t length) {
    std::vector<int> all;
    for (int sector = FIRST_FIRMWARE_SECTOR; sector <= LAST_FIRMWARE_SECTOR; ++sector)
        all.push_back(sector);
    // Sectors the image reaches are erased and written; those past it end up in emptied.
    return PlanFirmwareUpdate(length, all);
}
