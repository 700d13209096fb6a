// The parts of the image file that need no platform: positioning and the seek report.
#include "update/image_file.h"

#include "link/text.h"

#include <cstdint>

namespace {

const wchar_t* const kSeekFailed = L"Seek failed on %ls";

} // namespace

bool CImageFile::Seek(std::int64_t offset, SeekFrom from) {
    if (m_fd < 0)
        return false;
    std::int64_t base = 0;
    switch (from) {
    case SeekFrom::Begin:
        base = 0;
        break;
    case SeekFrom::Current:
        base = m_position;
        break;
    case SeekFrom::End:
        base = static_cast<std::int64_t>(GetLength());
        break;
    }
    if (offset < 0 ? base < -offset : base > INT64_MAX - offset)
        return false;
    m_position = base + offset;
    return true;
}

std::wstring CImageFile::SeekFailureText() const {
    return FormatW(kSeekFailed, m_path.c_str());
}
