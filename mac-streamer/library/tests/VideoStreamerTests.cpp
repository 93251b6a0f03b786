// The video library over loopback: a real connection manager with its four channels, the headset's
// side of the library messages, a generated library folder with clips made by the converter.
#include <Halyard/Mac/Streamer/VideoStreamer.h>
#include <Halyard/Networking/FrameMetadata.h>
#include <Halyard/Networking/FrameMetadataV2.h>

#include <Halyard/Core/Task.h>
#include <Halyard/Mobile/Shared/SharedMobileSettings.h>
#include <Halyard/Mobile/Shared/SharedStreamerSettings.h>
#include <Halyard/Networking/NetMessage.h>
#include <Halyard/Networking/VideoFormat.h>
#include <Halyard/Streamer/Common/Managers/ConnectionManager.h>
#include <Halyard/Streamer/Common/Settings/DynamicSettings.h>
#include <Halyard/Streamer/Common/Settings/StreamerSettings.h>
#include <Halyard/Testing/Headset/HeadsetSession.h>
#include <Halyard/Testing/LibraryClient/LibraryClient.h>

#include <Halyard/Networking/Testing/FreePort.h>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Halyard::Mac::Streamer::VideoStreamer;
using Halyard::Mac::Streamer::VideoStreamerOptions;
using Halyard::Mobile::Shared::SharedMobileSettings;
using Halyard::Mobile::Shared::SharedStreamerSettings;
using Halyard::Networking::MessageType;
using Halyard::Networking::StreamingSource;
using Halyard::Streamer::Common::Managers::ConnectionManager;
using Halyard::Streamer::Common::Settings::DynamicSettings;
using Halyard::Testing::Headset::ChannelPorts;
using Halyard::Testing::Headset::HeadsetSession;
using Halyard::Testing::LibraryClient::LibraryClient;
using Halyard::Testing::LibraryClient::LibraryEntry;

namespace {

using Halyard::Networking::Testing::FreePort;

// ASSERT_EQ needs a void function and leaves only this one, so after a failed command the caller
// goes on with the failure recorded. The command goes through the shell, so quoting inside it
// works, as the cancel case needs for its filter expression.
void Run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Ends in a space so that callers can append their arguments directly. With -y an existing output
// file is overwritten; ffmpeg would otherwise stop and ask.
std::string Ffmpeg() { return std::string(HALYARD_BINARY_DIR) + "/bin/ffmpeg -hide_banner -loglevel error -y "; }

// A file that can't be opened gives an empty vector, not an error, so compare the result with data
// known to be non-empty.
std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Counts steps of 100 ns; the constant is the value for Unix time zero, as the check of
// GetTicks(0, 0) at the end also states. Division drops the rest: 1 s and 999999999 ns add
// 10000000 + 9999999 = 19999999. stat follows links, so a linked folder yields the time of its
// target.
int64_t TicksOf(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mtim.tv_sec * 10000000LL + st.st_mtim.tv_nsec / 100 + 621355968000000000LL;
}

// Timestamp is the position in the video in microseconds and At the moment the reader stored the
// frame; the pacing check compares the differences of the two.
struct ReceivedFrame {
    int64_t Timestamp;
    bool Discontinuity;
    int Source;
    std::chrono::steady_clock::time_point At;
};

// One streamer and one headset per process (the managers are static), made by the first case that
// needs them and kept across repeats of the run.
struct World {
    fs::path Root;  // holds the library and a folder outside it
    fs::path Library;
    std::unique_ptr<HeadsetSession> Headset;
    std::unique_ptr<LibraryClient> Client;
    std::unique_ptr<VideoStreamer> Streamer;

    // Guards Formats, Frames and Audio, which the two reader threads fill while the cases read
    // them. It is not recursive: code that holds it, predicates given to Wait included, must not
    // call FrameCount or lock it again.
    std::mutex Mutex;
    // These three vectors only grow and are not cleared between cases. A case notes their sizes
    // first and then looks only at the entries from that index on.
    std::vector<Halyard::Networking::VideoFormat> Formats;
    std::vector<ReceivedFrame> Frames;
    std::vector<std::vector<uint8_t>> Audio;
    std::thread VideoThread, AudioThread;

