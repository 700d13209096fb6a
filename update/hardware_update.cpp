#include "update/hardware_update.h"

#include <algorithm>
#include <string>

#include "link/text.h"

#include <cstring>

namespace {

// Texts of the hardware update.
constexpr const wchar_t* kErrorCaption = L"Hardware Update";
constexpr const wchar_t* kFileTooLarge = L"File is too large";
constexpr const wchar_t* kFileEmpty = L"The file is empty";
constexpr const wchar_t* kWritingRam = L"Writting RAM address 0x%08X ...";
constexpr const wchar_t* kEpmSecondLineMissing = L"UPDATE EPM error code %d count %d";
constexpr const wchar_t* kEpmExitCode = L"Update EPM error\nJBI execute exit code %d\n%ls";
constexpr const wchar_t* kEpmNoAction = L"Update EPM error\nJTAG: No action specified for Jam STAPL file";
constexpr const wchar_t* kEpmActionNotSupported =
    L"Update EPM error\nJTAG: Not supported action for this Jam STAPL file";
constexpr const wchar_t* kEpmErrorAddress = L"Update EPM error\nJTAG: Error at address 0x%08X";
constexpr const wchar_t* kEpmUnknownError = L"Update EPM error\nJTAG: Uknowon error code %d";
constexpr const wchar_t* kEpmCrcMismatch = L"Update EPM error\nJTAG: CRC mismatch, actual 0x%04X";
constexpr const wchar_t* kEpmCrcNotFound = L"Update EPM error\nJTAG: Expected CRC not found, actual 0x%04X";
constexpr const wchar_t* kEpmFormat = L"Update EPM error\nJTAG: File format is not recognized";
constexpr const wchar_t* kEpmUnknownClass = L"Update EPM error\nUnknown result class %d, detail %d";
constexpr const wchar_t* kEpmNoClass = L"Update EPM error\nThe card's answer \"%ls\" holds no result class";
constexpr const wchar_t* kHardwareInfoError = L"UPDATE HARDWARE INFO error code %ls";
constexpr const wchar_t* kHardwareInfoFailed =
    L"The card ran the byte code and programmed its CPLD, but did not take its new hardware "
    L"information (the information command failed):\n%ls\nRun the update again.";
constexpr const wchar_t* kEpmLate =
    L"The card's answer to the byte-code run did not come (%ls): it may still be programming its CPLD.\n"
    L"Leave it powered and do not reset it for a minute, then CONNECT again and check its hardware "
    L"version; run the update again if it is not the new one.";

// Exit codes of a byte-code run; the last entry stands for every code the table does not know.
constexpr const wchar_t* kExitCodeTexts[] = {
    L"Success",
    L"Checking chain failure",
    L"Reading IDCODE failure",
    L"Reading USERCODE failure",
    L"Reading UESCODE failure",
    L"Entering ISP failure",
    L"Unrecognized device",
    L"Device revision is not supported",
    L"Erase failure",
    L"Device is not blank",
    L"Device programming failure",
    L"Device verify failure",
    L"Read failure",
    L"Calculating checksum failure",
    L"Setting security bit failure",
    L"Querying security bit failure",
    L"Exiting ISP failure",
    L"Performing system test failure",
    L"Unknown exit code",
};
constexpr int kUnknownExitCode = 18;
static_assert(sizeof kExitCodeTexts / sizeof kExitCodeTexts[0] == kUnknownExitCode + 1);

constexpr const char* kRunCommand = "* E";
constexpr const char* kHardwareInfoCommand = "* H";

constexpr int kBlockSize = 512;
constexpr std::uint8_t kFiller = 0xFF;

// Result classes of a byte-code run.
enum ResultClass {
    kClassSuccess = 0,
    kClassExit = 1,
    kClassAction = 2,
    kClassAddress = 3,
    kClassCode = 4,
    kClassCrcMismatch = 5,
    kClassCrcMissing = 6,
    kClassFormat = 7,
};

int Stopped(UpdateReport& state) {
    state.stopped = true;
    state.outcome = UpdateOutcome::Stopped;
    return -1;
}

int Fail(CCardLink& link) {
    link.Notifier().MessageBox(link.LastError(), kErrorCaption, MsgIcon::Error, MsgButtons::Ok);
    return -1;
}

} // namespace

