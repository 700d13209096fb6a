#include "cli/card_board.h"

#include "link/text.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <thread>

namespace {

const char* const kWaiting = "waiting";
const char* const kConnecting = "connecting";
const char* const kOverall = "%u cards: %u running, %u done, %u failed, %u waiting";
const char* const kTableHeader[] = {"CARD", "RESULT", "EXIT", "TIME", "MESSAGE"};
// Live lines are kept short of a common terminal's width, so none wraps and moves the block.
constexpr std::size_t kLiveWidth = 79;
constexpr std::chrono::milliseconds kRedrawEvery{200};

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string Pad(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

} // namespace

class CCardBoard::CardSink final : public CConsoleSink {
public:
    CardSink(CCardBoard& board, std::size_t card) : m_board(board), m_card(card) {}
    void Line(const std::string& line) override { m_board.CardLine(m_card, line); }
    void Progress(const std::wstring& text, int percent, double rate) override {
        m_board.CardProgress(m_card, text, percent, rate);
    }

private:
    CCardBoard& m_board;
    std::size_t m_card;
};

CCardBoard::CCardBoard(std::vector<std::string> cards, bool live, bool quiet,
                       std::function<void(const std::string&)> write)
    : m_live(live), m_quiet(quiet), m_write(std::move(write)) {
    for (std::size_t i = 0; i < cards.size(); ++i) {
        m_width = std::max(m_width, cards[i].size());
        Card card;
        card.name = std::move(cards[i]);
        m_cards.push_back(std::move(card));
        m_sinks.push_back(std::make_unique<CardSink>(*this, i));
    }
}

std::string CCardBoard::CardText(const Card& card) const {
    std::string text = Pad(card.name, m_width) + "  ";
    switch (card.state) {
    case State::Waiting:
        text += kWaiting;
        break;
    case State::Running:
        text += card.phase.empty() ? kConnecting : card.phase;
        if (card.percent >= 0)
            text += Printf("  %3d %%", card.percent);
        if (card.rate > 0)
            text += Printf("  %.1f KiB/s", card.rate / 1024.0);
        break;
    case State::Done:
    case State::Failed:
        text += card.result;
        break;
    }
    if (text.size() > kLiveWidth)
        text.resize(kLiveWidth);
    return text;
}

std::string CCardBoard::OverallText() const {
    std::size_t running = 0, done = 0, failed = 0, waiting = 0;
    for (const Card& card : m_cards) {
        running += card.state == State::Running;
        done += card.state == State::Done;
        failed += card.state == State::Failed;
        waiting += card.state == State::Waiting;
    }
    const auto count = [](std::size_t n) { return static_cast<unsigned>(n); };
    return Printf(kOverall, count(m_cards.size()), count(running), count(done), count(failed),
                  count(waiting));
}

void CCardBoard::Redraw(bool force) {
    if (!m_live || m_quiet)
        return;
    const auto now = Clock::now();
    if (!force && m_drawn && now - m_lastDraw < kRedrawEvery)
        return;
    m_lastDraw = now;
    std::string text;
    if (m_drawn)
        text += "\033[" + std::to_string(m_cards.size() + 1) + "A";
    for (const Card& card : m_cards)
        text += "\r\033[K" + CardText(card) + "\n";
    text += "\r\033[K" + OverallText() + "\n";
    m_write(text);
    m_drawn = true;
}

void CCardBoard::PrintAbove(const std::string& line) {
    if (m_live && !m_quiet && m_drawn) {
        // Up over the block, the line in its place, the block again below it.
        m_write("\033[" + std::to_string(m_cards.size() + 1) + "A\r\033[J" + line + "\n");
        m_drawn = false;
        Redraw(true);
        return;
    }
    m_write(line + "\n");
}

void CCardBoard::CardLine(std::size_t card, const std::string& line) {
    std::lock_guard lock(m_mutex);
    PrintAbove(m_cards[card].name + ": " + line);
}

void CCardBoard::CardProgress(std::size_t card, const std::wstring& text, int percent, double rate) {
    std::lock_guard lock(m_mutex);
    Card& entry = m_cards[card];
    entry.phase = Narrow(text);
    entry.percent = percent;
    entry.rate = rate;
    Redraw(false);
}

void CCardBoard::Started(std::size_t card) {
    std::lock_guard lock(m_mutex);
    m_cards[card].state = State::Running;
    Redraw(true);
}

void CCardBoard::Finished(std::size_t card, int exitCode, const std::string& result) {
    std::lock_guard lock(m_mutex);
    m_cards[card].state = exitCode == 0 ? State::Done : State::Failed;
    m_cards[card].result = result;
    Redraw(true);
}

void CCardBoard::Say(const std::string& line) {
    std::lock_guard lock(m_mutex);
    PrintAbove(line);
}

void CCardBoard::Close() {
    std::lock_guard lock(m_mutex);
    if (m_drawn)
        Redraw(true);
    m_drawn = false;
}

std::string CCardBoard::Table(const std::vector<CardOutcome>& outcomes) {
    std::vector<std::vector<std::string>> rows;
    rows.push_back({std::begin(kTableHeader), std::end(kTableHeader)});
    for (const CardOutcome& outcome : outcomes)
        rows.push_back({outcome.card, outcome.result, std::to_string(outcome.exitCode),
                        Printf("%.1f s", outcome.seconds), outcome.message});
    std::size_t widths[4] = {};
    for (const auto& row : rows)
        for (std::size_t i = 0; i < 4; ++i)
            widths[i] = std::max(widths[i], row[i].size());
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < 4; ++i)
            line += Pad(row[i], widths[i]) + "  ";
        line += row[4];
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        text += line + "\n";
    }
    return text;
}

void RunOnCards(std::size_t count, std::size_t jobs, const std::function<void(std::size_t)>& work) {
    const std::size_t threads = jobs == 0 ? count : std::min(jobs, count);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    workers.reserve(threads);
    const auto serve = [&] {
        for (std::size_t card = next++; card < count; card = next++)
            work(card);
    };
    for (std::size_t t = 0; t < threads; ++t) {
        // A system out of threads serves the cards with the workers it gave.
        try {
            workers.emplace_back(serve);
        } catch (...) {
            break;
        }
    }
    if (workers.empty())
        serve();
    for (std::thread& worker : workers)
        worker.join();
}
