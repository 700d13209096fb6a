// The hardware (CPLD) update command of vx418ctl: the version the byte code
// carries, the confirmation, then the update on the card link.
#include "cli/cli_run.h"
#include "cli/console.h"
#include "engine/exit_codes.h"
#include "link/text.h"
#include "update/hardware_update.h"
#include "update/installed_version.h"
#include "update/version_record.h"

namespace {

const wchar_t* const kHardwareCaption = L"Hardware update";
const wchar_t* const kHardwareUpdateCaption = L"Hardware Update";
const wchar_t* const kUpdateFailed = L"Update failed";
// A failed update that may have changed the card says what its CPLD now holds.
const wchar_t* const kUpdateFailedState = L"Update failed\n%ls";
const wchar_t* const kUpdateSuccessful = L"Update successful";
const wchar_t* const kHardwareLine = L"Hardware version %ls";
const wchar_t* const kAlreadyAtVersion = L"Already at version %ls: nothing was sent";
// The update went through, but the card's own report of its hardware is not the file's.
const wchar_t* const kInfoBehind =
    L"The byte code was loaded and run and the card answered success, but it now reports hardware version "
    L"%ls, not the file's %ls; run the update again or check the card";
const wchar_t* const kStoppedHardware =
    L"Part of the byte code is in the card's RAM; the CPLD was not touched and keeps its logic. A new "
    L"update starts again.";
const wchar_t* const kStoppedLoaded =
    L"The byte code was loaded into the card's RAM but not run; the CPLD was not touched and keeps its "
    L"logic. A new update starts again.";
const wchar_t* const kStoppedAfterRun =
    L"Stopped by %ls after the card's answer. The card programmed its CPLD, but was not asked to take "
    L"its new hardware information, so it may still report the old hardware version. Run the update "
    L"again to complete it.";
// The card checks the start of byte code before it runs it, and the whole file goes into its RAM
// first: a file that does not start like byte code (a firmware image chosen by mistake) is said
// before the question. It is not refused: what the card runs is the card's to judge.
const wchar_t* const kNotByteCode =
    L"%ls does not start like Jam STAPL byte code (\"JAM\" and a format version of 0 or 1): it may be "
    L"another kind of file, such as a firmware image. The card will most likely refuse to run it, "
    L"after the whole file has been loaded into its RAM; its CPLD is not touched then.";
} // namespace

int PrepareHardwareUpdate(CliRun& run, UpdatePlan& plan) {
    std::wstring failure;
    if (!plan.file.Open(Widen(run.options.file), failure)) {
        Say(run, kHardwareCaption, failure, MsgIcon::Error);
        return EXIT_FILE;
    }
    plan.length = plan.file.GetLength();
    // The update's own refusals (empty, too large), before anything is sent.
    if (const wchar_t* problem = HardwareImageProblem(plan.length)) {
        Say(run, kHardwareUpdateCaption, problem, MsgIcon::Error);
        return EXIT_FILE;
    }
    if (FindUsercodeVersion(plan.file, plan.newVersion, &run.notifier) == VersionSearch::ReadFailed) {
        Say(run, kHardwareCaption, plan.file.ReadFailureText(), MsgIcon::Error);
        return EXIT_FILE;
    }
    if (!StartsLikeByteCode(plan.file))
        Say(run, kHardwareCaption, FormatW(kNotByteCode, Widen(run.options.file).c_str()), MsgIcon::Warning);
    run.json.Add("file", run.options.file)
        .Add("bytes", static_cast<std::int64_t>(plan.length))
        .Add("new_version", Narrow(plan.newVersion));
    return EXIT_OK;
}

