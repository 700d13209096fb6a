// The main dialog's logic on the in-memory window layer, against the card
// simulator on its own loopback address.
#include "app/vx418dlg.h"
#include "cardsim/card_simulator.h"
#include "dialog/fake_window.h"
#include "link/text.h"
#include "support/firmware_image.h"
#include "support/test_card.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace dlgres;
using Op = FakeWindow::Op;

// SetUp types this text into the IP field, and Press compares the field with it before clicking. A
// test that types another address must use m_win.Click directly, because Press would fail there.
constexpr const wchar_t* kCardIp = kTestCardIpText;
constexpr auto kWait = std::chrono::seconds(5);

// The connect sequence the card sees, the settings read included.
const std::vector<std::string> kConnectLines = {"?",   "Synchronized",    "J", "K", "* B", "* V", "* D",
                                                "* U", "R 537133056 128", "OK"};

// Expected state of a control in each panel state: 1 shown/enabled, 0 hidden/disabled, -1 not checked.
struct PanelRow {
    // Control id from dlgres. ExpectPanel adds it to a failed check's message, since the checks
    // run in a loop and share their source lines.
    int id;
    // These are int and not bool because a third value, -1, has to mean that the check is skipped.
    int shownConnected, enabledConnected;
    int shownDisconnected, enabledDisconnected;
};

// Read a row as two pairs. IDC_APPLY {1, 0, 0, -1}: while connected it is visible but disabled,
// and after a disconnect it is hidden and its enabled state does not matter. So ExpectPanel(true)
// holds only while no setting has an unapplied edit. IDC_MAC and IDC_IP stay visible when
// connected but are locked, so the connection row cannot be changed under a live link.
const PanelRow kPanel[] = {
    {IDC_MAC, 1, 0, 1, 1},
    {IDC_IP, 1, 0, 1, 1},
    {IDC_CONNECT, 1, 1, 1, 1},
    {IDC_GRP_CARD, 1, 1, 1, 1},
    {IDC_TXT_SERIAL, 1, 1, 0, 1},
    {IDC_TXT_BOOTLOADER, 1, 1, 0, 1},
    {IDC_TXT_FIRMWARE, 1, 1, 0, 1},
    {IDC_TXT_HARDWARE, 1, 1, 0, 1},
    {IDC_UPDATE_FIRMWARE, 1, 1, 0, 0},
    {IDC_UPDATE_HARDWARE, 1, 1, 0, 0},
    {IDC_SET_SN, 1, 1, 0, 1},
    {IDC_SET_MAC, 1, 1, 0, 1},
    {IDC_SET_IP, 1, 1, 0, 1},
    {IDC_SET_MASK, 1, 1, 0, 1},
    {IDC_LBL_SN, 1, 1, 0, 1},
    {IDC_LBL_MAC, 1, 1, 0, 1},
    {IDC_LBL_IP, 1, 1, 0, 1},
    {IDC_LBL_MASK, 1, 1, 0, 1},
    {IDC_APPLY, 1, 0, 0, -1},
    {IDC_PROGRESS, 0, -1, 0, -1},
    {IDC_RESET, 1, 1, 1, 1},
    {IDOK, 1, 1, 1, 1},
    {IDC_STATUS, 1, 1, 1, 1},
    {IDC_GRP_SETTINGS, 1, 1, 1, 1},
};

// Starts from an all-zero block, so bytes that no setter writes stay zero. A text that a setter
// refuses marks the test as failed, but the block is still returned and the test runs on.
cardsim::SettingsBytes Block(const char* serial, const char* mac, const char* ip, const char* mask) {
    cardsim::SettingsBytes block{};
    EXPECT_TRUE(cardsim::SetSettingsSerial(block, serial));
    EXPECT_TRUE(cardsim::SetSettingsMac(block, mac));
    EXPECT_TRUE(cardsim::SetSettingsIp(block, ip));
    EXPECT_TRUE(cardsim::SetSettingsMask(block, mask));
    return block;
}

// A block whose uninterpreted bytes (26, 27, 36..127) carry a pattern.
cardsim::SettingsBytes PatternedBlock() {
    // The serial, MAC, IP and mask keep their default values, among them the serial
    // VX418-000123-001 that later tests look for after a re-read.
    cardsim::SettingsBytes block = cardsim::DefaultSettings();
    // Bytes 26 and 27 are the gap between the six MAC bytes at 20..25 and the IP address at
    // 28..31.
    block[26] = 0xA5;
    block[27] = 0x5A;
    // The value wraps at 256: byte 36 gets 36 * 7 + 3 = 255, and byte 37 gets 262 - 256 = 6.
    // Neighbours differ, so a save that cleared these bytes or shifted them by one would show up
    // in a whole-block comparison.
    for (std::size_t i = 36; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return block;
}

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        m_sim = StartTestCard(error);
        ASSERT_TRUE(m_sim) << error;

        m_dlg = std::make_unique<vx418dlg>(m_win, LinkTiming{0, m_sim->Port(), 1, kRoomyTimeoutMs});
        m_win.Attach(m_dlg.get());
        ASSERT_TRUE(m_dlg->OnInitDialog());
        m_startIp = m_win.GetText(IDC_IP);
        // Every test talks to the simulator only.
        m_win.Type(IDC_IP, kCardIp);
    }

    // Runs even when SetUp stopped at a failed ASSERT, and after tests that have already reset
    // m_dlg, so both pointers may be null here. The dialog goes first, while the simulator it may
    // be talking to is still running.
    void TearDown() override {
        if (m_dlg) {
            m_dlg->OnDestroy();
            m_dlg.reset();
        }
        if (m_sim)
            m_sim->Stop();
    }

    // Clicks a button as the user would; CONNECT and RESET only ever go to the simulator.
    void Press(int id) {
        ASSERT_EQ(m_win.GetText(IDC_IP), kCardIp) << "the connection row must name the simulator";
        // Click reports failure for a control the user could not press, so a passing Press also
        // proves that the button was visible and enabled.
        ASSERT_TRUE(m_win.Click(id)) << "control " << id << " is hidden or disabled";
    }

    // Connects to the simulator; the card's log then holds this connection's lines, its last
    // "OK" (which has no answer) included.
    void Connect() {
        // The same button connects and disconnects. Pressed on a live link it would do the
        // opposite, so the state is checked first.
        ASSERT_FALSE(m_dlg->m_link.m_bConnected);
        m_sim->ClearLog();
        Press(IDC_CONNECT);
        ASSERT_TRUE(m_dlg->m_link.m_bConnected);
        // Waiting for the last line matters even to tests that ignore the log. An "OK" still on
        // its way could otherwise arrive after a later ClearLog and look like traffic from the
        // next step.
        m_sim->WaitForReceived(kConnectLines.size(), kWait);
    }

    void Disconnect() {
        ASSERT_TRUE(m_dlg->m_link.m_bConnected);
        // The button now reads DISCONNECT but keeps the id IDC_CONNECT.
        Press(IDC_CONNECT);
        ASSERT_FALSE(m_dlg->m_link.m_bConnected);
    }

    // Lines the card received after the dialog's work, waiting for the unanswered last ones.
    std::vector<std::string> CardLines(std::size_t atLeast) {
        // The count only sets how long to wait; the whole log is returned. A surplus line that has
        // arrived by then therefore makes the caller's comparison fail instead of being cut off.
        m_sim->WaitForReceived(atLeast, kWait);
        return m_sim->ReceivedLines();
    }

    // Uses EXPECT throughout, so one call reports each control that is wrong, not just the first.
    // The spaces around the group caption are part of the compared text.
    void ExpectPanel(bool connected) {
        for (const PanelRow& row : kPanel) {
            const int shown = connected ? row.shownConnected : row.shownDisconnected;
            const int enabled = connected ? row.enabledConnected : row.enabledDisconnected;
            if (shown >= 0) {
                EXPECT_EQ(m_win.IsVisible(row.id), shown == 1) << "visibility of " << row.id;
            }
            if (enabled >= 0) {
                EXPECT_EQ(m_win.IsEnabled(row.id), enabled == 1) << "enabled state of " << row.id;
            }
        }
        EXPECT_EQ(m_win.GetText(IDC_CONNECT), connected ? L"DISCONNECT" : L"CONNECT");
        EXPECT_EQ(m_win.GetText(IDC_GRP_CARD), connected ? L"   Connected   " : L"   Disconnected   ");
    }

    std::vector<std::wstring> BoxTexts() const {
        std::vector<std::wstring> texts;
        for (const auto& box : m_win.Boxes())
            texts.push_back(box.text);
        return texts;
    }

    // Declared before m_dlg and so destroyed after it: the dialog holds a reference to this window
    // and must not outlive it.
    FakeWindow m_win;
    std::unique_ptr<cardsim::CardSimulator> m_sim;
    // Held by pointer so that a test can end the dialog early, to check what happens without one
    // or to start another in its place.
    std::unique_ptr<vx418dlg> m_dlg;
    std::wstring m_startIp;
};

