#include "cli/vx418ctl.h"

#include "cli/cli_run.h"
#include "cli/console.h"
#include "cli/many_cards.h"
#include "cli/port_report.h"
#include "cli/run_texts.h"
#include "engine/exit_codes.h"
#include "link/address_on_host.h"
#include "link/mac_text.h"
#include "link/shown_text.h"
#include "link/text.h"
#include "update/firmware_readback.h"
#include "update/firmware_texts.h"
#include "update/firmware_update.h"
#include "vx418_version.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

using namespace run_text;

// Texts vx418ctl prints.
const wchar_t* const kHandshakeError = L"Handshake error";
const wchar_t* const kErrorCaption = L"Error";
const wchar_t* const kApplyCaption = L"Apply settings";
const wchar_t* const kSerialTooLong =
    L"The serial number \"%ls\" is too long: the card keeps at most 19 characters.\n"
    L"The settings were not saved.";
const wchar_t* const kSettingsNotRead = L"The settings could not be read, so none were changed.";
const wchar_t* const kStoredNotReadBack =
    L"The card stored the settings, but reading them back failed: what it now holds is not shown. "
    L"Run \"settings get\" to see them.";
const wchar_t* const kNotStored =
    L"The card answered that it stored the settings, but reading them back shows "
    L"they were not stored: %ls";
const wchar_t* const kFieldDiffers = L"%ls %ls, not %ls";
const wchar_t* const kFieldSeparator = L"; ";
const wchar_t* const kOtherBytesDiffer = L"other bytes of the settings block differ";
const wchar_t* const kEmptySerial = L"(empty)";
const wchar_t* const kSerialLine = L"S/N: %ls";
const wchar_t* const kSerialPlaceholder = L"VX418-XXXXXX-XXX";
const wchar_t* const kNotReported = L"ND";
const wchar_t* const kBootloaderLine = L"Bootloader-1 v%ls   Bootloader-2 v%ls";
const wchar_t* const kFirmwareLine = L"Firmware version %ls   [%ls]";
const wchar_t* const kHardwareLine = L"Hardware version %ls";
const char* const kUsagePrefix = "vx418ctl: ";
const char* const kUsageHint = "Try 'vx418ctl --help'.";
const char* const kIpOption = "--ip";
const wchar_t* const kReadCaption = L"Read firmware";
const wchar_t* const kVerifyCaption = L"Verify firmware";
const wchar_t* const kResetCaption = L"Reset";
const wchar_t* const kResetSent = L"The card was sent its reset command.";
const wchar_t* const kSavedText = L"%llu bytes of the firmware area saved to %ls.";
const wchar_t* const kAllErased = L"The firmware area is empty (every byte 0xFF); %ls is an empty file.";
const wchar_t* const kVerifyMatch = L"The firmware area matches %ls (%llu bytes).";
const wchar_t* const kVerifyEmpty = L"%ls is empty: there is nothing to compare.";
const wchar_t* const kVerifyTooLong = L"%ls is longer than the firmware area (%u bytes).";
const wchar_t* const kReadInterrupted =
    L"Stopped by %ls. Nothing was written to the card; %ls was not written.";
const wchar_t* const kVerifyInterrupted =
    L"Stopped by %ls. Nothing was written to the card; the comparison is incomplete.";
const wchar_t* const kOutIsFolder = L"%ls is a folder, not a file.";
const wchar_t* const kOutNotFile = L"%ls is not a regular file (a device, a pipe or a socket).";
const wchar_t* const kOutFolderMissing = L"The folder of %ls does not exist.";
const wchar_t* const kInterruptedText = L"Stopped by %ls at a block boundary. %ls";
const char* const kTestPauseVariable = "VX418CTL_TEST_PAUSE_MS";     // for tests only
const char* const kTestTimeoutVariable = "VX418CTL_TEST_TIMEOUT_MS"; // for tests only

const char* ResultName(int code) {
    switch (code) {
    case EXIT_OK:
        return "success";
    case EXIT_USAGE:
        return "usage error";
    case EXIT_NO_ANSWER:
        return "no answer";
    case EXIT_WRONG_CARD:
        return "wrong card";
    case EXIT_CARD_REFUSED:
        return "card refused";
    case EXIT_FILE:
        return "file error";
    case EXIT_VERIFY_MISMATCH:
        return "verify mismatch";
    case EXIT_NOT_READ_BACK:
        return "stored, not read back";
    case EXIT_SOME_CARDS_FAILED:
        return "some cards failed";
    case EXIT_INTERRUPTED:
        return "interrupted";
    default:
        return "failure";
    }
}

