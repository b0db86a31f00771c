// Big-endian numbers as font files hold them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Reads that fail rather than read past the end.
inline bool read16(std::string_view in, std::size_t at, std::uint32_t& out) {
    // at is compared with the size first so that size - at cannot wrap; with a size of 5, at 4
    // leaves one byte and fails.
    if (at > in.size() || in.size() - at < 2)
        return false;
    out = std::uint32_t(std::uint8_t(in[at])) << 8 | std::uint8_t(in[at + 1]);
    return true;
}

inline bool read32(std::string_view in, std::size_t at, std::uint32_t& out) {
    std::uint32_t high = 0, low = 0;
    // out is written only when both halves were read, so a failed read leaves it as it was.
    if (!read16(in, at, high) || !read16(in, at + 2, low))
        return false;
    out = high << 16 | low;
    return true;
}

// Writes the low 16 bits, high byte first; any higher bits of value are dropped.
inline void put16(std::string& out, std::uint32_t value) {
    out += char(value >> 8 & 0xFF);
    out += char(value & 0xFF);
}

inline void put32(std::string& out, std::uint32_t value) {
    put16(out, value >> 16);
    put16(out, value & 0xFFFF);
}
