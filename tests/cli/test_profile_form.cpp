#include <gtest/gtest.h>

#include "ProfileForm.h"

using kest::cli::CheckAddressEntry;
using kest::cli::CheckProfileForm;
using kest::cli::ProfileForm;
using kest::cli::SplitHostPort;

namespace {

TEST(AddressEntryCheck, RefusalsComeInTheDialogsOrder) {
    struct Case {
        const char* address;
        const char* port;
        const char* key;
    } cases[] = {
        {"", "", "write_vpnerror_title"},                // blank checks pass first
        {"vpn.example.com", "", "write_vpnerror_title"},
        {"  \t", "443", "write_vpnerror_title"},         // only blanks: empty after trimming
        {"vpn example", "443", "write_error_title"},
        {"vpn example", "4 43", "write_error_title"},    // the address is checked before the port
        {"vpn.example.com", "4 43", "pureNum_error_title"},
        {"vpn.example.com", "443a", "pureNum_error_title"},
        {"vpn.example.com", "-443", "pureNum_error_title"},
        {"vpn.example.com", "4a3", "pureNum_error_title"},
        {"vpn.example.com", "443", ""},
        {" vpn.example.com", " 0443\t", ""},            // blanks at the ends pass, leading zero too
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckAddressEntry(c.address, c.port), c.key) << "'" << c.address << "' '" << c.port << "'";
}

TEST(AddressEntryCheck, HostPortSplitKeepsTheTextsAsTyped) {
    auto a = SplitHostPort(" 10.0.0.1:0443");
    EXPECT_EQ(a.ip, " 10.0.0.1");
    EXPECT_EQ(a.port, "0443");
    auto b = SplitHostPort("gateway.example");  // the dialog's proposed port
    EXPECT_EQ(b.ip, "gateway.example");
    EXPECT_EQ(b.port, "443");
    auto c = SplitHostPort("host:");
    EXPECT_EQ(c.port, "");
    EXPECT_EQ(CheckAddressEntry(c.ip, c.port), "write_vpnerror_title");
}

ProfileForm Valid() {
    ProfileForm f;
    f.name = "Office";
    f.type = "userItem";
    f.method = "singleItem";
    f.addresses = {{"vpn.example.com", "443"}};
    return f;
}

TEST(ProfileFormCheck, EditorChecksInOrder) {
    struct Case {
        const char* what;
        void (*edit)(ProfileForm&);
        const char* key;
    } cases[] = {
        {"valid", [](ProfileForm&) {}, ""},
        {"no name, nothing else either",
         [](ProfileForm& f) { f = ProfileForm{}; f.overTime = ""; },
         "connection_error_message"},
        {"no time-out", [](ProfileForm& f) { f.overTime = ""; f.method = ""; }, "input_time_message"},
        {"time-out of 0", [](ProfileForm& f) { f.overTime = "0"; f.method = ""; }, "input_time_number_message"},
        {"time-out without digits", [](ProfileForm& f) { f.overTime = "ten"; }, "input_time_number_message"},
        {"no method", [](ProfileForm& f) { f.method = ""; f.type = ""; }, "input_method_message"},
        {"no type", [](ProfileForm& f) { f.type = ""; f.addresses.clear(); }, "input_type_message"},
        {"no address", [](ProfileForm& f) { f.addresses.clear(); }, "input_error_message"},
        {"certificate without file",
         [](ProfileForm& f) { f.type = "certItem"; f.certPassword = "x"; },
         "input_info"},
        {"two-factor without password",
         [](ProfileForm& f) { f.type = "twoItem"; f.certFile = "/c.p12"; },
         "input_cert_message"},
        {"certificate with empty password",
         [](ProfileForm& f) { f.type = "certItem"; f.certFile = "/c.p12"; f.certPassword = ""; },
         "input_cert_message"},
        {"certificate complete",
         [](ProfileForm& f) { f.type = "certItem"; f.certFile = "/c.p12"; f.certPassword = "pw"; },
         ""},
        {"user login ignores certificate fields",
         [](ProfileForm& f) { f.certFile = ""; f.certPassword.reset(); },
         ""},
        {"blank name passes", [](ProfileForm& f) { f.name = " "; }, ""},
        {"blank time-out is no number", [](ProfileForm& f) { f.overTime = " "; }, "input_time_number_message"},
    };
    for (const auto& c : cases) {
        ProfileForm f = Valid();
        c.edit(f);
        EXPECT_EQ(CheckProfileForm(f), c.key) << c.what;
    }
}

}  // namespace
