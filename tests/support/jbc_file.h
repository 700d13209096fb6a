// Byte-code files for the hardware update tests: a throw-away folder, files
// written into it, and the USERCODE version record the tool looks for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

// A folder under the system's temporary folder, removed with everything in it.
class CTempDir {
public:
    CTempDir() {
        std::random_device random;
        for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            const std::filesystem::path path =
                std::filesystem::temp_directory_path() / ("vx418-jbc-" + std::to_string(random()));
            std::error_code error;
            if (std::filesystem::create_directory(path, error))
                m_path = path;
        }
    }
    ~CTempDir() {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    // Writes bytes to name in the folder and returns the full path.
    std::filesystem::path Write(const std::string& name, const std::string& bytes) const {
        const std::filesystem::path path = m_path / name;
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

private:
    std::filesystem::path m_path;
};

// The version record: a zero byte, USERCODE, a zero byte, the value text and a closing zero byte.
inline std::string UsercodeRecord(const std::string& value) {
    return std::string("\0USERCODE\0", 10) + value + std::string(1, '\0');
}

// A byte-code file of size bytes: the format signature, the record (when version is not empty)
// at offset 64, and bytes that hold no record elsewhere.
inline std::string ByteCode(std::size_t size, const std::string& version = {}) {
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (char& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<char>(state >> 24);
    }
    const std::string signature("JAM\x01", 4);
    bytes.replace(0, std::min(size, signature.size()), signature.substr(0, std::min(size, signature.size())));
    if (!version.empty()) {
        const std::string record = UsercodeRecord(version);
        if (size >= 64 + record.size())
            bytes.replace(64, record.size(), record);
    }
    return bytes;
}
