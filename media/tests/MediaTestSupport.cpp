/*
 * Runs ffmpeg to make small media files for the tests, and provides the temporary folders and
 * loopback socket they use. A named builder such as H264AacFile puts together an ffmpeg argument
 * list and hands it to the one MediaLibrary, which returns a cached file or runs the program and
 * publishes the result by rename. The library's own TempFolder holds only unfinished output, while
 * finished files sit beside it and outlast the process. Failures in making a folder, a socket or a
 * file are thrown as std::runtime_error, so a test stops before it uses a bad fixture.
 */
#include "MediaTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>

#include <functional>
#include <mutex>

// Passed to the child below, so changes a test makes with setenv reach the programs started here.
extern char** environ;

namespace Halyard::FFmpeg::Testing {

// Gives the child's exit code, or -1 if it could not be started or did not exit normally. No shell
// is involved, so spaces and quotes in an argument arrive unchanged.
int RunProgram(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The array holds pointers into program and args, which must outlive the spawn. The cast only
    // satisfies the signature, as posix_spawn does not write to the strings.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is empty, so the child can neither wait for keys nor swallow the test
    // runner's input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    // The path is used as given, with no PATH search, and an error comes back as the return value,
    // not in errno.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait, and status means nothing until waitpid has returned the
    // child.
    while (waitpid(pid, &status, 0) < 0) {
    }
    // An exit with 1 gives 1; a child ended by a signal has no exit code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string FfmpegPath() { return std::string(HALYARD_BINARY_DIR) + "/bin/ffmpeg"; }

TempFolder::TempFolder() : TempFolder(std::filesystem::temp_directory_path()) {}

// Missing parents of base are created first, because mkdtemp makes only the last level.
TempFolder::TempFolder(const std::filesystem::path& base) {
    std::filesystem::create_directories(base);
    // mkdtemp overwrites the six X characters in place, so this must be a writable string, and
    // afterwards it holds the real name.
    std::string pattern = (base / "halyard-media-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    _path = pattern;
}

TempFolder::~TempFolder() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code error;
    std::filesystem::remove_all(_path, error);
}

// In the build tree, so tests that point TMPDIR elsewhere still find the shared media.
MediaLibrary::MediaLibrary() : _folder(std::filesystem::path(HALYARD_BINARY_DIR) / "media-test-files") {}

MediaLibrary& MediaLibrary::Get() {
    // Built on first use, once even with several threads, and destroyed at normal exit, which
    // removes the folder for partial files.
    static MediaLibrary library;
    return library;
}

std::string MediaLibrary::Make(const std::string& name, const std::vector<std::string>& args) {
    // Kept in the build tree between test processes, named after the arguments that made it; each
    // is written under a private name and renamed, so parallel tests never see half a file.
    std::string key;
    // The separator keeps argument boundaries in the key: "ab","c" and "a","bc" would otherwise
    // both give "abc".
    for (const auto& a : args) key += a + '\x1f';
    // Placed next to _folder and not in it, so the library's destructor leaves the finished file
    // for the next run. Changed arguments give another hash and so a new file.
    const std::string path = (std::filesystem::path(HALYARD_BINARY_DIR) / "media-test-files" /
                              (std::to_string(std::hash<std::string>{}(key)) + "-" + name))
                                 .string();
    // Only complete files are ever renamed to this path, so its existence is enough.
    if (std::filesystem::exists(path)) return path;
    const std::string extension = std::filesystem::path(name).extension().string();
    // The extension is kept because ffmpeg picks the container from the output name.
    const std::string partial = _folder.File("partial" + extension);
    std::vector<std::string> all = {"-y", "-hide_banner", "-loglevel", "error", "-nostdin"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(partial);
    // Files with the same extension share one partial name within this process, so only one may be
    // made at a time.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (RunProgram(FfmpegPath(), all) != 0) throw std::runtime_error("ffmpeg failed to make " + name);
    // Both paths are under the same directory tree, which lets the rename replace the name in one
    // step.
    std::filesystem::rename(partial, path);
    return path;
}

LoopbackListener::LoopbackListener() {
    // Non-blocking so that WasContacted can return at once when nobody has connected;
    // close-on-exec so that spawned programs do not inherit the socket.
    _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The port stays zero, which asks the kernel for a free one; getsockname then reads back which
    // it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (_fd < 0 || ::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(_fd, 8) != 0 ||
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    _port = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
    if (_fd >= 0) ::close(_fd);
}

// Completed connections wait in the listen queue, so asking after the event is enough. Each call
// takes one connection off that queue.
bool LoopbackListener::WasContacted() {
    const int client = ::accept(_fd, nullptr, nullptr);
    if (client < 0) return false;
    ::close(client);
    return true;
}

std::string WriteRemotePlaylist(const TempFolder& folder, int port) {
    const std::string path = folder.File("remote.m3u8");
    // The temporary stream closes at the end of this statement, so the playlist is fully written
    // when the path is returned.
    std::ofstream(path) << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nhttp://127.0.0.1:" << port
                        << "/x.ts\n#EXT-X-ENDLIST\n";
    return path;
}

namespace {
// 25 frames a second for 2 seconds is 50 frames; with "-g 25" key frames fall at least at frames 0
// and 25.
const std::vector<std::string> kVideo = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2"};
const std::vector<std::string> kTone = {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=2"};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
}  // namespace

std::string H264AacFile() {
    return MediaLibrary::Get().Make(
        "h264_aac.mp4", Join({kVideo,
                              kTone,
                              {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p",
                               "-c:a", "aac", "-ac", "2", "-shortest"}}));
}

// The arguments equal those of H264AacFile, so the hash is the same and only the name separates
// the two cached files.
std::string H264AacTsFile() {
    return MediaLibrary::Get().Make(
        "h264_aac.ts", Join({kVideo,
                             kTone,
                             {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p",
                              "-c:a", "aac", "-ac", "2", "-shortest"}}));
}

std::string VideoStoredAheadOfAudioFile() {
    const std::string interleaved = MediaLibrary::Get().Make(
        "h264_aac_3s.mkv", {"-f",       "lavfi",   "-i",       "testsrc=size=160x120:rate=25:duration=3",
                            "-f",       "lavfi",   "-i",       "sine=frequency=1000:sample_rate=48000:duration=3",
                            "-c:v",     "libx264", "-preset",  "ultrafast",
                            "-g",       "25",      "-bf",      "0",
                            "-pix_fmt", "yuv420p", "-c:a",     "aac",
                            "-ac",      "2",       "-shortest"});
    // Copied in the order read, with a 1 us interleaving limit so the muxer reorders nothing: each
    // video packet now sits beside audio that is due a second before it.
    return MediaLibrary::Get().Make("video_ahead.mkv", {"-i", interleaved, "-c", "copy", "-bsf:v", "setts=ts=TS+1/TB",
                                                        "-max_interleave_delta", "1"});
}

// x265 takes its key frame and B-frame limits through its own parameter string, in place of "-g"
// and "-bf".
std::string HevcAacFile() {
    return MediaLibrary::Get().Make(
        "hevc_aac.mkv", Join({kVideo,
                              kTone,
                              {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                               "keyint=25:min-keyint=25:bframes=0:log-level=error", "-pix_fmt", "yuv420p", "-c:a",
                               "aac", "-ac", "2", "-shortest"}}));
}

std::string H264VideoOnlyFile() {
    return MediaLibrary::Get().Make(
        "h264_only.mp4", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-c:v", "libx264", "-preset",
                          "ultrafast", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p"});
}

// The map order fixes the stream indexes: 0 video, 1 silence, 2 tone. anullsrc never ends by
// itself, so "-t 2" is what stops the output.
std::string TwoTrackFile() {
    return MediaLibrary::Get().Make("two_tracks.mkv", Join({kVideo,
                                                            {"-f",
                                                             "lavfi",
                                                             "-i",
                                                             "anullsrc=channel_layout=stereo:sample_rate=48000",
                                                             "-f",
                                                             "lavfi",
                                                             "-i",
                                                             "sine=frequency=440:sample_rate=48000:duration=2",
                                                             "-map",
                                                             "0:v",
                                                             "-map",
                                                             "1:a",
                                                             "-map",
                                                             "2:a",
                                                             "-c:v",
                                                             "libx264",
                                                             "-preset",
                                                             "ultrafast",
                                                             "-g",
                                                             "25",
                                                             "-bf",
                                                             "0",
                                                             "-pix_fmt",
                                                             "yuv420p",
                                                             "-c:a",
                                                             "aac",
                                                             "-ac",
                                                             "2",
                                                             "-metadata:s:a:0",
                                                             "language=eng",
                                                             "-metadata:s:a:1",
                                                             "language=fra",
                                                             "-t",
                                                             "2"}}));
}

// Three seconds long, which leaves room for the transcoding tests to seek to 2 and 2.5 seconds.
std::string Mpeg4Mp3File() {
    return MediaLibrary::Get().Make(
        "mpeg4_mp3.avi", Join({{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3", "-f", "lavfi", "-i",
                                "sine=frequency=500:sample_rate=44100:duration=3"},
                               {"-c:v", "mpeg4", "-g", "25", "-c:a", "libmp3lame", "-ac", "1", "-shortest"}}));
}

}  // namespace Halyard::FFmpeg::Testing
