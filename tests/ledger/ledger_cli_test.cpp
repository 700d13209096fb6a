// The records vx418ctl leaves in the ledger: one per card of every run, with what was read and
// done; a locked or damaged ledger that changes nothing of a card's result; and the questions
// asked of the ledger afterwards (history, inventory, verify, export and import).
#include "cardsim/card_simulator.h"
#include "cli/ctl_process.h"
#include "ledger/json_reader.h"
#include "ledger/ledger_store.h"
#include "ledger/ledger_writer.h"
#include "ledger/sha256.h"
#include "support/jbc_file.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Image() puts this text at the very end of an image. Its version 4.5.6 is what the update test
// expects in the ledger and on the cards afterwards, and the audit's cards are given the same
// version and date to count as matching.
const std::string kFooter =
    R"({"firmware_info":{"device":"VX-418","type":"MAIN","version":"4.5.6","date":"02.03.2026"}})";

// Builds a repeatable image: byte i is (i * 7 + 3) % 251, so it begins 3, 10, 17 and repeats after
// 251 bytes, and the footer then overwrites the end. The length must be at least the footer's 89
// bytes, or the subtraction wraps around and replace() throws. In Image(1500) the footer takes
// bytes 1411 to 1499.
std::string Image(std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 7 + 3) % 251);
    bytes.replace(length - kFooter.size(), kFooter.size(), kFooter);
    return bytes;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each test runs the vx418ctl command against simulated cards and then looks at three things: the
