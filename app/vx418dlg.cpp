#include "app/vx418dlg.h"

#include "link/card_address.h"
#include "link/ip_text.h"
#include "link/mac_text.h"
#include "link/shown_text.h"
#include "link/text.h"
#include "protocol/card_session.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

namespace {

// Texts the dialog shows.
constexpr const wchar_t* kDefaultMac = L"02:11:22:33:44:55";
constexpr const wchar_t* kDefaultIp = L"192.168.1.10";
constexpr const wchar_t* kReady = L"Ready";
constexpr const wchar_t* kUpdateFailed = L"Update failed";
// A failed update that left the card changed says what the card now holds.
constexpr const wchar_t* kUpdateFailedState = L"Update failed\n\n%ls";
constexpr const wchar_t* kUpdateSuccessful = L"Update successful";
constexpr const wchar_t* kConnectCaption = L"CONNECT";
constexpr const wchar_t* kDisconnectCaption = L"DISCONNECT";
constexpr const wchar_t* kGroupConnected = L"   Connected   ";
constexpr const wchar_t* kGroupDisconnected = L"   Disconnected   ";
constexpr const wchar_t* kSerialMask = L"VX418-######-###";
constexpr const wchar_t* kErrorCaption = L"Error";
constexpr const wchar_t* kApplyCaption = L"Apply settings";
constexpr const wchar_t* kBadIpSetting = L"The IP setting \"%ls\" is not an IPv4 address.\n"
                                         L"The settings were not saved.";
constexpr const wchar_t* kBadMaskSetting = L"The MASK setting \"%ls\" is not an IPv4 address.\n"
                                           L"The settings were not saved.";
constexpr const wchar_t* kRefusedMac = L"The MAC address %ls cannot be a card's: %ls.\nNothing was sent.";
constexpr const wchar_t* kRefusedIp = L"The IP address %ls cannot be a card's: %ls.\nNothing was sent.";
constexpr const wchar_t* kRefusedMacSetting = L"The MAC setting \"%ls\" cannot be a card's: %ls.\n"
                                              L"The settings were not saved.";
constexpr const wchar_t* kRefusedIpSetting = L"The IP setting \"%ls\" cannot be a card's: %ls.\n"
                                             L"The settings were not saved.";
constexpr const wchar_t* kRefusedMaskSetting = L"The MASK setting \"%ls\" cannot be stored: %ls.\n"
                                               L"The settings were not saved.";
constexpr const wchar_t* kNoMemory = L"Not enough memory for the card settings.";
constexpr const wchar_t* kSettingsNotRead = L"The card's settings could not be read: CONNECT again to retry";
constexpr const wchar_t* kResetCaption = L"RESET";
// The status line after APPLY: what the card now holds, as its re-read showed.
constexpr const wchar_t* kStored = L"Settings stored in the card and read back";
constexpr const wchar_t* kStoredOtherwise =
    L"The card answered that it stored the settings, but reading them back shows they were not "
    L"stored: %ls (the fields show what it holds)";
constexpr const wchar_t* kNotStored = L"The settings were not stored: the fields show what the card holds";
constexpr const wchar_t* kStoredNotReadBack =
    L"The settings were stored, but reading them back failed: CONNECT again to check them";
constexpr const wchar_t* kNotStoredNotReadBack =
    L"The settings were not stored and could not be read back: CONNECT again to retry";
constexpr const wchar_t* kUnappliedEdits = L"The settings were changed but not applied. Close anyway?";
constexpr const wchar_t* kResetNeedsCard =
    L"The tool does not know the card's address yet.\nPress CONNECT first; RESET then resets that card.";

// Template that completes a partly typed MAC address.
constexpr std::wstring_view kMacTemplate = L"00:00:00:00:00:00";
// The card's reset command; it has no answer.
constexpr const char* kResetCommand = "* R";

// A MAC text with the template's remainder appended from the text's own length on.
std::wstring CompleteMac(const std::wstring& text) {
    std::wstring completed = text;
    if (completed.size() < kMacTemplate.size())
        completed.append(kMacTemplate.substr(completed.size()));
    return completed;
}

} // namespace

vx418dlg* g_pDialog = nullptr;

