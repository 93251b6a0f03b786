#pragma once
// Conversion of property values to and from JSON. Numbers are checked strictly (no silent
// truncation or overflow), floats are written in their shortest round-trip form, enumerations as
// their integer value. Records provide to_json/from_json for nlohmann (found by ADL); specialise
// JsonConvert<T> for anything else.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/IProperty.h>

namespace Halyard::Core {

namespace detail {
[[noreturn]] void ThrowJsonKind(const char* expected, const JsonValue& value);
// A double whose shortest decimal form is the float's shortest form (0.0635f writes as 0.0635).
double FloatToShortestDouble(float value);

template <class I>
I IntegerFromJson(const JsonValue& value) {
    if (value.is_number_unsigned()) {
        auto v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<I>::max())) ThrowJsonKind("an integer in range", value);
        return static_cast<I>(v);
    }
    if (value.is_number_integer()) {
        auto v = value.get<int64_t>();
        if constexpr (std::is_signed_v<I>) {
            if (v < static_cast<int64_t>(std::numeric_limits<I>::min()) ||
                v > static_cast<int64_t>(std::numeric_limits<I>::max()))
                ThrowJsonKind("an integer in range", value);
        } else {
            if (v < 0 || static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<I>::max()))
                ThrowJsonKind("an integer in range", value);
        }
        return static_cast<I>(v);
    }
    if (value.is_number_float()) {
        // 5.0 is an integer written by a lenient peer; 5.5 and 1e30 are not.
        double d = value.get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && d >= static_cast<double>(std::numeric_limits<I>::min()) &&
            d <= static_cast<double>(std::numeric_limits<I>::max()) && std::fabs(d) < 9.007199254740992e15)
            return static_cast<I>(d);
    }
    ThrowJsonKind("an integer", value);
}
}  // namespace detail

template <class T, class Enable = void>
struct JsonConvert {
    // Records may define to_json/from_json for nlohmann::json only (as its macros do); those go
    // through a plain json value.
    static JsonValue ToJson(const T& value) {
        if constexpr (std::is_constructible_v<JsonValue, const T&>) return JsonValue(value);
        else return JsonValue(nlohmann::json(value));
    }
    static T FromJson(const JsonValue& value) {
        try {
            if constexpr (nlohmann::detail::has_from_json<JsonValue, T>::value) return value.get<T>();
            else return nlohmann::json(value).get<T>();
        } catch (const nlohmann::json::exception& e) {
            throw InvalidDataException(std::string("Invalid JSON value: ") + e.what());
        }
    }
};

// Arrays convert element by element, so an element of a checked type (an integer out of range, a
// float where an integer belongs) fails as that type does instead of through an unchecked cast.
template <class T, class A>
struct JsonConvert<std::vector<T, A>> {
    static JsonValue ToJson(const std::vector<T, A>& value) {
        if constexpr (std::is_constructible_v<JsonValue, const std::vector<T, A>&>) return JsonValue(value);
        else return JsonValue(nlohmann::json(value));
    }
    static std::vector<T, A> FromJson(const JsonValue& value) {
        if (!value.is_array()) detail::ThrowJsonKind("an array", value);
        std::vector<T, A> result;
        result.reserve(value.size());
        for (const auto& element : value) result.push_back(JsonConvert<T>::FromJson(element));
        return result;
    }
};

template <>
struct JsonConvert<bool> {
    static JsonValue ToJson(bool value) { return JsonValue(value); }
    static bool FromJson(const JsonValue& value) {
        if (!value.is_boolean()) detail::ThrowJsonKind("a boolean", value);
        return value.get<bool>();
    }
};

template <class T>
struct JsonConvert<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static JsonValue ToJson(T value) { return JsonValue(value); }
    static T FromJson(const JsonValue& value) { return detail::IntegerFromJson<T>(value); }
};

template <class T>
struct JsonConvert<T, std::enable_if_t<std::is_enum_v<T>>> {
    using U = std::underlying_type_t<T>;
    static JsonValue ToJson(T value) { return JsonValue(static_cast<U>(value)); }
    static T FromJson(const JsonValue& value) { return static_cast<T>(detail::IntegerFromJson<U>(value)); }
};

template <>
struct JsonConvert<double> {
    static JsonValue ToJson(double value) { return JsonValue(value); }
    static double FromJson(const JsonValue& value) {
        // JSON has no NaN or infinity: the writer turns them into null.
        if (value.is_null()) return std::numeric_limits<double>::quiet_NaN();
        if (!value.is_number()) detail::ThrowJsonKind("a number", value);
        return value.get<double>();
    }
};

template <>
struct JsonConvert<float> {
    static JsonValue ToJson(float value) { return JsonValue(detail::FloatToShortestDouble(value)); }
    static float FromJson(const JsonValue& value) {
        if (value.is_null()) return std::numeric_limits<float>::quiet_NaN();
        if (!value.is_number()) detail::ThrowJsonKind("a number", value);
        double d = value.get<double>();
        if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
            detail::ThrowJsonKind("a number in range", value);
        return static_cast<float>(d);
    }
};

template <>
struct JsonConvert<std::string> {
    static JsonValue ToJson(const std::string& value) { return JsonValue(value); }
    static std::string FromJson(const JsonValue& value) {
        if (value.is_null()) return {};
        if (!value.is_string()) detail::ThrowJsonKind("a string", value);
        return value.get<std::string>();
    }
};

}  // namespace Halyard::Core
