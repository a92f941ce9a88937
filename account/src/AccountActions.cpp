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

AccountOutcome btnBeOKAction(kest::gateway::Client& client, const AccountGateway& gateway,
                             const std::string& username, const std::string& oldPassword,
                             const std::string& newPassword, const std::string& confirmation) {
    if (!PasswordChangeAllowed(oldPassword, newPassword, confirmation)) return Refused("Password_error_title");
    return FromResult(client.changePassword(gateway.zentaddr, Port(gateway), username, oldPassword, newPassword), "");
}

AccountOutcome ChangeEmailButtonClick(kest::gateway::Client& client, const AccountGateway& gateway,
                                      const std::string& email) {
    if (email.empty() || email == " ") return Refused("EmailError");
    if (!checkEmail(email)) return Refused("EmailErrorTitle");
    return FromResult(client.changeMail(gateway.zentaddr, Port(gateway), email), "EmailSuccessTilte");
}

AccountOutcome ChangePhoneButtonClick(kest::gateway::Client& client, const AccountGateway& gateway,
                                      const std::string& phone) {
    if (phone.empty() || phone == " ") return Refused("PhoneError");
    if (!checkPhone(phone)) return Refused("PhoneErrorTitle");
    return FromResult(client.changePhone(gateway.zentaddr, Port(gateway), phone), "PhoneSuccessTitle");
}

AccountOutcome btnBeOKAction(KestVPNLib& lib, const AccountGateway& gateway, const std::string& username,
                             const std::string& oldPassword, const std::string& newPassword,
                             const std::string& confirmation) {
    kest::gateway::FacadeClient client(lib);
    return btnBeOKAction(client, gateway, username, oldPassword, newPassword, confirmation);
}

AccountOutcome ChangeEmailButtonClick(KestVPNLib& lib, const AccountGateway& gateway, const std::string& email) {
    kest::gateway::FacadeClient client(lib);
    return ChangeEmailButtonClick(client, gateway, email);
}

AccountOutcome ChangePhoneButtonClick(KestVPNLib& lib, const AccountGateway& gateway, const std::string& phone) {
    kest::gateway::FacadeClient client(lib);
    return ChangePhoneButtonClick(client, gateway, phone);
}

}  // namespace kest::account
