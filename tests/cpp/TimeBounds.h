#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <time.h>

/** What the tests ask of the clock. They run on shared machines, under the sanitizers and beside
    other work, so a time taken is never held to a bound of its own: a slow machine is not a fault.
    A time is only
    - held to a deadline that only a hang reaches (hangMs), or
    - compared with the time of the same work on an input some times smaller, the two taken in
      turn in the same run: a cost that grows faster than its input (a reader that reads on past
      its end, appends that copy what came before) shows in that ratio, however busy the machine.
      These times are the thread's own CPU time, which other work on the machine does not
      lengthen (a run that is preempted loses wall-clock time, not CPU time).
    How long the work takes, as a figure, is for the benchmarks (bench/).
*/
namespace time_bounds
{
    /** One read, write or refusal that takes this long has hung: no machine is that slow. */
    constexpr double hangMs = 60000.0;

    /** How long `work` takes, in milliseconds. */
    template <typename Work>
    double millisecondsFor (Work&& work)
    {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    }

    /** How much CPU time the calling thread spends on `work`, in milliseconds (the wall-clock
        time where the system keeps no CPU time per thread).
    */
    template <typename Work>
    double cpuMillisecondsFor (Work&& work)
    {
       #if defined (CLOCK_THREAD_CPUTIME_ID)
        const auto now = []
        {
            timespec t {};
            clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
            return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec * 1.0e-6;
        };
        const auto start = now();
        work();
        return now() - start;
       #else
        return millisecondsFor (work);
       #endif
    }

    /** The times of the same work on a small and on a large input. */
    struct Growth
    {
        double smallMs = 0.0, largeMs = 0.0;

        /** How many times longer the large input took. */
        double ratio() const { return largeMs / std::max (smallMs, 1.0e-3); }
    };

    /** Times `small` and `large` in turn (the calling thread's CPU time), `runs` times each,
        with `prepare` (untimed) before each run, and keeps the shortest run of each: other work
        on the machine can only lengthen a run (through the caches it shares), and runs taken in
        turn see the same load.
    */
    template <typename Prepare, typename Small, typename Large>
    Growth growth (Prepare&& prepare, Small&& small, Large&& large, int runs = 3)
    {
        Growth g { std::numeric_limits<double>::max(), std::numeric_limits<double>::max() };

        for (int i = 0; i < runs; ++i)
        {
            prepare();
            g.smallMs = std::min (g.smallMs, cpuMillisecondsFor (small));
            prepare();
            g.largeMs = std::min (g.largeMs, cpuMillisecondsFor (large));
        }

        return g;
    }

    /** The most that an input `factor` times larger may cost, as a ratio of times, for a cost
        that grows with the input: factor^1.5, as far above a linear cost (factor) as below a
        quadratic one (factor^2).
    */
    inline double linearBound (double factor)
    {
        return factor * std::sqrt (factor);
    }
}
