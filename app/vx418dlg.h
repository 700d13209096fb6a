// The main dialog's logic: its controls, start-up and tear-down, the panel that
// mirrors the connection, the progress display, and the button handlers. It is
// written against the window layer, so any window system can carry it.
#pragma once

#include "app/controls.h"
#include "app/mac_addr_edit.h"
#include "app/window_layer.h"
#include "protocol/card_link.h"
#include "resources/dialog_template.h"

#include <functional>
#include <string>

class vx418dlg : public CDialogEvents, public CNotifier {
public:
    // timing: the link's ports and pacing (the product uses the defaults).
    explicit vx418dlg(CWindowLayer& window, LinkTiming timing = {});
    ~vx418dlg() override;
    vx418dlg(const vx418dlg&) = delete;
    vx418dlg& operator=(const vx418dlg&) = delete;

    // The MAC and IP address the connection row starts with in place of the defaults (an empty
    // text keeps its default); call before OnInitDialog. The values are not checked here.
    void SetStartAddress(const std::wstring& mac, const std::wstring& ip);

    // Start-up: networking, socket, interface table, defaults, settings image, panel.
    // On a start-up failure the dialog is ended with IDCANCEL (its box already shown).
    bool OnInitDialog();
    // The window is going away: frees the settings image.
    void OnDestroy();

    // Message map: clicks of the buttons and changes of the settings fields.
    void OnCommand(int id, ControlEvent event) override;

    void OnOK();
    void OnCancel();
    void OnConnect();
    void OnApply();
    void OnSettingsChanged();
    void OnReset();
    void OnUpdateFirmware();
    void OnUpdateHardware();
    void RefreshPanel();

    // The masked edit behind a control id, or null; the window layer feeds it keys and edit requests.
    CMACAddrEdit* MaskedEdit(int id) override;

    // Notifier of the link: boxes go through the window layer, progress to the status line.
    MsgAnswer MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                         MsgButtons buttons) override;
    void ShowProgress(const std::wstring& text, int percent) override;
    // While the link waits, the window keeps serving its events.
    void KeepAlive() override;
    bool WantsKeepAlive() const override { return true; }

    // True while a command (a button's handler) runs; no other command starts meanwhile.
    bool Busy() const { return m_bBusy; }

    CWindowLayer& m_window;
    CMACAddrEdit m_editMac;
    CMACAddrEdit m_editSetMac;
    CMACAddrEdit m_editSetSn;
    CControlRef m_ipAddress;
    CControlRef m_ipSetIp;
    CControlRef m_ipSetMask;
    CControlRef m_btnConnect;
    CControlRef m_btnUpdateFirmware;
    CControlRef m_btnUpdateHardware;
    CControlRef m_btnApply;
    CControlRef m_btnReset;
    CControlRef m_grpCard;
    CControlRef m_txtSerial;
    CControlRef m_txtBootloader;
    CControlRef m_txtFirmware;
    CControlRef m_txtHardware;
    CControlRef m_lblSn;
    CControlRef m_lblMac;
    CControlRef m_lblIp;
    CControlRef m_lblMask;
    CControlRef m_editStatus;
    CProgressRef m_progress;
    CCardLink m_link;
    SettingsBlock* m_pSettings = nullptr;
    // True while m_pSettings holds what the card last sent in full; after a failed read the
    // settings fields stay empty and disabled and APPLY writes nothing.
    bool m_bSettingsValid = false;
    // True while the settings fields hold edits that APPLY has not stored yet (APPLY is enabled);
    // closing the dialog then asks first.
    bool m_bSettingsEdited = false;

private:
    // Runs one command of a button with the window in its busy state.
    void RunCommand(int id);
    // True when the dialog may close: no unapplied edits, or the user chose to drop them.
    bool MayClose();
    // Reads the card's settings into the image only when the whole block arrived.
    void ReadSettings();
    // The common end of both update buttons: the bar from 0, the update, its result box (the
    // panel refreshed first after a success), then "Ready" and the bar hidden.
    void RunUpdate(const wchar_t* caption, const std::function<int(std::wstring& cardState)>& update);
    // The status line after APPLY: whether the save went through and what the re-read found.
    std::wstring ApplyStatus(bool saved, const SettingsBlock& written) const;

    bool m_bBusy = false;
    std::wstring m_strStartMac;
    std::wstring m_strStartIp;
};

// The one dialog, for ShowProgress; set by the dialog's constructor, cleared by its destructor.
extern vx418dlg* g_pDialog;

// Status text and progress of a long operation: percent above 100 shows 100,
// a negative percent changes the text only; both are painted before it returns.
void ShowProgress(const std::wstring& text, int percent);
