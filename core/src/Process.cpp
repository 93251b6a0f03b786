#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/Process.h>
#include <Halyard/Core/ThreadPool.h>
#include <Halyard/Core/Threading.h>
#include <Halyard/Core/UnhandledError.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace Halyard::Core {

namespace {

std::string ErrnoMessage(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// Waits until fd is readable or wake is signalled; false when woken.
bool WaitReadable(int fd, int wake) {
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw IOException(ErrnoMessage("poll", errno));
        }
        // Looked at first, so a wake-up wins over data still in the pipe. The plain revents test
        // below also lets a hang-up through, and the read that follows then returns 0 for the end.
        if (fds[1].revents) return false;
        if (fds[0].revents) return true;
    }
}

// The counter is never read back, so one signal wakes every present and future poll on this
// descriptor.
void Signal(int eventFd) {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(eventFd, &one, sizeof one);
}

// The read end of a program's standard output as a stream; Dispose wakes a blocked reader.
class PipeReadStream final : public Stream {
public:
    explicit PipeReadStream(int fd) : _fd(fd), _wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (_wake < 0) {
            ::close(_fd);
            throw IOException(ErrnoMessage("eventfd", errno));
        }
    }
    ~PipeReadStream() override {
        ::close(_fd);
        ::close(_wake);
    }
    size_t Read(std::span<uint8_t> buffer) override {
        if (buffer.empty()) return 0;
        for (;;) {
            if (_disposed) return 0;
            if (!WaitReadable(_fd, _wake)) return 0;
            ssize_t n = ::read(_fd, buffer.data(), buffer.size());
            if (n >= 0) return static_cast<size_t>(n);
            if (errno == EINTR || errno == EAGAIN) continue;
            throw IOException(ErrnoMessage("read", errno));
        }
    }
    void Write(std::span<const uint8_t>) override {
        throw NotSupportedException("The output of a program is read-only.");
    }
    bool CanWrite() const override { return false; }
    void Dispose() override {
        if (!_disposed.exchange(true)) Signal(_wake);
    }

private:
    int _fd;
    int _wake;
    std::atomic<bool> _disposed{false};
};

}  // namespace

namespace detail {

// Holds the finished lines of one output. The mutex guards lines, bytes, dropped and ended, and
// bytes equals the summed length of the lines held. It begins as ended, so only an output that
// gets a reader thread can make anyone wait.
struct OutputBuffer {
    ProcessOutputMode mode = ProcessOutputMode::Discard;
    int fd = -1;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::string> lines;
    size_t bytes = 0;
    uint64_t dropped = 0;
    bool ended = true;
    Event<const std::string&> event;
};

struct ProcessState {
    ProcessStartInfo info;
    pid_t pid = -1;
    OutputBuffer out;
    OutputBuffer err;
    std::shared_ptr<PipeReadStream> stdoutStream;
    int wakeFd = -1;

    mutable std::mutex mutex;
    std::condition_variable exitCv;
    bool reaped = false;
    int exitCode = 0;
    int signal = 0;
    std::atomic<bool> disposed{false};
    TaskCompletionSource<int> exited;
    std::vector<std::thread> threads;

    ~ProcessState() {
        // No thread can still poll this descriptor here, since each holds a reference to the
        // state.
        if (wakeFd >= 0) ::close(wakeFd);
    }

    void PushLine(OutputBuffer& buffer, std::string line) {
        if (disposed) return;
        try {
            auto& callback = &buffer == &out ? info.OnOutputLine : info.OnErrorLine;
            if (callback) callback(line);
            if (disposed) return;
            buffer.event.Raise(line);
        } catch (...) {
            // A failing handler must not stop the draining of the pipe.
            ReportUnhandledError(std::current_exception(), "a process output handler");
        }
        std::lock_guard lock(buffer.mutex);
        buffer.bytes += line.size();
        buffer.lines.push_back(std::move(line));
        while (buffer.bytes > info.MaxBufferedBytes && buffer.lines.size() > 1) {
            buffer.bytes -= buffer.lines.front().size();
            buffer.lines.pop_front();
            ++buffer.dropped;
        }
        buffer.cv.notify_all();
    }

