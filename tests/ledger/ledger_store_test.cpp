// The ledger file on its own: SHA-256 against the standard vectors, the chain and its check,
// export and import between computers, a locked, damaged or missing file, and a writer killed
// in the middle of its records.
#include "cli/ctl_process.h"
#include "ledger/json_reader.h"
#include "ledger/ledger_store.h"
#include "ledger/ledger_writer.h"
#include "ledger/sha256.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The number `i` is both the seconds of the time and the minor firmware version, so `Record(3)` is
// stamped 10:00:03.000Z and carries "4.3". Tests pick a record out of a body, an export or a
// history by these two values. Keep `i` within 0 to 59, or the time is no longer a real one.
LedgerRecord Record(int i, const std::string& serial = "VX418-000123-001",
                    const std::string& mac = "02:11:22:33:44:55") {
    LedgerRecord record;
    record.program = "vx418ctl test";
    record.command = "update-firmware";
    record.arguments = {"update-firmware", "fw.bin", "--yes"};
    record.serial = serial;
    record.mac = mac;
    record.ip = "127.41.8.10";
    // The zero in front of one digit keeps every stamp the same length, so 7 gives "07" and the
    // times sort as text in the order of `i`.
    record.time = "2027-01-04T10:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".000Z";
    record.identityRead = true;
    record.firmwareVersion = "4." + std::to_string(i);
    record.firmwareDate = "2027-01-04";
    record.hardwareVersion = "2";
    record.exitCode = 0;
    record.result = "success";
    // An escape byte and a lone 0xE9, which is not valid UTF-8, so every ledger built here also
    // has to carry text that JSON cannot hold as it stands.
    record.message = "card text \x1b[31m and \xe9";
    return record;
}

