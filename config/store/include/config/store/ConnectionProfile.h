// SPDX-License-Identifier: Apache-2.0
// A connection profile: the named set of parameters from which a login reaches
// a gateway. It is a property-list dictionary, keyed by the strings below, so
// that it is the same thing in memory, in the settings store and in profile
// files; keys this code does not know are kept as they are.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlistValue.h"

namespace kest::config {

using kest::platform::PlistValue;

// A profile and one of its gateway entries ("ip" and "port", both strings).
using ConnectionProfile = PlistValue::Dict;
using AddressEntry = PlistValue::Dict;
// Profile name to profile, as kept under "settings".
using ProfileTable = std::map<std::string, ConnectionProfile>;

// Profile keys.
inline constexpr const char* kConnectionName = "ConnectionName";
inline constexpr const char* kOverTime = "OverTime";
inline constexpr const char* kConnectionType = "ConnectionType";
inline constexpr const char* kConnectionCertInformation = "ConnectionCertInformation";
inline constexpr const char* kConnectionCertPsd = "ConnectionCertPsd";  // secret
inline constexpr const char* kConnectionMethods = "ConnectionMethods";
inline constexpr const char* kAddressAndPort = "AddressAndPort";
inline constexpr const char* kUserName = "userName";
inline constexpr const char* kPassword = "password";  // secret

// AddressEntry keys.
inline constexpr const char* kIp = "ip";
inline constexpr const char* kPort = "port";

// Authentication type tokens.
inline constexpr const char* kUserItem = "userItem";
inline constexpr const char* kCertItem = "certItem";
inline constexpr const char* kTwoItem = "twoItem";
// Line-selection method tokens.
inline constexpr const char* kSingleItem = "singleItem";
inline constexpr const char* kDoubleItem = "doubleItem";
inline constexpr const char* kDoubleCopyItem = "doubleCopyItem";

// The proposals of the editor and the address dialog for new values.
inline constexpr const char* kDefaultOverTime = "5";
inline constexpr const char* kDefaultPort = "443";

// How many gateway entries the editor lets a profile hold per method.
inline constexpr size_t kMaxSingleLineAddresses = 1;
inline constexpr size_t kMaxDualLineAddresses = 5;

enum class AuthType { User, Cert, TwoFactor };
enum class LineMethod { Single, DualBest, DualBackup };

// Label key of a type or method token; nullptr for anything else.
const char* LabelKeyForToken(const std::string& token);
const char* TokenFor(AuthType type);
const char* TokenFor(LineMethod method);

// The six display texts of types and methods, looked up once when a window
// opens.
struct ProfileLabels {
    std::string userType, certType, twoType;
    std::string singleLine, doubleLine, copydouble;

    static ProfileLabels Load();  // from the localization table
    const std::string& labelFor(AuthType type) const;
    const std::string& labelFor(LineMethod method) const;
};

// A string field; empty when missing or of another type.
std::string ProfileText(const ConnectionProfile& profile, const std::string& key);

// The gateway entries in order. An entry that is not a dictionary reads as an
// empty entry, so indices stay those of the stored list.
std::vector<AddressEntry> ProfileAddresses(const ConnectionProfile& profile);
AddressEntry MakeAddressEntry(const std::string& ip, const std::string& port);

struct GatewayAddress {
    std::string host;  // "ip" as typed
    std::string port;  // "port" as typed
};
// Entry 0 of the list; nothing when the list is missing or empty.
std::optional<GatewayAddress> FirstAddress(const ConnectionProfile& profile);

// How the login reads a profile: "userItem" and "certItem" are themselves,
// every other value (a missing one included) is a two-factor login.
AuthType LoginAuthType(const ConnectionProfile& profile);
// A token is replaced by its label, any other text is used as it is; the text
// is compared with the single-line label, then with the dual-best label, and
// everything else is a dual-backup profile. A profile holding a label text of
// the current language is therefore understood too.
LineMethod LoginLineMethod(const ConnectionProfile& profile, const ProfileLabels& labels);
// Connect time-out in seconds. A time-out of 0 or less, or one without
// leading digits, reads as kDefaultOverTimeSeconds: "no limit" left a login waiting
// minutes for a dead line.
inline constexpr int32_t kDefaultOverTimeSeconds = 5;
int32_t LoginOverTime(const ConnectionProfile& profile);

// How the editor reads a profile: only the three type tokens select a type;
// "singleItem" and "doubleItem" select their method and everything else shows
// as dual backup.
std::optional<AuthType> EditorAuthType(const ConnectionProfile& profile);
LineMethod EditorLineMethod(const ConnectionProfile& profile);

// A profile can only be put into the table under a string "ConnectionName".
std::optional<std::string> ProfileName(const ConnectionProfile& profile);

}  // namespace kest::config
