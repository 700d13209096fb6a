// Firmware image files for tests: a patterned payload ending with a footer,
// written under the test's temporary folder.
#pragma once

#include "update/firmware_footer.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

// Bytes of an image of exactly size bytes (size at least the footer's length): a pattern in
// which every byte of a 512-byte block differs from its neighbours, then the footer.
inline std::string MakeFirmwareImage(std::size_t size, const std::string& version = "4.2.0",
                                     const std::string& date = "2026-12-01") {
    const std::string footer = FormatFirmwareFooter("VX-418", "MAIN", version, date);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251 + 3) & 0xFF);
    if (size >= footer.size())
        bytes.replace(size - footer.size(), footer.size(), footer);
    return bytes;
}

// Removes the files the tests wrote when the test program ends.
struct TestFileSweeper {
    std::vector<std::string> paths;
    ~TestFileSweeper() {
        for (const std::string& path : paths)
            std::remove(path.c_str());
    }
};
inline TestFileSweeper g_testFiles;

// Writes bytes to a file in the temporary folder, named after the process, the running test and name, and
// returns its path.
inline std::string WriteTestFile(const std::string& name, const std::string& bytes) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // A parameterised test's name holds a "/", which is no part of a file name.
    std::string testName = test ? test->name() : "none";
    std::replace(testName.begin(), testName.end(), '/', '_');
    const std::string path =
        ::testing::TempDir() + "vx418_" + std::to_string(::getpid()) + "_" + testName + "_" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    g_testFiles.paths.push_back(path);
    return path;
}
