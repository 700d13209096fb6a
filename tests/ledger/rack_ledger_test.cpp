// The rack window's records: one per card of every action, written by the window's one ledger
// writer as each card ends; a locked ledger changes no row and says once that records were lost.
#include "app/rack_window.h"
#include "cardsim/card_simulator.h"
#include "cli/ctl_process.h"
#include "dialog/fake_rack.h"
#include "ledger/json_reader.h"
#include "ledger/ledger_store.h"
#include "ledger/sha256.h"
#include "link/text.h"
#include "support/firmware_image.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <memory>
#include <regex>

namespace {

// Runs the rack window against simulated cards on loopback addresses and checks both what it shows
// and what it stores in an SQLite ledger. Start writes a three-row cards file, starts simulators
// for the first two rows and opens the window through Reopen, so it has to come before Act, Ask or
// a further Reopen. The tests queue files and select rows in the fake window, then trigger an
// action; Act and Ask serve that window until the card run or the ledger lookup has ended. Results
// are read from the fake's cells, boxes and texts, and from the stored JSON through Records.
class RackLedgerTest : public ::testing::Test {
protected:
    // The window goes before the cards it talks to. Left to the members' own order, folder would
    // be destroyed before rack, because it is declared later, while the window could still be
    // using a ledger in it.
    void TearDown() override {
        rack.reset();
        for (auto& card : cards)
            card->Stop();
    }
    // Two cards that answer and a row whose card is silent; the first card's firmware version.
    void Start(const std::string& ledgerPath, const std::string& version = "",
               std::optional<LedgerChoice> choice = std::nullopt, int retries = RETRIES_DEFAULT) {
        std::string file = "mac,ip\n";
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string ip = "127.41.8." + std::to_string(30 + i);
            file += "02:11:22:33:44:6" + std::to_string(i) + "," + ip + "\n";
            if (i == 2)
                break;
            cardsim::CardSimulatorOptions options;
            options.address = ip;
            // The first card binds port 0 and gets a free port from the system; the second takes
            // that same port on its own address, because the settings hold a single cardPort for
            // the whole rack.
            options.port = cards.empty() ? 0 : cards[0]->Port();
            options.loadState = false;
            ASSERT_TRUE(cardsim::RackCardState(ip, options.initial));
            // Has to follow RackCardState, which fills options.initial, and come before the
            // options are moved into the simulator.
            if (i == 0 && !version.empty())
                options.initial.identity.firmwareVersion = version;
            auto card = std::make_unique<cardsim::CardSimulator>(std::move(options));
            std::string error;
            ASSERT_EQ(card->Start(error), 0) << error;
            // Stored only once started, so that cards[0]->Port() is the port really bound when the
            // next pass and the settings read it.
            cards.push_back(std::move(card));
        }
        settings.timing.localPort = 0;
        settings.timing.cardPort = cards[0]->Port();
        settings.timing.pauseMs = 1;
        settings.timing.timeoutMs = 300;
        // A given choice replaces ledgerPath altogether. The first field set to true turns the
        // ledger off, as the last test does.
        settings.ledger = choice ? *choice : LedgerChoice{false, ledgerPath};
        settings.retries = retries;
        cardsFile = WriteTestFile("ledger-cards.csv", file);
        Reopen();
    }
    // The window opened again on the same cards file and ledger, as on another day; the ledger's
    // answer is in the rows.
    void Reopen() {
        // The old window is destroyed first; assigning the new one directly would construct it
        // while the old one was still attached to the same fake window and ledger.
        rack.reset();
        rack = std::make_unique<CRackWindow>(window, settings);
        rack->OnInit();
        ASSERT_TRUE(rack->LoadCards(Widen(cardsFile)));
        // Loading the cards starts a ledger lookup that ends later, and the last known values can
        // be checked only after it.
        ASSERT_TRUE(window.ServeUntil([this] { return !rack->AskingLedger(); }));
    }
    // For actions answered from the ledger, such as History: it waits for the lookup, not for a
    // card run.
    void Ask(RackAction action) {
        rack->OnAction(action);
        ASSERT_TRUE(window.ServeUntil([this] { return !rack->AskingLedger(); }));
    }
    // For actions that talk to the cards. The tests read rows, boxes and records as soon as this
    // returns, so the run must not count as over before its last record has been dealt with.
    void Act(RackAction action) {
        rack->OnAction(action);
        ASSERT_TRUE(window.ServeUntil([this] { return !rack->Running(); }));
    }
    // Reads the ledger through a store of its own, with an empty filter that returns the records
    // of every card, oldest first. The texts are all collected before the first is parsed and stay
    // in a member after the return; the next call clears them. The checks are EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    std::vector<JsonValue> Records(const std::string& path) {
        CLedgerStore store;
        std::vector<StoredRecord> stored;
        EXPECT_EQ(store.Open(path, false, kLedgerBusyMs), LedgerStatus::Ok);
        EXPECT_EQ(store.History({}, stored), LedgerStatus::Ok);
        texts.clear();
        for (const StoredRecord& record : stored)
            texts.push_back(record.text);
        std::vector<JsonValue> records(texts.size());
        std::string error;
        for (std::size_t i = 0; i < texts.size(); ++i)
            EXPECT_TRUE(ParseJson(texts[i], records[i], error)) << error;
        return records;
    }

    // Declared before rack, so that it outlives the window built on it.
    FakeRack window;
    RackSettings settings;
    std::string cardsFile;
    std::vector<std::unique_ptr<cardsim::CardSimulator>> cards;
    std::unique_ptr<CRackWindow> rack;
    TempFolder folder;
    std::vector<std::string> texts;
    const std::wstring& Cell(std::size_t row, RackColumn column) const { return window.Cell(row, column); }
};

