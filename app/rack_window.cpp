/*
 * Turns the rack window's actions into runs over its cards and brings each run to its end.
 * OnAction sends an action to its method; reads, updates and retries meet in StartRun, which
 * builds m_run with an engine and one job per chosen row, then starts m_runner. While that thread
 * works, AskQuestion puts an update's question to the user. When the engine returns, the thread
 * flushes the ledger and posts RunEnded, which joins the thread, reports and drops m_run. Tasks
 * posted to the layer check the shared m_alive flag, because they may outlast the window.
 */
#include "app/rack_window.h"

#include "app/rack_run.h"
#include "app/rack_text.h"
#include "link/shown_text.h"
#include "link/text.h"
#include "vx418_version.h"

#include <algorithm>
#include <utility>

using namespace rack_text;

namespace {

// Ends in a space because StartRun appends the version directly to it.
constexpr const char* kProgram = "vx418utility ";

constexpr const wchar_t* kHardwareFilter = L"VX-418 Hardware (*.jbc)";
constexpr const wchar_t* kHardwarePattern = L"*.jbc";
constexpr const wchar_t* kEditCaption = L"Edit card";
constexpr const wchar_t* kRetryCaption = L"Retry failed";
constexpr const wchar_t* kSelectCards = L"Select the cards to update first (Ctrl+A selects every card).";
constexpr const wchar_t* kSelectCard = L"Select one card to edit.";
constexpr const wchar_t* kNothingFailed =
    L"No card's last action failed or was stopped: there is nothing to retry.";
constexpr const wchar_t* kQuestion = L"Are you sure to update these %zu cards?\n\nNew version %ls\n";
constexpr const wchar_t* kPilotSucceeded = L"The first %zu cards were updated successfully.\n\n";
// This text and the next begin with a semicolon because ShowSummary appends them straight after
// its counts.
constexpr const wchar_t* kHeldByPilot =
    L"; %zu not started: a card of the first %zu did not succeed (Ctrl+R retries them)";
constexpr const wchar_t* kHeldByLimit = L"; %zu not started: %zu cards had failed (Ctrl+R retries them)";
constexpr const wchar_t* kQuestionCard = L"\n%ls   current %ls";
// Return answers the question with its default button, which changes nothing.
constexpr const wchar_t* kQuestionDefault = L"\n\nReturn cancels; choose OK to update the cards.";
constexpr const wchar_t* kCloseWhileRunning =
    L"Cards are being updated. Stop them at the next block and close the window?";

// What a card's row says when it did not get to its action, or was stopped in it.
constexpr const wchar_t* kStopCaption = L"Stopped";
constexpr const wchar_t* kStoppedUnchanged = L"Nothing was written; the card is as it was.";
constexpr const wchar_t* kNotStarted = L"Not started: the run was stopped before this card's turn.";
constexpr const wchar_t* kHeldCaption = L"Not started";
constexpr const wchar_t* kFailedLimitReached =
    L"The failed cards reached the run's limit before this card's turn. Nothing was sent to the card.";
constexpr const wchar_t* kPilotDidNotSucceed =
    L"A card of the first wave did not succeed. Nothing was sent to the card.";
constexpr const wchar_t* kDeclined = L"Not changed: the update was not confirmed.";
// How the messages name the rack window's stop.
constexpr const wchar_t* kStopName = L"Stop (Escape)";

// The rack window's words for a card's job; its results name each card's end by its kind.
JobTexts RackJobTexts() {
    JobTexts texts;
    texts.stopName = kStopName;
    texts.stoppedConnecting = {kStopCaption, kStoppedUnchanged, MsgIcon::Warning};
    texts.stoppedBefore = {kStopCaption, kNotStarted, MsgIcon::Warning};
    texts.declined = CardMessage{kStopCaption, kDeclined, MsgIcon::Information};
    texts.failedLimit = {kHeldCaption, kFailedLimitReached, MsgIcon::Warning};
    texts.pilotFailed = {kHeldCaption, kPilotDidNotSucceed, MsgIcon::Warning};
    texts.naming = EndNaming::CommandEnd;
    return texts;
}

} // namespace

// Members are initialised in the order the class declares them, not the order written here.
// m_settings must be declared before m_ledgerChoice and that before m_ledger, as each is made from
// the one before it. A ledger given in the settings wins; ChooseLedger is asked only when there is
// none.
CRackWindow::CRackWindow(CRackLayer& layer, RackSettings settings)
    : m_layer(layer), m_settings(std::move(settings)),
      m_ledgerChoice(m_settings.ledger ? *m_settings.ledger : ChooseLedger("", false)),
      m_ledger(std::make_unique<CLedgerWriter>(m_ledgerChoice)) {}

