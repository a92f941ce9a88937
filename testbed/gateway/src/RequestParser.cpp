// SPDX-License-Identifier: Apache-2.0
#include "RequestParser.h"

#include "HttpText.h"

namespace kest::testbed {

size_t LeadingLineEnds(std::string_view buffer) {
    size_t n = 0;
    while (n < buffer.size() && (buffer[n] == '\r' || buffer[n] == '\n')) ++n;
    return n;
}

ParseStatus ParseRequest(std::string_view buffer, RecordedRequest* out, size_t* consumed,
                         std::string* error) {
    size_t end = buffer.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        if (buffer.size() > kMaxHeaderBlock) {
            *error = "header block too long";
            return ParseStatus::Bad;
        }
        return ParseStatus::NeedMore;
    }
    size_t headerLen = end + 4;
    if (headerLen > kMaxHeaderBlock) {
        *error = "header block too long";
        return ParseStatus::Bad;
    }
    std::string_view block = buffer.substr(0, end);

    // Request line: METHOD SP target SP version.
    size_t lineEnd = block.find("\r\n");
    std::string_view line = block.substr(0, lineEnd);
    size_t sp1 = line.find(' ');
    size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos || sp1 == 0 ||
        sp2 == sp1 + 1 || line.substr(sp2 + 1).substr(0, 5) != "HTTP/") {
        *error = "malformed request line";
        return ParseStatus::Bad;
    }
    RecordedRequest req;
    req.method = std::string(line.substr(0, sp1));
    req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    req.path = req.target.substr(0, req.target.find('?'));

    bool haveLength = false;
    long long length = 0;
    size_t pos = lineEnd == std::string_view::npos ? block.size() : lineEnd + 2;
    while (pos < block.size()) {
        size_t next = block.find("\r\n", pos);
        std::string_view h = block.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
        size_t colon = h.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            *error = "malformed header line";
            return ParseStatus::Bad;
        }
        std::string name(h.substr(0, colon));
        std::string_view value = h.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        if (EqualsNoCase(name, "Content-Length")) {
            long long v = 0;
            if (haveLength || !ParseDecimal(value, &v) || v < 0 ||
                value.find_first_not_of("0123456789") != std::string_view::npos) {
                *error = "bad or repeated Content-Length";
                return ParseStatus::Bad;
            }
            haveLength = true;
            length = v;
        }
        req.headers.emplace_back(std::move(name), std::string(value));
        if (next == std::string_view::npos) break;
        pos = next + 2;
    }
    if (length > static_cast<long long>(kMaxBody)) {
        *error = "body too long";
        return ParseStatus::Bad;
    }
    size_t total = headerLen + static_cast<size_t>(length);
    if (buffer.size() < total) return ParseStatus::NeedMore;
    req.body = std::string(buffer.substr(headerLen, static_cast<size_t>(length)));
    req.raw = std::string(buffer.substr(0, total));
    req.complete = true;
    *out = std::move(req);
    *consumed = total;
    return ParseStatus::Complete;
}

}  // namespace kest::testbed
