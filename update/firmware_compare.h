// The one comparison of the card's flash with an image: a block of the image as
// the flash must hold it (0xFF past the image's end), read back from the card
// with the read-back's block rule, and compared byte by byte.
#pragma once

#include "protocol/card_link.h"
#include "update/image_file.h"

#include <cstdint>
#include <string>

// What came of comparing one block.
enum class BlockCompare {
    Same,       // the card holds the image's block
    Differs,    // it holds other bytes; differsAt says where the first one is
    FileFailed, // the image could not be read; the reason is in failure
    CardFailed, // the card's read failed (refused, no answer, checksum limit); the link's LastOutcome and
                // LastError say why
};

// The image's block at offset (from the area's start): its bytes up to the image's end (length),
// then 0xFF up to 512. false with the reason in failure when the file cannot be positioned or read,
// or ends before length.
bool ReadImageBlock(CImageFile& file, std::uint32_t length, std::uint32_t offset, std::uint8_t* block,
                    std::wstring& failure);

// Reads the 512-byte block at offset of the firmware area from the card ("R" once, up to three
// receptions; again runs before the second and third) and compares it with the image's block.
// differsAt: the offset from the block's start of the first differing byte.
BlockCompare CompareFlashBlock(CCardLink& link, CImageFile& file, std::uint32_t length, std::uint32_t offset,
                               std::uint32_t& differsAt, std::wstring& failure,
                               const BlockAgainHook& again = {});

// Whether the card's block at offset of the firmware area reads all 0xFF: the same read, compared
// with an erased block.
BlockCompare CompareBlankBlock(CCardLink& link, std::uint32_t offset);
