// The leading-integer rule for numbers typed by the user (time-outs, ports).
#pragma once

#include "kest/LeadingInteger.h"

namespace config {
using kest::LeadingInteger;
using kest::PortValue;
}  // namespace config
