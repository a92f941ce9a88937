// SPDX-License-Identifier: Apache-2.0
// Property-list values, reading (XML and binary) and writing (Apple XML),
// checked against two independent readers: Python's plistlib and plistutil.
#include <gtest/gtest.h>

#include <climits>
#include <sys/stat.h>

#include "TestSupport.h"
#include "platform/PlistIO.h"
#include "platform/PlistValue.h"

using kest::platform::PlistValue;
using testsupport::TempDir;
using namespace std::string_literals;

namespace {

PlistValue::Data AllBytes() {
    PlistValue::Data d;
    for (int i = 0; i < 256; ++i) d.push_back(static_cast<uint8_t>(i));
    return d;
}

// One value and the same value written as a Python expression.
struct RoundTripCase {
    const char* name;
    PlistValue value;
    std::string python;
};

std::vector<RoundTripCase> RoundTripCases() {
    return {
        {"profile",
         PlistValue::Dict{
             {"ConnectionName", "Office & Lab <main>"},
             {"OverTime", "5"},
             {"AddressAndPort", PlistValue::Array{PlistValue::Dict{{"ip", "10.1.1.1"}, {"port", "443"}},
                                                  PlistValue::Dict{{"ip", "gw.example.com"}, {"port", "8443"}}}},
             {"BestConnection", true},
             {"isFirst", false},
         },
         "{'ConnectionName':'Office & Lab <main>','OverTime':'5','AddressAndPort':[{'ip':'10.1.1.1','port':'443'},"
         "{'ip':'gw.example.com','port':'8443'}],'BestConnection':True,'isFirst':False}"},
        {"integers",
         PlistValue::Array{0, -1, INT64_MIN, INT64_MAX, int64_t(1) << 40},
         "[0,-1,-9223372036854775808,9223372036854775807,1099511627776]"},
        {"reals",
         PlistValue::Array{0.1, -2.5e-300, 1e300, 0.0, 3.0},
         "[0.1,-2.5e-300,1e300,0.0,3.0]"},
        {"texts",
         PlistValue::Array{"", "中文 名称", "tab\there\nnew line", "  spaced  ", "]]> & &amp;", "\xF0\x9F\x94\x91"},
         "['','中文 名称','tab\\there\\nnew line','  spaced  ',']]> & &amp;','\\U0001F511']"},
        {"carriage return", PlistValue::Array{"carriage\rreturn", "\r\n"}, "['carriage\\rreturn','\\r\\n']"},
        {"data", PlistValue::Array{PlistValue::Data{}, AllBytes(), PlistValue::Data{0xff}},
         "[b'',bytes(range(256)),b'\\xff']"},
        {"dates",
         PlistValue::Array{PlistValue::MakeDate(0), PlistValue::MakeDate(788918400), PlistValue::MakeDate(-86400)},
         "[datetime.datetime(2001,1,1),datetime.datetime(2026,1,1),datetime.datetime(2000,12,31)]"},
        {"empty containers and odd keys",
         PlistValue::Dict{{"", PlistValue::Array{}}, {"a&b<c>", PlistValue::Dict{}}, {"键", 1}},
         "{'':[],'a&b<c>':{},'键':1}"},
    };
}

std::string Python(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv{KEST_PYTHON3, "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = testsupport::Run(argv);
    return r.out;
}

// Compares with the types tagged, so that True never passes for 1.
const char* kComparePy =
    "import plistlib,datetime,sys\n"
    "def c(v):\n"
    "  if isinstance(v,dict): return ('dict',sorted((k,c(x)) for k,x in v.items()))\n"
    "  if isinstance(v,list): return ('array',[c(x) for x in v])\n"
    "  return (type(v).__name__,v)\n"
    "v=plistlib.load(open(sys.argv[1],'rb'))\n"
    "print('same' if c(v)==c(eval(sys.argv[2])) else 'differs: '+repr(v))\n";

std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Binary lists written by plistlib: {"a\0b": "x"}, {"k": "x\0y"}, {"k": "中\0"}.
const std::string kNulKeyBinary = FromHex(
    "62706c6973743030d10102536100625178080b0f0000000000000101000000000000000300000000000000000000000000000011");
const std::string kNulTextBinary = FromHex(
    "62706c6973743030d10102516b53780079080b0d0000000000000101000000000000000300000000000000000000000000000011");
const std::string kNulUtf16TextBinary = FromHex(
    "62706c6973743030d10102516b624e2d0000080b0d0000000000000101000000000000000300000000000000000000000000000012");

// A binary property list of arrays each holding the next, levels deep; each
// array refers to the next one `refs` times (at most 14), so the tree grows
// as refs to the power of levels while the file stays tiny.
std::string DeepBinaryPlist(uint32_t levels, uint32_t refs = 1) {
    auto be32 = [](std::string& out, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
    };
    auto be64 = [&](std::string& out, uint64_t v) {
        be32(out, static_cast<uint32_t>(v >> 32));
        be32(out, static_cast<uint32_t>(v));
    };
    std::string out = "bplist00";
    std::vector<uint32_t> offsets;
    for (uint32_t i = 0; i < levels; ++i) {
        offsets.push_back(static_cast<uint32_t>(out.size()));
        if (i + 1 == levels) {
            out += '\x08';  // false
        } else {
            out += static_cast<char>(0xa0 | refs);  // array of refs items
            for (uint32_t r = 0; r < refs; ++r) be32(out, i + 1);
        }
    }
    uint64_t table = out.size();
    for (uint32_t o : offsets) be32(out, o);
    out += std::string(6, '\0');
    out += '\x04';  // offset size
    out += '\x04';  // reference size
    be64(out, levels);
    be64(out, 0);
    be64(out, table);
    return out;
}

// Two arrays that hold each other.
std::string BinaryPlistLoop() {
    std::string out = "bplist00";
    out += "\xa1\x01";  // object 0 at 8: [object 1]
    out += "\xa1\x00";  // object 1 at 10: [object 0]
    out += "\x08\x0a";   // offset table at 12
    out += std::string(6, '\0');
    out += "\x01\x01";
    out += std::string("\0\0\0\0\0\0\0\x02", 8);
    out += std::string(8, '\0');
    out += std::string("\0\0\0\0\0\0\0\x0c", 8);
    return out;
}

}  // namespace

TEST(PlistValue, TypedAccessorsAnswerOnlyTheirType) {
    PlistValue s("text"), i(42), b(true), r(1.5), d(PlistValue::Data{1, 2}), t = PlistValue::MakeDate(5);
    PlistValue a(PlistValue::Array{1}), m(PlistValue::Dict{{"k", "v"}}), none;

    EXPECT_EQ(*s.asString(), "text");
    EXPECT_EQ(i.asInteger(), 42);
    EXPECT_EQ(b.asBool(), true);
    EXPECT_EQ(r.asReal(), 1.5);
    EXPECT_EQ(t.asDate(), 5.0);
    EXPECT_EQ(d.asData()->size(), 2u);
    EXPECT_EQ(a.asArray()->size(), 1u);
    EXPECT_EQ(*m.find("k")->asString(), "v");

    // Another type reads as absent: no conversions between strings, numbers and flags.
    EXPECT_EQ(s.asInteger(), std::nullopt);
    EXPECT_EQ(PlistValue("1").asBool(), std::nullopt);
    EXPECT_EQ(i.asBool(), std::nullopt);
    EXPECT_EQ(i.asReal(), std::nullopt);
    EXPECT_EQ(r.asInteger(), std::nullopt);
    EXPECT_EQ(b.asInteger(), std::nullopt);
    EXPECT_EQ(t.asReal(), std::nullopt);
    EXPECT_EQ(i.asString(), nullptr);
    EXPECT_EQ(s.asDict(), nullptr);
    EXPECT_EQ(m.asArray(), nullptr);
    EXPECT_EQ(a.find("k"), nullptr);
    EXPECT_EQ(m.find("missing"), nullptr);
    EXPECT_TRUE(none.isNone());

    // A date is not equal to a real of the same number, nor 1 to true.
    EXPECT_NE(t, PlistValue(5.0));
    EXPECT_NE(PlistValue(1), PlistValue(true));
    EXPECT_EQ(PlistValue(PlistValue::Dict{{"a", PlistValue::Array{1, "x"}}}),
              PlistValue(PlistValue::Dict{{"a", PlistValue::Array{1, "x"}}}));
}

TEST(PlistIO, WrittenXmlReadsBackAndIsReadByPlistlibAndPlistutil) {
    TempDir dir;
    for (const auto& c : RoundTripCases()) {
        SCOPED_TRACE(c.name);
        std::string error;
        ASSERT_TRUE(kest::platform::CanWriteXmlPlist(c.value, &error)) << error;
        std::string xml = kest::platform::ToXmlPlist(c.value);
        EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC", 0), 0u);
        EXPECT_NE(xml.find("<plist version=\"1.0\">"), std::string::npos);

        PlistValue back;
        ASSERT_TRUE(kest::platform::ParsePlist(reinterpret_cast<const uint8_t*>(xml.data()), xml.size(), &back, &error))
            << error;
        EXPECT_EQ(back, c.value);

        std::string path = dir.file("case.plist");
        ASSERT_TRUE(kest::platform::WriteFileAtomic(path, xml, &error)) << error;
        EXPECT_EQ(Python(kComparePy, {path, c.python}), "same\n");

        // plistutil converts our XML to binary; plistlib reads that binary.
        std::string bin = dir.file("case.bin");
        auto r = testsupport::Run({KEST_PLISTUTIL, "-i", path, "-o", bin});
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(Python(kComparePy, {bin, c.python}), "same\n");
    }
}

TEST(PlistIO, ReadsXmlAndBinaryWrittenByPlistlib) {
    TempDir dir;
    const char* dumpPy =
        "import plistlib,datetime,sys\n"
        "fmt=plistlib.FMT_BINARY if sys.argv[2]=='binary' else plistlib.FMT_XML\n"
        "plistlib.dump(eval(sys.argv[3]),open(sys.argv[1],'wb'),fmt=fmt,sort_keys=True)\n";
    for (const char* format : {"xml", "binary"}) {
        for (const auto& c : RoundTripCases()) {
            SCOPED_TRACE(std::string(format) + " " + c.name);
            // plistlib writes a bare CR into XML, which every XML reader reads as LF.
            if (std::string(format) == "xml" && std::string(c.name) == "carriage return") continue;
            std::string path = dir.file("from-python");
            Python(dumpPy, {path, format, c.python});
            PlistValue read;
            std::string error;
            ASSERT_TRUE(kest::platform::ReadPlistFile(path, &read, &error)) << error;
            EXPECT_EQ(read, c.value);
        }
    }
}

TEST(PlistIO, BadFilesGiveAClearError) {
    TempDir dir;
    std::string deep, closed;
    for (int i = 0; i < 5000; ++i) deep += "<array>";
    for (int i = 0; i < 200000; ++i) closed += "<array>";
    for (int i = 0; i < 200000; ++i) closed += "</array>";
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"empty", "", "not a property list"},
        {"truncated xml",
         "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n\t<key>settings</key>\n\t<dict>\n\t\t<key>a</",
         "not a property list"},
        {"binary junk", "\x00\x13\xfe\xff junk \x01\x02\x03"s, "not a property list"},
        {"truncated binary", "bplist00\xd1\x01\x02"s, "not a property list"},
        {"json text", "{\"settings\": {}}", "not a property list"},
        {"unclosed nesting", "<?xml version=\"1.0\"?><plist version=\"1.0\">" + deep, "not a property list"},
        // Nesting this deep would exhaust the stack of a recursive reader.
        {"deep xml nesting", "<?xml version=\"1.0\"?><plist version=\"1.0\">" + closed + "</plist>", "nested too deep"},
        {"deep binary nesting", DeepBinaryPlist(300000), "nested too deep"},
        {"binary reference loop", BinaryPlistLoop(), "not a property list"},
        // libplist aborts the process on a dictionary key holding NUL.
        {"nul in a binary key", kNulKeyBinary, "not a property list"},
        {"nul reference in an xml key",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a&#x00;b</key><string>x</string></dict></plist>",
         "not a property list"},
        {"nul byte in xml", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a\0b</key><true/></dict></plist>"s,
         "not a property list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file("bad.plist");
        testsupport::WriteFile(path, c.bytes);
        PlistValue out("untouched");
        std::string error;
        EXPECT_FALSE(kest::platform::ReadPlistFile(path, &out, &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_EQ(out, PlistValue("untouched"));
    }

    PlistValue out;
    std::string error;
    EXPECT_FALSE(kest::platform::ReadPlistFile(dir.file("missing.plist"), &out, &error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;

    EXPECT_FALSE(kest::platform::ReadPlistFile(dir.path(), &out, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    // A pipe without a writer is refused instead of waiting forever.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_FALSE(kest::platform::ReadPlistFile(dir.file("fifo"), &out, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;

    std::string big = dir.file("big.plist");
    testsupport::WriteFile(big, std::string(kest::platform::kMaxPlistFileSize + 1, ' '));
    EXPECT_FALSE(kest::platform::ReadPlistFile(big, &out, &error));
    EXPECT_NE(error.find("too large"), std::string::npos) << error;
}

TEST(PlistIO, SharedObjectsAreCountedAsOftenAsTheyAreReferenced) {
    // libplist copies an object for each reference, so a file of a few
    // hundred bytes can stand for billions of nodes. Shared objects, as
    // writers that merge equal values produce them, read while the expanded
    // tree stays within 100000 nodes.
    std::string manyElements = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array>";
    for (int i = 0; i < 100001; ++i) manyElements += "<true/>";
    manyElements += "</array></plist>";
    struct Case {
        const char* name;
        std::string bytes;
        bool accepted;
    } cases[] = {
        {"9 levels of 5 references: 488281 nodes", DeepBinaryPlist(9, 5), false},
        {"8 levels of 5 references: 97656 nodes", DeepBinaryPlist(8, 5), true},
        {"one leaf referred to 14 times", DeepBinaryPlist(2, 14), true},
        {"xml of 100001 elements", manyElements, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlistValue out("untouched");
        std::string error;
        bool ok = kest::platform::ParsePlist(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &out, &error);
        EXPECT_EQ(ok, c.accepted) << error;
        if (!c.accepted) {
            EXPECT_NE(error.find("too many elements"), std::string::npos) << error;
            EXPECT_EQ(out, PlistValue("untouched"));
        }
    }
}

TEST(PlistIO, TextsHoldingNulAreReadWithoutEndingTheProcess) {
    // libplist keeps an ASCII text up to its NUL and a UTF-16 one whole; its
    // copying accessor aborted on the latter.
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"ascii", kNulTextBinary, "x"},
        {"utf-16", kNulUtf16TextBinary, "中\0"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlistValue v;
        std::string error;
        ASSERT_TRUE(kest::platform::ParsePlist(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &v, &error))
            << error;
        EXPECT_EQ(*v.find("k")->asString(), c.text);
    }
}

TEST(PlistIO, ValuesXmlCannotCarryAreRefusedBeforeWriting) {
    struct Case {
        const char* name;
        PlistValue value;
        const char* error;
    } cases[] = {
        {"none inside an array", PlistValue::Array{1, PlistValue()}, "empty value"},
        {"control character", PlistValue::Dict{{"k", std::string("a\x01z")}}, "control character"},
        {"invalid utf-8 text", PlistValue(std::string("\xC3\x28")), "not valid UTF-8"},
        {"invalid utf-8 key", PlistValue::Dict{{std::string("\xFF"), 1}}, "not valid UTF-8"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(kest::platform::CanWriteXmlPlist(c.value, &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        std::string path = dir.file("refused.plist");
        EXPECT_FALSE(kest::platform::WritePlistFile(path, c.value, &error));
        EXPECT_FALSE(testsupport::FileExists(path));
    }
}