TEST_F(RackLedgerTest, EveryActionRecordsEachCardOnce) {
    const std::string path = folder.File("rack.sqlite");
    Start(path);
    Act(RackAction::Read);
    std::vector<JsonValue> records = Records(path);
    ASSERT_EQ(records.size(), 3u);
    for (const JsonValue& record : records) {
        EXPECT_EQ(record.String("command"), "info");
        EXPECT_EQ(record.String("program").rfind("vx418utility ", 0), 0u);
        // The serial comes from the card itself, so only the record of the silent card lacks one.
        const bool silent = record.Find("card")->String("ip") == "127.41.8.32";
        EXPECT_EQ(record.String("result"), silent ? "no answer" : "success") << record.raw;
        EXPECT_EQ(record.Find("card")->String("serial").empty(), silent) << record.raw;
        // What the card's link saw, as in vx418ctl's records: the silent card's too.
        const JsonValue* link = record.Find("link");
        ASSERT_TRUE(link != nullptr && link->Find("card") != nullptr) << record.raw;
        EXPECT_GT(link->Find("card")->Integer("sent"), 0) << record.raw;
    }

    const std::string image = MakeFirmwareImage(3000, "4.2.0", "2026-12-01");
    // Queued before the action, which takes its image from here.
    window.files.push_back(Widen(WriteTestFile("ledger-fw.bin", image)));
    Act(RackAction::SelectAll);
    Act(RackAction::UpdateFirmware);
    records = Records(path);
    // The three records of the read stay and the update adds three, so the new ones are at indexes
    // 3 to 5.
    ASSERT_EQ(records.size(), 6u);
    int updated = 0;
    for (std::size_t i = 3; i < 6; ++i) {
        const JsonValue& record = records[i];
        EXPECT_EQ(record.String("command"), "update-firmware");
        EXPECT_EQ(record.Find("image")->String("sha256"), Sha256Hex(image));
        if (record.String("result") == "success") {
            ++updated;
            EXPECT_EQ(record.Find("versions_after")->String("firmware_version"), "4.2.0");
            EXPECT_NE(record.Find("versions_before")->String("firmware_version"), "4.2.0");
        }
    }
    // Makes sure that the version checks above ran for both answering cards; the silent card's
    // record is there but is no success.
    EXPECT_EQ(updated, 2);
    EXPECT_TRUE(window.boxes.empty()); // nothing to say about the ledger
}

