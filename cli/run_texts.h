// The texts a single-card run and a run over many cards both show: the update's question and its
// answers, an early stop, and the captions they come under.
#pragma once

namespace run_text {

inline const wchar_t* const kConfirmedByYesNote = L"(confirmed by --yes)";
inline const wchar_t* const kConfirmedByYes = L"%ls\n%ls";
inline const char* const kConfirmPrompt = "Proceed? [y/N] ";
inline const wchar_t* const kDeclined = L"The update was not confirmed. Nothing was written to the card.";
inline const wchar_t* const kNoTerminal =
    L"There is no terminal to confirm the update on. Give --yes to update without asking. "
    L"Nothing was sent to the card.";
inline const wchar_t* const kStoppedEarly =
    L"Stopped by %ls before the command. Nothing was written to the card.";
inline const wchar_t* const kInterruptCaption = L"Interrupted";
inline const wchar_t* const kFileCaption = L"File";
inline const wchar_t* const kNotStartedCaption = L"Not started";
inline const wchar_t* const kFailedLimit =
    L"the failed cards reached the limit of %u (--max-failed %ls). Nothing was sent to the card.";
inline const wchar_t* const kPilotFailed =
    L"A card of the first %u (--pilot %u) did not succeed. Nothing was sent to the card.";
inline const char* const kNotStartedName = "not started";

} // namespace run_text
