// SPDX-License-Identifier: Apache-2.0
#include "AppTestSupport.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "LoopbackPorts.h"
#include "service/control/SvclientControl.h"
#include "gateway/KestVPNLib.h"
#include "gateway/Transport.h"
#include "platform/Bundle.h"
#include "platform/Localization.h"
#include "login/status/StatusFormat.h"

namespace apptest {

using namespace kest;

void UseBundleInEnglish() {
    platform::Bundle::setMainBundlePath(KEST_BUNDLE_DIR);
    platform::Localization::shared().load(platform::Bundle::main().resourcesPath(), "en");
}

CommandListener::CommandListener() {
    uint16_t port = 0;
    fd_ = testsupport::BindLoopbackUdp(&port);
    savedPort_ = g_iSvclientUDPPort;
    g_iSvclientUDPPort = port;
}

CommandListener::~CommandListener() {
    g_iSvclientUDPPort = savedPort_;
    if (fd_ >= 0) close(fd_);
}

std::vector<int32_t> CommandListener::commands(int quietMs) {
    timeval timeout{quietMs / 1000, (quietMs % 1000) * 1000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    for (;;) {
        unsigned char datagram[64];
        ssize_t n = recv(fd_, datagram, sizeof datagram, 0);
        if (n < 0) break;
        if (n != 12) continue;
        int32_t command;
        std::memcpy(&command, datagram + 4, 4);
        received_.push_back(command);
    }
    return received_;
}

GatewaySession::GatewaySession() {
    gateway_ = std::make_unique<kest::testbed::TestGateway>(kest::testbed::Scenario());
    if (gateway_->start() != 0) return;
    SetTrustAnchorFile(kest::testbed::certs::CaCert().c_str());
    loginResult_ = KestVPNLib::sharedInstace().LoginVPNSvrByUPwd("127.0.0.1", gateway_->port(), "alice",
                                                                "alice-pass", false, "", "");
}

GatewaySession::~GatewaySession() {
    KestVPNLib::sharedInstace().LogOutVPN("", 0);
    if (gateway_) gateway_->stop();
}

std::string GatewaySession::statusMessage() const {
    return kest::login::JoinStatusMessage("127.0.0.1", std::to_string(gateway_->port()));
}

size_t GatewaySession::logouts() const { return gateway_->requestsTo("/zent/login/logout").size(); }

}  // namespace apptest
