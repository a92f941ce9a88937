// SPDX-License-Identifier: Apache-2.0
// How the login reads "DelegateSettings" and "StartSettings".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config/checks/CheckResult.h"
#include "platform/PlistValue.h"

namespace kest::config {

// Proxy types as the gateway library takes them.
inline constexpr int32_t kProxyNone = 0;
inline constexpr int32_t kProxySocks5 = 1;
inline constexpr int32_t kProxyHttps = 2;

struct ProxySetting {
    int32_t proxyType = kProxyNone;
    std::string address;   // empty without a proxy
    int32_t port = -1;     // -1 without a proxy
    // Ask for the proxy's user name and password at each login (only
    // meaningful with a proxy).
    bool askCredentials = false;
};

// "state" other than "YES" is no proxy; "DelegateType" "HTTPS" is an HTTPS
// proxy and every other value SOCKS5; the port is the leading integer of
// "DelegatePort".
ProxySetting ReadProxySetting(const std::optional<kest::platform::PlistValue::Dict>& delegateSettings);

struct StartSetting {
    bool autoRunning = false;
    bool autoConnection = false;
    std::string startConnectionName;
};
StartSetting ReadStartSetting(const std::optional<kest::platform::PlistValue::Dict>& startSettings);

// What the proxy panel's Save (or `kestvpn proxy set|off`) was given.
struct ProxyInput {
    bool proxyOn = false;
    std::string type;     // as typed; "HTTPS" or "SOCKS" in any letter case
    std::string address;  // as typed
    std::string port;     // as typed
    bool askCredentials = false;
};
// Writes the input into *working, the settings to store under
// "DelegateSettings": with the proxy on "state" "YES" and the type in
// capitals, the address and the port without the blanks around them, after
// CheckProxyInput (a refusal is answered and *working stays as it was); with
// it off "state" "NO" and nothing else of the proxy. "UnknownDelegate" always.
// Other keys of *working stay.
CheckResult WriteProxyInput(const ProxyInput& input, kest::platform::PlistValue::Dict* working);
// Credentials asked for while no proxy is used take no effect: the panel
// says so after saving.
inline bool CredentialsAskedWithoutProxy(const ProxyInput& input) { return !input.proxyOn && input.askCredentials; }

// A flag field holds the string "YES".
bool FlagIsYes(const kest::platform::PlistValue::Dict& dict, const std::string& key);

}  // namespace kest::config
