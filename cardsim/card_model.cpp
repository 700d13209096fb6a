/*
 * Plays the card's side of a line-based datagram protocol: Handle takes one datagram and returns
 * the datagrams to answer with, each with its delays. What a line means depends on m_phase: a
 * command, part of the transfer a "W" opened, or the host's verdict on the block an "R" sent.
 * Commands and checksums pass through Respond, which runs them, and Shape, which turns the
 * answer's lines into datagrams; the scenario's fault rules can step in at both points. To program
 * flash, a host unlocks the card, writes a block to RAM, prepares the sectors and copies the block
 * over. m_revision rises when identity, settings or flash change, but not for RAM.
 */
#include "cardsim/card_model.h"

#include "protocol/uu_codec.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace cardsim {

namespace {

constexpr const char* REPLY_SYNCHRONIZED = "Synchronized";
constexpr const char* REPLY_OK = "OK";
constexpr const char* REPLY_RESEND = "RESEND";
constexpr const char* LINE_END = "\r\n";
constexpr const char* FIRMWARE_MARKER = "\"firmware_info\"";
constexpr const char* FIRMWARE_VERSION_KEY = "\"version\"";
constexpr const char* FIRMWARE_DATE_KEY = "\"date\"";
constexpr std::size_t FOOTER_WINDOW = 256;
constexpr std::size_t FOOTER_VALUE_MAX = 63;
constexpr char USERCODE_KEY[] = "USERCODE";
// One zero byte, the 8 letters of USERCODE_KEY, a zero, 8 decimal digits and a closing zero: 1 + 8
// + 1 + 8 + 1 = 19.
constexpr std::size_t USERCODE_RECORD_SIZE = 19;
constexpr int MAX_DATAGRAM = 65507;
constexpr char OVERSIZE_FILL = 'X';

std::string Code(int code) {
    return std::to_string(code);
}

std::vector<std::string> Reply(int code) {
    return {Code(code)};
}

// Signed decimal of at most 18 digits, the whole text.
bool ParseNumber(std::string_view text, long long& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t digits = text.size() - i;
    // Eighteen digits stay below 10^18, which fits a long long, so neither the parse nor the
    // negation can overflow. On failure value is left as it was.
    if (digits == 0 || digits > 18)
        return false;
    long long result = 0;
    // The sign is taken off above because from_chars does not accept a leading '+'. The end
    // pointer must reach the end of the text, so "12x" is refused rather than read as 12.
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), result);
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    value = negative ? -result : result;
    return true;
}

// An address as a signed or unsigned 32-bit decimal, taken as its 32 bits.
bool ParseAddress(std::string_view text, std::uint32_t& address) {
    long long value = 0;
    if (!ParseNumber(text, value) || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::uint32_t>::max())
        return false;
    // The cast wraps a negative value into its 32-bit pattern: "-16777216" becomes 4278190080, the
    // same address as that number written unsigned.
    address = static_cast<std::uint32_t>(value);
    return true;
}

// True when count bytes from address lie wholly inside the area of size bytes at base. The count
// is compared with the room left, not added to the address, so a huge count cannot wrap round.
// With size 100 and offset 90, a count of 10 passes and 20 fails.
bool Within(std::uint32_t address, long long count, std::uint32_t base, std::size_t size) {
    if (count < 0 || address < base)
        return false;
    const unsigned long long offset = address - base;
    return offset <= size && static_cast<unsigned long long>(count) <= size - offset;
}

// Unlike ParseNumber this sets no limit on the digits. A 30-digit line therefore still counts as a
// checksum, which HandleChecksum answers with RESEND, instead of ending the transfer as a command
// would.
bool IsDecimalLine(std::string_view line) {
    std::size_t i = 0;
    if (i < line.size() && (line[i] == '+' || line[i] == '-'))
        ++i;
    if (i >= line.size())
        return false;
    for (; i < line.size(); ++i) {
        if (line[i] < '0' || line[i] > '9')
            return false;
    }
    return true;
}

// A UU data line exactly as an encoder writes it: a length of 1 to 45 and
// 4 characters per 3 bytes begun, all of the UU alphabet.
bool IsDataLine(std::string_view line) {
    if (line.size() < 2)
        return false;
    const int length = static_cast<unsigned char>(line[0]) - 32;
    if (length < 1 || length > CARD_LINE_BYTES)
        return false;
    // Length 4 is '$' and needs 1 + 4 * 2 = 9 characters. This test also keeps checksums apart
    // from data, which Handle looks for first: a leading digit read as a length means 16 to 25
    // bytes and so asks for 25 to 37 characters, far more than an ordinary sum has.
    if (line.size() != 1 + 4 * static_cast<std::size_t>((length + 2) / 3))
        return false;
    // Both the blank (0x20) and the backquote (0x60) are let through; the two stand for zero bits
    // in UU text.
    return std::all_of(line.begin() + 1, line.end(), [](char c) { return c >= 0x20 && c <= 0x60; });
}

// Runs of blanks give no empty tokens. Only the space separates; a tab stays inside its token and
// so makes a command or number unknown.
std::vector<std::string> SplitBlanks(std::string_view line) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ')
            ++i;
        if (i > start)
            tokens.emplace_back(line.substr(start, i - start));
    }
    return tokens;
}