const char* IconName(MsgIcon icon) {
    switch (icon) {
    case MsgIcon::Error:
        return "error";
    case MsgIcon::Warning:
        return "warning";
    case MsgIcon::Question:
        return "question";
    case MsgIcon::Information:
        return "information";
    case MsgIcon::Stop:
        return "stop";
    }
    return "error";
}

// A datagram for the log: printable ASCII as it is, CR and LF as \r \n, other bytes as \xHH.
std::string LogText(const char* data, std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char ch = static_cast<unsigned char>(data[i]);
        if (ch == '\r')
            text += "\\r";
        else if (ch == '\n')
            text += "\\n";
        else if (ch == '\\')
            text += "\\\\";
        else if (ch >= 0x20 && ch < 0x7F)
            text += static_cast<char>(ch);
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", ch);
            text += hex;
        }
    }
    return text;
}

std::string SettingsJson(const SettingsBlock& block) {
    MacBytes mac{};
    std::copy(std::begin(block.abMacAddress), std::end(block.abMacAddress), mac.begin());
    CJsonObject json;
    json.Add("serial", SerialText(block))
        .Add("mac", Narrow(FormatMac(mac)))
        .Add("ip", Narrow(FormatAddressField(block.dwIpAddress)))
        .Add("mask", Narrow(FormatAddressField(block.dwSubnetMask)));
    return json.Text();
}

// A value the card gave, as it may be printed on a terminal.
std::string Shown(const std::wstring& value) {
    return Narrow(CConsoleNotifier::VisibleText(value));
}

std::string SettingsLines(const SettingsBlock& block) {
    MacBytes mac{};
    std::copy(std::begin(block.abMacAddress), std::end(block.abMacAddress), mac.begin());
    return "Serial number: " + Shown(Widen(SerialText(block))) + "\nMAC address: " + Narrow(FormatMac(mac)) +
           "\nIP address: " + Narrow(FormatAddressField(block.dwIpAddress)) +
           "\nSubnet mask: " + Narrow(FormatAddressField(block.dwSubnetMask)) + "\n";
}

// What a settings block read back after a save holds other than what was written, field by field
// ("serial A, not B; IP address ..."); empty when every byte is the same.
std::wstring SettingsDifferences(const SettingsBlock& read, const SettingsBlock& written) {
    if (std::memcmp(&read, &written, sizeof read) == 0)
        return {};
    std::wstring text;
    const auto add = [&](const wchar_t* field, const std::wstring& now, const std::wstring& wanted) {
        if (!text.empty())
            text += kFieldSeparator;
        text += FormatW(kFieldDiffers, field, CConsoleNotifier::VisibleText(now).c_str(),
                        CConsoleNotifier::VisibleText(wanted).c_str());
    };
    // The named fields taken as written, so that what still differs afterwards is the rest.
    SettingsBlock rest = read;
    const std::string readSerial = SerialText(read);
    const std::string writtenSerial = SerialText(written);
    if (readSerial != writtenSerial) {
        add(L"serial", readSerial.empty() ? kEmptySerial : Widen(readSerial),
            writtenSerial.empty() ? kEmptySerial : Widen(writtenSerial));
        std::memcpy(rest.szSerialNumber, written.szSerialNumber, sizeof rest.szSerialNumber);
    }
    if (std::memcmp(read.abMacAddress, written.abMacAddress, sizeof read.abMacAddress) != 0) {
        MacBytes now{};
        MacBytes wanted{};
        std::copy(std::begin(read.abMacAddress), std::end(read.abMacAddress), now.begin());
        std::copy(std::begin(written.abMacAddress), std::end(written.abMacAddress), wanted.begin());
        add(L"MAC address", FormatMac(now), FormatMac(wanted));
        std::memcpy(rest.abMacAddress, written.abMacAddress, sizeof rest.abMacAddress);
    }
    if (std::memcmp(read.dwIpAddress, written.dwIpAddress, sizeof read.dwIpAddress) != 0) {
        add(L"IP address", FormatAddressField(read.dwIpAddress), FormatAddressField(written.dwIpAddress));
        std::memcpy(rest.dwIpAddress, written.dwIpAddress, sizeof rest.dwIpAddress);
    }
    if (std::memcmp(read.dwSubnetMask, written.dwSubnetMask, sizeof read.dwSubnetMask) != 0) {
        add(L"subnet mask", FormatAddressField(read.dwSubnetMask), FormatAddressField(written.dwSubnetMask));
        std::memcpy(rest.dwSubnetMask, written.dwSubnetMask, sizeof rest.dwSubnetMask);
    }
    if (std::memcmp(&rest, &written, sizeof rest) != 0) {
        if (!text.empty())
            text += kFieldSeparator;
        text += kOtherBytesDiffer;
    }
    return text;
}

