// SPDX-License-Identifier: Apache-2.0
#include "ArgParser.h"

namespace kest::cli {

std::string ParsedArgs::value(const std::string& name, const std::string& fallback) const {
    auto it = options.find(name);
    if (it == options.end() || it->second.empty()) return fallback;
    return it->second.back();
}

std::vector<std::string> ParsedArgs::values(const std::string& name) const {
    auto it = options.find(name);
    return it == options.end() ? std::vector<std::string>{} : it->second;
}

static const OptionDef* FindDef(const std::vector<OptionDef>& defs, const std::string& name) {
    for (const auto& s : defs)
        if (s.name == name) return &s;
    return nullptr;
}

bool ParseArgs(const std::vector<std::string>& args, const std::vector<OptionDef>& defs, ParsedArgs* out,
               std::string* errorKey, std::string* bad) {
    *out = ParsedArgs{};
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            out->positionals.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            out->help = true;
            continue;
        }
        std::string inlineValue;
        bool hasInline = false;
        size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasInline = true;
        }
        const OptionDef* def = FindDef(defs, arg);
        if (def == nullptr) {
            *errorKey = "cli_error_unknown_option";
            *bad = arg;
            return false;
        }
        auto& slot = out->options[arg];
        if (def->kind == OptionKind::Flag) {
            if (hasInline) {
                *errorKey = "cli_error_flag_value";
                *bad = arg;
                return false;
            }
            continue;
        }
        if (hasInline) {
            slot.push_back(inlineValue);
        } else if (i + 1 < args.size()) {
            slot.push_back(args[++i]);
        } else {
            *errorKey = "cli_error_missing_value";
            *bad = arg;
            return false;
        }
        if (def->kind == OptionKind::Values && !hasInline) {
            // Further words up to the next option belong to the same option.
            while (i + 1 < args.size() && args[i + 1].rfind("-", 0) != 0) slot.push_back(args[++i]);
        }
    }
    return true;
}

}  // namespace kest::cli
