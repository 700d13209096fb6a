#include "protocol/card_link.h"

#include "link/text.h"
#include "protocol/reply_text.h"
#include "protocol/uu_codec.h"

#include <cstring>

namespace {

// Command lines.
const char* const kSyncRequest = "?";
const char* const kSyncWord = "Synchronized";
const char* const kOkWord = "OK";
const char* const kResendWord = "RESEND";
const char* const kUnlockCommand = "U 79382";

// Detail texts left in LastError: the code part quotes the card's whole reply, CR LF
// included, so the command's own details start on a new line.
const wchar_t* const kUnlockError = L"UNLOCK error code %ls";
const wchar_t* const kPrepareError = L"PREPARE error code %ls";
const wchar_t* const kPrepareDetail = L"Start sector %d End sector %d";
const wchar_t* const kEraseError = L"ERASE error code %ls";
const wchar_t* const kEraseDetail = L"Sector %d";
const wchar_t* const kWriteError = L"WRITE error code %ls";
const wchar_t* const kWriteDetail = L"RAM addr 0x%08X count %d";
const wchar_t* const kReadError = L"READ error code %ls";
const wchar_t* const kReadDetail = L"Addr 0x%08X count %d";
const wchar_t* const kCopyError = L"COPY FLASH error code %ls";
const wchar_t* const kCopyDetail = L"FLASH addr 0x%08X RAM addr 0x%08X count %d";
const wchar_t* const kSendCrcError = L"SEND CRC error code %ls";
const wchar_t* const kSendCrcLimit = L"SEND CRC attempts limit error";
const wchar_t* const kGetSettingsLimit = L"Get settings attempts limit error";

// Boxes.
const wchar_t* const kIncorrectPartText = L"Incorrect Part ID";
const wchar_t* const kIspCaption = L"ISP Error";
const wchar_t* const kPartIdRefusedText = L"Read Part ID error\n%ls";
const wchar_t* const kPartIdError = L"READ PART ID error code %ls";
const wchar_t* const kGetSettingsText = L"Get settings error\n%ls";
const wchar_t* const kGetSettingsCaption = L"Card info";
const wchar_t* const kSaveSettingsText = L"Save settings error\n%ls";
const wchar_t* const kSaveSettingsCaption = L"Save settings";

// The value of "* U" that means the card has no hardware version.
const char* const kNoHardwareValue = "4294967295";
const wchar_t* const kNotDefined = L"ND";
// The boot code version: the second number before the dot.
const wchar_t* const kBootCodeFormat = L"%d.%d";

// Counts the first sending or reception too, so a block is repeated at most twice.
constexpr int kMaxAttempts = 3;

// Looks at the first character alone, so the line end need not be cut first. An empty line counts
// as a refusal.
bool IsSuccess(const char* line) {
    return line[0] == '0';
}

// Cuts the line end (the CR and LF characters that end the line) off a value line; false when the
// line holds no CR. A CR inside the value stays part of it, for the front ends to show as the
// escape it is.
bool CutLineEnd(char* line) {
    if (std::strchr(line, '\r') == nullptr)
        return false;
    std::size_t length = std::strlen(line);
    // Strips from the end, so "12\r\n" becomes "12" while "1\r2\r\n" keeps its inner CR and
    // becomes "1\r2".
    while (length > 0 && (line[length - 1] == '\r' || line[length - 1] == '\n'))
        --length;
    line[length] = '\0';
    return true;
}

} // namespace

AnswerScope::AnswerScope(CCardLink& link, AnswerKind kind)
    : m_link(link),
      m_before(link.SetAnswerKind(
          kind == AnswerKind::CodesOnly && link.Retries() <= 0 ? link.CurrentAnswerKind() : kind)) {}

AnswerScope::~AnswerScope() {
    m_link.SetAnswerKind(m_before);
}

CCardLink::CCardLink(CNotifier* notifier, LinkTiming timing) : CUdpLink(notifier, timing) {}

