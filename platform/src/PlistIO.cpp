// SPDX-License-Identifier: Apache-2.0
#include "platform/PlistIO.h"

#include <plist/plist.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <algorithm>
#include <memory>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Base64.h"
#include "common/UniqueFd.h"

namespace kest::platform {
namespace {

// Deeper nesting than this is refused; no file of ours nests more than a few
// levels, and the limit keeps hostile input from exhausting the stack.
constexpr int kMaxDepth = 200;

void SetError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

bool Convert(plist_t node, int depth, PlistValue* out, std::string* error) {
    if (depth > kMaxDepth) {
        SetError(error, "property list nested too deep");
        return false;
    }
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            *out = PlistValue(b != 0);
            return true;
        }
        case PLIST_UINT: {
            uint64_t u = 0;
            plist_get_uint_val(node, &u);
            // Integers are signed 64-bit on the wire of XML and binary lists.
            *out = PlistValue(static_cast<int64_t>(u));
            return true;
        }
        case PLIST_UID: {
            uint64_t u = 0;
            plist_get_uid_val(node, &u);
            *out = PlistValue(static_cast<int64_t>(u));
            return true;
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            *out = PlistValue(d);
            return true;
        }
        case PLIST_STRING: {
            // By pointer and length: a text may hold NUL bytes, on which
            // libplist's copying accessor aborts the process.
            uint64_t len = 0;
            const char* s = plist_get_string_ptr(node, &len);
            *out = PlistValue(s ? std::string(s, static_cast<size_t>(len)) : std::string());
            return true;
        }
        case PLIST_DATA: {
            uint64_t len = 0;
            const char* d = plist_get_data_ptr(node, &len);
            const auto* bytes = reinterpret_cast<const uint8_t*>(d);
            *out = PlistValue(d ? PlistValue::Data(bytes, bytes + len) : PlistValue::Data());
            return true;
        }
        case PLIST_DATE: {
            int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            *out = PlistValue::MakeDate(static_cast<double>(sec) + static_cast<double>(usec) / 1e6);
            return true;
        }
        case PLIST_ARRAY: {
            PlistValue::Array array;
            uint32_t n = plist_array_get_size(node);
            array.reserve(n);
            for (uint32_t i = 0; i < n; ++i) {
                PlistValue item;
                if (!Convert(plist_array_get_item(node, i), depth + 1, &item, error)) return false;
                array.push_back(std::move(item));
            }
            *out = PlistValue(std::move(array));
            return true;
        }
        case PLIST_DICT: {
            PlistValue::Dict dict;
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            bool ok = true;
            while (ok) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, it, &key, &value);
                if (!value) {
                    free(key);
                    break;
                }
                PlistValue item;
                ok = Convert(value, depth + 1, &item, error);
                if (ok) dict[key ? key : ""] = std::move(item);
                free(key);
            }
            free(it);
            if (!ok) return false;
            *out = PlistValue(std::move(dict));
            return true;
        }
        default:
            SetError(error, "not a property list (unknown element)");
            return false;
    }
}

// --- Nesting checks before libplist ---------------------------------------
// libplist reads nested containers recursively and runs out of stack on a few
// hundred thousand levels, which a hostile file of a few megabytes carries.
// These scans find the depth without recursion and refuse such files first.

enum class Depth { Fine, TooDeep, TooLarge, Broken };

// libplist copies an object once for every reference to it, so a binary file
// of a hundred bytes whose objects each refer to the next one several times
// grows to gigabytes. Files whose tree, with every reference expanded, holds
// more nodes or more text and data bytes than these are refused before
// libplist sees them; a profile or settings file holds a few hundred nodes.
constexpr uint64_t kMaxExpandedNodes = 100000;
constexpr uint64_t kMaxExpandedBytes = 4 * kMaxPlistFileSize;

uint64_t SaturatingAdd(uint64_t a, uint64_t b, uint64_t cap) { return a >= cap || b >= cap - a ? cap : a + b; }

