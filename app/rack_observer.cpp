// The hop from the cards' threads to the window's thread: what each card reports is gathered
// under a lock, and one task posted to the window applies it to the rows.
#include "app/rack_run.h"
#include "app/rack_text.h"
#include "link/shown_text.h"

#include <algorithm>

template <typename Change> void CRackWindow::Observer::Note(std::size_t card, Change change) {
    bool post = false;
    {
        std::lock_guard lock(m_mutex);
        Pending& pending = m_pending[card];
        if (!pending.touched) {
            pending.touched = true;
            m_touched.push_back(card);
        }
        change(pending);
        post = !m_posted;
        m_posted = true;
    }
    if (post)
        Post([this] { Apply(); });
}

void CRackWindow::Observer::Apply() {
    std::vector<std::pair<std::size_t, Pending>> news;
    {
        std::lock_guard lock(m_mutex);
        for (const std::size_t card : m_touched)
            news.emplace_back(card, std::exchange(m_pending[card], Pending{}));
        m_touched.clear();
        m_posted = false;
    }
    for (auto& [card, pending] : news) {
        const std::size_t row = m_run.rows[card];
        RackCard& shown = m_window.m_cards[row];
        for (CardMessage& message : pending.messages)
            shown.messages.push_back(std::move(message));
        if (pending.state)
            shown.state = *pending.state;
        if (pending.readout && pending.readout->identity)
            shown.readout = *pending.readout;
        else if (pending.readout)
            shown.readout.link = pending.readout->link; // what the link saw of a card never connected
        if (pending.percent)
            shown.percent = *pending.percent;
        if (pending.finished) {
            shown.state = pending.result.state;
            shown.end = pending.end;
            shown.members = std::move(pending.members);
            if (shown.state == CardState::Done)
                shown.percent = 100;
            // A card that never got to its command shows no bar (not the one of its connect).
            if (shown.end == CommandEnd::NotStarted)
                shown.percent = -1;
        }
        if (pending.rowChanged)
            m_window.ShowRow(row);
        else
            m_window.m_layer.SetRowProgress(row, shown.percent);
        if (pending.progressText && !pending.finished)
            m_window.m_layer.SetCell(row, RackColumn::Message, WindowText(*pending.progressText));
    }
}

void CRackWindow::Observer::CardStateChanged(std::size_t card, CardState state) {
    // The job's readout is complete once its card is connected; it is read on the card's thread.
    std::optional<CardReadout> readout;
    if (state == CardState::Connected || state == CardState::Running)
        readout = m_run.jobs[card]->Readout();
    Note(card, [&](Pending& pending) {
        pending.rowChanged = true;
        pending.state = state;
        if (readout)
            pending.readout = std::move(readout);
        pending.progressText.reset();
    });
}

void CRackWindow::Observer::CardProgressed(std::size_t card, const CardProgress& progress) {
    Note(card, [&](Pending& pending) {
        pending.percent = RowPercent(progress);
        if (!progress.text.empty())
            pending.progressText = progress.text;
    });
}

void CRackWindow::Observer::CardSaid(std::size_t card, const CardMessage& message) {
    Note(card, [&](Pending& pending) {
        pending.rowChanged = true;
        pending.messages.push_back(message);
        pending.progressText.reset();
    });
}

void CRackWindow::Observer::CardFinished(std::size_t card, const CardResult& result) {
    const CCommandJob& job = *m_run.jobs[card];
    Note(card, [&](Pending& pending) {
        pending.rowChanged = true;
        pending.finished = true;
        pending.result = result;
        pending.end = job.End();
        pending.members = job.Members();
        // A card never connected to still has its link figures.
        pending.readout = job.Readout();
    });
}

bool CRackWindow::Observer::Confirm(const ConfirmRequest& request) {
    {
        std::lock_guard lock(m_run.mutex);
        if (m_run.closing)
            return false;
        m_run.hasAnswer = false;
    }
    Post([this, request] {
        const bool answer = m_window.AskQuestion(request);
        std::lock_guard lock(m_run.mutex);
        if (!m_run.hasAnswer) {
            m_run.hasAnswer = true;
            m_run.answer = answer;
        }
        m_run.answered.notify_all();
    });
    std::unique_lock lock(m_run.mutex);
    m_run.answered.wait(lock, [this] { return m_run.hasAnswer; });
    return m_run.answer;
}
