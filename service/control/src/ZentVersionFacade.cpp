#include "ZentVersionDefault.h"

#include "gateway/KestVPNLib.h"

int32_t DefaultZentVersion() { return KestVPNLib::sharedInstace().GetZentVersion(); }
