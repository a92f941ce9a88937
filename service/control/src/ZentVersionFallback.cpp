// Built only while the gateway facade is not part of the build: without a
// gateway of server version 2 the protocol code is 3.
#include "ZentVersionDefault.h"

int32_t DefaultZentVersion() { return 3; }
