// The texts every update command (firmware and hardware) ends with, and the stop at a block
// boundary that every long operation of vx418ctl says the same way.
#pragma once

namespace update_text {

inline const wchar_t* const kUpdateFailed = L"Update failed";
// A failed update that may have changed the card says what the card now holds.
inline const wchar_t* const kUpdateFailedState = L"Update failed\n%ls";
inline const wchar_t* const kUpdateSuccessful = L"Update successful";
// The stop, and what it left on the card.
inline const wchar_t* const kInterrupted = L"Stopped by %ls at a block boundary. %ls";

} // namespace update_text
