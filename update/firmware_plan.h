// What a firmware update does to the card's firmware area, worked out before
// anything is sent: the sectors to erase, the chunks to write through RAM (the
// verify reads the same blocks back) and the sectors left as they are. Pure data.
#pragma once

#include <cstdint>
#include <vector>

// One flash sector of the firmware area, as an offset from FIRMWARE_FLASH_ADDRESS.
struct FirmwareSectorSpan {
    int sector = 0; // 6 to 10
    std::uint32_t offset = 0;
    std::uint32_t size = 0; // 8192 for sectors 6 and 7, 65536 for 8 to 10
};

// One copy from the card's RAM to flash: one or two 512-byte blocks.
struct FirmwareChunk {
    std::uint32_t offset = 0; // from FIRMWARE_FLASH_ADDRESS, a multiple of 1024
    int blocks = 0;           // 1 or 2
    bool operator==(const FirmwareChunk&) const = default;
};

struct FirmwarePlan {
    std::uint32_t length = 0;          // bytes of the image
    std::vector<int> erased;           // sectors erased, ascending
    std::vector<int> unchanged;        // sectors the image reaches that are left as they are
    std::vector<FirmwareChunk> chunks; // written in this order, then read back in this order
    // The bytes the chunks carry (512 per block, the image's last block filled with 0xFF).
    std::uint32_t WrittenBytes() const;
    bool WritesNothing() const { return erased.empty(); }
};

// The sector's span; sector is 6 to 10.
FirmwareSectorSpan FirmwareSectorSpanOf(int sector);
// The sectors an image of length bytes reaches (at most FIRMWARE_AREA_SIZE), ascending: sector 6
// always, the others while the image goes on into them.
std::vector<FirmwareSectorSpan> FirmwareSectorsOf(std::uint32_t length);

// The plan that rewrites the sectors in changed (any order; sectors the image does not reach are
// ignored) and leaves the image's other sectors as they are. Each rewritten sector is erased and
// gets the image's blocks that fall in it, two to a chunk from the sector's start; a one-block chunk
// only where the image ends. Past the image's last block the erased sector reads 0xFF.
// length is 1 to FIRMWARE_AREA_SIZE; a longer length is taken as FIRMWARE_AREA_SIZE.
FirmwarePlan PlanFirmwareUpdate(std::uint32_t length, const std::vector<int>& changed);
// Every sector the image reaches: what the whole update erases, writes and verifies.
FirmwarePlan PlanWholeFirmwareUpdate(std::uint32_t length);
