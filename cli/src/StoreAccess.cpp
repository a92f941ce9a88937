#include "StoreAccess.h"

#include "CliText.h"
#include "Commands.h"
#include "Terminal.h"
#include "Log.h"

namespace cli {

int ReportStoreFailure(const config::StoreResult& result) {
    std::string text = T(result.messageKey.empty() ? config::kSettingsWriteErrorKey : result.messageKey);
    Terminal::shared().err(text);
    if (!result.detail.empty()) platform::Log("kestvpn: %s", result.detail.c_str());
    return kExitFailed;
}

std::optional<std::string> LastProfileName() {
    auto& store = config::SettingsStore::shared();
    auto last = store.lastConnectName();
    if (!last || last->empty()) return std::nullopt;
    auto table = store.profileTable();
    if (table.find(*last) == table.end()) return std::nullopt;
    return last;
}

}  // namespace cli
