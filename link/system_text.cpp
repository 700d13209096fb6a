#include "link/system_socket.h"

namespace platform {

std::wstring ErrorClause(int error) {
    std::wstring text = ErrorText(error);
    while (!text.empty() && (text.back() == L'.' || text.back() == L' '))
        text.pop_back();
    return text.empty() ? std::wstring(L"unknown error") : text;
}

} // namespace platform
