// Re-flashing only what differs: the card's firmware area is read and compared
// with the image first, writing nothing, and then a plan of the differing
// sectors is carried out by the same runner as the whole update.
#pragma once

#include "protocol/card_link.h"
#include "update/firmware_footer.h"
#include "update/firmware_plan.h"
#include "update/firmware_run.h"
#include "update/image_file.h"

#include <cstdint>
#include <vector>

// The most the compare reads: the sectors it reads from a card that holds the image, whole.
std::uint32_t FirmwareCompareBytes(std::uint32_t length);

// Compares the card's firmware area with an image of length bytes, writing nothing. The image's
// sectors are taken in order; each is read (ComparesSector) block by block with the read-back's
// block rule and compared with the image, 0xFF past the image's end up to the sector's end, or it
// is taken as changed without a read when rewriting it costs less. A sector is settled at its first
// differing block; the rest of it is not read. The sectors past the image are never read: they are
// always in changed, to be erased, so that nothing of an older, longer image stays behind the new
// one. changed gets, ascending, the sectors of the image to be rewritten and those past it.
// 0; -1 after a box ("Read error at ..." from the card, the file's own text when the image cannot
// be read, "Too long file"), or without a box when a stop was requested.
int CompareFirmwareSectors(CCardLink& link, CImageFile& file, std::uint32_t length,
                           std::vector<int>& changed);

// Carries out the plan made of what the compare found (PlanFirmwareUpdate). A plan that writes
// blocks of the image runs whole (RunFirmwarePlan). One that writes none only erases the sectors
// past the image, and the card's firmware information is taken again only when the card reports
// other than footer (an update stopped before its last step). 0, or -1 as RunFirmwarePlan; report
// (when given) as there.
int RunReflashPlan(CCardLink& link, CImageFile& file, const FirmwarePlan& plan, const FirmwareFooter& footer,
                   UpdateReport* report = nullptr);
