// SPDX-License-Identifier: Apache-2.0
// The first step of the report, on the main thread: versions, the settings
// and the chosen profile without their secrets, the exchange record's status.
#include <sys/utsname.h>
#include <unistd.h>

#include <QtGlobal>

#include <cstring>
#include <ctime>
#include <fstream>

#include <openssl/crypto.h>

#include "RedactedSettings.h"
#include "common/WipeSecret.h"
#include "config/store/ConnectionProfile.h"
#include "config/store/ProxyAndStartSettings.h"
#include "config/store/SettingsKeys.h"
#include "config/store/SettingsStore.h"
#include "diagnostics/DiagnosticsReport.h"
#include "gateway/ProxyInfo.h"
#include "login/StartUp.h"
#include "login/status/StatusFormat.h"
#include "platform/Bundle.h"
#include "platform/Defaults.h"
#include "platform/Localization.h"
#include "tandem/ShareMemory.h"
#include "tandem/ShareMemoryAccessors.h"

namespace kest::diagnostics {

namespace {

using kest::platform::PlistValue;

template <size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

std::string OsRelease() {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        std::string value = line.substr(strlen("PRETTY_NAME="));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return value;
    }
    return "unknown";
}

std::string LocalTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
    return text;
}

std::vector<std::string> Header() {
    const kest::platform::Bundle& bundle = kest::platform::Bundle::main();
    std::string version = bundle.shortVersion();
    const std::string build = bundle.infoString("CFBundleVersion");
    if (version.empty()) version = "unknown (not run from the application bundle)";
    else if (!build.empty()) version += " (" + build + ")";
    utsname uts{};
    const std::string kernel = uname(&uts) == 0 ? std::string(uts.sysname) + " " + uts.release + " " + uts.machine
                                                 : std::string("unknown");
    return {
        "created: " + LocalTimeNow(),
        "KestVPN: " + version,
        std::string("Qt: ") + qVersion() + " (built with " + QT_VERSION_STR + ")",
        std::string("OpenSSL: ") + OpenSSL_version(OPENSSL_VERSION) + " (built with " + OPENSSL_VERSION_TEXT + ")",
        "OS: " + OsRelease() + ", " + kernel,
        "language: " + kest::platform::Localization::shared().language(),
    };
}

// Stands for a secret in the settings tree: it renders as its presence only.
PlistValue PresenceValue(const std::string& secret) { return secret.empty() ? PlistValue() : PlistValue(true); }

// A secret worth cutting from free text: long enough that its letters do not
// turn up by chance everywhere.
void KeepSecret(const std::string& secret, std::vector<std::string>* secrets) {
    if (secret.size() >= 3) secrets->push_back(secret);
}

std::vector<std::string> SettingsLines(const ReportSources& sources, std::vector<std::string>* secrets) {
    std::vector<std::string> lines;
    if (sources.defaults == nullptr) return lines;
    lines.push_back("file: " + sources.defaults->path());
    const std::string loadError = sources.defaults->loadError();
    if (!loadError.empty()) lines.push_back("file error: " + loadError);
    PlistValue::Dict all = sources.defaults->snapshot();
    kest::config::ProfileTable withSecrets;
    if (sources.store != nullptr) withSecrets = sources.store->profileTableWithSecrets();
    // The keyring holds each profile's secrets: shown beside the profile, as presence.
    auto tableEntry = all.find(kest::config::kSettingsKey);
    if (PlistValue::Dict* table = tableEntry == all.end() ? nullptr : tableEntry->second.asDict()) {
        for (auto& [name, value] : *table) {
            PlistValue::Dict* profile = value.asDict();
            if (profile == nullptr) continue;
            auto it = withSecrets.find(name);
            for (const char* field : {kest::config::kPassword, kest::config::kConnectionCertPsd}) {
                std::string secret = it == withSecrets.end() ? std::string() : kest::config::ProfileText(it->second, field);
                (*profile)[field] = PresenceValue(secret);
                KeepSecret(secret, secrets);
                kest::common::WipeSecret(secret);
            }
        }
    }
    if (sources.store != nullptr) {
        std::string remembered = sources.store->rememberedPassword();
        all[kest::config::kSavedUserPwdKey] = PresenceValue(remembered);
        KeepSecret(remembered, secrets);
        kest::common::WipeSecret(remembered);
    }
    // The copies of the secrets go with the table; only their presence was taken.
    withSecrets.clear();
    for (const auto& [key, value] : all) AppendValue(key, value, 0, &lines);
    return lines;
}

