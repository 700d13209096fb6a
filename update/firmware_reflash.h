// Re-flashing only what differs: the card's firmware sectors are read and
// compared with the image first, writing nothing, and then a plan of the
// differing sectors is carried out the way the whole update does it.
#pragma once

#include "protocol/card_link.h"
#include "update/firmware_plan.h"
#include "update/image_file.h"
#include "update/update_report.h"

#include <cstdint>
#include <vector>

// The most the compare reads for an image of length bytes: every sector it reaches, whole.
std::uint32_t FirmwareCompareBytes(std::uint32_t length);

// Reads the sectors an image of length bytes reaches, block by block with the read-back's block
// rule, and compares each with the image, 0xFF past the image's end up to the sector's end. A
// sector is settled at its first differing block; the rest of it is not read. changed gets the
// differing sectors, ascending. Nothing is written to the card.
// 0; -1 after a box ("Read error at ..." from the card, the file's own text when the image cannot
// be read, "Too long file"), or without a box when a stop was requested.
int CompareFirmwareSectors(CCardLink& link, CImageFile& file, std::uint32_t length,
                           std::vector<int>& changed);

// Carries a plan out as the whole update carries out its phases: each erased sector with its own
// unlock, prepare and erase; the chunks through the card's RAM (one unlock, a prepare of sectors 0
// to 10 before each copy); the written blocks read back and compared with the image; then "* F"
// and the re-read of "* V" / "* D". A plan that writes nothing sends nothing.
// 0, or -1 after the phase's box (the same boxes as the whole update). A stop request ends it
// between two sectors or two blocks without a box. report (when given) says how far it came:
// sectorsErased counts the plan's erased sectors from its first, bytesWritten the bytes copied.
int RunFirmwarePlan(CCardLink& link, CImageFile& file, const FirmwarePlan& plan,
                    UpdateReport* report = nullptr);
