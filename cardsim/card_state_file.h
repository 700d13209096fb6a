// Keeps the simulated card's flash, settings block and identity in a text file
// between runs of the simulator.
//
// Format, one item a line ("#" lines are comments):
//   part-id 4026653232
//   boot-first 7              boot-second 2
//   bootloader2 <text>        firmware-version <text>    firmware-date <text>
//   hardware-version <text>   (texts: rest of the line; \\ and \xHH escapes)
//   settings <256 hex digits>
//   flash <offset, 8 hex digits> <512 hex digits>   one per 256-byte row of flash
//                                                   that holds anything but 0xFF
#pragma once

#include "cardsim/card_model.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cardsim {

struct CardState {
    CardIdentity identity;
    SettingsBytes settings = DefaultSettings();
    std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(CARD_FLASH_SIZE, 0xFF);
};

bool StateFileExists(const std::string& path);
// Replaces state with what the file holds; items the file lacks keep their
// value. False with a message (the file's line) when it cannot be read or parsed.
bool LoadStateFile(const std::string& path, CardState& state, std::string& error);
// The same from the file's text; the message names the line.
bool ParseStateText(std::string_view text, CardState& state, std::string& error);
// The file's text for state.
std::string StateText(const CardState& state);
// Writes a temporary file beside path and renames it over path.
bool SaveStateFile(const std::string& path, const CardState& state, std::string& error);

} // namespace cardsim