namespace {

// True when the line holds a number: blanks, an optional sign, then at least one digit.
bool HoldsNumber(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    if (*p == '+' || *p == '-')
        ++p;
    return *p >= '0' && *p <= '9';
}

} // namespace

int ParseEpmNumber(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // Read to 64 bits, saturating like the C library's conversion when the digits go beyond.
    std::uint64_t magnitude = 0;
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const auto digit = static_cast<std::uint64_t>(*p - '0');
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    const std::uint64_t value = negative ? ~magnitude + 1 : magnitude;
    return static_cast<int>(static_cast<std::uint32_t>(value & 0xFFFFFFFFu));
}

const wchar_t* HardwareImageProblem(std::uint64_t length) {
    if (length == 0)
        return kFileEmpty; // "* E 0" would have the card run nothing and answer success
    return length > MAX_HARDWARE_IMAGE ? kFileTooLarge : nullptr;
}

int UpdateHardware(CCardLink& link, CImageFile& file, std::uint64_t length, UpdateReport* report) {
    UpdateReport local;
    UpdateReport& state = report != nullptr ? *report : local;
    state = UpdateReport{};
    if (const wchar_t* problem = HardwareImageProblem(length)) {
        link.RecordFailure(Outcome::FileError, problem);
        return Fail(link);
    }
    // Every way out past this point says how it ended.
    state.outcome = UpdateOutcome::Failed;
    state.stage = UpdateStage::Load;
    const auto total = static_cast<int>(length);
    if (link.Unlock() != 0)
        return Fail(link);
    if (!file.Seek(0, CImageFile::SeekFrom::Begin)) {
        link.RecordFailure(Outcome::FileError, file.SeekFailureText());
        return Fail(link);
    }

    std::uint8_t block[kBlockSize];
    std::uint32_t address = RAM_BUFFER_ADDRESS;
    int progress = kBlockSize;
    for (;;) {
        const std::wstring status = FormatW(kWritingRam, address);
        const int percent = progress * 100 / total;
        const ProgressBytes bytes{static_cast<std::uint64_t>(std::min(progress, total)),
                                  static_cast<std::uint64_t>(total)};
        link.Notifier().ShowProgressBytes(ProgressPhase::Load, status, percent, bytes);
        const std::ptrdiff_t read = file.Read(block, kBlockSize);
        if (read < 0) {
            link.RecordFailure(Outcome::FileError, file.ReadFailureText());
            return Fail(link);
        }
        const int n = static_cast<int>(read);
        progress += n;
        if (n == 0)
            break;
        if (link.Notifier().StopRequested()) {
            return Stopped(state); // the caller says what a stop leaves behind
        }
        std::memset(block + n, kFiller, static_cast<std::size_t>(kBlockSize - n));
        // A block sent again shows its line again.
        if (link.UploadBlock(address, block, kBlockSize, [&] {
                link.Notifier().ShowProgressBytes(ProgressPhase::Load, status, percent, bytes);
            }) != 0)
            return Fail(link);
        address += kBlockSize;
    }

    state.byteCodeLoaded = true;
    // The last chance to stop before the card runs the byte code.
    if (link.Notifier().StopRequested())
        return Stopped(state);
    state.stage = UpdateStage::Run;
    state.byteCodeRan = true;
    if (UpdateEpm(link, static_cast<std::uint32_t>(total)) != 0)
        return Fail(link);
    // A stop asked for while the card programmed its CPLD takes effect once it has answered.
    if (link.Notifier().StopRequested())
        return Stopped(state);
    state.stage = UpdateStage::Information;
    if (UpdateHardwareInfo(link) != 0) {
        // The CPLD holds the new logic; only the card's record of it is behind.
        std::wstring detail = link.LastError();
        while (!detail.empty() && (detail.back() == L'\r' || detail.back() == L'\n'))
            detail.pop_back();
        link.Notifier().MessageBox(FormatW(kHardwareInfoFailed, detail.c_str()), kErrorCaption,
                                   MsgIcon::Error, MsgButtons::Ok);
        return -1;
    }
    state.stage = UpdateStage::Reread;
    if (link.ReadHardwareVersion() != 0)
        return -1;
    state.stage = UpdateStage::Done;
    state.outcome = UpdateOutcome::Done;
    return 0;
}

