// SPDX-License-Identifier: Apache-2.0
#include "StoreAccess.h"

#include <strings.h>

#include "CliText.h"
#include "Commands.h"
#include "Terminal.h"
#include "platform/Log.h"

namespace kest::cli {

int ReportStoreFailure(const kest::config::StoreResult& result) {
    std::string text = T(result.messageKey.empty() ? kest::config::kSettingsWriteErrorKey : result.messageKey);
    Terminal::shared().err(text);
    if (!result.detail.empty()) kest::platform::Log("kestvpn: %s", result.detail.c_str());
    return kExitFailed;
}

void ReportSecretsLeft(const kest::config::StoreResult& result) {
    if (result.secretsLeft.empty()) return;
    Terminal::shared().err(T("cli_secrets_left"));
    kest::platform::Log("kestvpn: %zu credential items wait for removal", result.secretsLeft.size());
}

int NoSuchProfile(const std::string& name) {
    int status = Fail("cli_error_no_profile", name);
    for (const auto& entry : kest::config::SettingsStore::shared().profileTable())
        if (strcasecmp(entry.first.c_str(), name.c_str()) == 0)
            Terminal::shared().err(Fill(T("cli_did_you_mean"), {entry.first}));
    return status;
}

std::optional<std::string> LastProfileName() {
    auto& store = kest::config::SettingsStore::shared();
    auto last = store.lastConnectName();
    if (!last || last->empty()) return std::nullopt;
    auto table = store.profileTable();
    if (table.find(*last) == table.end()) return std::nullopt;
    return last;
}

}  // namespace kest::cli
