#include <Halyard/Core/Threading.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

namespace Halyard::Core {

void SetCurrentThreadName(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

void SetCurrentThreadHighestPriority() {
    // Real-time scheduling needs privileges we usually lack; fall back to the best nice value.
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_RR);
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0) return;
    setpriority(PRIO_PROCESS, 0, -10);
}

}  // namespace Halyard::Core
