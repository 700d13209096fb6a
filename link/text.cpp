#include "link/text.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <iterator>
#include <vector>

std::wstring FormatW(const wchar_t* format, ...) {
    std::vector<wchar_t> buffer(256);
    for (;;) {
        va_list args;
        va_start(args, format);
        const int n = std::vswprintf(buffer.data(), buffer.size(), format, args);
        va_end(args);
        if (n >= 0 && static_cast<std::size_t>(n) < buffer.size())
            return std::wstring(buffer.data(), static_cast<std::size_t>(n));
        // A negative result does not tell a short buffer from a failed conversion, so the buffer
        // grows fourfold, from 256 up to 4194304, before an empty string is returned.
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
        // vsnprintf returned the full length, so one resize fits it plus the terminator.
        buffer.resize(static_cast<std::size_t>(n) + 1);
    }
}

std::string FormatTexts(const char* format, const std::string& a, const std::string& b,
                        const std::string& c) {
    const std::string* args[] = {&a, &b, &c};
    std::string out;
    const std::string_view f(format);
    std::size_t used = 0;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] == '%' && i + 1 < f.size() && f[i + 1] == 's' && used < std::size(args)) {
            out += *args[used++];
            ++i;
        } else {
            out += f[i];
        }
    }
    return out;
}
