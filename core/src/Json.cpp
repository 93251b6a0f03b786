/*
 * Moves property values between BindableBase objects and JSON text. Writing goes through ToJson
 * and Dump; reading goes through the parser into PopulateJson, which assigns the properties. Both
 * directions follow the same default handling: with IgnoreAndPopulate, defaults are left out of
 * the text, so a property missing from it is reset to its default on reading. Parser errors are
 * turned into InvalidDataException.
 */
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/Json.h>
#include <Halyard/Core/JsonConvert.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <istream>
#include <iterator>
#include <ostream>
#include <utility>
#include <vector>

namespace Halyard::Core {

namespace detail {
void ThrowJsonKind(const char* expected, const JsonValue& value) {
    throw InvalidDataException(std::string("Expected ") + expected + ", found " + value.type_name() + ".");
}

double FloatToShortestDouble(float value) {
    // Infinity and NaN are widened directly; only finite values need the detour through text.
    if (!std::isfinite(value)) return static_cast<double>(value);
    char buffer[64];
    // A plain cast would turn 0.1f into 0.10000000149011612; the shortest text "0.1" read back as
    // a double gives 0.1.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    double d = 0;
    std::from_chars(buffer, result.ptr, d);
    return d;
}
}  // namespace detail

JsonValue JsonSerializer::Parse(std::string_view text) {
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        text.remove_prefix(3);
    try {
        return JsonValue::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        throw InvalidDataException(std::string("Invalid JSON text: ") + e.what());
    }
}

std::string JsonSerializer::Dump(const JsonValue& value, JsonFormatting formatting) {
    // An indent of -1 puts everything on one line. The replace handler writes a substitute
    // character for invalid UTF-8, where the default one would throw.
    return value.dump(formatting == JsonFormatting::Indented ? 2 : -1, ' ', false,
                      nlohmann::json::error_handler_t::replace);
}

JsonValue JsonSerializer::ToJson(const BindableBase& value) const {
    JsonValue object = JsonValue::object();
    // Held over the whole loop, so code that takes the same mutex cannot change values halfway.
    std::lock_guard lock(value.ValuesMutex());
    for (auto* property : value.Properties()) {
        if (!property->IsSerialized()) continue;
        if (_settings.DefaultHandling == DefaultValueHandling::IgnoreAndPopulate && property->IsDefault()) continue;
        object[property->Name()] = property->ToJson();
    }
    return object;
}

std::string JsonSerializer::Serialize(const BindableBase& value) const {
    return Dump(ToJson(value), _settings.Formatting);
}

void JsonSerializer::Serialize(const BindableBase& value, std::ostream& writer) const { writer << Serialize(value); }

void JsonSerializer::PopulateJson(const JsonValue& object, BindableBase& target) const {
    if (!object.is_object()) throw InvalidDataException("Expected a JSON object.");
    // Convert everything first: a bad value leaves the target untouched.
    std::vector<std::pair<IProperty*, std::function<void()>>> updates;
    std::vector<IProperty*> seen;
    for (auto it = object.begin(); it != object.end(); ++it) {
        IProperty* property = target.FindProperty(it.key());
        // Keys without a matching serialized property are skipped, not treated as errors.
        if (!property || !property->IsSerialized()) continue;
        // ParseJson returns the assignment as a function, which runs only after the last key has
        // been converted.
        updates.emplace_back(property, property->ParseJson(it.value()));
        seen.push_back(property);
    }
    for (auto& [property, apply] : updates) apply();
    if (_settings.DefaultHandling == DefaultValueHandling::IgnoreAndPopulate) {
        for (auto* property : target.Properties()) {
            if (!property->IsSerialized()) continue;
            // Left out means default, mirroring ToJson; under Include such a property keeps its
            // present value.
            if (std::find(seen.begin(), seen.end(), property) == seen.end()) property->ResetToDefault();
        }
    }
}

void JsonSerializer::Populate(std::string_view text, BindableBase& target) const { PopulateJson(Parse(text), target); }

void JsonSerializer::Populate(std::istream& reader, BindableBase& target) const {
    // Reads one JSON value from the stream without consuming past it.
    try {
        JsonValue value;
        // Skip a byte-order mark at the very start of the stream.
        if (reader.peek() == 0xEF) {
            char bom[3];
            reader.read(bom, 3);
            // A first byte of 0xEF cannot begin a JSON value, so a partial mark is an error.
            if (reader.gcount() != 3 || static_cast<unsigned char>(bom[1]) != 0xBB ||
                static_cast<unsigned char>(bom[2]) != 0xBF)
                throw InvalidDataException("Invalid JSON text.");
        }
        reader >> value;
        PopulateJson(value, target);
    } catch (const nlohmann::json::exception& e) {
        throw InvalidDataException(std::string("Invalid JSON text: ") + e.what());
    }
}

const JsonSerializerSettings& Json::SerializerSettings() {
    // Differs from the compact settings only in the indentation; the static is built on first use
    // and shared.
    static const JsonSerializerSettings settings{DefaultValueHandling::IgnoreAndPopulate, JsonFormatting::Indented};
    return settings;
}

const JsonSerializerSettings& Json::CompactSerializerSettings() {
    static const JsonSerializerSettings settings{DefaultValueHandling::IgnoreAndPopulate, JsonFormatting::None};
    return settings;
}

const JsonSerializer& Json::CompactSerializer() {
    static const JsonSerializer serializer(CompactSerializerSettings());
    return serializer;
}

const JsonSerializer& Json::MemberSerializer() {
    // Include writes defaults as well and, on reading, leaves properties that the text does not
    // name untouched, which suits partial updates.
    static const JsonSerializer serializer(JsonSerializerSettings{DefaultValueHandling::Include, JsonFormatting::None});
    return serializer;
}

}  // namespace Halyard::Core
