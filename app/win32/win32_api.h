// The Windows API for the window layer, without the macros whose names the
// shared dialog code uses for its own members (MessageBox, GetWindowText, ...).
#pragma once

#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>

#undef MessageBox
#undef GetWindowText
#undef SetWindowText
#undef GetClassName
// The dialog template names its buttons with the same ids (1 and 2).
#undef IDOK
#undef IDCANCEL
