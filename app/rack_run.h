// Inside the rack window: one run of an action over the selected cards (its engine, jobs and
// question), and the observer that takes the engine's events from the cards' threads over to the
// window's thread. Only the rack window's own files include this.
#pragma once

#include "app/rack_window.h"
#include "engine/command_job.h"
#include "engine/many_cards_engine.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

// The engine's events, from the cards' threads, for the window's thread. What the cards report
// is gathered per card, and at most one task that applies it waits on the window's thread at a
// time: however fast a rack reports, each row is drawn once per turn of the window's event loop
// with its latest state, and the window stays served.
class CRackWindow::Observer final : public CManyCardsObserver {
public:
    Observer(CRackWindow& window, Run& run, std::size_t cards)
        : m_window(window), m_run(run), m_alive(window.m_alive), m_pending(cards) {}
    void CardStateChanged(std::size_t card, CardState state) override;
    void CardProgressed(std::size_t card, const CardProgress& progress) override;
    void CardSaid(std::size_t card, const CardMessage& message) override;
    void CardFinished(std::size_t card, const CardResult& result) override;
    bool Confirm(const ConfirmRequest& request) override;

private:
    // What a card reported since the window last took it.
    struct Pending {
        bool touched = false;
        bool rowChanged = false; // state, message or end: the whole row is drawn again
        std::optional<CardState> state;
        std::optional<CardReadout> readout;
        std::optional<int> percent;
        std::optional<std::wstring> progressText; // the latest, when it came after every message
        std::vector<CardMessage> messages;
        bool finished = false;
        CardResult result;
        CommandEnd end = CommandEnd::Pending;
        std::string members;
    };

    template <typename Task> void Post(Task task) {
        m_window.m_layer.Post([alive = m_alive, task = std::move(task)] {
            if (*alive)
                task();
        });
    }
    template <typename Change> void Note(std::size_t card, Change change);
    void Apply();

    CRackWindow& m_window;
    Run& m_run;
    std::shared_ptr<bool> m_alive;
    std::mutex m_mutex; // guards what follows, between the cards' threads and the window's
    std::vector<Pending> m_pending;
    std::vector<std::size_t> m_touched; // the cards with news, in the order they came
    bool m_posted = false;              // a task to apply them waits on the window's thread
};

struct CRackWindow::Run {
    RackJobKind kind = RackJobKind::Read;
    std::vector<std::size_t> rows;            // the engine's card i is the table's row rows[i]
    std::shared_ptr<const UpdateImage> image; // an update's, shared by every card
    QuestionChoices choices; // the question's check boxes, answered before any card runs its command
    LedgerRun ledgerRun;     // what every card's record shares
    std::unique_ptr<Observer> observer;
    std::unique_ptr<CManyCardsEngine> engine;
    std::vector<std::unique_ptr<CCommandJob>> jobs;
    // The question, asked on the window's thread while the run's thread waits for its answer.
    std::mutex mutex;
    std::condition_variable answered;
    // One question per wave: each waits for its own answer. closing: the window is going, and a
    // question asked now is answered no.
    bool hasAnswer = false;
    bool answer = false;
    bool closing = false;
    // What concerns the run as a whole (the port): said in a box when the run ends.
    struct RunNotifier final : CNotifier {
        MsgAnswer MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                             MsgButtons) override {
            messages.push_back({caption, text, icon});
            return MsgAnswer::Ok;
        }
        void ShowProgress(const std::wstring&, int) override {}
        std::vector<CardMessage> messages;
    } notifier;
};
