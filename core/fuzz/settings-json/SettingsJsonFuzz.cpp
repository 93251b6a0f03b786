// Settings texts from a peer or a file: populating never crashes, never throws anything but
// InvalidDataException, leaves the target untouched on failure, and whatever it accepted
// serialises back to a text that populates an equal object.
#include <Halyard/Core/JsonHelper.h>
#include <Halyard/Core/Property.h>

#include <cstdlib>
#include <string_view>

using namespace Halyard::Core;

namespace {

struct Screen {
    std::string Name;
    int Width = 0;
    bool operator==(const Screen&) const = default;
};
// A record converts its members through the checked conversions: nlohmann's own (what its
// macros generate) casts a float such as 1e75 to an integer unchecked.
void to_json(JsonValue& json, const Screen& screen) {
    json = JsonValue{{"Name", screen.Name}, {"Width", screen.Width}};
}
void from_json(const JsonValue& json, Screen& screen) {
    if (!json.is_object()) throw InvalidDataException("A screen is an object");
    screen.Name = JsonConvert<std::string>::FromJson(json.at("Name"));
    screen.Width = JsonConvert<int>::FromJson(json.at("Width"));
}
enum class Mode : uint8_t { A, B };

// One property per kind of value. A property added here must also be added to Same, or its
// differences go unnoticed.
class Target : public BindableBase {
public:
    Property<bool> Flag{this, "Flag", false};
    Property<int> Count{this, "Count", 3};
    Property<int64_t> Big{this, "Big", 0};
    Property<uint16_t> Port{this, "Port", 38810};
    Property<float> Scale{this, "Scale", 1.0f};
    Property<double> Ratio{this, "Ratio", 0.5};
    Property<Mode> Kind{this, "Kind", Mode::A};
    Property<std::string> Text{this, "Text", "x"};
    Property<std::vector<Screen>> Screens{this, "Screens", {}};
    Property<std::vector<int>> Numbers{this, "Numbers", {}};
};

bool Same(const Target& a, const Target& b) {
    // Two NaNs count as equal, which == alone would deny.
    auto sameFloat = [](double x, double y) { return x == y || (x != x && y != y); };
    return a.Flag.Get() == b.Flag.Get() && a.Count.Get() == b.Count.Get() && a.Big.Get() == b.Big.Get() &&
           a.Port.Get() == b.Port.Get() && sameFloat(a.Scale.Get(), b.Scale.Get()) &&
           sameFloat(a.Ratio.Get(), b.Ratio.Get()) && a.Kind.Get() == b.Kind.Get() && a.Text.Get() == b.Text.Get() &&
           a.Screens.Get() == b.Screens.Get() && a.Numbers.Get() == b.Numbers.Get();
}

// Aborts rather than throws, so no catch block can swallow a failed check.
void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (int mode = 0; mode < 2; ++mode) {
        Target target, before;
        target.Count = 9;
        before.Count = 9;
        try {
            if (mode == 0) JsonHelper::PopulateObject(text, target);
            else JsonHelper::PopulateMember(text, target);
        } catch (const InvalidDataException&) {
            Check(Same(target, before));
            continue;
        }
        auto written = JsonHelper::SerializerObject(target);
        Target copy;
        JsonHelper::PopulateObject(written, copy);
        Check(Same(target, copy));
    }
    return 0;
}
