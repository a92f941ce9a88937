// SPDX-License-Identifier: Apache-2.0
// Every accessor copies exactly its bytes of the 1872-byte record, at the
// offsets svclient uses, and takes the lock exactly when it should.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

#include "TandemTestSupport.h"

namespace {

struct FieldCase {
    const char* name;
    size_t offset;
    size_t size;
    bool locked;
    std::function<int32_t(const uint8_t*)> set;  // empty: no setter
    std::function<int32_t(uint8_t*)> get;        // empty: no getter
};

template <typename T>
std::function<int32_t(const uint8_t*)> SetRecord(int32_t (*setter)(const T*)) {
    return [setter](const uint8_t* bytes) {
        T value;
        memcpy(&value, bytes, sizeof value);
        return setter(&value);
    };
}

template <typename T>
std::function<int32_t(uint8_t*)> GetRecord(int32_t (*getter)(T*)) {
    return [getter](uint8_t* bytes) {
        T value;
        memcpy(&value, bytes, sizeof value);
        int32_t ret = getter(&value);
        memcpy(bytes, &value, sizeof value);
        return ret;
    };
}

std::function<int32_t(const uint8_t*)> SetInt(int32_t (*setter)(int32_t)) {
    return [setter](const uint8_t* bytes) {
        int32_t value;
        memcpy(&value, bytes, sizeof value);
        return setter(value);
    };
}

std::function<int32_t(uint8_t*)> GetInt(int32_t (*getter)(int32_t*)) { return GetRecord<int32_t>(getter); }

const std::vector<FieldCase>& Cases() {
    static const std::vector<FieldCase> cases = {
        {"RunTimeSHMMStatus", 8, 40, false, SetRecord(&SHMEM_SetRunTimeSHMMStatus), nullptr},
        {"RunTimeSHMMStatus(get)", 8, 40, true, nullptr, GetRecord(&SHMEM_GetRunTimeSHMMStatus)},
        {"RecvBytes", 32, 8, false,
         [](const uint8_t* b) {
             unsigned long long v;
             memcpy(&v, b, 8);
             return SHMEM_SetRecvBytes(v);
         },
         [](uint8_t* b) {
             unsigned long long v;
             memcpy(&v, b, 8);
             int32_t ret = SHMEM_GetRecvBytes(&v);
             memcpy(b, &v, 8);
             return ret;
         }},
        {"SendBytes", 40, 8, false,
         [](const uint8_t* b) {
             uint64_t v;
             memcpy(&v, b, 8);
             return SHMEM_SetSendBytes(v);
         },
         GetRecord<uint64_t>(&SHMEM_GetSendBytes)},
        {"RunTimeVPN", 48, 248, false, SetRecord(&SHMEM_SetRunTimeVPN), GetRecord(&SHMEM_GetRunTimeVPN)},
        {"ZEntParam", 296, 64, false, SetRecord(&SHMEM_SetZEntParam), GetRecord(&SHMEM_GetZEntParam)},
        {"LoginAuthParam", 360, 404, false, SetRecord(&SHMEM_SetLoginAuthParam), GetRecord(&SHMEM_GetLoginAuthParam)},
        {"OperationParam", 764, 16, true, SetRecord(&SHMEM_SetOperationParam), GetRecord(&SHMEM_GetOperationParam)},
        {"ProxyParam", 780, 804, false, SetRecord(&SHMEM_SetProxyParam), GetRecord(&SHMEM_GetProxyParam)},
        {"FdInformation", 1840, 28, false, nullptr, GetRecord(&SHMEM_GetFdInformation)},
        {"LocalRecvFd", 1840, 4, true, SetInt(&SHMEM_SetLocalRecvFd), GetInt(&SHMEM_GetLocalRecvFd)},
        {"LocalSendFd", 1844, 4, true, SetInt(&SHMEM_SetLocalSendFd), GetInt(&SHMEM_GetLocalSendFd)},
        {"CommandUdpFd(set)", 1848, 6, true,
         [](const uint8_t* b) {
             int32_t fd;
             uint16_t port;
             memcpy(&fd, b, 4);
             memcpy(&port, b + 4, 2);
             return SHMEM_SetCommandUdpFd(fd, port);
         },
         nullptr},
        {"CommandUdpFd(get)", 1848, 6, false, nullptr,
         [](uint8_t* b) {
             int32_t fd;
             uint16_t port;
             memcpy(&fd, b, 4);
             memcpy(&port, b + 4, 2);
             int32_t ret = SHMEM_GetCommandUdpFd(&fd, &port);
             memcpy(b, &fd, 4);
             memcpy(b + 4, &port, 2);
             return ret;
         }},
        {"SSLFd", 1856, 4, true, SetInt(&SHMEM_SetSSLFd), GetInt(&SHMEM_GetSSLFd)},
        {"ReconnectSSLFd", 1860, 4, false, SetInt(&SHMEM_SetReconnectSSLFd), GetInt(&SHMEM_GetReconnectSSLFd)},
        {"DNSFd", 1864, 4, true, SetInt(&SHMEM_SetDNSFd), GetInt(&SHMEM_GetDNSFd)},
    };
    return cases;
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + 1) | 1;
    return bytes;
}