std::optional<std::string> ChooseProfile(const ReportSources& sources, const kest::config::ProfileTable& table) {
    if (!sources.profileName.empty()) {
        if (table.count(sources.profileName) == 0) return std::nullopt;
        return sources.profileName;
    }
    if (auto last = sources.store->lastConnectName(); last && table.count(*last) != 0) return last;
    if (!table.empty()) return table.begin()->first;
    return std::nullopt;
}

void PlanProfile(const ReportSources& sources, ReportPlan* plan) {
    if (sources.store == nullptr) return;
    const kest::config::ProfileTable table = sources.store->profileTable();
    const std::optional<std::string> name = ChooseProfile(sources, table);
    if (!name) {
        plan->profile.push_back(sources.profileName.empty() ? "no profile is set up"
                                                            : "no profile named \"" + sources.profileName + "\"");
        return;
    }
    plan->profileName = *name;
    std::optional<kest::config::ConnectionProfile> profile = sources.store->profile(*name);
    if (!profile) return;
    AppendValue("profile \"" + *name + "\"", PlistValue(*profile), 0, &plan->profile);

    ProfileTarget target;
    for (const auto& entry : kest::config::ProfileAddresses(*profile))
        target.lines.push_back({kest::config::ProfileText(entry, kest::config::kIp),
                                kest::config::ProfileText(entry, kest::config::kPort)});
    target.overTimeSeconds = kest::config::LoginOverTime(*profile);
    if (kest::config::LoginAuthType(*profile) != kest::config::AuthType::User) {
        target.certPath = kest::config::ProfileText(*profile, kest::config::kConnectionCertInformation);
        target.certPassword = kest::config::ProfileText(*profile, kest::config::kConnectionCertPsd);
    }
    for (const char* field : {kest::config::kPassword, kest::config::kConnectionCertPsd}) {
        auto f = profile->find(field);
        if (f != profile->end() && f->second.asString()) {
            KeepSecret(*f->second.asString(), &plan->secrets);
            f->second = PlistValue();
        }
    }

    const kest::config::ProxySetting proxy = kest::config::ReadProxySetting(sources.store->delegateSettings());
    target.proxy.type = proxy.proxyType;
    target.proxy.host = proxy.address;
    target.proxy.port = proxy.port;
    if (proxy.proxyType != kest::config::kProxyNone) {
        std::string line = std::string("proxy: ") + (proxy.proxyType == kest::config::kProxyHttps ? "HTTPS" : "SOCKS5") +
                           " " + proxy.address + ":" + std::to_string(proxy.port);
        if (proxy.askCredentials) {
            target.proxy.userName = sources.proxyUserName;
            target.proxy.password = sources.proxyPassword;
            line += sources.proxyUserName.empty() ? ", credentials asked at login (none given for the checks)"
                                                  : ", credentials asked at login (given for the checks)";
        }
        plan->profile.push_back(line);
    } else {
        plan->profile.push_back("proxy: none");
    }
    KeepSecret(sources.proxyPassword, &plan->secrets);
    plan->target = std::move(target);
}

const char* ProxyTypeName(int32_t type) {
    return type == kProxyTypeSocks5 ? "SOCKS5" : type == kProxyTypeHttps ? "HTTPS" : "none";
}

