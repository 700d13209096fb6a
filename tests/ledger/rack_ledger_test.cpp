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

#include <memory>

namespace {

class RackLedgerTest : public ::testing::Test {
protected:
    void TearDown() override {
        rack.reset();
        for (auto& card : cards)
            card->Stop();
    }
    // Two cards that answer and a row whose card is silent.
    void Start(const std::string& ledgerPath) {
        std::string file = "mac,ip\n";
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string ip = "127.41.8." + std::to_string(30 + i);
            file += "02:11:22:33:44:6" + std::to_string(i) + "," + ip + "\n";
            if (i == 2)
                break;
            cardsim::CardSimulatorOptions options;
            options.address = ip;
            options.port = cards.empty() ? 0 : cards[0]->Port();
            options.loadState = false;
            ASSERT_TRUE(cardsim::RackCardState(ip, options.initial));
            auto card = std::make_unique<cardsim::CardSimulator>(std::move(options));
            std::string error;
            ASSERT_EQ(card->Start(error), 0) << error;
            cards.push_back(std::move(card));
        }
        RackSettings settings;
        settings.timing.localPort = 0;
        settings.timing.cardPort = cards[0]->Port();
        settings.timing.pauseMs = 1;
        settings.timing.timeoutMs = 300;
        settings.ledger = LedgerChoice{false, ledgerPath};
        rack = std::make_unique<CRackWindow>(window, settings);
        rack->OnInit();
        ASSERT_TRUE(rack->LoadCards(Widen(WriteTestFile("ledger-cards.csv", file))));
    }
    void Act(RackAction action) {
        rack->OnAction(action);
        ASSERT_TRUE(window.ServeUntil([this] { return !rack->Running(); }));
    }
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

    FakeRack window;
    std::vector<std::unique_ptr<cardsim::CardSimulator>> cards;
    std::unique_ptr<CRackWindow> rack;
    TempFolder folder;
    std::vector<std::string> texts;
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
        const bool silent = record.Find("card")->String("ip") == "127.41.8.32";
        EXPECT_EQ(record.String("result"), silent ? "no answer" : "success") << record.raw;
        EXPECT_EQ(record.Find("card")->String("serial").empty(), silent) << record.raw;
    }

    const std::string image = MakeFirmwareImage(3000, "4.2.0", "2026-12-01");
    window.files.push_back(Widen(WriteTestFile("ledger-fw.bin", image)));
    Act(RackAction::SelectAll);
    Act(RackAction::UpdateFirmware);
    records = Records(path);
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
    EXPECT_EQ(updated, 2);
    EXPECT_TRUE(window.boxes.empty()); // nothing to say about the ledger
}

TEST_F(RackLedgerTest, ALockedLedgerChangesNoRowAndSaysOnceWhatWasLost) {
    const std::string path = folder.File("locked.sqlite");
    {
        CLedgerStore store;
        ASSERT_EQ(store.Open(path, true, kLedgerBusyMs), LedgerStatus::Ok);
    }
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    Start(path);
    Act(RackAction::Read);
    EXPECT_EQ(window.SummaryText(), L"Read: 2 succeeded, 1 failed, 0 stopped");
    EXPECT_EQ(window.Cell(0, RackColumn::State), L"done");
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].caption, L"Ledger");
    EXPECT_NE(
        window.boxes[0].text.find(L"is locked by another program: 3 records of this run were not written"),
        std::wstring::npos)
        << Narrow(window.boxes[0].text);
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
}

} // namespace
