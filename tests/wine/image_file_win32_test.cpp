// The image file class on Windows: the failure texts a user reads, reading at the
// position, seeking, and the length.
#include "update/image_file.h"

#include "app/win32/win32_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// GetTempPathW ends its result with a backslash, so callers append a file name directly; if the
// call fails, the zeroed buffer yields an empty string.
std::wstring TempFolder() {
    wchar_t path[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, path);
    return path;
}

TEST(ImageFileWin32, OpenFailuresNameThePathAndTheReason) {
    const std::wstring folder = TempFolder();
    const std::wstring missing = folder + L"vx418-no-such-image.bin";
    const struct {
        std::wstring path;
        std::wstring text;
    } cases[] = {
        {missing, missing + L" was not found."},
        {folder + L"vx418-no-such-folder\\image.bin",
         folder + L"vx418-no-such-folder\\image.bin was not found."},
        {folder, folder + L" is a folder, not a file."},
        {L"NUL", L"NUL is not a regular file (a device, a pipe or a socket)."},
    };
    // Each case gets a fresh CImageFile and failure text, so nothing left by one refused path can
    // satisfy the next.
    for (const auto& c : cases) {
        CImageFile file;
        std::wstring failure;
        EXPECT_FALSE(file.Open(c.path, failure));
        EXPECT_EQ(failure, c.text);
        EXPECT_FALSE(file.IsOpen());
    }
}

TEST(ImageFileWin32, ReadsAtThePositionAndRefusesASeekBeforeTheStart) {
    const std::wstring path = TempFolder() + L"vx418-image-file-test.bin";
    std::vector<unsigned char> bytes(70000);
    // The cast keeps the low 8 bits: index 69984, the first of the last 16 bytes, holds 489888 mod
    // 256 = 160.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7);
    const HANDLE out =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    // The handle was created with share mode 0, so Open below would hit a sharing violation if it
    // were still open.
    CloseHandle(out);

    {
        // The enclosing block destroys this object before DeleteFileW runs on the same path.
        CImageFile file;
        std::wstring failure;
        ASSERT_TRUE(file.Open(path, failure)) << std::string(failure.begin(), failure.end());
        EXPECT_EQ(file.GetLength(), bytes.size());
        ASSERT_TRUE(file.Seek(-16, CImageFile::SeekFrom::End));
        unsigned char tail[32] = {};
        // The buffer asks for 32 bytes but only 16 remain, so the short count is returned; the
        // next read gives 0.
        EXPECT_EQ(file.Read(tail, sizeof tail), 16);
        EXPECT_EQ(tail[0], bytes[bytes.size() - 16]);
        EXPECT_EQ(file.Read(tail, sizeof tail), 0) << "at the end";
        // The reads left the position at 70000, so an offset of -70001 aims at -1, one byte before
        // the start.
        EXPECT_FALSE(file.Seek(-static_cast<std::int64_t>(bytes.size()) - 1, CImageFile::SeekFrom::Current));
        EXPECT_EQ(file.GetPosition(), static_cast<std::int64_t>(bytes.size()))
            << "a refused seek leaves the position";
        EXPECT_EQ(file.SeekFailureText(), L"Seek failed on " + path);
        ASSERT_TRUE(file.Seek(65536, CImageFile::SeekFrom::Begin));
        unsigned char one = 0;
        EXPECT_EQ(file.Read(&one, 1), 1);
        EXPECT_EQ(one, bytes[65536]);
    }
    DeleteFileW(path.c_str());
}

} // namespace
