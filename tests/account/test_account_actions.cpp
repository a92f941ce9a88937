// SPDX-License-Identifier: Apache-2.0
// The account dialog's three actions against the test gateway.
#include <gtest/gtest.h>

#include "account/AccountActions.h"
#include "gateway/KestVPNLib.h"
#include "gateway/Transport.h"
#include "testbed/gateway/TestGateway.h"

using namespace kest::account;

namespace {

class AccountActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetTrustAnchorFile(kest::testbed::certs::CaCert().c_str());
        start(kest::testbed::Scenario());
    }
    void TearDown() override { lib_.LogOutVPN("", 0); }
    void start(const kest::testbed::Scenario& scenario) {
        lib_.LogOutVPN("", 0);
        gw_ = std::make_unique<kest::testbed::TestGateway>(scenario);
        ASSERT_EQ(gw_->start(), 0);
        where_ = {"127.0.0.1", gw_->port()};
        // A connected user: the mail and phone changes carry the session.
        ASSERT_EQ(lib_.GetLoginParam("127.0.0.1", gw_->port()), 0);
        ASSERT_EQ(lib_.LoginVPNSvrByUPwd("127.0.0.1", gw_->port(), "alice", "alice-pass", false, "", ""), 0);
        gw_->clearRecords();
    }
    size_t requests() const { return gw_->requests().size(); }

    KestVPNLib& lib_ = KestVPNLib::sharedInstace();
    std::unique_ptr<kest::testbed::TestGateway> gw_;
    AccountGateway where_;
};

TEST_F(AccountActionsTest, RefusedInputSendsNothing) {
    const struct {
        AccountOutcome outcome;
        const char* key;
    } cases[] = {
        {ChangePassword(lib_, where_, "alice", "alice-pass", "new", "other"), "Password_error_title"},
        {ChangePassword(lib_, where_, "alice", "alice-pass", " ", " "), "Password_error_title"},
        {ChangePassword(lib_, where_, "alice", "same", "same", "same"), "Password_error_title"},
        {ChangeEmail(lib_, where_, ""), "EmailError"},
        {ChangeEmail(lib_, where_, " "), "EmailError"},
        {ChangeEmail(lib_, where_, "first..last@example.com"), "EmailErrorTitle"},
        {ChangePhone(lib_, where_, ""), "PhoneError"},
        {ChangePhone(lib_, where_, " "), "PhoneError"},
        {ChangePhone(lib_, where_, "15412345678"), "PhoneErrorTitle"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.outcome.kind, AccountOutcome::Kind::Refused) << c.key;
        EXPECT_EQ(c.outcome.messageKey, c.key);
        EXPECT_FALSE(c.outcome.closesDialog());
    }
    EXPECT_EQ(requests(), 0u);
}

TEST_F(AccountActionsTest, ChangesReachTheGatewayAndCloseTheDialog) {
    AccountOutcome mail = ChangeEmail(lib_, where_, "a_b-c@new-mail.example");
    EXPECT_EQ(mail.kind, AccountOutcome::Kind::Changed);
    EXPECT_EQ(mail.messageKey, "EmailSuccessTilte");
    AccountOutcome phone = ChangePhone(lib_, where_, "14712345678");
    EXPECT_EQ(phone.kind, AccountOutcome::Kind::Changed);
    EXPECT_EQ(phone.messageKey, "PhoneSuccessTitle");
    kest::testbed::Account account;
    ASSERT_TRUE(gw_->account("alice", &account));
    EXPECT_EQ(account.email, "a_b-c@new-mail.example");
    EXPECT_EQ(account.phone, "14712345678");

    // An empty new password with a non-empty old one is sent: the gateway decides.
    AccountOutcome empty = ChangePassword(lib_, where_, "alice", "alice-pass", "", "");
    EXPECT_NE(empty.kind, AccountOutcome::Kind::Refused);
    EXPECT_EQ(gw_->requestsTo("/zent/chg_pwd").size(), 1u);

    AccountOutcome pwd = ChangePassword(lib_, where_, "alice", "alice-pass", "next-pass", "next-pass");
    EXPECT_EQ(pwd.kind, AccountOutcome::Kind::Changed);
    EXPECT_TRUE(pwd.closesDialog());
    ASSERT_TRUE(gw_->account("alice", &account));
    EXPECT_EQ(account.password, "next-pass");
}

TEST_F(AccountActionsTest, GatewayRefusalsAreFailuresWithTheirCode) {
    kest::testbed::Scenario scenario;
    scenario.passwordChangeRefusal = -40002;
    scenario.mailChangeRefusal = -40010;
    scenario.phoneChangeRefusal = -40011;
    start(scenario);
    AccountOutcome pwd = ChangePassword(lib_, where_, "alice", "alice-pass", "next", "next");
    EXPECT_EQ(pwd.kind, AccountOutcome::Kind::Failed);
    EXPECT_EQ(pwd.code, 40002);
    AccountOutcome mail = ChangeEmail(lib_, where_, "x@y.z");
    EXPECT_EQ(mail.kind, AccountOutcome::Kind::Failed);
    EXPECT_EQ(mail.code, -40010);
    AccountOutcome phone = ChangePhone(lib_, where_, "13812345678");
    EXPECT_EQ(phone.kind, AccountOutcome::Kind::Failed);
    EXPECT_EQ(phone.code, -40011);
    EXPECT_FALSE(phone.closesDialog());

    // A port that does not fit 16 bits is refused by the facade, not wrapped.
    AccountGateway wrapped{"127.0.0.1", 65536 + gw_->port()};
    gw_->clearRecords();
    AccountOutcome refused = ChangeEmail(lib_, wrapped, "x@y.z");
    EXPECT_EQ(refused.kind, AccountOutcome::Kind::Failed);
    EXPECT_EQ(refused.code, 100);
    EXPECT_EQ(gw_->connectionCount(), 0u);
}

}  // namespace
