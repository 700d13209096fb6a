// The card's firmware area (its sectors, sizes and blocks) and what a firmware
// update does to it, worked out before anything is sent: the sectors to erase,
// the chunks to write through RAM (the verify reads the same blocks back) and the
// sectors left as they are. Pure data.
#pragma once

#include "link/udp_link.h"

#include <cstdint>
#include <vector>

inline constexpr int FIRST_FIRMWARE_SECTOR = 6;
inline constexpr int LAST_FIRMWARE_SECTOR = 10;
inline constexpr std::uint32_t FIRMWARE_AREA_SIZE = 212992; // sectors 6 to 10
inline constexpr int FIRMWARE_BLOCK_SIZE = 512;
inline constexpr int FIRMWARE_INFO_WAIT_MS = 2000; // the card's time after "* F"
// A re-flash never takes longer than this many times the whole update, whatever the card holds,
// as the step costs below reckon it (a little under the promised 1.15, for what they leave out).
inline constexpr double FIRMWARE_REFLASH_LIMIT = 1.12;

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
    // Whether any block of the image is written (a plan may only erase the sectors past the image).
    bool WritesImage() const { return !chunks.empty(); }
};

// What the steps of an update take, in milliseconds. Every datagram sent waits for the pause after
// the last exchange, and a reply's lines come at once, so an update's time is its datagrams sent
// times the pause, and the card's wait after "* F" on top.
struct FirmwareStepCosts {
    double pauseMs = SEND_PAUSE_MS;
    double infoWaitMs = FIRMWARE_INFO_WAIT_MS;
    double ReadBlock() const;   // "R", then "OK" to its checksum
    double EraseSector() const; // unlock, prepare, erase
    double RewriteSector(std::uint32_t length,
                         int sector) const; // erase, write and verify the image's blocks in it
    double
    Fixed() const; // once per run that writes: the two phases' unlocks, "* F" and its wait, "* V", "* D"
};

// The time the whole update takes for an image of length bytes.
double WholeUpdateCost(std::uint32_t length, const FirmwareStepCosts& costs = {});

// What the compare of a re-flash has found so far, while it goes through the image's sectors in order.
struct FirmwareCompareState {
    std::uint32_t blocksRead = 0; // blocks read so far
    std::vector<int> rewritten;   // the image's sectors so far that are to be rewritten
};

// Whether the compare of a re-flash reads sector, the next of the image's sectors (in order), or
// has it rewritten without reading it. It reads a sector (the image's blocks in it and the 0xFF up
// to its end) when that takes less than rewriting it, and when, even if that sector and every one
// after it had to be rewritten after all, the re-flash would take at most FIRMWARE_REFLASH_LIMIT
// times the whole update. The sectors past the image are never read: the re-flash erases them
// whatever they hold, which costs a few datagrams each.
bool ComparesSector(std::uint32_t length, int sector, const FirmwareCompareState& state,
                    const FirmwareStepCosts& costs = {});
// The sectors the compare reads from a card that holds the image: the most it ever reads.
std::vector<int> FirmwareSectorsComparedWhenSame(std::uint32_t length);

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
