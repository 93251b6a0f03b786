#include <Halyard/Testing/Viewer/ProcessUsage.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace Halyard::Testing::Viewer {

namespace {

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

}  // namespace

std::optional<ProcessUsage> ProcessUsage::Read(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream statFile(dir + "/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // The command name is in parentheses and may hold spaces; the fields count from after it.
    auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields 3..13 (state .. cmajflt), then 14 utime and 15 stime.
    for (int i = 3; i <= 13; ++i)
        if (!(fields >> field)) return std::nullopt;
    if (!(fields >> utime >> stime)) return std::nullopt;

    std::ifstream statusFile(dir + "/status");
    std::string status((std::istreambuf_iterator<char>(statusFile)), std::istreambuf_iterator<char>());
    ProcessUsage usage;
    long ticks = sysconf(_SC_CLK_TCK);
    usage.CpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(ticks > 0 ? ticks : 100);
    usage.RssMiB = StatusKiB(status, "VmRSS").value_or(0) / 1024.0;
    usage.PeakRssMiB = StatusKiB(status, "VmHWM").value_or(0) / 1024.0;
    return usage;
}

double CpuMsPerFrame(const ProcessUsage& start, const ProcessUsage& end, long long frames) {
    if (frames <= 0) return 0;
    return (end.CpuSeconds - start.CpuSeconds) * 1000.0 / static_cast<double>(frames);
}

}  // namespace Halyard::Testing::Viewer
