// The checks a profile passes before it is stored, whichever way it comes:
// typed into the editor and its address dialog, given to `kestvpn profiles
// add`, or read from a profile or settings file. Each refusal is the message
// key the editor or the address dialog shows.
#pragma once

#include <string>

#include "config/store/ConnectionProfile.h"

namespace kest::config {

// The address dialog's OK: "" when accepted, else "write_error_title" (a
// blank, or any control character, in the address), "pureNum_error_title"
// (the port holds something other than digits) or "write_vpnerror_title"
// (either is empty). Blanks and tabs at both ends are allowed, as typed.
std::string AddressEntryProblem(const std::string& address, const std::string& port);

// A profile from a file: "" when it may be stored, else the editor's key for
// the first field that fails: "connection_error_message" (no name, or a
// control character in it), "input_time_message" (no time-out text),
// "input_error_message" (no gateway entry,
// more than five, or an entry that is not an address and a port), or the
// address dialog's key for an entry.
std::string StoredProfileProblem(const ConnectionProfile& profile);

}  // namespace kest::config
