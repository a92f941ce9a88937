// SPDX-License-Identifier: Apache-2.0
// The three actions of the password and contact change dialog, free of any
// window: check the input, make the one gateway call, and say what the dialog
// does next. The dialog (or the command-line client) shows the outcome:
//   Refused  -> ShowInformationMessage(L(messageKey)); the dialog stays open
//   Failed   -> ShowVPNError(code); the dialog stays open with its fields
//   Changed  -> close the dialog, then for a password ShowRightMessage(), for
//               an e-mail address or phone number ShowInformationMessage(L(messageKey))
// Gateway calls run on the caller's thread (the main thread) and block it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class KestVPNLib;
namespace kest::gateway {
class Client;
}

namespace kest::account {

struct AccountOutcome {
    enum class Kind { Refused, Failed, Changed };
    Kind kind = Kind::Refused;
    std::string messageKey;  // Refused: why; Changed: the success text ("" for a password)
    int32_t code = 0;        // Failed: the result code of the gateway call

    bool closesDialog() const { return kind == Kind::Changed; }
};

// Where the dialog sends its requests. The port is the opener's integer; one
// outside 1..65534 reaches the facade as 0 and is refused there (code 100).
struct AccountGateway {
    std::string zentaddr;
    int32_t zentport = 0;
};

// What the checks refuse before any gateway call: a Refused outcome, or
// nothing when the change may be sent. Front ends that ask for more first
// (the command-line client's proxy credentials) check here before asking.
// Password: "Password_error_title" (PasswordChangeAllowed).
std::optional<AccountOutcome> PasswordChangeRefusal(const std::string& oldPassword, const std::string& newPassword,
                                                    const std::string& confirmation);
// E-mail address: "EmailError" for an empty text or a single space,
// "EmailErrorTitle" when it is no e-mail address.
std::optional<AccountOutcome> EmailChangeRefusal(const std::string& email);
// Phone number: "PhoneError", "PhoneErrorTitle".
std::optional<AccountOutcome> PhoneChangeRefusal(const std::string& phone);

// Each action reaches the gateway through a gateway::Client; the forms taking
// the facade itself are for the dialog, which holds the facade.

// Change password: the checks, then the gateway call. An empty username
// sends the request without a user name (the dialog opened from the status
// window).
AccountOutcome ChangePassword(kest::gateway::Client& client, const AccountGateway& gateway,
                              const std::string& username, const std::string& oldPassword,
                              const std::string& newPassword, const std::string& confirmation);
AccountOutcome ChangePassword(KestVPNLib& lib, const AccountGateway& gateway, const std::string& username,
                              const std::string& oldPassword, const std::string& newPassword,
                              const std::string& confirmation);

// Change the bound e-mail address; "EmailSuccessTilte" after the change.
AccountOutcome ChangeEmail(kest::gateway::Client& client, const AccountGateway& gateway, const std::string& email);
AccountOutcome ChangeEmail(KestVPNLib& lib, const AccountGateway& gateway, const std::string& email);

// Change the bound phone number; "PhoneSuccessTitle" after the change.
AccountOutcome ChangePhone(kest::gateway::Client& client, const AccountGateway& gateway, const std::string& phone);
AccountOutcome ChangePhone(KestVPNLib& lib, const AccountGateway& gateway, const std::string& phone);

}  // namespace kest::account
