#include "ledger/json_reader.h"
#include "ledger/ledger_platform.h"
#include "ledger/ledger_store.h"
#include "ledger/ledger_writer.h"
#include "ledger/sha256.h"

#include <sqlite3.h>

#include <map>
#include <random>
#include <utility>

namespace {

const char* const kSchema = R"(
CREATE TABLE IF NOT EXISTS ledger_meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS records(
  id INTEGER PRIMARY KEY,
  chain TEXT NOT NULL,
  sequence INTEGER NOT NULL,
  previous TEXT NOT NULL,
  hash TEXT NOT NULL UNIQUE,
  time TEXT NOT NULL,
  card_key TEXT NOT NULL,
  serial TEXT NOT NULL,
  mac TEXT NOT NULL,
  ip TEXT NOT NULL,
  command TEXT NOT NULL,
  exit_code INTEGER NOT NULL,
  result TEXT NOT NULL,
  identity_read INTEGER NOT NULL,
  firmware_version TEXT NOT NULL,
  firmware_date TEXT NOT NULL,
  hardware_version TEXT NOT NULL,
  body TEXT NOT NULL,
  UNIQUE(chain, sequence));
CREATE INDEX IF NOT EXISTS records_by_card ON records(card_key, time);
CREATE INDEX IF NOT EXISTS records_by_mac ON records(mac, time);
CREATE INDEX IF NOT EXISTS records_by_ip ON records(ip, time);
CREATE INDEX IF NOT EXISTS records_by_time ON records(time);
CREATE TABLE IF NOT EXISTS card_state(
  card_key TEXT PRIMARY KEY,
  last_time TEXT NOT NULL,
  last_id INTEGER NOT NULL,
  seen_time TEXT,
  seen_id INTEGER);
CREATE TRIGGER IF NOT EXISTS records_never_change BEFORE UPDATE ON records
  BEGIN SELECT RAISE(ABORT, 'ledger records are never changed'); END;
CREATE TRIGGER IF NOT EXISTS records_never_removed BEFORE DELETE ON records
  BEGIN SELECT RAISE(ABORT, 'ledger records are never removed'); END;
)";
const char* const kChainKey = "chain";
const char* const kCardKeyByMac = "mac ";

LedgerStatus StatusOf(int code) {
    switch (code & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
        return LedgerStatus::Ok;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return LedgerStatus::Locked;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return LedgerStatus::Corrupt;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_FULL:
        return LedgerStatus::CannotOpen;
    default:
        return LedgerStatus::Failed;
    }
}

std::string NewChainId() {
    std::random_device device;
    std::uint8_t bytes[8];
    for (std::uint8_t& byte : bytes)
        byte = static_cast<std::uint8_t>(device());
    return HexOf(bytes, sizeof bytes);
}

// A prepared statement, finalized on every path.
class CStatement {
public:
    CStatement(sqlite3* db, const char* sql) {
        m_code = sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr);
    }
    ~CStatement() { sqlite3_finalize(m_statement); }
    CStatement(const CStatement&) = delete;
    CStatement& operator=(const CStatement&) = delete;
    int Prepared() const { return m_code; }
    CStatement& Bind(int index, const std::string& text) {
        sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    CStatement& Bind(int index, std::int64_t value) {
        sqlite3_bind_int64(m_statement, index, value);
        return *this;
    }
    int Step() { return sqlite3_step(m_statement); }
    void Reset() {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    std::string Text(int column) const {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
        return text != nullptr
                   ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)))
                   : std::string();
    }
    std::int64_t Integer(int column) const { return sqlite3_column_int64(m_statement, column); }

private:
    sqlite3_stmt* m_statement = nullptr;
    int m_code = SQLITE_OK;
};

} // namespace

struct CLedgerStore::Database {
    sqlite3* db = nullptr;
    ~Database() { sqlite3_close_v2(db); }