    World() {
        if (std::getenv("HALYARD_TEST_DEBUG")) spdlog::set_level(spdlog::level::debug);
        // The process id keeps test processes running side by side apart. The removal that follows
        // clears what an earlier process with the same id may have left behind.
        Root = fs::temp_directory_path() / ("halyard-library-" + std::to_string(::getpid()));
        fs::remove_all(Root);
        Library = Root / "videos";
        fs::create_directories(Library / "sub");
        fs::create_directories(Library / ".hiddendir");
        // Created up front, not by the cancel case, so the top-level listing has the same entries
        // whichever cases ran before and in repeated runs.
        fs::create_directories(Library / "large");  // the cancelled download's file goes here
        fs::create_directories(Root / "outside");
        auto clip = Library / "clip.mp4";
        // Two audio tracks: a tone in English stereo, silence in French mono.
        Run(Ffmpeg() +
            "-f lavfi -i testsrc2=size=320x240:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 "
            "-f lavfi -i anullsrc=r=48000:cl=mono -t 4 -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast "
            "-pix_fmt yuv420p -g 15 -c:a aac -ac:a:0 2 -ac:a:1 1 -metadata:s:a:0 language=eng "
            "-metadata:s:a:1 language=fra -movflags +faststart " +
            clip.string());
        // One stereo track at 48 kHz: this one plays as stored, without the converter.
        Run(Ffmpeg() +
            "-f lavfi -i testsrc2=size=320x240:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 "
            "-t 4 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 15 -c:a aac -ac 2 -movflags +faststart " +
            (Library / "single.mp4").string());
        // The library gets one entry for each listing rule: a subfolder, a hidden file, a hidden
        // folder, an upper-case extension, a foreign extension and a link.
        fs::copy_file(clip, Library / "sub" / "c.mp4");
        fs::copy_file(clip, Library / ".hidden.mp4");
        fs::copy_file(clip, Library / "upper.MKV");  // the extension test ignores case; the content is what counts
        // A real, playable video outside the library: when a request for it is refused, the reason
        // is the path and not a missing or damaged file.
        fs::copy_file(clip, Root / "outside" / "e.mp4");
        std::ofstream(Library / "notes.txt") << "not a video";
        // Has a video extension, so it is listed, but its content can't be opened; the case for
        // the failed open plays it.
        std::ofstream(Library / "broken.mp4") << "this is no media file";
        fs::create_directories(Root / "linked-target");
        fs::copy_file(clip, Root / "linked-target" / "d.mp4");
        // The link's target lies outside the library, yet the folder is reached by a name inside
        // it. The listing and path cases expect such names to be accepted, unlike paths that climb
        // out with "..".
        fs::create_directory_symlink(Root / "linked-target", Library / "linked");
        // Puts the settings folder under Root, which the destructor removes, before the first use
        // of the settings in this constructor.
        Halyard::Streamer::Common::Settings::StreamerSettings::SetSettingsFolder(Root / "settings");
        Halyard::Streamer::Common::Settings::StreamerSettings::Default().AutoAdjustBitrate.Set(false);
        Halyard::Streamer::Common::Managers::ConnectionManagerOptions options;
        // The same four ports are handed to ConnectLocalAsync below, so the headset dials what is
        // configured here. Configure has to come before Initialize for the options to count.
        options.MessagingPort = FreePort();
        options.DataPort = FreePort();
        options.VideoPort = FreePort();
        options.AudioPort = FreePort();
        options.Timings.PeerAttemptTimeoutMs = 4000;
        ConnectionManager::Configure(options);
        ConnectionManager::Initialize();
        // Has to match the SetUseFrameMetadataV2 call on the headset below: the video reader takes
        // every packet that is not a format as FrameMetadataV2.
        SharedMobileSettings::Default().UseFrameMetadataV2.Set(true);

        // Both ends get their own provider object but the same key and IV; with different ones
        // neither could decrypt what the other sends.
        std::vector<uint8_t> key(32, 7), iv(16, 9);
        auto streamerAes = std::make_shared<Halyard::Interfaces::AesCryptoProvider>(key, iv);
        auto headsetAes = std::make_shared<Halyard::Interfaces::AesCryptoProvider>(key, iv);
        Halyard::Networking::NetClientTimings headsetTimings;
        headsetTimings.PeerAttemptTimeoutMs = 4000;
        Headset = std::make_unique<HeadsetSession>(ChannelPorts{FreePort(), FreePort(), FreePort(), FreePort()},
                                                   headsetTimings);
        Client = std::make_unique<LibraryClient>(Headset->Messaging());
        Headset->SetUseFrameMetadataV2(true);
        // Both ends are started before either is waited for. This thread also plays the headset's
        // part, so connect.Get() is left until the dial has finished, the bitrate probe has been
        // read and the bandwidth is set.
        auto connect = ConnectionManager::ConnectToPeerAsync(std::nullopt, std::nullopt, streamerAes);
        auto dial = Headset->ConnectLocalAsync(
            Halyard::Networking::IPAddress::Loopback(),
            {options.MessagingPort, options.DataPort, options.VideoPort, options.AudioPort}, headsetAes);
        dial.Get();
        Headset->ReadBitrateProbe();
        // Set here: this build may not carry the headset's settings on the messaging channel.
        SharedMobileSettings::Default().MeasuredBandwidth.Set(100000000);
        connect.Get();

        VideoStreamerOptions streamerOptions;
        streamerOptions.VideosFolder = Library.string();
        Streamer = std::make_unique<VideoStreamer>(streamerOptions);

        // Reads until ReadVideo throws, which is how the thread ends once the destructor
        // disconnects the headset. The blocking read happens outside the lock, so waiting for a
        // packet doesn't hold up the cases.
        VideoThread = std::thread([this] {
            for (;;) {
                try {
                    auto packet = Headset->ReadVideo();
                    std::lock_guard lock(Mutex);
                    if (packet.Type == Halyard::Networking::VideoPacketType::Format) {
                        Formats.push_back(packet.As<Halyard::Networking::VideoFormat>());
                    } else {
                        auto m = packet.As<Halyard::Networking::FrameMetadataV2>();
                        Frames.push_back({m.Timestamp, m.IsDiscontinuity, static_cast<int>(m.Source),
                                          std::chrono::steady_clock::now()});
                    }
                } catch (...) {
                    return;
                }
            }
        });
        AudioThread = std::thread([this] {
            for (;;) {
                try {
                    auto sample = Headset->ReadAudio();
                    std::lock_guard lock(Mutex);
                    // Copies the sample into a vector of its own, so the stored packet does not
                    // depend on the buffer it was read from.
                    Audio.emplace_back(sample.begin(), sample.end());
                } catch (...) {
                    return;
                }
            }
        });
    }

