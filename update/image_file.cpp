// The parts of the image file that need no platform: positioning and the seek report.
#include "update/image_file.h"

#include "link/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

const wchar_t* const kSeekFailed = L"Seek failed on %ls";

} // namespace

CImageFile::~CImageFile() {
    Close();
}

void CImageFile::Close() {
    CloseFile();
    m_bytes.reset();
    m_position = 0;
}

std::ptrdiff_t CImageFile::Read(void* buffer, std::size_t count) {
    if (!m_bytes)
        return ReadFromFile(buffer, count);
    const std::uint64_t size = m_bytes->size();
    const auto at = static_cast<std::uint64_t>(m_position);
    const std::size_t done =
        at >= size ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(count, size - at));
    if (done > 0)
        std::memcpy(buffer, m_bytes->data() + at, done);
    m_position += static_cast<std::int64_t>(done);
    return static_cast<std::ptrdiff_t>(done);
}

std::uint64_t CImageFile::GetLength() const {
    return m_bytes ? m_bytes->size() : FileLength();
}

std::shared_ptr<const std::vector<std::uint8_t>> CImageFile::ReadWhole() {
    if (!IsOpen() || !Seek(0, SeekFrom::Begin))
        return nullptr;
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(GetLength()));
    std::size_t done = 0;
    while (true) {
        if (done == bytes->size())
            bytes->resize(done + 4096); // a file that grew while it was read is read to its end
        const std::ptrdiff_t got = Read(bytes->data() + done, bytes->size() - done);
        if (got < 0)
            return nullptr;
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    bytes->resize(done);
    Seek(0, SeekFrom::Begin);
    return bytes;
}

void CImageFile::OpenBytes(std::shared_ptr<const std::vector<std::uint8_t>> bytes, const std::wstring& path) {
    Close();
    m_bytes = std::move(bytes);
    m_path = path;
    m_readFailure.clear();
}

bool CImageFile::Seek(std::int64_t offset, SeekFrom from) {
    if (!IsOpen())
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

std::wstring SeekFailureText(const std::wstring& path) {
    return FormatW(kSeekFailed, path.c_str());
}
