// The automatic headroom runs on the audio thread each time a state is adopted. The engine's
// form designs every band once, ahead of the grid; the reference redesigns every band at every
// point (the plain reading of the rule). Compare the two lines of the same run:
//   quenza_bench --benchmark_filter=Headroom

#include "../tests/cpp/HeadroomReference.h"

#include <VelmoraDsp.h>

#include <benchmark/benchmark.h>

namespace
{
    /** 24 boosting and cutting bells and shelves spread over the band, all in force.
        With split set, every third band acts on one channel only, so both channels are evaluated.
    */
    EngineState fullState (bool split)
    {
        EngineState s;
        s.bandCount = EngineState::maxBands;
        s.correctionPct = 65.0;

        for (int j = 0; j < EngineState::maxBands; ++j)
        {
            auto& b = s.bands[(size_t) j];
            b.freqHz = 25.0 * std::pow (1.3, j);
            b.gainDb = (j % 2 == 0 ? 6.0 : -4.0) + 0.25 * j;
            b.q = 0.7 + 0.3 * (j % 5);
            b.type = j == 0 ? EngineBand::lowShelf : (j == 23 ? EngineBand::highShelf : EngineBand::peaking);
            b.onLeft = ! split || j % 3 != 1;
            b.onRight = ! split || j % 3 != 2;
        }

        return s;
    }

    void engineForm (benchmark::State& st)
    {
        const auto s = fullState (st.range (0) != 0);
        EqEngine engine;
        engine.sampleRate = 48000.0;

        for (auto _ : st)
            benchmark::DoNotOptimize (engine.headroomDbFor (s));
    }

    void referenceForm (benchmark::State& st)
    {
        const auto s = fullState (st.range (0) != 0);

        for (auto _ : st)
            benchmark::DoNotOptimize (headroom_reference::headroomDb (s, 48000.0));
    }

    /** The per-block work of the band glide: one glide step and 48 redesigns. */
    void glideAndRedesign (benchmark::State& st)
    {
        EqEngine engine;
        engine.smoothing = 0.3;

        for (auto& chain : engine.chains)
            for (size_t j = 0; j < chain.targetFreqHz.size(); ++j)
            {
                chain.targetFreqHz[j] = 30.0 * (double) (j + 1);
                chain.targetGainDb[j] = 3.0;
                chain.targetQ[j] = 2.0;
                chain.bandType[j] = (int32_t) (j % 3);
            }

        for (auto _ : st)
        {
            engine.smoothTowardTargets();
            engine.updateCoefficients();
            benchmark::DoNotOptimize (engine.chains[1].sections[23].b0);
        }
    }
}

// Argument: 0 every band on both channels, 1 bands split between the channels.
BENCHMARK (engineForm)->Name ("Headroom/engine")->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK (referenceForm)->Name ("Headroom/reference")->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK (glideAndRedesign)->Name ("Glide/perBlock")->Unit (benchmark::kMicrosecond);
