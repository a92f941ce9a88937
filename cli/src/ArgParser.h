// SPDX-License-Identifier: Apache-2.0
// Options of one command: flags, options with one value, options that take
// several values ("--address a:443 b:443" or repeated "--address").
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kest::cli {

enum class OptionKind { Flag, Value, Values };

struct OptionDef {
    std::string name;  // with the leading "--"
    OptionKind kind = OptionKind::Flag;
};

struct ParsedArgs {
    std::vector<std::string> positionals;
    std::map<std::string, std::vector<std::string>> options;  // flags map to an empty list
    bool help = false;

    bool has(const std::string& name) const { return options.count(name) != 0; }
    // The last value given for an option; fallback when it was not given.
    std::string value(const std::string& name, const std::string& fallback = {}) const;
    std::vector<std::string> values(const std::string& name) const;
};

// Parses the arguments after the command words. "--help" and "-h" are
// accepted everywhere. "--" ends the options. Answers false with the
// offending argument in *bad and the message key in *errorKey.
bool ParseArgs(const std::vector<std::string>& args, const std::vector<OptionDef>& defs, ParsedArgs* out,
               std::string* errorKey, std::string* bad);

}  // namespace kest::cli
