// SPDX-License-Identifier: Apache-2.0
// Text that came from a gateway, a profile, a file or another process is
// shown on a terminal only after its control characters are made harmless:
// an escape sequence could otherwise retitle the window, hide lines or fake
// a prompt.
#pragma once

#include <string>

namespace kest::cli {

// The text with every control character but the line feed replaced: tabs by
// a blank, everything else (C0, DEL, and C1 as UTF-8 or as lone bytes that
// start no UTF-8 sequence) by "?". Valid UTF-8 passes unchanged.
std::string Printable(const std::string& text);

}  // namespace kest::cli
