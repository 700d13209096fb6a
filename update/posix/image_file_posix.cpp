// Image files on POSIX: open(2), pread(2) and fstat(2).
#include "update/image_file.h"

#include "link/text.h"
#include "update/image_file_texts.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace image_file_text;

// strerrordesc_np is a GNU extension that returns null for an error number it does not know, hence
// the fallback.
std::wstring SystemText(int error) {
    const char* text = strerrordesc_np(error);
    return Widen(text ? text : "unknown error");
}

// ENOTDIR counts as not found: a component in the middle of the path is not a directory, so
// nothing can exist below it.
std::wstring OpenFailure(const std::wstring& path, int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return FormatW(kNotFound, path.c_str());
    case EACCES:
    case EPERM:
        return FormatW(kDenied, path.c_str());
    case EISDIR:
        return FormatW(kDirectory, path.c_str());
    default:
        return FormatW(kOtherOpen, path.c_str(), SystemText(error).c_str());
    }
}

} // namespace

struct CImageFile::SystemFile {
    int fd;
};

void CImageFile::SystemFileCloser::operator()(SystemFile* file) const {
    ::close(file->fd);
    delete file;
}

bool CImageFile::Open(const std::wstring& path, std::wstring& failureText) {
    Close();
    m_path = path;
    m_readFailure.clear();
    // O_NONBLOCK: opening a FIFO must not wait for a writer; the flag is dropped again below.
    const int fd = ::open(Narrow(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        failureText = OpenFailure(path, errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        failureText = OpenFailure(path, errno);
        ::close(fd);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        failureText = FormatW(S_ISDIR(info.st_mode) ? kDirectory : kNotRegular, path.c_str());
        ::close(fd);
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    m_file.reset(new SystemFile{fd});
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
        const ssize_t got = ::pread(m_file->fd, out + done, count - done, static_cast<off_t>(m_position));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            m_readFailure = FormatW(kReadFailed, m_path.c_str(), SystemText(errno).c_str());
            return -1;
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
        m_position += got;
    }
    return static_cast<std::ptrdiff_t>(done);
}

std::uint64_t CImageFile::FileLength() const {
    struct stat info {};
    if (!m_file || ::fstat(m_file->fd, &info) != 0)
        return 0;
    return static_cast<std::uint64_t>(info.st_size);
}
