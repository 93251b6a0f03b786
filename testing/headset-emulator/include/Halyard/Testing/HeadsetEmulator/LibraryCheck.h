#pragma once
// The video library as a headset uses it, checked from the headset's side: a listing, thumbnails of
// the listed files, playing one (format, audio tracks, paced frames), a track switch, a seek, stop
// and the return to the desktop, a download and a refused path. Runs on a connected emulator whose
// session is running (its readers see the video and audio channels; the data channel is free).
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <Halyard/Testing/HeadsetEmulator/HeadsetEmulator.h>

namespace Halyard::Testing::HeadsetEmulator {

struct LibraryCheckOptions {
    std::string Folder;        // listed, relative to the videos folder ("" is the folder itself)
    std::string PlayPath;      // empty: the first file of the listing
    std::string DownloadPath;  // empty: the played file
    std::string CompareWith;   // a local copy of the downloaded file, whose bytes must arrive; empty: none
    int64_t SeekUs = -1;       // negative: half the played file's duration
    // How far from the requested position the first frame after a seek may be (a key frame before
    // it, or the converter's start).
    int64_t SeekToleranceUs = 2000000;
    std::chrono::milliseconds PlayTime{3000};
    std::chrono::milliseconds Timeout{20000};
    // A running program rebuilds its desktop capture after stop and sends a desktop format again.
    bool ExpectDesktopAfterStop = true;
};

struct LibraryCheckReport {
    std::vector<std::string> Lines;     // what arrived, in order
    std::vector<std::string> Problems;  // what was wrong or missing
    bool Ok() const { return Problems.empty(); }
    std::string Text() const;
};

LibraryCheckReport CheckLibrary(HeadsetEmulator& headset, const LibraryCheckOptions& options);

}  // namespace Halyard::Testing::HeadsetEmulator
