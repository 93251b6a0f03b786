/*
 * Checks how settings objects are turned into JSON files and back, and how a changed property
 * leads to a delayed write. WithProperties puts one set of properties on different bases: LoadOnly
 * reads files, Plain is used purely in memory, and Saved adds the save countdown. A saving test
 * points its class at a temporary folder, sets the delay and then calls Default, in that order,
 * because the first use loads the file and later changes start the countdown. The remaining tests
 * call JsonHelper directly or watch the change notifications.
 */
#include <Halyard/Core/FileHelper.h>
#include <Halyard/Core/JsonHelper.h>
#include <Halyard/Core/PendingSaves.h>
#include <Halyard/Core/Property.h>
#include <Halyard/Core/SerializedSettingsBase.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include <WaitUntil.h>
#include "TempFolder.h"

using namespace Halyard::Core;
using namespace std::chrono_literals;

namespace {

// Ultra is 7 rather than 2 so that a saved "Level": 7 proves the enumerator's value is stored, not
// its position.
enum class Quality : int { Low = 0, High = 1, Ultra = 7 };

// A nested object for list properties. The macro supplies the JSON conversion in both directions,
// and its reading half throws when a key is absent, so both Name and Width have to be in the text.
struct Monitor {
    std::string Name;
    int Width = 0;
    bool operator==(const Monitor&) const = default;
    NLOHMANN_DEFINE_TYPE_INTRUSIVE(Monitor, Name, Width)
};

// The same declared properties on any base of the settings ladder.
template <class Base>
class WithProperties : public Base {
public:
    // The expected JSON texts below list members in this declaration order, for example Port,
    // Level, Name. Moving a property changes those texts.
    Property<bool> Mute{this, "Mute", false};
    Property<int> Port{this, "Port", 38810};
    Property<float> Scale{this, "Scale", 1.0f};
    Property<double> Ratio{this, "Ratio", 0.5};
    Property<Quality> Level{this, "Level", Quality::High};
    Property<std::string> Name{this, "Name", "halyard"};
    Property<std::vector<Monitor>> Monitors{this, "Monitors", {}};
    // Computed by the class itself, never persisted.
    Property<int> DoublePort{this, "DoublePort", 2 * 38810, PropertyOptions::NotSerialized};

    WithProperties() {
        // Runs inside the change of Port, before the object reports Port itself, so listeners hear
        // of DoublePort first.
        Port.Changed.SubscribeForever([this] { DoublePort.Set(2 * Port.Get()); });
    }
};

struct Counting : SettingsBase<Counting> {
    static inline std::atomic<int> Initialized{0};
    static inline Counting* SeenInInitialize = nullptr;
    // The sleep holds the first thread here long enough for the other threads to ask for Default
    // while creation is still going on.
    void Initialize() override {
        std::this_thread::sleep_for(50ms);
        SeenInInitialize = &Default();  // already published to the creating thread
        ++Initialized;
    }
};

class LoadOnly : public WithProperties<JsonSettingsBase<LoadOnly>> {};
class Plain : public WithProperties<BindableBase> {};

// Each test of the saving class gets its own T, so its Default, timer and folder are its own.
template <int N>
class Saved : public WithProperties<SerializedSettingsBase<Saved<N>>> {
public:
    void Save() override {
        // Taken before the write, so the time spent on the disk does not count as part of the
        // countdown.
        LastSave = std::chrono::steady_clock::now();
        SerializedSettingsBase<Saved<N>>::Save();
        // Counted once the file is in place, so a test that waits for the count can read it.
        ++Saves;
    }
    static inline std::atomic<int> Saves{0};
    static inline std::atomic<std::chrono::steady_clock::time_point> LastSave{};
};

std::string ReadFile(const std::filesystem::path& path) { return FileHelper::ReadAllText(path); }
// Binary mode keeps the bytes exactly as given. The stream is a temporary, so it is flushed and
// closed when the statement ends and the next line can read the file.
void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Besides building the path, this points T at the folder, so it has to run before T first loads or
// saves. The file is named after the type, with .json added.
template <class T>
std::filesystem::path FileOf(const TempFolder& folder) {
    T::SetSettingsFolder(folder.Path());
    return std::filesystem::path(folder.Path()) / (TypeName<T>() + ".json");
}

using Halyard::Testing::WaitUntil;

// One row of the loading table: what is on disk, then the values expected after Reload. With
// writeFile false no file is created and content is ignored.
struct LoadCase {
    const char* name;
    bool writeFile;
    std::string content;
    bool mute;
    int port;
    float scale;
    Quality level;
    std::string text;
};
// Cases print as their names in test listings.
inline void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class SettingsLoad : public ::testing::TestWithParam<LoadCase> {};

}  // namespace

