// The media records first: they name ::Kestrel::VR unqualified, which the shared records' Halyard::Kestrel
// namespace would hide (name lookup of Kestrel).
#include <Halyard/Networking/FrameMetadata.h>
#include <Halyard/Networking/FrameMetadataV2.h>
#include <Halyard/Testing/HeadsetEmulator/LibraryCheck.h>
#include <Halyard/Testing/LibraryClient/LibraryClient.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace Halyard::Testing::HeadsetEmulator {

using LibraryClient::DownloadResult;
using LibraryClient::LibraryAudioTrack;
using LibraryClient::LibraryEntry;
using Networking::MessageType;
using namespace std::chrono_literals;

namespace {

// Values compared with ReceivedFormat::Source to tell a desktop format from that of a played file.
constexpr int kDesktop = 0;
constexpr int kVideoFile = 2;

// Looks at the start marker FF D8 and the end marker FF D9 without decoding the image. The minimum
// of four bytes keeps the two markers from overlapping.
bool IsJpeg(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[bytes.size() - 2] == 0xFF &&
           bytes[bytes.size() - 1] == 0xD9;
}

// A file's format carries its duration in the bounds fields: BoundsX is the high 32 bits and
// BoundsY the low. Going through uint32_t prevents sign extension, so X = 0 and Y = -1 give
// 4,294,967,295 microseconds, and X = 1 and Y = 0 give 4,294,967,296.
int64_t DurationUs(const ReceivedFormat& f) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(f.BoundsX)) << 32) |
                                static_cast<uint32_t>(f.BoundsY));
}

// Position of the next file frame in the emulator's running count (older frames may be dropped).
int64_t FileFrameMark(const HeadsetStats& s) { return s.FileFramesDropped + static_cast<int64_t>(s.FileFrames.size()); }

// Turns a mark from FileFrameMark back into an index in the trimmed list. With 100 frames dropped,
// mark 120 starts at index 20; mark 50 would be -50 and becomes 0, giving the frames that are
// left. A mark at or past the end gives an empty list.
std::vector<ReceivedFileFrame> FileFramesSince(const HeadsetStats& s, int64_t mark) {
    int64_t first = std::max<int64_t>(0, mark - s.FileFramesDropped);
    if (first >= static_cast<int64_t>(s.FileFrames.size())) return {};
    return {s.FileFrames.begin() + first, s.FileFrames.end()};
}

// Counts formats of one source from index from onward. Formats are only appended, so a size noted
// before a request separates the new ones from the old.
size_t FormatsOf(const HeadsetStats& s, int source, size_t from) {
    size_t n = 0;
    for (size_t i = from; i < s.Formats.size(); ++i)
        if (s.Formats[i].Source == source) ++n;
    return n;
}

