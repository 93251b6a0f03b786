/*
 * Takes a snapshot of a process's CPU time, threads and memory from its /proc directory, and works
 * out what was used between two snapshots. The process's own stat file decides whether there is a
 * reading at all; threads or memory lines that cannot be read merely stay out or count as 0. CPU
 * times are running totals, so a window is described by the difference of two readings. The
 * per-frame text builds on the grouping by thread name, which pairs the threads of both readings
 * by id.
 */
#include <Halyard/Testing/Viewer/ProcessUsage.h>

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace Halyard::Testing::Viewer {

namespace {

// Finds the line that starts with the key and its colon: "VmRSS:  2048 kB" gives 2048, and the
// unit is not read.
std::optional<double> StatusKiB(const std::string& status, const std::string& key) {
    std::istringstream in(status);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) != 0) continue;
        std::istringstream fields(line.substr(key.size() + 1));
        double kib = 0;
        if (fields >> kib) return kib;
    }
    return std::nullopt;
}

// Clock ticks per second, the unit of the CPU times in stat; 100 if the system does not tell.
double Ticks() {
    long ticks = sysconf(_SC_CLK_TCK);
    return static_cast<double>(ticks > 0 ? ticks : 100);
}

// utime + stime in seconds from a stat file, and the name in it.
std::optional<double> StatCpuSeconds(const std::string& path, std::string* name = nullptr) {
    std::ifstream statFile(path);
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // The command name is in parentheses and may hold spaces and parentheses; the fields count
    // from after the last closing one.
    auto open = stat.find('(');
    // In "12 (a) b) S" the first opening and the last closing parenthesis give the name "a) b".
    auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    if (name) *name = stat.substr(open + 1, close - open - 1);
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields 3..13 (state .. cmajflt), then 14 utime and 15 stime.
    for (int i = 3; i <= 13; ++i)
        if (!(fields >> field)) return std::nullopt;
    if (!(fields >> utime >> stime)) return std::nullopt;
    // At 100 ticks a second, utime 150 and stime 50 make 2.0 s.
    return static_cast<double>(utime + stime) / Ticks();
}

}  // namespace

std::optional<ProcessUsage> ProcessUsage::Read(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    auto cpu = StatCpuSeconds(dir + "/stat");
    if (!cpu) return std::nullopt;

    std::ifstream statusFile(dir + "/status");
    std::string status((std::istreambuf_iterator<char>(statusFile)), std::istreambuf_iterator<char>());
    ProcessUsage usage;
    usage.CpuSeconds = *cpu;
    std::error_code ec;
    try {
        // With the error code, a task directory that cannot be opened gives an empty loop;
        // stepping to the next entry can still throw, hence the try.
        for (const auto& entry : std::filesystem::directory_iterator(dir + "/task", ec)) {
            Thread thread;
            auto threadCpu = StatCpuSeconds((entry.path() / "stat").string(), &thread.Name);
            if (!threadCpu) continue;  // ended meanwhile
            thread.CpuSeconds = *threadCpu;
            usage.Threads[static_cast<pid_t>(std::stol(entry.path().filename().string()))] = thread;
        }
    } catch (const std::exception&) {
        // The process ended while its threads were listed: the figures above still hold.
    }
    usage.RssMiB = StatusKiB(status, "VmRSS").value_or(0) / 1024.0;
    usage.PeakRssMiB = StatusKiB(status, "VmHWM").value_or(0) / 1024.0;
    return usage;
}

// 1.5 s of CPU over 300 frames is 5 ms per frame.
double CpuMsPerFrame(const ProcessUsage& start, const ProcessUsage& end, long long frames) {
    if (frames <= 0) return 0;
    return (end.CpuSeconds - start.CpuSeconds) * 1000.0 / static_cast<double>(frames);
}

// Threads that share a name are summed. One that ended before the second reading is missing there,
// so the sum can be below the process's own total.
std::vector<std::pair<std::string, double>> CpuSecondsByThreadName(const ProcessUsage& start, const ProcessUsage& end) {
    std::map<std::string, double> byName;
    for (const auto& [tid, thread] : end.Threads) {
        // A thread that started inside the window counts from zero.
        auto before = start.Threads.find(tid);
        // The name must match as well as the id: a thread that was renamed, or that got the id of
        // an ended one, counts from zero.
        double from =
            before != start.Threads.end() && before->second.Name == thread.Name ? before->second.CpuSeconds : 0;
        byName[thread.Name] += std::max(0.0, thread.CpuSeconds - from);
    }
    std::vector<std::pair<std::string, double>> sorted(byName.begin(), byName.end());
    // Names with equal times stay in the map's alphabetical order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return sorted;
}

std::string ThreadCpuPerFrame(const ProcessUsage& start, const ProcessUsage& end, long long frames, size_t most) {
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(2);
    size_t shown = 0;
    for (const auto& [name, seconds] : CpuSecondsByThreadName(start, end)) {
        // The list is sorted, so the first thread without CPU time ends it.
        if (shown == most || frames <= 0 || seconds <= 0) break;
        out << (shown++ ? ", " : "") << name << " " << seconds * 1000.0 / static_cast<double>(frames);
    }
    return out.str();
}

}  // namespace Halyard::Testing::Viewer