// Inverse of CardModel::SectorStart, for an offset into flash: eight sectors of 8 KiB, then
// sectors of 64 KiB. Offset 65535 is in sector 7, 65536 in sector 8 and 131072 in sector 9. The
// two must change together.
int SectorOfOffset(std::size_t offset) {
    constexpr std::size_t SMALL = std::size_t{8} * 8192;
    if (offset < SMALL)
        return static_cast<int>(offset / 8192);
    return 8 + static_cast<int>((offset - SMALL) / 65536);
}

// The value after key, 2 characters on (colon and opening quote), up to the next quote.
bool FooterValue(std::string_view text, std::string_view key, std::string& value) {
    const std::size_t at = text.find(key);
    if (at == std::string_view::npos)
        return false;
    // The skip of 2 relies on compact JSON with no blank around the colon. In "version":"9.9.9"
    // the key with its quotes takes 9 characters, so the value starts at 11 and runs to the quote
    // at 16.
    const std::size_t start = at + key.size() + 2;
    if (start > text.size())
        return false;
    const std::size_t end = text.find('"', start);
    if (end == std::string_view::npos || end - start > FOOTER_VALUE_MAX)
        return false;
    value = std::string(text.substr(start, end - start));
    return true;
}

// Searches at each byte offset, since the record has no fixed place or alignment, and the first
// full match wins. The last offset tried is count - 19, so r[18] stays inside the buffer.
std::optional<std::string> FindUsercode(const std::uint8_t* bytes, std::size_t count) {
    if (count < USERCODE_RECORD_SIZE)
        return std::nullopt;
    for (std::size_t at = 0; at + USERCODE_RECORD_SIZE <= count; ++at) {
        const std::uint8_t* r = bytes + at;
        // The memcmp covers the 8 letters only; the zero after them is checked as r[9].
        if (r[0] != 0 || std::memcmp(r + 1, USERCODE_KEY, 8) != 0 || r[9] != 0 || r[18] != 0)
            continue;
        if (!std::all_of(r + 10, r + 18, [](std::uint8_t c) { return c >= '0' && c <= '9'; }))
            continue;
        // Going through a number drops leading zeros: the digits 00000120 give "120".
        long value = 0;
        for (int k = 10; k < 18; ++k)
            value = value * 10 + (r[k] - '0');
        return std::to_string(value);
    }
    return std::nullopt;
}

} // namespace

// Flash starts as an erase leaves it, all 0xFF, so Copy can program a new card without an Erase
// first, though it still needs the sectors prepared.
CardModel::CardModel()
    : m_ram(CARD_RAM_SIZE, 0), m_flash(CARD_FLASH_SIZE, 0xFF), m_settings(DefaultSettings()) {}

// Does no range check of its own; Erase calls it only after CheckSectorRange. Sector 9 starts
// 65536 + 65536 = 131072 bytes into flash.
std::uint32_t CardModel::SectorStart(int sector) {
    if (sector < 8)
        return CARD_FLASH_ADDRESS + static_cast<std::uint32_t>(sector) * 8192u;
    return CARD_FLASH_ADDRESS + 8u * 8192u + static_cast<std::uint32_t>(sector - 8) * 65536u;
}

std::size_t CardModel::SectorSize(int sector) {
    return sector < 8 ? 8192 : 65536;
}

bool CardModel::SectorPrepared(int sector) const {
    return sector >= 0 && sector < CARD_SECTOR_COUNT && m_prepared[static_cast<std::size_t>(sector)];
}

// Starts the fault counting afresh, so a rule's nth is counted from this call. m_ruleHits must
// keep one entry per rule, because MatchRules and Lost index it by the rule's position. The
// protocol phase is untouched: a transfer under way goes on under the new rules.
void CardModel::SetScenario(const Scenario& scenario) {
    m_scenario = scenario;
    m_ruleHits.assign(m_scenario.rules.size(), 0);
    m_checksumsReceived = 0;
    m_blocksSent = 0;
}

void CardModel::SetIdentity(const CardIdentity& identity) {
    m_identity = identity;
    ++m_revision;
}

void CardModel::SetSettings(const SettingsBytes& settings) {
    m_settings = settings;
    ++m_revision;
}

// The whole range has to lie in one area; one that runs over an area's end is refused and bytes
// stays unchanged. ReadMemory uses this for "R" too.
bool CardModel::Read(std::uint32_t address, std::size_t count, std::vector<std::uint8_t>& bytes) const {
    const auto n = static_cast<long long>(count);
    const std::uint8_t* source = nullptr;
    if (Within(address, n, CARD_RAM_ADDRESS, m_ram.size()))
        source = m_ram.data() + (address - CARD_RAM_ADDRESS);
    else if (Within(address, n, CARD_SETTINGS_ADDRESS, m_settings.size()))
        source = m_settings.data() + (address - CARD_SETTINGS_ADDRESS);
    else if (Within(address, n, CARD_FLASH_ADDRESS, m_flash.size()))
        source = m_flash.data() + (address - CARD_FLASH_ADDRESS);
    else
        return false;
    bytes.assign(source, source + count);
    return true;
}

