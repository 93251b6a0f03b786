#pragma once
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace Halyard::Core {

// Every JSON value in the system keeps its members in the order they were written.
using JsonValue = nlohmann::ordered_json;

// What an owner knows about each of its declared properties, so persistence, settings sync and UI
// bindings can walk them without knowing their types.
class IProperty {
public:
    virtual ~IProperty() = default;
    virtual const std::string& Name() const = 0;
    // False for bookkeeping and derived values that never appear in the JSON form.
    virtual bool IsSerialized() const = 0;
    virtual JsonValue ToJson() const = 0;
    // Converts the value without storing it; the returned action stores it (and notifies).
    // Throws InvalidDataException when the value has the wrong kind or is out of range.
    virtual std::function<void()> ParseJson(const JsonValue& value) const = 0;
    void FromJson(const JsonValue& value) { ParseJson(value)(); }
    virtual bool IsDefault() const = 0;
    virtual void ResetToDefault() = 0;
};

}  // namespace Halyard::Core
