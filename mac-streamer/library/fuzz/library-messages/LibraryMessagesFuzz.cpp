// The video library's requests (messages 50-61) as the video streamer handles them, against a
// library folder made here: listings, thumbnails, play, seek, track choice, stop and downloads run
// for real, with nobody connected to receive the answers. The handler drops a malformed request;
// nothing it or the work it starts does may crash, leak or escape.
//
// Input: up to 16 requests, each a type byte (taken modulo 12, from 50), a big-endian 16-bit
// payload length (cut to what is left) and the payload.
#include <Halyard/Mac/Streamer/VideoStreamer.h>
#include <Halyard/Networking/MessageType.h>
#include <Halyard/Networking/NetMessage.h>
#include <Halyard/Streamer/Common/Settings/StreamerSettings.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>

using namespace Halyard;
namespace fs = std::filesystem;

namespace {

// A small library: videos at the top and in a subfolder, a hidden one, an unknown extension, a
// file that only claims to be a video, and a file beside the library that no path may reach.
// Never destroyed: the removal at exit still needs it.
const fs::path& Library() {
    static const fs::path* root = [] {
        std::string pattern = (fs::temp_directory_path() / "halyard-library-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        fs::path r(pattern);
        fs::path library = r / "library";
        fs::create_directories(library / "sub" / "deeper");
        fs::path media(HALYARD_FUZZ_MEDIA_DIR);
        fs::copy_file(media / "h264_aac.mp4", library / "clip.mp4");
        fs::copy_file(media / "h264_aac.mkv", library / "sub" / "clip.mkv");
        fs::copy_file(media / "h264_aac.mp4", library / ".hidden.mp4");
        fs::copy_file(media / "h264_aac.mp4", r / "outside.mp4");
        std::ofstream(library / "notes.txt") << "not a video";
        std::ofstream(library / "broken.mp4") << "this is no media file";
        Streamer::Common::Settings::StreamerSettings::SetSettingsFolder(r / "settings");
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(Library().parent_path(), ignored);
        });
        return new fs::path(library);
    }();
    return *root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Mac::Streamer::VideoStreamerOptions options;
    options.VideosFolder = Library().string();
    options.ThumbnailParallelism = 2;
    auto streamer = std::make_unique<Mac::Streamer::VideoStreamer>(options);

    size_t at = 0;
    for (int n = 0; n < 16 && at + 3 <= size; ++n) {
        auto type = static_cast<Networking::MessageType>(50 + data[at] % 12);
        size_t length = std::min<size_t>((size_t(data[at + 1]) << 8) | data[at + 2], size - at - 3);
        at += 3;
        auto message = Networking::NetMessage::CreateOutgoing(type, static_cast<int32_t>(length));
        message->Writer().Write(std::span<const uint8_t>(data + at, length));
        message->SetPosition(Networking::NetMessage::HeaderSize);
        at += length;
        streamer->OnMessage(*message);
    }

    // Every listing, thumbnail batch and download runs to its end inside this input (destroying the
    // streamer would drop the ones that have not started), so what they do is part of the input.
    streamer->WaitForPoolWork();
    streamer.reset();
    return 0;
}