// exit code and output of the run, the records in a ledger file of its own, and the state of the
// simulated card. OneCard() and Ctl() are for commands that talk to cards; queries of the ledger
// alone call RunCtl() directly.
class LedgerCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Three cards on one port, each with its own serial, MAC and firmware version.
        for (std::size_t i = 0; i < 3; ++i) {
            cardsim::CardSimulatorOptions options;
            options.address = Address(i);
            // The first card gets a free port from the system and the others reuse it on their own
            // addresses, because Ctl() passes one --card-port for all of them. The first card must
            // therefore be running before the second one's options are made.
            options.port = cards.empty() ? 0 : cards[0]->Port();
            options.loadState = false;
            ASSERT_TRUE(cardsim::RackCardState(Address(i), options.initial));
            options.initial.identity.firmwareVersion = "1." + std::to_string(i);
            auto one = std::make_unique<cardsim::CardSimulator>(std::move(options));
            std::string error;
            ASSERT_EQ(one->Start(error), 0) << error;
            cards.push_back(std::move(one));
        }
        // Points at the simulator itself, not at the vector's element, so it stays valid for as
        // long as cards keeps the object.
        card = cards[0].get();
    }
    void TearDown() override {
        for (auto& one : cards)
            one->Stop();
    }
    static std::string Address(std::size_t i) { return "127.41.8." + std::to_string(20 + i); }
    // The MAC each rack card has from its address (02:00:aa:bb:cc:dd).
    static std::string Mac(std::size_t i) { return "02:00:7F:29:08:" + std::to_string(14 + i); }
    static std::string Serial(std::size_t i) { return "VX418-041008-0" + std::to_string(20 + i); }
    // The temporary stream is closed at the end of its statement, so the file is complete before
    // its path is handed to a run. Binary mode keeps the bytes exact, which the comparison of the
    // image's SHA-256 relies on.
    std::string Write(const std::string& name, const std::string& text) const {
        const std::string path = folder.File(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string CardsFile() const {
        std::string text = "mac,ip\n";
        for (std::size_t i = 0; i < 3; ++i)
            text += Mac(i) + "," + Address(i) + "\n";
        return Write("cards.csv", text);
    }
    // Adds the options that point a run at the test's ledger and at the simulators. Local port 0
    // lets the system choose, so runs do not depend on one fixed port being free.
    CtlResult Ctl(std::vector<std::string> args, const std::string& ledgerPath) const {
        for (const std::string& arg :
             {std::string("--ledger"), ledgerPath, std::string("--local-port"), std::string("0"),
              std::string("--card-port"), std::to_string(card->Port())})
            args.push_back(arg);
        return RunCtl(args);
    }
    // Adds the address of card 0 and goes on through Ctl(). A --serial in args is left to the
    // command itself: for "settings restore" it names the kept settings to look for.
    CtlResult OneCard(std::vector<std::string> args, const std::string& ledgerPath) const {
        for (const std::string& arg : {std::string("--mac"), Mac(0), std::string("--ip"), Address(0)})
            args.push_back(arg);
        return Ctl(args, ledgerPath);
    }
    // Every record of the ledger, oldest first, as its JSON.
    std::vector<JsonValue> Records(const std::string& path, std::vector<std::string>& kept) const {
        CLedgerStore store;
        std::vector<StoredRecord> stored;
        EXPECT_EQ(store.Open(path, false, kLedgerBusyMs), LedgerStatus::Ok) << store.Detail();
        EXPECT_EQ(store.History({}, stored), LedgerStatus::Ok);
        // All texts are put in the caller's vector before the first one is parsed, so no string
        // moves while the values read from it are in use. Calling again with the same vector
        // replaces the texts of the earlier records, so use those records up first.
        kept.clear();
        for (const StoredRecord& record : stored)
            kept.push_back(record.text);
        std::vector<JsonValue> records(kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            std::string error;
            EXPECT_TRUE(ParseJson(kept[i], records[i], error)) << error;
        }
        return records;
    }

    std::vector<std::unique_ptr<cardsim::CardSimulator>> cards;
    cardsim::CardSimulator* card = nullptr;
    TempFolder folder;
    // Built from folder, so it must stay declared after it: members are initialised in the order
    // of their declaration. This is only a path; a test that needs the file lets a run create it.
    std::string ledger = folder.File("ledger.sqlite");
    // Passed to Records() to hold the texts behind the records, so that they live as long as the
    // test does.
    std::vector<std::string> texts;
};

TEST_F(LedgerCliTest, OneCardsInfoIsOneRecordOfWhatWasRead) {
    const CtlResult result = OneCard({"info", "--json"}, ledger);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<JsonValue> records = Records(ledger, texts);
    ASSERT_EQ(records.size(), 1u);
    const JsonValue& record = records[0];
    EXPECT_EQ(record.String("command"), "info");
    // The fallback of -1 keeps a record without an exit code from passing as one that succeeded
    // with 0.
    EXPECT_EQ(record.Integer("exit_code", -1), 0);
    EXPECT_EQ(record.String("result"), "success");
    EXPECT_EQ(record.Integer("sequence"), 1);
    // The first record of a new ledger has nothing before it, so it carries sequence 1 and the
    // fixed value that stands for no previous hash.
    EXPECT_EQ(record.String("previous"), kNoPreviousHash);
    EXPECT_EQ(record.Find("card")->raw,
              "{\"serial\":\"" + Serial(0) + "\",\"mac\":\"" + Mac(0) + "\",\"ip\":\"" + Address(0) + "\"}");
    EXPECT_EQ(record.Find("identity")->String("firmware_version"), "1.0");
    EXPECT_EQ(record.Find("settings_before")->String("block").size(), 256u);
    // An info run only reads, so there is a block from before and an explicit null for after. The
    // member is still there; Find() would otherwise give nothing to look into.
    EXPECT_EQ(record.Find("settings_after")->kind, JsonValue::Kind::Null);
    EXPECT_EQ(record.Find("arguments")->items.at(0).text, "info");
    EXPECT_FALSE(record.String("computer").empty());
    EXPECT_FALSE(record.String("user").empty());
    EXPECT_NE(record.Find("link")->Find("receive"), nullptr);
    // The card's whole result object as the run printed it.
    EXPECT_TRUE(Contains(result.out, std::string(record.Find("detail")->raw))) << result.out;
}

TEST_F(LedgerCliTest, UpdateOverThreeCardsIsOneRecordPerCardWithItsImageAndVersions) {
    const std::string image = Image(20000);
    const std::string firmware = Write("fw.bin", image);
    // The third card does not answer (no card at its address): it has its record too.
    std::string cardsText = "mac,ip\n" + Mac(0) + "," + Address(0) + "\n" + Mac(1) + "," + Address(1) + "\n" +
                            "02:00:7F:29:08:99,127.41.8.99\n";
    const CtlResult result =
        Ctl({"--cards", Write("cards.csv", cardsText), "update-firmware", firmware, "--yes"}, ledger);
    // Two cards succeed and one stays silent. The run as a whole then ends with 9, while each
    // record keeps the result of its own card.
    EXPECT_EQ(result.exitCode, 9) << result.err;
    const std::vector<JsonValue> records = Records(ledger, texts);
    ASSERT_EQ(records.size(), 3u);
    int answered = 0;
    for (const JsonValue& record : records) {
        SCOPED_TRACE(record.raw);
        EXPECT_EQ(record.String("command"), "update-firmware");
        const JsonValue* facts = record.Find("image");
        ASSERT_NE(facts, nullptr);
        EXPECT_EQ(facts->String("file"), "fw.bin");
        EXPECT_EQ(facts->Integer("bytes"), 20000);
        EXPECT_EQ(facts->String("sha256"), Sha256Hex(image));
        EXPECT_EQ(facts->String("version"), "4.5.6");
        // The records are told apart by address and not by position. What the image was is known
        // without the card, so it is checked above for the silent card too; an identity was never
        // read, so it is null.
        if (record.Find("card")->String("ip") == "127.41.8.99") {
            EXPECT_EQ(record.String("result"), "no answer");
            EXPECT_EQ(record.Find("identity")->kind, JsonValue::Kind::Null);
            continue;
        }
        ++answered;
        EXPECT_EQ(record.String("result"), "success");
        const std::string ip = record.Find("card")->String("ip");
        const std::size_t i = ip == Address(0) ? 0 : 1;
        EXPECT_EQ(record.Find("card")->String("serial"), Serial(i));
        // The version before is the one SetUp gave the card, "1.0" or "1.1", and the version after
        // comes from the image's footer. A record that mixed up two cards would fail here or at
        // the serial.
        EXPECT_EQ(record.Find("versions_before")->String("firmware_version"), "1." + std::to_string(i));
        EXPECT_EQ(record.Find("versions_after")->String("firmware_version"), "4.5.6");
        EXPECT_EQ(record.Find("sectors_written")->raw, "[6,7,8]"); // the firmware area begins at sector 6
        // The erase reaches past the image. Taking sectors of 8192 bytes, as a start of 0xC000 at
        // sector 6 suggests, 20000 bytes fill sectors 6 and 7 and put the last 3616 in sector 8,
        // yet 9 and 10 are erased as well.
        EXPECT_EQ(record.Find("sectors_erased")->raw, "[6,7,8,9,10]");
        EXPECT_EQ(record.Find("settings_before")->String("serial"), Serial(i));
    }
    // Guards the loop above: without it, three records of silent cards would pass every check made
    // there.
    EXPECT_EQ(answered, 2);

    // The inventory has each card's last known state, and the chain is whole.
    const CtlResult inventory = RunCtl({"inventory", "--csv", "--ledger", ledger});
    EXPECT_EQ(inventory.exitCode, 0) << inventory.err;
    EXPECT_TRUE(
        Contains(inventory.out, "\"" + Serial(1) + "\",\"" + Mac(1) + "\",\"" + Address(1) + "\",\"4.5.6\""))
        << inventory.out;
    // The silent card is in the inventory too, with the MAC and address from the cards file and
    // empty fields where nothing was ever read.
    EXPECT_TRUE(Contains(inventory.out, "\"02:00:7F:29:08:99\",\"127.41.8.99\",\"\",\"\",\"\",\"\""))
        << inventory.out;
    const CtlResult verify = RunCtl({"ledger", "verify", "--ledger", ledger});
    EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
}

TEST_F(LedgerCliTest, SettingsSetKeepsTheBlockBeforeAndWhatWasReadAfter) {
    const CtlResult result = OneCard({"settings", "set", "--set-mask", "255.255.0.0"}, ledger);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<JsonValue> records = Records(ledger, texts);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].String("command"), "settings set");
    EXPECT_EQ(records[0].Find("settings_before")->String("mask"), "255.255.255.0");
    EXPECT_EQ(records[0].Find("settings_after")->String("mask"), "255.255.0.0");
}

