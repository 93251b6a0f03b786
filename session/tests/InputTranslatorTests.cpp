#include <gtest/gtest.h>

#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Common/Managers/KeyboardInputManager.h>
#include <Halyard/Streamer/Common/Managers/MouseInputManager.h>
#include <Halyard/Streamer/Common/Managers/TouchInputManager.h>
#include <Halyard/Testing/Fakes/FakeInjectors.h>

#include <cmath>
#include <limits>

using namespace Halyard::Streamer::Common::Managers;
using namespace Halyard::Testing::Fakes;
using Halyard::Kestrel::Slim::Keys;
using Halyard::Kestrel::Slim::RawKeyboardState;
using Halyard::Kestrel::Slim::RawMouseState;
using Halyard::Kestrel::Slim::RawPointerState;
using Calls = std::vector<std::string>;

namespace {

// Down alone is a key that is still held; Fresh also carries the pressed flag. A tap needs both
// flags, while press and release follow changes of the down flag alone.
constexpr uint8_t Down = RawKeyboardState::DownFlag;
constexpr uint8_t Fresh = RawKeyboardState::DownFlag | RawKeyboardState::PressedFlag;

// Fills the entries from the front in the order given, which the injected calls repeat, and leaves
// the rest zeroed. The index is not checked, so pass no more pairs than Entries holds.
RawKeyboardState Keyboard(std::initializer_list<std::pair<Keys, uint8_t>> entries) {
    RawKeyboardState s{};
    int i = 0;
    for (auto [key, state] : entries) s.Entries[i++] = {key, state};
    return s;
}

struct KeyCase {
    const char* name;
    std::vector<RawKeyboardState> records;
    // Indexed together with records, so both need the same length; an empty inner list means that
    // the record injects no keys.
    std::vector<Calls> expected;  // non-empty calls per record
};

}  // namespace

