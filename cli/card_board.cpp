#include "cli/card_board.h"

#include "cli/console_notifier.h"
#include "link/shown_text.h"
#include "link/text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace {

const char* const kWaiting = "waiting";
const char* const kConnecting = "connecting";
const char* const kConnected = "connected";
const char* const kRunning = "running";
const char* const kCardsCount = "%u cards:";
const char* const kRunningCount = " %u running,";
const char* const kDoneCount = " %u done";
const char* const kFailedCount = ", %u failed";
const char* const kStoppedCount = ", %u stopped";
const char* const kWaitingCount = ", %u waiting";
const char* const kRecoveredCount = ", %u needed recovery";
const char* const kCardRecoveries = "  (%llu recoveries)";
const char* const kCardRecovery = "  (1 recovery)";
const char* const kTableRecovered = "%u of %u cards needed recovery from lost datagrams\n";
const char* const kOverallPercent = "  %d %%";
const char* const kTimeLeft = "  %s left";
const char* const kCut = "...";
const wchar_t* const kManyQuestion = L"Are you sure to update %d cards?";
const wchar_t* const kCurrentLine = L"  %ls: current version %ls";
const wchar_t* const kNewLine = L"New version %ls";
const char* const kTableHeader[] = {"CARD", "RESULT", "EXIT", "TIME", "MESSAGE"};
// The width taken when the terminal does not say its own.
constexpr std::size_t kDefaultColumns = 80;
constexpr std::chrono::milliseconds kRedrawEvery{200};

// The attribute lets the compiler check arguments against the format. GCC does not take it in this
// place on a definition, hence the separate declaration.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The result is cut at 511 characters, so it suits short figures and not text of unknown length.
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

// text in at most width characters, its end replaced by "..." when it is cut.
std::string Fit(const std::string& text, std::size_t width) {
    // In 6 columns "connecting" becomes "con...". In 3 or fewer there is no room for text beside
    // the dots, so the first characters are shown without them.
    if (text.size() <= width)
        return text;
    const std::size_t cut = std::char_traits<char>::length(kCut);
    if (width <= cut)
        return text.substr(0, width);
    return text.substr(0, width - cut) + kCut;
}

// Adds the final line break if it is missing; empty text stays empty and does not become a blank
// line.
std::string Lines(const std::string& lines) {
    return lines.empty() || lines.back() == '\n' ? lines : lines + "\n";
}

} // namespace

CCardBoard::CCardBoard(std::vector<std::string> cards, BoardSettings settings)
    : m_settings(std::move(settings)) {
    for (std::string& name : cards) {
        m_nameWidth = std::max(m_nameWidth, name.size());
        Card card;
        card.name = std::move(name);
        m_cards.push_back(std::move(card));
    }
}

std::size_t CCardBoard::Columns() const {
    // A missing function and a width of 0 both lead to the default, so callers can divide by the
    // result.
    const std::size_t columns = m_settings.columns ? m_settings.columns() : 0;
    return columns == 0 ? kDefaultColumns : columns;
}

std::string CCardBoard::CardText(const Card& card, std::size_t width) const {
    const std::string name = Pad(card.name, m_nameWidth) + "  ";
    std::string state;
    std::string figures;
    switch (card.state) {
    case CardState::Waiting:
        state = kWaiting;
        break;
    case CardState::Connecting:
        state = kConnecting;
        break;
    case CardState::Connected:
        state = kConnected;
        break;
    case CardState::Running:
        state = card.status.empty() ? kRunning : Narrow(TerminalText(card.status));
        if (card.percent >= 0)
            figures += Printf("  %3d %%", card.percent);
        if (card.rate > 0)
            figures += Printf("  %.1f KiB/s", card.rate / 1024.0);
        break;
    case CardState::Done:
    case CardState::Failed:
    case CardState::Stopped:
        state = card.result;
        if (card.recoveries == 1)
            figures = kCardRecovery;
        else if (card.recoveries > 1)
            figures = Printf(kCardRecoveries, static_cast<unsigned long long>(card.recoveries));
        break;
    }
    // On a narrow terminal the status text gives way first, then the figures, then the name.
    if (name.size() + state.size() + figures.size() > width && name.size() + figures.size() + 4 <= width)
        return name + Fit(state, width - name.size() - figures.size()) + figures;
    return Fit(name + state + figures, width);
}