TEST_F(LedgerCliTest, LockedDamagedOrNoLedgerLeavesTheCardsResultAsItIs) {
    // The run without a ledger is the yardstick: each run with an unusable ledger below must give
    // the same exit code and the same JSON.
    const CtlResult plain = OneCard({"info", "--json", "--no-ledger"}, ledger);
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_FALSE(std::ifstream(ledger).good()); // --no-ledger makes no file

    OneCard({"info"}, ledger); // the ledger exists
    sqlite3* holder = nullptr;
    // A second connection takes SQLite's exclusive lock and keeps it through the whole loop, so
    // the run cannot write its record. The lock lasts until the ROLLBACK after the loop.
    ASSERT_EQ(sqlite3_open(ledger.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const std::string damaged = Write("damaged.sqlite", std::string(4096, 'x'));
    // Three ways a ledger can fail: locked by the connection above, a file of 4096 times "x" that
    // is no database, and a path that treats cards.csv as a folder.
    for (const std::string& path : {ledger, damaged, folder.File("cards.csv/x.sqlite")}) {
        SCOPED_TRACE(path);
        // Writes cards.csv as an ordinary file, which is what makes the third path impossible to
        // open. The cards in it are not used by this run.
        CardsFile();
        const CtlResult result = OneCard({"info", "--json"}, path);
        EXPECT_EQ(result.exitCode, plain.exitCode);
        // The same JSON but for the time the link took.
        EXPECT_EQ(result.out.substr(0, result.out.find("\"receive\"")),
                  plain.out.substr(0, plain.out.find("\"receive\"")));
        // The trouble is told on the error stream with the ledger's path and the number of lost
        // records, so the JSON on standard output stays as it was.
        EXPECT_TRUE(Contains(result.err, "vx418ctl: the ledger " + path)) << result.err;
        EXPECT_TRUE(Contains(result.err, "1 record of this run was not written")) << result.err;
    }
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    // The damaged file is left byte for byte as it was; a run neither repairs it nor starts a new
    // ledger in its place.
    EXPECT_EQ(ReadWholeFile(damaged), std::string(4096, 'x'));
}

TEST_F(LedgerCliTest, HistoryExportAndImportAcrossComputers) {
    const std::string site = folder.File("site.sqlite");
    // The site ledger gets four records, one from info and three from "settings get" over the
    // cards file. The other ledger gets one of its own. The counts checked further down follow
    // from this.
    ASSERT_EQ(OneCard({"info"}, site).exitCode, 0);
    ASSERT_EQ(Ctl({"--cards", CardsFile(), "settings", "get"}, site).exitCode, 0);
    ASSERT_EQ(OneCard({"info"}, ledger).exitCode, 0);

    const CtlResult history = RunCtl({"history", "--serial", Serial(0), "--ledger", site});
    EXPECT_EQ(history.exitCode, 0) << history.err;
    EXPECT_TRUE(Contains(history.out, "  info  success  firmware 1.0")) << history.out;
    EXPECT_TRUE(Contains(history.out, "  settings get  success  firmware 1.0")) << history.out;
    EXPECT_FALSE(Contains(history.out, Serial(1))) << history.out;
    const CtlResult byIp = RunCtl({"history", "--ip", Address(2), "--json", "--ledger", site});
    EXPECT_TRUE(Contains(byIp.out, "{\"command\":\"history\",\"exit_code\":0,\"records\":[{\"hash\":\""))
        << byIp.out;
    EXPECT_FALSE(Contains(byIp.out, Address(1))) << byIp.out;
    const CtlResult later = RunCtl({"history", "--since", "2999-01-01", "--csv", "--ledger", site});
    // The first line break is also the last character, so there is one line and no records after
    // it.
    EXPECT_EQ(later.out.find('\n'), later.out.size() - 1) << later.out; // the header alone

    const std::string exported = folder.File("site.jsonl");
    const CtlResult exportRun = RunCtl({"ledger", "export", exported, "--ledger", site});
    EXPECT_EQ(exportRun.exitCode, 0) << exportRun.err;
    EXPECT_EQ(exportRun.out, "4 records written to " + exported + "\n");
    const CtlResult first = RunCtl({"ledger", "import", exported, "--ledger", ledger});
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.out, "4 records added, 0 already in the ledger\n");
    // Importing the same file again adds nothing: records already in the ledger are recognised, so
    // a repeated import does no harm to the counts.
    const CtlResult second = RunCtl({"ledger", "import", exported, "--ledger", ledger});
    EXPECT_EQ(second.out, "0 records added, 4 already in the ledger\n");
    const CtlResult verify = RunCtl({"ledger", "verify", "--ledger", ledger});
    EXPECT_EQ(verify.exitCode, 0);
    // One record of its own and four imported make 5. The imported ones keep their own chain
    // beside the local one, which makes 2 chains.
    EXPECT_TRUE(Contains(verify.out, "holds 5 records in 2 chains; every chain is whole")) << verify.out;

    // A record changed in the file is named by verify, with its row and its place in its chain.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(ledger.c_str(), &db), SQLITE_OK);
    // The trigger goes first, then the UPDATE changes the text of row 3 and leaves its stored hash
    // alone. Row 1 is this ledger's own record and rows 2 to 5 came from the import, so row 3 is
    // number 2 of the imported chain, which is what verify has to report.
    sqlite3_exec(db,
                 "DROP TRIGGER records_never_change; UPDATE records SET body = replace(body, "
                 "'\"result\":\"success\"', '\"result\":\"failure\"') WHERE id = 3",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    const CtlResult broken = RunCtl({"ledger", "verify", "--ledger", ledger});
    EXPECT_EQ(broken.exitCode, 7);
    EXPECT_TRUE(Contains(broken.out, "is broken at record 3 (chain ")) << broken.out;
    EXPECT_TRUE(Contains(broken.out, ", number 2): its text does not match its hash")) << broken.out;
}

TEST_F(LedgerCliTest, QueriesRefuseBadOptionsAndShowOutsideTextSafely) {
    struct Row {
        std::vector<std::string> args;
        const char* error;
    };
    // Each row is a command line that must end with exit code 2 and the reason on the error
    // stream. They cover a malformed serial, a malformed date, options that exclude each other, an
    // option of another command, a missing file name and an unknown command.
    const Row rows[] = {
        {{"history", "--serial", "VX418-1"}, "vx418ctl: --serial \"VX418-1\" does not follow"},
        {{"history", "--since", "yesterday"}, "vx418ctl: --since \"yesterday\" is not a date"},
        {{"history", "--mac", Mac(0), "--ip", Address(0)}, "history takes one of --serial, --mac and --ip"},
        {{"inventory", "--serial", Serial(0)}, "does not belong to this command"},
        {{"ledger", "export"}, "the command needs a file: FILE"},
        {{"ledger", "drop"}, "unknown command \"ledger drop\""},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"--ledger", ledger});
        const CtlResult result = RunCtl(args);
        EXPECT_EQ(result.exitCode, 2) << row.error;
        EXPECT_TRUE(Contains(result.err, row.error)) << result.err;
    }
    // A card whose serial holds an escape sequence and a spreadsheet formula.
    cardsim::SettingsBytes settings = cardsim::DefaultSettings();
    // The serial begins with "=", which a spreadsheet would take for a formula, and holds an
    // escape character, which a terminal would obey. The card reports it like any other serial, so
    // it reaches the ledger and each of the three outputs below.
    ASSERT_TRUE(cardsim::SetSettingsSerial(settings, "=1+1\x1b[2J"));
    card->SetSettings(settings);
    ASSERT_EQ(OneCard({"info"}, ledger).exitCode, 0);
    const CtlResult text = RunCtl({"inventory", "--ledger", ledger});
    EXPECT_TRUE(Contains(text.out, "=1+1\\x1b[2J  ")) << text.out;
    const CtlResult csv = RunCtl({"history", "--csv", "--ledger", ledger});
    EXPECT_TRUE(Contains(csv.out, ",\"'=1+1\\x1b[2J\",")) << csv.out;
    const CtlResult json = RunCtl({"history", "--json", "--ledger", ledger});
    EXPECT_TRUE(Contains(json.out, "\"serial\":\"=1+1\\u001b[2J\"")) << json.out;
}

} // namespace