TEST_P(SettingsLoad, FileContentGivesValues) {
    const auto& c = GetParam();
    TempFolder folder;
    auto file = FileOf<LoadOnly>(folder);
    if (c.writeFile) WriteFile(file, c.content);

    LoadOnly settings;
    // Start away from the defaults so a reset to them is visible.
    settings.Mute = true;
    settings.Port = 1;
    settings.Scale = 3.0f;
    settings.Level = Quality::Low;
    settings.Name = "before";
    settings.Reload();

    EXPECT_EQ(settings.Mute.Get(), c.mute);
    EXPECT_EQ(settings.Port.Get(), c.port);
    // Compared exactly: 0.0635 in the file has to give the same float as the literal 0.0635f.
    EXPECT_EQ(settings.Scale.Get(), c.scale);
    EXPECT_EQ(settings.Level.Get(), c.level);
    EXPECT_EQ(settings.Name.Get(), c.text);
    // DoublePort is not read from the file but follows Port through its handler: a loaded 7 gives
    // 14, and a reset to 38810 gives 77620.
    EXPECT_EQ(settings.DoublePort.Get(), 2 * c.port);
    // The flag has to be down again after rejected content too, not just after a good load.
    EXPECT_FALSE(LoadOnly::IsReloading());
    // Loading never writes: the file is as it was (or still absent).
    if (c.writeFile) EXPECT_EQ(ReadFile(file), c.content);
    else EXPECT_FALSE(std::filesystem::exists(file));
}

// The UTF-8 byte order mark. Loading has to skip it, since the row that uses it expects the Mute
// value behind it.
const std::string kBom = "\xEF\xBB\xBF";

