// SPDX-License-Identifier: Apache-2.0
// One KestVPN per user. The first instance holds the per-user instance lock
// (shared with the command-line client) and listens on a local socket beside
// it, in the same private folder; a second launch finds the lock taken, asks
// the first to reopen over that socket and ends. Messages are one short word.
#pragma once

#include <QObject>

#include <string>

#include "login/SingleInstance.h"

class QLocalServer;

namespace kest::app {

inline constexpr const char* kReopenSocketName = "KestVPN.reopen";
inline constexpr const char kReopenMessage[] = "reopen\n";

class InstanceChannel : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Primary,    // the lock is ours; reopen requests arrive as signals
        Secondary,  // another KestVPN runs and was asked to reopen
        Busy,       // the lock is taken by a process that does not listen (the command-line client)
        Unguarded,  // no private folder for the lock: runs without the guard
    };

    explicit InstanceChannel(QObject* parent = nullptr);
    ~InstanceChannel() override;

    // Takes the lock in folder (empty: the default private folder).
    Role start(const std::string& folder, std::string* detail);

signals:
    void reopenRequested();

private:
    void readRequest();

    login::InstanceLock lock_;
    QLocalServer* server_ = nullptr;
};

}  // namespace kest::app
