// SPDX-License-Identifier: Apache-2.0
// Small text helpers shared by the settings windows.
#pragma once

#include <QString>
#include <string>

#include "config/checks/CheckResult.h"
#include "config/store/StoreResult.h"

namespace kest::config {

inline QString Q(const std::string& s) { return QString::fromStdString(s); }
inline std::string S(const QString& s) { return s.toStdString(); }

// The text of a refused check: its key's text with "%@" filled by the detail.
std::string CheckMessage(const CheckResult& result);

// A message alert with one "OK": the key's text, nothing more.
void ShowKeyAlert(const std::string& text);

// A store change that did not go through: its message (or fallbackText when
// the store gave none), the reason to the log.
void ShowStoreFailure(const StoreResult& result, const std::string& fallbackText = {});

// Asks before an action that loses or replaces data. Cancel is the default
// and the answer when the question is closed; true only for actionButton.
bool ConfirmAction(const std::string& message, const std::string& informative, const std::string& actionButton);

// The key's text with its "%@" filled by value.
std::string FillKey(const char* key, const std::string& value);

}  // namespace kest::config
