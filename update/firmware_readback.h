// Reading the card's firmware area back without writing anything: the blocks
// of flash from the start of the firmware area, checked by their checksums,
// for a saved copy of the firmware or a comparison with an image file.
#pragma once

#include "protocol/card_link.h"
#include "update/image_file.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Takes the bytes of one block in order; false stops the read (the caller knows why).
using FirmwareSink = std::function<bool(const std::uint8_t* data, std::size_t count)>;

// Reads length bytes (at most FIRMWARE_AREA_SIZE) from FIRMWARE_FLASH_ADDRESS in 512-byte blocks
// and hands them to sink, the last block cut to length. A block counts only when exactly 512
// bytes arrived and the card's checksum line is a number equal to their sum; a bad block is asked
// for again up to two times. Between blocks it looks at the notifier's StopRequested.
// 0; -1 after the "Read error" box; -1 without a box when sink refused or a stop was requested.
int ReadFirmwareArea(CCardLink& link, std::uint32_t length, const FirmwareSink& sink);

// How a comparison of the card's firmware area with an image ended.
enum class AreaCheck {
    Matches,    // every block holds the image, 0xFF past its end up to its last block's end
    Differs,    // firstDifference is the flash address of the first differing byte
    FileFailed, // the image could not be read; fileFailure says why
    CardFailed, // after the "Read error" box
    Stopped,    // a stop was requested between two blocks
};

// Reads the card's firmware area block by block, as far as the image's last block reaches, and
// compares it with the image (length bytes, at most FIRMWARE_AREA_SIZE). Writes nothing.
AreaCheck CheckFirmwareArea(CCardLink& link, CImageFile& file, std::uint32_t length,
                            std::uint32_t& firstDifference, std::wstring& fileFailure);