std::string IdentityJson(const CCardLink& link) {
    CJsonObject json;
    json.Add("part_id", FormatA("0x%08X", link.m_nPartId))
        .Add("bootloader1", Narrow(link.m_strBootCodeVersion))
        .Add("bootloader2", Narrow(link.m_strBootloader2Version))
        .Add("firmware_version", Narrow(link.m_strFirmwareVersion))
        .Add("firmware_date", Narrow(link.m_strFirmwareDate))
        .Add("hardware_version", Narrow(link.m_strHardwareVersion));
    return json.Text();
}

// The panel's lines, as the dialog shows them after CONNECT.
std::string PanelLines(const CCardLink& link, const SettingsBlock* settings) {
    // Settings that could not be read are not reported, like the identity values.
    std::wstring serial = kNotReported;
    if (settings != nullptr)
        serial = settings->szSerialNumber[0] != '\0' ? Widen(SerialText(*settings)) : kSerialPlaceholder;
    const auto shown = [](const std::wstring& value) { return CConsoleNotifier::VisibleText(value); };
    std::wstring text = FormatW(kSerialLine, shown(serial).c_str()) + L"\n" +
                        FormatW(kBootloaderLine, shown(link.m_strBootCodeVersion).c_str(),
                                shown(link.m_strBootloader2Version).c_str()) +
                        L"\n" +
                        FormatW(kFirmwareLine, shown(link.m_strFirmwareVersion).c_str(),
                                shown(link.m_strFirmwareDate).c_str()) +
                        L"\n" + FormatW(kHardwareLine, shown(link.m_strHardwareVersion).c_str()) + L"\n";
    return Narrow(text);
}

LinkTiming TimingFor(const CliOptions& options) {
    LinkTiming timing;
    if (options.cardPort != 0)
        timing.cardPort = options.cardPort;
    if (options.localPortGiven)
        timing.localPort = options.localPort;
    if (const char* pause = std::getenv(kTestPauseVariable); pause != nullptr && *pause != '\0') {
        char* end = nullptr;
        const long ms = std::strtol(pause, &end, 10);
        if (*end == '\0' && ms >= 0 && ms <= SEND_PAUSE_MS)
            timing.pauseMs = static_cast<int>(ms);
    }
    // Only ever longer than the product's, for test machines under load.
    if (const char* timeout = std::getenv(kTestTimeoutVariable); timeout != nullptr && *timeout != '\0') {
        char* end = nullptr;
        const long ms = std::strtol(timeout, &end, 10);
        if (*end == '\0' && ms >= RECEIVE_TIMEOUT_MS && ms <= 10000)
            timing.timeoutMs = static_cast<int>(ms);
    }
    return timing;
}

// The firmware area read whole; false after its message (the exit code in code).
bool ReadWholeArea(CliRun& run, CCardLink& link, std::uint32_t length, std::vector<std::uint8_t>& area,
                   int& code) {
    area.clear();
    area.reserve(length);
    run.notifier.SetProgressTotal(length);
    run.notifier.ClearFailures();
    const int result = ReadFirmwareArea(link, length, [&](const std::uint8_t* data, std::size_t count) {
        area.insert(area.end(), data, data + count);
        return true;
    });
    run.notifier.EndProgress();
    if (result == 0)
        return true;
    code = console::InterruptRequested() ? EXIT_INTERRUPTED : CardFailureCode(run.notifier);
    return false;
}

