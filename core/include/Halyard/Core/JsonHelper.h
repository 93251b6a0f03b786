#pragma once
// Whole-object and one-property JSON texts over text streams (none of them closes its stream).
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include <Halyard/Core/Json.h>
#include <Halyard/Core/JsonConvert.h>

namespace Halyard::Core {

class JsonHelper {
public:
    // One compact object with the members that differ from their defaults; flushes.
    static void SerializerObject(const BindableBase& value, std::ostream& writer);
    static std::string SerializerObject(const BindableBase& value);

    // A compact object with exactly the one member `name` (written also when it equals a default).
    template <class TValue>
    static void SerializeProperty(const TValue& value, const std::string& name, std::ostream& writer) {
        writer << SerializeProperty(value, name);
        writer.flush();
    }
    template <class TValue>
    static std::string SerializeProperty(const TValue& value, const std::string& name) {
        JsonValue object = JsonValue::object();
        object[name] = JsonConvert<TValue>::ToJson(value);
        return JsonSerializer::Dump(object, JsonFormatting::None);
    }

    // The one-member text of a declared property of `source`, found by name (case-insensitive);
    // ArgumentException when there is no such property.
    static std::string SerializeNamedProperty(const BindableBase& source, std::string_view name);

    // Members present are set, every other property returns to its declared default.
    static void PopulateObject(std::istream& reader, BindableBase& target);
    static void PopulateObject(std::string_view text, BindableBase& target);
    // Only the members present change.
    static void PopulateMember(std::istream& reader, BindableBase& target);
    static void PopulateMember(std::string_view text, BindableBase& target);
};

}  // namespace Halyard::Core
