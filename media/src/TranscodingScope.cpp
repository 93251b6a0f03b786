#include <Halyard/FFmpeg/TranscodingScope.h>

#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <Halyard/Core/AssemblyHelper.h>
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/Process.h>
#include <Halyard/Core/Task.h>

#include "ConversionDecision.h"
#include "FFmpegHandles.h"
#include "FileReadStream.h"
#include "Logging.h"

namespace Halyard::FFmpeg {

using detail::Log;

namespace {

constexpr size_t kKeptErrorLines = 20;

std::mutex& PathMutex() {
    static std::mutex mutex;
    return mutex;
}

// Returns a reference to shared state, so PathMutex must be held for as long as it is used.
std::string& ConfiguredTranscoderPath() {
    static std::string path;
    return path;
}

// A new, empty file only this user can read, with a name nobody else can predict.
std::string MakeTempFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "halyard-convert-XXXXXX").string();
    // The template is rewritten in place with the real name. The descriptor is not needed, since
    // the file is opened by path later.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw Core::IOException(std::string("Cannot create a temporary file: ") + std::strerror(errno));
    ::close(fd);
    return pattern;
}

}  // namespace

// What the exit notification needs, shared so it can outlive a disposed scope.
struct ExitState {
    // Weak, so a pending exit handler does not keep the token source alive; once the scope has let
    // go of it there is nothing left to cancel.
    std::weak_ptr<Core::CancellationTokenSource> Cancellation;
    // Set before the converter is killed, so the exit code of a deliberate stop does not count as
    // a failure.
    std::atomic<bool> Disposed{false};
    std::atomic<bool> Failed{false};
};

// An empty configured path means the ffmpeg beside the executable.
std::string MediaReader::TranscodingScope::TranscoderPath() {
    std::lock_guard lock(PathMutex());
    if (!ConfiguredTranscoderPath().empty()) return ConfiguredTranscoderPath();
    return (std::filesystem::path(Core::AssemblyHelper::ExecutableDirectory()) / "ffmpeg").string();
}

void MediaReader::TranscodingScope::SetTranscoderPath(std::string path) {
    std::lock_guard lock(PathMutex());
    ConfiguredTranscoderPath() = std::move(path);
}

MediaReader::TranscodingScope::TranscodingScope(HmdType hmdType, const std::vector<std::string>& arguments,
                                                int64_t start, bool openReader, int32_t audioStreamIndex) {
    // Stays outside the try block because nothing needs cleaning up if it throws.
    _tempPath = MakeTempFile();
    try {
        _stream = std::make_shared<detail::FileReadStream>(_tempPath);
        _isSeeked = start > 0;
        _processCancellation = std::make_shared<Core::CancellationTokenSource>();

        Core::ProcessStartInfo info;
        info.FileName = TranscoderPath();
        info.Arguments = detail::ConverterRunArguments(arguments, start, _tempPath);
        info.StandardOutput = Core::ProcessOutputMode::Discard;
        info.StandardError = Core::ProcessOutputMode::Lines;
        info.MaxBufferedBytes = 64 * 1024;
        _converterProcess = Core::Process::Start(std::move(info));
        _processId = _converterProcess->Id();

        _exitState = std::make_shared<ExitState>();
        _exitState->Cancellation = _processCancellation;
        std::shared_ptr<ExitState> exitState = _exitState;
        // The handler captures the shared state and not this, so it remains valid after the scope
        // is destroyed.
        _converterProcess->Exited().ContinueWith(
            [exitState](const Core::Task<int>& exited) {
                // A wait that faulted or was cancelled counts as exit code -1. Failed is set
                // before the token is cancelled, so code woken by the token already sees it.
                const int code = exited.IsCompletedSuccessfully() ? exited.Get() : -1;
                if (!exitState->Disposed && code != 0) exitState->Failed = true;
                OnProcessExited(*exitState);
            },
            Core::ContinuationOptions::ExecuteSynchronously);

        // Without a reader the caller takes the output through Stream, as SendVideo does.
        if (!openReader) return;
        _reader = std::make_unique<MediaReader>(_tempPath, hmdType, 0, false, _isSeeked, start,
                                                _processCancellation->Token());
        _reader->SetAudioStreamIndex(audioStreamIndex);
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the process and
        // the file must be released here.
        Dispose();
        throw;
    }
}

MediaReader::TranscodingScope::~TranscodingScope() {
    try {
        Dispose();
    } catch (...) {
        // A destructor must not throw; a caller that cares calls Dispose() itself.
    }
}