// Checks, before anything is sent, that OUT can become a file.
int CheckOutputPath(CliRun& run) {
    const std::string& path = run.options.file;
    const std::wstring wide = Widen(path);
    const std::string folder = console::FolderOf(path);
    if (console::IsSeparator(path.back()) || console::KindOf(path) == console::PathKind::Folder) {
        Say(run, kReadCaption, FormatW(kOutIsFolder, wide.c_str()), MsgIcon::Error);
        return EXIT_FILE;
    }
    if (console::KindOf(path) == console::PathKind::Other) {
        Say(run, kReadCaption, FormatW(kOutNotFile, wide.c_str()), MsgIcon::Error);
        return EXIT_FILE;
    }
    if (console::KindOf(folder) != console::PathKind::Folder) {
        Say(run, kReadCaption, FormatW(kOutFolderMissing, wide.c_str()), MsgIcon::Error);
        return EXIT_FILE;
    }
    return EXIT_OK;
}

int RunReadFirmware(CliRun& run, CCardLink& link) {
    std::vector<std::uint8_t> area;
    int code = EXIT_OK;
    if (!ReadWholeArea(run, link, FIRMWARE_AREA_SIZE, area, code)) {
        if (code == EXIT_INTERRUPTED)
            Say(run, kReadCaption,
                FormatW(kReadInterrupted, console::InterruptName(), Widen(run.options.file).c_str()),
                MsgIcon::Warning);
        return code;
    }
    if (!run.options.all) {
        while (!area.empty() && area.back() == 0xFF)
            area.pop_back();
    }
    std::string error;
    if (!console::WriteFileWhole(run.options.file, area.data(), area.size(), error)) {
        Say(run, kReadCaption, Widen(error), MsgIcon::Error);
        return EXIT_FILE;
    }
    const std::wstring wide = Widen(run.options.file);
    if (area.empty())
        Say(run, kReadCaption, FormatW(kAllErased, wide.c_str()), MsgIcon::Information);
    run.json.Add("file", run.options.file).Add("bytes", static_cast<std::int64_t>(area.size()));
    run.out += Narrow(FormatW(kSavedText, static_cast<unsigned long long>(area.size()), wide.c_str())) + "\n";
    return EXIT_OK;
}

int PrepareVerify(CliRun& run, UpdatePlan& plan) {
    std::wstring failure;
    const std::wstring path = Widen(run.options.file);
    if (!plan.file.Open(path, failure)) {
        Say(run, kVerifyCaption, failure, MsgIcon::Error);
        return EXIT_FILE;
    }
    plan.length = plan.file.GetLength();
    if (plan.length == 0) {
        Say(run, kVerifyCaption, FormatW(kVerifyEmpty, path.c_str()), MsgIcon::Error);
        return EXIT_FILE;
    }
    if (plan.length > FIRMWARE_AREA_SIZE) {
        Say(run, kVerifyCaption, FormatW(kVerifyTooLong, path.c_str(), FIRMWARE_AREA_SIZE), MsgIcon::Error);
        return EXIT_FILE;
    }
    return EXIT_OK;
}

int RunVerifyFirmware(CliRun& run, CCardLink& link, UpdatePlan& plan) {
    const auto fileLength = static_cast<std::uint32_t>(plan.length);
    run.notifier.SetProgressTotal(
        std::min<std::uint32_t>(FIRMWARE_AREA_SIZE, (fileLength + FIRMWARE_BLOCK_SIZE - 1) /
                                                        FIRMWARE_BLOCK_SIZE * FIRMWARE_BLOCK_SIZE));
    run.notifier.ClearFailures();
    std::uint32_t address = 0;
    std::wstring fileFailure;
    const AreaCheck result = CheckFirmwareArea(link, plan.file, fileLength, address, fileFailure);
    run.notifier.EndProgress();
    run.json.Add("file", run.options.file).Add("bytes", static_cast<std::int64_t>(fileLength));
    switch (result) {
    case AreaCheck::Matches:
        break;
    case AreaCheck::Differs:
        run.json.Add("first_difference", FormatA("0x%08X", address));
        Say(run, kVerifyCaption, FormatW(firmware_text::kVerifyMismatch, address), MsgIcon::Error);
        run.out += FormatA("Differs at 0x%08X\n", address);
        return EXIT_VERIFY_MISMATCH;
    case AreaCheck::FileFailed:
        Say(run, kVerifyCaption, fileFailure, MsgIcon::Error);
        return EXIT_FILE;
    case AreaCheck::Stopped:
        Say(run, kVerifyCaption, FormatW(kVerifyInterrupted, console::InterruptName()), MsgIcon::Warning);
        return EXIT_INTERRUPTED;
    case AreaCheck::CardFailed:
        return CardFailureCode(run.notifier);
    }
    const std::wstring wide = Widen(run.options.file);
    run.out +=
        Narrow(FormatW(kVerifyMatch, wide.c_str(), static_cast<unsigned long long>(fileLength))) + "\n";
    return EXIT_OK;
}

