// The line edit of the MAC and serial number fields: every key and edit request
// goes to the masked edit control (CMACAddrEdit), which writes the text back
// through the window layer; only caret movement is left to QLineEdit.
#pragma once

#include "app/qt/guarded_line_edit.h"

class CMACAddrEdit;

class CMacLineEdit final : public CGuardedLineEdit {
    Q_OBJECT
public:
    explicit CMacLineEdit(QWidget* parent = nullptr);

    // The control that decides every edit; without one the field takes no editing at all.
    void SetEdit(CMACAddrEdit* edit) { m_edit = edit; }
    CMACAddrEdit* Edit() const { return m_edit; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void CutRequest() override;
    void PasteRequest() override;
    void ClearRequest() override;
    void CommitText(const QString& text) override;

private:
    void TypeText(const QString& text);

    CMACAddrEdit* m_edit = nullptr;
};