    void ReadLines(OutputBuffer& buffer) {
        std::string partial;
        char chunk[65536];
        try {
            while (WaitReadable(buffer.fd, wakeFd)) {
                ssize_t n = ::read(buffer.fd, chunk, sizeof chunk);
                if (n < 0) {
                    if (errno == EINTR || errno == EAGAIN) continue;
                    break;
                }
                if (n == 0) break;
                partial.append(chunk, static_cast<size_t>(n));
                size_t start = 0;
                for (size_t nl; (nl = partial.find('\n', start)) != std::string::npos; start = nl + 1) {
                    size_t end = nl;
                    if (end > start && partial[end - 1] == '\r') --end;
                    PushLine(buffer, partial.substr(start, end - start));
                }
                partial.erase(0, start);
                // A program that never writes a line break cannot make us hold unbounded text.
                if (partial.size() > info.MaxBufferedBytes) {
                    PushLine(buffer, std::move(partial));
                    partial.clear();
                }
            }
        } catch (...) {
            // A line that cannot be stored ends the reading; the output seen so far stays.
            ReportUnhandledError(std::current_exception(), "a process output reader");
        }
        if (!partial.empty()) PushLine(buffer, std::move(partial));
        ::close(buffer.fd);
        std::lock_guard lock(buffer.mutex);
        buffer.ended = true;
        buffer.cv.notify_all();
    }

    void WatchExit() {
        siginfo_t info{};
        int r;
        do {
            // WNOWAIT waits for the end but leaves the zombie in place. The long wait thus happens
            // without the mutex, and the waitpid below has a finished program to collect.
            r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
        } while (r < 0 && errno == EINTR);
        int code = -1;
        {
            // Reap under the lock, so Kill never signals a recycled process id.
            std::lock_guard lock(mutex);
            int status = 0;
            pid_t w;
            do {
                w = ::waitpid(pid, &status, 0);
            } while (w < 0 && errno == EINTR);
            if (w == pid) {
                if (WIFEXITED(status)) {
                    exitCode = WEXITSTATUS(status);
                } else if (WIFSIGNALED(status)) {
                    signal = WTERMSIG(status);
                    // The shell convention: SIGKILL, signal 9, gives 137.
                    exitCode = 128 + signal;
                }
            } else {
                exitCode = -1;
            }
            code = exitCode;
            reaped = true;
        }
        exitCv.notify_all();
        // Done after the mutex is released, so code that this sets off can ask for the exit code.
        exited.TrySetResult(code);
    }

    bool IsOwnThread() const {
        auto self = std::this_thread::get_id();
        return std::any_of(threads.begin(), threads.end(), [&](const std::thread& t) { return t.get_id() == self; });
    }
};

}  // namespace detail

namespace {

std::vector<std::string> BuildEnvironment(const ProcessStartInfo& info) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    for (auto& [key, value] : info.Environment) {
        std::string prefix = key + "=";
        // With "=" in the prefix, an override of PATH removes the inherited PATH entry but not one
        // named PATHEXT.
        std::erase_if(env, [&](const std::string& s) { return s.compare(0, prefix.size(), prefix) == 0; });
        env.push_back(prefix + value);
    }
    return env;
}

struct SpawnResources {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnResources() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnResources() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

}  // namespace

