#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>

namespace bench_timing
{
    /** Nanoseconds per iteration of the last run of each reference, by name, so that a
        benchmark can report its time as a ratio against a reference measured in the same run.
    */
    inline std::map<std::string, double>& referenceTimes()
    {
        static std::map<std::string, double> times;
        return times;
    }

    /** Times the benchmark loop of `state`, calling `body` once per iteration; nanoseconds per iteration. */
    template <typename Body>
    double timeLoop (benchmark::State& state, Body&& body)
    {
        const auto start = std::chrono::steady_clock::now();

        for (auto _ : state)
            body();

        const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
        return elapsed.count() / (double) std::max<benchmark::IterationCount> (state.iterations(), 1);
    }
}
