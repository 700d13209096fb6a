// The IPv4 address control under real key events and as the program sets it.
#include "app/qt/ip_address_edit.h"
#include "gui_fixture.h"

namespace {

class IpAddressEdit : public GuiWindowTest {
protected:
    void SetUp() override {
        GuiWindowTest::SetUp();
        ip = qobject_cast<CIpAddressEdit*>(window.Control(dlgres::IDC_IP));
        ASSERT_NE(ip, nullptr);
        Focus(ip);
        window.SetText(dlgres::IDC_IP, L"");
        recorder.events.clear();
    }
    std::wstring Address() const { return window.GetText(dlgres::IDC_IP); }

    CIpAddressEdit* ip = nullptr;
};

TEST_F(IpAddressEdit, TypingFillsTheFields) {
    struct Case {
        const char* keys;
        const wchar_t* address;
    };
    const Case cases[] = {
        {"192.168.1.10", L"192.168.1.10"},
        {"192168001010", L"192.168.1.10"}, // a full field hands over to the next
        {"192.168.1", L"192.168.1.0"},     // an empty field reads as 0
        {"10..7", L"10.7.0.0"},            // a dot at the start of a field stays there
        {"300.1", L"255.1.0.0"},           // above 255 is held at 255, and hands over
        {"1a2 -3", L"123.0.0.0"},          // anything but digits and dots is refused
        {"1.2.3.4.5", L"1.2.3.45"},        // no field after the last
        {"1234", L"123.4.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        window.SetText(dlgres::IDC_IP, L"");
        QTest::keyClicks(ip, c.keys);
        EXPECT_EQ(Address(), c.address);
    }
}

TEST_F(IpAddressEdit, BackspaceAtTheStartOfAFieldGoesBack) {
    QTest::keyClicks(ip, "10.2");
    QTest::keyClick(ip, Qt::Key_Backspace); // removes the 2
    EXPECT_EQ(ip->fieldText(1), QString());
    QTest::keyClick(ip, Qt::Key_Backspace); // to the end of the first field
    EXPECT_EQ(Address(), L"10.0.0.0");
    QTest::keyClick(ip, Qt::Key_Backspace);
    EXPECT_EQ(Address(), L"1.0.0.0");
    QTest::keyClicks(ip, "7");
    EXPECT_EQ(Address(), L"17.0.0.0");

    // Deleting a selection across fields keeps the dots.
    window.SetText(dlgres::IDC_IP, L"192.168.1.10");
    ip->selectAll();
    QTest::keyClick(ip, Qt::Key_Delete);
    EXPECT_EQ(Address(), L"0.0.0.0");
    EXPECT_EQ(ip->text(), QStringLiteral("..."));
}

TEST_F(IpAddressEdit, ProgramTextIsParsed) {
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"192.168.1.10", L"192.168.1.10"}, {L"0.0.0.0", L"0.0.0.0"}, {L"", L"0.0.0.0"},
        {L"10.0.0.300", L"10.0.0.255"},     {L"1.x.3", L"1.0.3.0"},   {L"010.00099999.1.2", L"10.255.1.2"},
    };
    for (const auto& [text, address] : cases) {
        window.SetText(dlgres::IDC_IP, text);
        EXPECT_EQ(Address(), address) << QString::fromWCharArray(text).toStdString();
    }
}

TEST_F(IpAddressEdit, ChangesAreReported) {
    QTest::keyClicks(ip, "1.2");
    EXPECT_EQ(recorder.Count(dlgres::IDC_IP, ControlEvent::Changed), 2); // the dot only moves the caret
    window.SetText(dlgres::IDC_IP, L"10.0.0.1");
    EXPECT_EQ(recorder.Count(dlgres::IDC_IP, ControlEvent::Changed), 3);
    QTest::keyClicks(ip, "x");
    EXPECT_EQ(recorder.Count(dlgres::IDC_IP, ControlEvent::Changed), 3);
}

TEST_F(IpAddressEdit, ClipboardKeys) {
    SetClipboard(QStringLiteral(" 172.16.0.1 "));
    QTest::keyClick(ip, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Address(), L"172.16.0.1");

    SetClipboard(QStringLiteral("not an address"));
    QTest::keyClick(ip, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Address(), L"172.16.0.1");

    ip->selectAll();
    QTest::keyClick(ip, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Clipboard(), QStringLiteral("172.16.0.1"));
    QTest::keyClick(ip, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(Address(), L"0.0.0.0");
    EXPECT_EQ(Clipboard(), QStringLiteral("172.16.0.1"));
    QTest::keyClick(ip, Qt::Key_Z, Qt::ControlModifier); // no undo behind the control's back
    EXPECT_EQ(Address(), L"0.0.0.0");
}

} // namespace
