// The protocol code of the control datagrams when no other source is set.
#pragma once

#include <cstdint>

int32_t DefaultZentVersion();
