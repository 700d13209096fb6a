// The ledger of a build without SQLite: every operation says that this build keeps none.
#include "ledger/ledger_store.h"
#include "ledger/ledger_writer.h"

struct CLedgerStore::Database {};

CLedgerStore::CLedgerStore() = default;
CLedgerStore::~CLedgerStore() = default;
bool CLedgerStore::IsOpen() const {
    return false;
}
LedgerStatus CLedgerStore::Open(const std::string&, bool, int) {
    return LedgerStatus::NotAvailable;
}
LedgerStatus CLedgerStore::Append(const std::vector<LedgerRecord>&, const std::string&, const std::string&) {
    return LedgerStatus::NotAvailable;
}
LedgerStatus CLedgerStore::History(const HistoryFilter&, std::vector<StoredRecord>&) {
    return LedgerStatus::NotAvailable;
}
LedgerStatus CLedgerStore::Inventory(std::vector<InventoryRow>&) {
    return LedgerStatus::NotAvailable;
}
LedgerStatus CLedgerStore::Verify(ChainCheck&) {
    return LedgerStatus::NotAvailable;
}
LedgerStatus CLedgerStore::Export(std::string&) {
    return LedgerStatus::NotAvailable;
}
LedgerStatus CLedgerStore::Import(const std::string&, ImportCount&, std::string&) {
    return LedgerStatus::NotAvailable;
}
bool LedgerBuilt() {
    return false;
}
