/*
 * Raises PropertyChanged with this object as the sender, and finds registered properties by name,
 * giving null for an unknown one.
 */
#include <Halyard/Core/BindableBase.h>

#include <algorithm>
#include <cctype>

namespace Halyard::Core {

namespace {
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    // The size test must come first, as std::equal would otherwise read past a shorter b. The
    // casts matter because std::tolower is undefined for negative values other than EOF.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}
}  // namespace

void BindableBase::OnPropertyChanged(const std::string& propertyName) {
    OnPropertyChanged(PropertyChangedEventArgs(propertyName));
}

void BindableBase::OnPropertyChanged(const PropertyChangedEventArgs& args) { PropertyChanged.Raise(this, args); }

IProperty* BindableBase::FindProperty(std::string_view name) const {
    // An exact match wins over a case-insensitive one (two properties may differ only in case).
    for (auto* p : _properties)
        if (p->Name() == name) return p;
    for (auto* p : _properties)
        if (EqualsIgnoreCase(p->Name(), name)) return p;
    return nullptr;
}

}  // namespace Halyard::Core
