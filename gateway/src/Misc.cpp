// SPDX-License-Identifier: Apache-2.0
#include "gateway/Misc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/socket.h>

#include <openssl/evp.h>

#include "common/Base64.h"

namespace Misc {
namespace {

std::mutex g_sourceMutex;
InterfaceSource g_source;  // empty: the system's list

bool ReadInterfaces(std::vector<LinkInterface>& out) {
    InterfaceSource source;
    {
        std::lock_guard<std::mutex> lock(g_sourceMutex);
        source = g_source;
    }
    return source ? source(out) : ReadSystemInterfaces(out);
}

bool IsEthernet6(const LinkInterface& i) { return i.ethernet && i.address.size() == 6; }

}  // namespace

bool ReadSystemInterfaces(std::vector<LinkInterface>& out) {
    out.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    for (ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_PACKET) continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
        LinkInterface entry;
        entry.name = ifa->ifa_name ? ifa->ifa_name : "";
        entry.loopback = (ifa->ifa_flags & IFF_LOOPBACK) != 0;
        entry.ethernet = ll->sll_hatype == ARPHRD_ETHER;
        size_t len = std::min<size_t>(ll->sll_halen, sizeof(ll->sll_addr));
        entry.address.assign(ll->sll_addr, ll->sll_addr + len);
        out.push_back(std::move(entry));
    }
    freeifaddrs(list);
    return true;
}

void SetInterfaceSource(InterfaceSource source) {
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    g_source = std::move(source);
}

// The reference machines name their primary Ethernet interface "en0". Linux
// has no fixed name for it, so when no "en0" exists we take the first
// non-loopback interface, in name order, that has a 6-byte Ethernet hardware
// address. The device code then differs from the one another operating system
// would send for the same machine.
bool getMacAddress(const char* separator, std::string& macText) {
    macText.clear();
    std::vector<LinkInterface> list;
    if (!ReadInterfaces(list)) return false;

    const LinkInterface* chosen = nullptr;
    for (const auto& i : list) {
        if (i.name == "en0" && IsEthernet6(i)) {
            chosen = &i;
            break;
        }
    }
    if (chosen == nullptr) {
        for (const auto& i : list) {
            if (i.loopback || !IsEthernet6(i)) continue;
            if (chosen == nullptr || i.name < chosen->name) chosen = &i;
        }
    }
    if (chosen != nullptr) macText = hexStringFromData(chosen->address.data(), 6, separator, 1);
    return true;
}

namespace {
bool Md5(const std::string& text, std::array<uint8_t, 16>& digest) {
    unsigned int len = 0;
    return EVP_Digest(text.data(), text.size(), digest.data(), &len, EVP_md5(), nullptr) == 1 &&
           len == digest.size();
}
}  // namespace

std::string MD5InitwithString(const std::string& text) {
    if (text.empty()) return {};
    std::array<uint8_t, 16> digest{};
    if (!Md5(text, digest)) return {};
    std::string hex;
    char pair[3];
    for (uint8_t b : digest) {
        snprintf(pair, sizeof(pair), "%02x", b);
        hex += pair;
    }
    return hex;
}

std::array<uint8_t, 16> getHardwareCodeData(const char* separator) {
    std::array<uint8_t, 16> digest{};
    std::string mac;
    if (!getMacAddress(separator, mac)) return digest;
    if (!Md5(mac, digest)) digest.fill(0);
    return digest;
}

std::string getHardwareCode(const char* separator) {
    std::string mac;
    if (!getMacAddress(separator, mac)) return {};
    return MD5InitwithString(mac);
}

std::string base64forData(const uint8_t* data, size_t length) {
    return kest::common::Base64Encode(data, length);
}

std::string DeviceCode() {
    std::array<uint8_t, 16> digest = getHardwareCodeData(":");
    std::string b64 = base64forData(digest.data(), digest.size());
    std::string code;
    for (char c : b64) {
        if (c == '+') code += "%2B";
        else if (c == '=') code += "%3D";
        else code += c;
    }
    return code;
}

std::string hexStringFromData(const uint8_t* data, size_t size, const char* separator,
                              size_t afterNthChar) {
    std::string out;
    if (data == nullptr) return out;
    bool grouped = separator != nullptr && afterNthChar != 0;
    char pair[3];
    for (size_t i = 0; i < size; ++i) {
        if (grouped && i > 0 && i % afterNthChar == 0) out += separator;
        snprintf(pair, sizeof(pair), "%02X", data[i]);
        out += pair;
    }
    return out;
}

}  // namespace Misc
