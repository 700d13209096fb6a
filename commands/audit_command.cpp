#include "commands/card_commands.h"

#include <algorithm>

#include "link/text.h"
#include "protocol/card_link.h"
#include "update/firmware_plan.h"
#include "update/firmware_readback.h"
#include "update/image_file.h"

namespace {

constexpr const wchar_t* kAuditCaption = L"Audit";

// One way the card differs from what the audit was asked to find.
void AddDifference(std::string& differences, std::wstring& text, const char* what, const std::wstring& found,
                   const std::wstring& asked) {
    differences += differences.empty() ? "[" : ",";
    differences +=
        CJsonObject().Add("what", what).Add("found", Narrow(found)).Add("asked", Narrow(asked)).Text();
    if (!text.empty())
        text += L"; ";
    text += Widen(what) + L" " + (found.empty() ? L"(none)" : found) + L", asked " + asked;
}

} // namespace

CommandResult AuditCardCommand(CCardLink& link, const SettingsBlock* settings, const AuditRequest& request,
                               CCommandEvents& events) {
    CommandResult result;
    result.versionBefore = result.versionAfter = link.m_strFirmwareVersion;
    result.dateBefore = result.dateAfter = link.m_strFirmwareDate;
    std::string differences;
    std::wstring text;
    if (request.firmware != nullptr && !CardHasImageVersion(link, *request.firmware))
        AddDifference(differences, text, "firmware", CardVersionText(link, ImageKind::Firmware),
                      request.firmware->Offered());
    if (request.hardware != nullptr && !CardHasImageVersion(link, *request.hardware))
        AddDifference(differences, text, "hardware", CardVersionText(link, ImageKind::Hardware),
                      request.hardware->Offered());
    if (request.serial) {
        if (settings == nullptr)
            AddDifference(differences, text, "serial", L"", *request.serial);
        else if (const std::wstring found = Widen(SerialText(*settings)); found != *request.serial)
            AddDifference(differences, text, "serial", found, *request.serial);
    }
    if (request.deep && request.firmware != nullptr) {
        const UpdateImage& image = *request.firmware;
        CImageFile file;
        image.OpenReader(file);
        const auto length = static_cast<std::uint32_t>(image.length);
        link.ForgetFailure();
        std::uint32_t address = 0;
        std::wstring failure;
        const AreaCheck check = CheckFirmwareArea(link, file, length, address, failure);
        events.PhaseEnded();
        switch (check) {
        case AreaCheck::Matches:
            result.members.Add("firmware_area", "matches");
            break;
        case AreaCheck::Differs:
            result.members.Add("firmware_area", "differs")
                .Add("first_difference", FormatA("0x%08X", address));
            AddDifference(differences, text, "firmware area", FormatW(L"differs at 0x%08X", address),
                          Widen(Narrow(image.path)));
            break;
        case AreaCheck::FileFailed:
            events.Say({kAuditCaption, failure, MsgIcon::Error});
            result.code = EXIT_FILE;
            result.end = CommandEnd::FileFailed;
            return result;
        case AreaCheck::Stopped:
            result.outcome = Outcome::Stopped;
            result.code = EXIT_INTERRUPTED;
            result.end = CommandEnd::Stopped;
            return result;
        case AreaCheck::CardFailed:
            result.outcome = link.LastOutcome();
            result.end = FailureEnd(result.outcome);
            result.code = CardFailureCode(result.outcome);
            return result;
        }
    }
    const bool differs = !text.empty();
    result.members.Add("audit", differs ? "differs" : "matches")
        .AddRaw("differences", differences.empty() ? "[]" : differences + "]");
    if (differs)
        events.Say({kAuditCaption, L"The card differs: " + text + L".", MsgIcon::Warning});
    result.code = differs ? EXIT_VERIFY_MISMATCH : EXIT_OK;
    result.end = differs ? CommandEnd::Mismatch : CommandEnd::Read;
    return result;
}