    int Exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
    // The card a record belongs to: its serial when read, else the serial last read at its MAC,
    // else its MAC.
    std::string CardKey(const RecordColumns& columns) {
        if (!columns.serial.empty())
            return columns.serial;
        CStatement query(
            db, "SELECT serial FROM records WHERE mac = ?1 AND serial <> '' ORDER BY time DESC LIMIT 1");
        query.Bind(1, columns.mac);
        if (query.Step() == SQLITE_ROW)
            return query.Text(0);
        return kCardKeyByMac + columns.mac;
    }
    int Insert(const std::string& text, const std::string& hash, const RecordColumns& c) {
        const std::string key = CardKey(c);
        CStatement insert(
            db, "INSERT INTO records(chain, sequence, previous, hash, time, card_key, serial, mac, ip, "
                "command, exit_code, result, identity_read, firmware_version, firmware_date, "
                "hardware_version, body) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17)");
        if (insert.Prepared() != SQLITE_OK)
            return insert.Prepared();
        insert.Bind(1, c.place.chain)
            .Bind(2, c.place.sequence)
            .Bind(3, c.place.previous)
            .Bind(4, hash)
            .Bind(5, c.time)
            .Bind(6, key)
            .Bind(7, c.serial)
            .Bind(8, c.mac)
            .Bind(9, c.ip)
            .Bind(10, c.command)
            .Bind(11, static_cast<std::int64_t>(c.exitCode))
            .Bind(12, c.result)
            .Bind(13, static_cast<std::int64_t>(c.identityRead ? 1 : 0))
            .Bind(14, c.firmwareVersion)
            .Bind(15, c.firmwareDate)
            .Bind(16, c.hardwareVersion)
            .Bind(17, text);
        const int step = insert.Step();
        if (step != SQLITE_DONE)
            return step;
        return Remember(key, c, sqlite3_last_insert_rowid(db));
    }
    // The card's last record and the last one that read its identity, for the inventory: the
    // newest by time wins, whatever order the records came in (an import brings older ones later).
    int Remember(const std::string& key, const RecordColumns& c, std::int64_t id) {
        CStatement upsert(db, R"(INSERT INTO card_state(card_key, last_time, last_id, seen_time, seen_id)
  VALUES(?1, ?2, ?3, CASE WHEN ?4 THEN ?2 END, CASE WHEN ?4 THEN ?3 END)
  ON CONFLICT(card_key) DO UPDATE SET
    last_id = CASE WHEN excluded.last_time >= last_time THEN excluded.last_id ELSE last_id END,
    last_time = CASE WHEN excluded.last_time >= last_time THEN excluded.last_time ELSE last_time END,
    seen_id = CASE WHEN excluded.seen_time IS NOT NULL AND (seen_time IS NULL OR excluded.seen_time >= seen_time)
                   THEN excluded.seen_id ELSE seen_id END,
    seen_time = CASE WHEN excluded.seen_time IS NOT NULL AND (seen_time IS NULL OR excluded.seen_time >= seen_time)
                     THEN excluded.seen_time ELSE seen_time END)");
        if (upsert.Prepared() != SQLITE_OK)
            return upsert.Prepared();
        upsert.Bind(1, key).Bind(2, c.time).Bind(3, id).Bind(
            4, static_cast<std::int64_t>(c.identityRead ? 1 : 0));
        return upsert.Step();
    }
    // The last record of a chain: its sequence and hash (0 and no hash when it has none).
    int Head(const std::string& chain, std::int64_t& sequence, std::string& hash) {
        CStatement query(
            db, "SELECT sequence, hash FROM records WHERE chain = ?1 ORDER BY sequence DESC LIMIT 1");
        query.Bind(1, chain);
        const int step = query.Step();
        sequence = 0;
        hash = kNoPreviousHash;
        if (step == SQLITE_ROW) {
            sequence = query.Integer(0);
            hash = query.Text(1);
            return SQLITE_OK;
        }
        return step == SQLITE_DONE ? SQLITE_OK : step;
    }
};

CLedgerStore::CLedgerStore() = default;
CLedgerStore::~CLedgerStore() = default;

bool CLedgerStore::IsOpen() const {
    return m_db != nullptr;
}

