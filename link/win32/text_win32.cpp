// Card text and wide text in the ANSI code page (Windows).
#include "link/text.h"

#include <windows.h>

namespace {

// One character of the code page at text[i]: its length in bytes (1 or 2).
std::size_t CharLength(std::string_view text, std::size_t i) {
    const auto byte = static_cast<BYTE>(text[i]);
    return (i + 1 < text.size() && IsDBCSLeadByteEx(CP_ACP, byte)) ? 2 : 1;
}

} // namespace

std::wstring Widen(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t used = CharLength(text, i);
        wchar_t wide[2] = {};
        const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data() + i,
                                          static_cast<int>(used), wide, 2);
        if (n <= 0) {
            // Not decodable in the code page: keep the byte as Latin-1.
            out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(text[i])));
            ++i;
            continue;
        }
        out.append(wide, static_cast<std::size_t>(n));
        i += used;
    }
    return out;
}

std::string Narrow(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const bool pair = i + 1 < text.size() && IS_HIGH_SURROGATE(text[i]) && IS_LOW_SURROGATE(text[i + 1]);
        const int units = pair ? 2 : 1;
        char bytes[8] = {};
        BOOL usedDefault = FALSE;
        const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data() + i, units, bytes,
                                          sizeof bytes, "?", &usedDefault);
        if (n <= 0 || usedDefault) {
            // Outside the code page: the Latin-1 range maps back to its byte, as Widen reads it.
            const wchar_t wc = text[i];
            out.push_back(!pair && wc < 256 ? static_cast<char>(wc) : '?');
        } else {
            out.append(bytes, static_cast<std::size_t>(n));
        }
        i += static_cast<std::size_t>(units);
    }
    return out;
}
