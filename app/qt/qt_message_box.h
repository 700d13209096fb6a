// The modal message box of the Qt window layer, shared by the dialog and the rack window: the
// layer's icon and buttons in Qt's terms, plain text only, No the default of a Yes/No question.
#pragma once

#include "link/notifier.h"

#include <string>

class QWidget;

MsgAnswer ShowQtMessageBox(QWidget* parent, const std::wstring& text, const std::wstring& caption,
                           MsgIcon icon, MsgButtons buttons);