// Puts bytes straight into memory, without the lock, the prepared sectors or the bit-clearing that
// Copy applies to flash. So it can set bits that a programming command could not.
bool CardModel::Store(std::uint32_t address, const std::uint8_t* bytes, std::size_t count) {
    const auto n = static_cast<long long>(count);
    if (Within(address, n, CARD_RAM_ADDRESS, m_ram.size())) {
        std::copy_n(bytes, count, m_ram.begin() + (address - CARD_RAM_ADDRESS));
        // Returns before the revision is raised: RAM contents do not count as a change.
        return true;
    }
    if (Within(address, n, CARD_SETTINGS_ADDRESS, m_settings.size())) {
        std::copy_n(bytes, count, m_settings.begin() + (address - CARD_SETTINGS_ADDRESS));
    } else if (Within(address, n, CARD_FLASH_ADDRESS, m_flash.size())) {
        std::copy_n(bytes, count, m_flash.begin() + (address - CARD_FLASH_ADDRESS));
    } else {
        return false;
    }
    ++m_revision;
    return true;
}

// Forgets the session: the lock, the prepared sectors and any transfer in either direction.
// Memory, settings, identity, a byte code version still waiting for "* H" and the fault rules'
// counts all survive.
void CardModel::Reset() {
    m_unlocked = false;
    m_prepared.fill(false);
    m_phase = Phase::Command;
    m_writeData.clear();
    m_writeReceived = 0;
    m_readLines.clear();
    m_readSum = 0;
}

std::vector<CardDatagram> CardModel::Handle(std::string_view datagram) {
    std::string line(datagram);
    // At most one line end comes off, in the order "\n" then "\r", so "J", "J\n", "J\r" and
    // "J\r\n" are the same command. Any further line end stays in the text and makes the command
    // unknown.
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // Comes before anything that looks at or changes the phase, so a lost line leaves the card
    // just as if it had not arrived; only the Lose rules' counts move.
    if (Lost(line))
        return {};

    if (m_phase == Phase::AwaitingAck) {
        if (line == REPLY_OK || line == REPLY_RESEND) {
            // Like a checksum line, an answer to "R" data counts only for the rules that name it;
            // theirs shape the block sent again after RESEND.
            const std::vector<std::size_t> active = MatchRules(ACK_WORD, true);
            // OK closes the read and gets no answer. RESEND leaves the phase alone, so the host
            // may ask for the block again as often as it needs.
            if (line == REPLY_OK) {
                m_phase = Phase::Command;
                return {};
            }
            return Shape(active, ReadBlockLines());
        }
        // Anything else means the host has dropped the read, so the line goes on to be handled as
        // a command.
        m_phase = Phase::Command;
        m_readLines.clear();
    }

    if (m_phase == Phase::ReceivingData && m_dataTakesEveryLine) {
        if (m_writeReceived < m_writeData.size()) {
            // Whatever the line holds, it is taken as the next data line.
            const std::size_t capacity = m_writeData.size() - m_writeReceived;
            // The length character is masked to 0 to 63, and an empty line or a length of 0 counts
            // as 1. Each line thus moves the transfer on by at least one byte and it cannot stall
            // on bad lines.
            const int named = line.empty() ? 1 : (static_cast<unsigned char>(line[0]) - 32) & 0x3F;
            const std::size_t bytes =
                std::min<std::size_t>(capacity, static_cast<std::size_t>(std::max(named, 1)));
            std::string padded = line;
            // Shapes the line to exactly what its byte count needs: surplus characters are cut and
            // missing ones become zero bits. With 10 bytes still wanted and a line naming 45,
            // bytes is 10, the text 1 + 4 * 4 = 17 characters and the length character 42, '*'.
            padded.resize(1 + 4 * ((bytes + 2) / 3), '`');
            padded[0] = static_cast<char>(32 + bytes);
            int count = 0;
            UuDecodeLine(padded.c_str(), m_writeData.data() + m_writeReceived, capacity, count);
            m_writeReceived += bytes;
            return {};
        }
        // With all bytes in, the next line is the checksum whatever it looks like; one that is no
        // number gets RESEND, not a command's answer.
        return Respond(CHECKSUM_WORD, true, line, {});
    }

    if (m_phase == Phase::ReceivingData) {
        // Data is tested before the checksum, and both before giving up. A "?" is neither, so a
        // host that synchronizes again gets out of a half-finished transfer with that one line.
        if (IsDataLine(line)) {
            TakeDataLine(line);
            return {};
        }
        if (IsDecimalLine(line))
            return Respond(CHECKSUM_WORD, true, line, {});
        // The host has given up on the transfer: what came is a command.
        m_phase = Phase::Command;
        m_writeData.clear();
        m_writeReceived = 0;
    }

    std::vector<std::string> tokens = SplitBlanks(line);
    std::string word;
    std::vector<std::string> params;
    // "* E 100" becomes the word "* E" with the parameter "100". The blank matters: "*E" stays one
    // token and is unknown. An empty line leaves the word empty, which Execute answers as an
    // unknown command.
    if (tokens.size() >= 2 && tokens[0] == "*") {
        word = "* " + tokens[1];
        params.assign(tokens.begin() + 2, tokens.end());
    } else if (!tokens.empty()) {
        word = tokens[0];
        params.assign(tokens.begin() + 1, tokens.end());
    }
    // Embedded NULs and line ends make a command unknown, never a shorter known one.
    if (line.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos)
        word.clear();
    return Respond(word, false, line, params);
}

