#pragma once
// What a process has used so far, read from /proc: CPU time (user + system, its threads included)
// and resident memory. Benchmarks take one reading at the start and one at the end of a window.
#include <sys/types.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Halyard::Testing::Viewer {

struct ProcessUsage {
    double CpuSeconds = 0;  // utime + stime
    double RssMiB = 0;      // VmRSS
    double PeakRssMiB = 0;  // VmHWM
    struct Thread {
        std::string Name;
        double CpuSeconds = 0;
    };
    std::map<pid_t, Thread> Threads;  // by thread id

    // None when the process is gone or its files cannot be read.
    static std::optional<ProcessUsage> Read(pid_t pid);
};

// CPU milliseconds per frame between two readings; 0 without frames.
double CpuMsPerFrame(const ProcessUsage& start, const ProcessUsage& end, long long frames);

// The threads' CPU between two readings, grouped by thread name, largest first: where the time went.
std::vector<std::pair<std::string, double>> CpuSecondsByThreadName(const ProcessUsage& start, const ProcessUsage& end);
// "name 1.23, name 0.45, ..." in CPU milliseconds per frame, the busiest threads first.
std::string ThreadCpuPerFrame(const ProcessUsage& start, const ProcessUsage& end, long long frames, size_t most = 10);

}  // namespace Halyard::Testing::Viewer
