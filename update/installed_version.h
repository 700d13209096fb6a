// Whether a card already holds what a file would install, for updates that skip
// a card that is up to date. A value that cannot be compared (not read from the
// card, missing from the file, cut short) never matches: the update then runs.
#pragma once

#include "update/firmware_footer.h"

#include <string>

// The card's firmware version and date ("* V", "* D") are exactly the footer's.
bool FirmwareInfoMatches(const std::wstring& cardVersion, const std::wstring& cardDate,
                         const FirmwareFooter& footer);
// The card's hardware version ("* U") and the byte code's USERCODE version are the same number.
bool HardwareVersionMatches(const std::wstring& cardVersion, const std::wstring& fileVersion);

// After an update: the card reports other information than the file's, by the same rules. A file
// value that cannot be compared (missing, cut short) never differs; a card value that was not read does.
bool FirmwareInfoDiffers(const std::wstring& cardVersion, const std::wstring& cardDate,
                         const FirmwareFooter& footer);
bool HardwareVersionDiffers(const std::wstring& cardVersion, const std::wstring& fileVersion);
