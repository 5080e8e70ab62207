// The minimum-phase path against the plain form a user would write: per channel, the same
// 32-tap fractional delay line, then a cascade of direct-form-I sections in double precision,
// one sample through all sections after the other, channel after channel. Stereo at 48 kHz,
// callbacks of 64, 512 and 4096 samples, each timed on its own.
//   MinimumPhase/plain/<sections>/<block>   the reference, 24 or 11 sections in use
//   MinimumPhase/engine/<bands>/<block>     EqEngine::process in minimum phase with 24 or 11
//                                           bands in force (11 as in the demo room), the plain
//                                           cascades of 24 sections and of as many sections as
//                                           bands running in the same loop, each callback timed
//                                           on its own; reports its mean as a multiple of
//                                           theirs ("x24", "xSame")
//   quenza_bench --benchmark_filter=MinimumPhase/ --benchmark_repetitions=5

#include "BenchTiming.h"

#include <VelmoraDsp.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
    using bench_timing::timeEach;
    using bench_timing::timeSideBySide;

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

    /** The plain form of the state's first `sections` bands on both channels. */
    struct PlainCascade
    {
        struct Channel
        {
            FractionalDelayLine delay;
            std::vector<BiquadSection> sections;
        };

        Channel channels[2];

        PlainCascade (const EngineState& s, int32_t sections)
        {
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
        }

        void process (float* const* buffers, int32_t block, double gain)
        {
            for (int c = 0; c < 2; ++c)
            {
                auto& ch = channels[c];
                float* samples = buffers[c];

                for (int32_t n = 0; n < block; ++n)
                {
                    double y = ch.delay.process (samples[n]);

                    for (auto& section : ch.sections)
                        y = section.process (y);

                    samples[n] = (float) (y * gain);
                }
            }
        }
    };

    /** Copies the next two runs of the noise into the two buffers (a copy costs a few per cent
        of a microsecond per thousand samples, next to tens of microseconds of filtering). */
    struct Feed
    {
        std::vector<float> source;
        size_t readPos = 0;

        void fill (std::vector<float>& left, std::vector<float>& right)
        {
            const size_t n = left.size();

            if (readPos + 2 * n > source.size())
                readPos = 0;

            std::copy (source.begin() + (std::ptrdiff_t) readPos, source.begin() + (std::ptrdiff_t) (readPos + n), left.begin());
            std::copy (source.begin() + (std::ptrdiff_t) (readPos + n), source.begin() + (std::ptrdiff_t) (readPos + 2 * n), right.begin());
            readPos += 2 * n + 7;
        }
    };

    void plainCascade (benchmark::State& state)
    {
        const auto sections = (int32_t) state.range (0);
        const auto block = (int32_t) state.range (1);
        PlainCascade plain (cascadeState (sections), sections);
        Feed feed { noise ((size_t) (block * 37 + 1031)) };
        std::vector<float> left ((size_t) block), right ((size_t) block);
        float* buffers[] = { left.data(), right.data() };

        timeEach (state, [&]
        {
            feed.fill (left, right);
            plain.process (buffers, block, 0.9);
            benchmark::DoNotOptimize (left.data());
            benchmark::DoNotOptimize (right.data());
        });
    }

    /** The engine and, in the same loop, the plain cascades of 24 sections and of as many
        sections as the engine has bands, each callback timed on its own. */
    void engineCascade (benchmark::State& state)
    {
        const auto bands = (int32_t) state.range (0);
        const auto block = (int32_t) state.range (1);

        auto engine = std::make_unique<EqEngine>();
        engine->prepare (rate, block);
        engine->toAudio.write (cascadeState (bands));
        engine->snapToTargets();

        PlainCascade plain24 (cascadeState (24), 24), plainSame (cascadeState (bands), bands);
        Feed feed { noise ((size_t) (block * 37 + 1031)) };
        std::vector<float> left ((size_t) block), right ((size_t) block);
        float* channels[] = { left.data(), right.data() };

        // Adopt the state and let every glide settle.
        for (int64_t n = 0; n < (int64_t) (rate * 2.0); n += block)
        {
            feed.fill (left, right);
            engine->process (channels, 2, block);
        }

        const auto spreads = timeSideBySide (state, [&]
        {
            feed.fill (left, right);
            engine->process (channels, 2, block);
            benchmark::DoNotOptimize (left.data());
        }, [&]
        {
            feed.fill (left, right);
            plain24.process (channels, block, 0.9);
            benchmark::DoNotOptimize (left.data());
        }, [&]
        {
            feed.fill (left, right);
            plainSame.process (channels, block, 0.9);
            benchmark::DoNotOptimize (left.data());
        });

        state.counters["mean_us"] = spreads[0].mean * 1e-3;
        state.counters["x24"] = spreads[0].mean / spreads[1].mean;
        state.counters["xSame"] = spreads[0].mean / spreads[2].mean;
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
