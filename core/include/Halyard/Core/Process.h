#pragma once
// The one way this system starts an outside program: an argument vector (never a shell command
// line), standard input closed (/dev/null), standard output and error read to the end on threads of
// their own (so a chatty program can never block on a full pipe), exit watched, killed on dispose.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <Halyard/Core/Disposable.h>
#include <Halyard/Core/Event.h>
#include <Halyard/Core/Stream.h>
#include <Halyard/Core/Task.h>

namespace Halyard::Core {

enum class ProcessOutputMode {
    Lines,    // read by a thread into lines: ReadLine, ReadToEnd, OutputLineReceived
    Stream,   // handed to the caller as a byte stream (StandardOutput) for long-running producers
    Discard,  // /dev/null
};

struct ProcessStartInfo {
    // A path, or a bare name looked up in PATH.
    std::string FileName;
    // Passed verbatim, one element per argument.
    std::vector<std::string> Arguments;
    std::optional<std::string> WorkingDirectory;
    // Added to (or replacing in) the inherited environment.
    std::vector<std::pair<std::string, std::string>> Environment;
    ProcessOutputMode StandardOutput = ProcessOutputMode::Lines;
    ProcessOutputMode StandardError = ProcessOutputMode::Lines;  // Stream is not offered for errors
    // Text kept per buffered output before the oldest lines are dropped (and counted).
    size_t MaxBufferedBytes = 16 * 1024 * 1024;
    // Kill also ends whatever the program started itself.
    bool KillProcessGroup = true;
    // Called on the reader thread for every line, from the very first one (an event subscribed
    // after Start may miss early lines). Run before the line events.
    std::function<void(const std::string&)> OnOutputLine;
    std::function<void(const std::string&)> OnErrorLine;
};

namespace detail {
struct ProcessState;
}

// A started program. Dropping or disposing the handle kills a program that is still running.
class Process final : public IDisposable {
public:
    // IOException when the program cannot be started (not found, not executable, ...).
    static std::shared_ptr<Process> Start(ProcessStartInfo info);

    struct Result {
        int ExitCode = 0;
        std::string Output;
        std::string Error;
    };
    // Starts, waits up to `timeout` for the exit and reads everything. On time-out the program is
    // killed and TimeoutException thrown.
    static Result Run(ProcessStartInfo info, std::chrono::milliseconds timeout);

    ~Process() override;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    int Id() const;
    const ProcessStartInfo& StartInfo() const;

    // Next line of standard output (without its line break); nullopt at the end of the output.
    std::optional<std::string> ReadLine();
    std::optional<std::string> ReadErrorLine();
    // Everything still unread up to the end of the output, each line followed by '\n'.
    std::string ReadToEnd();
    std::string ReadErrorToEnd();
    // Raised on the reader thread for every line, before it is queued for ReadLine.
    Event<const std::string&>& OutputLineReceived();
    Event<const std::string&>& ErrorLineReceived();
    // Lines dropped because nobody read them and the buffer was full.
    uint64_t DroppedLines() const;

    // In ProcessOutputMode::Stream: the read end of the program's standard output.
    std::shared_ptr<Stream> StandardOutput() const;

    bool HasExited() const;
    // Exit status, or 128 + signal number when a signal ended it. InvalidOperationException before exit.
    int ExitCode() const;
    // The signal that ended the program; 0 when it exited by itself.
    int TerminationSignal() const;
    void WaitForExit();
    bool WaitForExit(std::chrono::milliseconds timeout);
    // Completes with ExitCode() when the program has exited.
    Task<int> Exited() const;

    // Ends the program at once (SIGKILL, to its process group unless told otherwise). Nothing when
    // it has already exited.
    void Kill();
    // Kills a running program, reaps it and releases its pipes and threads. Idempotent; safe from
    // an output handler of this very process.
    void Dispose() override;

private:
    explicit Process(std::shared_ptr<detail::ProcessState> state) : _state(std::move(state)) {}
    std::shared_ptr<detail::ProcessState> _state;
};

// Kills the process at once; nothing for an absent or already exited one; never fails.
void KillGracefully(Process* process) noexcept;
inline void KillGracefully(const std::shared_ptr<Process>& process) noexcept { KillGracefully(process.get()); }

}  // namespace Halyard::Core
