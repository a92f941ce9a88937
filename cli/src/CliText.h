// SPDX-License-Identifier: Apache-2.0
// Texts the user reads, by key: the command-line client's own table
// (Resources/<lang>.lproj/Cli.strings) first, then the application's table,
// both in the user's language with English for keys it lacks.
#pragma once

#include <initializer_list>
#include <string>

namespace kest::cli {

std::string T(const std::string& key);

// Fills the "%@" places in order (common::FillPlaceholders).
std::string Fill(const std::string& text, std::initializer_list<std::string> args);

}  // namespace kest::cli