TEST_F(DialogTest, StartsWithDefaultsAndTheDisconnectedPanel) {
    EXPECT_EQ(m_startIp, L"192.168.1.10");
    EXPECT_EQ(m_win.GetText(IDC_MAC), L"02:11:22:33:44:55");
    EXPECT_EQ(m_win.GetText(IDC_STATUS), L"Ready");
    EXPECT_EQ(m_win.State(IDC_PROGRESS).rangeLow, 0);
    EXPECT_EQ(m_win.State(IDC_PROGRESS).rangeHigh, 100);
    ExpectPanel(false);
    EXPECT_TRUE(m_win.Boxes().empty());
    EXPECT_TRUE(m_win.EndResults().empty());
    // The free function ShowProgress finds the dialog through this global, so it has to be set
    // once the dialog has started.
    EXPECT_EQ(g_pDialog, m_dlg.get());

    ASSERT_NE(m_dlg->m_pSettings, nullptr);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(m_dlg->m_pSettings);
    // Before the first connection the image is allocated and zeroed, so it holds nothing that
    // could be mistaken for a card's settings.
    EXPECT_TRUE(std::all_of(bytes, bytes + SETTINGS_SIZE, [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(m_sim->ReceivedLines().empty()) << "nothing goes to a card at start";
}

TEST_F(DialogTest, ConnectShowsTheCardAndDisconnectSendsNothing) {
    cardsim::CardIdentity identity;
    // The two numbers appear in reverse order: bootFirst 7 and bootSecond 2 are shown as
    // "Bootloader-1 v2.7".
    identity.bootFirst = 7;
    identity.bootSecond = 2;
    identity.bootloader2 = "1.4";
    identity.firmwareVersion = "3.1.0";
    identity.firmwareDate = "2026-11-02";
    identity.hardwareVersion = "5";
    m_sim->SetIdentity(identity);

    cardsim::SettingsBytes noNul = Block("x", "0A:0B:0C:0D:0E:0F", "10.0.0.1", "255.0.0.0");
    // Overwrites the whole 20-byte serial field, the terminator after "x" included. The MAC starts
    // at the very next byte, so code that read on to a NUL would append 0x0A, 0x0B and so on to
    // the serial.
    std::memcpy(noNul.data(), "ABCDEFGHIJKLMNOPQRST", 20);

    struct Case {
        cardsim::SettingsBytes block;
        std::wstring serial, mac, ip, mask;
    };
    // The middle case is a block of zeros. Its empty serial is shown as the placeholder
    // VX418-XXXXXX-XXX, while its MAC and addresses are shown as plain zeros.
    const Case cases[] = {
        {Block("VX418-123456-789", "02:00:5E:A1:0B:FF", "192.168.1.10", "255.255.255.0"), L"VX418-123456-789",
         L"02:00:5E:A1:0B:FF", L"192.168.1.10", L"255.255.255.0"},
        {cardsim::SettingsBytes{}, L"VX418-XXXXXX-XXX", L"00:00:00:00:00:00", L"0.0.0.0", L"0.0.0.0"},
        // A serial field without a NUL shows its 20 bytes and nothing beyond.
        {noNul, L"ABCDEFGHIJKLMNOPQRST", L"0A:0B:0C:0D:0E:0F", L"10.0.0.1", L"255.0.0.0"},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "serial " << std::string(c.serial.begin(), c.serial.end()));
        m_sim->SetSettings(c.block);
        // Remembers where the log stands, so that the order checks below see only the events of
        // this pass and not those of earlier cases.
        const std::size_t mark = m_win.Log().size();

        Connect();
        EXPECT_EQ(m_sim->ReceivedLines(), kConnectLines);
        ExpectPanel(true);
        EXPECT_EQ(m_win.GetText(IDC_TXT_SERIAL), L"S/N: " + c.serial);
        EXPECT_EQ(m_win.GetText(IDC_TXT_BOOTLOADER), L"Bootloader-1 v2.7   Bootloader-2 v1.4");
        EXPECT_EQ(m_win.GetText(IDC_TXT_FIRMWARE), L"Firmware version 3.1.0   [2026-11-02]");
        EXPECT_EQ(m_win.GetText(IDC_TXT_HARDWARE), L"Hardware version 5");
        EXPECT_EQ(m_win.GetText(IDC_SET_SN), c.serial);
        EXPECT_EQ(m_win.GetText(IDC_SET_MAC), c.mac);
        EXPECT_EQ(m_win.GetText(IDC_SET_IP), c.ip);
        EXPECT_EQ(m_win.GetText(IDC_SET_MASK), c.mask);
        EXPECT_TRUE(m_win.Boxes().empty());

        // The refresh ends with APPLY shown and then disabled, after the fields raised their changes;
        // the connection row is disabled IP first.
        const auto events = m_win.LogFor(0, mark);
        // Has to stop the test, because the next lines index from the end and size() - 2 would
        // wrap around on a shorter list.
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[events.size() - 2].op, Op::Show);
        EXPECT_EQ(events[events.size() - 2].id, IDC_APPLY);
        EXPECT_EQ(events.back().op, Op::Enable);
        EXPECT_EQ(events.back().id, IDC_APPLY);
        EXPECT_EQ(events.back().value, 0);
        const auto ipOff = std::find_if(events.begin(), events.end(), [](const FakeWindow::Event& e) {
            return e.op == Op::Enable && e.id == IDC_IP && e.value == 0;
        });
        const auto macOff = std::find_if(events.begin(), events.end(), [](const FakeWindow::Event& e) {
            return e.op == Op::Enable && e.id == IDC_MAC && e.value == 0;
        });
        // If neither event is found, both iterators are end() and the strict comparison fails.
        // That both fields did end up disabled was already checked by ExpectPanel(true).
        EXPECT_LT(ipOff, macOff);

        m_sim->ClearLog();
        Disconnect();
        ExpectPanel(false);
        // The hidden lines keep their texts.
        EXPECT_EQ(m_win.GetText(IDC_TXT_SERIAL), L"S/N: " + c.serial);
        EXPECT_TRUE(m_sim->ReceivedLines().empty()) << "DISCONNECT sends nothing";
    }
}

// CONNECT fills up a short MAC from the right. In "02:1" the single digit becomes the high half of
// its byte, giving 10 and not 01, and the bytes not typed become 00. The completed text is written
// back to the field.
TEST_F(DialogTest, ConnectCompletesThePartlyTypedMac) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"02:11", L"02:11:00:00:00:00"},
        {L"02:1", L"02:10:00:00:00:00"},
        {L"0A:1B:2C:3D:4E:5F", L"0A:1B:2C:3D:4E:5F"},
    };
    for (const auto& [typed, completed] : cases) {
        m_win.Type(IDC_MAC, typed);
        Connect();
        EXPECT_EQ(m_win.GetText(IDC_MAC), completed);
        EXPECT_EQ(m_win.GetText(IDC_IP), kCardIp);
        Disconnect();
    }
}

