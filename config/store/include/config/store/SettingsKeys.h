// SPDX-License-Identifier: Apache-2.0
// Keys of the settings store and the fields of its two settings dictionaries.
#pragma once

namespace kest::config {

inline constexpr const char* kSettingsKey = "settings";               // profile table
inline constexpr const char* kLastConnectNameKey = "LastConnectName";  // string
inline constexpr const char* kSaveFlagKey = "KestVPNSaveFlag";         // "1" or "0"
inline constexpr const char* kSavedUserNameKey = "KestVPNUserName";    // string
inline constexpr const char* kSavedUserPwdKey = "KestVPNUserPwd";      // older form only
inline constexpr const char* kBestConnectionKey = "BestConnection";    // boolean
inline constexpr const char* kDelegateSettingsKey = "DelegateSettings";
inline constexpr const char* kStartSettingsKey = "StartSettings";
inline constexpr const char* kIsFirstKey = "isFirst";                  // "YES" after the first start
inline constexpr const char* kTrustAnchorFileKey = "TrustAnchorFile";  // extra CA file (PEM)
// Credential-store accounts whose removal waits for the store to be back
// (array of strings); no secret, only the account names.
inline constexpr const char* kPendingSecretRemovalsKey = "PendingSecretRemovals";
// Credential-store accounts that may hold an item of ours (array of strings,
// only the account names): a removal the store cannot carry out matters, and
// is told, only for these.
inline constexpr const char* kSavedSecretAccountsKey = "SavedSecretAccounts";

// Flags inside the settings dictionaries.
inline constexpr const char* kYes = "YES";
inline constexpr const char* kNo = "NO";

// "DelegateSettings" fields (all strings).
inline constexpr const char* kDelegateState = "state";
inline constexpr const char* kDelegateType = "DelegateType";
inline constexpr const char* kDelegateAddress = "DelegateAddress";
inline constexpr const char* kDelegatePort = "DelegatePort";
inline constexpr const char* kUnknownDelegate = "UnknownDelegate";
// Proxy types offered by the proxy panel, in this order.
inline constexpr const char* kDelegateTypeHttps = "HTTPS";
inline constexpr const char* kDelegateTypeSocks = "SOCKS";

// "StartSettings" fields (all strings).
inline constexpr const char* kAutoRunning = "autoRunning";
inline constexpr const char* kAutoConnection = "autoConnection";
inline constexpr const char* kStartConnectionName = "StartConnectionName";

// Credential-store accounts: "<profile name>/<field>" for the two profile
// secrets, and one item for the password remembered from the last login. A
// profile account always ends in "/password" or "/ConnectionCertPsd", so no
// profile name can produce the account of another profile or of the last login.
inline constexpr const char* kLastLoginPasswordAccount = "KestVPNUserPwd";

}  // namespace kest::config
