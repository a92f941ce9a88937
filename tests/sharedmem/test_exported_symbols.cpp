// SPDX-License-Identifier: Apache-2.0
// svclient binds to libtandem by name: the dynamic symbol table must hold
// exactly the operations, the accessors (two under their C++ names) and the
// two globals, and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

std::set<std::string> DefinedDynamicSymbols(const std::string& library) {
    std::set<std::string> names;
    std::string command = std::string(KEST_NM) + " -D --defined-only " + library;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        char address[64], type[8], name[400];
        if (sscanf(line, "%63s %7s %399s", address, type, name) != 3) continue;
        std::string symbol = name;
        size_t at = symbol.find('@');  // drop a version suffix, if any
        if (at != std::string::npos) symbol.resize(at);
        names.insert(symbol);
    }
    pclose(pipe);
    return names;
}

TEST(ExportedSymbols, ExactlyTheBinaryInterface) {
    const std::set<std::string> expected = {
        "g_pNetAccessShareMemory", "g_fdlock",
        "AllocShareMemory", "InitializeShareMemory", "ResetShareMemory", "ReleaseShareMemory",
        "FreeShareMemory", "InitializeMemoryLock", "AcquireMemoryLock", "ReleaseMemoryLock",
        "CloseMemoryLock", "DestoryMomoryLock",
        "SHMEM_SetRunTimeSHMMStatus", "SHMEM_GetRunTimeSHMMStatus",
        "_Z18SHMEM_SetRecvBytesy", "_Z18SHMEM_GetRecvBytesPy",
        "SHMEM_SetSendBytes", "SHMEM_GetSendBytes",
        "SHMEM_SetRunTimeVPN", "SHMEM_GetRunTimeVPN",
        "SHMEM_SetZEntParam", "SHMEM_GetZEntParam",
        "SHMEM_SetLoginAuthParam", "SHMEM_GetLoginAuthParam",
        "SHMEM_SetOperationParam", "SHMEM_GetOperationParam",
        "SHMEM_SetProxyParam", "SHMEM_GetProxyParam",
        "SHMEM_GetFdInformation", "SHMEM_InitFdInformation",
        "SHMEM_SetLocalRecvFd", "SHMEM_GetLocalRecvFd",
        "SHMEM_SetLocalSendFd", "SHMEM_GetLocalSendFd",
        "SHMEM_SetCommandUdpFd", "SHMEM_GetCommandUdpFd",
        "SHMEM_SetSSLFd", "SHMEM_GetSSLFd",
        "SHMEM_SetReconnectSSLFd", "SHMEM_GetReconnectSSLFd",
        "SHMEM_SetDNSFd", "SHMEM_GetDNSFd",
    };
    EXPECT_EQ(expected, DefinedDynamicSymbols(KEST_TANDEM_LIBRARY));
}

TEST(ExportedSymbols, VersionedSoname) {
    std::string command = std::string("readelf -d ") + KEST_TANDEM_LIBRARY;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::string output;
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr) output += line;
    pclose(pipe);
    EXPECT_NE(std::string::npos, output.find("[libtandem.so.1]")) << output;
}

}  // namespace
