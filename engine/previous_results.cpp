/*
 * Finds the cards an earlier run did not finish and the rows that run them again.
 * ReadUnfinishedCards loads and parses the whole results file and keeps the entries whose exit
 * code is not 0; RowsToRunAgain matches them against a cards file. Both put MACs into lower case,
 * while IPs must be the same text.
 */
#include "engine/previous_results.h"

#include "ledger/json_reader.h"
#include "link/text.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

namespace {

// Larger than the results of any rack.
constexpr std::streamsize kMaxResultsBytes = 64 * 1024 * 1024;
const char* const kCannotRead = "results file %s: cannot be read";
const char* const kTooLarge = "results file %s: larger than any run's results";
const char* const kNotJson = "results file %s: not JSON (%s)";
const char* const kNotResults = "results file %s: not the results of a run over cards (no \"cards\" list)";
const char* const kBadCard = "results file %s: card %s has no exit code, IP or MAC";

// Fills the first %s with path and the second with detail in one pass, so a %s inside the path is
// not expanded.
std::string Say(const char* format, const std::string& path, const std::string& detail = {}) {
    std::string out;
    const std::string* args[] = {&path, &detail};
    std::size_t used = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's' && used < std::size(args)) {
            out += *args[used++];
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

bool ReadUnfinishedCards(const std::string& path, std::vector<UnfinishedCard>& cards, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = Say(kCannotRead, path);
        return false;
    }
    std::string text;
    char buffer[65536];
    // The last read usually comes up short and fails, but its bytes still count: 70000 bytes
    // arrive as 65536, then 4464, which gcount() lets through.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(file.gcount()));
        if (static_cast<std::streamsize>(text.size()) > kMaxResultsBytes) {
            error = Say(kTooLarge, path);
            return false;
        }
    }
    // Reaching the end sets the fail bit too, so only bad() tells a read error from a normal end.
    if (file.bad()) {
        error = Say(kCannotRead, path);
        return false;
    }
    JsonValue document;
    std::string why;
    if (!ParseJson(text, document, why)) {
        error = Say(kNotJson, path, why);
        return false;
    }
    const JsonValue* list = document.kind == JsonValue::Kind::Object ? document.Find("cards") : nullptr;
    if (list == nullptr || list->kind != JsonValue::Kind::Array) {
        error = Say(kNotResults, path);
        return false;
    }
    // Failures up to here leave the caller's list as it was; a bad entry below can leave it partly
    // filled, so use it only after true.
    cards.clear();
    for (std::size_t i = 0; i < list->items.size(); ++i) {
        const JsonValue& card = list->items[i];
        const JsonValue* code = card.kind == JsonValue::Kind::Object ? card.Find("exit_code") : nullptr;
        const JsonValue* address = card.kind == JsonValue::Kind::Object ? card.Find("card") : nullptr;
        // A "card" that is not an object has no members, so String() gives empty text and the
        // entry is refused. An exit code like 1.5 passes, but Integer() then returns its fallback
        // 1, which counts as unfinished.
        if (code == nullptr || code->kind != JsonValue::Kind::Number || address == nullptr ||
            address->String("ip").empty() || address->String("mac").empty()) {
            error = Say(kBadCard, path, std::to_string(i + 1));
            return false;
        }
        // Anything but success: failed, stopped or not started.
        if (card.Integer("exit_code", 1) != 0)
            cards.push_back({address->String("ip"), Lower(address->String("mac"))});
    }
    return true;
}

std::vector<CardRow> RowsToRunAgain(const std::vector<CardRow>& rows,
                                    const std::vector<UnfinishedCard>& cards) {
    std::vector<CardRow> again;
    // A row listed twice is taken twice; a card without a row is passed over.
    for (const CardRow& row : rows) {
        const std::string ip = Narrow(row.address.IpText());
        const std::string mac = Lower(Narrow(row.address.MacText()));
        if (std::any_of(cards.begin(), cards.end(),
                        [&](const UnfinishedCard& card) { return card.ip == ip && card.mac == mac; }))
            again.push_back(row);
    }
    return again;
}