    // The order matters. The streamer goes first, while the connection still stands, then the
    // client, which was built on the headset's messaging. Disconnect makes the blocked reads
    // throw, without which the joins would wait forever. The headset object is freed after the
    // joins because both threads still use it until then.
    ~World() {
        Streamer.reset();
        Client.reset();
        Headset->Disconnect();
        VideoThread.join();
        AudioThread.join();
        Headset.reset();
        std::error_code ec;
        // The overload with an error code doesn't throw; an exception leaving a destructor would
        // end the process.
        fs::remove_all(Root, ec);
    }

    // Checks the predicate about every 5 ms with Mutex held, so the predicate can read Formats,
    // Frames and Audio directly but must not lock. Returns true as soon as it holds, and false
    // when it still fails after the timeout.
    template <class F>
    bool Wait(F predicate, std::chrono::milliseconds timeout = 20s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(Mutex);
                if (predicate()) return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        // One last look after the deadline, for a change that arrived during the final sleep or
        // while this thread was not scheduled.
        std::lock_guard lock(Mutex);
        return predicate();
    }

    size_t FrameCount() {
        std::lock_guard lock(Mutex);
        return Frames.size();
    }
};

World* world = nullptr;

// Torn down once, after the last repeat: the streamer's thread, the headset and its readers end.
class WorldEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        // When no case needed the world the pointer is null and delete does nothing. Resetting it
        // lets SetUpTestSuite build a new world should the suite start again.
        delete world;
        world = nullptr;
    }
};
// The initializer runs before main, which registers the environment in time for the run.
// GoogleTest takes ownership of the object, so it must not be deleted here.
[[maybe_unused]] auto* const worldEnvironment = ::testing::AddGlobalTestEnvironment(new WorldEnvironment);

class VideoStreamerTest : public ::testing::Test {
protected:
    // Runs again for each repeat of the suite; the null check keeps the existing world, as its
    // managers are static and serve the whole process.
    static void SetUpTestSuite() {
        if (!world) world = new World();
    }
    // The cases rely on the client's records starting empty: one expects exactly 2 thumbnail
    // messages, another exactly 1 track list. The vectors in World are not reset, hence the size
    // marks taken there.
    void SetUp() override { world->Client->Reset(); }
    void TearDown() override {
        // Every case leaves the desktop showing.
        world->Client->Stop();
        // Stop only sends a request, so the effect has to be waited for. GoogleTest calls TearDown
        // even when an ASSERT left the case early, so a file still playing then doesn't run on
        // into the next case.
        EXPECT_TRUE(world->Wait(
            [] { return SharedStreamerSettings::Default().StreamingSource.Get() == StreamingSource::Desktop; }));
    }
    World& W() { return *world; }
};

// Builds the expected payload by hand, so the byte layout is checked apart from ParseVideoList. It
// starts with a two-byte count, high byte first: 9 entries give 00 09. Each entry is its name,
// size and time as eight bytes each, then a hidden and a folder flag. A size of 320 becomes six
// zero bytes, 01 and 40 in hex.
std::vector<uint8_t> ExpectedListing(const std::vector<LibraryEntry>& entries) {
    std::vector<uint8_t> out{static_cast<uint8_t>(entries.size() >> 8), static_cast<uint8_t>(entries.size())};
    for (const auto& e : entries) {
        LibraryClient::AppendString(out, e.Name);
        for (int64_t v : {e.Size, e.Modified})
            for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
        out.push_back(e.IsHidden ? 1 : 0);
        out.push_back(e.IsDirectory ? 1 : 0);
    }
    return out;
}

// Returns the first listing that arrives after the request, found by its index. On a timeout the
// failure is recorded and the result is an empty vector, which differs from the answer for an
// empty folder, the two bytes 0 0. Works for one outstanding request at a time.
std::vector<uint8_t> RequestListing(World& w, const std::string& folder) {
    size_t before = w.Client->VideoLists().size();
    w.Client->RequestVideos(folder);
    EXPECT_TRUE(w.Client->WaitFor([&] { return w.Client->VideoLists().size() > before; }, 20s));
    auto lists = w.Client->VideoLists();
    return lists.size() > before ? lists[before] : std::vector<uint8_t>{};
}