TEST_F(RackLedgerTest, ALockedLedgerChangesNoRowAndSaysOnceWhatWasLost) {
    const std::string path = folder.File("locked.sqlite");
    {
        CLedgerStore store;
        // Creates the ledger and closes it again, so that the lock below falls on an existing one.
        ASSERT_EQ(store.Open(path, true, kLedgerBusyMs), LedgerStatus::Ok);
    }
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
    // SQLite lets no other connection write while this transaction is open. It is held from before
    // Start until after the last check, so opening the window meets the lock too.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    Start(path);
    Act(RackAction::Read);
    EXPECT_EQ(window.SummaryText(), L"Read: 2 succeeded, 1 failed, 0 stopped");
    EXPECT_EQ(window.Cell(0, RackColumn::State), L"done");
    // One box stands for all three lost records, and opening the window on the locked ledger added
    // none.
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].caption, L"Ledger");
    EXPECT_NE(
        window.boxes[0].text.find(L"is locked by another program: 3 records of this run were not written"),
        std::wstring::npos)
        << Narrow(window.boxes[0].text);
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
}

// A cards file opened again shows what the ledger last knew of each card, marked as such and
// shown safely, until the card is read; a card never read shows its last result only.
TEST_F(RackLedgerTest, OpenedRowsShowTheLastKnownStateUntilTheCardIsRead) {
    const std::string path = folder.File("known.sqlite");
    // The version carries an escape sequence and a right-to-left override (U+202E), to show that
    // neither reaches a cell when it comes back from the ledger.
    Start(path, "2.0\x1b[31m\xE2\x80\xAE", std::nullopt, 0);
    EXPECT_EQ(Cell(0, RackColumn::Firmware), L""); // no ledger file yet: nothing known
    EXPECT_FALSE(window.Rows()[0].look.lastKnown);
    Act(RackAction::Read);
    // Kept from the live read, because Reopen replaces the cells and the marked values are
    // compared with these.
    const std::wstring serial = Cell(0, RackColumn::Serial);
    const std::wstring read = Cell(0, RackColumn::Firmware);
    const std::wstring hardware = Cell(0, RackColumn::Hardware);
    // An empty serial would let the comparison after Reopen pass without a real value.
    ASSERT_EQ(serial.rfind(L"VX418-", 0), 0u);

    Reopen();
    EXPECT_EQ(Cell(0, RackColumn::State), L"");
    EXPECT_EQ(Cell(0, RackColumn::Serial), L"last known " + serial);
    EXPECT_EQ(Cell(0, RackColumn::Firmware), L"last known " + read);
    EXPECT_EQ(Cell(0, RackColumn::Hardware), L"last known " + hardware);
    EXPECT_EQ(Cell(0, RackColumn::Firmware).find_first_of(L"\x1b\u202e"), std::wstring::npos);
    EXPECT_TRUE(window.Rows()[0].look.lastKnown);
    // Date and time depend on the run, so only their form is checked; the rest of the message has
    // to match in full.
    const std::wregex known(L"Last known from the ledger, 20[0-9]{2}-[0-9]{2}-[0-9]{2} [0-9:]{8} UTC: info, "
                            L"success\\. F5 reads the card now\\.");
    EXPECT_TRUE(std::regex_match(Cell(0, RackColumn::Message), known))
        << Narrow(Cell(0, RackColumn::Message));
    // The silent card: its last result, and no version as if it were known.
    EXPECT_EQ(Cell(2, RackColumn::Firmware), L"");
    EXPECT_FALSE(window.Rows()[2].look.lastKnown);
    EXPECT_NE(Cell(2, RackColumn::Message).find(L"info, no answer"), std::wstring::npos);

    // Read now: the card's own values, no longer marked.
    Act(RackAction::Read);
    EXPECT_EQ(Cell(0, RackColumn::Firmware), read);
    EXPECT_EQ(Cell(0, RackColumn::Serial), serial);
    EXPECT_FALSE(window.Rows()[0].look.lastKnown);
    EXPECT_TRUE(window.boxes.empty());
}

