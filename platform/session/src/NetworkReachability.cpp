// SPDX-License-Identifier: Apache-2.0
#include "platform/session/NetworkReachability.h"

#include <QNetworkInformation>

namespace kest::platform {

NetworkReachability::NetworkReachability(std::function<void(bool)> onReachability, std::function<void()> onRouteChange,
                                         QObject* parent)
    : QObject(parent) {
    available_ = QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    if (!available_) return;
    QNetworkInformation* info = QNetworkInformation::instance();
    connect(info, &QNetworkInformation::reachabilityChanged, this,
            [on = std::move(onReachability)](QNetworkInformation::Reachability r) {
                // Unknown says nothing; a local link alone reaches no gateway.
                if (r == QNetworkInformation::Reachability::Unknown) return;
                const bool online = r == QNetworkInformation::Reachability::Site ||
                                    r == QNetworkInformation::Reachability::Online;
                if (on) on(online);
            });
    connect(info, &QNetworkInformation::transportMediumChanged, this, [route = std::move(onRouteChange)] {
        if (route) route();
    });
}

}  // namespace kest::platform