// Status fields only: the login record's password and session id, and the
// proxy's password, are shown as presence and wiped at once.
void PlanRecord(const ReportSources& sources, ReportPlan* plan) {
    std::vector<std::string>& out = plan->record;
    // The application may hold the segment for its own session: read it as
    // it is and leave it attached.
    const bool attachedHere = g_pNetAccessShareMemory == nullptr;
    if (attachedHere && !kest::login::AttachExistingSharedMemory()) {
        out.push_back("none: no session was set up by this user");
        return;
    }
    kest::login::StatusSnapshot status;
    kest::login::LockWait wait;
    wait.limit = sources.recordLockWait;
    kest::login::ReadStatusSnapshot(&status, wait);
    _ZENT_PARAM zent{};
    _LOGIN_AUTH_PARAM auth{};
    _PROXY_INFO proxy{};
    _FD_INFORMATION fds{};
    SHMEM_GetZEntParam(&zent);
    SHMEM_GetLoginAuthParam(&auth);
    SHMEM_GetProxyParam(&proxy);
    SHMEM_GetFdInformation(&fds);
    if (attachedHere) kest::login::DetachSharedMemory();

    if (status.bServiceNotResponding) out.push_back("work status: unknown (the tunnel service holds the record's lock)");
    else out.push_back("work status: " + std::to_string(status.nWorkStatus) + " (" +
                       kest::platform::L(kest::login::WorkStatusKey(status.nWorkStatus)) + ")");
    out.push_back("connect time: " + kest::login::FormatConnectTime(status.ullConnectSeconds));
    out.push_back("received bytes: " + kest::login::GetBytesDisplay(status.ullRecvBytes));
    out.push_back("sent bytes: " + kest::login::GetBytesDisplay(status.ullSendBytes));
    out.push_back("tunnel type: " + std::to_string(status.nTunnelType));
    std::string vip = kest::login::FormatVipMask(status);
    for (size_t pos; (pos = vip.find("\r\n\r\n")) != std::string::npos;) vip.replace(pos, 4, ", ");
    out.push_back("virtual address: " + (vip.empty() ? std::string("none") : vip));
    out.push_back("gateway: " + FieldText(zent.szZentAddr) + " port " + FieldText(zent.szZentPort) +
                  ", server version " + std::to_string(zent.nServerVersion));
    out.push_back("login kind: " + std::to_string(auth.nLoginKind) + ", user name: " + FieldText(auth.szUserName));
    std::string password = FieldText(auth.szPassword), sessionId = FieldText(auth.szSessionID);
    out.push_back(std::string("password: ") + Presence(password) + ", session id: " + Presence(sessionId));
    std::string proxyUser, proxyPassword, proxyHost, proxyPort;
    if (proxy.nProxyType == kProxyTypeSocks5) {
        proxyUser = FieldText(proxy.SocksUserName);
        proxyPassword = FieldText(proxy.SocksPassword);
        proxyHost = FieldText(proxy.Socks_Proxy_Name);
        proxyPort = FieldText(proxy.Socks_Proxy_Port);
    } else if (proxy.nProxyType == kProxyTypeHttps) {
        proxyUser = FieldText(proxy.HttpsUserName);
        proxyPassword = FieldText(proxy.HttpsPassword);
        proxyHost = FieldText(proxy.Https_Proxy_Name);
        proxyPort = FieldText(proxy.Https_Proxy_Port);
    }
    std::string proxyLine = std::string("proxy: ") + ProxyTypeName(proxy.nProxyType);
    if (proxy.nProxyType == kProxyTypeSocks5 || proxy.nProxyType == kProxyTypeHttps)
        proxyLine += " " + proxyHost + ":" + proxyPort + ", user name: " + Presence(proxyUser) +
                     ", password: " + Presence(proxyPassword);
    out.push_back(proxyLine);
    out.push_back("tunnel service command port: " + std::to_string(fds.usCommandUdpPort));
    // Any later trace of these, in the log for one, is cut from the report.
    for (std::string* secret : {&password, &sessionId, &proxyPassword}) {
        KeepSecret(*secret, &plan->secrets);
        kest::common::WipeSecret(*secret);
    }
    explicit_bzero(&auth, sizeof auth);
    explicit_bzero(&proxy, sizeof proxy);
}

}  // namespace

ReportPlan::~ReportPlan() {
    for (std::string& secret : secrets) kest::common::WipeSecret(secret);
}

ReportPlan PrepareReport(const ReportSources& sources) {
    ReportPlan plan;
    plan.header = Header();
    plan.settings = SettingsLines(sources, &plan.secrets);
    PlanProfile(sources, &plan);
    PlanRecord(sources, &plan);
    return plan;
}

}  // namespace kest::diagnostics