// The audit of a rack: five cards beside the fixture's, one as asked and four that each differ in
// one way (firmware, CPLD, serial, one byte of the firmware area), read and left as they were.
TEST_F(LedgerCliTest, TheAuditFindsEachWayACardDiffersAndChangesNothing) {
    const std::string image = Image(1500);
    const std::string firmware = Write("fw.bin", image);
    const std::string logic = Write("logic.jbc", ByteCode(600, "00000002"));
    struct Row {
        const char* name;
        const char* differs; // the difference's "what", or nullptr
    };
    // The position of a row is its meaning: the loop below gives card 1 the other firmware
    // version, card 2 the other hardware version, card 3 another serial in the cards file and card
    // 4 the changed byte. A row added or moved needs those index checks changed with it.
    const Row rows[] = {{"as asked", nullptr},
                        {"another firmware", "firmware"},
                        {"another CPLD", "hardware"},
                        {"another serial", "serial"},
                        {"one byte of its flash", "firmware area"}};
    constexpr std::uint32_t kFirmwareOffset = 0xC000; // the firmware area in the card's flash
    std::vector<std::unique_ptr<cardsim::CardSimulator>> rack;
    std::string cardsText = "mac,ip,serial\n";
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        cardsim::CardSimulatorOptions options;
        options.address = Address(10 + i);
        options.port = card->Port();
        options.loadState = false;
        ASSERT_TRUE(cardsim::RackCardState(options.address, options.initial));
        // The version and date must equal those in the image's footer, 4.5.6 and 02.03.2026, on
        // each card but the second, or a card would show a second difference.
        options.initial.identity.firmwareVersion = i == 1 ? "4.5.5" : "4.5.6";
        options.initial.identity.firmwareDate = "02.03.2026";
        options.initial.identity.hardwareVersion = i == 2 ? "3" : "2";
        std::copy(image.begin(), image.end(), options.initial.flash.begin() + kFirmwareOffset);
        // Flips the lowest bit of byte 700 of the image, turning 134 into 135. The footer begins
        // at 1411, so the version still reads 4.5.6 and only a comparison of the flash itself,
        // asked for with --deep, can find the change.
        if (i == 4)
            options.initial.flash[kFirmwareOffset + 700] ^= 0x01;
        auto one = std::make_unique<cardsim::CardSimulator>(std::move(options));
        std::string error;
        ASSERT_EQ(one->Start(error), 0) << error;
        rack.push_back(std::move(one));
        // For the fourth row the serial expected by the cards file is wrong and the card keeps its
        // own, so the difference lies in what was asked for.
        cardsText +=
            Mac(10 + i) + "," + Address(10 + i) + "," + (i == 3 ? "VX418-999999-999" : Serial(10 + i)) + "\n";
    }
    const CtlResult result = Ctl({"audit", "--cards", Write("rack.csv", cardsText), "--firmware", firmware,
                                  "--hardware", logic, "--deep", "--json"},
                                 ledger);
    // The cards are stopped as soon as the run is over, before any check can leave the test. Their
    // memory can still be read below, because the objects live until the end of the test.
    for (auto& one : rack)
        one->Stop();
    EXPECT_EQ(result.exitCode, 9) << result.err;
    JsonValue document;
    std::string error;
    ASSERT_TRUE(ParseJson(result.out, document, error)) << error << "\n" << result.out;
    const JsonValue* cardsJson = document.Find("cards");
    ASSERT_NE(cardsJson, nullptr) << result.out;
    ASSERT_EQ(cardsJson->items.size(), std::size(rows));
    // Each card's object and record, by its address (cards end in any order).
    const auto byAddress = [&](const std::vector<JsonValue>& items, std::size_t i) -> const JsonValue& {
        for (const JsonValue& item : items)
            if (const JsonValue* cardJson = item.Find("card");
                cardJson != nullptr && cardJson->String("ip") == Address(10 + i))
                return item;
        // A missing card is reported as a failure and the first item is returned so the test can
        // go on. The list must therefore not be empty, which the size checks before each use make
        // sure of.
        ADD_FAILURE() << "no card " << Address(10 + i);
        return items.front();
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        const JsonValue& one = byAddress(cardsJson->items, i);
        const JsonValue* differences = one.Find("differences");
        ASSERT_NE(differences, nullptr) << one.raw;
        if (rows[i].differs == nullptr) {
            EXPECT_EQ(one.Integer("exit_code", -1), 0) << one.raw;
            EXPECT_EQ(one.String("audit"), "matches");
            EXPECT_TRUE(differences->items.empty()) << one.raw;
        } else {
            EXPECT_EQ(one.Integer("exit_code", -1), 7) << one.raw;
            EXPECT_EQ(one.String("audit"), "differs");
            // Exactly one difference: a changed version must not also be reported as changed
            // flash, nor a changed serial as anything else.
            ASSERT_EQ(differences->items.size(), 1u) << one.raw;
            EXPECT_EQ(differences->items[0].String("what"), rows[i].differs);
        }
    }
    // The firmware area starts at 0x1A00C000 and the changed byte is number 700, which is 0x2BC,
    // giving 0x1A00C2BC.
    EXPECT_EQ(byAddress(cardsJson->items, 4).String("first_difference"), "0x1A00C2BC");
    // Nothing was written: the flash that differs still differs, and every card has its record.
    std::vector<std::uint8_t> flash;
    ASSERT_TRUE(rack[4]->ReadMemory(0x1A00C000 + 700, 1, flash));
    // The cast is needed because char may be signed: the image byte is 134, which would then be
    // negative, and the cast brings the result back to 135 for the comparison.
    EXPECT_EQ(flash[0], static_cast<std::uint8_t>(image[700] ^ 0x01));
    const std::vector<JsonValue> records = Records(ledger, texts);
    ASSERT_EQ(records.size(), std::size(rows));
    for (const JsonValue& record : records)
        EXPECT_EQ(record.String("command"), "audit");
    EXPECT_EQ(byAddress(records, 4).Integer("exit_code", -1), 7);
    EXPECT_EQ(byAddress(records, 0).Integer("exit_code", -1), 0);
}