double CCardBoard::OverallDone() const {
    double sum = 0;
    bool progressed = false;
    for (const Card& card : m_cards) {
        switch (card.state) {
        case CardState::Done:
        case CardState::Failed:
        case CardState::Stopped:
            sum += 1;
            progressed = true;
            break;
        case CardState::Running:
            if (card.percent >= 0) {
                sum += std::min(0.99, RunFraction(card.last));
                progressed = true;
            }
            break;
        default:
            break;
        }
    }
    return progressed && !m_cards.empty() ? sum / static_cast<double>(m_cards.size()) : -1;
}

std::string CCardBoard::OverallText(std::size_t width) const {
    unsigned running = 0, done = 0, failed = 0, stopped = 0, waiting = 0, recovered = 0;
    for (const Card& card : m_cards) {
        running += card.state == CardState::Connecting || card.state == CardState::Connected ||
                   card.state == CardState::Running;
        done += card.state == CardState::Done;
        failed += card.state == CardState::Failed;
        stopped += card.state == CardState::Stopped;
        waiting += card.state == CardState::Waiting;
        recovered += card.recoveries > 0;
    }
    std::string text = Printf(kCardsCount, static_cast<unsigned>(m_cards.size()));
    if (running > 0)
        text += Printf(kRunningCount, running);
    text += Printf(kDoneCount, done);
    if (failed > 0)
        text += Printf(kFailedCount, failed);
    if (stopped > 0)
        text += Printf(kStoppedCount, stopped);
    if (waiting > 0)
        text += Printf(kWaitingCount, waiting);
    if (recovered > 0)
        text += Printf(kRecoveredCount, recovered);
    const double overall = OverallDone();
    if (overall >= 0 && running > 0) {
        text += Printf(kOverallPercent, static_cast<int>(overall * 100));
        const double elapsed = std::chrono::duration<double>(Clock::now() - m_start).count();
        if (overall >= 0.02 && elapsed > 1)
            text += Printf(kTimeLeft, CConsoleNotifier::Duration(elapsed * (1 - overall) / overall).c_str());
    }
    return Fit(text, width);
}

// Expects the cursor on the line just below the block, where Redraw leaves it.
void CCardBoard::Erase() {
    if (m_drawn.empty())
        return;
    // The rows the block takes now: a terminal that got narrower may have wrapped its lines.
    const std::size_t columns = Columns();
    // A line of 79 characters on a terminal now 50 wide takes (79 + 49) / 50 = 2 rows. An empty
    // line still takes one.
    std::size_t rows = 0;
    for (std::size_t length : m_drawn)
        rows += length <= columns ? 1 : (length + columns - 1) / columns;
    // Moves up to the block's first row and column, then clears to the end of the screen.
    m_settings.write("\033[" + std::to_string(rows) + "A\r\033[J");
    m_drawn.clear();
}

void CCardBoard::Redraw(bool force) {
    if (!m_settings.live || m_settings.quiet)
        return;
    const auto now = Clock::now();
    const std::size_t columns = Columns();
    // A skipped redraw loses nothing, since the record is already updated and the next redraw
    // shows it. A changed width is not held back.
    if (!force && !m_drawn.empty() && columns == m_drawnColumns && now - m_lastDraw < kRedrawEvery)
        return;
    m_lastDraw = now;
    // A line one short of the width never wraps, so the block keeps its height.
    const std::size_t width = columns > 1 ? columns - 1 : 1;
    std::string text;
    if (!m_drawn.empty()) {
        const std::size_t rows = m_drawn.size();
        if (columns < m_drawnColumns) {
            Erase(); // the old lines may have wrapped: away with them first
        } else {
            // The block has the same number of lines each time, so it is overwritten line by line
            // and not cleared first, which would flicker.
            text += "\033[" + std::to_string(rows) + "A";
            m_drawn.clear();
        }
    }
    for (const Card& card : m_cards) {
        const std::string line = CardText(card, width);
        text += "\r\033[K" + line + "\n";
        m_drawn.push_back(line.size());
    }
    const std::string overall = OverallText(width);
    text += "\r\033[K" + overall + "\n";
    m_drawn.push_back(overall.size());
    m_drawnColumns = columns;
    // The whole block goes out in one call, so no other write of the board falls between its
    // lines.
    m_settings.write(text);
}

