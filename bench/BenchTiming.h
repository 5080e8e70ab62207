#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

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

    /** Mean, 99th percentile and worst of the iterations of one run, in nanoseconds. */
    struct Spread
    {
        double mean = 0.0, p99 = 0.0, worst = 0.0;
    };

    /** The spread of a list of per-iteration times (reordered). */
    inline Spread spreadOf (std::vector<double>& ns)
    {
        Spread s;

        if (ns.empty())
            return s;

        for (const double t : ns)
            s.mean += t;

        s.mean /= (double) ns.size();
        s.worst = *std::max_element (ns.begin(), ns.end());
        const auto at = ns.begin() + (std::ptrdiff_t) ((ns.size() * 99) / 100);
        std::nth_element (ns.begin(), at, ns.end());
        s.p99 = *at;
        return s;
    }

    /** The spread of each reference's last run, by name. */
    inline std::map<std::string, Spread>& referenceSpreads()
    {
        static std::map<std::string, Spread> spreads;
        return spreads;
    }

    /** Times every iteration of the benchmark loop of `state` on its own, calling `body` once
        per iteration; reports the spread as counters (microseconds) and returns it.
    */
    template <typename Body>
    Spread timeEach (benchmark::State& state, Body&& body)
    {
        std::vector<double> ns;
        ns.reserve (1 << 16);

        for (auto _ : state)
        {
            const auto start = std::chrono::steady_clock::now();
            body();
            const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
            ns.push_back (elapsed.count());
        }

        const Spread s = spreadOf (ns);

        state.counters["mean_us"] = s.mean * 1e-3;
        state.counters["p99_us"] = s.p99 * 1e-3;
        state.counters["worst_us"] = s.worst * 1e-3;
        return s;
    }

    /** Runs each of `bodies` once per iteration of the benchmark loop, one after the other,
        each timed on its own, and returns their spreads in the same order. Contenders timed
        side by side like this see the same load from the rest of the machine, so the ratios of
        their figures hold even when that load changes during the run.
    */
    template <typename... Bodies>
    std::vector<Spread> timeSideBySide (benchmark::State& state, Bodies&&... bodies)
    {
        constexpr size_t count = sizeof... (Bodies);
        std::vector<std::vector<double>> ns (count);

        for (auto& v : ns)
            v.reserve (1 << 16);

        for (auto _ : state)
        {
            size_t i = 0;

            const auto timeOne = [&] (auto& body)
            {
                const auto start = std::chrono::steady_clock::now();
                body();
                const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
                ns[i++].push_back (elapsed.count());
            };

            (timeOne (bodies), ...);
        }

        std::vector<Spread> spreads;

        for (auto& v : ns)
            spreads.push_back (spreadOf (v));

        return spreads;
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
