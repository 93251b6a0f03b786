#pragma once
// What the threads of this test process are blocked in, read from /proc. A test that needs "the
// reader is waiting for data" or "the accept loop is waiting" waits for exactly that, where a sleep
// could only hope so.
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace Halyard::Testing {

// The system call that thread `tid` of this process is blocked in, or -1 while it runs.
inline long BlockedSyscall(pid_t tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string first;
    if (!(file >> first) || first.empty() || first == "running") return -1;
    char* end = nullptr;
    long call = std::strtol(first.c_str(), &end, 10);
    return *end == '\0' ? call : -1;
}

// True while thread `tid` waits for data or a connection.
inline bool BlockedInIo(pid_t tid) {
    long call = BlockedSyscall(tid);
    for (long io : {long(SYS_read), long(SYS_recvfrom), long(SYS_recvmsg), long(SYS_ppoll), long(SYS_accept4),
#ifdef SYS_poll
                    long(SYS_poll),
#endif
                    long(SYS_accept)})
        if (call == io) return true;
    return false;
}

// How many threads of this process are blocked in the given system call.
inline int ThreadsBlockedIn(long call) {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            if (BlockedSyscall(static_cast<pid_t>(std::atoi(entry->d_name))) == call) ++count;
        }
        closedir(dir);
    }
    return count;
}

}  // namespace Halyard::Testing
