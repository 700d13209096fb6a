// The masked edit: its editing rules on their own, then the control's keys on a
// small in-memory window.
#include "app/mac_addr_edit.h"
#include "app/masked_edit_engine.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// Tables drive the maskedit functions, which take a mask and a state of text and selection and
// return the new state with a written flag, without touching a window. The fixture tests then send
// keys to CMACAddrEdit and read the outcome from FakeWindow, whose change counter shows whether
// the control wrote its text. In a mask, # is a digit position and any other character is a
// literal that the text must carry at that place.
const std::wstring kMacMask = L"##:##:##:##:##:##";
const std::wstring kSerialMask = L"VX418-######-###";
const std::wstring kFullMac = L"02:11:22:33:44:55";
// Only capitals are listed, so a typed a has to be raised to A before it is looked up.
const std::vector<wchar_t> kHex = {L'0', L'1', L'2', L'3', L'4', L'5', L'6', L'7',
                                   L'8', L'9', L'A', L'B', L'C', L'D', L'E', L'F'};

// written tells whether the state goes back to the control. It can be true with the text
// unchanged, as for a backspace at caret 0, and is false for a refused key.
struct Expect {
    std::wstring text;
    int start;
    int end;
    bool written;
};

void Check(const maskedit::Result& r, const Expect& e) {
    EXPECT_EQ(r.state.text, e.text);
    EXPECT_EQ(r.state.start, e.start);
    EXPECT_EQ(r.state.end, e.end);
    EXPECT_EQ(r.written, e.written);
}

// Types every character of keys in turn, carrying the result on; the last result decides written.
maskedit::Result TypeAll(const std::wstring& mask, maskedit::State s, const std::wstring& keys) {
    // With no keys the starting state comes back with written false.
    maskedit::Result r{s, false};
    for (wchar_t ch : keys) {
        r = maskedit::TypeChar(mask, kHex, s, ch);
        // A refused key leaves s as it was, so the next key continues from the last accepted
        // state.
        if (r.written)
            s = r.state;
    }
    return r;
}

