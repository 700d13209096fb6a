// The masked edit on Windows: subclasses a system edit control so that its keys,
// characters and cut/paste/clear requests go to the shared editing engine.
#pragma once

#include "app/win32/win32_api.h"

class CMACAddrEdit;

// Routes the edit's input to edit (null: the edit takes no text input, only caret movement).
// Calling it again replaces the engine; the hook is removed when the edit is destroyed.
void HookMaskedEdit(HWND editWindow, CMACAddrEdit* edit);
