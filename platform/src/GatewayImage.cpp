// SPDX-License-Identifier: Apache-2.0
#include "platform/GatewayImage.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <cstring>

namespace kest::platform {

const char* GatewayImageFormat(const std::vector<uint8_t>& bytes) {
    auto startsWith = [&](const char* magic, size_t n) {
        return bytes.size() >= n && std::memcmp(bytes.data(), magic, n) == 0;
    };
    if (startsWith("\x89PNG\r\n\x1a\n", 8)) return "png";
    if (startsWith("\xFF\xD8\xFF", 3)) return "jpeg";
    if (startsWith("GIF87a", 6) || startsWith("GIF89a", 6)) return "gif";
    // "BM" alone would match too much text; a BMP header is 14 bytes plus
    // an info header of at least 12.
    if (startsWith("BM", 2) && bytes.size() >= 26) return "bmp";
    return nullptr;
}

QImage DecodeGatewayImage(const std::vector<uint8_t>& bytes, QSize fit) {
    const char* format = GatewayImageFormat(bytes);
    if (!format) return {};
    QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    reader.setAllocationLimit(kGatewayImageAllocationLimitMB);
    QSize size = reader.size();
    if (!size.isValid() || size.width() > kGatewayImageMaxSide || size.height() > kGatewayImageMaxSide) return {};
    QImage image = reader.read();
    if (image.isNull()) return {};
    if (image.width() > fit.width() || image.height() > fit.height())
        image = image.scaled(fit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

}  // namespace kest::platform
