// SPDX-License-Identifier: Apache-2.0
// Images that come from a gateway (the graphic verification code) are outside
// input: only PNG, JPEG, GIF and BMP are decoded, recognised by their first
// bytes and read with that format named, never guessed; the decoder's memory
// is capped and oversized pictures are refused before they are decoded.
#pragma once

#include <QImage>
#include <QSize>
#include <cstdint>
#include <vector>

namespace kest::platform {

// Largest picture accepted, in pixels per side, and the decoder's memory cap.
inline constexpr int kGatewayImageMaxSide = 2048;
inline constexpr int kGatewayImageAllocationLimitMB = 16;
// Shown at most this large; larger pictures are scaled down, never up.
inline constexpr QSize kGatewayImageShownSize{300, 120};

// "png", "jpeg", "gif", "bmp" from the magic bytes; nullptr for anything else.
const char* GatewayImageFormat(const std::vector<uint8_t>& bytes);

// The decoded picture scaled to fit `fit` (keeping its proportions), or a null
// image when the bytes are refused or do not decode.
QImage DecodeGatewayImage(const std::vector<uint8_t>& bytes, QSize fit = kGatewayImageShownSize);

}  // namespace kest::platform
