#pragma once
// What a process has used so far, read from /proc: CPU time (user + system, its threads included)
// and resident memory. Benchmarks take one reading at the start and one at the end of a window.
#include <optional>
#include <string>
#include <sys/types.h>

namespace Halyard::Testing::Viewer {

struct ProcessUsage {
    double CpuSeconds = 0;  // utime + stime
    double RssMiB = 0;      // VmRSS
    double PeakRssMiB = 0;  // VmHWM

    // None when the process is gone or its files cannot be read.
    static std::optional<ProcessUsage> Read(pid_t pid);
};

// CPU milliseconds per frame between two readings; 0 without frames.
double CpuMsPerFrame(const ProcessUsage& start, const ProcessUsage& end, long long frames);

}  // namespace Halyard::Testing::Viewer