CCardLink::CCardLink(CUdpPort& port, CNotifier* notifier, LinkTiming timing)
    : CUdpLink(port, notifier, timing) {}

int CCardLink::Exchange(const char* command, char*& line) {
    if (SendCommand(command) != 0)
        return -1;
    if (ReceiveReply(line) != 0)
        return -1;
    return TakeCodeLine(line);
}

int CCardLink::TakeCodeLine(const char* line) {
    // A value or a data line where the code should stand means the code was lost, and so does a
    // refusal while this computer dropped datagrams (the answer's first line may have been one).
    const CodeLine kind = ClassifyCodeLine(line);
    if (kind == CodeLine::Foreign || (!IsSuccess(line) && LostSinceRequest() > 0)) {
        ReportLostLine(line);
        return -1;
    }
    if (IsSuccess(line))
        return 0;
    RecordFailure(Outcome::Refused); // the caller that quotes the reply adds its text
    return 1;
}

// ---------------------------------------------------------------- handshake and identity

int CCardLink::Handshake(const std::wstring& ipText, const std::wstring& macText) {
    return Handshake(CardAddressOfFields(ipText, macText));
}

int CCardLink::Handshake(const CardAddress& card) {
    // A new connection knows nothing yet: no value read from an earlier card, or from this
    // one before, stands in for a read of this connection that fails.
    m_bConnected = false;
    m_nPartId = 0;
    m_strBootCodeVersion = m_strBootloader2Version = m_strFirmwareVersion = m_strFirmwareDate =
        m_strHardwareVersion = kNotDefined;
    if (BindArpEntry(card) != 0)
        return -1;
    char* line = nullptr;
    if (SendCommand(kSyncRequest) != 0 || ReceiveReply(line) != 0)
        return -1;
    if (std::strncmp(line, kSyncWord, std::strlen(kSyncWord)) != 0) {
        RecordFailure(Outcome::NoAnswer); // something answered, but not the card's bootloader
        return -1;
    }
    if (SendCommand(kSyncWord) != 0 || ReceiveReply(line) != 0)
        return -1;
    if (std::strncmp(line, kOkWord, std::strlen(kOkWord)) != 0) {
        RecordFailure(Outcome::NoAnswer);
        return -1;
    }
    m_bConnected = true;
    return 0;
}

bool CCardLink::CanRecover() const {
    if (m_nRetries <= 0)
        return false;
    const Outcome outcome = LastOutcome();
    // A block sent three times whose checksum the card still refused may have lost or doubled
    // lines on the way, and sending it again only writes RAM; a block read back that kept
    // disagreeing is the card's own trouble, reported as it came.
    return outcome == Outcome::NoAnswer || outcome == Outcome::LostOnThisComputer ||
           (outcome == Outcome::ChecksumLimit && m_bUploadLimit);
}

int CCardLink::AwaitHandshakeAnswer(const char* word, bool any, const char* skip) {
    for (int late = 0;; ++late) {
        char* line = nullptr;
        if (ReceiveReply(line) != 0)
            return -1;
        if (std::strncmp(line, word, std::strlen(word)) == 0)
            return 0;
        const bool dropped = any || (skip != nullptr && std::strncmp(line, skip, std::strlen(skip)) == 0);
        if (!dropped || late == RESYNC_LATE_LINES) {
            // A card that took the line for something else, or one that keeps talking.
            ReportLostLine(line);
            return -1;
        }
        // A late line of an earlier exchange: never an answer to this one.
        NoteLateLineDropped();
    }
}