// The restore asks its own question: which card, what it holds, what it will hold and from when.
// Without a terminal or --yes nothing is sent, and "n" on the terminal writes nothing.
TEST_F(LedgerCliTest, SettingsRestoreAsksWhatGoesToWhichCard) {
    // Taken before the change, so the last check can compare the whole settings block and not just
    // the serial and the mask.
    const cardsim::SettingsBytes original = card->Settings();
    const std::string changedSerial = "VX418-777777-777";
    ASSERT_EQ(
        OneCard({"settings", "set", "--serial", changedSerial, "--set-mask", "255.255.0.0"}, ledger).exitCode,
        0);
    const cardsim::SettingsBytes changed = card->Settings();

    // Empties the simulator's log of the "settings set" run, so the check that no line was
    // received speaks of the refused restore alone.
    card->ClearLog();
    const CtlResult refused = OneCard({"settings", "restore", "--serial", changedSerial}, ledger);
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_TRUE(Contains(refused.err,
                         "Restore settings: There is no terminal to confirm the restore on. Give "
                         "--yes to restore without asking. Nothing was sent to the card."))
        << refused.err;
    EXPECT_TRUE(card->ReceivedLines().empty());
#if !defined(_WIN32)
    // This run needs a terminal and so does not go through OneCard() and Ctl(); the options those
    // would add are written out here.
    const std::vector<std::string> onTerminal = {"settings",     "restore",
                                                 "--serial",     changedSerial,
                                                 "--mac",        Mac(0),
                                                 "--ip",         Address(0),
                                                 "--ledger",     ledger,
                                                 "--local-port", "0",
                                                 "--card-port",  std::to_string(card->Port())};
    const CtlResult declined = RunCtlOnTerminal(onTerminal, "Proceed? [y/N]", "n");
    EXPECT_EQ(declined.exitCode, 130) << declined.err;
    EXPECT_TRUE(Contains(declined.err, "Restore settings: Write the settings kept ")) << declined.err;
    EXPECT_TRUE(Contains(declined.err, "The restore was not confirmed. Nothing was written to the card."))
        << declined.err;
    // The question is asked after the card was read, so a "no" is judged by the card's settings
    // and not by an empty log.
    EXPECT_EQ(card->Settings(), changed);
#endif

    const CtlResult restored =
        OneCard({"settings", "restore", "--serial", changedSerial, "--yes", "--json"}, ledger);
    ASSERT_EQ(restored.exitCode, 0) << restored.err;
    JsonValue json;
    std::string error;
    ASSERT_TRUE(ParseJson(restored.out, json, error)) << error;
    // The time of the kept block is not known beforehand, so it is taken from the JSON and then
    // looked for in the question on the error stream.
    const std::string keptTime = json.String("kept_time");
    ASSERT_FALSE(keptTime.empty());
    // This part is the same in what the card holds and in what it will hold, since the change
    // touched the serial and the mask but neither MAC nor IP.
    const std::string address = ", MAC " + Mac(0) + ", IP " + Address(0) + ", mask ";
    EXPECT_TRUE(Contains(restored.err, "Restore settings: Write the settings kept " + keptTime + " to card " +
                                           changedSerial + " at " + Address(0) + " (MAC " + Mac(0) +
                                           ")? / The card holds: " + changedSerial + address +
                                           "255.255.0.0 / It will hold: " + Serial(0) + address))
        << restored.err;
    EXPECT_TRUE(Contains(restored.err, " / (confirmed by --yes)")) << restored.err;
    // The restore's own question replaces the general one, so the user is not asked twice.
    EXPECT_FALSE(Contains(restored.err, "Are you sure to update?")) << restored.err;
    EXPECT_EQ(card->Settings(), original);
}

