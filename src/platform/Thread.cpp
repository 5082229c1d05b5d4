#include "platform/Thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tolvo {

namespace {

bool TryRealTime(int schedPriority)
{
    rlimit limit {};
    if (getrlimit(RLIMIT_RTPRIO, &limit) != 0)
        return false;
    if (geteuid() != 0 && limit.rlim_cur < static_cast<rlim_t>(schedPriority))
        return false;
    sched_param param {};
    param.sched_priority = schedPriority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

void SetNice(int nice)
{
    // On Linux, PRIO_PROCESS with a thread id sets that thread's nice value.
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    (void)setpriority(PRIO_PROCESS, tid, nice);
}

} // namespace

void SetCurrentThreadPriority(ThreadPriority priority)
{
    const int value = static_cast<int>(priority);
    if (priority == ThreadPriority::RealTime160) {
        if (!TryRealTime(10))
            SetNice(-5);
        return;
    }
    // Nice values for 0 (time critical) .. 7 (idle); 3 is normal.
    static constexpr int NiceOf[] = { -5, -3, -1, 0, 1, 2, 4, 5 };
    if (value < 0 || value > 7)
        return;
    if (value <= 2 && TryRealTime(3 - value))
        return;
    // Leave a real-time class taken earlier, or the nice value has no effect.
    sched_param normal {};
    (void)pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    SetNice(NiceOf[value]);
}

} // namespace tolvo
