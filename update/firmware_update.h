// Firmware update of the card: erase the firmware area, write the image
// through the card's RAM, read it back, and have the card take the new
// firmware information. Operations on the card link; progress and boxes go
// through the link's notifier.
#pragma once

#include "protocol/card_link.h"
#include "update/firmware_plan.h"
#include "update/image_file.h"
#include "update/update_report.h"

#include <cstdint>

// The whole update: "Too long file" before anything is sent, then every sector of the firmware
// area erased, the image written and verified, "* F" and the re-read of "* V" / "* D". 0, or -1
// after the phase's box. A stop request ends it between two sectors or two blocks without a box;
// report (when given) says how far it came and how it ended.
int UpdateFirmware(CCardLink& link, CImageFile& file, std::uint64_t length, UpdateReport* report = nullptr);
// Erases sectors 6 to lastSector, each with its own unlock, prepare and erase; a stop request
// ends it between two sectors.
int EraseFirmwareArea(CCardLink& link, int lastSector);
// The whole update's write phase alone: the file from its start in 512-byte blocks, two blocks
// per copy to flash.
int WriteFirmware(CCardLink& link, CImageFile& file);
// The whole update's verify phase alone: the written blocks read back and compared with the file.
int VerifyFirmware(CCardLink& link, CImageFile& file);
// "* F", then the card's 2000 ms on every path. 0, or -1 (no box of its own).
int UpdateFirmwareInfo(CCardLink& link);
// The update's last step: the status line, "* F" (a box when the card does not take it), and
// the re-read of "* V" and "* D". 0, or -1; report (when given) moves through its last stages.
int RefreshFirmwareInfo(CCardLink& link, UpdateReport* report = nullptr);