// A settings change undone from the ledger: the block read before the change goes back whole and
// is read back; a serial or a time the ledger keeps no block for writes nothing.
TEST_F(LedgerCliTest, SettingsRestoreWritesBackTheBlockKeptBeforeTheChange) {
    const cardsim::SettingsBytes original = card->Settings();
    const std::string changed = "VX418-777777-777";
    ASSERT_EQ(OneCard({"settings", "set", "--serial", changed, "--set-mask", "255.255.0.0"}, ledger).exitCode,
              0);
    // Makes sure the card really changed; otherwise the checks below that it does not hold the
    // original would mean nothing.
    ASSERT_NE(card->Settings(), original);

    struct Row {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
    };
    // Two kinds of refusal: 6 when the request is well formed but the ledger keeps no block for
    // it, 2 when the options are wrong. Each run has --yes, so it is not the missing confirmation
    // that stops it.
    const Row refused[] = {
        {"a serial the ledger never saw", {"--serial", "VX418-123456-789"}, 6},
        {"a time before every record", {"--serial", changed, "--at", "2000-01-01"}, 6},
        {"no serial", {}, 2},
        {"a time that is none", {"--serial", changed, "--at", "yesterday"}, 2},
    };
    for (const Row& row : refused) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {"settings", "restore", "--yes"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const CtlResult result = OneCard(args, ledger);
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
        // The card must still hold the change after each refusal; a restore that fell back on some
        // other block would show here.
        EXPECT_NE(card->Settings(), original);
    }

    // The serial given is the one the change put on the card. The block found for it is the one
    // read before the change, so the card gets its old serial back.
    const CtlResult restored =
        OneCard({"settings", "restore", "--serial", changed, "--yes", "--json"}, ledger);
    ASSERT_EQ(restored.exitCode, 0) << restored.err << restored.out;
    EXPECT_EQ(card->Settings(), original);
    JsonValue json;
    std::string error;
    ASSERT_TRUE(ParseJson(restored.out, json, error)) << error;
    EXPECT_EQ(json.Find("settings")->String("serial"), Serial(0));
    // Its own record holds the block it found and the one it read back: the original.
    const std::vector<JsonValue> records = Records(ledger, texts);
    // Records() gives the oldest first, so the last one belongs to the restore just made and the
    // first one to the change it undid. The block read back after the restore must equal the block
    // kept before the change.
    const JsonValue& record = records.back();
    EXPECT_EQ(record.String("command"), "settings restore");
    EXPECT_EQ(record.Find("settings_before")->String("serial"), changed);
    EXPECT_EQ(record.Find("settings_after")->String("block"),
              records[0].Find("settings_before")->String("block"));
    // At a time after the restore, the block the card then held is the original one again.
    const CtlResult again =
        OneCard({"settings", "restore", "--serial", Serial(0), "--at", "2999-01-01", "--yes"}, ledger);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(card->Settings(), original);
}
