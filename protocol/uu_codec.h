// One UU-encoded data line of the bootloader protocol: at most 45 data bytes,
// a length character, zero values written as the grave accent.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int UU_MAX_LINE_BYTES = 45;
// 1 length character + 60 data characters + NUL.
inline constexpr std::size_t UU_LINE_BUFFER = 62;

// Encodes n (0..45) bytes of source into line (at least UU_LINE_BUFFER chars,
// NUL-terminated). A short last group repeats its last byte. Returns the sum of
// the n source bytes. A count outside 0..45 is taken as the nearest end of that
// range, and the length character tells the count actually encoded.
int UuEncodeLine(const std::uint8_t* source, char* line, int n);

// The byte count that a line's length character promises: 1..45, or 0 when the
// line is empty or its length character is out of range.
int UuLineLength(const char* line);
// True when the line promises 1..45 bytes and holds exactly the characters that
// carry them (4 for every 3 bytes begun), no fewer and no more.
bool UuLineIsWhole(const char* line);

// Decodes one line (without its CR LF) into destination, which has room for
// capacity bytes; never reads past the line's NUL nor writes past capacity.
// count is set to the bytes written. Returns their sum.
int UuDecodeLine(const char* line, std::uint8_t* destination, std::size_t capacity, int& count);
