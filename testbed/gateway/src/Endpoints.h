// SPDX-License-Identifier: Apache-2.0
// The gateway's endpoint families. Each takes the locked state, the request
// and what TLS knows of the peer, and returns the answer.
#pragma once

#include "GatewayState.h"
#include "Reply.h"

namespace kest::testbed {

// Dispatches by path and method; unknown paths get 404 with a refusal code.
Reply HandleRequest(GatewayState& st, const RecordedRequest& req, const PeerInfo& peer);

// Login parameters and the three logins.
Reply HandleAuthParam(GatewayState& st, const RecordedRequest& req);
Reply HandlePasswordLogin(GatewayState& st, const RecordedRequest& req);
Reply HandleCertLogin(GatewayState& st, const RecordedRequest& req, const PeerInfo& peer);
Reply HandleTwoFactorLogin(GatewayState& st, const RecordedRequest& req, const PeerInfo& peer);

// After login: operation parameters, security check, logout.
Reply HandleOperationParams(GatewayState& st, const RecordedRequest& req);
Reply HandleSecurityCheck(GatewayState& st, const RecordedRequest& req);
Reply HandleLogout(GatewayState& st, const RecordedRequest& req);

// Account operations: graphic code, password, forgotten password, e-mail, phone.
Reply HandleGraphicCode(GatewayState& st, const RecordedRequest& req);
Reply HandlePasswordChange(GatewayState& st, const RecordedRequest& req);
Reply HandleForgotPassword(GatewayState& st, const RecordedRequest& req);
Reply HandleMailChange(GatewayState& st, const RecordedRequest& req);
Reply HandlePhoneChange(GatewayState& st, const RecordedRequest& req);

}  // namespace kest::testbed
