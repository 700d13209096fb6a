// The simulated card's bootloader as a pure model: each received line goes in,
// the datagrams the card answers come out. No sockets, no clock, no threads.
//
// What the model answers (every line it sends ends in CR LF):
//   "?"                      -> "Synchronized"        "Synchronized" -> "OK"
//   "J"                      -> "0", the part id       "K" -> "0", first number, second number
//   "* B" "* V" "* D" "* U"  -> "0", the value text
//   "U 79382"                -> "0" and unlocks; another code 16
//   "P a b 0"                -> "0" and prepares sectors a..b (0..10)
//   "E a b 0"                -> "0" and erases prepared sectors a..b to 0xFF
//   "W addr count"           -> "0", then takes UU data lines until count bytes have come,
//                               then a decimal checksum line: "OK" (RAM written) or
//                               "RESEND" (the same lines are taken again)
//   "R addr count"           -> "0", data lines of 45 bytes (the last the rest), the
//                               checksum; then waits for "OK" (done) or "RESEND" (the same
//                               lines and checksum again)
//   "C dst src count"        -> "0" and copies RAM into prepared flash (count 256, 512,
//                               1024 or 4096, dst on a 256-byte boundary; bits only ever
//                               go from 1 to 0, as in real flash) or, with dst 0x20040000
//                               and count 128, into the settings block without any "P";
//                               every copy to flash ends the prepared state
//   "* F"                    -> "0"; reads the footer at the end of the programmed
//                               firmware area (the last 256 bytes up to the last byte that
//                               is not 0xFF, from 0x1A00C000 on) and takes the "version"
//                               and "date" values after its "firmware_info" marker as the
//                               answers of "* V" and "* D"; a missing item keeps its value
//   "* E n"                  -> result class and detail: 0 and 0 when the n bytes at
//                               0x20000000 begin with the byte-code signature "JAM" and a
//                               format byte 0 or 1; 7 and 0 when they do not; 4 and 12 when
//                               n is missing or does not fit the RAM
//   "* H"                    -> "0"; the version of the first USERCODE record of the byte
//                               code that the last successful "* E" ran becomes the answer
//                               of "* U" ("%d" of its eight digits); without one it stays
//   "* R"                    -> no answer; locks the card and forgets prepared sectors and
//                               any transfer in progress
//   anything else            -> "1"
// "U", "P", "E", "W" and "C" need the unlock (code 15 otherwise); "R" does not.
// Refusals use the LPC ISP return codes below. While "W" data are expected, a line
// that is neither a well-formed data line nor a decimal number ends the transfer
// unfinished and is taken as a command; a checksum that comes before all bytes
// draws RESEND. While the host's answer to "R" data is expected, any line other
// than "OK" or "RESEND" ends that wait and is taken as a command.
#pragma once

#include "cardsim/card_scenario.h"
#include "cardsim/card_settings.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cardsim {

inline constexpr std::uint32_t CARD_RAM_ADDRESS = 0x20000000;
inline constexpr std::size_t CARD_RAM_SIZE = 256 * 1024;
inline constexpr std::uint32_t CARD_SETTINGS_ADDRESS = 0x20040000;
inline constexpr std::uint32_t CARD_FLASH_ADDRESS = 0x1A000000;
inline constexpr std::size_t CARD_FLASH_SIZE = 8 * 8192 + 3 * 65536;
inline constexpr int CARD_SECTOR_COUNT = 11;
inline constexpr std::uint32_t CARD_FIRMWARE_ADDRESS = 0x1A00C000;
inline constexpr std::uint32_t CARD_DEFAULT_PART_ID = 0xF001DA30;
inline constexpr int CARD_UNLOCK_CODE = 79382;
inline constexpr int CARD_LINE_BYTES = 45;

// LPC ISP return codes.
enum IspCode : int {
    ISP_CMD_SUCCESS = 0,
    ISP_INVALID_COMMAND = 1,
    ISP_SRC_ADDR_ERROR = 2,
    ISP_DST_ADDR_ERROR = 3,
    ISP_SRC_ADDR_NOT_MAPPED = 4,
    ISP_DST_ADDR_NOT_MAPPED = 5,
    ISP_COUNT_ERROR = 6,
    ISP_INVALID_SECTOR = 7,
    ISP_SECTOR_NOT_PREPARED = 9,
    ISP_PARAM_ERROR = 12,
    ISP_ADDR_ERROR = 13,
    ISP_ADDR_NOT_MAPPED = 14,
    ISP_CMD_LOCKED = 15,
    ISP_INVALID_CODE = 16,
};

// Result classes of "* E".
inline constexpr int EPM_SUCCESS = 0;
inline constexpr int EPM_UNKNOWN_ERROR = 4;
inline constexpr int EPM_FORMAT_NOT_RECOGNIZED = 7;

