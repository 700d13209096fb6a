// Connecting a card, as the dialog's CONNECT and vx418ctl both do it: the
// handshake, the part id, the identity values and the settings block, with the
// texts both show for it (the handshake's box, the panel's lines, the serial rule).
#pragma once

#include "link/outcome.h"
#include "protocol/card_link.h"
#include "protocol/settings_block.h"

#include <functional>
#include <string>

// How connecting went.
struct CardConnection {
    // Success: the card is connected and its identity was read (a value that failed to read
    // stays "ND"). Otherwise why not: the handshake (NoAnswer), the part id (WrongPart, Refused,
    // NoAnswer, ...), or a stop request after the part id (Stopped; the card is connected).
    Outcome outcome = Outcome::Success;
    bool settingsRead = false;                  // the whole settings block arrived
    Outcome settingsOutcome = Outcome::Success; // why it did not
};

// The handshake with the card at its address, the part id, every identity value (a failed read leaves
// its value as it was and the sequence goes on), then the settings block. Each failure shows its
// box through the link's notifier. settings receives the block only when it arrived whole; null:
// the settings are not read.
CardConnection ConnectAndIdentify(CCardLink& link, const CardAddress& card, SettingsBlock* settings);

// The lines of the connected card's panel.
struct CardPanelText {
    std::wstring serial;     // "S/N: ..."
    std::wstring bootloader; // "Bootloader-1 v... Bootloader-2 v..."
    std::wstring firmware;   // "Firmware version ... [date]"
    std::wstring hardware;   // "Hardware version ..."
};
// The serial number the panel shows: the card's, a placeholder for a blank one, or "ND" while the
// settings are unknown (null).
std::wstring PanelSerial(const SettingsBlock* settings);
// The panel of the card the link is connected to; shown (when given) makes each value from the
// card fit to show.
CardPanelText PanelText(const CCardLink& link, const SettingsBlock* settings,
                        const std::function<std::wstring(const std::wstring&)>& shown = {});

// The serial number typed for the card into edited: a serial left as the card gave it stays byte
// for byte (its text and back may not give the same bytes, and it may fill all 20 of its field).
// One too long for the card is refused with its box ("Apply settings"), edited unchanged: false.
bool ApplySerial(SettingsBlock& edited, const std::wstring& serial, CNotifier& notifier);