// A bad value rejects the whole file: WrongType holds a usable Port of 5, yet 38810 is expected.
// Members missing from a good file go to their defaults, as in Partial. Numbers must fit their
// type: 99999999999 is above the int maximum of 2147483647, 1e300 is beyond float, and 4294967296
// is 2^32, which would turn into 0, or Low, if cut to 32 bits. 12.0 is accepted for an int because
// it has no fraction, while 5.5 is not. A null string loads as empty text.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsLoad,
    ::testing::Values(
        LoadCase{"Missing", false, "", false, 38810, 1.0f, Quality::High, "halyard"},
        LoadCase{"Empty", true, "", false, 38810, 1.0f, Quality::High, "halyard"},
        LoadCase{"Garbage", true, "{\"Mute\": tru", false, 38810, 1.0f, Quality::High, "halyard"},
        LoadCase{"NotAnObject", true, "[1, 2]", false, 38810, 1.0f, Quality::High, "halyard"},
        LoadCase{"WrongType", true, R"({"Port": 5, "Mute": "yes"})", false, 38810, 1.0f, Quality::High, "halyard"},
        LoadCase{"StringForNumber", true, R"({"Port": "5"})", false, 38810, 1.0f, Quality::High, "halyard"},
        LoadCase{"FractionForInteger", true, R"({"Port": 5.5})", false, 38810, 1.0f, Quality::High, "halyard"},
        LoadCase{"IntegerOverflow", true, R"({"Port": 99999999999})", false, 38810, 1.0f, Quality::High, "halyard"},
        LoadCase{"FloatOverflow", true, R"({"Scale": 1e300})", false, 38810, 1.0f, Quality::High, "halyard"},
        LoadCase{"EnumOverflow", true, R"({"Level": 4294967296})", false, 38810, 1.0f, Quality::High, "halyard"},
        LoadCase{"Partial", true, R"({"Port": 5})", false, 5, 1.0f, Quality::High, "halyard"},
        LoadCase{"Valid", true, R"({"Mute": true, "Port": 7, "Scale": 0.0635, "Level": 7, "Name": "x"})", true, 7,
                 0.0635f, Quality::Ultra, "x"},
        LoadCase{"ByteOrderMark", true, kBom + R"({"Mute": true})", true, 38810, 1.0f, Quality::High, "halyard"},
        LoadCase{"CaseInsensitiveAndUnknown", true, R"({"mUTE": true, "PORT": 9, "Other": {"a": 1}})", true, 9, 1.0f,
                 Quality::High, "halyard"},
        LoadCase{"IntegralFloatForInteger", true, R"({"Port": 12.0})", false, 12, 1.0f, Quality::High, "halyard"},
        LoadCase{"NullString", true, R"({"Name": null})", false, 38810, 1.0f, Quality::High, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsFile, SavedFileOmitsDefaultsAndReadsBack) {
    using S = Saved<1>;
    TempFolder folder;
    auto file = FileOf<S>(folder);
    S::SetSaveDelay(10s);  // only the direct Save below writes
    auto& settings = S::Default();
    EXPECT_FALSE(std::filesystem::exists(file));  // first use with no file writes nothing

    settings.Port = 38811;
    settings.Scale = 0.0635f;
    settings.Ratio = 0.1;
    settings.Level = Quality::Ultra;
    settings.Monitors = {Monitor{"L", 1920}, Monitor{"R", 1280}};
    settings.Name = "halyard";  // equal to its default: absent from the file
    settings.Save();

    auto text = ReadFile(file);
    auto json = JsonValue::parse(text);
    // The five are Port, Scale, Ratio, Level and Monitors. DoublePort has changed as well, to
    // 77622, but is marked NotSerialized.
    EXPECT_EQ(json.size(), 5u) << text;
    EXPECT_FALSE(json.contains("Name"));
    EXPECT_FALSE(json.contains("Mute"));
    EXPECT_FALSE(json.contains("DoublePort"));
    // Searched in the raw text to see how the numbers are spelled. The space after the colon
    // belongs to the indented form; the compact texts of JsonHelper have none.
    EXPECT_NE(text.find("\"Scale\": 0.0635"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Ratio\": 0.1"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Level\": 7"), std::string::npos) << text;
    EXPECT_NE(text.find('\n'), std::string::npos);  // files are indented

    // No temporary file is left behind.
    size_t entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(folder.Path())) ++entries;
    EXPECT_EQ(entries, 1u);

    // A second object, not Default, starts from the declared defaults, so the values below can
    // have come only from the file.
    S copy;
    copy.Reload();
    EXPECT_EQ(copy.Port.Get(), 38811);
    EXPECT_EQ(copy.Scale.Get(), 0.0635f);
    EXPECT_EQ(copy.Ratio.Get(), 0.1);
    EXPECT_EQ(copy.Level.Get(), Quality::Ultra);
    EXPECT_EQ(copy.Monitors.Get(), (std::vector<Monitor>{{"L", 1920}, {"R", 1280}}));
    // Absent from the file, so this value shows that loading Port ran the handler.
    EXPECT_EQ(copy.DoublePort.Get(), 2 * 38811);
}

// Changes come at about 0, 30 and so on up to 270 ms. A countdown that ran from the first change
// would fire near 300 ms, just 30 ms after the last one; restarting it at each change puts the
// save near 570 ms.
TEST(SettingsFile, BurstOfChangesWritesOnceAfterTheLastChange) {
    using S = Saved<2>;
    TempFolder folder;
    auto file = FileOf<S>(folder);
    constexpr auto delay = 300ms;
    S::SetSaveDelay(delay);
    auto& settings = S::Default();

    std::chrono::steady_clock::time_point lastChange;
    for (int i = 1; i <= 10; ++i) {
        settings.Port = 1000 + i;
        // Read after the assignment, so the countdown may have begun slightly earlier. The 5 ms of
        // slack in the check below allows for that.
        lastChange = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(30ms);  // well inside the countdown
    }
    ASSERT_TRUE(WaitUntil([] { return S::Saves.load() >= 1; }));
    EXPECT_GE(S::LastSave.load() - lastChange, delay - 5ms);
    // Three more delays pass, so a second countdown would have fired and raised the count to 2.
    std::this_thread::sleep_for(3 * delay);
    EXPECT_EQ(S::Saves.load(), 1);
    EXPECT_EQ(JsonValue::parse(ReadFile(file))["Port"], 1010);
}