std::vector<CardDatagram> CardModel::Respond(const std::string& word, bool isChecksum,
                                             const std::string& line,
                                             const std::vector<std::string>& params) {
    // Called exactly once for a line, because matching also counts. It comes before the refusal,
    // so refused lines count towards the other rules as well.
    const std::vector<std::size_t> active = MatchRules(word, isChecksum);
    const FaultRule* refuse = nullptr;
    // When several Refuse rules are active, the first in the scenario's order gives the code.
    // Execute is then not run, so the refused command changes nothing on the card.
    for (std::size_t index : active) {
        if (m_scenario.rules[index].action == FaultAction::Refuse && refuse == nullptr)
            refuse = &m_scenario.rules[index];
    }
    // Counts refused checksums too, so a Resend rule's nth refers to checksums that arrived, not
    // to those examined. The count stops at the top of int rather than overflowing.
    if (isChecksum)
        m_checksumsReceived = std::min(m_checksumsReceived, std::numeric_limits<int>::max() - 1) + 1;

    std::vector<std::string> lines;
    if (refuse != nullptr) {
        // Refused: only the code goes out, and a refused checksum ends the transfer unwritten.
        lines = Reply(refuse->code);
        if (isChecksum) {
            m_phase = Phase::Command;
            m_writeData.clear();
            m_writeReceived = 0;
        }
    } else if (isChecksum) {
        lines = HandleChecksum(line, CountedFault(FaultAction::Resend, m_checksumsReceived));
    } else {
        // The command has really run before an Epm rule replaces its answer, so the version that
        // RunByteCode found is already stored and has to be dropped below when the rule reports a
        // failure.
        lines = Execute(word, params);
        for (std::size_t index : active) {
            const FaultRule& rule = m_scenario.rules[index];
            if (rule.action != FaultAction::Epm || word != "* E")
                continue;
            // The run ends as the rule says; only a successful one changes the hardware information.
            lines = {rule.resultClass, rule.detail};
            if (rule.resultClass != "0")
                m_byteCodeVersion.reset();
            // Only the first active Epm rule sets the result; the delays of all active ones still
            // add up in Shape.
            break;
        }
    }
    return Shape(active, std::move(lines));
}

// Returns the indexes of the rules active for this word and raises the count of each rule that
// names it, active or not. Calling it twice for one line would shift every nth.
std::vector<std::size_t> CardModel::MatchRules(const std::string& word, bool isChecksum) {
    std::vector<std::size_t> active;
    for (std::size_t index = 0; index < m_scenario.rules.size(); ++index) {
        const FaultRule& rule = m_scenario.rules[index];
        // These are counted elsewhere: Resend and CorruptChecksum by the card's own counters
        // through CountedFault, Lose in Lost.
        if (rule.action == FaultAction::Resend || rule.action == FaultAction::CorruptChecksum ||
            rule.action == FaultAction::Lose)
            continue;
        // A rule without a command covers any command but no checksum or acknowledgement; those
        // have to be named.
        const bool counted = rule.command.empty() ? !isChecksum : rule.command == word;
        if (!counted)
            continue;
        int& hit = m_ruleHits[index];
        if (hit < std::numeric_limits<int>::max())
            ++hit;
        // With nth 2 and count 3 the rule is active on hits 2, 3 and 4. Subtracting in long long
        // avoids the overflow that nth + count could have.
        if (hit >= rule.nth && static_cast<long long>(hit) - rule.nth < rule.count)
            active.push_back(index);
    }
    return active;
}

// Tells what Handle would take the line for, without changing any state, so that Lost can decide
// first. Its tests follow those in Handle and have to be kept in step with them.
std::string CardModel::IncomingWord(const std::string& line) const {
    if (m_phase == Phase::AwaitingAck && (line == REPLY_OK || line == REPLY_RESEND))
        return ACK_WORD;
    if (m_phase == Phase::ReceivingData && IsDataLine(line))
        return DATA_WORD;
    if (m_phase == Phase::ReceivingData && IsDecimalLine(line))
        return CHECKSUM_WORD;
    const std::vector<std::string> tokens = SplitBlanks(line);
    if (tokens.size() >= 2 && tokens[0] == "*")
        return "* " + tokens[1];
    return tokens.empty() ? std::string() : tokens[0];
}

bool CardModel::Lost(const std::string& line) {
    bool any = false;
    for (const FaultRule& rule : m_scenario.rules)
        any = any || rule.action == FaultAction::Lose;
    // Without a Lose rule there is nothing to count, so the line need not be sorted into a word at
    // all.
    if (!any)
        return false;
    const std::string word = IncomingWord(line);
    const bool special = word == DATA_WORD || word == ACK_WORD || word == CHECKSUM_WORD;
    bool lost = false;
    for (std::size_t index = 0; index < m_scenario.rules.size(); ++index) {
        const FaultRule& rule = m_scenario.rules[index];
        // As in MatchRules, a rule without a command leaves data, checksum and acknowledgement
        // lines alone.
        if (rule.action != FaultAction::Lose || (rule.command.empty() ? special : rule.command != word))
            continue;
        int& hit = m_ruleHits[index];
        if (hit < std::numeric_limits<int>::max())
            ++hit;
        // The count is raised before this test and the loop goes on after a match, so each
        // matching rule counts the line even when an earlier one has lost it already.
        lost = lost || (hit >= rule.nth && static_cast<long long>(hit) - rule.nth < rule.count);
    }
    return lost;
}

