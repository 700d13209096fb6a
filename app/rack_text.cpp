#include "app/rack_text.h"

#include "ledger/json_reader.h"
#include "link/json_text.h"
#include "link/shown_text.h"
#include "link/text.h"

#include <cstdint>

namespace {

constexpr const wchar_t* kCsvExtension = L".csv";
constexpr const wchar_t* kMessageLine = L"%ls: %ls";
// Between the messages of a row (its cause, then what became of the card).
constexpr const wchar_t* kMessageSeparator = L"; ";
constexpr const wchar_t* kLinkFigures = L"Link: %lld sent, %lld received, %lld %ls, %lld %ls, %lld %ls, "
                                        L"%lld dropped, round trip %.1f ms median, %.1f ms worst";

void AppendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

// Text as a saved file holds it: valid UTF-8 (a value that is no character, as a leniently
// decoded card text may hold, becomes U+FFFD), and every character kept out of a terminal escaped
// as the JSON beside it escapes it ("\n", "\u001b").
std::string Utf8(const std::wstring& text) {
    std::string out;
    for (const wchar_t wc : text) {
        auto c = static_cast<std::uint32_t>(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (IsHiddenCharacter(static_cast<char32_t>(c))) {
            std::string one;
            AppendUtf8(one, c);
            const std::string escaped = JsonString(one);
            out += escaped.substr(1, escaped.size() - 2);
            continue;
        }
        AppendUtf8(out, c);
    }
    return out;
}

// One CSV field: quoted when it holds a separator, a quote or a line break; a cell that a
// spreadsheet would take for a formula starts with a quote mark.
std::string Csv(const std::wstring& text) {
    return CsvField(Utf8(text), CsvQuotes::WhereNeeded);
}

// The name a file is saved under: a name typed without an extension gets ".csv".
std::wstring WithCsvExtension(const std::wstring& path) {
    const std::size_t dot = path.find_last_of(L'.');
    const std::size_t separator = path.find_last_of(L"/\\");
    if (dot != std::wstring::npos && (separator == std::wstring::npos || dot > separator))
        return path;
    return path + kCsvExtension;
}

// A card's message as its row shows it: "caption: text".
std::wstring MessageLine(const CardMessage& message) {
    return FormatW(kMessageLine, message.caption.c_str(), message.text.c_str());
}

// What a row's message says: the card's failure with its cause and what the card now holds, or
// its last message.
std::wstring RowMessage(const RackCard& card) {
    std::wstring text;
    for (const CardMessage& message : RowMessages(card.messages))
        text += (text.empty() ? L"" : kMessageSeparator) + MessageLine(message);
    return text;
}

std::wstring LinkFiguresText(const std::string& json) {
    JsonValue figures;
    std::string error;
    if (json.empty() || !ParseJson(json, figures, error) || figures.kind != JsonValue::Kind::Object)
        return L"";
    const auto count = [&](const char* name) { return static_cast<long long>(figures.Integer(name)); };
    const auto plural = [](long long n, const wchar_t* one, const wchar_t* many) {
        return n == 1 ? one : many;
    };
    return FormatW(kLinkFigures, count("sent"), count("received"), count("timeouts"),
                   plural(count("timeouts"), L"time-out", L"time-outs"), count("resends"),
                   plural(count("resends"), L"RESEND", L"RESENDs"), count("recoveries"),
                   plural(count("recoveries"), L"recovery", L"recoveries"), count("dropped"),
                   static_cast<double>(figures.Integer("rtt_median_us")) / 1000.0,
                   static_cast<double>(figures.Integer("rtt_worst_us")) / 1000.0);
}
