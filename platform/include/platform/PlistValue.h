// SPDX-License-Identifier: Apache-2.0
// One property-list value: none, boolean, integer, real, string, data, date,
// array or dictionary. A plain value type: copies are deep, comparison is by
// value. The typed accessors answer nullptr / std::nullopt when the value holds
// another type, so a setting of the wrong type reads as absent.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kest::platform {

class PlistValue {
public:
    using Array = std::vector<PlistValue>;
    using Dict = std::map<std::string, PlistValue>;
    using Data = std::vector<uint8_t>;

    enum class Type { None, Bool, Integer, Real, String, Data, Date, Array, Dict };

    // A point in time as seconds since 2001-01-01 00:00:00 UTC (the property
    // list epoch), kept apart from reals so that it writes as <date>.
    struct Date {
        double secondsSince2001 = 0;
        bool operator==(const Date&) const = default;
    };

    PlistValue() = default;
    PlistValue(bool value) : v_(value) {}
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    PlistValue(T value) : v_(static_cast<int64_t>(value)) {}
    PlistValue(double value) : v_(value) {}
    PlistValue(std::string value) : v_(std::move(value)) {}
    PlistValue(const char* value) : v_(std::string(value ? value : "")) {}
    PlistValue(Data value) : v_(std::move(value)) {}
    PlistValue(Date value) : v_(value) {}
    PlistValue(Array value) : v_(std::move(value)) {}
    PlistValue(Dict value) : v_(std::move(value)) {}

    static PlistValue MakeDate(double secondsSince2001) { return PlistValue(Date{secondsSince2001}); }

    Type type() const { return static_cast<Type>(v_.index()); }
    bool isNone() const { return type() == Type::None; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isReal() const { return type() == Type::Real; }
    bool isString() const { return type() == Type::String; }
    bool isData() const { return type() == Type::Data; }
    bool isDate() const { return type() == Type::Date; }
    bool isArray() const { return type() == Type::Array; }
    bool isDict() const { return type() == Type::Dict; }

    std::optional<bool> asBool() const { return get<bool>(); }
    std::optional<int64_t> asInteger() const { return get<int64_t>(); }
    std::optional<double> asReal() const { return get<double>(); }
    std::optional<double> asDate() const {
        auto d = std::get_if<Date>(&v_);
        return d ? std::optional<double>(d->secondsSince2001) : std::nullopt;
    }
    const std::string* asString() const { return std::get_if<std::string>(&v_); }
    const Data* asData() const { return std::get_if<Data>(&v_); }
    const Array* asArray() const { return std::get_if<Array>(&v_); }
    const Dict* asDict() const { return std::get_if<Dict>(&v_); }
    Array* asArray() { return std::get_if<Array>(&v_); }
    Dict* asDict() { return std::get_if<Dict>(&v_); }

    // Convenience for dictionaries: the member under key, nullptr when this is
    // not a dictionary or the key is absent.
    const PlistValue* find(const std::string& key) const;

    bool operator==(const PlistValue&) const = default;

private:
    template <typename T>
    std::optional<T> get() const {
        auto p = std::get_if<T>(&v_);
        return p ? std::optional<T>(*p) : std::nullopt;
    }

    // Order matches Type.
    std::variant<std::monostate, bool, int64_t, double, std::string, Data, Date, Array, Dict> v_;
};

// Name of a type for error texts ("string", "dictionary", ...).
const char* PlistTypeName(PlistValue::Type type);

}  // namespace kest::platform
