#include "update/firmware_reflash.h"

#include "link/text.h"
#include "update/firmware_compare.h"
#include "update/firmware_texts.h"

namespace {

using namespace firmware_text;

// Status lines.
const wchar_t* const kComparing = L"Comparing flash address 0x%08X ...";

constexpr std::uint32_t kBlock = FIRMWARE_BLOCK_SIZE;

int Percent(std::uint64_t done, std::uint64_t total) {
    return total > 0 ? static_cast<int>(done * 100 / total) : 100;
}

int Box(CCardLink& link, const std::wstring& text) {
    link.Notifier().MessageBox(text, kIspCaption, MsgIcon::Error, MsgButtons::Ok);
    return -1;
}

} // namespace

std::uint32_t FirmwareCompareBytes(std::uint32_t) {
    return FIRMWARE_AREA_SIZE;
}

int CompareFirmwareSectors(CCardLink& link, CImageFile& file, std::uint32_t length,
                           std::vector<int>& changed) {
    changed.clear();
    CNotifier& notifier = link.Notifier();
    if (length > FIRMWARE_AREA_SIZE)
        return Box(link, kTooLong);
    const std::uint32_t total = FirmwareCompareBytes(length);
    std::vector<FirmwareSectorSpan> sectors = FirmwareSectorsOf(length);
    const std::size_t imageSectors = sectors.size();
    // Past the image, a sector counts as changed when it holds anything at all: nothing of an older,
    // longer image may stay behind the new one. An erased sector is read whole to know it is erased.
    for (const FirmwareSectorSpan& span : FirmwareSectorsPast(length))
        sectors.push_back(span);
    std::wstring failure;
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        const FirmwareSectorSpan& span = sectors[i];
        const bool pastImage = i >= imageSectors;
        for (std::uint32_t offset = span.offset; offset < span.offset + span.size; offset += kBlock) {
            if (notifier.StopRequested())
                return -1;
            const std::uint32_t address = FIRMWARE_FLASH_ADDRESS + offset;
            notifier.ShowProgress(ProgressPhase::Compare, FormatW(kComparing, address),
                                  Percent(offset + kBlock, total));
            std::uint32_t differsAt = 0;
            const BlockCompare result =
                pastImage ? CompareBlankBlock(link, offset)
                          : CompareFlashBlock(link, file, length, offset, differsAt, failure);
            if (result == BlockCompare::FileFailed) {
                link.RecordFailure(Outcome::FileError, failure);
                return Box(link, failure);
            }
            // The read-back's block rule: a block that never passes ends the compare.
            if (result == BlockCompare::CardFailed)
                return Box(link, FormatW(kReadError, address, link.LastError().c_str()));
            notifier.KeepAlive();
            if (result == BlockCompare::Differs) {
                changed.push_back(span.sector);
                break; // the sector is erased whole: the rest of it need not be read
            }
        }
    }
    return 0;
}
