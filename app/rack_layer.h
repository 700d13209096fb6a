// The window layer of the rack window: a table of cards (rows of cells, a progress
// bar per row, a selection, a row's whole message on hover), its action buttons,
// the summary line, the boxes and choosers it asks with, and a way back to the window's thread.
#pragma once

#include "link/notifier.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What the user can ask of the rack window; each has a button and a key.
enum class RackAction {
    Read,           // F5
    SelectAll,      // Ctrl+A
    UpdateFirmware, // Ctrl+U
    UpdateHardware, // Ctrl+H
    Stop,           // Escape
    SaveResults,    // Ctrl+S
    AddCard,        // Insert
    EditCard,       // F2
    RemoveCard,     // Delete
    OpenCards,      // Ctrl+O
    SaveCards,      // Ctrl+Shift+S
};
inline constexpr RackAction kRackActions[] = {
    RackAction::Read,       RackAction::SelectAll,   RackAction::UpdateFirmware, RackAction::UpdateHardware,
    RackAction::Stop,       RackAction::SaveResults, RackAction::AddCard,        RackAction::EditCard,
    RackAction::RemoveCard, RackAction::OpenCards,   RackAction::SaveCards,
};

// The table's columns, in their order.
enum class RackColumn { Ip, Mac, State, Serial, Firmware, Hardware, Progress, Message };
inline constexpr int kRackColumnCount = 8;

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

    // Runs task on the window's thread, after what the window is doing now; callable from any thread.
    virtual void Post(std::function<void()> task) = 0;
};
