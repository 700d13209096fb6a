// Reading the card's firmware area back without writing anything: the blocks
// of flash from the start of the firmware area, checked by their checksums,
// for a saved copy of the firmware or a comparison with an image file.
#pragma once

#include "protocol/card_link.h"

#include <cstddef>
#include <cstdint>
#include <functional>

// Takes the bytes of one block in order; false stops the read (the caller knows why).
using FirmwareSink = std::function<bool(const std::uint8_t* data, std::size_t count)>;

// Reads length bytes (at most FIRMWARE_AREA_SIZE) from FIRMWARE_FLASH_ADDRESS in 512-byte blocks
// and hands them to sink, the last block cut to length. A block counts only when exactly 512
// bytes arrived and the card's checksum line is a number equal to their sum; a bad block is asked
// for again up to two times. Between blocks it looks at the notifier's StopRequested.
// 0; -1 after the "Read error" box; -1 without a box when sink refused or a stop was requested.
int ReadFirmwareArea(CCardLink& link, std::uint32_t length, const FirmwareSink& sink);
