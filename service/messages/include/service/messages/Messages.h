// SPDX-License-Identifier: Apache-2.0
// The application's error and information messages, used by every window:
// result codes become localized texts ("vpn_error_%d") and alerts.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

// Text for a result code. Code 5 (the TLS layer failed) takes the oldest error
// from OpenSSL's error queue, removing it, and appends "(error:5)"; every other
// code is looked up by its magnitude, so -20 and 20 share one text.
std::string GetErrMsg(int32_t code);

// Free-standing error alert: title "vpn_error_title", button "OK", the code's
// text as informative text.
void ShowVPNError(int32_t code);

// Modal "password changed" alert; confirming it posts "ChangePsd" (the status
// window then logs out so the user logs in again with the new password).
void ShowRightMessage();

// Free-standing information alert with the given text and one button "OK".
void ShowInformationMessage(const std::string& message);
