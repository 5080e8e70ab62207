// One design pass of the kernel designer, 24 bands, at each FIR quality at 48 kHz and at the
// high quality at 192 kHz. References measured in the same run:
//   - the same pass with every band redesigned at every frequency point (cascadeMagnitude per
//     point, the plain reading of the design rule);
//   - one inverse transform of the design grid's size, tables included (the floor of a design).
// And how long a stop of the designer thread takes in the middle of a pass at 192 kHz (65,536
// taps), with the thread alone or sharing one CPU with busy threads, against a small transform
// (16,384 points) timed on that same CPU in the same loop.
//   quenza_bench --benchmark_filter=Designer

#include <VelmoraDsp.h>

#include <benchmark/benchmark.h>

#include "BenchTiming.h"
#include "../tests/cpp/ThreadTestKit.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <thread>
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

    /** Runs passes the way the processor's designer thread does, and is stopped the same way:
        asked to end and waited for. */
    struct DesignerThread final : juce::Thread
    {
        explicit DesignerThread (EqEngine& e) : juce::Thread ("Quenza kernel bench"), engine (e) {}

        void run() override
        {
            const std::function<bool()> exitRequested = [this] { return threadShouldExit(); };

            while (! threadShouldExit())
                if (! engine.designNow (exitRequested))
                    wait (25);
        }

        EqEngine& engine;
    };


    // Argument: busy threads sharing one CPU with the designer (0: the designer is not pinned).
    // Each iteration starts a pass, stops it at a random point and times the stop; the
    // reference, a 16,384-point transform with its tables, runs on the same CPU right after.
    void designerStop (benchmark::State& st)
    {
        const auto busyCount = (int) st.range (0);
        const auto engine = preparedEngine (192000.0);
        auto s = fullState (EngineState::firHigh, true);

        std::unique_ptr<thread_test_kit::OneCpu> cpu;

        if (busyCount > 0)
            cpu = std::make_unique<thread_test_kit::OneCpu>();

        std::atomic<bool> quit { false };
        std::vector<std::thread> busy;

        for (int i = 0; i < busyCount; ++i)
            busy.emplace_back ([&quit]
            {
                volatile unsigned x = 0;

                while (! quit.load (std::memory_order_relaxed))
                    x = x + 1;
            });

        DesignerThread designer (*engine);
        std::mt19937 random (5);
        std::vector<double> stopNs, referenceNs;
        std::vector<double> re (16384, 1.0), im (16384, 0.0);
        int insidePass = 0;

        for (auto _ : st)
        {
            s.correctionPct = s.correctionPct > 80.0 ? 60.0 : s.correctionPct + 1.0;   // a state not yet designed
            engine->toDesigner.write (s);

            if (engine->kernelSwapPending.load())
            {
                engine->activeKernelSlot.store (1 - engine->activeKernelSlot.load());
                engine->kernelSwapPending.store (false);
            }

            designer.startThread (juce::Thread::Priority::low);
            std::this_thread::sleep_for (std::chrono::milliseconds (std::uniform_int_distribution<int> (2, 40) (random)));

            const auto start = std::chrono::steady_clock::now();
            designer.stopThread (-1);
            const std::chrono::duration<double, std::nano> stopped = std::chrono::steady_clock::now() - start;
            st.SetIterationTime (stopped.count() * 1e-9);
            stopNs.push_back (stopped.count());
            insidePass += engine->kernelSwapPending.load() ? 0 : 1;

            const auto referenceStart = std::chrono::steady_clock::now();
            RadixTwoFft<double> fft;
            fft.init (14);
            fft.inverse (re.data(), im.data());
            benchmark::DoNotOptimize (re.data());
            const std::chrono::duration<double, std::nano> referenceTime = std::chrono::steady_clock::now() - referenceStart;
            referenceNs.push_back (referenceTime.count());
        }

        quit.store (true);

        for (auto& t : busy)
            t.join();

        const auto stops = bench_timing::spreadOf (stopNs);
        const auto reference = bench_timing::spreadOf (referenceNs);
        st.counters["stop_ms"] = stops.mean * 1e-6;
        st.counters["worst_ms"] = stops.worst * 1e-6;
        st.counters["xRef"] = stops.mean / reference.mean;
        st.counters["xRefWorst"] = stops.worst / reference.mean;
        st.counters["insidePass"] = (double) insidePass / (double) std::max<size_t> (stopNs.size(), 1);
        st.counters["pinned"] = cpu != nullptr && cpu->pinned ? 1.0 : 0.0;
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
// The designer alone, then sharing one CPU with 6 and with 12 busy threads.
BENCHMARK (designerStop)->Name ("Designer/stop")->Arg (0)->Arg (6)->Arg (12)->Iterations (24)->UseManualTime()->Unit (benchmark::kMillisecond);