// A card has a unicast MAC and IP address of its own: CONNECT refuses any other before the ARP
// binding and the first datagram, and says why.
TEST_F(DialogTest, ConnectRefusesAnAddressNoCardCanHaveAndSendsNothing) {
    struct Case {
        std::wstring mac, ip;
        std::wstring why; // within the box
    };
    // The empty MAC is completed to 00:00:00:00:00:00 first, and the box quotes that form. In
    // 01:00:5E:00:00:01 the first byte is 0x01, whose lowest bit marks a group address. Each row
    // has one unusable value, with a usable one beside it, so the reason in the box can come from
    // that value alone.
    const Case cases[] = {
        {L"", kCardIp,
         L"The MAC address 00:00:00:00:00:00 cannot be a card's: 00:00:00:00:00:00 names no station"},
        {L"FF:FF:FF:FF:FF:FF", kCardIp, L"FF:FF:FF:FF:FF:FF is the broadcast address"},
        {L"01:00:5E:00:00:01", kCardIp, L"the group bit of its first byte is set"},
        {L"02:11:22:33:44:55", L"0.0.0.0", L"The IP address 0.0.0.0 cannot be a card's: 0.x.x.x"},
        {L"02:11:22:33:44:55", L"255.255.255.255", L"255.255.255.255 is the broadcast address"},
        {L"02:11:22:33:44:55", L"224.0.0.1", L"multicast addresses"},
#if !defined(_WIN32)
        // The loopback interface's subnet is 127.0.0.0/8 on every Linux host.
        {L"02:11:22:33:44:55", L"127.255.255.255", L"the broadcast address of this computer's subnet"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.why.begin(), c.why.end()));
        m_win.ClearBoxes();
        m_sim->ClearLog();
        m_win.Type(IDC_MAC, c.mac);
        m_win.Type(IDC_IP, c.ip);
        // Clicks through the window and not through Press, which would reject the addresses this
        // test types on purpose.
        ASSERT_TRUE(m_win.Click(IDC_CONNECT));
        ASSERT_EQ(m_win.Boxes().size(), 1u);
        EXPECT_NE(m_win.Boxes()[0].text.find(c.why), std::wstring::npos);
        EXPECT_NE(m_win.Boxes()[0].text.find(L"unicast"), std::wstring::npos) << "it says what a card has";
        EXPECT_EQ(m_win.Boxes()[0].icon, MsgIcon::Error);
        EXPECT_FALSE(m_dlg->m_link.m_bConnected);
        ExpectPanel(false);
    }
    EXPECT_TRUE(m_sim->ReceivedLines().empty());
    // RESET after the refusals knows no card to send to.
    m_win.ClearBoxes();
    ASSERT_TRUE(m_win.Click(IDC_RESET));
    // A refused CONNECT must not leave its address behind as the link's destination. If it did,
    // RESET would send to it instead of asking for a connection.
    EXPECT_NE(m_win.Boxes().at(0).text.find(L"Press CONNECT first"), std::wstring::npos);
    m_win.Type(IDC_IP, kCardIp);
}

// An edit enables APPLY without any check of the text: "1" is no valid MAC, IP or mask, and it is
// judged only when APPLY is pressed. RefreshPanel puts the fields back from the image and disables
// APPLY, so each pass starts from the same state.
TEST_F(DialogTest, EveryEditOfASettingEnablesApplyUntilTheNextRefresh) {
    Connect();
    for (int id : {IDC_SET_SN, IDC_SET_MAC, IDC_SET_IP, IDC_SET_MASK}) {
        ASSERT_FALSE(m_win.IsEnabled(IDC_APPLY));
        m_win.Type(id, L"1");
        EXPECT_TRUE(m_win.IsEnabled(IDC_APPLY)) << "after an edit of " << id;
        m_dlg->RefreshPanel();
    }
    // The connection row's fields are not settings.
    m_win.Type(IDC_MAC, L"02:11:22:33:44:55");
    EXPECT_FALSE(m_win.IsEnabled(IDC_APPLY));
}

TEST_F(DialogTest, WrongPartEndsDisconnectedWithItsOwnBoxOnly) {
    cardsim::CardIdentity identity;
    identity.partId = 1234;
    m_sim->SetIdentity(identity);

    Press(IDC_CONNECT);
    EXPECT_FALSE(m_dlg->m_link.m_bConnected);
    ExpectPanel(false);
    ASSERT_EQ(m_win.Boxes().size(), 1u);
    EXPECT_EQ(m_win.Boxes()[0].text, L"Incorrect Part ID");
    EXPECT_EQ(m_win.Boxes()[0].caption, L"ISP Error");
    // The part id is compared right after the "J" answer. No version query and no settings read
    // follow, so a foreign part is asked nothing further.
    EXPECT_EQ(CardLines(3), (std::vector<std::string>{"?", "Synchronized", "J"}));
}

TEST_F(DialogTest, HandshakeFailureShowsTheTimeoutThenHandshakeError) {
    cardsim::Scenario scenario;
    // Withholds the answer to the first "?", which is the first line of the connect sequence.
    scenario.rules.push_back(cardsim::fault::Drop("?", 1));
    m_sim->SetScenario(scenario);
    m_win.Type(IDC_MAC, L"02:11");

    Press(IDC_CONNECT);
    EXPECT_FALSE(m_dlg->m_link.m_bConnected);
    ExpectPanel(false);
    // The MAC is completed before the handshake starts, so the full form stays in the field even
    // though the connection failed.
    EXPECT_EQ(m_win.GetText(IDC_MAC), L"02:11:00:00:00:00");
    ASSERT_EQ(m_win.Boxes().size(), 2u);
    // rfind with position 0 is a starts-with test. Only the prefix is compared because an error
    // number follows it, and that number differs between platforms.
    EXPECT_EQ(m_win.Boxes()[0].caption.rfind(L"WSA Error ", 0), 0u) << "the time-out box comes first";
    const auto& box = m_win.Boxes()[1];
    EXPECT_EQ(box.text, L"Handshake error");
    EXPECT_EQ(box.caption, L"Error");
    EXPECT_EQ(box.icon, MsgIcon::Error);
    EXPECT_EQ(box.buttons, MsgButtons::Ok);
    EXPECT_EQ(CardLines(1), std::vector<std::string>{"?"}) << "nothing follows a failed handshake";
}

