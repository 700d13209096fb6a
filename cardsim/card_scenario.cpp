#include "cardsim/card_scenario.h"

#include "cardsim/card_settings.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace cardsim {

namespace {

constexpr const char* TEXT_UNKNOWN_ACTION = "unknown action";
constexpr const char* TEXT_UNKNOWN_KEY = "unknown key";
constexpr const char* TEXT_BAD_NUMBER = "bad number for";
constexpr const char* TEXT_BAD_QUOTE = "unterminated quoted value";
constexpr const char* TEXT_BAD_ESCAPE = "bad escape in quoted value";
constexpr const char* TEXT_MISSING_EQUALS = "expected key=value, got";
constexpr const char* TEXT_NEEDS_TEXT = "replace needs text=";
constexpr const char* TEXT_NEEDS_BYTES = "oversize needs bytes=";
constexpr const char* TEXT_CANNOT_OPEN = "cannot open scenario file";
constexpr const char* TEXT_LINE = "line";
constexpr const char* TEXT_OUT_OF_RANGE = "must be";

// What each number of a rule may hold; anything outside is refused with its range.
struct NumberRange {
    const char* key;
    int FaultRule::*field;
    int low;
    int high;
};

// CheckFaultRule walks this table through the member pointers. ParseRule picks its target field in
// its own chain of keys, so a new numeric key needs an entry in both places, and its default in
// FaultRule must lie within the range, or rules that omit the key are refused.
constexpr NumberRange RANGES[] = {
    {"n", &FaultRule::nth, 1, SCENARIO_MAX_OCCURRENCE},
    {"count", &FaultRule::count, 1, SCENARIO_MAX_OCCURRENCE},
    {"code", &FaultRule::code, 0, SCENARIO_MAX_CODE},
    {"ms", &FaultRule::delayMs, 0, SCENARIO_MAX_DELAY_MS},
    {"bytes", &FaultRule::bytes, 0, SCENARIO_MAX_DATAGRAM},
    {"line", &FaultRule::line, -1, SCENARIO_MAX_LINE},
};

struct ActionName {
    const char* name;
    FaultAction action;
};

constexpr ActionName ACTIONS[] = {
    {"refuse", FaultAction::Refuse},
    {"resend", FaultAction::Resend},
    {"corrupt", FaultAction::CorruptChecksum},
    {"drop", FaultAction::Drop},
    {"delay", FaultAction::Delay},
    {"hold", FaultAction::Hold},
    {"foreign", FaultAction::ForeignSource},
    {"oversize", FaultAction::Oversize},
    {"replace", FaultAction::Replace},
    {"epm", FaultAction::Epm},
    {"lose", FaultAction::Lose},
};

// The number must fill the whole text: "12x" fails because from_chars stops before last, and a
// value too large for int fails through ec.
bool ParseInt(std::string_view text, int& value) {
    if (text.empty())
        return false;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars takes a minus sign but no plus, so a leading plus is skipped here; a lone "+"
    // leaves an empty range, which from_chars refuses.
    if (*first == '+')
        ++first;
    auto [end, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && end == last;
}

// Splits one rule line into words; a word may hold a double-quoted part with escapes.
bool SplitWords(std::string_view line, std::vector<std::string>& words, std::string& error) {
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        // A '#' opens a comment only where a word would begin; inside a word, as in text=a#b, it
        // is kept.
        if (i >= line.size() || line[i] == '#')
            break;
        std::string word;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            // Quotes may open anywhere in a word and are removed from it: cmd="* E" becomes the
            // one word cmd=* E, because the inner loop does not stop at blanks.
            if (line[i] != '"') {
                word += line[i++];
                continue;
            }
            ++i;
            bool closed = false;
            while (i < line.size()) {
                const char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c != '\\') {
                    word += c;
                    continue;
                }
                if (i >= line.size()) {
                    error = TEXT_BAD_ESCAPE;
                    return false;
                }
                const char e = line[i++];
                switch (e) {
                case 'r':
                    word += '\r';
                    break;
                case 'n':
                    word += '\n';
                    break;
                case 't':
                    word += '\t';
                    break;
                case '\\':
                    word += '\\';
                    break;
                case '"':
                    word += '"';
                    break;
                case 'x': {
                    // Exactly two digits are taken; the bounds tests give -1 at the end of the
                    // line instead of reading past it. \x41 yields 4 * 16 + 1 = 65, the letter A.
                    const int high = i < line.size() ? HexDigitValue(line[i]) : -1;
                    const int low = i + 1 < line.size() ? HexDigitValue(line[i + 1]) : -1;
                    if (high < 0 || low < 0) {
                        error = TEXT_BAD_ESCAPE;
                        return false;
                    }
                    word += static_cast<char>(high * 16 + low);
                    i += 2;
                    break;
                }
                default:
                    error = TEXT_BAD_ESCAPE;
                    return false;
                }
            }
            if (!closed) {
                error = TEXT_BAD_QUOTE;
                return false;
            }
        }
        words.push_back(std::move(word));
    }
    return true;
}

