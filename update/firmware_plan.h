// The card's firmware area (its sectors, sizes and blocks) and what a firmware
// update does to it, worked out before anything is sent: the sectors to erase,
// the chunks to write through RAM (the verify reads the same blocks back) and the
// sectors left as they are. Pure data.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr int FIRST_FIRMWARE_SECTOR = 6;
inline constexpr int LAST_FIRMWARE_SECTOR = 10;
inline constexpr std::uint32_t FIRMWARE_AREA_SIZE = 212992; // sectors 6 to 10
inline constexpr int FIRMWARE_BLOCK_SIZE = 512;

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
    std::vector<int> emptied;          // of erased, the sectors past the image: erased, nothing written
    std::vector<FirmwareChunk> chunks; // written in this order, then read back in this order
    // The bytes the chunks carry (512 per block, the image's last block filled with 0xFF).
    std::uint32_t WrittenBytes() const;
    bool WritesNothing() const { return erased.empty(); }
};

// The last sector an image of this length needs (6 for up to 8192 bytes); above 10 it does not fit.
int LastFirmwareSector(std::uint64_t length);
// The sector's span; sector is 6 to 10.
FirmwareSectorSpan FirmwareSectorSpanOf(int sector);
// The sectors of the firmware area past the ones an image of length bytes reaches, ascending.
std::vector<FirmwareSectorSpan> FirmwareSectorsPast(std::uint32_t length);
// The sectors an image of length bytes reaches (at most FIRMWARE_AREA_SIZE), ascending: sector 6
// always, the others while the image goes on into them.
std::vector<FirmwareSectorSpan> FirmwareSectorsOf(std::uint32_t length);

// The plan that rewrites the sectors in changed (any order) and leaves the image's other sectors
// as they are. Each rewritten sector is erased and gets the image's blocks that fall in it, two to
// a chunk from the sector's start; a one-block chunk only where the image ends. Past the image's
// last block the erased sector reads 0xFF. A sector of changed past the image (one that holds
// something the image does not) is erased and nothing is written to it.
// length is 1 to FIRMWARE_AREA_SIZE; a longer length is taken as FIRMWARE_AREA_SIZE.
FirmwarePlan PlanFirmwareUpdate(std::uint32_t length, const std::vector<int>& changed);
// The whole update: every sector of the firmware area erased, whatever the image's size, so that
// nothing of an older, longer image stays past the new one; the image written and verified.
FirmwarePlan PlanWholeFirmwareUpdate(std::uint32_t length);
