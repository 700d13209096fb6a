// What a run over many cards shows while it goes and at its end: on a terminal
// one live line per card and an overall line, otherwise plain lines prefixed
// with the card's address; then the table of results. Safe from every card's thread.
#pragma once

#include "cli/console_notifier.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One card's outcome, for the table and the JSON.
struct CardOutcome {
    std::string card; // its IP address
    int exitCode = 0;
    std::string result;  // "success", "no answer", ...
    std::string message; // the last error or warning, or what the command did
    double seconds = 0;
};

class CCardBoard {
public:
    // cards: each card's name (its IP address). live: a terminal that takes cursor movement.
    // write: where the text goes (standard error in the program).
    CCardBoard(std::vector<std::string> cards, bool live, bool quiet,
               std::function<void(const std::string&)> write);

    // The reporter of one card: its CConsoleNotifier sends its lines and progress here.
    CConsoleSink& Sink(std::size_t card) { return *m_sinks[card]; }
    // A card starts, or ends with its exit code (and the text that says why).
    void Started(std::size_t card);
    void Finished(std::size_t card, int exitCode, const std::string& result);
    // A line of the run itself, outside any card (the question, a Ctrl+C note).
    void Say(const std::string& line);
    // Ends the live block, so that what follows starts below it.
    void Close();

    // The table of results: a header and one row per card, columns aligned.
    static std::string Table(const std::vector<CardOutcome>& outcomes);

private:
    class CardSink;
    enum class State { Waiting, Running, Done, Failed };
    struct Card {
        std::string name;
        State state = State::Waiting;
        std::string phase;
        int percent = -1;
        double rate = 0; // bytes per second, 0 when unknown
        std::string result;
    };
    void CardLine(std::size_t card, const std::string& line);
    void CardProgress(std::size_t card, const std::wstring& text, int percent, double rate);
    // With the lock held: the live block drawn again (at most every few tenths of a second unless
    // forced), or a line above it.
    void Redraw(bool force);
    void PrintAbove(const std::string& line);
    std::string CardText(const Card& card) const;
    std::string OverallText() const;

    using Clock = std::chrono::steady_clock;
    std::mutex m_mutex;
    std::vector<Card> m_cards;
    std::vector<std::unique_ptr<CConsoleSink>> m_sinks;
    bool m_live;
    bool m_quiet;
    std::function<void(const std::string&)> m_write;
    std::size_t m_width = 0; // the widest card name
    bool m_drawn = false;    // the live block is on the screen
    Clock::time_point m_lastDraw{};
};

// Runs work(i) for every card 0..count-1, at most jobs at a time (0: all at once), each on a
// thread of its own; returns when every card's work has returned.
void RunOnCards(std::size_t count, std::size_t jobs, const std::function<void(std::size_t)>& work);
