#include "app/masked_edit_engine.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_entries.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Reads the input byte by byte; 0 once it is used up.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool Done() const { return m_at >= m_size; }
    std::uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    // Mostly plain characters, now and then any 16-bit one.
    wchar_t Char() {
        const std::uint8_t first = Byte();
        return first < 0x80 ? static_cast<wchar_t>(first) : static_cast<wchar_t>((first << 8) | Byte());
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

const wchar_t* const MASKS[] = {L"##:##:##:##:##:##", L"VX418-######-###", L"#-"};
constexpr wchar_t LITERALS[] = {L':', L'-', L'.', L' '};

// Every character at its place: a digit position holds an accepted character or
// the blank digit, a literal position its literal; never longer than the mask.
bool FitsMask(const std::wstring& mask, const std::vector<wchar_t>& valid, const std::wstring& text) {
    if (text.size() > mask.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (mask[i] == maskedit::kMaskDigit) {
            if (text[i] != maskedit::kBlankDigit && !maskedit::IsValidChar(valid, text[i]))
                return false;
        } else if (text[i] != mask[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

int FuzzMaskedEdit(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    const std::uint8_t kind = in.Byte();
    std::wstring mask;
    if (kind % 4 < 3) {
        mask = MASKS[kind % 4];
    } else {
        const std::size_t length = in.Byte();
        for (std::size_t i = 0; i < length; ++i) {
            const std::uint8_t b = in.Byte();
            mask += b % 2 ? maskedit::kMaskDigit : LITERALS[(b / 2) % 4];
        }
    }
    if (!maskedit::IsAcceptableMask(mask))
        return 0;
    std::vector<wchar_t> valid;
    for (wchar_t ch = L'0'; ch <= L'9'; ++ch)
        valid.push_back(ch);
    for (wchar_t ch = L'A'; ch <= L'F'; ++ch)
        valid.push_back(ch);

    // From an empty text, as the control starts after its mask is set, every step keeps
    // the text within the mask; from any other text, steps stay within bounds.
    maskedit::State state;
    const bool fromEmpty = (kind & 4) == 0;
    if (!fromEmpty) {
        const std::size_t length = in.Byte() % 40;
        for (std::size_t i = 0; i < length; ++i)
            state.text += in.Char();
    }
    for (int step = 0; step < 64 && !in.Done(); ++step) {
        state.start = static_cast<int>(in.Byte()) - 8;
        state.end = static_cast<int>(in.Byte()) - 8;
        const std::wstring before = state.text;
        maskedit::Result result;
        switch (in.Byte() % 4) {
        case 0:
            result = maskedit::TypeChar(mask, valid, state, in.Char());
            break;
        case 1:
            result = maskedit::TypeChar(mask, valid, state, maskedit::kBackspace);
            break;
        case 2:
            result = maskedit::ClearSelection(mask, state);
            break;
        default: {
            std::wstring clipboard;
            const std::size_t length = in.Byte() % 48;
            for (std::size_t i = 0; i < length; ++i)
                clipboard += in.Char();
            result = maskedit::Paste(mask, valid, state, clipboard);
            break;
        }
        }
        const maskedit::State& after = result.state;
        FUZZ_CHECK(after.start >= 0 && after.start <= after.end);
        FUZZ_CHECK(after.end <= static_cast<int>(after.text.size()));
        if (!result.written) {
            FUZZ_CHECK(after.text == before);
            continue;
        }
        FUZZ_CHECK(after.text.size() <= std::max(before.size(), mask.size()));
        if (fromEmpty)
            FUZZ_CHECK(FitsMask(mask, valid, after.text));
        state = after;
    }
    return 0;
}
