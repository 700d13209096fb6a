// Entry points of the fuzz targets: each takes one input and checks what must
// hold for any input, aborting with a message when it does not. The libFuzzer
// programs wrap them, and the unit tests replay the seed corpus through them.
#pragma once

#include <cstddef>
#include <cstdint>

// The UU codec: any line decodes within its buffer to the bytes and sum it
// promises; any bytes encode to a whole line that decodes back.
int FuzzUuDecode(const std::uint8_t* data, std::size_t size);
// The card's reply lines: the data lines of a 128-byte block, its checksum line
// and the decimal value readers.
int FuzzReplyParse(const std::uint8_t* data, std::size_t size);
// The masked edit engine: typed characters, Backspace, clearing and pasting over
// any selection keep the text within the mask.
int FuzzMaskedEdit(const std::uint8_t* data, std::size_t size);
// The simulated card's command handling: any datagrams, one per line.
int FuzzCardCommand(const std::uint8_t* data, std::size_t size);
// The simulator's state file text: what parses saves and parses back the same.
int FuzzStateFile(const std::uint8_t* data, std::size_t size);
// The simulator's scenario text: what parses is within range and drives the card soundly.
int FuzzScenario(const std::uint8_t* data, std::size_t size);
// vx418ctl's JSON strings: any bytes give a string a strict JSON reader takes, and valid UTF-8
// reads back as it was.
int FuzzJsonString(const std::uint8_t* data, std::size_t size);
// The firmware footer: any file end is read within bounds, and values the image tool accepts
// read back as they were written ("version LF date LF payload").
int FuzzFirmwareFooter(const std::uint8_t* data, std::size_t size);

// The targets by name, for the seed corpus replay and the bench script.
struct FuzzTarget {
    const char* name; // also the folder of its seeds under fuzz/corpus/
    int (*entry)(const std::uint8_t*, std::size_t);
};
inline constexpr FuzzTarget FUZZ_TARGETS[] = {
    {"uu_decode", FuzzUuDecode},     {"reply_parse", FuzzReplyParse},
    {"masked_edit", FuzzMaskedEdit}, {"card_command", FuzzCardCommand},
    {"state_file", FuzzStateFile},   {"scenario", FuzzScenario},
    {"json_string", FuzzJsonString}, {"firmware_footer", FuzzFirmwareFooter},
};
