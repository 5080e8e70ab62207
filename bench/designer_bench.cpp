// One design pass of the kernel designer, 24 bands, at each FIR quality at 48 kHz and at the
// high quality at 192 kHz. References measured in the same run:
//   - the same pass with every band redesigned at every frequency point (cascadeMagnitude per
//     point, the plain reading of the design rule);
//   - one inverse transform of the design grid's size, tables included (the floor of a design).
//   quenza_bench --benchmark_filter=Designer

#include <VelmoraDsp.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
    /** 24 bells and shelves in force. With split set, every fourth band acts on one channel
        only, so each channel has its own kernel; otherwise both channels share one.
    */
    EngineState fullState (int32_t firQuality, bool split)
    {
        EngineState s;
        s.bandCount = EngineState::maxBands;
        s.correctionPct = 80.0;
        s.phaseMode = EngineState::linearPhase;
        s.firQuality = firQuality;

        for (int j = 0; j < EngineState::maxBands; ++j)
        {
            auto& b = s.bands[(size_t) j];
            b.freqHz = std::round (22.0 * std::pow (1.33, j));
            b.gainDb = (j % 2 == 0 ? 6.0 : -9.0) + 0.25 * j;
            b.q = 0.5 + 0.75 * (j % 6);
            b.type = j == 0 ? EngineBand::lowShelf : (j == 23 ? EngineBand::highShelf : EngineBand::peaking);
            b.onLeft = ! split || j % 4 != 1;
            b.onRight = ! split || j % 4 != 2;
        }

        return s;
    }

    std::unique_ptr<EqEngine> preparedEngine (double rate)
    {
        auto engine = std::make_unique<EqEngine>();
        engine->prepare (rate, 512);
        return engine;
    }

    // Arguments: FIR quality, sample rate, 1 for different bands on the two channels.
    void designPass (benchmark::State& st)
    {
        const auto engine = preparedEngine ((double) st.range (1));
        const auto s = fullState ((int32_t) st.range (0), st.range (2) != 0);

        for (auto _ : st)
        {
            engine->toDesigner.write (s);
            engine->kernelSwapPending.store (false);

            if (! engine->designNow())
                st.SkipWithError ("nothing designed");
        }

        st.counters["kernel"] = (double) EqEngine::kernelLengthFor (s.firQuality, engine->sampleRate);
    }

    /** The same pass, each channel designed from cascadeMagnitude (all bands designed anew at
        every frequency point).
    */
    void plainPass (benchmark::State& st)
    {
        const auto engine = preparedEngine ((double) st.range (1));
        engine->designerState = sanitizeEngineState (fullState ((int32_t) st.range (0), st.range (2) != 0));
        const int32_t length = EqEngine::kernelLengthFor (engine->designerState.firQuality, engine->sampleRate);

        for (auto _ : st)
        {
            for (int channel = 0; channel < 2; ++channel)
            {
                designKernel (engine->kernelScratch, length, engine->sampleRate,
                              [&] (double hz) { return engine->cascadeMagnitude (channel, hz); });

                auto& chain = engine->chains[(size_t) channel];
                chain.convolver.partition (engine->kernelScratch.data(), length, chain.kernelSlots[1]);
            }
        }

        st.counters["kernel"] = (double) length;
    }

    // Argument: log2 of the grid size.
    void gridTransform (benchmark::State& st)
    {
        const auto order = (int32_t) st.range (0);
        std::vector<double> re ((size_t) 1 << order, 1.0), im ((size_t) 1 << order, 0.0);

        for (auto _ : st)
        {
            RadixTwoFft<double> fft;
            fft.init (order);
            fft.inverse (re.data(), im.data());
            benchmark::DoNotOptimize (re.data());
        }
    }

    void passArguments (benchmark::internal::Benchmark* b)
    {
        for (const int64_t split : { 1, 0 })
        {
            for (const int64_t quality : { 0, 1, 2 })
                b->Args ({ quality, 48000, split });

            b->Args ({ 2, 192000, split });
        }
    }
}

BENCHMARK (designPass)->Name ("Designer/pass")->Apply (passArguments)->Unit (benchmark::kMillisecond);
BENCHMARK (plainPass)->Name ("Designer/plainPass")->Apply (passArguments)->Unit (benchmark::kMillisecond);
// Grids of 16384, 65536 and 262144 points: kernels of 4096, 16384 and 65536 samples.
BENCHMARK (gridTransform)->Name ("Designer/gridTransform")->Arg (14)->Arg (16)->Arg (18)->Unit (benchmark::kMillisecond);