TEST_F(DialogTest, CardThatStopsAnsweringMidConnectStillEndsConnected) {
    // "?", "Synchronized", "J", "K" and "* B" are answered; nothing after them.
    cardsim::FaultRule silence = cardsim::fault::Drop("", 6);
    // One rule has to cover the rest of the connection. The sixth line is "* V", and no more than
    // five lines of the sequence are left from there, so 100 leaves ample room.
    silence.count = 100;
    cardsim::Scenario scenario;
    scenario.rules.push_back(silence);
    m_sim->SetScenario(scenario);

    Press(IDC_CONNECT);
    EXPECT_TRUE(m_dlg->m_link.m_bConnected);
    // These two values come from "K" and "* B", the last commands answered before the silence.
    // Each later value falls back to ND on its own instead of ending the connection.
    EXPECT_EQ(m_win.GetText(IDC_TXT_BOOTLOADER), L"Bootloader-1 v2.7   Bootloader-2 v1.4");
    EXPECT_EQ(m_win.GetText(IDC_TXT_FIRMWARE), L"Firmware version ND   [ND]");
    EXPECT_EQ(m_win.GetText(IDC_TXT_HARDWARE), L"Hardware version ND");
    // The settings never arrived: nothing of them is shown and nothing can be applied.
    EXPECT_EQ(m_win.GetText(IDC_TXT_SERIAL), L"S/N: ND");
    for (int id : {IDC_SET_SN, IDC_SET_MAC, IDC_SET_IP, IDC_SET_MASK}) {
        EXPECT_TRUE(m_win.IsVisible(id));
        EXPECT_FALSE(m_win.IsEnabled(id)) << id;
    }
    EXPECT_FALSE(m_win.IsEnabled(IDC_APPLY));
    EXPECT_EQ(m_win.GetText(IDC_STATUS), L"The card's settings could not be read: CONNECT again to retry");

    const auto texts = BoxTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back().rfind(L"Get settings error\n", 0), 0u);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), L"Handshake error"), 0);
    // The time-outs of "* V", "* D", "* U" and "R", then the settings box.
    EXPECT_EQ(texts.size(), 5u);
}

TEST_F(DialogTest, ApplyStoresTheFieldsAndCarriesTheOtherBytes) {
    const cardsim::SettingsBytes original = PatternedBlock();
    m_sim->SetSettings(original);
    Connect();

    m_win.Type(IDC_SET_SN, L"VX418-000111-222");
    m_win.Type(IDC_SET_MAC, L"0A:1");
    m_win.Type(IDC_SET_IP, L"10.1.2.3");
    m_win.Type(IDC_SET_MASK, L"255.255.0.0");
    Press(IDC_APPLY);

    cardsim::SettingsBytes expected = original;
    // The field is cleared before the new serial goes in. The text has 16 characters, so the last
    // 4 of the 20 bytes must be zero and not keep remains of an older, longer serial.
    std::memset(expected.data(), 0, 20);
    std::memcpy(expected.data(), "VX418-000111-222", 16);
    const std::uint8_t mac[] = {0x0A, 0x10, 0, 0, 0, 0};
    std::memcpy(expected.data() + 20, mac, 6);
    const std::uint8_t addresses[] = {3, 2, 1, 10, 0, 0, 255, 255};
    std::memcpy(expected.data() + 28, addresses, 8);
    // Comparing the whole block also covers bytes 26, 27 and 36 onward, which have no field in the
    // dialog and must come back with their pattern intact.
    EXPECT_EQ(m_sim->Settings(), expected);

    EXPECT_TRUE(m_win.Boxes().empty());
    EXPECT_TRUE(m_dlg->m_link.m_bConnected);
    ExpectPanel(true);
    EXPECT_EQ(m_win.GetText(IDC_SET_SN), L"VX418-000111-222");
    EXPECT_EQ(m_win.GetText(IDC_SET_MAC), L"0A:10:00:00:00:00");
    EXPECT_EQ(m_win.GetText(IDC_SET_IP), L"10.1.2.3");
    EXPECT_EQ(m_win.GetText(IDC_SET_MASK), L"255.255.0.0");
    EXPECT_EQ(m_win.GetText(IDC_MAC), L"02:11:22:33:44:55") << "the connection row is not touched";
    // After APPLY the image must match the card again, because the next APPLY takes the bytes that
    // have no field from it.
    EXPECT_EQ(std::memcmp(m_dlg->m_pSettings, expected.data(), SETTINGS_SIZE), 0);
}

TEST_F(DialogTest, ApplyWritesAnUntouchedSerialBackByteForByte) {
    // A serial filling all 20 bytes, and one with a byte the locale's text would re-encode.
    const std::string serials[] = {"VX418-000777-0429999", std::string("VX418-\xE9\xFF-1")};
    // The string returned by setlocale may be overwritten by the next call, so the name is copied
    // into saved before the locale changes.
    const char* const previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous ? previous : "C";
    // The byte pair E9 FF is not valid UTF-8. Turning the serial into text and back in this locale
    // could not reproduce it, so the test passes only if the untouched field is written from the
    // original bytes.
    std::setlocale(LC_ALL, "C.UTF-8");
    for (const std::string& serial : serials) {
        SCOPED_TRACE(serial);
        cardsim::SettingsBytes original = PatternedBlock();
        std::memset(original.data(), 0, 20);
        std::memcpy(original.data(), serial.data(), serial.size());
        m_sim->SetSettings(original);
        Connect();
        // Edits a field other than the serial: APPLY becomes available while the serial counts as
        // untouched.
        m_win.Type(IDC_SET_MASK, L"255.255.255.0");
        Press(IDC_APPLY);
        cardsim::SettingsBytes expected = original;
        const std::uint8_t mask[] = {0, 255, 255, 255};
        std::memcpy(expected.data() + 32, mask, 4);
        EXPECT_EQ(m_sim->Settings(), expected);
        EXPECT_TRUE(m_win.Boxes().empty());
        Disconnect();
    }
    // The locale belongs to the whole process, so it has to be put back for the tests that run
    // after this one.
    std::setlocale(LC_ALL, saved.c_str());
}

// An exception to writing an untouched serial back byte for byte: the field on the card is empty,
// the panel shows the placeholder, and APPLY of another setting stores the placeholder as the
// serial.
TEST_F(DialogTest, ApplyStoresThePlaceholderOfACardWithoutSerial) {
    m_sim->SetSettings(Block("", "02:11:22:33:44:55", "127.41.8.10", "255.0.0.0"));
    Connect();
    m_win.Type(IDC_SET_MASK, L"255.255.0.0");
    Press(IDC_APPLY);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m_sim->Settings().data())), "VX418-XXXXXX-XXX");
    EXPECT_TRUE(m_win.Boxes().empty());
}

