// SPDX-License-Identifier: Apache-2.0
// proxy set | off | show: the proxy panel's Save without the window.
#include "ArgParser.h"
#include "CliText.h"
#include "Commands.h"
#include "StoreAccess.h"
#include "Terminal.h"
#include "config/store/ProxyAndStartSettings.h"
#include "config/store/SettingsStore.h"

namespace kest::cli {

namespace {

using kest::platform::PlistValue;

int Save(bool proxyOn, const ParsedArgs& p) {
    kest::config::ProxyInput input;
    input.proxyOn = proxyOn;
    if (proxyOn) {
        // Without any of the three there is nothing to check: wrong usage.
        for (const char* required : {"--type", "--address", "--port"})
            if (!p.has(required)) return UsageError("proxy", "cli_error_option_required", required);
        input.type = p.value("--type");
        input.address = p.value("--address");
        input.port = p.value("--port");
    }
    input.askCredentials = p.has("--ask-credentials");
    PlistValue::Dict working;  // a fresh panel: nothing of an earlier save is carried
    if (kest::config::CheckResult r = kest::config::WriteProxyInput(input, &working); !r) {
        if (r.messageKey == "wronginfo_title") Terminal::shared().err(T("save_title"));
        return Fail(r.messageKey, r.detail);
    }
    kest::config::StoreResult saved = kest::config::SettingsStore::shared().setDelegateSettings(working);
    if (!saved) return ReportStoreFailure(saved);
    Terminal::shared().out(T("cli_proxy_saved"));
    return kExitOk;
}

int Show() {
    kest::config::ProxySetting proxy = kest::config::ReadProxySetting(kest::config::SettingsStore::shared().delegateSettings());
    if (proxy.proxyType == kest::config::kProxyNone) {
        Terminal::shared().out(T("cli_proxy_none"));
        return kExitOk;
    }
    Terminal::shared().out(T("LoginWnd_tfType") + " " +
                           (proxy.proxyType == kest::config::kProxyHttps ? "HTTPS" : "SOCKS"));
    Terminal::shared().out(T("LoginWnd_tfAddress") + " " + proxy.address);
    Terminal::shared().out(T("LoginWnd_tfPort") + " " + std::to_string(proxy.port));
    if (proxy.askCredentials) Terminal::shared().out(T("LoginWnd_BtnUnknownDelegate"));
    return kExitOk;
}

}  // namespace

int RunProxy(const Args& args, const Context&) {
    ParsedArgs p;
    const std::vector<OptionDef> defs = {{"--type", OptionKind::Value},
                                           {"--address", OptionKind::Value},
                                           {"--port", OptionKind::Value},
                                           {"--ask-credentials", OptionKind::Flag}};
    if (auto done = StartCommand("proxy", args, defs, &p)) return *done;
    if (p.positionals.size() != 1) return UsageError("proxy", "cli_error_arguments");
    const std::string& sub = p.positionals[0];
    if (sub != "set" && sub != "off" && sub != "show") return UsageError("proxy", "cli_error_unknown_subcommand", "proxy " + sub);
    if (sub == "set") return Save(true, p);
    if (sub == "off" || sub == "show") {
        if (!p.options.empty()) return UsageError("proxy", "cli_error_unknown_option", p.options.begin()->first);
        return sub == "off" ? Save(false, p) : Show();
    }
    return UsageError("proxy", "cli_error_arguments");
}

}  // namespace kest::cli
