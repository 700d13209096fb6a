// Re-flashing only what differs: the card's firmware area is read and compared
// with the image first, writing nothing, and then a plan of the differing
// sectors is carried out by the same runner as the whole update.
#pragma once

#include "protocol/card_link.h"
#include "update/firmware_plan.h"
#include "update/firmware_run.h"
#include "update/image_file.h"

#include <cstdint>
#include <vector>

// The most the compare reads: the whole firmware area.
std::uint32_t FirmwareCompareBytes(std::uint32_t length);

// Reads the sectors an image of length bytes reaches, block by block with the read-back's block
// rule, and compares each with the image, 0xFF past the image's end up to the sector's end; then
// the sectors past the image, each compared with an erased sector. A sector is settled at its first
// differing block; the rest of it is not read. changed gets the differing sectors, ascending: those
// of the image to be rewritten, those past it to be erased. Nothing is written to the card.
// 0; -1 after a box ("Read error at ..." from the card, the file's own text when the image cannot
// be read, "Too long file"), or without a box when a stop was requested.
int CompareFirmwareSectors(CCardLink& link, CImageFile& file, std::uint32_t length,
                           std::vector<int>& changed);
