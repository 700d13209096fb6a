// Conversions between the user's wide text and the card's 8-bit text, in the
// locale's 8-bit encoding (the ANSI code page on Windows), plus small printf-style helpers for both.
#pragma once

#include <string>
#include <string_view>

// 8-bit card text to wide text. Bytes that the locale cannot decode are taken as
// Latin-1 so that no byte is lost.
std::wstring Widen(std::string_view text);
// Wide text to 8-bit card text. Characters the locale cannot encode become '?'.
std::string Narrow(std::wstring_view text);

// printf-style formatting into a wide or an 8-bit string.
std::wstring FormatW(const wchar_t* format, ...);
std::string FormatA(const char* format, ...) __attribute__((format(printf, 1, 2)));