int RunSettingsSet(CliRun& run, CCardLink& link, SettingsBlock& settings, bool settingsRead) {
    const CliOptions& options = run.options;
    if (!settingsRead) {
        Say(run, kApplyCaption, kSettingsNotRead, MsgIcon::Error);
        return CardFailureCode(run.notifier) == EXIT_NO_ANSWER ? EXIT_NO_ANSWER : EXIT_CARD_REFUSED;
    }
    // Every field not given goes back byte for byte as the card gave it.
    SettingsBlock edited = settings;
    if (options.serial) {
        const bool asRead = edited.szSerialNumber[0] != '\0' && *options.serial == Widen(SerialText(edited));
        if (!asRead && !StoreSerial(edited, Narrow(*options.serial))) {
            Say(run, kApplyCaption, FormatW(kSerialTooLong, options.serial->c_str()), MsgIcon::Error);
            return EXIT_USAGE;
        }
    }
    if (options.setMac) {
        MacBytes mac{};
        ParseMac(*options.setMac, mac);
        std::copy(mac.begin(), mac.end(), std::begin(edited.abMacAddress));
    }
    // The texts were checked as the command line was read, so these cannot fail.
    if (options.setIp)
        StoreAddressField(edited.dwIpAddress, *options.setIp);
    if (options.setMask)
        StoreAddressField(edited.dwSubnetMask, *options.setMask);

    run.notifier.ClearFailures();
    const int saved = link.SaveSettings(&edited);
    const int savedCode = saved == 0 ? EXIT_OK : CardFailureCode(run.notifier);
    // Read back whatever the save did, so what is printed is what the card now holds.
    run.notifier.ClearFailures();
    const int reread = link.GetSettings(&settings);
    // A card that answered the save but holds something else did not do what it was asked.
    const std::wstring differences =
        savedCode == EXIT_OK && reread == 0 ? SettingsDifferences(settings, edited) : std::wstring();
    if (reread == 0) {
        run.json.AddRaw("settings", SettingsJson(settings));
        // Quiet: a stored setting needs no words (a loop over many cards prints its own line).
        if (!options.quiet || savedCode != EXIT_OK || !differences.empty())
            run.out += SettingsLines(settings);
    }
    if (savedCode != EXIT_OK)
        return savedCode;
    if (reread != 0) {
        Say(run, kApplyCaption, kStoredNotReadBack, MsgIcon::Error);
        return EXIT_NOT_READ_BACK;
    }
    if (!differences.empty()) {
        Say(run, kApplyCaption, FormatW(kNotStored, differences.c_str()), MsgIcon::Error);
        return EXIT_CARD_REFUSED;
    }
    return EXIT_OK;
}

void PrintUsageError(const std::string& error) {
    // What the error quotes from outside is shown safely already; this keeps it so whatever it quotes.
    std::fprintf(stderr, "%s%s\n%s\n", kUsagePrefix, TerminalText(error).c_str(), kUsageHint);
}

} // namespace

int CardFailureCode(const CConsoleNotifier& notifier) {
    return notifier.TransportFailed() ? EXIT_NO_ANSWER : EXIT_CARD_REFUSED;
}

void Say(CliRun& run, const std::wstring& caption, const std::wstring& text, MsgIcon icon) {
    run.notifier.MessageBox(text, caption, icon, MsgButtons::Ok);
}

int CanConfirm(CliRun& run, const std::wstring& caption) {
    if (run.options.yes)
        return EXIT_OK;
    // The question itself comes after connecting, with the card's version in it.
    if (console::HasTerminal())
        return EXIT_OK;
    Say(run, caption, kNoTerminal, MsgIcon::Error);
    return EXIT_USAGE;
}

