// SPDX-License-Identifier: Apache-2.0
#include "platform/Alerts.h"

#include <atomic>

#include "platform/Log.h"

namespace kest::platform {
namespace {
std::atomic<Alerts*> g_alerts{nullptr};
}  // namespace

Alerts::~Alerts() = default;

Alerts& CurrentAlerts() {
    Alerts* a = g_alerts.load();
    if (a) return *a;
    static UnattendedAlerts unattended;
    return unattended;
}

void SetCurrentAlerts(Alerts* alerts) { g_alerts.store(alerts); }

AlertKind ShownKind(const AlertRequest& request) {
    if (request.kind != AlertKind::Automatic) return request.kind;
    return request.buttons.size() > 1 || !request.fields.empty() ? AlertKind::Question : AlertKind::Information;
}

// Message and informative texts only: the fields may hold what a user typed.
void UnattendedAlerts::information(const std::string& message, const std::string& informative) {
    Log("Alert with nobody to see it: %s%s%s", message.c_str(), informative.empty() ? "" : " - ",
        informative.c_str());
}

AlertResponse UnattendedAlerts::run(const AlertRequest& request) {
    Log("Alert with nobody to answer it, taken as dismissed: %s%s%s", request.message.c_str(),
        request.informative.empty() ? "" : " - ", request.informative.c_str());
    AlertResponse response;
    response.button = -1;
    for (const auto& field : request.fields) response.fieldTexts.push_back(field.text);
    return response;
}

void ScriptedAlerts::information(const std::string& message, const std::string& informative) {
    std::lock_guard lock(mutex_);
    informations_.push_back({message, informative});
}

AlertResponse ScriptedAlerts::run(const AlertRequest& request) {
    AlertResponse response;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (!queue_.empty()) {
            response = std::move(queue_.front());
            queue_.pop_front();
        }
    }
    // Image clicks call back into the caller, outside the lock.
    for (int i = 0; i < response.imageClicks; ++i)
        for (const auto& field : request.fields)
            if (field.reloadImage) field.reloadImage();
    // Fields the script does not answer keep their initial text.
    for (size_t i = response.fieldTexts.size(); i < request.fields.size(); ++i)
        response.fieldTexts.push_back(request.fields[i].text);
    response.fieldTexts.resize(request.fields.size());
    return response;
}

void ScriptedAlerts::queueResponse(AlertResponse response) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(response));
}

std::vector<AlertRequest> ScriptedAlerts::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<ScriptedAlerts::Information> ScriptedAlerts::informations() const {
    std::lock_guard lock(mutex_);
    return informations_;
}

void ScriptedAlerts::clear() {
    std::lock_guard lock(mutex_);
    queue_.clear();
    requests_.clear();
    informations_.clear();
}

}  // namespace kest::platform
