// SPDX-License-Identifier: Apache-2.0
// Splits the bytes of one connection into HTTP requests. The gateway reads
// the header block up to the blank line, then exactly Content-Length body
// bytes; a request without that header has no body.
#pragma once

#include <string>
#include <string_view>

#include "testbed/gateway/TestGateway.h"

namespace kest::testbed {

constexpr size_t kMaxHeaderBlock = 64 * 1024;
constexpr size_t kMaxBody = 1024 * 1024;

enum class ParseStatus { NeedMore, Complete, Bad };

// Parses one request from the start of buffer. On Complete, *consumed is the
// length of header block plus body and out holds method, target, path,
// headers, body and raw (those bytes). On Bad, *error says why.
ParseStatus ParseRequest(std::string_view buffer, RecordedRequest* out, size_t* consumed,
                         std::string* error);

// Count of CR and LF bytes at the start of buffer (sent after a body and not
// counted in its length; they belong to the request before).
size_t LeadingLineEnds(std::string_view buffer);

}  // namespace kest::testbed