vx418dlg::vx418dlg(CWindowLayer& window, LinkTiming timing)
    : m_window(window), m_editMac(window, dlgres::IDC_MAC), m_editSetMac(window, dlgres::IDC_SET_MAC),
      m_editSetSn(window, dlgres::IDC_SET_SN), m_ipAddress(window, dlgres::IDC_IP),
      m_ipSetIp(window, dlgres::IDC_SET_IP), m_ipSetMask(window, dlgres::IDC_SET_MASK),
      m_btnConnect(window, dlgres::IDC_CONNECT), m_btnUpdateFirmware(window, dlgres::IDC_UPDATE_FIRMWARE),
      m_btnUpdateHardware(window, dlgres::IDC_UPDATE_HARDWARE), m_btnApply(window, dlgres::IDC_APPLY),
      m_btnReset(window, dlgres::IDC_RESET), m_grpCard(window, dlgres::IDC_GRP_CARD),
      m_txtSerial(window, dlgres::IDC_TXT_SERIAL), m_txtBootloader(window, dlgres::IDC_TXT_BOOTLOADER),
      m_txtFirmware(window, dlgres::IDC_TXT_FIRMWARE), m_txtHardware(window, dlgres::IDC_TXT_HARDWARE),
      m_lblSn(window, dlgres::IDC_LBL_SN), m_lblMac(window, dlgres::IDC_LBL_MAC),
      m_lblIp(window, dlgres::IDC_LBL_IP), m_lblMask(window, dlgres::IDC_LBL_MASK),
      m_editStatus(window, dlgres::IDC_STATUS), m_progress(window, dlgres::IDC_PROGRESS),
      m_link(this, timing) {
    g_pDialog = this;
}

vx418dlg::~vx418dlg() {
    // The window normally went first (OnDestroy); never leave the image behind.
    delete m_pSettings;
    m_pSettings = nullptr;
    if (g_pDialog == this)
        g_pDialog = nullptr;
}

void vx418dlg::SetStartAddress(const std::wstring& mac, const std::wstring& ip) {
    m_strStartMac = mac;
    m_strStartIp = ip;
}

bool vx418dlg::OnInitDialog() {
    int failed = StartNetworking(*this);
    if (failed == 0)
        failed = m_link.OpenSocket();
    if (failed == 0)
        failed = m_link.LoadInterfaceTable();
    if (failed != 0)
        OnCancel();

    m_editMac.SetWindowText(m_strStartMac.empty() ? std::wstring(kDefaultMac) : m_strStartMac);
    m_ipAddress.SetWindowText(m_strStartIp.empty() ? std::wstring(kDefaultIp) : m_strStartIp);
    m_editStatus.SetWindowText(kReady);
    m_progress.SetRange(0, 100);

    if (m_pSettings == nullptr) {
        m_pSettings = new (std::nothrow) SettingsBlock{};
        if (m_pSettings == nullptr && failed == 0) {
            MessageBox(kNoMemory, kErrorCaption, MsgIcon::Error, MsgButtons::Ok);
            OnCancel();
        }
    }

    RefreshPanel();
    return true;
}

void vx418dlg::OnDestroy() {
    delete m_pSettings;
    m_pSettings = nullptr;
}

void vx418dlg::OnCommand(int id, ControlEvent event) {
    if (event == ControlEvent::Changed) {
        switch (id) {
        case dlgres::IDC_SET_SN:
        case dlgres::IDC_SET_MAC:
        case dlgres::IDC_SET_IP:
        case dlgres::IDC_SET_MASK:
            OnSettingsChanged();
            break;
        default:
            break;
        }
        return;
    }

    RunCommand(id);
}

void vx418dlg::RunCommand(int id) {
    // One command at a time: a click, key or close request that reaches the dialog while a
    // command runs is dropped, never kept for later.
    if (m_bBusy)
        return;
    m_bBusy = true;
    m_window.SetBusy(true);
    switch (id) {
    case dlgres::IDC_CONNECT:
        OnConnect();
        break;
    case dlgres::IDC_UPDATE_FIRMWARE:
        OnUpdateFirmware();
        break;
    case dlgres::IDC_UPDATE_HARDWARE:
        OnUpdateHardware();
        break;
    case dlgres::IDC_APPLY:
        OnApply();
        break;
    case dlgres::IDC_RESET:
        OnReset();
        break;
    case dlgres::IDOK:
        OnOK();
        break;
    case dlgres::IDCANCEL:
        OnCancel();
        break;
    default:
        break;
    }
    m_window.SetBusy(false);
    m_bBusy = false;
}

bool vx418dlg::MayClose() {
    if (!m_bSettingsEdited)
        return true;
    return MessageBox(kUnappliedEdits, dlgres::kCaption, MsgIcon::Question, MsgButtons::YesNo) ==
           MsgAnswer::Yes;
}

void vx418dlg::OnOK() {
    // EXIT is the default button: Return in any field comes here too.
    if (MayClose())
        m_window.EndDialog(dlgres::IDOK);
}

