// The minimum-phase path against the plain form a user would write: per channel, the same
// 32-tap fractional delay line, then a cascade of direct-form-I sections in double precision,
// one sample through all sections after the other, channel after channel. Stereo at 48 kHz,
// callbacks of 64, 512 and 4096 samples, each timed on its own.
//   MinimumPhase/plain/<sections>/<block>   the reference, 24 or 11 sections in use
//   MinimumPhase/engine/<bands>/<block>     EqEngine::process in minimum phase with 24 or 11
//                                           bands in force (11 as in the demo room); reports
//                                           its mean as a multiple of the 24-section reference
//                                           ("x24") and of the one with as many sections as it
//                                           has bands ("xSame"), both of the same block size
//   quenza_bench --benchmark_filter=MinimumPhase/ --benchmark_repetitions=5

#include "BenchTiming.h"

#include <VelmoraDsp.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
    using bench_timing::referenceSpreads;
    using bench_timing::timeEach;

    constexpr double rate = 48000.0;

    EngineState cascadeState (int32_t bands)
    {
        EngineState s;
        s.correctionPct = 80.0;
        s.delayRightMs = 3.7;
        s.phaseMode = EngineState::minimumPhase;

        for (int32_t j = 0; j < bands; ++j)
        {
            auto& b = s.bands[(size_t) j];
            b.freqHz = 25.0 * std::pow (1.3 * 24.0 / (double) bands, (double) j) ;
            b.freqHz = std::min (b.freqHz, 20000.0);
            b.gainDb = (j % 2 == 0 ? -4.0 : 3.0) + 0.1 * j;
            b.q = 0.7 + 0.2 * (double) (j % 5);
            b.type = j == 0 ? EngineBand::lowShelf : (j == bands - 1 ? EngineBand::highShelf : EngineBand::peaking);
        }

        s.bandCount = bands;
        return s;
    }

    std::vector<float> noise (size_t length)
    {
        std::minstd_rand random (7);
        std::uniform_real_distribution<float> uniform (-0.25f, 0.25f);
        std::vector<float> x (length);

        for (auto& v : x)
            v = uniform (random);

        return x;
    }

    std::string keyOf (int64_t sections, int64_t block)
    {
        return std::to_string (sections) + "/" + std::to_string (block);
    }

    struct PlainChannel
    {
        FractionalDelayLine delay;
        std::vector<BiquadSection> sections;
    };

    void plainCascade (benchmark::State& state)
    {
        const auto sections = (int32_t) state.range (0);
        const auto block = (int32_t) state.range (1);
        const auto s = cascadeState (sections);
        PlainChannel channels[2];

        for (int c = 0; c < 2; ++c)
        {
            auto& ch = channels[c];
            ch.delay.prepare (rate);
            ch.delay.setDelay ((c == 0 ? s.delayLeftMs : s.delayRightMs) * 0.001 * rate);

            for (int32_t j = 0; j < sections; ++j)
            {
                const auto& b = s.bands[(size_t) j];
                BiquadSection section;
                section.setCoefficients (designBiquad (b.type, b.freqHz, rate, b.q, EqEngine::gainInForce (s.correctionPct, b.gainDb)));
                ch.sections.push_back (section);
            }
        }

        const auto source = noise ((size_t) (block * 37 + 1031));
        std::vector<float> buffers[2] = { std::vector<float> ((size_t) block), std::vector<float> ((size_t) block) };
        size_t readPos = 0;
        const double gain = 0.9;

        referenceSpreads()[keyOf (sections, block)] = timeEach (state, [&]
        {
            state.PauseTiming();
            for (auto& buffer : buffers)
                for (auto& x : buffer)
                {
                    x = source[readPos];
                    readPos = readPos + 1 < source.size() ? readPos + 1 : 0;
                }
            state.ResumeTiming();

            for (int c = 0; c < 2; ++c)
            {
                auto& ch = channels[c];
                float* samples = buffers[c].data();

                for (int32_t n = 0; n < block; ++n)
                {
                    double y = ch.delay.process (samples[n]);

                    for (auto& section : ch.sections)
                        y = section.process (y);

                    samples[n] = (float) (y * gain);
                }
            }

            benchmark::DoNotOptimize (buffers[0].data());
            benchmark::DoNotOptimize (buffers[1].data());
        });
    }

    void engineCascade (benchmark::State& state)
    {
        const auto bands = (int32_t) state.range (0);
        const auto block = (int32_t) state.range (1);

        auto engine = std::make_unique<EqEngine>();
        engine->prepare (rate, block);
        engine->toAudio.write (cascadeState (bands));
        engine->snapToTargets();

        const auto source = noise ((size_t) (block * 37 + 1031));
        std::vector<float> left ((size_t) block), right ((size_t) block);
        float* channels[] = { left.data(), right.data() };
        size_t readPos = 0;

        const auto fill = [&]
        {
            for (auto* buffer : { &left, &right })
                for (auto& x : *buffer)
                {
                    x = source[readPos];
                    readPos = readPos + 1 < source.size() ? readPos + 1 : 0;
                }
        };

        // Adopt the state and let every glide settle.
        for (int64_t n = 0; n < (int64_t) (rate * 2.0); n += block)
        {
            fill();
            engine->process (channels, 2, block);
        }

        const auto spread = timeEach (state, [&]
        {
            state.PauseTiming();
            fill();
            state.ResumeTiming();
            engine->process (channels, 2, block);
            benchmark::DoNotOptimize (left.data());
            benchmark::DoNotOptimize (right.data());
        });

        for (const auto& [counter, sections] : { std::pair<const char*, int32_t> { "x24", 24 }, { "xSame", bands } })
            if (const auto found = referenceSpreads().find (keyOf (sections, block)); found != referenceSpreads().end())
                state.counters[counter] = spread.mean / found->second.mean;
    }

    void arguments (benchmark::internal::Benchmark* b)
    {
        for (int64_t block : { 64, 512, 4096 })
            for (int64_t count : { 24, 11 })
                b->Args ({ count, block });
    }
}

BENCHMARK (plainCascade)->Name ("MinimumPhase/plain")->Apply (arguments)->Unit (benchmark::kMicrosecond);
BENCHMARK (engineCascade)->Name ("MinimumPhase/engine")->Apply (arguments)->Unit (benchmark::kMicrosecond);
