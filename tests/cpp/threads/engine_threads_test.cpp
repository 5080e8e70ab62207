#include <gtest/gtest.h>

#include "VelmoraDsp.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{
    EngineState randomState (std::mt19937& random)
    {
        std::uniform_real_distribution<double> unit (0.0, 1.0);
        EngineState s;
        s.bandCount = (int32_t) (random() % 25);
        s.correctionPct = 100.0 * unit (random);
        s.delayLeftMs = 20.0 * unit (random);
        s.delayRightMs = 20.0 * unit (random);
        s.outputDb = -12.0 * unit (random);
        s.safeHeadroom = random() % 2 == 0;
        s.bypass = random() % 10 == 0;
        s.phaseMode = random() % 5 < 3 ? EngineState::linearPhase : EngineState::minimumPhase;
        s.firQuality = random() % 3 == 0 ? EngineState::firMedium : EngineState::firLow;

        for (auto& band : s.bands)
        {
            band.freqHz = 20.0 * std::pow (1000.0, unit (random));
            band.gainDb = -15.0 + 27.0 * unit (random);
            band.q = 0.3 + 8.0 * unit (random);
            band.type = (int32_t) (random() % 3);
            band.onLeft = random() % 4 != 0;
            band.onRight = random() % 4 != 0;
        }

        return s;
    }

    bool sameSpectrum (const KernelSpectrum& a, const KernelSpectrum& b)
    {
        const auto bytes = (size_t) b.partitionCount * PartitionedConvolver::spectrumStride * sizeof (float);
        return a.partitionCount == b.partitionCount
            && std::memcmp (a.re.data(), b.re.data(), bytes) == 0
            && std::memcmp (a.im.data(), b.im.data(), bytes) == 0;
    }
}

// The processor's three sides at once: a state writer (pushState), the audio thread with block
// sizes that change on every call, and the designer looping passes, abandoned when asked to
// stop. Run it under ThreadSanitizer: the hand-over must order every slot write before the audio
// thread reads it. Afterwards the engine settles on the kernels of the last state written.
TEST (EngineThreads, StateWriterAudioThreadAndDesignerRunTogether)
{
    constexpr double rate = 48000.0;
    constexpr int32_t maxBlock = 4096;
    const auto writingTime = std::chrono::milliseconds (1500);

    auto engine = std::make_unique<EqEngine>();
    engine->prepare (rate, maxBlock);

    std::atomic<bool> writerDone { false }, stop { false };
    std::atomic<int> passes { 0 }, handOvers { 0 }, blocks { 0 }, nonFinite { 0 };
    EngineState last;

    std::thread writer ([&]
    {
        std::mt19937 random (11);
        const auto end = std::chrono::steady_clock::now() + writingTime;

        for (bool lastOne = false; ! lastOne;)
        {
            lastOne = std::chrono::steady_clock::now() >= end;
            last = randomState (random);

            if (lastOne)
                last.phaseMode = EngineState::linearPhase;

            engine->toAudio.write (last);
            engine->toDesigner.write (last);
            std::this_thread::sleep_for (std::chrono::microseconds (random() % 4000));
        }

        writerDone = true;
    });

    std::thread audio ([&]
    {
        std::mt19937 random (12);
        std::uniform_real_distribution<float> noise (-0.1f, 0.1f);
        std::vector<float> left ((size_t) maxBlock), right ((size_t) maxBlock);
        float* channels[] = { left.data(), right.data() };
        int32_t slotSeen = engine->activeKernelSlot.load();

        while (! stop)
        {
            const auto numSamples = (int32_t) (1 + random() % maxBlock);
            const int32_t numChannels = random() % 20 == 0 ? 1 : 2;

            for (int32_t n = 0; n < numSamples; ++n)
            {
                left[(size_t) n] = noise (random);
                right[(size_t) n] = noise (random);
            }

            engine->process (channels, numChannels, numSamples);
            ++blocks;

            for (int32_t n = 0; n < numSamples; ++n)
                if (! std::isfinite (left[(size_t) n]) || ! std::isfinite (right[(size_t) n]))
                    ++nonFinite;

            if (const auto slot = engine->activeKernelSlot.load(); slot != slotSeen)
            {
                slotSeen = slot;
                ++handOvers;
            }
        }
    });

    std::thread designer ([&]
    {
        while (! stop)
        {
            if (engine->designNow ([&] { return stop.load(); }))
                ++passes;
            else
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    writer.join();

    // Give the designer and the audio thread time for the last state, then stop them. On a busy
    // machine, under ThreadSanitizer, a pass can take seconds: the wait gives up only after a
    // minute, which only a hang takes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);

    while (std::chrono::steady_clock::now() < deadline && handOvers < 3)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    stop = true;
    designer.join();
    audio.join();

    std::printf ("%d blocks, %d passes, %d hand-overs\n", blocks.load(), passes.load(), handOvers.load());
    EXPECT_TRUE (writerDone);
    EXPECT_EQ (nonFinite.load(), 0);
    EXPECT_GT (blocks.load(), 0);
    EXPECT_GT (passes.load(), 0);
    EXPECT_GT (handOvers.load(), 0);

    // Settle on this thread: design what is left and let linear-phase blocks take it.
    std::vector<float> left (1024, 0.0f), right (1024, 0.0f);
    float* channels[] = { left.data(), right.data() };

    for (int round = 0; round < 4; ++round)
    {
        engine->designNow();
        engine->process (channels, 2, 1024);

        if (! engine->designerDirty && ! engine->kernelSwapPending.load())
            break;
    }

    ASSERT_FALSE (engine->designerDirty);
    ASSERT_FALSE (engine->kernelSwapPending.load());

    auto fresh = std::make_unique<EqEngine>();
    fresh->prepare (rate, maxBlock);
    fresh->toDesigner.write (last);
    ASSERT_TRUE (fresh->designNow());

    const auto active = (size_t) engine->activeKernelSlot.load();

    for (size_t c = 0; c < 2; ++c)
        EXPECT_TRUE (sameSpectrum (engine->chains[c].kernelSlots[active], fresh->chains[c].kernelSlots[1])) << "channel " << c;
}
