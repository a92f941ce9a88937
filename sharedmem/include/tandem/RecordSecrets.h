// SPDX-License-Identifier: Apache-2.0
// The secrets the exchange record carries for the tunnel service: the login
// password, the session id and the two proxy passwords. The service reads
// them when it starts its tunnel; once the session is over (disconnect, a
// dropped tunnel, quit) nobody needs them, and the record must not keep them
// for whoever can read the segment later.
#pragma once

#include <string.h>

#include "tandem/ExchangeRecord.h"

namespace kest::sharedmem {

inline void WipeRecordSecrets(_NET_ACCESS_SHARE_MEMORY* record) {
    if (record == nullptr) return;
    explicit_bzero(record->stLoginAuthParam.szPassword, sizeof record->stLoginAuthParam.szPassword);
    explicit_bzero(record->stLoginAuthParam.szSessionID, sizeof record->stLoginAuthParam.szSessionID);
    explicit_bzero(record->stProxyInfo.HttpsPassword, sizeof record->stProxyInfo.HttpsPassword);
    explicit_bzero(record->stProxyInfo.SocksPassword, sizeof record->stProxyInfo.SocksPassword);
}

}  // namespace kest::sharedmem
