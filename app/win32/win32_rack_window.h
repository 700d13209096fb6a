// The rack window on the native Windows API: a report list view of the cards with a
// drawn bar per row, a pane with the current card's whole message, the action buttons
// with their keys and the summary line; it carries out the rack window layer's requests.
// Tasks posted from the cards' threads run on the window's thread, in their order.
#pragma once

#include "app/rack_layer.h"

#include "app/win32/win32_api.h"

#include <array>
#include <cstddef>
#include <deque>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CWin32RackWindow final : public CRackLayer {
public:
    CWin32RackWindow();
    ~CWin32RackWindow() override;
    CWin32RackWindow(const CWin32RackWindow&) = delete;
    CWin32RackWindow& operator=(const CWin32RackWindow&) = delete;

    void SetEvents(CRackEvents* events) { m_events = events; }
    // Makes the window and its controls, hidden; false on failure.
    bool Create();
    // Shows the window with the table focused.
    void Show();
    // Serves the window (its keys, Tab, the posted tasks) until it is closed.
    int RunMessageLoop();

    HWND Handle() const { return m_hwnd; }
    HWND List() const { return m_list; }
    HWND Button(RackAction action) const;

    // Rack window layer.
    void SetRowCount(std::size_t rows) override;
    void SetCell(std::size_t row, RackColumn column, const std::wstring& text) override;
    void SetRowProgress(std::size_t row, int percent) override;
    void SetRowTip(std::size_t row, const std::wstring& text) override;
    void SetRowLook(std::size_t row, RackRowLook look) override;
    std::vector<std::size_t> SelectedRows() const override;
    void SelectRows(const std::vector<std::size_t>& rows) override;
    void SetSummary(const std::wstring& text) override;
    void EnableAction(RackAction action, bool enable) override;
    MsgAnswer MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                         MsgButtons buttons) override;
    std::optional<std::wstring> ChooseOpenFile(const std::wstring& filterName,
                                               const std::wstring& pattern) override;
    std::optional<std::wstring> ChooseSaveFile(const std::wstring& filterName,
                                               const std::wstring& pattern) override;
    bool AskUpdate(RackQuestion& question) override;
    std::optional<RackAddress> AskAddress(const std::wstring& caption, const RackAddress& address) override;
    bool AskWaves(RackWaves& waves) override;
    void ShowText(const std::wstring& caption, const std::wstring& text) override;
    void Post(std::function<void()> task) override;

private:
    struct Row {
        std::array<std::wstring, kRackColumnCount> cells;
        int percent = -1;
        std::wstring tip;
        RackRowLook look;
        unsigned changed = 0; // the columns whose text the list does not show yet
    };

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    void Layout();
    void Command(int id, bool fromKey);
    LRESULT OnNotify(const NMHDR& header, LPARAM lParam);
    LRESULT DrawCell(NMLVCUSTOMDRAW& draw);
    void RunTasks();
    void ShowDetail();
    void PutCell(std::size_t row, int column, const std::wstring& text);
    void ScheduleShow();
    void ShowChanges();
    int TextWidth(const std::wstring& text) const;
    int Margin() const;
    void FitColumn(int column);
    void FitAllColumns();
    void StretchMessageColumn();

    HWND m_hwnd = nullptr;
    HWND m_list = nullptr;
    HWND m_detail = nullptr;
    HWND m_summary = nullptr;
    std::vector<HWND> m_labels;
    std::array<HWND, std::size(kRackActions)> m_buttons{};
    std::array<int, std::size(kRackActions)> m_buttonWidths{};
    HWND m_lastFocus = nullptr;
    HFONT m_font = nullptr;
    HBRUSH m_barBrush = nullptr;
    HDC m_measure = nullptr;
    HGDIOBJ m_measureFont = nullptr; // the one m_measure came with
    HACCEL m_keys = nullptr;
    int m_dpi = 96;
    int m_lineHeight = 16; // of the font, in pixels
    int m_charWidth = 7;
    SIZE m_minClient{0, 0};
    CRackEvents* m_events = nullptr;
    std::vector<Row> m_rows;
    std::array<int, kRackColumnCount> m_headerWidths{};
    std::array<int, kRackColumnCount> m_contentWidths{}; // the widest text of each column
    std::wstring m_detailText;
    // Cells changed since the list last showed them; shown together once the tasks that changed
    // them are served.
    std::vector<std::size_t> m_changedRows;
    bool m_showPending = false;
    bool m_detailChanged = false;

    // The posted tasks: taken in order by whichever serving of the window comes first, a
    // message loop of a box or chooser included.
    std::mutex m_taskMutex;
    std::deque<std::function<void()>> m_tasks;
    HWND m_taskWindow = nullptr; // m_hwnd for the posting threads, under m_taskMutex
    bool m_wakePending = false;  // a wake message or the timer is on its way
};