// What the card reports about itself. "K" answers bootFirst then bootSecond;
// the tool shows them as "bootSecond.bootFirst".
struct CardIdentity {
    std::uint32_t partId = CARD_DEFAULT_PART_ID;
    int bootFirst = 7;
    int bootSecond = 2;
    std::string bootloader2 = "1.4";
    std::string firmwareVersion = "3.1.0";
    std::string firmwareDate = "2026-11-02";
    std::string hardwareVersion = "2";
};

// One datagram the card sends.
struct CardDatagram {
    std::string bytes;
    std::string source; // empty: the card's own address; otherwise the IPv4 address to send from
    int delayMs = 0;    // pause before sending it
    int holdMs = 0;     // the network holds it back this long; the card goes on meanwhile
};

class CardModel {
public:
    CardModel();

    // Takes one received datagram and returns what the card sends for it, in order.
    std::vector<CardDatagram> Handle(std::string_view datagram);

    // Replaces the faults; their counts start again.
    void SetScenario(const Scenario& scenario);
    // The other way a card may take "W" data: every line is a data line until the block's bytes
    // have come (however it reads), and the line after them is its checksum, where anything but a
    // matching number draws RESEND. The default card ends the transfer on a line that is neither a
    // data line nor a number and takes it as a command.
    void SetDataTakesEveryLine(bool every) { m_dataTakesEveryLine = every; }

    const CardIdentity& Identity() const { return m_identity; }
    void SetIdentity(const CardIdentity& identity);
    const SettingsBytes& Settings() const { return m_settings; }
    void SetSettings(const SettingsBytes& settings);

    // Copies count bytes from RAM, the settings block or flash; false when the
    // range does not lie wholly within one of them.
    bool Read(std::uint32_t address, std::size_t count, std::vector<std::uint8_t>& bytes) const;
    // Stores bytes straight into RAM, the settings block or flash, bypassing the
    // flash rules (test setup, state loading); false outside them.
    bool Store(std::uint32_t address, const std::uint8_t* bytes, std::size_t count);
    const std::vector<std::uint8_t>& Flash() const { return m_flash; }

    bool Unlocked() const { return m_unlocked; }
    bool SectorPrepared(int sector) const;
    // Grows whenever flash, settings or identity change.
    std::uint64_t Revision() const { return m_revision; }
    // What "* R" does.
    void Reset();

    // Sector layout: 0-7 of 8 KiB from 0x1A000000, 8-10 of 64 KiB.
    static std::uint32_t SectorStart(int sector);
    static std::size_t SectorSize(int sector);

private:
    enum class Phase { Command, ReceivingData, AwaitingAck };

    std::vector<CardDatagram> Respond(const std::string& word, bool isChecksum, const std::string& line,
                                      const std::vector<std::string>& params);
    std::vector<std::string> HandleChecksum(const std::string& line, bool resend);
    std::vector<std::string> Execute(const std::string& word, const std::vector<std::string>& params);
    std::vector<std::string> Unlock(const std::vector<std::string>& params);
    int CheckSectorRange(const std::vector<std::string>& params, long long& first, long long& last) const;
    std::vector<std::string> Prepare(const std::vector<std::string>& params);
    std::vector<std::string> Erase(const std::vector<std::string>& params);
    std::vector<std::string> WriteToRam(const std::vector<std::string>& params);
    std::vector<std::string> ReadMemory(const std::vector<std::string>& params);
    std::vector<std::string> Copy(const std::vector<std::string>& params);
    std::vector<std::string> RunByteCode(const std::vector<std::string>& params);
    std::vector<std::string> UpdateFirmwareInfo();
    std::vector<std::string> UpdateHardwareInfo();
    std::vector<std::string> ReadBlockLines();
    void TakeDataLine(const std::string& line);
    std::vector<std::size_t> MatchRules(const std::string& word, bool isChecksum);
    // The word a lose rule counts for this line in the card's present phase.
    std::string IncomingWord(const std::string& line) const;
    // True when a lose rule takes this line away before the card sees it.
    bool Lost(const std::string& line);
    std::vector<CardDatagram> Shape(const std::vector<std::size_t>& active,
                                    std::vector<std::string> lines) const;
    bool CountedFault(FaultAction action, int occurrence) const;

    std::vector<std::uint8_t> m_ram;
    std::vector<std::uint8_t> m_flash;
    SettingsBytes m_settings;
    CardIdentity m_identity;
    bool m_unlocked = false;
    std::array<bool, CARD_SECTOR_COUNT> m_prepared{};
    Phase m_phase = Phase::Command;

    // "W" in progress.
    std::uint32_t m_writeAddress = 0;
    std::vector<std::uint8_t> m_writeData;
    std::size_t m_writeReceived = 0;

    // "R" data waiting for the host's answer.
    std::vector<std::string> m_readLines;
    long long m_readSum = 0;

    std::optional<std::string> m_byteCodeVersion;
    std::uint64_t m_revision = 0;

    bool m_dataTakesEveryLine = false;
    Scenario m_scenario;
    std::vector<int> m_ruleHits;
    int m_checksumsReceived = 0;
    int m_blocksSent = 0;
};

} // namespace cardsim