// True for "&#0;", "&#x00;" and the like: XML has no NUL character, and
// libplist aborts on a key that holds one.
bool IsNulReference(const char* s, size_t n, size_t i) {
    size_t k = i + 2;
    bool hex = k < n && (s[k] == 'x' || s[k] == 'X');
    if (hex) ++k;
    size_t digits = k;
    while (k < n && s[k] == '0') ++k;
    return k > digits && k < n && s[k] == ';';
}

Depth XmlDepth(const char* s, size_t n) {
    if (memchr(s, '\0', n)) return Depth::Broken;
    auto startsWith = [&](size_t i, const char* lit) {
        size_t len = strlen(lit);
        return i + len <= n && memcmp(s + i, lit, len) == 0;
    };
    auto skipPast = [&](size_t i, const char* end) -> size_t {
        size_t len = strlen(end);
        for (; i + len <= n; ++i)
            if (memcmp(s + i, end, len) == 0) return i + len;
        return n;
    };
    int depth = 0;
    uint64_t elements = 0;
    for (size_t i = 0; i < n;) {
        if (s[i] == '<' && i + 1 < n && s[i + 1] != '/' && s[i + 1] != '!' && s[i + 1] != '?' &&
            ++elements > kMaxExpandedNodes) {
            return Depth::TooLarge;
        }
        if (s[i] == '&' && i + 1 < n && s[i + 1] == '#' && IsNulReference(s, n, i)) {
            return Depth::Broken;
        } else if (s[i] != '<') {
            ++i;
        } else if (startsWith(i, "<!--")) {
            i = skipPast(i + 4, "-->");
        } else if (startsWith(i, "<![CDATA[")) {
            i = skipPast(i + 9, "]]>");
        } else if (startsWith(i, "</array") || startsWith(i, "</dict")) {
            --depth;
            i += 6;
        } else if (startsWith(i, "<array") || startsWith(i, "<dict")) {
            size_t end = i + 1;
            while (end < n && s[end] != '>') ++end;
            bool selfClosing = end < n && s[end - 1] == '/';
            if (!selfClosing && ++depth > kMaxDepth) return Depth::TooDeep;
            i = end;
        } else {
            ++i;
        }
    }
    return Depth::Fine;
}

uint64_t ReadBigEndian(const uint8_t* p, size_t len) {
    uint64_t v = 0;
    for (size_t i = 0; i < len; ++i) v = (v << 8) | p[i];
    return v;
}

