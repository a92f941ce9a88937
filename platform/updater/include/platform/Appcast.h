// The update feed: an appcast, that is an RSS 2.0 document whose items each
// offer one version with its package. Per item the version comes from
// <sparkle:version>, else from the enclosure's sparkle:version attribute, else
// from <sparkle:shortVersionString>; the package is the enclosure's url and
// the page to show is <link> (the package when there is none).
#pragma once

#include <string>
#include <vector>

namespace kest::platform {

inline constexpr const char* kSparkleNamespace = "http://www.andymatuschak.org/xml-namespaces/sparkle";

struct AppcastItem {
    std::string version;      // dotted numbers
    std::string downloadURL;  // https
    std::string pageURL;      // https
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
