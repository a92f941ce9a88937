// SPDX-License-Identifier: Apache-2.0
#include "ProfileWords.h"

namespace kest::cli {

namespace {
struct WordAndToken {
    const char* word;
    const char* token;
};
constexpr WordAndToken kTypes[] = {
    {"password", kest::config::kUserItem}, {"certificate", kest::config::kCertItem}, {"both", kest::config::kTwoItem}};
constexpr WordAndToken kMethods[] = {{"single", kest::config::kSingleItem},
                                     {"best", kest::config::kDoubleItem},
                                     {"backup", kest::config::kDoubleCopyItem}};

static_assert(static_cast<size_t>(kest::config::AuthType::TwoFactor) == 2);
static_assert(static_cast<size_t>(kest::config::LineMethod::DualBackup) == 2);

template <size_t N>
std::optional<std::string> TokenFor(const WordAndToken (&table)[N], const std::string& word) {
    for (const auto& entry : table)
        if (word == entry.word || word == entry.token) return std::string(entry.token);
    return std::nullopt;
}
}  // namespace

std::optional<std::string> TypeTokenFor(const std::string& word) { return TokenFor(kTypes, word); }
std::optional<std::string> MethodTokenFor(const std::string& word) { return TokenFor(kMethods, word); }

// The tables list the words in the order of the enumerations.
const char* WordFor(kest::config::AuthType type) { return kTypes[static_cast<size_t>(type)].word; }
const char* WordFor(kest::config::LineMethod method) { return kMethods[static_cast<size_t>(method)].word; }

}  // namespace kest::cli
