#include "CliText.h"

#include <fstream>
#include <map>
#include <sstream>

#include "platform/Localization.h"

namespace kest::cli {

namespace {
std::map<std::string, std::string>& Table() {
    static std::map<std::string, std::string> table;
    return table;
}

bool LoadTable(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    std::map<std::string, std::string> parsed;
    std::string error;
    if (!kest::platform::ParseStrings(ss.str(), &parsed, &error)) return false;
    Table() = std::move(parsed);
    return true;
}
}  // namespace

void LoadCliTexts(const std::string& resourcesDir, const std::string& language) {
    if (!language.empty() && LoadTable(resourcesDir + "/" + language + ".lproj/Cli.strings")) return;
    LoadTable(resourcesDir + "/en.lproj/Cli.strings");
}

std::string T(const std::string& key) {
    auto it = Table().find(key);
    if (it != Table().end()) return it->second;
    return kest::platform::L(key);
}

std::string Fill(const std::string& text, std::initializer_list<std::string> args) {
    std::string out;
    auto arg = args.begin();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == '@' || text[i + 1] == 's')) {
            if (arg != args.end()) out += *arg++;
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

}  // namespace kest::cli
