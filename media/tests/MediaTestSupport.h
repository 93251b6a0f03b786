#pragma once
// Generated media for the tests: small files made with ffmpeg's lavfi sources in a private folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace Halyard::FFmpeg::Testing {

// Runs a program with an argument vector; returns its exit status.
int RunProgram(const std::string& program, const std::vector<std::string>& args);

std::string FfmpegPath();

// A fresh folder under the build's temporary area, removed by the destructor.
class TempFolder {
public:
    TempFolder();
    explicit TempFolder(const std::filesystem::path& base);
    ~TempFolder();
    const std::filesystem::path& Path() const { return _path; }
    std::string File(const std::string& name) const { return (_path / name).string(); }

private:
    std::filesystem::path _path;
};

// A TCP listener on loopback that only records whether anything connected to it.
class LoopbackListener {
public:
    LoopbackListener();
    ~LoopbackListener();
    int Port() const { return _port; }
    bool WasContacted();

private:
    int _fd = -1;
    int _port = 0;
};

// A playlist whose only segment lives on the listener.
std::string WriteRemotePlaylist(const TempFolder& folder, int port);

// Media generated once per test program, shared by every test in it.
class MediaLibrary {
public:
    static MediaLibrary& Get();
    // ffmpeg arguments after "-y -hide_banner -loglevel error"; the output goes last.
    std::string Make(const std::string& name, const std::vector<std::string>& args);
    const std::filesystem::path& Folder() const { return _folder.Path(); }

private:
    MediaLibrary();
    TempFolder _folder;
};

// Two seconds of 160x120 at 25 fps with a 1 kHz tone, key frame every second, no B-frames.
std::string H264AacFile();
std::string HevcAacFile();
// The same as an MPEG transport stream, whose H.264 is Annex B already.
std::string H264AacTsFile();
// Three seconds of H.264 and AAC in Matroska whose video is stored about a second ahead of the
// audio of the same time (remuxed without interleaving, video timestamps moved one second on).
std::string VideoStoredAheadOfAudioFile();
// One second of 160x120 video only.
std::string H264VideoOnlyFile();
// Video, a silent first audio track ("eng") and a loud second one ("fra").
std::string TwoTrackFile();
// MPEG-4 Part 2 video with MP3 audio at 44.1 kHz mono.
std::string Mpeg4Mp3File();

}  // namespace Halyard::FFmpeg::Testing