// The same nth and count window as in MatchRules, but over an occurrence number the caller keeps,
// so asking does not count anything.
bool CardModel::CountedFault(FaultAction action, int occurrence) const {
    return std::any_of(m_scenario.rules.begin(), m_scenario.rules.end(), [&](const FaultRule& rule) {
        return rule.action == action && occurrence >= rule.nth &&
               static_cast<long long>(occurrence) - rule.nth < rule.count;
    });
}

// Builds the reply in two passes over the active rules. The first changes or marks lines; the
// second gathers delays and adds extra datagrams, which go out ahead of the card's own lines.
// Being const, it leaves all counting to its callers.
std::vector<CardDatagram> CardModel::Shape(const std::vector<std::size_t>& active,
                                           std::vector<std::string> lines) const {
    std::vector<bool> raw(lines.size(), false);
    std::vector<bool> dropped(lines.size(), false);
    // Taken before any Replace, so a foreign datagram without a text of its own repeats the true
    // first line. A reply with no lines, as after "* R", falls back to the success code.
    const std::string firstLine = lines.empty() ? Code(ISP_CMD_SUCCESS) : lines.front();
    for (std::size_t index : active) {
        const FaultRule& rule = m_scenario.rules[index];
        if (rule.action == FaultAction::Replace) {
            const auto at = static_cast<std::size_t>(rule.line < 0 ? 0 : rule.line);
            if (at < lines.size()) {
                lines[at] = rule.text;
                // A replaced line goes out exactly as the rule has it, with no line end added; the
                // rule's text must bring its own. A line number past the reply's end is ignored.
                raw[at] = true;
            }
        } else if (rule.action == FaultAction::Drop) {
            if (rule.line < 0)
                dropped.assign(lines.size(), true);
            else if (static_cast<std::size_t>(rule.line) < lines.size())
                dropped[static_cast<std::size_t>(rule.line)] = true;
        }
    }

    std::vector<CardDatagram> out;
    int delayMs = 0;
    std::vector<int> lineDelayMs(lines.size(), 0);
    std::vector<int> lineHoldMs(lines.size(), 0);
    for (std::size_t index : active) {
        const FaultRule& rule = m_scenario.rules[index];
        if (rule.action == FaultAction::Hold) {
            for (std::size_t i = 0; i < lines.size(); ++i)
                if (rule.line < 0 || static_cast<std::size_t>(rule.line) == i)
                    lineHoldMs[i] = std::clamp(rule.delayMs, 0, SCENARIO_MAX_DELAY_MS);
        } else if (rule.action == FaultAction::Delay && rule.line >= 0) {
            if (static_cast<std::size_t>(rule.line) < lines.size()) {
                int& lineDelay = lineDelayMs[static_cast<std::size_t>(rule.line)];
                lineDelay = std::min(lineDelay + std::clamp(rule.delayMs, 0, SCENARIO_MAX_DELAY_MS),
                                     SCENARIO_MAX_DELAY_MS);
            }
        } else if (rule.action == FaultAction::Delay || rule.action == FaultAction::Epm) {
            // Bounded however many rules add up, so the sum never overflows.
            delayMs =
                std::min(delayMs + std::clamp(rule.delayMs, 0, SCENARIO_MAX_DELAY_MS), SCENARIO_MAX_DELAY_MS);
        } else if (rule.action == FaultAction::ForeignSource) {
            const std::string address = rule.address.empty() ? DEFAULT_FOREIGN_ADDRESS : rule.address;
            out.push_back({rule.hasText ? rule.text : firstLine + LINE_END, address, 0});
        } else if (rule.action == FaultAction::Oversize && rule.bytes > 0) {
            std::string bytes(static_cast<std::size_t>(std::min(rule.bytes, MAX_DATAGRAM)), OVERSIZE_FILL);
            // The line end overwrites the last two fill characters, so the datagram keeps the size
            // asked for. A size of 1 has no room for it.
            if (bytes.size() >= 2)
                bytes.replace(bytes.size() - 2, 2, LINE_END);
            out.push_back({std::move(bytes), {}, 0});
        }
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!dropped[i])
            out.push_back({raw[i] ? lines[i] : lines[i] + LINE_END, {}, lineDelayMs[i], lineHoldMs[i]});
    }
    // The delay of the whole reply goes on whichever datagram leaves first, which may be a foreign
    // or oversized one. If every line was dropped and nothing added, there is nothing to delay.
    if (!out.empty())
        out.front().delayMs += delayMs;
    // However the delays add up, the whole reply is never held back longer than the limit.
    int total = 0;
    for (CardDatagram& datagram : out) {
        // Each delay is cut to what the ones before it left over. If the limit were 1000, delays
        // of 700 and 500 would become 700 and 300.
        datagram.delayMs = std::clamp(datagram.delayMs, 0, SCENARIO_MAX_DELAY_MS - total);
        total += datagram.delayMs;
    }
    return out;
}

