// The terminal's view of a run over many cards (an observer of the engine): on a
// terminal one live line per card and an overall line that follow the terminal's
// width, otherwise plain lines prefixed with the card's address (a line per phase
// and per 10 %); then the table.
#pragma once

#include "engine/card_events.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One card's outcome, for the table and the JSON.
struct CardOutcome {
    std::string card; // its IP address
    int exitCode = 0;
    std::string result;  // "success", "no answer", ...
    std::string message; // what went wrong (the cause and its outcome), or what the command did
    double seconds = 0;
    std::uint64_t recoveries = 0; // times its link was brought back in step with the card
};

struct BoardSettings {
    bool live = false;                             // a terminal that takes cursor movement
    bool quiet = false;                            // no live block, no progress and no information messages
    std::function<void(const std::string&)> write; // where the text goes (standard error)
    std::function<std::size_t()> columns;          // the terminal's width now (0: not known)
    // The run's question: asked with the block off the screen; true to go on.
    std::function<bool(const ConfirmRequest&)> confirm;
};

class CCardBoard final : public CManyCardsObserver {
public:
    // cards: each card's name (its IP address).
    CCardBoard(std::vector<std::string> cards, BoardSettings settings);

    void CardStateChanged(std::size_t card, CardState state) override;
    void CardProgressed(std::size_t card, const CardProgress& progress) override;
    void CardSaid(std::size_t card, const CardMessage& message) override;
    void CardFinished(std::size_t card, const CardResult& result) override;
    bool Confirm(const ConfirmRequest& request) override;

    // Lines of the run itself, outside any card (the question confirmed by --yes, a log failure).
    void Say(const std::string& lines);
    // Ends the live block, so that what follows starts below it.
    void Close();

    // The run's question: its first line, one line per card with the version it has, the new one.
    static std::string QuestionText(const std::wstring& caption, const ConfirmRequest& request,
                                    const std::vector<std::string>& names);
    // The table of results: a header and one row per card, columns aligned.
    static std::string Table(const std::vector<CardOutcome>& outcomes);

private:
    struct Card {
        std::string name;
        CardState state = CardState::Waiting;
        std::wstring status; // the text of the last progress report
        CardProgress last;   // the last progress report, for the card's part of the overall percent
        int percent = -1;
        double rate = 0; // bytes per second, 0 when unknown
        // Plain lines: the phase of the last report, and the last 10 % of it that had a line.
        std::optional<ProgressPhase> phase;
        int lineDecade = -1;
        std::string result;
        std::uint64_t recoveries = 0; // of its link, once it ended
    };
    // With the lock held: the live block drawn again (at most every few tenths of a second unless
    // forced), or lines above it, or the block taken off the screen.
    void Redraw(bool force);
    void PrintAbove(const std::string& lines);
    void Erase();
    std::size_t Columns() const;
    std::string CardText(const Card& card, std::size_t width) const;
    std::string OverallText(std::size_t width) const;
    // How far the run is, 0..1, or negative before any card reported progress.
    double OverallDone() const;

    using Clock = std::chrono::steady_clock;
    std::mutex m_mutex;
    std::vector<Card> m_cards;
    BoardSettings m_settings;
    std::size_t m_nameWidth = 0;
    std::vector<std::size_t> m_drawn; // the lengths of the block's lines on the screen (empty: none)
    std::size_t m_drawnColumns = 0;   // the terminal's width they were drawn at
    Clock::time_point m_lastDraw{};
    Clock::time_point m_start{}; // the first card's start
    bool m_started = false;
};
