// How the answers of the login-parameter and operation-parameter exchanges
// set the session record. Kept apart from the exchanges so that a received
// or replayed response can be judged without a connection.
#pragma once

#include <cstdio>

#include "gateway/GatewaySession.h"

// From the login parameters in ResponseBuf: bPswdAuth, bCertAuth,
// bTwoFactorAuth, nGidMode, bTwoFactorHideOff, nServerVersion.
void RecordLoginParams(GatewaySession* pSSL);

// From the operation parameters in ResponseBuf: bPortForward, bNetAccess,
// UseSCBII, bCompress, bStandardProtocol, bOpSwitch, bSM4Version, bEnableSM.
// Each decision is written as one line to notes (standard error in the
// exchange), none when notes is null.
void RecordOperationParams(GatewaySession* pSSL, FILE* notes);
