// The shape of a card's serial number as the user types it ("VX418-######-###", '#' a hex
// digit), for the command line and the cards file.
#pragma once

#include <string>
#include <string_view>

// The text, or its beginning, in the serial number's shape; serial gets it upper-cased.
bool SerialTextAccepted(std::string_view text, std::wstring& serial);
