#include "protocol/card_session.h"

#include "link/text.h"

namespace {

const wchar_t* const kHandshakeError = L"Handshake error";
const wchar_t* const kErrorCaption = L"Error";
const wchar_t* const kApplyCaption = L"Apply settings";
const wchar_t* const kSerialTooLong =
    L"The serial number \"%ls\" is too long: the card keeps at most 19 characters.\n"
    L"The settings were not saved.";
const wchar_t* const kSerialLine = L"S/N: %ls";
const wchar_t* const kSerialPlaceholder = L"VX418-XXXXXX-XXX";
// A value the card did not report.
const wchar_t* const kNotReported = L"ND";
const wchar_t* const kBootloaderLine = L"Bootloader-1 v%ls   Bootloader-2 v%ls";
const wchar_t* const kFirmwareLine = L"Firmware version %ls   [%ls]";
const wchar_t* const kHardwareLine = L"Hardware version %ls";

// A failed step that recorded no outcome of its own is taken as the card's refusal.
Outcome FailureOf(const CCardLink& link) {
    // Success here means only that the failed step left no reason behind; passed on as it is, it
    // would make a failed connection read as a good one.
    return link.LastOutcome() == Outcome::Success ? Outcome::Refused : link.LastOutcome();
}

} // namespace

CardConnection ConnectAndIdentify(CCardLink& link, const CardAddress& card, SettingsBlock* settings) {
    CardConnection connection;
    link.ForgetFailure();
    link.NewConnection();
    // With recovery on, a handshake or a read whose answer was lost is tried again.
    if (link.Attempt([&] { return link.Handshake(card); }) != 0) {
        // A permanent ARP entry of someone else's may be what keeps the card out of reach.
        std::wstring text = kHandshakeError;
        if (!link.ForeignArpEntryText().empty())
            text += L"\n" + link.ForeignArpEntryText();
        link.Notifier().MessageBox(text, kErrorCaption, MsgIcon::Error, MsgButtons::Ok);
        connection.outcome = Outcome::NoAnswer;
        return connection;
    }
    if (link.Attempt([&] { return link.ReadPartId(); }) != 0) {
        link.m_bConnected = false;
        connection.outcome = FailureOf(link);
        return connection;
    }
    if (link.Notifier().StopRequested()) {
        connection.outcome = Outcome::Stopped;
        return connection;
    }
    link.Attempt([&] { return link.ReadBootCodeVersion(); });
    link.Attempt([&] { return link.ReadBootloader2Version(); });
    link.Attempt([&] { return link.ReadFirmwareVersion(); });
    link.Attempt([&] { return link.ReadFirmwareDate(); });
    link.Attempt([&] { return link.ReadHardwareVersion(); });
    if (settings == nullptr)
        return connection;
    // A half-received or refused block is never taken: the caller's block stays as it was.
    SettingsBlock received{};
    link.ForgetFailure();
    connection.settingsRead = link.GetSettings(&received) == 0;
    if (connection.settingsRead)
        *settings = received;
    else
        connection.settingsOutcome = FailureOf(link);
    return connection;
}

std::wstring PanelSerial(const SettingsBlock* settings) {
    if (settings == nullptr)
        return kNotReported;
    return settings->szSerialNumber[0] != '\0' ? Widen(SerialText(*settings)) : kSerialPlaceholder;
}

CardPanelText PanelText(const CCardLink& link, const SettingsBlock* settings,
                        const std::function<std::wstring(const std::wstring&)>& shown) {
    // An empty function tests false, so without a filter the text passes through unchanged.
    const auto value = [&shown](const std::wstring& text) { return shown ? shown(text) : text; };
    CardPanelText panel;
    panel.serial = FormatW(kSerialLine, value(PanelSerial(settings)).c_str());
    panel.bootloader = FormatW(kBootloaderLine, value(link.m_strBootCodeVersion).c_str(),
                               value(link.m_strBootloader2Version).c_str());
    panel.firmware = FormatW(kFirmwareLine, value(link.m_strFirmwareVersion).c_str(),
                             value(link.m_strFirmwareDate).c_str());
    panel.hardware = FormatW(kHardwareLine, value(link.m_strHardwareVersion).c_str());
    return panel;
}

bool ApplySerial(SettingsBlock& edited, const std::wstring& serial, CNotifier& notifier) {
    // A 20-character serial fills its field with no NUL. Left unedited it compares equal here and
    // skips StoreSerial, which would refuse it for its length. A blank field does not count as
    // read, so what was typed then goes through StoreSerial.
    const bool asRead = edited.szSerialNumber[0] != '\0' && serial == Widen(SerialText(edited));
    if (asRead || StoreSerial(edited, Narrow(serial)))
        return true;
    notifier.MessageBox(FormatW(kSerialTooLong, serial.c_str()), kApplyCaption, MsgIcon::Error,
                        MsgButtons::Ok);
    return false;
}
