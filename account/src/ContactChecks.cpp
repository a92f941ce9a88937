// SPDX-License-Identifier: Apache-2.0
#include "account/ContactChecks.h"

namespace kest::account {
namespace {

bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Dot-separated runs of word characters or "+", none of them empty.
bool IsLocalPart(const std::string& text, size_t end) {
    if (end == 0) return false;
    size_t runLength = 0;
    for (size_t i = 0; i < end; ++i) {
        char c = text[i];
        if (c == '.') {
            if (runLength == 0) return false;
            runLength = 0;
        } else if (IsWordChar(c) || c == '+') {
            ++runLength;
        } else {
            return false;
        }
    }
    return runLength > 0;
}

}  // namespace

bool checkEmail(const std::string& text) {
    size_t at = text.find('@');
    if (at == std::string::npos || !IsLocalPart(text, at)) return false;
    // After the "@": labels separated by single dots, at least two of them.
    size_t labels = 0;
    size_t labelLength = 0;
    for (size_t i = at + 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == '.') {
            if (labelLength == 0) return false;
            ++labels;
            labelLength = 0;
        } else if (IsWordChar(c)) {
            ++labelLength;
        } else {
            return false;
        }
    }
    if (labelLength == 0) return false;
    ++labels;
    return labels >= 2;
}

bool checkPhone(const std::string& text) {
    if (text.size() != 11) return false;
    for (char c : text)
        if (!IsDigit(c)) return false;
    if (text[0] != '1') return false;
    switch (text[1]) {
        case '3':
        case '7':
        case '8':
            return true;
        case '4':
            return text[2] == '7';
        case '5':
            return text[2] != '4';
        default:
            return false;
    }
}

bool PasswordChangeAllowed(const std::string& oldPassword, const std::string& newPassword,
                           const std::string& confirmation) {
    return newPassword == confirmation && newPassword != " " && confirmation != " " &&
           oldPassword != newPassword;
}

}  // namespace kest::account
