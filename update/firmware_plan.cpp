/*
 * Works out by arithmetic alone what an update does to the firmware area and how long it takes.
 * The layout functions turn an image length into sector spans, and the cost methods count the
 * datagrams a step sends and multiply them by the pause. ComparesSector weighs reading a sector
 * against rewriting it on those costs, and PlanFirmwareUpdate turns a list of changed sectors into
 * erases and chunks. Nothing is kept between calls: whoever compares carries a
 * FirmwareCompareState from sector to sector, in ascending order.
 */
#include "update/firmware_plan.h"

#include <algorithm>

namespace {

constexpr std::uint32_t kSmallSectorSize = 8192; // sectors 6 and 7
constexpr std::uint32_t kLargeSectorSize = 65536;
constexpr int kLastSmallSector = 7;
// Both sector sizes are multiples of a chunk's 1024 bytes, so no chunk straddles two sectors.
constexpr int kBlocksPerChunk = 2;

// Datagrams the tool sends for each step.
constexpr int kReadBlockSends = 2;   // "R", then the answer to the card's checksum
constexpr int kEraseSends = 3;       // unlock, prepare, erase
constexpr int kWriteBlockSends = 14; // "W", 12 data lines, the checksum
constexpr int kCopySends = 2;        // prepare, copy: once per chunk
constexpr int kVerifyBlockSends = 2; // as a read
constexpr int kFixedSends = 5;       // the write's and the verify's unlock, "* F", "* V", "* D"

// The image's blocks that fall in the sector.
std::uint32_t ImageBlocksIn(std::uint32_t length, const FirmwareSectorSpan& span) {
    const std::uint32_t imageEnd = std::min(length, FIRMWARE_AREA_SIZE);
    // The subtraction below is unsigned and would wrap for a sector that starts past the image.
    if (imageEnd <= span.offset)
        return 0;
    const std::uint32_t bytes = std::min(imageEnd - span.offset, span.size);
    // Rounded up, since a partly filled block is sent whole: a 20000-byte image has 3616 bytes in
    // sector 8, which take 8 blocks.
    return (bytes + FIRMWARE_BLOCK_SIZE - 1) / FIRMWARE_BLOCK_SIZE;
}

} // namespace

double FirmwareStepCosts::ReadBlock() const {
    return kReadBlockSends * pauseMs;
}

double FirmwareStepCosts::EraseSector() const {
    return kEraseSends * pauseMs;
}

// For the 8 blocks a 20000-byte image has in sector 8 this is 3 sends to erase, 8 * 16 to write
// and verify and 4 * 2 to copy, 139 pauses in all. With no block in the sector only the erase
// remains.
double FirmwareStepCosts::RewriteSector(std::uint32_t length, int sector) const {
    const std::uint32_t blocks = ImageBlocksIn(length, FirmwareSectorSpanOf(sector));
    const std::uint32_t chunks = (blocks + kBlocksPerChunk - 1) / kBlocksPerChunk;
    return EraseSector() +
           static_cast<double>(blocks * (kWriteBlockSends + kVerifyBlockSends) + chunks * kCopySends) *
               pauseMs;
}

double FirmwareStepCosts::Fixed() const {
    return kFixedSends * pauseMs + infoWaitMs;
}

// An 8192-byte image takes 5 fixed sends, 275 for sector 6 and 3 for each of the four sectors past
// it: 292 pauses plus the information wait.
double WholeUpdateCost(std::uint32_t length, const FirmwareStepCosts& costs) {
    double total = costs.Fixed();
    for (int sector = FIRST_FIRMWARE_SECTOR; sector <= LAST_FIRMWARE_SECTOR; ++sector)
        total += costs.RewriteSector(length, sector); // a sector past the image: its erase alone
    return total;
}

