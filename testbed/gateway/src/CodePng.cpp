// SPDX-License-Identifier: Apache-2.0
// A small grayscale PNG that shows the graphic code: digits in a 3x5 bitmap
// font, scaled up; other characters as filled blocks. The image data is
// stored uncompressed (deflate "stored" blocks), which every PNG reader
// accepts, so no compression library is needed.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "testbed/gateway/TestGateway.h"

namespace kest::testbed {

namespace {

// Rows of each digit, 3 bits per row, most significant bit on the left.
constexpr std::array<std::array<uint8_t, 5>, 10> kDigits{{
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 2, 2, 2}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
}};
constexpr int kScale = 4;
constexpr int kMargin = 4;

uint32_t Crc32(const uint8_t* data, size_t len, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < len; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

uint32_t Adler32(const std::vector<uint8_t>& data) {
    uint32_t a = 1, b = 0;
    for (uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void Chunk(std::vector<uint8_t>& png, const char type[4], const std::vector<uint8_t>& data) {
    Put32(png, static_cast<uint32_t>(data.size()));
    size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    Put32(png, Crc32(png.data() + start, png.size() - start));
}

// zlib stream of stored deflate blocks.
std::vector<uint8_t> ZlibStored(const std::vector<uint8_t>& raw) {
    std::vector<uint8_t> z{0x78, 0x01};
    size_t pos = 0;
    do {
        size_t n = std::min<size_t>(raw.size() - pos, 65535);
        bool last = pos + n == raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<uint8_t>(n & 0xff));
        z.push_back(static_cast<uint8_t>(n >> 8));
        z.push_back(static_cast<uint8_t>(~n & 0xff));
        z.push_back(static_cast<uint8_t>((~n >> 8) & 0xff));
        z.insert(z.end(), raw.begin() + static_cast<long>(pos), raw.begin() + static_cast<long>(pos + n));
        pos += n;
    } while (pos < raw.size());
    Put32(z, Adler32(raw));
    return z;
}

}  // namespace

std::vector<uint8_t> MakeCodePng(const std::string& text) {
    const int glyphs = text.empty() ? 1 : static_cast<int>(text.size());
    const int width = 2 * kMargin + glyphs * 3 * kScale + (glyphs - 1) * kScale;
    const int height = 2 * kMargin + 5 * kScale;

    // One filter byte (0 = none) per row, then one gray byte per pixel.
    std::vector<uint8_t> raw;
    raw.reserve(static_cast<size_t>(height) * (width + 1));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        for (int x = 0; x < width; ++x) {
            uint8_t gray = 0xF0;
            int gx = x - kMargin, gy = y - kMargin;
            if (gx >= 0 && gy >= 0 && gy < 5 * kScale) {
                int cell = gx / (4 * kScale);
                int cx = (gx % (4 * kScale)) / kScale;
                if (cell < static_cast<int>(text.size()) && cx < 3) {
                    char c = text[static_cast<size_t>(cell)];
                    bool on = true;
                    if (c >= '0' && c <= '9')
                        on = (kDigits[static_cast<size_t>(c - '0')][static_cast<size_t>(gy / kScale)] >> (2 - cx)) & 1;
                    if (on) gray = 0x20;
                }
            }
            raw.push_back(gray);
        }
    }

    std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    Put32(ihdr, static_cast<uint32_t>(width));
    Put32(ihdr, static_cast<uint32_t>(height));
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});   // 8-bit grayscale, deflate, no filter, no interlace
    Chunk(png, "IHDR", ihdr);
    Chunk(png, "IDAT", ZlibStored(raw));
    Chunk(png, "IEND", {});
    return png;
}

}  // namespace kest::testbed
