// SPDX-License-Identifier: Apache-2.0
// Device identity: the MAC text of the primary Ethernet interface, the device
// code sent to the gateway's security check and the device feature code shown
// in the about window, plus the small hex and Base64 helpers they use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Misc {

// One network interface as the device code sees it.
struct LinkInterface {
    std::string name;
    bool loopback = false;
    bool ethernet = false;          // link-layer address of Ethernet type
    std::vector<uint8_t> address;   // hardware address bytes
};

// Fills the list with the machine's interfaces; false when the list cannot be
// read at all.
using InterfaceSource = std::function<bool(std::vector<LinkInterface>&)>;

// The system's interfaces (getifaddrs, AF_PACKET entries).
bool ReadSystemInterfaces(std::vector<LinkInterface>& out);

// Replaces where the interfaces come from (tests); an empty function restores
// the system's list.
void SetInterfaceSource(InterfaceSource source);

// MAC text of the primary Ethernet interface: its 6 bytes as "%02X" joined by
// the separator. Empty when there is no such interface. Returns false when the
// interface list cannot be read.
bool getMacAddress(const char* separator, std::string& macText);

// MD5 of the text's bytes as 32 lower-case hex digits; empty for an empty text.
std::string MD5InitwithString(const std::string& text);

// MD5 of the MAC text (of the empty text when there is no interface); 16 zero
// bytes when the interface list cannot be read.
std::array<uint8_t, 16> getHardwareCodeData(const char* separator);

// The device feature code: MD5InitwithString of the MAC text; empty when the
// list cannot be read or there is no interface.
std::string getHardwareCode(const char* separator);

// Base64 with "=" padding.
std::string base64forData(const uint8_t* data, size_t length);

// The device code the logins send: Base64 of getHardwareCodeData(":") with
// every "+" written "%2B" and every "=" written "%3D".
std::string DeviceCode();

// Each byte as "%02X"; before byte i (i > 0, a multiple of afterNthChar) the
// separator is inserted when one is given and afterNthChar is not 0.
std::string hexStringFromData(const uint8_t* data, size_t size, const char* separator,
                              size_t afterNthChar);

}  // namespace Misc
