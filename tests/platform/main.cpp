// SPDX-License-Identifier: Apache-2.0
// The platform tests run inside a QApplication (offscreen), as the windows,
// alerts, queues and the credential store need one. "--credential-child" and
// "--dispatch-exit-child" run the child programs of two tests instead.
#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

int RunCredentialChild();
int RunDispatchExitChild();

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc > 1 && strcmp(argv[1], "--credential-child") == 0) {
        QCoreApplication app(argc, argv);
        return RunCredentialChild();
    }
    if (argc > 1 && strcmp(argv[1], "--dispatch-exit-child") == 0) {
        QCoreApplication app(argc, argv);
        return RunDispatchExitChild();
    }
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
