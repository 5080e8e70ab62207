#include <VelmoraDsp.h>

#include "TestStates.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <vector>

//==============================================================================
// Allocation counting: every global operator new of the test program goes through here, and
// is counted while the calling thread has switched counting on (around process calls only).
namespace
{
    thread_local bool countAllocations = false;
    std::atomic<int> allocationsCounted { 0 };

    void* allocate (std::size_t size, std::size_t alignment = 0)
    {
        if (countAllocations)
            allocationsCounted.fetch_add (1);

        if (size == 0)
            size = 1;

        void* p = alignment > alignof (std::max_align_t)
                    ? std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment)
                    : std::malloc (size);

        if (p == nullptr)
            throw std::bad_alloc();

        return p;
    }
}

void* operator new (std::size_t size)                                     { return allocate (size); }
void* operator new[] (std::size_t size)                                   { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t a)                 { return allocate (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a)               { return allocate (size, (std::size_t) a); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept     { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept   { try { return allocate (size); } catch (...) { return nullptr; } }
void operator delete (void* p) noexcept                                   { std::free (p); }
void operator delete[] (void* p) noexcept                                 { std::free (p); }
void operator delete (void* p, std::size_t) noexcept                      { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept                    { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept                 { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept               { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept    { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept  { std::free (p); }

namespace
{
    using test_states::Band;
    using test_states::stateWith;

    /** An engine as the processor drives it, with its buffers. */
    struct Rig
    {
        std::unique_ptr<EqEngine> engine = std::make_unique<EqEngine>();
        std::vector<std::vector<float>> buffers;

        Rig (double sampleRate, int32_t maxBlock, int32_t numChannels = 2)
            : buffers ((size_t) numChannels)
        {
            engine->prepare (sampleRate, maxBlock);
        }

        /** What pushState does: the same record into both mailboxes. */
        void publish (const EngineState& s)
        {
            engine->toAudio.write (s);
            engine->toDesigner.write (s);
        }

        /** Adopts the published state at once: an empty block, then every value snapped. */
        void adopt()
        {
            process (0);
            engine->snapToTargets();
        }

        /** Runs the buffers' first numSamples samples through the engine as one block. */
        void process (int32_t numSamples)
        {
            std::vector<float*> pointers;

            for (auto& b : buffers)
            {
                if ((int32_t) b.size() < numSamples)
                    b.resize ((size_t) numSamples, 0.0f);

                pointers.push_back (b.data());
            }

            countAllocations = true;
            engine->process (pointers.data(), (int32_t) pointers.size(), numSamples);
            countAllocations = false;
        }

        /** Feeds `input` (the same on every channel) in blocks of blockSize; returns each channel's output. */
        std::vector<std::vector<float>> run (const std::vector<float>& input, int32_t blockSize)
        {
            std::vector<std::vector<float>> out (buffers.size());

            for (size_t start = 0; start < input.size(); start += (size_t) blockSize)
            {
                const auto n = (int32_t) std::min ((size_t) blockSize, input.size() - start);

                for (auto& b : buffers)
                    b.assign (input.begin() + (std::ptrdiff_t) start, input.begin() + (std::ptrdiff_t) start + n);

                process (n);

                for (size_t c = 0; c < buffers.size(); ++c)
                    out[c].insert (out[c].end(), buffers[c].begin(), buffers[c].begin() + n);
            }

            return out;
        }

        /** The latency the processor reports from the engine's published terms. */
        int latency() const
        {
            double x = engine->reportedMaxDelayMs.load() * 0.001 * engine->sampleRate + 15.0;

            if (engine->reportedPhaseMode.load() == EngineState::linearPhase)
                x = x + (engine->targetKernelLength.load() * 0.5 + 1024.0);

            return juce::roundToInt (x);
        }
    };

    std::vector<float> impulseAt (size_t position, size_t length)
    {
        std::vector<float> x (length, 0.0f);
        x[position] = 1.0f;
        return x;
    }

    size_t peakIndex (const std::vector<float>& y)
    {
        size_t best = 0;

        for (size_t n = 1; n < y.size(); ++n)
            if (std::abs (y[n]) > std::abs (y[best]))
                best = n;

        return best;
    }

    /** A kernel of one tap, `gain` at index 0, partitioned into slot `slot` of both channels. */
    void putKernel (EqEngine& engine, size_t slot, double gain)
    {
        const double tap[] = { gain };

        for (auto& chain : engine.chains)
            chain.convolver.partition (tap, 1, chain.kernelSlots[slot]);
    }
}

//==============================================================================
TEST (EqEngine, PrepareTakesSaneRateAndBlockAndSizesEverything)
{
    struct Case { double rate; int32_t block; double expectedRate; int32_t expectedBlock; double smoothing; size_t delayBuffer; int32_t identityPartitions; };
    const Case cases[] = {
        { 0.0,      0,    48000.0, 1,    0.005,   1044, 16 },
        { std::numeric_limits<double>::quiet_NaN(), -5, 48000.0, 1, 0.005, 1044, 16 },
        { std::numeric_limits<double>::infinity(),  64, 48000.0, 64, 1.0 - std::exp (-(64.0 / 48000.0) / 0.03), 1044, 16 },
        { 48000.0,  512,  48000.0, 512,  0.29922, 1044, 16 },
        { 48000.0,  4096, 48000.0, 4096, 0.94183, 1044, 16 },
        { 44100.0,  256,  44100.0, 256,  1.0 - std::exp (-(256.0 / 44100.0) / 0.03), 962, 16 },
        { 88200.0,  256,  88200.0, 256,  1.0 - std::exp (-(256.0 / 88200.0) / 0.03), 1888, 30 },
        { 96000.0,  256,  96000.0, 256,  1.0 - std::exp (-(256.0 / 96000.0) / 0.03), 2052, 32 },
        { 192000.0, 256, 192000.0, 256,  1.0 - std::exp (-(256.0 / 192000.0) / 0.03), 4068, 64 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, block " << c.block);
        EqEngine engine;
        engine.prepare (c.rate, c.block);

        EXPECT_EQ (engine.sampleRate, c.expectedRate);
        EXPECT_EQ (engine.maxBlock, c.expectedBlock);
        EXPECT_NEAR (engine.smoothing, c.smoothing, 5e-6);
        EXPECT_EQ (engine.activeKernelSlot.load(), 0);
        EXPECT_FALSE (engine.kernelSwapPending.load());

        for (const auto& chain : engine.chains)
        {
            EXPECT_EQ (chain.delay.buffer.size(), c.delayBuffer);
            EXPECT_EQ (chain.inputBlock.size(), 1024u);
            EXPECT_EQ (chain.activeBlock.size(), 1024u);
            EXPECT_EQ (chain.incomingBlock.size(), 1024u);
            EXPECT_EQ (chain.outputRing.size(), 2048u);
            EXPECT_EQ (chain.inputFill + chain.ringLead, 1024);

            for (const auto& slot : chain.kernelSlots)
            {
                EXPECT_EQ (slot.partitionCount, c.identityPartitions);
                EXPECT_EQ (slot.re.size(), 64u * (size_t) PartitionedConvolver::spectrumStride);
            }
        }
    }
}

TEST (EqEngine, KernelLengthFollowsTheQualityAndTheRate)
{
    struct Case { double rate; int32_t low, medium, high; };
    const Case cases[] = {
        { 22050.0,  4096,  16384, 65536 },
        { 32000.0,  4096,  16384, 65536 },
        { 44100.0,  4096,  16384, 65536 },
        { 48000.0,  4096,  16384, 65536 },
        { 88200.0,  8192,  30720, 65536 },
        { 96000.0,  8192,  32768, 65536 },
        { 176400.0, 15360, 60416, 65536 },
        { 192000.0, 16384, 65536, 65536 },
        { 384000.0, 32768, 65536, 65536 },
        { std::numeric_limits<double>::quiet_NaN(), 4096, 16384, 65536 },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (EqEngine::kernelLengthFor (0, c.rate), c.low) << c.rate;
        EXPECT_EQ (EqEngine::kernelLengthFor (1, c.rate), c.medium) << c.rate;
        EXPECT_EQ (EqEngine::kernelLengthFor (2, c.rate), c.high) << c.rate;
        EXPECT_EQ (EqEngine::kernelLengthFor (7, c.rate), c.medium) << c.rate;
        EXPECT_EQ (EqEngine::kernelLengthFor (-1, c.rate), c.medium) << c.rate;
    }

    // The scaled length is cut to whole samples before it is rounded up: half a sample above
    // 17 * 1024 stays there, a whole sample above it goes to the next multiple.
    EXPECT_EQ (EqEngine::kernelLengthFor (1, 17408.5 * 48000.0 / 16384.0), 17408);
    EXPECT_EQ (EqEngine::kernelLengthFor (1, 17409.0 * 48000.0 / 16384.0), 18432);
}

//==============================================================================
// The peak of an impulse sits exactly where the processor's latency says, in every phase mode
// and quality, at every rate, for each delay, in mono (the left channel's delay) and stereo
// (the larger delay); first with the identity kernel of prepare, then with designed kernels.
TEST (EqEngine, ImpulsePeakSitsAtTheReportedLatency)
{
    struct Mode { int32_t phaseMode, firQuality; bool designed; };
    const Mode modes[] = {
        { EngineState::minimumPhase, EngineState::firMedium, false },
        { EngineState::linearPhase,  EngineState::firMedium, false },   // the identity kernel
        { EngineState::linearPhase,  EngineState::firLow,    true },
        { EngineState::linearPhase,  EngineState::firMedium, true },
        { EngineState::linearPhase,  EngineState::firHigh,   true },
    };

    for (const auto& mode : modes)
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    for (double delayMs : { 0.0, 7.3, 20.0 })
    for (int32_t channels : { 1, 2 })
    {
        SCOPED_TRACE (testing::Message() << "phase " << mode.phaseMode << ", quality " << mode.firQuality
                                         << (mode.designed ? " designed" : " identity") << ", " << rate << " Hz, "
                                         << delayMs << " ms, " << channels << " channel(s)");
        Rig rig (rate, 512, channels);

        // A cut that the designed kernel must reproduce; the cascade's peak stays at its start.
        auto s = stateWith ({ { 3000.0, -4.0, 2.0 } });
        s.phaseMode = mode.phaseMode;
        s.firQuality = mode.firQuality;
        // Mono runs the left channel, whose delay alone counts; in stereo the larger one does.
        s.delayLeftMs = channels == 1 ? delayMs : 0.5 * delayMs;
        s.delayRightMs = channels == 1 ? 20.0 - delayMs : delayMs;
        rig.publish (s);

        if (mode.designed)
        {
            ASSERT_TRUE (rig.engine->designNow());
        }

        rig.adopt();

        // Let a pending hand-over complete on silence first.
        rig.run (std::vector<float> (1024, 0.0f), 512);
        ASSERT_FALSE (rig.engine->kernelSwapPending.load());

        const int latency = rig.latency();
        const int32_t length = EqEngine::kernelLengthFor (mode.firQuality, rate);
        const double expected = delayMs * 0.001 * rate + 15.0 + (mode.phaseMode == 1 ? length / 2 + 1024 : 0);
        EXPECT_EQ (latency, juce::roundToInt (expected));

        const size_t at = 100;
        const auto out = rig.run (impulseAt (at, at + (size_t) latency + 600), 512);
        EXPECT_EQ (peakIndex (out.back()) - at, (size_t) latency);

        if (channels == 2)
        {
            EXPECT_EQ (peakIndex (out[0]) - at, (size_t) juce::roundToInt (expected - 0.5 * delayMs * 0.001 * rate));
        }
    }
}

// In mono the bypass delay is the left channel's own, so neither the latency nor the timing of
// the audio moves when bypass is switched.
TEST (EqEngine, MonoBypassKeepsTheLeftDelay)
{
    for (bool bypass : { false, true })
    {
        Rig rig (48000.0, 256, 1);
        auto s = stateWith ({ { 1000.0, 6.0, 1.0 } });
        s.delayLeftMs = 5.0;
        s.delayRightMs = 20.0;
        s.bypass = bypass;
        rig.publish (s);
        rig.adopt();

        EXPECT_EQ (rig.engine->reportedMaxDelayMs.load(), 5.0);
        EXPECT_EQ (rig.engine->bypassDelayMs, 5.0);
        EXPECT_EQ (rig.latency(), 255);

        const auto out = rig.run (impulseAt (10, 600), 256);
        EXPECT_EQ (peakIndex (out[0]), 10u + 255u) << bypass;
    }
}

// A layout that changes between mono and stereo re-derives the delay term without a new state.
TEST (EqEngine, ChannelCountChangeMovesTheDelayTerm)
{
    Rig rig (48000.0, 256, 2);
    auto s = stateWith ({});
    s.delayLeftMs = 3.0;
    s.delayRightMs = 9.0;
    s.bypass = true;
    rig.publish (s);
    rig.adopt();
    EXPECT_EQ (rig.engine->reportedMaxDelayMs.load(), 9.0);

    rig.buffers.resize (1);
    rig.process (16);
    EXPECT_EQ (rig.engine->reportedMaxDelayMs.load(), 3.0);
    EXPECT_EQ (rig.engine->chains[0].targetDelayMs, 3.0);

    rig.buffers.resize (2);
    rig.process (16);
    EXPECT_EQ (rig.engine->reportedMaxDelayMs.load(), 9.0);
    EXPECT_EQ (rig.engine->chains[0].targetDelayMs, 9.0);
}

//==============================================================================
TEST (EqEngine, BandRuleSetsTheTargets)
{
    EqEngine engine;
    engine.prepare (48000.0, 512);

    // 65 % of -3 dB on both channels.
    engine.applyState (stateWith ({ { 500.0, -3.0, 2.0, 1 } }, 65.0));

    for (const auto& chain : engine.chains)
    {
        EXPECT_EQ (chain.targetGainDb[0], -1.95);
        EXPECT_EQ (chain.targetFreqHz[0], 500.0);
        EXPECT_EQ (chain.targetQ[0], 2.0);
        EXPECT_EQ (chain.bandType[0], 1);
        // Silent before, so it starts at its frequency and Q and glides in gain only.
        EXPECT_EQ (chain.currentFreqHz[0], 500.0);
        EXPECT_EQ (chain.currentQ[0], 2.0);
    }

    engine.snapToTargets();

    // The same band moved to the left only: the right keeps frequency, Q and type and goes to 0 dB.
    engine.applyState (stateWith ({ { 800.0, -3.0, 3.0, 2, true, false } }, 65.0));
    EXPECT_EQ (engine.chains[0].targetFreqHz[0], 800.0);
    EXPECT_EQ (engine.chains[0].bandType[0], 2);
    EXPECT_EQ (engine.chains[1].targetGainDb[0], 0.0);
    EXPECT_EQ (engine.chains[1].targetFreqHz[0], 500.0);
    EXPECT_EQ (engine.chains[1].targetQ[0], 2.0);
    EXPECT_EQ (engine.chains[1].bandType[0], 1);
    // The left band was sounding: it glides from where it was.
    EXPECT_EQ (engine.chains[0].currentFreqHz[0], 500.0);

    // At 100 %: -0.045 dB is in force as -0.04 (inactive), +0.045 as +0.05 (active).
    engine.applyState (stateWith ({ { 100.0, -0.045, 1.0 }, { 200.0, 0.045, 1.0 } }));
    EXPECT_EQ (engine.chains[0].targetGainDb[0], 0.0);
    EXPECT_EQ (engine.chains[0].targetGainDb[1], 0.05);
}

// A low-pass, high-pass or band-pass band filters whatever its gain: once inactive (bypass,
// switched off, beyond the count) its section turns flat, as the kernel and the headroom
// leave it out too.
TEST (EqEngine, InactivePassTypeSectionsTurnFlat)
{
    for (int32_t type : { 3, 4, 5 })
    {
        EqEngine engine;
        engine.prepare (48000.0, 512);
        auto s = stateWith ({ { 2000.0, 0.0, 0.7, type }, { 500.0, -6.0, 1.0 } });
        s.bands[0].gainDb = 3.0;   // in force, though the pass types ignore it
        engine.applyState (s);
        engine.snapToTargets();
        EXPECT_EQ (engine.chains[0].bandType[0], type);

        s.bypass = true;
        engine.applyState (s);
        engine.updateCoefficients();

        for (const auto& chain : engine.chains)
        {
            EXPECT_EQ (chain.bandType[0], 0) << type;
            EXPECT_EQ (chain.sections[0].b0, 1.0) << type;
            EXPECT_EQ (chain.sections[0].b1, chain.sections[0].a1) << type;
            EXPECT_EQ (chain.sections[0].b2, chain.sections[0].a2) << type;
        }
    }
}

TEST (EqEngine, DroppedBandsGlideToSilenceWhereTheyWere)
{
    EqEngine engine;
    engine.prepare (48000.0, 512);
    auto s = stateWith ({ { 100.0, -3.0, 1.0 }, { 200.0, -3.0, 1.0 }, { 400.0, -3.0, 1.0 },
                          { 800.0, 4.0, 2.0, 2 }, { 1600.0, -5.0, 3.0, 1 } });
    engine.applyState (s);
    engine.snapToTargets();

    s.bandCount = 3;
    engine.applyState (s);

    for (const auto& chain : engine.chains)
    {
        EXPECT_EQ (chain.targetGainDb[2], -3.0);
        EXPECT_EQ (chain.targetGainDb[3], 0.0);
        EXPECT_EQ (chain.targetGainDb[4], 0.0);
        EXPECT_EQ (chain.targetFreqHz[3], 800.0);
        EXPECT_EQ (chain.targetQ[4], 3.0);
        EXPECT_EQ (chain.bandType[3], 2);
        EXPECT_EQ (chain.bandType[4], 1);
    }
}

// A band switched off leaves the state's list and the later bands move up one place: they
// keep their sections, and the band that left fades out in its own. So the response moves
// from the old one to the new one and never beyond. (Gliding in place, each later section swept
// from its band to the next one's, and the response left the range between old and new by up
// to 10 dB for some 100 ms with -12/+6 dB bands of Q 4.) Switched back on, the band comes
// back the same way.
TEST (EqEngine, BandsSwitchedOffOrOnKeepTheOthersInTheirSections)
{
    const auto responseDb = [] (const ChannelChain& chain, double hz)
    {
        const auto z = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * hz / 48000.0);
        double db = 0.0;

        for (const auto& c : chain.sections)
            db += 20.0 * std::log10 (std::abs ((c.b0 + c.b1 * z + c.b2 * z * z) / (1.0 + c.a1 * z + c.a2 * z * z)));

        return db;
    };

    EngineState all;
    all.safeHeadroom = false;

    for (int32_t j = 0; j < 10; ++j)
        all.bands[(size_t) j] = { 45.0 * std::pow (1.7, j), j % 2 == 0 ? -12.0 : 6.0, 4.0, 0, true, j != 4 };

    all.bandCount = 10;
    auto without = all;   // band 2 switched off

    for (int32_t j = 2; j < 9; ++j)
        without.bands[(size_t) j] = all.bands[(size_t) j + 1];

    without.bandCount = 9;

    EqEngine engine;
    engine.prepare (48000.0, 256);
    engine.applyState (all);
    engine.snapToTargets();

    for (const auto* next : { &without, &all })
    {
        std::vector<double> grid, before, after;

        for (int k = 0; k < 128; ++k)
            grid.push_back (20.0 * std::pow (1000.0, k / 127.0));

        EqEngine settled;
        settled.prepare (48000.0, 256);
        settled.applyState (*next);
        settled.snapToTargets();

        for (double hz : grid)
        {
            before.push_back (responseDb (engine.chains[0], hz));
            after.push_back (responseDb (settled.chains[0], hz));
        }

        engine.applyState (*next);

        for (int step = 0; step < 200; ++step)
        {
            engine.smoothTowardTargets (engine.glideStepFor (256));
            engine.updateCoefficients();

            for (size_t k = 0; k < grid.size(); ++k)
            {
                const double r = responseDb (engine.chains[0], grid[k]);
                ASSERT_LE (r, std::max (before[k], after[k]) + 1e-6) << grid[k] << " Hz, step " << step;
                ASSERT_GE (r, std::min (before[k], after[k]) - 1e-6) << grid[k] << " Hz, step " << step;
            }
        }

        for (size_t k = 0; k < grid.size(); ++k)
            EXPECT_NEAR (responseDb (engine.chains[0], grid[k]), after[k], 1e-3);
    }

    // Off: bands 3 to 9 stay in sections 3 to 9 and section 2 went silent; back on, band 2
    // took the quietest free section and the others stayed.
    EXPECT_EQ (engine.slotOfBand[3], 3);
    EXPECT_EQ (engine.slotOfBand[9], 9);
    EXPECT_EQ (engine.chains[1].targetGainDb[(size_t) engine.slotOfBand[4]], 0.0);   // right-only gap
    EXPECT_EQ (engine.chains[0].targetGainDb[(size_t) engine.slotOfBand[4]], -12.0);

    // Two bands gone at once is not a single move: the sections stay as they are.
    auto shorter = all;
    shorter.bandCount = 8;
    const auto slots = engine.slotOfBand;
    engine.applyState (shorter);
    EXPECT_EQ (engine.slotOfBand, slots);
}

TEST (EqEngine, BypassAndHeadroomSetTheOutputAndDelays)
{
    EqEngine engine;
    engine.prepare (48000.0, 512);
    auto s = stateWith ({ { 1000.0, 6.0, 1.0 } });
    s.delayLeftMs = 4.0;
    s.delayRightMs = 11.0;
    s.outputDb = -2.0;
    s.firQuality = EngineState::firHigh;

    engine.applyState (s);
    EXPECT_EQ (engine.targetOutputDb, -8.0);   // trim plus the -6 dB of headroom
    EXPECT_EQ (engine.chains[0].targetDelayMs, 4.0);
    EXPECT_EQ (engine.chains[1].targetDelayMs, 11.0);

    s.safeHeadroom = false;
    engine.applyState (s);
    EXPECT_EQ (engine.targetOutputDb, -2.0);

    s.bypass = true;
    engine.applyState (s);
    EXPECT_EQ (engine.targetOutputDb, 0.0);
    EXPECT_EQ (engine.bypassDelayMs, 11.0);

    for (const auto& chain : engine.chains)
    {
        EXPECT_EQ (chain.targetDelayMs, 11.0);
        EXPECT_EQ (chain.targetGainDb[0], 0.0);
    }

    // The published terms are those without bypass.
    s.phaseMode = EngineState::linearPhase;
    engine.applyState (s);
    EXPECT_EQ (engine.reportedMaxDelayMs.load(), 11.0);
    EXPECT_EQ (engine.reportedPhaseMode.load(), EngineState::linearPhase);
    EXPECT_EQ (engine.targetKernelLength.load(), 65536);
}

// In linear phase the headroom travels with the kernel it belongs to: a boost removed, or bypass
// switched, changes the level only as the new kernel is crossfaded in, never ahead of it.
// (With the attenuation in the output gain, the removed +12 dB boost sounded up to 9.6 dB
// above its final level for a design pass and a block step, and adding it dipped as much.)
TEST (EqEngine, LinearPhaseHeadroomMovesWithItsKernel)
{
    auto withBoost = [] (double boostDb, bool bypass)
    {
        auto s = stateWith ({ { 220.0, -3.0, 1.5 }, { 500.0, -4.0, 1.5 }, { 1000.0, boostDb, 1.5 }, { 1800.0, -5.0, 1.5 } });
        s.phaseMode = EngineState::linearPhase;
        s.firQuality = EngineState::firLow;
        s.outputDb = -1.0;
        s.bypass = bypass;
        return s;
    };

    struct Case { const char* what; EngineState from, to; };
    const Case cases[] = {
        { "boost removed", withBoost (12.0, false), withBoost (0.0, false) },
        { "boost added",   withBoost (0.0, false),  withBoost (12.0, false) },
        { "bypass on",     withBoost (12.0, false), withBoost (12.0, true) },
        { "bypass off",    withBoost (12.0, true),  withBoost (12.0, false) },
    };

    for (const auto& c : cases)
    for (int32_t block : { 64, 4096 })
    {
        SCOPED_TRACE (testing::Message() << c.what << ", " << block << "-sample blocks");
        Rig rig (48000.0, block);
        rig.publish (c.from);
        rig.engine->designNow();
        rig.adopt();

        std::vector<float> tone (48000);

        for (size_t n = 0; n < tone.size(); ++n)
            tone[n] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 / 48000.0 * (double) n);

        const auto level = [] (const std::vector<float>& y, size_t from, size_t to)
        {
            double peak = 0.0;

            for (size_t n = from; n < to; ++n)
                peak = std::max (peak, (double) std::abs (y[n]));

            return peak;
        };

        const double before = level (rig.run (tone, block)[0], 40000, 48000);

        // The new state plays a while before its kernel is designed: only the trim, which
        // bypass removes, moves at once.
        rig.publish (c.to);
        const double trimDb = c.to.bypass ? 0.0 : -1.0;
        const double trimmed = before * std::pow (10.0, (trimDb - (c.from.bypass ? 0.0 : -1.0)) / 20.0);
        const auto during = rig.run (std::vector<float> (tone.begin(), tone.begin() + 8192), block)[0];
        EXPECT_NEAR (level (during, 6000, during.size()), trimmed, 1e-3);
        EXPECT_EQ (rig.engine->targetOutputDb, trimDb);

        ASSERT_TRUE (rig.engine->designNow());
        const auto after = rig.run (std::vector<float> (tone.begin() + 8192, tone.end()), block)[0];
        const double settled = level (after, 30000, after.size());
        const double lowest = std::min (trimmed, settled), highest = std::max (trimmed, settled);

        for (size_t n = 0; n + 64 <= after.size(); n += 64)
        {
            const double window = level (after, n, n + 64);
            ASSERT_LE (window, highest * 1.002) << "at " << n;
            ASSERT_GE (window, lowest * 0.998) << "at " << n;
        }
    }
}

// The headroom leaves the output gain for the blocks on entering linear phase, and comes back
// on leaving it, at once, since the path entered starts from silence.
TEST (EqEngine, PhaseChangeMovesTheHeadroomBetweenGainAndBlocks)
{
    Rig rig (48000.0, 512);
    auto s = stateWith ({ { 1000.0, 6.0, 1.0 } });
    s.outputDb = -2.0;
    rig.publish (s);
    rig.adopt();
    EXPECT_EQ (rig.engine->currentOutputDb, -8.0);

    s.phaseMode = EngineState::linearPhase;
    rig.publish (s);
    rig.process (0);
    EXPECT_EQ (rig.engine->targetOutputDb, -2.0);
    EXPECT_EQ (rig.engine->currentOutputDb, -2.0);

    s.phaseMode = EngineState::minimumPhase;
    rig.publish (s);
    rig.process (0);
    EXPECT_EQ (rig.engine->targetOutputDb, -8.0);
    EXPECT_EQ (rig.engine->currentOutputDb, -8.0);
}

// The headroom figure is worked out again only when the bands, their count, the correction,
// bypass or the rate changed: a planted figure survives every other change.
TEST (EqEngine, HeadroomIsRecomputedOnlyWhenItsInputsChange)
{
    const auto base = stateWith ({ { 1000.0, 6.0, 1.0 }, { 3000.0, -4.0, 2.0 } });
    constexpr double planted = -42.0;

    struct Change { const char* what; void (*apply) (EngineState&); bool recomputes; };
    const Change changes[] = {
        { "trim",         [] (EngineState& s) { s.outputDb = -3.0; },              false },
        { "delays",       [] (EngineState& s) { s.delayRightMs = 5.0; },           false },
        { "phase mode",   [] (EngineState& s) { s.phaseMode = 1; },                false },
        { "quality",      [] (EngineState& s) { s.firQuality = 2; },               false },
        { "unused slot",  [] (EngineState& s) { s.bands[5].gainDb = 9.0; },        false },
        { "gain",         [] (EngineState& s) { s.bands[0].gainDb = 5.0; },        true },
        { "frequency",    [] (EngineState& s) { s.bands[1].freqHz = 3100.0; },     true },
        { "Q",            [] (EngineState& s) { s.bands[0].q = 1.5; },             true },
        { "type",         [] (EngineState& s) { s.bands[1].type = 1; },            true },
        { "channel",      [] (EngineState& s) { s.bands[0].onRight = false; },     true },
        { "band count",   [] (EngineState& s) { s.bandCount = 1; },                true },
        { "correction",   [] (EngineState& s) { s.correctionPct = 50.0; },         true },
    };

    for (const auto& change : changes)
    {
        EqEngine engine;
        engine.prepare (48000.0, 512);
        engine.applyState (base);
        engine.headroomCache.headroomDb = planted;

        auto s = base;
        change.apply (s);
        engine.applyState (s);
        EXPECT_EQ (engine.headroomCache.headroomDb,
                   change.recomputes ? engine.headroomDbFor (sanitizeEngineState (s)) : planted) << change.what;
    }

    // Bypass needs no figure at all; back from it, nothing else changed, the figure is reused.
    EqEngine engine;
    engine.prepare (48000.0, 512);
    engine.applyState (base);
    engine.headroomCache.headroomDb = planted;
    auto bypassed = base;
    bypassed.bypass = true;
    engine.applyState (bypassed);
    EXPECT_EQ (engine.targetOutputDb, 0.0);
    engine.applyState (base);
    EXPECT_EQ (engine.targetOutputDb, planted);

    engine.prepare (44100.0, 512);
    engine.applyState (base);
    EXPECT_EQ (engine.headroomCache.headroomDb, engine.headroomDbFor (base)) << "new rate";
}

//==============================================================================
// The glide covers the samples each call processes: 64-sample calls to an engine prepared for
// 4096 still take 30 ms to close 63 % of a step.
TEST (EqEngine, GlideFollowsTheSamplesProcessedNotTheAnnouncedBlock)
{
    for (int32_t block : { 1, 64, 480, 4096 })
    {
        Rig rig (48000.0, 4096);
        auto s = stateWith ({});
        s.outputDb = -10.0;
        s.delayLeftMs = 20.0;
        s.safeHeadroom = false;
        rig.publish (s);

        const int32_t calls = std::max (1, 1440 / block);   // 30 ms, or one long block
        const int32_t done = calls * block;

        for (int32_t i = 0; i < calls; ++i)
            rig.process (block);

        const double fraction = 1.0 - std::exp (-(double) done / 48000.0 / 0.03);
        EXPECT_NEAR (rig.engine->currentOutputDb, -10.0 * fraction, 1e-9) << block;
        EXPECT_NEAR (rig.engine->chains[0].currentDelayMs, 20.0 * fraction, 1e-9) << block;
    }

    // An empty block covers no time: the state is adopted, nothing moves.
    Rig rig (48000.0, 512);
    auto s = stateWith ({ { 1000.0, -6.0, 1.0 } });
    s.outputDb = -6.0;
    rig.publish (s);
    rig.process (0);
    EXPECT_EQ (rig.engine->targetOutputDb, -6.0);
    EXPECT_EQ (rig.engine->currentOutputDb, 0.0);
}

// A delay that moves between blocks is crossfaded over the block from the old read to the new
// one. (Read at the new delay only, a 0 to 20 ms change made steps of up to twice the
// amplitude of a sine at every block boundary of the glide: a train of clicks.)
TEST (EqEngine, DelayChangesFadeInsteadOfJumping)
{
    for (int32_t phaseMode : { 0, 1 })
    for (int32_t block : { 64, 512, 4096 })
    {
        SCOPED_TRACE (testing::Message() << "phase mode " << phaseMode << ", " << block << "-sample blocks");
        Rig rig (48000.0, block, 1);
        auto s = stateWith ({});
        s.phaseMode = phaseMode;
        rig.publish (s);
        rig.adopt();

        const double w = 2.0 * juce::MathConstants<double>::pi * 1000.0 / 48000.0;
        std::vector<float> tone (96000);

        for (size_t n = 0; n < tone.size(); ++n)
            tone[n] = 0.5f * (float) std::sin (w * (double) n);

        auto out = rig.run (std::vector<float> (tone.begin(), tone.begin() + 24576), block)[0];
        s.delayLeftMs = 20.0;
        rig.publish (s);
        const auto rest = rig.run (std::vector<float> (tone.begin() + 24576, tone.end()), block)[0];
        out.insert (out.end(), rest.begin(), rest.end());

        double largestStep = 0.0;

        for (size_t n = 12000; n < out.size(); ++n)
            largestStep = std::max (largestStep, (double) std::abs (out[n] - out[n - 1]));

        EXPECT_LT (largestStep, 0.5 * w * 1.15);
        EXPECT_NEAR (rig.engine->chains[0].currentDelayMs, 20.0, 1e-6);
    }
}

TEST (EqEngine, UnsupportedLayoutsAndEmptyBlocksPassUnchangedButAdopt)
{
    Rig rig (48000.0, 512, 3);
    auto s = stateWith ({ { 1000.0, -6.0, 1.0 } });
    s.outputDb = -6.0;
    s.delayLeftMs = 2.0;
    rig.publish (s);

    std::vector<float> input (100);

    for (size_t n = 0; n < input.size(); ++n)
        input[n] = (float) std::sin (0.1 * (double) n);

    const auto out = rig.run (input, 100);

    for (const auto& channel : out)
        EXPECT_EQ (channel, input);

    EXPECT_EQ (rig.engine->targetOutputDb, -6.0);
    EXPECT_NEAR (rig.engine->currentOutputDb, -6.0 * rig.engine->glideStepFor (100), 1e-12);
    EXPECT_EQ (rig.engine->chains[0].delay.writePos, 0u);
}

// Mono runs the left chain only; the right chain's targets follow the state, its buffers stay.
TEST (EqEngine, MonoRunsTheLeftChainOnly)
{
    Rig rig (48000.0, 512, 1);
    auto s = stateWith ({ { 1000.0, -6.0, 1.0, 0, true, true }, { 2000.0, 3.0, 1.0, 0, false, true } });
    s.phaseMode = EngineState::linearPhase;
    rig.publish (s);
    rig.run (std::vector<float> (3000, 0.25f), 500);

    EXPECT_EQ (rig.engine->chains[0].delay.writePos, 3000u % 1044u);
    EXPECT_EQ (rig.engine->chains[1].delay.writePos, 0u);
    EXPECT_EQ (rig.engine->chains[1].inputFill, 0);
    EXPECT_EQ (rig.engine->chains[1].targetGainDb[1], 3.0);
    EXPECT_EQ (rig.engine->chains[0].targetGainDb[1], 0.0);
}

//==============================================================================
// A change of phase mode restarts the path it enters: linear phase plays 1024 zeros first;
// minimum phase starts its sections from silence, not from the states of its last run.
TEST (EqEngine, PhaseChangesStartTheEnteredPathFromSilence)
{
    Rig rig (48000.0, 256, 1);
    auto s = stateWith ({ { 200.0, 9.0, 0.5 } });
    rig.publish (s);
    rig.adopt();
    rig.run (std::vector<float> (2000, 0.5f), 256);   // the sections now hold a DC state

    s.phaseMode = EngineState::linearPhase;
    rig.publish (s);
    const auto linear = rig.run (std::vector<float> (1024, 0.5f), 256);

    for (float v : linear[0])
        ASSERT_EQ (v, 0.0f);

    s.phaseMode = EngineState::minimumPhase;
    rig.publish (s);
    rig.adopt();

    for (const auto& section : rig.engine->chains[0].sections)
        for (double state : { section.x1, section.x2, section.y1, section.y2 })
            EXPECT_EQ (state, 0.0);

    // And it plays like a cascade that never ran: the same samples as a fresh engine.
    Rig fresh (48000.0, 256, 1);
    fresh.publish (s);
    fresh.adopt();
    std::vector<float> tone (1000);

    for (size_t n = 0; n < tone.size(); ++n)
        tone[n] = (float) std::sin (0.05 * (double) n);

    rig.engine->chains[0].delay.prepare (48000.0);   // the delay line's history is not the point here
    EXPECT_EQ (rig.run (tone, 256)[0], fresh.run (tone, 256)[0]);
}

// In minimum phase the flag is never read: a filled slot waits for linear phase.
TEST (EqEngine, MinimumPhaseLeavesAPendingKernelWaiting)
{
    Rig rig (48000.0, 512);
    rig.publish (stateWith ({ { 1000.0, 6.0, 1.0 } }));
    ASSERT_TRUE (rig.engine->designNow());
    rig.run (std::vector<float> (8192, 0.1f), 512);

    EXPECT_TRUE (rig.engine->kernelSwapPending.load());
    EXPECT_EQ (rig.engine->activeKernelSlot.load(), 0);
    EXPECT_FALSE (rig.engine->designNow());
}

//==============================================================================
// The crossfade of a hand-over, measured with one-tap kernels on a steady input of 1: the old
// kernel plays 1, the new one 2, so every sample of the crossfade shows its weight. With
// 64-sample blocks the flag waits for the block that reaches the boundary; with 4096-sample
// blocks one call crosses four boundaries, and only the first crossfades.
TEST (EqEngine, HandOverCrossfadesOnceWithTheExactRamp)
{
    for (int32_t block : { 64, 4096 })
    for (int32_t channels : { 1, 2 })
    {
        SCOPED_TRACE (testing::Message() << block << "-sample blocks, " << channels << " channel(s)");
        Rig rig (48000.0, block, channels);
        putKernel (*rig.engine, 0, 1.0);
        auto s = stateWith ({});
        s.phaseMode = EngineState::linearPhase;
        rig.publish (s);
        rig.adopt();

        // Steady output of 1 through the first kernel (1024 + 15 samples of latency), up to
        // a block-step boundary.
        rig.run (std::vector<float> (5 * 1024, 1.0f), block);

        putKernel (*rig.engine, 1, 2.0);
        rig.engine->kernelSwapPending.store (true);

        std::vector<std::vector<float>> out ((size_t) channels);
        int blocksWhilePending = 0;

        for (int i = 0; i < 12 * 4096 / block; ++i)
        {
            const bool pendingBefore = rig.engine->kernelSwapPending.load();
            const auto o = rig.run (std::vector<float> ((size_t) block, 1.0f), block);

            for (size_t c = 0; c < out.size(); ++c)
                out[c].insert (out[c].end(), o[c].begin(), o[c].end());

            if (pendingBefore)
            {
                ++blocksWhilePending;
                EXPECT_EQ (rig.engine->kernelSwapPending.load(), rig.engine->activeKernelSlot.load() == 0);
            }
        }

        // The 16th 64-sample block reaches the boundary.
        EXPECT_EQ (blocksWhilePending, block == 64 ? 16 : 1);
        EXPECT_FALSE (rig.engine->kernelSwapPending.load());
        EXPECT_EQ (rig.engine->activeKernelSlot.load(), 1);

        for (const auto& y : out)
        {
            size_t n = 0;

            while (n < y.size() && std::abs (y[n] - 1.0f) < 1e-5f)
                ++n;

            // The block step at the 1024th sample is played from the next sample on.
            ASSERT_EQ (n, 1024u);

            for (size_t k = 0; k < 1024; ++k)
                ASSERT_NEAR (y[n + k], 1.0f + (float) (k + 1) / 1024.0f, 1e-5f) << k;

            for (size_t m = n + 1024; m < y.size(); ++m)
                ASSERT_NEAR (y[m], 2.0f, 1e-5f) << "no jump back at " << m - n;
        }
    }
}

//==============================================================================
// A non-finite input sample enters as silence: the engine goes on exactly like one that was
// given a zero there, and never plays a non-finite value.
TEST (EqEngine, NonFiniteInputDoesNotPoisonTheFilters)
{
    for (int32_t phaseMode : { 0, 1 })
    {
        SCOPED_TRACE (testing::Message() << "phase mode " << phaseMode);
        Rig poisoned (48000.0, 256), clean (48000.0, 256);
        auto s = stateWith ({ { 300.0, 8.0, 0.7 }, { 5000.0, -6.0, 3.0 } });
        s.phaseMode = phaseMode;
        s.delayRightMs = 3.3;

        for (auto* rig : { &poisoned, &clean })
        {
            rig->publish (s);
            rig->engine->designNow();
            rig->adopt();
        }

        std::vector<float> input (30000), zeroed;

        for (size_t n = 0; n < input.size(); ++n)
            input[n] = 0.5f * (float) std::sin (0.02 * (double) n);

        zeroed = input;
        input[1000] = std::numeric_limits<float>::quiet_NaN();
        input[1001] = std::numeric_limits<float>::infinity();
        input[5000] = -std::numeric_limits<float>::infinity();

        for (size_t n : { 1000u, 1001u, 5000u })
            zeroed[n] = 0.0f;

        EXPECT_EQ (poisoned.run (input, 256), clean.run (zeroed, 256));
    }
}

// Should the path itself overflow (a full-scale float boosted past the float range), the
// channel's filters are cleared and it plays finite samples again.
TEST (EqEngine, OverflowInThePathIsCleared)
{
    for (int32_t phaseMode : { 0, 1 })
    {
        SCOPED_TRACE (testing::Message() << "phase mode " << phaseMode);
        Rig rig (48000.0, 512, 1);
        auto s = stateWith ({ { 1000.0, 12.0, 1.0 } });
        s.phaseMode = phaseMode;
        s.safeHeadroom = false;
        s.outputDb = 12.0;
        rig.publish (s);
        rig.engine->designNow();
        rig.adopt();

        std::vector<float> input (40000);

        for (size_t n = 0; n < input.size(); ++n)
            input[n] = (float) std::sin (0.13 * (double) n) * (n >= 2048 && n < 2048 + 512 ? 3e38f : 0.5f);

        const auto out = rig.run (input, 512);

        for (float v : out[0])
            ASSERT_TRUE (std::isfinite (v));

        double tail = 0.0;

        for (size_t n = out[0].size() - 2000; n < out[0].size(); ++n)
            tail = std::max (tail, (double) std::abs (out[0][n]));

        EXPECT_GT (tail, 0.5);
        EXPECT_LT (tail, 20.0);
    }
}

//==============================================================================
TEST (EqEngine, PrepareCanKeepTheDesignedKernels)
{
    Rig rig (48000.0, 512);
    auto s = stateWith ({ { 1000.0, 6.0, 1.0 } });
    s.phaseMode = EngineState::linearPhase;
    rig.publish (s);
    ASSERT_TRUE (rig.engine->designNow());
    rig.adopt();
    rig.run (std::vector<float> (2048, 0.0f), 512);   // hand-over done: slot 1 in use
    ASSERT_EQ (rig.engine->activeKernelSlot.load(), 1);
    rig.engine->designerDirty = true;                 // as if a state were waiting

    const auto designed = rig.engine->chains[0].kernelSlots[1].re;
    rig.engine->prepare (48000.0, 256, true);

    EXPECT_EQ (rig.engine->activeKernelSlot.load(), 1);
    EXPECT_FALSE (rig.engine->kernelSwapPending.load());
    EXPECT_TRUE (rig.engine->designerDirty);
    EXPECT_EQ (rig.engine->designerState.bands[0].gainDb, 6.0);
    EXPECT_EQ (rig.engine->chains[0].kernelSlots[1].re, designed);
    EXPECT_EQ (rig.engine->chains[0].inputFill + rig.engine->chains[0].ringLead, 1024);

    rig.engine->prepare (48000.0, 256);
    EXPECT_EQ (rig.engine->activeKernelSlot.load(), 0);
    EXPECT_FALSE (rig.engine->designerDirty);
    EXPECT_NE (rig.engine->chains[0].kernelSlots[1].re, designed);

    // An engine never prepared has nothing to keep: it takes the identity kernel.
    EqEngine unprepared;
    unprepared.prepare (48000.0, 256, true);
    EXPECT_EQ (unprepared.chains[1].kernelSlots[0].partitionCount, 16);
}

//==============================================================================
// A stereo block runs both delay lines side by side and, in minimum phase, both cascades in one
// pass. Each channel must come out as it does on its own: a mono engine runs its one chain the
// plain way, and the right channel on its own is the left channel of a mono engine given the
// mirrored state. Covered: bands on one channel only, a band gliding to 0 dB (its section turns
// flat and is skipped) and back, an inactive band-pass section turning flat with its state still
// ringing (never skipped then), a delay change (the fading read), and blocks of every length, odd
// ones included; in linear phase the same, with the hand-overs.
namespace
{
    void expectStereoMatchesEachChannelOnItsOwn (int32_t phaseMode)
    {
        using T = EngineBand::Type;
        auto s = stateWith ({ { 60.0, -6.0, 4.0 }, { 120.0, 3.0, 2.0, T::peaking, true, false }, { 250.0, -4.0, 1.0 },
                              { 500.0, 2.0, 0.7, T::lowShelf }, { 1000.0, -3.0, 3.0, T::peaking, false, true },
                              { 2000.0, 4.0, 1.0 }, { 4000.0, -2.0, 2.0, T::highShelf }, { 6000.0, 3.0, 5.0 },
                              { 8000.0, -5.0, 1.0 }, { 12000.0, 2.0, 1.0 }, { 300.0, 0.0, 3.0, T::bandPass } });
        s.delayLeftMs = 0.4;
        s.delayRightMs = 2.3;
        s.phaseMode = phaseMode;
        s.firQuality = EngineState::firLow;

        const auto mirrored = [] (EngineState m)
        {
            for (auto& band : m.bands)
                std::swap (band.onLeft, band.onRight);

            std::swap (m.delayLeftMs, m.delayRightMs);
            return m;
        };

        Rig stereo (48000.0, 512, 2), left (48000.0, 512, 1), right (48000.0, 512, 1);
        const auto publish = [&] (const EngineState& state)
        {
            stereo.publish (state);
            left.publish (state);
            right.publish (mirrored (state));

            if (state.phaseMode == EngineState::linearPhase)
                for (auto* rig : { &stereo, &left, &right })
                    rig->engine->designNow();
        };

        juce::Random random (5);
        const int32_t blockSizes[] = { 512, 64, 4096, 1, 3, 1000, 2 };
        size_t blockIndex = 0;
        double worst = 0.0, power = 0.0;
        size_t count = 0;

        const auto play = [&] (double seconds)
        {
            for (int32_t done = 0; done < (int32_t) (seconds * 48000.0);)
            {
                const int32_t n = blockSizes[blockIndex++ % std::size (blockSizes)];
                std::vector<float> input ((size_t) n);

                for (auto& x : input)
                    x = 0.25f * (random.nextFloat() * 2.0f - 1.0f);

                const auto both = stereo.run (input, n);
                const auto l = left.run (input, n);
                const auto r = right.run (input, n);

                for (size_t k = 0; k < (size_t) n; ++k)
                {
                    worst = std::max ({ worst, std::abs ((double) both[0][k] - l[0][k]), std::abs ((double) both[1][k] - r[0][k]) });
                    power += (double) l[0][k] * l[0][k] + (double) r[0][k] * r[0][k];
                    count += 2;
                }

                done += n;
            }
        };

        publish (s);
        play (2.0);

        // Band 5 glides to 0 dB, until its section is exactly flat; then back.
        s.bands[5].gainDb = 0.0;
        publish (s);
        play (4.0);
        if (phaseMode == EngineState::minimumPhase)
        {
            EXPECT_EQ (stereo.engine->chains[0].sections[5].x1, stereo.engine->chains[0].sections[5].y1);   // skipped: settled exactly
        }
        s.bands[5].gainDb = 4.0;
        publish (s);
        play (1.0);

        // The band-pass band becomes active, then leaves: its section turns flat at once.
        s.bands[10].gainDb = 6.0;
        publish (s);
        play (1.0);
        s.bandCount = 10;
        publish (s);
        play (1.0);

        s.delayLeftMs = 7.0;
        s.delayRightMs = 0.0;
        publish (s);
        play (1.0);

        const double rms = std::sqrt (power / (double) count);
        const double worstDb = 20.0 * std::log10 (std::max (worst, 1e-300) / rms);
        if (worst > 0.0)
            std::printf ("stereo against channel by channel: worst difference %.1f dB below the output's rms\n", -worstDb);
        else
            std::printf ("stereo against channel by channel: identical\n");
        EXPECT_LT (worstDb, -140.0);

        // Sections never used (beyond the eleven bands) were skipped all along.
        if (phaseMode == EngineState::minimumPhase)
        {
            EXPECT_EQ (stereo.engine->chains[1].sections[20].x1, stereo.engine->chains[1].sections[20].y1);
        }
    }
}

TEST (EqEngine, StereoBlocksMatchEachChannelOnItsOwn)
{
    for (const int32_t phaseMode : { EngineState::minimumPhase, EngineState::linearPhase })
    {
        SCOPED_TRACE (phaseMode == EngineState::linearPhase ? "linear phase" : "minimum phase");
        expectStereoMatchesEachChannelOnItsOwn (phaseMode);
    }
}

//==============================================================================
// Nothing on the audio thread allocates: state adoption, both phase changes, hand-overs in
// short and long blocks, mono and stereo, bypass, a change of quality and a bad sample.
TEST (EqEngine, ProcessNeverAllocates)
{
    Rig rig (96000.0, 512);
    std::vector<float> input (20000);

    for (size_t n = 0; n < input.size(); ++n)
        input[n] = (float) std::sin (0.01 * (double) n);

    input[777] = std::numeric_limits<float>::quiet_NaN();

    auto s = stateWith ({ { 100.0, -6.0, 1.0 }, { 1000.0, 6.0, 2.0, 0, true, false }, { 8000.0, 3.0, 0.7, 2 } });
    allocationsCounted = 0;
    int step = 0;

    for (int32_t phaseMode : { 1, 0, 1 })
    for (int32_t quality : { 0, 2 })
    for (bool bypass : { false, true })
    {
        s.phaseMode = phaseMode;
        s.firQuality = quality;
        s.bypass = bypass;
        s.bands[1].gainDb += 1.0;
        s.delayLeftMs = 0.37 * step;
        rig.publish (s);
        rig.engine->designNow();
        rig.buffers.resize (step % 3 == 2 ? 1 : 2);
        rig.run (input, (step % 2) == 0 ? 64 : 4096);
        ++step;
    }

    EXPECT_EQ (allocationsCounted.load(), 0);

    // The counter does count: an allocation while counting is seen.
    countAllocations = true;
    auto p = std::make_unique<int> (1);
    countAllocations = false;
    EXPECT_EQ (allocationsCounted.load(), 1);
}
