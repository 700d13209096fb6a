// The boxes and file choosers both native windows ask with: the system's message box
// and its open and save choosers, each modal to its owner window.
#pragma once

#include "link/notifier.h"

#include "app/win32/win32_api.h"

#include <optional>
#include <string>

MsgAnswer ShowWin32MessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                              MsgButtons buttons);

// A chooser with one filter entry ("Firmware (*.bin)", "*.bin"): the chosen full path, or nothing
// when cancelled. The save chooser asks before replacing a file and adds the pattern's extension
// to a name typed without one.
std::optional<std::wstring> ChooseWin32File(HWND owner, const std::wstring& filterName,
                                            const std::wstring& pattern, bool save);
