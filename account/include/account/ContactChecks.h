// SPDX-License-Identifier: Apache-2.0
// Input checks of the password and contact change dialog, free of any window.
#pragma once

#include <string>

namespace kest::account {

// Whole-text match of the e-mail pattern
//   ^[a-zA-Z0-9_+-]+(\.[a-zA-Z0-9_+-]+)*@[a-zA-Z0-9_-]+(\.[a-zA-Z0-9_-]+)+$
// (a local part of dot-separated words that may hold "+" and "-", as in
// bob.smith+vpn@example.com; a domain of at least two labels),
// written out by hand: a regex engine that recurses per character could
// exhaust the stack on a long pasted text.
bool checkEmail(const std::string& text);

// Whole-text match of the phone pattern
//   ^((13[0-9])|(147)|(15[^4,\D])|(18[0-9])|(17[0-9]))\d{8}$
// eleven ASCII digits beginning with 13, 147, 15 and any digit but 4, 17 or 18.
bool checkPhone(const std::string& text);

// The password change goes ahead only when the new password equals the
// confirmation, neither is a single space, and the old password differs from
// the new one. Empty new passwords are allowed (the gateway decides).
bool PasswordChangeAllowed(const std::string& oldPassword, const std::string& newPassword,
                           const std::string& confirmation);

}  // namespace kest::account
