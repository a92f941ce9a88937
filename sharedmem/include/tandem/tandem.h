// SPDX-License-Identifier: Apache-2.0
// libtandem, all of it: the exchange record, the segment and lock life cycle,
// and the accessors.
// Folder sharedmem/, prefix tandem/, global C symbols: the library's own public names, shared with the tunnel service.
#pragma once

#include "tandem/ExchangeRecord.h"
#include "tandem/ShareMemory.h"
#include "tandem/ShareMemoryAccessors.h"
