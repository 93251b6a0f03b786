/*
 * Turns type names into readable ones, falling back to the raw name when demangling fails, and
 * strips enclosing namespaces and classes.
 */
#include <Halyard/Core/TypeName.h>

#include <cxxabi.h>
#include <cstdlib>
#include <memory>

namespace Halyard::Core::detail {

std::string DemangledName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

std::string UnqualifiedName(const std::string& qualified) {
    // The last "::" outside template brackets.
    int depth = 0;
    // For "a::B<c::D>" the first "::" sets this to 3 and the one inside the brackets is passed
    // over, giving "B<c::D>".
    size_t start = 0;
    for (size_t i = 0; i < qualified.size(); ++i) {
        char c = qualified[i];
        if (c == '<') ++depth;
        else if (c == '>') --depth;
        else if (depth == 0 && c == ':' && i + 1 < qualified.size() && qualified[i + 1] == ':') start = i + 2;
    }
    return qualified.substr(start);
}

}  // namespace Halyard::Core::detail
