// SPDX-License-Identifier: Apache-2.0
#include "ScriptedGateway.h"

#include <cstdio>
#include <cstring>

#include "gateway/ResultCodes.h"

namespace testsupport {

namespace {

std::string Key(const std::string& address, const std::string& port) { return address + ":" + port; }
std::string Key(const std::string& address, uint16_t port) { return Key(address, std::to_string(port)); }

template <size_t N>
void Put(char (&field)[N], const std::string& text) {
    std::snprintf(field, N, "%s", text.c_str());
}

}  // namespace

void ScriptedGateway::answeringLine(const std::string& address, const std::string& port, int32_t ticks) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_[Key(address, port)] = Line{ticks, kest::gateway::ConnectFailure::None};
}

void ScriptedGateway::deadLine(const std::string& address, const std::string& port,
                               kest::gateway::ConnectFailure cause) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_[Key(address, port)] = Line{std::nullopt, cause};
}

void ScriptedGateway::account(const std::string& userName, Account account) {
    std::lock_guard<std::mutex> lock(mutex_);
    accounts_[userName] = std::move(account);
}

void ScriptedGateway::requireGraphicCode(const std::string& code, std::vector<uint8_t> image) {
    std::lock_guard<std::mutex> lock(mutex_);
    graphicCode_ = code;
    graphicImage_ = std::move(image);
}

std::vector<std::string> ScriptedGateway::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<std::string> ScriptedGateway::callsOf(const std::string& op) const {
    std::vector<std::string> found;
    for (const std::string& call : calls())
        if (call == op || call.rfind(op + " ", 0) == 0) found.push_back(call);
    return found;
}

size_t ScriptedGateway::liveSessions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_;
}

bool ScriptedGateway::sessionElsewhereEnded(const std::string& userName) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return endedElsewhere_.count(userName) != 0;
}

void ScriptedGateway::record(const std::string& call) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
    }
    if (duringCall) duringCall(call);
}

ScriptedGateway::Line ScriptedGateway::lineOf(const std::string& address, const std::string& port) const {
    auto found = lines_.find(Key(address, port));
    return found == lines_.end() ? Line{} : found->second;
}

bool ScriptedGateway::reachable(const std::string& address, uint16_t port) const {
    return lineOf(address, std::to_string(port)).ticks.has_value();
}

int32_t ScriptedGateway::setProxy(int type, const std::string& address, int port, const std::string& user,
                                  const std::string& password) {
    record("proxy " + std::to_string(type) + " " + address + ":" + std::to_string(port));
    std::lock_guard<std::mutex> lock(mutex_);
    if (type == 0) {
        std::memset(&proxy_, 0, sizeof proxy_);
        return 0;
    }
    if (address.empty() || port < 0 || (type != 1 && type != 2)) return -1;
    std::memset(&proxy_, 0, sizeof proxy_);
    proxy_.nProxyType = type;
    proxy_.bAnonymousProxy = user.empty() || password.empty() ? 1 : 0;
    if (type == 1) {
        Put(proxy_.Socks_Proxy_Name, address);
        Put(proxy_.Socks_Proxy_Port, std::to_string(port));
        Put(proxy_.SocksUserName, user);
        Put(proxy_.SocksPassword, password);
    } else {
        Put(proxy_.Https_Proxy_Name, address);
        Put(proxy_.Https_Proxy_Port, std::to_string(port));
        Put(proxy_.HttpsUserName, user);
        Put(proxy_.HttpsPassword, password);
    }
    return 0;
}

_PROXY_INFO ScriptedGateway::proxyRecord() {
    std::lock_guard<std::mutex> lock(mutex_);
    return proxy_;
}

void ScriptedGateway::setConnectTimeout(int32_t seconds) { record("timeout " + std::to_string(seconds)); }

int32_t ScriptedGateway::probeLine(const kest::gateway::GatewayLine& line, int32_t) {
    record("probe " + Key(line.address, line.port));
    std::lock_guard<std::mutex> lock(mutex_);
    return lineOf(line.address, line.port).ticks.value_or(-1);
}

std::vector<int32_t> ScriptedGateway::probeLines(const std::vector<kest::gateway::GatewayLine>& lines, int32_t) {
    std::string call = "probe-all";
    for (const auto& line : lines) call += " " + Key(line.address, line.port);
    record(call);
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int32_t> times;
    for (const auto& line : lines) times.push_back(lineOf(line.address, line.port).ticks.value_or(-1));
    return times;
}

int32_t ScriptedGateway::queryLoginParameters(const std::string& address, uint16_t port) {
    record("parameters " + Key(address, port));
    std::lock_guard<std::mutex> lock(mutex_);
    if (address.empty()) {
        lastFailure_ = kest::gateway::ConnectFailure::None;
        return kKestBadArguments;
    }
    const Line line = lineOf(address, std::to_string(port));
    lastFailure_ = line.ticks ? kest::gateway::ConnectFailure::None : line.cause;
    return line.ticks ? 0 : kKestParamQueryFailed;
}

kest::gateway::ConnectFailure ScriptedGateway::lastConnectFailure() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastFailure_;
}

