// SPDX-License-Identifier: Apache-2.0
#include "gateway/ProxyRecord.h"

#include <cstring>

#include "LoginExchange.h"
#include "common/BoundedCopy.h"
#include "gateway/ResultCodes.h"

namespace kest::gateway {

int32_t FillProxyInfo(_PROXY_INFO* info, int type, const std::string& addr, int port, const std::string& user,
                      const std::string& password) {
    _PROXY_INFO& record = *info;
    if (type == 0) {
        memset(&record, 0, sizeof(record));
        return 0;
    }
    if (addr.empty() || port < 0) return kKestFailed;

    // The fields are fixed-size and the tunnel service reads them as they are:
    // a cut address would lead somewhere else and a cut credential could never
    // work, so texts that do not fit are refused and the record kept.
    char portText[sizeof(record.Socks_Proxy_Port)];
    bool fits = Format(portText, sizeof(portText), "%d", port) &&
                addr.size() < sizeof(record.Socks_Proxy_Name) && user.size() < sizeof(record.SocksUserName) &&
                password.size() < sizeof(record.SocksPassword);
    if (!fits) return kKestFailed;

    record.bAnonymousProxy = (user.empty() || password.empty()) ? 1 : 0;
    record.nProxyType = type;
    if (type == kProxyTypeSocks5) {
        kest::common::BoundedCopy(record.Socks_Proxy_Name, addr.c_str());
        kest::common::BoundedCopy(record.Socks_Proxy_Port, portText);
        kest::common::BoundedCopy(record.SocksUserName, user.c_str());
        kest::common::BoundedCopy(record.SocksPassword, password.c_str());
    } else if (type == kProxyTypeHttps) {
        kest::common::BoundedCopy(record.Https_Proxy_Name, addr.c_str());
        kest::common::BoundedCopy(record.Https_Proxy_Port, portText);
        kest::common::BoundedCopy(record.HttpsUserName, user.c_str());
        kest::common::BoundedCopy(record.HttpsPassword, password.c_str());
    } else {
        record.nProxyType = kProxyTypeNone;
        return kKestFailed;
    }
    return 0;
}

}  // namespace kest::gateway