// Runs one statement on the file as another program would (the records' guards dropped first
// where it changes them).
void Tamper(const std::string& path, const std::string& sql) {
    // The drops stay in the file after the connection closes, so a ledger that went through here
    // has no guards left. Use it on a copy, or as the last change a test makes.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string all = "DROP TRIGGER IF EXISTS records_never_change; DROP TRIGGER IF EXISTS "
                            "records_never_removed; " +
                            sql;
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, all.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// Writes `Record(from)` up to but not including `Record(to)`, so 1 and 4 give three records. The
// store lives only for this call, so each call acts like a separate run, and calls with the same
// computer name go on in one chain.
void Append(const std::string& path, int from, int to, const std::string& computer = "bench-1") {
    CLedgerStore store;
    ASSERT_EQ(store.Open(path, true, kLedgerBusyMs), LedgerStatus::Ok) << store.Detail();
    std::vector<LedgerRecord> records;
    for (int i = from; i < to; ++i)
        records.push_back(Record(i));
    ASSERT_EQ(store.Append(records, computer, "tech"), LedgerStatus::Ok) << store.Detail();
}

// A broken chain is not a failed call: `Verify` still returns Ok and puts the break in `check`.
// EXPECT is used because ASSERT cannot stand in a function that returns a value.
ChainCheck Check(const std::string& path) {
    CLedgerStore store;
    ChainCheck check;
    EXPECT_EQ(store.Open(path, false, kLedgerBusyMs), LedgerStatus::Ok) << store.Detail();
    EXPECT_EQ(store.Verify(check), LedgerStatus::Ok) << store.Detail();
    return check;
}

// One line of JSON for each record, each ended by a newline. The import tests lean on that ending
// when they join two exports or cut one into lines.
std::string ExportOf(const std::string& path) {
    CLedgerStore store;
    std::string lines;
    EXPECT_EQ(store.Open(path, false, kLedgerBusyMs), LedgerStatus::Ok);
    EXPECT_EQ(store.Export(lines), LedgerStatus::Ok);
    return lines;
}

TEST(Sha256, StandardVectorsWholeAndInPieces) {
    struct Row {
        std::string text;
        const char* digest;
    };
    // The lengths matter as much as the texts. At 56 bytes the end mark and the 8-byte length no
    // longer fit in the block (56 + 1 + 8 = 65), so the padding needs a second one. A million
    // bytes is exactly 15625 blocks of 64, so the padding gets a block of its own.
    const Row rows[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmno"
         "pqrst"
         "nopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Sha256Hex(row.text), row.digest) << row.text.size();
        // The same bytes in uneven pieces, across the 64-byte blocks and the length's padding.
        CSha256 hasher;
        // The steps run 1, 4, 13, 40, 24, 73 and so on. They stay between 1 and 97, so the loop
        // always moves on, and some pieces are longer than a block. `substr` cuts the last piece
        // short, and for the empty text `Finish` is called with no `Update` before it.
        for (std::size_t at = 0, step = 1; at < row.text.size(); at += step, step = step * 3 % 97 + 1)
            hasher.Update(row.text.substr(at, step));
        const auto digest = hasher.Finish();
        EXPECT_EQ(HexOf(digest.data(), digest.size()), row.digest) << row.text.size();
    }
}

TEST(JsonReader, KeepsTextAndRefusesWhatIsNoJson) {
    JsonValue value;
    std::string error;
    ASSERT_TRUE(ParseJson(R"( {"a":"x\u00e9\ud83d\ude00","b":[1,{"c":true}],"n":-12} )", value, error))
        << error;
    // The single escape becomes two bytes of UTF-8, and the surrogate pair joins into one
    // character of four bytes.
    EXPECT_EQ(value.String("a"), "x\xc3\xa9\xf0\x9f\x98\x80");
    // `raw` is the value's own source text, nested parts included.
    EXPECT_EQ(value.Find("b")->raw, R"([1,{"c":true}])");
    EXPECT_EQ(value.Integer("n"), -12);
    // The last entry is well-formed JSON, 40 arrays deep, and is refused for its depth alone. The
    // others cover a lone surrogate, text after the value and a bare newline inside a string.
    for (const std::string& bad :
         std::vector<std::string>{"", "{", "{\"a\":}", "[1,]", "\"\\ud800\"", "{\"a\":1}x", "\"a\nb\"",
                                  std::string(40, '[') + std::string(40, ']')})
        EXPECT_FALSE(ParseJson(bad, value, error)) << bad;
}

class LedgerFile : public ::testing::Test {
protected:
    // Must stay above `path`, whose initializer calls it: members are built in the order they are
    // declared.
    TempFolder folder;
    std::string path = folder.File("ledger.sqlite");
};

TEST_F(LedgerFile, MadePrivateInFoldersOfItsOwn) {
    // Neither folder exists yet, so opening the store has to make both.
    const std::string deep = folder.File("data/vx418utility/ledger.sqlite");
    Append(deep, 1, 2);
    // The word `struct` is needed because the function `stat` hides the type of the same name.
    struct stat file {
    }, dir{};
    ASSERT_EQ(::stat(deep.c_str(), &file), 0);
    ASSERT_EQ(::stat(folder.File("data/vx418utility").c_str(), &dir), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
}

TEST_F(LedgerFile, ChainIsWholeAndEveryKindOfChangeIsNamed) {
    Append(path, 1, 4);
    Append(path, 4, 6); // a second run goes on from the first run's last record
    ChainCheck check = Check(path);
    EXPECT_FALSE(check.broken) << check.reason;
    EXPECT_EQ(check.records, 5);
    EXPECT_EQ(check.chains, 1);
    // The records cannot be changed or removed through SQLite without removing its guards first.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        EXPECT_NE(sqlite3_exec(db, "UPDATE records SET serial = 'x'", nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_NE(sqlite3_exec(db, "DELETE FROM records", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    struct Row {
        const char* what;
        std::string sql;
        std::int64_t brokenId;
        const char* reason;
    };
    // Each row trips a different check. The first changes the body but not its hash. The second
    // leaves body and hash in agreement, so only comparing the columns with the body finds it. The
    // third leaves every remaining record intact, so the break is named at record 3, the first one
    // after the gap.
    const Row rows[] = {
        {"text changed", "UPDATE records SET body = replace(body, '\"4.3\"', '\"4.9\"') WHERE id = 3", 3,
         "does not match its hash"},
        {"column changed", "UPDATE records SET serial = 'VX418-999999-999' WHERE id = 2", 2,
         "columns differ from its text"},
        {"record removed", "DELETE FROM records WHERE id = 2", 3, "record 2 of its chain is missing"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Every row starts from a fresh copy of the whole ledger, so the damage of one row cannot
        // show up in the next.
        std::filesystem::copy_file(path, folder.File("copy.sqlite"),
                                   std::filesystem::copy_options::overwrite_existing);
        Tamper(folder.File("copy.sqlite"), row.sql);
        check = Check(folder.File("copy.sqlite"));
        EXPECT_TRUE(check.broken);
        EXPECT_EQ(check.brokenId, row.brokenId);
        EXPECT_NE(check.reason.find(row.reason), std::string::npos) << check.reason;
    }
    // A text and its hash both rewritten still break the next record's link to it.
    std::string lines = ExportOf(path);
    const std::string first = lines.substr(0, lines.find('\n'));
    std::string text, hash, error;
    ASSERT_TRUE(ReadExportLine(first, text, hash, error)) << error;
    // Swaps the five characters "4.1", quotes included, for "9.9". The result goes into the SQL
    // between single quotes as it is, so `Record` must not gain a value with a single quote in it.
    const std::string forged =
        text.substr(0, text.find("\"4.1\"")) + "\"9.9\"" + text.substr(text.find("\"4.1\"") + 5);
    // Body, hash and column now agree, so record 1 passes on its own. Record 2 still holds the
    // hash of the old record 1, which is why the break is named at 2.
    Tamper(path, "UPDATE records SET body = '" + forged + "', hash = '" + Sha256Hex(forged) +
                     "', firmware_version = '9.9' WHERE id = 1");
    check = Check(path);
    EXPECT_TRUE(check.broken);
    EXPECT_EQ(check.brokenId, 2);
}

TEST_F(LedgerFile, ImportAddsOtherComputersOnceAndKeepsEachChain) {
    const std::string site1 = folder.File("site1.sqlite"), site2 = folder.File("site2.sqlite");
    Append(site1, 1, 4, "site-1");
    Append(site2, 4, 6, "site-2");
    Append(path, 6, 7, "controller");
    const std::string export1 = ExportOf(site1), export2 = ExportOf(site2);

    CLedgerStore store;
    ASSERT_EQ(store.Open(path, true, kLedgerBusyMs), LedgerStatus::Ok);
    ImportCount count;
    std::string error;
    ASSERT_EQ(store.Import(export1, count, error), LedgerStatus::Ok) << error;
    EXPECT_EQ(count.added, 3);
    // The joined file repeats site 1's three records, which count as present, and adds site 2's
    // two. The counts are those of this call alone, not a running total.
    ASSERT_EQ(store.Import(export1 + export2, count, error), LedgerStatus::Ok) << error;
    EXPECT_EQ(count.added, 2);
    EXPECT_EQ(count.present, 3);
    ASSERT_EQ(store.Import(export1 + export2, count, error), LedgerStatus::Ok) << error;
    EXPECT_EQ(count.added, 0);
    EXPECT_EQ(count.present, 5);
    // The controller's own records go on in its own chain after the imported ones.
    ASSERT_EQ(store.Append({Record(7)}, "controller", "tech"), LedgerStatus::Ok);
    ChainCheck check;
    ASSERT_EQ(store.Verify(check), LedgerStatus::Ok);
    EXPECT_FALSE(check.broken) << check.reason;
    // Three from site 1, two from site 2 and the controller's own two, with one chain for each
    // computer.
    EXPECT_EQ(check.records, 7);
    EXPECT_EQ(check.chains, 3);

    // A site's export after more records: only the new ones are added.
    Append(site1, 8, 9, "site-1");
    ASSERT_EQ(store.Import(ExportOf(site1), count, error), LedgerStatus::Ok) << error;
    EXPECT_EQ(count.added, 1);
    EXPECT_EQ(count.present, 3);
}

TEST_F(LedgerFile, ImportRefusesAChangedRecordOrAGapAndAddsNothing) {
    const std::string site = folder.File("site.sqlite");
    Append(site, 1, 5, "site");
    const std::string lines = ExportOf(site);
    std::vector<std::string> line;
    // Relies on the newline after the last record: without it `find` gives npos, `end + 1` wraps
    // to 0 and the loop starts over.
    for (std::size_t at = 0; at < lines.size();) {
        const std::size_t end = lines.find('\n', at);
        line.push_back(lines.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(line.size(), 4u);
    std::string changed = line[2];
    changed.replace(changed.find("\"4.3\""), 5, "\"4.8\"");
    struct Row {
        const char* what;
        std::string file;
        const char* error;
    };
    const Row rows[] = {
        {"record changed", line[0] + "\n" + line[1] + "\n" + changed + "\n",
         "line 3: the record does not match"},
        {"record left out", line[0] + "\n" + line[2] + "\n", "line 2: record 2 of chain"},
        {"no JSON", line[0] + "\nnot json\n", "line 2: not JSON"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CLedgerStore store;
        // The rows share one ledger, which works only because each refused import leaves it empty.
        ASSERT_EQ(store.Open(path, true, kLedgerBusyMs), LedgerStatus::Ok);
        ImportCount count;
        std::string error;
        EXPECT_NE(store.Import(row.file, count, error), LedgerStatus::Ok);
        // True only if the error begins with the expected text.
        EXPECT_EQ(error.rfind(row.error, 0), 0u) << error;
        EXPECT_EQ(count.added, 0);
        std::vector<StoredRecord> records;
        ASSERT_EQ(store.History({}, records), LedgerStatus::Ok);
        EXPECT_TRUE(records.empty());
    }
}

TEST_F(LedgerFile, HistoryAndInventoryFindACardByItsSerialAfterItStoppedAnswering) {
    CLedgerStore store;
    ASSERT_EQ(store.Open(path, true, kLedgerBusyMs), LedgerStatus::Ok);
    // No serial, but the same default MAC as `Record(1)`. That address is all that ties this
    // record to the card.
    LedgerRecord silent = Record(3, "");
    silent.identityRead = false;
    silent.firmwareVersion.clear();
    silent.result = "no answer";
    silent.exitCode = 3;
    ASSERT_EQ(store.Append({Record(1), Record(2, "VX418-000777-001", "02:11:22:33:44:77"), silent}, "bench",
                           "tech"),
              LedgerStatus::Ok);
    std::vector<StoredRecord> records;
    HistoryFilter filter;
    filter.serial = "VX418-000123-001";
    ASSERT_EQ(store.History(filter, records), LedgerStatus::Ok);
    ASSERT_EQ(records.size(), 2u); // the silent card answered at its MAC last time as this serial
    EXPECT_EQ(records[1].columns.result, "no answer");
    // Drops `Record(1)`, stamped second 01, and keeps the silent one at second 03.
    filter.since = "2027-01-04T10:00:02";
    records.clear();
    ASSERT_EQ(store.History(filter, records), LedgerStatus::Ok);
    EXPECT_EQ(records.size(), 1u);

    std::vector<InventoryRow> rows;
    ASSERT_EQ(store.Inventory(rows), LedgerStatus::Ok);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].serial, "VX418-000123-001");
    // A row is put together from several records: version and last seen come from second 01, when
    // the card was last read, while the last result comes from the silent record at second 03.
    EXPECT_EQ(rows[0].firmwareVersion, "4.1"); // the last one read
    EXPECT_EQ(rows[0].lastSeen, "2027-01-04T10:00:01.000Z");
    EXPECT_EQ(rows[0].lastResult, "no answer");
    EXPECT_EQ(rows[1].serial, "VX418-000777-001");
}

TEST_F(LedgerFile, LockedDamagedOrUnmakeableLedgerLosesTheRecordsAndSaysWhy) {
    Append(path, 1, 2);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
    // Held open through the whole loop, so the writer in the first row meets a lock that does not
    // go away.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const std::string damaged = folder.File("damaged.sqlite");
    std::ofstream(damaged, std::ios::binary) << std::string(8192, '\x5a');
    // With a plain file where the folder should be, the ledger's path below it cannot be made.
    std::ofstream(folder.File("plain"), std::ios::binary) << "a file, not a folder";
    struct Row {
        std::string path;
        LedgerStatus status;
    };
    const Row rows[] = {
        {path, LedgerStatus::Locked},
        {damaged, LedgerStatus::Corrupt},
        {folder.File("plain/ledger.sqlite"), LedgerStatus::CannotOpen},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        LedgerChoice choice;
        choice.path = row.path;
        CLedgerWriter writer(choice, 50);
        writer.Add(Record(2));
        writer.Add(Record(3));
        // `Add` reports nothing here; what went wrong comes out of `Finish`. Both records count as
        // lost, and none as written.
        const LedgerResult result = writer.Finish();
        EXPECT_EQ(result.status, row.status) << result.detail;
        EXPECT_EQ(result.written, 0u);
        EXPECT_EQ(result.lost, 2u);
        const std::string message = LedgerLossMessage(result);
        EXPECT_NE(message.find("2 records of this run were not written"), std::string::npos) << message;
        EXPECT_NE(message.find(LedgerStatusText(row.status)), std::string::npos) << message;
    }
    // The lock has to go before `Check` below opens the same ledger, or it would find it locked
    // too.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    // The damaged file is left as it was: the ledger never writes over what it cannot read.
    EXPECT_EQ(ReadWholeFile(damaged), std::string(8192, '\x5a'));
    EXPECT_FALSE(Check(path).broken);
}

TEST_F(LedgerFile, WriterKilledInTheMiddleLeavesWholeRecordsOnly) {
    // The parent has no ledger open at this point, as an SQLite connection must not be carried
    // across a fork.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        LedgerChoice choice;
        choice.path = path;
        CLedgerWriter writer(choice);
        // Has no end on purpose: the child must never return into the test framework, and only the
        // kill stops it.
        for (int i = 0;; ++i) {
            LedgerRecord record = Record(i % 60);
            record.detailJson = "{\"filler\":\"" + std::string(3000, 'x') + "\"}"; // records over many pages
            writer.Add(std::move(record));
            if (i % 8 == 0)
                ::usleep(200);
        }
    }
    // Kill it once it has written some.
    for (int wait = 0; wait < 5000; ++wait) {
        ::usleep(1000);
        // A new store for each try, closed again at once. While the file is not there yet or is
        // busy, the open or the read fails and the next turn tries again. If 50 records never
        // come, the loop runs out and the count check after the kill fails.
        CLedgerStore store;
        std::vector<StoredRecord> records;
        if (store.Open(path, false, 100) == LedgerStatus::Ok &&
            store.History({}, records) == LedgerStatus::Ok && records.size() > 50)
            break;
    }
    ::kill(child, SIGKILL);
    // Waiting for the child means it is gone, and its file locks with it, before the ledger is
    // checked. SIGKILL runs no destructors, so the writer had no chance to finish.
    int status = 0;
    ::waitpid(child, &status, 0);
    ChainCheck check = Check(path);
    EXPECT_FALSE(check.broken) << check.reason;
    EXPECT_GT(check.records, 50);
    CLedgerStore store;
    ASSERT_EQ(store.Open(path, false, kLedgerBusyMs), LedgerStatus::Ok);
    std::vector<StoredRecord> records;
    ASSERT_EQ(store.History({}, records), LedgerStatus::Ok);
    // With one computer in the ledger, ids and chain places must run side by side. A record lost
    // or half kept in the middle would set them apart.
    for (const StoredRecord& record : records)
        EXPECT_EQ(record.columns.place.sequence, record.id);
}

} // namespace