void CCardBoard::PrintAbove(const std::string& lines) {
    if (m_settings.live && !m_settings.quiet && !m_drawn.empty()) {
        // Up over the block, the lines in its place, the block again below them.
        Erase();
        m_settings.write(Lines(lines));
        Redraw(true);
        return;
    }
    // Quiet mode drops the block only; messages are still written.
    m_settings.write(Lines(lines));
}

void CCardBoard::CardSaid(std::size_t card, const CardMessage& message) {
    // Quiet: errors and warnings only (the results keep every message).
    if (m_settings.quiet && message.icon == MsgIcon::Information)
        return;
    std::lock_guard lock(m_mutex);
    PrintAbove(m_cards[card].name + ": " + CConsoleNotifier::MessageLine(message.caption, message.text));
}

void CCardBoard::CardProgressed(std::size_t card, const CardProgress& progress) {
    if (m_settings.quiet)
        return;
    std::lock_guard lock(m_mutex);
    Card& entry = m_cards[card];
    if (!m_settings.live) {
        // A line at each new phase and at each 10 % of it.
        const bool newPhase = progress.phase != entry.phase;
        if (newPhase) {
            entry.phase = progress.phase;
            entry.lineDecade = -1;
        }
        const int decade = progress.percent / 10;
        if (!newPhase && decade <= entry.lineDecade)
            return;
        entry.lineDecade = decade;
    }
    entry.status = progress.text;
    entry.last = progress;
    entry.percent = progress.percent;
    entry.rate = progress.rate;
    if (!m_settings.live) {
        m_settings.write(entry.name + ": " + CConsoleNotifier::ProgressLine(progress) + "\n");
        return;
    }
    Redraw(false);
}

void CCardBoard::CardStateChanged(std::size_t card, CardState state) {
    std::lock_guard lock(m_mutex);
    // The time left is reckoned from the first state change of any card, not from the board's
    // creation.
    if (!m_started) {
        m_started = true;
        m_start = Clock::now();
    }
    m_cards[card].state = state;
    // Forced, so that a change of state is not held back by the redraw limit.
    Redraw(true);
}

void CCardBoard::CardFinished(std::size_t card, const CardResult& result) {
    std::lock_guard lock(m_mutex);
    m_cards[card].state = result.state;
    m_cards[card].result = result.name;
    m_cards[card].recoveries = result.recoveries;
    Redraw(true);
}

bool CCardBoard::Confirm(const ConfirmRequest& request) {
    {
        // The question takes the block's place; the block comes back below it as the cards go on.
        std::lock_guard lock(m_mutex);
        Erase();
    }
    // The lock is released by now: the answer may take long, and the other cards' callbacks must
    // be able to go on meanwhile. Without a confirm function the answer is no.
    return m_settings.confirm ? m_settings.confirm(request) : false;
}

void CCardBoard::Say(const std::string& lines) {
    std::lock_guard lock(m_mutex);
    PrintAbove(lines);
}

void CCardBoard::Close() {
    std::lock_guard lock(m_mutex);
    // The last forced redraw shows progress that the redraw limit may have held back.
    if (!m_drawn.empty())
        Redraw(true);
    // Forgets the block without erasing it, so it stays on the screen and later output follows
    // below.
    m_drawn.clear();
}

std::string CCardBoard::QuestionText(const std::wstring& caption, const ConfirmRequest& request,
                                     const std::vector<std::string>& names) {
    const auto shown = [](const std::wstring& value) { return TerminalText(value); };
    std::wstring text = FormatW(kManyQuestion, static_cast<int>(request.cards.size()));
    std::string lines = CConsoleNotifier::MessageLine(caption, text) + "\n";
    for (const CardVersions& card : request.cards)
        lines += Narrow(FormatW(kCurrentLine, shown(Widen(names.at(card.card))).c_str(),
                                shown(card.current).c_str())) +
                 "\n";
    if (!request.cards.empty())
        lines += Narrow(FormatW(kNewLine, shown(request.cards.front().offered).c_str())) + "\n";
    return lines;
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
    unsigned recovered = 0;
    for (const CardOutcome& outcome : outcomes)
        recovered += outcome.recoveries > 0;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < 4; ++i)
            line += Pad(row[i], widths[i]) + "  ";
        line += row[4];
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        text += line + "\n";
    }
    if (recovered > 0)
        text += Printf(kTableRecovered, recovered, static_cast<unsigned>(outcomes.size()));
    return text;
}
