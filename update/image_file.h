// The image files an update reads (.bin firmware, .jbc byte code): opened for
// reading with a failure text a user can act on, positioned, read in blocks,
// and measured with a 64-bit length. Only regular files are opened. An image
// read whole once can be shared read-only: each reader gets its own position
// over the same bytes, and no file stays open for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// "Seek failed on <path>": the report of a seek before the start of the file at path.
std::wstring SeekFailureText(const std::wstring& path);

class CImageFile {
public:
    enum class SeekFrom { Begin, Current, End };

    CImageFile() = default;
    ~CImageFile();
    CImageFile(const CImageFile&) = delete;
    CImageFile& operator=(const CImageFile&) = delete;

    // Opens path for reading. On failure returns false and failureText says why, with the
    // path in it ("<path> was not found.", "Access to <path> was denied.", ...). Directories,
    // devices and FIFOs are refused without being read.
    bool Open(const std::wstring& path, std::wstring& failureText);
    // Reads the open file whole, from its start; null after a failed read (ReadFailureText()).
    std::shared_ptr<const std::vector<std::uint8_t>> ReadWhole();
    // Reads bytes read whole before, under path's name; no file is opened.
    void OpenBytes(std::shared_ptr<const std::vector<std::uint8_t>> bytes, const std::wstring& path);
    void Close();
    bool IsOpen() const { return m_file != nullptr || m_bytes != nullptr; }

    // Moves the position by offset from the start, the current position or the end. A target
    // before the start of the file fails and leaves the position where it was.
    bool Seek(std::int64_t offset, SeekFrom from);
    // Reads up to count bytes at the position: the number read (0 at the end), or -1 when the
    // system refuses the read (ReadFailureText() then says why).
    std::ptrdiff_t Read(void* buffer, std::size_t count);
    // The file's length in bytes.
    std::uint64_t GetLength() const;
    std::int64_t GetPosition() const { return m_position; }

    const std::wstring& Path() const { return m_path; }
    // "Seek failed on <path>": the report of a seek before the start.
    std::wstring SeekFailureText() const { return ::SeekFailureText(m_path); }
    // The system's reason for the last failed read, with the path.
    const std::wstring& ReadFailureText() const { return m_readFailure; }

private:
    // The file as the system holds it open (a descriptor, a handle): each platform's own.
    struct SystemFile;
    struct SystemFileCloser {
        void operator()(SystemFile* file) const;
    };

    void CloseFile();
    std::ptrdiff_t ReadFromFile(void* buffer, std::size_t count);
    std::uint64_t FileLength() const;

    std::unique_ptr<SystemFile, SystemFileCloser> m_file;     // when reading a file
    std::shared_ptr<const std::vector<std::uint8_t>> m_bytes; // when reading bytes held in memory
    std::int64_t m_position = 0;
    std::wstring m_path;
    std::wstring m_readFailure;
};
