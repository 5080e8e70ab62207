#pragma once

// What the threaded tests and the designer's benchmark share: a call that only a hang keeps from
// returning, and a thread kept on one CPU.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>

#if defined (__linux__)
 #include <sched.h>
#endif

namespace thread_test_kit
{
    /** Runs f on a thread of its own. Only a hang or a deadlock takes a minute: the program then
        ends, since a thread that does not return cannot be joined. */
    template <typename Fn>
    void finishOrAbort (const char* what, Fn&& f)
    {
        std::packaged_task<void()> task (std::forward<Fn> (f));
        auto done = task.get_future();
        std::thread worker (std::move (task));

        if (done.wait_for (std::chrono::minutes (1)) != std::future_status::ready)
        {
            std::fprintf (stderr, "%s has not returned within a minute: a hang or a deadlock\n", what);
            std::fflush (nullptr);
            std::abort();
        }

        worker.join();
    }

    /** Keeps this thread, and the threads it starts from now on, on one CPU, as long as it lives. */
    struct OneCpu
    {
       #if defined (__linux__)
        OneCpu()
        {
            CPU_ZERO (&before);

            if (sched_getaffinity (0, sizeof (before), &before) != 0)
                return;

            const auto current = sched_getcpu();
            auto cpu = current >= 0 ? (size_t) current : (size_t) 0;

            if (current < 0 || ! CPU_ISSET (cpu, &before))
                for (cpu = 0; cpu < (size_t) CPU_SETSIZE && ! CPU_ISSET (cpu, &before); ++cpu) {}

            cpu_set_t one;
            CPU_ZERO (&one);
            CPU_SET (cpu, &one);
            pinned = sched_setaffinity (0, sizeof (one), &one) == 0;
        }

        ~OneCpu()
        {
            if (pinned)
                sched_setaffinity (0, sizeof (before), &before);
        }

        OneCpu (const OneCpu&) = delete;
        OneCpu& operator= (const OneCpu&) = delete;

        cpu_set_t before;
       #endif

        bool pinned = false;
    };
}
