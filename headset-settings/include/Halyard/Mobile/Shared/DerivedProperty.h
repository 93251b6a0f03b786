#pragma once
#include <Halyard/Core/BindableBase.h>
#include <Halyard/Core/JsonConvert.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace Halyard::Mobile::Shared {

// A value the object derives itself but that a whole-object message may also carry. Storing it
// raises no notification and sends nothing; a whole-object message that leaves it out keeps the
// derived value instead of resetting it (so the order in which members are applied cannot wipe
// a value derived a moment earlier). Readers on other threads see a plain 32-bit value.
class DerivedInt32Property final : public Core::IProperty {
public:
    DerivedInt32Property(Core::BindableBase* owner, std::string name) : _name(std::move(name)) {
        owner->RegisterProperty(this);
    }
    DerivedInt32Property(const DerivedInt32Property&) = delete;
    DerivedInt32Property& operator=(const DerivedInt32Property&) = delete;

    std::int32_t Get() const { return _value.load(std::memory_order_relaxed); }
    operator std::int32_t() const { return Get(); }
    void Set(std::int32_t value) { _value.store(value, std::memory_order_relaxed); }

    const std::string& Name() const override { return _name; }
    bool IsSerialized() const override { return true; }
    Core::JsonValue ToJson() const override { return Core::JsonConvert<std::int32_t>::ToJson(Get()); }
    std::function<void()> ParseJson(const Core::JsonValue& json) const override {
        auto parsed = Core::JsonConvert<std::int32_t>::FromJson(json);
        auto* self = const_cast<DerivedInt32Property*>(this);
        return [self, parsed] { self->Set(parsed); };
    }
    bool IsDefault() const override { return Get() == 0; }
    void ResetToDefault() override {}

private:
    std::string _name;
    std::atomic<std::int32_t> _value{0};
};

}  // namespace Halyard::Mobile::Shared