bool ComparesSector(std::uint32_t length, int sector, const FirmwareCompareState& state,
                    const FirmwareStepCosts& costs) {
    const FirmwareSectorSpan span = FirmwareSectorSpanOf(sector);
    // The read covers the sector to its end however little of the image lies in it, while the
    // rewrite counts the image's blocks alone. A large sector takes 256 pauses to read, but one
    // that holds a single image block takes 21 to rewrite, so a short tail tends to be rewritten
    // unread.
    const double read = static_cast<double>(span.size / FIRMWARE_BLOCK_SIZE) * costs.ReadBlock();
    // Rewriting the sector alone also costs the run's fixed steps, unless an earlier sector is
    // rewritten anyway.
    const double rewrite =
        costs.RewriteSector(length, sector) + (state.rewritten.empty() ? costs.Fixed() : 0);
    if (read >= rewrite)
        return false;
    // The worst that can come of reading it: every block read so far and this whole sector, and
    // then this sector and every later one rewritten, with the erase of those past the image.
    double worst = static_cast<double>(state.blocksRead) * costs.ReadBlock() + read + costs.Fixed();
    // Sectors already marked for rewriting are not in the loop below, which starts at this one, so
    // each sector is counted once.
    for (const int earlier : state.rewritten)
        worst += costs.RewriteSector(length, earlier);
    for (int later = sector; later <= LAST_FIRMWARE_SECTOR; ++later)
        worst += costs.RewriteSector(length, later);
    // For an 8192-byte image, sector 6 has a worst case of 32 pauses for the read on top of the
    // whole update's 292. That is 324 against a limit of 327.04, before the wait that both sides
    // include, so the sector is read.
    return worst <= FIRMWARE_REFLASH_LIMIT * WholeUpdateCost(length, costs);
}

// Plays the compare through with every sector that is read found equal. A sector refused here
// still goes into the state, because the fixed steps then no longer count in favour of reading the
// later ones.
std::vector<int> FirmwareSectorsComparedWhenSame(std::uint32_t length) {
    FirmwareCompareState state;
    std::vector<int> compared;
    for (const FirmwareSectorSpan& span : FirmwareSectorsOf(length)) {
        if (ComparesSector(length, span.sector, state)) {
            compared.push_back(span.sector);
            state.blocksRead += span.size / FIRMWARE_BLOCK_SIZE;
        } else {
            state.rewritten.push_back(span.sector);
        }
    }
    return compared;
}

std::uint32_t FirmwarePlan::WrittenBytes() const {
    std::uint32_t bytes = 0;
    for (const FirmwareChunk& chunk : chunks)
        bytes += static_cast<std::uint32_t>(chunk.blocks * FIRMWARE_BLOCK_SIZE);
    return bytes;
}

// Takes 64 bits so that a huge file size is tested before it is narrowed; cast first, it could
// wrap to a length that seems to fit.
int LastFirmwareSector(std::uint64_t length) {
    if (length > FIRMWARE_AREA_SIZE)
        return LAST_FIRMWARE_SECTOR + 1;
    return FirmwareSectorsOf(static_cast<std::uint32_t>(length)).back().sector;
}

FirmwareSectorSpan FirmwareSectorSpanOf(int sector) {
    FirmwareSectorSpan span;
    span.sector = sector;
    // Adds up the sizes of the sectors before this one, which gives offsets 0, 8192, 16384, 81920
    // and 147456 for sectors 6 to 10.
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
        // An image that ends exactly on a boundary does not reach the next sector: 16384 bytes
        // give sectors 6 and 7. Sector 6 is exempt, so the list is never empty and callers may use
        // back() even for length 0.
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

// Walks the sectors in flash order and only looks them up in changed, so erased and chunks come
// out ascending, and duplicates or numbers outside the area have no effect.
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
        // Stops at the end of the image's last whole block. At 8700 bytes the image takes 17
        // blocks and ends at 8704, so sector 7 gets one chunk at 8192 with a single block.
        const std::uint32_t end = std::min(span.offset + span.size, imageEnd);
        for (std::uint32_t offset = span.offset; offset < end;
             offset += kBlocksPerChunk * FIRMWARE_BLOCK_SIZE) {
            const std::uint32_t left = (end - offset) / FIRMWARE_BLOCK_SIZE;
            plan.chunks.push_back({offset, static_cast<int>(std::min<std::uint32_t>(left, kBlocksPerChunk))});
        }
    }
    // These sectors get no chunks. They stand in erased as well as in emptied, because the erase
    // step goes by erased alone.
    for (const FirmwareSectorSpan& span : FirmwareSectorsPast(plan.length)) {
        if (std::find(changed.begin(), changed.end(), span.sector) == changed.end())
            continue;
        plan.erased.push_back(span.sector);
        plan.emptied.push_back(span.sector);
    }
    return plan;
}

FirmwarePlan PlanWholeFirmwareUpdate(std::uint32_t length) {
    std::vector<int> all;
    for (int sector = FIRST_FIRMWARE_SECTOR; sector <= LAST_FIRMWARE_SECTOR; ++sector)
        all.push_back(sector);
    return PlanFirmwareUpdate(length, all);
}
