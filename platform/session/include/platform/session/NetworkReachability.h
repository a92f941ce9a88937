// SPDX-License-Identifier: Apache-2.0
// The network going away and coming back, and the way out changing, from
// QNetworkInformation (NetworkManager's back end on Linux). Without a back
// end nothing is ever reported and the network counts as there.
#pragma once

#include <QObject>
#include <functional>

namespace kest::platform {

class NetworkReachability : public QObject {
    Q_OBJECT
public:
    NetworkReachability(std::function<void(bool online)> onReachability, std::function<void()> onRouteChange,
                        QObject* parent = nullptr);
    bool available() const { return available_; }

private:
    bool available_ = false;
};

}  // namespace kest::platform