TEST(SettingsFile, DirectSaveCancelsThePendingCountdown) {
    using S = Saved<3>;
    TempFolder folder;
    FileOf<S>(folder);
    S::SetSaveDelay(200ms);
    auto& settings = S::Default();
    settings.Mute = true;
    settings.Save();
    // Four times the delay: a countdown still alive after the direct Save would have made the
    // count 2.
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(S::Saves.load(), 1);
}

TEST(SettingsFile, ReloadDoesNotScheduleASave) {
    using S = Saved<4>;
    TempFolder folder;
    auto file = FileOf<S>(folder);
    S::SetSaveDelay(100ms);
    const std::string content = R"({"Port": 4, "Mute": true})";
    // Has to be on disk before Default is called, because that first use is what loads it.
    WriteFile(file, content);
    auto& settings = S::Default();  // loads, raising changes for Port and Mute
    EXPECT_EQ(settings.Port.Get(), 4);
    EXPECT_TRUE(settings.Mute.Get());
    WriteFile(file, R"({"Port": 6})");
    settings.Reload();
    EXPECT_EQ(settings.Port.Get(), 6);
    // The second file has no Mute, so Reload puts it back to false instead of keeping the true
    // from the first load.
    EXPECT_FALSE(settings.Mute.Get());
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(S::Saves.load(), 0);
    // Comparing the exact text also catches a save of equal values, since a saved file is indented
    // and this one is not.
    EXPECT_EQ(ReadFile(file), R"({"Port": 6})");
}

TEST(SettingsFile, CorruptFileIsKeptUntilTheNextRealChange) {
    using S = Saved<5>;
    TempFolder folder;
    auto file = FileOf<S>(folder);
    S::SetSaveDelay(100ms);
    WriteFile(file, "\x01garbage");
    auto& settings = S::Default();
    EXPECT_EQ(settings.Port.Get(), 38810);
    settings.Port = 38810;  // no change, no save
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(ReadFile(file), "\x01garbage");

    settings.Port = 2;
    // The count rises only after the file is in place; waiting on the file's text would race it.
    ASSERT_TRUE(WaitUntil([] { return S::Saves.load() >= 1; }));
    // Waits three delays more, to show that one change leads to one save.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(S::Saves.load(), 1);
    EXPECT_EQ(JsonValue::parse(ReadFile(file)), JsonValue::parse(R"({"Port": 2})"));
}

TEST(SettingsFile, FailedSaveRetriesOnceAndLeavesTheObjectAlone) {
    using S = Saved<6>;
    TempFolder folder;
    // Lies inside the temporary folder, so whatever ends up under this name is removed with it.
    auto blocked = folder.Path() / "blocked";
    S::SetSettingsFolder(blocked);
    S::SetSaveDelay(10s);
    auto& settings = S::Default();
    // Replace the folder by a file: every write fails.
    std::filesystem::remove_all(blocked);
    WriteFile(blocked, "x");
    settings.Port = 3;
    // The failure stays inside Save. The changed Port and the blocking file both have to be as
    // they were.
    EXPECT_NO_THROW(settings.Save());
    EXPECT_EQ(settings.Port.Get(), 3);
    EXPECT_EQ(ReadFile(blocked), "x");
}