Depth BinaryDepth(const uint8_t* s, size_t n) {
    if (n < 8 + 32) return Depth::Broken;
    const uint8_t* trailer = s + n - 32;
    size_t offsetSize = trailer[6], refSize = trailer[7];
    uint64_t count = ReadBigEndian(trailer + 8, 8), top = ReadBigEndian(trailer + 16, 8),
             table = ReadBigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || count == 0 || count > n || top >= count ||
        table < 8 || table > n - 32 || (n - 32 - table) / offsetSize < count)
        return Depth::Broken;

    // Marker and item count of object i, and where its content starts;
    // false when the object lies outside the file.
    auto header = [&](uint64_t i, uint8_t* marker, uint64_t* items, uint64_t* pos) {
        uint64_t off = ReadBigEndian(s + table + i * offsetSize, offsetSize);
        if (off < 8 || off >= table) return false;
        *marker = s[off];
        *items = *marker & 0x0f;
        *pos = off + 1;
        if (*items == 0x0f) {
            if (*pos >= table || (s[*pos] >> 4) != 0x1) return false;
            size_t len = size_t(1) << (s[*pos] & 0x0f);
            if (len > 8 || *pos + 1 + len > table) return false;
            *items = ReadBigEndian(s + *pos + 1, len);
            *pos += 1 + len;
        }
        return *items <= n;
    };

    // A dictionary key must be a text without NUL characters: libplist
    // aborts the process when it hands out such a key.
    auto keyIsText = [&](uint64_t i) {
        uint8_t marker;
        uint64_t items, pos;
        if (!header(i, &marker, &items, &pos)) return false;
        uint8_t kind = marker >> 4;
        size_t unit = kind == 0x6 ? 2 : 1;
        if ((kind != 0x5 && kind != 0x6 && kind != 0x7) || items > (table - pos) / unit) return false;
        for (uint64_t k = 0; k < items; ++k) {
            bool nul = unit == 1 ? s[pos + k] == 0 : (s[pos + 2 * k] == 0 && s[pos + 2 * k + 1] == 0);
            if (nul) return false;
        }
        return true;
    };

    // Text and data bytes object i holds itself (its payload when copied).
    auto payload = [&](uint64_t i) -> uint64_t {
        uint8_t marker;
        uint64_t items, pos;
        if (!header(i, &marker, &items, &pos)) return 0;
        switch (marker >> 4) {
            case 0x4: case 0x5: case 0x7: return items;
            case 0x6: return 2 * items;
            default: return 0;
        }
    };

    // Children of object i as references.
    auto children = [&](uint64_t i, std::vector<uint64_t>* out) {
        out->clear();
        uint8_t marker;
        uint64_t items, pos;
        if (!header(i, &marker, &items, &pos)) return false;
        uint8_t kind = marker >> 4;
        if (kind != 0xA && kind != 0xB && kind != 0xC && kind != 0xD) return true;
        uint64_t refs = kind == 0xD ? items * 2 : items;
        if (refs > (table - pos) / refSize) return false;
        for (uint64_t k = 0; k < refs; ++k) {
            uint64_t ref = ReadBigEndian(s + pos + k * refSize, refSize);
            if (ref >= count) return false;
            if (kind == 0xD && k < items && !keyIsText(ref)) return false;
            out->push_back(ref);
        }
        return true;
    };

    // Longest path from the top object, depth first without recursion;
    // a reference back into the open path is a loop.
    std::vector<uint8_t> state(count, 0);  // 0 new, 1 open, 2 done
    std::vector<int> height(count, 0);
    // Size of each object's tree with every reference expanded, saturating.
    std::vector<uint64_t> nodes(count, 0), bytes(count, 0);
    struct Frame {
        uint64_t object;
        std::vector<uint64_t> kids;
        size_t next = 0;
    };
    std::vector<Frame> stack;
    Frame first{top, {}, 0};
    if (!children(top, &first.kids)) return Depth::Broken;
    stack.push_back(std::move(first));
    state[top] = 1;
    while (!stack.empty()) {
        if (static_cast<int>(stack.size()) > kMaxDepth) return Depth::TooDeep;
        Frame& f = stack.back();
        if (f.next < f.kids.size()) {
            uint64_t kid = f.kids[f.next++];
            if (state[kid] == 1) return Depth::Broken;
            if (state[kid] == 2) {
                height[f.object] = std::max(height[f.object], height[kid] + 1);
                continue;
            }
            Frame child{kid, {}, 0};
            if (!children(kid, &child.kids)) return Depth::Broken;
            state[kid] = 1;
            stack.push_back(std::move(child));
            continue;
        }
        uint64_t done = f.object;
        nodes[done] = 1;
        bytes[done] = payload(done);
        for (uint64_t kid : f.kids) {
            nodes[done] = SaturatingAdd(nodes[done], nodes[kid], kMaxExpandedNodes + 1);
            bytes[done] = SaturatingAdd(bytes[done], bytes[kid], kMaxExpandedBytes + 1);
        }
        if (nodes[done] > kMaxExpandedNodes || bytes[done] > kMaxExpandedBytes) return Depth::TooLarge;
        state[done] = 2;
        stack.pop_back();
        if (height[done] + static_cast<int>(stack.size()) > kMaxDepth) return Depth::TooDeep;
        if (!stack.empty())
            height[stack.back().object] = std::max(height[stack.back().object], height[done] + 1);
    }
    return Depth::Fine;
}

// --- XML writer -----------------------------------------------------------

// Length of the valid UTF-8 sequence at s[i], 0 when invalid.
size_t Utf8SequenceLength(const std::string& s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return 0;
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates, beyond U+10FFFF, and U+FFFE/U+FFFF are not XML characters.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return 0;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return 0;
    return len;
}