namespace {

std::wstring HardwareVersionOf(const CCardLink& link) {
    return link.m_strHardwareVersion;
}

// Same name as the overload for the link on purpose: kHardwareUpdateQuestion names
// HardwareVersionOf twice, and the type of each field picks the overload.
std::wstring HardwareVersionOf(const UpdatePlan& plan) {
    return plan.newVersion;
}

bool SameHardware(const CCardLink& link, const UpdatePlan& plan) {
    return HardwareVersionMatches(link.m_strHardwareVersion, plan.newVersion);
}

int UpdateHardwareOnCard(CliRun& run, CCardLink& link, UpdatePlan& plan) {
    // Must be recorded before the update: the same link member is read again afterwards as the
    // version the card then reports.
    run.json.Add("old_version", Narrow(link.m_strHardwareVersion));
    // Tested before the question, so a card that is skipped asks for no confirmation and still
    // ends with its version line.
    if (run.options.skipSame && SameHardware(link, plan)) {
        Say(run, kHardwareCaption, FormatW(kAlreadyAtVersion, link.m_strHardwareVersion.c_str()),
            MsgIcon::Information);
        run.json.Add("skipped", true);
        run.out +=
            Narrow(FormatW(kHardwareLine, CConsoleNotifier::VisibleText(link.m_strHardwareVersion).c_str())) +
            "\n";
        return EXIT_OK;
    }
    if (const int code = ConfirmUpdate(run, kHardwareUpdateQuestion, link, plan); code != EXIT_OK)
        return code;

    run.notifier.SetProgressTotal(plan.length);
    link.ForgetFailure();
    UpdateReport report;
    // The notifier keeps this pointer to a local report, so it is set back to null as soon as
    // UpdateHardware returns; left in place, it would outlive the report.
    run.notifier.WatchUpdate(&report);
    const int result = UpdateHardware(link, plan.file, plan.length, &report);
    run.notifier.WatchUpdate(nullptr);
    run.notifier.EndProgress();
    // A stop also gives a non-zero result, so it is told apart first; otherwise it would be shown
    // as a failed update.
    if (result != 0 && report.stopped) {
        // In the run stage the text itself names the interrupt and says the CPLD is already
        // programmed. Before that stage the CPLD is untouched, and byteCodeLoaded decides which of
        // the two RAM texts applies.
        if (report.stage == UpdateStage::Run)
            Say(run, kHardwareCaption, FormatW(kStoppedAfterRun, console::InterruptName()), MsgIcon::Warning);
        else
            SayInterrupted(run, kHardwareCaption, report.byteCodeLoaded ? kStoppedLoaded : kStoppedHardware);
        return EXIT_INTERRUPTED;
    }
    if (result != 0) {
        const std::wstring state = report.CpldState();
        Say(run, kHardwareCaption, state.empty() ? kUpdateFailed : FormatW(kUpdateFailedState, state.c_str()),
            MsgIcon::Error);
        return CardFailureCode(link.LastOutcome());
    }
    const std::wstring shown = CConsoleNotifier::VisibleText(link.m_strHardwareVersion);
    int code = EXIT_OK;
    // Success of the sequence is not enough for EXIT_OK: the version the card now reports must not
    // differ from the file's. The version line is printed in both cases.
    if (HardwareVersionDiffers(link.m_strHardwareVersion, plan.newVersion)) {
        Say(run, kHardwareCaption, FormatW(kInfoBehind, shown.c_str(), plan.newVersion.c_str()),
            MsgIcon::Warning);
        code = EXIT_CARD_REFUSED;
    } else {
        Say(run, kHardwareCaption, kUpdateSuccessful, MsgIcon::Information);
    }
    run.out += Narrow(FormatW(kHardwareLine, shown.c_str())) + "\n";
    return code;
}

} // namespace

// Used above its definition, so it relies on the declaration from the headers; that declaration
// also has to be extern, as a const at namespace scope is otherwise local to its file.
const UpdateQuestion kHardwareUpdateQuestion = {kHardwareCaption, HardwareVersionOf, HardwareVersionOf,
                                                SameHardware};

int RunHardwareUpdate(CliRun& run, CCardLink& link, CardReadout& card, UpdatePlan& plan) {
    const int code = UpdateHardwareOnCard(run, link, plan);
    // Taken after every outcome, also a skip, a refusal at the question or a failure, so the
    // readout follows what the link holds now.
    card.identity = IdentityOf(link);
    return code;
}