// Compared with an image, the rows whose firmware (read or last known) differs are marked and
// selected; a card's history lists its records, the window's and the update's.
TEST_F(RackLedgerTest, CompareMarksTheOtherFirmwareAndHistoryListsTheCardsRecords) {
    const std::string path = folder.File("compare.sqlite");
    Start(path, "", std::nullopt, 0);
    Act(RackAction::Read);
    const std::string image = MakeFirmwareImage(3000, "4.2.0", "2026-12-01");
    const std::wstring imagePath = Widen(WriteTestFile("compare-fw.bin", image));
    window.files.push_back(imagePath);
    // Only row 1 is updated, which leaves one row with another firmware, one with the image's and
    // one never known.
    window.SelectRows({1});
    Act(RackAction::UpdateFirmware);
    ASSERT_EQ(Cell(1, RackColumn::Firmware), L"4.2.0 (2026-12-01)");

    Reopen();
    window.files.push_back(imagePath);
    Ask(RackAction::CompareFirmware);
    // Row 2 is neither marked nor selected, since its firmware is unknown; the summary counts it
    // apart.
    EXPECT_EQ(window.SelectedRows(), (std::vector<std::size_t>{0}));
    EXPECT_TRUE(window.Rows()[0].look.firmwareDiffers);
    EXPECT_FALSE(window.Rows()[1].look.firmwareDiffers);
    EXPECT_FALSE(window.Rows()[2].look.firmwareDiffers);
    EXPECT_NE(Cell(0, RackColumn::Firmware).find(L"  [not 4.2.0 (2026-12-01)]"), std::wstring::npos);
    EXPECT_EQ(Cell(1, RackColumn::Firmware), L"last known 4.2.0 (2026-12-01)");
    EXPECT_NE(
        window.SummaryText().find(L"Compared with 4.2.0 (2026-12-01): 1 with another firmware (selected), "
                                  L"1 not known yet"),
        std::wstring::npos)
        << Narrow(window.SummaryText());

    window.SelectRows({1});
    Ask(RackAction::History);
    ASSERT_EQ(window.texts.size(), 1u);
    // The row shows the serial with its mark, while the history uses the bare serial.
    const std::wstring serial = Cell(1, RackColumn::Serial).substr(std::wstring(L"last known ").size());
    EXPECT_EQ(window.texts[0].caption, L"History of " + serial);
    const std::wstring& text = window.texts[0].text;
    EXPECT_EQ(text.rfind(L"2 records of " + serial, 0), 0u) << Narrow(text);
    const std::size_t info = text.find(L"  info  success (exit 0)");
    const std::size_t update = text.find(L"  update-firmware  success (exit 0)  firmware 4.2.0 (2026-12-01)");
    // Both finds are checked before the order: npos is the largest value, so a missing update
    // would still pass as the later one.
    EXPECT_NE(info, std::wstring::npos) << Narrow(text);
    EXPECT_NE(update, std::wstring::npos) << Narrow(text);
    EXPECT_LT(info, update); // oldest first
    EXPECT_EQ(text.find_first_of(L"\x1b\u202e"), std::wstring::npos);

    // One card at a time.
    window.SelectRows({0, 1});
    Ask(RackAction::History);
    // Still the one text from before: with two rows selected, a box answers instead.
    EXPECT_EQ(window.texts.size(), 1u);
    ASSERT_FALSE(window.boxes.empty());
    EXPECT_EQ(window.boxes.back().text, L"Select one card to show its history.");
}

TEST_F(RackLedgerTest, WithoutALedgerNothingIsLookedUpAndHistorySaysWhy) {
    const std::string path = folder.File("never.sqlite");
    Start(path, "", LedgerChoice{true, ""}, 0);
    EXPECT_FALSE(rack->AskingLedger());
    Act(RackAction::Read);
    window.SelectRows({0});
    Ask(RackAction::History);
    EXPECT_TRUE(window.texts.empty());
    // The read added no box, so this one comes from History.
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text,
              L"The ledger is off (--no-ledger, or VX418_LEDGER=off): no card's history is kept.");
    // Opening for reading creates no file, so a failed open means that none exists at this path.
    std::ifstream never(path);
    EXPECT_FALSE(never.good());
}

} // namespace