// Returns true with empty set for a blank or comment line, leaving rule untouched. Only fields
// named by a key are written, so the caller must pass a fresh FaultRule for the defaults to hold;
// a key given twice keeps its last value.
bool ParseRule(std::string_view line, bool& empty, FaultRule& rule, std::string& error) {
    std::vector<std::string> words;
    if (!SplitWords(line, words, error))
        return false;
    empty = words.empty();
    if (empty)
        return true;

    bool known = false;
    for (const ActionName& a : ACTIONS) {
        if (words[0] == a.name) {
            rule.action = a.action;
            known = true;
        }
    }
    if (!known) {
        error = std::string(TEXT_UNKNOWN_ACTION) + " '" + words[0] + "'";
        return false;
    }

    bool hasBytes = false;
    for (std::size_t k = 1; k < words.size(); ++k) {
        const std::string& word = words[k];
        // The first '=' separates, so a value may contain more of them: text=a=b has the value
        // a=b.
        const std::size_t eq = word.find('=');
        if (eq == std::string::npos) {
            error = std::string(TEXT_MISSING_EQUALS) + " '" + word + "'";
            return false;
        }
        const std::string key = word.substr(0, eq);
        const std::string value = word.substr(eq + 1);
        // Stays null for text keys; a numeric key points it at its field, and the one ParseInt
        // call after the chain does the conversion.
        int* number = nullptr;
        if (key == "cmd") {
            rule.command = value;
        } else if (key == "address") {
            rule.address = value;
        } else if (key == "text") {
            rule.text = value;
            rule.hasText = true;
        } else if (key == "class") {
            rule.resultClass = value;
        } else if (key == "detail") {
            rule.detail = value;
        } else if (key == "n") {
            number = &rule.nth;
        } else if (key == "count") {
            number = &rule.count;
        } else if (key == "code") {
            number = &rule.code;
        } else if (key == "ms") {
            number = &rule.delayMs;
        } else if (key == "bytes") {
            number = &rule.bytes;
            hasBytes = true;
        } else if (key == "line") {
            number = &rule.line;
        } else {
            error = std::string(TEXT_UNKNOWN_KEY) + " '" + key + "'";
            return false;
        }
        if (number != nullptr && !ParseInt(value, *number)) {
            error = std::string(TEXT_BAD_NUMBER) + " " + key;
            return false;
        }
    }
    // An empty command means every command, so without this default an epm rule would count
    // commands other than "* E" too.
    if (rule.action == FaultAction::Epm && rule.command.empty())
        rule.command = "* E";
    if (!CheckFaultRule(rule, error))
        return false;
    // Tests the flag rather than the string, so an explicit text="" is accepted as an empty
    // replacement.
    if (rule.action == FaultAction::Replace && !rule.hasText) {
        error = TEXT_NEEDS_TEXT;
        return false;
    }
    // The default of 0 bytes is within range, so only hasBytes can tell a missing key from
    // bytes=0.
    if (rule.action == FaultAction::Oversize && !hasBytes) {
        error = TEXT_NEEDS_BYTES;
        return false;
    }
    return true;
}

} // namespace