int CCardLink::Resynchronise() {
    const std::size_t held = HeldBoxes();
    int result = -1;
    for (int attempt = 1; attempt <= RESYNC_ATTEMPTS && result != 0; ++attempt) {
        // The send waits out the late-answer window of the failure before it and drops whatever
        // the card sent meanwhile: a datagram the network held back is never taken for an answer
        // of the handshake or of a data step after it. A handshake that got no answer is followed
        // by the whole window, whatever the step: a card still busy is quiet before it is asked again.
        std::optional<AnswerScope> whole;
        if (attempt > 1)
            whole.emplace(*this, AnswerKind::Data);
        if (SendCommand(kSyncRequest) != 0)
            break;
        // Only the card's answer to "?" is "Synchronized": whatever comes before it is late.
        if (AwaitHandshakeAnswer(kSyncWord, true, nullptr) != 0)
            continue;
        if (SendCommand(kSyncWord) != 0)
            break;
        // After it only the answer to an earlier "?" can still be on its way.
        if (AwaitHandshakeAnswer(kOkWord, false, kSyncWord) != 0)
            continue;
        result = 0;
    }
    // The handshake's own boxes are not the step's: the step's failure is what the user reads.
    ForgetBoxesAfter(held);
    if (result == 0)
        NoteRecovery();
    return result;
}

int CCardLink::Attempt(const std::function<int()>& step) {
    if (m_nRetries <= 0)
        return step();
    const bool outer = !m_bInAttempt;
    if (!outer)
        return step(); // a step inside a step is mended by the outer one
    if (m_bGone) {
        RecordFailure(m_goneOutcome, m_strGoneError);
        return -1;
    }
    m_bInAttempt = true;
    m_nStepRun = 1;
    HoldBoxes(true);
    ForgetFailure();
    int result = step();
    Outcome firstOutcome = LastOutcome();
    std::wstring firstError = LastError();
    std::size_t firstBoxes = HeldBoxes();
    for (int repaired = 0;
         result != 0 && CanRecover() && repaired < m_nRetries && !Notifier().StopRequested(); ++repaired) {
        if (Resynchronise() != 0) {
            m_bGone = true;
            m_goneOutcome = firstOutcome;
            m_strGoneError = firstError;
            break;
        }
        ForgetBoxes();
        ForgetFailure();
        ++m_nStepRun;
        result = step();
        if (result != 0) {
            // The latest failure is the one the user reads when nothing mends it.
            firstOutcome = LastOutcome();
            firstError = LastError();
            firstBoxes = HeldBoxes();
        }
    }
    if (result != 0) {
        RecordFailure(firstOutcome, firstError);
        ForgetBoxesAfter(firstBoxes);
    } else {
        ForgetBoxes();
    }
    HoldBoxes(false);
    ReleaseBoxes();
    m_bInAttempt = false;
    return result;
}

int CCardLink::ReadPartId() {
    char* line = nullptr;
    const int code = Exchange("J", line);
    if (code < 0)
        return -1;
    if (code > 0) {
        // A card that refuses to name its part is no card to connect to; say so.
        RecordFailure(Outcome::Refused, FormatW(kPartIdError, Widen(line).c_str()));
        // The box quotes LastError, so the failure text has to be recorded before this call.
        Notifier().MessageBox(FormatW(kPartIdRefusedText, LastError().c_str()), kIspCaption, MsgIcon::Error,
                              MsgButtons::Ok);
        return -1;
    }
    if (ReceiveReply(line) != 0)
        return -1;
    // The result is not used: a value line without a CR is still parsed, unlike in
    // ReadBootCodeVersion, where it counts as 0.
    CutLineEnd(line);
    // Keeps the low 32 bits. The expected ID is 4026653232 in decimal, more than a signed 32-bit
    // int can hold.
    m_nPartId = static_cast<std::uint32_t>(static_cast<unsigned long long>(ReadDecimal(line)));
    if (m_nPartId == CARD_PART_ID)
        return 0;
    // m_nPartId keeps the ID that was read even though it is the wrong one, so callers must go by
    // the return value.
    RecordFailure(Outcome::WrongPart);
    Notifier().MessageBox(kIncorrectPartText, kIspCaption, MsgIcon::Error, MsgButtons::Ok);
    return -1;
}

