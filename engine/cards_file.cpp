#include "engine/cards_file.h"

#include "link/address_on_host.h"
#include "link/path_kind.h"
#include "link/serial_text.h"
#include "link/shown_text.h"
#include "link/text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

namespace {

const char* const kLinePrefix = "line %d: ";
const char* const kEmpty = "the cards file is empty";
const char* const kTooLarge = "the cards file is larger than 1 MiB; it is not a list of cards";
const char* const kControl = "this is not CSV text (a control character at column %d)";
const char* const kOpenQuote = "a quoted field has no closing quote";
const char* const kAfterQuote = "text after a quoted field's closing quote";
const char* const kNoHeader =
    "the first line must be the header naming the columns, at least mac and ip (for example "
    "\"mac,ip\")";
const char* const kUnknownColumn =
    "unknown column \"%s\" (the columns are mac, ip, serial, set-mac, set-ip, set-mask)";
const char* const kRepeatedColumn = "the column \"%s\" is named twice";
const char* const kFieldCount = "%d fields where the header names %d columns";
const char* const kEmptyCell = "the card's %s is empty";
const char* const kBadSerial = "serial \"%s\" does not follow VX418-######-### (# a hex digit 0-9, A-F)";
const char* const kSameCard = "the card's %s %s is on line %d already";
const char* const kNoCards = "the cards file names no card (only its header)";
const char* const kCannotRead = "the cards file \"%s\" cannot be read";
const char* const kNotAFile = "the cards file \"%s\" is not a file";
const char* const kFilePrefix = "cards file %s: ";

const char* const kIpColumn = "ip";

// 1,048,576 bytes; a file of exactly this size is still read. The text of kTooLarge names the same
// limit and has to change with it.
constexpr std::size_t kMaxFileBytes = 1 << 20;

enum class Column { Mac, Ip, Serial, SetMac, SetIp, SetMask };
struct ColumnName {
    const char* name;
    Column column;
};
// Names stand in lower case because header fields are lowered before they are compared. Each
// Column needs an entry: ParseCardsText looks the name up by column and uses the result without a
// test.
constexpr ColumnName kColumns[] = {{"mac", Column::Mac},       {"ip", Column::Ip},
                                   {"serial", Column::Serial}, {"set-mac", Column::SetMac},
                                   {"set-ip", Column::SetIp},  {"set-mask", Column::SetMask}};

std::string Printf(const char* format, const std::string& a = {}, const std::string& b = {},
                   const std::string& c = {}) {
    // Each %s and %d takes the next argument, as text. A cell, a header or a path is passed
    // through QuotedText by the caller, so the terminal never gets it raw or at any length.
    const std::string* args[] = {&a, &b, &c};
    std::string out;
    int used = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        // Text that was put in is not scanned again, so a percent sign inside an argument stays as
        // it is. After three arguments a further placeholder is copied out literally.
        if (p[0] == '%' && (p[1] == 's' || p[1] == 'd') && used < 3) {
            out += *args[used++];
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

std::string Trim(std::string_view text) {
    std::size_t start = 0, end = text.size();
    while (start < end && (text[start] == ' ' || text[start] == '\t'))
        ++start;
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return std::string(text.substr(start, end - start));
}

// Splits one line into its fields: commas separate, a field may stand in double quotes ("" for
// a quote inside), spaces and tabs around a field are not part of it.
bool SplitFields(std::string_view line, std::vector<std::string>& fields, std::string& error) {
    fields.clear();
    std::size_t i = 0;
    // One field per pass. The line a, "b,c" , gives three fields: a, then b,c with its comma kept,
    // then an empty one after the last comma.
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        std::string field;
        if (i < line.size() && line[i] == '"') {
            ++i;
            for (;;) {
                // The caller passes a single line, so a quoted field cannot run over a line end;
                // reaching the end here means the quote was never closed.
                if (i >= line.size()) {
                    error = kOpenQuote;
                    return false;
                }
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i++];
            }
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                ++i;
            if (i < line.size() && line[i] != ',') {
                error = kAfterQuote;
                return false;
            }
        } else {
            // A quote that is not the first character of a field is ordinary text. Blanks are
            // trimmed only here; those inside a quoted field stay part of its value.
            const std::size_t comma = line.find(',', i);
            const std::size_t end = comma == std::string_view::npos ? line.size() : comma;
            field = Trim(line.substr(i, end - i));
            i = end;
        }
        fields.push_back(field);
        // The end is tested before the comma is stepped over, so a line that ends in a comma goes
        // round once more and gets its last, empty field.
        if (i >= line.size())
            return true;
        ++i; // the comma
    }
}

std::string Lower(std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 0x7F would be where char is signed.
    for (char& ch : text)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

// Widens each char by itself without decoding, which is right only for ASCII text.
std::wstring WidenAscii(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// One cell's value into the row; false with error (without the line) when it is malformed.
bool TakeCell(Column column, const std::string& name, const std::string& value, CardRow& row,
              std::string& error) {
    if (value.empty()) {
        if (column == Column::Mac || column == Column::Ip) {
            error = Printf(kEmptyCell, name);
            return false;
        }
        return true;
    }
    switch (column) {
    case Column::Mac:
    case Column::SetMac: {
        MacBytes mac{};
        if (const AddressCheck check = ParseCardMac(value, mac); !check.Ok()) {
            error = AddressCheckText(name, value, check);
            return false;
        }
        if (column == Column::Mac)
            row.address.mac = mac;
        else
            row.setMac = FormatMac(mac);
        return true;
    }
    case Column::Ip:
    case Column::SetIp:
    case Column::SetMask: {
        // The card's own address and the one it is to take follow one rule; a mask its own.
        std::uint32_t address = 0;
        const AddressCheck check =
            column == Column::SetMask ? ParseCardMask(value, address) : ParseCardIp(value, address);
        if (!check.Ok()) {
            error = AddressCheckText(name, value, check);
            return false;
        }
        if (column == Column::Ip)
            row.address.ip = address;
        else if (column == Column::SetIp)
            row.setIp = WidenAscii(value);
        else
            row.setMask = WidenAscii(value);
        return true;
    }
    case Column::Serial: {
        std::wstring serial;
        if (!SerialTextAccepted(value, serial)) {
            error = Printf(kBadSerial, QuotedText(value));
            return false;
        }
        row.serial = serial;
        return true;
    }
    }
    return true;
}

} // namespace

bool ParseCardsText(std::string_view text, std::vector<CardRow>& cards, std::string& error) {
    cards.clear();
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3); // a spreadsheet's byte order mark
    std::vector<Column> header;
    std::map<std::uint32_t, int> ipLines;
    std::map<MacBytes, int> macLines;
    std::vector<std::string> fields;
    bool anyText = false;
    int lineNumber = 0, headerLine = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const auto fail = [&](const std::string& why) {
            error = Printf(kLinePrefix, std::to_string(lineNumber)) + why;
            cards.clear();
            return false;
        };
        for (std::size_t i = 0; i < line.size(); ++i) {
            const unsigned char ch = static_cast<unsigned char>(line[i]);
            if ((ch < 0x20 && ch != '\t') || ch == 0x7F)
                return fail(Printf(kControl, std::to_string(i + 1)));
        }
        if (Trim(line).empty())
            continue;
        anyText = true;
        std::string why;
        if (!SplitFields(line, fields, why))
            return fail(why);
        if (header.empty()) {
            bool hasMac = false, hasIp = false;
            std::vector<Column> named;
            for (const std::string& field : fields) {
                const std::string name = Lower(field);
                const auto known = std::find_if(std::begin(kColumns), std::end(kColumns),
                                                [&](const ColumnName& entry) { return name == entry.name; });
                if (known == std::end(kColumns)) {
                    // A first line without a column name at all is data, not a header.
                    const bool anyName = std::any_of(fields.begin(), fields.end(), [](const std::string& f) {
                        const std::string lower = Lower(f);
                        return std::any_of(std::begin(kColumns), std::end(kColumns),
                                           [&](const ColumnName& entry) { return lower == entry.name; });
                    });
                    return fail(anyName ? Printf(kUnknownColumn, QuotedText(field)) : std::string(kNoHeader));
                }
                if (std::find(named.begin(), named.end(), known->column) != named.end())
                    return fail(Printf(kRepeatedColumn, known->name));
                named.push_back(known->column);
                hasMac = hasMac || known->column == Column::Mac;
                hasIp = hasIp || known->column == Column::Ip;
            }
            if (!hasMac || !hasIp)
                return fail(kNoHeader);
            header = named;
            headerLine = lineNumber;
            continue;
        }
        if (fields.size() != header.size())
            return fail(Printf(kFieldCount, std::to_string(fields.size()), std::to_string(header.size())));
        CardRow row;
        row.line = lineNumber;
        for (std::size_t i = 0; i < header.size(); ++i) {
            const Column column = header[i];
            const auto entry = std::find_if(std::begin(kColumns), std::end(kColumns),
                                            [&](const ColumnName& known) { return known.column == column; });
            if (!TakeCell(column, entry->name, fields[i], row, why))
                return fail(why);
        }
        if (const auto seen = ipLines.find(row.address.ip); seen != ipLines.end())
            return fail(Printf(kSameCard, "IP", Narrow(row.address.IpText()), std::to_string(seen->second)));
        if (const auto seen = macLines.find(row.address.mac); seen != macLines.end())
            return fail(
                Printf(kSameCard, "MAC", Narrow(row.address.MacText()), std::to_string(seen->second)));
        ipLines.emplace(row.address.ip, lineNumber);
        macLines.emplace(row.address.mac, lineNumber);
        cards.push_back(std::move(row));
    }
    // An empty file is refused at its first line, a file of a header alone at the header.
    if (!anyText) {
        error = Printf(kLinePrefix, "1") + kEmpty;
        return false;
    }
    if (cards.empty()) {
        error = Printf(kLinePrefix, std::to_string(headerLine)) + kNoCards;
        return false;
    }
    return true;
}

