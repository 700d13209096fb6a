// SHA-256 (FIPS 180-4) for the ledger's chain and the images it names: a streaming hasher and a
// one-call form, with the digest as lower-case hex.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CSha256 {
public:
    CSha256();
    void Update(const void* data, std::size_t length);
    void Update(std::string_view text) { Update(text.data(), text.size()); }
    // The digest of everything given; the hasher is spent afterwards.
    std::array<std::uint8_t, 32> Finish();

private:
    void Block(const std::uint8_t* block);
    std::array<std::uint32_t, 8> m_state;
    std::array<std::uint8_t, 64> m_buffer{};
    std::size_t m_used = 0;
    std::uint64_t m_bits = 0;
};

// The digest of text as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view text);
std::string HexOf(const std::uint8_t* bytes, std::size_t length);
