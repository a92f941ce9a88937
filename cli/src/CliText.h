// Texts the user reads, by key: the command-line client's own table
// (Resources/<lang>.lproj/Cli.strings) first, then the application's table.
#pragma once

#include <initializer_list>
#include <string>

namespace kest::cli {

// Loads the command-line table for the user's language (English when that
// language has none). Safe to call more than once.
void LoadCliTexts(const std::string& resourcesDir, const std::string& language);

std::string T(const std::string& key);

// Fills "%@" (or "%s") placeholders in order.
std::string Fill(const std::string& text, std::initializer_list<std::string> args);

}  // namespace kest::cli