bool IsForbiddenControl(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

bool CheckText(const std::string& s, const char* what, std::string* error) {
    for (size_t i = 0; i < s.size();) {
        size_t n = Utf8SequenceLength(s, i);
        if (n == 0) {
            SetError(error, std::string(what) + " is not valid UTF-8");
            return false;
        }
        if (n == 1 && IsForbiddenControl(static_cast<unsigned char>(s[i]))) {
            SetError(error, std::string(what) + " holds a control character a property list cannot carry");
            return false;
        }
        i += n;
    }
    return true;
}

bool CheckValue(const PlistValue& v, int depth, std::string* error) {
    if (depth > kMaxDepth) {
        SetError(error, "value nested too deep");
        return false;
    }
    switch (v.type()) {
        case PlistValue::Type::None:
            SetError(error, "a property list cannot hold an empty value");
            return false;
        case PlistValue::Type::String:
            return CheckText(*v.asString(), "text", error);
        case PlistValue::Type::Real:
        case PlistValue::Type::Date: {
            double d = v.isReal() ? *v.asReal() : *v.asDate();
            if (v.isDate() && !std::isfinite(d)) {
                SetError(error, "date out of range");
                return false;
            }
            return true;
        }
        case PlistValue::Type::Array:
            for (const auto& item : *v.asArray())
                if (!CheckValue(item, depth + 1, error)) return false;
            return true;
        case PlistValue::Type::Dict:
            for (const auto& [key, item] : *v.asDict()) {
                if (!CheckText(key, "key", error)) return false;
                if (!CheckValue(item, depth + 1, error)) return false;
            }
            return true;
        default:
            return true;
    }
}

void AppendEscaped(std::string& out, const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        size_t n = Utf8SequenceLength(s, i);
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (n == 0 || (n == 1 && IsForbiddenControl(c))) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            i += 1;
            continue;
        }
        if (n == 1) {
            switch (c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                // A bare CR would be turned into LF by XML readers.
                case '\r': out += "&#13;"; break;
                default: out += static_cast<char>(c);
            }
        } else {
            out.append(s, i, n);
        }
        i += n;
    }
}

void AppendBase64(std::string& out, const PlistValue::Data& data) {
    out += kest::common::Base64Encode(data.data(), data.size());
}