std::shared_ptr<Process> Process::Start(ProcessStartInfo info) {
    if (info.FileName.empty()) throw ArgumentException("No program to start.");
    if (info.StandardError == ProcessOutputMode::Stream)
        throw ArgumentException("Standard error is read as lines or discarded.");
    auto state = std::make_shared<detail::ProcessState>();
    state->info = std::move(info);
    const auto& si = state->info;

    state->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wakeFd < 0) throw IOException(ErrnoMessage("eventfd", errno));

    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    auto closeAll = [&] {
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            if (fd >= 0) ::close(fd);
    };
    // Close-on-exec, so no other program started meanwhile inherits our pipe ends.
    if (si.StandardOutput != ProcessOutputMode::Discard && ::pipe2(outPipe, O_CLOEXEC) != 0)
        throw IOException(ErrnoMessage("pipe", errno));
    if (si.StandardError != ProcessOutputMode::Discard && ::pipe2(errPipe, O_CLOEXEC) != 0) {
        int e = errno;
        closeAll();
        throw IOException(ErrnoMessage("pipe", e));
    }

    SpawnResources spawn;
    posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
    if (outPipe[1] >= 0) posix_spawn_file_actions_adddup2(&spawn.actions, outPipe[1], 1);
    else posix_spawn_file_actions_addopen(&spawn.actions, 1, "/dev/null", O_WRONLY, 0);
    if (errPipe[1] >= 0) posix_spawn_file_actions_adddup2(&spawn.actions, errPipe[1], 2);
    else posix_spawn_file_actions_addopen(&spawn.actions, 2, "/dev/null", O_WRONLY, 0);
    if (si.WorkingDirectory) posix_spawn_file_actions_addchdir_np(&spawn.actions, si.WorkingDirectory->c_str());

    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (si.KillProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&spawn.attr, 0);
    }
    posix_spawnattr_setflags(&spawn.attr, flags);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&spawn.attr, &none);
    posix_spawnattr_setsigdefault(&spawn.attr, &all);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(si.FileName.c_str()));
    for (auto& a : si.Arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    auto envStrings = BuildEnvironment(si);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    bool search = si.FileName.find('/') == std::string::npos;
    int rc = search ? ::posix_spawnp(&pid, si.FileName.c_str(), &spawn.actions, &spawn.attr, argv.data(), envp.data())
                    : ::posix_spawn(&pid, si.FileName.c_str(), &spawn.actions, &spawn.attr, argv.data(), envp.data());
    if (rc != 0) {
        closeAll();
        throw IOException(ErrnoMessage("Cannot start " + si.FileName, rc));
    }
    state->pid = pid;
    if (outPipe[1] >= 0) ::close(outPipe[1]);
    if (errPipe[1] >= 0) ::close(errPipe[1]);

    state->out.mode = si.StandardOutput;
    state->err.mode = si.StandardError;
    if (si.StandardOutput == ProcessOutputMode::Stream)
        state->stdoutStream = std::make_shared<PipeReadStream>(outPipe[0]);
    for (auto* buffer : {&state->out, &state->err}) {
        int fd = buffer == &state->out ? outPipe[0] : errPipe[0];
        if (buffer->mode != ProcessOutputMode::Lines) continue;
        buffer->fd = fd;
        buffer->ended = false;
    }
    // The threads keep the state alive, so a handle dropped from one of them is safe.
    for (auto* buffer : {&state->out, &state->err})
        if (buffer->mode == ProcessOutputMode::Lines)
            state->threads.emplace_back([state, buffer] {
                SetCurrentThreadName("process output");
                state->ReadLines(*buffer);
            });
    state->threads.emplace_back([state] {
        SetCurrentThreadName("process exit");
        state->WatchExit();
    });
    return std::shared_ptr<Process>(new Process(state));
}

// Lines can be collected after the wait because the reader threads keep emptying the pipes
// meanwhile. On a timeout Dispose kills the program before the throw.
Process::Result Process::Run(ProcessStartInfo info, std::chrono::milliseconds timeout) {
    auto process = Start(std::move(info));
    if (!process->WaitForExit(timeout)) {
        process->Dispose();
        throw TimeoutException(process->StartInfo().FileName + " did not finish in time.");
    }
    Result result;
    result.ExitCode = process->ExitCode();
    if (process->StartInfo().StandardOutput == ProcessOutputMode::Lines) result.Output = process->ReadToEnd();
    if (process->StartInfo().StandardError == ProcessOutputMode::Lines) result.Error = process->ReadErrorToEnd();
    return result;
}

Process::~Process() { Dispose(); }

int Process::Id() const { return _state->pid; }
const ProcessStartInfo& Process::StartInfo() const { return _state->info; }