std::vector<std::string> CardModel::HandleChecksum(const std::string& line, bool resend) {
    long long value = 0;
    const bool parsed = ParseNumber(line, value);
    long long sum = 0;
    for (std::size_t i = 0; i < m_writeReceived; ++i)
        sum += m_writeData[i];
    // RAM is written only here, once the announced count has arrived and the plain sum of the
    // bytes agrees (1, 2, 3, 4 give 10). Until then the data waits in m_writeData, so a failed
    // transfer leaves RAM as it was. WriteToRam has checked the range, so the copy stays in
    // bounds.
    if (!resend && parsed && m_writeReceived == m_writeData.size() && value == sum) {
        std::copy(m_writeData.begin(), m_writeData.end(),
                  m_ram.begin() + (m_writeAddress - CARD_RAM_ADDRESS));
        m_phase = Phase::Command;
        m_writeData.clear();
        m_writeReceived = 0;
        return {REPLY_OK};
    }
    // The phase and the buffer's size stay, so the host sends the whole block again from its first
    // byte without a new "W".
    m_writeReceived = 0;
    return {REPLY_RESEND};
}

void CardModel::TakeDataLine(const std::string& line) {
    // What is still missing of the announced count, so that a line is decoded against the room
    // left and not the whole buffer.
    const std::size_t capacity = m_writeData.size() - m_writeReceived;
    int count = 0;
    UuDecodeLine(line.c_str(), m_writeData.data() + m_writeReceived, capacity, count);
    m_writeReceived += static_cast<std::size_t>(count);
}

std::vector<std::string> CardModel::Execute(const std::string& word, const std::vector<std::string>& params) {
    // The handshake takes two steps: "?" is answered "Synchronized", and the host sends that word
    // back to get "OK". Neither answer has a return code, and the card keeps no note of the
    // handshake.
    if (word == "?")
        return {REPLY_SYNCHRONIZED};
    if (word == REPLY_SYNCHRONIZED)
        return {REPLY_OK};
    if (word == "U")
        return Unlock(params);
    if (word == "P")
        return Prepare(params);
    if (word == "E")
        return Erase(params);
    if (word == "W")
        return WriteToRam(params);
    if (word == "R")
        return ReadMemory(params);
    if (word == "C")
        return Copy(params);
    if (word == "* E")
        return RunByteCode(params);
    if (word == "* R") {
        Reset();
        // A reset sends no reply of its own, though fault rules can still add datagrams to it.
        return {};
    }

    // The commands without arguments.
    const bool known = word == "J" || word == "K" || word == "* B" || word == "* V" || word == "* D" ||
                       word == "* U" || word == "* F" || word == "* H";
    // Tested before the parameters, so an unknown word with arguments is reported as an invalid
    // command, not as a parameter error.
    if (!known)
        return Reply(ISP_INVALID_COMMAND);
    if (!params.empty())
        return Reply(ISP_PARAM_ERROR);
    const std::string ok = Code(ISP_CMD_SUCCESS);
    if (word == "J")
        return {ok, std::to_string(m_identity.partId)};
    if (word == "K")
        return {ok, std::to_string(m_identity.bootFirst), std::to_string(m_identity.bootSecond)};
    if (word == "* B")
        return {ok, m_identity.bootloader2};
    if (word == "* V")
        return {ok, m_identity.firmwareVersion};
    if (word == "* D")
        return {ok, m_identity.firmwareDate};
    if (word == "* U")
        return {ok, m_identity.hardwareVersion};
    if (word == "* F")
        return UpdateFirmwareInfo();
    return UpdateHardwareInfo();
}

std::vector<std::string> CardModel::Unlock(const std::vector<std::string>& params) {
    long long code = 0;
    if (params.size() != 1 || !ParseNumber(params[0], code))
        return Reply(ISP_PARAM_ERROR);
    // A wrong code does not lock a card that is already unlocked; only Reset does that.
    if (code != CARD_UNLOCK_CODE)
        return Reply(ISP_INVALID_CODE);
    m_unlocked = true;
    return Reply(ISP_CMD_SUCCESS);
}

// "P" and "E" take a first sector, a last sector and a bank; 0 when they are good, else the refusal code.
int CardModel::CheckSectorRange(const std::vector<std::string>& params, long long& first,
                                long long& last) const {
    long long bank = 0;
    if (params.size() != 3 || !ParseNumber(params[0], first) || !ParseNumber(params[1], last) ||
        !ParseNumber(params[2], bank))
        return ISP_PARAM_ERROR;
    // The order decides which code the host sees when several things are wrong: malformed
    // parameters first, then the lock, the sector range and last the bank, of which only 0 is
    // accepted. After success, first and last are valid indexes into m_prepared.
    if (!m_unlocked)
        return ISP_CMD_LOCKED;
    if (first < 0 || last >= CARD_SECTOR_COUNT || first > last)
        return ISP_INVALID_SECTOR;
    if (bank != 0)
        return ISP_PARAM_ERROR;
    return ISP_CMD_SUCCESS;
}

std::vector<std::string> CardModel::Prepare(const std::vector<std::string>& params) {
    long long first = 0, last = 0;
    if (const int code = CheckSectorRange(params, first, last); code != ISP_CMD_SUCCESS)
        return Reply(code);
    // Adds to sectors prepared earlier. The marks last until the next successful erase or flash
    // copy, or a reset.
    for (long long s = first; s <= last; ++s)
        m_prepared[static_cast<std::size_t>(s)] = true;
    return Reply(ISP_CMD_SUCCESS);
}

