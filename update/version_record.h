// What is read inside a .jbc file: the USERCODE version record, a zero byte,
// "USERCODE", a zero byte, eight decimal digits and a zero byte; and whether
// the file starts as byte code does.
#pragma once

#include "link/notifier.h"
#include "update/image_file.h"

#include <cstddef>
#include <string>

// Bytes the search reads at a time.
inline constexpr std::size_t USERCODE_SEARCH_CHUNK = std::size_t{1} << 18;

enum class VersionSearch { Found, NotFound, ReadFailed };

// Searches the file from its start in large chunks; the first qualifying record wins.
// On Found, version is its number without leading zeros ("12"); otherwise it is "?".
// notifier (may be null) is given a moment between chunks, so a huge file cannot freeze a window.
VersionSearch FindUsercodeVersion(CImageFile& file, std::wstring& version, CNotifier* notifier);

// Whether the file starts as Jam STAPL byte code does: "JAM" and the format's version byte, 0 or 1
// (what the card checks before it runs byte code). false for a shorter file or one whose first
// bytes cannot be read. The file is left positioned anywhere.
bool StartsLikeByteCode(CImageFile& file);
