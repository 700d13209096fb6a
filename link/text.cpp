#include "link/text.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <vector>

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

std::wstring FormatW(const wchar_t* format, ...) {
    std::vector<wchar_t> buffer(256);
    for (;;) {
        va_list args;
        va_start(args, format);
        const int n = std::vswprintf(buffer.data(), buffer.size(), format, args);
        va_end(args);
        if (n >= 0 && static_cast<std::size_t>(n) < buffer.size())
            return std::wstring(buffer.data(), static_cast<std::size_t>(n));
        if (buffer.size() > (1u << 20))
            return std::wstring();
        buffer.resize(buffer.size() * 4);
    }
}

std::string FormatA(const char* format, ...) {
    std::vector<char> buffer(256);
    for (;;) {
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(buffer.data(), buffer.size(), format, args);
        va_end(args);
        if (n < 0)
            return std::string();
        if (static_cast<std::size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        buffer.resize(static_cast<std::size_t>(n) + 1);
    }
}