namespace {
detail::OutputBuffer& LinesOf(detail::OutputBuffer& buffer) {
    if (buffer.mode != ProcessOutputMode::Lines) throw InvalidOperationException("This output is not read as lines.");
    return buffer;
}

std::optional<std::string> NextLine(detail::OutputBuffer& buffer) {
    ThreadPool::BlockingScope blocking;
    std::unique_lock lock(buffer.mutex);
    buffer.cv.wait(lock, [&] { return !buffer.lines.empty() || buffer.ended; });
    // Reached with no lines only after the end, so queued lines are still delivered once the
    // program is gone.
    if (buffer.lines.empty()) return std::nullopt;
    std::string line = std::move(buffer.lines.front());
    buffer.lines.pop_front();
    buffer.bytes -= line.size();
    return line;
}

std::string Rest(detail::OutputBuffer& buffer) {
    ThreadPool::BlockingScope blocking;
    std::unique_lock lock(buffer.mutex);
    // Waits for the whole output and then returns only what is still queued. Each line gets a
    // "\n", the last one too, even where the program wrote none.
    buffer.cv.wait(lock, [&] { return buffer.ended; });
    std::string text;
    for (auto& line : buffer.lines) {
        text += line;
        text += '\n';
    }
    buffer.lines.clear();
    buffer.bytes = 0;
    return text;
}
}  // namespace

std::optional<std::string> Process::ReadLine() { return NextLine(LinesOf(_state->out)); }
std::optional<std::string> Process::ReadErrorLine() { return NextLine(LinesOf(_state->err)); }
std::string Process::ReadToEnd() { return Rest(LinesOf(_state->out)); }
std::string Process::ReadErrorToEnd() { return Rest(LinesOf(_state->err)); }
// Raised on the reader thread; the same line is queued for ReadLine afterwards.
Event<const std::string&>& Process::OutputLineReceived() { return _state->out.event; }
Event<const std::string&>& Process::ErrorLineReceived() { return _state->err.event; }

uint64_t Process::DroppedLines() const {
    uint64_t total = 0;
    for (auto* buffer : {&_state->out, &_state->err}) {
        std::lock_guard lock(buffer->mutex);
        total += buffer->dropped;
    }
    return total;
}

// Null unless the output mode is Stream.
std::shared_ptr<Stream> Process::StandardOutput() const { return _state->stdoutStream; }

bool Process::HasExited() const {
    std::lock_guard lock(_state->mutex);
    return _state->reaped;
}

int Process::ExitCode() const {
    std::lock_guard lock(_state->mutex);
    if (!_state->reaped) throw InvalidOperationException("The program has not exited.");
    return _state->exitCode;
}

// Stays 0 while the program runs and after a normal exit.
int Process::TerminationSignal() const {
    std::lock_guard lock(_state->mutex);
    return _state->signal;
}

void Process::WaitForExit() {
    ThreadPool::BlockingScope blocking;
    std::unique_lock lock(_state->mutex);
    _state->exitCv.wait(lock, [&] { return _state->reaped; });
}

bool Process::WaitForExit(std::chrono::milliseconds timeout) {
    ThreadPool::BlockingScope blocking;
    std::unique_lock lock(_state->mutex);
    return _state->exitCv.wait_for(lock, timeout, [&] { return _state->reaped; });
}

Task<int> Process::Exited() const { return _state->exited.GetTask(); }

void Process::Kill() {
    std::lock_guard lock(_state->mutex);
    if (_state->reaped) return;
    // Until reaped the id is ours (alive or a zombie), so this cannot hit another program.
    if (_state->info.KillProcessGroup) ::kill(-_state->pid, SIGKILL);
    else ::kill(_state->pid, SIGKILL);
}

void Process::Dispose() {
    auto state = _state;
    if (state->disposed.exchange(true)) return;
    Kill();
    WaitForExit();
    bool ownThread = state->IsOwnThread();
    if (!ownThread) {
        // Let the readers drain what the program wrote before it ended; a grandchild that keeps
        // the pipe open does not hold us up for long.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (auto* buffer : {&state->out, &state->err}) {
            std::unique_lock lock(buffer->mutex);
            buffer->cv.wait_until(lock, deadline, [&] { return buffer->ended; });
        }
    }
    Signal(state->wakeFd);
    for (auto& t : state->threads) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();  // never join ourselves; the thread holds the state and ends on its own
        else if (t.joinable()) t.join();
    }
}

// Sends the same SIGKILL as Kill; the catch is needed because an exception leaving a noexcept
// function ends the calling program.
void KillGracefully(Process* process) noexcept {
    if (!process) return;
    try {
        process->Kill();
    } catch (...) {
        // Dropped by contract: the process may have exited or been released already.
    }
}

}  // namespace Halyard::Core
