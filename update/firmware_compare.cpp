#include "update/firmware_compare.h"

#include "link/text.h"
#include "update/firmware_plan.h"
#include "update/firmware_texts.h"

#include <algorithm>
#include <cstring>

namespace {

// Detail text of a file that shrank while it was read.
const wchar_t* const kFileShrank = L"%ls became shorter while the update read it";

constexpr std::uint8_t kErased = 0xFF;
constexpr std::uint32_t kBlock = FIRMWARE_BLOCK_SIZE;

BlockCompare CompareWithCard(CCardLink& link, std::uint32_t offset, const std::uint8_t* expected,
                             std::uint32_t& differsAt, const BlockAgainHook& again) {
    std::uint8_t held[FIRMWARE_BLOCK_SIZE];
    link.ForgetFailure();
    // A read may be repeated after a lost datagram: only a block received whole counts.
    if (link.Attempt([&] {
            return link.DownloadBlock(FIRMWARE_FLASH_ADDRESS + offset, held, FIRMWARE_BLOCK_SIZE,
                                      firmware_text::kReceiveLimit, again);
        }) != 0)
        return BlockCompare::CardFailed;
    const auto first = std::mismatch(held, held + kBlock, expected);
    if (first.first == held + kBlock)
        return BlockCompare::Same;
    differsAt = static_cast<std::uint32_t>(first.first - held);
    return BlockCompare::Differs;
}

} // namespace

bool ReadImageBlock(CImageFile& file, std::uint32_t length, std::uint32_t offset, std::uint8_t* block,
                    std::wstring& failure) {
    // Filling first pads the image's last block: with length 1000 and offset 512, 488 bytes are
    // read and the last 24 stay 0xFF.
    std::memset(block, kErased, kBlock);
    // Past the image the block is all fill and the file is not touched. The test also keeps length
    // - offset from wrapping.
    if (offset >= length)
        return true;
    const std::size_t wanted = std::min(kBlock, length - offset);
    if (!file.Seek(offset, CImageFile::SeekFrom::Begin)) {
        failure = file.SeekFailureText();
        return false;
    }
    std::size_t have = 0;
    while (have < wanted) {
        // A read may give fewer bytes than asked, so it is repeated for the rest; 0 means the file
        // ended before length.
        const std::ptrdiff_t n = file.Read(block + have, wanted - have);
        if (n < 0) {
            failure = file.ReadFailureText();
            return false;
        }
        if (n == 0) {
            failure = FormatW(kFileShrank, file.Path().c_str());
            return false;
        }
        have += static_cast<std::size_t>(n);
    }
    return true;
}

BlockCompare CompareFlashBlock(CCardLink& link, CImageFile& file, std::uint32_t length, std::uint32_t offset,
                               std::uint32_t& differsAt, std::wstring& failure, const BlockAgainHook& again) {
    std::uint8_t expected[FIRMWARE_BLOCK_SIZE];
    if (!ReadImageBlock(file, length, offset, expected, failure))
        return BlockCompare::FileFailed;
    return CompareWithCard(link, offset, expected, differsAt, again);
}

BlockCompare CompareBlankBlock(CCardLink& link, std::uint32_t offset) {
    std::uint8_t erased[FIRMWARE_BLOCK_SIZE];
    std::memset(erased, kErased, kBlock);
    std::uint32_t differsAt = 0;
    return CompareWithCard(link, offset, erased, differsAt, {});
}