// The flag goes down first, so tasks already posted do nothing when their turn comes. Then the
// engine is told to stop and a waiting question is answered no; without that answer the run's
// thread could wait for ever and the join below would never return. The thread uses m_run,
// m_ledger and m_layer, so it must be joined before the members are destroyed.
CRackWindow::~CRackWindow() {
    *m_alive = false;
    if (m_run) {
        m_run->engine->Stop();
        {
            // The answer is set under the mutex that goes with the condition variable, so a thread
            // just about to wait cannot miss it.
            std::lock_guard lock(m_run->mutex);
            m_run->closing = true;
            m_run->hasAnswer = true;
            m_run->answer = false;
        }
        m_run->answered.notify_all();
    }
    // A thread that never started, or that RunEnded has already joined, is not joinable, and
    // joining it would throw. Destroying one that is still joinable would end the program, hence
    // the same step for both threads.
    if (m_runner.joinable())
        m_runner.join();
    if (m_ledgerQuestion.joinable())
        m_ledgerQuestion.join();
}

void CRackWindow::OnInit() {
    ShowTable();
}

void CRackWindow::OnAction(RackAction action) {
    // While cards run, only the stop and the selection are taken; nothing else starts.
    if (Running() && action != RackAction::Stop && action != RackAction::SelectAll)
        return;
    switch (action) {
    case RackAction::Read: {
        std::vector<std::size_t> rows = m_layer.SelectedRows();
        // With nothing selected a read takes the whole table, as it changes no card. An update
        // refuses an empty selection instead, in UpdateSelected.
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
    case RackAction::RetryFailed:
        RetryFailed();
        break;
    case RackAction::Waves:
        AskWaves();
        break;
    case RackAction::Stop:
        // This only asks the cards to stop; the run ends later, through RunEnded. m_stopped tells
        // RunEnded that the user ended the run, so cards not started are not put down to a wave or
        // the limit. With no run in hand the action does nothing.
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
    case RackAction::CompareFirmware:
        CompareFirmware();
        break;
    case RackAction::History:
        ShowHistory();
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

// Each way out before StartRun, be it an empty selection, no file chosen or a file refused, leaves
// the cards and the last run's results as they were. The rows are taken before the file dialog
// opens, so the run covers the cards selected when the action was chosen.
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
    // The image becomes a pointer to const here: from now on the cards' jobs share it from several
    // threads, and none of them may change it.
    StartRun(kind, std::move(rows), std::move(image));
}

// The cards whose last action failed or was stopped (or never started), with that action again;
// an update with the image it had, read and checked when it was chosen.
void CRackWindow::RetryFailed() {
    std::vector<std::size_t> rows;
    for (std::size_t row = 0; row < m_cards.size(); ++row)
        if (m_cards[row].ran &&
            (m_cards[row].state == CardState::Failed || m_cards[row].state == CardState::Stopped))
            rows.push_back(row);
    // m_lastKind is empty until the first run starts, so there is no action to repeat before then.
    if (!m_lastKind || rows.empty()) {
        m_layer.MessageBox(kNothingFailed, kRetryCaption, MsgIcon::Information, MsgButtons::Ok);
        return;
    }
    m_layer.SelectRows(rows);
    StartRun(*m_lastKind, std::move(rows), m_lastImage);
}

void CRackWindow::AskWaves() {
    // The dialog works on a copy, so a cancelled one leaves the settings untouched.
    RackWaves waves = m_settings.waves;
    if (m_layer.AskWaves(waves))
        m_settings.waves = waves;
    ShowSummary();
}

// Takes rows that are valid indices of m_cards, and needs the run before it to be over and its
// thread joined: assigning to a std::thread that is still joinable ends the program. Everything
// the jobs refer to is built first and the thread starts last, so the run's thread never sees a
// half-built run.
void CRackWindow::StartRun(RackJobKind kind, std::vector<std::size_t> rows,
                           std::shared_ptr<const UpdateImage> image) {
    m_run = std::make_unique<Run>();
    Run& run = *m_run;
    run.kind = kind;
    run.rows = std::move(rows);
    run.image = std::move(image);
    // The size is read from run.rows, because the rows parameter has been moved from. The observer
    // comes before the engine, which takes a reference to it.
    run.observer = std::make_unique<Observer>(*this, run, run.rows.size());
    EngineSettings settings;
    settings.timing = m_settings.timing;
    // Waves and the limit hold back updates; a read changes nothing and reads every card at once.
    if (kind != RackJobKind::Read) {
        settings.pilot = m_settings.waves.pilot;
        settings.maxFailed = m_settings.waves.maxFailed;
    }
    settings.jobs = m_settings.jobs;
    run.engine = std::make_unique<CManyCardsEngine>(run.rows.size(), std::move(settings), *run.observer);
    run.ledgerRun.program = std::string(kProgram) + VX418_VERSION;
    // The image's facts are the same for every card, so they are made once for the run, and not at
    // all when no ledger is kept.
    if (run.image && !m_ledger->Off())
        run.ledgerRun.imageJson = ImageFactsJson(*run.image);
    std::vector<CCardJob*> jobs;
    // Here i is the engine's number for the card and run.rows[i] its row in the table. With rows 2
    // and 5 selected, the engine's card 1 is table row 5. Events(i) and the order of the jobs must
    // both keep to this numbering.
    for (std::size_t i = 0; i < run.rows.size(); ++i) {
        RackCard& card = m_cards[run.rows[i]];
        CommandInput input;
        input.image = run.image;
        // A read is what CONNECT reads: a card whose settings did not arrive is still read.
        CommandOptions options;
        options.identityIsEnough = true;
        JobHooks hooks;
        // The file's members come first, as in vx418ctl's results; every card of the run has them.
        if (run.image)
            hooks.prepare = [image = run.image](CJsonObject& members, CNotifier&) {
                // The lambda holds its own share of the image, so the image lives as long as the
                // job that may call this.
                image->AddMembers(members, Narrow(image->path));
                return 0;
            };
        // Only an update gets the question's choices. All its jobs point at the one run.choices,
        // which AskQuestion fills in, so a single answer serves every card of the wave.
        run.jobs.push_back(std::make_unique<CCommandJob>(
            CommandOf(kind), card.address, run.engine->Events(i), std::move(input), std::move(options),
            RackJobTexts(), std::move(hooks), kind != RackJobKind::Read ? &run.choices : nullptr));
        // A rack's network may lose datagrams: the window's cards recover, as vx418ctl's do.
        run.jobs.back()->SetRetries(m_settings.retries);
        // The job is given plain pointers. Both stay valid: the run owns ledgerRun together with
        // the jobs, and the window keeps the ledger past the join of the run's thread.
        run.jobs.back()->SetLedger(m_ledger.get(), &run.ledgerRun);
        run.jobs.back()->PrepareInput();
        jobs.push_back(run.jobs.back().get());
        // Clears what the last action left, so RetryFailed and the summary do not take an old end
        // for a new one. Setting ran also ends the showing of the ledger's values. The readout is
        // not reset here, so values read earlier from the card stay in its cells.
        card.state = CardState::Waiting;
        card.ran = true;
        card.end = CommandEnd::Pending;
        card.percent = -1;
        card.messages.clear();
        card.command = RackCommandName(kind);
        card.members.clear();
        ShowRow(run.rows[i]);
    }
    // Kept past the end of the run for RetryFailed, as m_run is gone by then.
    m_lastKind = kind;
    m_lastImage = run.image;
    m_heldBack.clear();
    m_questions = 0;
    // Must be set before ShowSummary, whose running text names the action.
    m_lastAction = kind == RackJobKind::Read       ? kReadCaption
                   : kind == RackJobKind::Firmware ? kFirmwareCaption
                                                   : kHardwareCaption;
    ShowSummary();
    EnableActions();
    // Reset before the thread starts, since AskQuestion may set it at any time during the run and
    // RunEnded relies on it afterwards.
    m_stopped = false;
    m_receive.reset();
    m_runMessages.clear();
    // The thread gets plain pointers to the jobs, which m_run owns. m_run stays in place until
    // RunEnded or the destructor has joined this thread. The flag is copied because the posted
    // task may run after the window is gone, when reading m_alive through this would no longer be
    // possible.
    m_runner = std::thread([this, jobs = std::move(jobs), alive = m_alive] {
        m_run->engine->Run(jobs, m_run->notifier);
        // The run's records are written before its end is shown; the wait for a ledger that
        // another program holds is here, never in the window's thread.
        LedgerResult ledger = m_ledger->Flush();
        // The lambda is mutable so that the ledger's result can be moved out of it. The flag needs
        // no lock, being read here and cleared in the destructor on the window's thread.
        m_layer.Post([this, alive, ledger = std::move(ledger)]() mutable {
            if (*alive)
                RunEnded(std::move(ledger));
        });
    });
    EnableActions();
}

// Asks about the cards of one wave, on the window's thread while the run's thread waits. It
// returns true only when the user chose to update. It needs run.image, which a read does not have;
// a read's jobs are given no choices to ask for.
bool CRackWindow::AskQuestion(const ConfirmRequest& request) {
    Run& run = *m_run;
    RackQuestion question;
    question.caption = run.kind == RackJobKind::Firmware ? kFirmwareCaption : kHardwareCaption;
    question.offerOnlyChanged = run.kind == RackJobKind::Firmware;
    // The second wave's question says that the first one succeeded.
    question.text = ++m_questions > 1 ? FormatW(kPilotSucceeded, m_settings.waves.pilot) : L"";
    question.text += FormatW(kQuestion, request.cards.size(), WindowText(run.image->Offered()).c_str());
    // The request names cards by the engine's number, so run.rows is needed to find the row in the
    // table.
    for (const CardVersions& card : request.cards)
        question.text += FormatW(kQuestionCard, m_cards[run.rows[card.card]].address.IpText().c_str(),
                                 WindowText(card.current).c_str());
    question.text += kQuestionDefault;
    // A no sets m_stopped as well, so RunEnded does not blame a wave or the limit for cards that
    // the answer left out.
    if (!m_layer.AskUpdate(question)) {
        m_stopped = true; // the run ends as a declined question ends vx418ctl's
        return false;
    }
    // The box counts only when it was offered, so a hardware update never runs with onlyChanged.
    // The choices are stored before the answer goes back, as the jobs act on them once it does.
    run.choices.onlyChanged = question.offerOnlyChanged && question.onlyChanged;
    run.choices.skipSame = question.skipSame;
    return true;
}

// Closes the run on the window's thread. What is still wanted from m_run is taken out first, and
// m_run goes last, before the summary and the actions are brought up to date.
void CRackWindow::RunEnded(LedgerResult ledger) {
    // Posting this call was the thread's last step, so the join is short. After it no other thread
    // of the run uses m_run.
    if (m_runner.joinable())
        m_runner.join();
    for (const CardMessage& message : m_run->notifier.messages)
        m_layer.MessageBox(message.text, message.caption, message.icon, MsgButtons::Ok);
    // Taken now because the engine goes with m_run. The notifier's messages are moved only after
    // the boxes above have shown them, as the list cannot be relied on after the move.
    m_receive = m_run->engine->PortReceiving();
    m_runMessages = std::move(m_run->notifier.messages);
    // What of the run's records could not be written is said.
    if (ledger.lost > m_ledgerLost) {
        // The ledger counts its losses over the window's whole life, and m_ledgerLost is how many
        // have been told. With 3 told before and 5 now, the message speaks of 2 and m_ledgerLost
        // becomes 5, so no loss is reported twice.
        const std::size_t lost = ledger.lost;
        ledger.lost -= m_ledgerLost;
        m_ledgerLost = lost;
        const CardMessage message{kLedgerCaption, Widen(LedgerLossMessage(ledger)), MsgIcon::Warning};
        m_layer.MessageBox(message.text, message.caption, message.icon, MsgButtons::Ok);
        m_runMessages.push_back(message);
    }
    // Why cards were held back, when a wave or the limit did it (the rows say only "Not started").
    m_heldBack.clear();
    if (m_run->kind != RackJobKind::Read && !m_stopped) {
        // A first wave larger than the run is cut to the run's size: with a pilot of 5 and 3 rows
        // this gives 3, and the test below then rules the pilot out as the reason, since there was
        // no second wave to hold back.
        const std::size_t pilot = std::min(m_settings.waves.pilot, m_run->rows.size());
        std::size_t failed = 0, notStarted = 0;
        bool pilotFailed = false;
        for (std::size_t i = 0; i < m_run->rows.size(); ++i) {
            const RackCard& card = m_cards[m_run->rows[i]];
            failed += card.state == CardState::Failed;
            notStarted += card.end == CommandEnd::NotStarted;
            // The rows are in the engine's order, so the first ones are the first wave. Any end
            // but Done counts against it, a stopped card as well as a failed one.
            pilotFailed = pilotFailed || (i < pilot && card.state != CardState::Done);
        }
        // The pilot is looked at first, since its failure holds back the rest whatever the limit
        // says. A limit of 0 means none. With a limit of 3, three failed cards and 5 not started,
        // the summary gains "; 5 not started: 3 cards had failed"; the number given is the limit,
        // though more may have failed.
        if (notStarted > 0 && pilotFailed && pilot < m_run->rows.size())
            m_heldBack = FormatW(kHeldByPilot, notStarted, pilot);
        else if (notStarted > 0 && m_settings.waves.maxFailed != 0 && failed >= m_settings.waves.maxFailed)
            m_heldBack = FormatW(kHeldByLimit, notStarted, m_settings.waves.maxFailed);
    }
    // Must come before the two calls below, which take a set m_run for a run still going.
    m_run.reset();
    ShowSummary();
    EnableActions();
}