TEST_F(VideoStreamerTest, ListingCarriesFoldersAndVideosWithExactBytes) {
    auto& lib = W().Library;
    auto file = [&](const std::string& name, bool hidden) {
        // Size and time are read from disk when the case runs, so the expectation follows changes
        // made by other cases, such as the new time of "large" once a file has been added to it.
        return LibraryEntry{name, static_cast<int64_t>(fs::file_size(lib / name)), TicksOf(lib / name), hidden, false};
    };
    auto folder = [&](const std::string& name, bool hidden) {
        return LibraryEntry{name, 0, TicksOf(lib / name), hidden, true};
    };
    // Sorted by name; notes.txt has no video extension; the linked folder counts as a folder.
    std::vector<LibraryEntry> expected{file(".hidden.mp4", true), folder(".hiddendir", true), file("broken.mp4", false),
                                       file("clip.mp4", false),   folder("large", false),     folder("linked", false),
                                       file("single.mp4", false), folder("sub", false),       file("upper.MKV", false)};
    auto payload = RequestListing(W(), "");
    EXPECT_EQ(payload, ExpectedListing(expected));
    EXPECT_EQ(LibraryClient::ParseVideoList(payload), expected);
}

TEST_F(VideoStreamerTest, SubfolderAndLinkedFolderNamesStayRelativeToTheLibrary) {
    auto sub = LibraryClient::ParseVideoList(RequestListing(W(), "sub"));
    ASSERT_EQ(sub.size(), 1u);
    EXPECT_EQ(sub[0].Name, "sub/c.mp4");
    auto linked = LibraryClient::ParseVideoList(RequestListing(W(), "linked"));
    ASSERT_EQ(linked.size(), 1u);
    EXPECT_EQ(linked[0].Name, "linked/d.mp4");  // not the link's target
    EXPECT_EQ(linked[0].Size, static_cast<int64_t>(fs::file_size(W().Root / "linked-target" / "d.mp4")));
    // A folder that doesn't exist is still answered, with a count of zero; no answer at all would
    // show up as a timeout.
    EXPECT_EQ(RequestListing(W(), "no-such-folder"), (std::vector<uint8_t>{0, 0}));
}

TEST_F(VideoStreamerTest, ThumbnailsAreJpegImagesForExistingFilesOnly) {
    W().Client->RequestThumbnails({"clip.mp4", "missing.mp4", "sub/c.mp4"});
    ASSERT_TRUE(W().Client->WaitFor([&] { return W().Client->MessagesOf(MessageType::Thumbnail) >= 2; }, 60s));
    // Three names were asked for and two answers awaited. The pause gives a wrong third message,
    // for the missing file, time to arrive before the exact count is checked.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(W().Client->MessagesOf(MessageType::Thumbnail), 2);
    auto thumbnails = W().Client->Thumbnails();
    EXPECT_EQ(thumbnails.size(), 2u);
    for (const auto& name : {"clip.mp4", "sub/c.mp4"}) {
        ASSERT_TRUE(thumbnails.count(name)) << name;
        const auto& jpeg = thumbnails[name];
        // Makes the indexing from both ends valid. FF D8 opens a JPEG and FF D9 closes it, so the
        // four checks also catch an image that was cut short.
        ASSERT_GT(jpeg.size(), 4u);
        EXPECT_EQ(jpeg[0], 0xFF);
        EXPECT_EQ(jpeg[1], 0xD8);
        EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
        EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
    }
}

