// The window layer of the rack window: a table of cards (rows of cells, a progress
// bar per row, a selection, a row's whole message on hover), its action buttons,
// the summary line, the boxes and choosers it asks with, and a way back to the window's thread.
#pragma once

#include "link/notifier.h"

#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

// What the user can ask of the rack window; each has a button and a key (the table below).
enum class RackAction {
    Read,
    SelectAll,
    UpdateFirmware,
    UpdateHardware,
    RetryFailed, // the cards whose last action failed or was stopped, with that action again
    Waves,       // the pilot wave and the failed-cards limit of the next updates
    Stop,
    SaveResults,
    AddCard,
    EditCard,
    RemoveCard,
    OpenCards,
    SaveCards,
    CompareFirmware, // marks the rows whose firmware differs from a chosen image
    History,         // the ledger's records of the selected card
};

// The keys the actions have; a letter goes with Ctrl (and Shift where the entry says so).
enum class RackKey { Letter, F2, F5, Escape, Insert, Delete };

// One action as both windows show it: its button's text (which names its key), its key and the
// row of buttons it stands in (0: the actions on cards, 1: the table's own).
struct RackActionEntry {
    RackAction action;
    const wchar_t* text;
    RackKey key;
    wchar_t letter; // for RackKey::Letter
    bool shift;
    int buttonRow;
};
inline constexpr RackActionEntry kRackActionTable[] = {
    {RackAction::Read, L"Read (F5)", RackKey::F5, 0, false, 0},
    {RackAction::SelectAll, L"Select all (Ctrl+A)", RackKey::Letter, L'A', false, 0},
    {RackAction::UpdateFirmware, L"Update firmware (Ctrl+U)", RackKey::Letter, L'U', false, 0},
    {RackAction::UpdateHardware, L"Update hardware (Ctrl+H)", RackKey::Letter, L'H', false, 0},
    {RackAction::RetryFailed, L"Retry failed (Ctrl+R)", RackKey::Letter, L'R', false, 0},
    {RackAction::Waves, L"Waves (Ctrl+P)", RackKey::Letter, L'P', false, 0},
    {RackAction::Stop, L"Stop (Esc)", RackKey::Escape, 0, false, 0},
    {RackAction::SaveResults, L"Save results (Ctrl+S)", RackKey::Letter, L'S', false, 0},
    {RackAction::AddCard, L"Add card (Ins)", RackKey::Insert, 0, false, 1},
    {RackAction::EditCard, L"Edit card (F2)", RackKey::F2, 0, false, 1},
    {RackAction::RemoveCard, L"Remove cards (Del)", RackKey::Delete, 0, false, 1},
    {RackAction::OpenCards, L"Open cards file (Ctrl+O)", RackKey::Letter, L'O', false, 1},
    {RackAction::SaveCards, L"Save cards file (Ctrl+Shift+S)", RackKey::Letter, L'S', true, 1},
    {RackAction::CompareFirmware, L"Compare firmware (Ctrl+M)", RackKey::Letter, L'M', false, 1},
    {RackAction::History, L"Card history (Ctrl+I)", RackKey::Letter, L'I', false, 1},
};
inline constexpr RackAction kRackActions[] = {
    RackAction::Read,           RackAction::SelectAll,       RackAction::UpdateFirmware,
    RackAction::UpdateHardware, RackAction::RetryFailed,     RackAction::Waves,
    RackAction::Stop,           RackAction::SaveResults,     RackAction::AddCard,
    RackAction::EditCard,       RackAction::RemoveCard,      RackAction::OpenCards,
    RackAction::SaveCards,      RackAction::CompareFirmware, RackAction::History,
};
static_assert(std::size(kRackActionTable) == std::size(kRackActions));

// The table's columns, in their order, and their headers.
enum class RackColumn { Ip, Mac, State, Serial, Firmware, Hardware, Progress, Message };
inline constexpr int kRackColumnCount = 8;
inline constexpr const wchar_t* kRackColumnNames[kRackColumnCount] = {
    L"IP", L"MAC", L"State", L"Serial", L"Firmware", L"Hardware", L"Progress", L"Message"};

// How a row's values are drawn: values from the ledger (not read from the card now) are shown
// apart from values read now, and a firmware that differs from the compared image stands out.
struct RackRowLook {
    bool lastKnown = false;
    bool firmwareDiffers = false;
};

// The waves of the next updates: the first pilot cards of the selection alone, the rest only when
// every one of them succeeded (0: one wave); no new card starts once maxFailed failed (0: no limit).
struct RackWaves {
    std::size_t pilot = 0;
    std::size_t maxFailed = 0;
};

// The one question before an update of the selected cards: its text lists each card's version
// and the file's; the two options are check boxes, off unless the user ticks them.
struct RackQuestion {
    std::wstring caption;
    std::wstring text;
    bool offerOnlyChanged = false; // the firmware update has it, the hardware update not
    bool onlyChanged = false;
    bool skipSame = false;
};

// A card's address as the user types it into the add or edit form.
struct RackAddress {
    std::wstring mac;
    std::wstring ip;
};

// What the rack window receives from its window.
class CRackEvents {
public:
    virtual ~CRackEvents() = default;
    virtual void OnAction(RackAction action) = 0;
    // The user asks to close the window; true lets it close.
    virtual bool OnClose() = 0;
};

class CRackLayer {
public:
    virtual ~CRackLayer() = default;

    // The table: as many rows as cards; a cell's text, shown as given (the caller makes card
    // text safe); a row's bar (a negative percent hides it); a row's whole message on hover.
    virtual void SetRowCount(std::size_t rows) = 0;
    virtual void SetCell(std::size_t row, RackColumn column, const std::wstring& text) = 0;
    virtual void SetRowProgress(std::size_t row, int percent) = 0;
    virtual void SetRowTip(std::size_t row, const std::wstring& text) = 0;
    virtual void SetRowLook(std::size_t row, RackRowLook look) = 0;
    // The selected rows, ascending; selecting replaces the selection.
    virtual std::vector<std::size_t> SelectedRows() const = 0;
    virtual void SelectRows(const std::vector<std::size_t>& rows) = 0;

    virtual void SetSummary(const std::wstring& text) = 0;
    virtual void EnableAction(RackAction action, bool enable) = 0;

    virtual MsgAnswer MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                                 MsgButtons buttons) = 0;
    // Choosers with one filter entry ("Firmware (*.bin)", "*.bin"): a full path or nothing.
    virtual std::optional<std::wstring> ChooseOpenFile(const std::wstring& filterName,
                                                       const std::wstring& pattern) = 0;
    virtual std::optional<std::wstring> ChooseSaveFile(const std::wstring& filterName,
                                                       const std::wstring& pattern) = 0;
    // The update's question with its two check boxes; true to go on, with the boxes' states.
    virtual bool AskUpdate(RackQuestion& question) = 0;
    // The add or edit form, filled with address; what the user typed, or nothing when cancelled.
    virtual std::optional<RackAddress> AskAddress(const std::wstring& caption,
                                                  const RackAddress& address) = 0;

    // The waves form, filled with waves; false when cancelled.
    virtual bool AskWaves(RackWaves& waves) = 0;
    // A long text (a card's history) in a box of its own that scrolls; shown as given.
    virtual void ShowText(const std::wstring& caption, const std::wstring& text) = 0;

    // Runs task on the window's thread, after what the window is doing now; callable from any thread.
    virtual void Post(std::function<void()> task) = 0;
};
