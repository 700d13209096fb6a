// A notifier for tests: records every box and progress report, answers boxes OK.
// Thread-safe, so a link running on another thread can report to it.
#pragma once

#include "link/notifier.h"

#include <mutex>
#include <string>
#include <vector>

class CRecordingNotifier final : public CNotifier {
public:
    struct Box {
        std::wstring text;
        std::wstring caption;
        MsgIcon icon;
    };

    MsgAnswer MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                         MsgButtons) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_boxes.push_back({text, caption, icon});
        return MsgAnswer::Ok;
    }
    void ShowProgress(const std::wstring& text, int percent) override {
        ShowProgress(ProgressPhase::Other, text, percent);
    }
    void ShowProgress(ProgressPhase phase, const std::wstring& text, int percent) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_progress.emplace_back(text, percent);
        m_phases.push_back(phase);
    }

    std::vector<Box> Boxes() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_boxes;
    }
    std::vector<std::pair<std::wstring, int>> Progress() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_progress;
    }
    // The phase of each progress report, in the order of Progress().
    std::vector<ProgressPhase> Phases() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_phases;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_boxes.clear();
        m_progress.clear();
        m_phases.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Box> m_boxes;
    std::vector<std::pair<std::wstring, int>> m_progress;
    std::vector<ProgressPhase> m_phases;
};
