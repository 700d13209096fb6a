/*
 * Saves a card's identity, settings and flash as lines of a key, a blank and a value, and reads
 * them back. StateText and ParseItem are the two halves of the format and must agree on keys,
 * escapes and the form of flash rows. Loading parses into a copy and hands it over only when every
 * line was good; saving writes a temporary file and renames it over the old one. Erased flash rows
 * are left out when writing, so reading starts from flash filled with 0xFF.
 */
#include "cardsim/card_state_file.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace cardsim {

namespace {

// Begins with #, so ParseStateText skips it as a comment.
constexpr const char* TEXT_HEADER = "# vx418-cardsim state";
constexpr const char* TEXT_CANNOT_OPEN = "cannot open state file";
constexpr const char* TEXT_CANNOT_WRITE = "cannot write state file";
constexpr const char* TEXT_BAD_ITEM = "bad item";
constexpr const char* TEXT_LINE = "line";
constexpr std::size_t FLASH_ROW = 256;

// A line break inside a value would split its item in two, so control bytes become \x and two
// digits. Bytes from 0x80 up pass through unchanged.
std::string Escape(const std::string& text) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += DIGITS[byte >> 4];
            out += DIGITS[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// Accepts only a doubled backslash or \x with two hexadecimal digits; any other backslash fails,
// and out then holds the part read so far.
bool Unescape(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            out += '\\';
            ++i;
            continue;
        }
        std::vector<std::uint8_t> byte;
        // An escape takes four characters, so the last digit at i + 3 must still lie inside the
        // text; i += 3 and the loop's own step move past it.
        if (i + 3 >= text.size() || text[i + 1] != 'x' || !ParseHexText(text.substr(i + 2, 2), byte))
            return false;
        out += static_cast<char>(byte[0]);
        i += 3;
    }
    return true;
}

template <typename T> bool ParseInteger(std::string_view text, T& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole value: "12x" is refused, as are an empty value and one too
    // large for the type.
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool ParseItem(std::string_view key, std::string_view value, CardState& state) {
    CardIdentity& id = state.identity;
    if (key == "part-id")
        return ParseInteger(value, id.partId);
    if (key == "boot-first")
        return ParseInteger(value, id.bootFirst);
    if (key == "boot-second")
        return ParseInteger(value, id.bootSecond);
    if (key == "bootloader2")
        return Unescape(value, id.bootloader2);
    if (key == "firmware-version")
        return Unescape(value, id.firmwareVersion);
    if (key == "firmware-date")
        return Unescape(value, id.firmwareDate);
    if (key == "hardware-version")
        return Unescape(value, id.hardwareVersion);
    if (key == "settings")
        return SettingsFromHex(value, state.settings);
    if (key == "flash") {
        const std::size_t blank = value.find(' ');
        std::uint32_t offset = 0;
        std::vector<std::uint8_t> bytes;
        // The offset is exactly eight digits, so the blank stands at index 8 and the row's digits
        // begin at 9.
        if (blank == std::string_view::npos || blank != 8)
            return false;
        auto [end, ec] = std::from_chars(value.data(), value.data() + 8, offset, 16);
        if (ec != std::errc() || end != value.data() + 8 || !ParseHexText(value.substr(9), bytes))
            return false;
        // Compared by subtraction, because offset plus length could wrap where std::size_t has 32
        // bits. A row may end exactly at the end of flash.
        if (offset > state.flash.size() || bytes.size() > state.flash.size() - offset)
            return false;
        std::copy(bytes.begin(), bytes.end(), state.flash.begin() + offset);
        return true;
    }
    // An unknown key fails the whole load.
    return false;
}

} // namespace

// Tests by opening, so a file that cannot be opened for reading counts as absent.
bool StateFileExists(const std::string& path) {
    std::ifstream file(path);
    return static_cast<bool>(file);
}

bool ParseStateText(std::string_view text, CardState& state, std::string& error) {
    // Items missing from the text keep the values passed in, except flash, which is reset below.
    // When a key comes twice, the later line wins.
    CardState loaded = state;
    loaded.flash.assign(CARD_FLASH_SIZE, 0xFF);
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Blank and comment lines count too, so the number in an error matches the line in an
        // editor.
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line[0] == '#')
            continue;
        // Split at the first blank only, so values may contain blanks; a key without one has an
        // empty value.
        const std::size_t blank = line.find(' ');
        const std::string_view key = line.substr(0, blank);
        const std::string_view value =
            blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
        if (!ParseItem(key, value, loaded)) {
            error = std::string(TEXT_LINE) + " " + std::to_string(number) + ": " + TEXT_BAD_ITEM + " '" +
                    std::string(key) + "'";
            return false;
        }
    }
    state = std::move(loaded);
    return true;
}

bool LoadStateFile(const std::string& path, CardState& state, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = std::string(TEXT_CANNOT_OPEN) + " " + path;
        return false;
    }
    std::ostringstream content;
    content << file.rdbuf();
    if (!ParseStateText(content.str(), state, error)) {
        // ParseStateText knows only the line, so the path is put in front here.
        error = path + ": " + error;
        return false;
    }
    return true;
}

std::string StateText(const CardState& state) {
    std::ostringstream out;
    const CardIdentity& id = state.identity;
    out << TEXT_HEADER << "\n"
        << "part-id " << id.partId << "\n"
        << "boot-first " << id.bootFirst << "\n"
        << "boot-second " << id.bootSecond << "\n"
        << "bootloader2 " << Escape(id.bootloader2) << "\n"
        << "firmware-version " << Escape(id.firmwareVersion) << "\n"
        << "firmware-date " << Escape(id.firmwareDate) << "\n"
        << "hardware-version " << Escape(id.hardwareVersion) << "\n"
        << "settings " << HexText(state.settings.data(), state.settings.size()) << "\n";
    for (std::size_t offset = 0; offset < state.flash.size(); offset += FLASH_ROW) {
        // The last row is shorter when the flash size is not a multiple of FLASH_ROW.
        const std::size_t n = std::min(FLASH_ROW, state.flash.size() - offset);
        const auto row = state.flash.begin() + static_cast<std::ptrdiff_t>(offset);
        if (std::all_of(row, row + static_cast<std::ptrdiff_t>(n), [](std::uint8_t b) { return b == 0xFF; }))
            continue;
        char name[24];
        // Eight digits, as ParseItem requires: the second row starts with "flash 00000100".
        std::snprintf(name, sizeof name, "%08X", static_cast<unsigned>(offset));
        out << "flash " << name << " " << HexText(state.flash.data() + offset, n) << "\n";
    }
    return out.str();
}

bool SaveStateFile(const std::string& path, const CardState& state, std::string& error) {
    // Beside the target, so that the rename stays within one file system. The name is the same
    // every time, so two saves of one path must not overlap; SaveIfChanged holds m_saveMutex for
    // this.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        const std::string text = StateText(state);
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closed before the test, since buffered data may fail to reach the file only now, and
        // before the rename, which Windows may refuse for an open file.
        file.close();
        if (!file) {
            error = std::string(TEXT_CANNOT_WRITE) + " " + temporary;
            std::remove(temporary.c_str());
            return false;
        }
    }
    // The rename replaces the file in one step (on Windows too), so a reader or a crash
    // sees either the old state or the new one, never a part of it.
    std::error_code failed;
    std::filesystem::rename(temporary, path, failed);
    if (failed) {
        error = std::string(TEXT_CANNOT_WRITE) + " " + path;
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace cardsim