bool CCardLink::RefusalInDoubt(const char* line) {
    // A value of one to three digits (a boot code number, a hardware version) reads like a code:
    // where the code was lost, the value stands in its place. With recovery on, the first refusal
    // of such a read is taken for that and the read is asked again; a second one stands.
    if (m_nRetries <= 0 || !m_bInAttempt || m_nStepRun > 1)
        return false;
    ReportLostLine(line);
    return true;
}

int CCardLink::ReadBootCodeVersion() {
    char* line = nullptr;
    const int code = Exchange("K", line);
    if (code > 0 && RefusalInDoubt(line))
        return -1;
    if (code != 0)
        return -1;
    int numbers[2] = {0, 0};
    for (int& number : numbers) {
        if (ReceiveReply(line) != 0)
            return -1;
        number = CutLineEnd(line) ? static_cast<int>(ReadDecimal(line)) : 0;
    }
    m_strBootCodeVersion = FormatW(kBootCodeFormat, numbers[1], numbers[0]);
    return 0;
}

int CCardLink::ReadIdentityText(const char* command, std::wstring& field, bool storeEmpty,
                                bool maxMeansNone) {
    char* line = nullptr;
    const int code = Exchange(command, line);
    if (code > 0 && RefusalInDoubt(line))
        return -1;
    if (code != 0)
        return -1;
    if (ReceiveReply(line) != 0)
        return -1;
    if (!CutLineEnd(line))
        return 0;
    if (line[0] == '\0' && !storeEmpty)
        return 0;
    if (maxMeansNone && std::strcmp(line, kNoHardwareValue) == 0)
        field = kNotDefined;
    else
        field = Widen(line);
    return 0;
}

int CCardLink::ReadBootloader2Version() {
    return ReadIdentityText("* B", m_strBootloader2Version, true, false);
}
int CCardLink::ReadFirmwareVersion() {
    return ReadIdentityText("* V", m_strFirmwareVersion, false, false);
}
int CCardLink::ReadFirmwareDate() {
    return ReadIdentityText("* D", m_strFirmwareDate, false, false);
}
int CCardLink::ReadHardwareVersion() {
    return ReadIdentityText("* U", m_strHardwareVersion, false, true);
}

// ---------------------------------------------------------------- memory commands

int CCardLink::SimpleCommand(const char* command, const std::wstring& detailAfterCode,
                             const wchar_t* prefix) {
    char* line = nullptr;
    const int result = Exchange(command, line);
    if (result < 0)
        return -1;
    if (result == 0)
        return 0;
    // The detail starts on a line of its own, also when the reply's line end did not come (the
    // card sent none, or a NUL ended the text before it).
    std::wstring reply = Widen(line);
    // With a detail to follow, "7" gains CR LF, "7\r" gains the missing LF, and "7\r\n" stays as
    // it is. Without a detail the reply is quoted unchanged.
    if (!detailAfterCode.empty() && (reply.empty() || reply.back() != L'\n'))
        reply += !reply.empty() && reply.back() == L'\r' ? L"\n" : L"\r\n";
    // Replaces the textless failure that Exchange recorded with one that carries the reply and the
    // detail.
    RecordFailure(Outcome::Refused, FormatW(prefix, reply.c_str()) + detailAfterCode);
    return -1;
}

int CCardLink::Unlock() {
    return SimpleCommand(kUnlockCommand, L"", kUnlockError);
}

int CCardLink::PrepareSectors(int startSector, int endSector) {
    return SimpleCommand(FormatA("%s %d %d 0", "P", startSector, endSector).c_str(),
                         FormatW(kPrepareDetail, startSector, endSector), kPrepareError);
}

// Erases a single sector by naming it as both start and end: sector 4 sends "E 4 4 0".
int CCardLink::EraseSectors(int sector) {
    return SimpleCommand(FormatA("%s %d %d 0", "E", sector, sector).c_str(), FormatW(kEraseDetail, sector),
                         kEraseError);
}

