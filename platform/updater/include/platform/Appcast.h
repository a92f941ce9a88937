// SPDX-License-Identifier: Apache-2.0
// The update feed: an appcast, that is an RSS 2.0 document whose items each
// offer one version with its package. Per item the version comes from
// <sparkle:version>, else from the enclosure's sparkle:version attribute, else
// from <sparkle:shortVersionString>; the package is the enclosure's url and
// the page to show is <link> (the package when there is none). The enclosure
// also gives the package's Ed25519 signature (sparkle:edSignature) and its
// length in bytes; a feed may name the public key it claims to be signed with
// (sparkle:publicEDKey on the enclosure or as an element of the channel),
// which the updater only compares with the key of its own bundle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kest::platform {

inline constexpr const char* kSparkleNamespace = "http://www.andymatuschak.org/xml-namespaces/sparkle";

struct AppcastItem {
    std::string version;      // dotted numbers
    std::string downloadURL;  // https
    std::string pageURL;      // https
    std::string linkURL;      // https, the item's own page only (never the package)
    bool hasSignature = false;  // the enclosure has a sparkle:edSignature attribute
    std::string edSignature;  // its text, as given
    int64_t length = -1;      // the enclosure's length; -1 when absent or not a number
    std::string feedPublicKey;  // the key the feed names for this item, as given; empty: none
};

struct AppcastParse {
    bool ok = false;
    std::string error;  // why the document is not a usable feed (plain text)
    // Items with a dotted version and https addresses, in document order.
    // Others are left out; a feed left without any is not ok.
    std::vector<AppcastItem> items;
};

AppcastParse ParseAppcast(const std::string& document);

// The item with the highest version; nullptr for none.
const AppcastItem* NewestItem(const std::vector<AppcastItem>& items);

}  // namespace kest::platform