TEST(KeyboardInputManagerTests, StateSequencesGiveTheExpectedCalls) {
    const KeyCase cases[] = {
        {"held without a fresh press: one press and one tap, then nothing; release once",
         {Keyboard({{Keys::A, Fresh}}), Keyboard({{Keys::A, Down}}), Keyboard({})},
         {{"PressKeys(65)", "TapKeys(65)"}, {}, {"ReleaseKeys(65)"}}},
        {"a fresh press while held taps again without a press",
         {Keyboard({{Keys::A, Fresh}}), Keyboard({{Keys::A, Fresh}}), Keyboard({{Keys::A, Down}})},
         {{"PressKeys(65)", "TapKeys(65)"}, {"TapKeys(65)"}, {}}},
        {"two keys in entry order, one released",
         {Keyboard({{Keys::B, Fresh}, {Keys::A, Fresh}}), Keyboard({{Keys::A, Down}})},
         {{"PressKeys(66,65)", "TapKeys(66,65)"}, {"ReleaseKeys(66)"}}},
        {"a pressed flag without the down flag is no key down",
         {Keyboard({{Keys::A, RawKeyboardState::PressedFlag}})},
         {{}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto injector = std::make_shared<FakeKeyboardInjector>();
        // The manager calls the injector for every record, even with no keys. Leaving the empty
        // calls out of the log keeps the table to those that carry keys.
        injector->RecordEmpty = false;
        KeyboardInputManager manager(injector);
        for (size_t i = 0; i < c.records.size(); ++i) {
            // Clearing the log ties the calls to this one record, while the manager keeps its held
            // keys.
            injector->Log->Clear();
            // HandleState changes the record it is given and the cases are const, so it works on a
            // copy.
            auto record = c.records[i];
            manager.HandleState(record);
            EXPECT_EQ(injector->Log->Calls(), c.expected[i]) << "record " << i;
            // The pressed flag is used up in the record itself, so handling the same record again
            // would count as holding the key and not tap a second time.
            for (const auto& e : record.Entries) EXPECT_EQ(e.State & RawKeyboardState::PressedFlag, 0);
        }
    }
}

TEST(KeyboardInputManagerTests, EveryRecordCallsAllThreeAndSessionEndReleasesHeldKeys) {
    auto injector = std::make_shared<FakeKeyboardInjector>();
    KeyboardInputManager manager(injector);
    auto idle = Keyboard({});
    manager.HandleState(idle);
    // With the empty calls recorded, the fixed order shows: press, release, then tap.
    EXPECT_EQ(injector->Log->Calls(), (Calls{"PressKeys()", "ReleaseKeys()", "TapKeys()"}));

    injector->Log->Clear();
    auto held = Keyboard({{Keys::A, Fresh}, {Keys::B, Fresh}});
    manager.HandleState(held);
    // Drops the press and tap calls, so that only what ReleaseAll sends is compared.
    injector->Log->Clear();
    manager.ReleaseAll();
    EXPECT_EQ(injector->Log->Calls(), (Calls{"ReleaseKeys(65,66)"}));
    injector->Log->Clear();
    manager.ReleaseAll();  // nothing held any more
    EXPECT_TRUE(injector->Log->Calls().empty());
}

namespace {

// The defaults describe an active mouse with no button or wheel step, so a case names only what
// differs.
RawMouseState Mouse(float x, float y, bool active = true, bool left = false, bool right = false, int8_t vwheel = 0,
                    bool middle = false) {
    RawMouseState m{};
    m.IsActive = active;
    m.X = x;
    m.Y = y;
    m.LeftButton = left;
    m.RightButton = right;
    m.MiddleButton = middle;
    m.VerticalWheel = vwheel;
    return m;
}

struct MouseCase {
    const char* name;
    std::vector<RawMouseState> records;
    Calls expected;
};

}  // namespace

TEST(MouseInputManagerTests, StateSequencesGiveTheExpectedCalls) {
    // The last two arguments of MouseMoved are the held left and right buttons. A press follows
    // the move, so it lands on the new position; a release precedes it. In the drag case the last
    // record at 200,100 has no button, which gives LeftButtonUp(200,100) and then a move without
    // L.
    const MouseCase cases[] = {
        {"click: down after the move, up at the smoothed position",
         {Mouse(100, 100), Mouse(100, 100, true, true), Mouse(100, 100)},
         {"MouseMoved(100,100,-,-)", "MouseMoved(100,100,L,-)", "LeftButtonDown(100,100)", "LeftButtonUp(100,100)",
          "MouseMoved(100,100,-,-)"}},
        {"drag: moves carry the held button",
         {Mouse(100, 100, true, true), Mouse(200, 100, true, true), Mouse(200, 100)},
         {"MouseMoved(100,100,L,-)", "LeftButtonDown(100,100)", "MouseMoved(200,100,L,-)", "LeftButtonUp(200,100)",
          "MouseMoved(200,100,-,-)"}},
        {"jitter below the smoothing threshold keeps the cursor still",
         {Mouse(300, 300), Mouse(303, 298), Mouse(297, 302), Mouse(302, 301)},
         {"MouseMoved(300,300,-,-)", "MouseMoved(300,300,-,-)", "MouseMoved(300,300,-,-)", "MouseMoved(300,300,-,-)"}},
        {"inactive after a held button: release again on every inactive record, no move",
         {Mouse(50, 60, true, true), Mouse(0, 0, false), Mouse(0, 0, false)},
         {"MouseMoved(50,60,L,-)", "LeftButtonDown(50,60)", "LeftButtonUp(50,60)", "LeftButtonUp(50,60)"}},
        {"wheel steps once, right and middle buttons in order",
         {Mouse(10, 10, true, false, true, -2, true), Mouse(10, 10)},
         {"MouseMoved(10,10,-,R)", "MiddleButtonDown(10,10)", "RightButtonDown(10,10)", "MouseWheelMoved(0,-2)",
          "MiddleButtonUp(10,10)", "RightButtonUp(10,10)", "MouseMoved(10,10,-,-)"}},
        {"hostile coordinates are clamped",
         {Mouse(std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity())},
         {"MouseMoved(0,16777216,-,-)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto injector = std::make_shared<FakeMouseInjector>();
        int64_t now = 0;
        // The manager reads the time through this reference, so the test decides how far apart the
        // records are: the first comes at 1010, each later one 10 after it.
        MouseInputManager manager(injector, [&] { return now; });
        now = 1000;  // the first position starts a fresh history
        // Taken by value because HandleState clears the wheel fields of its argument.
        for (auto record : c.records) {
            now += 10;
            manager.HandleState(record);
            EXPECT_EQ(record.HorizontalWheel, 0);
            // The wheel steps are used up as well: the record that came in with -2 leaves with 0,
            // so it cannot scroll twice.
            EXPECT_EQ(record.VerticalWheel, 0);
        }
        EXPECT_EQ(injector->Log->Calls(), c.expected);
    }
}

TEST(MouseInputManagerTests, SessionEndReleasesHeldButtonsOnce) {
    auto injector = std::make_shared<FakeMouseInjector>();
    MouseInputManager manager(injector);
    auto held = Mouse(40, 40, true, true, true);
    manager.HandleState(held);
    injector->Log->Clear();
    manager.ReleaseAll();
    // ReleaseAll gets no record, so the releases carry the last known position.
    EXPECT_EQ(injector->Log->Calls(), (Calls{"LeftButtonUp(40,40)", "RightButtonUp(40,40)"}));
    injector->Log->Clear();
    // The first call also forgot the buttons, so nothing is left to release.
    manager.ReleaseAll();
    EXPECT_TRUE(injector->Log->Calls().empty());
}

namespace {

RawPointerState Pointer(int16_t x, int16_t y, bool active = true, bool left = false) {
    RawPointerState p{};
    p.IsActive = active;
    p.X = x;
    p.Y = y;
    p.LeftButton = left;
    return p;
}

// The manager takes both pointers in one call, so a case lists them in pairs.
struct TouchRecord {
    RawPointerState p1, p2;
};

struct TouchCase {
    const char* name;
    std::vector<TouchRecord> records;
    Calls expected;
};

}  // namespace

TEST(TouchInputManagerTests, PointerSequencesGiveTheExpectedCalls) {
    const RawPointerState none{};
    const TouchCase cases[] = {
        {"tap: press and release without moves while within 32 units",
         {{Pointer(100, 100), none},
          {Pointer(100, 100, true, true), none},
          {Pointer(120, 110, true, true), none},
          {Pointer(120, 110), none}},
         {"MouseMoved(100,100,-,-)", "LeftButtonDown(100,100)", "LeftButtonUp(120,110)", "MouseMoved(120,110,-,-)"}},
        {"drag starts beyond 32 units on one axis",
         {{Pointer(100, 100), none}, {Pointer(100, 100, true, true), none}, {Pointer(133, 100, true, true), none}},
         {"MouseMoved(100,100,-,-)", "LeftButtonDown(100,100)", "MouseMoved(133,100,L,-)"}},
        {"two touching pointers, only the second with a button: only it is handled",
         {{Pointer(10, 10), Pointer(500, 500, true, true)}},
         // The anchor is the pointer's previous record (none yet, so 0,0): far enough to move.
         {"LeftButtonDown(500,500)", "MouseMoved(500,500,L,-)"}},
        {"a pointer whose record turns inactive is not handled",
         {{Pointer(10, 10, true, true), none}, {none, none}},
         {"LeftButtonDown(10,10)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto injector = std::make_shared<FakeMouseInjector>();
        TouchInputManager manager(injector);
        RawMouseState mouse{};
        for (auto record : c.records) manager.HandleState(record.p1, record.p2, mouse);
        EXPECT_EQ(injector->Log->Calls(), c.expected);
    }
}

TEST(TouchInputManagerTests, WheelStepsAreInjectedAndSessionEndReleasesAHeldPointer) {
    auto injector = std::make_shared<FakeMouseInjector>();
    TouchInputManager manager(injector);
    // There is no earlier record, so the anchor is 0,0; 10 and 20 are both within 32, and the
    // press comes without a move.
    RawPointerState p1 = Pointer(10, 20, true, true), p2{};
    RawMouseState mouse{};
    mouse.HorizontalWheel = 1;
    manager.HandleState(p1, p2, mouse);
    EXPECT_EQ(injector->Log->Calls(), (Calls{"LeftButtonDown(10,20)", "MouseWheelMoved(1,0)"}));
    injector->Log->Clear();
    manager.ReleaseAll();
    EXPECT_EQ(injector->Log->Calls(), (Calls{"LeftButtonUp(10,20)"}));
    // With nothing held, the active pointer is reported as -1.
    EXPECT_EQ(manager.ActivePointer(), -1);
}
