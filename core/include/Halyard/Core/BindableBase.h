#pragma once
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <Halyard/Core/Event.h>
#include <Halyard/Core/IProperty.h>

namespace Halyard::Core {

struct PropertyChangedEventArgs {
    explicit PropertyChangedEventArgs(std::string propertyName) : PropertyName(std::move(propertyName)) {}
    std::string PropertyName;
};

// Change notification, plus the list of declared properties (Property<T> members register
// themselves here in declaration order).
class BindableBase {
public:
    BindableBase() = default;
    virtual ~BindableBase() = default;
    BindableBase(const BindableBase&) = delete;
    BindableBase& operator=(const BindableBase&) = delete;

    // (sender, args); raised on the thread that changed the property, after the change.
    Event<BindableBase*, const PropertyChangedEventArgs&> PropertyChanged;

    void OnPropertyChanged(const std::string& propertyName);
    virtual void OnPropertyChanged(const PropertyChangedEventArgs& args);

    const std::vector<IProperty*>& Properties() const { return _properties; }
    // Case-insensitive (ASCII) lookup; null when there is no such property.
    IProperty* FindProperty(std::string_view name) const;

    // Guards every property value of this object, so a whole-object serialisation sees one
    // consistent state while setters run on other threads. Never held while handlers run.
    std::recursive_mutex& ValuesMutex() const { return _valuesMutex; }

    void RegisterProperty(IProperty* property) { _properties.push_back(property); }

private:
    std::vector<IProperty*> _properties;
    mutable std::recursive_mutex _valuesMutex;
};

}  // namespace Halyard::Core