// A MAC, IP or mask the card holds already goes back as it was, even one a card should not
// have: APPLY of another field is not blocked by it.
TEST_F(DialogTest, ApplyWritesBackTheAddressesTheCardHoldsAlready) {
    cardsim::SettingsBytes blank{};
    m_sim->SetSettings(blank);
    Connect();
    m_win.Type(IDC_SET_SN, L"VX418-000111-222");
    Press(IDC_APPLY);
    EXPECT_TRUE(m_win.Boxes().empty());
    cardsim::SettingsBytes expected{};
    std::memcpy(expected.data(), "VX418-000111-222", 16);
    EXPECT_EQ(m_sim->Settings(), expected);
}

TEST_F(DialogTest, RefusedSaveShowsItsBoxAndThePanelShowsWhatTheCardHolds) {
    const cardsim::SettingsBytes original = PatternedBlock();
    m_sim->SetSettings(original);
    cardsim::Scenario scenario;
    // "C" is the command that copies the block into flash. It does not occur while connecting, so
    // the rule can be set before Connect and still hits the save.
    scenario.rules.push_back(cardsim::fault::Refuse("C", 1, cardsim::ISP_DST_ADDR_ERROR));
    m_sim->SetScenario(scenario);
    Connect();

    m_win.Type(IDC_SET_SN, L"VX418-999999-999");
    Press(IDC_APPLY);
    ASSERT_EQ(m_win.Boxes().size(), 1u);
    EXPECT_EQ(m_win.Boxes()[0].text.rfind(L"Save settings error\n", 0), 0u);
    EXPECT_EQ(m_win.Boxes()[0].caption, L"Save settings");
    EXPECT_EQ(m_sim->Settings(), original);
    // The dialog reads the card again after a failed save too, so the field returns to the serial
    // of PatternedBlock and not to the typed one.
    EXPECT_EQ(m_win.GetText(IDC_SET_SN), L"VX418-000123-001") << "the re-read undoes the edit on screen";
    EXPECT_FALSE(m_win.IsEnabled(IDC_APPLY));
    EXPECT_TRUE(m_dlg->m_link.m_bConnected);
}

// The panel shows the card's values by the same rule as every other window: a control or a
// character that turns the text around is U+FFFD, the rest stays.
TEST_F(DialogTest, PanelHidesTheControlsInTheCardsValues) {
    cardsim::CardIdentity identity;
    identity.bootloader2 = "1.4";
    identity.firmwareVersion = "3.1\x1b[2J";
    identity.firmwareDate = "2026\x7f-11";
    identity.hardwareVersion = "5\x07";
    m_sim->SetIdentity(identity);
    Connect();
    EXPECT_EQ(m_win.GetText(IDC_TXT_FIRMWARE), L"Firmware version 3.1\xfffd[2J   [2026\xfffd-11]");
    EXPECT_EQ(m_win.GetText(IDC_TXT_HARDWARE), L"Hardware version 5\xfffd");
    // And the update's question, which quotes them.
    m_win.QueueFile(Widen(WriteTestFile("panel.bin", MakeFirmwareImage(3000, "4.2.0", "2026-12-01"))));
    m_win.QueueAnswer(MsgAnswer::Cancel);
    Press(IDC_UPDATE_FIRMWARE);
    ASSERT_EQ(m_win.Boxes().size(), 1u);
    EXPECT_EQ(m_win.Boxes()[0].text,
              L"Are you sure to update?\n\nCurrent version 3.1\xfffd[2J (2026\xfffd-11)\n"
              L"New version 4.2.0 (2026-12-01)");
}

// The card's reply is quoted in the box without its own line end, whether CR LF or a lone CR.
TEST_F(DialogTest, CardTextInABoxLosesItsLineEnd) {
    for (const char* codeLine : {"14\r\n", "14\r"}) {
        SCOPED_TRACE(codeLine);
        cardsim::Scenario scenario;
        scenario.rules.push_back(cardsim::fault::Refuse("C", 1, cardsim::ISP_DST_ADDR_ERROR));
        // The two rules work on the same command: the first keeps the block from being stored, and
        // the second puts the raw text under test in place of the code line. This is why the box
        // quotes 14 in both passes.
        scenario.rules.push_back(cardsim::fault::Replace("C", 1, 0, codeLine));
        m_sim->SetScenario(scenario);
        m_win.ClearBoxes();
        Connect();
        m_win.Type(IDC_SET_SN, L"VX418-999999-999");
        Press(IDC_APPLY);
        ASSERT_EQ(m_win.Boxes().size(), 1u);
        // The line break after 14 belongs to the box's own layout. A "\r" or a second "\n" left
        // over from the card would break this exact comparison.
        EXPECT_EQ(m_win.Boxes()[0].text, L"Save settings error\nCOPY FLASH error code 14\n"
                                         L"FLASH addr 0x20040000 RAM addr 0x20000000 count 128");
        Disconnect();
    }
}

TEST_F(DialogTest, ApplyRefusesAFieldThatDoesNotFitAndSendsNothing) {
    struct Case {
        int id;
        std::wstring text;
        std::wstring field; // how the box names it
    };
    const Case cases[] = {
        {IDC_SET_IP, L"300.1.2.3", L"IP"},
        {IDC_SET_IP, L"", L"IP"},
        {IDC_SET_MASK, L"255.255.0", L"MASK"},
        {IDC_SET_SN, L"VX418-123456-7890123", L"serial number"},
        // A new value must be one a card can have.
        {IDC_SET_MAC, L"FF:FF:FF:FF:FF:FF", L"MAC"},
        {IDC_SET_MAC, L"03:11:22:33:44:55", L"MAC"},
        {IDC_SET_IP, L"224.0.0.1", L"IP"},
        {IDC_SET_IP, L"0.0.0.0", L"IP"},
        {IDC_SET_MASK, L"255.0.255.0", L"MASK"},
        {IDC_SET_MASK, L"0.0.0.0", L"MASK"},
    };
    m_sim->SetSettings(PatternedBlock());
    Connect();
    // Copies the image, because m_pSettings points at the very bytes that a faulty APPLY would
    // change.
    SettingsBlock before{};
    std::memcpy(&before, m_dlg->m_pSettings, SETTINGS_SIZE);

    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "field " << c.id);
        // Replaces the text rejected in the previous pass with the card's value. Otherwise two
        // fields could be wrong at once, and the single box might name the earlier one.
        m_dlg->RefreshPanel();
        m_win.ClearBoxes();
        m_sim->ClearLog();

        m_win.Type(c.id, c.text);
        Press(IDC_APPLY);
        ASSERT_EQ(m_win.Boxes().size(), 1u);
        const auto& box = m_win.Boxes()[0];
        EXPECT_EQ(box.caption, L"Apply settings");
        EXPECT_NE(box.text.find(c.field), std::wstring::npos) << "the box names the field";
        EXPECT_NE(box.text.find(L"\"" + c.text + L"\""), std::wstring::npos) << "the box quotes the text";
        EXPECT_EQ(box.icon, MsgIcon::Error);
        EXPECT_TRUE(m_sim->ReceivedLines().empty()) << "nothing is sent";
        EXPECT_EQ(std::memcmp(m_dlg->m_pSettings, &before, SETTINGS_SIZE), 0) << "the image is untouched";
        EXPECT_EQ(m_win.GetText(c.id), c.text) << "the user's text stays for correction";
        EXPECT_TRUE(m_win.IsEnabled(IDC_APPLY));
    }
    EXPECT_EQ(m_sim->Settings(), PatternedBlock());
}