void vx418dlg::OnCancel() {
    if (MayClose())
        m_window.EndDialog(dlgres::IDCANCEL);
}

void vx418dlg::RefreshPanel() {
    if (m_link.m_bConnected) {
        m_ipAddress.EnableWindow(false);
        m_editMac.EnableWindow(false);
        m_btnConnect.SetWindowText(kDisconnectCaption);
        m_grpCard.SetWindowText(kGroupConnected);

        // Settings that could not be read are not reported, like the identity values.
        const SettingsBlock* known = m_bSettingsValid ? m_pSettings : nullptr;
        const std::wstring serial = PanelSerial(known);
        const CardPanelText panel =
            PanelText(m_link, known, [](const std::wstring& value) { return WindowText(value); });
        m_txtSerial.SetWindowText(panel.serial);
        m_txtSerial.ShowWindow(true);
        m_txtBootloader.SetWindowText(panel.bootloader);
        m_txtBootloader.ShowWindow(true);
        m_txtFirmware.SetWindowText(panel.firmware);
        m_txtFirmware.ShowWindow(true);
        m_txtHardware.SetWindowText(panel.hardware);
        m_txtHardware.ShowWindow(true);

        m_btnUpdateFirmware.EnableWindow(true);
        m_btnUpdateFirmware.ShowWindow(true);
        m_btnUpdateHardware.EnableWindow(true);
        m_btnUpdateHardware.ShowWindow(true);

        // Settings that could not be read are not shown: the fields stay empty and disabled.
        const bool settings = m_bSettingsValid && m_pSettings != nullptr;
        m_editSetSn.ShowWindow(true);
        m_editSetSn.SetMask(kSerialMask);
        if (settings)
            m_editSetSn.SetWindowText(serial);
        m_editSetSn.EnableWindow(settings);

        m_lblSn.ShowWindow(true);
        m_lblMac.ShowWindow(true);
        m_lblIp.ShowWindow(true);
        m_lblMask.ShowWindow(true);

        if (settings) {
            MacBytes mac{};
            std::copy(std::begin(m_pSettings->abMacAddress), std::end(m_pSettings->abMacAddress),
                      mac.begin());
            m_editSetMac.SetWindowText(FormatMac(mac));
            m_ipSetIp.SetWindowText(FormatAddressField(m_pSettings->dwIpAddress));
            m_ipSetMask.SetWindowText(FormatAddressField(m_pSettings->dwSubnetMask));
        } else {
            m_editSetMac.SetWindowText(L"");
            m_ipSetIp.SetWindowText(L"");
            m_ipSetMask.SetWindowText(L"");
        }
        m_editSetMac.EnableWindow(settings);
        m_editSetMac.ShowWindow(true);
        m_ipSetIp.EnableWindow(settings);
        m_ipSetIp.ShowWindow(true);
        m_ipSetMask.EnableWindow(settings);
        m_ipSetMask.ShowWindow(true);

        // Filling the fields above raised their change notifications, which enable APPLY.
        m_btnApply.ShowWindow(true);
        m_btnApply.EnableWindow(false);
        m_bSettingsEdited = false;
        return;
    }

    m_ipAddress.EnableWindow(true);
    m_editMac.EnableWindow(true);
    m_btnConnect.SetWindowText(kConnectCaption);
    // The settings fields go out of sight with the card: nothing of them is left to apply.
    m_bSettingsEdited = false;
    m_grpCard.SetWindowText(kGroupDisconnected);

    m_txtSerial.ShowWindow(false);
    m_txtBootloader.ShowWindow(false);
    m_txtFirmware.ShowWindow(false);
    m_txtHardware.ShowWindow(false);

    m_btnUpdateFirmware.EnableWindow(false);
    m_btnUpdateFirmware.ShowWindow(false);
    m_btnUpdateHardware.EnableWindow(false);
    m_btnUpdateHardware.ShowWindow(false);

    m_progress.ShowWindow(false);

    m_lblSn.ShowWindow(false);
    m_lblMac.ShowWindow(false);
    m_lblIp.ShowWindow(false);
    m_lblMask.ShowWindow(false);

    m_editSetSn.ShowWindow(false);
    m_editSetMac.ShowWindow(false);
    m_ipSetIp.ShowWindow(false);
    m_ipSetMask.ShowWindow(false);

    m_btnApply.ShowWindow(false);
}

