// The kernel designer is stopped by asking it to end and waiting for it, never by killing it:
// a thread killed in the middle of a pass can leave a lock or the allocator in a broken state.
// How long a stop takes is measured in bench/designer_bench.cpp; here only a hang fails.

#include <gtest/gtest.h>

#include "QuenzaProcessor.h"
#include "../ThreadTestKit.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <random>
#include <thread>
#include <vector>

namespace
{
    using thread_test_kit::finishOrAbort;
    using thread_test_kit::OneCpu;

    /** 24 bands in force, linear phase at the high quality: the longest passes there are. */
    juce::String longPassState (int variant)
    {
        juce::String bands;

        for (int j = 0; j < 24; ++j)
            bands << (j == 0 ? "" : ",") << R"({"id":"b)" << j << R"(","freqHz":)" << juce::roundToInt (22.0 * std::pow (1.33, j))
                  << R"(,"gainDb":)" << ((j % 2 == 0 ? 6.0 : -9.0) + 0.25 * j + 0.01 * variant)
                  << R"(,"q":)" << (0.5 + 0.75 * (j % 6)) << R"(,"type":"bell","stereo":"stereo","on":true})";

        return R"({"version":1,"profileName":"Long","phaseMode":"linear","firQuality":"high","bands":[)" + bands + "]}";
    }

    /** Counts JUCE's report of a thread it kills. */
    struct KillWatch final : juce::Logger
    {
        KillWatch()  { juce::Logger::setCurrentLogger (this); }
        ~KillWatch() override { juce::Logger::setCurrentLogger (nullptr); }

        void logMessage (const juce::String& message) override
        {
            if (message.contains ("killing thread"))
                kills.fetch_add (1);
        }

        std::atomic<int> kills { 0 };
    };
}

// The designer shares one CPU with 24 busy threads while it runs long passes (192 kHz,
// 65,536 taps, 24 bands); each stop lands in the middle of one. However long the stop takes on
// such a core, the thread ends by itself: JUCE never reports killing it.
TEST (ProcessorThreads, TheDesignerStoppedOnAStarvedCoreWaitsForItsPassToGiveUpAndIsNeverKilled)
{
    QuenzaProcessor p;
    p.prepareToPlay (192000.0, 512);
    p.releaseResources();

    KillWatch watch;
    std::atomic<bool> quit { false };
    std::vector<std::thread> busy;
    int abandoned = 0, notStarted = 0, handedOver = 0;
    constexpr int stops = 8, busyThreads = 24;

    {
        const OneCpu cpu;

        for (int i = 0; i < busyThreads; ++i)
            busy.emplace_back ([&quit]
            {
                volatile unsigned x = 0;

                while (! quit.load (std::memory_order_relaxed))
                    x = x + 1;
            });

        std::mt19937 random (11);

        // On a machine so busy that the designer had not started any of its passes yet, more
        // stops are made, until one lands inside a pass.
        for (int i = 0; i < stops || (abandoned == 0 && i < 25 * stops); ++i)
        {
            p.applyStateJson (longPassState (i));
            ASSERT_TRUE (p.designer.startThread (juce::Thread::Priority::low));
            std::this_thread::sleep_for (std::chrono::milliseconds (std::uniform_int_distribution<int> (5, 60) (random)));

            finishOrAbort ("releaseResources", [&p] { p.releaseResources(); });
            ASSERT_FALSE (p.designer.isThreadRunning());

            auto& engine = p.engine;

            if (engine.kernelSwapPending.load())
            {
                // A pass that ended before the stop: hand it over as the audio thread would.
                engine.activeKernelSlot.store (1 - engine.activeKernelSlot.load());
                engine.kernelSwapPending.store (false);
                ++handedOver;
            }
            else if (engine.designerDirty)
            {
                // A pass that gave up keeps its state for later.
                ++abandoned;
            }
            else
            {
                // A designer that the busy threads kept from running never took the state up: it
                // still waits in the mailbox, for the next start.
                EngineState waiting;
                EXPECT_TRUE (engine.toDesigner.read (waiting))
                    << "a state neither designed, nor kept by a pass that gave up, nor left waiting";
                ++notStarted;
            }
        }

        quit.store (true);

        for (auto& t : busy)
            t.join();

        std::printf ("%s %d busy threads; %d stops inside a pass, %d before the designer took its state up, %d after a pass\n",
                     cpu.pinned ? "on one CPU with" : "not pinned, with", busyThreads, abandoned, notStarted,
                     handedOver);
    }

    EXPECT_EQ (watch.kills.load(), 0);
    EXPECT_GE (abandoned, 1) << "some stops landed inside a pass, which is what this test is about";

    // The destructor stops the designer the same way, also in the middle of a pass.
    auto other = std::make_unique<QuenzaProcessor>();
    other->applyStateJson (longPassState (99));
    other->prepareToPlay (48000.0, 512);
    other->applyStateJson (longPassState (100));
    finishOrAbort ("the processor's destructor", [&other] { other.reset(); });
    EXPECT_EQ (watch.kills.load(), 0);
}
