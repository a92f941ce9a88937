// SPDX-License-Identifier: Apache-2.0
#include "gateway/GatewaySession.h"

// Zero-filled at start-up as a global; the facade zero-fills it again.
GatewaySession m_KestSSL;
