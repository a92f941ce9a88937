// libtandem, all of it: the exchange record, the segment and lock life cycle,
// and the accessors.
#pragma once

#include "tandem/ExchangeRecord.h"
#include "tandem/ShareMemory.h"
#include "tandem/ShareMemoryAccessors.h"
