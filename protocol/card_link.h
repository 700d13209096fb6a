// The link to the card: the network layer plus the bootloader protocol spoken
// over it: handshake, identification, memory commands with UU-encoded blocks
// and checksums, and the settings block transfers.
#pragma once

#include "link/udp_link.h"
#include "protocol/settings_block.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

inline constexpr std::uint32_t CARD_PART_ID = 0xF001DA30;
inline constexpr std::uint32_t RAM_BUFFER_ADDRESS = 0x20000000;
inline constexpr std::uint32_t FIRMWARE_FLASH_ADDRESS = 0x1A00C000;

// Result of SendChecksum when the card asks for the block again.
inline constexpr int RESULT_RESEND = -2;

// Called before a block goes out again after "RESEND", or is taken again after a bad checksum.
using BlockAgainHook = std::function<void()>;

// Recovery from lost datagrams. A step that failed because an answer did not come (or came with a
// line missing) is run again after the card is quiet and in step again; RETRIES_DEFAULT is how
// many times in a row one step may be mended so (the command-line tool and the rack window; the
// dialog keeps one attempt). The handshake that brings the card back in step is tried
// RESYNC_ATTEMPTS times. Each handshake goes out after the late-answer window of the failure
// before it, as after any time-out (the codes' shorter quiet for the first handshake after a
// failure in a step whose answers are codes only, the whole window otherwise and always after a
// handshake that got no answer), and takes nothing for its answers but "Synchronized" and "OK",
// dropping every line before them (the card sends its answer to "?" after whatever it still had
// to send). A card that never answers again fails at most 0.2 + RESYNC_ATTEMPTS * 2.235 s (about
// 9.2 s) after its last answer.
inline constexpr int RETRIES_DEFAULT = 8;
inline constexpr int RETRIES_MAX = 100;
inline constexpr int RESYNC_ATTEMPTS = 4;
// Late lines a handshake of the recovery drops before its answer: more than the longest answer
// (a block read back: its code, 12 data lines and its sum) can leave on the way.
inline constexpr int RESYNC_LATE_LINES = 16;

class CCardLink;

// What the answers of the exchanges in a scope can carry, stated by the step that runs them: the
// link's quiet after one of them failed follows it (see AnswerKind). Codes only takes effect while
// recovery is on; a single attempt (the dialog, --retries 0) keeps the whole window after every
// failure. A block read back inside a codes-only step states its data itself.
class AnswerScope {
public:
    AnswerScope(CCardLink& link, AnswerKind kind);
    ~AnswerScope();
    AnswerScope(const AnswerScope&) = delete;
    AnswerScope& operator=(const AnswerScope&) = delete;

private:
    CCardLink& m_link;
    AnswerKind m_before;
};

class CCardLink : public CUdpLink {
public:
    explicit CCardLink(CNotifier* notifier = nullptr, LinkTiming timing = {});
    // One card's link on a port shared with other cards' links.
    CCardLink(CUdpPort& port, CNotifier* notifier, LinkTiming timing = {});

    // Handshake and identification. The handshake first forgets every identity value read before.
    int Handshake(const CardAddress& card);
    // The same with an address as the dialog's fields give it (CardAddressOfFields).
    int Handshake(const std::wstring& ipText, const std::wstring& macText);
    int ReadPartId();
    int ReadBootCodeVersion();
    int ReadBootloader2Version();
    int ReadFirmwareVersion();
    int ReadFirmwareDate();
    int ReadHardwareVersion();

    // Memory commands: 0, or -1 with the detail text in LastError when the card refuses.
    int Unlock();
    int PrepareSectors(int startSector, int endSector);
    int EraseSectors(int sector);
    int WriteToRam(int ramAddress, int count);
    int ReadMemory(int address, int count);
    int CopyRamToFlash(int flashAddress, int count);

    // Judges a line read where a return code should stand: 0 success, 1 refused (the caller
    // quotes it), -1 a lost line (recorded and shown as a reply that did not come).
    int TakeCodeLine(const char* line);

    // Checksum exchange after a block: 0 "OK", RESULT_RESEND, or -1.
    int SendChecksum(int sum);
    // value: the card's number, or empty when the line is not a well-formed number (no sum matches it).
    int ReceiveChecksum(std::optional<long long>& value);
    int AcknowledgeChecksum(bool matched);

