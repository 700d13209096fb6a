// Card text and wide text in the locale's 8-bit encoding (POSIX: the C library's multibyte
// conversions under the locale the program set).
#include "link/text.h"

#include <climits>
#include <cwchar>

std::wstring Widen(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    std::mbstate_t state{};
    std::size_t i = 0;
    while (i < text.size()) {
        wchar_t wc = 0;
        const std::size_t used = std::mbrtowc(&wc, text.data() + i, text.size() - i, &state);
        if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
            // Not decodable in the locale: keep the byte as Latin-1.
            out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(text[i])));
            state = std::mbstate_t{};
            ++i;
        } else if (used == 0) {
            out.push_back(L'\0');
            ++i;
        } else {
            out.push_back(wc);
            i += used;
        }
    }
    return out;
}

std::string Narrow(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    for (wchar_t wc : text) {
        const std::size_t used = std::wcrtomb(buffer, wc, &state);
        if (used == static_cast<std::size_t>(-1)) {
            // Outside the locale's encoding: the Latin-1 range maps back to its byte, as Widen reads it.
            out.push_back(wc >= 0 && wc < 256 ? static_cast<char>(wc) : '?');
            state = std::mbstate_t{};
        } else {
            out.append(buffer, used);
        }
    }
    return out;
}