// The command carries the address in decimal and the error detail shows it in hex: 0x20000000 with
// 128 bytes sends "W 536870912 128". The data itself must follow as encoded lines, as UploadBlock
// does.
int CCardLink::WriteToRam(int ramAddress, int count) {
    return SimpleCommand(FormatA("%s %d %d", "W", ramAddress, count).c_str(),
                         FormatW(kWriteDetail, static_cast<unsigned>(ramAddress), count), kWriteError);
}

// Success means only that the card accepted the command; the data lines and their checksum are
// still to be received. An address above 0x7FFFFFFF would go out as a negative number, since it is
// printed as an int.
int CCardLink::ReadMemory(int address, int count) {
    return SimpleCommand(FormatA("%s %d %d", "R", address, count).c_str(),
                         FormatW(kReadDetail, static_cast<unsigned>(address), count), kReadError);
}

// The source is fixed at RAM_BUFFER_ADDRESS, so the bytes must have been uploaded there
// beforehand.
int CCardLink::CopyRamToFlash(int flashAddress, int count) {
    return SimpleCommand(
        FormatA("%s %d %d %d", "C", flashAddress, static_cast<int>(RAM_BUFFER_ADDRESS), count).c_str(),
        FormatW(kCopyDetail, static_cast<unsigned>(flashAddress), RAM_BUFFER_ADDRESS, count), kCopyError);
}

// ---------------------------------------------------------------- checksums and blocks

int CCardLink::SendChecksum(int sum) {
    char* line = nullptr;
    if (SendCommand(FormatA("%d", sum).c_str()) != 0 || ReceiveReply(line) != 0)
        return -1;
    if (std::strncmp(line, kOkWord, std::strlen(kOkWord)) == 0)
        return 0;
    if (std::strncmp(line, kResendWord, std::strlen(kResendWord)) == 0)
        return RESULT_RESEND;
    // A number or a data line is no answer to a checksum: the answer was lost.
    if (ClassifyCodeLine(line) == CodeLine::Foreign || LostSinceRequest() > 0) {
        ReportLostLine(line);
        return -1;
    }
    RecordFailure(Outcome::Refused, FormatW(kSendCrcError, Widen(line).c_str()));
    return -1;
}

// A malformed number is no transport failure: value is emptied and 0 returned, so DownloadBlock
// can ask for the block again.
int CCardLink::ReceiveChecksum(std::optional<long long>& value) {
    char* line = nullptr;
    if (ReceiveReply(line) != 0)
        return -1;
    long long number = 0;
    if (ParseChecksumLine(line, number))
        value = number;
    else
        value.reset();
    return 0;
}

int CCardLink::AcknowledgeChecksum(bool matched) {
    return SendCommand(matched ? kOkWord : kResendWord);
}

int CCardLink::UploadBlock(std::uint32_t ramAddress, const std::uint8_t* data, int count,
                           const BlockAgainHook& again) {
    if (WriteToRam(static_cast<int>(ramAddress), count) != 0)
        return -1;
    char line[UU_LINE_BUFFER];
    for (int sending = 1;; ++sending) {
        if (sending > 1 && again)
            again();
        int sum = 0;
        for (int offset = 0; offset < count; offset += UU_MAX_LINE_BYTES) {
            const int n = count - offset < UU_MAX_LINE_BYTES ? count - offset : UU_MAX_LINE_BYTES;
            sum += UuEncodeLine(data + offset, line, n);
            if (SendCommand(line) != 0)
                return -1;
        }
        const int result = SendChecksum(sum);
        if (result == 0)
            return 0;
        if (result == RESULT_RESEND)
            NoteResend();
        if (result != RESULT_RESEND)
            return -1;
        if (sending == kMaxAttempts) {
            RecordFailure(Outcome::ChecksumLimit, kSendCrcLimit);
            m_bUploadLimit = true;
            return -1;
        }
    }
}

