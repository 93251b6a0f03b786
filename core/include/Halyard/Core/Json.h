#pragma once
// The JSON writing styles of the system and the serializer that applies them to the declared
// properties of a BindableBase.
//
// Reading: member names match case-insensitively, unknown members are ignored, a leading UTF-8
// byte-order mark is skipped. Every value is converted before any is stored, so a text with one
// bad value changes nothing. Writing: invalid UTF-8 in strings is replaced, never fatal.
#include <iosfwd>
#include <string>
#include <string_view>

#include <Halyard/Core/BindableBase.h>
#include <Halyard/Core/IProperty.h>

namespace Halyard::Core {

enum class DefaultValueHandling {
    // Members equal to their default are left out on write; absent members take their default on read.
    IgnoreAndPopulate,
    // Every member is written; absent members keep their current value on read.
    Include,
};

enum class JsonFormatting { None, Indented };

struct JsonSerializerSettings {
    DefaultValueHandling DefaultHandling = DefaultValueHandling::IgnoreAndPopulate;
    JsonFormatting Formatting = JsonFormatting::None;
};

class JsonSerializer {
public:
    explicit JsonSerializer(JsonSerializerSettings settings) : _settings(settings) {}
    const JsonSerializerSettings& Settings() const { return _settings; }

    std::string Serialize(const BindableBase& value) const;
    void Serialize(const BindableBase& value, std::ostream& writer) const;
    // Throws InvalidDataException for text that is not a JSON object or holds a value of the wrong kind.
    void Populate(std::string_view text, BindableBase& target) const;
    void Populate(std::istream& reader, BindableBase& target) const;

    // The JSON object of the object's serialised properties under this serializer's rules.
    JsonValue ToJson(const BindableBase& value) const;
    void PopulateJson(const JsonValue& object, BindableBase& target) const;

    // Parses text (byte-order mark tolerated); InvalidDataException when it is not JSON.
    static JsonValue Parse(std::string_view text);
    // Dumps with invalid UTF-8 replaced.
    static std::string Dump(const JsonValue& value, JsonFormatting formatting);

private:
    JsonSerializerSettings _settings;
};

class Json {
public:
    // Settings files: defaults omitted and populated, indented.
    static const JsonSerializerSettings& SerializerSettings();
    // Settings sent as messages: defaults omitted and populated, compact.
    static const JsonSerializerSettings& CompactSerializerSettings();
    static const JsonSerializer& CompactSerializer();
    // Single members: every member written, absent members left alone.
    static const JsonSerializer& MemberSerializer();
};

}  // namespace Halyard::Core