std::string FormatReal(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "+infinity" : "-infinity";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    std::string text(buf, res.ptr);
    // Keep reals recognisable as reals for readers that look for a point.
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

std::string FormatDate(double secondsSince2001) {
    constexpr double kUnixOffset = 978307200.0;  // 1970-01-01 to 2001-01-01
    time_t t = static_cast<time_t>(std::floor(secondsSince2001 + kUnixOffset));
    struct tm tm {};
    gmtime_r(&t, &tm);
    char buf[64];
    snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

void Write(std::string& out, const PlistValue& v, int indent) {
    std::string pad(static_cast<size_t>(indent), '\t');
    switch (v.type()) {
        case PlistValue::Type::None:
            return;
        case PlistValue::Type::Bool:
            out += pad + (*v.asBool() ? "<true/>\n" : "<false/>\n");
            return;
        case PlistValue::Type::Integer:
            out += pad + "<integer>" + std::to_string(*v.asInteger()) + "</integer>\n";
            return;
        case PlistValue::Type::Real:
            out += pad + "<real>" + FormatReal(*v.asReal()) + "</real>\n";
            return;
        case PlistValue::Type::String:
            out += pad + "<string>";
            AppendEscaped(out, *v.asString());
            out += "</string>\n";
            return;
        case PlistValue::Type::Data:
            out += pad + "<data>";
            AppendBase64(out, *v.asData());
            out += "</data>\n";
            return;
        case PlistValue::Type::Date:
            out += pad + "<date>" + FormatDate(*v.asDate()) + "</date>\n";
            return;
        case PlistValue::Type::Array: {
            const auto& array = *v.asArray();
            if (array.empty()) {
                out += pad + "<array/>\n";
                return;
            }
            out += pad + "<array>\n";
            for (const auto& item : array) Write(out, item, indent + 1);
            out += pad + "</array>\n";
            return;
        }
        case PlistValue::Type::Dict: {
            const auto& dict = *v.asDict();
            bool any = false;
            for (const auto& [key, item] : dict) any = any || !item.isNone();
            if (!any) {
                out += pad + "<dict/>\n";
                return;
            }
            out += pad + "<dict>\n";
            for (const auto& [key, item] : dict) {
                if (item.isNone()) continue;
                out += pad + "\t<key>";
                AppendEscaped(out, key);
                out += "</key>\n";
                Write(out, item, indent + 1);
            }
            out += pad + "</dict>\n";
            return;
        }
    }
}

std::string Errno(const char* what, const std::string& path) {
    return std::string(what) + " " + path + ": " + strerror(errno);
}

std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool ParsePlist(const uint8_t* bytes, size_t size, PlistValue* out, std::string* error) {
    if (!bytes || size == 0) {
        SetError(error, "not a property list (empty)");
        return false;
    }
    if (size > kMaxPlistFileSize) {
        SetError(error, "property list too large");
        return false;
    }
    plist_t root = nullptr;
    const char* data = reinterpret_cast<const char*>(bytes);
    uint32_t len = static_cast<uint32_t>(size);
    bool binary = plist_is_binary(data, len);
    Depth depth = binary ? BinaryDepth(bytes, size) : XmlDepth(data, size);
    if (depth == Depth::TooDeep) {
        SetError(error, "not a property list (nested too deep)");
        return false;
    }
    if (depth == Depth::TooLarge) {
        SetError(error, "not a property list of ours (too many elements once its shared parts are expanded)");
        return false;
    }
    if (depth == Depth::Broken) {
        SetError(error, binary ? "not a property list (damaged binary structure)"
                               : "not a property list (holds a NUL character)");
        return false;
    }
    if (binary)
        plist_from_bin(data, len, &root);
    else
        plist_from_xml(data, len, &root);
    PlistPtr guard(root);
    if (!root) {
        SetError(error, "not a property list");
        return false;
    }
    PlistValue value;
    if (!Convert(root, 0, &value, error)) return false;
    *out = std::move(value);
    return true;
}

bool ReadPlistFile(const std::string& path, PlistValue* out, std::string* error) {
    // O_NONBLOCK: opening a FIFO or a device must not hang; such files are
    // refused right after.
    const kest::common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        SetError(error, Errno("cannot read", path));
        return false;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        SetError(error, "cannot read " + path + ": not a regular file");
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxPlistFileSize) {
        SetError(error, "cannot read " + path + ": file too large");
        return false;
    }
    std::string bytes;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            SetError(error, Errno("cannot read", path));
            return false;
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<size_t>(n));
        if (bytes.size() > kMaxPlistFileSize) {
            SetError(error, "cannot read " + path + ": file too large");
            return false;
        }
    }
    std::string reason;
    if (!ParsePlist(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out, &reason)) {
        SetError(error, path + ": " + reason);
        return false;
    }
    return true;
}

bool CanWriteXmlPlist(const PlistValue& value, std::string* error) { return CheckValue(value, 0, error); }

std::string ToXmlPlist(const PlistValue& value) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
    Write(out, value, 0);
    out += "</plist>\n";
    return out;
}

bool WriteFileAtomic(const std::string& path, const std::string& bytes, std::string* error) {
    std::string folder = FolderOf(path);
    auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) {
        SetError(error, "cannot write " + path + ": not a file name");
        return false;
    }
    std::string tmp = folder + "/." + name + ".XXXXXX";
    kest::common::UniqueFd fd(mkostemp(tmp.data(), O_CLOEXEC));  // created with mode 0600
    if (!fd) {
        SetError(error, Errno("cannot write", path));
        return false;
    }
    bool ok = WriteAll(fd.get(), bytes.data(), bytes.size()) && fchmod(fd.get(), 0600) == 0 && fsync(fd.get()) == 0;
    int savedErrno = errno;
    if (fd.close() != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        errno = savedErrno;
        SetError(error, Errno("cannot write", path));
        return false;
    }
    // Make the rename itself durable.
    const kest::common::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) fsync(dir.get());
    return true;
}

bool WritePlistFile(const std::string& path, const PlistValue& value, std::string* error) {
    std::string reason;
    if (!CanWriteXmlPlist(value, &reason)) {
        SetError(error, "cannot write " + path + ": " + reason);
        return false;
    }
    return WriteFileAtomic(path, ToXmlPlist(value), error);
}

}  // namespace kest::platform