int CCardLink::DownloadBlock(std::uint32_t address, std::uint8_t* destination, int count,
                             const wchar_t* limitText, const BlockAgainHook& again) {
    // Its answer is data: the whole late-answer window since any failure before it.
    const AnswerScope data(*this, AnswerKind::Data);
    if (ReadMemory(static_cast<int>(address), count) != 0)
        return -1;
    const int lines = (count + UU_MAX_LINE_BYTES - 1) / UU_MAX_LINE_BYTES;
    for (int reception = 1;; ++reception) {
        if (reception > 1 && again)
            again();
        BlockReception received;
        std::optional<long long> cardSum;
        bool lineLost = false;
        for (int i = 0; i < lines && !lineLost; ++i) {
            char* line = nullptr;
            if (ReceiveReply(line) != 0)
                return -1;
            // With recovery on, the block's sum where one of its data lines should stand means that
            // line went astray: the card waits for OK or RESEND, so the block is asked for again
            // at once instead of after a time-out. The third reception ends as a lost line, which
            // the step's recovery mends like any other.
            long long early = 0;
            const int bytes = count - i * UU_MAX_LINE_BYTES;
            if (m_nRetries > 0 &&
                IsEarlyChecksumLine(line, bytes < UU_MAX_LINE_BYTES ? bytes : UU_MAX_LINE_BYTES, early)) {
                if (reception == kMaxAttempts) {
                    ReportLostLine(line, true);
                    return -1;
                }
                lineLost = true;
                cardSum = early;
                break;
            }
            // Never beyond the block, whatever the card sends.
            TakeBlockLine(line, destination, count, received);
        }
        if (!lineLost && ReceiveChecksum(cardSum) != 0)
            return -1;
        // A block counts only when exactly its bytes came and the card's whole number equals their sum.
        const bool matched =
            !lineLost && BlockReceived(received, count) && cardSum.has_value() && *cardSum == received.sum;
        if (AcknowledgeChecksum(matched || reception == kMaxAttempts) != 0)
            return -1;
        if (matched)
            return 0;
        if (reception == kMaxAttempts) {
            RecordFailure(Outcome::ChecksumLimit, limitText);
            m_bUploadLimit = false;
            return -1;
        }
        NoteResend();
    }
}

// ---------------------------------------------------------------- settings block

int CCardLink::GetSettings(SettingsBlock* block) {
    if (Attempt([&] {
            return DownloadBlock(SETTINGS_ADDRESS, reinterpret_cast<std::uint8_t*>(block),
                                 static_cast<int>(SETTINGS_SIZE), kGetSettingsLimit);
        }) == 0)
        return 0;
    Notifier().MessageBox(FormatW(kGetSettingsText, LastError().c_str()), kGetSettingsCaption, MsgIcon::Error,
                          MsgButtons::Ok);
    return -1;
}

int CCardLink::SaveSettings(const SettingsBlock* block) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(block);
    bool storeSent = false; // a store went out whose answer did not come
    const int result = Attempt([&] {
        if (storeSent) {
            // The store may or may not have happened: the card is asked what it holds.
            std::uint8_t held[SETTINGS_SIZE];
            if (DownloadBlock(SETTINGS_ADDRESS, held, static_cast<int>(SETTINGS_SIZE), kGetSettingsLimit) !=
                0)
                return -1;
            if (std::memcmp(held, bytes, SETTINGS_SIZE) == 0)
                return 0;
            storeSent = false;
        }
        if (Unlock() != 0 || UploadBlock(RAM_BUFFER_ADDRESS, bytes, static_cast<int>(SETTINGS_SIZE)) != 0)
            return -1;
        storeSent = true;
        if (CopyRamToFlash(static_cast<int>(SETTINGS_ADDRESS), static_cast<int>(SETTINGS_SIZE)) != 0) {
            storeSent = LastOutcome() != Outcome::Refused;
            return -1;
        }
        storeSent = false;
        return 0;
    });
    if (result == 0)
        return 0;
    Notifier().MessageBox(FormatW(kSaveSettingsText, LastError().c_str()), kSaveSettingsCaption,
                          MsgIcon::Error, MsgButtons::Ok);
    return -1;
}