LedgerStatus CLedgerStore::Open(const std::string& path, bool create, int busyMs) {
    m_db.reset();
    m_detail.clear();
    if (create && !MakePrivateFile(path, m_detail))
        return LedgerStatus::CannotOpen;
    auto database = std::make_unique<Database>();
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW;
    int code = sqlite3_open_v2(path.c_str(), &database->db, flags, nullptr);
    const auto failed = [&](int failure) {
        m_detail = database->db != nullptr ? sqlite3_errmsg(database->db) : sqlite3_errstr(failure);
        return StatusOf(failure) == LedgerStatus::Ok ? LedgerStatus::Failed : StatusOf(failure);
    };
    if (code != SQLITE_OK)
        return failed(code);
    sqlite3_busy_timeout(database->db, busyMs);
    // The log of the last runs' records is folded into the file now, as the file is opened (while a
    // run's cards connect), never while records are written or as the run's writer closes the
    // file at the end of the run: the end of a run waits for its own records only.
    sqlite3_db_config(database->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_extended_result_codes(database->db, 0);
    // WAL keeps a transaction whole or absent after a crash or a lost power; NORMAL syncs at the
    // checkpoints, which keeps a commit short without ever leaving half a record.
    if ((code = database->Exec("PRAGMA journal_mode=WAL")) != SQLITE_OK ||
        (code = database->Exec("PRAGMA synchronous=NORMAL")) != SQLITE_OK ||
        (code = database->Exec("PRAGMA wal_autocheckpoint=0")) != SQLITE_OK)
        return failed(code);
    // Passive: it never waits for another program nor holds the file against it; what a reader
    // still uses is left for the next time. Once folded in, the next write starts the log afresh,
    // so an opening reads only the last run's records from it.
    database->Exec("PRAGMA wal_checkpoint(PASSIVE)");
    // The schema and this file's chain id, made once.
    if ((code = database->Exec("BEGIN IMMEDIATE")) != SQLITE_OK)
        return failed(code);
    if ((code = database->Exec(kSchema)) != SQLITE_OK) {
        const LedgerStatus status = failed(code);
        database->Exec("ROLLBACK");
        return status;
    }
    {
        CStatement query(database->db, "SELECT value FROM ledger_meta WHERE key = ?1");
        query.Bind(1, std::string(kChainKey));
        code = query.Step();
        if (code == SQLITE_ROW)
            m_chain = query.Text(0);
    }
    if (code == SQLITE_DONE) {
        m_chain = NewChainId();
        CStatement insert(database->db, "INSERT INTO ledger_meta(key, value) VALUES(?1, ?2)");
        insert.Bind(1, std::string(kChainKey)).Bind(2, m_chain);
        code = insert.Step();
        code = code == SQLITE_DONE ? SQLITE_ROW : code;
    }
    if (code != SQLITE_ROW || (code = database->Exec("COMMIT")) != SQLITE_OK) {
        const LedgerStatus status = failed(code);
        database->Exec("ROLLBACK");
        return status;
    }
    m_db = std::move(database);
    return LedgerStatus::Ok;
}

LedgerStatus CLedgerStore::Append(const std::vector<LedgerRecord>& records, const std::string& computer,
                                  const std::string& user) {
    if (!m_db)
        return LedgerStatus::CannotOpen;
    const auto failed = [&](int code) {
        m_detail = sqlite3_errmsg(m_db->db);
        m_db->Exec("ROLLBACK");
        const LedgerStatus status = StatusOf(code);
        return status == LedgerStatus::Ok ? LedgerStatus::Failed : status;
    };
    int code = m_db->Exec("BEGIN IMMEDIATE");
    if (code != SQLITE_OK)
        return failed(code);
    ChainPlace place;
    place.chain = m_chain;
    place.computer = computer;
    place.user = user;
    if ((code = m_db->Head(m_chain, place.sequence, place.previous)) != SQLITE_OK)
        return failed(code);
    for (const LedgerRecord& given : records) {
        ++place.sequence;
        LedgerRecord timed;
        if (given.time.empty()) {
            timed = given;
            timed.time = UtcNow();
        }
        const LedgerRecord& record = given.time.empty() ? timed : given;
        const std::string text = CanonicalText(record, place);
        const std::string hash = Sha256Hex(text);
        RecordColumns columns;
        std::string error;
        if (!ColumnsOf(text, columns, error)) {
            m_detail = error;
            m_db->Exec("ROLLBACK");
            return LedgerStatus::Failed;
        }
        if ((code = m_db->Insert(text, hash, columns)) != SQLITE_DONE)
            return failed(code);
        place.previous = hash;
    }
    if ((code = m_db->Exec("COMMIT")) != SQLITE_OK)
        return failed(code);
    return LedgerStatus::Ok;
}

LedgerStatus CLedgerStore::History(const HistoryFilter& filter, std::vector<StoredRecord>& records) {
    if (!m_db)
        return LedgerStatus::CannotOpen;
    std::string sql = "SELECT id, hash, body FROM records WHERE time >= ?2";
    std::string key;
    if (!filter.serial.empty()) {
        sql += " AND card_key = ?1"; // a record that read serial S has S as its card
        key = filter.serial;
    } else if (!filter.mac.empty()) {
        sql += " AND mac = ?1";
        key = filter.mac;
    } else if (!filter.ip.empty()) {
        sql += " AND ip = ?1";
        key = filter.ip;
    }
    sql += " ORDER BY time, id";
    CStatement query(m_db->db, sql.c_str());
    if (query.Prepared() != SQLITE_OK) {
        m_detail = sqlite3_errmsg(m_db->db);
        return StatusOf(query.Prepared());
    }
    if (!key.empty())
        query.Bind(1, key);
    query.Bind(2, filter.since);
    int code;
    while ((code = query.Step()) == SQLITE_ROW) {
        StoredRecord record;
        record.id = query.Integer(0);
        record.hash = query.Text(1);
        record.text = query.Text(2);
        std::string error;
        ColumnsOf(record.text, record.columns, error);
        records.push_back(std::move(record));
    }
    if (code != SQLITE_DONE) {
        m_detail = sqlite3_errmsg(m_db->db);
        return StatusOf(code);
    }
    return LedgerStatus::Ok;
}

LedgerStatus CLedgerStore::Inventory(std::vector<InventoryRow>& rows) {
    if (!m_db)
        return LedgerStatus::CannotOpen;
    CStatement query(m_db->db,
                     "SELECT last.serial, last.mac, last.ip, last.time, last.result, last.command, "
                     "seen.serial, seen.firmware_version, seen.firmware_date, seen.hardware_version, "
                     "seen.time, seen.id IS NOT NULL FROM card_state "
                     "JOIN records AS last ON last.id = card_state.last_id "
                     "LEFT JOIN records AS seen ON seen.id = card_state.seen_id "
                     "ORDER BY card_state.card_key");
    if (query.Prepared() != SQLITE_OK) {
        m_detail = sqlite3_errmsg(m_db->db);
        return StatusOf(query.Prepared());
    }
    int code;
    while ((code = query.Step()) == SQLITE_ROW) {
        InventoryRow row;
        row.serial = query.Text(0);
        row.mac = query.Text(1);
        row.ip = query.Text(2);
        row.lastTime = query.Text(3);
        row.lastResult = query.Text(4);
        row.lastCommand = query.Text(5);
        if (query.Integer(11) != 0) {
            if (row.serial.empty())
                row.serial = query.Text(6);
            row.firmwareVersion = query.Text(7);
            row.firmwareDate = query.Text(8);
            row.hardwareVersion = query.Text(9);
            row.lastSeen = query.Text(10);
        }
        rows.push_back(std::move(row));
    }
    if (code != SQLITE_DONE) {
        m_detail = sqlite3_errmsg(m_db->db);
        return StatusOf(code);
    }
    return LedgerStatus::Ok;
}

LedgerStatus CLedgerStore::Verify(ChainCheck& check) {
    check = ChainCheck();
    if (!m_db)
        return LedgerStatus::CannotOpen;
    CStatement query(m_db->db,
                     "SELECT id, chain, sequence, previous, hash, time, serial, mac, ip, exit_code, "
                     "body FROM records ORDER BY id");
    if (query.Prepared() != SQLITE_OK) {
        m_detail = sqlite3_errmsg(m_db->db);
        return StatusOf(query.Prepared());
    }
    // Each chain's last record so far: its sequence and hash.
    std::map<std::string, std::pair<std::int64_t, std::string>> heads;
    int code;
    while ((code = query.Step()) == SQLITE_ROW) {
        ++check.records;
        const std::int64_t id = query.Integer(0);
        const std::string chain = query.Text(1);
        const std::int64_t sequence = query.Integer(2);
        const std::string previous = query.Text(3);
        const std::string hash = query.Text(4);
        const std::string body = query.Text(10);
        auto [head, added] = heads.try_emplace(chain, 0, kNoPreviousHash);
        check.chains += added ? 1 : 0;
        std::string reason;
        RecordColumns columns;
        std::string error;
        if (Sha256Hex(body) != hash)
            reason = "its text does not match its hash (it was changed after it was written)";
        else if (!ColumnsOf(body, columns, error))
            reason = "its text is no ledger record (" + error + ")";
        else if (columns.place.chain != chain || columns.place.sequence != sequence ||
                 columns.place.previous != previous || columns.time != query.Text(5) ||
                 columns.serial != query.Text(6) || columns.mac != query.Text(7) ||
                 columns.ip != query.Text(8) || columns.exitCode != query.Integer(9))
            reason = "its columns differ from its text (they were changed after it was written)";
        else if (sequence != head->second.first + 1)
            reason =
                "record " + std::to_string(head->second.first + 1) + " of its chain is missing before it";
        else if (previous != head->second.second)
            reason = "it does not follow the record before it (the previous hash differs)";
        if (!reason.empty()) {
            check.broken = true;
            check.brokenId = id;
            check.brokenChain = chain;
            check.brokenSequence = sequence;
            check.reason = reason;
            return LedgerStatus::Ok;
        }
        head->second = {sequence, hash};
    }
    if (code != SQLITE_DONE) {
        m_detail = sqlite3_errmsg(m_db->db);
        return StatusOf(code);
    }
    return LedgerStatus::Ok;
}

LedgerStatus CLedgerStore::Export(std::string& lines) {
    if (!m_db)
        return LedgerStatus::CannotOpen;
    CStatement query(m_db->db, "SELECT hash, body FROM records ORDER BY id");
    int code;
    while ((code = query.Step()) == SQLITE_ROW)
        lines += "{\"hash\":\"" + query.Text(0) + "\",\"record\":" + query.Text(1) + "}\n";
    if (code != SQLITE_DONE) {
        m_detail = sqlite3_errmsg(m_db->db);
        return StatusOf(code);
    }
    return LedgerStatus::Ok;
}

LedgerStatus CLedgerStore::Import(const std::string& lines, ImportCount& count, std::string& error) {
    count = ImportCount();
    if (!m_db)
        return LedgerStatus::CannotOpen;
    int code = m_db->Exec("BEGIN IMMEDIATE");
    const auto failed = [&](int failure) {
        m_detail = sqlite3_errmsg(m_db->db);
        m_db->Exec("ROLLBACK");
        const LedgerStatus status = StatusOf(failure);
        return status == LedgerStatus::Ok ? LedgerStatus::Failed : status;
    };
    if (code != SQLITE_OK)
        return failed(code);
    const auto refuse = [&](std::size_t lineNumber, const std::string& why) {
        error = "line " + std::to_string(lineNumber) + ": " + why;
        m_db->Exec("ROLLBACK");
        count = ImportCount();
        return LedgerStatus::Failed;
    };
    std::size_t start = 0;
    std::size_t lineNumber = 0;
    while (start < lines.size()) {
        std::size_t end = lines.find('\n', start);
        if (end == std::string::npos)
            end = lines.size();
        std::string line = lines.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        std::string text, hash, why;
        RecordColumns columns;
        if (!ReadExportLine(line, text, hash, why) || !ColumnsOf(text, columns, why))
            return refuse(lineNumber, why);
        {
            CStatement present(m_db->db, "SELECT 1 FROM records WHERE hash = ?1");
            present.Bind(1, hash);
            if ((code = present.Step()) == SQLITE_ROW) {
                ++count.present;
                continue;
            }
            if (code != SQLITE_DONE)
                return failed(code);
        }
        std::int64_t headSequence = 0;
        std::string headHash;
        if ((code = m_db->Head(columns.place.chain, headSequence, headHash)) != SQLITE_OK)
            return failed(code);
        if (columns.place.sequence <= headSequence)
            return refuse(lineNumber, "record " + std::to_string(columns.place.sequence) + " of chain " +
                                          columns.place.chain + " is another record in this ledger");
        if (columns.place.sequence != headSequence + 1)
            return refuse(lineNumber, "record " + std::to_string(headSequence + 1) + " of chain " +
                                          columns.place.chain + " is missing before it");
        if (columns.place.previous != headHash)
            return refuse(lineNumber,
                          "it does not follow the record before it in chain " + columns.place.chain);
        if ((code = m_db->Insert(text, hash, columns)) != SQLITE_DONE)
            return failed(code);
        ++count.added;
    }
    if ((code = m_db->Exec("COMMIT")) != SQLITE_OK)
        return failed(code);
    // A large import is folded into the file now, not by the next run's writer.
    m_db->Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return LedgerStatus::Ok;
}

bool LedgerBuilt() {
    return true;
}
