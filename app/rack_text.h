// The rack window's own texts, and how it turns card and file text into cells, saved files and
// its detail line. Shared by the window's parts; no window code here.
#pragma once

#include "app/rack_window.h"

#include <string>

namespace rack_text {

inline constexpr const wchar_t* kCaption = L"VX-418 Rack";
inline constexpr const wchar_t* kFirmwareCaption = L"Firmware update";
inline constexpr const wchar_t* kHardwareCaption = L"Hardware update";
inline constexpr const wchar_t* kReadCaption = L"Read";
inline constexpr const wchar_t* kLedgerCaption = L"Ledger";
inline constexpr const wchar_t* kCardsFilter = L"VX-418 cards (*.csv)";
inline constexpr const wchar_t* kCardsPattern = L"*.csv";
inline constexpr const wchar_t* kFirmwareFilter = L"VX-418 Firmware (*.bin)";
inline constexpr const wchar_t* kFirmwarePattern = L"*.bin";
inline constexpr const wchar_t* kNoCards = L"The table has no cards.";
// The firmware cell of a card whose firmware area an update erased and did not make whole.
inline constexpr const wchar_t* kFirmwareGone = L"(erased)";

} // namespace rack_text

// Text as a saved file holds it: valid UTF-8, every character kept out of a terminal escaped as
// the JSON beside it escapes it.
std::string Utf8(const std::wstring& text);
// One CSV field: quoted when it holds a separator, a quote or a line break; a cell that a
// spreadsheet would take for a formula starts with a quote mark.
std::string Csv(const std::wstring& text);
// The name a file is saved under: a name typed without an extension gets ".csv".
std::wstring WithCsvExtension(const std::wstring& path);
// A card's message as its row shows it: "caption: text".
std::wstring MessageLine(const CardMessage& message);
// What a row's message says: the card's failure with its cause and what the card now holds, or
// its last message.
std::wstring RowMessage(const RackCard& card);
// The card's link figures (the JSON of its results) as the row's detail says them ("" for none):
// "Link: 1204 sent, 1203 received, 1 time-out, 0 RESENDs, 1 recovery, 0 dropped, round trip
// 0.4 ms median, 12.1 ms worst".
std::wstring LinkFiguresText(const std::string& json);
