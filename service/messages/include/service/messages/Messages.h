// SPDX-License-Identifier: Apache-2.0
// The application's error and information messages, used by every window:
// result codes become localized texts ("vpn_error_%d") and alerts.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

// Text for a result code, looked up by its magnitude, so -20 and 20 share one
// text. Code 5 (the TLS layer failed) is "vpn_error_5" with "(error:5)"
// appended; OpenSSL's error queue goes to the log and is emptied.
std::string GetErrMsg(int32_t code);

// OpenSSL's error queue is per thread, and the exchanges run on the gateway
// queue: the detail of a failed exchange is taken there, on the thread that
// ran it, and travels with the result to the main thread. For code 5 it is
// the text of the oldest error queued on this thread (empty when none);
// for any other code it is empty. Either way this thread's queue is emptied,
// so nothing of this exchange is mistaken for the next one's detail.
// Any thread.
std::string TakeExchangeErrorDetail(int32_t code);

// GetErrMsg with the detail taken where the exchange ran: the same text; the
// detail goes to the log, and the calling thread's error queue is not read.
std::string GetErrMsg(int32_t code, const std::string& detail);

// The codes of a connection that failed (the network, TLS, the tunnel
// service), as opposed to a request the gateway refused.
bool IsConnectionFailureCode(int32_t code);

// Free-standing error alert: heading "vpn_error_title" for a connection
// failure, else "Request_Refused_Title"; button "OK", the code's text as
// informative text.
void ShowVPNError(int32_t code);
// The same with the detail taken where the exchange ran.
void ShowVPNError(int32_t code, const std::string& detail);

// Modal "password changed" alert; confirming it posts "ChangePsd" (the status
// window then logs out so the user logs in again with the new password).
void ShowRightMessage();

// Free-standing information alert with the given text and one button "OK".
void ShowInformationMessage(const std::string& message);