// RESET sends a single line and then drops the link. It does not reconnect here, unlike RESET on a
// disconnected dialog.
TEST_F(DialogTest, ResetWhileConnectedSendsResetAndDisconnects) {
    Connect();
    m_sim->ClearLog();
    Press(IDC_RESET);
    EXPECT_EQ(CardLines(1), std::vector<std::string>{"* R"});
    EXPECT_FALSE(m_dlg->m_link.m_bConnected);
    ExpectPanel(false);
    EXPECT_TRUE(m_win.Boxes().empty());
}

TEST_F(DialogTest, ResetWhileDisconnectedSendsResetThenConnects) {
    // The link's destination is the simulator once a connection has been made.
    Connect();
    Disconnect();
    m_sim->ClearLog();

    Press(IDC_RESET);
    std::vector<std::string> expected = {"* R"};
    // The expected log is "* R" followed by the ten lines of a normal connection, in that order.
    // CardLines therefore waits for eleven lines.
    expected.insert(expected.end(), kConnectLines.begin(), kConnectLines.end());
    EXPECT_EQ(CardLines(expected.size()), expected);
    EXPECT_TRUE(m_dlg->m_link.m_bConnected);
    ExpectPanel(true);
    EXPECT_TRUE(m_win.Boxes().empty());
}

// The fixture has already typed the simulator's address, but text in the field is not enough: the
// link gets its destination only through a CONNECT.
TEST_F(DialogTest, ResetBeforeAnyConnectionAsksToConnectFirst) {
    // No card address is bound yet: one box in plain words, nothing sent, nothing follows.
    Press(IDC_RESET);
    ASSERT_EQ(m_win.Boxes().size(), 1u);
    EXPECT_EQ(m_win.Boxes()[0].caption, L"RESET");
    EXPECT_NE(m_win.Boxes()[0].text.find(L"Press CONNECT first"), std::wstring::npos);
    EXPECT_FALSE(m_dlg->m_link.m_bConnected);
    EXPECT_TRUE(m_sim->ReceivedLines().empty());
    ExpectPanel(false);
}

TEST_F(DialogTest, ResetWhileDisconnectedToASilentCardEndsInHandshakeError) {
    Connect();
    Disconnect();
    cardsim::Scenario scenario;
    scenario.rules.push_back(cardsim::fault::Drop("?", 1));
    // Commands are counted from this call on: the "?" of the connection above does not use up the
    // rule, so it hits the handshake that follows the reset.
    m_sim->SetScenario(scenario);

    Press(IDC_RESET);
    EXPECT_FALSE(m_dlg->m_link.m_bConnected);
    const auto texts = BoxTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), L"Handshake error");
}

TEST_F(DialogTest, ShowProgressClampsAndRepaintsEachControl) {
    struct Case {
        int percent;
        int pos; // -1: the bar is not touched
    };
    // A value above 100 is cut to 100. A negative one means that only the text changes, so the bar
    // gets neither a new position nor a repaint.
    const Case cases[] = {{42, 42}, {250, 100}, {100, 100}, {0, 0}, {-1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "percent " << c.percent);
        const std::size_t mark = m_win.Log().size();
        const int before = m_win.State(IDC_PROGRESS).pos;
        ShowProgress(L"Erasing sector 6 ...", c.percent);

        // The order is part of the check: bar, repaint of the bar, then text, repaint of the text.
        // Each control is repainted right after its own change.
        std::vector<FakeWindow::Event> expected;
        if (c.pos >= 0) {
            expected.push_back({Op::ProgressPos, IDC_PROGRESS, {}, c.pos});
            expected.push_back({Op::Repaint, IDC_PROGRESS, {}, 0});
        }
        expected.push_back({Op::SetText, IDC_STATUS, L"Erasing sector 6 ...", 0});
        expected.push_back({Op::Repaint, IDC_STATUS, {}, 0});
        const auto events = m_win.LogFor(0, mark);
        // Stops the test on a different length, since the loop below uses one index for both
        // lists.
        ASSERT_EQ(events.size(), expected.size());
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].op, expected[i].op);
            EXPECT_EQ(events[i].id, expected[i].id);
            EXPECT_EQ(events[i].text, expected[i].text);
            EXPECT_EQ(events[i].value, expected[i].value);
        }
        EXPECT_EQ(m_win.State(IDC_PROGRESS).pos, c.pos >= 0 ? c.pos : before);
    }

    // Without a dialog the progress goes nowhere.
    m_dlg->OnDestroy();
    m_dlg.reset();
    // OnDestroy and the reset must clear the global; a stale pointer would make the next
    // ShowProgress call use a destroyed dialog.
    EXPECT_EQ(g_pDialog, nullptr);
    const std::size_t mark = m_win.Log().size();
    ShowProgress(L"Ready", 5);
    EXPECT_EQ(m_win.Log().size(), mark);
}

TEST_F(DialogTest, UnappliedSettingsEditsAskBeforeTheDialogCloses) {
    const std::wstring question = L"The settings were changed but not applied. Close anyway?";
    Connect();
    m_win.Type(IDC_SET_SN, L"VX418-123456-789");
    // EXIT (also what Return in a field presses) and Escape ask; No, or no answer, keeps the
    // dialog and the edit.
    m_win.QueueAnswer(MsgAnswer::No);
    // Click returns true because EXIT can be pressed; whether the dialog really ends is seen in
    // EndResults.
    EXPECT_TRUE(m_win.Click(IDOK));
    m_dlg->OnCommand(IDCANCEL, ControlEvent::Clicked); // the box's default answer
    EXPECT_TRUE(m_win.EndResults().empty());
    ASSERT_EQ(m_win.Boxes().size(), 2u);
    for (const auto& box : m_win.Boxes()) {
        EXPECT_EQ(box.text, question);
        EXPECT_EQ(box.buttons, MsgButtons::YesNo);
        EXPECT_EQ(box.icon, MsgIcon::Question);
    }
    EXPECT_EQ(m_win.GetText(IDC_SET_SN), L"VX418-123456-789");
    EXPECT_TRUE(m_win.IsEnabled(IDC_APPLY));

    // Applied edits are not asked about.
    Press(IDC_APPLY);
    // Still two boxes: storing the edit raised none, and the close that follows must not add one.
    ASSERT_EQ(m_win.Boxes().size(), 2u);
    EXPECT_TRUE(m_win.Click(IDOK));
    // The fake window only records the end request. The dialog lives on, so the test can make
    // further edits and close it again.
    EXPECT_EQ(m_win.EndResults(), (std::vector<int>{IDOK}));

    // Yes closes.
    m_win.Type(IDC_SET_IP, L"10.0.0.9");
    m_win.QueueAnswer(MsgAnswer::Yes);
    m_dlg->OnCommand(IDCANCEL, ControlEvent::Clicked);
    EXPECT_EQ(m_win.EndResults(), (std::vector<int>{IDOK, IDCANCEL}));
    EXPECT_EQ(m_win.Boxes().size(), 3u);

    // Edits that went out of sight with a DISCONNECT are not asked about either.
    m_win.Type(IDC_SET_MASK, L"255.255.0.0");
    // DISCONNECT hides the settings fields, and with them the pending edit stops counting as
    // unapplied.
    Disconnect();
    m_dlg->OnCommand(IDCANCEL, ControlEvent::Clicked);
    EXPECT_EQ(m_win.EndResults(), (std::vector<int>{IDOK, IDCANCEL, IDCANCEL}));
    EXPECT_EQ(m_win.Boxes().size(), 3u);
}