TEST_F(VideoStreamerTest, PlaySendsFormatTracksAndPacedFramesThenTrackSwitchAndStop) {
    auto& w = W();
    size_t formatsBefore, framesBefore, audioBefore;
    {
        std::lock_guard lock(w.Mutex);
        formatsBefore = w.Formats.size();
        framesBefore = w.Frames.size();
        audioBefore = w.Audio.size();
    }
    w.Client->Play("clip.mp4", 0, -1);
    ASSERT_TRUE(w.Wait([&] { return w.Formats.size() > formatsBefore; }));
    {
        std::lock_guard lock(w.Mutex);
        auto f = w.Formats[formatsBefore];
        EXPECT_EQ(f.Source, StreamingSource::VideoFile);
        EXPECT_EQ(f.FrameWidth, 320);
        EXPECT_EQ(f.FrameHeight, 240);
        EXPECT_EQ(f.FrameRate, 30);
    }
    ASSERT_TRUE(w.Client->WaitFor([&] { return !w.Client->AudioTrackLists().empty(); }, 20s));
    auto tracks = w.Client->AudioTrackLists().back();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].Language, "eng");
    EXPECT_EQ(tracks[0].Channels, 2);
    EXPECT_EQ(tracks[1].Language, "fra");
    EXPECT_EQ(tracks[1].Channels, 1);
    EXPECT_NE(tracks[0].StreamIndex, tracks[1].StreamIndex);
    EXPECT_EQ(DynamicSettings::Default().StreamingMode.Get(), StreamingSource::VideoFile);
    EXPECT_EQ(SharedStreamerSettings::Default().StreamingSource.Get(), StreamingSource::VideoFile);

    // Paced: a second of video takes close to a second (the reader may run 200 ms ahead).
    ASSERT_TRUE(w.Wait([&] {
        // Timestamps are in microseconds, so this waits until a frame lies at least one second of
        // video after the first new one.
        for (size_t i = framesBefore; i < w.Frames.size(); ++i)
            if (w.Frames[i].Timestamp - w.Frames[framesBefore].Timestamp >= 1000000) return true;
        return false;
    }));
    {
        std::lock_guard lock(w.Mutex);
        const auto& first = w.Frames[framesBefore];
        const auto& last = w.Frames.back();
        auto wall = std::chrono::duration_cast<std::chrono::microseconds>(last.At - first.At).count();
        // Only a lower bound: frames sent as fast as possible would arrive within far less time
        // than they cover. The 350 ms allow for the 200 ms lead plus 150 ms of jitter. For a span
        // of 1033333 us, at least 683333 us must have passed between the two arrivals.
        EXPECT_GE(wall, last.Timestamp - first.Timestamp - 350000);
        for (size_t i = framesBefore; i < w.Frames.size(); ++i) EXPECT_EQ(w.Frames[i].Source, 2);
    }
    ASSERT_TRUE(w.Wait([&] { return w.Audio.size() > audioBefore + 5; }));
    // Reads 16-bit samples, low byte first; the cast restores the sign. Bytes E8 03 are 1000 and
    // still quiet, E9 03 are 1001 and loud, and 17 FC are -1001 and loud too. An odd byte at the
    // end is ignored.
    auto loud = [](const std::vector<uint8_t>& pcm) {
        for (size_t i = 0; i + 1 < pcm.size(); i += 2)
            if (std::abs(static_cast<int16_t>(pcm[i] | (pcm[i + 1] << 8))) > 1000) return true;
        return false;
    };
    {
        std::lock_guard lock(w.Mutex);
        EXPECT_TRUE(loud(w.Audio.back())) << "the tone track plays first";
    }

    // Switch to the silent track: the audio that follows is quiet.
    w.Client->SetAudioTrack(tracks[1].StreamIndex);
    // Tone packets already on their way when the switch is made would still be loud. The mark is
    // taken after they have had time to arrive.
    std::this_thread::sleep_for(800ms);
    size_t audioMark;
    {
        std::lock_guard lock(w.Mutex);
        audioMark = w.Audio.size();
    }
    // At least four packets must follow the mark; with none, the loop below would pass without
    // checking anything.
    ASSERT_TRUE(w.Wait([&] { return w.Audio.size() > audioMark + 3; }));
    {
        std::lock_guard lock(w.Mutex);
        for (size_t i = audioMark; i < w.Audio.size(); ++i) EXPECT_FALSE(loud(w.Audio[i])) << "packet " << i;
    }

    w.Client->Stop();
    ASSERT_TRUE(
        w.Wait([] { return SharedStreamerSettings::Default().StreamingSource.Get() == StreamingSource::Desktop; }));
    EXPECT_EQ(DynamicSettings::Default().StreamingMode.Get(), StreamingSource::Desktop);
    // The first pause lets frames already sent arrive, and then the count must stand still. At 30
    // frames a second, a file still playing would add about 15 in the 500 ms.
    std::this_thread::sleep_for(200ms);
    size_t stopped = w.FrameCount();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(w.FrameCount(), stopped) << "no frame after stop";
}

// The headset goes while a file plays: the file is released and the mode is the desktop again, so
// the next session's first file is a change the session follows.
TEST_F(VideoStreamerTest, TheHeadsetLeavingDuringAFileLeavesTheDesktopMode) {
    auto& w = W();
    size_t formats;
    {
        std::lock_guard lock(w.Mutex);
        formats = w.Formats.size();
    }
    w.Client->Play("clip.mp4", 0, -1);
    ASSERT_TRUE(w.Wait([&] { return w.Formats.size() > formats; }));
    ASSERT_EQ(DynamicSettings::Default().StreamingMode.Get(), StreamingSource::VideoFile);
    // Imitates the headset leaving through the setting alone; the real connection stays up for the
    // cases that follow. Setting true first makes the false that follows a real change.
    DynamicSettings::Default().IsConnected.Set(true);
    DynamicSettings::Default().IsConnected.Set(false);
    EXPECT_TRUE(w.Wait([] { return DynamicSettings::Default().StreamingMode.Get() == StreamingSource::Desktop; }));
    std::this_thread::sleep_for(200ms);
    size_t released = w.FrameCount();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(w.FrameCount(), released) << "the file kept playing";
}

TEST_F(VideoStreamerTest, FileThatCannotBeOpenedReturnsToTheDesktop) {
    auto& w = W();
    size_t formats;
    {
        std::lock_guard lock(w.Mutex);
        formats = w.Formats.size();
    }
    int tracks = w.Client->MessagesOf(MessageType::AudioTracks);
    w.Client->Play("broken.mp4", 0, -1);
    // The request runs, sets the file mode, fails and goes back to the desktop.
    std::this_thread::sleep_for(1s);
    // The mode is the desktop before the request as well, so without the pause above this wait
    // could succeed before the request had been handled at all.
    ASSERT_TRUE(w.Wait([] { return DynamicSettings::Default().StreamingMode.Get() == StreamingSource::Desktop; }));
    EXPECT_EQ(SharedStreamerSettings::Default().StreamingSource.Get(), StreamingSource::Desktop);
    std::lock_guard lock(w.Mutex);
    // A failed open must send neither a format nor a track list, since the headset would take
    // either as the start of a file.
    EXPECT_EQ(w.Formats.size(), formats);
    EXPECT_EQ(w.Client->MessagesOf(MessageType::AudioTracks), tracks);
}