void vx418dlg::OnConnect() {
    if (m_link.m_bConnected) {
        m_link.m_bConnected = false;
        RefreshPanel();
        return;
    }

    const std::wstring mac = CompleteMac(m_editMac.GetWindowText());
    m_editMac.SetWindowText(mac);
    const std::wstring ip = m_ipAddress.GetWindowText();
    m_ipAddress.SetWindowText(ip);

    // The fields' texts become the card's address here, at the dialog's edge. A card has a unicast
    // MAC and IP address of its own: anything else is refused before the ARP binding and the first
    // datagram, saying why.
    const CardAddress card = CardAddressOfFields(ip, mac);
    std::uint32_t address = 0;
    const std::vector<platform::InterfaceRow> noRows;
    const IpRefusal ipRefusal =
        ParseIpv4(ip, address)
            ? CardIpRefusalOnHost(address, m_link.m_pIpAddrTable ? m_link.m_pIpAddrTable->rows : noRows)
            : IpRefusal::None; // the link says what an address it cannot read lacks
    if (const MacRefusal refusal = CardMacRefusal(card.mac); refusal != MacRefusal::None) {
        MessageBox(FormatW(kRefusedMac, mac.c_str(), Widen(MacRefusalText(refusal)).c_str()), kErrorCaption,
                   MsgIcon::Error, MsgButtons::Ok);
    } else if (ipRefusal != IpRefusal::None) {
        MessageBox(FormatW(kRefusedIp, ip.c_str(), Widen(IpRefusalText(ipRefusal)).c_str()), kErrorCaption,
                   MsgIcon::Error, MsgButtons::Ok);
    } else if (const CardConnection connection = ConnectAndIdentify(m_link, card, m_pSettings);
               connection.outcome == Outcome::Success && m_pSettings != nullptr) {
        // A failed read leaves the image as it was but marks it unknown, so that nothing of a
        // half-received or rejected block is shown or written back.
        m_bSettingsValid = connection.settingsRead;
        m_editStatus.SetWindowText(m_bSettingsValid ? kReady : kSettingsNotRead);
    }
    RefreshPanel();
}

void vx418dlg::ReadSettings() {
    if (m_pSettings == nullptr)
        return;
    // A failed read leaves the image as it was but marks it unknown, so that nothing of a
    // half-received or rejected block is shown or written back.
    SettingsBlock received{};
    m_bSettingsValid = m_link.GetSettings(&received) == 0;
    if (m_bSettingsValid) {
        *m_pSettings = received;
        m_editStatus.SetWindowText(kReady);
    } else {
        m_editStatus.SetWindowText(kSettingsNotRead);
    }
}

void vx418dlg::RunUpdate(const wchar_t* caption, const std::function<int(std::wstring& cardState)>& update) {
    m_progress.SetPos(0);
    m_progress.ShowWindow(true);
    std::wstring cardState;
    if (update(cardState) != 0) {
        MessageBox(cardState.empty() ? std::wstring(kUpdateFailed)
                                     : FormatW(kUpdateFailedState, cardState.c_str()),
                   caption, MsgIcon::Error, MsgButtons::Ok);
    } else {
        // The panel shows what the card now reports while the success box is still open.
        RefreshPanel();
        MessageBox(kUpdateSuccessful, caption, MsgIcon::Information, MsgButtons::Ok);
    }
    m_editStatus.SetWindowText(kReady);
    m_progress.ShowWindow(false);
}