bool ReadCardsFile(const std::string& path, std::vector<CardRow>& cards, std::string& error) {
    const std::string shownPath = QuotedText(path, kQuotedPathCharacters);
    const std::string prefix = Printf(kFilePrefix, shownPath);
    const platform::PathKind kind = platform::KindOf(path);
    if (kind == platform::PathKind::Folder || kind == platform::PathKind::Other) {
        error = Printf(kNotAFile, shownPath);
        return false;
    }
    // Only a path known to be a file is opened; a kind that is neither refused above nor File
    // leaves the pointer null and ends as a file that cannot be read.
    std::FILE* file = kind == platform::PathKind::File ? std::fopen(path.c_str(), "rb") : nullptr;
    if (file == nullptr) {
        error = Printf(kCannotRead, shownPath);
        return false;
    }
    std::string text;
    char buffer[4096];
    bool failed = false;
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
        text.append(buffer, got);
        // Tested after each block, so a huge file is given up at most 4096 bytes past the limit.
        // The message follows once the file is closed.
        if (text.size() > kMaxFileBytes)
            break;
        // A short read means the end of the file or an error; ferror tells them apart and has to
        // be asked before fclose.
        if (got < sizeof buffer) {
            failed = std::ferror(file) != 0;
            break;
        }
    }
    std::fclose(file);
    if (failed) {
        error = Printf(kCannotRead, shownPath);
        return false;
    }
    if (text.size() > kMaxFileBytes) {
        error = prefix + kTooLarge;
        return false;
    }
    if (!ParseCardsText(text, cards, error)) {
        error = prefix + error;
        return false;
    }
    return true;
}

bool CardUsableOnThisHost(const CardAddress& address, std::string& error) {
    return CardIpUsableOnThisHost(kIpColumn, address.ip, error);
}

bool CheckCardsOnThisHost(const std::string& path, const std::vector<CardRow>& cards, std::string& error) {
    for (const CardRow& card : cards) {
        std::string why;
        if (!CardUsableOnThisHost(card.address, why)) {
            error = Printf(kFilePrefix, QuotedText(path, kQuotedPathCharacters)) +
                    Printf(kLinePrefix, std::to_string(card.line)) + why;
            return false;
        }
    }
    return true;
}

bool TakeCardsFile(const std::string& path, std::vector<CardRow>& cards, std::string& error) {
    return ReadCardsFile(path, cards, error) && CheckCardsOnThisHost(path, cards, error);
}
