#include <VelmoraDsp.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

// The engine's cost per host callback, stereo, as the audio thread sees it: minimum phase, and
// linear phase at each quality, with and without a kernel hand-over in every block step (the
// flag is raised again before each callback, so every block step convolves twice and
// crossfades). Each callback is timed on its own; the counters give the median and the worst
// callback in microseconds and the average as a percentage of the callback's real time.
namespace
{
    enum class Path { minimum, linearLow, linearMedium, linearHigh };

    EngineState benchState (Path path)
    {
        EngineState s;
        s.correctionPct = 80.0;
        s.delayRightMs = 3.7;
        s.phaseMode = path == Path::minimum ? EngineState::minimumPhase : EngineState::linearPhase;
        s.firQuality = path == Path::linearLow ? EngineState::firLow
                     : (path == Path::linearHigh ? EngineState::firHigh : EngineState::firMedium);

        // 24 bands in force, spread over the spectrum.
        for (int32_t j = 0; j < EngineState::maxBands; ++j)
        {
            auto& b = s.bands[(size_t) j];
            b.freqHz = 25.0 * std::pow (1.3, (double) j);
            b.gainDb = (j % 2 == 0 ? -4.0 : 3.0) + 0.1 * j;
            b.q = 0.7 + 0.2 * (double) (j % 5);
            b.type = j == 0 ? 1 : (j == 23 ? 2 : 0);
        }

        s.bandCount = EngineState::maxBands;
        return s;
    }

    void engineProcess (benchmark::State& state)
    {
        const double sampleRate = (double) state.range (0);
        const auto block = (int32_t) state.range (1);
        const auto path = (Path) state.range (2);
        const bool handOver = state.range (3) != 0;

        auto engine = std::make_unique<EqEngine>();
        engine->prepare (sampleRate, block);

        const auto s = benchState (path);
        engine->toAudio.write (s);
        engine->toDesigner.write (s);
        engine->designNow();
        engine->snapToTargets();

        // Noise at -12 dBFS, long enough that blocks do not repeat in step with the kernels.
        std::minstd_rand random (7);
        std::uniform_real_distribution<float> noise (-0.25f, 0.25f);
        std::vector<float> source ((size_t) (block * 37 + 1031));

        for (auto& x : source)
            x = noise (random);

        std::vector<float> left ((size_t) block), right ((size_t) block);
        float* channels[] = { left.data(), right.data() };
        size_t readPos = 0;

        const auto runOne = [&]
        {
            for (auto* buffer : { &left, &right })
            {
                for (auto& x : *buffer)
                {
                    x = source[readPos];
                    readPos = readPos + 1 < source.size() ? readPos + 1 : 0;
                }
            }

            if (handOver)
                engine->kernelSwapPending.store (true, std::memory_order_release);

            const auto start = std::chrono::steady_clock::now();
            engine->process (channels, 2, block);
            const auto end = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize (left.data());
            benchmark::DoNotOptimize (right.data());
            return std::chrono::duration<double> (end - start).count();
        };

        // Adopt the state, take the first hand-over and fill the convolution history.
        for (int64_t n = 0; n < (int64_t) (sampleRate * 0.5); n += block)
            runOne();

        std::vector<double> seconds;
        seconds.reserve (1 << 16);

        for (auto _ : state)
        {
            const double t = runOne();
            state.SetIterationTime (t);
            seconds.push_back (t);
        }

        if (seconds.empty())
            return;

        double total = 0.0;

        for (double t : seconds)
            total += t;

        auto sorted = seconds;
        std::nth_element (sorted.begin(), sorted.begin() + (std::ptrdiff_t) (sorted.size() / 2), sorted.end());
        const double median = sorted[sorted.size() / 2];
        const double worst = *std::max_element (seconds.begin(), seconds.end());
        const double callbackSeconds = block / sampleRate;

        state.counters["median_us"] = median * 1e6;
        state.counters["worst_us"] = worst * 1e6;
        state.counters["avg_pct_rt"] = 100.0 * (total / (double) seconds.size()) / callbackSeconds;

        static constexpr const char* names[] = { "minimum", "linear-low", "linear-medium", "linear-high" };
        state.SetLabel (std::string (names[(int) path]) + (handOver ? " +hand-over" : ""));
    }

    void engineArguments (benchmark::internal::Benchmark* b)
    {
        for (int64_t rate : { 48000, 192000 })
            for (int64_t block : { 64, 512, 4096 })
                for (int64_t path = 0; path < 4; ++path)
                    for (int64_t handOver : { 0, 1 })
                        if (path != 0 || handOver == 0)   // minimum phase never reads the flag
                            b->Args ({ rate, block, path, handOver });
    }
}

BENCHMARK (engineProcess)
    ->ArgNames ({ "rate", "block", "path", "handover" })
    ->Apply (engineArguments)
    ->UseManualTime()
    ->Unit (benchmark::kMicrosecond);
