// Benchmark: what the ledger costs. (1) A 256-card run's records: the time the cards' threads
// spend handing them over, and the wait at the end of the run for the writer, into a new ledger
// and into one of 100,000 records, set against a 256-card update's wall time. (2) The questions
// over 100,000 records of 1000 cards: the inventory and one card's history, in the library and
// through the built vx418ctl (which opens the file too).
#include "engine/card_ledger.h"
#include "ledger/ledger_store.h"
#include "ledger/ledger_writer.h"

#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// A card's result as a 256-card firmware update leaves it.
CardReport UpdateReport(std::size_t card) {
    CardReport report;
    report.command = "update-firmware";
    report.code = 0;
    char ip[32], mac[32];
    std::snprintf(ip, sizeof ip, "127.41.%zu.%zu", 9 + card / 250, 1 + card % 250);
    std::snprintf(mac, sizeof mac, "02:00:7F:29:%02zX:%02zX", 9 + card / 250, 1 + card % 250);
    report.ip = std::wstring(ip, ip + std::char_traits<char>::length(ip));
    report.mac = std::wstring(mac, mac + std::char_traits<char>::length(mac));
    ReportIdentity identity;
    identity.partId = 0xF001DA30;
    identity.bootloader1 = L"2.7";
    identity.bootloader2 = L"1.4";
    identity.firmwareVersion = L"4.5.6";
    identity.firmwareDate = L"02.03.2026";
    identity.hardwareVersion = L"2";
    report.identity = identity;
    report.messages.push_back({L"Firmware update", L"Update successful", MsgIcon::Information});
    report.commandMembers = R"({"file":"/srv/images/fw-4.5.6.bin","bytes":16384,"new_version":"4.5.6",)"
                            R"("new_date":"02.03.2026","old_version":"3.1.0","old_date":"2026-11-02"})";
    report.message = "Firmware update: Update successful";
    return report;
}

LedgerRecord RecordOf(std::size_t card, const LedgerRun& run) {
    const CardReport report = UpdateReport(card);
    SettingsBlock settings{};
    std::snprintf(settings.szSerialNumber, sizeof settings.szSerialNumber, "VX418-%06zX-001", card);
    ReportIdentity before = *report.identity;
    before.firmwareVersion = L"3.1.0";
    return LedgerRecordOf(run, CardOperation{report, before, settings, 23.4});
}

LedgerRun RunOf() {
    LedgerRun run;
    run.program = "vx418ctl bench";
    run.arguments = {"--cards", "rack.csv", "--yes", "update-firmware", "fw-4.5.6.bin"};
    run.imageJson = R"({"file":"fw-4.5.6.bin","path":"/srv/images/fw-4.5.6.bin","bytes":16384,)"
                    R"("sha256":"9f90def85ab9f67a37e4e318f67c1fcef64a3afeca7437a932bfd81a84cea113",)"
                    R"("version":"4.5.6","date":"02.03.2026"})";
    return run;
}

// One 256-card run's records into path: the hand-over on the caller's thread, and the wait at the end.
void RunRecords(const std::string& path, double& handOverS, double& finishS) {
    const LedgerRun run = RunOf();
    LedgerChoice choice;
    choice.path = path;
    CLedgerWriter writer(choice);
    // The writer opens its file while the cards connect; their records come when they end.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = Clock::now();
    for (std::size_t card = 0; card < 256; ++card) {
        CardReport report = UpdateReport(card);
        SettingsBlock settings{};
        std::snprintf(settings.szSerialNumber, sizeof settings.szSerialNumber, "VX418-%06zX-001", card);
        RecordCardOperation(&writer, run, CardOperation{report, report.identity, settings, 23.4});
    }
    handOverS = Seconds(start);
    const auto end = Clock::now();
    const LedgerResult result = writer.Finish();
    finishS = Seconds(end);
    if (result.lost != 0)
        std::printf("  lost %zu records: %s\n", result.lost, LedgerLossMessage(result).c_str());
}

