#pragma once
// A declared property of a BindableBase: holds its value and declared default, registers itself
// with its owner, and notifies the owner (and its own Changed event) when Set stores a new value.
//
//   class StreamerSettings : public SerializedSettingsBase<StreamerSettings> {
//   public:
//       Property<bool> MuteSpeakers{this, "MuteSpeakers", false};
//   };
//
// A class computes derived values by subscribing to a property's Changed event, or by writing its
// own setter that sets several properties.
#include <mutex>
#include <string>
#include <utility>

#include <Halyard/Core/BindableBase.h>
#include <Halyard/Core/Event.h>
#include <Halyard/Core/JsonConvert.h>

namespace Halyard::Core {

enum class PropertyOptions : unsigned {
    None = 0,
    NotSerialized = 1,  // bookkeeping or derived: left out of the JSON form, never read back
    NotifyAlways = 2,   // Set notifies even when the value is unchanged
};
constexpr PropertyOptions operator|(PropertyOptions a, PropertyOptions b) {
    return static_cast<PropertyOptions>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool HasOption(PropertyOptions set, PropertyOptions flag) {
    return (static_cast<unsigned>(set) & static_cast<unsigned>(flag)) != 0;
}

template <class T>
class Property final : public IProperty {
public:
    Property(BindableBase* owner, std::string name, T defaultValue, PropertyOptions options = PropertyOptions::None)
        : _owner(owner),
          _name(std::move(name)),
          _default(defaultValue),
          _value(std::move(defaultValue)),
          _options(options) {
        _owner->RegisterProperty(this);
    }
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;

    T Get() const {
        std::lock_guard lock(_owner->ValuesMutex());
        return _value;
    }
    operator T() const { return Get(); }

    // Stores the value; when it changed (or NotifyAlways), raises Changed and then the owner's
    // PropertyChanged with this property's name. True when a notification was raised.
    bool Set(T value) {
        {
            std::lock_guard lock(_owner->ValuesMutex());
            if (!HasOption(_options, PropertyOptions::NotifyAlways) && _value == value) return false;
            _value = std::move(value);
        }
        Changed.Raise();
        _owner->OnPropertyChanged(_name);
        return true;
    }
    Property& operator=(T value) {
        Set(std::move(value));
        return *this;
    }
    // Stores without any notification (for a class's own bookkeeping).
    void SetSilently(T value) {
        std::lock_guard lock(_owner->ValuesMutex());
        _value = std::move(value);
    }
    const T& DefaultValue() const { return _default; }

    Event<> Changed;

    const std::string& Name() const override { return _name; }
    bool IsSerialized() const override { return !HasOption(_options, PropertyOptions::NotSerialized); }
    JsonValue ToJson() const override { return JsonConvert<T>::ToJson(Get()); }
    std::function<void()> ParseJson(const JsonValue& json) const override {
        T parsed = JsonConvert<T>::FromJson(json);
        auto* self = const_cast<Property*>(this);
        return [self, parsed = std::move(parsed)]() mutable { self->Set(std::move(parsed)); };
    }
    bool IsDefault() const override {
        std::lock_guard lock(_owner->ValuesMutex());
        return _value == _default;
    }
    void ResetToDefault() override { Set(_default); }

private:
    BindableBase* _owner;
    std::string _name;
    const T _default;
    T _value;
    PropertyOptions _options;
};

}  // namespace Halyard::Core
