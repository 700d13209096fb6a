/*
 * Turns the command line's words into a StartOptions in one pass; nothing is printed here, a
 * refusal is only handed back as text. Help, version and the first bad value are noted in locals
 * and settled after the loop, so their order on the command line does not matter. Only an unknown
 * option ends the pass early. Rejected words go through QuotedWord before they enter a message.
 */
#include "app/start_options.h"

#include "link/ip_text.h"
#include "link/mac_text.h"
#include "link/text.h"

#include <cstdint>
#include <string_view>

namespace {

// Texts of the refusals; the entry point puts the program's name before them.
constexpr const wchar_t* kUnknownOption = L"unknown option \"%ls\"";
constexpr const wchar_t* kMissingValue = L"option %ls needs a value";
constexpr const wchar_t* kBadMac =
    L"--mac \"%ls\" is not a MAC address (up to six groups of two hex digits: 02:11:22:33:44:55)";
constexpr const wchar_t* kBadIp = L"--ip \"%ls\" is not an IPv4 address (four numbers 0-255: 192.168.1.10)";

// How much of a word from outside a message quotes.
constexpr std::size_t kQuotedLength = 60;

} // namespace

std::wstring QuotedWord(const std::wstring& word) {
    std::wstring quoted;
    // The limit counts characters of the word, not of the result: an escape such as \x09 for a tab
    // counts as one, so the quoted text can be longer than 60.
    const std::size_t shown = word.size() > kQuotedLength ? kQuotedLength : word.size();
    for (std::size_t i = 0; i < shown; ++i) {
        const wchar_t ch = word[i];
        if (ch >= 0x20 && ch < 0x7F)
            quoted += ch;
        else if (static_cast<unsigned long>(ch) <= 0xFF)
            quoted += FormatW(L"\\x%02lx", static_cast<unsigned long>(ch));
        else
            quoted += FormatW(L"\\u{%04lX}", static_cast<unsigned long>(ch));
    }
    if (shown < word.size())
        quoted += L"...";
    return quoted;
}

StartOptions ParseStartOptions(const std::vector<std::wstring>& words) {
    StartOptions options;
    bool help = false, version = false;
    std::wstring refusal; // the first malformed or missing value
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::wstring& word = words[i];
        if (word == L"--version") {
            version = true;
        } else if (word == L"--help" || word == L"-h") {
            help = true;
        } else if (word == L"--cards") {
            // The file is optional: a next word starting with "--" stays for the loop, so "--cards
            // --no-ledger" sets both options and leaves cardsFile empty. A single dash does not
            // stop it: "--cards -h" takes "-h" as the file.
            options.rack = true;
            if (i + 1 < words.size() && words[i + 1].rfind(L"--", 0) != 0)
                options.cardsFile = words[++i];
        } else if (word == L"--no-ledger") {
            options.noLedger = true;
        } else if (word == L"--ledger") {
            if (i + 1 >= words.size() || words[i + 1].empty()) {
                if (refusal.empty())
                    refusal = FormatW(kMissingValue, word.c_str());
                // An empty value is consumed too; otherwise the next round would refuse it as an
                // unknown option.
                if (i + 1 < words.size())
                    ++i;
                continue;
            }
            options.ledgerFile = words[++i];
        } else if (word == L"--mac" || word == L"--ip") {
            if (i + 1 >= words.size()) {
                if (refusal.empty())
                    refusal = FormatW(kMissingValue, word.c_str());
                continue;
            }
            const std::wstring& value = words[++i];
            std::uint32_t address = 0;
            std::wstring completed;
            if (word == L"--mac" && !value.empty() && CompleteMacText(std::wstring_view(value), completed))
                options.mac = completed;
            else if (word == L"--ip" && ParseIpv4(std::wstring_view(value), address))
                options.ip = value;
            else if (refusal.empty())
                refusal = FormatW(word == L"--mac" ? kBadMac : kBadIp, QuotedWord(value).c_str());
        } else {
            // Returning here skips the choice below, so a --help or --version already seen has no
            // effect.
            options.action = StartAction::Refuse;
            options.error = FormatW(kUnknownOption, QuotedWord(word).c_str());
            return options;
        }
    }
    if (version) {
        options.action = StartAction::Version;
    } else if (help) {
        options.action = StartAction::Help;
    } else if (!refusal.empty()) {
        options.action = StartAction::Refuse;
        options.error = refusal;
    }
    return options;
}