double RunTool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet >= 0)
            ::dup2(quiet, STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return Seconds(start);
}

} // namespace

int main() {
    char folderTemplate[] = "/tmp/vx418_bench_ledger_XXXXXX";
    const char* folder = ::mkdtemp(folderTemplate);
    if (folder == nullptr)
        return 1;
    const std::string fresh = std::string(folder) + "/fresh.sqlite";
    const std::string big = std::string(folder) + "/big.sqlite";
    const double updateS = 23.4; // 256 cards, 16 KiB image, quiet: vx418_bench_cards (README)
    std::printf("ledger benchmark; files in %s\n", folder);

    // 100,000 records: 1000 cards, 100 operations each, written as runs of 1000 records.
    {
        const auto start = Clock::now();
        CLedgerStore store;
        if (store.Open(big, true, kLedgerBusyMs) != LedgerStatus::Ok) {
            std::printf("cannot open %s: %s\n", big.c_str(), store.Detail().c_str());
            return 1;
        }
        const LedgerRun run = RunOf();
        for (int batch = 0; batch < 100; ++batch) {
            std::vector<LedgerRecord> records;
            for (std::size_t card = 0; card < 1000; ++card)
                records.push_back(RecordOf(card, run));
            if (store.Append(records, "bench", "bench") != LedgerStatus::Ok) {
                std::printf("append failed: %s\n", store.Detail().c_str());
                return 1;
            }
        }
        std::printf("filled 100000 records in %.2f s\n", Seconds(start));
    }
    {
        // As after the runs that made it: their log folded into the file by the next opening, and
        // started afresh by its write.
        CLedgerStore store;
        store.Open(big, false, kLedgerBusyMs);
        store.Append({RecordOf(0, RunOf())}, "bench", "bench");
    }

    for (int round = 0; round < 3; ++round) {
        double handOver = 0, finish = 0;
        RunRecords(fresh, handOver, finish);
        std::printf("256 records, ledger of %5d records: hand-over %.2f ms (cards' threads), wait at the end "
                    "%.2f ms = %.3f %% of a %.1f s 256-card update\n",
                    256 * round, handOver * 1000, finish * 1000, (handOver + finish) / updateS * 100,
                    updateS);
        RunRecords(big, handOver, finish);
        std::printf(
            "256 records, ledger of 100000+ records: hand-over %.2f ms, wait at the end %.2f ms = %.3f %%\n",
            handOver * 1000, finish * 1000, (handOver + finish) / updateS * 100);
    }

    for (int round = 0; round < 3; ++round) {
        CLedgerStore store;
        store.Open(big, false, kLedgerBusyMs);
        auto start = Clock::now();
        std::vector<InventoryRow> rows;
        store.Inventory(rows);
        const double inventoryS = Seconds(start);
        start = Clock::now();
        std::vector<StoredRecord> records;
        HistoryFilter filter;
        filter.serial = "VX418-0001F4-001";
        store.History(filter, records);
        const double historyS = Seconds(start);
        const double toolInventoryS = RunTool({VX418CTL_PATH, "inventory", "--ledger", big});
        const double toolJsonS = RunTool({VX418CTL_PATH, "inventory", "--json", "--ledger", big});
        const double toolHistoryS =
            RunTool({VX418CTL_PATH, "history", "--serial", "VX418-0001F4-001", "--ledger", big});
        std::printf(
            "over %zu cards' records: inventory %.1f ms (vx418ctl inventory %.1f ms, --json %.1f ms); "
            "one card's history of %zu records %.1f ms (vx418ctl %.1f ms)\n",
            rows.size(), inventoryS * 1000, toolInventoryS * 1000, toolJsonS * 1000, records.size(),
            historyS * 1000, toolHistoryS * 1000);
    }
    std::error_code removed;
    std::filesystem::remove_all(folder, removed);
    return 0;
}
