#include "ledger/ledger_writer.h"

#include "ledger/ledger_platform.h"

#include <cstdlib>

namespace {

const char* const kCardsUnchanged = "; the cards' results are as shown";
const char* const kOffWord = "off";

} // namespace

LedgerChoice ChooseLedger(const std::string& option, bool noLedger) {
    LedgerChoice choice;
    if (noLedger || !LedgerBuilt()) {
        choice.off = true;
        return choice;
    }
    if (!option.empty()) {
        choice.path = option;
        return choice;
    }
    if (const char* named = std::getenv(kLedgerVariable); named != nullptr && named[0] != '\0') {
        if (std::string(named) == kOffWord)
            choice.off = true;
        else
            choice.path = named;
        return choice;
    }
    choice.path = DefaultLedgerPath();
    return choice;
}

std::string LedgerLossMessage(const LedgerResult& result) {
    if (result.lost == 0)
        return {};
    const std::string count = std::to_string(result.lost) + (result.lost == 1 ? " record" : " records");
    std::string message = "the ledger " + (result.path.empty() ? std::string("file") : result.path) + " " +
                          LedgerStatusText(result.status) + ": " + count + " of this run " +
                          (result.lost == 1 ? "was" : "were") + " not written";
    if (!result.detail.empty())
        message += " (" + result.detail + ")";
    return message + kCardsUnchanged;
}

CLedgerWriter::CLedgerWriter(const LedgerChoice& choice, int busyMs)
    : m_off(choice.off), m_path(choice.path), m_busyMs(busyMs) {
    m_result.path = m_path;
    if (m_off) {
        m_result.status = LedgerStatus::Off;
        return;
    }
    if (m_path.empty()) {
        m_result.status = LedgerStatus::CannotOpen;
        m_result.detail = "no folder for it: set XDG_DATA_HOME or HOME, or give --ledger FILE";
    }
    m_thread = std::thread([this] { Serve(); });
}

CLedgerWriter::~CLedgerWriter() {
    Finish();
}

void CLedgerWriter::Add(LedgerRecord record) {
    if (m_off)
        return;
    if (record.time.empty())
        record.time = UtcNow();
    {
        std::lock_guard lock(m_mutex);
        if (m_closing)
            return;
        m_queue.push_back(std::move(record));
    }
    m_wake.notify_one();
}

LedgerResult CLedgerWriter::Flush() {
    std::unique_lock lock(m_mutex);
    if (!m_off && m_thread.joinable())
        m_idle.wait(lock, [this] { return (m_queue.empty() && !m_writing) || m_finished; });
    return m_result;
}

LedgerResult CLedgerWriter::Finish() {
    {
        std::lock_guard lock(m_mutex);
        if (m_finished)
            return m_result;
        m_closing = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard lock(m_mutex);
    m_finished = true;
    return m_result;
}

void CLedgerWriter::Serve() {
    CLedgerStore store;
    const std::string computer = ComputerName();
    const std::string user = UserName();
    bool usable = !m_path.empty();
    LedgerStatus status = LedgerStatus::Ok;
    std::string detail;
    if (usable) {
        status = store.Open(m_path, true, m_busyMs);
        detail = store.Detail();
    }
    std::vector<LedgerRecord> batch;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_queue.empty() || m_closing; });
            if (m_queue.empty())
                return;
            batch.clear();
            batch.swap(m_queue);
            m_writing = true;
        }
        // A ledger that was locked or missing as the run began may be there now.
        if (usable && !store.IsOpen()) {
            status = store.Open(m_path, true, m_busyMs);
            detail = store.Detail();
        }
        if (usable && store.IsOpen()) {
            status = store.Append(batch, computer, user);
            detail = store.Detail();
        }
        std::lock_guard lock(m_mutex);
        if (usable && status == LedgerStatus::Ok) {
            m_result.written += batch.size();
        } else {
            if (m_result.lost == 0 && usable) {
                m_result.status = status;
                m_result.detail = detail;
            }
            m_result.lost += batch.size();
        }
        m_writing = false;
        m_idle.notify_all();
    }
}
