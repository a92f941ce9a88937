// SPDX-License-Identifier: Apache-2.0
#include "ForgottenPassword.h"

#include "LoginEngineImpl.h"
#include "config/store/SettingsStore.h"
#include "common/LeadingInteger.h"

#include <memory>
#include <utility>
#include <vector>

#include "platform/Dispatch.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "service/messages/Messages.h"

namespace kest::login {

using kest::platform::L;

namespace {

struct Request {
    StageHops hops;
    kest::gateway::Client& gateway;
    LoginPrompts& prompts;
    std::string address;
    uint16_t port;
    std::function<void(AttemptResult::Kind, int32_t)> finished;

    std::vector<uint8_t> fetchGraphicCode() {
        std::vector<uint8_t> image;
        if (gateway.fetchGraphicCode(address, port, image) <= 0) image.clear();
        return image;
    }
    // From the prompt's reload, which runs off the main thread and waits:
    // the fetch takes its turn on the gateway queue.
    std::vector<uint8_t> fetchGraphicCodeInTurn() {
        std::vector<uint8_t> image;
        kest::platform::dispatch::gatewaySync([&] { image = fetchGraphicCode(); });
        return image;
    }
};

void Send(const std::shared_ptr<Request>& request, ForgottenPasswordAnswer answer) {
    request->hops.onBackground([request, answer = std::move(answer)] {
        const int32_t result =
            request->gateway.requestForgottenPassword(request->address, request->port, answer.userName, answer.code);
        // OpenSSL's error queue is this thread's: the detail is taken here.
        std::string detail = TakeExchangeErrorDetail(result);
        std::string receiver = result == 0 ? request->gateway.takePasswordReceiver() : std::string();
        request->hops.onMain([request, result, receiver = std::move(receiver), detail = std::move(detail)] {
            if (result != 0) {
                request->prompts.showError(result, GetErrMsg(result, detail));
                request->finished(AttemptResult::Kind::Failed, result);
                return;
            }
            request->prompts.showInformation(L("ForgetPasswordWarning1") + receiver + L("ForgetPasswordWarning2"), "");
            request->finished(AttemptResult::Kind::PasswordSent, 0);
        });
    });
}

void Ask(const std::shared_ptr<Request>& request, std::vector<uint8_t> image) {
    ForgottenPasswordRequest question{.message = L("ForgetPasswordDetail"),
                                      .userNameLabel = L("LoginWnd_LbUserName"),
                                      .codeLabel = L("LoginWnd_lbMarkMode"),
                                      .okButton = L("OK"),
                                      .image = std::move(image),
                                      .reload = [request] { return request->fetchGraphicCodeInTurn(); },
                                      .cancelButton = L("Cancel")};
    ForgottenPasswordAnswer answer = request->prompts.askForgottenPassword(question);
    if (answer.cancelled) {
        // The user changed their mind: nothing to tell.
        kest::platform::Log("forgotten-password request cancelled");
        request->finished(AttemptResult::Kind::Cancelled, 0);
        return;
    }
    if (answer.code.empty()) {
        request->prompts.showInformation(L("ForgetPasswordError"), "");
        request->finished(AttemptResult::Kind::Failed, 0);
        return;
    }
    Send(request, std::move(answer));
}

}  // namespace

void RequestForgottenPassword(const StageHops& hops, kest::gateway::Client& gateway, LoginPrompts& prompts,
                              const std::string& address, uint16_t port,
                              std::function<void(AttemptResult::Kind, int32_t)> finished) {
    auto request = std::make_shared<Request>(Request{hops, gateway, prompts, address, port, std::move(finished)});
    hops.onBackground([request] {
        std::vector<uint8_t> image = request->fetchGraphicCode();
        request->hops.onMain([request, image = std::move(image)]() mutable { Ask(request, std::move(image)); });
    });
}

// ---- The engine's entry -------------------------------------------------------------

int32_t LoginEngine::Impl::ForgetPasswordClick() {
    if (running()) return kEngineBusy;
    LoginForm form = prompts_.readForm();
    kest::config::ProfileTable table = store_.profileTable();
    auto found = table.find(form.connectionName);
    std::optional<kest::config::GatewayAddress> first;
    if (found != table.end()) first = kest::config::FirstAddress(found->second);
    // The request goes to the profile's first line (none without a profile).
    AttemptPtr attempt = begin(form.connectionName, false);
    attempt->setLine(first ? first->host : "", first ? first->port : "");
    if (form.connectionName.empty()) {
        attempt->setPhase(Phase::Ended);
        prompts_.showInformation(L("ForgetPasswordWarning"), "");
        return kEngineNotStarted;
    }
    const AttemptValues values = attempt->values();
    auto self = shared_from_this();
    RequestForgottenPassword(hops(), gateway_, prompts_, values.vpnaddr, PortOf(values),
                             [self, attempt](AttemptResult::Kind kind, int32_t code) {
                                 self->finish(attempt, kind, code);
                             });
    return kEngineStarted;
}

}  // namespace kest::login
