/*
 * Turns injected keyboard and mouse input into text entries in Log instead of passing it to the
 * system, so tests can compare exact strings.
 */
#include <Halyard/Kestrel/Slim/Keys.h>
#include <Halyard/Testing/Fakes/FakeInjectors.h>

namespace Halyard::Testing::Fakes {

void FakeKeyboardInjector::Record(const char* name, const std::vector<Streamer::Common::Helpers::Keys>& keys) {
    // An empty key list leaves no entry unless the test sets RecordEmpty. Keys 65 and 66 are
    // written as "(65,66)" after the name.
    if (keys.empty() && !RecordEmpty) return;
    std::string call = std::string(name) + "(";
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i) call += ",";
        call += std::to_string(static_cast<int>(keys[i]));
    }
    Log->Add(call + ")");
}

void FakeMouseInjector::Record(const char* name, float x, float y) {
    Log->Add(std::string(name) + "(" + FormatFloat(x) + "," + FormatFloat(y) + ")");
}

void FakeMouseInjector::MouseMoved(float x, float y, bool left, bool right) {
    Log->Add("MouseMoved(" + FormatFloat(x) + "," + FormatFloat(y) + "," + (left ? "L" : "-") + "," +
             (right ? "R" : "-") + ")");
}

void FakeMouseInjector::MouseWheelMoved(int8_t first, int8_t second) {
    // to_string takes the int8_t values as int, so -1 is logged as "-1" and not as a character.
    Log->Add("MouseWheelMoved(" + std::to_string(first) + "," + std::to_string(second) + ")");
}

}  // namespace Halyard::Testing::Fakes
