#include "app/rack_window.h"

#include "commands/exit_codes.h"
#include "engine/cards_file.h"
#include "engine/cards_report.h"
#include "engine/many_cards_engine.h"
#include "link/address_on_host.h"
#include "link/json_text.h"
#include "link/shown_text.h"
#include "link/text.h"
#include "vx418_version.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <utility>

namespace {

constexpr const char* kProgram = "vx418utility ";
constexpr const wchar_t* kLedgerCaption = L"Ledger";

// Texts of the rack window.
constexpr const wchar_t* kCaption = L"VX-418 Rack";
constexpr const wchar_t* kCardsFilter = L"VX-418 cards (*.csv)";
constexpr const wchar_t* kCardsPattern = L"*.csv";
constexpr const wchar_t* kCsvExtension = L".csv";
constexpr const wchar_t* kResultsFilter = L"Results (*.csv)";
constexpr const wchar_t* kFirmwareFilter = L"VX-418 Firmware (*.bin)";
constexpr const wchar_t* kFirmwarePattern = L"*.bin";
constexpr const wchar_t* kHardwareFilter = L"VX-418 Hardware (*.jbc)";
constexpr const wchar_t* kHardwarePattern = L"*.jbc";
constexpr const wchar_t* kFirmwareCaption = L"Firmware update";
constexpr const wchar_t* kHardwareCaption = L"Hardware update";
constexpr const wchar_t* kReadCaption = L"Read";
constexpr const wchar_t* kAddCaption = L"Add card";
constexpr const wchar_t* kEditCaption = L"Edit card";
constexpr const wchar_t* kNoCards = L"The table has no cards.";
constexpr const wchar_t* kSelectCards = L"Select the cards to update first (Ctrl+A selects every card).";
constexpr const wchar_t* kSelectCard = L"Select one card to edit.";
constexpr const wchar_t* kQuestion = L"Are you sure to update these %zu cards?\n\nNew version %ls\n";
constexpr const wchar_t* kQuestionCard = L"\n%ls   current %ls";
// Return answers the question with its default button, which changes nothing.
constexpr const wchar_t* kQuestionDefault = L"\n\nReturn cancels; choose OK to update the cards.";
constexpr const wchar_t* kCloseWhileRunning =
    L"Cards are being updated. Stop them at the next block and close the window?";
constexpr const wchar_t* kCannotWrite = L"%ls could not be written.";
constexpr const wchar_t* kSummary = L"%ls: %zu succeeded, %zu failed, %zu stopped";
constexpr const wchar_t* kSummaryRunning = L"%ls: running on %zu cards (Escape stops)";
constexpr const wchar_t* kSummaryEmpty = L"No cards: open a cards file (Ctrl+O) or add a card (Insert).";
constexpr const wchar_t* kSummaryLoaded = L"%zu cards; F5 reads them.";
constexpr const wchar_t* kMessageLine = L"%ls: %ls";
// Between the messages of a row (its cause, then what became of the card).
constexpr const wchar_t* kMessageSeparator = L"; ";
// The firmware cell of a card whose firmware area an update erased and did not make whole.
constexpr const wchar_t* kFirmwareGone = L"(erased)";
// The table's state texts.
constexpr const wchar_t* kStateWaiting = L"waiting";
constexpr const wchar_t* kStateConnecting = L"connecting";
constexpr const wchar_t* kStateConnected = L"connected";
constexpr const wchar_t* kStateUpdating = L"updating";
constexpr const wchar_t* kStateReading = L"reading";
constexpr const wchar_t* kStateDone = L"done";
constexpr const wchar_t* kStateFailed = L"failed";
constexpr const wchar_t* kStateStopped = L"stopped";
constexpr const wchar_t* kStateNoAnswer = L"no answer";
// The results files.
constexpr const char* kIpColumn = "ip";
constexpr const char* kCardsHeader = "mac,ip,serial,set-mac,set-ip,set-mask\n";
constexpr const char* kResultsHeader =
    "ip,mac,state,result,serial,firmware_version,firmware_date,hardware_version,message\n";

void AppendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Text as a saved file holds it: valid UTF-8 (a value that is no character, as a leniently
// decoded card text may hold, becomes U+FFFD), and every character kept out of a terminal escaped
// as the JSON beside it escapes it ("\n", "\u001b").
std::string Utf8(const std::wstring& text) {
    std::string out;
    for (const wchar_t wc : text) {
        auto c = static_cast<std::uint32_t>(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (IsHiddenCharacter(static_cast<char32_t>(c))) {
            std::string one;
            AppendUtf8(one, c);
            const std::string escaped = JsonString(one);
            out += escaped.substr(1, escaped.size() - 2);
            continue;
        }
        AppendUtf8(out, c);
    }
    return out;
}

// One CSV field: quoted when it holds a separator, a quote or a line break; a cell that a
// spreadsheet would take for a formula starts with a quote mark.
std::string Csv(const std::wstring& text) {
    std::string value = Utf8(text);
    if (!value.empty() && (value[0] == '=' || value[0] == '+' || value[0] == '-' || value[0] == '@'))
        value.insert(0, 1, '\'');
    if (value.find_first_of(",\"\r\n") == std::string::npos)
        return value;
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// The name a file is saved under: a name typed without an extension gets ".csv".
std::wstring WithCsvExtension(const std::wstring& path) {
    const std::size_t dot = path.find_last_of(L'.');
    const std::size_t separator = path.find_last_of(L"/\\");
    if (dot != std::wstring::npos && (separator == std::wstring::npos || dot > separator))
        return path;
    return path + kCsvExtension;
}

// A card's message as its row shows it: "caption: text".
std::wstring MessageLine(const CardMessage& message) {
    return FormatW(kMessageLine, message.caption.c_str(), message.text.c_str());
}

// What a row's message says: the card's failure with its cause and what the card now holds, or
// its last message.
std::wstring RowMessage(const RackCard& card) {
    std::wstring text;
    for (const CardMessage& message : RowMessages(card.messages))
        text += (text.empty() ? L"" : kMessageSeparator) + MessageLine(message);
    return text;
}

} // namespace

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
        std::optional<RackReadout> readout;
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
    RackRunOptions options;
    LedgerRun ledgerRun; // what every card's record shares
    std::unique_ptr<Observer> observer;
    std::unique_ptr<CManyCardsEngine> engine;
    std::vector<std::unique_ptr<CRackCardJob>> jobs;
    // The question, asked on the window's thread while the run's thread waits for its answer.
    std::mutex mutex;
    std::condition_variable answered;
    bool hasAnswer = false;
    bool answer = false;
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
        if (pending.readout && pending.readout->connected)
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
    std::optional<RackReadout> readout;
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
    const CRackCardJob& job = *m_run.jobs[card];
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

CRackWindow::CRackWindow(CRackLayer& layer, RackSettings settings)
    : m_layer(layer), m_settings(std::move(settings)),
      m_ledger(std::make_unique<CLedgerWriter>(m_settings.ledger ? *m_settings.ledger
                                                                 : ChooseLedger("", false))) {}

CRackWindow::~CRackWindow() {
    *m_alive = false;
    if (m_run) {
        m_run->engine->Stop();
        {
            std::lock_guard lock(m_run->mutex);
            m_run->hasAnswer = true;
        }
        m_run->answered.notify_all();
    }
    if (m_runner.joinable())
        m_runner.join();
}

void CRackWindow::OnInit() {
    ShowTable();
}

bool CRackWindow::LoadCards(const std::wstring& path) {
    std::vector<CardRow> rows;
    std::string error;
    // The same cards are refused for the same reasons as vx418ctl --cards refuses them: the file's
    // rules, then each card's address against this computer's own addresses and subnets.
    if (!ReadCardsFile(Narrow(path), rows, error) || !CheckCardsOnThisHost(Narrow(path), rows, error)) {
        // The table, its unsaved cards and its results stay as they were.
        m_layer.MessageBox(WindowText(Widen(error), WindowLines::Kept), kCaption, MsgIcon::Error,
                           MsgButtons::Ok);
        return false;
    }
    m_cards.clear();
    for (const CardRow& row : rows) {
        RackCard card;
        card.mac = row.mac;
        card.ip = row.ip;
        card.serial = row.serial;
        card.setMac = row.setMac;
        card.setIp = row.setIp;
        card.setMask = row.setMask;
        m_cards.push_back(std::move(card));
    }
    m_lastAction.clear();
    m_lastKind.reset();
    ShowTable();
    return true;
}

void CRackWindow::OnAction(RackAction action) {
    // While cards run, only the stop and the selection are taken; nothing else starts.
    if (Running() && action != RackAction::Stop && action != RackAction::SelectAll)
        return;
    switch (action) {
    case RackAction::Read: {
        std::vector<std::size_t> rows = m_layer.SelectedRows();
        if (rows.empty())
            for (std::size_t i = 0; i < m_cards.size(); ++i)
                rows.push_back(i);
        if (rows.empty()) {
            m_layer.MessageBox(kNoCards, kReadCaption, MsgIcon::Information, MsgButtons::Ok);
            return;
        }
        StartRun(RackJobKind::Read, std::move(rows), nullptr);
        break;
    }
    case RackAction::SelectAll: {
        std::vector<std::size_t> rows;
        for (std::size_t i = 0; i < m_cards.size(); ++i)
            rows.push_back(i);
        m_layer.SelectRows(rows);
        break;
    }
    case RackAction::UpdateFirmware:
        UpdateSelected(RackJobKind::Firmware);
        break;
    case RackAction::UpdateHardware:
        UpdateSelected(RackJobKind::Hardware);
        break;
    case RackAction::Stop:
        if (m_run) {
            m_stopped = true;
            m_run->engine->Stop();
        }
        break;
    case RackAction::SaveResults:
        SaveResults();
        break;
    case RackAction::AddCard:
        AddOrEdit(std::nullopt);
        break;
    case RackAction::EditCard: {
        const std::vector<std::size_t> rows = m_layer.SelectedRows();
        if (rows.size() != 1) {
            m_layer.MessageBox(kSelectCard, kEditCaption, MsgIcon::Information, MsgButtons::Ok);
            return;
        }
        AddOrEdit(rows[0]);
        break;
    }
    case RackAction::RemoveCard:
        RemoveSelected();
        break;
    case RackAction::OpenCards:
        OpenCards();
        break;
    case RackAction::SaveCards:
        SaveCards();
        break;
    }
}

bool CRackWindow::OnClose() {
    if (!Running())
        return true;
    if (m_layer.MessageBox(kCloseWhileRunning, kCaption, MsgIcon::Warning, MsgButtons::YesNo) !=
        MsgAnswer::Yes)
        return false;
    // The destructor waits for every card to reach its next block boundary.
    m_run->engine->Stop();
    return true;
}

void CRackWindow::UpdateSelected(RackJobKind kind) {
    const wchar_t* caption = kind == RackJobKind::Firmware ? kFirmwareCaption : kHardwareCaption;
    std::vector<std::size_t> rows = m_layer.SelectedRows();
    if (rows.empty()) {
        m_layer.MessageBox(m_cards.empty() ? kNoCards : kSelectCards, caption, MsgIcon::Information,
                           MsgButtons::Ok);
        return;
    }
    const std::optional<std::wstring> path = kind == RackJobKind::Firmware
                                                 ? m_layer.ChooseOpenFile(kFirmwareFilter, kFirmwarePattern)
                                                 : m_layer.ChooseOpenFile(kHardwareFilter, kHardwarePattern);
    if (!path)
        return;
    // The file is read and checked once, before anything is sent; every card shares it.
    auto image = std::make_shared<UpdateImage>();
    CardMessage refusal;
    if (!LoadUpdateImage(kind == RackJobKind::Firmware ? ImageKind::Firmware : ImageKind::Hardware, *path,
                         *image, refusal)) {
        m_layer.MessageBox(WindowText(refusal.text, WindowLines::Kept), refusal.caption, refusal.icon,
                           MsgButtons::Ok);
        return;
    }
    StartRun(kind, std::move(rows), std::move(image));
}

void CRackWindow::StartRun(RackJobKind kind, std::vector<std::size_t> rows,
                           std::shared_ptr<const UpdateImage> image) {
    m_run = std::make_unique<Run>();
    Run& run = *m_run;
    run.kind = kind;
    run.rows = std::move(rows);
    run.image = std::move(image);
    run.observer = std::make_unique<Observer>(*this, run, run.rows.size());
    EngineSettings settings;
    settings.timing = m_settings.timing;
    run.options.retries = m_settings.retries;
    settings.jobs = m_settings.jobs;
    run.engine = std::make_unique<CManyCardsEngine>(run.rows.size(), std::move(settings), *run.observer);
    run.ledgerRun.program = std::string(kProgram) + VX418_VERSION;
    if (run.image && !m_ledger->Off())
        run.ledgerRun.imageJson = ImageFactsJson(*run.image);
    std::vector<CCardJob*> jobs;
    for (std::size_t i = 0; i < run.rows.size(); ++i) {
        RackCard& card = m_cards[run.rows[i]];
        run.jobs.push_back(std::make_unique<CRackCardJob>(kind, card.ip, card.mac, run.engine->Events(i),
                                                          run.image, &run.options));
        run.jobs.back()->SetLedger(m_ledger.get(), &run.ledgerRun);
        jobs.push_back(run.jobs.back().get());
        card.state = CardState::Waiting;
        card.ran = true;
        card.end = CommandEnd::Pending;
        card.percent = -1;
        card.messages.clear();
        card.command = RackCommandName(kind);
        card.members.clear();
        ShowRow(run.rows[i]);
    }
    m_lastKind = kind;
    m_lastAction = kind == RackJobKind::Read       ? kReadCaption
                   : kind == RackJobKind::Firmware ? kFirmwareCaption
                                                   : kHardwareCaption;
    ShowSummary();
    EnableActions();
    m_stopped = false;
    m_receive.reset();
    m_runMessages.clear();
    m_runner = std::thread([this, jobs = std::move(jobs), alive = m_alive] {
        m_run->engine->Run(jobs, m_run->notifier);
        // The run's records are written before its end is shown; the wait for a ledger that
        // another program holds is here, never in the window's thread.
        LedgerResult ledger = m_ledger->Flush();
        m_layer.Post([this, alive, ledger = std::move(ledger)]() mutable {
            if (*alive)
                RunEnded(std::move(ledger));
        });
    });
    EnableActions();
}

bool CRackWindow::AskQuestion(const ConfirmRequest& request) {
    Run& run = *m_run;
    RackQuestion question;
    question.caption = run.kind == RackJobKind::Firmware ? kFirmwareCaption : kHardwareCaption;
    question.offerOnlyChanged = run.kind == RackJobKind::Firmware;
    question.text = FormatW(kQuestion, request.cards.size(), WindowText(run.image->Offered()).c_str());
    for (const CardVersions& card : request.cards)
        question.text +=
            FormatW(kQuestionCard, m_cards[run.rows[card.card]].ip.c_str(), WindowText(card.current).c_str());
    question.text += kQuestionDefault;
    if (!m_layer.AskUpdate(question)) {
        m_stopped = true; // the run ends as a declined question ends vx418ctl's
        return false;
    }
    run.options.onlyChanged = question.offerOnlyChanged && question.onlyChanged;
    run.options.skipSame = question.skipSame;
    return true;
}

void CRackWindow::RunEnded(LedgerResult ledger) {
    if (m_runner.joinable())
        m_runner.join();
    for (const CardMessage& message : m_run->notifier.messages)
        m_layer.MessageBox(message.text, message.caption, message.icon, MsgButtons::Ok);
    m_receive = m_run->engine->PortReceiving();
    m_runMessages = std::move(m_run->notifier.messages);
    // What of the run's records could not be written is said.
    if (ledger.lost > m_ledgerLost) {
        const std::size_t lost = ledger.lost;
        ledger.lost -= m_ledgerLost;
        m_ledgerLost = lost;
        const CardMessage message{kLedgerCaption, Widen(LedgerLossMessage(ledger)), MsgIcon::Warning};
        m_layer.MessageBox(message.text, message.caption, message.icon, MsgButtons::Ok);
        m_runMessages.push_back(message);
    }
    m_run.reset();
    ShowSummary();
    EnableActions();
}

void CRackWindow::ShowRow(std::size_t row) {
    const RackCard& card = m_cards[row];
    const wchar_t* state = kStateWaiting;
    switch (card.state) {
    case CardState::Waiting:
        state = kStateWaiting;
        break;
    case CardState::Connecting:
        state = kStateConnecting;
        break;
    case CardState::Connected:
        state = kStateConnected;
        break;
    case CardState::Running:
        state = m_run && m_run->kind == RackJobKind::Read ? kStateReading : kStateUpdating;
        break;
    case CardState::Done:
        state = kStateDone;
        break;
    case CardState::Failed:
        state = card.end == CommandEnd::NoAnswer ? kStateNoAnswer : kStateFailed;
        break;
    case CardState::Stopped:
        state = kStateStopped;
        break;
    }
    const RackReadout& readout = card.readout;
    m_layer.SetCell(row, RackColumn::Ip, card.ip);
    m_layer.SetCell(row, RackColumn::Mac, card.mac);
    m_layer.SetCell(row, RackColumn::State, card.ran ? state : L"");
    const ReportIdentity& identity = readout.identity;
    m_layer.SetCell(row, RackColumn::Serial,
                    readout.settingsRead ? WindowText(Widen(SerialText(readout.settings)))
                                         : WindowText(card.serial.value_or(L"")));
    m_layer.SetCell(row, RackColumn::Firmware,
                    !readout.connected ? L""
                    : readout.firmwareGone
                        ? kFirmwareGone
                        : WindowText(FirmwareText(identity.firmwareVersion, identity.firmwareDate)));
    m_layer.SetCell(row, RackColumn::Hardware,
                    readout.connected ? WindowText(identity.hardwareVersion) : L"");
    m_layer.SetRowProgress(row, card.percent);
    std::wstring tip;
    for (const CardMessage& message : card.messages)
        tip += (tip.empty() ? L"" : L"\n") + WindowText(MessageLine(message));
    m_layer.SetCell(row, RackColumn::Message, WindowText(RowMessage(card)));
    m_layer.SetRowTip(row, tip);
}

void CRackWindow::ShowTable() {
    m_layer.SetRowCount(m_cards.size());
    for (std::size_t row = 0; row < m_cards.size(); ++row)
        ShowRow(row);
    ShowSummary();
    EnableActions();
}

void CRackWindow::ShowSummary() {
    if (m_run) {
        m_summary = FormatW(kSummaryRunning, m_lastAction.c_str(), m_run->rows.size());
    } else if (m_cards.empty()) {
        m_summary = kSummaryEmpty;
    } else if (m_lastAction.empty()) {
        m_summary = FormatW(kSummaryLoaded, m_cards.size());
    } else {
        std::size_t done = 0, failed = 0, stopped = 0;
        for (const RackCard& card : m_cards) {
            if (!card.ran)
                continue;
            done += card.state == CardState::Done;
            failed += card.state == CardState::Failed;
            stopped += card.state == CardState::Stopped;
        }
        m_summary = FormatW(kSummary, m_lastAction.c_str(), done, failed, stopped);
    }
    m_layer.SetSummary(m_summary);
}

void CRackWindow::EnableActions() {
    const bool running = Running() || m_run != nullptr;
    for (const RackAction action : kRackActions)
        m_layer.EnableAction(
            action, action == RackAction::Stop ? running : !running || action == RackAction::SelectAll);
}

void CRackWindow::AddOrEdit(std::optional<std::size_t> row) {
    RackAddress address;
    if (row) {
        address.mac = m_cards[*row].mac;
        address.ip = m_cards[*row].ip;
    }
    const wchar_t* caption = row ? kEditCaption : kAddCaption;
    while (true) {
        const std::optional<RackAddress> typed = m_layer.AskAddress(caption, address);
        if (!typed)
            return;
        address = *typed;
        // The table with the typed card is checked as a cards file is: the same rules for the
        // MAC and the address, and no IP or MAC twice.
        std::string text = "mac,ip\n";
        for (std::size_t i = 0; i < m_cards.size(); ++i)
            if (!row || i != *row)
                text += Utf8(m_cards[i].mac) + "," + Utf8(m_cards[i].ip) + "\n";
        text += Csv(address.mac) + "," + Csv(address.ip) + "\n";
        std::vector<CardRow> parsed;
        std::string error;
        if (!ParseCardsText(text, parsed, error)) {
            // The error names the line of the made-up file; the user needs only its reason.
            const std::size_t colon = error.find(": ");
            m_layer.MessageBox(
                WindowText(Widen(colon == std::string::npos ? error : error.substr(colon + 2))), caption,
                MsgIcon::Error, MsgButtons::Ok);
            continue;
        }
        // And its address against this computer's, as a card of a cards file.
        if (!CardIpUsableOnThisHost(kIpColumn, parsed.back().ip, error)) {
            m_layer.MessageBox(WindowText(Widen(error)), caption, MsgIcon::Error, MsgButtons::Ok);
            continue;
        }
        RackCard card;
        if (row)
            card = m_cards[*row];
        card.mac = parsed.back().mac;
        card.ip = parsed.back().ip;
        if (row) {
            m_cards[*row] = std::move(card);
        } else {
            m_cards.push_back(std::move(card));
        }
        ShowTable();
        m_layer.SelectRows({row ? *row : m_cards.size() - 1});
        return;
    }
}

void CRackWindow::RemoveSelected() {
    const std::vector<std::size_t> rows = m_layer.SelectedRows();
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        if (*it < m_cards.size())
            m_cards.erase(m_cards.begin() + static_cast<std::ptrdiff_t>(*it));
    ShowTable();
}

void CRackWindow::OpenCards() {
    if (const std::optional<std::wstring> path = m_layer.ChooseOpenFile(kCardsFilter, kCardsPattern))
        LoadCards(*path);
}

bool CRackWindow::WriteFile(const std::wstring& path, const std::string& text) {
    std::ofstream out(Narrow(path), std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        m_layer.MessageBox(FormatW(kCannotWrite, path.c_str()), kCaption, MsgIcon::Error, MsgButtons::Ok);
        return false;
    }
    return true;
}

void CRackWindow::SaveCards() {
    if (const std::optional<std::wstring> path = m_layer.ChooseSaveFile(kCardsFilter, kCardsPattern))
        WriteFile(WithCsvExtension(*path), CardsText());
}

// The results beside each other: the CSV where the user chose, the JSON with the same name.
void CRackWindow::SaveResults() {
    const std::optional<std::wstring> chosen = m_layer.ChooseSaveFile(kResultsFilter, kCardsPattern);
    if (!chosen)
        return;
    const std::optional<std::wstring> path = WithCsvExtension(*chosen);
    std::wstring json = *path;
    const std::size_t dot = json.find_last_of(L'.');
    const std::size_t separator = json.find_last_of(L"/\\");
    if (dot != std::wstring::npos && (separator == std::wstring::npos || dot > separator))
        json.erase(dot);
    json += L".json";
    if (WriteFile(*path, ResultsCsv()))
        WriteFile(json, ResultsJson() + "\n");
}

std::string CRackWindow::CardsText() const {
    std::string text = kCardsHeader;
    const auto optional = [](const std::optional<std::wstring>& value) { return value ? Csv(*value) : ""; };
    for (const RackCard& card : m_cards)
        text += Csv(card.mac) + "," + Csv(card.ip) + "," + optional(card.serial) + "," +
                optional(card.setMac) + "," + optional(card.setIp) + "," + optional(card.setMask) + "\n";
    return text;
}

std::string CRackWindow::ResultsCsv() const {
    std::string text = kResultsHeader;
    for (std::size_t row = 0; row < m_cards.size(); ++row) {
        const RackCard& card = m_cards[row];
        const RackReadout& readout = card.readout;
        std::string state;
        if (card.ran) {
            state = card.state == CardState::Done ? "done"
                    : card.state == CardState::Failed
                        ? (card.end == CommandEnd::NoAnswer ? "no answer" : "failed")
                    : card.state == CardState::Stopped ? "stopped"
                                                       : "running";
        }
        text += Csv(card.ip) + "," + Csv(card.mac) + "," + state + "," +
                (card.ran ? CommandEndName(card.end) : "") + "," +
                (readout.settingsRead ? Csv(Widen(SerialText(readout.settings))) : "") + "," +
                (!readout.connected ? std::string(",,")
                 : readout.firmwareGone
                     ? Csv(kFirmwareGone) + ",," + Csv(readout.identity.hardwareVersion)
                     : Csv(readout.identity.firmwareVersion) + "," + Csv(readout.identity.firmwareDate) +
                           "," + Csv(readout.identity.hardwareVersion)) +
                "," + Csv(RowMessage(card)) + "\n";
    }
    return text;
}

std::string CRackWindow::ResultsJson() const {
    // The cards of the table that an action ran on, each as its last action left it.
    CardsReport report;
    std::size_t failed = 0;
    for (const RackCard& card : m_cards) {
        if (!card.ran)
            continue;
        CardReport& shown = report.cards.emplace_back();
        shown.command = card.command;
        shown.code = CommandEndCode(card.end);
        shown.ip = card.ip;
        shown.mac = card.mac;
        if (card.readout.connected)
            shown.identity = card.readout.identity;
        if (card.readout.settingsRead)
            shown.settings = card.readout.settings;
        shown.messages = card.messages;
        shown.link = card.readout.link;
        shown.recoveries = card.readout.recoveries;
        shown.commandMembers = card.members;
        shown.message = Narrow(RowMessage(card));
        failed += shown.code != EXIT_OK;
    }
    if (m_lastKind)
        report.command = RackCommandName(*m_lastKind);
    // As a run of vx418ctl ends: a stop (or a declined question) whatever the cards say, else
    // some cards failed, else success.
    report.code = m_stopped ? EXIT_INTERRUPTED : failed > 0 ? EXIT_SOME_CARDS_FAILED : EXIT_OK;
    report.receive = m_receive;
    report.messages = m_runMessages;
    return CardsReportJson(report);
}