// A failure that escapes a request on the library thread, of whatever kind, ends the file and goes
// back to the desktop; otherwise the session would wait for a file that never plays.
TEST_F(VideoStreamerTest, AFailureOfAnyKindOnTheLibraryThreadReturnsToTheDesktop) {
    auto& w = W();
    // The second entry throws an int, which a handler for std::exception alone would not catch.
    const std::vector<std::pair<const char*, std::function<void()>>> failures{
        {"a std::exception", [] { throw std::runtime_error("a handler failed"); }},
        {"a value of another type", [] { throw 42; }},
    };
    for (const auto& [kind, fail] : failures) {
        SCOPED_TRACE(kind);
        std::atomic<bool> failed{false};
        auto& mode = DynamicSettings::Default().StreamingMode;
        // The handler runs inside the change to the file mode, so its exception comes out in the
        // middle of the play request. The exchange makes it throw once only, and the flag is set
        // before the throw so the case can see it. The subscription is declared after the flag it
        // refers to and is therefore destroyed first.
        auto subscription = mode.Changed.Subscribe([&, fail = fail] {
            if (mode.Get() == StreamingSource::VideoFile && !failed.exchange(true)) fail();
        });
        w.Client->Play("clip.mp4", 0, -1);
        // Proves that the failure really happened; the desktop mode checked next also holds before
        // the request and would say nothing by itself.
        ASSERT_TRUE(w.Wait([&] { return failed.load(); }));
        EXPECT_TRUE(w.Wait([] {
            return DynamicSettings::Default().StreamingMode.Get() == StreamingSource::Desktop &&
                   SharedStreamerSettings::Default().StreamingSource.Get() == StreamingSource::Desktop;
        }));
    }
}

TEST_F(VideoStreamerTest, DownloadSendsTheFileAndAMissingFileTheOpenFailure) {
    auto& w = W();
    w.Client->Download("clip.mp4");
    auto result = LibraryClient::ReceiveDownload(*w.Headset);
    EXPECT_FALSE(result.OpenFailure);
    EXPECT_EQ(result.Bytes, ReadFile(w.Library / "clip.mp4"));
    // The missing file must be answered as well: the receiver is waiting on the data channel for
    // either content or the open failure.
    w.Client->Download("missing.mp4");
    EXPECT_TRUE(LibraryClient::ReceiveDownload(*w.Headset).OpenFailure);
}

// Paths that leave the videos folder, or cannot be a file name, get nothing.
TEST_F(VideoStreamerTest, PathsOutsideTheLibraryGetNothing) {
    auto& w = W();
    // Covers plain climbing, absolute paths, and paths that first go down and then out. The
    // explicit length 13 keeps the zero byte and what follows it, where a C string would end at
    // "clip.mp4". FF and FE do not occur in UTF-8, and C0 AF is an overlong form of the slash,
    // which UTF-8 forbids.
    const std::vector<std::string> refused{"../",
                                           "..",
                                           "../outside/e.mp4",
                                           "/etc/passwd",
                                           (w.Root / "outside" / "e.mp4").string(),
                                           "a/../../x",
                                           "sub/../../outside/e.mp4",
                                           std::string("clip.mp4\0.txt", 13),
                                           "\xff\xfe.mp4",
                                           "\xc0\xaf.mp4"};
    for (const auto& path : refused) {
        // PrintToString escapes the zero byte and the invalid bytes, so a failure message stays
        // readable.
        SCOPED_TRACE(::testing::PrintToString(path));
        EXPECT_EQ(RequestListing(w, path), (std::vector<uint8_t>{0, 0}));
        w.Client->Download(path);
        EXPECT_TRUE(LibraryClient::ReceiveDownload(*w.Headset).OpenFailure);
        size_t formats;
        {
            std::lock_guard lock(w.Mutex);
            formats = w.Formats.size();
        }
        // A refused play or thumbnail request sends nothing back, unlike the listing and the
        // download above. Its absence can only be checked after a pause.
        w.Client->Play(path, 0, -1);
        w.Client->RequestThumbnails({path});
        std::this_thread::sleep_for(300ms);
        std::lock_guard lock(w.Mutex);
        EXPECT_EQ(w.Formats.size(), formats);
        EXPECT_TRUE(w.Client->Thumbnails().empty() || !w.Client->Thumbnails().count(path));
        EXPECT_EQ(SharedStreamerSettings::Default().StreamingSource.Get(), StreamingSource::Desktop);
    }
    // Two dots are refused only as a whole path component. In "a..b" and "..c.mp4" they are part
    // of a longer name. The last path doesn't exist here, so this check looks at the text, not at
    // the disk.
    EXPECT_TRUE(VideoStreamer::IsAcceptablePath("sub/c.mp4"));
    EXPECT_TRUE(VideoStreamer::IsAcceptablePath("linked/d.mp4"));
    EXPECT_TRUE(VideoStreamer::IsAcceptablePath("a..b/..c.mp4"));
}

