#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/JsonHelper.h>

namespace Halyard::Core {

void JsonHelper::SerializerObject(const BindableBase& value, std::ostream& writer) {
    Json::CompactSerializer().Serialize(value, writer);
    // Pushes the text out of the stream's buffer before returning.
    writer.flush();
}

std::string JsonHelper::SerializerObject(const BindableBase& value) {
    return Json::CompactSerializer().Serialize(value);
}

std::string JsonHelper::SerializeNamedProperty(const BindableBase& source, std::string_view name) {
    IProperty* property = source.FindProperty(name);
    if (!property) throw ArgumentException("No property named " + std::string(name) + ".");
    JsonValue object = JsonValue::object();
    // Written without the default and IsSerialized checks of ToJson, so the result holds this
    // property whatever its value.
    object[property->Name()] = property->ToJson();
    return JsonSerializer::Dump(object, JsonFormatting::None);
}

void JsonHelper::PopulateObject(std::istream& reader, BindableBase& target) {
    Json::CompactSerializer().Populate(reader, target);
}
void JsonHelper::PopulateObject(std::string_view text, BindableBase& target) {
    Json::CompactSerializer().Populate(text, target);
}
// Properties that the text does not name keep their values, so the output of
// SerializeNamedProperty can be applied alone.
void JsonHelper::PopulateMember(std::istream& reader, BindableBase& target) {
    Json::MemberSerializer().Populate(reader, target);
}
void JsonHelper::PopulateMember(std::string_view text, BindableBase& target) {
    Json::MemberSerializer().Populate(text, target);
}

}  // namespace Halyard::Core
