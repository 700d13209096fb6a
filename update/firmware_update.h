// Firmware update of the card: erase the firmware sectors, write the image
// through the card's RAM, read it back, and have the card take the new
// firmware information. Operations on the card link; progress and boxes go
// through the link's notifier.
#pragma once

#include "protocol/card_link.h"
#include "update/image_file.h"
#include "update/update_report.h"

#include <cstdint>
#include <vector>

inline constexpr int FIRST_FIRMWARE_SECTOR = 6;
inline constexpr int LAST_FIRMWARE_SECTOR = 10;
inline constexpr std::uint32_t FIRMWARE_AREA_SIZE = 212992; // sectors 6 to 10
inline constexpr int FIRMWARE_BLOCK_SIZE = 512;
inline constexpr int FIRMWARE_INFO_WAIT_MS = 2000; // the card's time after "* F"

// The last sector an image of this length needs (6 for up to 8192 bytes); above 10 it does not fit.
int LastFirmwareSector(std::uint64_t length);

// The whole update: "Too long file" before anything is sent, then erase, write, verify,
// "* F" and the re-read of "* V" / "* D". 0, or -1 after the phase's box. A stop request ends
// it between two sectors or two blocks without a box; report (when given) says how far it came.
int UpdateFirmware(CCardLink& link, CImageFile& file, std::uint64_t length, UpdateReport* report = nullptr);
// Erases sectors 6 to lastSector, each with its own unlock, prepare and erase; a stop request
// ends it between two sectors. erased (when given) counts the sectors erased.
int EraseFirmwareArea(CCardLink& link, int lastSector, int* erased = nullptr);
// Erases the given firmware sectors in order, each with its own unlock, prepare and erase, and
// stops between two of them when asked; erased counts those done. -1 (and nothing sent) when any
// of them is not a firmware sector.
int EraseFirmwareSectors(CCardLink& link, const std::vector<int>& sectors, int* erased = nullptr);
// Writes the file from its start in 512-byte blocks, two blocks per copy to flash; a stop
// request ends it between two blocks. written (when given) counts the bytes copied to flash.
int WriteFirmware(CCardLink& link, CImageFile& file, std::uint32_t* written = nullptr);
// Reads the written area back block by block and compares it with the file; mismatch (when
// given) tells a difference from a failed read.
int VerifyFirmware(CCardLink& link, CImageFile& file, bool* mismatch = nullptr);
// "* F", then the card's 2000 ms on every path. 0, or -1 (no box of its own).
int UpdateFirmwareInfo(CCardLink& link);
// The update's last step: the status line, "* F" (a box when the card does not take it), and
// the re-read of "* V" and "* D". 0, or -1; report (when given) moves through its last stages.
int RefreshFirmwareInfo(CCardLink& link, UpdateReport* report = nullptr);
