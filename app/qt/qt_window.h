// The main dialog's window for Qt Widgets: a QDialog built from the dialog
// template that carries out the window layer's requests and delivers clicks and
// changes of its controls to the dialog's logic.
#pragma once

#include "app/window_layer.h"
#include "resources/dialog_template.h"

#include <QDialog>
#include <QSet>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class CMACAddrEdit;

class CQtWindow final : public QDialog, public CWindowLayer {
    Q_OBJECT
public:
    using BoxHook = std::function<MsgAnswer(const std::wstring& text, const std::wstring& caption,
                                            MsgIcon icon, MsgButtons buttons)>;
    using FileHook = std::function<std::optional<std::wstring>(const std::wstring& filterName,
                                                               const std::wstring& pattern)>;

    explicit CQtWindow(QWidget* parent = nullptr);
    ~CQtWindow() override;

    // Where clicks and changes go, and the masked edits that decide the editing of the
    // fields with those ids. Attach does both for the dialog's events; Detach undoes it.
    void SetEvents(CDialogEvents* events) { m_events = events; }
    void SetMaskedEdit(int id, CMACAddrEdit* edit);
    void Attach(CDialogEvents& events);
    void Detach();

    // When set, called instead of showing a box or a file chooser (tests answer with them).
    void SetBoxHook(BoxHook hook) { m_boxHook = std::move(hook); }
    void SetFileHook(FileHook hook) { m_fileHook = std::move(hook); }

    // The widget of a control (the first one for an id shared by several), or null.
    QWidget* Control(int id) const;
    // True once EndDialog has been called, even before the window was ever shown.
    bool Ended() const { return m_bEnded; }
    // Dialog base units of the dialog font: average character width and character height.
    QSize BaseUnits() const { return m_baseUnits; }
    // A rectangle in dialog units to pixels.
    QRect ToPixels(int x, int y, int w, int h) const;

    // Window layer.
    std::wstring GetText(int id) const override;
    void SetText(int id, const std::wstring& text) override;
    void Enable(int id, bool enable) override;
    void Show(int id, bool show) override;
    bool IsEnabled(int id) const override;
    bool IsVisible(int id) const override;
    void Repaint(int id) override;
    void SetProgressRange(int id, int low, int high) override;
    void SetProgressPos(int id, int pos) override;
    void GetSelection(int id, int& start, int& end) const override;
    void SetSelection(int id, int start, int end) override;
    void ScrollCaret(int id) override;
    void CopySelection(int id) override;
    std::optional<std::wstring> ClipboardText() override;
    MsgAnswer MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                         MsgButtons buttons) override;
    std::optional<std::wstring> ChooseOpenFile(const std::wstring& filterName,
                                               const std::wstring& pattern) override;
    void EndDialog(int result) override;
    void SetBusy(bool busy) override;
    void ServeEvents() override;
    bool Busy() const { return m_bBusy; }

public slots:
    // Escape and closing the window: the cancel command, decided by the dialog.
    void reject() override;

protected:
    // While a command runs, the user's input to this window is dropped; keys held down since
    // then stay dropped until they are released, and a held key's repeats never press a button.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct Entry {
        int id;
        dlgres::Kind kind;
        QWidget* widget;
    };
    const Entry* Find(int id) const;
    // Gives every control the name a screen reader reads for it.
    void NameControlsForScreenReaders();
    void RaiseChanged(int id);
    void Command(int id, ControlEvent event);

    std::vector<Entry> m_controls;
    QSize m_baseUnits;
    CDialogEvents* m_events = nullptr;
    BoxHook m_boxHook;
    FileHook m_fileHook;
    bool m_bEnded = false;
    bool m_bBusy = false;
    bool m_bServing = false;
    QSet<int> m_heldKeys; // keys pressed while a command ran and not released since
};
