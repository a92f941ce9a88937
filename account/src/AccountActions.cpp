// SPDX-License-Identifier: Apache-2.0
#include "account/AccountActions.h"

#include "account/ContactChecks.h"
#include "gateway/FacadeClient.h"

namespace kest::account {
namespace {

uint16_t Port(const AccountGateway& gateway) {
    // A value that does not fit 16 bits must not wrap to another port.
    if (gateway.zentport < 0 || gateway.zentport > 65535) return 0;
    return static_cast<uint16_t>(gateway.zentport);
}

AccountOutcome Refused(const char* key) { return {AccountOutcome::Kind::Refused, key, 0}; }

AccountOutcome FromResult(int32_t result, const char* successKey) {
    if (result == 0) return {AccountOutcome::Kind::Changed, successKey, 0};
    return {AccountOutcome::Kind::Failed, "", result};
}

}  // namespace

std::optional<AccountOutcome> PasswordChangeRefusal(const std::string& oldPassword, const std::string& newPassword,
                                                    const std::string& confirmation) {
    if (!PasswordChangeAllowed(oldPassword, newPassword, confirmation)) return Refused("Password_error_title");
    return std::nullopt;
}

std::optional<AccountOutcome> EmailChangeRefusal(const std::string& email) {
    if (email.empty() || email == " ") return Refused("EmailError");
    if (!checkEmail(email)) return Refused("EmailErrorTitle");
    return std::nullopt;
}

std::optional<AccountOutcome> PhoneChangeRefusal(const std::string& phone) {
    if (phone.empty() || phone == " ") return Refused("PhoneError");
    if (!checkPhone(phone)) return Refused("PhoneErrorTitle");
    return std::nullopt;
}

AccountOutcome ChangePassword(kest::gateway::Client& client, const AccountGateway& gateway,
                              const std::string& username, const std::string& oldPassword,
                              const std::string& newPassword, const std::string& confirmation) {
    if (auto refused = PasswordChangeRefusal(oldPassword, newPassword, confirmation)) return *refused;
    return FromResult(client.changePassword(gateway.zentaddr, Port(gateway), username, oldPassword, newPassword), "");
}

AccountOutcome ChangeEmail(kest::gateway::Client& client, const AccountGateway& gateway, const std::string& email) {
    if (auto refused = EmailChangeRefusal(email)) return *refused;
    return FromResult(client.changeMail(gateway.zentaddr, Port(gateway), email), "EmailSuccessTilte");
}

AccountOutcome ChangePhone(kest::gateway::Client& client, const AccountGateway& gateway, const std::string& phone) {
    if (auto refused = PhoneChangeRefusal(phone)) return *refused;
    return FromResult(client.changePhone(gateway.zentaddr, Port(gateway), phone), "PhoneSuccessTitle");
}

AccountOutcome ChangePassword(KestVPNLib& lib, const AccountGateway& gateway, const std::string& username,
                              const std::string& oldPassword, const std::string& newPassword,
                              const std::string& confirmation) {
    kest::gateway::FacadeClient client(lib);
    return ChangePassword(client, gateway, username, oldPassword, newPassword, confirmation);
}

AccountOutcome ChangeEmail(KestVPNLib& lib, const AccountGateway& gateway, const std::string& email) {
    kest::gateway::FacadeClient client(lib);
    return ChangeEmail(client, gateway, email);
}

AccountOutcome ChangePhone(KestVPNLib& lib, const AccountGateway& gateway, const std::string& phone) {
    kest::gateway::FacadeClient client(lib);
    return ChangePhone(client, gateway, phone);
}

}  // namespace kest::account