uint8_t* Bytes(_NET_ACCESS_SHARE_MEMORY& record) { return reinterpret_cast<uint8_t*>(&record); }

// A record in this process's memory stands in for the segment; the locking
// accessors still take the real lock on the real lock file.
class RecordLayout : public ::testing::Test {
protected:
    void SetUp() override {
        tandem_test::CleanMachine();
        memset(&record_, 0, sizeof record_);
        g_pNetAccessShareMemory = &record_;
    }
    void TearDown() override {
        g_pNetAccessShareMemory = nullptr;
        DestoryMomoryLock();
        tandem_test::CleanMachine();
    }
    void CloseLockFile() { CloseMemoryLock(); }
    alignas(8) _NET_ACCESS_SHARE_MEMORY record_;
};

TEST_F(RecordLayout, EverySetterWritesOnlyItsOwnBytesAndLocksAsTabled) {
    for (const FieldCase& c : Cases()) {
        if (!c.set) continue;
        SCOPED_TRACE(c.name);
        memset(&record_, 0, sizeof record_);
        CloseLockFile();
        std::vector<uint8_t> pattern = Pattern(c.size, static_cast<uint8_t>(c.offset));
        ASSERT_EQ(0, c.set(pattern.data()));
        for (size_t i = 0; i < sizeof record_; ++i) {
            bool inside = i >= c.offset && i < c.offset + c.size;
            ASSERT_EQ(inside ? pattern[i - c.offset] : 0, Bytes(record_)[i]) << "record offset " << i;
        }
        // The lock file is opened exactly by the accessors that take the lock.
        EXPECT_EQ(c.locked, g_fdlock >= 0);
    }
}

TEST_F(RecordLayout, EveryGetterReadsItsOwnBytesAndLocksAsTabled) {
    for (size_t i = 0; i < sizeof record_; ++i) Bytes(record_)[i] = static_cast<uint8_t>(i * 13 + 5);
    for (const FieldCase& c : Cases()) {
        if (!c.get) continue;
        SCOPED_TRACE(c.name);
        CloseLockFile();
        std::vector<uint8_t> out(c.size, 0);
        ASSERT_EQ(0, c.get(out.data()));
        EXPECT_EQ(0, memcmp(out.data(), Bytes(record_) + c.offset, c.size));
        EXPECT_EQ(c.locked, g_fdlock >= 0);
    }
}

TEST_F(RecordLayout, WithoutAttachedRecordEveryAccessorFailsAndTouchesNothing) {
    g_pNetAccessShareMemory = nullptr;
    for (const FieldCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> buffer(c.size, 0x5a);
        if (c.set) {
            EXPECT_NE(0, c.set(buffer.data()));
        }
        if (c.get) {
            EXPECT_NE(0, c.get(buffer.data()));
            EXPECT_EQ(std::vector<uint8_t>(c.size, 0x5a), buffer);
        }
    }
    EXPECT_NE(0, SHMEM_InitFdInformation());
    EXPECT_EQ(0, ResetShareMemory());
}

TEST_F(RecordLayout, NullBufferIsRefused) {
    EXPECT_EQ(TANDEM_BAD_ARGUMENT, SHMEM_GetRunTimeSHMMStatus(nullptr));
    EXPECT_EQ(TANDEM_BAD_ARGUMENT, SHMEM_SetZEntParam(nullptr));
    EXPECT_EQ(TANDEM_BAD_ARGUMENT, SHMEM_GetRecvBytes(nullptr));
    int32_t fd = 0;
    EXPECT_EQ(TANDEM_BAD_ARGUMENT, SHMEM_GetCommandUdpFd(&fd, nullptr));
}

