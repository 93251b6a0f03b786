#pragma once
// One run of the external converter: the process, its temporary Matroska output, a read stream on
// it, a token cancelled when the converter exits, and, for playback, a reader over the growing output.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Halyard/Core/CancellationToken.h>
#include <Halyard/Core/Disposable.h>
#include <Halyard/Core/Stream.h>
#include <Halyard/FFmpeg/MediaReader.h>

namespace Halyard::Core {
class Process;
}

namespace Halyard::FFmpeg {

struct ExitState;

class MediaReader::TranscodingScope final : public Core::IDisposable {
public:
    // arguments: the reader's converter arguments; start: position in the source (µs); the
    // audio index is the one to select in the output. Failures dispose what was made and rethrow.
    TranscodingScope(HmdType hmdType, const std::vector<std::string>& arguments, int64_t start, bool openReader,
                     int32_t audioStreamIndex);
    ~TranscodingScope() override;
    TranscodingScope(const TranscodingScope&) = delete;
    TranscodingScope& operator=(const TranscodingScope&) = delete;

    // Reads the output as the converter writes it; 0 at its current end.
    std::shared_ptr<Core::Stream> Stream() const;
    bool IsSeeked() const { return _isSeeked; }
    // ObjectDisposedException after Dispose.
    Core::CancellationToken ProcessCancellationToken() const;
    MediaReader* Reader() const { return _reader.get(); }
    const std::string& TempPath() const { return _tempPath; }
    // Bytes in front of the output's first media packet; 0 when unknown.
    int32_t GetHeaderSize();
    void Dispose() override;

    // The converter exited with a failure status (not when it was killed by Dispose).
    bool Failed() const;
    // The last lines the converter wrote to its error output (once the run is disposed).
    std::string ErrorOutput() const;
    int ProcessId() const;

    // The converter program; the executable folder's "ffmpeg" unless set.
    static std::string TranscoderPath();
    static void SetTranscoderPath(std::string path);

private:
    static void OnProcessExited(ExitState& state);
    void OnErrorDataReceived(const std::string& line);

    std::string _tempPath;
    std::shared_ptr<Core::Stream> _stream;
    std::shared_ptr<Core::CancellationTokenSource> _processCancellation;
    std::shared_ptr<Core::Process> _converterProcess;
    std::unique_ptr<MediaReader> _reader;
    bool _isSeeked = false;
    std::atomic<bool> _disposed{false};
    std::shared_ptr<ExitState> _exitState;
    mutable std::mutex _errorMutex;
    std::vector<std::string> _errorLines;
    int _processId = 0;
};

}  // namespace Halyard::FFmpeg