const char* const SCENARIO_FORMAT_HELP =
    "Scenario file: one rule per line, '#' starts a comment.\n"
    "  <action> key=value ...\n"
    "actions: refuse code=C | resend | corrupt | drop [line=I] | delay ms=D [line=I] |\n"
    "         hold ms=D [line=I] (the network holds the reply back; later ones overtake it) |\n"
    "         foreign [address=A] [text=T] | oversize bytes=B | replace [line=I] text=T |\n"
    "         epm [class=K] [detail=D] [ms=RUN] (\"* E\" answers K and D after RUN ms) |\n"
    "         lose (the computer's datagram never reaches the card)\n"
    "keys:    cmd=WORD (\"P\", \"* E\", checksum; for lose also data, ack; for drop, delay\n"
    "         and replace also ack: the block sent again after RESEND; default: every command)\n"
    "         n=N (first occurrence, from 1)  count=K (occurrences from the N-th on)\n"
    "ranges:  n, count 1..1000000; code 0..999; ms 0..600000; bytes 0..65507; line -1..1000\n"
    "values may be quoted, with escapes \\r \\n \\t \\\\ \\\" \\xHH. Examples:\n"
    "  refuse cmd=P n=2 code=9\n"
    "  resend n=1 count=2\n"
    "  corrupt n=1\n"
    "  drop cmd=\"* F\"\n"
    "  delay cmd=J ms=300\n"
    "  delay cmd=\"* V\" line=1 ms=450   # only the value line comes late\n"
    "  hold cmd=C ms=1200               # the copy's answer overtaken by later datagrams\n"
    "  foreign cmd=K address=127.41.8.12\n"
    "  oversize cmd=J bytes=2000\n"
    "  replace cmd=J line=1 text=\"1234\\r\\n\"\n"
    "  epm class=3 detail=4294967295 ms=2500\n"
    "  lose cmd=data n=5                # the fifth data line never arrives\n";

