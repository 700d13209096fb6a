// The one runner of firmware plans: the erase of the plan's sectors, the
// chunks written through the card's RAM, the written blocks read back and
// compared, then the card's firmware information. Whole update and re-flash alike.
#pragma once

#include "protocol/card_link.h"
#include "update/firmware_plan.h"
#include "update/image_file.h"
#include "update/update_report.h"

#include <vector>

// How the phases count their percentages.
enum class FirmwareProgress {
    // Of the image's length, as the whole update always has: a chunk shows (1024 + image bytes
    // before it) * 100 / length, a read-back block (512 + bytes before it) * 100 / length, and each
    // phase ends with the address just past the image when its last step was a whole one.
    Image,
    // Of the bytes the plan writes: (bytes written or verified, this chunk or block included)
    // * 100 / the plan's total.
    Plan,
};

// Carries a plan out: each erased sector with its own unlock, prepare and erase; the chunks
// through the card's RAM (one unlock, a prepare of sectors 0 to 10 before each copy); the written
// blocks read back and compared with the image; then "* F" and the re-read of "* V" / "* D". A
// plan that writes nothing sends nothing; one that only erases (sectors past the image) ends there. 0, or -1
// after the phase's box. A stop request ends it between two sectors or two blocks without a box. report (when
// given) says how far it came.
int RunFirmwarePlan(CCardLink& link, CImageFile& file, const FirmwarePlan& plan,
                    UpdateReport* report = nullptr, FirmwareProgress progress = FirmwareProgress::Plan);

// The phases on their own, each 0 or -1 after its box; report as above.
int EraseFirmwareSectors(CCardLink& link, const std::vector<int>& sectors, UpdateReport& report);
int WriteFirmwarePlan(CCardLink& link, CImageFile& file, const FirmwarePlan& plan, FirmwareProgress progress,
                      UpdateReport& report);
int VerifyFirmwarePlan(CCardLink& link, CImageFile& file, const FirmwarePlan& plan, FirmwareProgress progress,
                       UpdateReport& report);