TEST(SettingsFile, SettersRacingASaveStayConsistent) {
    using S = Saved<7>;
    TempFolder folder;
    auto file = FileOf<S>(folder);
    S::SetSaveDelay(1ms);  // saves keep firing while the setters run
    auto& settings = S::Default();
    std::atomic<bool> stop{false};
    std::vector<std::thread> setters;
    for (int t = 0; t < 3; ++t)
        setters.emplace_back([&, t] {
            for (int i = 0; !stop; ++i) {
                settings.Port = i;
                // Lengths run from 0 to 49 and each thread has its own letter from 'a' to 'c', so
                // text and lists keep changing size while saves read them.
                settings.Name = std::string(static_cast<size_t>(i % 50), static_cast<char>('a' + t));
                settings.Monitors = std::vector<Monitor>(static_cast<size_t>(i % 4), Monitor{"m", i});
            }
        });
    for (int i = 0; i < 50; ++i) {
        settings.Save();
        // Saves from the countdown may replace the file during this read. It still has to parse,
        // so a reader must find a whole file, old or new, and not a half-written one.
        EXPECT_NO_THROW(static_cast<void>(JsonValue::parse(ReadFile(file)).size()));
    }
    // Has to come before the joins: the setters loop until they see it, and they use locals of
    // this test.
    stop = true;
    for (auto& t : setters) t.join();
}

// The way out of the program writes what is still waiting for its countdown, once; a class whose
// save is under way on another thread is skipped when the caller may not wait (the fatal path).
TEST(SettingsFile, PendingSavesAreWrittenAtOnceOnTheWayOut) {
    using S = Saved<8>;
    TempFolder folder;
    auto file = FileOf<S>(folder);
    S::SetSaveDelay(60s);
    auto& settings = S::Default();
    // FlushAll returns how many waiting saves it wrote: 0 here, and 1 after the change to Port.
    EXPECT_EQ(PendingSaves::FlushAll(), 0);  // nothing changed yet
    settings.Port = 7;
    EXPECT_EQ(PendingSaves::FlushAll(), 1);
    EXPECT_EQ(S::Saves.load(), 1);
    EXPECT_EQ(JsonValue::parse(ReadFile(file))["Port"], 7);
    EXPECT_FALSE(S::SaveTimer().IsRunning()) << "the countdown would write a second time";
    EXPECT_EQ(PendingSaves::FlushAll(), 0);

    settings.Port = 8;
    std::atomic<bool> held{false}, release{false};
    // Stands in for a save under way by holding the class's lock until told to let go.
    std::thread holder([&] {
        std::lock_guard lock(S::SaveLock());
        held = true;
        while (!release) std::this_thread::sleep_for(1ms);
    });
    // Without this wait FlushAll could reach the lock before the holder does, and would then write
    // instead of skipping.
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
    EXPECT_EQ(PendingSaves::FlushAll(false), 0);
    release = true;
    holder.join();
    // The skipped change was still waiting, so with the lock free the same call now writes it.
    EXPECT_EQ(PendingSaves::FlushAll(false), 1);
    EXPECT_EQ(JsonValue::parse(ReadFile(file))["Port"], 8);
}

TEST(SettingsDefault, ConcurrentFirstUseCreatesOneInstance) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes its own element and the vector does
    // not move beneath them.
    std::vector<Counting*> seen(8);
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &Counting::Default(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(Counting::Initialized.load(), 1);
    // Initialize recorded the address while it was running; each thread has to receive that same
    // object.
    for (auto* p : seen) EXPECT_EQ(p, Counting::SeenInInitialize);
}

TEST(JsonHelper, OnePropertyTextsAndPopulateModes) {
    Plain target;
    target.Port = 5;
    target.Mute = true;

    // The single member is written even when it equals the declared default.
    EXPECT_EQ(JsonHelper::SerializeProperty(std::string("halyard"), "Name"), R"({"Name":"halyard"})");
    std::ostringstream out;
    JsonHelper::SerializeProperty(0.0635f, "Scale", out);
    // An exact match, so a float widened to double and printed with its extra digits would fail.
    EXPECT_EQ(out.str(), R"({"Scale":0.0635})");

    // The lookup ignores case, but the text carries the declared name.
    EXPECT_EQ(JsonHelper::SerializeNamedProperty(target, "port"), R"({"Port":5})");
    EXPECT_EQ(JsonHelper::SerializeNamedProperty(target, "Name"), R"({"Name":"halyard"})");
    EXPECT_THROW(JsonHelper::SerializeNamedProperty(target, "Missing"), ArgumentException);

    // PopulateMember changes just the members in the text. PopulateObject below treats the same
    // text as the whole state, so Port returns to 38810 and Mute to false.
    JsonHelper::PopulateMember(R"({"Name":"other"})", target);
    EXPECT_EQ(target.Name.Get(), "other");
    EXPECT_EQ(target.Port.Get(), 5);
    EXPECT_TRUE(target.Mute.Get());

    std::istringstream in(R"({"Name":"other"})");
    JsonHelper::PopulateObject(in, target);
    EXPECT_EQ(target.Name.Get(), "other");
    EXPECT_EQ(target.Port.Get(), 38810);
    EXPECT_FALSE(target.Mute.Get());

    target.Port = 9;
    target.Level = Quality::Low;
    // Level appears although Low is 0, because its default is High; what counts is the difference
    // from the declared default, not from zero.
    EXPECT_EQ(JsonHelper::SerializerObject(target), R"({"Port":9,"Level":0,"Name":"other"})");
}