int UpdateEpm(CCardLink& link, std::uint32_t length) {
    const int count = static_cast<int>(length);
    if (link.SendCommand(FormatA("%s %d", kRunCommand, count).c_str()) != 0)
        return -1;
    // The card runs the byte code now; its answer waits in the socket until the wait is over.
    link.Wait(EPM_ANSWER_WAIT_MS);
    char* line = nullptr;
    if (link.ReceiveReply(line) != 0) {
        // Still running is as likely as gone: the user must not take silence for a failed run.
        link.RecordFailure(link.LastOutcome(), FormatW(kEpmLate, link.LastError().c_str()));
        return -1;
    }
    // A first line without a number would read as class 0, success: an answer the card did not
    // give. It fails instead, quoting what came.
    if (!HoldsNumber(line)) {
        std::string answer = line;
        answer.erase(std::min(answer.find_first_of("\r\n"), answer.size()));
        link.RecordFailure(Outcome::Refused, FormatW(kEpmNoClass, Widen(answer).c_str()));
        return -1;
    }
    const int resultClass = ParseEpmNumber(line);
    if (link.ReceiveReply(line) != 0) {
        link.RecordFailure(link.LastOutcome(), FormatW(kEpmSecondLineMissing, resultClass, count));
        return -1;
    }
    const int detail = ParseEpmNumber(line);

    switch (resultClass) {
    case kClassSuccess:
        return 0;
    case kClassExit: {
        // A code the table does not know, above it or below it, is shown with the table's last text;
        // a code above the table is shown as that entry's number, a negative one as sent.
        const int shown = detail > kUnknownExitCode ? kUnknownExitCode : detail;
        const int entry = shown < 0 ? kUnknownExitCode : shown;
        link.RecordFailure(Outcome::Refused, FormatW(kEpmExitCode, shown, kExitCodeTexts[entry]));
        break;
    }
    case kClassAction:
        link.RecordFailure(Outcome::Refused, detail == 1 ? kEpmNoAction : kEpmActionNotSupported);
        break;
    case kClassAddress:
        link.RecordFailure(Outcome::Refused, FormatW(kEpmErrorAddress, static_cast<unsigned>(detail)));
        break;
    case kClassCode:
        link.RecordFailure(Outcome::Refused, FormatW(kEpmUnknownError, detail));
        break;
    case kClassCrcMismatch:
        link.RecordFailure(Outcome::Refused, FormatW(kEpmCrcMismatch, static_cast<unsigned>(detail)));
        break;
    case kClassCrcMissing:
        link.RecordFailure(Outcome::Refused, FormatW(kEpmCrcNotFound, static_cast<unsigned>(detail)));
        break;
    case kClassFormat:
        link.RecordFailure(Outcome::Refused, kEpmFormat);
        break;
    default:
        // A class this tool does not know: say what the card sent rather than an older, unrelated text.
        link.RecordFailure(Outcome::Refused, FormatW(kEpmUnknownClass, resultClass, detail));
        break;
    }
    return -1;
}

int UpdateHardwareInfo(CCardLink& link) {
    int result = -1;
    char* line = nullptr;
    if (link.SendCommand(kHardwareInfoCommand) == 0 && link.ReceiveReply(line) == 0) {
        const int code = link.TakeCodeLine(line);
        if (code == 0)
            result = 0;
        else if (code > 0)
            link.RecordFailure(Outcome::Refused, FormatW(kHardwareInfoError, Widen(line).c_str()));
    }
    // The card stores its new hardware information meanwhile, whatever came of the exchange.
    link.Wait(HARDWARE_INFO_WAIT_MS);
    return result;
}
