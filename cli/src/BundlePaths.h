// Where the running program sits inside the bundle, and what lies around it.
#pragma once

#include <string>

namespace kest::cli {

std::string ExecutablePath();          // /…/KestVPN-Client.app/Contents/MacOS/kestvpn
std::string ContentsDir();             // /…/KestVPN-Client.app/Contents
std::string ResourcesDir();            // Contents/Resources
std::string TestbedDir();              // the testbed folder beside the .app (build tree)

}  // namespace kest::cli
