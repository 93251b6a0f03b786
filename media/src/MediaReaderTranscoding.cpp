// The reader's transcoding mode: reading, seeking and sending through converter runs.
#include <filesystem>

#include <Halyard/Core/Exceptions.h>
#include <Halyard/FFmpeg/MediaReader.h>
#include <Halyard/FFmpeg/TranscodingScope.h>

#include "FileReadStream.h"
#include "Logging.h"

namespace Halyard::FFmpeg {

using Core::CancellationToken;
using detail::Log;

std::shared_ptr<MediaReader::TranscodingScope> MediaReader::StartScope(int64_t start) {
    // A converter that keeps failing is not restarted in a loop.
    if (_failedRuns >= Timings().ConverterAttempts) {
        throw Core::IOException("The media converter failed " + std::to_string(_failedRuns) + " times in a row" +
                                (_lastConverterError.empty() ? std::string() : ": " + _lastConverterError));
    }
    auto scope = std::make_shared<TranscodingScope>(_hmdType, *_transcodingArguments, start, true,
                                                    OutputAudioIndex(_audioStreamIndex));
    _scopeProducedSamples = false;
    std::atomic_store(&_scope, scope);
    return scope;
}

bool MediaReader::RetireScope(const CancellationToken& token) {
    auto scope = std::atomic_exchange(&_scope, std::shared_ptr<TranscodingScope>());
    if (!scope) return true;
    scope->Dispose();
    if (_scopeProducedSamples && !scope->Failed()) {
        _failedRuns = 0;
        return true;
    }
    ++_failedRuns;
    _lastConverterError = scope->ErrorOutput();
    Log().warn("A media conversion run ended without output ({} of {} attempts)", _failedRuns,
               Timings().ConverterAttempts);
    if (_failedRuns >= Timings().ConverterAttempts) {
        throw Core::IOException("The media converter failed " + std::to_string(_failedRuns) + " times in a row" +
                                (_lastConverterError.empty() ? std::string() : ": " + _lastConverterError));
    }
    // Back off before the next run; false when the caller gave up meanwhile.
    return !token.WaitFor(Timings().ConverterBackoff * _failedRuns);
}

bool MediaReader::ReadTranscoded(bool loop, const CancellationToken& token, MediaSample& sample) {
    auto scope = Scope();
    if (!scope) scope = StartScope(_baseTimestamp);
    // A run from the start loops inside its own output; a later run ends at the end of the file.
    MediaReader* reader = scope->Reader();
    if (reader && reader->TryReadSample(_baseTimestamp <= 0, token, sample)) {
        if (scope->IsSeeked()) sample.Timestamp += _baseTimestamp;
        _scopeProducedSamples = true;
        return true;
    }
    if (token.IsCancellationRequested()) return false;
    if (!RetireScope(token) || !loop) return false;
    _baseTimestamp = 0;
    scope = StartScope(0);
    reader = scope->Reader();
    if (reader && reader->TryReadSample(true, token, sample)) {
        _scopeProducedSamples = true;
        return true;
    }
    return false;
}

bool MediaReader::SeekTranscoded(int64_t position) {
    auto scope = Scope();
    if (MediaReader* reader = scope ? scope->Reader() : nullptr; reader && reader->Seek(position)) return true;
    // Outside what this run has written: the converter starts again at the new position.
    if (auto old = std::atomic_exchange(&_scope, std::shared_ptr<TranscodingScope>())) old->Dispose();
    _baseTimestamp = position;
    StartScope(position);
    return true;
}

void MediaReader::SendVideo(NetDataClient& dataClient, const CancellationToken& token) {
    if (!_transcodingArguments) {
        detail::FileReadStream stream(_filePath);
        std::error_code error;
        const auto length = std::filesystem::file_size(_filePath, error);
        try {
            dataClient.SendFullVideo(stream, error ? 0 : static_cast<int64_t>(length), token);
        } catch (...) {
            stream.Dispose();
            throw;
        }
        stream.Dispose();
        return;
    }
    TranscodingScope scope(_hmdType, *_transcodingArguments, 0, false, -1);
    try {
        auto stream = scope.Stream();
        std::atomic<bool> converterDone{false};
        auto registration = scope.ProcessCancellationToken().Register([&converterDone] { converterDone = true; });
        dataClient.SendVideoStream(*stream, _fileSize, token, converterDone);
        registration.Dispose();
        static_cast<detail::FileReadStream&>(*stream).SetPosition(0);
        // The header as it stands once the converter has finished (it rewrites it at the end).
        dataClient.SendVideoHeader(*stream, scope.GetHeaderSize());
    } catch (...) {
        scope.Dispose();
        throw;
    }
    scope.Dispose();
}

}  // namespace Halyard::FFmpeg