std::vector<std::string> CardModel::Erase(const std::vector<std::string>& params) {
    long long first = 0, last = 0;
    if (const int code = CheckSectorRange(params, first, last); code != ISP_CMD_SUCCESS)
        return Reply(code);
    // All sectors are checked before any is erased, so a refusal leaves the flash whole.
    for (long long s = first; s <= last; ++s) {
        if (!m_prepared[static_cast<std::size_t>(s)])
            return Reply(ISP_SECTOR_NOT_PREPARED);
    }
    for (long long s = first; s <= last; ++s) {
        const int sector = static_cast<int>(s);
        std::fill_n(m_flash.begin() + (SectorStart(sector) - CARD_FLASH_ADDRESS), SectorSize(sector),
                    std::uint8_t{0xFF});
    }
    // Clears the marks of all sectors, not just those erased, so the host must send "P" again
    // before it erases or copies more.
    m_prepared.fill(false);
    ++m_revision;
    return Reply(ISP_CMD_SUCCESS);
}

std::vector<std::string> CardModel::WriteToRam(const std::vector<std::string>& params) {
    std::uint32_t address = 0;
    long long count = 0;
    if (params.size() != 2 || !ParseAddress(params[0], address) || !ParseNumber(params[1], count))
        return Reply(ISP_PARAM_ERROR);
    if (!m_unlocked)
        return Reply(ISP_CMD_LOCKED);
    if (address % 4 != 0)
        return Reply(ISP_ADDR_ERROR);
    if (count <= 0 || count % 4 != 0)
        return Reply(ISP_COUNT_ERROR);
    if (!Within(address, count, CARD_RAM_ADDRESS, m_ram.size()))
        return Reply(ISP_ADDR_NOT_MAPPED);
    m_writeAddress = address;
    // Success only opens the transfer. The buffer's size is the count the data has to reach, and
    // Handle now reads incoming lines as data until a good checksum, a refusal or a command ends
    // it.
    m_writeData.assign(static_cast<std::size_t>(count), 0);
    m_writeReceived = 0;
    m_phase = Phase::ReceivingData;
    return Reply(ISP_CMD_SUCCESS);
}

// Works on a locked card too, unlike "W" and "C". A refused read leaves the phase at Command, so
// no acknowledgement is awaited.
std::vector<std::string> CardModel::ReadMemory(const std::vector<std::string>& params) {
    std::uint32_t address = 0;
    long long count = 0;
    if (params.size() != 2 || !ParseAddress(params[0], address) || !ParseNumber(params[1], count))
        return Reply(ISP_PARAM_ERROR);
    if (address % 4 != 0)
        return Reply(ISP_ADDR_ERROR);
    if (count <= 0 || count % 4 != 0)
        return Reply(ISP_COUNT_ERROR);
    std::vector<std::uint8_t> bytes;
    if (!Read(address, static_cast<std::size_t>(count), bytes))
        return Reply(ISP_ADDR_NOT_MAPPED);

    m_readLines.clear();
    m_readSum = 0;
    char buffer[UU_LINE_BUFFER];
    // The lines are kept as encoded, so that RESEND can repeat them without reading memory again.
    // At 45 bytes a line, 100 bytes make lines of 45, 45 and 10, and the reply has 5 datagrams
    // with the code and the checksum.
    for (std::size_t at = 0; at < bytes.size(); at += CARD_LINE_BYTES) {
        const int n = static_cast<int>(std::min<std::size_t>(CARD_LINE_BYTES, bytes.size() - at));
        m_readSum += UuEncodeLine(bytes.data() + at, buffer, n);
        m_readLines.emplace_back(buffer);
    }
    m_phase = Phase::AwaitingAck;
    std::vector<std::string> lines = Reply(ISP_CMD_SUCCESS);
    for (std::string& text : ReadBlockLines())
        lines.push_back(std::move(text));
    return lines;
}

std::vector<std::string> CardModel::ReadBlockLines() {
    m_blocksSent = std::min(m_blocksSent, std::numeric_limits<int>::max() - 1) + 1;
    // The fault is added to the number sent, not to m_readSum, so a later repeat can be right.
    // Repeats count as blocks: with nth 1 and count 1 the first sending is wrong and the one after
    // RESEND is good.
    const long long checksum = m_readSum + (CountedFault(FaultAction::CorruptChecksum, m_blocksSent) ? 1 : 0);
    std::vector<std::string> lines = m_readLines;
    lines.push_back(std::to_string(checksum));
    return lines;
}