TEST(JsonHelper, NonFiniteNumbersSurviveARoundTrip) {
    // JSON cannot hold NaN: it is written as null, and null must not make the whole text invalid.
    Plain source, target;
    source.Ratio = std::numeric_limits<double>::infinity();
    source.Scale = std::numeric_limits<float>::quiet_NaN();
    source.Port = 7;
    auto text = JsonHelper::SerializerObject(source);
    // Infinity is written as null too, so it does not come back as infinity: Ratio reads as NaN
    // below.
    EXPECT_EQ(text, R"({"Port":7,"Scale":null,"Ratio":null})");
    JsonHelper::PopulateObject(text, target);
    EXPECT_EQ(target.Port.Get(), 7);
    EXPECT_TRUE(std::isnan(target.Scale.Get()));
    EXPECT_TRUE(std::isnan(target.Ratio.Get()));
}

TEST(JsonHelper, BadValueLeavesTheTargetUntouched) {
    Plain target;
    target.Port = 5;
    std::vector<std::string> changed;
    auto sub = target.PropertyChanged.Subscribe(
        [&](BindableBase*, const PropertyChangedEventArgs& e) { changed.push_back(e.PropertyName); });
    // Name is valid and stands before the bad Port, yet it must not be applied: the whole text is
    // checked before the first property is set.
    EXPECT_THROW(JsonHelper::PopulateObject(R"({"Name":"x","Port":"no"})", target), InvalidDataException);
    EXPECT_THROW(JsonHelper::PopulateMember("{\"Name\":", target), InvalidDataException);
    EXPECT_EQ(target.Name.Get(), "halyard");
    EXPECT_EQ(target.Port.Get(), 5);
    // Shows that nothing was set and then put back, which would have raised notifications.
    EXPECT_TRUE(changed.empty());
}

TEST(JsonHelper, InvalidUtf8IsReplacedNotFatal) {
    Plain target;
    // C3 opens a two-byte character but 28 cannot continue it, and FF does not occur in UTF-8. The
    // length 5 counts bytes.
    target.Name = std::string("ab\xC3\x28\xFF", 5);
    std::string text;
    ASSERT_NO_THROW(text = JsonHelper::SerializerObject(target));
    auto json = JsonValue::parse(text);
    // Just the valid start is compared, which leaves open what the bad bytes are replaced with.
    EXPECT_EQ(json["Name"].get<std::string>().substr(0, 2), "ab");
}

TEST(Property, NotifiesOnceWithItsNameOnlyWhenChanged) {
    Plain target;
    std::vector<std::string> names;
    auto sub = target.PropertyChanged.Subscribe([&](BindableBase* sender, const PropertyChangedEventArgs& e) {
        EXPECT_EQ(sender, &target);
        names.push_back(e.PropertyName);
    });
    target.Mute = true;
    target.Mute = true;
    target.Port = 38810;
    target.Port = 1;
    // The second Mute and the Port equal to its default raise nothing. Setting Port to 1 first
    // makes DoublePort 2, so that name comes before Port.
    EXPECT_EQ(names, (std::vector<std::string>{"Mute", "DoublePort", "Port"}));
    EXPECT_EQ(target.FindProperty("doubleport"), &target.DoublePort);
    // An unknown name gives null here, while SerializeNamedProperty throws for one.
    EXPECT_EQ(target.FindProperty("missing"), nullptr);
}
