// Hardware (CPLD) update: the .jbc byte code goes into the card's RAM, the card
// runs it ("* E"), takes the new hardware information ("* H") and reports the
// new version ("* U"). Operations on the card link.
#pragma once

#include "protocol/card_link.h"
#include "update/image_file.h"
#include "update/update_report.h"

#include <cstdint>

inline constexpr std::uint64_t MAX_HARDWARE_IMAGE = 65536;
inline constexpr int EPM_ANSWER_WAIT_MS = 3000;    // the card runs the byte code meanwhile
inline constexpr int HARDWARE_INFO_WAIT_MS = 2000; // the card's time after "* H"

// Why a byte-code file of this length cannot be sent ("The file is empty", "File is too large"),
// or null when it can. The update refuses such a file before anything is sent.
const wchar_t* HardwareImageProblem(std::uint64_t length);
// The whole update. 0, or -1 after its box ("Hardware Update") where the step has one. A stop
// request ends it between two blocks, or after the card's answer to the run, without a box;
// report (when given) says how far it came.
int UpdateHardware(CCardLink& link, CImageFile& file, std::uint64_t length, UpdateReport* report = nullptr);
// "* E <length>", the 3000 ms wait, and the two answer lines; 0, or -1 with LastError set
// (no answer in time: the card may still be programming its CPLD, and the text says so).
int UpdateEpm(CCardLink& link, std::uint32_t length);
// "* H", then the card's 2000 ms on every path; 0, or -1.
int UpdateHardwareInfo(CCardLink& link);
// One answer line of "* E" as a number: blanks skipped, an optional sign, the digits up to the
// first other character (0 when there are none), read to 64 bits; the low 32 bits, signed.
int ParseEpmNumber(const char* text);