TEST_F(DialogTest, ExitAndEscapeEndTheDialogAndTheImageIsFreedOnce) {
    EXPECT_TRUE(m_win.Click(IDOK));
    m_dlg->OnCommand(IDCANCEL, ControlEvent::Clicked);
    EXPECT_EQ(m_win.EndResults(), (std::vector<int>{IDOK, IDCANCEL}));

    m_dlg->OnDestroy();
    EXPECT_EQ(m_dlg->m_pSettings, nullptr);
    // The first call frees the image and sets the pointer to null, which lets a second call pass
    // without freeing again. TearDown relies on this too, as it calls OnDestroy once more.
    m_dlg->OnDestroy();
    EXPECT_EQ(m_dlg->m_pSettings, nullptr);
}

} // namespace

// A settings read that fails in any way (refused, silent, three bad checksums) shows nothing of
// the block and lets APPLY write nothing; the next good read brings the fields back.
TEST_F(DialogTest, FailedSettingsReadIsNeverShownNorWrittenBack) {
    const cardsim::SettingsBytes original = PatternedBlock();
    struct Case {
        const char* name;
        cardsim::FaultRule rule;
    };
    cardsim::FaultRule badSums = cardsim::fault::CorruptChecksum(1, 3);
    const Case cases[] = {
        {"refused", cardsim::fault::Refuse("R", 1, cardsim::ISP_SRC_ADDR_ERROR)},
        {"silent", cardsim::fault::Drop("R", 1)},
        {"three bad checksums", badSums},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_sim->SetSettings(original);
        cardsim::Scenario scenario;
        scenario.rules.push_back(c.rule);
        m_sim->SetScenario(scenario);
        m_win.ClearBoxes();
        // Uses Press and not Connect, which waits for all ten lines of a complete sequence. A
        // failed settings read need not send the closing "OK", and the wait would then run on for
        // nothing.
        Press(IDC_CONNECT);
        ASSERT_TRUE(m_dlg->m_link.m_bConnected);
        ASSERT_FALSE(m_win.Boxes().empty());
        EXPECT_EQ(m_win.Boxes().back().caption, L"Card info");
        EXPECT_EQ(m_win.GetText(IDC_SET_MAC), L"");
        EXPECT_EQ(m_win.GetText(IDC_TXT_SERIAL), L"S/N: ND");
        EXPECT_FALSE(m_win.IsEnabled(IDC_SET_SN));

        // Even an edit that reaches the dialog cannot enable APPLY, and APPLY writes nothing.
        m_sim->ClearLog();
        m_win.Type(IDC_SET_SN, L"VX418-999999-999");
        EXPECT_FALSE(m_win.IsEnabled(IDC_APPLY));
        // Called directly because the button is disabled and Press would fail. OnApply itself has
        // to refuse to write a block that was not read from the card.
        m_dlg->OnApply();
        EXPECT_TRUE(m_sim->ReceivedLines().empty());
        EXPECT_EQ(m_sim->Settings(), original);

        // The next connection reads the block in full and shows it again.
        m_sim->SetScenario({});
        Disconnect();
        Press(IDC_CONNECT);
        EXPECT_EQ(m_win.GetText(IDC_SET_SN), L"VX418-000123-001");
        EXPECT_TRUE(m_win.IsEnabled(IDC_SET_SN));
        EXPECT_EQ(m_win.GetText(IDC_STATUS), L"Ready");
        Disconnect();
    }
}

TEST_F(DialogTest, FailedReReadAfterApplyHidesTheSettings) {
    m_sim->SetSettings(PatternedBlock());
    Connect();
    // The save goes through; the read that follows it is refused.
    cardsim::Scenario scenario;
    // Set after Connect, so the first "R" counted is the re-read that follows the save and not the
    // read made while connecting.
    scenario.rules.push_back(cardsim::fault::Refuse("R", 1, cardsim::ISP_SRC_ADDR_ERROR));
    m_sim->SetScenario(scenario);
    m_win.Type(IDC_SET_SN, L"VX418-999999-999");
    Press(IDC_APPLY);
    // The new serial is on the card although the panel shows nothing: an unconfirmed value is not
    // displayed, even when the save itself succeeded.
    EXPECT_STREQ(reinterpret_cast<const char*>(m_sim->Settings().data()), "VX418-999999-999");
    EXPECT_EQ(m_win.GetText(IDC_SET_SN), L"");
    EXPECT_FALSE(m_win.IsEnabled(IDC_SET_SN));
    EXPECT_FALSE(m_win.IsEnabled(IDC_APPLY));
    EXPECT_EQ(m_win.GetText(IDC_STATUS),
              L"The settings were stored, but reading them back failed: CONNECT again to check them");
}

