// An in-memory rack window layer: it keeps every cell, bar, tip and the selection,
// answers boxes, choosers, the update question and the address form from a script,
// and runs the tasks posted to it when the test serves it, on the test's thread.
#pragma once

#include "app/rack_layer.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

class FakeRack final : public CRackLayer {
public:
    struct Row {
        std::array<std::wstring, kRackColumnCount> cells;
        int percent = -1;
        std::wstring tip;
        RackRowLook look;
    };
    struct Box {
        std::wstring text, caption;
        MsgIcon icon;
    };

    // Runs posted tasks until done() holds; false when it did not come within a generous limit
    // (a hang, never a judged time).
    bool ServeUntil(const std::function<bool()>& done);

    const std::vector<Row>& Rows() const { return m_rows; }
    const std::wstring& Cell(std::size_t row, RackColumn column) const {
        return m_rows.at(row).cells[static_cast<int>(column)];
    }
    const std::wstring& SummaryText() const { return m_summary; }
    bool Enabled(RackAction action) const { return m_enabled.count(action) == 0 || m_enabled.at(action); }
    std::vector<Box> boxes;
    std::deque<MsgAnswer> answers;
    std::deque<std::optional<std::wstring>> files;
    std::deque<std::optional<RackAddress>> addresses;
    // The question's answer and the check boxes the user ticks.
    bool answerQuestion = true;
    bool tickOnlyChanged = false;
    bool tickSkipSame = false;
    std::vector<RackQuestion> questions;
    // The waves form's answer (none: cancelled), and the long texts shown.
    std::optional<RackWaves> waves;
    struct Text {
        std::wstring caption, text;
    };
    std::vector<Text> texts;

    void SetRowCount(std::size_t rows) override { m_rows.resize(rows); }
    void SetCell(std::size_t row, RackColumn column, const std::wstring& text) override {
        m_rows.at(row).cells[static_cast<int>(column)] = text;
    }
    void SetRowProgress(std::size_t row, int percent) override { m_rows.at(row).percent = percent; }
    void SetRowTip(std::size_t row, const std::wstring& text) override { m_rows.at(row).tip = text; }
    void SetRowLook(std::size_t row, RackRowLook look) override { m_rows.at(row).look = look; }
    std::vector<std::size_t> SelectedRows() const override { return m_selected; }
    void SelectRows(const std::vector<std::size_t>& rows) override { m_selected = rows; }
    void SetSummary(const std::wstring& text) override { m_summary = text; }
    void EnableAction(RackAction action, bool enable) override { m_enabled[action] = enable; }
    MsgAnswer MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                         MsgButtons) override;
    std::optional<std::wstring> ChooseOpenFile(const std::wstring&, const std::wstring&) override;
    std::optional<std::wstring> ChooseSaveFile(const std::wstring&, const std::wstring&) override;
    bool AskUpdate(RackQuestion& question) override;
    std::optional<RackAddress> AskAddress(const std::wstring&, const RackAddress&) override;
    bool AskWaves(RackWaves& form) override {
        if (!waves)
            return false;
        form = *waves;
        return true;
    }
    void ShowText(const std::wstring& caption, const std::wstring& text) override {
        texts.push_back({caption, text});
    }
    void Post(std::function<void()> task) override;

private:
    std::vector<Row> m_rows;
    std::vector<std::size_t> m_selected;
    std::wstring m_summary;
    std::map<RackAction, bool> m_enabled;
    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_tasks;
};
