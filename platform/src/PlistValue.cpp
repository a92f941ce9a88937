// SPDX-License-Identifier: Apache-2.0
#include "platform/PlistValue.h"

namespace kest::platform {

const PlistValue* PlistValue::find(const std::string& key) const {
    const Dict* dict = asDict();
    if (!dict) return nullptr;
    auto it = dict->find(key);
    return it == dict->end() ? nullptr : &it->second;
}

const char* PlistTypeName(PlistValue::Type type) {
    switch (type) {
        case PlistValue::Type::None: return "none";
        case PlistValue::Type::Bool: return "boolean";
        case PlistValue::Type::Integer: return "integer";
        case PlistValue::Type::Real: return "real";
        case PlistValue::Type::String: return "string";
        case PlistValue::Type::Data: return "data";
        case PlistValue::Type::Date: return "date";
        case PlistValue::Type::Array: return "array";
        case PlistValue::Type::Dict: return "dictionary";
    }
    return "unknown";
}

}  // namespace kest::platform
