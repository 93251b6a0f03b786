#pragma once
#include <string>
#include <typeinfo>

namespace Halyard::Core {

namespace detail {
std::string DemangledName(const std::type_info& type);
// "A::B::StreamerSettings" -> "StreamerSettings"; template arguments are kept.
std::string UnqualifiedName(const std::string& qualified);
}  // namespace detail

// The unqualified name of a type, as its declaration spells it.
template <class T>
std::string TypeName() {
    return detail::UnqualifiedName(detail::DemangledName(typeid(T)));
}

}  // namespace Halyard::Core
