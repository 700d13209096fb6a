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

class CCardLink : public CUdpLink {
public:
    explicit CCardLink(CNotifier* notifier = nullptr, LinkTiming timing = {});
    // One card's link on a port shared with other cards' links.
    CCardLink(CUdpPort& port, CNotifier* notifier, LinkTiming timing = {});

    // Handshake and identification. The handshake first forgets every identity value read before.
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

    // The 128-byte settings block; 0, or -1 after its box.
    int GetSettings(SettingsBlock* block);
    int SaveSettings(const SettingsBlock* block);

    bool m_bConnected = false;
    std::uint32_t m_nPartId = 0;
    std::wstring m_strBootCodeVersion = L"ND";
    std::wstring m_strBootloader2Version = L"ND";
    std::wstring m_strFirmwareVersion = L"ND";
    std::wstring m_strFirmwareDate = L"ND";
    std::wstring m_strHardwareVersion = L"ND";

private:
    // Sends a command and takes its return code line; 0 success, 1 refused (reply in line), -1 transport.
    int Exchange(const char* command, char*& line);
    // Sends a command, takes its code, and on refusal writes detail (formatted with the reply) to
    // LastError.
    int SimpleCommand(const char* command, const std::wstring& detailAfterCode, const wchar_t* prefix);
    // "* B", "* V", "* D", "* U": code, then one value line.
    int ReadIdentityText(const char* command, std::wstring& field, bool storeEmpty, bool maxMeansNone);
};
