// SPDX-License-Identifier: Apache-2.0
// The about window: version, the device feature code of this machine, the
// copyright text, the licence with a button that opens the bundle's list of
// third-party licences, and the application icon. Filled once when it is created;
// the shell keeps it for the whole run. Closing hides it.
#pragma once

#include <QWidget>

#include <functional>
#include <string>

namespace kest::app {

// True while the about window is visible.
bool IsAboutWndShow();

class ProductAboutViewController : public QWidget {
    Q_OBJECT
public:
    // featureCode answers the facade's device feature code (empty: none).
    explicit ProductAboutViewController(std::function<std::string()> featureCode, QWidget* parent = nullptr);
    ~ProductAboutViewController() override;

    void showWithFixedFrame();

protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace kest::app