// A cancelled transfer leaves the rest of the file unsent; the channel then carries the next
// download whole, and a cancel after a finished download changes nothing.
TEST_F(VideoStreamerTest, CancelStopsADownloadAndTheChannelCarriesTheNext) {
    auto& w = W();
    auto big = w.Library / "large" / "big.mp4";
    // Encoding is done once, as the library outlives repeats of the run. Run is called with a
    // leading :: because testing::Test has a private member of that name, which an unqualified
    // call would find first.
    if (!fs::exists(big)) {
        // Random pictures stored losslessly: far more than the sockets buffer.
        ::Run(Ffmpeg() +
              "-f lavfi -i \"nullsrc=s=640x360:r=30,geq=random(1)*255:128:128\" -t 2 -c:v libx264 "
              "-preset ultrafast -qp 0 -pix_fmt yuv420p " +
              big.string());
    }
    auto size = static_cast<int64_t>(fs::file_size(big));
    // 16 << 20 is 16777216 bytes. A file that fitted in the socket buffers could be sent whole
    // before the cancel arrived, and then nothing would be left unsent to detect.
    ASSERT_GT(size, 16 << 20) << "the file must be far larger than the socket buffers";

    w.Client->Download("large/big.mp4");
    bool cancelled = false;
    // The callback gets the number of bytes so far. From 1 MiB (1048576) on it sends the cancel,
    // once, and returns false to stop receiving.
    auto partial = LibraryClient::ReceiveDownload(*w.Headset, [&](int64_t n) {
        if (n >= (1 << 20) && !cancelled) {
            w.Client->CancelDownload();
            cancelled = true;
        }
        return !cancelled;
    });
    ASSERT_TRUE(cancelled);
    // The full length is announced ahead of the content, so it is known even though the transfer
    // is cut off.
    EXPECT_EQ(partial.AnnouncedLength, size);
    // What was on its way when the cancel arrived, and then nothing more.
    int64_t rest = LibraryClient::DrainData(*w.Headset, 1500ms);
    EXPECT_LT(static_cast<int64_t>(partial.Bytes.size()) + rest, size);

    w.Client->Download("clip.mp4");
    auto next = LibraryClient::ReceiveDownload(*w.Headset);
    EXPECT_FALSE(next.OpenFailure);
    EXPECT_EQ(next.Bytes, ReadFile(w.Library / "clip.mp4"));

    // Nothing is being transferred at this point. The cancel must not be remembered and applied to
    // the download requested right after it.
    w.Client->CancelDownload();
    w.Client->Download("sub/c.mp4");
    auto after = LibraryClient::ReceiveDownload(*w.Headset);
    EXPECT_EQ(after.Bytes, ReadFile(w.Library / "sub" / "c.mp4"));
}

// Asking again for the open file only seeks, and only to a later start; a seek restarts the
// frames near its position.
TEST_F(VideoStreamerTest, SeekAndPlayingTheOpenFileAgain) {
    auto& w = W();
    auto counts = [&] {
        std::lock_guard lock(w.Mutex);
        return std::make_pair(w.Formats.size(), w.Frames.size());
    };
    // Judges the first frame marked as a discontinuity since the mark. The clips have a key frame
    // at least every 15 frames, or 0.5 s, so a seek may land that far off. For 1000000 the
    // accepted range is 400000 to 1600000.
    auto restartedNear = [&](size_t from, int64_t positionUs) {
        return w.Wait([&] {
            for (size_t i = from; i < w.Frames.size(); ++i)
                if (w.Frames[i].Discontinuity) return std::abs(w.Frames[i].Timestamp - positionUs) <= 600000;
            return false;
        });
    };
    auto [formats, frames] = counts();
    w.Client->Play("single.mp4", 0, -1);
    ASSERT_TRUE(w.Wait([&, formats = formats, frames = frames] {
        return w.Formats.size() > formats && w.Frames.size() > frames + 10;
    }));
    ASSERT_TRUE(w.Client->WaitFor([&] { return w.Client->MessagesOf(MessageType::AudioTracks) == 1; }, 20s));
    {
        std::lock_guard lock(w.Mutex);
        EXPECT_EQ(w.Formats[formats].FrameWidth, 320);
    }
    EXPECT_EQ(w.Client->AudioTrackLists().back().size(), 1u);

    std::tie(formats, frames) = counts();
    // The start 0 is not later than the one the file was opened with, so the request must change
    // nothing: no new format and no discontinuity, while frames keep coming.
    w.Client->Play("single.mp4", 0, -1);
    std::this_thread::sleep_for(500ms);
    {
        std::lock_guard lock(w.Mutex);
        EXPECT_EQ(w.Formats.size(), formats);
        EXPECT_GT(w.Frames.size(), frames) << "the file plays on";
        for (size_t i = frames; i < w.Frames.size(); ++i) EXPECT_FALSE(w.Frames[i].Discontinuity) << "frame " << i;
    }

    std::tie(formats, frames) = counts();
    // Now the start is later, so the same request acts as a seek to 3 s within the open file.
    w.Client->Play("single.mp4", 3000000, -1);
    EXPECT_TRUE(restartedNear(frames, 3000000));

    std::tie(formats, frames) = counts();
    w.Client->Seek(1000000);
    EXPECT_TRUE(restartedNear(frames, 1000000));
    std::lock_guard lock(w.Mutex);
    EXPECT_EQ(w.Formats.size(), formats);
    // Counts over the whole case: the two repeated play requests and the seek must not have sent a
    // second track list.
    EXPECT_EQ(w.Client->MessagesOf(MessageType::AudioTracks), 1);
}

