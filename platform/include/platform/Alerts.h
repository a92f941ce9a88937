// SPDX-License-Identifier: Apache-2.0
// Alerts: information messages and questions with buttons and text fields.
// Code talks to CurrentAlerts(); the application installs QtAlerts
// (platform/QtAlerts.h, in kest_platform_gui), the command-line client its
// terminal alerts, tests ScriptedAlerts.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kest::platform {

struct AlertField {
    std::string label = {};
    bool secure = false;    // password field: typed text is not shown
    std::string text = {};  // initial text
    // An image shown between label and field (a graphic verification code),
    // as received (PNG, JPEG, GIF, BMP; anything else shows as no image).
    // The image area is there when there are bytes or a reloadImage: clicking
    // it calls reloadImage, whose answer replaces the image (an empty or
    // unreadable answer keeps it), so a code that failed to load the first
    // time can still be fetched. QtAlerts calls reloadImage on a background
    // thread, one call at a time, and run() returns only after the last call
    // has finished (a reload is a gateway exchange and must not overlap the
    // caller's next one).
    // (Default initializers on every member keep brace and designated
    // initialization free of missing-initializer warnings.)
    std::vector<uint8_t> image = {};
    std::function<std::vector<uint8_t>()> reloadImage = nullptr;
};

// What an alert is about, shown by its icon. Automatic: a question when it
// offers a choice (more than one button, or fields), else information.
enum class AlertKind { Automatic, Information, Question, Warning, Error };

struct AlertRequest {
    std::string message = {};
    std::string informative = {};
    std::vector<std::string> buttons = {};  // first is the default; none means one "OK"
    std::vector<AlertField> fields = {};
    bool modal = true;  // application-modal; false: free-standing, other windows stay usable
    // The answer when the alert is closed without a button (Escape, the
    // window's close button); -1: the last button.
    int cancelButton = -1;
    AlertKind kind = AlertKind::Automatic;
};

// The kind a request is shown as (Automatic resolved).
AlertKind ShownKind(const AlertRequest& request);

struct AlertResponse {
    int button = 0;  // index into buttons, 0 = first
    std::vector<std::string> fieldTexts;
    // Scripted answers only: how often the user clicks each field's image
    // (calling its reloadImage) before answering.
    int imageClicks = 0;
};

class Alerts {
public:
    virtual ~Alerts();
    // A message with one "OK" button (information kind); returns once it is dismissed.
    virtual void information(const std::string& message, const std::string& informative) = 0;
    // Shows the alert and waits for a button; answers the button and the
    // fields' texts (one per field, in order).
    virtual AlertResponse run(const AlertRequest& request) = 0;
};

// The installed alerts; UnattendedAlerts while none are.
Alerts& CurrentAlerts();
void SetCurrentAlerts(Alerts* alerts);

// What answers when no alerts were installed: nobody is there to ask. The
// messages go to the log (never the fields' texts) and every question is
// answered as dismissed unanswered: button -1, which no caller takes for
// its first (go-ahead) button, and the fields' initial texts.
class UnattendedAlerts : public Alerts {
public:
    void information(const std::string& message, const std::string& informative) override;
    AlertResponse run(const AlertRequest& request) override;
};

// For tests: records every alert and answers from a queue. With the queue
// empty, run() answers the first button and the fields' initial texts.
class ScriptedAlerts : public Alerts {
public:
    struct Information {
        std::string message;
        std::string informative;
    };

    void information(const std::string& message, const std::string& informative) override;
    AlertResponse run(const AlertRequest& request) override;

    void queueResponse(AlertResponse response);
    void queueButton(int button) { queueResponse(AlertResponse{button, {}}); }

    std::vector<AlertRequest> requests() const;
    std::vector<Information> informations() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::deque<AlertResponse> queue_;
    std::vector<AlertRequest> requests_;
    std::vector<Information> informations_;
};

}  // namespace kest::platform