int ConfirmUpdate(CliRun& run, const std::wstring& caption, const std::wstring& question) {
    if (run.confirmed)
        return EXIT_OK;
    if (run.options.yes) {
        if (!run.options.quiet)
            std::fprintf(stderr, "%s\n",
                         CConsoleNotifier::MessageLine(
                             caption, FormatW(kConfirmedByYes, question.c_str(), kConfirmedByYesNote))
                             .c_str());
        return EXIT_OK;
    }
    std::string answer;
    const std::string prompt = CConsoleNotifier::MessageLine(caption, question) + "\n" + kConfirmPrompt;
    if (!console::AskOnTerminal(prompt, answer)) {
        Say(run, caption, kNoTerminal, MsgIcon::Error);
        return EXIT_USAGE;
    }
    if (console::InterruptRequested() ||
        (answer != "y" && answer != "Y" && answer != "yes" && answer != "YES")) {
        Say(run, caption, kDeclined, MsgIcon::Warning);
        return EXIT_INTERRUPTED;
    }
    return EXIT_OK;
}

void SayInterrupted(CliRun& run, const std::wstring& caption, const std::wstring& state) {
    Say(run, caption, FormatW(kInterruptedText, console::InterruptName(), state.c_str()), MsgIcon::Warning);
}

namespace {

// ---------------------------------------------------------------- the commands, one function each

int RunInfo(CliRun& run, CCardLink& link, CardReadout& card, UpdatePlan&) {
    run.out += PanelLines(link, card.settingsRead ? &card.settings : nullptr);
    if (card.settingsRead)
        run.out += SettingsLines(card.settings);
    return card.settingsCode;
}

int RunSettingsGet(CliRun& run, CCardLink&, CardReadout& card, UpdatePlan&) {
    if (card.settingsRead)
        run.out += SettingsLines(card.settings);
    return card.settingsCode;
}

int RunSettingsSetCommand(CliRun& run, CCardLink& link, CardReadout& card, UpdatePlan&) {
    const int code = RunSettingsSet(run, link, card.settings, card.settingsRead);
    if (card.settingsRead)
        card.settingsJson.clear(); // the command's "settings" holds what the card now has
    return code;
}

int RunReset(CliRun& run, CCardLink& link, CardReadout&, UpdatePlan&) {
    run.notifier.ClearFailures();
    if (link.SendCommand("* R") != 0)
        return CardFailureCode(run.notifier);
    Say(run, kResetCaption, kResetSent, MsgIcon::Information);
    link.m_bConnected = false;
    return EXIT_OK;
}

int RunReadFirmwareCommand(CliRun& run, CCardLink& link, CardReadout&, UpdatePlan&) {
    return RunReadFirmware(run, link);
}

int RunVerifyCommand(CliRun& run, CCardLink& link, CardReadout&, UpdatePlan& plan) {
    return RunVerifyFirmware(run, link, plan);
}

// The link's identity values change only when the card reported new ones after an update, so the
// identity is taken again whatever the outcome: it is what the card now reports.
int RunFirmwareCommand(CliRun& run, CCardLink& link, CardReadout& card, UpdatePlan& plan) {
    const int code = RunFirmwareUpdate(run, link, plan);
    card.identityJson = IdentityJson(link);
    return code;
}

int RunHardwareCommand(CliRun& run, CCardLink& link, CardReadout& card, UpdatePlan& plan) {
    const int code = RunHardwareUpdate(run, link, plan);
    card.identityJson = IdentityJson(link);
    return code;
}

int PrepareNothing(CliRun&, UpdatePlan&) {
    return EXIT_OK;
}

int PrepareReadFirmware(CliRun& run, UpdatePlan&) {
    return CheckOutputPath(run);
}

// What each command does before anything is sent (its files) and on the connected card.
struct CommandEntry {
    CliCommand command;
    int (*prepare)(CliRun& run, UpdatePlan& plan);
    int (*run)(CliRun& run, CCardLink& link, CardReadout& card, UpdatePlan& plan);
};
constexpr CommandEntry kCommandTable[] = {
    {CliCommand::Info, PrepareNothing, RunInfo},
    {CliCommand::SettingsGet, PrepareNothing, RunSettingsGet},
    {CliCommand::SettingsSet, PrepareNothing, RunSettingsSetCommand},
    {CliCommand::Reset, PrepareNothing, RunReset},
    {CliCommand::ReadFirmware, PrepareReadFirmware, RunReadFirmwareCommand},
    {CliCommand::VerifyFirmware, PrepareVerify, RunVerifyCommand},
    {CliCommand::UpdateFirmware, PrepareFirmwareUpdate, RunFirmwareCommand},
    {CliCommand::UpdateHardware, PrepareHardwareUpdate, RunHardwareCommand},
};

const CommandEntry* FindCommand(CliCommand command) {
    for (const CommandEntry& entry : kCommandTable)
        if (entry.command == command)
            return &entry;
    return nullptr;
}

int StoppedEarly(CliRun& run) {
    Say(run, kInterruptCaption, FormatW(kStoppedEarly, console::InterruptName()), MsgIcon::Warning);
    return EXIT_INTERRUPTED;
}

// The single card's run, after its command line was read.
int RunOneCard(const CliOptions& options) {
    CConsoleNotifier notifier(options.quiet, console::StderrIsTerminal());
    CJsonObject commandJson;
    std::string out;
    CliRun run{options, notifier, commandJson, out, false};
    CardReadout card;
    std::string error;

    const auto finish = [&](int code) {
        notifier.EndProgress();
        console::CloseLogFile();
        if (options.json)
            std::printf("%s\n", CardJson(run, code, card).c_str());
        else
            std::fputs(out.c_str(), stdout);
        std::fflush(stdout);
        return code;
    };

    // The card's address against this computer's own addresses and subnets, before anything else.
    if (!CardIpUsableOnThisHost(kIpOption, options.ip, error))
        return ReportUsageError(options.commandName, options.json, error);
    // Everything about files is settled before the first datagram.
    UpdatePlan plan;
    if (const int code = PrepareCommand(run, plan); code != EXIT_OK)
        return finish(code);
    if (!options.logFile.empty() && !console::OpenLogFile(options.logFile, error)) {
        Say(run, kFileCaption, Widen(error), MsgIcon::Error);
        return finish(EXIT_FILE);
    }
    if (console::InterruptRequested()) {
        Say(run, kInterruptCaption, FormatW(kStoppedEarly, console::InterruptName()), MsgIcon::Warning);
        return finish(EXIT_INTERRUPTED);
    }

    // The link lives in this block only: its destructor removes the ARP entries it made, on every
    // path out of here, before the exit code goes back to main.
    int code = EXIT_OK;
    bool logFailed = false;
    {
        auto link = std::unique_ptr<CCardLink>(new (std::nothrow) CCardLink(&notifier, TimingFor(options)));
        if (!link)
            return finish(EXIT_OTHER);
        if (!options.logFile.empty())
            link->SetDatagramObserver([&](bool sent, const char* data, std::size_t length) {
                // A log that cannot be written is said once and left; the card's operation goes on.
                std::string failure;
                if (!console::WriteLogLine(DatagramLogLine("", sent ? "send" : "recv", data, length),
                                           failure)) {
                    logFailed = true;
                    Say(run, kFileCaption, Widen(failure), MsgIcon::Warning);
                }
            });
        if (StartNetworking(notifier) != 0 || link->OpenSocket() != 0 || link->LoadInterfaceTable() != 0)
            return finish(EXIT_OTHER);
        code = ConnectCard(run, *link, card);
        if (code == EXIT_OK)
            code = RunCommand(run, *link, card, plan);
        // What the port received and lost on this computer, in the log and the JSON.
        const PortStatistics statistics = link->Port().Statistics();
        commandJson.AddRaw("receive", ReceiveJson(statistics));
        std::string failure;
        if (!options.logFile.empty() && !logFailed && !LogPortStatistics(statistics, failure)) {
            logFailed = true;
            Say(run, kFileCaption, Widen(failure), MsgIcon::Warning);
        }
    }
    // The operation's own failure says more; a success with a log cut short is a file error.
    if (logFailed && code == EXIT_OK)
        code = EXIT_FILE;
    return finish(code);
}

} // namespace

