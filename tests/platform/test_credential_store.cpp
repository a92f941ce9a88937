// SPDX-License-Identifier: Apache-2.0
// The credential store: the real Secret Service (scripts/run-tests starts an
// unlocked gnome-keyring on a private session bus), its refusal when no store
// can be reached, and the in-memory store of the unit tests.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "TestSupport.h"
#include "platform/CredentialStore.h"
#include "platform/Localization.h"

using kest::platform::CredentialStatus;
using kest::platform::kCredentialService;

namespace {

bool HaveSessionBus() {
    const char* bus = getenv("DBUS_SESSION_BUS_ADDRESS");
    return bus && *bus;
}

std::string UniqueAccount(const char* what) {
    return std::string("platform-test-") + what + "-" + std::to_string(getpid());
}

const char* kChildSecret = "child-secret-Zq81";

}  // namespace

// Run by the refusal test in a child process whose session bus points nowhere.
// Prints "status <n> error <text>" for a write and a read, exit 0 when both
// failed as unavailable or refused.
int RunCredentialChild() {
    auto store = kest::platform::MakeSystemCredentialStore();
    auto w = store->write(kCredentialService, "child-account", kChildSecret);
    std::string secret = "stale";
    auto r = store->read(kCredentialService, "child-account", &secret);
    printf("write %d %s\nread %d %s\n", static_cast<int>(w.status), w.error.c_str(), static_cast<int>(r.status),
           r.error.c_str());
    bool refused = [](const kest::platform::CredentialResult& x) {
        return (x.status == CredentialStatus::Unavailable || x.status == CredentialStatus::Refused) &&
               !x.error.empty();
    }(w) && (r.status == CredentialStatus::Unavailable || r.status == CredentialStatus::Refused);
    return refused && secret.empty() ? 0 : 1;
}

TEST(SystemCredentialStore, WritesReadsAndRemovesOnTheSecretService) {
    if (!HaveSessionBus()) GTEST_SKIP() << "needs a session bus with a Secret Service: run scripts/run-tests";
    auto store = kest::platform::MakeSystemCredentialStore();
    const std::string account = UniqueAccount("roundtrip");
    const std::string secret = "pässwörd \"quoted\" 密码 \\ end";

    auto w = store->write(kCredentialService, account, secret);
    ASSERT_TRUE(w.ok()) << w.error;
    std::string read;
    auto r = store->read(kCredentialService, account, &read);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(read, secret);

    // secret-tool, another client of the same service, finds the item.
    auto lookup = testsupport::Run({"/usr/bin/secret-tool", "search", "--all", "user", account});
    EXPECT_NE(lookup.out.find(secret), std::string::npos) << lookup.out;

    // Another account of the same service is a separate item.
    std::string other;
    EXPECT_EQ(store->read(kCredentialService, account + "-other", &other).status, CredentialStatus::NotFound);

    ASSERT_TRUE(store->write(kCredentialService, account, "second").ok());
    ASSERT_TRUE(store->read(kCredentialService, account, &read).ok());
    EXPECT_EQ(read, "second");

    ASSERT_TRUE(store->remove(kCredentialService, account).ok());
    read = "stale";
    EXPECT_EQ(store->read(kCredentialService, account, &read).status, CredentialStatus::NotFound);
    EXPECT_EQ(read, "");
    EXPECT_TRUE(store->remove(kCredentialService, account).ok());  // already gone
}

TEST(SystemCredentialStore, UnreachableStoreIsAClearErrorAndTheSecretGoesNowhereElse) {
    testsupport::TempDir home;
    std::filesystem::create_directories(home.file(".config"));
    auto child = testsupport::Run({"/proc/self/exe", "--credential-child"},
                                  {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + home.file("no-bus"), "HOME=" + home.path(),
                                   "XDG_CONFIG_HOME=" + home.file(".config"),
                                   "XDG_DATA_HOME=" + home.file(".local/share"), "QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(child.status, 0) << child.out;

    // No fallback file anywhere in the child's home holds the secret.
    for (const auto& e : std::filesystem::recursive_directory_iterator(home.path())) {
        if (!e.is_regular_file()) continue;
        EXPECT_EQ(testsupport::ReadFile(e.path()).find(kChildSecret), std::string::npos) << e.path();
    }

    // The windows show a text for each failure.
    for (auto status : {CredentialStatus::Refused, CredentialStatus::Unavailable, CredentialStatus::NotFound}) {
        std::string key = kest::platform::CredentialErrorKey(status);
        EXPECT_FALSE(key.empty());
    }
    EXPECT_STREQ(kest::platform::CredentialErrorKey(CredentialStatus::Ok), "");
}

TEST(MemoryCredentialStore, KeepsItemsApartAndRefusesWhenTold) {
    kest::platform::MemoryCredentialStore store;
    ASSERT_TRUE(store.write("svc", "Office/password", "one").ok());
    ASSERT_TRUE(store.write("svc", "Home/password", "two").ok());
    ASSERT_TRUE(store.write("other", "Office/password", "three").ok());
    std::string s;
    ASSERT_TRUE(store.read("svc", "Office/password", &s).ok());
    EXPECT_EQ(s, "one");
    ASSERT_TRUE(store.read("other", "Office/password", &s).ok());
    EXPECT_EQ(s, "three");
    EXPECT_EQ(store.read("svc", "Nobody/password", &s).status, CredentialStatus::NotFound);
    EXPECT_EQ(s, "");

    store.refuse(CredentialStatus::Refused);
    auto w = store.write("svc", "Office/password", "changed");
    EXPECT_EQ(w.status, CredentialStatus::Refused);
    EXPECT_FALSE(w.error.empty());
    EXPECT_EQ(store.read("svc", "Office/password", &s).status, CredentialStatus::Refused);
    EXPECT_EQ(store.remove("svc", "Office/password").status, CredentialStatus::Refused);

    store.refuse(CredentialStatus::Ok);
    ASSERT_TRUE(store.read("svc", "Office/password", &s).ok());
    EXPECT_EQ(s, "one");  // nothing changed while refused
    ASSERT_TRUE(store.remove("svc", "Office/password").ok());
    EXPECT_EQ(store.items().size(), 2u);

    // The application's store can be replaced for tests.
    kest::platform::SetCurrentCredentialStore(&store);
    EXPECT_EQ(&kest::platform::CurrentCredentialStore(), &store);
    kest::platform::SetCurrentCredentialStore(nullptr);
    EXPECT_NE(&kest::platform::CurrentCredentialStore(), &store);
}