TEST(MaskedEditEngine, Typing) {
    struct Case {
        const char* name;
        std::wstring mask;
        maskedit::State in;
        std::wstring keys;
        Expect out;
    };
    // A digit typed at a literal position writes the literal and then takes the next position if
    // that is a digit position: 5 at caret 2 of 02:11 gives 02:51 with the caret at 4. If another
    // literal or the mask's end follows, the digit is dropped, so 3 after V gives only VX. A
    // selection is not deleted, only its first position is overwritten. The range 9 to 1 on four
    // characters is put in order and cut to 1 to 4, so the 5 lands at position 1.
    const std::vector<Case> cases = {
        {"colon written by the control", kMacMask, {L"", 0, 0}, L"0211", {L"02:11", 5, 5, true}},
        {"lower case becomes upper", kMacMask, {L"", 0, 0}, L"a", {L"A", 1, 1, true}},
        {"letter outside the list", kMacMask, {L"0", 1, 1}, L"G", {L"0", 1, 1, false}},
        {"blank", kMacMask, {L"0", 1, 1}, L" ", {L"0", 1, 1, false}},
        {"past the end of a full mac", kMacMask, {kFullMac, 17, 17}, L"1", {kFullMac, 17, 17, false}},
        {"overwrite inside", kMacMask, {kFullMac, 3, 3}, L"a", {L"02:A1:22:33:44:55", 4, 4, true}},
        {"digit at a colon lands after it", kMacMask, {L"02:11", 2, 2}, L"5", {L"02:51", 4, 4, true}},
        {"colon at a colon position", kMacMask, {L"02", 2, 2}, L":", {L"02:", 3, 3, true}},
        {"colon over a colon", kMacMask, {kFullMac, 5, 5}, L":", {kFullMac, 6, 6, true}},
        {"colon at a digit position", kMacMask, {L"02:", 3, 3}, L":", {L"02:", 3, 3, false}},
        {"hash never enters a digit position", kMacMask, {L"02:", 3, 3}, L"#", {L"02:", 3, 3, false}},
        {"typing over a selection", kMacMask, {kFullMac, 0, 17}, L"F", {L"F2:11:22:33:44:55", 1, 1, true}},
        {"serial: digit into an empty field writes the first literal only",
         kSerialMask,
         {L"", 0, 0},
         L"1",
         {L"V", 1, 1, true}},
        {"serial: literal followed by a literal drops the digit",
         kSerialMask,
         {L"V", 1, 1},
         L"3",
         {L"VX", 2, 2, true}},
        {"serial: literals typed by the user",
         kSerialMask,
         {L"", 0, 0},
         L"vx418-12",
         {L"VX418-12", 8, 8, true}},
        {"serial: overwrite a digit",
         kSerialMask,
         {L"VX418-123456-789", 6, 6},
         L"0",
         {L"VX418-023456-789", 7, 7, true}},
        {"serial: digit at the dash",
         kSerialMask,
         {L"VX418-123456-789", 12, 12},
         L"5",
         {L"VX418-123456-589", 14, 14, true}},
        {"mask ending in a literal", L"##-", {L"12", 2, 2}, L"3", {L"12-", 3, 3, true}},
        {"selection given backwards and out of range",
         kMacMask,
         {L"0211", 9, 1},
         L"5",
         {L"0511", 2, 2, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Check(TypeAll(c.mask, c.in, c.keys), c.out);
    }
}

TEST(MaskedEditEngine, Backspace) {
    struct Case {
        const char* name;
        maskedit::State in;
        Expect out;
    };
    // Characters are removed only at the end of the text. Inside it a digit becomes 0 and a colon
    // stays, because closing the gap would shift later digits against the mask. Selecting 3 to 7
    // in 02:11:22:33 zeroes positions 3, 4 and 6 and gives 02:00:02:33, with the caret at 3.
    const std::vector<Case> cases = {
        {"at the end deletes", {L"02:11", 5, 5}, {L"02:1", 4, 4, true}},
        {"inside blanks the digit", {L"02:11:22", 4, 4}, {L"02:01:22", 3, 3, true}},
        {"after a colon inside only moves", {L"02:11:22", 3, 3}, {L"02:11:22", 2, 2, true}},
        {"selection inside blanks digits", {L"02:11:22:33", 3, 7}, {L"02:00:02:33", 3, 3, true}},
        {"selection to the end deletes", {L"02:11:22", 3, 8}, {L"02:", 3, 3, true}},
        {"caret at 0 inside", {L"02:11", 0, 0}, {L"02:11", 0, 0, true}},
        {"empty text", {L"", 0, 0}, {L"", 0, 0, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Check(maskedit::TypeChar(kMacMask, kHex, c.in, maskedit::kBackspace), c.out);
    }
}

TEST(MaskedEditEngine, ClearSelection) {
    struct Case {
        const char* name;
        std::wstring mask;
        maskedit::State in;
        Expect out;
    };
    // Unlike backspace, clearing inside the text keeps the selection. Literal positions are
    // rewritten from the mask: in 02x11:22 the range 1 to 4 turns the x back into a colon.
    // Positions past the mask stay, so 1234 under a mask of two becomes 1034.
    const std::vector<Case> cases = {
        {"inside keeps the selection", kMacMask, {L"02:11:22:33", 3, 7}, {L"02:00:02:33", 3, 7, true}},
        {"to the end deletes", kMacMask, {L"02:11:22:33", 3, 11}, {L"02:", 3, 3, true}},
        {"no selection writes back unchanged", kMacMask, {L"02:11", 4, 4}, {L"02:11", 4, 4, true}},
        {"literals restored", kMacMask, {L"02x11:22", 1, 4}, {L"00:01:22", 1, 4, true}},
        {"beyond the mask left alone", L"##", {L"1234", 1, 3}, {L"1034", 1, 3, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Check(maskedit::ClearSelection(c.mask, c.in), c.out);
    }
}

TEST(MaskedEditEngine, Paste) {
    struct Case {
        const char* name;
        std::wstring mask;
        maskedit::State in;
        std::wstring clipboard;
        Expect out;
    };
    // Each clipboard character uses up one mask position, and one that faces a literal is lost: in
    // 02005ea10bff the third character, 0, meets the first colon. Without a selection the room is
    // the mask's length less the text's length, even with the caret at the start: 17 - 4 = 13
    // characters for 02:1. With a selection only the selected positions change and it stays
    // selected. The NUL row is split into two literals because \0 followed by 34 would be read as
    // one octal escape.
    const std::vector<Case> cases = {
        {"mac with colons into an empty field",
         kMacMask,
         {L"", 0, 0},
         L"02:00:5e:a1:0b:ff",
         {L"02:00:5E:A1:0B:FF", 17, 17, true}},
        {"digits without colons lose those facing the colons",
         kMacMask,
         {L"", 0, 0},
         L"02005ea10bff",
         {L"02:05:A1:BF:", 12, 12, true}},
        {"over a selection: refused characters become 0",
         kMacMask,
         {kFullMac, 0, 5},
         L"zz:9x",
         {L"00:90:22:33:44:55", 0, 5, true}},
        {"over a selection longer than the clipboard",
         kMacMask,
         {kFullMac, 0, 5},
         L"ab",
         {L"AB:11:22:33:44:55", 0, 5, true}},
        {"over a selection shorter than the clipboard",
         kMacMask,
         {kFullMac, 3, 5},
         L"abcdef",
         {L"02:AB:22:33:44:55", 3, 5, true}},
        {"into a full text changes nothing", kMacMask, {kFullMac, 3, 3}, L"ff", {kFullMac, 3, 3, true}},
        {"at the end of a partial text fills up to the mask",
         kMacMask,
         {L"02:1", 4, 4},
         L"1:22:33:44:55:66:77",
         {kFullMac, 17, 17, true}},
        {"at the start of a partial text only the room is filled",
         kMacMask,
         {L"02:1", 0, 0},
         L"aa:bb:cc:dd:ee:ff",
         {L"AA:BB:CC:DD:E", 13, 13, true}},
        {"clipboard ends at a NUL",
         kMacMask,
         {L"", 0, 0},
         std::wstring(L"12\0"
                      L"34",
                      5),
         {L"12", 2, 2, true}},
        {"empty clipboard text", kMacMask, {L"02", 2, 2}, L"", {L"02", 2, 2, true}},
        {"serial literals come from the mask",
         kSerialMask,
         {L"", 0, 0},
         L"xxxxxx123456x789",
         {L"VX418-123456-789", 16, 16, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Check(maskedit::Paste(c.mask, kHex, c.in, c.clipboard), c.out);
    }
}

// An accepted mask has 2 to 254 characters and at least one digit position; VX418- is long enough
// but leaves nothing to type.
TEST(MaskedEditEngine, MaskAcceptance) {
    EXPECT_TRUE(maskedit::IsAcceptableMask(L"##"));
    EXPECT_TRUE(maskedit::IsAcceptableMask(std::wstring(254, L'#')));
    EXPECT_TRUE(maskedit::IsAcceptableMask(kSerialMask));
    EXPECT_FALSE(maskedit::IsAcceptableMask(L"#"));
    EXPECT_FALSE(maskedit::IsAcceptableMask(std::wstring(255, L'#')));
    EXPECT_FALSE(maskedit::IsAcceptableMask(L"VX418-"));
    EXPECT_FALSE(maskedit::IsAcceptableMask(L""));
}

// One edit on an in-memory window: text, selection and clipboard, with a log of
// what the control asked for.
class FakeWindow final : public CWindowLayer {
public:
    // There is a single edit here, so the control id is ignored throughout.
    std::wstring GetText(int) const override { return text; }
    // Because the selection is reset here, the control has to set the text first and the caret
    // afterwards; in the other order the caret would end at 0.
    void SetText(int, const std::wstring& t) override {
        text = t;
        start = end = 0; // as a real edit does when its text is replaced
        ++changes;
    }
    void Enable(int, bool) override {}
    void Show(int, bool) override {}
    bool IsEnabled(int) const override { return true; }
    bool IsVisible(int) const override { return true; }
    void Repaint(int) override {}
    void SetProgressRange(int, int, int) override {}
    void SetProgressPos(int, int) override {}
    void GetSelection(int, int& s, int& e) const override {
        s = start;
        e = end;
    }
    void SetSelection(int, int s, int e) override {
        start = s;
        end = e;
    }
    void ScrollCaret(int) override {}
    void CopySelection(int) override {
        // Needs start <= end and start within the text; a start past the end of the text makes
        // substr throw.
        clipboard = text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
    }
    // No value means the clipboard holds no text, which differs from an empty string.
    std::optional<std::wstring> ClipboardText() override { return clipboard; }
    MsgAnswer MessageBox(const std::wstring&, const std::wstring&, MsgIcon, MsgButtons) override {
        return MsgAnswer::Ok;
    }
    std::optional<std::wstring> ChooseOpenFile(const std::wstring&, const std::wstring&) override {
        return {};
    }
    void EndDialog(int) override {}

    std::wstring text;
    int start = 0;
    int end = 0;
    // Counts SetText calls only; moving the selection does not add to it.
    int changes = 0;
    std::optional<std::wstring> clipboard;
};

class MacAddrEditTest : public ::testing::Test {
protected:
    // Fills the fields directly and zeroes the counter, so that changes afterwards counts only
    // what the control itself wrote.
    void SetText(const std::wstring& text, int start, int end) {
        window.text = text;
        window.start = start;
        window.end = end;
        window.changes = 0;
    }
    // Must stay declared before edit, which is constructed from it; members are initialised in the
    // order of their declaration.
    FakeWindow window;
    CMACAddrEdit edit{window, 1000};
};

TEST_F(MacAddrEditTest, ConstructedWithMacMaskAndHexDigits) {
    EXPECT_EQ(edit.m_strMask, kMacMask);
    EXPECT_EQ(edit.m_validChars, kHex);
    EXPECT_FALSE(edit.m_bCtrlDown);
    EXPECT_TRUE(edit.IsValidChar(L'F'));
    // The lookup itself does not ignore case; raising to capitals belongs to typing and pasting.
    EXPECT_FALSE(edit.IsValidChar(L'f'));
}

TEST_F(MacAddrEditTest, TypingWritesTextAndCaretBack) {
    for (wchar_t ch : std::wstring(L"0211"))
        edit.OnChar(ch);
    EXPECT_EQ(window.text, L"02:11");
    EXPECT_EQ(window.start, 5);
    EXPECT_EQ(window.end, 5);
    // Four keys give four writes, although the third key adds both the colon and its digit.
    EXPECT_EQ(window.changes, 4);

    // A refused character leaves the control alone: no change notification.
    edit.OnChar(L'g');
    EXPECT_EQ(window.changes, 4);
}

TEST_F(MacAddrEditTest, SetMaskRefusalsKeepTheText) {
    SetText(L"02:11", 5, 5);
    // One mask too short, one too long and one without a digit position.
    for (const std::wstring& mask : {std::wstring(L"#"), std::wstring(255, L'#'), std::wstring(L"VX418-")}) {
        EXPECT_FALSE(edit.SetMask(mask));
        EXPECT_EQ(edit.m_strMask, kMacMask);
        EXPECT_EQ(window.text, L"02:11");
    }
    EXPECT_EQ(window.changes, 0);

    EXPECT_TRUE(edit.SetMask(kSerialMask));
    EXPECT_EQ(edit.m_strMask, kSerialMask);
    // An accepted mask empties the field, since the old text need not fit it.
    EXPECT_EQ(window.text, L"");
    edit.OnChar(L'7');
    // Positions 0 and 1 are both literals, so the 7 only brings out the V.
    EXPECT_EQ(window.text, L"V");
}

TEST_F(MacAddrEditTest, KeyDownHandling) {
    SetText(L"02:11:22:33", 3, 7);
    window.clipboard = L"keep";

    // A true result means the key is dealt with and default processing is skipped; Insert is
    // swallowed this way and changes nothing.
    EXPECT_TRUE(edit.OnKeyDown(EditKey::Insert));
    EXPECT_EQ(window.changes, 0);

    // Delete clears the selection and never touches the clipboard.
    EXPECT_TRUE(edit.OnKeyDown(EditKey::Delete));
    EXPECT_EQ(window.text, L"02:00:02:33");
    EXPECT_EQ(window.start, 3);
    EXPECT_EQ(window.end, 7);

    // Without Ctrl the letters go to default processing.
    EXPECT_FALSE(edit.OnKeyDown(EditKey::V));
    EXPECT_FALSE(edit.OnKeyDown(EditKey::Other));

    // The Ctrl key is passed on to default processing, yet its state is remembered for the letters
    // that follow.
    EXPECT_FALSE(edit.OnKeyDown(EditKey::Control));
    EXPECT_TRUE(edit.m_bCtrlDown);
    SetText(L"02:11:22:33", 3, 7);
    EXPECT_TRUE(edit.OnKeyDown(EditKey::X));
    EXPECT_EQ(window.text, L"02:00:02:33");
    // Ctrl+X clears like Delete and does not copy, so the earlier clipboard text survives.
    EXPECT_EQ(window.clipboard, L"keep");

    EXPECT_TRUE(edit.OnKeyDown(EditKey::C));
    // The selection 3 to 7 is still in place after the clearing, so the copy takes positions 3 to
    // 6 of 02:00:02:33.
    EXPECT_EQ(window.clipboard, L"00:0");

    SetText(L"", 0, 0);
    window.clipboard = L"0a1b2c3d4e5f";
    EXPECT_TRUE(edit.OnKeyDown(EditKey::V));
    // The characters 1, c, 4 and f faced colons and were lost.
    EXPECT_EQ(window.text, L"0A:B2:3D:E5:");

    EXPECT_FALSE(edit.OnKeyUp(EditKey::Control));
    EXPECT_FALSE(edit.m_bCtrlDown);
    // Releasing Ctrl ends the shortcuts: V is an ordinary letter again.
    EXPECT_FALSE(edit.OnKeyDown(EditKey::V));
}

TEST_F(MacAddrEditTest, PasteWithoutClipboardTextDoesNothing) {
    SetText(L"02", 2, 2);
    window.clipboard.reset();
    // Returns false without writing, so even an unchanged text causes no change notification.
    EXPECT_FALSE(edit.PasteFromClipboard());
    EXPECT_EQ(window.changes, 0);
    window.clipboard = L":11";
    EXPECT_TRUE(edit.PasteFromClipboard());
    EXPECT_EQ(window.text, L"02:11");
    // The pasted colon matches the literal at position 2, and the caret ends behind the last
    // pasted character.
    EXPECT_EQ(window.start, 5);
}

} // namespace