void vx418dlg::OnApply() {
    // Settings that were never read in full are not written back.
    if (m_pSettings == nullptr || !m_bSettingsValid)
        return;

    // The fields go into a copy first, so that a refused field leaves the image as the card holds it.
    SettingsBlock edited = *m_pSettings;

    // A serial left as the card gave it goes back byte for byte; one too long is refused.
    if (!ApplySerial(edited, m_editSetSn.GetWindowText(), *this))
        return;

    MacBytes mac{};
    const std::wstring macText = CompleteMac(m_editSetMac.GetWindowText());
    ParseMac(macText, mac);
    // A value the card holds already goes back as it was; a new one must be one a card can have.
    const auto changed = [](const auto& now, const auto& before) {
        return !std::equal(std::begin(now), std::end(now), std::begin(before));
    };
    if (const MacRefusal refusal = CardMacRefusal(mac);
        refusal != MacRefusal::None && changed(mac, m_pSettings->abMacAddress)) {
        MessageBox(FormatW(kRefusedMacSetting, macText.c_str(), Widen(MacRefusalText(refusal)).c_str()),
                   kApplyCaption, MsgIcon::Error, MsgButtons::Ok);
        return;
    }
    std::copy(mac.begin(), mac.end(), std::begin(edited.abMacAddress));

    const std::wstring ip = m_ipSetIp.GetWindowText();
    if (!StoreAddressField(edited.dwIpAddress, ip)) {
        MessageBox(FormatW(kBadIpSetting, ip.c_str()), kApplyCaption, MsgIcon::Error, MsgButtons::Ok);
        return;
    }
    std::uint32_t address = 0;
    ParseIpv4(ip, address);
    if (const IpRefusal refusal = CardIpRefusal(address);
        refusal != IpRefusal::None && changed(edited.dwIpAddress, m_pSettings->dwIpAddress)) {
        MessageBox(FormatW(kRefusedIpSetting, ip.c_str(), Widen(IpRefusalText(refusal)).c_str()),
                   kApplyCaption, MsgIcon::Error, MsgButtons::Ok);
        return;
    }
    const std::wstring mask = m_ipSetMask.GetWindowText();
    if (!StoreAddressField(edited.dwSubnetMask, mask)) {
        MessageBox(FormatW(kBadMaskSetting, mask.c_str()), kApplyCaption, MsgIcon::Error, MsgButtons::Ok);
        return;
    }
    ParseIpv4(mask, address);
    if (const MaskRefusal refusal = SubnetMaskRefusal(address);
        refusal != MaskRefusal::None && changed(edited.dwSubnetMask, m_pSettings->dwSubnetMask)) {
        MessageBox(FormatW(kRefusedMaskSetting, mask.c_str(), Widen(MaskRefusalText(refusal)).c_str()),
                   kApplyCaption, MsgIcon::Error, MsgButtons::Ok);
        return;
    }

    *m_pSettings = edited;
    const bool saved = m_link.SaveSettings(m_pSettings) == 0;
    // Re-read whatever the save did, so the panel shows what the card now holds.
    ReadSettings();
    RefreshPanel();
    m_btnApply.EnableWindow(false);
    m_editStatus.SetWindowText(ApplyStatus(saved, edited));
}

std::wstring vx418dlg::ApplyStatus(bool saved, const SettingsBlock& written) const {
    if (!m_bSettingsValid)
        return saved ? kStoredNotReadBack : kNotStoredNotReadBack;
    if (!saved)
        return kNotStored;
    // A card that answers the save with success but holds something else has not stored it.
    const SettingsBlock& held = *m_pSettings;
    std::wstring differ;
    const auto compare = [&differ](const auto& heldField, const auto& writtenField, const wchar_t* field) {
        static_assert(sizeof heldField == sizeof writtenField);
        if (std::memcmp(heldField, writtenField, sizeof heldField) != 0)
            differ += (differ.empty() ? L"" : L", ") + std::wstring(field);
    };
    if (SerialText(held) != SerialText(written))
        differ = L"SN";
    compare(held.abMacAddress, written.abMacAddress, L"MAC");
    compare(held.dwIpAddress, written.dwIpAddress, L"IP");
    compare(held.dwSubnetMask, written.dwSubnetMask, L"MASK");
    return differ.empty() ? std::wstring(kStored) : FormatW(kStoredOtherwise, differ.c_str());
}

void vx418dlg::OnSettingsChanged() {
    if (m_bSettingsValid) {
        m_btnApply.EnableWindow(true);
        m_bSettingsEdited = true;
    }
}

void vx418dlg::OnReset() {
    // Before the first CONNECT the link has no card address to send the reset to.
    if (m_link.m_peerAddr == 0) {
        MessageBox(kResetNeedsCard, kResetCaption, MsgIcon::Error, MsgButtons::Ok);
        return;
    }
    if (m_link.SendCommand(kResetCommand) == 0)
        OnConnect();
}

CMACAddrEdit* vx418dlg::MaskedEdit(int id) {
    switch (id) {
    case dlgres::IDC_MAC:
        return &m_editMac;
    case dlgres::IDC_SET_MAC:
        return &m_editSetMac;
    case dlgres::IDC_SET_SN:
        return &m_editSetSn;
    default:
        return nullptr;
    }
}

MsgAnswer vx418dlg::MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                               MsgButtons buttons) {
    return m_window.MessageBox(WindowText(text, WindowLines::Kept), caption, icon, buttons);
}

void vx418dlg::ShowProgress(const std::wstring& text, int percent) {
    if (percent >= 0) {
        m_progress.SetPos(std::min(percent, 100));
        m_progress.UpdateWindow();
    }
    m_editStatus.SetWindowText(WindowText(text, WindowLines::Kept));
    m_editStatus.UpdateWindow();
}

void vx418dlg::KeepAlive() {
    m_window.ServeEvents();
}

void ShowProgress(const std::wstring& text, int percent) {
    if (g_pDialog != nullptr)
        g_pDialog->ShowProgress(text, percent);
}