// A file that goes through the converter (two audio tracks) seeks as well: forward past what the
// converter has written and back to its start, each time frames restart near the position and
// play on from there.
TEST_F(VideoStreamerTest, ConvertedFileSeeks) {
    auto& w = W();
    auto frameCount = [&] { return w.FrameCount(); };
    // Stricter than the check in the previous case: after landing near the position, playback must
    // also cover another 500000 us. A landing at 2400000 needs a later frame at 2900000 or beyond.
    // Frames of the old position, before the discontinuity, are skipped.
    auto restartedAndPlaysOn = [&](size_t from, int64_t positionUs) {
        return w.Wait([&] {
            for (size_t i = from; i < w.Frames.size(); ++i) {
                if (!w.Frames[i].Discontinuity) continue;
                if (std::abs(w.Frames[i].Timestamp - positionUs) > 600000) return false;
                // Played on: a good part of a second after the landing point.
                for (size_t j = i + 1; j < w.Frames.size(); ++j)
                    if (w.Frames[j].Timestamp >= w.Frames[i].Timestamp + 500000) return true;
            }
            return false;
        });
    };
    size_t formats;
    {
        std::lock_guard lock(w.Mutex);
        formats = w.Formats.size();
    }
    size_t frames = frameCount();
    w.Client->Play("clip.mp4", 0, -1);
    ASSERT_TRUE(w.Wait([&, formats = formats, frames = frames] {
        return w.Formats.size() > formats && w.Frames.size() > frames + 10;
    }));

    frames = frameCount();
    // Sent after little more than ten frames, about a third of a second into the file. The 4 s
    // clip still leaves 1.5 s after this position, enough for the half second that must be played.
    w.Client->Seek(2500000);
    EXPECT_TRUE(restartedAndPlaysOn(frames, 2500000));

    frames = frameCount();
    w.Client->Seek(500000);
    EXPECT_TRUE(restartedAndPlaysOn(frames, 500000));
    std::lock_guard lock(w.Mutex);
    EXPECT_EQ(w.Formats.size(), formats + 1) << "a seek sends no new format";
}

// A service destroyed while requests keep arriving: handlers and pool tasks that already started
// finish first, and none touches the service afterwards (the sanitizer build sees any that does).
TEST_F(VideoStreamerTest, DestroyedWhileRequestsArrive) {
    auto& w = W();
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        // Runs in its own thread and refers to variables of the case, so it has to be joined
        // before the case ends. The short sleep keeps a steady stream of requests without filling
        // the queues at full speed.
        for (int n = 0; flooding; ++n) {
            w.Client->RequestVideos("");
            w.Client->SetAudioTrack(1);
            w.Client->Stop();
            // A thumbnail keeps a pool task busy for a while, across the destruction.
            if (n % 100 == 0) w.Client->RequestThumbnails({"clip.mp4"});
            std::this_thread::sleep_for(200us);
        }
    });
    VideoStreamerOptions options;
    options.VideosFolder = w.Library.string();
    for (int i = 0; i < 30; ++i) {
        auto extra = std::make_unique<VideoStreamer>(options);
        // The lifetimes run from 0 to 27 ms in steps of 3, three times over, so destruction meets
        // the requests at different stages, the first time right after construction.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * (i % 10)));
        extra.reset();
    }
    flooding = false;
    flood.join();
    // The service of the session still answers.
    size_t before = w.Client->VideoLists().size();
    w.Client->RequestVideos("sub");
    EXPECT_TRUE(w.Client->WaitFor([&] { return w.Client->VideoLists().size() > before; }, 20s));
}

TEST(VideoStreamerStatic, TicksAndExtensions) {
    EXPECT_EQ(VideoStreamer::GetTicks(0, 0), 621355968000000000LL);
    // The nanoseconds are cut to whole ticks, not rounded: 999999999 / 100 gives 9999999, which
    // with 10000000 for the second makes 19999999.
    EXPECT_EQ(VideoStreamer::GetTicks(1, 999999999), 621355968000000000LL + 19999999);
    EXPECT_EQ(VideoStreamer::ValidExtensions().size(), 27u);
    // Only the last extension of the last component counts: "d.mp4.part" ends in .part, and the
    // dot in "x.y/z" belongs to the folder. A name that is nothing but ".mp4" is a hidden file
    // without an extension.
    struct Case {
        const char* Path;
        bool Valid;
    } cases[] = {{"a.mp4", true}, {"dir/b.MKV", true},   {"c.txt", false}, {"mp4", false},
                 {".mp4", false}, {"d.mp4.part", false}, {"x.y/z", false}, {"e.webm", true}};
    for (const auto& c : cases) EXPECT_EQ(VideoStreamer::IsValidExtension(c.Path), c.Valid) << c.Path;
}

}  // namespace