const char* ExitCodeName(int code) {
    return ResultName(code);
}

std::string DatagramLogLine(const std::string& card, const char* direction, const char* data,
                            std::size_t length) {
    return console::UtcTimestamp() + " " + (card.empty() ? std::string() : card + " ") + direction + " " +
           std::to_string(length) + " " + LogText(data, length);
}

LinkTiming TimingForRun(const CliOptions& options) {
    return TimingFor(options);
}

int PrepareCommand(CliRun& run, UpdatePlan& plan) {
    const CommandEntry* entry = FindCommand(run.options.command);
    return entry != nullptr ? entry->prepare(run, plan) : EXIT_OK;
}

int ConnectCard(CliRun& run, CCardLink& link, CardReadout& card) {
    CConsoleNotifier& notifier = run.notifier;
    // CONNECT, as the dialog does it.
    notifier.ClearFailures();
    if (link.Handshake(run.options.ip, run.options.mac) != 0) {
        std::wstring text = kHandshakeError;
        if (!link.ForeignArpEntryText().empty())
            text += L"\n" + link.ForeignArpEntryText();
        Say(run, kErrorCaption, text, MsgIcon::Error);
        return EXIT_NO_ANSWER;
    }
    notifier.ClearFailures();
    if (link.ReadPartId() != 0)
        return notifier.WrongPart() ? EXIT_WRONG_CARD : CardFailureCode(notifier);
    link.m_bConnected = true;
    if (console::InterruptRequested())
        return StoppedEarly(run);
    // A failed read leaves its field as it was; the sequence goes on.
    link.ReadBootCodeVersion();
    link.ReadBootloader2Version();
    link.ReadFirmwareVersion();
    link.ReadFirmwareDate();
    link.ReadHardwareVersion();
    card.identityJson = IdentityJson(link);
    notifier.ClearFailures();
    card.settingsRead = link.GetSettings(&card.settings) == 0;
    card.settingsCode = card.settingsRead ? EXIT_OK : CardFailureCode(notifier);
    if (card.settingsRead)
        card.settingsJson = SettingsJson(card.settings);
    return EXIT_OK;
}

