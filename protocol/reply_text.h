// Pure readers of the card's reply lines: decimal values, checksum lines and the
// data lines of a downloaded block. No sockets: the link feeds them what it
// received, and the fuzz targets feed them anything.
#pragma once

#include <cstdint>

// A decimal number as the card's value lines carry it: leading white space and a
// sign allowed, reading stops at the first character that is not a digit; 0 when
// there is no number. Values beyond the 64-bit range saturate.
long long ReadDecimal(const char* text);

// Cuts the last two characters (the CR LF) of a line at least 2 characters long.
void DropLineEnd(char* line);

// A checksum line as received: the whole line must be a decimal number (leading
// white space and a sign allowed) followed by CR LF. False for anything else,
// a number beyond the 64-bit range included: such a line matches no sum.
bool ParseChecksumLine(const char* line, long long& value);

// A line received where a data line of bytes bytes (1..45) should stand that is the block's sum
// instead: a checksum line (ParseChecksumLine, value set) that is not that very data line. It means
// a data line of the block went astray, and the card now waits for the host's OK or RESEND.
bool IsEarlyChecksumLine(const char* line, int bytes, long long& value);

// What has arrived of one reception of a block.
struct BlockReception {
    int position = 0;  // bytes written into the block so far
    long long sum = 0; // their sum, each byte unsigned
    bool exact = true; // every line so far was whole and fitted the block
};

// Takes one received data line of a block of count bytes (CR LF still on it; the
// line loses its last two characters in place) and decodes it at the reception's
// position, never beyond the block.
void TakeBlockLine(char* line, std::uint8_t* block, int count, BlockReception& reception);

// True when exactly the block's count bytes arrived, each line whole, none beyond the block.
bool BlockReceived(const BlockReception& reception, int count);

// What a line read where the card's return code should stand is.
enum class CodeLine {
    Code,    // a return code: one to three digits, then the line's end (CR, LF, NUL or nothing)
    Foreign, // something the card sends in another place (a value such as a part id or version,
             // a sum, a data line, one of the protocol's words): a line of the answer was lost
    Other,   // anything else: the card's own answer, quoted as it stands
};
CodeLine ClassifyCodeLine(const char* line);