namespace fault {

// As in the other builders, fields without a parameter keep their FaultRule defaults. Refuse("P",
// 2, 9) equals the line "refuse cmd=P n=2 code=9", with count left at 1.
FaultRule Refuse(std::string command, int nth, int code) {
    FaultRule rule;
    rule.action = FaultAction::Refuse;
    rule.command = std::move(command);
    rule.nth = nth;
    rule.code = code;
    return rule;
}

// No command is set, since resend rules ignore it; the same holds for CorruptChecksum.
FaultRule Resend(int nth, int count) {
    FaultRule rule;
    rule.action = FaultAction::Resend;
    rule.nth = nth;
    rule.count = count;
    return rule;
}

FaultRule CorruptChecksum(int nth, int count) {
    FaultRule rule;
    rule.action = FaultAction::CorruptChecksum;
    rule.nth = nth;
    rule.count = count;
    return rule;
}

FaultRule Drop(std::string command, int nth, int line) {
    FaultRule rule;
    rule.action = FaultAction::Drop;
    rule.command = std::move(command);
    rule.nth = nth;
    rule.line = line;
    return rule;
}

FaultRule Delay(std::string command, int nth, int delayMs, int line) {
    FaultRule rule;
    rule.action = FaultAction::Delay;
    rule.command = std::move(command);
    rule.nth = nth;
    rule.delayMs = delayMs;
    rule.line = line;
    return rule;
}

FaultRule Hold(std::string command, int nth, int holdMs, int line) {
    FaultRule rule;
    rule.action = FaultAction::Hold;
    rule.command = std::move(command);
    rule.nth = nth;
    rule.delayMs = holdMs;
    rule.line = line;
    return rule;
}

FaultRule ForeignSource(std::string command, int nth, std::string address) {
    FaultRule rule;
    rule.action = FaultAction::ForeignSource;
    rule.command = std::move(command);
    rule.nth = nth;
    rule.address = std::move(address);
    return rule;
}

FaultRule Oversize(std::string command, int nth, int bytes) {
    FaultRule rule;
    rule.action = FaultAction::Oversize;
    rule.command = std::move(command);
    rule.nth = nth;
    rule.bytes = bytes;
    return rule;
}

// Setting hasText marks the text as given even when it is empty, as the parser does for text="".
FaultRule Replace(std::string command, int nth, int line, std::string text) {
    FaultRule rule;
    rule.action = FaultAction::Replace;
    rule.command = std::move(command);
    rule.nth = nth;
    rule.line = line;
    rule.hasText = true;
    rule.text = std::move(text);
    return rule;
}

// The run time travels in delayMs, the field that the key ms fills for parsed rules.
FaultRule Epm(int nth, std::string resultClass, std::string detail, int runMs) {
    FaultRule rule;
    rule.action = FaultAction::Epm;
    rule.command = "* E";
    rule.nth = nth;
    rule.resultClass = std::move(resultClass);
    rule.detail = std::move(detail);
    rule.delayMs = runMs;
    return rule;
}

FaultRule Lose(std::string command, int nth, int count) {
    FaultRule rule;
    rule.action = FaultAction::Lose;
    rule.command = std::move(command);
    rule.nth = nth;
    rule.count = count;
    return rule;
}

} // namespace fault

// Stops at the first number out of range, in table order; count=0 gives "count must be 1..1000000,
// got 0". Only numbers are checked, not whether the action has the text it needs.
bool CheckFaultRule(const FaultRule& rule, std::string& error) {
    for (const NumberRange& range : RANGES) {
        const int value = rule.*range.field;
        if (value < range.low || value > range.high) {
            error = std::string(range.key) + " " + TEXT_OUT_OF_RANGE + " " + std::to_string(range.low) +
                    ".." + std::to_string(range.high) + ", got " + std::to_string(value);
            return false;
        }
    }
    return true;
}

bool CheckScenario(const Scenario& scenario, std::string& error) {
    for (std::size_t i = 0; i < scenario.rules.size(); ++i) {
        if (!CheckFaultRule(scenario.rules[i], error)) {
            error = "rule " + std::to_string(i + 1) + ": " + error;
            return false;
        }
    }
    return true;
}

// Rules collect in a local scenario that is moved out only after the last line parses, so on
// failure the caller's scenario keeps its old content.
bool ParseScenario(std::string_view text, Scenario& scenario, std::string& error) {
    Scenario parsed;
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a further line break the rest becomes empty and ends the loop; a final line
        // break therefore adds no extra line.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Counted before parsing and for blank and comment lines too, so the number in an error
        // matches the line in the file.
        ++number;
        // Drops the CR of a CR LF ending, which would otherwise stick to the last word and spoil a
        // number.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        FaultRule rule;
        bool empty = false;
        std::string detail;
        if (!ParseRule(line, empty, rule, detail)) {
            error = std::string(TEXT_LINE) + " " + std::to_string(number) + ": " + detail;
            return false;
        }
        if (!empty)
            parsed.rules.push_back(std::move(rule));
    }
    scenario = std::move(parsed);
    return true;
}

bool LoadScenarioFile(const std::string& path, Scenario& scenario, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = std::string(TEXT_CANNOT_OPEN) + " " + path;
        return false;
    }
    std::ostringstream content;
    // An empty file sets the fail state of content, but str() still returns empty text, so it
    // loads as a scenario without rules.
    content << file.rdbuf();
    if (!ParseScenario(content.str(), scenario, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

} // namespace cardsim
