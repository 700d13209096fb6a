// Image files on Windows: CreateFileW, ReadFile at an explicit offset and GetFileSizeEx.
#include "update/image_file.h"

#include "link/system_socket.h"
#include "link/text.h"
#include "update/image_file_texts.h"

#include <windows.h>

#include <cstdint>

namespace {

using namespace image_file_text;

std::wstring SystemText(DWORD error) {
    return platform::ErrorClause(static_cast<int>(error));
}

std::wstring OpenFailure(const std::wstring& path, DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
        return FormatW(kNotFound, path.c_str());
    case ERROR_ACCESS_DENIED:
    // A sharing violation means another open of the file conflicts with this one, for example one
    // that is writing to it.
    case ERROR_SHARING_VIOLATION:
        return FormatW(kDenied, path.c_str());
    default:
        return FormatW(kOtherOpen, path.c_str(), SystemText(error).c_str());
    }
}

} // namespace

struct CImageFile::SystemFile {
    HANDLE handle;
};

void CImageFile::SystemFileCloser::operator()(SystemFile* file) const {
    CloseHandle(file->handle);
    delete file;
}

bool CImageFile::Open(const std::wstring& path, std::wstring& failureText) {
    Close();
    m_path = path;
    m_readFailure.clear();
    // A folder is named as such before anything is opened (opening one needs a special flag).
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        failureText = FormatW(kDirectory, path.c_str());
        return false;
    }
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        failureText = OpenFailure(path, GetLastError());
        return false;
    }
    // Devices, pipes and consoles are refused without being read.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        failureText = FormatW(kNotRegular, path.c_str());
        CloseHandle(file);
        return false;
    }
    m_file.reset(new SystemFile{file});
    m_position = 0;
    return true;
}

void CImageFile::CloseFile() {
    m_file.reset();
    m_position = 0;
}

std::ptrdiff_t CImageFile::ReadFromFile(void* buffer, std::size_t count) {
    if (!m_file)
        return -1;
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const std::size_t left = count - done;
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(m_position) & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(m_position) >> 32);
        DWORD got = 0;
        if (!ReadFile(m_file->handle, out + done, chunk, &got, &at)) {
            const DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF)
                break;
            m_readFailure = FormatW(kReadFailed, m_path.c_str(), SystemText(error).c_str());
            return -1;
        }
        if (got == 0)
            break;
        done += got;
        m_position += got;
    }
    return static_cast<std::ptrdiff_t>(done);
}

std::uint64_t CImageFile::FileLength() const {
    LARGE_INTEGER size{};
    if (!m_file || !GetFileSizeEx(m_file->handle, &size))
        return 0;
    return static_cast<std::uint64_t>(size.QuadPart);
}