// An empty result is ambiguous, so ok tells whether the file could be opened: an empty file gives
// no bytes with ok true, a missing one gives no bytes with ok false.
std::vector<uint8_t> ReadLocalFile(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs the library steps once, in order, against a connected headset. Requests go out through
// _client; replies are read from _client, and media from the headset's statistics. A failed
// expectation becomes a line in Problems instead of an exception, so the later steps can still
// run. The steps share state: Thumbnails fills _thumbnails for Play, and Play fills _tracks for
// SwitchTrack and _durationUs for Seek.
class Checker {
public:
    Checker(HeadsetEmulator& headset, const LibraryCheckOptions& options)
        : _headset(headset), _options(options), _client(headset.Session().Messaging()) {}

    LibraryCheckReport Run() {
        auto entries = Listing();
        auto files = FilesOf(entries);
        Thumbnails(files);
        // A configured path wins; otherwise the first file of the listing is played. The string
        // stays empty when there is neither.
        std::string play =
            _options.PlayPath.empty() ? (files.empty() ? std::string() : files.front().Name) : _options.PlayPath;
        if (play.empty()) {
            // The three steps need a file that is playing, so they are skipped when Play saw no
            // video format. Stop comes last because SwitchTrack and Seek wait for frames to keep
            // coming.
            Problem("the listing holds no file to play");
        } else if (Play(play)) {
            SwitchTrack();
            Seek();
            Stop();
        }
        // Downloads follow the playback steps because one that times out closes the whole session.
        // Without a configured path, the played file is downloaded.
        std::string download = _options.DownloadPath.empty() ? play : _options.DownloadPath;
        if (!download.empty()) Download(download, entries);
        RefusedDownload();
        // The report is moved out, so Run is meant to be called once per Checker.
        return std::move(_report);
    }

private:
    void Line(std::string text) { _report.Lines.push_back(std::move(text)); }
    void Problem(std::string text) { _report.Problems.push_back(std::move(text)); }

    // The program may drop the session; then nothing more arrives, and the steps after it end at
    // once instead of each waiting out its time-out.
    bool Lost() {
        if (_lost) return true;
        if (_headset.Connected()) return false;
        _lost = true;
        Problem("the session ended during the check");
        return true;
    }
    template <class Waiter>
    bool WaitWhileConnected(Waiter&& wait, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (wait(std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(100)))) return true;
            if (left.count() <= 0 || Lost()) return false;
        }
    }
    bool WaitForClient(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
        return WaitWhileConnected([&](std::chrono::milliseconds slice) { return _client.WaitFor(predicate, slice); },
                                  timeout);
    }
    bool WaitForHeadset(const std::function<bool(const HeadsetStats&)>& predicate, std::chrono::milliseconds timeout) {
        return WaitWhileConnected([&](std::chrono::milliseconds slice) { return _headset.WaitFor(predicate, slice); },
                                  timeout);
    }

    std::vector<LibraryEntry> Listing() {
        _client.RequestVideos(_options.Folder);
        // Waits for the first listing this client has received. On a time-out or a parse error an
        // empty list is returned with the problem noted, and Run goes on with whatever paths the
        // options give.
        if (!WaitForClient([&] { return !_client.VideoLists().empty(); }, _options.Timeout)) {
            Problem("no listing arrived for \"" + _options.Folder + "\"");
            return {};
        }
        std::vector<LibraryEntry> entries;
        try {
            entries = LibraryClient::LibraryClient::ParseVideoList(_client.VideoLists().front());
        } catch (const std::exception& e) {
            Problem(std::string("the listing is malformed: ") + e.what());
            return {};
        }
        size_t folders = 0;
        std::ostringstream names;
        for (const auto& e : entries) {
            if (e.IsDirectory) ++folders;
            names << "\n    " << (e.IsDirectory ? "[folder] " : "") << e.Name << (e.IsHidden ? " (hidden)" : "");
            if (!e.IsDirectory) names << ", " << e.Size << " bytes";
            // Names are relative to the videos folder and inside the listed one.
            if (e.Name.empty() || e.Name.front() == '/' || e.Name.find("..") != std::string::npos)
                Problem("the listing names an entry outside the videos folder: " + e.Name);
            if (!e.IsDirectory && e.Size < 0) Problem("negative size for " + e.Name);
        }
        Line("listing of \"" + _options.Folder + "\": " + std::to_string(entries.size()) + " entries, " +
             std::to_string(folders) + " folders" + names.str());
        return entries;
    }

    static std::vector<LibraryEntry> FilesOf(const std::vector<LibraryEntry>& entries) {
        std::vector<LibraryEntry> files;
        std::copy_if(entries.begin(), entries.end(), std::back_inserter(files),
                     [](const auto& e) { return !e.IsDirectory; });
        return files;
    }

    void Thumbnails(const std::vector<LibraryEntry>& files) {
        if (files.empty()) return;
        std::vector<std::string> paths;
        for (const auto& f : files) paths.push_back(f.Name);
        // One request covers all the files; the replies come separately and are gathered by path.
        _client.RequestThumbnails(paths);
        // A file the thumbnail maker cannot read sends nothing, so the wait may run out.
        WaitForClient([&] { return _client.Thumbnails().size() >= paths.size(); }, _options.Timeout);
        // Gives surplus replies a moment to arrive, so that a thumbnail for a path nobody asked
        // for is caught as well.
        std::this_thread::sleep_for(200ms);
        auto thumbnails = _client.Thumbnails();
        size_t jpeg = 0;
        for (const auto& [path, bytes] : thumbnails) {
            if (std::find(paths.begin(), paths.end(), path) == paths.end())
                Problem("a thumbnail for a path never asked for: " + path);
            if (IsJpeg(bytes)) ++jpeg;
            else Problem("the thumbnail of " + path + " is not a JPEG image");
        }
        if (_client.MalformedReplies() > 0) Problem("a malformed library reply arrived");
        Line("thumbnails: " + std::to_string(thumbnails.size()) + " of " + std::to_string(paths.size()) + " files, " +
             std::to_string(jpeg) + " JPEG images");
        // Missing thumbnails for some files are tolerated, but none at all is a problem. Play
        // later looks for the one of the file it plays.
        if (thumbnails.empty()) Problem("no thumbnail arrived");
        _thumbnails = std::move(thumbnails);
    }

    // Returns false only when no video format arrives. Other shortcomings are recorded and still
    // return true, so the steps after it run.
    bool Play(const std::string& path) {
        // The format count, frame mark and track list count are taken before the request, so
        // nothing the request causes can slip in ahead of them.
        auto before = _headset.Stats();
        size_t formatsBefore = before.Formats.size();
        int64_t mark = FileFrameMark(before);
        int tracksBefore = _client.MessagesOf(MessageType::AudioTracks);
        if (!_thumbnails.empty() && !_thumbnails.count(path)) Problem("no thumbnail for the played file " + path);

        _client.Play(path, 0, -1);
        if (!WaitForHeadset([&](const HeadsetStats& s) { return FormatsOf(s, kVideoFile, formatsBefore) > 0; },
                            _options.Timeout)) {
            Problem("playing " + path + " sent no video format");
            return false;
        }
        ReceivedFormat format;
        {
            auto s = _headset.Stats();
            // Takes the first file format since the request; a desktop format that arrives in
            // between is passed over.
            for (size_t i = formatsBefore; i < s.Formats.size(); ++i)
                if (s.Formats[i].Source == kVideoFile) {
                    format = s.Formats[i];
                    break;
                }
        }
        _durationUs = DurationUs(format);
        if (format.Width <= 0 || format.Height <= 0) Problem("the played file's format has no picture size");
        if (!WaitForClient([&] { return _client.MessagesOf(MessageType::AudioTracks) > tracksBefore; },
                           _options.Timeout))
            Problem("playing " + path + " sent no audio track list");
        auto lists = _client.AudioTrackLists();
        // The newest list belongs to this file. SwitchTrack uses it later, and an empty one means
        // that no audio is expected here.
        if (!lists.empty()) _tracks = lists.back();
        std::ostringstream tracks;
        for (const auto& t : _tracks)
            tracks << " [" << (t.Language.empty() ? "-" : t.Language) << ", " << int(t.Channels) << " ch, stream "
                   << int(t.StreamIndex) << "]";
        Line("playing " + path + ": codec " + std::to_string(format.Codec) + ", " + std::to_string(format.Width) + "x" +
             std::to_string(format.Height) + " @ " + std::to_string(format.FrameRate) + " fps, " +
             std::to_string(_durationUs / 1000) + " ms; " + std::to_string(_tracks.size()) + " audio tracks" +
             tracks.str());

        // Audio is counted from here, after the format and the track list, while the frames count
        // from the mark taken before the request.
        int64_t audioBefore = _headset.Stats().AudioPackets;
        std::this_thread::sleep_for(_options.PlayTime);
        auto s = _headset.Stats();
        auto frames = FileFramesSince(s, mark);
        if (frames.empty()) {
            Problem("playing " + path + " sent no frames");
            return true;
        }
        if (!frames.front().IsDiscontinuity)
            Problem("the first frame of " + path + " is not marked as a discontinuity");
        // Pacing: up to the next restart, the frames take about as long to arrive as they span.
        size_t end = 1;
        while (end < frames.size() && !frames[end].IsDiscontinuity) ++end;
        int64_t spanUs = frames[end - 1].TimestampUs - frames.front().TimestampUs;
        // ReceivedNs is in nanoseconds, so it is divided by 1000 to compare with the microsecond
        // timestamps.
        int64_t wallUs = (frames[end - 1].ReceivedNs - frames.front().ReceivedNs) / 1000;
        // Catches frames sent faster than real time, with 350 ms of slack for an initial burst. A
        // span of 3000 ms that arrives in 2500 ms is reported, as 2500 < 2650; 2700 ms passes.
        // Runs shorter than one second are too short to judge, and slow delivery is not reported
        // here.
        if (spanUs >= 1000000 && wallUs < spanUs - 350000)
            Problem("frames are not paced: " + std::to_string(spanUs / 1000) + " ms of video in " +
                    std::to_string(wallUs / 1000) + " ms");
        int64_t audio = s.AudioPackets - audioBefore;
        if (!_tracks.empty() && audio <= 0) Problem("a file with audio tracks sent no audio");
        Line("  " + std::to_string(frames.size()) + " frames (" + std::to_string(spanUs / 1000) + " ms of video in " +
             std::to_string(wallUs / 1000) + " ms), " + std::to_string(audio) + " audio packets");
        return true;
    }

    // Needs at least two tracks, otherwise there is nothing to switch to and no line is written.
    void SwitchTrack() {
        if (_tracks.size() < 2) return;
        auto target = _tracks[1];
        _client.SetAudioTrack(target.StreamIndex);
        auto before = _headset.Stats();
        bool flowing = WaitForHeadset(
            [&](const HeadsetStats& s) {
                // Both sound and picture must move on by at least six after the request, which
                // shows that the switch stalled neither of them.
                return s.AudioPackets > before.AudioPackets + 5 && FileFrameMark(s) > FileFrameMark(before) + 5;
            },
            _options.Timeout);
        if (!flowing)
            Problem("after switching to audio stream " + std::to_string(target.StreamIndex) + " the file stopped");
        Line("switched to audio stream " + std::to_string(target.StreamIndex) + (flowing ? "; playing on" : ""));
    }

    void Seek() {
        // A negative option means the middle of the file, so a duration of 10,000,000 us seeks to
        // 5,000,000. A position of 0, as when the duration is unknown, skips the step.
        int64_t position = _options.SeekUs >= 0 ? _options.SeekUs : _durationUs / 2;
        if (position <= 0) return;
        // Marked before the seek, so the discontinuity from the start of playback is not taken for
        // the one the seek causes.
        int64_t mark = FileFrameMark(_headset.Stats());
        _client.Seek(position);
        int64_t landed = -1;
        WaitForHeadset(
            [&](const HeadsetStats& s) {
                // A seek shows itself as the first new frame flagged as a discontinuity; its
                // timestamp is where playback resumed. The wait's own result is not needed,
                // because landed stays -1 when no such frame came.
                for (const auto& f : FileFramesSince(s, mark))
                    if (f.IsDiscontinuity) {
                        landed = f.TimestampUs;
                        return true;
                    }
                return false;
            },
            _options.Timeout);
        if (landed < 0) {
            Problem("a seek to " + std::to_string(position / 1000) + " ms sent no restarted frame");
            return;
        }
        // Landing away from the exact position is accepted within the tolerance in either
        // direction.
        if (std::abs(landed - position) > _options.SeekToleranceUs)
            Problem("a seek to " + std::to_string(position / 1000) + " ms landed at " + std::to_string(landed / 1000) +
                    " ms");
        Line("seek to " + std::to_string(position / 1000) + " ms: playing from " + std::to_string(landed / 1000) +
             " ms");
    }

    void Stop() {
        // The snapshot precedes the request, so the count in the final line covers the frames that
        // arrived after it.
        auto before = _headset.Stats();
        size_t formatsBefore = before.Formats.size();
        _client.Stop();
        // Frames already on their way still arrive; then none.
        auto deadline = std::chrono::steady_clock::now() + _options.Timeout;
        int64_t last = FileFrameMark(before);
        auto quietSince = std::chrono::steady_clock::now();
        // Polls every 50 ms until the frame mark has stood still for 700 ms or the time-out
        // passes. Each change restarts the quiet period: if the last frame shows up 120 ms in, the
        // loop ends at about 820 ms.
        while (std::chrono::steady_clock::now() < deadline && std::chrono::steady_clock::now() - quietSince < 700ms) {
            std::this_thread::sleep_for(50ms);
            int64_t now = FileFrameMark(_headset.Stats());
            if (now != last) {
                last = now;
                quietSince = std::chrono::steady_clock::now();
            }
        }
        if (std::chrono::steady_clock::now() - quietSince < 700ms)
            Problem("frames of the file still arrive after stop");
        std::string desktop;
        if (_options.ExpectDesktopAfterStop) {
            // Counts only desktop formats newer than the snapshot, so the one from before playback
            // does not satisfy the wait.
            if (WaitForHeadset([&](const HeadsetStats& s) { return FormatsOf(s, kDesktop, formatsBefore) > 0; },
                               _options.Timeout))
                desktop = "; the desktop is back";
            else Problem("after stop no desktop format arrived");
        }
        Line("stopped: " + std::to_string(last - FileFrameMark(before)) + " frames after the request" + desktop);
    }

    // One download read from the data channel, given up (and the session closed, so the read
    // ends) when it takes longer than the time-out.
    std::optional<DownloadResult> Receive() {
        auto& session = _headset.Session();
        auto reading = std::async(std::launch::async,
                                  [&session] { return LibraryClient::LibraryClient::ReceiveDownload(session); });
        if (reading.wait_for(_options.Timeout * 3) != std::future_status::ready) {
            Problem("a download did not finish in time");
            // Closing the session makes the blocked read end. Its result is then collected and any
            // exception dropped, since the problem is already recorded; without the close, the
            // wait for that thread could go on indefinitely. The steps after this find the headset
            // disconnected and return.
            _headset.Disconnect();
            try {
                reading.get();
            } catch (...) {
            }
            return std::nullopt;
        }
        try {
            // An exception thrown on the reading thread is rethrown here and becomes a problem
            // line.
            return reading.get();
        } catch (const std::exception& e) {
            Problem(std::string("a download could not be read: ") + e.what());
            return std::nullopt;
        }
    }

    void Download(const std::string& path, const std::vector<LibraryEntry>& entries) {
        if (!_headset.Connected()) return;
        _client.Download(path);
        auto result = Receive();
        if (!result) return;
        if (result->OpenFailure) {
            Problem("the download of " + path + " was refused");
            return;
        }
        auto size = static_cast<int64_t>(result->Bytes.size());
        std::string how = result->Converted ? "converted" : "as stored";
        // Size checks apply only to a file sent as stored; a converted one may differ in length
        // from both the announcement and the listing.
        if (!result->Converted) {
            if (size != result->AnnouncedLength)
                Problem("the download of " + path + " announced " + std::to_string(result->AnnouncedLength) +
                        " bytes and carried " + std::to_string(size));
            for (const auto& e : entries)
                if (e.Name == path && e.Size != size)
                    Problem("the download of " + path + " carried " + std::to_string(size) +
                            " bytes, the listing said " + std::to_string(e.Size));
        }
        // The comparison is byte for byte and applies to converted downloads too, so the reference
        // file must match the form that is sent.
        if (!_options.CompareWith.empty()) {
            bool ok = false;
            auto expected = ReadLocalFile(_options.CompareWith, ok);
            if (!ok) Problem("cannot read " + _options.CompareWith + " to compare");
            else if (result->Bytes != expected)
                Problem("the download of " + path + " differs from " + _options.CompareWith);
            else how += ", equal to " + _options.CompareWith;
        }
        Line("downloaded " + path + ": " + std::to_string(size) + " bytes (" + how + ")");
    }

    // Asks for a path that climbs out of the videos folder and expects a refusal, which arrives as
    // a result with OpenFailure set. A timed-out or unreadable reply is already reported by
    // Receive and adds no line here.
    void RefusedDownload() {
        if (!_headset.Connected()) return;
        _client.Download("../outside.mp4");
        auto result = Receive();
        if (!result) return;
        if (!result->OpenFailure) Problem("a path outside the videos folder was served");
        Line(std::string("a path outside the videos folder: ") + (result->OpenFailure ? "refused" : "served"));
    }

    HeadsetEmulator& _headset;
    bool _lost = false;
    // Held by reference, like the headset, so both must outlive the Checker; CheckLibrary uses it
    // within a single expression.
    const LibraryCheckOptions& _options;
    LibraryClient::LibraryClient _client;
    LibraryCheckReport _report;
    std::map<std::string, std::vector<uint8_t>> _thumbnails;
    std::vector<LibraryAudioTrack> _tracks;
    // Stays 0 until Play has read a format, and 0 makes Seek skip its default position.
    int64_t _durationUs = 0;
};

}  // namespace

// Lists the lines in the order the steps ran, then either the problems or the statement that all
// checks passed; an empty Problems list is what counts as success.
std::string LibraryCheckReport::Text() const {
    std::ostringstream out;
    out << "video library:\n";
    for (const auto& line : Lines) out << "  " << line << "\n";
    if (Problems.empty()) {
        out << "  all checks passed\n";
    } else {
        out << "  problems:\n";
        for (const auto& p : Problems) out << "    " << p << "\n";
    }
    return out.str();
}

// Blocks until all the steps are done. The headset must already be connected with its reader
// threads running, because the playback steps watch the statistics those threads fill. The session
// may be closed on return if a download timed out.
LibraryCheckReport CheckLibrary(HeadsetEmulator& headset, const LibraryCheckOptions& options) {
    return Checker(headset, options).Run();
}

}  // namespace Halyard::Testing::HeadsetEmulator
