#include "StoreAccess.h"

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

std::optional<std::string> LastProfileName() {
    auto& store = kest::config::SettingsStore::shared();
    auto last = store.lastConnectName();
    if (!last || last->empty()) return std::nullopt;
    auto table = store.profileTable();
    if (table.find(*last) == table.end()) return std::nullopt;
    return last;
}

}  // namespace kest::cli
