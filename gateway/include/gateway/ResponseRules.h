// SPDX-License-Identifier: Apache-2.0
// How the answers of the login-parameter and operation-parameter exchanges
// set the session record. Kept apart from the exchanges so that a received
// or replayed response can be judged without a connection.
#pragma once

#include "gateway/GatewaySession.h"

// From the login parameters in ResponseBuf: bPswdAuth, bCertAuth,
// bTwoFactorAuth, nGidMode, bTwoFactorHideOff, nServerVersion.
void RecordLoginParams(GatewaySession* pSSL);

// From the operation parameters in ResponseBuf: bPortForward, bNetAccess,
// UseSCBII, bCompress, bStandardProtocol, bOpSwitch, bSM4Version, bEnableSM.
// Each decision is written as one line ("pSSL->UseSCBII = FALSE") to the log
// when logDecisions is set, as the exchange does.
void RecordOperationParams(GatewaySession* pSSL, bool logDecisions);