bool ScriptedGateway::needsGraphicCode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return graphicCode_.has_value();
}

int32_t ScriptedGateway::fetchGraphicCode(const std::string& address, uint16_t port, std::vector<uint8_t>& image) {
    record("graphic " + Key(address, port));
    std::lock_guard<std::mutex> lock(mutex_);
    if (!reachable(address, port) || graphicImage_.empty()) return 0;
    image = graphicImage_;
    return static_cast<int32_t>(image.size());
}

int32_t ScriptedGateway::admit(const std::string& address, uint16_t port, const std::string& userName,
                               const Account* account, bool takeOver, const std::string& challenge) {
    // Under the lock.
    if (account && !account->challengeAnswer.empty()) {
        if (challenge.empty()) return account->challengeCode;
        if (challenge != account->challengeAnswer) return kRefused;
    }
    if (account && account->passwordChange != 0) return account->passwordChange;
    if (account && account->sessionElsewhere && endedElsewhere_.count(userName) == 0) {
        if (!takeOver) return kKestSessionExists;
        endedElsewhere_.insert(userName);
    }
    sessionId_ = "sid-" + std::to_string(++sessionsGranted_);
    sessionLine_ = Key(address, port);
    ++live_;
    return 0;
}

int32_t ScriptedGateway::loginWithPassword(const std::string& address, uint16_t port, const std::string& userName,
                                           const std::string& password, bool takeOver,
                                           const std::string& graphicCode, const std::string& challenge) {
    record("login-password " + Key(address, port) + " " + userName + " take-over=" + (takeOver ? "1" : "0") +
           " code=" + graphicCode + " challenge=" + challenge);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!reachable(address, port)) return kKestFailed;
    auto found = accounts_.find(userName);
    if (found == accounts_.end() || found->second.password != password) return kRefused;
    if (graphicCode_ && graphicCode != *graphicCode_) return kRefused;
    return admit(address, port, userName, &found->second, takeOver, challenge);
}

int32_t ScriptedGateway::loginWithCertificate(const std::string& address, uint16_t port, const std::string& certFile,
                                              const std::string&, bool takeOver, const std::string& challenge) {
    record("login-certificate " + Key(address, port) + " " + certFile + " take-over=" + (takeOver ? "1" : "0"));
    std::lock_guard<std::mutex> lock(mutex_);
    if (!reachable(address, port)) return kKestFailed;
    if (certFile.empty()) return kKestBadArguments;
    return admit(address, port, certFile, nullptr, takeOver, challenge);
}

int32_t ScriptedGateway::loginWithTwoFactor(const std::string& address, uint16_t port, const std::string& userName,
                                            const std::string& password, const std::string& certFile,
                                            const std::string&, bool takeOver, const std::string& challenge) {
    record("login-two-factor " + Key(address, port) + " " + userName + " take-over=" + (takeOver ? "1" : "0"));
    std::lock_guard<std::mutex> lock(mutex_);
    if (!reachable(address, port)) return kKestFailed;
    auto found = accounts_.find(userName);
    if (found == accounts_.end() || found->second.password != password || certFile.empty()) return kRefused;
    return admit(address, port, userName, &found->second, takeOver, challenge);
}

std::string ScriptedGateway::sessionId() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sessionId_;
}

int32_t ScriptedGateway::logout(const std::string& address, uint16_t port) {
    record("logout " + Key(address, port));
    std::lock_guard<std::mutex> lock(mutex_);
    if (!sessionId_.empty() && sessionLine_ == Key(address, port) && live_ > 0) --live_;
    sessionId_.clear();
    sessionLine_.clear();
    return 0;
}

int32_t ScriptedGateway::changePassword(const std::string& address, uint16_t port, const std::string& userName,
                                        const std::string& oldPassword, const std::string& newPassword) {
    record("change-password " + Key(address, port) + " " + userName);
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = accounts_.find(userName);
    if (found == accounts_.end() || found->second.password != oldPassword) return kRefused;
    found->second.password = newPassword;
    found->second.passwordChange = 0;
    return 0;
}

int32_t ScriptedGateway::changeMail(const std::string& address, uint16_t port, const std::string& mail) {
    record("change-mail " + Key(address, port) + " " + mail);
    return 0;
}

int32_t ScriptedGateway::changePhone(const std::string& address, uint16_t port, const std::string& phone) {
    record("change-phone " + Key(address, port) + " " + phone);
    return 0;
}

int32_t ScriptedGateway::requestForgottenPassword(const std::string& address, uint16_t port,
                                                  const std::string& userName, const std::string& graphicCode) {
    record("forgotten " + Key(address, port) + " " + userName + " code=" + graphicCode);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!reachable(address, port)) return kKestFailed;
    if (accounts_.count(userName) == 0 || (graphicCode_ && graphicCode != *graphicCode_)) return kRefused;
    pendingReceiver_ = receiver_;
    return 0;
}

std::string ScriptedGateway::takePasswordReceiver() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string receiver;
    receiver.swap(pendingReceiver_);
    return receiver;
}

}  // namespace testsupport
