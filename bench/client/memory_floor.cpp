// SPDX-License-Identifier: Apache-2.0
// The least a connected command-line client can hold resident: the same
// libraries and the same one-time work, nothing else. A QCoreApplication with
// its event loop, the system trust store loaded into an X509_STORE and handed
// to a TLS client context, one read from the credential store (which loads
// the Secret Service client), then idle. Prints "ready" once all of that is
// done; bench/client/idle_connect.py measures it beside kestvpn.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <qt6keychain/keychain.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);

    X509_STORE* store = X509_STORE_new();
    if (store == nullptr || X509_STORE_set_default_paths(store) != 1) {
        std::fprintf(stderr, "the system trust store cannot be loaded\n");
        return 1;
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) return 1;
    SSL_CTX_set1_cert_store(ctx, store);

    // A name nobody stores: the answer does not matter, loading the back end does.
    QKeychain::ReadPasswordJob job(QStringLiteral("com.varnel.sslvpnclient.KestVPN.floor"));
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(QStringLiteral("nobody"));
    QObject::connect(&job, &QKeychain::Job::finished, &app, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    QTimer::singleShot(0, &job, [&job] { job.start(); });
    int status = QCoreApplication::exec();
    SSL_CTX_free(ctx);
    X509_STORE_free(store);
    return status;
}
