// SPDX-License-Identifier: Apache-2.0
// Alerts as Qt widget dialogs, for the programs with windows (link
// kest_platform_gui); each installs them with SetCurrentAlerts at start.
#pragma once

#include <functional>

#include "platform/Alerts.h"

class QWidget;

namespace kest::platform {

// Qt widgets: a small dialog with the message, the fields and the buttons.
// Texts are shown as plain text (they may come from a gateway: no markup, no
// links). Object names: the dialog "alert", buttons "alertButton<i>" and
// fields "alertField<i>" in request order, the image "alertImage". Calls from
// other threads are run on the main thread while the caller waits.
class QtAlerts : public Alerts {
public:
    void information(const std::string& message, const std::string& informative) override;
    AlertResponse run(const AlertRequest& request) override;

    // Called on the main thread each time an alert dialog has been shown,
    // before it waits for the user; the hook may grab the dialog and answer
    // it (click a button) at once. Tests and the screenshot tool use it.
    // nullptr removes the hook.
    using ShownHook = std::function<void(QWidget* dialog)>;
    static void setShownHook(ShownHook hook);
};

}  // namespace kest::platform
