#include "ledger/ledger_store.h"

#include "ledger/json_reader.h"
#include "ledger/ledger_writer.h"
#include "ledger/sha256.h"

#include <fstream>

const char* LedgerStatusText(LedgerStatus status) {
    switch (status) {
    case LedgerStatus::Ok:
        return "written";
    case LedgerStatus::Off:
        return "is off (--no-ledger)";
    case LedgerStatus::NotAvailable:
        return "is not kept by this build";
    case LedgerStatus::CannotOpen:
        return "cannot be opened or written";
    case LedgerStatus::Locked:
        return "is locked by another program";
    case LedgerStatus::Corrupt:
        return "is damaged or is no ledger";
    case LedgerStatus::Failed:
        return "refused the record";
    }
    return "refused the record";
}

bool ReadExportLine(const std::string& line, std::string& text, std::string& hash, std::string& error) {
    JsonValue json;
    if (!ParseJson(line, json, error))
        return false;
    const JsonValue* record = json.Find("record");
    hash = json.String("hash");
    if (json.kind != JsonValue::Kind::Object || record == nullptr ||
        record->kind != JsonValue::Kind::Object || hash.size() != 64) {
        error = "not a ledger export line";
        return false;
    }
    text = std::string(record->raw);
    if (Sha256Hex(text) != hash) {
        error = "the record does not match its hash (it was changed after it was written)";
        return false;
    }
    return true;
}

LedgerStatus OpenLedgerForReading(const std::string& path, CLedgerStore& store, bool& missing) {
    missing = false;
    std::ifstream probe(path, std::ios::binary);
    if (!probe) {
        missing = true;
        return LedgerStatus::Ok;
    }
    return store.Open(path, false, kLedgerBusyMs);
}
