// SPDX-License-Identifier: Apache-2.0
// Shared set-up of the offscreen window tests of the settings area and the
// profile editor: a settings store over a scratch folder with an in-memory
// credential store, scripted alerts and file panels, and a recorder of the
// notifications the windows post.
#pragma once

#include <QWidget>
#include <any>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "config/store/ConnectionProfile.h"
#include "config/store/SettingsStore.h"
#include "platform/Alerts.h"
#include "platform/CredentialStore.h"
#include "platform/Defaults.h"
#include "platform/FilePanels.h"
#include "platform/NotificationCenter.h"

namespace windowtest {

using kest::platform::PlistValue;

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Names posted, with the object's text when it is one ("name=object").
class PostedNotifications {
public:
    explicit PostedNotifications(std::vector<std::string> names) {
        auto& center = kest::platform::NotificationCenter::shared();
        for (const std::string& name : names) {
            tokens_.push_back(center.addObserver(name, [this, name](const std::any& object) {
                std::string entry = name;
                if (const auto* text = std::any_cast<std::string>(&object)) entry += "=" + *text;
                else if (object.has_value()) entry += "=object";
                posted.push_back(entry);
            }));
        }
    }
    ~PostedNotifications() {
        for (auto token : tokens_) kest::platform::NotificationCenter::shared().removeObserver(token);
    }
    std::vector<std::string> posted;

private:
    std::vector<kest::platform::NotificationCenter::Token> tokens_;
};

struct Scratch {
    Scratch() {
        char pattern[] = "/tmp/kest-config-window.XXXXXX";
        folder = mkdtemp(pattern);
        defaults = std::make_unique<kest::platform::Defaults>(folder + "/defaults.plist");
        store = std::make_unique<kest::config::SettingsStore>(*defaults, credentials);
        kest::platform::SetCurrentAlerts(&alerts);
        kest::platform::SetCurrentFilePanels(&panels);
    }
    ~Scratch() {
        kest::platform::SetCurrentAlerts(nullptr);
        kest::platform::SetCurrentFilePanels(nullptr);
        store.reset();
        defaults.reset();
        std::filesystem::remove_all(folder);
    }

    kest::config::ConnectionProfile profile(const std::string& name, const std::string& type = "userItem",
                                            const std::string& method = "singleItem",
                                            std::vector<std::string> ports = {"443"}) {
        kest::config::ConnectionProfile p;
        p[kest::config::kConnectionName] = PlistValue(name);
        p[kest::config::kOverTime] = PlistValue(std::string("7"));
        p[kest::config::kConnectionType] = PlistValue(type);
        p[kest::config::kConnectionMethods] = PlistValue(method);
        PlistValue::Array entries;
        for (const auto& port : ports) entries.emplace_back(kest::config::MakeAddressEntry("gw.example", port));
        p[kest::config::kAddressAndPort] = PlistValue(entries);
        return p;
    }
    bool add(const kest::config::ConnectionProfile& p) { return store->storeProfile(p).ok; }

    std::vector<std::string> informationMessages() const {
        std::vector<std::string> out;
        for (const auto& i : alerts.informations()) out.push_back(i.message);
        return out;
    }

    std::string folder;
    std::unique_ptr<kest::platform::Defaults> defaults;
    kest::platform::MemoryCredentialStore credentials;
    std::unique_ptr<kest::config::SettingsStore> store;
    kest::platform::ScriptedAlerts alerts;
    kest::platform::ScriptedFilePanels panels;
};

template <typename W>
W* Child(QWidget* window, const char* name) {
    W* w = window->findChild<W*>(name);
    if (!w) qWarning("no control %s", name);
    return w;
}

}  // namespace windowtest
