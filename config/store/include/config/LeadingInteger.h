// Numbers the user typed (time-outs, ports) are stored as typed text and read
// by their leading integer: optional white space, an optional sign, then
// decimal digits; 0 when there are none. "10s" reads as 10, "abc" as 0.
#pragma once

#include <cstdint>
#include <string_view>

namespace config {

// The leading integer of text, clamped to the 32-bit range.
int32_t LeadingInteger(std::string_view text);

// A port typed as text. Values outside 0..65535 give 0 (no port) instead of
// wrapping round to some other port.
uint16_t PortValue(std::string_view text);

}  // namespace config