void MediaReader::TranscodingScope::OnProcessExited(ExitState& state) {
    // The growing reader then treats its end of file as final, and a download stops after the last bytes.
    if (auto cancellation = state.Cancellation.lock()) {
        try {
            cancellation->Cancel();
        } catch (const std::exception& e) {
            Log().warn("Cancelling a converter run failed: {}", e.what());
        }
    }
}

void MediaReader::TranscodingScope::OnErrorDataReceived(const std::string& line) {
    std::lock_guard lock(_errorMutex);
    _errorLines.push_back(line);
    // The oldest line goes first: the 21st pushes out the 1st, which keeps the final messages.
    if (_errorLines.size() > kKeptErrorLines) _errorLines.erase(_errorLines.begin());
}

// Loaded atomically because Dispose may swap the pointer out on another thread; after that the
// result is null.
std::shared_ptr<Core::Stream> MediaReader::TranscodingScope::Stream() const { return std::atomic_load(&_stream); }

Core::CancellationToken MediaReader::TranscodingScope::ProcessCancellationToken() const {
    auto cancellation = std::atomic_load(&_processCancellation);
    if (!cancellation) throw Core::ObjectDisposedException("TranscodingScope");
    return cancellation->Token();
}

// False when the converter never started. The exit state is kept after Dispose, so RetireScope can
// still ask then.
bool MediaReader::TranscodingScope::Failed() const { return _exitState && _exitState->Failed; }

// The lines are gathered during Dispose, which is why RetireScope disposes the scope before
// reading them.
std::string MediaReader::TranscodingScope::ErrorOutput() const {
    std::lock_guard lock(_errorMutex);
    std::string text;
    for (const std::string& line : _errorLines) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

int MediaReader::TranscodingScope::ProcessId() const { return _processId; }

// Takes the byte offset of the first packet as the header's length. Gives 0 when the file cannot
// be opened, holds no packet, or the offset is unknown or beyond 32 bits.
int32_t MediaReader::TranscodingScope::GetHeaderSize() {
    detail::InputPtr context;
    AVFormatContext* raw = nullptr;
    if (detail::OpenInputFile(&raw, _tempPath) < 0) return 0;
    // Ownership passes to the handle here, so each return below closes the input.
    context.reset(raw);
    detail::PacketPtr packet(av_packet_alloc());
    if (!packet || av_read_frame(context.get(), packet.get()) < 0) return 0;
    const int64_t position = packet->pos;
    if (position < 0 || position > INT32_MAX) return 0;
    return static_cast<int32_t>(position);
}

void MediaReader::TranscodingScope::Dispose() {
    if (_disposed.exchange(true)) return;
    if (_exitState) _exitState->Disposed = true;
    try {
        if (auto reader = std::move(_reader)) {
            try {
                reader->Dispose();
            } catch (const std::exception& e) {
                Log().warn("Disposing the converter output's reader failed: {}", e.what());
            }
        }
        if (auto process = std::atomic_exchange(&_converterProcess, std::shared_ptr<Core::Process>())) {
            // A converter that ended by itself has said why on its error output; keep the last lines.
            if (process->HasExited()) {
                std::string text = process->ReadErrorToEnd();
                size_t start = 0;
                for (size_t i = 0; i <= text.size(); ++i) {
                    if (i == text.size() || text[i] == '\n') {
                        if (i > start) OnErrorDataReceived(text.substr(start, i - start));
                        start = i + 1;
                    }
                }
            }
            Core::KillGracefully(process);
            process->Dispose();
        }
        if (auto cancellation =
                std::atomic_exchange(&_processCancellation, std::shared_ptr<Core::CancellationTokenSource>())) {
            cancellation->Cancel();
            cancellation->Dispose();
        }
        if (auto stream = std::atomic_exchange(&_stream, std::shared_ptr<Core::Stream>())) stream->Dispose();
    } catch (const std::exception& e) {
        Log().warn("Disposing a converter run failed: {}", e.what());
    }
    if (!_tempPath.empty()) EnsureDelete(_tempPath);
}

// A file that is already gone is not an error. Otherwise one more attempt follows a second later,
// and its result is ignored.
void MediaReader::EnsureDelete(const std::string& path) {
    std::error_code error;
    std::filesystem::remove(path, error);
    if (!error) return;
    // The path is captured by value because the caller's string may be gone when the delay ends.
    Core::Task<void>::Delay(std::chrono::milliseconds(1000)).ContinueWith([path](const Core::Task<void>&) {
        std::error_code again;
        std::filesystem::remove(path, again);
    });
}

}  // namespace Halyard::FFmpeg