    // Block transfers of at most 45 bytes per line, with one checksum per block.
    // Upload: "W" once, then up to three sendings. Download: "R" once, then up to three receptions;
    // limitText goes to LastError when the third still disagrees. again (when given) runs before
    // each second or third sending or reception.
    int UploadBlock(std::uint32_t ramAddress, const std::uint8_t* data, int count,
                    const BlockAgainHook& again = {});
    int DownloadBlock(std::uint32_t address, std::uint8_t* destination, int count, const wchar_t* limitText,
                      const BlockAgainHook& again = {});

    // The 128-byte settings block; 0, or -1 after its box. With recovery, a store whose answer
    // was lost is read back: done when the card holds the block, stored again when not.
    int GetSettings(SettingsBlock* block);
    int SaveSettings(const SettingsBlock* block);

    // How many times in a row one step may be mended after a lost datagram; 0 (the default):
    // one attempt, every failure stands as it came.
    void SetRetries(int retries) {
        m_nRetries = retries < 0 ? 0 : retries > RETRIES_MAX ? RETRIES_MAX : retries;
    }
    int Retries() const { return m_nRetries; }
    // Whether the last failure is one that recovery mends (an answer that did not come, a line
    // of it lost, an uploaded block the card kept asking for again) and recovery is on.
    bool CanRecover() const;
    // Waits until the card is quiet (what comes late is dropped), then brings it back in step
    // with the handshake of a connection. 0, or -1 when it did not answer within its attempts
    // (the failure it ended with is recorded; no box).
    int Resynchronise();
    // Runs step (0 or -1, safe to run again from its start) and, while recovery is on and the
    // failure is one it mends, resynchronises and runs it again, at most Retries() times in a
    // row. The boxes of a mended attempt are never shown; a step that fails for good shows the
    // boxes of its first failure and leaves its outcome and text. Once the card took part in none
    // of a recovery's handshakes, every later step of the connection fails at once with that
    // failure's outcome and text and sends nothing, so that a card gone for good ends within the
    // bound above however many steps were still to come.
    int Attempt(const std::function<int()>& step);
    // A new connection begins: a card given up on by an earlier one is asked again.
    void NewConnection() { m_bGone = false; }
    bool CardGone() const { return m_bGone; }

    bool m_bConnected = false;
    std::uint32_t m_nPartId = 0;
    std::wstring m_strBootCodeVersion = L"ND";
    std::wstring m_strBootloader2Version = L"ND";
    std::wstring m_strFirmwareVersion = L"ND";
    std::wstring m_strFirmwareDate = L"ND";
    std::wstring m_strHardwareVersion = L"ND";

private:
    int m_nRetries = 0;
    bool m_bInAttempt = false;
    int m_nStepRun = 0; // how often the outer step has run, from 1
    // The card answered none of a recovery's handshakes; how that step failed.
    bool m_bGone = false;
    Outcome m_goneOutcome = Outcome::NoAnswer;
    std::wstring m_strGoneError;
    bool m_bUploadLimit = false; // the last checksum limit was an upload's
    // Sends a command and takes its return code line; 0 success, 1 refused (reply in line), -1 transport.
    int Exchange(const char* command, char*& line);
    // Sends a command, takes its code, and on refusal writes detail (formatted with the reply) to
    // LastError.
    int SimpleCommand(const char* command, const std::wstring& detailAfterCode, const wchar_t* prefix);
    // A handshake answer of the recovery: 0 when a line starting with word came; before it, up to
    // RESYNC_LATE_LINES lines are dropped as late, every line (any) or those starting with skip.
    // -1 after a time-out, or with a lost line recorded.
    int AwaitHandshakeAnswer(const char* word, bool any, const char* skip);
    // An identity read refused with line: true (a lost line recorded) when that may be the read's
    // own value standing where its lost code should, and the read is to be asked again.
    bool RefusalInDoubt(const char* line);
    // "* B", "* V", "* D", "* U": code, then one value line.
    int ReadIdentityText(const char* command, std::wstring& field, bool storeEmpty, bool maxMeansNone);
};
