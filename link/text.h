// Conversions between the user's wide text and the card's 8-bit text, in the
// locale's 8-bit encoding (the ANSI code page on Windows), plus small printf-style helpers for both.
#pragma once

#include <string>
#include <string_view>

// 8-bit card text to wide text. Bytes that the locale cannot decode are taken as
// Latin-1, so every byte stands for a character and none is dropped.
// Narrow(Widen(bytes)) gives the same bytes back only where the locale decodes them
// (ASCII always; every byte under the "C" locale or a single-byte code page). Under a UTF-8
// locale a byte that is no UTF-8, such as 0xE9, comes back as that character's UTF-8
// (C3 A9): text that must keep its bytes (the settings' serial number) is compared
// as wide text and kept as the card's bytes rather than converted back.
std::wstring Widen(std::string_view text);
// Wide text to 8-bit card text. Characters the locale cannot encode become their Latin-1
// byte (U+0000 to U+00FF) or '?'.
std::string Narrow(std::wstring_view text);

// printf-style formatting into a wide or an 8-bit string.
std::wstring FormatW(const wchar_t* format, ...);
std::string FormatA(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Each %s of format takes the next of the texts, whole and as it stands (no printf widths, no
// length limit); nothing else of format is read as a directive.
std::string FormatTexts(const char* format, const std::string& a, const std::string& b = {},
                        const std::string& c = {});