int RunCommand(CliRun& run, CCardLink& link, CardReadout& card, UpdatePlan& plan) {
    if (console::InterruptRequested())
        return StoppedEarly(run);
    const CommandEntry* entry = FindCommand(run.options.command);
    return entry != nullptr ? entry->run(run, link, card, plan) : EXIT_OK;
}

std::string MessagesJson(const CConsoleNotifier& notifier) {
    std::string messages = "[";
    for (const CConsoleNotifier::Message& message : notifier.Messages()) {
        if (messages.size() > 1)
            messages += ',';
        messages += CJsonObject()
                        .Add("caption", Narrow(message.caption))
                        .Add("text", Narrow(message.text))
                        .Add("icon", IconName(message.icon))
                        .Text();
    }
    return messages + "]";
}

std::string CardJson(const CliRun& run, int code, const CardReadout& card) {
    const CliOptions& options = run.options;
    CJsonObject json;
    json.Add("command", options.commandName)
        .Add("exit_code", code)
        .Add("result", ResultName(code))
        .AddRaw("card", CJsonObject().Add("ip", Narrow(options.ip)).Add("mac", Narrow(options.mac)).Text());
    if (!card.identityJson.empty())
        json.AddRaw("identity", card.identityJson);
    if (!card.settingsJson.empty())
        json.AddRaw("settings", card.settingsJson);
    json.AddRaw("messages", MessagesJson(run.notifier));
    std::string text = json.Text();
    if (!run.json.Empty()) {
        // The command's own members follow the common ones.
        text.pop_back();
        const std::string members = run.json.Text();
        text += ',';
        text.append(members, 1, std::string::npos);
    }
    return text;
}

int ReportUsageError(const std::string& commandName, bool json, const std::string& error) {
    PrintUsageError(error);
    if (json) {
        CJsonObject object;
        object.Add("command", commandName)
            .Add("exit_code", static_cast<int>(EXIT_USAGE))
            .Add("result", ResultName(EXIT_USAGE))
            .Add("error", error);
        std::printf("%s\n", object.Text().c_str());
    }
    return EXIT_USAGE;
}

int RunVx418ctl(const std::vector<std::string>& args) {
    CliOptions options;
    std::string error;
    const bool jsonWanted = std::find(args.begin(), args.end(), "--json") != args.end();
    if (!ParseCliOptions(args, options, error))
        return ReportUsageError(options.commandName, jsonWanted, error);
    if (options.version) {
        std::printf("vx418ctl %s\n", VX418_VERSION);
        return EXIT_OK;
    }
    if (options.help) {
        const std::string help = HelpText(options);
        std::fputs(help.c_str(), stdout);
        return EXIT_OK;
    }
    if (!options.cardsFile.empty())
        return RunManyCards(options);
    return RunOneCard(options);
}
