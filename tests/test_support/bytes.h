#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

namespace test_support {

// Bytes given by their values, as a device sends them or a file holds them.
inline std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (const int v : values) {
        bytes.push_back(static_cast<char>(v));
    }
    return bytes;
}

// `text` zero-filled to `width` bytes: a fixed-width text field of a reply.
inline std::string Field(std::string text, std::size_t width) {
    text.resize(width, '\0');
    return text;
}

// All a file holds; "" where it cannot be read.
inline std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace test_support