// After APPLY the status line says what became of the settings, as the re-read found them.
TEST_F(DialogTest, ApplySaysInTheStatusLineWhetherTheCardStoredTheSettings) {
    const cardsim::FaultRule refusedCopy = cardsim::fault::Refuse("C", 1, cardsim::ISP_DST_ADDR_ERROR);
    const cardsim::FaultRule refusedRead = cardsim::fault::Refuse("R", 1, cardsim::ISP_SRC_ADDR_ERROR);
    struct Case {
        const char* name;
        std::vector<cardsim::FaultRule> rules;
        const wchar_t* status;
    };
    // Result code 0 in the third case makes the card report success without storing the block.
    // Only comparing the re-read with what was sent uncovers this. The message lists SN and IP
    // because just those two were edited; MAC and mask come back as they were sent.
    const Case cases[] = {
        {"stored", {}, L"Settings stored in the card and read back"},
        {"save refused", {refusedCopy}, L"The settings were not stored: the fields show what the card holds"},
        // Answered with success, yet the card keeps what it had.
        {"acknowledged, not stored",
         {cardsim::fault::Refuse("C", 1, 0)},
         L"The card answered that it stored the settings, but reading them back shows they were not stored: "
         L"SN, IP (the fields show what it holds)"},
        {"stored, re-read refused",
         {refusedRead},
         L"The settings were stored, but reading them back failed: CONNECT again to check them"},
        {"save and re-read refused",
         {refusedCopy, refusedRead},
         L"The settings were not stored and could not be read back: CONNECT again to retry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the card before each case. The first case stores the new values, and left in
        // place they would equal the later edits, so a save that was not carried out could not be
        // told from a good one.
        m_sim->SetSettings(PatternedBlock());
        // Removes the previous case's rules before connecting. A leftover rule for "R" could
        // otherwise hit the settings read of the connection.
        m_sim->SetScenario({});
        Connect();
        EXPECT_EQ(m_win.GetText(IDC_STATUS), L"Ready");
        cardsim::Scenario scenario;
        scenario.rules = c.rules;
        m_sim->SetScenario(scenario);
        m_win.Type(IDC_SET_SN, L"VX418-000777-001");
        m_win.Type(IDC_SET_IP, L"10.1.2.3");
        Press(IDC_APPLY);
        EXPECT_EQ(m_win.GetText(IDC_STATUS), c.status);
        EXPECT_FALSE(m_win.IsEnabled(IDC_APPLY));
        m_win.ClearBoxes();
        Disconnect();
    }
}

// The connection row can start with the address given on the command line: CONNECT alone then
// reaches the card.
TEST_F(DialogTest, StartAddressFillsTheConnectionRowSoConnectAloneReachesTheCard) {
    m_dlg->OnDestroy();
    m_dlg.reset();
    FakeWindow window;
    vx418dlg dlg(window, LinkTiming{0, m_sim->Port(), 1, kRoomyTimeoutMs});
    window.Attach(&dlg);
    dlg.SetStartAddress(L"0A:1B:2C:3D:4E:5F", kCardIp);
    ASSERT_TRUE(dlg.OnInitDialog());
    EXPECT_EQ(window.GetText(IDC_MAC), L"0A:1B:2C:3D:4E:5F");
    EXPECT_EQ(window.GetText(IDC_IP), kCardIp);
    EXPECT_TRUE(m_sim->ReceivedLines().empty()) << "nothing goes to a card before CONNECT";
    ASSERT_TRUE(window.Click(IDC_CONNECT));
    EXPECT_TRUE(dlg.m_link.m_bConnected);
    EXPECT_EQ(CardLines(kConnectLines.size()), kConnectLines);
    EXPECT_TRUE(window.Boxes().empty());
    dlg.OnDestroy();
}

TEST_F(DialogTest, RefusedPartIdSaysWhyAndEndsDisconnected) {
    cardsim::Scenario scenario;
    scenario.rules.push_back(cardsim::fault::Refuse("J", 1, cardsim::ISP_SRC_ADDR_ERROR));
    m_sim->SetScenario(scenario);
    Press(IDC_CONNECT);
    EXPECT_FALSE(m_dlg->m_link.m_bConnected);
    ExpectPanel(false);
    ASSERT_EQ(m_win.Boxes().size(), 1u);
    EXPECT_EQ(m_win.Boxes()[0].caption, L"ISP Error");
    // Compares the start of the text and leaves out the code that follows. The single box also
    // shows that a refused read is not reported as a wrong part as well.
    EXPECT_EQ(m_win.Boxes()[0].text.rfind(L"Read Part ID error\nREAD PART ID error code ", 0), 0u);
}

// A late answer to one identity read: that read shows ND, every other line the card's own values.
// (The first row reads the firmware version that the second one must not show again.) The late
// answers come well past the roomy time-out and well inside the late-answer window after it; how
// the link drops them at the real 200 ms is shown by the loopback tests.
TEST_F(DialogTest, LateIdentityAnswerDoesNotShiftTheOtherValues) {
    cardsim::CardIdentity identity;
    identity.bootFirst = 7;
    identity.bootSecond = 2;
    identity.bootloader2 = "1.4";
    identity.firmwareVersion = "3.1.0";
    identity.firmwareDate = "2026-11-02";
    identity.hardwareVersion = "5";
    m_sim->SetIdentity(identity);
    struct Row {
        const char* command;
        int delayMs;
        const wchar_t* bootloader;
        const wchar_t* firmware;
    };
    const Row rows[] = {
        {"K", kRoomyTimeoutMs + 100, L"Bootloader-1 vND   Bootloader-2 v1.4",
         L"Firmware version 3.1.0   [2026-11-02]"},
        {"* V", kRoomyTimeoutMs + 250, L"Bootloader-1 v2.7   Bootloader-2 v1.4",
         L"Firmware version ND   [2026-11-02]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        cardsim::Scenario scenario;
        scenario.rules.push_back(cardsim::fault::Delay(row.command, 1, row.delayMs));
        m_sim->SetScenario(scenario);
        Press(IDC_CONNECT);
        ASSERT_TRUE(m_dlg->m_link.m_bConnected);
        EXPECT_EQ(m_win.GetText(IDC_TXT_BOOTLOADER), row.bootloader);
        EXPECT_EQ(m_win.GetText(IDC_TXT_FIRMWARE), row.firmware);
        EXPECT_EQ(m_win.GetText(IDC_TXT_HARDWARE), L"Hardware version 5");
        EXPECT_TRUE(m_win.IsEnabled(IDC_SET_SN)) << "the settings read got its own answers";
        // The next CONNECT starts from nothing: a value of this one never stands for the next.
        Disconnect();
    }
}

// A command never starts inside another: a click that reaches the dialog while one runs is dropped.
TEST_F(DialogTest, NoCommandStartsWhileOneRuns) {
    cardsim::Scenario scenario;
    scenario.rules.push_back(cardsim::fault::Drop("?", 1));
    m_sim->SetScenario(scenario);
    m_sim->ClearLog();
    // Every box of the failing connect tries to start other commands; none of them runs.
    int tries = 0;
    // The hook runs while a box is open, so the failing CONNECT has not returned yet and its calls
    // to OnCommand are nested inside it. They go straight to the dialog because a disabled button
    // must not be the only protection.
    m_win.SetBoxHook([&] {
        ++tries;
        m_dlg->OnCommand(IDC_CONNECT, ControlEvent::Clicked);
        m_dlg->OnCommand(IDC_RESET, ControlEvent::Clicked);
        m_dlg->OnCommand(IDCANCEL, ControlEvent::Clicked);
        EXPECT_TRUE(m_dlg->Busy());
    });
    Press(IDC_CONNECT);
    // Removes the hook, which holds a reference to the local tries, before that variable goes out
    // of scope.
    m_win.SetBoxHook(nullptr);
    EXPECT_EQ(tries, 2) << "the time-out and Handshake error boxes";
    EXPECT_FALSE(m_dlg->Busy());
    EXPECT_TRUE(m_win.EndResults().empty());
    const auto lines = m_sim->ReceivedLines();
    // One "?" shows that no second connection was started from within a box, and no "* R" shows
    // the same for RESET.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("?")), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("* R")), 0);
}

// Two dialogs on one host would share the card's port and take each other's replies.
TEST_F(DialogTest, RealPortSecondInstanceIsRefusedBeforeItsWindowShows) {
    const LinkTiming productPort{CARD_UDP_PORT, m_sim->Port(), 1, kRoomyTimeoutMs};
    FakeWindow firstWindow;
    vx418dlg first(firstWindow, productPort);
    firstWindow.Attach(&first);
    ASSERT_TRUE(first.OnInitDialog());
    ASSERT_TRUE(firstWindow.EndResults().empty()) << "the port is free for the first one";

    FakeWindow secondWindow;
    vx418dlg second(secondWindow, productPort);
    secondWindow.Attach(&second);
    second.OnInitDialog();
    ASSERT_EQ(secondWindow.EndResults(), std::vector<int>{IDCANCEL});
    ASSERT_EQ(secondWindow.Boxes().size(), 1u);
    EXPECT_NE(secondWindow.Boxes()[0].text.find(L"already running"), std::wstring::npos);
    second.OnDestroy();

    // The first one still talks to its card.
    firstWindow.Type(IDC_IP, kCardIp);
    ASSERT_TRUE(firstWindow.Click(IDC_CONNECT));
    EXPECT_TRUE(first.m_link.m_bConnected);
    EXPECT_TRUE(firstWindow.Boxes().empty());
    first.OnDestroy();
}