std::vector<std::string> CardModel::Copy(const std::vector<std::string>& params) {
    std::uint32_t destination = 0, source = 0;
    long long count = 0;
    if (params.size() != 3 || !ParseAddress(params[0], destination) || !ParseAddress(params[1], source) ||
        !ParseNumber(params[2], count))
        return Reply(ISP_PARAM_ERROR);
    if (!m_unlocked)
        return Reply(ISP_CMD_LOCKED);
    if (count <= 0)
        return Reply(ISP_COUNT_ERROR);
    if (source % 4 != 0)
        return Reply(ISP_SRC_ADDR_ERROR);
    if (!Within(source, count, CARD_RAM_ADDRESS, m_ram.size()))
        return Reply(ISP_SRC_ADDR_NOT_MAPPED);
    const auto from = m_ram.begin() + (source - CARD_RAM_ADDRESS);
    const auto n = static_cast<std::size_t>(count);

    // The settings are replaced as a whole, by a count of exactly their size, and need no prepared
    // sector. Marks made by "P" for flash are kept.
    if (destination == CARD_SETTINGS_ADDRESS) {
        if (n != m_settings.size())
            return Reply(ISP_COUNT_ERROR);
        std::copy_n(from, n, m_settings.begin());
        ++m_revision;
        return Reply(ISP_CMD_SUCCESS);
    }
    // Checks the first byte alone, so that an address outside flash is reported before its
    // alignment or the count. The full range is checked once the count is known to be good.
    if (!Within(destination, 1, CARD_FLASH_ADDRESS, m_flash.size()))
        return Reply(ISP_DST_ADDR_NOT_MAPPED);
    if (destination % 256 != 0)
        return Reply(ISP_DST_ADDR_ERROR);
    if (n != 256 && n != 512 && n != 1024 && n != 4096)
        return Reply(ISP_COUNT_ERROR);
    if (!Within(destination, count, CARD_FLASH_ADDRESS, m_flash.size()))
        return Reply(ISP_DST_ADDR_NOT_MAPPED);
    const std::size_t offset = destination - CARD_FLASH_ADDRESS;
    // Each sector touched must be prepared. A copy of 512 bytes to offset 7936 ends at 8447 and
    // needs sectors 0 and 1; 4096 bytes to offset 4096 end at 8191 and need only sector 0, which
    // is why 1 is subtracted.
    for (int s = SectorOfOffset(offset); s <= SectorOfOffset(offset + n - 1); ++s) {
        if (!m_prepared[static_cast<std::size_t>(s)])
            return Reply(ISP_SECTOR_NOT_PREPARED);
    }
    // Programming only clears bits; only an erase sets them again.
    for (std::size_t i = 0; i < n; ++i)
        m_flash[offset + i] &= from[static_cast<std::ptrdiff_t>(i)];
    // Each copy uses up the marks, so a host programming several blocks sends "P" before every
    // one.
    m_prepared.fill(false);
    ++m_revision;
    return Reply(ISP_CMD_SUCCESS);
}

// Nothing is executed: the byte code is judged by its first four bytes and searched for its
// version. It is taken from the start of RAM, so the host must have written it there. The answer
// is two lines, a result class and a detail, with no return code in front.
std::vector<std::string> CardModel::RunByteCode(const std::vector<std::string>& params) {
    long long length = 0;
    if (params.size() != 1 || !ParseNumber(params[0], length) || length <= 0 ||
        length > static_cast<long long>(m_ram.size()))
        return {Code(EPM_UNKNOWN_ERROR), Code(ISP_PARAM_ERROR)};
    const std::uint8_t* code = m_ram.data();
    const bool signature = length >= 4 && code[0] == 'J' && code[1] == 'A' && code[2] == 'M' && code[3] <= 1;
    if (!signature)
        return {Code(EPM_FORMAT_NOT_RECOGNIZED), "0"};
    // Byte code without a record clears the version an earlier run left, so a later "* H" changes
    // nothing. The identity itself waits for that command.
    m_byteCodeVersion = FindUsercode(code, static_cast<std::size_t>(length));
    return {Code(EPM_SUCCESS), "0"};
}

std::vector<std::string> CardModel::UpdateFirmwareInfo() {
    const std::size_t start = CARD_FIRMWARE_ADDRESS - CARD_FLASH_ADDRESS;
    std::size_t end = m_flash.size();
    // Finds the end of the image as the last byte that is not 0xFF. Sectors past the image must
    // have been erased, or old bytes there would move the window away from the footer. An area
    // that is wholly erased gives an empty window.
    while (end > start && m_flash[end - 1] == 0xFF)
        --end;
    // For an image of 16384 bytes the window covers its bytes 16128 to 16383.
    const std::size_t from = end - start > FOOTER_WINDOW ? end - FOOTER_WINDOW : start;
    std::string window(m_flash.begin() + static_cast<std::ptrdiff_t>(from),
                       m_flash.begin() + static_cast<std::ptrdiff_t>(end));
    // The last marker wins, and the text is cut at the first zero byte after it, so neither
    // earlier text nor trailing data can supply a value.
    const std::size_t marker = window.rfind(FIRMWARE_MARKER);
    if (marker != std::string::npos) {
        std::string_view footer(window);
        footer = footer.substr(marker);
        footer = footer.substr(0, footer.find('\0'));
        std::string value;
        // Version and date are taken separately, and the revision rises only for a value that
        // differs. Without a usable footer the identity stays as it was and the answer is still
        // success.
        if (FooterValue(footer, FIRMWARE_VERSION_KEY, value) && value != m_identity.firmwareVersion) {
            m_identity.firmwareVersion = value;
            ++m_revision;
        }
        if (FooterValue(footer, FIRMWARE_DATE_KEY, value) && value != m_identity.firmwareDate) {
            m_identity.firmwareDate = value;
            ++m_revision;
        }
    }
    return Reply(ISP_CMD_SUCCESS);
}

std::vector<std::string> CardModel::UpdateHardwareInfo() {
    if (m_byteCodeVersion) {
        if (*m_byteCodeVersion != m_identity.hardwareVersion) {
            m_identity.hardwareVersion = *m_byteCodeVersion;
            ++m_revision;
        }
        // The version is used once, whether or not it differed; a second "* H" with no byte code
        // run in between changes nothing and still succeeds.
        m_byteCodeVersion.reset();
    }
    return Reply(ISP_CMD_SUCCESS);
}

} // namespace cardsim
