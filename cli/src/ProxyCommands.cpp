// proxy set | off | show: the proxy panel's Save without the window.
#include "ArgParser.h"
#include "CliText.h"
#include "Commands.h"
#include "StoreAccess.h"
#include "Terminal.h"
#include "config/ProxyAndStartSettings.h"
#include "config/SettingsKeys.h"
#include "config/SettingsStore.h"

namespace cli {

namespace {

using platform::PlistValue;

int Save(bool proxyOn, const ParsedArgs& p) {
    PlistValue::Dict working;  // a fresh panel: nothing of an earlier save is carried
    if (proxyOn) {
        std::string type = p.value("--type"), address = p.value("--address"), port = p.value("--port");
        if (type.empty() || address.empty() || port.empty()) {
            Terminal::shared().err(T("save_title"));
            Terminal::shared().err(T("wronginfo_title"));
            return kExitFailed;
        }
        // The panel's type box offers these two and nothing else.
        if (type != config::kDelegateTypeHttps && type != config::kDelegateTypeSocks)
            return UsageError("proxy", "cli_error_bad_value", type);
        working[config::kDelegateState] = PlistValue(std::string(config::kYes));
        working[config::kDelegateType] = PlistValue(type);
        working[config::kDelegateAddress] = PlistValue(address);
        working[config::kDelegatePort] = PlistValue(port);
    } else {
        working[config::kDelegateState] = PlistValue(std::string(config::kNo));
    }
    working[config::kUnknownDelegate] =
        PlistValue(std::string(p.has("--ask-credentials") ? config::kYes : config::kNo));
    config::StoreResult saved = config::SettingsStore::shared().setDelegateSettings(working);
    if (!saved) return ReportStoreFailure(saved);
    Terminal::shared().out(T("cli_proxy_saved"));
    return kExitOk;
}

int Show() {
    config::ProxySetting proxy = config::ReadProxySetting(config::SettingsStore::shared().delegateSettings());
    if (proxy.proxyType == config::kProxyNone) {
        Terminal::shared().out(T("cli_proxy_none"));
        return kExitOk;
    }
    Terminal::shared().out(T("LoginWnd_tfType") + " " +
                           (proxy.proxyType == config::kProxyHttps ? "HTTPS" : "SOCKS"));
    Terminal::shared().out(T("LoginWnd_tfAddress") + " " + proxy.address);
    Terminal::shared().out(T("LoginWnd_tfPort") + " " + std::to_string(proxy.port));
    if (proxy.askCredentials) Terminal::shared().out(T("LoginWnd_BtnUnknownDelegate"));
    return kExitOk;
}

}  // namespace

int RunProxy(const Args& args, const Context&) {
    ParsedArgs p;
    std::string key, bad;
    const std::vector<OptionDef> defs = {{"--type", OptionKind::Value},
                                           {"--address", OptionKind::Value},
                                           {"--port", OptionKind::Value},
                                           {"--ask-credentials", OptionKind::Flag}};
    if (!ParseArgs(args, defs, &p, &key, &bad)) return UsageError("proxy", key, bad);
    if (p.help) {
        PrintHelp("proxy");
        return kExitOk;
    }
    if (p.positionals.size() != 1) return UsageError("proxy", "cli_error_arguments");
    const std::string& sub = p.positionals[0];
    if (sub == "set") return Save(true, p);
    if (sub == "off" || sub == "show") {
        if (!p.options.empty()) return UsageError("proxy", "cli_error_unknown_option", p.options.begin()->first);
        return sub == "off" ? Save(false, p) : Show();
    }
    return UsageError("proxy", "cli_error_arguments");
}

}  // namespace cli