TEST_F(RecordLayout, InitFdInformationZeroesExactlyTheDescriptorBlock) {
    memset(&record_, 0xab, sizeof record_);
    ASSERT_EQ(0, SHMEM_InitFdInformation());
    for (size_t i = 0; i < sizeof record_; ++i) {
        bool inside = i >= 1840 && i < 1868;
        ASSERT_EQ(inside ? 0x00 : 0xab, Bytes(record_)[i]) << "record offset " << i;
    }
}

TEST_F(RecordLayout, ResetRecordReadsAsNoSession) {
    memset(&record_, 0xff, sizeof record_);
    ASSERT_EQ(0, ResetShareMemory());
    _RUNTIME_SHMMSTATUS status;
    _RUNTIME_VPN vpn;
    _FD_INFORMATION fds;
    memset(&status, 0x11, sizeof status);
    memset(&vpn, 0x11, sizeof vpn);
    memset(&fds, 0x11, sizeof fds);
    ASSERT_EQ(0, SHMEM_GetRunTimeSHMMStatus(&status));
    ASSERT_EQ(0, SHMEM_GetRunTimeVPN(&vpn));
    ASSERT_EQ(0, SHMEM_GetFdInformation(&fds));
    EXPECT_EQ(0u, status.nWorkStatus);
    EXPECT_EQ(0u, vpn.dwVirtualIP);
    EXPECT_EQ(0, fds.usCommandUdpPort);
    for (size_t i = 0; i < sizeof record_; ++i) ASSERT_EQ(0, Bytes(record_)[i]);
}

TEST_F(RecordLayout, CountersAndCommandPortMeetTheirRecords) {
    ASSERT_EQ(0, SHMEM_SetRecvBytes(0x1122334455667788ULL));
    ASSERT_EQ(0, SHMEM_SetSendBytes(42));
    ASSERT_EQ(0, SHMEM_SetSSLFd(11));
    ASSERT_EQ(0, SHMEM_SetDNSFd(12));
    ASSERT_EQ(0, SHMEM_SetCommandUdpFd(7, 51000));

    _RUNTIME_SHMMSTATUS status{};
    ASSERT_EQ(0, SHMEM_GetRunTimeSHMMStatus(&status));
    EXPECT_EQ(0x1122334455667788ULL, status.ullRecvBytes);
    EXPECT_EQ(42u, status.ullSendBytes);

    _FD_INFORMATION fds{};
    ASSERT_EQ(0, SHMEM_GetFdInformation(&fds));
    EXPECT_EQ(7, fds.nCommandUdpFd);
    EXPECT_EQ(51000, fds.usCommandUdpPort);
    EXPECT_EQ(11, fds.nSSLFd);
    EXPECT_EQ(12, fds.nDNSFd);
    EXPECT_EQ(0, fds.nLocalRecvFd);
}

// A lock that cannot be taken leaves both the record and the caller's buffer
// as they were.
TEST_F(RecordLayout, FailedLockChangesNeitherRecordNorBuffer) {
    CloseLockFile();
    unlink(TANDEM_LOCK_FILE);
    ASSERT_EQ(0, symlink("/tmp/kest-tandem-lock-target", TANDEM_LOCK_FILE));
    memset(&record_, 0x33, sizeof record_);
    tandem_test::JotterLines log;

    for (const FieldCase& c : Cases()) {
        if (!c.locked) continue;
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> buffer(c.size, 0x5a);
        if (c.set) {
            EXPECT_EQ(TANDEM_ERR_LOCK_FILE, c.set(buffer.data()));
        }
        if (c.get) {
            EXPECT_EQ(TANDEM_ERR_LOCK_FILE, c.get(buffer.data()));
        }
        EXPECT_EQ(std::vector<uint8_t>(c.size, 0x5a), buffer);
        for (size_t i = 0; i < sizeof record_; ++i) ASSERT_EQ(0x33, Bytes(record_)[i]);
    }
    EXPECT_EQ(TANDEM_ERR_LOCK_FILE, SHMEM_InitFdInformation());
    EXPECT_FALSE(tandem_test::PathExists("/tmp/kest-tandem-lock-target"));
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ("2:ERROR: AcquireMemoryLock: open share memory lock file false! ", log.lines().front());
    unlink(TANDEM_LOCK_FILE);
}

}  // namespace
