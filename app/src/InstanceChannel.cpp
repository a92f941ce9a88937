// SPDX-License-Identifier: Apache-2.0
#include "app/InstanceChannel.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

namespace kest::app {
namespace {

// The first instance may still be starting: try a few times.
bool AskToReopen(const QString& path) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (socket.waitForConnected(500)) {
            socket.write(kReopenMessage, sizeof kReopenMessage - 1);
            bool sent = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            if (sent) return true;
        }
        QThread::msleep(250);
    }
    return false;
}

}  // namespace

InstanceChannel::InstanceChannel(QObject* parent) : QObject(parent) {}

InstanceChannel::~InstanceChannel() {
    if (server_) server_->close();
    login::ReleaseInstanceLock(&lock_);
}

InstanceChannel::Role InstanceChannel::start(const std::string& folderIn, std::string* detail) {
    std::string folder = folderIn.empty() ? login::InstanceLockFolder(detail) : folderIn;
    if (folder.empty()) return Role::Unguarded;
    const QString path = QString::fromStdString(folder + "/" + kReopenSocketName);
    int32_t state = login::AcquireInstanceLockIn(folder, &lock_, detail);
    if (state == login::kInstanceLockFailed) return Role::Unguarded;
    if (state == login::kInstanceRunning) return AskToReopen(path) ? Role::Secondary : Role::Busy;

    // The lock is ours, so a socket file left there is a dead instance's.
    QLocalServer::removeServer(path);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        if (detail) *detail = server_->errorString().toStdString();
        return Role::Primary;  // still the one instance; only reopening by launch is lost
    }
    connect(server_, &QLocalServer::newConnection, this, &InstanceChannel::readRequest);
    return Role::Primary;
}

void InstanceChannel::readRequest() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Only the one short word is read; anything longer is dropped.
            QByteArray data = socket->read(sizeof kReopenMessage);
            if (data == QByteArray(kReopenMessage, sizeof kReopenMessage - 1)) emit reopenRequested();
            socket->disconnectFromServer();
        });
    }
}

}  // namespace kest::app
